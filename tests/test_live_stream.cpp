// The cloud's live feed: the block reader on its own, the typed events, the reconnect waits,
// then whole feeds over loopback HTTPS with a timer that needs no real waiting.

#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QTcpServer>
#include <QTest>

#include "base/errors.h"
#include "cloud/cloud_api.h"
#include "cloud/live_events.h"
#include "cloud/live_stream.h"
#include "https_server.h"
#include "net/module/network_transport.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// Both fields can be filled at once: blocks completed before a bad byte stay in events while error
// names what stopped the reader. An empty error means that nothing was thrown.
struct Blocks {
    QStringList events;  // "name|data"
    QString error;
};

// One reader takes all the chunks in order, so a line, a CRLF pair or a character begun in one
// chunk is finished by the next. An exception skips the remaining chunks, and also finish() if
// feed() threw it.
Blocks read(const QList<QByteArray> &chunks)
{
    SseReader reader;
    std::deque<SseEvent> out;
    Blocks b;
    try {
        for (const QByteArray &c : chunks)
            reader.feed(c, out);
        reader.finish();
    } catch (...) {
        // The tests compare this text with an exact name, "FormatError", so a failure of another
        // type shows up as a mismatch instead of passing as the expected one.
        b.error = testnet::describeFailure(std::current_exception());
    }
    // Kept outside the try so that events queued before a failure are still reported; badBlocks()
    // depends on that.
    for (const SseEvent &e : out)
        b.events << QString::fromUtf8(e.name + '|' + e.data);
    return b;
}

// The finest cut there is: every CRLF pair and every multi-byte character ends up spread over
// several feeds.
QList<QByteArray> bytewise(const QByteArray &s)
{
    QList<QByteArray> out;
    for (char c : s)
        out << QByteArray(1, c);
    return out;
}

// There is no default label, so a compiler with switch warnings on can point out a kind that was
// added without a name here. The "?" is reached by a value outside the listed ones.
QString kindName(LiveEvent::Kind kind)
{
    switch (kind) {
    case LiveEvent::Kind::Hello: return u"hello"_s;
    case LiveEvent::Kind::Tick: return u"tick"_s;
    case LiveEvent::Kind::Attack: return u"attack"_s;
    case LiveEvent::Kind::Action: return u"action"_s;
    case LiveEvent::Kind::Notice: return u"notice"_s;
    case LiveEvent::Kind::Status: return u"status"_s;
    }
    return u"?"_s;
}

// What a listener heard: statuses as "retry 3000", wire events as "attack 203.0.113.7".
QString heard(const LiveEvent &e)
{
    // Statuses go first because they are told by state and delay, not by JSON. The static_cast
    // below relies on kind() being Status for LiveStatus objects.
    if (e.kind() == LiveEvent::Kind::Status) {
        const auto &s = static_cast<const LiveStatus &>(e);
        // The delay is optional: state "retry" with 3000 ms reads "retry 3000", while a state
        // without one, such as "open", stands alone.
        return s.delay() ? u"%1 %2"_s.arg(s.state()).arg(s.delay()->count()) : s.state();
    }
    // An event that is no JsonView gives a null pointer here, and one without an "ip" gives an
    // empty string; both are then logged by kind alone, as "tick" is.
    const auto *view = dynamic_cast<const JsonView *>(&e);
    const QString ip = view ? view->json().value("ip"_L1).toString() : QString();
    return ip.isEmpty() ? kindName(e.kind()) : kindName(e.kind()) + u' ' + ip;
}

// Reconnect waits without real time: each wait is recorded, and fired at once while the
// test allows it.
struct TimerLog {
    // In milliseconds, one entry per start(), whether or not that wait ever fires.
    QList<qint64> waits;
    int stops = 0;
    int fireBudget = 0;   // waits still to fire by themselves
    // Raised by both start() and stop(). A queued shot remembers the number it was made with and
    // does nothing once the two differ.
    quint64 generation = 0;
    // The callback of the wait in progress; empty when no wait is running, which cancellation()
    // checks.
    std::function<void()> pending;

    void fire()
    {
        // The callback is moved out before it runs, because it may lead to a new start() that
        // stores the next one in pending. It also means that a second fire() without a new start()
        // does nothing.
        if (auto f = std::exchange(pending, {}))
            f();
    }
};

