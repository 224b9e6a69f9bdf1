// The desktop watchers against scripted shields on loopback HTTPS, with a fake clock for the
// alert windows: priming, the per-minute cap and its summary, reconnects without repeats, a
// revoked pairing, records coming and going, and a shield that stops answering.
#include "alert_wording.h"
#include "demo.h"
#include "desktop_watch.h"
#include "https_server.h"
#include "platform/memory_store.h"
#include "seal.h"
#include "shield_session.h"
#include "task_wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// Runs DesktopWatch against local HTTPS servers whose answers the tests script, and records the
// alerts it delivers. Alerts reach it by two paths: events written to an open stream, in the
// "data: " lines built here, and lists polled by sync(). The tests move the clock and call sync()
// themselves, so a minute passes without waiting, while network traffic is awaited in real time. A
// test stores its records before it starts the watch, and waits for the stream before it sends an
// event.
QByteArray line(const QJsonObject &o) { return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n"; }

// Apart from the address and the country, all blocks are identical, so the address is what tells
// one event from the next in these tests.
QJsonObject blockFrom(const QString &ip, const QString &country = u"FR"_s)
{
    return {{u"kind"_s, u"decision"_s}, {u"action"_s, u"block"_s}, {u"ip"_s, ip}, {u"country"_s, country},
            {u"severity"_s, u"high"_s}, {u"enforced"_s, true}, {u"title"_s, u"Injection SQL"_s}};
}

// One shield: its stream (kept open for the test to write on), /api/me, /api/approvals and
// /api/incidents, each scripted.
struct ScriptedShield {
    // Any value but 200 refuses the stream alone; the other paths keep answering, as the revoked
    // pairing test needs.
    int streamStatus = 200;
    bool silent = false;  // drop every connection at once, as an unreachable host would
    QJsonArray approvals;
    QJsonArray incidents;
    // A guarded pointer turns null when its exchange is destroyed, so a closed stream cannot leave
    // a dangling one here.
    QList<QPointer<Exchange>> streams;
    // Counts refused attempts too, because it goes up before the status is checked. Connections
    // dropped while silent are not counted.
    int streamRequests = 0;
    int meRequests = 0;
    // Declared last and so destroyed first, while the members its handler uses still exist.
    HttpsServer server;

    ScriptedShield()
    {
        // The handler keeps a pointer to this object, so a ScriptedShield must stay where it was
        // built.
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
                // Sends the headers and leaves the response open, so that send() can add events to
                // it later.
                ex.begin(200, {{"Content-Type", "text/event-stream"}});
                streams << &ex;
            } else if (path == "/api/me") {
                ++meRequests;
                ex.json(200, R"({"device":{"prefs":{"block":true,"ban":true,"money":true}}})");
            } else if (path == "/api/approvals") {
                // Built from the current list at each request, so a test can append an item
                // between two polls.
                ex.json(200, QJsonDocument(QJsonObject{{u"enabled"_s, true}, {u"items"_s, approvals}}).toJson());
            } else if (path == "/api/incidents") {
                ex.json(200, QJsonDocument(QJsonObject{{u"enabled"_s, true}, {u"incidents"_s, incidents}}).toJson());
            } else {
                ex.json(404, R"({"error":"introuvable"})");
            }
        });
    }

    // Gives the newest stream, or null when there was none or when it has been destroyed. Older
    // streams are not searched.
    Exchange *stream() const { return streams.isEmpty() ? nullptr : streams.last().data(); }
    // Without a stream the event is lost silently, hence the wait for stream() before a test
    // sends.
    void send(const QJsonObject &event)
    {
        if (Exchange *s = stream())
            s->chunk(line(event));
    }
    // The same name on the same server gives the same record, so tests call this again to get an
    // id instead of keeping the first record.
    Shield record(const QString &name) const
    {
        return Shield(server.base() + u"#dev-"_s + name, server.base(), name, {}, u"dev-"_s + name, u"key-"_s + name);
    }
};

QJsonObject pending(const QString &id)
{
    return {{u"id"_s, id}, {u"status"_s, u"pending"_s}, {u"amount"_s, 1200}, {u"detail"_s, u"Virement"_s},
            {u"ip"_s, u"198.51.100.7"_s}};
}

struct Delivered {
    QString shieldId;
    QJsonObject message;
};

}  // namespace

