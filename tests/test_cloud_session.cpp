// A cloud pairing at work over loopback HTTPS: its feed, the board it fills, its states, the
// loads and actions of the screens and how their failures read.

#include <QSignalSpy>
#include <QTest>

#include "api_harness.h"
#include "base/errors.h"
#include "cloud/cloud_session.h"
#include "cloud_calls.h"
#include "https_server.h"
#include "incidents/incident_routes.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// The server-sent text that the feed tests serve. The blank line after each data line ends an
// event, so both must stay. One delivery leads to one notice, two board changes and two rows, and
// the tests count exactly those; adding or dropping an event here means changing their numbers
// too.
const QByteArray kFeed =
    "event: hello\ndata: {}\n\n"
    "event: tick\ndata: {\"at\":1766400000,\"requests\":40,\"blocked\":2,\"apps\":[{\"id\":\"boutique-lumen\",\"requests\":40,\"skipped\":1}]}\n\n"
    "event: attack\ndata: {\"app\":\"boutique-lumen\",\"ip\":\"203.0.113.7\",\"at\":1766400001}\n\n"
    "event: notice\ndata: {\"kind\":\"incident\",\"app\":\"boutique-lumen\",\"host\":\"boutique-lumen.fr\",\"level\":\"blocked\",\"count\":31,\"title\":\"Force brute\"}\n\n";

// Waits of the feed, kept for the test to fire.
class HeldTimer final : public LiveTimer {
public:
    // The slot is shared with the test: the session gets the timer from a factory and keeps it out
    // of reach, but whatever it arms lands where the test can look at it and call it.
    explicit HeldTimer(std::shared_ptr<std::function<void()>> slot) : m_slot(std::move(slot)) {}
    // The delay is dropped, so nothing fires by itself; tests read the delay through retryIn()
    // instead. A second start replaces the first callback.
    void start(std::chrono::milliseconds, std::function<void()> fire) override { *m_slot = std::move(fire); }
    // An empty slot therefore means that no wait is armed, which is what finalStatusStays()
    // checks.
    void stop() override { *m_slot = {}; }

private:
    std::shared_ptr<std::function<void()>> m_slot;
};

// Session options with time under the test's control: waits go to a slot and the clock stands
// still.
struct Setup {
    std::shared_ptr<std::function<void()>> wait = std::make_shared<std::function<void()>>();
    CloudSessionOptions options;
    Setup()
    {
        // The lambda copies the shared pointer and not this, so timers made later keep the slot
        // alive on their own. All timers made from one Setup write to the same slot.
        options.timers = [w = wait] { return std::make_unique<HeldTimer>(w); };
        // Fixed at 100 s after the tick's time in kFeed and 99 s after the attack's.
        options.clock = [] { return QDateTime::fromSecsSinceEpoch(1766400100, Qt::UTC); };
    }
};

}  // namespace

// Runs a CloudSession against a small HTTPS server that each test scripts with a handler. The feed
// tests start the live connection and follow its states, its board and the held retry wait; the
// others make calls, classify their errors and end the session while something still holds on to
// it. Session signals are watched by spies created before the step that emits them, and results
// that come through the event loop are awaited with the QTRY macros before plain comparisons
// follow. Request counts on the server show that nothing more was sent.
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

    // The rows come from the shared call helpers and belong with runEndpointRow() in calls().
    void calls_data() { cloudcalls::endpointRows(); }
    void calls();
    void failures_data();
    void failures();
    void revokedOnce();
    void closeEndsCalls_data();
    void closeEndsCalls();
    void routesOutliveTheSession();
};