// The stream owns the timer, but the log is shared with the test, so waits and pending can still
// be read after the stream and its timer are gone.
class FakeTimer final : public LiveTimer {
public:
    explicit FakeTimer(std::shared_ptr<TimerLog> log) : m_log(std::move(log)) {}
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        m_log->waits << delay.count();
        m_log->pending = std::move(fire);
        // Example: start() makes this 1 and queues a shot holding 1; a stop() before the event
        // loop runs makes it 2, so that shot finds 2 != 1 and is dropped.
        const quint64 generation = ++m_log->generation;
        // With the budget at 0 the wait stays in pending until the test calls fire() itself.
        if (m_log->fireBudget > 0) {
            --m_log->fireBudget;
            // A zero delay still goes through the event loop, so the callback runs after start()
            // has returned, not inside it. The lambda holds the shared log rather than this, so it
            // stays valid if the timer is destroyed first.
            QTimer::singleShot(0, [log = m_log, generation] {
                if (log->generation == generation)
                    log->fire();
            });
        }
    }
    void stop() override
    {
        ++m_log->stops;
        ++m_log->generation;
        // Cleared so that a later fire() by hand finds nothing to run, besides the generation
        // check that covers queued shots.
        m_log->pending = {};
    }

private:
    std::shared_ptr<TimerLog> m_log;
};

// Members are destroyed in reverse order, so the stream goes before the context and the client it
// came from. Keep stream declared after api and context.
struct Feed {
    std::shared_ptr<TimerLog> timer = std::make_shared<TimerLog>();
    std::unique_ptr<CloudApi> api;
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    std::unique_ptr<LiveStream> stream;
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();

    // The 45 s default is far longer than these tests run, so silence plays no part except in
    // idleLimit(), which passes 300 ms.
    Feed(const QString &base, std::chrono::milliseconds idle = 45s,
         CloudLimits limits = CloudLimits{})
    {
        // The client has to exist first, since the stream is made from it. The token given here is
        // the one requestAndOrder() expects in the Authorization header.
        api = std::make_unique<CloudApi>(base, u"tok-agence"_s, limits);
        stream = api->live(idle, std::make_unique<FakeTimer>(timer));
    }
    void listen()
    {
        // The lambda copies the shared log pointer instead of holding this. The context object
        // stands for the listener's owner: destroying it ends the feed, as cancellation() checks.
        stream->listen(context.get(), [log = log](const LiveEvent &e) { *log << heard(e); });
    }
};

// The raw string ends with an empty line, and that is what closes the block; without it the event
// would stay unfinished. It has no top-level "ip", so heard() gives plain "tick".
const QByteArray kTick =
    R"(event: tick
data: {"at":1766400000,"requests":42,"blocked":3,"apps":[{"id":"boutique-lumen","host":"boutique-lumen.fr","requests":40,"skipped":2}]}

)";
const QByteArray kAttack =
    R"(event: attack
data: {"app":"boutique-lumen","host":"boutique-lumen.fr","at":1766400001,"ip":"203.0.113.7","path":"/wp-login.php","rule":"bruteforce","code":"login","fr":"Force brute","en":"Brute force","country":"RU"}

)";

// One scripted answer per attempt: "500", "429", "401"..., "200 end" (a tick, then the end of
// the body), "200 hold" (a tick, then silence), "200 bad" (a tick, then a malformed byte),
// "silent" (no answer at all).
HttpsServer::Handler script(QStringList answers, std::shared_ptr<int> served)
{
    // The counter is shared with the test and goes up once per request, so the n-th attempt gets
    // the n-th answer whichever connection it comes on.
    return [answers, served](Exchange &ex) {
        // An attempt past the end of the list gets "silent", so an unexpected extra request is
        // left hanging instead of being given an event.
        const QString answer = answers.value((*served)++, u"silent"_s);
        if (answer == u"silent"_s)
            return;
        // "200 end" splits at the space into status 200 and the word "end"; "503" has no second
        // part and is answered in full just below.
        const int status = answer.section(u' ', 0, 0).toInt();
        if (status != 200) {
            ex.respond(status, R"({"error":"non"})", {{"Content-Type", "application/json"}});
            return;
        }
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        // The leading comment block must produce nothing, which is why the expected logs go
        // straight from "open" to "tick".
        ex.chunk(": bienvenue\n\n" + kTick);
        // "hold" matches neither branch, so the body stays open. The other two act 30 ms later,
        // apart from the first write. In "bad", the byte 0xff is never valid UTF-8, and the attack
        // behind it must not be heard.
        const QString then = answer.section(u' ', 1);
        if (then == u"end"_s)
            ex.after(30ms, [&ex] { ex.end(); });
        else if (then == u"bad"_s)
            ex.after(30ms, [&ex] { ex.chunk("data: {\"x\":\"\xff\"}\n\n" + kAttack); });
    };
}

