#pragma once

#include <QDBusConnection>
#include <QHash>

#include "platform/notifier.h"

// How our notifications name the program to the desktop.
struct NotifierIdentity {
    QString appName = QStringLiteral("Dunmarel");
    QString icon = QStringLiteral("app.dunmarel.Dunmarel");          // icon theme name
    QString desktopEntry = QStringLiteral("app.dunmarel.Dunmarel");  // without ".desktop"
};

// org.freedesktop.Notifications over the session bus. The service's signals reach every
// client, so only the ids this notifier posted are acted on.
class FreedesktopNotifier : public LocalNotifier {
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");

    using Identity = NotifierIdentity;

    explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), Identity identity = {},
                                 QObject *parent = nullptr);

    QCoro::Task<void> init() override;
    QCoro::Task<void> post(LocalNotification notification) override;
    bool supportsActions() const override { return m_actions; }

    // Ids posted and not yet closed, with their payloads.
    qsizetype open() const { return m_posted.size(); }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    Identity m_identity;
    bool m_ready = false;
    bool m_actions = false;
    QHash<uint, QString> m_posted;
};
