#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

// Where this device stands for confirming its user, asked before an approval's dialog opens.
enum class DeviceAuthState {
    Available,     // the facility answers and knows our action: a prompt confirms
    Unavailable,   // no such facility on this device at all (no polkit authority, no Windows Hello)
    NotInstalled,  // the facility answers but does not know our action: a broken install
};

struct DeviceAuthCheck {
    DeviceAuthState state = DeviceAuthState::Unavailable;
    QString why;     // for the log, when not Available
    QString action;  // the action the facility lacks, when NotInstalled
};

// The device's own authentication (the system's sign-in confirmation), asked before a
// sensitive approval is sent. Backends: polkit on Linux, Windows Hello on Windows.
class DeviceAuth {
public:
    virtual ~DeviceAuth() = default;
    // Where this device stands. Throws PlatformError when the facility fails to say.
    virtual QCoro::Task<DeviceAuthCheck> check() = 0;
    // Prompts with `reason` shown to the user: true when they authenticated, false when they
    // cancelled or failed. Throws PlatformError when the facility itself fails.
    virtual QCoro::Task<bool> authenticate(const QString &reason) = 0;
};

// The polkit action our approvals ask for; installed with the program, never kept, so every
// approval asks again.
inline constexpr char deviceAuthActionId[] = "app.dunmarel.Dunmarel.confirm-approval";

// The one place that chooses the backend of this platform; null where there is none.
std::unique_ptr<DeviceAuth> makeDeviceAuth();

// Where `auth` stands (null: no backend on this platform, Unavailable). Says why in the log, once
// per run for each state that is not Available. Throws as check() does.
QCoro::Task<DeviceAuthCheck> checkDeviceAuth(DeviceAuth *auth);
// The log remembers nothing said yet: for tests.
void forgetDeviceAuthNotes();

// True when the person at the device confirmed. A device without authentication at all confirms
// at once, without a prompt (and the log says why); one whose install lacks our action never
// confirms; a cancelled prompt or any failure gives false. `auth` null means the platform's own
// backend.
QCoro::Task<bool> confirmWithDevice(const QString &reason, DeviceAuth *auth = nullptr);
// The same once `known` was asked of `auth` (before a dialog): the facility is not asked again.
QCoro::Task<bool> confirmWithDevice(const QString &reason, DeviceAuthCheck known, DeviceAuth *auth);
