// The run's session registry against scripted shields and cloud accounts on loopback HTTPS:
// one session per pairing whoever attaches, the needs merged into the policy the session
// follows and given back when an observer leaves, one stream for a watcher and a screen, a
// screen that leaves while the watcher keeps the stream, and the last observer leaving, which
// closes the session and cancels what it still waits for.

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <list>
#include <memory>
#include <optional>

#include "base/errors.h"
#include "cloud/live_stream.h"
#include "https_server.h"
#include "sessions/session_registry.h"
#include "shield/shield_api.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

QByteArray line(const QJsonObject &o) { return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n"; }

QJsonObject event(const QString &title)
{
    return {{u"kind"_s, u"signal"_s}, {u"action"_s, u"block"_s}, {u"severity"_s, u"low"_s},
            {u"title"_s, title},      {u"country"_s, u"FR"_s},    {u"ip"_s, u"192.0.2.1"_s}};
}

QStringList titles(const QList<ShieldEvent> &events)
{
    QStringList out;
    for (const ShieldEvent &e : events)
        out << e.title();
    return out;
}

// One shield or cloud account: its event stream (kept open for the test to write on), its
// recent events, and an overview and a project list that can be told to hang. Requests are
// counted by path.
struct Scripted {
    QByteArray recent = R"([{"kind":"signal","title":"earlier","country":"FR"}])";
    int streamStatus = 200;
    bool hang = false;  // /api/overview and /api/projects never answer
    QList<QPointer<Exchange>> streams;
    QList<QPointer<Exchange>> hanging;
    QHash<QByteArray, int> counts;
    HttpsServer server;

    Scripted()
    {
        server.setHandler([this](Exchange &ex) {
            const QByteArray path = ex.request().path();
            ++counts[path];
            if (path == "/api/stream" || path == "/api/live") {
                if (streamStatus != 200) {
                    ex.json(streamStatus, R"({"error":"indisponible"})");
                    return;
                }
                ex.begin(200, {{"Content-Type", "text/event-stream"}});
                streams << &ex;
            } else if (path == "/api/events") {
                ex.json(200, recent);
            } else if ((path == "/api/overview" || path == "/api/projects") && hang) {
                hanging << &ex;  // the head never comes
            } else if (path == "/api/overview") {
                ex.json(200, R"({"mode":"enforce","requests":12})");
            } else if (path == "/api/projects") {
                ex.json(200, R"({"projects":[]})");
            } else {
                ex.json(404, R"({"error":"introuvable"})");
            }
        });
    }
    int count(const QByteArray &path) const { return counts.value(path); }
    Exchange *stream() const { return streams.isEmpty() ? nullptr : streams.last().data(); }
    void send(const QString &title)
    {
        if (Exchange *s = stream())
            s->chunk(line(event(title)));
    }
    Shield shield() const
    {
        return Shield(server.base() + u"#dev1"_s, server.base(), u"Boutique"_s, u"inst"_s, u"dev1"_s, u"k"_s);
    }
    Shield cloud() const
    {
        return Shield(server.base() + u"#dev2"_s, server.base(), u"Atelier"_s, u"acct"_s, u"dev2"_s, u"ctok"_s,
                      u"cloud"_s);
    }
};

// The watcher's delays: long enough never to fire inside a test.
std::chrono::milliseconds watcherDelay(int) { return 40s; }
ShieldNeed watcher() { return ShieldNeed::watch(&watcherDelay, 70s); }

// One turn of the event loop: what the registry drops on the next turn is dropped by then.
void nextTurn() { QCoreApplication::processEvents(); }

}  // namespace

class TestSessionRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { HttpsServer::trust(); }

    void onePerPairing();
    void droppedOnTheTurnAfterTheLastLease();
    void replacedWithinOneTurnKeepsTheStream();
    void needsMerged_data();
    void needsMerged();
    void loadsAloneOpenNoStream();
    void screenJoinsTheWatchersStream();
    void screenLeavesWatcherKeepsTheStream();
    void screenShortensAWaitingReconnect();
    void lastObserverLeavingCancels_data();
    void lastObserverLeavingCancels();
    void cloudFeedShared();
    void aloneLeaseClosesItsSession();
    void refreshReachesThatPairingOnly();
};

// Every observer of a pairing gets the same session; another pairing gets its own.
void TestSessionRegistry::onePerPairing()
{
    Scripted one;
    Scripted two;
    SessionRegistry sessions;
    ShieldLease screen = sessions.shield(one.shield(), ShieldNeed::screen());
    ShieldLease card = sessions.shield(one.shield(), ShieldNeed::loads());
    ShieldLease other = sessions.shield(two.shield(), ShieldNeed::loads());
    CloudLease account = sessions.cloud(one.cloud(), CloudNeed::loads());
    CloudLease overview = sessions.cloud(one.cloud(), CloudNeed::screen());
    QCOMPARE(screen.session(), card.session());
    QVERIFY(screen.session() != other.session());
    QCOMPARE(account.session(), overview.session());
    QCOMPARE(sessions.size(), 3);
    QCOMPARE(sessions.shieldSession(one.shield().id()), screen.session());
    QCOMPARE(sessions.cloudSession(one.cloud().id()), account.session());
    QCOMPARE(screen->observers(), 2);
    QCOMPARE(account->observers(), 2);
    QVERIFY(!sessions.shieldSession(one.cloud().id()));
}

// Attach and detach: the session stays while one lease is left, and goes (closed) on the turn
// after the last one leaves.
void TestSessionRegistry::droppedOnTheTurnAfterTheLastLease()
{
    Scripted shield;
    SessionRegistry sessions;
    QSignalSpy dropped(&sessions, &SessionRegistry::dropped);
    std::optional<ShieldLease> watch(sessions.shield(shield.shield(), watcher()));
    std::optional<ShieldLease> card(sessions.shield(shield.shield(), ShieldNeed::loads()));
    const std::shared_ptr<ShieldSession> session = watch->session();
    QCOMPARE(session->observers(), 2);

    watch.reset();
    QCOMPARE(session->observers(), 1);
    nextTurn();
    QCOMPARE(sessions.shieldSession(shield.shield().id()), session);  // the card still holds it
    QVERIFY(!session->closed());

    card.reset();
    QCOMPARE(session->observers(), 0);
    QVERIFY(!session->closed());  // not within the turn
    nextTurn();
    QVERIFY(!sessions.shieldSession(shield.shield().id()));
    QVERIFY(session->closed());
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.first().first().toString(), shield.shield().id());
    QCOMPARE(sessions.size(), 0);

    // The next lease makes a new one.
    ShieldLease again = sessions.shield(shield.shield(), ShieldNeed::loads());
    QVERIFY(again.session() != session);
    QVERIFY(!again->closed());
}

// A screen replaced by another of the same pairing within one turn keeps the session, its
// stream and its feed: nothing reconnects.
void TestSessionRegistry::replacedWithinOneTurnKeepsTheStream()
{
    Scripted shield;
    SessionRegistry sessions;
    std::optional<ShieldLease> first(sessions.shield(shield.shield(), ShieldNeed::screen()));
    const std::shared_ptr<ShieldSession> session = first->session();
    QTRY_VERIFY(session->live());
    QTRY_COMPARE(titles(session->events()), QStringList{u"earlier"_s});
    QCOMPARE(shield.count("/api/stream"), 1);

    first.reset();
    ShieldLease second = sessions.shield(shield.shield(), ShieldNeed::screen());
    nextTurn();
    QCOMPARE(second.session(), session);
    QVERIFY(!session->closed());
    QVERIFY(session->live());
    QCOMPARE(session->connects(), 1);
    QCOMPARE(titles(session->events()), QStringList{u"earlier"_s});
    shield.send(u"after"_s);
    QTRY_COMPARE(titles(session->events()), (QStringList{u"after"_s, u"earlier"_s}));
    QCOMPARE(shield.count("/api/stream"), 1);
    QCOMPARE(shield.count("/api/events"), 1);
}

