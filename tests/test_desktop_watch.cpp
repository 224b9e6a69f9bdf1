// The desktop watchers against scripted shields on loopback HTTPS, with a fake clock for the
// alert windows: priming, the per-minute cap and its summary, reconnects without repeats, a
// revoked pairing, records coming and going, a shield that stops answering, one pairing's
// fault that must stay its own, the end of the quiet hours, and the alert journal left with
// the stored pairings only.
#include "alerts/alert_wording.h"
#include "alerts/desktop_watch.h"
#include "alerts/seal.h"
#include "base/errors.h"
#include "demo/demo.h"
#include "https_server.h"
#include "journal/alert_journal.h"
#include "net/transport.h"
#include "platform/memory_store.h"
#include "shield/shield_session.h"
#include "task_wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// Compact JSON matters here: it holds no line break, so the whole event fits in one data field of
// the stream, where a newline ends the field.
QByteArray line(const QJsonObject &o) { return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n"; }

// Carries no id and no time, so two calls with the same address give the same event. The reconnect
// test relies on that to send a replay, and tests that want separate alerts pass a different
// address each time.
QJsonObject blockFrom(const QString &ip, const QString &country = u"FR"_s)
{
    return {{u"kind"_s, u"decision"_s}, {u"action"_s, u"block"_s}, {u"ip"_s, ip}, {u"country"_s, country},
            {u"severity"_s, u"high"_s}, {u"enforced"_s, true}, {u"title"_s, u"Injection SQL"_s}};
}

// One shield: its stream (kept open for the test to write on), /api/me, /api/approvals and
// /api/incidents, each scripted.
struct ScriptedShield {
    // Any value other than 200 makes the stream request end at once with a JSON error. The other
    // paths ignore it, so a shield can refuse its stream and still answer polls.
    int streamStatus = 200;
    bool silent = false;  // drop every connection at once, as an unreachable host would
    QJsonArray approvals;
    QJsonArray incidents;
    // Grows by one at each accepted stream request and is not pruned. The pointers are guarded
    // because an exchange can be destroyed while its entry stays here, and the entry then reads as
    // null.
    QList<QPointer<Exchange>> streams;
    // By default the three alert kinds are on and no quiet hours are set. Tests replace the whole
    // text before a poll reads it.
    QByteArray me = R"({"device":{"prefs":{"block":true,"ban":true,"money":true}}})";
    QByteArray recent = "[]";  // what a screen loads when it opens
    // The counters move only for requests that reach their branch of the handler. While the shield
    // is silent the handler returns first, so attempts made during an outage are not counted.
    int streamRequests = 0;
    int meRequests = 0;
    int approvalRequests = 0;
    // Declared last so that it is destroyed first: its handler reads the fields above, which must
    // still exist as long as it can run.
    HttpsServer server;

    ScriptedShield()
    {
        // The handler captures this, so a ScriptedShield must stay where it was built. It reads
        // the fields at each request, which lets a test change the answers between two polls
        // without touching the server.
        server.setHandler([this](Exchange &ex) {
            if (silent) {
                ex.drop();
                return;
            }
            const QByteArray path = ex.request().path();
            if (path == "/api/stream") {
                ++streamRequests;
                if (streamStatus != 200) {
                    ex.json(streamStatus, R"({"error":"Appareil retiré"})");
                    return;
                }
                // Sends the headers and leaves the response unfinished. The exchange is stored
                // after that, so once stream() gives a pointer, events can be written on it.
                ex.begin(200, {{"Content-Type", "text/event-stream"}});
                streams << &ex;
            } else if (path == "/api/me") {
                ++meRequests;
                ex.json(200, me);
            } else if (path == "/api/approvals") {
                ++approvalRequests;
                ex.json(200, QJsonDocument(QJsonObject{{u"enabled"_s, true}, {u"items"_s, approvals}}).toJson());
            } else if (path == "/api/incidents") {
                ex.json(200, QJsonDocument(QJsonObject{{u"enabled"_s, true}, {u"incidents"_s, incidents}}).toJson());
            } else if (path == "/api/events") {
                ex.json(200, recent);
            } else {
                ex.json(404, R"({"error":"introuvable"})");
            }
        });
    }

    // The latest accepted stream, or null when there has been none or when it has been destroyed.
    // After a drop it can still be the old exchange, so tests that wait for a reconnect also check
    // connected().
    Exchange *stream() const { return streams.isEmpty() ? nullptr : streams.last().data(); }
    // Does nothing when there is no stream, without failing the test. Callers wait for stream()
    // first, or the event would be lost and a later count would time out.
    void send(const QJsonObject &event)
    {
        if (Exchange *s = stream())
            s->chunk(line(event));
    }
    // Everything is derived from the server's address and the name, so calling it again with the
    // same name gives the same id, and tests rebuild the record instead of keeping it. Different
    // names on one server give separate pairings. The key holds the name, which lets a test look
    // for it in the log.
    Shield record(const QString &name) const
    {
        return Shield(server.base() + u"#dev-"_s + name, server.base(), name, {}, u"dev-"_s + name, u"key-"_s + name);
    }
};

// The id is the one part that varies, so it is what makes an approval new to a watcher that has
// already seen the others.
QJsonObject pending(const QString &id)
{
    return {{u"id"_s, id}, {u"status"_s, u"pending"_s}, {u"amount"_s, 1200}, {u"detail"_s, u"Virement"_s},
            {u"ip"_s, u"198.51.100.7"_s}};
}

struct Delivered {
    QString shieldId;
    Alert alert;
    // The fake clock's time at delivery, not the real one, so tests can count the minutes from the
    // start of the scenario.
    QDateTime at;
};

// The watchers' log lines, while it exists.
class LogLines {
public:
    // Qt takes a plain function as message handler, so the current object has to be reached
    // through a static pointer. That allows one LogLines at a time.
    LogLines() : m_previous(qInstallMessageHandler(&LogLines::handle)) { s_current = this; }
    // The pointer is cleared before the earlier handler comes back, so a message arriving in
    // between does not touch an object that is being destroyed.
    ~LogLines()
    {
        s_current = nullptr;
        qInstallMessageHandler(m_previous);
    }
    const QStringList &lines() const { return m_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // Keeps only the lines with the watchers' prefix, so that exact comparisons are not
        // disturbed by messages from Qt or the network. All messages, kept or not, are still
        // passed on to the earlier handler.
        if (s_current && text.startsWith("desktop alerts: "_L1))
            s_current->m_lines << text;
        if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, text);
    }
    static inline LogLines *s_current = nullptr;
    QtMessageHandler m_previous;
    QStringList m_lines;
};

