// Alert routes: sealed pushes from a scripted push provider, token sync against loopback
// shields, and the foreground/background routing to a scripted notification server.
#include "alerts/alert_wording.h"
#include "alerts/home_widgets.h"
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

// Drives Push from its inputs to its visible effects. A test fills a PushPlatform with scripted
// parts and moves it into a Push. It then raises an alert through a provider's onMessage, a
// watch's sink, deliverLocal, handleAppleCall or the background handler. What came of it is read
// from the banner callback, the calls of the scripted notification server, m_refreshed, the
// published widgets and the alertHandled signal. One private D-Bus daemon serves the whole run,
// while the server's records and the stores start afresh for each test. pairTwo() must run before
// anything is sealed with m_firstKey or m_secondKey.
class ScriptedProvider : public PushProvider {
public:
    bool fail = false;
    // Left unset, token() yields nullopt, which is how a test says that the service has no token
    // to give.
    std::optional<QString> initialToken;
    QCoro::Task<void> init() override
    {
        // Thrown inside the coroutine, so the error reaches whoever awaits the task rather than
        // the caller of init() directly.
        if (fail)
            throw PlatformError(u"no play services"_s);
        // This keyword is what makes init() a coroutine; without it the function would have to
        // build and return a Task itself.
        co_return;
    }
    QCoro::Task<std::optional<QString>> token() override { co_return initialToken; }
};

// The phone's widget bridge: keeps what it was given.
class RecordingWidgets : public HomeWidgetHost {
public:
    // One inner list per publish() call, so the outer size counts the refreshes and the inner
    // order shows how the pairings were listed.
    QList<QList<HomeWidgetEntry>> published;
    QCoro::Task<void> publish(QList<HomeWidgetEntry> entries) override
    {
        published << entries;
        co_return;
    }
};

// A watch that hands its sink to the test.
class CapturedWatch : public AlertWatch {
public:
    // Within the initializer's parentheses, sink is the parameter, which hides the member of the
    // same name; the outer one is the member.
    explicit CapturedWatch(AlertSink sink) : sink(std::move(sink)) {}
    QCoro::Task<void> start() override
    {
        started = true;
        co_return;
    }
    void stop() override { stopped = true; }
    // Public so that a test can call it with a chosen outcome, just as a running watch would raise
    // an alert.
    AlertSink sink;
    bool started = false;
    bool stopped = false;
};

// Gives the bytes to be sealed. QJsonObject keeps its keys sorted, so a test that depends on the
// written key order has to seal raw JSON text instead.
QByteArray body(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// An alert of `pairing`, as a watcher would hand it on.
Alert alertOf(const Shield &pairing, const QJsonObject &message) { return Alert::fromMessage(message, pairing.id()); }

}  // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each data row as well
// as each plain test. A slot whose name ends in _data supplies the rows of the slot it is named
// after.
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
    // The paths only phones and the macOS host run, through a scripted push service.
    void phonePushOpensOnceAndReloadsItsPairing_data();
    void phonePushOpensOnceAndReloadsItsPairing();
    void phonePushNoPairingOpensStillRefreshesWidgets();
    void backgroundHandlerPostsAndRefreshesWidgets();
    void applePushTurnsTheWatchOff();
    void appleChannelCalls();

private:
    // Two pairings, each with its own device key, on one memory store.
    void pairTwo();
    std::unique_ptr<Push> makePush(bool foreground, bool withNotifier = true);
    // Asking for the same name again gives back the same connection, so the notifiers of
    // successive tests share one client, kept apart from the server's own connection. It needs
    // m_address, and so must follow initTestCase().
    QDBusConnection client() { return QDBusConnection::connectToBus(m_address, u"client"_s); }

    QProcess m_daemon;
    QString m_address;
    ScriptedNotificationServer m_server;
    // Shared with the ShieldStore, so tests can look at the stored entries behind the store's
    // back, such as the "pushtok:" ones.
    std::shared_ptr<MemoryStore> m_memory;
    std::unique_ptr<ShieldStore> m_store;
    Shield m_first, m_second;
    DeviceKeyPair m_firstKey, m_secondKey;
    // The foreground callbacks that capture this object read it when they are asked, so a test can
    // change it after Push has been built.
    bool m_foreground = true;
    QStringList m_refreshed;  // the pairings whose views the routes reloaded
};

// Starts the private bus and learns its address. A skip or a failure here keeps the test functions
// from running, so they can rely on m_address being set.
void TestPush::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("Windows: runs against a scripted freedesktop notification server on a private D-Bus session, which Windows has not (toasts: test_windows_toasts)");
#endif
    testnet::HttpsServer::trust();
    // With --nofork the daemon stays this QProcess's own child, which lets cleanupTestCase()
    // terminate it. --print-address=1 writes the bus address to file descriptor 1, the output read
    // below.
    m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY2(m_daemon.waitForStarted(5000), "dbus-daemon is needed for this test");
    QVERIFY(m_daemon.waitForReadyRead(5000));
    // The address arrives as a line of text; its newline has to go before it can be used to
    // connect.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

