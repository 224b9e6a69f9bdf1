#include "ui/app_main.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "base/analytics.h"
#include "base/errors.h"
#include "platform/exit_signals.h"
#include "platform/gui/font_config.h"
#include "platform/memory_store.h"
#include "platform/secure_store.h"
#include "platform/single_instance.h"
#include "platform/store_thread.h"
#include "sessions/session_registry.h"
#include "store/shield_store.h"
#include "store/store_migration.h"
#include "store/tracked_store.h"
#include "ui/alert_routes.h"
#include "ui/app_exit.h"
#include "ui/app_root.h"
#include "ui/home/home_screen.h"
#include "ui/kit/styles.h"
#include "ui/kit/theme.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifndef DUNMAREL_APP_ID
#define DUNMAREL_APP_ID "app.dunmarel.Dunmarel"  // the build names it; this is its usual value
#endif

bool displayAvailable()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;  // an explicit platform (offscreen, vnc, ...) brings its own display
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

namespace {

QPointer<OstrevaneApp> g_root;
QPointer<AppExit> g_exit;
struct FrontRequest {
    int arguments = 0;
    QString activationToken;
};
std::optional<FrontRequest> g_frontRequested;  // a later launch came before the window

// A later launch brings the window to the front, or has it come there once it exists.
void bringRootToFront(FrontRequest request)
{
    if (!g_root) {
        g_frontRequested = std::move(request);
        return;
    }
    g_root->bringToFront(request.activationToken);
    qInfo("dunmarel: brought to the front by a later launch (%d arguments)", request.arguments);
}

// Loads the text faces (the font database's first look at the system's fonts, then each face
// and size the home screen uses, those of its welcome panel first, then those of its cards)
// while the store is still answering: a store with pairings to read answers late. Once it has answered, the rest waits for first use: a face made then would only
// hold the first frame back, and the screen tree makes those it needs. Nothing here belongs to
// the screen tree.
void warmTextFaces(const StoreThread &store)
{
    const QList<QFont> faces = {
        Ost::text(Ost::TextRole::BodyMedium).font(),
        Ost::text(Ost::TextRole::DisplaySmall).font(),
        Ost::text(Ost::TextRole::BodyLarge).font(),
        Ost::ButtonStyle::standard().label.font(),
        Ost::text(Ost::TextRole::TitleLarge).font(),
        Ost::text(Ost::TextRole::BodySmall).font(),
        Ost::text(Ost::TextRole::LabelLarge).font(),
        Ost::text(Ost::TextRole::BodyMedium).withWeight(500).font(),
        Ost::text(Ost::TextRole::BodyMedium).withWeight(600).font(),
        // A card's address, product and figures: its monospace faces are registered on the way.
        Ost::label().font(),
        Ost::label(std::nullopt, 10.5).font(),
        Ost::label(std::nullopt, 10).font(),
        Ost::figure(std::nullopt, 24).font(),
    };
    for (const QFont &face : faces) {
        if (store.answered())
            return;
        QFontMetricsF(face).horizontalAdvance(QStringLiteral("Dunmarel"));
    }
}

// The home screen asks for its list as it is built, and the store most often answers within a
// few milliseconds: the window then appears with the list rather than with a spinner that is
// replaced a moment later. A slow or failing store holds it back no longer than this.
constexpr std::chrono::milliseconds kShowWithoutListAfter{100};

void showWithHomeContent(OstrevaneApp *root)
{
    auto show = [root = QPointer<OstrevaneApp>(root)] {
        if (root && !root->isVisible())
            root->show();
    };
    auto *home = root->findChild<HomeScreen *>();
    if (!home || home->body() != HomeScreen::Body::Loading) {
        show();
        return;
    }
    QObject::connect(home, &HomeScreen::listShown, root, show, Qt::SingleShotConnection);
    QTimer::singleShot(kShowWithoutListAfter, Qt::PreciseTimer, root, show);
}

// Steps before the first frame: the store, then the stored consent; then the screen tree.
QCoro::Task<void> startUp(StoreThread &storeThread)
{
    OpenedSecureStore opened = co_await storeThread.opened();
    // Kept in memory for now, on this thread (nothing is written yet): the secure store is asked
    // again while the program runs.
    SecureStoreRecovery *recovery = nullptr;
    if (opened.ephemeral) {
        auto memory = std::make_shared<MemoryStore>();
        auto fallback = std::make_shared<FallbackStore>(memory);
        opened.store = fallback;
        recovery = new SecureStoreRecovery(fallback, [] { return reopenSecureStore(); },
                                           SecureStoreRecovery::kDefaultInterval, qApp);
    }
    // Counted, so the run's end lets pending writes finish.
    auto tracked = std::make_shared<TrackedStore>(opened.store);
    opened.store = tracked;
    if (g_exit)
        g_exit->setStore(tracked);
    auto store = std::make_shared<ShieldStore>(opened.store);
    // Beside the store: the one live session of each pairing, for the screens and the watch.
    auto sessions = std::make_shared<SessionRegistry>();
    try {
        co_await Analytics::instance().load(opened.store);
    } catch (...) {
        // Consent stays unset: nothing is ever reported without it.
        qWarning("analytics consent unreadable: %s", qPrintable(describeException(std::current_exception())));
    }

    if (g_exit && g_exit->ending())
        co_return;  // closed while starting: no window
    auto *root = new OstrevaneApp(store, opened.ephemeral, nullptr, recovery, std::move(sessions));
    root->setAttribute(Qt::WA_DeleteOnClose);
    g_root = root;
    root->setGeometry(10, 10, 1280, 800);
    if (g_exit)
        g_exit->watch(root);
    showWithHomeContent(root);
    if (std::optional<FrontRequest> request = std::exchange(g_frontRequested, std::nullopt))
        bringRootToFront(std::move(*request));
    // Alerts and notifications are set up after the first frame.
    startAlertRoutes(root, store, g_exit);
}

// One run per user: a later launch hands its arguments to this one and leaves. Returns the
// exit status for a launch that must not run, nothing for the one that runs.
std::optional<int> claimInstance(SingleInstance &instance)
{
    switch (instance.claim(QCoreApplication::arguments().mid(1))) {
    case SingleInstance::Role::Primary:
        QObject::connect(&instance, &SingleInstance::received,
                         [](const QStringList &arguments, const QString &token) {
                             bringRootToFront({int(arguments.size()), token});
                         });
        return std::nullopt;
    case SingleInstance::Role::HandedOff:
        return 0;
    case SingleInstance::Role::Failed:
        break;
    }
    std::fprintf(stderr, "Dunmarel is already running but does not answer: %s\n", qPrintable(instance.error()));
    return 1;
}

}  // namespace

