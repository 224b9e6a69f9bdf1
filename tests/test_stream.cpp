// The shield event stream: the line reader on its own, then whole streams over loopback HTTPS.

#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include "base/errors.h"
#include "https_server.h"
#include "net/module/network_transport.h"
#include "shield/shield_api.h"
#include "shield/shield_stream.h"

using namespace std::chrono_literals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// Checks how the bytes of an event stream become JSON objects, first in StreamParser alone and
// then in a ShieldStream reading from a local HTTPS server. parse() feeds chunks to a parser and
// gathers events, line count and error class. For whole streams, streamOf() scripts the server
// while drain() pulls events with next() and records them in a Run until the end, a failure or a
// given count. Events are compared as compact JSON text. The program can also start itself as a
// child, chosen in main() by an environment variable, to test quitting with a stream open.
QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// What one body gave. After a failure, events still holds those queued before it, while lines
// lacks the count of the call that threw.
struct Parsed {
    QStringList events;
    qsizetype lines = 0;
    QString error;  // "" or the failure's class
};

// Feeds `chunks` to a fresh parser, then ends the body.
Parsed parse(const QList<QByteArray> &chunks)
{
    StreamParser parser;
    std::deque<QJsonObject> out;
    Parsed p;
    try {
        for (const QByteArray &c : chunks)
            p.lines += parser.feed(c, out);
        // Ending the body completes a last line that has no line end, and can itself fail when a
        // character is cut short.
        p.lines += parser.finish(out);
    } catch (...) {
        p.error = testnet::describeFailure(std::current_exception());
    }
    // Reached after a failure as well, so the tests can check which events came before it.
    for (const auto &o : out)
        p.events << compact(o);
    return p;
}

// One-byte chunks put a cut inside every multi-byte character and between every CR and LF.
QList<QByteArray> bytewise(const QByteArray &s)
{
    QList<QByteArray> out;
    for (char c : s)
        out << QByteArray(1, c);
    return out;
}

// Reads a stream to its end; "open" marks where the open callback ran.
struct Run {
    // Holds "open" and the events in one list, so their order can be compared too.
    QStringList seen;
    QString end;  // "end" or the failure
};

// Reads at most max events. The Run is shared because a reader that nobody awaits may outlive the
// caller's scope. The stream is only a reference: after an empty result the code returns without
// touching it, which matters when the stream was destroyed during the wait.
QCoro::Task<void> drain(ShieldStream &stream, std::shared_ptr<Run> run, int max = 1 << 30)
{
    try {
        for (int i = 0; i < max; ++i) {
            auto e = co_await stream.next();
            if (!e) {
                run->end = QStringLiteral("end");
                co_return;
            }
            run->seen << compact(e->json());
        }
        // Reached only when max events were read, with the stream still open for another reader.
        run->end = QStringLiteral("paused");
    } catch (...) {
        // Failures are recorded and not passed on, so awaiting drain() returns normally and the
        // test compares the text.
        run->end = testnet::describeFailure(std::current_exception());
    }
}

// Opens a stream, reads it to its end and returns a copy of the record. The callback holds the Run
// by value, so the record lives as long as the callback does.
Run readAll(ShieldApi &api, std::optional<std::chrono::milliseconds> idle = {})
{
    auto run = std::make_shared<Run>();
    auto stream = api.stream([run] { run->seen << QStringLiteral("open"); }, idle);
    testnet::await(drain(*stream, run));
    return *run;
}

// A server that writes `chunks` of an event stream `gap` apart, then ends it.
HttpsServer::Handler streamOf(QList<QByteArray> chunks, std::chrono::milliseconds gap = 30ms,
                              bool end = true)
{
    // Captures copies, because the handler runs after streamOf() has returned.
    return [=](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        // All delays are set at once and count from the head: with a 30 ms gap, four chunks go out
        // at 30, 60, 90 and 120 ms and the end at 150 ms.
        for (int i = 0; i < chunks.size(); ++i)
            ex.after(gap * (i + 1), [&ex, c = chunks[i]] { ex.chunk(c); });
        if (end)
            ex.after(gap * (chunks.size() + 1), [&ex] { ex.end(); });
    };
}

