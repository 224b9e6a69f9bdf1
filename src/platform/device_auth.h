#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

// The device's own authentication (the system's sign-in confirmation), asked before a
// sensitive approval is sent. Backends: polkit on Linux, Windows Hello on Windows.
class DeviceAuth {
public:
    virtual ~DeviceAuth() = default;
    // True when this device can authenticate its user. Never throws.
    virtual QCoro::Task<bool> supported() = 0;
    // Prompts with `reason` shown to the user: true when they authenticated, false when they
    // cancelled or failed. Throws PlatformError when the facility itself fails.
    virtual QCoro::Task<bool> authenticate(const QString &reason) = 0;
};

// The polkit action our approvals ask for; installed with the program, never kept, so every
// approval asks again.
inline constexpr char deviceAuthActionId[] = "app.dunmarel.Dunmarel.confirm-approval";

// The one place that chooses the backend of this platform; null where there is none.
std::unique_ptr<DeviceAuth> makeDeviceAuth();

// True when the person at the device confirmed. A device without authentication confirms at
// once, without a prompt; a cancelled prompt or any failure gives false. `auth` null means
// the platform's own backend.
QCoro::Task<bool> confirmWithDevice(const QString &reason, DeviceAuth *auth = nullptr);