// A port of 127.0.0.1 with nobody listening.
quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free one. The number has to be read before close(), as a
    // closed server reports 0.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace

// Qt Test runs each function ending in _data first and then its partner once per row. The
// whole-feed tests build a new Feed each time, so failure counts, waits and logs start from
// nothing in every row.
class TestLiveStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { HttpsServer::trust(); }

    void blocks_data();
    void blocks();
    void badBlocks_data();
    void badBlocks();
    void blocksStayBounded_data();
    void blocksStayBounded();
    void parse_data();
    void parse();
    void backoff_data();
    void backoff();

    void requestAndOrder();
    void nothingSentBeforeListen();
    void reconnects_data();
    void reconnects();
    void unreachable();
    void idleLimit_data();
    void idleLimit();
    void cancellation_data();
    void cancellation();
    void listenerStopsMidChunk();
    void listenerFailureIsContained();
    void hugeDataLine();
};

void TestLiveStream::blocks_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("named block") << QByteArray("event: tick\ndata: {\"requests\":4}\n\n")
                                 << QStringList{R"(tick|{"requests":4})"};
    QTest::newRow("no name is message") << QByteArray("data: {\"requests\":4}\n\n")
                                        << QStringList{R"(message|{"requests":4})"};
    // Only one space is taken off: "data:a" and "data: a" both give "a", while "data:  a" gives "
    // a".
    QTest::newRow("one space after the colon goes, a second stays")
        << QByteArray("data:a\n\ndata: a\n\ndata:  a\n\n")
        << QStringList{"message|a", "message|a", "message| a"};
    QTest::newRow("data lines joined by a line feed")
        << QByteArray("event: notice\ndata: {\"kind\":\ndata: \"quota\"}\n\n")
        << QStringList{"notice|{\"kind\":\n\"quota\"}"};
    // The blank line after "event: tick" closes a block that has no data, so no event comes out.
    // The name must be reset there as well, or the next block would read "tick|1".
    QTest::newRow("a name alone gives nothing and is forgotten")
        << QByteArray("event: tick\n\ndata: 1\n\n") << QStringList{"message|1"};
    QTest::newRow("comments, id and retry are ignored")
        << QByteArray(": ping\nid: 41\nretry: 100\nevent: attack\n: again\ndata: x\n\n")
        << QStringList{"attack|x"};
    QTest::newRow("the last name wins") << QByteArray("event: a\nevent: tick\ndata: 1\n\n")
                                        << QStringList{"tick|1"};
    // "data" alone counts as a data line with an empty value, so its block does give an event,
    // with nothing after the bar. "event" alone sets an empty name, which falls back to "message".
    QTest::newRow("a field without colon has an empty value")
        << QByteArray("data\n\nevent\ndata: 2\n\n") << QStringList{"message|", "message|2"};
    QTest::newRow("colons after the first stay in the value")
        << QByteArray("event:tick\ndata: {\"ip\":\"2001:db8::9\"}\n\n")
        << QStringList{R"(tick|{"ip":"2001:db8::9"})"};
    QTest::newRow("field names are case-sensitive")
        << QByteArray("Event: tick\nDATA: 1\ndata: 2\n\n") << QStringList{"message|2"};
    // Cut between the CR and LF after "tick", the LF arrives alone in the next feed. Taken as a
    // blank line it would close the block and lose the name, giving "message|1". The last block is
    // closed by a lone CR with nothing after it.
    QTest::newRow("CRLF and CR") << QByteArray("event: tick\r\ndata: 1\r\n\r\ndata: 2\r\r")
                                 << QStringList{"tick|1", "message|2"};
    // The line "data: 2" is complete, but no blank line follows, so finish() must not turn it into
    // an event.
    QTest::newRow("an unclosed block at the end is dropped")
        << QByteArray("data: 1\n\nevent: tick\ndata: 2\n") << QStringList{"message|1"};
    QTest::newRow("blank lines between blocks")
        << QByteArray("\n\n\ndata: 1\n\n\n\ndata: 2\n\n") << QStringList{"message|1", "message|2"};
    // The dash takes three bytes and the no-break space two. A cut inside either must make the
    // reader wait for the rest, not refuse the half it has.
    QTest::newRow("multi-byte text") << QByteArray("event: notice\ndata: {\"title\":\"Quota atteint \xe2\x80\x93 80\xc2\xa0%\"}\n\n")
                                     << QStringList{u"notice|{\"title\":\"Quota atteint \u2013 80\u00a0%\"}"_s};
}

