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

#include "alerts/alert.h"
#include "base/app_api.h"
#include "platform/notifier.h"
#include "store/shield_store.h"

class HomeWidgetHost;

// Where an alert goes: the in-app banner when the window is in front and takes it, otherwise
// a notification of the system; and where sealed pushes come in on phones and macOS.

// Takes an alert for the running interface; false when it did not show it.
using InAppAlert = std::function<bool(const Shield &, const Alert &)>;
// Opens the pairing whose record id is `payload`; `action` is the notification button pressed
// ("default" for the body).
using OpenPairing = std::function<void(const QString &payload, const QString &action)>;

// A push service (Firebase on phones, the Apple channel of the macOS host). This desktop build
// has none; the core tests drive the phone and macOS paths through a scripted one.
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
// Every alert a watch's gate saw, with what the gate made of it.
using AlertSink = std::function<void(const Shield &, const GatedAlert &)>;
using AlertWatchFactory = std::function<std::unique_ptr<AlertWatch>(ShieldStore &, AlertSink)>;

// What a notification's payload names: the pairing, and for a pending approval the reference
// its decision buttons act on (empty otherwise).
struct NotificationTarget {
    QString pairingId;
    QString approvalRef;
};

// The payload posted with `alert`: the pairing id, followed for an approval by a line holding
// its reference.
QString notificationPayload(const QString &pairingId, const Alert &alert);
NotificationTarget parseNotificationPayload(const QString &payload);

struct OpenedAlert {
    Shield shield;
    Alert alert;  // of that pairing
};

// The first pairing whose device key opens the envelope, its message read into an alert of
// that pairing, with the install set to its label when missing; nothing for an absent
// envelope or one that no pairing opens.
QCoro::Task<std::optional<OpenedAlert>> unseal(QString envelope, ShieldStore &store);

// Where an alert went.
enum class AlertRoute {
    None,          // nowhere: the gate held it back
    InApp,         // taken by the running interface (a banner, or a live view showing it)
    Notification,  // a notification of the system
    Unshown,       // neither could show it
};

// One alert that reached the routes: what the gate made of it and where it went.
struct AlertReport {
    Shield pairing;
    Alert alert;
    AlertOutcome outcome = AlertOutcome::Delivered;
    AlertRoute route = AlertRoute::None;
};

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
    // Reloads what shows the pairing of an alert just delivered (its sessions' views), and
    // nothing else; unset: nothing is reloaded.
    std::function<void(const QString &pairingId)> refresh;
    // The phone's home-screen widgets; null where there are none (the desktop).
    std::shared_ptr<HomeWidgetHost> widgets;
};

// The process's alert routes. One instance, made by the shell at start-up.
class APP_API Push : public QObject {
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
    // An alert in the clear (from a watcher): the banner in front, else a notification; then
    // the views of its pairing reload. Reported, and gives where it went.
    QCoro::Task<AlertRoute> deliverLocal(Shield shield, Alert alert, InAppAlert inAppAlert);
    // A sealed push while the program runs: opened once, then the banner in front, else (with
    // `notify`) a notification; the views of its pairing reload and the widgets are refreshed.
    QCoro::Task<bool> onForegroundMessage(QString envelope, ShieldStore &store, InAppAlert inAppAlert,
                                          bool notify = true);
    QCoro::Task<bool> showSealed(QString envelope, ShieldStore &store);
    // Posts one notification; throws PlatformError when it could not be shown.
    QCoro::Task<void> showMessage(Shield shield, Alert alert);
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
    HomeWidgetHost *widgets() const { return m_platform.widgets.get(); }

Q_SIGNALS:
    // Every alert the routes handle, once: each one a watch's gate saw (held back or not) and
    // each push opened. The one place to observe alerts as they go.
    void alertHandled(const AlertReport &report);

private:
    QCoro::Task<bool> ensureLocal();
    QCoro::Task<AlertRoute> route(Shield shield, Alert alert, InAppAlert inAppAlert);
    void report(const Shield &pairing, const Alert &alert, AlertOutcome outcome, AlertRoute route);
    void refreshPairing(const QString &pairingId);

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
// with the pairings of `store` and posts it, then refreshes the home-screen widgets.
QCoro::Task<void> firebaseBackgroundHandler(QVariantMap data, ShieldStore &store, Push &push);