// Drops both named connections while the daemon still runs, then ends it. The wait gives the
// process time to exit before the QProcess member is destroyed, which would otherwise kill it with
// a warning.
void TestPush::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(u"client"_s);
    QDBusConnection::disconnectFromBus(u"server"_s);
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}

void TestPush::init()
{
    // The server object outlives the single test, and the tests compare absolute call counts, so
    // earlier calls must not remain.
    m_server.calls.clear();
    m_server.failNotify = false;
    QVERIFY(m_server.start(QDBusConnection::connectToBus(m_address, u"server"_s)));
    // A new memory and a new store leave no pairing or sent token over from the test before.
    m_memory = std::make_shared<MemoryStore>();
    m_store = std::make_unique<ShieldStore>(m_memory);
    m_foreground = true;
    m_refreshed.clear();
}

// Also runs after noNotificationServiceKeepsBanners(), which has stopped the server already, so
// stop() is called twice there.
void TestPush::cleanup() { m_server.stop(); }

// Keeps both key pairs in members so that a test can seal to either pairing's public key. The
// pairings are added first, then second, and the widget test expects them back in that order.
void TestPush::pairTwo()
{
    m_first = Shield(u"https://a.example#d1"_s, u"https://a.example"_s, u"Atelier"_s, u"inst-a"_s, u"d1"_s, u"key-a"_s);
    m_second = Shield(u"https://b.example#d2"_s, u"https://b.example"_s, u"Boutique"_s, u"inst-b"_s, u"d2"_s, u"key-b"_s);
    // New keys per call: an envelope sealed for one test's pairing cannot be opened by another
    // test's.
    m_firstKey = seal::generate();
    m_secondKey = seal::generate();
    testnet::await(m_store->add(m_first, m_firstKey));
    testnet::await(m_store->add(m_second, m_secondKey));
}

// Builds a Push with neither provider nor watch, so alerts come in only through the calls a test
// makes. The refresh callback writes to m_refreshed, which init() empties.
std::unique_ptr<Push> TestPush::makePush(bool foreground, bool withNotifier)
{
    m_foreground = foreground;
    PushPlatform platform;
    if (withNotifier)
        platform.notifier = std::make_unique<FreedesktopNotifier>(client());
    // Captures this object rather than the argument: changing m_foreground later changes the
    // answer, as appleChannelCalls() does between two messages.
    platform.foreground = [this] { return m_foreground; };
    platform.refresh = [this](const QString &pairingId) { m_refreshed << pairingId; };
    return std::make_unique<Push>(std::move(platform));
}

// Checks that the pairing is found by whose key opens the envelope, since nothing in the message
// itself says which pairing it is for.
void TestPush::unsealFindsTheRightPairing()
{
    pairTwo();
    const QJsonObject alert{{u"t"_s, u"alert"_s}, {u"level"_s, u"block"_s}, {u"ip"_s, u"203.0.113.5"_s}};
    // Sealed to the pairing that was added second, so stopping at the first one in the store would
    // fail here.
    const auto opened = testnet::await(unseal(testseal::sealText(m_secondKey.publicKey, body(alert)), *m_store));
    QVERIFY(opened);
    QCOMPARE(opened->shield.id(), m_second.id());
    QCOMPARE(opened->alert.pairingId, m_second.id());
    // The message has no "install", so the pairing's own name, Boutique, is filled in. With no
    // country or rule given, it is also the whole body.
    QCOMPARE(opened->alert.install, u"Boutique"_s);
    QCOMPARE(opened->alert.address, u"203.0.113.5"_s);
    QCOMPARE(opened->alert.text.title, u"203.0.113.5 bloquée"_s);
    QCOMPARE(opened->alert.text.body, u"Boutique"_s);

    // An install the server named stays.
    QJsonObject named = alert;
    // With "prod-eu" in the message, the name of the pairing that opens it, Atelier, must not
    // replace it.
    named.insert(u"install"_s, u"prod-eu"_s);
    const auto kept = testnet::await(unseal(testseal::sealText(m_firstKey.publicKey, body(named)), *m_store));
    QVERIFY(kept);
    QCOMPARE(kept->shield.id(), m_first.id());
    QCOMPARE(kept->alert.install, u"prod-eu"_s);
}

// A summary sealed by a server words equal counts in the order it wrote them.
void TestPush::sealedSummaryKeepsItsOrder_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QString>("body");
    const QString ru = u"\U0001F1F7\U0001F1FA Russie"_s;
    const QString cn = u"\U0001F1E8\U0001F1F3 Chine"_s;
    // Written as raw text because a QJsonObject would sort "ban" before "throttle" and "CN" before
    // "RU", giving this row and the next the same bytes.
    QTest::newRow("ties in the written order")
        << QByteArray(R"({"t":"summary","count":4,"levels":{"throttle":2,"ban":2},"countries":{"RU":3,"CN":3}})")
        << u"2 ralenties, 2 bannies · surtout "_s + ru;
    QTest::newRow("the other way round")
        << QByteArray(R"({"t":"summary","count":4,"levels":{"ban":2,"throttle":2},"countries":{"CN":3,"RU":3}})")
        << u"2 bannies, 2 ralenties · surtout "_s + cn;
    // Three blocks come before one ban although "ban" is written first, so written order settles
    // ties only. The empty country list drops the "surtout" part.
    QTest::newRow("the highest count first whatever the order")
        << QByteArray(R"({"t":"summary","count":4,"levels":{"ban":1,"block":3},"countries":{}})")
        << u"3 bloquées, 1 bannies"_s;
}