// Every way of cutting the body gives the same events.
void TestLiveStream::blocks()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);

    const Blocks whole = read({body});
    QCOMPARE(whole.error, QString());
    QCOMPARE(whole.events, events);
    QCOMPARE(read(bytewise(body)).events, events);
    // Runs from 1 to size - 1, so both parts hold at least one byte; the uncut body was checked
    // above.
    for (qsizetype cut = 1; cut < body.size(); ++cut) {
        const Blocks two = read({body.left(cut), body.mid(cut)});
        // The message gives the cut position, which the row name alone would not tell.
        QVERIFY2(two.events == events && two.error.isEmpty(),
                 qPrintable(u"cut at %1"_s.arg(cut)));
    }
}

// The "before" column holds the events closed ahead of the bad byte. Those are kept, and nothing
// after the byte may come out, even a well-formed block.
void TestLiveStream::badBlocks_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("before");

    QTest::newRow("bad byte in data") << QByteArray("data: 1\n\ndata: \xff\n\ndata: 3\n\n")
                                      << QStringList{"message|1"};
    // 0xe9 opens a three-byte character, but a line feed follows. Comments are dropped, yet their
    // bytes are checked like the others.
    QTest::newRow("bad byte in a comment") << QByteArray("data: 1\n\n: caf\xe9\ndata: 3\n\n")
                                           << QStringList{"message|1"};
    // 0xc0 0xaf is an overlong form, which UTF-8 forbids.
    QTest::newRow("bad byte in a name") << QByteArray("event: t\xc0\xaf\ndata: 1\n\n")
                                        << QStringList{};
}

void TestLiveStream::badBlocks()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, before);
    const Blocks whole = read({body});
    QCOMPARE(whole.error, u"FormatError"_s);
    QCOMPARE(whole.events, before);
    // Fed singly, a bad sequence may only show at a later byte, as with 0xe9 above; the error and
    // the events kept must still be the same.
    const Blocks bytes = read(bytewise(body));
    QCOMPARE(bytes.error, u"FormatError"_s);
    QCOMPARE(bytes.events, before);
}

void TestLiveStream::blocksStayBounded_data()
{
    QTest::addColumn<QByteArray>("piece");  // repeated up to 32 MB
    // No piece holds a line end, so this is a single line that keeps growing and the bound on a
    // line has to stop it.
    QTest::newRow("one data line of 10 MB") << QByteArray(64 * 1024, 'x');
    // Each line is complete and short, 16391 bytes with its line feed, so only the bound on a
    // block's data can stop this one.
    QTest::newRow("data lines never closed by a blank line")
        << QByteArray("data: ").append(QByteArray(16 * 1024, 'y')).append('\n');
    // These lines carry no value bytes; only the line feeds that join them add up, and the row
    // still expects a refusal.
    QTest::newRow("empty data lines without end") << QByteArray("data\n").repeated(4096);
    // A new name takes the place of the last, so nothing piles up and all 32 MB are accepted.
    QTest::newRow("names without end") << QByteArray("event: tick\n").repeated(4096);
}

// A stream that never ends its line or its block is refused before it holds more than the
// bound, not buffered without end.
void TestLiveStream::blocksStayBounded()
{
    QFETCH(QByteArray, piece);
    SseReader reader;
    std::deque<SseEvent> out;
    qsizetype fed = 0;
    qsizetype most = 0;
    bool refused = false;
    try {
        while (fed < 32 * 1024 * 1024) {
            reader.feed(piece, out);
            fed += piece.size();
            // Sampled after each feed that returns; a feed that throws goes straight to the catch.
            most = std::max(most, reader.buffered());
        }
    } catch (const FormatError &) {
        // Only FormatError counts as a refusal. Another exception would leave the function and
        // fail the test.
        refused = true;
    }
    // No piece contains a blank line, so no block was ever closed and no event may appear.
    QVERIFY(out.empty());
    // At worst the reader holds a block's data up to its bound plus one line still being read.
    QVERIFY2(most <= SseReader::kMaxData + LineReader::kMaxLine, qPrintable(QString::number(most)));
    // Names replace each other; everything else is refused once past its bound.
    QCOMPARE(refused, !piece.startsWith("event"));
}

