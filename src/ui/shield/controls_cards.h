#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "shield/poll.h"
#include "shield/shield_controls.h"
#include "shield/shield_models.h"
#include "shield/shield_session.h"
#include "ui/kit/cards.h"
#include "ui/shield/shield_views.h"

class DeviceAuth;
class QVBoxLayout;

namespace Ost {
class Button;
class Dialog;
class IconView;
class SegmentedButton;
class Text;
class TextField;
}

// The control cards of a shield (approvals, token issuer, internal networks), the section that
// stacks them in the summary and the administration view.

// Reloads the controls after a change; ends when the reload has finished.
using ControlsReload = std::function<QCoro::Task<void>()>;

// What every card's flows need.
struct ControlsContext {
    std::shared_ptr<ShieldSession> session;
    ControlsReload reload;
    DeviceAuth *auth = nullptr;  // null: the platform's own device authentication
    // The view the flows belong to: it outlives the cards, which each reload may make anew
    // while a dialog is open. Null: the card itself.
    QPointer<QWidget> owner;
};

// The one way a card performs a change: waits for `action`; while `owner` is still shown, a
// snack bar with `success`, or with the shield's message, or "Le bouclier ne répond pas.";
// then, in every case (even when the owner is gone), waits for `done`.
QCoro::Task<void> run(QPointer<QWidget> owner, QCoro::Task<void> action, QString success, ControlsReload done);

// Approve: where the device stands first, then the question (which says so when nothing on
// this device will confirm; an install that lacks our action refuses at once for a real shield),
// then the device's own authentication, then the approval; a refused or failed authentication
// sends nothing. The dialog ("approveDialog") opens once the device has answered; a second call
// while it is asked does nothing. Reject: the question (a red "Refuser"), then the rejection.
// `context` is the widget the flow belongs to: once it is gone, the flow stops.
void approveFlow(QWidget *context, const ControlsContext &ctx, const Approval &item);
Ost::Dialog *rejectFlow(QWidget *context, const ControlsContext &ctx, const Approval &item);


// "Validation à deux": every pending item with its two buttons, then the first decided ones.
class ApprovalsCard : public Ost::Card {
    Q_OBJECT
public:
    ApprovalsCard(ControlsContext ctx, const Approvals &approvals, QWidget *parent = nullptr);
    QList<Ost::Button *> approveButtons() const { return m_approve; }
    QList<Ost::Button *> rejectButtons() const { return m_reject; }
    // The decided rows' titles, in order.
    QStringList decidedTitles() const { return m_decided; }
    Ost::Text *pendingCount() const { return m_count; }  // null without pending items

private:
    QWidget *flowOwner();
    ControlsContext m_ctx;
    QList<Ost::Button *> m_approve;
    QList<Ost::Button *> m_reject;
    QStringList m_decided;
    Ost::Text *m_count = nullptr;
};

// The health of the shield's check of the tokens its application issues.
class IssuerCard : public Ost::Card {
    Q_OBJECT
public:
    explicit IssuerCard(const IssuerHealth &health, QWidget *parent = nullptr);
    // A green shield with a tick while forged tokens are blocked, else an amber eye.
    Ost::IconView *icon() const { return m_icon; }
    Ost::Text *titleText() const { return m_title; }
    Ost::Text *subtitleText() const { return m_subtitle; }

private:
    Ost::IconView *m_icon;
    Ost::Text *m_title;
    Ost::Text *m_subtitle;
};

// The accept dialog's two kinds: a client family or a route.
QString acceptKind(int segment);  // "ua" or "route"
QString acceptHint(int segment);  // "curl" or "/webhooks"

// "Réseaux internes": every learned network with its profile and the actions that steer it.
class InternalNetsCard : public Ost::Card {
    Q_OBJECT
public:
    InternalNetsCard(ControlsContext ctx, const QList<InternalNet> &nets, QWidget *parent = nullptr);
    // Per network, in order: "Valider le profil" (tonal) or "Réapprendre 24 h", then "Ajouter au
    // profil"; the two on a row that wraps when the card is narrow.
    QList<Ost::Button *> learnButtons() const { return m_learn; }
    QList<Ost::Button *> acceptButtons() const { return m_accept; }

    void relearn(const QString &name);
    Ost::Dialog *validate(const QString &name);
    Ost::Dialog *accept(const QString &name);

private:
    QWidget *flowOwner();
    ControlsContext m_ctx;
    QList<Ost::Button *> m_learn;
    QList<Ost::Button *> m_accept;
};

// The cards a shield's controls call for, top to bottom: incident register (when asked for),
// approvals, issuer, internal networks; 12 apart.
class ControlsSection : public QWidget {
    Q_OBJECT
public:
    ControlsSection(ControlsContext ctx, const ShieldControls &controls, bool withRegister,
                    QWidget *parent = nullptr);
    ApprovalsCard *approvals() const { return m_approvals; }
    IssuerCard *issuer() const { return m_issuer; }
    InternalNetsCard *internalNets() const { return m_nets; }

private:
    ApprovalsCard *m_approvals = nullptr;
    IssuerCard *m_issuer = nullptr;
    InternalNetsCard *m_nets = nullptr;
};

// "Admin et argent": the approvals, issuer and internal-networks cards, reloaded every period.
class AdminMoneyView : public PollView {
    Q_OBJECT
public:
    AdminMoneyView(std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
                   std::chrono::milliseconds period = Poll::defaultPeriod, DeviceAuth *auth = nullptr,
                   QWidget *parent = nullptr);
    // The section now shown; null before the first load.
    ControlsSection *section() const;
};