class TestDesktopWatch : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before any test connects, so that the clients accept the test server's
    // certificate.
    void initTestCase() { HttpsServer::trust(); }
    void init();

    void firstPollPrimesThenNewItemsAlert();
    void burstBecomesCapAndSummary();
    void droppedStreamReconnectsWithoutRepeats();
    void revokedPairingStopsOnlyItsStream();
    void syncFollowsTheStore();
    void unreachableShieldAlertsOnce();
    void overlappingSyncsRunOnce();

private:
    std::unique_ptr<DesktopWatch> makeWatch();
    void add(const Shield &s) { testnet::await(m_store->add(s, seal::generate())); }
    // Gives the titles in delivery order, worded by describe(), so a comparison checks both the
    // order and the wording.
    QStringList titles() const
    {
        QStringList out;
        for (const Delivered &d : m_delivered)
            out << describe(d.message).title;
        return out;
    }

    std::shared_ptr<MemoryStore> m_memory;
    std::unique_ptr<ShieldStore> m_store;
    QDateTime m_now;
    QList<Delivered> m_delivered;
};

// Runs before each test, so stored records, delivered alerts and the clock start afresh.
void TestDesktopWatch::init()
{
    m_memory = std::make_shared<MemoryStore>();
    m_store = std::make_unique<ShieldStore>(m_memory);
    m_now = QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);
    m_delivered.clear();
}

std::unique_ptr<DesktopWatch> TestDesktopWatch::makeWatch()
{
    DesktopWatchOptions o;
    o.syncPeriod = 1h;  // the test runs each sync itself
    // The same short delay whatever the attempt number, so reconnect tests finish quickly.
    o.retry = [](int) { return 50ms; };
    // Reads m_now at the time of the call, so moving it in a test takes effect on a watch that
    // already exists.
    o.clock = [this] { return m_now; };
    return std::make_unique<DesktopWatch>(
        *m_store, [this](const Shield &s, const QJsonObject &m) { m_delivered.append({s.id(), m}); }, o);
}

// The first poll only notes what exists; the second reports what was added. One approval and one
// incident are there at the start, and one more of each is appended.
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

    shield.approvals.append(pending(u"bbbb2222-0000"_s));
    shield.incidents.append(QJsonObject{{u"id"_s, u"inc-2"_s}, {u"status"_s, u"open"_s}, {u"title"_s, u"Nouveau"_s},
                                        {u"events"_s, 3}});
    m_now = m_now.addSecs(60);
    testnet::await(watch->sync());
    // Four items are listed by now, but only the two new ones give an alert, the approval before
    // the incident.
    QCOMPARE(titles(), (QStringList{u"Validation demandée · Boutique"_s, u"Nouvel incident ouvert · Boutique"_s}));
}

void TestDesktopWatch::burstBecomesCapAndSummary()
{
    ScriptedShield shield;
    add(shield.record(u"Boutique"_s));
    auto watch = makeWatch();
    testnet::await(watch->start());
    QTRY_VERIFY(shield.stream());
    // The thirty addresses differ, so none is dropped as a repeat. The first 20 come from CN and
    // the last 10 from RU.
    for (int i = 0; i < 30; ++i)
        shield.send(blockFrom(u"203.0.113.%1"_s.arg(i), i < 20 ? u"CN"_s : u"RU"_s));
    QTRY_COMPARE(m_delivered.size(), 5);
    // Reaching five does not prove that it stops there; the extra wait gives a sixth alert time to
    // show up.
    QTest::qWait(100);
    QCOMPARE(m_delivered.size(), 5);
    // The watcher reads events as they pass and keeps none of them.
    auto *watcher = qobject_cast<ShieldWatcher *>(watch->watcher(shield.record(u"Boutique"_s).id()));
    QVERIFY(watcher);
    QVERIFY(watcher->session()->events().isEmpty());
    m_now = m_now.addSecs(60);
    // With the minute over, this sync delivers the summary as the sixth message. Of the 30 events
    // 5 were delivered, which leaves the 25 it counts.
    testnet::await(watch->sync());
    QCOMPARE(m_delivered.size(), 6);
    const QJsonObject summary = m_delivered.last().message;
    QCOMPARE(summary.value("t"_L1).toString(), u"summary"_s);
    QCOMPARE(summary.value("count"_L1).toInt(), 25);
    QCOMPARE(describe(summary).title, u"25 autres alertes en 1 min · Boutique"_s);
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
    shield.stream()->drop();
    QTRY_COMPARE(shield.streamRequests, 2);
    // The old stream is still the last one in the list until the new request arrives, so the test
    // waits for the count first and then for a live connection.
    QTRY_VERIFY(shield.stream() && shield.stream()->connected());
    // The shield replays what it sent before the drop: the gate has seen it.
    shield.send(blockFrom(u"203.0.113.1"_s));
    shield.send(blockFrom(u"203.0.113.2"_s));
    // Three events were sent in all and two may alert: the repeated address is held back even
    // though it came over a new connection.
    QTRY_COMPARE(m_delivered.size(), 2);
    QTest::qWait(100);
    QCOMPARE(m_delivered.size(), 2);
    QCOMPARE(m_delivered.last().message.value("ip"_L1).toString(), u"203.0.113.2"_s);
}