void TestPush::sealedSummaryKeepsItsOrder()
{
    QFETCH(QByteArray, plain);
    // This local hides the body() helper; it is not needed here, as the row's bytes are sealed
    // just as they stand.
    QFETCH(QString, body);
    pairTwo();
    const auto opened = testnet::await(unseal(testseal::sealText(m_firstKey.publicKey, plain), *m_store));
    QVERIFY(opened);
    QCOMPARE(opened->alert.text.body, body);
}

// Goes through the ways an envelope can fail: empty, JSON without the expected content, not JSON,
// sealed to an unknown key, and opened to an array instead of an object. None may throw, show a
// banner or post.
void TestPush::unopenablePushesPostNothing()
{
    pairTwo();
    // With the window behind, an alert that did get through would be posted, so the count of
    // server calls at the end would give it away.
    auto push = makePush(false);
    // A well-formed envelope for a key in no pairing, so the failure lies in opening it and not in
    // its format.
    const DeviceKeyPair stranger = seal::generate();
    const QStringList envelopes{QString(), u"{\"v\":1}"_s, u"not json"_s,
                                testseal::sealText(stranger.publicKey, R"({"t":"alert"})"),
                                testseal::sealText(m_firstKey.publicKey, "[1,2,3]")};  // opens, but no object
    for (const QString &e : envelopes) {
        bool banner = false;
        const bool shown = testnet::await(push->onForegroundMessage(e, *m_store, [&](const Shield &, const Alert &) {
            banner = true;
            return true;
        }));
        // The envelope is the failure message, which tells which entry of the list was shown by
        // mistake.
        QVERIFY2(!shown, qPrintable(e));
        QVERIFY(!banner);
    }
    QCOMPARE(m_server.calls.size(), 0);
}

void TestPush::tokenReachesEveryPairing()
{
    // Two shields on loopback; the second refuses the token, the third still gets it.
    QList<QByteArray> seen;
    // Joins authorization, method, path and body into one entry, so a single comparison checks the
    // whole request. Shields a and c share this server and are told apart by their keys.
    testnet::HttpsServer ok([&](testnet::Exchange &ex) {
        seen << ex.request().header("Authorization") + ' ' + ex.request().method + ' ' + ex.request().path() + ' '
                    + ex.request().body;
        ex.json(200, "{}");
    });
    testnet::HttpsServer refusing([&](testnet::Exchange &ex) { ex.json(403, R"({"error":"Jeton refusé"})"); });
    // The ids are built from the servers' loopback addresses, known only once the servers exist,
    // which is why pairTwo() cannot be used here.
    const Shield a(ok.base() + u"#d1"_s, ok.base(), u"Atelier"_s, {}, u"d1"_s, u"key-a"_s);
    const Shield b(refusing.base() + u"#d2"_s, refusing.base(), u"Boutique"_s, {}, u"d2"_s, u"key-b"_s);
    const Shield c(ok.base() + u"#d3"_s, ok.base(), u"Cave"_s, {}, u"d3"_s, u"key-c"_s, u"cloud"_s);
    // Stored as a, b, c, which puts the refusing shield in the middle: reaching c proves that a
    // refusal does not end the round.
    for (const Shield &s : {a, b, c})
        testnet::await(m_store->add(s, seal::generate()));

    PushPlatform platform;
    auto provider = std::make_unique<ScriptedProvider>();
    provider->initialToken = u"tok-1"_s;
    // The provider is about to be moved into Push; this raw pointer still reaches it and holds
    // good for as long as push lives.
    ScriptedProvider *scripted = provider.get();
    platform.provider = std::move(provider);
    platform.desktop = false;
    Push push(std::move(platform));
    // Besides silencing the warning, this fails the test if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^push token not sent to Boutique: .*Jeton refusé"_s));
    testnet::await(push.init(*m_store, {}, {}));
    QCOMPARE(seen, (QList<QByteArray>{"Bearer key-a PUT /api/me/push-token {\"push_token\":\"tok-1\"}",
                                      "Bearer key-c PUT /api/me/push-token {\"push_token\":\"tok-1\"}"}));
    // The token is recorded per pairing once its shield has accepted it. The 403 leaves b without
    // an entry, while a and c have theirs.
    QCOMPARE(m_memory->entries().value(u"pushtok:"_s + a.id()), u"tok-1"_s);
    QVERIFY(!m_memory->entries().contains(u"pushtok:"_s + b.id()));
    QCOMPARE(m_memory->entries().value(u"pushtok:"_s + c.id()), u"tok-1"_s);

    // A refreshed token goes out to every pairing again.
    seen.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^push token not sent to Boutique"_s));
    // The test has not set onToken, so this call works only because init() hooked it up.
    scripted->onToken(u"tok-2"_s);
    // There is no task to await for a refreshed token, so the event loop is run until the requests
    // show up. Two are expected, not three, because the refusing server does not write to seen.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 10000);
    QVERIFY(seen.at(0).contains("tok-2") && seen.at(1).contains("tok-2"));
    // Waited for separately: the server logs the request before the client has its answer and can
    // store the token.
    QTRY_COMPARE(m_memory->entries().value(u"pushtok:"_s + c.id()), u"tok-2"_s);
}