// Set in the environment of the child process that quits with a cancelled stream.
constexpr char kExitChild[] = "DUNMAREL_STREAM_EXIT_CHILD";

// The child: a reader waits on an open stream, the stream is destroyed and the application
// object goes away without another turn of the event loop, as when the last window closes.
// 0 when the reader still saw the end of its stream, 3 when the stream never opened, 4 when
// the reader was left suspended (codes a sanitizer's report does not use).
int cancelledAtExit(int argc, char **argv)
{
    // Declared outside the block so that it outlives the application object and can be examined
    // after it.
    auto run = std::make_shared<Run>();
    {
        QCoreApplication app(argc, argv);
        HttpsServer::trust();
        HttpsServer server(streamOf({"data: {\"n\":1}\n"}, 30ms, false));  // stays open
        ShieldApi api(server.base(), QStringLiteral("k"));
        auto stream = api.stream({});
        // Not awaited: the reader runs on by itself and is waiting for a second event when the
        // stream goes.
        drain(*stream, run);
        // No open callback was given, so a size of 1 means that the first event arrived.
        if (!QTest::qWaitFor([&] { return run->seen.size() == 1; }, 10000))
            return 3;
        // The block ends right after this, so no event loop is left to wake the reader later; its
        // end must be delivered during the teardown.
        stream.reset();
    }
    return run->end == QLatin1String("end") ? 0 : 4;
}

}  // namespace

// Each network test builds its own server, so its counts of requests and closures start at zero.
class TestStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the tests. The exit child does not go through Qt Test and
    // calls trust() itself.
    void initTestCase() { HttpsServer::trust(); }

    void lines_data();
    void lines();
    void malformed_data();
    void malformed();
    void overlongLine();

    void streamOverNetwork();
    void nothingSentBeforeFirstRead();
    void refusedBeforeOpen_data();
    void refusedBeforeOpen();
    void idleLimit_data();
    void idleLimit();
    void endsWithTransportError_data();
    void endsWithTransportError();
    void cancelClosesConnection_data();
    void cancelClosesConnection();
    void backPressure();
    void cancelledAtExitStillEnds();
};

// The lines column counts every line of the body, blank, comment and skipped ones included, so it
// is often larger than the number of events.
void TestStream::lines_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("lines");

    const QString a = R"({"a":1})", b = R"({"b":2})", c = R"({"c":3})";
    QTest::newRow("spaces around the payload")
        << QByteArray("data: {\"a\":1}   \ndata:{\"b\":2}\ndata:\t {\"c\":3}\t\n")
        << QStringList{a, b, c} << 3;
    // An array is valid JSON but not an object, so it gives no event, just like plain words; both
    // lines still count.
    QTest::newRow("array and words skipped")
        << QByteArray("data: [1,2]\ndata: hello there\ndata: {\"b\":2}\n") << QStringList{b} << 3;
    // Eight lines: three fields, a blank, a comment, a blank, the data and a last blank.
    QTest::newRow("other fields and blank lines")
        << QByteArray("event: ban\nid: 7\nretry: 1000\n\n: keep-alive\n\ndata: {\"a\":1}\n\n")
        << QStringList{a} << 8;
    // A capital letter, a leading space or a missing colon each make the line something other than
    // data.
    QTest::newRow("data only at the first character, lower case")
        << QByteArray("Data: {\"a\":1}\n data: {\"a\":1}\nDATA:{\"a\":1}\ndata {\"a\":1}\n")
        << QStringList{} << 4;
    QTest::newRow("CRLF") << QByteArray("data: {\"a\":1}\r\ndata: {\"b\":2}\r\n")
                          << QStringList{a, b} << 2;
    QTest::newRow("CR") << QByteArray("data: {\"a\":1}\rdata: {\"b\":2}\r") << QStringList{a, b}
                        << 2;
    // The lines are the first object with CR LF, an empty one ended by CR, the second object with
    // LF, an empty one ended by CR LF, and the third object, which only the end of the body
    // completes: five in all.
    QTest::newRow("mixed line ends, last line unterminated")
        << QByteArray("data: {\"a\":1}\r\n\rdata: {\"b\":2}\n\r\ndata: {\"c\":3}")
        << QStringList{a, b, c} << 5;
    // CR LF ends the first line, the next LF an empty one and the final CR another, which makes
    // three.
    QTest::newRow("CR then LF is one line end, LF then CR two")
        << QByteArray("data: {\"a\":1}\r\n\n\r") << QStringList{a} << 3;
    // Each data line must hold a whole object. The two halves are dropped one by one, and the line
    // after them is read normally.
    QTest::newRow("data lines are not joined")
        << QByteArray("data: {\"a\":\ndata: 1}\ndata: {\"b\":2}\n") << QStringList{b} << 3;
    QTest::newRow("garbage after the object")
        << QByteArray("data: {\"a\":1} x\ndata: {\"a\":1}{}\n") << QStringList{} << 2;
    // The three characters take two, three and four bytes, so the cuts in lines() fall inside each
    // length.
    QTest::newRow("multi-byte text")
        << QByteArray("data: {\"t\":\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x9b\xa1\"}\n")
        << QStringList{QString::fromUtf8("{\"t\":\"café ✓ 🛡\"}")} << 1;
    // A no-break space before the object and an em space after it.
    QTest::newRow("Unicode spaces trimmed")
        << QByteArray("data:\xc2\xa0{\"a\":1}\xe2\x80\x83\n") << QStringList{a} << 1;
    QTest::newRow("empty data") << QByteArray("data:\ndata:   \n") << QStringList{} << 2;
}

