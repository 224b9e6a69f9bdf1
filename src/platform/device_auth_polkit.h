#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>

#include "platform/device_auth.h"

// polkit's CheckAuthorization over the system bus, for our own action, with user interaction
// allowed so the desktop's authentication agent prompts and shows the reason. Available only
// when an authority answers and knows our action; without an authority, unavailable; an
// authority that does not know our action is an install that lacks its file.
class PolkitDeviceAuth : public DeviceAuth {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.PolicyKit1");
    static inline const QString path = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
    static inline const QString interface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
    static constexpr quint32 allowUserInteraction = 1;

    // Longer than a person needs to type a password.
    explicit PolkitDeviceAuth(QDBusConnection bus = QDBusConnection::systemBus(),
                              QString actionId = QString::fromLatin1(deviceAuthActionId),
                              std::chrono::milliseconds callTimeout = std::chrono::minutes(5));

    QCoro::Task<DeviceAuthCheck> check() override;
    QCoro::Task<bool> authenticate(const QString &reason) override;

private:
    QDBusConnection m_bus;
    QString m_actionId;
    std::chrono::milliseconds m_timeout;
};
