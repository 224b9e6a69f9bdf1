#include "ui/alert_routes.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "base/desktop_settings.h"
#include "base/errors.h"
#include "journal/alert_journal.h"
#include "platform/notifier.h"
#include "sessions/session_registry.h"
#include "ui/app_exit.h"
#include "ui/app_root.h"
#include "ui/home/home_screen.h"
#include "ui/journal/journal_screen.h"
#include "ui/kit/frames.h"
#include "ui/navigation.h"
#include "ui/router.h"
#include "ui/shield/shield_screen.h"
#include "ui/status_icon.h"

using namespace Qt::StringLiterals;

namespace {

// By default the shield screen the notification opened runs the card's own flow: the dialog,
// then the device's confirmation for an approval. Tests put their own hook in.
DecisionHook &hookSlot()
{
    // Does nothing when the screen it is given is not a ShieldScreen.
    static DecisionHook hook = [](QWidget *screen, const QString &ref, bool approve) {
        if (auto *shield = qobject_cast<ShieldScreen *>(screen))
            shield->requestDecision(ref, approve);
    };
    return hook;
}

}  // namespace

void setDecisionHook(DecisionHook hook) { hookSlot() = std::move(hook); }
const DecisionHook &decisionHook() { return hookSlot(); }

AlertRoutes::AlertRoutes(OstrevaneApp *root, std::shared_ptr<ShieldStore> store, AlertRoutesOptions options,
                         QObject *parent)
    : QObject(parent), m_root(root), m_store(std::move(store)),
      m_sessions(root ? root->sharedSessions() : std::make_shared<SessionRegistry>())
{
    PushPlatform platform;
    platform.notifier = options.notifier ? std::move(options.notifier) : makeLocalNotifier();
    QPointer<OstrevaneApp> window = root;
    // Behind other windows, minimised or hidden to the status icon: a notification.
    platform.foreground = [window] {
        return window && window->isVisible() && !window->isMinimized() && window->isActiveWindow();
    };
    // A delivered alert reloads the views of its own pairing only.
    platform.refresh = [sessions = m_sessions.get()](const QString &pairingId) { sessions->refresh(pairingId); };
    platform.watch = [this, watchOptions = options.watch,
                      sessions = m_sessions](ShieldStore &s, AlertSink sink) -> std::unique_ptr<AlertWatch> {
        auto watch = std::make_unique<DesktopWatch>(s, *sessions, std::move(sink), watchOptions);
        connect(watch.get(), &DesktopWatch::quietHoursEnded, this, &AlertRoutes::quietHoursEnded);
        return watch;
    };
    m_push = std::make_unique<Push>(std::move(platform));
    // Every alert the gates saw, held back or not, with where it went.
    connect(m_push.get(), &Push::alertHandled, this, [](const AlertReport &report) { recordAlert(report); });
}

AlertRoutes::~AlertRoutes() = default;

QCoro::Task<void> AlertRoutes::start()
{
    QPointer<AlertRoutes> self(this);
    std::shared_ptr<ShieldStore> store = m_store;
    try {
        const DesktopSettings settings = co_await loadDesktopSettings(store->secure());
        if (!self)
            co_return;
        desktopSettings().set(settings);
    } catch (...) {
        qWarning("settings unreadable: %s", qPrintable(describeException(std::current_exception())));
    }
    if (!self)
        co_return;
    ShieldStore *storePtr = store.get();
    SessionRegistry *sessions = m_sessions.get();  // held by these routes for as long as Push runs
    const InAppAlert banner = [storePtr, sessions](const Shield &shield, const Alert &alert) {
        return inAppAlert(shield, alert, *storePtr, *sessions);
    };
    const OpenPairing opener = [self](const QString &payload, const QString &action) {
        if (self)
            self->open(payload, action);
    };
    try {
        co_await m_push->init(*store, banner, opener);
    } catch (...) {
        qWarning("alerts not started: %s", qPrintable(describeException(std::current_exception())));
    }
    if (self)
        m_started = true;
}

void AlertRoutes::quietHoursEnded()
{
    // Hidden or minimised, the user is still away: the window's showing will tell them.
    if (m_root && m_root->isVisible() && !m_root->isMinimized())
        journalWindowShown(*m_store, *m_sessions);
}

QCoro::Task<void> AlertRoutes::open(QString payload, QString action)
{
    QPointer<AlertRoutes> self(this);
    std::shared_ptr<ShieldStore> store = m_store;
    try {
        const NotificationTarget target = parseNotificationPayload(payload);
        // The readable pairings: a damaged record elsewhere does not stop this one.
        const StoredPairings found = co_await store->load();
        if (!self)
            co_return;
        for (const Shield &shield : found.shields) {
            if (shield.id() != target.pairingId)
                continue;
            if (m_root)
                m_root->bringToFront();
            if (!openPairing(shield, *store, *m_sessions, 2))
                break;
            const bool decide = action == u"approve"_s || action == u"reject"_s;
            if (decide && !target.approvalRef.isEmpty() && decisionHook())
                decisionHook()(Navigator::root()->top(), target.approvalRef, action == u"approve"_s);
            break;
        }
    } catch (...) {
        qWarning("notification open failed: %s", qPrintable(describeException(std::current_exception())));
    }
    if (self)
        Q_EMIT notificationHandled();
}

namespace {

constexpr std::chrono::milliseconds firstFrameFallback{2000};

}  // namespace

void startAlertRoutes(OstrevaneApp *root, std::shared_ptr<ShieldStore> store, AppExit *exit)
{
    new StatusIcon(root, exit, {}, qApp);
    AlertRoutesOptions options;
    // Pairings kept in memory for this run say nothing of those an earlier run left.
    options.watch.lastingStore = !(root && root->ephemeralStore());
    auto *routes = new AlertRoutes(root, store, std::move(options), qApp);
    auto journal = std::make_shared<QPointer<AlertJournal>>();
    // The watchers stop with the run, before the network goes; then the journal writes what
    // waits and closes.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, routes, [routes, journal] {
        routes->push().stopWatch();
        if (AlertJournal *j = journal->data()) {
            setAlertJournal(nullptr);
            delete j;
        }
    });
    // The journal's file is opened off the first frame, and before the watchers start, so that
    // their first alerts and their first read of the pairings find it.
    QPointer<OstrevaneApp> window(root);
    auto once = std::make_shared<std::function<void()>>([window, routes = QPointer<AlertRoutes>(routes), journal] {
        if (!routes || QCoreApplication::closingDown())
            return;
        auto *j = new AlertJournal(AlertJournal::defaultFolder());
        *journal = j;
        setAlertJournal(j);
        if (window) {
            j->setPresent(window->isVisible() && !window->isMinimized());
            if (auto *home = window->findChild<HomeScreen *>())
                home->watchJournal(j);
        }
        [](QPointer<AlertRoutes> r) -> QCoro::Task<void> {
            if (r)
                co_await r->start();
        }(routes);
    });
    const auto fire = [once] {
        if (std::function<void()> then = std::exchange(*once, {}))
            then();
    };
    if (root)
        Ost::whenDrawn(root, fire);
    // A window mapped minimised is never exposed: after a while, all the same.
    QTimer::singleShot(firstFrameFallback, qApp, fire);
}