// A provider that fails to start ends init() early: it returns without throwing, the notifier
// stays unready though its bus works, and no watch is made.
void TestPush::phoneInitWithoutPushServiceStops()
{
    PushPlatform platform;
    auto provider = std::make_unique<ScriptedProvider>();
    provider->fail = true;
    platform.provider = std::move(provider);
    platform.notifier = std::make_unique<FreedesktopNotifier>(client());
    bool watched = false;
    // Returning nullptr is enough, as the test asks just whether the factory was called at all.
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
    QTest::addColumn<int>("route");
    QTest::newRow("in front, banner takes it") << true << true << true << 0 << int(AlertRoute::InApp);
    QTest::newRow("in front, banner refuses") << true << false << true << 1 << int(AlertRoute::Notification);
    // The banner would take the alert here but must not be asked, since the window is not in
    // front.
    QTest::newRow("behind other windows") << false << true << false << 1 << int(AlertRoute::Notification);
}

// Sends one alert of the second pairing through deliverLocal() and checks the effects together:
// banner, notification, returned route, refresh and report. Awaiting the call means the counts can
// be read at once, without polling.
void TestPush::routing()
{
    QFETCH(bool, foreground);
    QFETCH(bool, bannerTakes);
    QFETCH(bool, bannerAsked);
    QFETCH(int, notifications);
    QFETCH(int, route);
    pairTwo();
    auto push = makePush(foreground);
    bool asked = false;
    QString askedFor;
    const Alert alert = alertOf(m_second, {{u"t"_s, u"alert"_s}, {u"install"_s, u"Boutique"_s}, {u"level"_s, u"block"_s},
                                           {u"ip"_s, u"203.0.113.5"_s}, {u"country"_s, u"FR"_s}});
    QSignalSpy everyone(&refreshNow(), &RefreshNow::changed);
    QList<AlertReport> reports;
    connect(push.get(), &Push::alertHandled, this, [&](const AlertReport &r) { reports << r; });
    // Stays false when the banner is not called, so it can be compared with bannerAsked in the
    // rows of both kinds.
    bool sameValue = false;
    const AlertRoute went = testnet::await(push->deliverLocal(m_second, alert, [&](const Shield &s, const Alert &a) {
        asked = true;
        askedFor = s.id();
        sameValue = a == alert;
        return bannerTakes;
    }));
    QCOMPARE(asked, bannerAsked);
    QCOMPARE(sameValue, bannerAsked);  // the banner is given the value itself
    if (asked)
        QCOMPARE(askedFor, m_second.id());
    QCOMPARE(m_server.calls.size(), notifications);
    QCOMPARE(int(went), route);
    // The views of this pairing reload, and only them: the process-wide counter stays.
    QCOMPARE(m_refreshed, QStringList{m_second.id()});
    QCOMPARE(everyone.size(), 0);
    // Reported once, with where it went.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().pairing.id(), m_second.id());
    QCOMPARE(reports.first().alert, alert);
    QCOMPARE(reports.first().outcome, AlertOutcome::Delivered);
    QCOMPARE(int(reports.first().route), route);
    if (notifications) {
        // Compared with fixed text and then with the alert's own text, so the wording is right and
        // the notifier passes it on unchanged. The two leading code points are the regional
        // letters F and R, the flag for "FR".
        QCOMPARE(m_server.calls.first().summary, u"\U0001F1EB\U0001F1F7 203.0.113.5 bloquée"_s);
        QCOMPARE(m_server.calls.first().body, u"Boutique · France"_s);
        QCOMPARE(m_server.calls.first().summary, alert.text.title);
        QCOMPARE(m_server.calls.first().body, alert.text.body);
        // Freedesktop actions are a flat list of key and label pairs: "default" is the click on
        // the notification itself, labelled "Voir".
        QCOMPARE(m_server.calls.first().actions, (QStringList{u"default"_s, u"Voir"_s}));
    }
}