// A store that can fail its reads, as a keyring that went away.
class FlakyStore : public MemoryStore {
public:
    bool failReads = false;
    // A coroutine, because of the co_return below, so the exception reaches whoever awaits the
    // task instead of being thrown at the call. The key is taken by value so that the coroutine
    // owns it across suspensions.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (failReads)
            throw PlatformError(u"the keyring is locked"_s);
        co_return co_await MemoryStore::read(key);
    }
};

using TransportFactory = std::function<std::unique_ptr<Transport>(const Shield &)>;

// A client that cannot be made for the pairing named `name`: as when the network module is
// missing for it. The others get the real transport.
TransportFactory failingFor(const QString &name)
{
    // The name is captured by value because the factory outlives this call. It throws each time a
    // transport is asked for under that name, so the fault lasts as long as the factory is in use.
    return [name](const Shield &s) -> std::unique_ptr<Transport> {
        if (s.name() == name)
            throw NetworkError(u"no transport for this address"_s);
        return newNetworkTransport();
    };
}

}  // namespace

// Qt Test runs init() before each test and each data row, so the store, the sessions, the clock
// and the recorded alerts start afresh every time. A slot ending in _data fills the table for the
// test of the same name.
class TestDesktopWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { HttpsServer::trust(); }
    void init();

    void firstPollPrimesThenNewItemsAlert();
    void burstBecomesCapAndSummary();
    void droppedStreamReconnectsWithoutRepeats();
    void screenOnAWatchedShieldSharesItsStream();
    void revokedPairingStopsOnlyItsStream();
    void syncFollowsTheStore();
    void unreachableShieldAlertsOnce();
    void outageAlertsFollowPreferences_data();
    void outageAlertsFollowPreferences();
    void overlappingSyncsRunOnce();
    void oneFaultyPairingNeverStopsTheOthers_data();
    void oneFaultyPairingNeverStopsTheOthers();
    void faultIsLoggedAgainAfterRecovery();
    void mistypedStreamEventStaysItsShields();
    void unreadableRecordDoesNotStopTheOthers();
    void storeFailureIsLoggedOncePerOutage();
    void quietHoursEndIsSaidOnce_data();
    void quietHoursEndIsSaidOnce();
    void journalKeepsOnlyStoredPairings_data();
    void journalKeepsOnlyStoredPairings();

private:
    // An empty factory leaves the registry's transport null. lastingStore tells the watch whether
    // the stored pairings outlive the run, which decides whether the journal may be pruned from
    // them.
    std::unique_ptr<DesktopWatch> makeWatch(TransportFactory transport = {}, bool lastingStore = true);
    // Waits for the write to finish, so the next sync finds the record. A running watch takes no
    // notice of it until then.
    void add(const Shield &s) { testnet::await(m_store->add(s, seal::generate())); }
    // Titles in the order of delivery. They end with or contain the shield's name, so one
    // comparison checks what was said, about which shield, and in what order.
    QStringList titles() const
    {
        QStringList out;
        for (const Delivered &d : m_delivered)
            out << d.alert.text.title;
        return out;
    }

    // The same backend the store uses, kept here so that tests can make its reads fail or write
    // raw text beneath the store.
    std::shared_ptr<FlakyStore> m_memory;
    // Each watch works on references to the store and to the registry below. The watches are local
    // to the tests, so they are gone before the next init() replaces these objects.
    std::unique_ptr<ShieldStore> m_store;
    TransportFactory m_transport;  // the next watch's
    std::unique_ptr<SessionRegistry> m_sessions;
    QDateTime m_now;
    QList<Delivered> m_delivered;  // what the gates let through
    QList<GatedAlert> m_seen;      // everything they saw
};

void TestDesktopWatch::init()
{
    m_memory = std::make_shared<FlakyStore>();
    m_store = std::make_unique<ShieldStore>(m_memory);
    m_now = QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);
    m_delivered.clear();
    m_seen.clear();
    m_transport = {};
    SessionRegistryOptions sessions;
    // Looks at m_transport when a transport is needed, not when the registry is built. That is
    // what allows makeWatch(), which runs later, to choose the factory.
    sessions.transport = [this](const Shield &s) -> std::unique_ptr<Transport> {
        return m_transport ? m_transport(s) : nullptr;
    };
    m_sessions = std::make_unique<SessionRegistry>(sessions);
}

// Builds the watch without starting it, so a test can still attach a spy or change the shield
// before the first poll. The options leave the test in charge of time: syncs happen when it calls
// them, and the clock moves when it changes m_now.
std::unique_ptr<DesktopWatch> TestDesktopWatch::makeWatch(TransportFactory transport, bool lastingStore)
{
    DesktopWatchOptions o;
    o.lastingStore = lastingStore;
    o.syncPeriod = 1h;  // the test runs each sync itself
    // The same short delay whatever the attempt number, so a reconnect comes quickly and a wait of
    // 200 ms covers about four retry periods.
    o.retry = [](int) { return 50ms; };
    // Real waiting does not move this clock. Alert windows, outages and quiet hours advance only
    // when a test sets m_now, while network retries run in real time.
    o.clock = [this] { return m_now; };
    // Has to be in place before the watch asks for its first session, since the registry's
    // callback reads it then.
    m_transport = std::move(transport);
    return std::make_unique<DesktopWatch>(
        *m_store, *m_sessions,
        [this](const Shield &s, const GatedAlert &g) {
            // On a mismatch QCOMPARE marks the test as failed and returns from this lambda alone,
            // so the alert is not recorded and the test body goes on.
            QCOMPARE(g.alert.pairingId, s.id());  // each alert names the pairing it is about
            m_seen.append(g);
            if (g.outcome == AlertOutcome::Delivered)
                m_delivered.append({s.id(), g.alert, m_now});
        },
        o);
}

