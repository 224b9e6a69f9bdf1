#pragma once

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "platform/device_auth.h"
#include "shield/shield_models.h"

// Two-person approvals: how a waiting operation is worded, and how this device confirms the
// operator before an approval is sent.

// ---- Wording (French only)

// "dashboard" is "le tableau de bord", "phone <name>" is "le téléphone <name>", else as is.
QString decider(const QString &text);
// One line on where an approval stands: pending until, decided by, sent or not.
QString approvalStatus(const Approval &approval);

// The decided items an approvals card lists: the first `cap` that are not pending, in the order
// received.
inline constexpr int decidedShown = 5;
QList<Approval> decidedApprovals(const Approvals &approvals, int cap = decidedShown);
// "claire@shop · 192.0.2.12 · demandée à 16:41" ("compte inconnu" without a user).
QString approvalRequester(const Approval &approval);
// "POST /admin/paiements/virement"
QString approvalRoute(const Approval &approval);
// Text of the dialog before an approval is sent (detail, route, amount, who and from where).
QString approveQuestion(const Approval &approval);
// Text of the dialog before a rejection.
QString rejectQuestion(const Approval &approval);
// What the device's own authentication prompt says.
QString approveReason(const Approval &approval);

// ---- How an approval is confirmed on this device

// Settled before the approval's dialog opens, so the dialog can say when nothing confirms.
struct ApprovalPlan {
    enum class Kind {
        Prompt,   // the device's own authentication confirms after "Valider"
        Without,  // nothing on this device can confirm: sent without a prompt, and said so
        Refused,  // nothing may be sent; `refusal` says why
    };
    Kind kind = Kind::Refused;
    DeviceAuthCheck device;  // what the device said
    QString refusal;
};

// From where the device stands: a prompt where it can confirm; without one on a device that has
// no confirmation at all, and for the demo shield on an install that lacks our action; refused
// for a real shield on such an install.
ApprovalPlan approvalPlan(const DeviceAuthCheck &device, bool demo);
// Asks `auth` (null: no backend, nothing to confirm with). A facility that fails to say refuses,
// as a failed prompt would. Never throws.
QCoro::Task<ApprovalPlan> planApproval(DeviceAuth *auth, bool demo);
// True when the approval may be sent after "Valider": at once without confirmation, after the
// prompt when there is one, never when refused.
QCoro::Task<bool> confirmApproval(ApprovalPlan plan, QString reason, DeviceAuth *auth);

inline constexpr auto approvalCancelled = u"Validation annulée : identité non confirmée.";
// Shown in the dialog, above its buttons, when the approval will go without confirmation.
inline constexpr auto approvalUnconfirmed =
    u"Cet ordinateur ne peut pas confirmer votre identité : la validation partira sans confirmation.";
// Why an approval cannot go on an install that lacks `action`.
QString approvalNotInstalled(const QString &action);
// The pending approval a notification names by the start of its id: the only match, or nothing
// (an empty or ambiguous reference matches nothing).
std::optional<Approval> pendingApprovalFor(const Approvals &approvals, const QString &ref);
