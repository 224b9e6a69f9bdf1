#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "base/app_api.h"

// One button of a notification: `key` comes back when it is pressed; "default" is the body.
struct NotificationAction {
    QString key;
    QString label;
    friend bool operator==(const NotificationAction &, const NotificationAction &) = default;
};

struct LocalNotification {
    QString title;
    QString body;
    QString payload;  // the pairing id the alert belongs to
    QList<NotificationAction> actions;
};

// The operating system's local notifications: post one, and hear which one the user clicked.
class APP_API LocalNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LocalNotifier() override = default;

    // Sets the facility up; throws PlatformError when this desktop has none.
    virtual QCoro::Task<void> init() = 0;
    // Throws PlatformError when the notification could not be shown.
    virtual QCoro::Task<void> post(LocalNotification notification) = 0;
    // Whether buttons other than the body are shown by this desktop (known after init).
    virtual bool supportsActions() const = 0;

Q_SIGNALS:
    // The user clicked one of our notifications: its payload and the action's key.
    void activated(const QString &payload, const QString &actionKey);
};

// The one place that chooses this platform's notifier; never null (a do-nothing notifier
// that fails its init where the platform has none).
std::unique_ptr<LocalNotifier> makeLocalNotifier();
