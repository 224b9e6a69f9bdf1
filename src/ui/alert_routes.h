#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "alerts/desktop_watch.h"
#include "alerts/notifications.h"
#include "base/app_api.h"
#include "store/shield_store.h"

class AppExit;
class LocalNotifier;
class OstrevaneApp;
class QWidget;
class SessionRegistry;

// Runs a decision from a notification's "Valider" / "Refuser" button on the shield screen just
// opened for it; the screen asks for the device's confirmation like its own card does, so
// nothing is ever approved by the notification alone. Unset: the screen simply opens.
using DecisionHook = std::function<void(QWidget *screen, const QString &approvalRef, bool approve)>;
void setDecisionHook(DecisionHook hook);
const DecisionHook &decisionHook();

// Seams of the alert routes; the program takes the defaults.
struct AlertRoutesOptions {
    std::unique_ptr<LocalNotifier> notifier;  // this platform's when null
    DesktopWatchOptions watch;
};

// Alerts reach the operator: the run's one Push, whose desktop watchers deliver to the banner
// while the window is active and to a system notification otherwise, and whose notifications
// open their pairing when clicked. The watchers attach to the root's session registry, so a
// pairing open on screen keeps one stream. Every alert the routes handle goes to the run's alert
// journal, when there is one.
class APP_API AlertRoutes : public QObject {
    Q_OBJECT
public:
    AlertRoutes(OstrevaneApp *root, std::shared_ptr<ShieldStore> store, AlertRoutesOptions options = {},
                QObject *parent = nullptr);
    ~AlertRoutes() override;

    // The stored settings, then Push::init. Never throws.
    QCoro::Task<void> start();
    Push &push() { return *m_push; }
    bool started() const { return m_started; }

Q_SIGNALS:
    // A clicked notification was handled (opened its pairing, or found none).
    void notificationHandled();

private:
    QCoro::Task<void> open(QString payload, QString action);
    // What arrived while the quiet hours held is summed up, if the window shows.
    void quietHoursEnded();

    QPointer<OstrevaneApp> m_root;
    std::shared_ptr<ShieldStore> m_store;
    std::shared_ptr<SessionRegistry> m_sessions;  // the root's; kept for as long as the watch runs
    std::unique_ptr<Push> m_push;
    bool m_started = false;
};

// Called by start-up once the screen tree exists: the status icon and the alert routes at once;
// once the window's first frame is out, the run's alert journal (its file opened on its own
// thread), then Push::init started on its own. They live for the rest of the process; the
// journal writes what waits and closes as the run ends.
void startAlertRoutes(OstrevaneApp *root, std::shared_ptr<ShieldStore> store, AppExit *exit);
