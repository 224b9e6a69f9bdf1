/*
 * Drives one root window through opening pairings, in-app banners, system notifications and the
 * keyboard. initTestCase() first checks what happens with no window, then builds the window that
 * the tests share, over a store kept in memory; cleanup() pops the pushed screens, so each test
 * begins at the home screen with a depth of 1. Tests reach screens through Navigator::root(),
 * sessions through the window's SessionRegistry and banners through its messenger. Pairings other
 * than the demo point to a loopback server, because opening their screens starts a connection. The
 * largest table builds alerts from their different sources and checks that the banner and the
 * notification carry the same words.
 */
#include <QAbstractButton>
#include <QKeyEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QJsonArray>
#include <QTest>

using namespace Qt::StringLiterals;

#include "alerts/alert_gate.h"
#include "alerts/alert_wording.h"
#include "alerts/notifications.h"
#include "base/app_events.h"
#include "demo/demo.h"
#include "https_server.h"
#include "platform/memory_store.h"
#include "ui/app_main.h"
#include "ui/app_root.h"
#include "ui/banner.h"
#include "ui/cloud/cloud_screen.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"
#include "ui/router.h"
#include "ui/shield/shield_screen.h"

// Lets the data tables carry these types in their columns and QFETCH read them back.
Q_DECLARE_METATYPE(Shield)
Q_DECLARE_METATYPE(Alert)

namespace {

// The system's notifications, as posted.
class CapturingNotifier : public LocalNotifier {
public:
    QList<LocalNotification> posted;
    QCoro::Task<void> init() override { co_return; }
    QCoro::Task<void> post(LocalNotification notification) override
    {
        // Recorded without suspending, so the notification is in the list by the time the returned
        // task is done.
        posted << notification;
        co_return;
    }
    bool supportsActions() const override { return true; }
};

// The alert sources are handed their time as an argument, so a fixed moment makes the waiting
// periods below exact and independent of the clock.
const QDateTime t0(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);

// Switches on the five kinds, so that no alert in the table is held back by a preference.
Prefs everyKind()
{
    Prefs p;
    p.throttle = p.challenge = p.block = p.ban = p.money = true;
    return p;
}

ShieldEvent eventOf(const QJsonObject &o) { return ShieldEvent(o); }

// A hosted account on the loopback server: opening its overview connects to it.
Shield cloudPairing(const QString &base)
{
    // The id is the address followed by "#d1". The last argument, "cloud", is what sends this
    // pairing to the cloud route; the plain shield in routes_data() is built without it.
    return Shield(base + QStringLiteral("#d1"), base, QStringLiteral("Corvel"), QStringLiteral("acct"),
                  QStringLiteral("d1"), QStringLiteral("k"), QStringLiteral("cloud"));
}

// Gives an invalid colour when the banner has no such dot. Its rgba() is opaque black, 0xFF000000,
// which no row expects, so the comparison fails instead of following a null pointer.
QColor dotColor(QWidget *banner, const char *name)
{
    auto *dot = banner->findChild<Ost::Dot *>(QString::fromLatin1(name));
    return dot ? dot->color().resolve() : QColor();
}

}  // namespace

