// Alerts reach the operator in the running program: a watched loopback shield, the real root
// window, and a scripted notification server on a private session bus. Block events become a
// notification behind other windows and a banner in front; clicking a notification opens its
// shield on the attackers tab; approval buttons hand the decision to the shield screen; the
// settings sheet stores its options and writes the login entry; closing with the status icon
// keeps the watchers running, and an asked-for end still ends the run.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "a11y_check.h"
#include "alerts/alert_wording.h"
#include "alerts/seal.h"
#include "base/desktop_settings.h"
#include "https_server.h"
#include "incident_server.h"
#include "platform/memory_store.h"
#include "platform/notifier_freedesktop.h"
#include "scripted_notifications.h"
#include "shield/poll.h"
#include "task_wait.h"
#include "ui/alert_routes.h"
#include "ui/app_exit.h"
#include "ui/app_root.h"
#include "ui/banner.h"
#include "ui/home/home_screen.h"
#include "ui/home/settings_sheet.h"
#include "ui/incidents/incident_editor.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/fields.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"
#include "ui/shield/shield_screen.h"
#include "ui/status_icon.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

QByteArray line(const QJsonObject &o) { return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n"; }

QJsonObject blockFrom(const QString &ip)
{
    return {{u"kind"_s, u"decision"_s}, {u"action"_s, u"block"_s}, {u"ip"_s, ip}, {u"country"_s, u"FR"_s},
            {u"severity"_s, u"high"_s}, {u"enforced"_s, true}, {u"rule"_s, u"sqli-union"_s},
            {u"path"_s, u"/login"_s}};
}

QJsonObject approvalEvent(const QString &ref)
{
    return {{u"kind"_s, u"signal"_s}, {u"rule"_s, u"ADMIN-MONEY-APPROVAL"_s}, {u"severity"_s, u"critical"_s},
            {u"ip"_s, u"198.51.100.7"_s}, {u"detail"_s, u"Virement de 1 200 € (request "_s + ref + u")"_s}};
}

// One shield on loopback: its stream stays open for the test to write on; the rest answers
// from the lists the test sets. Every request is kept, to show what was (not) sent.
struct ScriptedShield {
    QJsonArray approvals;
    QList<QPointer<Exchange>> streams;
    QList<QByteArray> requests;
    HttpsServer server;

    ScriptedShield()
    {
        server.setHandler([this](Exchange &ex) {
            const QByteArray path = ex.request().path();
            requests << ex.request().method + ' ' + path;
            if (path == "/api/stream") {
                ex.begin(200, {{"Content-Type", "text/event-stream"}});
                streams << &ex;
            } else if (path == "/api/me") {
                ex.json(200, R"({"device":{"prefs":{"block":true,"ban":true,"money":true}}})");
            } else if (path == "/api/approvals") {
                ex.json(200, QJsonDocument(QJsonObject{{u"enabled"_s, true}, {u"items"_s, approvals}}).toJson());
            } else if (path == "/api/events") {
                ex.json(200, "[]");
            } else {
                ex.json(404, R"({"error":"introuvable"})");
            }
        });
    }

    // The watcher's stream, which the shield screen shares once it opens.
    Exchange *watchStream() const { return streams.isEmpty() ? nullptr : streams.first().data(); }
    void send(const QJsonObject &event)
    {
        if (Exchange *s = watchStream())
            s->chunk(line(event));
    }
    Shield record() const
    {
        return Shield(server.base() + u"#dev-1"_s, server.base(), u"Boutique"_s, {}, u"dev-1"_s, u"key-1"_s);
    }
    // What the views asked for: everything but the streams and the recent events.
    int loads() const
    {
        int n = 0;
        for (const QByteArray &r : requests)
            n += r.endsWith(" /api/stream") || r.endsWith(" /api/events") ? 0 : 1;
        return n;
    }
    // Requests that would decide an approval.
    int decisions() const
    {
        int n = 0;
        for (const QByteArray &r : requests)
            n += r.startsWith("POST /api/approvals/") ? 1 : 0;
        return n;
    }
};

// The loaders of a screen's views, all started and none loading.
bool settled(QWidget *screen)
{
    const QList<Poll *> polls = screen->findChildren<Poll *>();
    return !polls.isEmpty() && std::all_of(polls.cbegin(), polls.cend(), [](const Poll *p) {
        return p->started() && p->running() == 0;
    });
}

struct Decision {
    QWidget *screen = nullptr;
    QString ref;
    bool approve = false;
};

}  // namespace