void TestDesktopWatch::firstPollPrimesThenNewItemsAlert()
{
    ScriptedShield shield;
    shield.approvals = {pending(u"aaaa1111-0000"_s)};
    shield.incidents = {QJsonObject{{u"id"_s, u"inc-1"_s}, {u"status"_s, u"open"_s}, {u"title"_s, u"Déjà ouvert"_s}}};
    add(shield.record(u"Boutique"_s));
    auto watch = makeWatch();
    testnet::await(watch->start());
    QCOMPARE(watch->watcherCount(), 1);
    QVERIFY(m_delivered.isEmpty());  // what was there at start is not news

    // The first approval and the first incident stay in the lists, so the second poll has to tell
    // the new ones from those it already knew. An announcement of the old ones would show as extra
    // titles below.
    shield.approvals.append(pending(u"bbbb2222-0000"_s));
    shield.incidents.append(QJsonObject{{u"id"_s, u"inc-2"_s}, {u"status"_s, u"open"_s}, {u"title"_s, u"Nouveau"_s},
                                        {u"events"_s, 3}});
    m_now = m_now.addSecs(60);
    testnet::await(watch->sync());
    // The approval comes before the incident although one poll found both, so the order of the two
    // checks within a poll is part of what is compared.
    QCOMPARE(titles(), (QStringList{u"Validation demandée · Boutique"_s, u"Nouvel incident ouvert · Boutique"_s}));
}

void TestDesktopWatch::burstBecomesCapAndSummary()
{
    ScriptedShield shield;
    add(shield.record(u"Boutique"_s));
    auto watch = makeWatch();
    testnet::await(watch->start());
    QTRY_VERIFY(shield.stream());
    // Thirty events from thirty addresses, so none is a repeat of another, all at one instant of
    // the fake clock. Only the cap can hold any of them back.
    for (int i = 0; i < 30; ++i)
        shield.send(blockFrom(u"203.0.113.%1"_s.arg(i), i < 20 ? u"CN"_s : u"RU"_s));
    QTRY_COMPARE(m_delivered.size(), 5);
    // The check above passes as soon as the fifth alert arrives. This wait gives a sixth one the
    // time to show up.
    QTest::qWait(100);
    QCOMPARE(m_delivered.size(), 5);
    // The watcher reads events as they pass and keeps none of them.
    auto *watcher = qobject_cast<ShieldWatcher *>(watch->watcher(shield.record(u"Boutique"_s).id()));
    QVERIFY(watcher);
    QVERIFY(watcher->session()->events().isEmpty());
    // A minute later the window is over, and the sync delivers what was held back as one summary:
    // 30 events less 5 delivered makes the count of 25. The summary is itself the sixth delivery
    // and the thirty-first alert seen.
    m_now = m_now.addSecs(60);
    testnet::await(watch->sync());
    QCOMPARE(m_delivered.size(), 6);
    const Alert summary = m_delivered.last().alert;
    QCOMPARE(summary.kind, u"summary"_s);
    QCOMPARE(summary.count, std::optional<double>(25));
    QCOMPARE(summary.text.title, u"25 autres alertes en 1 min · Boutique"_s);
    // Each of the thirty went past the gate once: five through, twenty-five folded.
    QCOMPARE(m_seen.size(), 31);
    QCOMPARE(std::count_if(m_seen.cbegin(), m_seen.cend(),
                           [](const GatedAlert &g) { return g.outcome == AlertOutcome::Folded; }),
             25);
}

void TestDesktopWatch::droppedStreamReconnectsWithoutRepeats()
{
    ScriptedShield shield;
    add(shield.record(u"Boutique"_s));
    auto watch = makeWatch();
    testnet::await(watch->start());
    QTRY_VERIFY(shield.stream());
    shield.send(blockFrom(u"203.0.113.1"_s));
    QTRY_COMPARE(m_delivered.size(), 1);
    // Closes the connection without making the shield silent, so the retry 50 ms later is accepted
    // and the request count goes to 2.
    shield.stream()->drop();
    QTRY_COMPARE(shield.streamRequests, 2);
    // The request is counted before the new exchange is stored, so the count alone does not prove
    // that send() would write on the new stream.
    QTRY_VERIFY(shield.stream() && shield.stream()->connected());
    // The shield replays what it sent before the drop: the gate has seen it.
    shield.send(blockFrom(u"203.0.113.1"_s));
    // Sent after the replay on the same stream, so once this one is delivered the replay has been
    // read too. The clock has not moved since the first alert.
    shield.send(blockFrom(u"203.0.113.2"_s));
    QTRY_COMPARE(m_delivered.size(), 2);
    QTest::qWait(100);
    QCOMPARE(m_delivered.size(), 2);
    QCOMPARE(m_delivered.last().alert.address, u"203.0.113.2"_s);
    // The replayed one was seen as a repeat.
    QCOMPARE(m_seen.size(), 3);
    QCOMPARE(m_seen.at(1).outcome, AlertOutcome::Repeat);
    QCOMPARE(m_seen.at(1).alert.address, u"203.0.113.1"_s);
}

// A screen opened on a watched shield shares the watcher's stream: the recent events it loads
// raise no alert, the live ones still do, once each, and once it closes the watcher goes on
// with the same stream.
void TestDesktopWatch::screenOnAWatchedShieldSharesItsStream()
{
    ScriptedShield shield;
    shield.recent = QJsonDocument(QJsonArray{blockFrom(u"198.51.100.1"_s), blockFrom(u"198.51.100.2"_s)}).toJson();
    const Shield record = shield.record(u"Boutique"_s);
    add(record);
    auto watch = makeWatch();
    testnet::await(watch->start());
    QTRY_VERIFY(shield.stream());
    auto *watcher = qobject_cast<ShieldWatcher *>(watch->watcher(record.id()));
    QVERIFY(watcher);

    // Held in an optional so that the lease can be given up in the middle of the test, as when a
    // screen closes, while the watcher keeps its own.
    std::optional<ShieldLease> screen(m_sessions->shield(record, ShieldNeed::screen()));
    QCOMPARE(screen->session().get(), watcher->session());
    // The two events come from /api/events. With the watcher alone the session keeps no events, as
    // the burst test checks, so it is the screen's lease that makes it load and keep them.
    QTRY_COMPARE(screen->session()->events().size(), 2);
    QVERIFY(m_delivered.isEmpty());  // what happened before is not news
    shield.send(blockFrom(u"203.0.113.1"_s));
    // Two loaded and one live. The same live event must both reach the screen's list and raise an
    // alert.
    QTRY_COMPARE(screen->session()->events().size(), 3);
    QTRY_COMPARE(m_delivered.size(), 1);

    screen.reset();
    shield.send(blockFrom(u"203.0.113.2"_s));
    QTRY_COMPARE(m_delivered.size(), 2);
    QCOMPARE(m_delivered.last().alert.address, u"203.0.113.2"_s);
    // Still the first stream: neither the screen's opening nor its closing made the session
    // reconnect, so no event could be missed in between.
    QCOMPARE(shield.streamRequests, 1);
    QCOMPARE(watcher->session()->connects(), 1);
}