// The root window: start-up geometry, opening pairings, in-app alerts, keyboard.
class AppShellTest : public QObject {
    Q_OBJECT
    std::shared_ptr<MemoryStore> m_secure;
    // Shared by the whole class and not emptied between tests.
    std::shared_ptr<ShieldStore> m_store;
    // Made with the test object, so the data functions can already ask for its address.
    std::unique_ptr<testnet::HttpsServer> m_server = std::make_unique<testnet::HttpsServer>();
    // Owned by this class: made in initTestCase(), deleted in cleanupTestCase().
    OstrevaneApp *m_root = nullptr;

private Q_SLOTS:
    // Runs once, before the first test. The checks without a window have to come before the window
    // is built, because Navigator::root() is set from then on.
    void initTestCase()
    {
        Ost::initThemeFixed(Ost::Brightness::Light);
        testnet::HttpsServer::trust();
        m_secure = std::make_shared<MemoryStore>();
        m_store = std::make_shared<ShieldStore>(m_secure);
        // Before the root exists: nothing to open, nothing to show.
        QVERIFY(!Navigator::root());
        // A registry of its own shows whether the calls below leave a session behind: without a
        // window the alert is reported as not shown, and opening a pairing creates nothing.
        SessionRegistry none;
        QVERIFY(!inAppAlert(demoShield(), Alert::fromMessage(QJsonObject{{QStringLiteral("t"), QStringLiteral("alert")}}), *m_store, none));
        openShield(demoShield(), *m_store, none, 0);
        QCOMPARE(none.size(), 0);

        m_root = new OstrevaneApp(m_store, false);
        m_root->setGeometry(10, 10, 1280, 800);
        m_root->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root));
    }

    // The window goes here, before the store and the server, which are released with the test
    // object afterwards.
    void cleanupTestCase() { delete m_root; }

    // Runs after each test and each data row, also after a failed one. pop() returns false once
    // the home screen is alone, which ends the loop.
    void cleanup()
    {
        while (Navigator::root()->pop()) {
        }
    }

    void windowFrame()
    {
        QCOMPARE(m_root->windowTitle(), QStringLiteral("Dunmarel"));
        QCOMPARE(m_root->minimumSize(), QSize(900, 600));
        QCOMPARE(Navigator::root(), m_root->navigator());
        // The depth counts the home screen, so 1 means that nothing has been pushed.
        QCOMPARE(Navigator::root()->depth(), 1);
        QVERIFY(displayAvailable());  // the offscreen platform is a display of its own
    }

    void openingTheSamePairingTwiceStacks()
    {
        openShield(demoShield(), *m_store, m_root->sessions(), 7);
        // A QPointer, to notice if opening the second screen destroyed the first.
        const QPointer<ShieldScreen> below = qobject_cast<ShieldScreen *>(Navigator::root()->top());
        openShield(demoShield(), *m_store, m_root->sessions(), 0);
        // Home and two screens: the second opening is stacked and does not go back to the first.
        QCOMPARE(Navigator::root()->depth(), 3);
        auto *top = qobject_cast<ShieldScreen *>(Navigator::root()->top());
        QVERIFY(top);
        // The tab comes from the second call's 0, not from the 7 the first screen was opened with.
        QCOMPARE(top->tab(), 0);
        // Both screens show the pairing's one session, over one stream.
        QVERIFY(below);
        QCOMPARE(below->session(), top->session());
        QTRY_VERIFY(top->live());
        // One connection for two screens: the second joined the session that was already there.
        QCOMPARE(top->connects(), 1);
    }

    // One place decides what a pairing opens; home, banners and notifications all ask it.
    void routes_data()
    {
        QTest::addColumn<Shield>("shield");
        QTest::addColumn<int>("route");
        QTest::addColumn<bool>("screen");
        QTest::addColumn<bool>("demo");
        // Opening a screen starts its stream: the plain shield is a loopback server.
        const QString plain = m_server->base();
        QTest::newRow("demo") << demoShield() << int(PairingRoute::Demo) << true << true;
        QTest::newRow("shield") << Shield(plain + QStringLiteral("#d1"), plain, QStringLiteral("Boutique"), QStringLiteral("i"),
                                          QStringLiteral("d1"), QStringLiteral("k"))
                                << int(PairingRoute::Shield) << true << false;
        QTest::newRow("cloud") << cloudPairing(plain) << int(PairingRoute::Cloud) << true << false;
    }
    // Asks the three entry points about the same pairing: routeFor() names the route, screenFor()
    // builds a screen, and openPairing() pushes one and calls back when it closes. They have to
    // agree.
    void routes()
    {
        QFETCH(Shield, shield);
        QFETCH(int, route);
        QFETCH(bool, screen);
        QFETCH(bool, demo);
        QCOMPARE(int(routeFor(shield)), route);
        // Not pushed anywhere, so the test owns this screen; it stays alive while openPairing()
        // below shows the same pairing a second time.
        std::unique_ptr<QWidget> made(screenFor(shield, *m_store, m_root->sessions(), 3));
        QCOMPARE(bool(made), screen);
        if (auto *s = qobject_cast<ShieldScreen *>(made.get())) {
            QCOMPARE(s->session()->demo(), demo);
            // The tab handed to screenFor() above.
            QCOMPARE(s->tab(), 3);
            // The run's session of the pairing, which the desktop watch shares.
            QCOMPARE(m_root->sessions().shieldSession(shield.id()), s->session());
        }
        if (auto *s = qobject_cast<CloudScreen *>(made.get()))
            QCOMPARE(m_root->sessions().cloudSession(shield.id()), s->session());
        bool closed = false;
        QCOMPARE(openPairing(shield, *m_store, m_root->sessions(), 0, std::nullopt, [&closed] { closed = true; }), screen);
        QCOMPARE(Navigator::root()->depth(), screen ? 2 : 1);
        if (screen) {
            QVERIFY(Navigator::root()->pop());
            // The callback need not run inside pop(), hence the wait.
            QTRY_VERIFY(closed);
        }
    }

    // The tab and the app name passed here belong to the opening request; what is checked is that
    // a cloud pairing lands on a CloudScreen for that same pairing, one level above home.
    void cloudPairingOpensItsOverview()
    {
        const Shield cloud = cloudPairing(m_server->base());
        openShield(cloud, *m_store, m_root->sessions(), 2, QStringLiteral("boutique-lumen"));
        QCOMPARE(Navigator::root()->depth(), 2);
        auto *screen = qobject_cast<CloudScreen *>(Navigator::root()->top());
        QVERIFY(screen);
        QCOMPARE(screen->pairing(), cloud);
        QVERIFY(Navigator::root()->pop());
        QTRY_COMPARE(Navigator::root()->depth(), 1);
    }

    void escapeClosesPushedScreenButNotHome()
    {
        openShield(demoShield(), *m_store, m_root->sessions(), 0);
        QCOMPARE(Navigator::root()->depth(), 2);
        QTest::keyClick(m_root, Qt::Key_Escape);
        QTRY_COMPARE(Navigator::root()->depth(), 1);
        // At the home screen Escape has nothing to close, and the depth must stay 1.
        QTest::keyClick(m_root, Qt::Key_Escape);
        QCOMPARE(Navigator::root()->depth(), 1);
    }

    // An overlay takes Escape before the navigator does: the sheet finishes, and the depth of 2
    // shows that the screen below it was not popped by the same key press.
    void escapeClosesOverlayFirst()
    {
        openShield(demoShield(), *m_store, m_root->sessions(), 0);
        auto *sheet = new Ost::BottomSheet(m_root, QStringLiteral("Feuille"));
        sheet->open();
        QSignalSpy finished(sheet, &Ost::Overlay::finished);
        QTest::keyClick(m_root, Qt::Key_Escape);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(Navigator::root()->depth(), 2);
    }

    // The first dot follows the level, the second the kind of pairing. "observed" on a shield
    // gives grey 0xFF9E9E9E beside red 0xFFE5484D; an alert without a level on a cloud pairing
    // gets the same orange as a ban, 0xFFFF5A24, beside blue 0xFF3AA0FF.
    void alertDots_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<QRgb>("dot");
        QTest::addColumn<QRgb>("source");
        QTest::newRow("observed shield") << "observed" << false << QRgb(0xFF9E9E9E) << QRgb(0xFFE5484D);
        QTest::newRow("ban shield") << "ban" << false << QRgb(0xFFFF5A24) << QRgb(0xFFE5484D);
        QTest::newRow("missing level cloud") << "" << true << QRgb(0xFFFF5A24) << QRgb(0xFF3AA0FF);
    }
    void alertDots()
    {
        QFETCH(QString, level);
        QFETCH(bool, cloud);
        QFETCH(QRgb, dot);
        QFETCH(QRgb, source);
        QJsonObject payload{{QStringLiteral("t"), QStringLiteral("alert")}, {QStringLiteral("ip"), QStringLiteral("1.2.3.4")}};
        // An empty column leaves the key out of the message altogether, so the row tests a missing
        // level and not an empty one.
        if (!level.isEmpty())
            payload.insert(QStringLiteral("level"), level);
        // The counter is not reset between tests, so checks compare it with its value just before.
        const int before = banner::counter();
        QVERIFY(inAppAlert(cloud ? cloudPairing(m_server->base()) : demoShield(), Alert::fromMessage(payload), *m_store, m_root->sessions()));
        QCOMPARE(banner::counter(), before + 1);
        QWidget *shown = banner::current(m_root->messenger()->host());
        QVERIFY(shown);
        QCOMPARE(dotColor(shown, "banner-dot").rgba(), dot);
        QCOMPARE(dotColor(shown, "banner-source").rgba(), source);
    }

    // An incident notice for a cloud pairing shows no banner while that pairing's feed is open for
    // a screen, because the screen shows it already. The counter goes through before, +1 (a
    // shield), +2 (feed open for the watcher), +2 (screen again) and +3 (stream ended).
    void liveCloudSwallowsIncidentNotices()
    {
        // The live path begins an event stream and leaves it open, so the feed stays open until
        // the test drops it; other requests get a 404.
        testnet::HttpsServer live([](testnet::Exchange &ex) {
            if (ex.request().path() == "/api/live")
                ex.begin(200, {{"Content-Type", "text/event-stream"}});
            else
                ex.json(404, "{}");
        });
        const Shield cloud = cloudPairing(live.base());
        SessionRegistry &sessions = m_root->sessions();
        const Alert incident = Alert::fromMessage({{QStringLiteral("t"), QStringLiteral("incident")}, {QStringLiteral("level"), QStringLiteral("blocked")}});
        // The lease says what the session is needed for, and changing that need later is how the
        // test moves between screen and watcher.
        CloudLease view = sessions.cloud(cloud, CloudNeed::screen());
        // The notice must not be sent before the feed is open, or it would rightly get a banner.
        QTRY_COMPARE_WITH_TIMEOUT(view->liveState(), QStringLiteral("open"), 5000);
        const int before = banner::counter();
        // True means the notice was dealt with, not that a banner appeared.
        QVERIFY(inAppAlert(cloud, incident, *m_store, sessions));
        QCOMPARE(banner::counter(), before);  // swallowed: no banner
        // The same notice for a shield shows a banner.
        QVERIFY(inAppAlert(demoShield(), incident, *m_store, sessions));
        QCOMPARE(banner::counter(), before + 1);
        // The same feed open for the watcher alone: nothing on screen shows it.
        view.need(CloudNeed::watch(std::chrono::seconds(70)));
        // Changing the need did not close the stream, so the banner that follows comes from who is
        // watching and not from a lost connection.
        QCOMPARE(view->liveState(), QStringLiteral("open"));
        QVERIFY(inAppAlert(cloud, incident, *m_store, sessions));
        QCOMPARE(banner::counter(), before + 2);
        // On screen again, then the stream ends: a banner again.
        view.need(CloudNeed::screen());
        QVERIFY(inAppAlert(cloud, incident, *m_store, sessions));
        QCOMPARE(banner::counter(), before + 2);
        // The server keeps guarded pointers, and an exchange may already be gone.
        for (const QPointer<testnet::Exchange> &ex : live.exchanges())
            if (ex)
                ex->drop();
        // Dropping the connection reaches the session through the event loop; until its state
        // changes, the notice would still be swallowed.
        QTRY_VERIFY_WITH_TIMEOUT(view->liveState() != QStringLiteral("open"), 5000);
        QVERIFY(inAppAlert(cloud, incident, *m_store, sessions));
        QCOMPARE(banner::counter(), before + 3);
    }

    // Clicking the banner's button pushes the alert's pairing, opened on tab 2 and not on the
    // first tab.
    void bannerViewOpensAttackersTab()
    {
        QVERIFY(inAppAlert(demoShield(), Alert::fromMessage({{QStringLiteral("level"), QStringLiteral("ban")}}), *m_store, m_root->sessions()));
        auto *shown = qobject_cast<InAppBanner *>(banner::current(m_root->messenger()->host()));
        // The button is checked as well as the banner, since it is clicked on the next line.
        QVERIFY(shown && shown->viewButton());
        shown->viewButton()->click();
        QTRY_COMPARE(Navigator::root()->depth(), 2);
        auto *screen = qobject_cast<ShieldScreen *>(Navigator::root()->top());
        QVERIFY(screen);
        QCOMPARE(screen->tab(), 2);
    }

    // A notification carries only an id, which is looked up in the store: an unknown id opens
    // nothing, a stored one opens its screen on tab 2. cleanup() does not touch the store, so the
    // pairing stays there for the tests that follow.
    void notificationOpensStoredPairingOnly()
    {
        const Shield demo = demoShield();
        DeviceKeyPair key = seal::generate();
        // Awaited to the end, because the lookup below reads what this writes.
        testnet::await(m_store->add(demo, key));
        testnet::await(openFromNotification(QStringLiteral("https://nowhere.example#x"), *m_store, m_root->sessions()));
        QCOMPARE(Navigator::root()->depth(), 1);
        testnet::await(openFromNotification(demo.id(), *m_store, m_root->sessions()));
        QCOMPARE(Navigator::root()->depth(), 2);
        QCOMPARE(qobject_cast<ShieldScreen *>(Navigator::root()->top())->tab(), 2);
        QVERIFY(Navigator::root()->pop());
        QCOMPARE(Navigator::root()->depth(), 1);  // back returns to the home screen
    }

    // Starts the real program with no display to reach: it must end by itself, with a status other
    // than 0 and a message on standard error.
    void withoutDisplaySaysSoAndStops()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows: a program always has its desktop there");