void TestPush::approvalNotificationsCarryDecisions()
{
    pairTwo();
    auto push = makePush(false);
    const QJsonObject approval{{u"t"_s, u"alert"_s}, {u"level"_s, u"approval"_s}, {u"detail"_s, u"Virement 1 200 €"_s}};
    // No banner callback is given; with the window behind, the alert goes to the notification
    // without one.
    testnet::await(push->deliverLocal(m_first, alertOf(m_first, approval), {}));
    QCOMPARE(m_server.calls.size(), 1);
    // Three key and label pairs: the usual click, then "approve" and "reject". An alert of another
    // level, as in routing(), has the first pair alone.
    QCOMPARE(m_server.calls.first().actions,
             (QStringList{u"default"_s, u"Voir"_s, u"approve"_s, u"Valider"_s, u"reject"_s, u"Refuser"_s}));
}

// Follows a click from the server back to the callback that was given to init(), so init() has to
// come before the alert is delivered.
void TestPush::clickOpensThePairing()
{
    pairTwo();
    auto push = makePush(false);
    QStringList opened;
    testnet::await(push->init(*m_store, {}, [&](const QString &payload, const QString &action) {
        opened << payload + u'|' + action;
    }));
    testnet::await(push->deliverLocal(m_second, alertOf(m_second, {{u"t"_s, u"alert"_s}, {u"level"_s, u"ban"_s}}), {}));
    QCOMPARE(m_server.calls.size(), 1);
    // The click names the notification by the id the server gave it. It travels back over the bus,
    // hence the polling comparison after it.
    m_server.invoke(m_server.calls.first().id, u"default"_s);
    // A ban has no approval to name, so the payload is the bare pairing id.
    QTRY_COMPARE(opened, (QStringList{m_second.id() + u"|default"_s}));
}

void TestPush::payloadNamesTheApproval_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("ref");  // expected after the pairing id; empty: the id alone
    const QJsonObject approval{{u"t"_s, u"alert"_s}, {u"level"_s, u"approval"_s}};
    // QJsonObject copies are independent once changed, so the inserts below leave the shared base
    // without "ref" or "detail".
    QJsonObject withRef = approval;
    withRef.insert(u"ref"_s, u"0123abcd"_s);
    withRef.insert(u"detail"_s, u"Virement (request ffffffff)"_s);  // the watcher's own ref wins
    QJsonObject fromDetail = approval;
    // With no "ref" of its own, the reference is taken from the "(request ...)" ending of the
    // detail text.
    fromDetail.insert(u"detail"_s, u"Virement de 1 200 € (request ab12cd34)"_s);
    QJsonObject noRef = approval;
    noRef.insert(u"detail"_s, u"Virement"_s);
    QTest::newRow("watcher's ref") << withRef << u"0123abcd"_s;
    QTest::newRow("ref in the detail") << fromDetail << u"ab12cd34"_s;
    QTest::newRow("approval without ref") << noRef << QString();
    // The reference is ignored because the level is not "approval"; the next row has that level
    // but is a summary, and is ignored as well.
    QTest::newRow("block") << QJsonObject{{u"t"_s, u"alert"_s}, {u"level"_s, u"block"_s}, {u"ref"_s, u"0123abcd"_s}}
                           << QString();
    QTest::newRow("summary") << QJsonObject{{u"t"_s, u"summary"_s}, {u"level"_s, u"approval"_s}, {u"ref"_s, u"01"_s}}
                             << QString();
}

// Builds a payload and parses it again, so the two functions are held to the same format. It needs
// neither a store nor a bus.
void TestPush::payloadNamesTheApproval()
{
    QFETCH(QJsonObject, message);
    QFETCH(QString, ref);
    const QString id = u"https://a.example#d1"_s;
    const QString payload = notificationPayload(id, Alert::fromMessage(message, id));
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
        // Joins the parts with bars so that an empty reference shows up as "||" in the expected
        // text.
        opened << t.pairingId + u'|' + t.approvalRef + u'|' + action;
    }));
    const QJsonObject approval{{u"t"_s, u"alert"_s}, {u"level"_s, u"approval"_s}, {u"ref"_s, u"0123abcd"_s}};
    testnet::await(push->deliverLocal(m_first, alertOf(m_first, approval), {}));
    testnet::await(push->deliverLocal(m_second, alertOf(m_second, {{u"t"_s, u"alert"_s}, {u"level"_s, u"ban"_s}}), {}));
    QCOMPARE(m_server.calls.size(), 2);
    // The first call belongs to the approval and the second to the ban, in the order they were
    // delivered. Both clicks share one callback, so each payload has to carry its own pairing.
    m_server.invoke(m_server.calls.at(0).id, u"reject"_s);
    m_server.invoke(m_server.calls.at(1).id, u"default"_s);
    QTRY_COMPARE(opened, (QStringList{m_first.id() + u"|0123abcd|reject"_s, m_second.id() + u"||default"_s}));
}

