// Alert routes: sealed pushes from a scripted push provider, token sync against loopback
// shields, and the foreground/background routing to a scripted notification server.
#include "alerts/alert_wording.h"
#include "alerts/notifications.h"
#include "alerts/seal.h"
#include "base/app_events.h"
#include "base/errors.h"
#include "https_server.h"
#include "platform/memory_store.h"
#include "platform/notifier_freedesktop.h"
#include "scripted_notifications.h"
#include "task_wait.h"
#include "test_sealer.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

class ScriptedProvider : public PushProvider {
public:
    bool fail = false;
    std::optional<QString> initialToken;
    QCoro::Task<void> init() override
    {
        if (fail)
            throw PlatformError(u"no play services"_s);
        co_return;
    }
    QCoro::Task<std::optional<QString>> token() override { co_return initialToken; }
};

// A watch that hands its sink to the test.
class CapturedWatch : public AlertWatch {
public:
    explicit CapturedWatch(AlertSink sink) : sink(std::move(sink)) {}
    QCoro::Task<void> start() override
    {
        started = true;
        co_return;
    }
    void stop() override { stopped = true; }
    AlertSink sink;
    bool started = false;
    bool stopped = false;
};

QByteArray body(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

}  // namespace

class TestPush : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void unsealFindsTheRightPairing();
    void sealedSummaryKeepsItsOrder_data();
    void sealedSummaryKeepsItsOrder();
    void unopenablePushesPostNothing();
    void tokenReachesEveryPairing();
    void phoneInitWithoutPushServiceStops();
    void routing_data();
    void routing();
    void approvalNotificationsCarryDecisions();
    void clickOpensThePairing();
    void payloadNamesTheApproval_data();
    void payloadNamesTheApproval();
    void approvalClickCarriesItsReference();
    void noNotificationServiceKeepsBanners();
    void desktopInitStartsTheWatch();
    void notificationIds();

private:
    // Two pairings, each with its own device key, on one memory store.
    void pairTwo();
    std::unique_ptr<Push> makePush(bool foreground, bool withNotifier = true);
    QDBusConnection client() { return QDBusConnection::connectToBus(m_address, u"client"_s); }

    QProcess m_daemon;
    QString m_address;
    ScriptedNotificationServer m_server;
    std::shared_ptr<MemoryStore> m_memory;
    std::unique_ptr<ShieldStore> m_store;
    Shield m_first, m_second;
    DeviceKeyPair m_firstKey, m_secondKey;
    bool m_foreground = true;
};

void TestPush::initTestCase()
{
    testnet::HttpsServer::trust();
    m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY2(m_daemon.waitForStarted(5000), "dbus-daemon is needed for this test");
    QVERIFY(m_daemon.waitForReadyRead(5000));
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

void TestPush::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(u"client"_s);
    QDBusConnection::disconnectFromBus(u"server"_s);
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}

void TestPush::init()
{
    m_server.calls.clear();
    m_server.failNotify = false;
    QVERIFY(m_server.start(QDBusConnection::connectToBus(m_address, u"server"_s)));
    m_memory = std::make_shared<MemoryStore>();
    m_store = std::make_unique<ShieldStore>(m_memory);
    m_foreground = true;
}

void TestPush::cleanup() { m_server.stop(); }

void TestPush::pairTwo()
{
    m_first = Shield(u"https://a.example#d1"_s, u"https://a.example"_s, u"Atelier"_s, u"inst-a"_s, u"d1"_s, u"key-a"_s);
    m_second = Shield(u"https://b.example#d2"_s, u"https://b.example"_s, u"Boutique"_s, u"inst-b"_s, u"d2"_s, u"key-b"_s);
    m_firstKey = seal::generate();
    m_secondKey = seal::generate();
    testnet::await(m_store->add(m_first, m_firstKey));
    testnet::await(m_store->add(m_second, m_secondKey));
}

std::unique_ptr<Push> TestPush::makePush(bool foreground, bool withNotifier)
{
    m_foreground = foreground;
    PushPlatform platform;
    if (withNotifier)
        platform.notifier = std::make_unique<FreedesktopNotifier>(client());
    platform.foreground = [this] { return m_foreground; };
    return std::make_unique<Push>(std::move(platform));
}

void TestPush::unsealFindsTheRightPairing()
{
    pairTwo();
    const QJsonObject alert{{u"t"_s, u"alert"_s}, {u"level"_s, u"block"_s}, {u"ip"_s, u"203.0.113.5"_s}};
    const auto opened = testnet::await(unseal(testseal::sealText(m_secondKey.publicKey, body(alert)), *m_store));
    QVERIFY(opened);
    QCOMPARE(opened->shield.id(), m_second.id());
    QCOMPARE(opened->message.value("install"_L1).toString(), u"Boutique"_s);
    QCOMPARE(opened->message.value("ip"_L1).toString(), u"203.0.113.5"_s);

    // An install the server named stays.
    QJsonObject named = alert;
    named.insert(u"install"_s, u"prod-eu"_s);
    const auto kept = testnet::await(unseal(testseal::sealText(m_firstKey.publicKey, body(named)), *m_store));
    QVERIFY(kept);
    QCOMPARE(kept->shield.id(), m_first.id());
    QCOMPARE(kept->message.value("install"_L1).toString(), u"prod-eu"_s);
}

