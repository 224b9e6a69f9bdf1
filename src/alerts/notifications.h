#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "platform/notifier.h"
#include "store/shield_store.h"

// Where an alert goes: the in-app banner when the window is in front and takes it, otherwise
// a notification of the system; and where sealed pushes come in on phones and macOS.

// Takes an alert for the running interface; false when it did not show it.
using InAppAlert = std::function<bool(const Shield &, const QJsonObject &)>;
// Opens the pairing whose record id is `payload`; `action` is the notification button pressed
// ("default" for the body).
using OpenPairing = std::function<void(const QString &payload, const QString &action)>;

// A push service (Firebase on phones, the Apple channel of the macOS host). This desktop build
// has none; tests script one.
class PushProvider {
public:
    virtual ~PushProvider() = default;
    virtual QCoro::Task<void> init() = 0;
    // The device's push token; nothing when there is none.
    virtual QCoro::Task<std::optional<QString>> token() = 0;
    // Set by Push: a refreshed token, and a push message's data while the app runs.
    std::function<void(const QString &token)> onToken;
    std::function<void(const QVariantMap &data)> onMessage;
};

// Something that watches the pairings and raises alerts (the desktop watchers).
class AlertWatch {
public:
    virtual ~AlertWatch() = default;
    virtual QCoro::Task<void> start() = 0;  // returns after its first sync
    virtual void stop() = 0;
};
using AlertSink = std::function<void(const Shield &, const QJsonObject &)>;
using AlertWatchFactory = std::function<std::unique_ptr<AlertWatch>(ShieldStore &, AlertSink)>;

// What a notification's payload names: the pairing, and for a pending approval the reference
// its decision buttons act on (empty otherwise).
struct NotificationTarget {
    QString pairingId;
    QString approvalRef;
};

// The payload posted with `message`: the pairing id, followed for an approval by a line
// holding its reference (the message's "ref", else the one in its detail).
QString notificationPayload(const QString &pairingId, const QJsonObject &message);
NotificationTarget parseNotificationPayload(const QString &payload);

struct OpenedAlert {
    Shield shield;
    QJsonObject message;
};

// The first pairing whose device key opens the envelope, with the message's install set to
// its label when missing; nothing for an absent envelope or one that no pairing opens.
QCoro::Task<std::optional<OpenedAlert>> unseal(QString envelope, ShieldStore &store);

struct PushPlatform {
    // Null: this platform has no local notifications.
    std::unique_ptr<LocalNotifier> notifier;
    // Null: no push service (desktop).
    std::unique_ptr<PushProvider> provider;
    std::unique_ptr<PushProvider> apple;  // the macOS host's channel
    // Local alerts and desktop watchers apply (desktop systems without Apple push).
    bool desktop = true;
    std::function<bool()> foreground;  // the window is active; true when unset
    AlertWatchFactory watch;
    std::function<qint64()> nowMs;  // for notification ids; the system clock when unset
};

// The process's alert routes. One instance, made by the shell at start-up.
class Push : public QObject {
    Q_OBJECT
public:
    explicit Push(PushPlatform platform, QObject *parent = nullptr);
    ~Push() override;

    // Run once, after the screen tree exists: local notifications, the push service where
    // there is one, token sync, and the desktop watchers. Never throws; logs its failures.
    QCoro::Task<void> init(ShieldStore &store, InAppAlert inAppAlert, OpenPairing open);

    QCoro::Task<void> syncTokens(ShieldStore &store);
    QCoro::Task<void> startWatch(ShieldStore &store, InAppAlert inAppAlert);
    void stopWatch();
    // An alert in the clear (from a watcher): the banner in front, else a notification.
    QCoro::Task<void> deliverLocal(Shield shield, QJsonObject message, InAppAlert inAppAlert);
    QCoro::Task<bool> onForegroundMessage(QString envelope, ShieldStore &store, InAppAlert inAppAlert,
                                          bool notify = true);
    QCoro::Task<bool> showSealed(QString envelope, ShieldStore &store);
    // Posts one notification; throws PlatformError when it could not be shown.
    QCoro::Task<void> showMessage(Shield shield, QJsonObject message);
    // A call from the macOS host on "ostrevane/apns": "message" gives whether it was shown.
    QCoro::Task<QJsonValue> handleAppleCall(QString method, QJsonValue argument, ShieldStore &store,
                                            InAppAlert inAppAlert);

    bool appInForeground() const;
    std::optional<QString> token() const { return m_token; }
    bool applePushActive() const { return m_appleActive; }
    bool localReady() const { return m_localReady; }
    AlertWatch *watch() const { return m_watch.get(); }
    LocalNotifier *notifier() const { return m_platform.notifier.get(); }
    // Notification id: the time in milliseconds modulo 2^31.
    int nextNotificationId() const;

private:
    QCoro::Task<bool> ensureLocal();

    PushPlatform m_platform;
    OpenPairing m_open;
    std::optional<QString> m_token;
    bool m_appleActive = false;
    bool m_localReady = false;
    bool m_localFailed = false;
    bool m_postFailing = false;
    std::unique_ptr<AlertWatch> m_watch;
};

// The entry point a phone's push service runs without the interface: opens the sealed alert
// with the pairings of `store` and posts it.
QCoro::Task<void> firebaseBackgroundHandler(QVariantMap data, ShieldStore &store, Push &push);