// The policy the session follows, for the needs attached (in order) and then with one of them
// gone: the strongest rank gives the delays and the idle limit, any keeper the feed.
void TestSessionRegistry::needsMerged_data()
{
    QTest::addColumn<QStringList>("needs");  // "loads", "watch", "screen"
    QTest::addColumn<int>("leaving");        // index of the need that leaves, or -1
    QTest::addColumn<bool>("stream");
    QTest::addColumn<bool>("feed");
    QTest::addColumn<int>("retryMs");  // the delay after one failure
    QTest::addColumn<int>("idleMs");   // -1: no limit

    QTest::newRow("watcher") << QStringList{u"watch"_s} << -1 << true << false << 40000 << 70000;
    QTest::newRow("screen") << QStringList{u"screen"_s} << -1 << true << true << 5000 << -1;
    QTest::newRow("screen on a watched shield")
        << QStringList{u"watch"_s, u"screen"_s} << -1 << true << true << 5000 << -1;
    QTest::newRow("watcher after the screen") << QStringList{u"screen"_s, u"watch"_s} << -1 << true << true << 5000 << -1;
    QTest::newRow("a card beside the watcher")
        << QStringList{u"watch"_s, u"loads"_s} << -1 << true << false << 40000 << 70000;
    QTest::newRow("the screen closes") << QStringList{u"watch"_s, u"screen"_s} << 1 << true << false << 40000 << 70000;
    QTest::newRow("the watcher goes") << QStringList{u"watch"_s, u"screen"_s} << 0 << true << true << 5000 << -1;
    QTest::newRow("the watcher goes beside a card")
        << QStringList{u"loads"_s, u"watch"_s} << 1 << false << false << 5000 << -1;
}

void TestSessionRegistry::needsMerged()
{
    QFETCH(QStringList, needs);
    QFETCH(int, leaving);
    QFETCH(bool, stream);
    QFETCH(bool, feed);
    QFETCH(int, retryMs);
    QFETCH(int, idleMs);
    Scripted shield;
    SessionRegistry sessions;
    std::list<ShieldLease> leases;
    for (const QString &n : needs)
        leases.push_back(sessions.shield(shield.shield(), n == u"watch"_s    ? watcher()
                                                          : n == u"screen"_s ? ShieldNeed::screen()
                                                                             : ShieldNeed::loads()));
    if (leaving >= 0)
        std::next(leases.begin(), leaving)->release();
    const std::shared_ptr<ShieldSession> session = sessions.shieldSession(shield.shield().id());
    QVERIFY(session);
    const ShieldSessionPolicy &policy = session->policy();
    QCOMPARE(session->started(), stream);
    QCOMPARE(policy.keepFeed, feed);
    QCOMPARE(policy.recentEvents, feed);
    if (stream) {
        QCOMPARE(policy.retry(1).count(), retryMs);
        QCOMPARE(policy.idle ? int(policy.idle->count()) : -1, idleMs);
        // Whatever came and went, one stream.
        QTRY_VERIFY(session->live());
        QCOMPARE(shield.count("/api/stream"), 1);
        QCOMPARE(session->connects(), 1);
    } else {
        QVERIFY(!session->live());
    }
}

// A session that only serves loads never opens a stream, and a card's load is answered.
void TestSessionRegistry::loadsAloneOpenNoStream()
{
    Scripted shield;
    SessionRegistry sessions;
    ShieldLease card = sessions.shield(shield.shield(), ShieldNeed::loads());
    const Overview overview = testnet::await(card->overview());
    QCOMPARE(overview.requests(), 12);
    nextTurn();
    QVERIFY(!card->started());
    QVERIFY(!card->live());
    QCOMPARE(shield.count("/api/stream"), 0);
    QCOMPARE(shield.count("/api/events"), 0);
}

