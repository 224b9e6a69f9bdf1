#include "ui/app_main.h"

#include <QApplication>
#include <QFont>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "analytics.h"
#include "errors.h"
#include "platform/secure_store.h"
#include "platform/memory_store.h"
#include "storage.h"
#include "store_migration.h"
#include "ui/app_root.h"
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

// Steps before the first frame: the store, then the stored consent; then the screen tree.
QCoro::Task<void> startUp(std::shared_ptr<QCoro::Task<OpenedSecureStore>> opening)
{
    OpenedSecureStore opened = co_await std::move(*opening);
    // Kept in memory for now: the secure store is asked again while the program runs.
    SecureStoreRecovery *recovery = nullptr;
    if (auto memory = std::dynamic_pointer_cast<MemoryStore>(opened.store); opened.ephemeral && memory) {
        auto fallback = std::make_shared<FallbackStore>(memory);
        opened.store = fallback;
        recovery = new SecureStoreRecovery(fallback, [] { return reopenSecureStore(); },
                                           SecureStoreRecovery::kDefaultInterval, qApp);
    }
    auto store = std::make_shared<ShieldStore>(opened.store);
    try {
        co_await Analytics::instance().load(opened.store);
    } catch (...) {
        // Consent stays unset: nothing is ever reported without it.
        qWarning("analytics consent unreadable: %s", qPrintable(describeException(std::current_exception())));
    }

    auto *root = new OstrevaneApp(store, opened.ephemeral, nullptr, recovery);
    root->setAttribute(Qt::WA_DeleteOnClose);
    g_root = root;
    root->setGeometry(10, 10, 1280, 800);
    root->show();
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
    QApplication::setApplicationName(QStringLiteral("Dunmarel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Dunmarel"));
    QApplication::setDesktopFileName(QStringLiteral("dunmarel"));
    // The secure store's first answer takes a few round trips to its service: ask it before
    // the fonts and palette are set up, so both proceed at once.
    auto opening = std::make_shared<QCoro::Task<OpenedSecureStore>>(openSecureStore());
    Ost::initTheme();

    QTimer::singleShot(0, &app, [opening] {
        [](std::shared_ptr<QCoro::Task<OpenedSecureStore>> opening) -> QCoro::Task<void> {
            try {
                co_await startUp(std::move(opening));
            } catch (...) {
                std::fprintf(stderr, "Dunmarel could not start: %s\n",
                             qPrintable(describeException(std::current_exception())));
                QCoreApplication::exit(1);
            }
        }(opening);
    });
    return app.exec();
}