// Every way of cutting the body into chunks gives the same events and line count.
void TestStream::lines()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);
    QFETCH(int, lines);

    const Parsed whole = parse({body});
    QCOMPARE(whole.error, QString());
    QCOMPARE(whole.events, events);
    QCOMPARE(whole.lines, qsizetype(lines));

    // The parser has to carry an unfinished line, an unfinished character and a pending CR from
    // one call to the next.
    const Parsed bytes = parse(bytewise(body));
    QCOMPARE(bytes.events, events);
    QCOMPARE(bytes.lines, qsizetype(lines));

    // A body of n bytes gives n - 1 ways to cut it in two, each tried on a fresh parser.
    for (qsizetype cut = 1; cut < body.size(); ++cut) {
        const Parsed two = parse({body.left(cut), body.mid(cut)});
        QVERIFY2(two.events == events && two.lines == lines,
                 qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

// The before column lists the events that must still come out ahead of the bad bytes.
void TestStream::malformed_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("before");

    const QString a = R"({"a":1})";
    // The byte 0xff occurs nowhere in valid UTF-8.
    QTest::newRow("bad byte in data") << QByteArray("data: {\"a\":1}\ndata: {\"b\":\"\xff\"}\n")
                                      << QStringList{a};
    // 0xe9 opens a three-byte character, but a line end follows. Comments are checked as strictly
    // as data, although their text is not used.
    QTest::newRow("bad byte in a comment") << QByteArray("data: {\"a\":1}\n: caf\xe9\ndata: {}\n")
                                           << QStringList{a};
    // 0xc0 0xaf would be a two-byte form of "/", which UTF-8 forbids because one byte is enough.
    QTest::newRow("overlong encoding") << QByteArray("data: {\"a\":1}\ndata: \"\xc0\xaf\"\n")
                                       << QStringList{a};
    // These three bytes would encode U+D800, half of a UTF-16 pair and no character of its own.
    QTest::newRow("surrogate") << QByteArray("data: {\"a\":\"\xed\xa0\x80\"}\n") << QStringList{};
    // Two bytes of a three-byte character are still acceptable while more may come, so the error
    // is raised only when the body ends.
    QTest::newRow("cut sequence at the end")
        << QByteArray("data: {\"a\":1}\ndata: {\"b\":\"\xe2\x82") << QStringList{a};
}

// The good event must survive even when it arrives in the same chunk as the bad byte.
void TestStream::malformed()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, before);

    const Parsed whole = parse({body});
    QCOMPARE(whole.error, QStringLiteral("FormatError"));
    QCOMPARE(whole.events, before);
    const Parsed bytes = parse(bytewise(body));
    QCOMPARE(bytes.error, QStringLiteral("FormatError"));
    QCOMPARE(bytes.events, before);
}

