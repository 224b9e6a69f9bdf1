/*
 * Picks the platform's authentication backend and reduces its outcomes to one yes or no.
 */
#include "platform/device_auth.h"

#include <QDebug>

#if defined(Q_OS_WIN)
#include "platform/device_auth_windows.h"
#elif defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
#include "platform/device_auth_polkit.h"
#endif

std::unique_ptr<DeviceAuth> makeDeviceAuth()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WindowsHelloDeviceAuth>();
#elif defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    return std::make_unique<PolkitDeviceAuth>();
#else
    return nullptr;
#endif
}

QCoro::Task<bool> confirmWithDevice(const QString &reason, DeviceAuth *auth)
{
    // Keeps a backend made here alive across the awaits below. One passed in stays the caller's
    // and must outlive the task, as must the text behind reason.
    std::unique_ptr<DeviceAuth> own;
    if (!auth) {
        own = makeDeviceAuth();
        auth = own.get();
    }
    if (!auth)
        co_return true;
    try {
        const bool supported = co_await auth->supported();
        if (!supported)
            co_return true;
        const bool confirmed = co_await auth->authenticate(reason);
        co_return confirmed;
    } catch (const std::exception &e) {
        qWarning().noquote() << "device authentication failed:" << e.what();
        // Covers exceptions from both awaits, so a prompt that broke down is not taken for a
        // confirmation.
        co_return false;
    } catch (...) {
        co_return false;
    }
}
