#include "ui/app_main.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "analytics.h"
#include "errors.h"
#include "platform/store_thread.h"
#include "storage.h"
#include "ui/app_root.h"
#include "ui/home/home_screen.h"
#include "ui/kit/theme.h"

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

// Loads the text faces (the font database's first look at the system's fonts, then each weight's
// face and shaper) while the store is still answering: the first screen measures its text with
// them. Nothing here belongs to the screen tree.
void warmTextFaces()
{
    for (const int weight : {400, 500, 600})
        QFontMetricsF(Ost::text(Ost::TextRole::BodyMedium).withWeight(weight).font())
            .horizontalAdvance(QStringLiteral("Dunmarel"));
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
    auto store = std::make_shared<ShieldStore>(opened.store);
    try {
        co_await Analytics::instance().load(opened.store);
    } catch (...) {
        // Consent stays unset: nothing is ever reported without it.
        qWarning("analytics consent unreadable: %s", qPrintable(describeException(std::current_exception())));
    }

    auto *root = new OstrevaneApp(store, opened.ephemeral);
    root->setAttribute(Qt::WA_DeleteOnClose);
    g_root = root;
    root->setGeometry(10, 10, 1280, 800);
    showWithHomeContent(root);
    // Alerts and notifications are set up after the first frame; that work arrives with the
    // background watchers.
}

}  // namespace

int runApp(int argc, char **argv)
{
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "Dunmarel needs a graphical display, and none was found (DISPLAY and "
                     "WAYLAND_DISPLAY are not set).\n");
        return 2;
    }
    QApplication app(argc, argv);
    // The secure store's first answer is the longest wait of start-up: it is asked first, on a
    // thread of its own (its event loop needs the application object), so it proceeds while
    // the fonts, palette and window are set up. The thread ends before the application object.
    auto storeThread = std::make_unique<StoreThread>(
        SecureStoreOptions{}, QStringList{securekeys::analytics, securekeys::shields});
    QApplication::setApplicationName(QStringLiteral("Dunmarel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Dunmarel"));
    QApplication::setDesktopFileName(QStringLiteral("dunmarel"));
    Ost::initTheme();
    warmTextFaces();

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