void TestDesktopWatch::revokedPairingStopsOnlyItsStream()
{
    ScriptedShield revoked, fine;
    // The stream is refused as for a removed device, but /api/me and the lists still answer 200.
    // This separates giving up the stream from giving up the pairing.
    revoked.streamStatus = 401;
    add(revoked.record(u"Ancien"_s));
    add(fine.record(u"Boutique"_s));
    auto watch = makeWatch();
    testnet::await(watch->start());
    QTRY_VERIFY(fine.stream());
    QTRY_COMPARE(revoked.streamRequests, 1);
    fine.send(blockFrom(u"203.0.113.9"_s));
    QTRY_COMPARE(m_delivered.size(), 1);
    QCOMPARE(m_delivered.first().shieldId, fine.record(u"Boutique"_s).id());
    QTest::qWait(200);  // several retry periods
    // With a retry every 50 ms, a client that kept trying would have asked again about four times
    // by now.
    QCOMPARE(revoked.streamRequests, 1);
    // It is still polled.
    const int before = revoked.meRequests;
    testnet::await(watch->sync());
    // One sync makes one request for the preferences, so the refused stream has not taken the
    // pairing out of the polls.
    QCOMPARE(revoked.meRequests, before + 1);
    QCOMPARE(watch->watcherCount(), 2);
}

void TestDesktopWatch::syncFollowsTheStore()
{
    ScriptedShield a, b;
    add(a.record(u"Atelier"_s));
    add(demoShield());
    auto watch = makeWatch();
    testnet::await(watch->start());
    QCOMPARE(watch->watcherCount(), 1);  // never the demo
    QVERIFY(watch->watches(a.record(u"Atelier"_s).id()));

    add(b.record(u"Boutique"_s));
    testnet::await(watch->sync());
    QCOMPARE(watch->watcherCount(), 2);
    QTRY_VERIFY(b.stream());

    QTRY_VERIFY(a.stream());
    // The guarded pointer is needed because the server may destroy the exchange once the
    // connection closes. Either a null pointer or a disconnected exchange counts as closed below.
    QPointer<Exchange> aStream = a.stream();
    // Removing the record does not stop the watcher by itself. The sync that follows compares the
    // store with what is watched and drops the one that is gone.
    testnet::await(m_store->remove(a.record(u"Atelier"_s).id()));
    testnet::await(watch->sync());
    QCOMPARE(watch->watcherCount(), 1);
    QVERIFY(!watch->watches(a.record(u"Atelier"_s).id()));
    QTRY_VERIFY(!aStream || !aStream->connected());  // its stream is closed

    watch->stop();
    QCOMPARE(watch->watcherCount(), 0);
}

void TestDesktopWatch::unreachableShieldAlertsOnce()
{
    ScriptedShield shield;
    add(shield.record(u"Boutique"_s));
    auto watch = makeWatch();
    testnet::await(watch->start());
    QTRY_VERIFY(shield.stream());
    // Set along with the drop because a dropped stream alone would be back after 50 ms. From here
    // the retries and the polls all fail.
    shield.silent = true;
    shield.stream()->drop();
    // The first failed poll is at minute 1 and the outage is told ten minutes later, at minute 11.
    // The twelfth round checks that it is not told again.
    for (int minute = 1; minute <= 12; ++minute) {
        m_now = m_now.addSecs(60);
        testnet::await(watch->sync());
    }
    QCOMPARE(titles(), QStringList{u"Boutique ne répond plus"_s});
    shield.silent = false;
    QTRY_VERIFY_WITH_TIMEOUT(shield.stream() && shield.stream()->connected(), 5000);
    // No sync is run here and the clock stands still, so the return is told as soon as the stream
    // is back, without waiting for a poll.
    QTRY_COMPARE(titles(), (QStringList{u"Boutique ne répond plus"_s, u"Boutique répond à nouveau"_s}));
}

void TestDesktopWatch::outageAlertsFollowPreferences_data()
{
    QTest::addColumn<QByteArray>("prefs");       // what /api/me says before the shield goes silent
    QTest::addColumn<int>("silentMinutes");      // one sync a minute while it does not answer
    QTest::addColumn<QStringList>("whileDown");  // "title @minute"
    QTest::addColumn<QStringList>("afterwards"); // once it answers again, and an hour later

    const QString down = u"Boutique ne répond plus @"_s;
    const QString back = u"Boutique répond à nouveau @"_s;
    QTest::newRow("alerts on") << QByteArray(R"({"block":true,"ban":true,"money":true})") << 12
                               << QStringList{down + u"11"_s} << QStringList{down + u"11"_s, back + u"12"_s};
    // With the three kinds refused, neither the outage nor the return is told.
    QTest::newRow("alerts off") << QByteArray(R"({"block":false,"ban":false,"money":false})") << 12
                                << QStringList() << QStringList();
    // The other kinds are absent from the preferences, not set to false. One accepted kind is
    // enough for the outage alerts to be sent.
    QTest::newRow("throttling alerts only") << QByteArray(R"({"throttle":true})") << 12
                                            << QStringList{down + u"11"_s}
                                            << QStringList{down + u"11"_s, back + u"12"_s};
    // The silence is noticed in the first minute, so it is an outage from minute 11. The clock
    // starts at 12:00 UTC; the offset puts it at 14:00 for the user.
    QTest::newRow("quiet hours all along")
        << QByteArray(R"({"block":true,"ban":true,"money":true,"quiet_from":"13:30","quiet_to":"15:30",)"
                      R"("utc_offset_minutes":120})")
        << 12 << QStringList() << QStringList();
    // The outage counts from minute 11, which is 14:11 for the user and still quiet. The hours end
    // at 14:15, minute 15, and the alert goes out then instead of being lost. The return follows
    // at minute 20, when the shield answers again.
    QTest::newRow("held until quiet hours end")
        << QByteArray(R"({"block":true,"ban":true,"money":true,"quiet_from":"13:30","quiet_to":"14:15",)"
                      R"("utc_offset_minutes":120})")
        << 20 << QStringList{down + u"15"_s} << QStringList{down + u"15"_s, back + u"20"_s};
    // The same span as the first quiet row, but 12:00 UTC is 10:00 for this user, well before
    // 13:30. The result is that of a shield with no quiet hours, which shows that the saved offset
    // is used and not UTC.
    QTest::newRow("quiet hours of another zone")
        << QByteArray(R"({"block":true,"ban":true,"money":true,"quiet_from":"13:30","quiet_to":"15:30",)"
                      R"("utc_offset_minutes":-120})")
        << 12 << QStringList{down + u"11"_s} << QStringList{down + u"11"_s, back + u"12"_s};
}