#endif
        const QString program = qEnvironmentVariable("DUNMAREL_APP");
        if (program.isEmpty())
            QSKIP("DUNMAREL_APP names no program");
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The platform variable goes too; a test run under "offscreen" would otherwise hand the
        // program a display of its own.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        app.setProcessEnvironment(env);
        app.start(program, {QStringLiteral("--some-argument")});
        QVERIFY(app.waitForFinished(10000));  // it must not hang waiting for a display
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY(app.exitCode() != 0);
        QVERIFY(app.readAllStandardError().contains("graphical display"));
    }

    // Each kind of alert as its source makes it: the typed value, and the same two lines on the
    // banner and in the system's notification.
    void alertKindsReadTheSameEverywhere_data()
    {
        QTest::addColumn<Shield>("pairing");
        QTest::addColumn<Alert>("alert");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("approval");
        QTest::addColumn<QString>("incident");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        const QString base = m_server->base();
        const Shield shop(base + u"#d1"_s, base, u"Boutique"_s, u"i"_s, u"d1"_s, u"k"_s);
        const Shield cloud = cloudPairing(base);
        const QString fr = u"\U0001F1EB\U0001F1F7"_s;
        // Gives an empty alert when the source let nothing through, so the row fails at its
        // comparisons instead of reading from an empty list.
        const auto first = [](const QList<GatedAlert> &seen) { return seen.isEmpty() ? Alert{} : seen.first().alert; };

        ShieldAlerts stream(shop.label(), shop.id());
        // Polled once at the start with neither approvals nor a register, before the events are
        // fed in; the other two ShieldAlerts below begin the same way.
        stream.poll(std::nullopt, t0, everyKind(), std::nullopt);
        // The country code becomes the flag in the title and the name in the body. The body then
        // joins label, country, rule and path with dots.
        QTest::newRow("block")
            << shop
            << first(stream.event(eventOf({{u"kind"_s, u"decision"_s}, {u"action"_s, u"block"_s}, {u"ip"_s, u"203.0.113.5"_s},
                                           {u"country"_s, u"FR"_s}, {u"rule"_s, u"sqli-union"_s}, {u"path"_s, u"/login"_s},
                                           {u"enforced"_s, true}}),
                                   everyKind(), t0))
            << u"alert"_s << u"block"_s << QString() << QString() << u"203.0.113.5"_s << fr + u" 203.0.113.5 bloquée"_s
            << u"Boutique · France · sqli-union · /login"_s;
        // The level comes from the kind, "ban", although the action says "block". There is no rule
        // or path, so the body leaves them out, and enforced = false adds "observation" at the
        // end.
        QTest::newRow("ban, only observed")
            << shop
            << first(stream.event(eventOf({{u"kind"_s, u"ban"_s}, {u"action"_s, u"block"_s}, {u"ip"_s, u"5.6.7.8"_s},
                                           {u"country"_s, u"FR"_s}, {u"enforced"_s, false}}),
                                   everyKind(), t0))
            << u"alert"_s << u"ban"_s << QString() << QString() << u"5.6.7.8"_s << fr + u" 5.6.7.8 bannie"_s
            << u"Boutique · France · observation"_s;
        // The reference ab12cd34 is taken out of "(request ab12cd34)" in the detail, while the
        // body keeps the detail whole.
        QTest::newRow("approval on the stream")
            << shop
            << first(stream.event(eventOf({{u"kind"_s, u"signal"_s}, {u"rule"_s, u"ADMIN-MONEY-APPROVAL"_s},
                                           {u"severity"_s, u"critical"_s}, {u"ip"_s, u"198.51.100.7"_s},
                                           {u"path"_s, u"/admin/pay"_s},
                                           {u"detail"_s, u"Virement de 1 200 € (request ab12cd34)"_s}}),
                                   everyKind(), t0))
            << u"alert"_s << u"approval"_s << u"ab12cd34"_s << QString() << u"198.51.100.7"_s
            << u"Validation demandée · Boutique"_s
            << u"Virement de 1 200 € (request ab12cd34) · /admin/pay · 198.51.100.7"_s;

        // A source of its own for the polled rows, so that the events above cannot influence them.
        ShieldAlerts polled(shop.label(), shop.id());
        polled.poll(std::nullopt, t0, everyKind(), std::nullopt);
        const Approvals pending(QJsonObject{
            {u"enabled"_s, true},
            {u"items"_s, QJsonArray{QJsonObject{{u"id"_s, u"0123abcd-9999-4000-8000-000000000001"_s},
                                                {u"status"_s, u"pending"_s}, {u"detail"_s, u"Virement"_s},
                                                {u"ip"_s, u"198.51.100.7"_s}}}}});
        // The reference is the start of the id up to its first dash: 0123abcd-9999-… gives
        // 0123abcd.
        QTest::newRow("pending approval")
            << shop << first(polled.poll(pending, t0.addSecs(60), everyKind(), std::nullopt)) << u"alert"_s
            << u"approval"_s << u"0123abcd"_s << QString() << u"198.51.100.7"_s << u"Validation demandée · Boutique"_s
            << u"Virement · 198.51.100.7"_s;
        const IncidentRegister opened(QJsonObject{
            {u"enabled"_s, true},
            {u"incidents"_s, QJsonArray{QJsonObject{{u"id"_s, u"INC-7"_s}, {u"status"_s, u"open"_s},
                                                    {u"title"_s, u"Bourrage d’identifiants"_s}, {u"events"_s, 42},
                                                    {u"severity"_s, u"major"_s}}}}});
        // The incident's severity becomes the alert's level and its id the incident reference; its
        // 42 events are counted in the body. The poll is at 120 s, after the one for the approval.
        QTest::newRow("register")
            << shop << first(polled.poll(std::nullopt, t0.addSecs(120), everyKind(), opened)) << u"register"_s
            << u"major"_s << QString() << u"INC-7"_s << QString() << u"Nouvel incident ouvert · Boutique"_s
            << u"Bourrage d’identifiants · 42 événements"_s;

        ShieldAlerts busy(shop.label(), shop.id());
        busy.poll(std::nullopt, t0, everyKind(), std::nullopt);
        // Six blocks from six addresses, one second apart. The summary counts one, so the other
        // five are not part of it.
        for (int i = 0; i < 6; ++i)
            busy.event(eventOf({{u"kind"_s, u"decision"_s}, {u"action"_s, u"block"_s},
                                {u"ip"_s, u"203.0.113.%1"_s.arg(i)}, {u"country"_s, u"CN"_s}}),
                       everyKind(), t0.addSecs(i));
        // Polled 60 s after t0, which the title words as "1 min".
        QTest::newRow("summary")
            << shop << first(busy.poll(std::nullopt, t0.addSecs(60), everyKind(), std::nullopt)) << u"summary"_s
            << QString() << QString() << QString() << QString() << u"1 autres alertes en 1 min · Boutique"_s
            << u"1 bloquées · surtout \U0001F1E8\U0001F1F3 Chine"_s;

        OutageWatch outage(shop.label(), shop.id());
        // The first failure only starts the outage. The second, 600 s later, yields the alert, and
        // 600 / 60 gives the "10 min" in its text.
        outage.failed(t0);
        QTest::newRow("no answer") << shop << outage.failed(t0.addSecs(600)).value_or(Alert{}) << u"reach"_s
                                   << QString() << QString() << QString() << QString()
                                   << u"Boutique ne répond plus"_s
                                   << u"Aucune réponse depuis 10 min. Dunmarel réessaie en arrière-plan."_s;

        CloudAlerts notices(cloud.label(), cloud.id());
        // Both cloud rows go through the one CloudAlerts at the same moment, t0. A notice that is
        // held back becomes an empty alert and fails its row.
        const auto notice = [&](const QJsonObject &o) {
            const auto gated = notices.notice(LiveNotice(o), t0);
            return gated ? gated->alert : Alert{};
        };
        // The count of 3 becomes "3 essais". The title names the pairing, Corvel; the app's name
        // does not appear in the text.
        QTest::newRow("cloud attack")
            << cloud
            << notice({{u"kind"_s, u"incident"_s}, {u"app"_s, u"boutique-lumen"_s}, {u"level"_s, u"blocked"_s},
                       {u"ip"_s, u"203.0.113.4"_s}, {u"country"_s, u"FR"_s}, {u"title"_s, u"Injection SQL"_s},
                       {u"count"_s, 3}})
            << u"incident"_s << u"blocked"_s << QString() << QString() << u"203.0.113.4"_s
            << u"Attaque bloquée · Corvel"_s << u"Injection SQL · 3 essais · "_s + fr + u" France · 203.0.113.4"_s;
        // No address or country comes with a quota notice, so those columns stay empty and the
        // body is a fixed sentence.
        QTest::newRow("cloud quota")
            << cloud << notice({{u"kind"_s, u"quota"_s}, {u"app"_s, u"boutique-lumen"_s}, {u"level"_s, u"over"_s}})
            << u"quota"_s << u"over"_s << QString() << QString() << QString() << u"Quota gratuit atteint · Corvel"_s
            << u"Votre app marche toujours, mais sans protection jusqu\u2019au 1er du mois prochain."_s;

        // Pushed by a server: the message read once into the alert, where it comes in.
        Alert test = Alert::fromMessage({{u"t"_s, u"test"_s}}, shop.id());
        // The message carries no label; this adds "Boutique" to the text, and it has to happen
        // before the row copies the alert.
        test.fillInstall(shop.label());
        QTest::newRow("pushed test") << shop << test << u"test"_s << QString() << QString() << QString() << QString()
                                     << u"Dunmarel"_s << u"Les alertes fonctionnent · Boutique"_s;
        // The body is the detail as sent. fillInstall() is not called, and the text names no
        // pairing.
        QTest::newRow("pushed brand finding")
            << cloud
            << Alert::fromMessage({{u"t"_s, u"brand"_s}, {u"detail"_s, u"boutique-lumen.shop imite votre domaine"_s}},
                                  cloud.id())
            << u"brand"_s << QString() << QString() << QString() << QString() << u"Faux domaine ou fuite à regarder"_s
            << u"boutique-lumen.shop imite votre domaine"_s;
    }
    // Takes each alert through three checks: its typed fields and text, the banner drawn for it,
    // and the notification posted for it. A change of wording in one place but not in the others
    // fails here.
    void alertKindsReadTheSameEverywhere()
    {
        QFETCH(Shield, pairing);
        QFETCH(Alert, alert);
        QFETCH(QString, kind);
        QFETCH(QString, level);
        QFETCH(QString, approval);
        QFETCH(QString, incident);
        QFETCH(QString, address);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QCOMPARE(alert.pairingId, pairing.id());
        QCOMPARE(alert.kind, kind);
        QCOMPARE(alert.level, level);
        QCOMPARE(alert.approvalRef, approval);
        QCOMPARE(alert.incidentId, incident);
        QCOMPARE(alert.address, address);
        QCOMPARE(alert.text.title, title);
        QCOMPARE(alert.text.body, body);
        // What travels on the wire words the same.
        QCOMPARE(describe(alert.toMessage()), alert.text);

        const int before = banner::counter();
        QVERIFY(inAppAlert(pairing, alert, *m_store, m_root->sessions()));
        // The "cloud attack" row is an incident on a cloud pairing too. It gets its banner because
        // nothing here holds that pairing's feed open for a screen.
        QCOMPARE(banner::counter(), before + 1);
        QWidget *shown = banner::current(m_root->messenger()->host());
        QVERIFY(shown);
        auto *titleText = shown->findChild<Ost::Text *>(QStringLiteral("banner-title"));
        QVERIFY(titleText);
        QCOMPARE(titleText->text(), title);
        auto *bodyText = shown->findChild<Ost::Text *>(QStringLiteral("banner-body"));
        QVERIFY(bodyText);
        QCOMPARE(bodyText->text(), body);

        // The platform takes ownership below and moves into push, so this pointer is good for
        // reading only while push lives.
        auto *notifier = new CapturingNotifier;
        PushPlatform platform;
        platform.notifier.reset(notifier);
        // With the app not in the foreground, the alert has to go to the system's notifications.
        platform.foreground = [] { return false; };
        Push push(std::move(platform));
        QCOMPARE(testnet::await(push.deliverLocal(pairing, alert, {})), AlertRoute::Notification);
        QCOMPARE(notifier->posted.size(), 1);
        QCOMPARE(notifier->posted.first().title, title);
        QCOMPARE(notifier->posted.first().body, body);
        // The payload is the pairing's id, followed by a line break and the approval reference
        // when there is one: for the approval on the stream, the id, then ab12cd34.
        QCOMPARE(notifier->posted.first().payload, approval.isEmpty() ? pairing.id() : pairing.id() + u'\n' + approval);
    }

    // The counter belongs to the whole process, so the test compares it with its earlier value.
    // Two requests in a row give two steps and two signals; they are not merged into one.
    void refreshNowCountsRequests()
    {
        QSignalSpy spy(&refreshNow(), &RefreshNow::changed);
        const int before = refreshNow().value();
        requestRefresh();
        requestRefresh();
        QCOMPARE(refreshNow().value(), before + 2);
        QCOMPARE(spy.count(), 2);
    }
};

// The main function also creates the application object that the shared window needs before
// initTestCase() runs.
QTEST_MAIN(AppShellTest)
#include "test_app_shell.moc"