void TestLiveStream::parse_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("kind");  // "" for nothing

    QTest::newRow("hello") << QByteArray("hello") << QByteArray("{}") << "hello";
    QTest::newRow("tick") << QByteArray("tick") << QByteArray(R"({"requests":3})") << "tick";
    QTest::newRow("attack") << QByteArray("attack") << QByteArray(R"({"ip":"198.51.100.4"})") << "attack";
    QTest::newRow("action") << QByteArray("action") << QByteArray(R"({"ip":"198.51.100.4"})") << "action";
    QTest::newRow("notice") << QByteArray("notice") << QByteArray(R"({"kind":"quota"})") << "notice";
    // Valid JSON is not enough: the data must be an object, so an array or a bare number gives no
    // event.
    QTest::newRow("tick holding an array") << QByteArray("tick") << QByteArray("[1]") << "";
    QTest::newRow("tick holding a number") << QByteArray("tick") << QByteArray("7") << "";
    QTest::newRow("tick not JSON") << QByteArray("tick") << QByteArray("{requests:3}") << "";
    QTest::newRow("tick empty") << QByteArray("tick") << QByteArray() << "";
    QTest::newRow("message") << QByteArray("message") << QByteArray(R"({"requests":3})") << "";
    QTest::newRow("unknown name") << QByteArray("ping") << QByteArray("{}") << "";
    QTest::newRow("names are exact") << QByteArray("Tick") << QByteArray("{}") << "";
    // The line feed that joins two data lines falls between JSON tokens, where it is plain
    // whitespace.
    QTest::newRow("data over two lines") << QByteArray("attack")
                                         << QByteArray("{\"ip\":\n\"203.0.113.7\"}") << "attack";
}

void TestLiveStream::parse()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, data);
    QFETCH(QString, kind);
    const auto event = LiveEvent::parse({name, data});
    // A null result becomes an empty string, which equals the "" of the rows that expect nothing.
    QCOMPARE(event ? kindName(event->kind()) : QString(), kind);
}

void TestLiveStream::backoff_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("seconds");
    // The wait starts at 3 s and doubles with each further failure: 3, 6, 12, 24, then 48 is
    // capped to 30. Zero and negative counts get the first wait. The counts 64 and the largest int
    // check that the doubling neither overflows nor shifts too far.
    for (const auto &[n, s] : std::initializer_list<std::pair<int, int>>{
             {-1, 3}, {0, 3}, {1, 3}, {2, 6}, {3, 12}, {4, 24}, {5, 30}, {6, 30}, {64, 30},
             {std::numeric_limits<int>::max(), 30}})
        QTest::addRow("%d", n) << n << s;
}

void TestLiveStream::backoff()
{
    QFETCH(int, failures);
    QFETCH(int, seconds);
    QCOMPARE(liveBackoff(failures), std::chrono::milliseconds(std::chrono::seconds(seconds)));
}

// The unknown name, the attack with half an object, the comment and the tick holding an array must
// each vanish without a trace and without ending the connection, so the log holds only the five
// good events between "open" and "retry 3000".
void TestLiveStream::requestAndOrder()
{
    // Every kind of block in one body, with noise in between; the body then ends.
    const QByteArray body = "event: hello\ndata: {}\n\n" + kTick + "event: bogus\ndata: {}\n\n"
        + kAttack + "event: attack\ndata: {\"ip\":\n\n"
        + "event: action\ndata: {\"ip\":\"203.0.113.7\",\"app\":\"boutique-lumen\",\"outcome\":\"blocked\"}\n\n"
        + ": ping\n\nevent: tick\ndata: [1]\n\n"
        + "event: notice\ndata: {\"kind\":\"quota\",\"app\":\"cabinet-vasseur\",\"level\":\"over\",\"count\":100000}\n\n";
    HttpsServer server([body](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        // Cut in small writes so blocks straddle them.
        for (qsizetype at = 0, i = 1; at < body.size(); at += 37, ++i)
            ex.after(std::chrono::milliseconds(5 * i), [&ex, part = body.mid(at, 37)] { ex.chunk(part); });
        // Must come after the last 37-byte piece, or the body would end early. The pieces are 5 ms
        // apart and done well before 2 s.
        ex.after(2s, [&ex] { ex.end(); });
    });
    Feed feed(server.base());
    feed.listen();
    // The first wait shows that the body has ended. The timer's budget is 0, so no second attempt
    // starts and the request count below stays at 1.
    QTRY_COMPARE(feed.timer->waits.size(), 1);
    QCOMPARE(*feed.log, (QStringList{"open", "hello", "tick", "attack 203.0.113.7",
                                     "action 203.0.113.7", "notice", "retry 3000"}));
    QCOMPARE(feed.stream->failures(), 0);  // the end of the body is not a failure

    QCOMPARE(server.requests().size(), 1);
    const auto &r = server.requests().first();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.target, QByteArray("/api/live"));
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-agence"));
    QCOMPARE(r.header("Accept"), QByteArray("text/event-stream"));
    QCOMPARE(r.header("Cache-Control"), QByteArray("no-cache"));
    QCOMPARE(r.header("X-Lang"), QByteArray("fr"));
}