// One shield refuses its stream with 401 while the other works. The refusal must end the retries
// for that shield without touching the other, and without ending its polling.
void TestDesktopWatch::revokedPairingStopsOnlyItsStream()
{
    ScriptedShield revoked, fine;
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
    // At 50 ms per retry, the 200 ms wait leaves room for about four more attempts, so a count of
    // one shows that none was made.
    QCOMPARE(revoked.streamRequests, 1);
    // It is still polled.
    const int before = revoked.meRequests;
    testnet::await(watch->sync());
    QCOMPARE(revoked.meRequests, before + 1);
    // The refused shield keeps its watcher, since it is still in the store.
    QCOMPARE(watch->watcherCount(), 2);
}

// Adds and removes records while the watch exists, and checks that each sync brings the set of
// watchers in line with the store.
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
    // Kept as a guarded pointer because closing the stream may destroy the exchange; the check
    // below accepts either a null pointer or a lost connection.
    QPointer<Exchange> aStream = a.stream();
    testnet::await(m_store->remove(a.record(u"Atelier"_s).id()));
    testnet::await(watch->sync());
    QCOMPARE(watch->watcherCount(), 1);
    QVERIFY(!watch->watches(a.record(u"Atelier"_s).id()));
    QTRY_VERIFY(!aStream || !aStream->connected());  // its stream is closed

    watch->stop();
    // stop() drops the remaining watcher even though its record is still in the store.
    QCOMPARE(watch->watcherCount(), 0);
}

void TestDesktopWatch::unreachableShieldAlertsOnce()
{
    ScriptedShield shield;
    add(shield.record(u"Boutique"_s));
    auto watch = makeWatch();
    testnet::await(watch->start());
    QTRY_VERIFY(shield.stream());
    // Set before the drop; otherwise the quick reconnect could succeed and the shield would not go
    // silent.
    shield.silent = true;
    shield.stream()->drop();
    // Twelve polls at one-minute steps all fail, and together they must give one alert, not one
    // for each poll.
    for (int minute = 1; minute <= 12; ++minute) {
        m_now = m_now.addSecs(60);
        testnet::await(watch->sync());
    }
    QCOMPARE(titles(), QStringList{u"Boutique ne répond plus"_s});
    shield.silent = false;
    QTRY_VERIFY_WITH_TIMEOUT(shield.stream() && shield.stream()->connected(), 5000);
    // The recovery alert comes without a further call to sync(), once the stream is open again.
    QTRY_COMPARE(titles(), (QStringList{u"Boutique ne répond plus"_s, u"Boutique répond à nouveau"_s}));
}

// start() is not called here, so the requests counted below come from these two calls alone.
void TestDesktopWatch::overlappingSyncsRunOnce()
{
    ScriptedShield shield;
    add(shield.record(u"Boutique"_s));
    auto watch = makeWatch();
    auto first = watch->sync();
    auto second = watch->sync();  // while the first waits for the store and the shield
    // The second call is awaited first to show that it finishes too, although it started while the
    // first was still running.
    testnet::await(std::move(second));
    testnet::await(std::move(first));
    // Two calls count as one sync, and the shield was asked for /api/me once, so the overlap
    // caused no second poll.
    QCOMPARE(watch->syncs(), 1);
    QCOMPARE(shield.meRequests, 1);
}

QTEST_GUILESS_MAIN(TestDesktopWatch)
#include "test_desktop_watch.moc"