void TestPush::noNotificationServiceKeepsBanners()
{
    // Stopped before Push is built, so init() finds no notification service on the bus.
    m_server.stop();
    pairTwo();
    // The window counts as behind, where routing() expects no banner. The banners below are thus
    // due to the missing service alone.
    auto push = makePush(false);
    int banners = 0;
    const InAppAlert banner = [&](const Shield &, const Alert &) {
        ++banners;
        return true;
    };
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^local notifications unavailable: "_s));
    testnet::await(push->init(*m_store, banner, {}));
    // Said once; every later alert becomes a banner, even with the window behind.
    for (int i = 0; i < 3; ++i)
        testnet::await(push->deliverLocal(m_first, alertOf(m_first, {{u"t"_s, u"alert"_s}, {u"level"_s, u"ban"_s}}), banner));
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
    // Push owns the watch this returns; the raw pointer lets the test reach its sink. The factory
    // runs again on a restart and then overwrites the pointer.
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
    QList<AlertReport> reports;
    connect(&push, &Push::alertHandled, this, [&](const AlertReport &r) { reports << r; });
    const Alert money = alertOf(m_first, {{u"t"_s, u"alert"_s}, {u"level"_s, u"money"_s}, {u"install"_s, u"Atelier"_s}});
    watch->sink(m_first, {money, AlertOutcome::Delivered});
    // The sink gives the test nothing to await, so the post is polled for.
    QTRY_COMPARE(m_server.calls.size(), 1);
    // What the gate held back is reported with its outcome and goes nowhere.
    for (const AlertOutcome held : {AlertOutcome::Folded, AlertOutcome::Quiet, AlertOutcome::Repeat})
        watch->sink(m_first, {money, held});
    // One delivered alert and three held back make four reports, while the server's count stays at
    // one.
    QTRY_COMPARE(reports.size(), 4);
    QCOMPARE(m_server.calls.size(), 1);
    QStringList seen;
    for (const AlertReport &r : reports) {
        QCOMPARE(r.alert, money);
        seen << outcomeName(r.outcome) + u'>' + QString::number(int(r.route));
    }
    seen.sort();  // the delivered one is reported once posted, the others at once
    // The list is sorted by text, which puts the outcomes as delivered, folded, quiet, repeat,
    // whatever order the reports came in.
    QCOMPARE(seen, (QStringList{u"delivered>"_s + QString::number(int(AlertRoute::Notification)),
                                u"folded>"_s + QString::number(int(AlertRoute::None)),
                                u"quiet>"_s + QString::number(int(AlertRoute::None)),
                                u"repeat>"_s + QString::number(int(AlertRoute::None))}));
    // A restart replaces it.
    CapturedWatch *first = watch;
    // Calls the factory a second time, after which watch points at the new object.
    testnet::await(push.startWatch(*m_store, {}));
    QVERIFY(first != watch);
}

void TestPush::notificationIds()
{
    // The clock is 6442450961, too large for a 32-bit int. Taken modulo 2147483648 it leaves 17,
    // so the id is the remainder and not a clipped value. The LL suffix keeps the product in 64
    // bits.
    qint64 now = 2147483648LL * 3 + 17;
    PushPlatform platform;
    // Reads now by reference, so adding one millisecond below moves the id from 17 to 18.
    platform.nowMs = [&] { return now; };
    Push push(std::move(platform));
    QCOMPARE(push.nextNotificationId(), 17);
    QCOMPARE(push.nextNotificationId(), 17);  // same millisecond, same id
    now += 1;
    QCOMPARE(push.nextNotificationId(), 18);
}

void TestPush::phonePushOpensOnceAndReloadsItsPairing_data()
{
    QTest::addColumn<bool>("foreground");
    QTest::addColumn<bool>("bannerTakes");
    QTest::addColumn<int>("banners");
    QTest::addColumn<int>("notifications");
    QTest::addColumn<int>("route");
    QTest::newRow("in front, banner takes it") << true << true << 1 << 0 << int(AlertRoute::InApp);
    // Both counts are 1: the banner is asked and sees the alert, declines it, and the notification
    // follows.
    QTest::newRow("in front, banner refuses") << true << false << 1 << 1 << int(AlertRoute::Notification);
    QTest::newRow("in the background") << false << true << 0 << 1 << int(AlertRoute::Notification);
}