void TestDesktopWatch::outageAlertsFollowPreferences()
{
    QFETCH(QByteArray, prefs);
    QFETCH(int, silentMinutes);
    QFETCH(QStringList, whileDown);
    QFETCH(QStringList, afterwards);

    ScriptedShield shield;
    // The row's text is a complete JSON object, so the two closing braces end the device and the
    // outer object. It is set before start() because the preferences have to be read while the
    // shield still answers.
    shield.me = R"({"device":{"prefs":)" + prefs + "}}";
    add(shield.record(u"Boutique"_s));
    auto watch = makeWatch();
    const QDateTime start = m_now;
    // Turns each delivery into its title and the whole minutes since the start: an alert at 12:11
    // gives @11. Timing and wording are then checked together.
    const auto seen = [&] {
        QStringList out;
        for (const Delivered &d : m_delivered)
            out << d.alert.text.title + u" @"_s + QString::number(start.secsTo(d.at) / 60);
        return out;
    };
    testnet::await(watch->start());
    QTRY_VERIFY(shield.stream());
    shield.silent = true;
    shield.stream()->drop();
    for (int minute = 1; minute <= silentMinutes; ++minute) {
        m_now = m_now.addSecs(60);
        testnet::await(watch->sync());
    }
    QCOMPARE(seen(), whileDown);

    shield.silent = false;
    auto *watcher = qobject_cast<ShieldWatcher *>(watch->watcher(shield.record(u"Boutique"_s).id()));
    QVERIFY(watcher);
    // Waits for the stream before the clock moves on, so that the return is dated in the last
    // silent minute, 12 in most rows and 20 in the held one.
    QTRY_VERIFY_WITH_TIMEOUT(watcher->session()->live(), 5000);  // it answered within this minute
    m_now = m_now.addSecs(60);
    testnet::await(watch->sync());
    m_now = m_now.addSecs(3600);  // past every quiet hour of the table
    testnet::await(watch->sync());
    QCOMPARE(seen(), afterwards);
}

void TestDesktopWatch::overlappingSyncsRunOnce()
{
    ScriptedShield shield;
    add(shield.record(u"Boutique"_s));
    auto watch = makeWatch();
    // Both tasks are under way before either is awaited, so the second call meets a sync that is
    // still running. It must not start another: one sync counted, one request for the preferences.
    auto first = watch->sync();
    auto second = watch->sync();  // while the first waits for the store and the shield
    // The second is awaited first, which also checks that its task ends by itself and not only
    // after the first has been awaited by the test.
    testnet::await(std::move(second));
    testnet::await(std::move(first));
    QCOMPARE(watch->syncs(), 1);
    QCOMPARE(shield.meRequests, 1);
}

void TestDesktopWatch::oneFaultyPairingNeverStopsTheOthers_data()
{
    QTest::addColumn<QJsonArray>("approvals");     // what the faulty shield lists
    QTest::addColumn<QJsonArray>("incidents");     // and its register
    QTest::addColumn<bool>("cloud");               // the faulty pairing is a cloud account
    QTest::addColumn<bool>("noClient");            // its client cannot be made
    QTest::addColumn<QStringList>("logged");

    // Valid JSON with a value of the wrong type. The two mistyped statuses go unnoticed because
    // the item is simply not open or pending, while the id of a pending approval is needed and its
    // type is an error.
    const QJsonObject numericStatus{{u"id"_s, u"inc-1"_s}, {u"status"_s, 3}, {u"title"_s, u"Statut chiffré"_s}};
    const QJsonObject numericApprovalStatus{{u"id"_s, u"cccc3333-0000"_s}, {u"status"_s, 1}};
    const QJsonObject numericId{{u"id"_s, 7}, {u"status"_s, u"pending"_s}};
    const QString noClient = u"desktop alerts: Alpha: no transport for this address"_s;

    // A mistyped status reads as neither open nor pending: no failure at all.
    QTest::newRow("incident status a number")
        << QJsonArray() << QJsonArray{numericStatus} << false << false << QStringList();
    QTest::newRow("approval status a number")
        << QJsonArray{numericApprovalStatus} << QJsonArray() << false << false << QStringList();
    // The status is right, so the item is taken as pending and its id is read, which fails. The
    // log names the pairing, the field and the two types.
    QTest::newRow("pending approval id a number")
        << QJsonArray{numericId} << QJsonArray() << false << false
        << QStringList{u"desktop alerts: Alpha: id: expected a string, found a number"_s};
    QTest::newRow("shield client cannot be made")
        << QJsonArray() << QJsonArray() << false << true << QStringList{noClient};
    // The same fault through the cloud kind of pairing, so that a client which cannot be made is
    // contained for both kinds and gives the same single line.
    QTest::newRow("cloud client cannot be made")
        << QJsonArray() << QJsonArray() << true << true << QStringList{noClient};
}