void TestStream::overlongLine()
{
    StreamParser parser;
    std::deque<QJsonObject> out;
    const QByteArray piece(64 * 1024, 'x');
    // Feeds 64 KiB pieces without a line end. Because the condition uses <=, the total passes
    // kMaxLine by the last round, so the parser has to throw within the loop.
    QVERIFY_THROWS_EXCEPTION(FormatError, {
        for (qsizetype fed = 0; fed <= StreamParser::kMaxLine; fed += piece.size())
            parser.feed(piece, out);
    });
    // The piece that broke the limit must not stay in the buffer.
    QVERIFY(parser.buffered() <= StreamParser::kMaxLine);
}

void TestStream::streamOverNetwork()
{
    // Lines and the CR LF pair cut across writes; comments and blank lines in between.
    HttpsServer server(streamOf({"data: {\"n\":1}\r", "\ndata: {\"n\"", ":2}\n: ping\n\nda",
                                 "ta: [3]\ndata: {\"n\":3}\r\n"}));
    ShieldApi api(server.base(), QStringLiteral("k-9"));
    const Run run = readAll(api);
    // The array [3] travels as a data line but leaves no trace here.
    QCOMPARE(run.seen, (QStringList{"open", R"({"n":1})", R"({"n":2})", R"({"n":3})"}));
    QCOMPARE(run.end, QStringLiteral("end"));

    QCOMPARE(server.requests().size(), 1);
    const auto &r = server.requests().first();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.target, QByteArray("/api/stream"));
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer k-9"));
    QCOMPARE(r.header("Accept"), QByteArray("text/event-stream"));
}

// Creating a stream sends nothing; the first next() makes the request.
void TestStream::nothingSentBeforeFirstRead()
{
    HttpsServer server(streamOf({"data: {\"n\":1}\n"}));
    ShieldApi api(server.base(), QStringLiteral("k"));
    auto run = std::make_shared<Run>();
    auto stream = api.stream([run] { run->seen << QStringLiteral("open"); });
    // Time for a request to show up if one had been started.
    testnet::spin(200ms);
    QCOMPARE(server.exchanges().size(), 0);
    QVERIFY(run->seen.isEmpty());

    testnet::await(drain(*stream, run));
    QCOMPARE(run->seen, (QStringList{"open", R"({"n":1})"}));
    QCOMPARE(server.requests().size(), 1);
}

// The 503 body is a well-formed event line that must not be delivered, and 204 is refused although
// it is a success code.
void TestStream::refusedBeforeOpen_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("401") << 401 << QByteArray(R"({"error":"revoked"})");
    QTest::newRow("503") << 503 << QByteArray("data: {\"n\":1}\n");
    QTest::newRow("204") << 204 << QByteArray();
}

void TestStream::refusedBeforeOpen()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    HttpsServer server([=](Exchange &ex) { ex.respond(status, body); });
    ShieldApi api(server.base(), QStringLiteral("k"));
    const Run run = readAll(api);
    QCOMPARE(run.seen, QStringList());  // neither opened nor any event
    // The status is part of the error text, so each row also checks that its own code is reported.
    QCOMPARE(run.end, QStringLiteral("ApiException %1 Flux indisponible").arg(status));
}