class TestAlertRoutes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void behindOtherWindowsAlertsNotify();
    void inFrontAlertsBecomeBanners();
    void clickOpensTheShieldOnAttackers();
    void deliveredAlertReloadsOnlyItsPairing();
    void approvalButtonsHandTheDecisionToTheScreen_data();
    void approvalButtonsHandTheDecisionToTheScreen();
    void settingsSheetStoresAndWritesTheLoginEntry();
    void settingsSheetPutsBackWhatFailed();
    void closingToTheIconAsksAboutUnsavedEdits();
    void closingToTheIconKeepsWatching();
    // Last: these end the root window.
    void withoutStatusIconClosingEnds();
    void askedForEndsGoThroughTheIcon_data();
    void askedForEndsGoThroughTheIcon();

private:
    void sendToBack();
    void bringToFrontForTest();
    QDBusConnection client() { return QDBusConnection::connectToBus(m_address, u"client"_s); }

    QProcess m_daemon;
    QString m_address;
    ScriptedNotificationServer m_server;
    std::shared_ptr<MemoryStore> m_memory;
    std::shared_ptr<ShieldStore> m_store;
    std::unique_ptr<ScriptedShield> m_shield;
    QPointer<OstrevaneApp> m_root;
    std::unique_ptr<AlertRoutes> m_routes;
    std::unique_ptr<QWidget> m_other;  // another program's window, to be in front
    QTemporaryDir m_config;
    QList<Decision> m_decisions;
};

void TestAlertRoutes::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("Windows: runs against a scripted freedesktop notification server on a private D-Bus session, which Windows has not (toasts: test_windows_toasts)");
#endif
    HttpsServer::trust();
    Ost::initThemeFixed(Ost::Brightness::Light);
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY2(m_daemon.waitForStarted(5000), "dbus-daemon is needed for this test");
    QVERIFY(m_daemon.waitForReadyRead(5000));
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(m_server.start(QDBusConnection::connectToBus(m_address, u"server"_s)));

    m_memory = std::make_shared<MemoryStore>();
    m_store = std::make_shared<ShieldStore>(m_memory);
    m_shield = std::make_unique<ScriptedShield>();
    testnet::await(m_store->add(m_shield->record(), seal::generate()));

    m_root = new OstrevaneApp(m_store, false);
    m_root->setAttribute(Qt::WA_DeleteOnClose);
    m_root->setGeometry(10, 10, 1280, 800);
    m_root->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_root));
    m_other = std::make_unique<QWidget>();
    m_other->setGeometry(40, 40, 300, 200);

    AlertRoutesOptions options;
    options.notifier = std::make_unique<FreedesktopNotifier>(client());
    options.watch.syncPeriod = 1h;  // the test runs each sync itself
    options.watch.retry = [](int) { return 50ms; };
    m_routes = std::make_unique<AlertRoutes>(m_root, m_store, std::move(options));
    testnet::await(m_routes->start());
    QVERIFY(m_routes->started());
    QVERIFY(m_routes->push().localReady());
    QTRY_VERIFY(m_shield->watchStream());
    setDecisionHook([this](QWidget *screen, const QString &ref, bool approve) {
        m_decisions.append({screen, ref, approve});
    });
}

void TestAlertRoutes::cleanupTestCase()
{
    setDecisionHook({});
    m_routes.reset();
    delete m_root.data();
    m_server.stop();
    QDBusConnection::disconnectFromBus(u"client"_s);
    QDBusConnection::disconnectFromBus(u"server"_s);
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}

void TestAlertRoutes::init()
{
    m_server.calls.clear();
    m_decisions.clear();
}

void TestAlertRoutes::cleanup()
{
    if (m_root) {
        while (m_root->navigator()->pop()) {
        }
    }
    desktopSettings().set({});
}

void TestAlertRoutes::sendToBack()
{
    m_other->show();
    m_other->activateWindow();
    QTRY_VERIFY(!m_root->isActiveWindow());
}

void TestAlertRoutes::bringToFrontForTest()
{
    m_other->hide();
    m_root->activateWindow();
    QTRY_VERIFY(m_root->isActiveWindow());
}