void TestDesktopWatch::oneFaultyPairingNeverStopsTheOthers()
{
    QFETCH(QJsonArray, approvals);
    QFETCH(QJsonArray, incidents);
    QFETCH(bool, cloud);
    QFETCH(bool, noClient);
    QFETCH(QStringList, logged);

    ScriptedShield alpha, bravo, charlie;
    alpha.approvals = approvals;
    alpha.incidents = incidents;
    const Shield a = alpha.record(u"Alpha"_s);
    // The same pairing with the kind given as cloud: id, address, name, device and key are
    // unchanged, so the log is expected to read alike. Alpha is added first, so its fault comes
    // ahead of the other two in the stored list.
    add(cloud ? Shield(a.id(), a.url(), a.name(), {}, a.deviceId(), a.key(), u"cloud"_s) : a);
    add(bravo.record(u"Bravo"_s));
    add(charlie.record(u"Charlie"_s));

    LogLines log;
    auto watch = makeWatch(noClient ? failingFor(u"Alpha"_s) : TransportFactory{});
    testnet::await(watch->start());
    // Alpha is left out on purpose: whether it is watched depends on the row, and the rule under
    // test concerns the other two.
    QVERIFY(watch->watches(bravo.record(u"Bravo"_s).id()));
    QVERIFY(watch->watches(charlie.record(u"Charlie"_s).id()));
    QTRY_VERIFY(bravo.stream() && charlie.stream());

    for (int round = 1; round <= 3; ++round) {
        // Cleared at each round so that the titles compared below belong to this round alone. An
        // older approval announced again would show as an extra one.
        m_delivered.clear();
        const QString id = u"%1000000-0000"_s.arg(round);
        bravo.approvals.append(pending(u"b"_s + id));
        charlie.approvals.append(pending(u"c"_s + id));
        m_now = m_now.addSecs(60);
        testnet::await(watch->sync());
        // One poll from start() and one for each round so far, so 4 after the third. A round cut
        // short by Alpha's fault would leave this count behind.
        QCOMPARE(bravo.approvalRequests, round + 1);
        QCOMPARE(charlie.approvalRequests, round + 1);
        QCOMPARE(titles(), (QStringList{u"Validation demandée · Bravo"_s, u"Validation demandée · Charlie"_s}));
    }
    m_delivered.clear();
    // The polls have been checked; this does the same for live events, with a block sent on the
    // stream of the last pairing.
    charlie.send(blockFrom(u"203.0.113.3"_s));
    QTRY_COMPARE(m_delivered.size(), 1);
    QCOMPARE(m_delivered.first().shieldId, charlie.record(u"Charlie"_s).id());
    QCOMPARE(m_delivered.first().alert.address, u"203.0.113.3"_s);

    // Once per outage, naming the pairing, never its key.
    QCOMPARE(log.lines(), logged);
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(u"key-Alpha"_s), qPrintable(line));
}

void TestDesktopWatch::faultIsLoggedAgainAfterRecovery()
{
    ScriptedShield alpha, bravo;
    const QJsonObject numericId{{u"id"_s, 7}, {u"status"_s, u"pending"_s}};
    alpha.approvals = {numericId};
    add(alpha.record(u"Alpha"_s));
    add(bravo.record(u"Bravo"_s));
    LogLines log;
    auto watch = makeWatch();
    testnet::await(watch->start());
    // With the poll made by start(), four polls in a row meet the same fault, and one line is
    // logged for all of them.
    for (int minute = 0; minute < 3; ++minute) {
        m_now = m_now.addSecs(60);
        testnet::await(watch->sync());
    }
    const QString line = u"desktop alerts: Alpha: id: expected a string, found a number"_s;
    QCOMPARE(log.lines(), QStringList{line});

    // A poll that reads well ends the outage without a line of its own. It is what makes the next
    // fault a new one.
    alpha.approvals = {pending(u"aaaa1111-0000"_s)};
    m_now = m_now.addSecs(60);
    testnet::await(watch->sync());
    QCOMPARE(log.lines(), QStringList{line});

    alpha.approvals = {numericId};
    for (int minute = 0; minute < 2; ++minute) {
        m_now = m_now.addSecs(60);
        testnet::await(watch->sync());
    }
    QCOMPARE(log.lines(), (QStringList{line, line}));
    // One poll at the start, then three, one and two: 7 in all. Bravo missed none of them while
    // Alpha was failing.
    QCOMPARE(bravo.approvalRequests, 7);
}

void TestDesktopWatch::mistypedStreamEventStaysItsShields()
{
    ScriptedShield alpha, bravo;
    add(alpha.record(u"Alpha"_s));
    add(bravo.record(u"Bravo"_s));
    LogLines log;
    auto watch = makeWatch();
    testnet::await(watch->start());
    QTRY_VERIFY(alpha.stream() && bravo.stream());

    int address = 0;
    // Takes a new address each time from the counter it shares with the good events, so the gate
    // cannot hide any of them as a repeat.
    const auto mistyped = [&] {
        QJsonObject event = blockFrom(u"203.0.113.%1"_s.arg(++address));
        event.insert(u"title"_s, 404);
        return event;
    };
    // Bad events, then a good one: once that one is delivered, the bad ones have been read.
    const auto burst = [&](int bad) {
        m_delivered.clear();
        for (int i = 0; i < bad; ++i)
            alpha.send(mistyped());
        // Sent last on Alpha's stream, whose events are read in order. The first burst uses
        // addresses 1 to 3 for the bad events and 4 for the good ones, and the next carries on
        // from 5.
        alpha.send(blockFrom(u"198.51.100.%1"_s.arg(++address)));
        bravo.send(blockFrom(u"192.0.2.%1"_s.arg(address)));
        // One alert from each shield. Inside a lambda a failed check returns from the lambda only,
        // so the test goes on, but it is still reported as failed.
        QTRY_COMPARE(m_delivered.size(), 2);
    };
    const QString line = u"desktop alerts: Alpha: title: expected a string, found a number"_s;

    burst(3);
    QCOMPARE(log.lines(), QStringList{line});
    // The poll in between succeeds, yet the next bad event adds no line: a sound poll does not by
    // itself end a fault of the stream.
    m_now = m_now.addSecs(60);
    testnet::await(watch->sync());
    burst(1);  // the same outage: within a minute of the last one
    QCOMPARE(log.lines(), QStringList{line});
    // Bad events fall at minutes 0, 1 and 3 of the fake clock, so minute 2 goes by without one and
    // the last burst is logged as a new fault.
    for (int minute = 0; minute < 2; ++minute) {
        m_now = m_now.addSecs(60);
        testnet::await(watch->sync());
    }
    burst(1);  // after a whole minute without one
    QCOMPARE(log.lines(), (QStringList{line, line}));
    // A mistyped event is skipped without closing the connection, or each bad one would have cost
    // a reconnect and a second request here.
    QCOMPARE(alpha.streamRequests, 1);  // the stream went on all along
    QVERIFY(alpha.stream()->connected());
}