void TestLiveStream::nothingSentBeforeListen()
{
    auto served = std::make_shared<int>(0);
    HttpsServer server(script({"200 hold"}, served));
    Feed feed(server.base());
    // Keeps the event loop running long enough for a connection opened too early to reach the
    // server.
    testnet::spin(200ms);
    QCOMPARE(server.exchanges().size(), 0);
    feed.listen();
    QTRY_COMPARE(*feed.log, (QStringList{"open", "tick"}));
    QCOMPARE(server.requests().size(), 1);
    // A stream takes one listener in its life; a second call throws even while the first is being
    // served.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, feed.listen());
}

void TestLiveStream::reconnects_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<int>("failures");  // counted once everything is heard
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("requests");

    QTest::newRow("server errors double the wait")
        << QStringList{"500", "502", "503", "500", "500", "500"}
        << QStringList{"retry 3000", "retry 6000", "retry 12000", "retry 24000", "retry 30000",
                       "retry 30000"}
        << 6 << false << 6;
    // A 429 leaves the count alone: 500 makes it 1 (3000), the 429 waits 30000, the next 500 makes
    // it 2 (6000), and after two more 429s the last makes it 3 (12000).
    QTest::newRow("429 waits 30 s and is not counted")
        << QStringList{"500", "429", "500", "429", "429", "500"}
        << QStringList{"retry 3000", "busy 30000", "retry 6000", "busy 30000", "busy 30000",
                       "retry 12000"}
        << 3 << false << 6;
    // Three 503s bring the count to 3, then the 200 sets it back to 0. The end of that body waits
    // 3000 uncounted, and the next 503 makes the count 1, so it waits 3000 too.
    QTest::newRow("a connection resets the count")
        << QStringList{"503", "503", "503", "200 end", "503"}
        << QStringList{"retry 3000", "retry 6000", "retry 12000", "open", "tick", "retry 3000",
                       "retry 3000"}
        << 1 << false << 5;
    // Each connection first resets the count to 0 and then its broken body makes it 1, so the
    // second wait is again 3000 and not 6000.
    QTest::newRow("a broken body is a failure")
        << QStringList{"200 bad", "200 bad"}
        << QStringList{"open", "tick", "retry 3000", "open", "tick", "retry 3000"} << 1 << false
        << 2;
    QTest::newRow("no head within the limit") << QStringList{"silent", "500"}
                                              << QStringList{"retry 3000", "retry 6000"} << 2
                                              << false << 2;
    // The refusal itself is not counted, so the count stays at the 1 left by the 500, and the "200
    // end" behind it must never be asked for.
    QTest::newRow("401 ends it") << QStringList{"500", "401", "200 end"}
                                 << QStringList{"retry 3000", "unauthorized"} << 1 << true << 2;
    QTest::newRow("403 ends it") << QStringList{"403", "200 end"} << QStringList{"unauthorized"}
                                 << 0 << true << 1;
    QTest::newRow("404 ends it") << QStringList{"429", "404", "200 end"}
                                 << QStringList{"busy 30000", "unsupported"} << 0 << true << 2;
    QTest::newRow("405 ends it") << QStringList{"405"} << QStringList{"unsupported"} << 0 << true << 1;
}

void TestLiveStream::reconnects()
{
    QFETCH(QStringList, answers);
    // This local hides the function heard(), which is still used here through Feed::listen().
    QFETCH(QStringList, heard);
    QFETCH(int, failures);
    QFETCH(bool, closed);
    QFETCH(int, requests);

    auto served = std::make_shared<int>(0);
    HttpsServer server(script(answers, served));
    CloudLimits limits;
    // Applies to all rows but matters for "silent", where the attempt has to fail by this limit.
    limits.head = 300ms;
    Feed feed(server.base(), 45s, limits);
    // Every wait but the one after the last answer fires at once.
    feed.timer->fireBudget = int(answers.size()) - 1;
    feed.listen();
    QTRY_COMPARE(*feed.log, heard);
    // The comparison above passes as soon as the log matches; running on for a while shows up an
    // event or attempt too many.
    testnet::spin(100ms);  // nothing more arrives
    QCOMPARE(*feed.log, heard);
    QCOMPARE(feed.stream->failures(), failures);
    QCOMPARE(feed.stream->closed(), closed);
    // A finished feed asks for nothing more, even when a wait would fire.
    QCOMPARE(int(server.requests().size()), requests);
    // An open feed still has its last wait pending, so this starts exactly one more attempt: six
    // 500s make 6 requests, then 7. That one gets "silent", and 100 ms is too short for its 300 ms
    // limit to pass. A closed feed has nothing pending.
    feed.timer->fire();
    testnet::spin(100ms);
    QCOMPARE(int(server.requests().size()), closed ? requests : requests + 1);
}

