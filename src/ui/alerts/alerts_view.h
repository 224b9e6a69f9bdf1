#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "alerts/alert_prefs.h"
#include "shield/poll.h"
#include "shield/shield_session.h"
#include "store/shield_store.h"
#include "ui/kit/buttons.h"

class QStackedLayout;
class QVBoxLayout;

namespace Ost {
class Button;
class Dialog;
class IconView;
class Placeholder;
class Pressable;
class Switch;
class Text;
}

// "Alertes": which blocked addresses raise an alert on this device, the quiet hours, a test
// alert and the removal of the pairing. The shield keeps the preferences; every save sends the
// device's current offset from UTC with them.
class AlertsView : public QWidget {
    Q_OBJECT
public:
    // `onRemoved` runs once the pairing is forgotten here (the screen closes). `localAlerts`:
    // whether this program shows the alerts itself (the platform's answer unless told).
    AlertsView(std::shared_ptr<ShieldSession> session, ShieldStore &store, Poll::ErrorSink onError,
               std::function<void()> onRemoved, std::optional<bool> localAlerts = std::nullopt,
               QWidget *parent = nullptr);

    const std::optional<Prefs> &prefs() const { return m_prefs; }
    bool saving() const { return m_saving; }
    bool notificationsReady() const { return m_ready; }
    const QString &deviceName() const { return m_deviceName; }
    bool loaded() const { return m_prefs.has_value(); }

    // The pieces, for the keyboard and for tests (null before the first load).
    QList<Ost::Switch *> switches() const { return m_switches; }
    Ost::Pressable *quietRow() const { return m_quietRow; }
    Ost::Button *quietClear() const { return m_quietClear; }
    Ost::Pressable *testRow() const { return m_testRow; }
    Ost::Pressable *removeRow() const { return m_removeRow; }
    Ost::Text *statusTitle() const { return m_statusTitle; }
    Ost::Text *quietText() const { return m_quietText; }

    // The two time pickers, then a save; gives the first picker.
    Ost::Dialog *pickQuiet();
    Ost::Dialog *confirmRemove();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> save(Prefs prefs);
    QCoro::Task<void> sendTest();
    QCoro::Task<void> remove();
    void build();
    void apply();  // shows m_prefs and the saving state
    void pickEnd(QTime start);

    std::shared_ptr<ShieldSession> m_session;
    ShieldStore &m_store;
    Poll::ErrorSink m_onError;
    std::function<void()> m_onRemoved;
    bool m_local;

    std::optional<Prefs> m_prefs;
    bool m_ready = false;
    bool m_saving = false;
    bool m_applying = false;
    bool m_removing = false;
    QString m_deviceName;

    QStackedLayout *m_stack;
    Ost::Placeholder *m_placeholder;
    QWidget *m_content = nullptr;
    QList<Ost::Switch *> m_switches;
    Ost::IconView *m_statusIcon = nullptr;
    Ost::Text *m_statusTitle = nullptr;
    Ost::Text *m_statusText = nullptr;
    Ost::Pressable *m_quietRow = nullptr;
    Ost::Text *m_quietText = nullptr;
    Ost::Button *m_quietClear = nullptr;
    Ost::Pressable *m_testRow = nullptr;
    Ost::Pressable *m_removeRow = nullptr;
    Ost::Text *m_removeText = nullptr;
};