void TestDesktopWatch::unreadableRecordDoesNotStopTheOthers()
{
    ScriptedShield bravo, charlie;
    const QList<Shield> good{bravo.record(u"Bravo"_s), charlie.record(u"Charlie"_s)};
    for (const Shield &s : good)
        add(s);
    // An element ahead of them that is no pairing record: its key is a number.
    const QByteArray list = ShieldStore::listText(good);
    // The list's text starts with its opening bracket. mid(1) takes that off and the text put in
    // front brings its own, so the result is one valid array with the odd element first.
    testnet::await(m_memory->write(u"shields"_s, u"[{\"id\":\"x\",\"url\":\"https://127.0.0.1:9\",\"key\":5},"_s +
                                                     QString::fromUtf8(list.mid(1))));
    LogLines log;
    auto watch = makeWatch();
    testnet::await(watch->start());
    for (int minute = 0; minute < 2; ++minute) {
        m_now = m_now.addSecs(60);
        testnet::await(watch->sync());
    }
    QCOMPARE(watch->watcherCount(), 2);
    // One poll at the start and one for each of the two syncs. The unreadable element is met at
    // all three reads of the store but logged once.
    QCOMPARE(bravo.approvalRequests, 3);
    QCOMPARE(charlie.approvalRequests, 3);
    QCOMPARE(log.lines(), QStringList{u"desktop alerts: a stored pairing cannot be read; the others are watched"_s});
}

void TestDesktopWatch::storeFailureIsLoggedOncePerOutage()
{
    ScriptedShield shield;
    add(shield.record(u"Boutique"_s));
    LogLines log;
    auto watch = makeWatch();
    testnet::await(watch->start());
    QCOMPARE(watch->watcherCount(), 1);
    const QString line = u"desktop alerts: the keyring is locked"_s;

    // The store's reads fail from here on while the shield still answers. A failed read says
    // nothing about which pairings exist, so it must not be taken for an empty list.
    m_memory->failReads = true;
    for (int minute = 0; minute < 3; ++minute)
        testnet::await(watch->sync());
    QCOMPARE(log.lines(), QStringList{line});
    QCOMPARE(watch->watcherCount(), 1);  // what was watched goes on
    QCOMPARE(watch->syncs(), 4);         // and every sync ended

    m_memory->failReads = false;
    // One good read closes the outage, so the failure that follows is logged again and the line
    // appears twice.
    testnet::await(watch->sync());
    m_memory->failReads = true;
    testnet::await(watch->sync());
    QCOMPARE(log.lines(), (QStringList{line, line}));
}

// Each poll reads the shield's preferences at the fake clock's time: the end of the quiet hours
// is told once, when a poll finds them over after one found them holding.
void TestDesktopWatch::quietHoursEndIsSaidOnce_data()
{
    QTest::addColumn<QList<QTime>>("polls");     // UTC, on the test's day
    QTest::addColumn<QStringList>("spans");      // the shield's quiet hours at each poll, "" for none
    QTest::addColumn<int>("offset");             // the offset saved with them
    QTest::addColumn<QList<int>>("ended");       // the ends told after each poll
    const QTime t0(12, 0);
    // The end time is no longer part of the span: at 12:02 the hours are over, so the third poll
    // tells it. The fourth finds them over again and adds nothing.
    QTest::newRow("the span ends between two polls")
        << QList<QTime>{t0, t0.addSecs(60), t0.addSecs(120), t0.addSecs(180)}
        << QStringList{u"11:00-12:02"_s, u"11:00-12:02"_s, u"11:00-12:02"_s, u"11:00-12:02"_s} << 0
        << QList<int>{0, 0, 1, 1};
    QTest::newRow("its last second is still quiet")
        << QList<QTime>{QTime(12, 0), QTime(12, 9, 59), QTime(12, 10)}
        << QStringList{u"11:00-12:10"_s, u"11:00-12:10"_s, u"11:00-12:10"_s} << 0 << QList<int>{0, 0, 1};
    // With an offset of 60 minutes, 05:59 UTC is 06:59 for the user and still quiet, and 06:00 UTC
    // is 07:00, when the span ends. The span starts before midnight and ends after it, so its
    // start is later than its end.
    QTest::newRow("a night span, read in the saved offset")
        << QList<QTime>{QTime(5, 59), QTime(6, 0), QTime(6, 1)}
        << QStringList{u"22:00-07:00"_s, u"22:00-07:00"_s, u"22:00-07:00"_s} << 60 << QList<int>{0, 1, 1};
    // Hours that are removed while they hold count as ended at the next poll, though their end
    // time of 13:00 has not come.
    QTest::newRow("switched off while they held")
        << QList<QTime>{t0, t0.addSecs(60), t0.addSecs(120)} << QStringList{u"11:00-13:00"_s, QString(), QString()}
        << 0 << QList<int>{0, 1, 1};
    // At 12:00 and 12:01 the span has not begun. Being outside it is not an end, since no poll
    // found the hours holding.
    QTest::newRow("never quiet") << QList<QTime>{t0, t0.addSecs(60)} << QStringList{u"13:00-14:00"_s, u"13:00-14:00"_s}
                                 << 0 << QList<int>{0, 0};
    // The counts add up over the polls. Quiet at 11:59, over at 12:00 for the first end, quiet
    // again at 12:59 in a new span, and over at 13:00 for the second.
    QTest::newRow("quiet again, then over again")
        << QList<QTime>{QTime(11, 59), QTime(12, 0), QTime(12, 59), QTime(13, 0)}
        << QStringList{u"11:00-12:00"_s, u"11:00-12:00"_s, u"12:30-13:00"_s, u"12:30-13:00"_s} << 0
        << QList<int>{0, 1, 1, 2};
}

