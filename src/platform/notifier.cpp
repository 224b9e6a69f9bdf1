/*
 * Chooses the notifier at compile time: toasts on Windows, the freedesktop service on Unix
 * systems, and elsewhere one whose init and post fail.
 */
#include "platform/notifier.h"

#include "base/errors.h"

#if defined(Q_OS_WIN)
#include "platform/notifier_windows.h"
#elif defined(Q_OS_UNIX)
#include "platform/notifier_freedesktop.h"
#endif

namespace {

// Where the platform has no notifications: init says so, and the app keeps its banners.
class NoNotifier : public LocalNotifier {
public:
    // The unreachable co_return makes this a coroutine, so the exception is kept in the task and
    // reaches the caller at co_await.
    QCoro::Task<void> init() override { throw PlatformError(QStringLiteral("this platform has no local notifications")); co_return; }
    QCoro::Task<void> post(LocalNotification) override { throw PlatformError(QStringLiteral("no local notifications")); co_return; }
    bool supportsActions() const override { return false; }
};

}  // namespace

std::unique_ptr<LocalNotifier> makeLocalNotifier()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WindowsToastNotifier>();
#elif defined(Q_OS_UNIX)
    return std::make_unique<FreedesktopNotifier>();
#else
    return std::make_unique<NoNotifier>();
#endif
}
