// Alerts reach the operator in the running program: a watched loopback shield, the real root
// window, and a scripted notification server on a private session bus. Block events become a
// notification behind other windows and a banner in front; clicking a notification opens its
// shield on the attackers tab; approval buttons hand the decision to the shield screen; the
// settings sheet stores its options and writes the login entry; closing with the status icon
// keeps the watchers running, and an asked-for end still ends the run. Every alert the routes
// handle lands in the alert journal with what became of it; what came while the window was
// hidden, or while the quiet hours held, is summed up when it shows again or they end; and
// removing a pairing, wherever it is done, takes its entries with it. The journal's buttons open
// it, for every pairing or for the one their screen shows.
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
#include "alerts/quiet_hours.h"
#include "alerts/seal.h"
#include "base/desktop_settings.h"
#include "https_server.h"
#include "incident_server.h"
#include "journal/alert_journal.h"
#include "journal/journal_wording.h"
#include "platform/memory_store.h"
#include "platform/notifier_freedesktop.h"
#include "scripted_notifications.h"
#include "shield/poll.h"
#include "task_wait.h"
#include "ui/alert_routes.h"
#include "ui/alerts/alerts_view.h"
#include "ui/app_exit.h"
#include "ui/app_root.h"
#include "ui/banner.h"
#include "ui/cloud/cloud_screen.h"
#include "ui/home/home_screen.h"
#include "ui/home/settings_sheet.h"
#include "ui/incidents/incident_editor.h"
#include "ui/journal/journal_screen.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/fields.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"
#include "ui/router.h"
#include "ui/shield/revoked_view.h"
#include "ui/shield/shield_screen.h"
#include "ui/status_icon.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// Compact output matters: indented JSON would spread one event over several lines, and only the
// first would carry the "data: " prefix.
QByteArray line(const QJsonObject &o) { return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n"; }

QJsonObject blockFrom(const QString &ip)
{
    return {{u"kind"_s, u"decision"_s}, {u"action"_s, u"block"_s}, {u"ip"_s, ip}, {u"country"_s, u"FR"_s},
            {u"severity"_s, u"high"_s}, {u"enforced"_s, true}, {u"rule"_s, u"sqli-union"_s},
            {u"path"_s, u"/login"_s}};
}

// The reference travels only inside the detail text, as in "(request ab12cd34)". The approval test
// expects that same reference in the decision, so changing this wording changes what can be read
// out of it.
QJsonObject approvalEvent(const QString &ref)
{
    return {{u"kind"_s, u"signal"_s}, {u"rule"_s, u"ADMIN-MONEY-APPROVAL"_s}, {u"severity"_s, u"critical"_s},
            {u"ip"_s, u"198.51.100.7"_s}, {u"detail"_s, u"Virement de 1 200 € (request "_s + ref + u")"_s}};
}

// One shield on loopback: its stream stays open for the test to write on; the rest answers
// from the lists the test sets. Every request is kept, to show what was (not) sent.
struct ScriptedShield {
    QJsonArray approvals;
    std::optional<QJsonArray> incidents;  // none: the shield keeps no register
    QByteArray me = R"({"device":{"prefs":{"block":true,"ban":true,"money":true}}})";
    bool revoked = false;  // this device was removed at the shield: 401 to everything
    QList<QPointer<Exchange>> streams;
    QList<QByteArray> requests;
    HttpsServer server;

    ScriptedShield()
    {
        server.setHandler([this](Exchange &ex) {
            const QByteArray path = ex.request().path();
            requests << ex.request().method + ' ' + path;
            if (revoked) {
                ex.json(401, R"({"error":"Appareil retiré"})");
            } else if (path == "/api/stream") {
                ex.begin(200, {{"Content-Type", "text/event-stream"}});
                streams << &ex;
            } else if (path == "/api/me") {
                ex.json(200, me);
            } else if (path == "/api/incidents" && incidents) {
                ex.json(200, QJsonDocument(QJsonObject{{u"enabled"_s, true}, {u"incidents"_s, *incidents}}).toJson());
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
    Shield record(const QString &label = u"Boutique"_s, const QString &kind = u"shield"_s) const
    {
        return Shield(server.base() + u"#dev-1"_s, server.base(), label, {}, u"dev-1"_s, u"key-1"_s, kind);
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

// Preferences whose quiet hours hold now (`holding`), or ended a minute ago.
QByteArray quietPrefs(bool holding)
{
    const QTime now = QDateTime::currentDateTimeUtc().time();
    const QTime to = holding ? now.addSecs(3600) : now.addSecs(-60);
    const QJsonObject prefs{{u"block"_s, true}, {u"ban"_s, true}, {u"money"_s, true},
                            {u"quiet_from"_s, quietTimeText(now.addSecs(-3600))}, {u"quiet_to"_s, quietTimeText(to)},
                            {u"utc_offset_minutes"_s, 0}};
    return QJsonDocument(QJsonObject{{u"device"_s, QJsonObject{{u"prefs"_s, prefs}}}}).toJson(QJsonDocument::Compact);
}

// Presses `label` in the dialog open over `window` (banners left by earlier tests may be over it).
bool answerDialog(QWidget *window, const QString &label)
{
    for (auto *dialog : window->findChildren<Ost::Dialog *>()) {
        if (dialog->isClosing())
            continue;
        for (auto *b : dialog->findChildren<Ost::Button *>()) {
            if (b->text() == label) {
                QTest::mouseClick(b, Qt::LeftButton);
                return true;
            }
        }
    }
    return false;
}

QString bannerTitle(QWidget *host)
{
    auto *shown = qobject_cast<InAppBanner *>(banner::current(host));
    auto *title = shown ? shown->findChild<Ost::Text *>(u"banner-title"_s) : nullptr;
    return title ? title->text() : QString();
}

// One call of the decision hook. The screen pointer is there to be compared with the screen on
// top, not to be used later: cleanup() pops the screens, and init() empties the list before the
// next test.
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
    void journalKeepsWhatTheRoutesHandled_data();
    void journalKeepsWhatTheRoutesHandled();
    void quietHoursEndSumUpWhatTheyHeld();
    void shownAgainSumsUpWhatCameWhileHidden();
    void removalForgetsItsEntries_data();
    void removalForgetsItsEntries();
    void journalButtonsOpenTheJournal_data();
    void journalButtonsOpenTheJournal();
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
    // A journal on disk, as the run's, for one test; gone at its cleanup.
    AlertJournal &useJournal();
    QList<JournalEntry> entriesOf(const QString &pairingId);
    // Watched from the next sync on, until the test's cleanup.
    void watch(const Shield &record);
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
    std::unique_ptr<QTemporaryDir> m_journalDir;
    std::unique_ptr<AlertJournal> m_journal;
    QList<Shield> m_added;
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
    // The hook captures this, so it is cleared before anything else is taken down.
    setDecisionHook({});
    // The routes were given the window and a notifier on the client connection, so they go before
    // both.
    m_routes.reset();
    delete m_root.data();
    m_server.stop();
    QDBusConnection::disconnectFromBus(u"client"_s);
    QDBusConnection::disconnectFromBus(u"server"_s);
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}

// Runs before each data row as well as each test, which is why the tests can expect exactly one
// call or one decision.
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
    for (const Shield &s : std::exchange(m_added, {}))
        testnet::await(m_store->remove(s.id()));
    if (auto *watch = static_cast<DesktopWatch *>(m_routes->push().watch()))
        testnet::await(watch->sync());  // their watchers go
    setAlertJournal(nullptr);
    m_journal.reset();
    m_journalDir.reset();
}

AlertJournal &TestAlertRoutes::useJournal()
{
    m_journalDir = std::make_unique<QTemporaryDir>();
    AlertJournalOptions options;
    options.batchDelay = 5ms;
    m_journal = std::make_unique<AlertJournal>(m_journalDir->path(), options);
    if (!QTest::qWaitFor([this] { return m_journal->state() != AlertJournal::State::Opening; }))
        qWarning("the journal did not open in time");
    setAlertJournal(m_journal.get());
    // As start-up does: the window shows.
    m_journal->setPresent(m_root->isVisible());
    return *m_journal;
}

QList<JournalEntry> TestAlertRoutes::entriesOf(const QString &pairingId)
{
    testnet::await(m_journal->flush());
    JournalQuery query;
    query.pairingId = pairingId;
    return testnet::await(m_journal->page(query)).entries;
}

void TestAlertRoutes::watch(const Shield &record)
{
    testnet::await(m_store->add(record, seal::generate()));
    m_added << record;
    testnet::await(static_cast<DesktopWatch *>(m_routes->push().watch())->sync());
}

// Activation is settled by the window system some time after the request, hence the wait: an event
// sent too early would find the root window still active and take the banner path.
void TestAlertRoutes::sendToBack()
{
    m_other->show();
    m_other->activateWindow();
    QTRY_VERIFY(!m_root->isActiveWindow());
}

// The other window is hidden first so that it cannot keep the activation.
void TestAlertRoutes::bringToFrontForTest()
{
    m_other->hide();
    m_root->activateWindow();
    QTRY_VERIFY(m_root->isActiveWindow());
}

void TestAlertRoutes::behindOtherWindowsAlertsNotify()
{
    sendToBack();
    // The counter runs on through the whole process, so the checks compare with a value taken just
    // before the event, not with zero.
    const int banners = banner::counter();
    m_shield->send(blockFrom(u"203.0.113.5"_s));
    QTRY_COMPARE(m_server.calls.size(), 1);
    const RecordedNotify &n = m_server.calls.first();
    QCOMPARE(n.appName, u"Dunmarel"_s);
    // The two code points are the regional indicator letters F and R, which together display as
    // the French flag: the event's country "FR".
    QCOMPARE(n.summary, u"\U0001F1EB\U0001F1F7 203.0.113.5 bloquée"_s);
    QCOMPARE(n.body, u"Boutique · France · sqli-union · /login"_s);
    // Actions are a flat list of pairs, key then label. "default" is the key for a click on the
    // notification itself.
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
    // No signal announces that a notification was not sent, so a stray one gets 200 ms to arrive
    // before the count is checked.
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
        // The poll row gives the id "0123abcd-9999-4000-8000-000000000001", and the hook is
        // expected to receive just "0123abcd".
        m_shield->approvals = {QJsonObject{{u"id"_s, ref + u"-9999-4000-8000-000000000001"_s},
                                           {u"status"_s, u"pending"_s}, {u"detail"_s, u"Virement"_s},
                                           {u"ip"_s, u"198.51.100.7"_s}}};
        // sync() is called on the concrete watcher, hence the cast. With the period set to one
        // hour, the timer does not bring in the list during the test.
        auto *watch = static_cast<DesktopWatch *>(m_routes->push().watch());
        testnet::await(watch->sync());
    } else {
        m_shield->send(approvalEvent(ref));
    }
    QTRY_COMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_server.calls.first().summary, u"Validation demandée · Boutique"_s);
    // Three pairs here against one for a block: the key played back below, "approve" or "reject",
    // is what sets the decision.
    QCOMPARE(m_server.calls.first().actions,
             (QStringList{u"default"_s, u"Voir"_s, u"approve"_s, u"Valider"_s, u"reject"_s, u"Refuser"_s}));

    QSignalSpy handled(m_routes.get(), &AlertRoutes::notificationHandled);
    m_server.invoke(m_server.calls.first().id, action);
    QTRY_COMPARE(handled.size(), 1);
    auto *screen = qobject_cast<ShieldScreen *>(m_root->navigator()->top());
    QVERIFY(screen);
    QCOMPARE(screen->tab(), 2);
    QCOMPARE(m_decisions.size(), 1);
    // The hook must get the very screen now on top, not just one for the same shield.
    QCOMPARE(m_decisions.first().screen, screen);
    QCOMPARE(m_decisions.first().ref, ref);
    QCOMPARE(m_decisions.first().approve, approve);
    // The notification alone decides nothing: the screen asks the device first.
    QTest::qWait(200);
    QCOMPARE(m_shield->decisions(), 0);
}

// What the gate made of each alert, through the real watcher and routes, in the journal's words.
void TestAlertRoutes::journalKeepsWhatTheRoutesHandled_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("outcomes");  // of the pairing's entries, newest first
    QTest::newRow("delivered") << u"block"_s << QStringList{u"Notifiée"_s};
    QTest::newRow("held by quiet hours") << u"quiet"_s << QStringList{u"Retenue (heures calmes)"_s};
    QTest::newRow("a repeat") << u"twice"_s << QStringList{u"Répétition ignorée"_s, u"Notifiée"_s};
    QTest::newRow("an incident opened") << u"incident"_s << QStringList{u"Notifiée"_s};
}

void TestAlertRoutes::journalKeepsWhatTheRoutesHandled()
{
    QFETCH(QString, what);
    QFETCH(QStringList, outcomes);
    if (!JournalDb::built())
        QSKIP("built without SQLite: no journal");
    useJournal();
    bringToFrontForTest();
    ScriptedShield shop;  // a gate of its own: the rate limit of the others' minute is not its
    shop.incidents = QJsonArray{};
    const Shield record = shop.record(u"Atelier"_s);
    if (what == u"quiet"_s)
        shop.me = quietPrefs(true);
    watch(record);
    QTRY_VERIFY(shop.watchStream());
    if (what == u"incident"_s) {
        shop.incidents = QJsonArray{QJsonObject{{u"id"_s, u"INC-9"_s}, {u"status"_s, u"open"_s},
                                                {u"title"_s, u"Fuite de données"_s}, {u"events"_s, 4}}};
        testnet::await(static_cast<DesktopWatch *>(m_routes->push().watch())->sync());
    } else {
        shop.send(blockFrom(u"203.0.113.40"_s));
        if (what == u"twice"_s)
            shop.send(blockFrom(u"203.0.113.40"_s));
    }
    QTRY_COMPARE(entriesOf(record.id()).size(), outcomes.size());
    const QList<JournalEntry> entries = entriesOf(record.id());
    QStringList said;
    for (const JournalEntry &e : entries)
        said << journalOutcomeText(e.outcome);
    QCOMPARE(said, outcomes);
    const JournalEntry &newest = entries.first();
    QCOMPARE(newest.pairingLabel, u"Atelier"_s);
    if (what == u"incident"_s) {
        // Its entry opens the incident.
        QCOMPARE(newest.kind, JournalKind::Incident);
        QCOMPARE(newest.reference, u"INC-9"_s);
        QCOMPARE(newest.title, u"Nouvel incident ouvert · Atelier"_s);
    } else {
        QCOMPARE(newest.kind, JournalKind::Attack);
        QCOMPARE(newest.reference, u"203.0.113.40"_s);
        QCOMPARE(newest.title, u"\U0001F1EB\U0001F1F7 203.0.113.40 bloquée"_s);
    }
}

// The quiet hours kept an alert back while the window showed; when a poll finds them over, one
// banner sums it up, and only once.
void TestAlertRoutes::quietHoursEndSumUpWhatTheyHeld()
{
    if (!JournalDb::built())
        QSKIP("built without SQLite: no journal");
    AlertJournal &journal = useJournal();
    bringToFrontForTest();
    ScriptedShield shop;
    shop.me = quietPrefs(true);
    const Shield record = shop.record(u"Atelier"_s);
    watch(record);
    QTRY_VERIFY(shop.watchStream());
    shop.send(blockFrom(u"203.0.113.41"_s));
    QTRY_COMPARE(entriesOf(record.id()).size(), 1);
    auto *routesWatch = static_cast<DesktopWatch *>(m_routes->push().watch());
    const int banners = banner::counter();
    testnet::await(routesWatch->sync());  // still quiet: nothing to say
    testnet::spin(100ms);
    QCOMPARE(banner::counter(), banners);

    shop.me = quietPrefs(false);
    testnet::await(routesWatch->sync());
    QTRY_COMPARE(banner::counter(), banners + 1);
    QCOMPARE(bannerTitle(m_root->messenger()->host()), u"1 alerte pendant votre absence"_s);
    QCOMPARE(testnet::await(journal.unseen()).alerts, 0);  // said, so seen
    testnet::await(routesWatch->sync());
    testnet::spin(100ms);
    QCOMPARE(banner::counter(), banners + 1);
    QCOMPARE(m_server.calls.size(), 0);  // it was never a notification
}

// Closed to the status icon, the window is away: what came then is summed up once when it is
// opened again, and a showing with nothing new says nothing.
void TestAlertRoutes::shownAgainSumsUpWhatCameWhileHidden()
{
    if (!JournalDb::built())
        QSKIP("built without SQLite: no journal");
    useJournal();
    bringToFrontForTest();
    AppExit::Options exitOptions;
    exitOptions.quit = [](int) {};
    AppExit appExit(exitOptions);
    appExit.watch(m_root);
    StatusIcon icon(m_root, &appExit, [] { return true; });
    desktopSettings().set({true, false});
    ScriptedShield shop;
    const Shield record = shop.record(u"Atelier"_s);
    watch(record);
    QTRY_VERIFY(shop.watchStream());
    shop.send(blockFrom(u"203.0.113.50"_s));  // seen: the window shows
    QTRY_COMPARE(entriesOf(record.id()).size(), 1);

    m_root->close();
    QVERIFY(icon.hiddenToIcon());
    shop.send(blockFrom(u"203.0.113.51"_s));
    shop.send(blockFrom(u"203.0.113.52"_s));
    shop.send(approvalEvent(u"cd34ef56"_s));
    QTRY_COMPARE(m_server.calls.size(), 3);
    QTRY_COMPARE(entriesOf(record.id()).size(), 4);
    const int banners = banner::counter();
    icon.openAction()->trigger();
    QTRY_VERIFY(m_root->isVisible());
    QTRY_COMPARE(banner::counter(), banners + 1);
    QCOMPARE(bannerTitle(m_root->messenger()->host()), u"3 alertes pendant votre absence, dont 1 validation en attente"_s);

    // Hidden and shown again with nothing new: nothing is said.
    m_root->close();
    QVERIFY(icon.hiddenToIcon());
    icon.openAction()->trigger();
    QTRY_VERIFY(m_root->isVisible());
    testnet::spin(200ms);
    QCOMPARE(banner::counter(), banners + 1);
    // Offscreen, a window shown again is the platform's active one without being told so
    // again: another window in front and back gives the activation back for the next tests.
    sendToBack();
    bringToFrontForTest();
}

// Each way of removing a pairing takes its journal entries with it, and only its own.
void TestAlertRoutes::removalForgetsItsEntries_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("the shield screen's alerts") << u"alerts"_s;
    QTest::newRow("a revoked shield") << u"revoked"_s;
    QTest::newRow("a hosted account's overview") << u"cloud"_s;
}

void TestAlertRoutes::removalForgetsItsEntries()
{
    QFETCH(QString, where);
    if (!JournalDb::built())
        QSKIP("built without SQLite: no journal");
    AlertJournal &journal = useJournal();
    bringToFrontForTest();
    ScriptedShield gone;
    gone.revoked = where == u"revoked"_s;
    const Shield record = gone.record(u"Atelier"_s, where == u"cloud"_s ? u"cloud"_s : u"shield"_s);
    testnet::await(m_store->add(record, seal::generate()));
    m_added << record;
    for (const Shield &s : {record, m_shield->record()}) {
        JournalEntry e;
        e.time = QDateTime::currentDateTimeUtc();
        e.pairingId = s.id();
        e.pairingLabel = s.label();
        e.kind = JournalKind::Attack;
        e.title = u"bloquée"_s;
        journal.record(e);
    }
    QCOMPARE(entriesOf(record.id()).size(), 1);
    QVERIFY(openPairing(record, *m_store, m_root->sessions(), 0));
    QWidget *screen = m_root->navigator()->top();
    if (where == u"alerts"_s) {
        auto *shield = qobject_cast<ShieldScreen *>(screen);
        QVERIFY(shield && shield->wide());
        shield->selectSide(5);
        AlertsView *view = nullptr;
        QTRY_VERIFY((view = screen->findChild<AlertsView *>()) && view->removeRow() && view->removeRow()->isVisible());
        QTest::mouseClick(view->removeRow(), Qt::LeftButton);
        QTRY_VERIFY(!m_root->findChildren<Ost::Dialog *>().isEmpty());
        QVERIFY(answerDialog(m_root, u"Retirer"_s));
    } else if (where == u"revoked"_s) {
        auto *shield = qobject_cast<ShieldScreen *>(screen);
        QTRY_VERIFY(shield->revokedView());
        QTest::mouseClick(shield->revokedView()->removeButton(), Qt::LeftButton);
    } else {
        auto *cloud = qobject_cast<CloudScreen *>(screen);
        QVERIFY(cloud);
        cloud->askRemove();
        QTRY_VERIFY(!m_root->findChildren<Ost::Dialog *>().isEmpty());
        QVERIFY(answerDialog(m_root, u"Retirer"_s));
    }
    QTRY_COMPARE(m_root->navigator()->depth(), 1);
    QVERIFY(testnet::await(m_store->all()).size() == 1);
    QTRY_VERIFY(entriesOf(record.id()).isEmpty());
    QCOMPARE(entriesOf(m_shield->record().id()).size(), 1);
}

// Each journal button opens the journal: the home top bar's on every pairing's alerts, the shield
// screen's and the hosted account's on that pairing's alone; by a click, by Tab then Space or
// Enter, and by the press of assistive technology.
void TestAlertRoutes::journalButtonsOpenTheJournal_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("how");
    for (const QString &where : {u"home"_s, u"shield"_s, u"cloud"_s}) {
        for (const QString &how : {u"click"_s, u"Tab, Space"_s, u"Tab, Enter"_s, u"press action"_s})
            QTest::newRow(qPrintable(where + u", "_s + how)) << where << how;
    }
}