void TestAlertRoutes::behindOtherWindowsAlertsNotify()
{
    sendToBack();
    const int banners = banner::counter();
    m_shield->send(blockFrom(u"203.0.113.5"_s));
    QTRY_COMPARE(m_server.calls.size(), 1);
    const RecordedNotify &n = m_server.calls.first();
    QCOMPARE(n.appName, u"Dunmarel"_s);
    QCOMPARE(n.summary, u"\U0001F1EB\U0001F1F7 203.0.113.5 bloquée"_s);
    QCOMPARE(n.body, u"Boutique · France · sqli-union · /login"_s);
    QCOMPARE(n.actions, (QStringList{u"default"_s, u"Voir"_s}));
    QCOMPARE(n.hints.value(u"desktop-entry"_s).toString(), u"app.dunmarel.Dunmarel"_s);
    QCOMPARE(banner::counter(), banners);  // no banner behind other windows
}

void TestAlertRoutes::inFrontAlertsBecomeBanners()
{
    bringToFrontForTest();
    const int banners = banner::counter();
    m_shield->send(blockFrom(u"203.0.113.6"_s));
    QTRY_COMPARE(banner::counter(), banners + 1);
    QWidget *shown = banner::current(m_root->messenger()->host());
    QVERIFY(shown);
    QVERIFY(a11ycheck::folded(a11ycheck::exposedText(a11ycheck::element(shown)))
                .contains(a11ycheck::folded(u"203.0.113.6 bloquée"_s)));
    QTest::qWait(200);
    QCOMPARE(m_server.calls.size(), 0);
}

void TestAlertRoutes::clickOpensTheShieldOnAttackers()
{
    sendToBack();
    m_root->showMinimized();
    m_shield->send(blockFrom(u"203.0.113.7"_s));
    QTRY_COMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_root->navigator()->depth(), 1);
    QSignalSpy handled(m_routes.get(), &AlertRoutes::notificationHandled);
    m_server.invoke(m_server.calls.first().id, u"default"_s);
    QTRY_COMPARE(handled.size(), 1);
    QCOMPARE(m_root->navigator()->depth(), 2);
    auto *screen = qobject_cast<ShieldScreen *>(m_root->navigator()->top());
    QVERIFY(screen);
    QCOMPARE(screen->tab(), 2);
    QCOMPARE(screen->shield().id(), m_shield->record().id());
    // On the watcher's session: one stream for the pairing, and it still alerts.
    auto *watch = static_cast<DesktopWatch *>(m_routes->push().watch());
    auto *watcher = qobject_cast<ShieldWatcher *>(watch->watcher(m_shield->record().id()));
    QVERIFY(watcher);
    QCOMPARE(screen->session().get(), watcher->session());
    QVERIFY(screen->live());
    QCOMPARE(m_shield->streams.size(), 1);
    QVERIFY(!m_root->isMinimized());
    QTRY_VERIFY(m_root->isActiveWindow());
    QVERIFY(m_decisions.isEmpty());
}

// Two shields open on screen, each on its own loopback server; an alert of the first reloads
// the first one's views (its server sees new loads) and leaves the second one's alone.
void TestAlertRoutes::deliveredAlertReloadsOnlyItsPairing()
{
    bringToFrontForTest();
    ScriptedShield other;
    const Shield otherRecord(other.server.base() + u"#dev-2"_s, other.server.base(), u"Atelier"_s, {}, u"dev-2"_s,
                             u"key-2"_s);
    ShieldScreenTiming still;  // no periodic reload during the test: only the alert reloads
    still.poll = 1h;
    still.side = 1h;
    QPointer<ShieldScreen> below = new ShieldScreen(m_root->sessions(), otherRecord, *m_store, 0, still);
    m_root->navigator()->push(below);
    QTRY_VERIFY(settled(below));
    QPointer<ShieldScreen> above = new ShieldScreen(m_root->sessions(), m_shield->record(), *m_store, 0, still);
    m_root->navigator()->push(above);
    QTRY_VERIFY(settled(above));
    QVERIFY(settled(below));  // built and loaded, only covered
    const int aBefore = m_shield->loads();
    const int bBefore = other.loads();
    QVERIFY(bBefore > 0);
    // Each view's loader says when it stored a new value or failure.
    const auto spies = [](QWidget *screen) {
        std::vector<std::unique_ptr<QSignalSpy>> out;
        for (Poll *p : screen->findChildren<Poll *>())
            out.push_back(std::make_unique<QSignalSpy>(p, &Poll::changed));
        return out;
    };
    const auto aViews = spies(above);
    const auto bViews = spies(below);

    const int banners = banner::counter();
    m_shield->send(blockFrom(u"203.0.113.9"_s));
    QTRY_COMPARE(banner::counter(), banners + 1);
    // Every view of the alert's pairing loads again, and its shield sees the loads.
    for (const auto &view : aViews)
        QTRY_COMPARE(view->size(), 1);
    QTRY_VERIFY(settled(above));
    QVERIFY(m_shield->loads() > aBefore);
    // The other pairing's views never started a load, and its shield saw none.
    QVERIFY(settled(below));
    for (const auto &view : bViews)
        QCOMPARE(view->size(), 0);
    QCOMPARE(other.loads(), bBefore);
    QCOMPARE(m_server.calls.size(), 0);
}