void TestDesktopWatch::quietHoursEndIsSaidOnce()
{
    QFETCH(QList<QTime>, polls);
    QFETCH(QStringList, spans);
    QFETCH(int, offset);
    QFETCH(QList<int>, ended);
    ScriptedShield shield;
    const Shield record = shield.record(u"Boutique"_s);
    add(record);
    // Splits a span such as 11:00-12:02 at the dash. For an empty one both keys are left out,
    // which is how the shield says that there are no quiet hours.
    const auto prefs = [&](const QString &span) {
        QJsonObject p{{u"block"_s, true}, {u"ban"_s, true}, {u"money"_s, true}, {u"utc_offset_minutes"_s, offset}};
        if (!span.isEmpty()) {
            p.insert(u"quiet_from"_s, span.section(u'-', 0, 0));
            p.insert(u"quiet_to"_s, span.section(u'-', 1, 1));
        }
        return QJsonDocument(QJsonObject{{u"device"_s, QJsonObject{{u"prefs"_s, p}}}}).toJson(QJsonDocument::Compact);
    };
    const QDate day = m_now.date();
    m_now = QDateTime(day, polls.first(), Qt::UTC);
    shield.me = prefs(spans.first());
    auto watch = makeWatch();
    // Attached before start() so that the first poll is counted as well. The tables expect 0 after
    // it, since nothing was known to be quiet before.
    QSignalSpy told(watch.get(), &DesktopWatch::quietHoursEnded);
    testnet::await(watch->start());
    QCOMPARE(told.size(), ended.first());
    for (qsizetype i = 1; i < polls.size(); ++i) {
        // The clock and the preferences are both changed before the sync, because the poll judges
        // the hours it has just read at the clock's time.
        m_now = QDateTime(day, polls[i], Qt::UTC);
        shield.me = prefs(spans[i]);
        testnet::await(watch->sync());
        QCOMPARE(told.size(), ended[i]);
    }
    // The signal's argument is the pairing's id, so a listener with several shields can tell whose
    // quiet hours are over.
    for (const QList<QVariant> &signal : told)
        QCOMPARE(signal.first().toString(), record.id());
}

// Pairings removed while the program did not run take their alerts with them at the first
// sound read of a store that outlives the run; a damaged read, or the pairings kept in memory
// for this run alone, leave the journal as it is.
void TestDesktopWatch::journalKeepsOnlyStoredPairings_data()
{
    QTest::addColumn<bool>("lasting");
    QTest::addColumn<bool>("damagedFirst");  // the first read finds an unreadable record
    QTest::addColumn<QStringList>("afterFirst");  // the pairings with entries after the first sync
    QTest::addColumn<QStringList>("afterSound");  // and after a sound read
    // Listed in descending order, as the labels are sorted below.
    const QStringList both{u"Boutique"_s, u"Ancienne"_s};
    QTest::newRow("a sound read") << true << false << QStringList{u"Boutique"_s} << QStringList{u"Boutique"_s};
    // A damaged list may be hiding a pairing that still exists, so nothing is pruned from it. The
    // next sound read removes the alerts of the pairing that is gone.
    QTest::newRow("a damaged read, then a sound one") << true << true << both << QStringList{u"Boutique"_s};
    // A store that lives for this run alone does not tell which pairings were removed earlier, so
    // even sound reads prune nothing.
    QTest::newRow("pairings kept in memory") << false << false << both << both;
}

void TestDesktopWatch::journalKeepsOnlyStoredPairings()
{
    QFETCH(bool, lasting);
    QFETCH(bool, damagedFirst);
    QFETCH(QStringList, afterFirst);
    QFETCH(QStringList, afterSound);
    if (!JournalDb::built())
        QSKIP("built without SQLite: no journal");
    ScriptedShield shield;
    const Shield kept = shield.record(u"Boutique"_s);
    // Has entries in the journal but is not added to the store, which stands for a pairing removed
    // before the run.
    const Shield gone = shield.record(u"Ancienne"_s);
    add(kept);
    if (damagedFirst) {
        const QByteArray list = ShieldStore::listText({kept});
        testnet::await(m_memory->write(u"shields"_s, u"[{\"id\":\"x\",\"url\":\"https://127.0.0.1:9\",\"key\":5},"_s +
                                                         QString::fromUtf8(list.mid(1))));
    }
    QTemporaryDir dir;
    AlertJournalOptions options;
    options.batchDelay = 5ms;
    AlertJournal journal(dir.path(), options);
    for (const Shield &s : {kept, gone}) {
        JournalEntry e;
        e.time = m_now;
        e.pairingId = s.id();
        e.pairingLabel = s.label();
        e.kind = JournalKind::Attack;
        e.title = u"bloquée"_s;
        journal.record(e);
    }
    // Has to come before the watch starts, since in the first row the first sync is already
    // expected to prune.
    setAlertJournal(&journal);
    // Declared after the journal and so run before its destruction: the global pointer must not
    // outlive a local object. The watch is created later still and is gone before both.
    const auto unset = qScopeGuard([] { setAlertJournal(nullptr); });
    const auto labels = [&] {
        // Entries are written in batches, so what is pending goes to the database before the
        // pairings are read back.
        testnet::await(journal.flush());
        QStringList out;
        for (const JournalPairing &p : testnet::await(journal.pairings()))
            out << p.label;
        std::sort(out.begin(), out.end(), std::greater<>());
        return out;
    };
    auto watch = makeWatch({}, lasting);
    testnet::await(watch->start());
    QCOMPARE(labels(), afterFirst);
    // Replaces the stored list with a sound one. In the damaged row this is the change that allows
    // pruning; in the others the content stays equivalent and the next sync must not alter the
    // result.
    testnet::await(m_memory->write(u"shields"_s, QString::fromUtf8(ShieldStore::listText({kept}))));
    m_now = m_now.addSecs(60);
    testnet::await(watch->sync());
    QCOMPARE(labels(), afterSound);
}

// Gives the tests an event loop without a graphical interface, which the sockets, timers and
// coroutines need.
QTEST_GUILESS_MAIN(TestDesktopWatch)
#include "test_desktop_watch.moc"
