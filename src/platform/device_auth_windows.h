#pragma once

#include "platform/device_auth.h"

#ifdef Q_OS_WIN

// Windows Hello through the user-consent verifier, prompting over the program's window. A
// system without the verifier (no such runtime class) is a device without confirmation.
class WindowsHelloDeviceAuth : public DeviceAuth {
public:
    QCoro::Task<DeviceAuthCheck> check() override;
    QCoro::Task<bool> authenticate(const QString &reason) override;
};

#endif