// A push that the scripted service hands over while the program runs: opened with the second
// pairing's key, read once into its alert, shown, then that pairing's views reload and the
// home-screen widgets are refreshed.
void TestPush::phonePushOpensOnceAndReloadsItsPairing()
{
    QFETCH(bool, foreground);
    QFETCH(bool, bannerTakes);
    QFETCH(int, banners);
    QFETCH(int, notifications);
    QFETCH(int, route);
    pairTwo();
    m_foreground = foreground;
    PushPlatform platform;
    auto provider = std::make_unique<ScriptedProvider>();
    ScriptedProvider *service = provider.get();
    platform.provider = std::move(provider);
    platform.desktop = false;
    platform.notifier = std::make_unique<FreedesktopNotifier>(client());
    platform.foreground = [this] { return m_foreground; };
    platform.refresh = [this](const QString &pairingId) { m_refreshed << pairingId; };
    // Shared, so the test can still read what was published after the platform has been moved into
    // Push.
    auto widgets = std::make_shared<RecordingWidgets>();
    platform.widgets = widgets;
    Push push(std::move(platform));
    QList<Alert> shown;
    const InAppAlert banner = [&](const Shield &s, const Alert &a) {
        // Records the alert only if it carries the id of the shield handed over with it; a
        // mismatch would leave the banner count short.
        if (s.id() == a.pairingId)
            shown << a;
        return bannerTakes;
    };
    testnet::await(push.init(*m_store, banner, {}));
    QVERIFY(service->onMessage);
    QVERIFY(push.localReady());
    QList<AlertReport> reports;
    connect(&push, &Push::alertHandled, this, [&](const AlertReport &r) { reports << r; });

    const QJsonObject sent{{u"t"_s, u"alert"_s}, {u"level"_s, u"ban"_s}, {u"ip"_s, u"203.0.113.9"_s},
                           {u"country"_s, u"FR"_s}, {u"rule"_s, u"sqli-union"_s}};
    // The envelope travels under "e"; the additional key shows that other data in the message does
    // no harm.
    service->onMessage({{u"e"_s, testseal::sealText(m_secondKey.publicKey, body(sent))}, {u"other"_s, 1}});
    // The widget refresh is the last step of the route, so once it has happened the checks below
    // need no further waiting.
    QTRY_COMPARE(widgets->published.size(), 1);
    QCOMPARE(shown.size(), banners);
    QCOMPARE(m_server.calls.size(), notifications);
    const QString title = u"\U0001F1EB\U0001F1F7 203.0.113.9 bannie"_s;
    // The body is built from install, country and rule. The install comes from the pairing, as the
    // message names none.
    const QString text = u"Boutique · France · sqli-union"_s;
    if (banners) {
        QCOMPARE(shown.first().pairingId, m_second.id());
        QCOMPARE(shown.first().install, u"Boutique"_s);
        QCOMPARE(shown.first().text.title, title);
        QCOMPARE(shown.first().text.body, text);
    }
    if (notifications) {
        QCOMPARE(m_server.calls.first().summary, title);
        QCOMPARE(m_server.calls.first().body, text);
        QCOMPARE(m_server.calls.first().actions, (QStringList{u"default"_s, u"Voir"_s}));
    }
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().pairing.id(), m_second.id());
    QCOMPARE(reports.first().alert.address, u"203.0.113.9"_s);
    QCOMPARE(int(reports.first().route), route);
    QCOMPARE(m_refreshed, QStringList{m_second.id()});
    // Both pairings are published, in the order they were added, and not just the one the alert
    // belonged to.
    QCOMPARE(widgets->published.first(), (QList<HomeWidgetEntry>{{m_first.id(), u"Atelier"_s, false},
                                                                 {m_second.id(), u"Boutique"_s, false}}));
}

void TestPush::phonePushNoPairingOpensStillRefreshesWidgets()
{
    pairTwo();
    PushPlatform platform;
    auto provider = std::make_unique<ScriptedProvider>();
    ScriptedProvider *service = provider.get();
    platform.provider = std::move(provider);
    platform.desktop = false;
    platform.notifier = std::make_unique<FreedesktopNotifier>(client());
    platform.refresh = [this](const QString &pairingId) { m_refreshed << pairingId; };
    auto widgets = std::make_shared<RecordingWidgets>();
    platform.widgets = widgets;
    Push push(std::move(platform));
    int banners = 0;
    // Counts the call and returns true in one expression, so a banner shown by mistake would be
    // taken and counted.
    testnet::await(push.init(*m_store, [&](const Shield &, const Alert &) { return ++banners > 0; }, {}));
    QList<AlertReport> reports;
    connect(&push, &Push::alertHandled, this, [&](const AlertReport &r) { reports << r; });
    // Sealed to a device key that no pairing holds, then no envelope at all.
    service->onMessage({{u"e"_s, testseal::sealText(seal::generate().publicKey, R"({"t":"alert"})")}});
    // Waits for the first refresh before sending the next message, so that each message is matched
    // to its own refresh.
    QTRY_COMPARE(widgets->published.size(), 1);
    service->onMessage({});
    QTRY_COMPARE(widgets->published.size(), 2);
    QCOMPARE(banners, 0);
    QCOMPARE(m_server.calls.size(), 0);
    QVERIFY(reports.isEmpty());
    QVERIFY(m_refreshed.isEmpty());  // no pairing to reload
}

