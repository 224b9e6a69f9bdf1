#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QHash>

#include "platform/notifier.h"

#include <memory>

// How our notifications name the program to the desktop.
struct NotifierIdentity {
    QString appName = QStringLiteral("Dunmarel");
    QString icon = QStringLiteral("app.dunmarel.Dunmarel");          // icon theme name
    QString desktopEntry = QStringLiteral("app.dunmarel.Dunmarel");  // without ".desktop"
};

// org.freedesktop.Notifications over the session bus. The service's signals reach every
// client, so only the ids this notifier posted are acted on. What the service can do is asked
// once, at init, and kept for every post.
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
    // Whether the service reads the body as markup (known after init): then ours is escaped.
    bool bodyIsMarkup() const { return m_bodyMarkup; }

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
    bool m_bodyMarkup = false;
    // The capabilities question in flight: posts that come before its answer wait for that
    // one rather than asking again.
    std::shared_ptr<const QDBusPendingCall> m_asking;
    QHash<uint, QString> m_posted;
};