// A summary sealed by a server words equal counts in the order it wrote them.
void TestPush::sealedSummaryKeepsItsOrder_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QString>("body");
    const QString ru = u"\U0001F1F7\U0001F1FA Russie"_s;
    const QString cn = u"\U0001F1E8\U0001F1F3 Chine"_s;
    QTest::newRow("ties in the written order")
        << QByteArray(R"({"t":"summary","count":4,"levels":{"throttle":2,"ban":2},"countries":{"RU":3,"CN":3}})")
        << u"2 ralenties, 2 bannies · surtout "_s + ru;
    QTest::newRow("the other way round")
        << QByteArray(R"({"t":"summary","count":4,"levels":{"ban":2,"throttle":2},"countries":{"CN":3,"RU":3}})")
        << u"2 bannies, 2 ralenties · surtout "_s + cn;
    QTest::newRow("the highest count first whatever the order")
        << QByteArray(R"({"t":"summary","count":4,"levels":{"ban":1,"block":3},"countries":{}})")
        << u"3 bloquées, 1 bannies"_s;
}

void TestPush::sealedSummaryKeepsItsOrder()
{
    QFETCH(QByteArray, plain);
    QFETCH(QString, body);
    pairTwo();
    const auto opened = testnet::await(unseal(testseal::sealText(m_firstKey.publicKey, plain), *m_store));
    QVERIFY(opened);
    QCOMPARE(describe(opened->message).body, body);
}

void TestPush::unopenablePushesPostNothing()
{
    pairTwo();
    auto push = makePush(false);
    const DeviceKeyPair stranger = seal::generate();
    const QStringList envelopes{QString(), u"{\"v\":1}"_s, u"not json"_s,
                                testseal::sealText(stranger.publicKey, R"({"t":"alert"})"),
                                testseal::sealText(m_firstKey.publicKey, "[1,2,3]")};  // opens, but no object
    for (const QString &e : envelopes) {
        bool banner = false;
        const bool shown = testnet::await(push->onForegroundMessage(e, *m_store, [&](const Shield &, const QJsonObject &) {
            banner = true;
            return true;
        }));
        QVERIFY2(!shown, qPrintable(e));
        QVERIFY(!banner);
    }
    QCOMPARE(m_server.calls.size(), 0);
}

void TestPush::tokenReachesEveryPairing()
{
    // Two shields on loopback; the second refuses the token, the third still gets it.
    QList<QByteArray> seen;
    testnet::HttpsServer ok([&](testnet::Exchange &ex) {
        seen << ex.request().header("Authorization") + ' ' + ex.request().method + ' ' + ex.request().path() + ' '
                    + ex.request().body;
        ex.json(200, "{}");
    });
    testnet::HttpsServer refusing([&](testnet::Exchange &ex) { ex.json(403, R"({"error":"Jeton refusé"})"); });
    const Shield a(ok.base() + u"#d1"_s, ok.base(), u"Atelier"_s, {}, u"d1"_s, u"key-a"_s);
    const Shield b(refusing.base() + u"#d2"_s, refusing.base(), u"Boutique"_s, {}, u"d2"_s, u"key-b"_s);
    const Shield c(ok.base() + u"#d3"_s, ok.base(), u"Cave"_s, {}, u"d3"_s, u"key-c"_s, u"cloud"_s);
    for (const Shield &s : {a, b, c})
        testnet::await(m_store->add(s, seal::generate()));

    PushPlatform platform;
    auto provider = std::make_unique<ScriptedProvider>();
    provider->initialToken = u"tok-1"_s;
    ScriptedProvider *scripted = provider.get();
    platform.provider = std::move(provider);
    platform.desktop = false;
    Push push(std::move(platform));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^push token not sent to Boutique: .*Jeton refusé"_s));
    testnet::await(push.init(*m_store, {}, {}));
    QCOMPARE(seen, (QList<QByteArray>{"Bearer key-a PUT /api/me/push-token {\"push_token\":\"tok-1\"}",
                                      "Bearer key-c PUT /api/me/push-token {\"push_token\":\"tok-1\"}"}));
    QCOMPARE(m_memory->entries().value(u"pushtok:"_s + a.id()), u"tok-1"_s);
    QVERIFY(!m_memory->entries().contains(u"pushtok:"_s + b.id()));
    QCOMPARE(m_memory->entries().value(u"pushtok:"_s + c.id()), u"tok-1"_s);

    // A refreshed token goes out to every pairing again.
    seen.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^push token not sent to Boutique"_s));
    scripted->onToken(u"tok-2"_s);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 10000);
    QVERIFY(seen.at(0).contains("tok-2") && seen.at(1).contains("tok-2"));
    QTRY_COMPARE(m_memory->entries().value(u"pushtok:"_s + c.id()), u"tok-2"_s);
}