void TestAlertRoutes::journalButtonsOpenTheJournal()
{
    QFETCH(QString, where);
    QFETCH(QString, how);
    if (!JournalDb::built())
        QSKIP("built without SQLite: no journal");
    AlertJournal &journal = useJournal();
    bringToFrontForTest();
    ScriptedShield hosted;
    const Shield account = hosted.record(u"Espace"_s, u"cloud"_s);
    testnet::await(m_store->add(account, seal::generate()));
    m_added << account;
    const Shield shop = m_shield->record();
    for (const Shield &s : {shop, account}) {
        JournalEntry e;
        e.time = QDateTime::currentDateTimeUtc();
        e.pairingId = s.id();
        e.pairingLabel = s.label();
        e.kind = JournalKind::Attack;
        e.title = u"bloquée"_s;
        journal.record(e);
    }
    testnet::await(journal.flush());

    QPointer<QAbstractButton> button;
    std::optional<Shield> only;
    if (where == u"home"_s) {
        auto *home = m_root->findChild<HomeScreen *>();
        QVERIFY(home);
        button = home->journalButton();
    } else {
        only = where == u"cloud"_s ? account : shop;
        QVERIFY(openPairing(*only, *m_store, m_root->sessions(), 0));
        QTRY_COMPARE(m_root->navigator()->depth(), 2);
        if (auto *shield = qobject_cast<ShieldScreen *>(m_root->navigator()->top()))
            QTRY_VERIFY((button = shield->journalButton()));
        else if (auto *cloud = qobject_cast<CloudScreen *>(m_root->navigator()->top()))
            button = cloud->journalButton();
    }
    QVERIFY(button);
    QTRY_VERIFY(button->isVisible());
    QCOMPARE(a11ycheck::nameOf(button), QString::fromUtf16(journalTitle));
    const int depth = m_root->navigator()->depth();
    if (how == u"click"_s) {
        QTest::mouseClick(button, Qt::LeftButton);
    } else if (how == u"press action"_s) {
        a11ycheck::press(button);
    } else {
        QVERIFY(a11ycheck::tabTo(m_root, [&](QWidget *w) { return w == button; }));
        QTest::keyClick(button, how.endsWith(u"Space"_s) ? Qt::Key_Space : Qt::Key_Return);
    }
    QTRY_COMPARE(m_root->navigator()->depth(), depth + 1);
    auto *screen = qobject_cast<JournalScreen *>(m_root->navigator()->top());
    QVERIFY(screen);
    QTRY_VERIFY(!screen->searching());
    QStringList shown;
    for (const JournalEntry &e : screen->rows()->model().entries())
        shown << e.pairingId;
    shown.sort();
    if (!only) {
        // Every pairing, and the pairing filter is free.
        QVERIFY(screen->query().pairingId.isEmpty());
        QVERIFY(screen->pairingChip());
        QStringList all{shop.id(), account.id()};
        all.sort();
        QCOMPARE(shown, all);
    } else {
        // That pairing only, named under the title, and no filter to leave it.
        QCOMPARE(screen->query().pairingId, only->id());
        QVERIFY(!screen->pairingChip());
        auto *subtitle = screen->findChild<Ost::Text *>(u"journalPairing"_s);
        QVERIFY(subtitle);
        QCOMPARE(subtitle->text(), only->label());
        QCOMPARE(shown, QStringList{only->id()});
    }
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

    // One spy counts all three toggles. Each click is followed by a wait for the next count, 1, 2,
    // then 3, because the stored entry and the file are read only once the change has settled.
    QSignalSpy settled(sheet, &SettingsSheet::settled);
    sheet->keepWatchingRow()->toggle()->click();
    QTRY_COMPARE(settled.size(), 1);
    QVERIFY(desktopSettings().current().keepWatching);
    // The pair is keepWatching, then launch at login; the second value turns true only after the
    // other row is clicked.
    QCOMPARE(DesktopSettings::fromJsonText(m_memory->entries().value(u"settings"_s)),
             (DesktopSettings{true, false}));

    const QString entry = m_config.path() + u"/autostart/app.dunmarel.Dunmarel.desktop"_s;
    sheet->launchAtLoginRow()->toggle()->click();
    QTRY_COMPARE(settled.size(), 2);
    QVERIFY(QFile::exists(entry));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Compares a whole line, so an Exec value with something added after the program path would
    // fail.
    QVERIFY2(text.split(u'\n').contains(u"Exec="_s + QCoreApplication::applicationFilePath()), qPrintable(text));
    QVERIFY(text.startsWith(u"[Desktop Entry]\n"_s));
    QCOMPARE(DesktopSettings::fromJsonText(m_memory->entries().value(u"settings"_s)), (DesktopSettings{true, true}));

    sheet->launchAtLoginRow()->toggle()->click();
    QTRY_COMPARE(settled.size(), 3);
    // Switching off removes the file itself; an entry left in place but marked as disabled would
    // not pass.
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(DesktopSettings::fromJsonText(m_memory->entries().value(u"settings"_s)), (DesktopSettings{true, false}));

    // A new sheet reads what was kept.
    sheet->close();
    // The sheet goes away after close() returns, so the test waits until the home screen has let
    // go of it before opening another.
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
    // Taken before the attempt, to show that a failed change leaves the stored settings exactly as
    // they were.
    const QString before = m_memory->entries().value(u"settings"_s);
    home->openSettingsSheet();
    auto *sheet = qobject_cast<SettingsSheet *>(home->sheet());
    QVERIFY(sheet);
    QSignalSpy settled(sheet, &SettingsSheet::settled);
    // Besides keeping the warning out of the log, this makes the test fail if the warning never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^login entry not changed: "_s));
    sheet->launchAtLoginRow()->toggle()->click();
    // The signal is emitted after a failure too, so it marks the end of the attempt, not its
    // success.
    QTRY_COMPARE(settled.size(), 1);
    QVERIFY(!sheet->launchAtLoginRow()->isChecked());
    QCOMPARE(m_memory->entries().value(u"settings"_s), before);
    QVERIFY(QFileInfo(blocked.path() + u"/autostart"_s).isFile());
    // The variable holds for the whole process, and the blocked folder is deleted when this
    // function returns, so the shared folder is put back.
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
    // A window and an empty store of its own, so that ending it leaves the shared root window and
    // its watcher alone.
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
    // Deletion on close waits for the event loop, so the pointer turns null a little later.
    QTRY_VERIFY(!watched);
    // Comparing the whole list checks two things at once: the status is 0 and the end was asked
    // for exactly once.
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
    // Confirms the starting point: the window is alive but hidden. Without this, a window already
    // gone after close() would pass the later check for the wrong reason.
    QVERIFY(watched && icon.hiddenToIcon());
    // Both paths must get past the setting that keeps the watchers running: the hidden window is
    // really destroyed and quit is called once with 0.
    if (viaQuit)
        icon.quitAction()->trigger();
    else
        appExit.request();
    QTRY_VERIFY(!watched);
    QCOMPARE(quits, (QList<int>{0}));
}

QTEST_MAIN(TestAlertRoutes)
#include "test_alert_routes.moc"