void TestLiveStream::unreachable()
{
    Feed feed(u"https://127.0.0.1:%1"_s.arg(closedPort()));
    // The first attempt needs no wait, so 11 fired waits make 12 attempts and 12 recorded waits;
    // the last stays pending.
    feed.timer->fireBudget = 11;
    feed.listen();
    QTRY_COMPARE(feed.timer->waits.size(), 12);
    QStringList expected{"retry 3000", "retry 6000", "retry 12000", "retry 24000"};
    while (expected.size() < 12)
        expected << u"retry 30000"_s;
    QCOMPARE(*feed.log, expected);
    // Failing to connect is never final, however often it happens; the feed keeps trying at 30 s.
    QCOMPARE(feed.stream->closed(), false);
}

void TestLiveStream::idleLimit_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");  // written 60 ms apart, then silence
    QTest::addColumn<QStringList>("heard");         // within 700 ms

    // The limit is 300 ms throughout.
    QTest::newRow("comments do not keep it open")
        << QList<QByteArray>(10, ": ping\n\n") << QStringList{"open", "retry 3000"};
    QTest::newRow("blocks without data do not keep it open")
        << QList<QByteArray>(10, "event: tick\n\n") << QStringList{"open", "retry 3000"};
    // The seventh piece, which closes the block, is due at 360 ms, after the 300 ms have run out,
    // so its tick is never heard.
    QTest::newRow("a block cut in pieces does not count until closed")
        << QList<QByteArray>{"event: tick\n", "data: {", "\"requests\"", ":1", "}", "\n", "\n"}
        << QStringList{"open", "retry 3000"};
    // Eight of the ten blocks are heard. The unknown name and the array are dropped but still
    // reset the limit. The last block comes at 540 ms, so the next timeout would be at 840 ms,
    // after the test has looked.
    QTest::newRow("events keep it open, dropped ones too")
        << QList<QByteArray>{kTick, "event: other\ndata: {}\n\n", kTick, "event: tick\ndata: [1]\n\n",
                             kTick, kTick, kTick, kTick, kTick, kTick}
        << QStringList{"open", "tick", "tick", "tick", "tick", "tick", "tick", "tick", "tick"};
}

void TestLiveStream::idleLimit()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, heard);

    HttpsServer server([chunks](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        for (qsizetype i = 0; i < chunks.size(); ++i)
            ex.after(std::chrono::milliseconds(60 * i), [&ex, c = chunks[i]] { ex.chunk(c); });
    });
    Feed feed(server.base(), 300ms);
    feed.listen();
    // A fixed time rather than a wait for a match, since some rows check that no retry has come.
    testnet::spin(700ms);
    QCOMPARE(*feed.log, heard);
    QCOMPARE(feed.stream->failures(), heard.endsWith(u"retry 3000"_s) ? 1 : 0);
    // Giving up must also close the connection, not just stop listening to it.
    if (heard.endsWith(u"retry 3000"_s))
        QTRY_COMPARE(server.peerClosures(), 1);
}

void TestLiveStream::cancellation_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("whileWaiting");  // between attempts rather than connected
    QTest::newRow("cancel") << "cancel" << false;
    QTest::newRow("stream destroyed") << "destroy" << false;
    QTest::newRow("listener's owner destroyed") << "context" << false;
    QTest::newRow("the client closed") << "close" << false;
    QTest::newRow("cancel while waiting") << "cancel" << true;
    QTest::newRow("owner destroyed while waiting") << "context" << true;
}

void TestLiveStream::cancellation()
{
    QFETCH(QString, how);
    QFETCH(bool, whileWaiting);

    auto served = std::make_shared<int>(0);
    // The second answer would add "open" and "tick" to the log if a stopped feed still made
    // another attempt.
    HttpsServer server(script({whileWaiting ? "503" : "200 hold", "200 hold"}, served));
    Feed feed(server.base());
    feed.listen();
    const QStringList before = whileWaiting ? QStringList{"retry 3000"} : QStringList{"open", "tick"};
    QTRY_COMPARE(*feed.log, before);

    if (how == u"cancel"_s)
        feed.stream->cancel();
    else if (how == u"destroy"_s)
        feed.stream.reset();
    else if (how == u"context"_s)
        feed.context.reset();
    else
        feed.api->close();

    if (!whileWaiting)
        QTRY_COMPARE(server.peerClosures(), 1);
    // After close() the stream itself is not cancelled: it loses its connection and logs a third
    // entry, "retry 3000", behind "open" and "tick". value(2) gives an empty string until that
    // entry is there.
    if (how != u"close"_s) {
        // Stopped for good: no status, no wait, no request.
        if (feed.stream)
            QVERIFY(feed.stream->closed());
        // The wait has to be withdrawn, not merely ignored later. Firing by hand then proves that
        // nothing is left to run.
        QVERIFY(!feed.timer->pending);
        feed.timer->fire();
        testnet::spin(150ms);
        QCOMPARE(*feed.log, before);
        QCOMPARE(server.requests().size(), 1);
    } else {
        // A closed client cannot connect any more; the feed says so and keeps waiting.
        QTRY_COMPARE(feed.log->value(2), u"retry 3000"_s);
    }
}