void TestCloudSession::feedFillsTheBoard()
{
    HttpsServer server([](Exchange &ex) {
        // The response is begun and given one chunk but never ended here, so the feed stays open
        // until the session drops it.
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.chunk(kFeed);
    });
    Setup setup;
    CloudSession session(server.base(), u"ctok"_s, newNetworkTransport(), setup.options);
    // Both spies must exist before startLive(), or the change to "connecting" would be missed.
    QSignalSpy states(&session, &CloudSession::liveStateChanged);
    QSignalSpy board(&session, &CloudSession::boardChanged);
    QStringList notices;
    connect(&session, &CloudSession::notice, this,
            [&](const LiveNotice &n) { notices << n.title() + u'|' + n.push().value("detail"_L1).toString(); });

    QCOMPARE(session.liveState(), u"off"_s);
    session.startLive();
    QCOMPARE(session.liveState(), u"connecting"_s);
    // The notice is the last event of kFeed. Once it has arrived the tick and the attack have been
    // handled as well, so the checks below need no waiting.
    QTRY_COMPARE(notices.size(), 1);
    // The detail is the app's id, not the host "boutique-lumen.fr" that the same event carries.
    QCOMPARE(notices.first(), u"Force brute|boutique-lumen"_s);
    QCOMPARE(session.liveState(), u"open"_s);
    // Two changes, "connecting" and "open"; the "off" of a new session is not announced.
    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(1).at(0).toString(), u"open"_s);
    QCOMPARE(board.size(), 2);
    QCOMPARE(board.at(0).at(0).toBool(), false);  // the tick
    QCOMPARE(board.at(1).at(0).toBool(), true);   // the attack
    QCOMPARE(session.board().rows().size(), size_t(2));
    QCOMPARE(session.board().totalAttempts(), 2);

    session.stopLive();
    QCOMPARE(session.liveState(), u"off"_s);
    // The server notices the closed connection only as the event loop turns, hence the wait,
    // whereas the state above changes at once.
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

// A refusal that cannot get better by waiting ends the feed: the state stays, no retry is
// announced and no second request goes out.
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
    // Empty slot: no wait was armed behind the final state.
    QVERIFY(!*setup.wait);
    // Leaves time for an unwanted reconnection to reach the server before the requests are
    // counted.
    testnet::spin(100ms);
    QCOMPARE(server.requests().size(), 1);
}