void TestAlertRoutes::approvalButtonsHandTheDecisionToTheScreen_data()
{
    QTest::addColumn<bool>("fromPoll");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("approve");
    QTest::newRow("stream, approve") << false << u"approve"_s << u"ab12cd34"_s << true;
    QTest::newRow("stream, reject") << false << u"reject"_s << u"ef56ab78"_s << false;
    // The pending list names the approval by its full id; the reference is its first 8.
    QTest::newRow("poll, approve") << true << u"approve"_s << u"0123abcd"_s << true;
}

void TestAlertRoutes::approvalButtonsHandTheDecisionToTheScreen()
{
    QFETCH(bool, fromPoll);
    QFETCH(QString, action);
    QFETCH(QString, ref);
    QFETCH(bool, approve);
    sendToBack();
    if (fromPoll) {
        m_shield->approvals = {QJsonObject{{u"id"_s, ref + u"-9999-4000-8000-000000000001"_s},
                                           {u"status"_s, u"pending"_s}, {u"detail"_s, u"Virement"_s},
                                           {u"ip"_s, u"198.51.100.7"_s}}};
        auto *watch = static_cast<DesktopWatch *>(m_routes->push().watch());
        testnet::await(watch->sync());
    } else {
        m_shield->send(approvalEvent(ref));
    }
    QTRY_COMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_server.calls.first().summary, u"Validation demandée · Boutique"_s);
    QCOMPARE(m_server.calls.first().actions,
             (QStringList{u"default"_s, u"Voir"_s, u"approve"_s, u"Valider"_s, u"reject"_s, u"Refuser"_s}));

    QSignalSpy handled(m_routes.get(), &AlertRoutes::notificationHandled);
    m_server.invoke(m_server.calls.first().id, action);
    QTRY_COMPARE(handled.size(), 1);
    auto *screen = qobject_cast<ShieldScreen *>(m_root->navigator()->top());
    QVERIFY(screen);
    QCOMPARE(screen->tab(), 2);
    QCOMPARE(m_decisions.size(), 1);
    QCOMPARE(m_decisions.first().screen, screen);
    QCOMPARE(m_decisions.first().ref, ref);
    QCOMPARE(m_decisions.first().approve, approve);
    // The notification alone decides nothing: the screen asks the device first.
    QTest::qWait(200);
    QCOMPARE(m_shield->decisions(), 0);
}

void TestAlertRoutes::settingsSheetStoresAndWritesTheLoginEntry()
{
    bringToFrontForTest();
    auto *home = m_root->findChild<HomeScreen *>();
    QVERIFY(home);
    QVERIFY(home->settingsButton());
    a11ycheck::press(home->settingsButton());
    auto *sheet = qobject_cast<SettingsSheet *>(home->sheet());
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->isVisible());
    a11ycheck::expectClean(m_root);
    QVERIFY(!sheet->keepWatchingRow()->isChecked());
    QVERIFY(!sheet->launchAtLoginRow()->isChecked());
    // Offscreen there is usually no status area; the sheet then says what closing does.
    const QString expected = QSystemTrayIcon::isSystemTrayAvailable() ? QString::fromUtf16(keepWatchingText)
                                                                      : QString::fromUtf16(keepWatchingNoTray);
    QCOMPARE(sheet->keepWatchingRow()->subtitleText()->text(), expected);

    QSignalSpy settled(sheet, &SettingsSheet::settled);
    sheet->keepWatchingRow()->toggle()->click();
    QTRY_COMPARE(settled.size(), 1);
    QVERIFY(desktopSettings().current().keepWatching);
    QCOMPARE(DesktopSettings::fromJsonText(m_memory->entries().value(u"settings"_s)),
             (DesktopSettings{true, false}));

    const QString entry = m_config.path() + u"/autostart/app.dunmarel.Dunmarel.desktop"_s;
    sheet->launchAtLoginRow()->toggle()->click();
    QTRY_COMPARE(settled.size(), 2);
    QVERIFY(QFile::exists(entry));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.split(u'\n').contains(u"Exec="_s + QCoreApplication::applicationFilePath()), qPrintable(text));
    QVERIFY(text.startsWith(u"[Desktop Entry]\n"_s));
    QCOMPARE(DesktopSettings::fromJsonText(m_memory->entries().value(u"settings"_s)), (DesktopSettings{true, true}));

    sheet->launchAtLoginRow()->toggle()->click();
    QTRY_COMPARE(settled.size(), 3);
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(DesktopSettings::fromJsonText(m_memory->entries().value(u"settings"_s)), (DesktopSettings{true, false}));

    // A new sheet reads what was kept.
    sheet->close();
    QTRY_VERIFY(!home->sheet());
    home->openSettingsSheet();
    auto *again = qobject_cast<SettingsSheet *>(home->sheet());
    QVERIFY(again);
    QVERIFY(again->keepWatchingRow()->isChecked());
    QVERIFY(!again->launchAtLoginRow()->isChecked());
    again->close();
    QTRY_VERIFY(!home->sheet());
}