void TestLiveStream::listenerStopsMidChunk()
{
    // Three attacks in one write; the listener stops at the first.
    HttpsServer server([](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        // All three blocks can be parsed before the first is delivered, so cancelling from inside
        // the listener must also discard events already queued.
        ex.chunk(kAttack + kAttack + kAttack);
    });
    Feed feed(server.base());
    int attacks = 0;
    feed.stream->listen(feed.context.get(), [&](const LiveEvent &e) {
        *feed.log << heard(e);
        // Counting limits the cancel to the first attack; a wrongly delivered second one would
        // still be logged and fail the comparison.
        if (e.kind() == LiveEvent::Kind::Attack && ++attacks == 1)
            feed.stream->cancel();
    });
    QTRY_COMPARE(server.peerClosures(), 1);
    testnet::spin(100ms);
    QCOMPARE(*feed.log, (QStringList{"open", "attack 203.0.113.7"}));
}

void TestLiveStream::listenerFailureIsContained()
{
    HttpsServer server([](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.chunk(kTick + kAttack);
        ex.after(50ms, [&ex] { ex.end(); });
    });
    Feed feed(server.base());
    // Has to be set before the warning is logged. Qt Test also fails the test if the message never
    // comes, so this checks that the failure is reported.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^live: the listener failed"_s));
    feed.stream->listen(feed.context.get(), [&](const LiveEvent &e) {
        *feed.log << heard(e);
        // Thrown after the tick was logged. The attack from the same write must still be
        // delivered, and the later "retry 3000" comes from the end of the body, with no failure
        // counted.
        if (e.kind() == LiveEvent::Kind::Tick)
            throw std::runtime_error("board full");
    });
    QTRY_COMPARE(*feed.log, (QStringList{"open", "tick", "attack 203.0.113.7", "retry 3000"}));
    QCOMPARE(feed.stream->failures(), 0);
}

void TestLiveStream::hugeDataLine()
{
    // 10 MB in one data line, then a proper block: the line is refused, the connection cut,
    // and the feed waits to try again.
    QPointer<Exchange> writer;
    HttpsServer server([&writer](Exchange &ex) {
        // The pointer turns null when the exchange is destroyed, which the last check accepts as a
        // sign that the connection is gone.
        writer = &ex;
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.chunk("event: attack\ndata: {\"ip\":\"");
        const QByteArray block(256 * 1024, 'a');
        // 40 blocks of 256 KB make the 10 MB, with no line end before the closing quote.
        for (int i = 0; i < 40; ++i)
            ex.chunk(block);
        ex.chunk("\"}\n\n" + kTick);
        ex.end();
    });
    Feed feed(server.base());
    qint64 most = 0;
    QTimer sampler;
    // Samples every millisecond while the event loop runs, to catch the peak during the transfer
    // and not just what is left afterwards.
    QObject::connect(&sampler, &QTimer::timeout, [&] { most = std::max(most, feed.stream->bufferedBytes()); });
    sampler.start(1);
    feed.listen();
    // Given 20 s because megabytes have to pass through TLS. Two entries are enough: the tick
    // behind the huge line must not appear.
    QTRY_COMPARE_WITH_TIMEOUT(feed.log->size(), 2, 20000);
    QCOMPARE(*feed.log, (QStringList{"open", "retry 3000"}));
    QCOMPARE(feed.stream->failures(), 1);
    // The line, the exchange's read buffer, and the block's name.
    QVERIFY2(most <= LineReader::kMaxLine + NetworkTransport::kStreamReadBuffer + 64,
             qPrintable(QString::number(most)));
    QTRY_VERIFY(server.peerClosures() == 1 || !writer);
}

// Runs the tests with an event loop but no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestLiveStream)
#include "test_live_stream.moc"