// A screen opened on a watched shield takes the watcher's stream as it is: no second stream,
// the recent events loaded once for the screen, and the watcher still hears the live events
// (and only those: the recent ones are not news).
void TestSessionRegistry::screenJoinsTheWatchersStream()
{
    Scripted shield;
    SessionRegistry sessions;
    ShieldLease watch = sessions.shield(shield.shield(), watcher());
    const std::shared_ptr<ShieldSession> session = watch.session();
    QStringList heardLive;
    QObject listener;  // goes before heardLive: a batch flushed as the session closes finds no one
    QObject::connect(session.get(), &ShieldSession::liveEventsAdded, &listener,
                     [&heardLive](const QList<ShieldEvent> &batch) { heardLive += titles(batch); });
    QTRY_VERIFY(session->live());
    shield.send(u"before the screen"_s);
    QTRY_COMPARE(heardLive, QStringList{u"before the screen"_s});
    QVERIFY(session->events().isEmpty());  // a watcher keeps no feed
    QCOMPARE(shield.count("/api/events"), 0);

    ShieldLease screen = sessions.shield(shield.shield(), ShieldNeed::screen());
    QCOMPARE(screen.session(), session);
    QTRY_COMPARE(titles(session->events()), QStringList{u"earlier"_s});
    shield.send(u"with the screen"_s);
    QTRY_COMPARE(titles(session->events()), (QStringList{u"with the screen"_s, u"earlier"_s}));
    // The feed holds an event at once; observers hear it with its batch.
    QTRY_COMPARE(heardLive, (QStringList{u"before the screen"_s, u"with the screen"_s}));
    QCOMPARE(shield.count("/api/stream"), 1);
    QCOMPARE(session->connects(), 1);
    QCOMPARE(shield.count("/api/events"), 1);
    QVERIFY(session->live());
}

// The screen closes: the watcher's policy resumes on the same stream, the feed goes, and the
// next reconnect waits the watcher's delay.
void TestSessionRegistry::screenLeavesWatcherKeepsTheStream()
{
    Scripted shield;
    SessionRegistry sessions;
    ShieldLease watch = sessions.shield(shield.shield(), watcher());
    std::optional<ShieldLease> screen(sessions.shield(shield.shield(), ShieldNeed::screen()));
    const std::shared_ptr<ShieldSession> session = watch.session();
    QStringList heardLive;
    QObject listener;  // goes before heardLive: a batch flushed as the session closes finds no one
    QObject::connect(session.get(), &ShieldSession::liveEventsAdded, &listener,
                     [&heardLive](const QList<ShieldEvent> &batch) { heardLive += titles(batch); });
    QTRY_VERIFY(session->live());
    QTRY_COMPARE(titles(session->events()), QStringList{u"earlier"_s});

    screen.reset();
    nextTurn();
    QCOMPARE(sessions.shieldSession(shield.shield().id()), session);
    QVERIFY(session->live());
    QVERIFY(session->events().isEmpty());
    QCOMPARE(session->policy().retry(1), 40s);
    QCOMPARE(session->policy().idle, std::optional<std::chrono::milliseconds>(70s));
    shield.send(u"after the screen"_s);
    QTRY_COMPARE(heardLive, QStringList{u"after the screen"_s});
    QVERIFY(session->events().isEmpty());
    QCOMPARE(shield.count("/api/stream"), 1);
    QCOMPARE(session->connects(), 1);

    shield.stream()->end();
    QTRY_VERIFY(session->retryPending());
    QCOMPARE(session->nextRetry(), 40s);
}