int runApp(int argc, char **argv)
{
#if defined(__GLIBC__)
    // One heap for every thread: the helper threads (secure store, D-Bus, the painter's pool)
    // allocate little and rarely, and an arena of their own each would keep pages resident for
    // that little. Set before any thread starts.
    mallopt(M_ARENA_MAX, 1);
#endif
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "Dunmarel needs a graphical display, and none was found (DISPLAY and "
                     "WAYLAND_DISPLAY are not set).\n");
        return 2;
    }
    // The font configuration is read while the application object comes up.
    FontConfigWarmUp fontConfig;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dunmarel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Dunmarel"));
    QApplication::setDesktopFileName(QStringLiteral(DUNMAREL_APP_ID));
    SingleInstance instance;
    if (const std::optional<int> status = claimInstance(instance))
        return *status;
    // The secure store's first answer is the longest wait of start-up: it is asked first, on a
    // thread of its own (its event loop needs the application object), so it proceeds while
    // the fonts, palette and window are set up. The thread ends before the application object.
    auto storeThread = std::make_unique<StoreThread>(
        SecureStoreOptions{}, QStringList{securekeys::analytics, securekeys::shields, securekeys::setAside(1)});
    // Closing the window, SIGTERM and SIGINT end the run alike, once the store is done.
    QApplication::setQuitOnLastWindowClosed(false);
    AppExit appExit;
    appExit.setInstance(&instance);
    g_exit = &appExit;
    ExitSignals exitSignals;
    QObject::connect(&exitSignals, &ExitSignals::received, &appExit, &AppExit::request);
    Ost::initTheme();
    warmTextFaces(*storeThread);

    QTimer::singleShot(0, &app, [thread = storeThread.get()] {
        [](StoreThread &storeThread) -> QCoro::Task<void> {
            try {
                co_await startUp(storeThread);
            } catch (...) {
                std::fprintf(stderr, "Dunmarel could not start: %s\n",
                             qPrintable(describeException(std::current_exception())));
                QCoreApplication::exit(1);
            }
        }(*thread);
    });
    const int status = app.exec();
    storeThread.reset();
    return status;
}
