#pragma once

#include <QJsonObject>
#include <QMainWindow>
#include <QString>

#include <memory>
#include <optional>

#include "alerts/alert.h"
#include "store/shield_store.h"

class Navigator;
class Messenger;
class QStackedWidget;
class SecureStoreRecovery;
class SessionRegistry;

// The root of the screen tree: one window titled "Dunmarel" holding the page stack (home first)
// and the overlay where banners and snack bars appear. It holds the run's single ShieldStore
// and, beside it, the run's session registry, which the screens and the desktop watch share.
class OstrevaneApp : public QMainWindow {
    Q_OBJECT
public:
    // `recovery`: the run keeps its pairings in memory and watches for the secure store (the
    // home screen offers the move); not owned. `sessions`: the run's registry; one of the
    // window's own when null.
    OstrevaneApp(std::shared_ptr<ShieldStore> store, bool ephemeralStore, QWidget *parent = nullptr,
                 SecureStoreRecovery *recovery = nullptr, std::shared_ptr<SessionRegistry> sessions = {});
    ~OstrevaneApp() override;

    ShieldStore &store() { return *m_store; }
    SessionRegistry &sessions() { return *m_sessions; }
    const std::shared_ptr<SessionRegistry> &sharedSessions() const { return m_sessions; }
    Navigator *navigator() const { return m_navigator; }
    Messenger *messenger() const { return m_messenger; }
    // The run keeps its pairings in memory only.
    bool ephemeralStore() const { return m_ephemeral; }

    // Reloads the visible views of the top page (the desktop's pull-to-refresh).
    void refreshVisible();
    // Whether the window may close now: a page holding unsaved work asks the user first, as
    // back and Escape do, and closes the window itself once the user agreed.
    bool mayClose();
    // Shows the window restored from the task bar, raised and active (a later launch asks it).
    // `activationToken` is the later launch's, which a Wayland compositor wants before it
    // gives the focus away.
    void bringToFront(const QString &activationToken = {});

protected:
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void escape();

    std::shared_ptr<ShieldStore> m_store;
    std::shared_ptr<SessionRegistry> m_sessions;
    bool m_ephemeral;
    bool m_hiddenOnce = false;  // hidden (closed to the status icon, minimised) since the start
    QStackedWidget *m_stack;
    Navigator *m_navigator;
    Messenger *m_messenger;
};

// Pushes the screen of a pairing over whatever shows: the cloud overview for a cloud account,
// else the shield screen on `tab` (clamped there to 0..4). Does nothing before the root exists.
void openShield(const Shield &shield, ShieldStore &store, SessionRegistry &sessions, int tab,
                const std::optional<QString> &app = {});

// Shows an alert of `shield` as an in-app banner, in the words it came with. False when there is
// no mounted root, so the caller posts a system notification instead; true when shown, or
// swallowed because the live view of that cloud account is on screen with its feed open (as
// `sessions` knows) and already shows it.
bool inAppAlert(const Shield &shield, const Alert &alert, ShieldStore &store, SessionRegistry &sessions);

// The open callback of notifications: the payload is a pairing id.
QCoro::Task<void> openFromNotification(QString pairingId, ShieldStore &store, SessionRegistry &sessions);