// The entry point the push service runs while the program does not: no interface, a post.
void TestPush::backgroundHandlerPostsAndRefreshesWidgets()
{
    pairTwo();
    PushPlatform platform;
    platform.notifier = std::make_unique<FreedesktopNotifier>(client());
    platform.desktop = false;
    auto widgets = std::make_shared<RecordingWidgets>();
    platform.widgets = widgets;
    // init() is not called on this Push, so the handler has to manage without it; the post below
    // shows that the notifier still works.
    Push push(std::move(platform));
    const QJsonObject sent{{u"t"_s, u"register"_s}, {u"title"_s, u"Fuite de données"_s}, {u"count"_s, 2}};
    testnet::await(firebaseBackgroundHandler({{u"e"_s, testseal::sealText(m_firstKey.publicKey, body(sent))}},
                                             *m_store, push));
    QCOMPARE(m_server.calls.size(), 1);
    // The summary takes the pairing's name, and the message's title moves into the body with its
    // count of 2.
    QCOMPARE(m_server.calls.first().summary, u"Nouvel incident ouvert · Atelier"_s);
    QCOMPARE(m_server.calls.first().body, u"Fuite de données · 2 événements"_s);
    QCOMPARE(widgets->published.size(), 1);
    // Nothing to open: nothing posted, the widgets still refreshed.
    testnet::await(firebaseBackgroundHandler({{u"x"_s, u"y"_s}}, *m_store, push));
    QCOMPARE(m_server.calls.size(), 1);
    QCOMPARE(widgets->published.size(), 2);
}

// On macOS an Apple token turns the desktop watch off and goes to every pairing.
void TestPush::applePushTurnsTheWatchOff()
{
    QList<QByteArray> seen;
    testnet::HttpsServer shield([&](testnet::Exchange &ex) {
        seen << ex.request().method + ' ' + ex.request().path() + ' ' + ex.request().body;
        ex.json(200, "{}");
    });
    const Shield a(shield.base() + u"#d1"_s, shield.base(), u"Atelier"_s, {}, u"d1"_s, u"key-a"_s);
    testnet::await(m_store->add(a, seal::generate()));
    // The first round has a token and the second has none. The store keeps the first round's
    // entry, so the second is judged by the requests and not by what is stored.
    for (const QString &token : {u"apns-1"_s, QString()}) {
        seen.clear();
        PushPlatform platform;
        auto apple = std::make_unique<ScriptedProvider>();
        // Left unset rather than set to an empty string, so that token() answers nullopt.
        if (!token.isEmpty())
            apple->initialToken = token;
        platform.apple = std::move(apple);
        platform.notifier = std::make_unique<FreedesktopNotifier>(client());
        bool watched = false;
        platform.watch = [&](ShieldStore &, AlertSink sink) -> std::unique_ptr<AlertWatch> {
            watched = true;
            return std::make_unique<CapturedWatch>(std::move(sink));
        };
        Push push(std::move(platform));
        testnet::await(push.init(*m_store, {}, {}));
        QCOMPARE(push.applePushActive(), !token.isEmpty());
        // The two sources exclude each other: the watch is created exactly when there is no Apple
        // token.
        QCOMPARE(watched, token.isEmpty());
        if (token.isEmpty()) {
            QVERIFY(seen.isEmpty());
        } else {
            QCOMPARE(seen, (QList<QByteArray>{"PUT /api/me/push-token {\"push_token\":\"apns-1\"}"}));
            QCOMPARE(m_memory->entries().value(u"pushtok:"_s + a.id()), token);
        }
    }
}

void TestPush::appleChannelCalls()
{
    pairTwo();
    auto push = makePush(false);
    QList<Alert> banners;
    const InAppAlert banner = [&](const Shield &, const Alert &a) {
        banners << a;
        return true;
    };
    // Used for two messages below. Both are shown, so opening an envelope does not use it up.
    const QString envelope = testseal::sealText(m_firstKey.publicKey, R"({"t":"test"})");
    // Behind other windows: a notification.
    QCOMPARE(testnet::await(push->handleAppleCall(u"message"_s, envelope, *m_store, banner)), QJsonValue(true));
    QCOMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_server.calls.first().summary, u"Dunmarel"_s);
    QCOMPARE(m_server.calls.first().body, u"Les alertes fonctionnent · Atelier"_s);
    // In front: the banner, with the pairing that opened it.
    m_foreground = true;
    // The same call again, now with the window in front: the result is still true, while the alert
    // goes to the banner and the server's count stays at one.
    QCOMPARE(testnet::await(push->handleAppleCall(u"message"_s, envelope, *m_store, banner)), QJsonValue(true));
    QCOMPARE(banners.size(), 1);
    QCOMPARE(banners.first().pairingId, m_first.id());
    QCOMPARE(m_refreshed, (QStringList{m_first.id(), m_first.id()}));
    // What no pairing opens, and other methods.
    QCOMPARE(testnet::await(push->handleAppleCall(u"message"_s, QJsonValue(), *m_store, banner)), QJsonValue(false));
    QCOMPARE(testnet::await(push->handleAppleCall(u"token"_s, envelope, *m_store, banner)),
             QJsonValue(QJsonValue::Null));
    QCOMPARE(m_server.calls.size(), 1);
    QCOMPARE(banners.size(), 1);
}

// A main without a GUI application: the core event loop is enough for the bus, the loopback
// servers and the polling.
QTEST_GUILESS_MAIN(TestPush)
#include "test_push.moc"