void TestAlertRoutes::settingsSheetPutsBackWhatFailed()
{
    bringToFrontForTest();
    auto *home = m_root->findChild<HomeScreen *>();
    QVERIFY(home);
    // The autostart folder cannot be made: a file stands in its way.
    QTemporaryDir blocked;
    QFile stone(blocked.path() + u"/autostart"_s);
    QVERIFY(stone.open(QIODevice::WriteOnly));
    stone.close();
    qputenv("XDG_CONFIG_HOME", blocked.path().toUtf8());
    const QString before = m_memory->entries().value(u"settings"_s);
    home->openSettingsSheet();
    auto *sheet = qobject_cast<SettingsSheet *>(home->sheet());
    QVERIFY(sheet);
    QSignalSpy settled(sheet, &SettingsSheet::settled);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^login entry not changed: "_s));
    sheet->launchAtLoginRow()->toggle()->click();
    QTRY_COMPARE(settled.size(), 1);
    QVERIFY(!sheet->launchAtLoginRow()->isChecked());
    QCOMPARE(m_memory->entries().value(u"settings"_s), before);
    QVERIFY(QFileInfo(blocked.path() + u"/autostart"_s).isFile());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    sheet->close();
    QTRY_VERIFY(!home->sheet());
}

// Closing to the icon closes the screens: with unsaved edits in the incident editor it asks
// first; staying keeps the window shown and the edits, leaving hides it to the icon.
void TestAlertRoutes::closingToTheIconAsksAboutUnsavedEdits()
{
    incidentfixture::RegisterServer register_;
    register_.setJson("GET /api/incidents/INC-7", incidentfixture::incidentJson(u"INC-7"_s, u"open"_s));
    std::shared_ptr<ShieldStore> store = std::make_shared<ShieldStore>(std::make_shared<MemoryStore>());
    QPointer<OstrevaneApp> root = new OstrevaneApp(store, false);
    root->setAttribute(Qt::WA_DeleteOnClose);
    root->show();
    AppExit::Options exitOptions;
    QList<int> quits;
    exitOptions.quit = [&](int status) { quits << status; };
    AppExit appExit(exitOptions);
    appExit.watch(root);
    StatusIcon icon(root, &appExit, [] { return true; });
    desktopSettings().set({true, false});
    auto *editor = new IncidentScreen(register_.api, u"INC-7"_s);
    QPointer<IncidentScreen> alive(editor);
    root->navigator()->push(editor);
    QTRY_VERIFY(editor->incident().has_value());
    editor->titleField()->setText(u"Fraude à la carte"_s);

    root->close();
    QVERIFY(root->isVisible());
    QVERIFY(!icon.hiddenToIcon());
    QVERIFY(incidentfixture::answerDialog(root, u"Rester"_s));
    QTRY_VERIFY(Ost::Overlay::openIn(root).isEmpty());
    QVERIFY(root->isVisible() && !icon.hiddenToIcon());
    QCOMPARE(root->navigator()->top(), editor);
    QCOMPARE(editor->titleField()->text(), u"Fraude à la carte"_s);

    root->close();
    QVERIFY(incidentfixture::answerDialog(root, u"Quitter"_s));
    QTRY_VERIFY(icon.hiddenToIcon());
    QVERIFY(root && !root->isVisible());
    QCOMPARE(root->navigator()->depth(), 1);
    QTRY_VERIFY(!alive);
    QVERIFY(quits.isEmpty());
    // "Quitter" of the icon ends the run.
    icon.quitAction()->trigger();
    QTRY_VERIFY(!root);
    QCOMPARE(quits, (QList<int>{0}));
}