// A watcher waiting out its long delay after a failure: a screen that opens reconnects on its
// own delay rather than the watcher's.
void TestSessionRegistry::screenShortensAWaitingReconnect()
{
    Scripted shield;
    shield.streamStatus = 503;
    SessionRegistry sessions;
    ShieldLease watch = sessions.shield(shield.shield(), watcher());
    QTRY_VERIFY(watch->retryPending());
    QCOMPARE(watch->nextRetry(), 40s);
    ShieldLease screen = sessions.shield(shield.shield(), ShieldNeed::screen(5s));
    QVERIFY(watch->retryPending());
    QCOMPARE(watch->nextRetry(), 5s);
    // A card coming and going leaves the wait as it is.
    sessions.shield(shield.shield(), ShieldNeed::loads()).release();
    QCOMPARE(watch->nextRetry(), 5s);
    QCOMPARE(shield.count("/api/stream"), 1);
}

// The last observer leaves while a request waits for its answer: the session is closed, the
// request fails, the server sees the connection go, and the stream ends with it.
void TestSessionRegistry::lastObserverLeavingCancels_data()
{
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<bool>("streaming");
    QTest::newRow("shield card") << false << false;
    QTest::newRow("shield watcher") << false << true;
    QTest::newRow("hosted card") << true << false;
    QTest::newRow("cloud watcher") << true << true;
}

void TestSessionRegistry::lastObserverLeavingCancels()
{
    QFETCH(bool, cloud);
    QFETCH(bool, streaming);
    Scripted account;
    account.hang = true;
    SessionRegistry sessions;
    std::optional<ShieldLease> shieldLease;
    std::optional<CloudLease> cloudLease;
    std::optional<QCoro::Task<bool>> call;
    if (cloud) {
        cloudLease.emplace(
            sessions.cloud(account.cloud(), streaming ? CloudNeed::watch(70s) : CloudNeed::loads()));
        call.emplace([](std::shared_ptr<CloudSession> s) -> QCoro::Task<bool> {
            co_await s->projects();
            co_return true;
        }(cloudLease->session()));
    } else {
        shieldLease.emplace(sessions.shield(account.shield(), streaming ? watcher() : ShieldNeed::loads()));
        call.emplace([](std::shared_ptr<ShieldSession> s) -> QCoro::Task<bool> {
            co_await s->overview();
            co_return true;
        }(shieldLease->session()));
    }
    QTRY_COMPARE(account.hanging.size(), 1);
    if (streaming)
        QTRY_COMPARE(account.streams.size(), 1);

    shieldLease.reset();
    cloudLease.reset();
    QString outcome;
    try {
        testnet::await(std::move(*call), 5s);
        outcome = u"answered"_s;
    } catch (const testnet::TaskTimeout &) {
        outcome = u"still waiting"_s;
    } catch (...) {
        outcome = u"failed"_s;
    }
    QCOMPARE(outcome, u"failed"_s);
    QCOMPARE(sessions.size(), 0);
    QTRY_VERIFY(!account.hanging.first() || account.hanging.first()->peerClosed() ||
                !account.hanging.first()->connected());
    if (streaming)
        QTRY_VERIFY(!account.streams.first() || account.streams.first()->peerClosed() ||
                    !account.streams.first()->connected());
}