// Only a complete line restarts the limit, whatever it contains; the rows differ in what arrives
// and when.
void TestStream::idleLimit_data()
{
    QTest::addColumn<int>("headDelayMs");
    QTest::addColumn<QList<QByteArray>>("chunks");  // written `gapMs` apart
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("ends");                 // the server ends the body afterwards
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QString>("end");

    // The limit is 600 ms throughout.
    const QList<QByteArray> pings(10, ": ping\n");
    QTest::newRow("silent after the head")
        << 0 << QList<QByteArray>{"data: {\"n\":1}\n"} << 100 << false
        << QStringList{"open", R"({"n":1})"} << "TimeoutError";
    // The head would come after 2000 ms, so the limit also covers the wait for the answer and the
    // stream never opens.
    QTest::newRow("no head within the limit")
        << 2000 << QList<QByteArray>{} << 100 << false << QStringList{} << "TimeoutError";
    QTest::newRow("comments keep it open")
        << 0 << (QList<QByteArray>(pings) << "data: {\"n\":2}\n") << 100 << true
        << QStringList{"open", R"({"n":2})"} << "end";
    QTest::newRow("blank lines keep it open")
        << 0 << (QList<QByteArray>(10, "\n") << "data: {\"n\":3}\n") << 100 << true
        << QStringList{"open", R"({"n":3})"} << "end";
    // The pieces arrive at 250, 500, 750, 1000 and 1250 ms, and only the last one ends the line.
    // By 600 ms bytes have come but no line, so the stream times out.
    QTest::newRow("half a line does not count")
        << 0 << QList<QByteArray>{"data: {", "\"n\"", ":4", "}", "\n"} << 250 << true
        << QStringList{"open"} << "TimeoutError";
}

void TestStream::idleLimit()
{
    QFETCH(int, headDelayMs);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, gapMs);
    QFETCH(bool, ends);
    QFETCH(QStringList, seen);
    QFETCH(QString, end);

    // The outer delay holds back the head; only then is the scripted handler built and called on
    // the same exchange.
    HttpsServer server([=](Exchange &ex) {
        ex.after(std::chrono::milliseconds(headDelayMs), [=, &ex] {
            streamOf(chunks, std::chrono::milliseconds(gapMs), ends)(ex);
        });
    });
    ShieldApi api(server.base(), QStringLiteral("k"));
    const Run run = readAll(api, 600ms);
    QCOMPARE(run.seen, seen);
    QCOMPARE(run.end, end);
}

void TestStream::endsWithTransportError_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("end");

    // The valid line after the bad one must not appear: the first malformed line ends the stream.
    QTest::newRow("malformed UTF-8")
        << QByteArray("data: {\"n\":1}\n") << false << QByteArray("data: {\"n\":\"\xfe\"}\ndata: {}\n")
        << "FormatError";
    QTest::newRow("connection dropped") << QByteArray("data: {\"n\":1}\n") << true << QByteArray()
                                        << "NetworkError";
}

void TestStream::endsWithTransportError()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, drop);
    QFETCH(QByteArray, after);
    QFETCH(QString, end);

    HttpsServer server([=](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.chunk(before);
        // The pause lets the good event go out by itself before the stream breaks.
        ex.after(100ms, [=, &ex] {
            if (drop) {
                ex.drop();
                return;
            }
            ex.chunk(after);
            ex.after(100ms, [&ex] { ex.end(); });
        });
    });
    ShieldApi api(server.base(), QStringLiteral("k"));
    const Run run = readAll(api);
    QCOMPARE(run.seen, (QStringList{"open", R"({"n":1})"}));
    QCOMPARE(run.end, end);
}

void TestStream::cancelClosesConnection_data()
{
    QTest::addColumn<bool>("whileWaiting");  // a next() is pending when the stream goes
    QTest::addColumn<bool>("destroy");       // destroyed rather than cancelled
    QTest::newRow("cancel between reads") << false << false;
    QTest::newRow("cancel while a read waits") << true << false;
    QTest::newRow("destroyed while a read waits") << true << true;
}