void TestAlertRoutes::closingToTheIconKeepsWatching()
{
    bringToFrontForTest();
    AppExit::Options exitOptions;
    QList<int> quits;
    exitOptions.quit = [&](int status) { quits << status; };
    AppExit appExit(exitOptions);
    appExit.watch(m_root);
    StatusIcon icon(m_root, &appExit, [] { return true; });
    desktopSettings().set({true, false});
    openShield(m_shield->record(), *m_store, m_root->sessions(), 0);
    QCOMPARE(m_root->navigator()->depth(), 2);

    m_root->close();
    QVERIFY(m_root);
    QVERIFY(!m_root->isVisible());
    QVERIFY(icon.hiddenToIcon());
    // Its screens closed with it, their streams too; the watcher alone goes on.
    QCOMPARE(m_root->navigator()->depth(), 1);
    QVERIFY(icon.icon());
    QCOMPARE(icon.openAction()->text(), u"Ouvrir Dunmarel"_s);
    QCOMPARE(icon.quitAction()->text(), u"Quitter"_s);
    QVERIFY(quits.isEmpty());

    // The watchers still run: an alert now is a notification, the window being hidden.
    m_shield->send(blockFrom(u"203.0.113.8"_s));
    QTRY_COMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_server.calls.first().summary, u"\U0001F1EB\U0001F1F7 203.0.113.8 bloquée"_s);

    icon.openAction()->trigger();
    QTRY_VERIFY(m_root->isVisible());
    QVERIFY(!icon.hiddenToIcon());
    QVERIFY(quits.isEmpty());
}

void TestAlertRoutes::withoutStatusIconClosingEnds()
{
    // Where the desktop shows no status icons the setting falls back to exiting.
    std::shared_ptr<ShieldStore> store = std::make_shared<ShieldStore>(std::make_shared<MemoryStore>());
    auto *root = new OstrevaneApp(store, false);
    root->setAttribute(Qt::WA_DeleteOnClose);
    root->show();
    AppExit::Options exitOptions;
    QList<int> quits;
    exitOptions.quit = [&](int status) { quits << status; };
    AppExit appExit(exitOptions);
    appExit.watch(root);
    StatusIcon icon(root, &appExit, [] { return false; });
    desktopSettings().set({true, false});
    QPointer<OstrevaneApp> watched(root);
    root->close();
    QTRY_VERIFY(!watched);
    QCOMPARE(quits, (QList<int>{0}));
    QVERIFY(!icon.hiddenToIcon());
}

void TestAlertRoutes::askedForEndsGoThroughTheIcon_data()
{
    QTest::addColumn<bool>("viaQuit");  // the icon's "Quitter", else SIGTERM's path
    QTest::newRow("Quitter") << true;
    QTest::newRow("SIGTERM") << false;
}

void TestAlertRoutes::askedForEndsGoThroughTheIcon()
{
    QFETCH(bool, viaQuit);
    std::shared_ptr<ShieldStore> store = std::make_shared<ShieldStore>(std::make_shared<MemoryStore>());
    auto *root = new OstrevaneApp(store, false);
    root->setAttribute(Qt::WA_DeleteOnClose);
    root->show();
    AppExit::Options exitOptions;
    QList<int> quits;
    exitOptions.quit = [&](int status) { quits << status; };
    AppExit appExit(exitOptions);
    appExit.watch(root);
    StatusIcon icon(root, &appExit, [] { return true; });
    desktopSettings().set({true, false});
    QPointer<OstrevaneApp> watched(root);
    root->close();  // hidden to the icon first
    QVERIFY(watched && icon.hiddenToIcon());
    if (viaQuit)
        icon.quitAction()->trigger();
    else
        appExit.request();
    QTRY_VERIFY(!watched);
    QCOMPARE(quits, (QList<int>{0}));
}

QTEST_MAIN(TestAlertRoutes)
#include "test_alert_routes.moc"