// Follows one session through a failed start, the retry and a restart, with the held wait fired by
// hand between the first two.
void TestCloudSession::retryAndRestart()
{
    int served = 0;
    HttpsServer server([&served](Exchange &ex) {
        // Only the first request gets the 503; the retry and the restart both get the feed.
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
    // The first failure asks for a wait of 3 s, which the test does not have to sit through.
    QCOMPARE(session.retryIn(), std::optional<std::chrono::milliseconds>(3s));
    // Checked before the call below, since calling an empty std::function throws.
    QVERIFY(*setup.wait);
    (*setup.wait)();
    QTRY_COMPARE(session.board().rows().size(), size_t(2));
    QCOMPARE(session.liveState(), u"open"_s);
    QCOMPARE(session.retryIn(), std::nullopt);

    // A new start empties the board and connects again; the total stays.
    session.startLive();
    // Compared without waiting: the rows must go within startLive() itself, before the new feed
    // delivers anything.
    QCOMPARE(session.board().rows().size(), size_t(0));
    QTRY_COMPARE(session.board().rows().size(), size_t(2));
    // Each delivery of kFeed adds 2 attempts, so two deliveries make 4 although the rows were
    // emptied in between.
    QCOMPARE(session.board().totalAttempts(), 4);
    // The 503, the retry and the restart.
    QCOMPARE(server.requests().size(), 3);
    QTRY_COMPARE(server.peerClosures(), 1);  // the replaced feed's connection
}

// Every load and action the screens use, through the session: what it sends and the view it
// gives back.
void TestCloudSession::calls()
{
    // The helper chooses the server's address and the token for each row; this only tells it how
    // to build the session under test.
    cloudcalls::runEndpointRow([](const QString &base, const QString &token) {
        return std::make_unique<CloudSession>(base, token, newNetworkTransport());
    });
}

void TestCloudSession::failures_data()
{
    QTest::addColumn<int>("source");  // 0 the service's answer, 1 network, 2 time-out, 3 bad body, 4 none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("optional");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");  // textOr("repli")

    const int revoked = int(CloudFailureKind::Revoked), absent = int(CloudFailureKind::Absent),
              message = int(CloudFailureKind::Message), unreachable = int(CloudFailureKind::Unreachable);
    QTest::newRow("401") << 0 << 401 << u"appareil retiré"_s << false << revoked << u"appareil retiré"_s;
    // A 401 revokes even when the feature is optional; the status is looked at before the optional
    // flag can soften it.
    QTest::newRow("401 on an optional feature") << 0 << 401 << u"Erreur 401"_s << true << revoked << u"Erreur 401"_s;
    // 404 and 405 read as absent only for an optional feature. The same codes on a required one,
    // further down, are ordinary messages.
    QTest::newRow("404 on an optional feature") << 0 << 404 << u"Erreur 404"_s << true << absent << u"Erreur 404"_s;
    QTest::newRow("405 on an optional feature") << 0 << 405 << u"non"_s << true << absent << u"non"_s;
    QTest::newRow("404 elsewhere") << 0 << 404 << u"Projet inconnu"_s << false << message << u"Projet inconnu"_s;
    QTest::newRow("405 elsewhere") << 0 << 405 << u"Erreur 405"_s << false << message << u"Erreur 405"_s;
    QTest::newRow("500 on an optional feature") << 0 << 500 << u"panne"_s << true << message << u"panne"_s;
    QTest::newRow("403") << 0 << 403 << u"Quota dépassé"_s << false << message << u"Quota dépassé"_s;
    // Without an answer from the service the status is 0 and the message is empty, so textOr()
    // gives the caller's own text. The wording inside the error, such as "refusée", is not shown.
    QTest::newRow("network") << 1 << 0 << QString() << false << unreachable << u"repli"_s;
    QTest::newRow("time-out") << 2 << 0 << QString() << true << unreachable << u"repli"_s;
    QTest::newRow("bad body") << 3 << 0 << QString() << false << unreachable << u"repli"_s;
    QTest::newRow("no error at all") << 4 << 0 << QString() << false << unreachable << u"repli"_s;
}

void TestCloudSession::failures()
{
    QFETCH(int, source);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, optional);
    QFETCH(int, kind);
    QFETCH(QString, text);

    std::exception_ptr error;
    // Source 4 falls to the default and leaves the pointer null, which must classify as
    // unreachable too.
    switch (source) {
    case 0: error = std::make_exception_ptr(ApiException(status, message)); break;
    case 1: error = std::make_exception_ptr(NetworkError(u"refusée"_s)); break;
    case 2: error = std::make_exception_ptr(TimeoutError(u"trop long"_s)); break;
    case 3: error = std::make_exception_ptr(TypeError(u"pas un objet"_s)); break;
    default: break;
    }
    const CloudFeature feature = optional ? CloudFeature::Optional : CloudFeature::Required;

    const CloudFailure classified = classifyCloudFailure(error, feature);
    QCOMPARE(int(classified.kind), kind);
    QCOMPARE(classified.status, status);
    QCOMPARE(classified.textOr(u"repli"_s), text);

    // Nothing is ever requested from this address; the session is only there to be told about the
    // failure.
    CloudSession session(u"https://127.0.0.1:9"_s, u"ctok"_s, newNetworkTransport());
    QSignalSpy revoked(&session, &CloudSession::pairingRevoked);
    // fail() must classify just as the free function did, and on top of that record a revocation
    // and signal it.
    const CloudFailure failed = session.fail(error, feature);
    QCOMPARE(int(failed.kind), kind);
    QCOMPARE(failed.textOr(u"repli"_s), text);
    const bool isRevoked = kind == int(CloudFailureKind::Revoked);
    QCOMPARE(session.revoked(), isRevoked);
    QCOMPARE(revoked.size(), isRevoked ? 1 : 0);
}

// Calls that the service refuses with 401 revoke the pairing once; later failures leave it so.
void TestCloudSession::revokedOnce()
{
    HttpsServer server([](Exchange &ex) {
        // Only the brand call gets a 500; the other calls here are refused with 401.
        if (ex.request().path() == "/api/projects/boutique-lumen/brand")
            ex.json(500, R"({"error":"panne"})");
        else
            ex.json(401, R"({"error":"Cet appareil a été retiré."})");
    });
    CloudSession session(server.base(), u"ctok"_s, newNetworkTransport());
    QSignalSpy revoked(&session, &CloudSession::pairingRevoked);
    // Takes the task by value and moves it on, as a QCoro task cannot be copied, then reports its
    // failure to the session the way a screen would.
    const auto failOf = [&session](QCoro::Task<QString> task) {
        return session.fail(testnet::failure(std::move(task)));
    };
    const CloudFailure first = failOf(cloudcalls::call(session, u"projects"_s));
    QCOMPARE(first.kind, CloudFailureKind::Revoked);
    QCOMPARE(first.message, QString::fromUtf8("Cet appareil a été retiré."));
    QCOMPARE(revoked.size(), 1);
    // Still classified as revoked for its caller, but the signal count checked at the end stays at
    // 1.
    QCOMPARE(failOf(cloudcalls::call(session, u"project"_s)).kind, CloudFailureKind::Revoked);
    const CloudFailure other = failOf(cloudcalls::call(session, u"brand"_s));
    QCOMPARE(other.kind, CloudFailureKind::Message);
    QCOMPARE(other.message, u"panne"_s);
    QCOMPARE(revoked.size(), 1);
    QVERIFY(session.revoked());
}

void TestCloudSession::closeEndsCalls_data()
{
    QTest::addColumn<bool>("destroy");  // the session goes instead of being closed
    QTest::newRow("closed") << false;
    QTest::newRow("destroyed") << true;
}

// A call still waiting when its session closes or goes away fails as a lost connection; a
// closed session sends nothing more.
void TestCloudSession::closeEndsCalls()
{
    QFETCH(bool, destroy);
    HttpsServer server([](Exchange &) {});  // never answers
    // Held by pointer so that the session can be destroyed while its calls are still waiting.
    auto session = std::make_unique<CloudSession>(server.base(), u"ctok"_s, newNetworkTransport());
    const auto projects = testnet::leaveRunning(session->projects());
    const auto decision = testnet::leaveRunning(session->brandDecide(u"boutique-lumen"_s, 88, u"watch"_s));
    // Both requests must have reached the server first; otherwise the test would cover calls that
    // were never sent.
    QTRY_COMPARE(server.requests().size(), 2);
    QVERIFY(!projects->done && !decision->done);
    if (destroy)
        session.reset();
    else
        session->close();
    QTRY_VERIFY(projects->done && decision->done);
    QCOMPARE(projects->failure, u"NetworkError"_s);
    QCOMPARE(decision->failure, u"NetworkError"_s);
    // Each abandoned call gives up its own connection.
    QTRY_COMPARE(server.peerClosures(), 2);
    if (!destroy) {
        // Only possible on the closed session, as the pointer is null after reset(). The count
        // staying at 2 shows that the call failed without reaching the server.
        QCOMPARE(cloudcalls::outcome(*session, u"me"_s), u"NetworkError"_s);
        QCOMPARE(server.requests().size(), 2);
    }
}

// The register's routes hold the client: held by a card after the session went, they fail
// cleanly instead of reaching a client that is gone.
void TestCloudSession::routesOutliveTheSession()
{
    HttpsServer server(testnet::fixedAnswer(200, R"({"enabled":true,"incidents":[]})"));
    auto session = std::make_unique<CloudSession>(server.base(), u"ctok"_s, newNetworkTransport());
    const std::shared_ptr<IncidentRoutes> routes = session->incidents(u"boutique-lumen"_s);
    // A first call that works shows that the later failure comes from the session's end and not
    // from the routes.
    QVERIFY(testnet::await(routes->incidents()).has_value());
    QCOMPARE(server.requests().size(), 1);
    session.reset();
    QCOMPARE(testnet::describeFailure(testnet::failure(routes->incidents())), u"NetworkError"_s);
    // Still the one request from before: the second call failed on this side.
    QCOMPARE(server.requests().size(), 1);
}

// A core application is enough, as only the event loop and the network are needed. The moc output
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCloudSession)
#include "test_cloud_session.moc"