void TestStream::cancelClosesConnection()
{
    QFETCH(bool, whileWaiting);
    QFETCH(bool, destroy);

    HttpsServer server(streamOf({"data: {\"n\":1}\n"}, 30ms, false));  // stays open
    ShieldApi api(server.base(), QStringLiteral("k"));
    auto run = std::make_shared<Run>();
    auto stream = api.stream({});
    // Reads one event and stops, so the stream is open with no read pending.
    testnet::await(drain(*stream, run, 1));
    QCOMPARE(run->seen, QStringList{R"({"n":1})"});
    // Shows that the closure counted below is caused by the cancel or the destruction.
    QCOMPARE(server.peerClosures(), 0);

    auto pending = std::make_shared<Run>();
    if (whileWaiting) {
        // Left running on purpose: this is the read that must be woken when the stream goes.
        drain(*stream, pending);  // waits for a line that never comes
        testnet::spin(100ms);
        // Still empty after 100 ms, so the reader really is waiting at that point.
        QVERIFY(pending->end.isEmpty());
    }
    if (destroy)
        stream.reset();
    else
        stream->cancel();
    QTRY_COMPARE(server.peerClosures(), 1);
    if (whileWaiting) {
        // A cancelled read sees a normal end and not an error, also when the stream object itself
        // was destroyed.
        QTRY_COMPARE(pending->end, QStringLiteral("end"));
        QVERIFY(pending->seen.isEmpty());
    }
    // The pointer is null in the row that destroyed the stream, so this part runs for the two
    // cancel rows.
    if (stream) {
        // A cancelled stream stays ended and sends nothing more.
        auto again = std::make_shared<Run>();
        testnet::await(drain(*stream, again));
        QCOMPARE(again->end, QStringLiteral("end"));
        QCOMPARE(server.requests().size(), 1);
    }
}

// A reader that stops must slow the server down instead of filling memory on its own side.
void TestStream::backPressure()
{
    // The server writes 24 MB of events at once; the reader takes one and pauses.
    const QByteArray line = "data: {\"kind\":\"signal\",\"rule\":\"sqli\",\"path\":\"/login\"}\n";
    // A line has 54 bytes, which gives 466033 events.
    const int count = 24 * 1024 * 1024 / int(line.size());
    // Turns null by itself if the exchange is destroyed, so the check further down does not follow
    // a dangling pointer.
    QPointer<Exchange> writer;
    HttpsServer server([&](Exchange &ex) {
        writer = &ex;
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        QByteArray block;
        for (int i = 0; i < 4096; ++i)
            block += line;
        // After 113 full blocks of 4096 lines, 3185 lines remain for the last chunk, so the total
        // is exactly count.
        for (int written = 0; written < count; written += 4096)
            ex.chunk(written + 4096 <= count ? block : line.repeated(count - written));
        ex.end();
    });
    ShieldApi api(server.base(), QStringLiteral("k"));
    auto stream = api.stream({});
    auto run = std::make_shared<Run>();
    testnet::await(drain(*stream, run, 1));
    QCOMPARE(run->seen.size(), 1);

    // One second without reading gives the data that is not held back time to arrive.
    testnet::spin(1000ms);
    // The connection is paused: most of the stream still waits on the server's side...
    const qint64 pending = writer ? writer->pendingBytes() : 0;  // gone: it wrote everything
    // At least a third of the 24 MB must still be waiting at the server.
    QVERIFY2(pending > 8 * 1024 * 1024, qPrintable(QString::number(pending)));
    // ...and this side holds no more than its read buffer and one line.
    QVERIFY2(stream->bufferedBytes() <= NetworkTransport::kStreamReadBuffer + line.size(),
             qPrintable(QString::number(stream->bufferedBytes())));

    // Reading on takes every event, none lost.
    auto rest = std::make_shared<Run>();
    testnet::await(drain(*stream, rest), 60s);
    QCOMPARE(rest->end, QStringLiteral("end"));
    // The first event went to the earlier Run, hence the added one.
    QCOMPARE(rest->seen.size() + 1, count);
}

// Starts this same program again, because losing the application object can only be tried in a
// process of its own.
void TestStream::cancelledAtExitStillEnds()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kExitChild), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // The child's error output appears with that of the test, so its messages are not lost.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // 3 here means the event never arrived, 4 that the reader was left hanging.
    QCOMPARE(child.exitCode(), 0);
}

// Written out by hand because the child must branch off before an application object exists: it
// creates its own, and a process may hold only one at a time.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kExitChild))
        return cancelledAtExit(argc, argv);
    QCoreApplication app(argc, argv);
    TestStream test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_stream.moc"
