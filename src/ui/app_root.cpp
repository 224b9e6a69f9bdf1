#include "ui/app_root.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "base/errors.h"
#include "journal/alert_journal.h"
#include "platform/gui/titlebar.h"
#include "sessions/session_registry.h"
#include "ui/app_exit.h"
#include "ui/banner.h"
#include "ui/desktop_share.h"
#include "ui/home/home_screen.h"
#include "ui/journal/journal_screen.h"
#include "ui/kit/feedback.h"
#include "ui/navigation.h"
#include "ui/router.h"

namespace {

// Calls refresh() on every visible widget of `page` that offers it (the pull-to-refresh areas).
void refreshVisibleIn(QWidget *page)
{
    if (!page)
        return;
    QList<QWidget *> targets = page->findChildren<QWidget *>();
    // findChildren() searches all levels below the page but leaves out the page itself, which may
    // be refreshable too.
    targets.prepend(page);
    // Widgets on a hidden tab or page fail isVisible() and are not reloaded. refresh() is called
    // by name, so a widget that sets the property must declare it as a slot or invokable method.
    for (QWidget *w : targets)
        if (w->property("dunmarelRefreshable").toBool() && w->isVisible())
            QMetaObject::invokeMethod(w, "refresh");
}

}  // namespace

OstrevaneApp::OstrevaneApp(std::shared_ptr<ShieldStore> store, bool ephemeralStore, QWidget *parent,
                           SecureStoreRecovery *recovery, std::shared_ptr<SessionRegistry> sessions)
    : QMainWindow(parent), m_store(std::move(store)),
      m_sessions(sessions ? std::move(sessions) : std::make_shared<SessionRegistry>()), m_ephemeral(ephemeralStore)
{
    setWindowTitle(QStringLiteral("Dunmarel"));
    setMinimumSize(900, 600);
    installIncidentScreens();

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(central);
    layout->addWidget(m_stack);
    setCentralWidget(central);

    auto *home = new HomeScreen(*m_store, *m_sessions, ephemeralStore);
    if (recovery)
        home->setStoreRecovery(recovery);
    m_stack->addWidget(home);
    m_navigator = new Navigator(m_stack, this);
    m_messenger = new Messenger(central, this);

    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    connect(esc, &QShortcut::activated, this, &OstrevaneApp::escape);
    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    f5->setContext(Qt::WindowShortcut);
    connect(f5, &QShortcut::activated, this, &OstrevaneApp::refreshVisible);
}

OstrevaneApp::~OstrevaneApp() = default;

void OstrevaneApp::escape()
{
    // Innermost first: an open dialog or sheet, else the pushed screen.
    const QList<Ost::Overlay *> open = Ost::Overlay::openIn(this);
    // One press closes one layer: with a sheet open over a pushed screen, the first Escape closes
    // the sheet and the second pops the screen.
    if (!open.isEmpty()) {
        open.last()->close(0);
        return;
    }
    m_navigator->pop();
}

void OstrevaneApp::refreshVisible() { refreshVisibleIn(m_navigator->top()); }

bool OstrevaneApp::mayClose()
{
    QPointer<OstrevaneApp> self(this);
    return m_navigator->mayLeaveAll([self] {
        // Another page may hold unsaved work too: it asks in turn.
        if (self && self->mayClose())
            self->close();
    });
}

void OstrevaneApp::closeEvent(QCloseEvent *event)
{
    // The user closing the window is asked about unsaved work; an end asked for goes through.
    if (!property(endAskedProperty).toBool() && !mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void OstrevaneApp::bringToFront(const QString &activationToken)
{
    // Qt's Wayland backend hands the compositor the token it finds there when activating.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    // Clears only the minimized bit, so a maximized or full-screen window comes back as it was.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void OstrevaneApp::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyTitleBarTheme(windowHandle());
    QMainWindow::changeEvent(event);
}

bool OstrevaneApp::event(QEvent *event)
{
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show)
        applyTitleBarTheme(windowHandle());
    // The alert journal knows whether the user is there: what comes while the window does not
    // show is news for later, summed up when it shows again.
    if (event->type() == QEvent::Hide) {
        m_hiddenOnce = true;
        journalWindowHidden();
    } else if (event->type() == QEvent::Show && m_hiddenOnce) {
        journalWindowShown(*m_store, *m_sessions);
    } else if (event->type() == QEvent::Show) {
        if (AlertJournal *journal = alertJournal())
            journal->setPresent(true);  // the first showing of the run: nothing to sum up yet
    }
    return QMainWindow::event(event);
}

void openShield(const Shield &shield, ShieldStore &store, SessionRegistry &sessions, int tab,
                const std::optional<QString> &app)
{
    openPairing(shield, store, sessions, tab, app);
}

bool inAppAlert(const Shield &shield, const Alert &alert, ShieldStore &store, SessionRegistry &sessions)
{
    Messenger *messenger = Messenger::root();
    if (!messenger || !messenger->mounted())
        return false;
    const bool shownLive = alert.kind == QLatin1String("incident") || alert.kind == QLatin1String("quota");
    if (shownLive && sessions.liveOnScreen(shield.id()))
        return true;

    // A cloud notice names its project in the detail; a shield never opens one.
    std::optional<QString> app;
    if (shield.cloud() && !alert.detail.isEmpty())
        app = alert.detail;
    ShieldStore *storePtr = &store;  // the run's store outlives every banner
    QPointer<SessionRegistry> registry(&sessions);
    showInAppBanner(messenger, shield, alert, [shield, storePtr, registry, app] {
        if (registry)
            openShield(shield, *storePtr, *registry, 2, app);
    });
    return true;
}

QCoro::Task<void> openFromNotification(QString pairingId, ShieldStore &store, SessionRegistry &sessions)
{
    QPointer<SessionRegistry> registry(&sessions);
    try {
        // The readable pairings: a damaged record elsewhere in the list does not stop this one.
        const StoredPairings found = co_await store.load();
        for (const Shield &s : found.shields) {
            if (s.id() == pairingId) {
                if (registry)
                    openShield(s, store, *registry, 2);
                co_return;
            }
        }
    } catch (...) {
        qWarning("notification open failed: %s", qPrintable(describeException(std::current_exception())));
    }
}