// The watcher and the overview share one live feed: its idle limit is the overview's while
// it is open, the live view counts as on screen only while the overview shows it, and the
// feed goes on for the watcher once the overview closes.
void TestSessionRegistry::cloudFeedShared()
{
    Scripted account;
    SessionRegistry sessions;
    CloudLease watch = sessions.cloud(account.cloud(), CloudNeed::watch(70s));
    const std::shared_ptr<CloudSession> session = watch.session();
    QTRY_COMPARE(session->liveState(), u"open"_s);
    QCOMPARE(session->idle(), 70s);
    QVERIFY(!sessions.liveOnScreen(account.cloud().id()));

    std::optional<CloudLease> overview(sessions.cloud(account.cloud(), CloudNeed::screen()));
    QCOMPARE(overview->session(), session);
    QCOMPARE(session->idle(), 45s);
    QCOMPARE(session->liveState(), u"open"_s);
    QVERIFY(sessions.liveOnScreen(account.cloud().id()));

    // The overview steps back (the app went to the background): the feed stays the watcher's.
    overview->need(CloudNeed::loads());
    QCOMPARE(session->idle(), 70s);
    QVERIFY(!sessions.liveOnScreen(account.cloud().id()));
    overview->need(CloudNeed::screen());
    QVERIFY(sessions.liveOnScreen(account.cloud().id()));

    overview.reset();
    nextTurn();
    QCOMPARE(sessions.cloudSession(account.cloud().id()), session);
    QCOMPARE(session->liveState(), u"open"_s);
    QCOMPARE(session->idle(), 70s);
    QVERIFY(!sessions.liveOnScreen(account.cloud().id()));
    QCOMPARE(account.count("/api/live"), 1);
    QVERIFY(account.stream() && account.stream()->connected());

    // Nobody needs live any more: the feed stops, the session stays for loads.
    watch.need(CloudNeed::loads());
    QCOMPARE(session->liveState(), u"off"_s);
    QTRY_VERIFY(!account.stream() || !account.stream()->connected() || account.stream()->peerClosed());
}

// A lease taken alone on a session of the caller's closes it once nobody observes it, at once.
void TestSessionRegistry::aloneLeaseClosesItsSession()
{
    Scripted shield;
    auto session = std::make_shared<ShieldSession>(shield.shield(), std::make_shared<ShieldApi>(shield.shield().url(), shield.shield().key()));
    std::optional<ShieldLease> screen(ShieldLease(session, ShieldNeed::screen()));
    std::optional<ShieldLease> other(ShieldLease(session, ShieldNeed::loads()));
    QTRY_VERIFY(session->live());
    screen.reset();
    QVERIFY(!session->closed());  // the other one still observes it
    QVERIFY(!session->started()); // and wants no stream
    other.reset();
    QVERIFY(session->closed());
}

// News of one pairing reloads what observes its session; another pairing's session, and a
// pairing that nothing observes, hear nothing.
void TestSessionRegistry::refreshReachesThatPairingOnly()
{
    Scripted one;
    Scripted two;
    SessionRegistry sessions;
    ShieldLease a = sessions.shield(one.shield(), ShieldNeed::loads());
    ShieldLease b = sessions.shield(two.shield(), ShieldNeed::loads());
    CloudLease c = sessions.cloud(one.cloud(), CloudNeed::loads());
    QSignalSpy aHeard(a.session().get(), &ShieldSession::refreshRequested);
    QSignalSpy bHeard(b.session().get(), &ShieldSession::refreshRequested);
    QSignalSpy cHeard(c.session().get(), &CloudSession::refreshRequested);
    QSignalSpy asked(&sessions, &SessionRegistry::refreshRequested);

    sessions.refresh(one.shield().id());
    QCOMPARE(aHeard.size(), 1);
    QCOMPARE(bHeard.size(), 0);
    QCOMPARE(cHeard.size(), 0);
    sessions.refresh(one.cloud().id());
    QCOMPARE(aHeard.size(), 1);
    QCOMPARE(bHeard.size(), 0);
    QCOMPARE(cHeard.size(), 1);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(0).at(0).toString(), one.shield().id());
    QCOMPARE(asked.at(1).at(0).toString(), one.cloud().id());

    // Nothing is made for a pairing without a session.
    sessions.refresh(u"https://elsewhere.example#dev9"_s);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(sessions.size(), 3);
    QVERIFY(!sessions.shieldSession(u"https://elsewhere.example#dev9"_s));
}

QTEST_GUILESS_MAIN(TestSessionRegistry)
#include "test_session_registry.moc"