void TestPush::phoneInitWithoutPushServiceStops()
{
    PushPlatform platform;
    auto provider = std::make_unique<ScriptedProvider>();
    provider->fail = true;
    platform.provider = std::move(provider);
    platform.notifier = std::make_unique<FreedesktopNotifier>(client());
    bool watched = false;
    platform.watch = [&](ShieldStore &, AlertSink) -> std::unique_ptr<AlertWatch> {
        watched = true;
        return nullptr;
    };
    Push push(std::move(platform));
    QTest::ignoreMessage(QtWarningMsg, "notifications unavailable: no play services");
    testnet::await(push.init(*m_store, {}, {}));
    QVERIFY(!push.localReady());
    QVERIFY(!watched);
}

void TestPush::routing_data()
{
    QTest::addColumn<bool>("foreground");
    QTest::addColumn<bool>("bannerTakes");
    QTest::addColumn<bool>("bannerAsked");
    QTest::addColumn<int>("notifications");
    QTest::newRow("in front, banner takes it") << true << true << true << 0;
    QTest::newRow("in front, banner refuses") << true << false << true << 1;
    QTest::newRow("behind other windows") << false << true << false << 1;
}

void TestPush::routing()
{
    QFETCH(bool, foreground);
    QFETCH(bool, bannerTakes);
    QFETCH(bool, bannerAsked);
    QFETCH(int, notifications);
    pairTwo();
    auto push = makePush(foreground);
    bool asked = false;
    QString askedFor;
    const QJsonObject message{{u"t"_s, u"alert"_s}, {u"install"_s, u"Boutique"_s}, {u"level"_s, u"block"_s},
                              {u"ip"_s, u"203.0.113.5"_s}, {u"country"_s, u"FR"_s}};
    QSignalSpy refreshed(&refreshNow(), &RefreshNow::changed);
    testnet::await(push->deliverLocal(m_second, message, [&](const Shield &s, const QJsonObject &) {
        asked = true;
        askedFor = s.id();
        return bannerTakes;
    }));
    QCOMPARE(asked, bannerAsked);
    if (asked)
        QCOMPARE(askedFor, m_second.id());
    QCOMPARE(m_server.calls.size(), notifications);
    QCOMPARE(refreshed.size(), 1);
    if (notifications) {
        const AlertText text = describe(message);
        QCOMPARE(m_server.calls.first().summary, text.title);
        QCOMPARE(m_server.calls.first().body, text.body);
        QCOMPARE(m_server.calls.first().actions, (QStringList{u"default"_s, u"Voir"_s}));
    }
}

void TestPush::approvalNotificationsCarryDecisions()
{
    pairTwo();
    auto push = makePush(false);
    const QJsonObject approval{{u"t"_s, u"alert"_s}, {u"level"_s, u"approval"_s}, {u"detail"_s, u"Virement 1 200 €"_s}};
    testnet::await(push->deliverLocal(m_first, approval, {}));
    QCOMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_server.calls.first().actions,
             (QStringList{u"default"_s, u"Voir"_s, u"approve"_s, u"Valider"_s, u"reject"_s, u"Refuser"_s}));
}

void TestPush::clickOpensThePairing()
{
    pairTwo();
    auto push = makePush(false);
    QStringList opened;
    testnet::await(push->init(*m_store, {}, [&](const QString &payload, const QString &action) {
        opened << payload + u'|' + action;
    }));
    testnet::await(push->deliverLocal(m_second, QJsonObject{{u"t"_s, u"alert"_s}, {u"level"_s, u"ban"_s}}, {}));
    QCOMPARE(m_server.calls.size(), 1);
    m_server.invoke(m_server.calls.first().id, u"default"_s);
    QTRY_COMPARE(opened, (QStringList{m_second.id() + u"|default"_s}));
}

