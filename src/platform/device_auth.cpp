/*
 * Asks the user to confirm an action through the platform's own authentication. One
 * confirmWithDevice() finds the state with checkDeviceAuth() and hands it to the other, which
 * decides from it and prompts only when the state is Available. Exceptions from a backend become a
 * refusal there, while checkDeviceAuth() itself lets them through.
 */
#include "platform/device_auth.h"

#include <QDebug>

#include <atomic>

#if defined(Q_OS_WIN)
#include "platform/device_auth_windows.h"
#elif defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
#include "platform/device_auth_polkit.h"
#endif

using namespace Qt::StringLiterals;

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

namespace {

// Each is said once per run: every approval asks again, the log would fill up otherwise.
std::atomic<bool> saidUnavailable{false};
std::atomic<bool> saidNotInstalled{false};

void note(const DeviceAuthCheck &check)
{
    // exchange() returns the previous value, so one caller alone logs, even when several threads
    // arrive together. The state is tested first, so the flag is set only by a matching check.
    if (check.state == DeviceAuthState::Unavailable && !saidUnavailable.exchange(true))
        qWarning().noquote() << u"device confirmation unavailable: "_s + check.why;
    else if (check.state == DeviceAuthState::NotInstalled && !saidNotInstalled.exchange(true))
        qWarning().noquote() << u"device confirmation not installed: "_s + check.why;
}

}  // namespace

void forgetDeviceAuthNotes()
{
    // After this the next check may log each state once more.
    saidUnavailable = false;
    saidNotInstalled = false;
}

QCoro::Task<DeviceAuthCheck> checkDeviceAuth(DeviceAuth *auth)
{
    DeviceAuthCheck check;
    if (auth)
        check = co_await auth->check();
    else
        check.why = u"this platform offers no device authentication to the program"_s;
    note(check);
    co_return check;
}

QCoro::Task<bool> confirmWithDevice(const QString &reason, DeviceAuth *auth)
{
    // Lives in the coroutine's frame, which keeps a backend made here alive across both awaits.
    std::unique_ptr<DeviceAuth> own;
    if (!auth) {
        own = makeDeviceAuth();
        auth = own.get();
    }
    DeviceAuthCheck check;
    try {
        check = co_await checkDeviceAuth(auth);
    } catch (const std::exception &e) {
        qWarning().noquote() << "device authentication failed:" << e.what();
        // A check that throws refuses, unlike one that reports Unavailable.
        co_return false;
    } catch (...) {
        co_return false;
    }
    co_return co_await confirmWithDevice(reason, std::move(check), auth);
}

QCoro::Task<bool> confirmWithDevice(const QString &reason, DeviceAuthCheck known, DeviceAuth *auth)
{
    switch (known.state) {
    case DeviceAuthState::Unavailable:
        // With no confirmation to be had, the action goes ahead unprompted.
        co_return true;
    case DeviceAuthState::NotInstalled:
        co_return false;  // a broken install is not a device without confirmation
    case DeviceAuthState::Available:
        break;
    }
    // Reached when a caller passes an Available state without a backend to ask.
    if (!auth)
        co_return false;
    try {
        const bool confirmed = co_await auth->authenticate(reason);
        co_return confirmed;
    } catch (const std::exception &e) {
        qWarning().noquote() << "device authentication failed:" << e.what();
        co_return false;
    } catch (...) {
        co_return false;
    }
}
