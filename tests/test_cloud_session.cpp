// A cloud pairing at work: its feed over loopback HTTPS, the board it fills, its states.

#include <QSignalSpy>
#include <QTest>

#include "cloud/cloud_session.h"
#include "https_server.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

const QByteArray kFeed =
    "event: hello\ndata: {}\n\n"
    "event: tick\ndata: {\"at\":1766400000,\"requests\":40,\"blocked\":2,\"apps\":[{\"id\":\"boutique-lumen\",\"requests\":40,\"skipped\":1}]}\n\n"
    "event: attack\ndata: {\"app\":\"boutique-lumen\",\"ip\":\"203.0.113.7\",\"at\":1766400001}\n\n"
    "event: notice\ndata: {\"kind\":\"incident\",\"app\":\"boutique-lumen\",\"host\":\"boutique-lumen.fr\",\"level\":\"blocked\",\"count\":31,\"title\":\"Force brute\"}\n\n";

// Waits of the feed, kept for the test to fire.
class HeldTimer final : public LiveTimer {
public:
    explicit HeldTimer(std::shared_ptr<std::function<void()>> slot) : m_slot(std::move(slot)) {}
    void start(std::chrono::milliseconds, std::function<void()> fire) override { *m_slot = std::move(fire); }
    void stop() override { *m_slot = {}; }

private:
    std::shared_ptr<std::function<void()>> m_slot;
};

struct Setup {
    std::shared_ptr<std::function<void()>> wait = std::make_shared<std::function<void()>>();
    CloudSessionOptions options;
    Setup()
    {
        options.timers = [w = wait] { return std::make_unique<HeldTimer>(w); };
        options.clock = [] { return QDateTime::fromSecsSinceEpoch(1766400100, Qt::UTC); };
    }
};

}  // namespace

class TestCloudSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { HttpsServer::trust(); }
    // Feeds stopped by the last test wake up on the next turn of the loop; give them one.
    void cleanupTestCase() { testnet::spin(std::chrono::milliseconds(50)); }

    void feedFillsTheBoard();
    void finalStatusStays_data();
    void finalStatusStays();
    void retryAndRestart();
};

void TestCloudSession::feedFillsTheBoard()
{
    HttpsServer server([](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.chunk(kFeed);
    });
    Setup setup;
    CloudSession session(server.base(), u"ctok"_s, newNetworkTransport(), setup.options);
    QSignalSpy states(&session, &CloudSession::liveStateChanged);
    QSignalSpy board(&session, &CloudSession::boardChanged);
    QStringList notices;
    connect(&session, &CloudSession::notice, this,
            [&](const LiveNotice &n) { notices << n.title() + u'|' + n.push().value("detail"_L1).toString(); });

    QCOMPARE(session.liveState(), u"off"_s);
    session.startLive();
    QCOMPARE(session.liveState(), u"connecting"_s);
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices.first(), u"Force brute|boutique-lumen"_s);
    QCOMPARE(session.liveState(), u"open"_s);
    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(1).at(0).toString(), u"open"_s);
    QCOMPARE(board.size(), 2);
    QCOMPARE(board.at(0).at(0).toBool(), false);  // the tick
    QCOMPARE(board.at(1).at(0).toBool(), true);   // the attack
    QCOMPARE(session.board().rows().size(), size_t(2));
    QCOMPARE(session.board().totalAttempts(), 2);

    session.stopLive();
    QCOMPARE(session.liveState(), u"off"_s);
    QTRY_COMPARE(server.peerClosures(), 1);
    QCOMPARE(session.board().rows().size(), size_t(2));  // kept until the next start
}

void TestCloudSession::finalStatusStays_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("state");
    QTest::newRow("revoked") << 401 << "unauthorized";
    QTest::newRow("no live feed") << 404 << "unsupported";
}

void TestCloudSession::finalStatusStays()
{
    QFETCH(int, status);
    QFETCH(QString, state);
    HttpsServer server([status](Exchange &ex) { ex.respond(status, "{}"); });
    Setup setup;
    CloudSession session(server.base(), u"ctok"_s, newNetworkTransport(), setup.options);
    session.startLive();
    QTRY_COMPARE(session.liveState(), state);
    QCOMPARE(session.retryIn(), std::nullopt);
    QVERIFY(!*setup.wait);
    testnet::spin(100ms);
    QCOMPARE(server.requests().size(), 1);
}

void TestCloudSession::retryAndRestart()
{
    int served = 0;
    HttpsServer server([&served](Exchange &ex) {
        if (served++ == 0) {
            ex.respond(503);
            return;
        }
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.chunk(kFeed);
    });
    Setup setup;
    CloudSession session(server.base(), u"ctok"_s, newNetworkTransport(), setup.options);
    session.startLive();
    QTRY_COMPARE(session.liveState(), u"retry"_s);
    QCOMPARE(session.retryIn(), std::optional<std::chrono::milliseconds>(3s));
    QVERIFY(*setup.wait);
    (*setup.wait)();
    QTRY_COMPARE(session.board().rows().size(), size_t(2));
    QCOMPARE(session.liveState(), u"open"_s);
    QCOMPARE(session.retryIn(), std::nullopt);

    // A new start empties the board and connects again; the total stays.
    session.startLive();
    QCOMPARE(session.board().rows().size(), size_t(0));
    QTRY_COMPARE(session.board().rows().size(), size_t(2));
    QCOMPARE(session.board().totalAttempts(), 4);
    QCOMPARE(server.requests().size(), 3);
    QTRY_COMPARE(server.peerClosures(), 1);  // the replaced feed's connection
}

QTEST_GUILESS_MAIN(TestCloudSession)
#include "test_cloud_session.moc"