void TestPush::payloadNamesTheApproval_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("ref");  // expected after the pairing id; empty: the id alone
    const QJsonObject approval{{u"t"_s, u"alert"_s}, {u"level"_s, u"approval"_s}};
    QJsonObject withRef = approval;
    withRef.insert(u"ref"_s, u"0123abcd"_s);
    withRef.insert(u"detail"_s, u"Virement (request ffffffff)"_s);  // the watcher's own ref wins
    QJsonObject fromDetail = approval;
    fromDetail.insert(u"detail"_s, u"Virement de 1 200 € (request ab12cd34)"_s);
    QJsonObject noRef = approval;
    noRef.insert(u"detail"_s, u"Virement"_s);
    QTest::newRow("watcher's ref") << withRef << u"0123abcd"_s;
    QTest::newRow("ref in the detail") << fromDetail << u"ab12cd34"_s;
    QTest::newRow("approval without ref") << noRef << QString();
    QTest::newRow("block") << QJsonObject{{u"t"_s, u"alert"_s}, {u"level"_s, u"block"_s}, {u"ref"_s, u"0123abcd"_s}}
                           << QString();
    QTest::newRow("summary") << QJsonObject{{u"t"_s, u"summary"_s}, {u"level"_s, u"approval"_s}, {u"ref"_s, u"01"_s}}
                             << QString();
}

void TestPush::payloadNamesTheApproval()
{
    QFETCH(QJsonObject, message);
    QFETCH(QString, ref);
    const QString id = u"https://a.example#d1"_s;
    const QString payload = notificationPayload(id, message);
    const NotificationTarget target = parseNotificationPayload(payload);
    QCOMPARE(target.pairingId, id);
    QCOMPARE(target.approvalRef, ref);
    QCOMPARE(payload == id, ref.isEmpty());  // other alerts keep the bare pairing id
}

void TestPush::approvalClickCarriesItsReference()
{
    pairTwo();
    auto push = makePush(false);
    QStringList opened;
    testnet::await(push->init(*m_store, {}, [&](const QString &payload, const QString &action) {
        const NotificationTarget t = parseNotificationPayload(payload);
        opened << t.pairingId + u'|' + t.approvalRef + u'|' + action;
    }));
    const QJsonObject approval{{u"t"_s, u"alert"_s}, {u"level"_s, u"approval"_s}, {u"ref"_s, u"0123abcd"_s}};
    testnet::await(push->deliverLocal(m_first, approval, {}));
    testnet::await(push->deliverLocal(m_second, QJsonObject{{u"t"_s, u"alert"_s}, {u"level"_s, u"ban"_s}}, {}));
    QCOMPARE(m_server.calls.size(), 2);
    m_server.invoke(m_server.calls.at(0).id, u"reject"_s);
    m_server.invoke(m_server.calls.at(1).id, u"default"_s);
    QTRY_COMPARE(opened, (QStringList{m_first.id() + u"|0123abcd|reject"_s, m_second.id() + u"||default"_s}));
}

void TestPush::noNotificationServiceKeepsBanners()
{
    m_server.stop();
    pairTwo();
    auto push = makePush(false);
    int banners = 0;
    const InAppAlert banner = [&](const Shield &, const QJsonObject &) {
        ++banners;
        return true;
    };
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^local notifications unavailable: "_s));
    testnet::await(push->init(*m_store, banner, {}));
    // Said once; every later alert becomes a banner, even with the window behind.
    for (int i = 0; i < 3; ++i)
        testnet::await(push->deliverLocal(m_first, QJsonObject{{u"t"_s, u"alert"_s}, {u"level"_s, u"ban"_s}}, banner));
    QCOMPARE(banners, 3);
    QVERIFY(!push->localReady());
}

void TestPush::desktopInitStartsTheWatch()
{
    pairTwo();
    PushPlatform platform;
    platform.notifier = std::make_unique<FreedesktopNotifier>(client());
    platform.foreground = [] { return false; };
    CapturedWatch *watch = nullptr;
    platform.watch = [&](ShieldStore &, AlertSink sink) -> std::unique_ptr<AlertWatch> {
        auto w = std::make_unique<CapturedWatch>(std::move(sink));
        watch = w.get();
        return w;
    };
    Push push(std::move(platform));
    testnet::await(push.init(*m_store, {}, {}));
    QVERIFY(push.localReady());
    QVERIFY(watch && watch->started);
    // What the watch raises ends up as a notification.
    watch->sink(m_first, QJsonObject{{u"t"_s, u"alert"_s}, {u"level"_s, u"money"_s}, {u"install"_s, u"Atelier"_s}});
    QTRY_COMPARE(m_server.calls.size(), 1);
    // A restart replaces it.
    CapturedWatch *first = watch;
    testnet::await(push.startWatch(*m_store, {}));
    QVERIFY(first != watch);
}

void TestPush::notificationIds()
{
    qint64 now = 2147483648LL * 3 + 17;
    PushPlatform platform;
    platform.nowMs = [&] { return now; };
    Push push(std::move(platform));
    QCOMPARE(push.nextNotificationId(), 17);
    QCOMPARE(push.nextNotificationId(), 17);  // same millisecond, same id
    now += 1;
    QCOMPARE(push.nextNotificationId(), 18);
}

QTEST_GUILESS_MAIN(TestPush)
#include "test_push.moc"
