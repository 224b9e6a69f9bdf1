/*
 * Words approvals in French for the operator and settles whether one may be sent from this device.
 * The wording functions only read the approval they are given and share small helpers for its
 * route and decider. Confirmation takes two steps: planApproval() asks the device and returns a
 * plan, then confirmApproval() acts on that plan and prompts only when it says so. A failed device
 * check ends as a refused plan rather than an exception.
 */
#include "shield/approvals.h"

#include <QDebug>

#include "base/errors.h"
#include "base/lang.h"
#include "shield/shield_controls.h"

using namespace Qt::StringLiterals;

QString decider(const QString &text)
{
    if (text == u"dashboard"_s)
        return u"le tableau de bord"_s;
    // The prefix with its space is six characters, so "phone atelier" gives "le téléphone
    // atelier".
    if (text.startsWith(u"phone "_s))
        return u"le téléphone "_s + text.mid(6);
    return text;
}

QString approvalStatus(const Approval &a)
{
    const QString status = a.status();
    if (status == u"pending"_s)
        return u"En attente · expire à "_s + hm(a.expires());
    if (status == u"approved"_s)
        return u"Validée par "_s + decider(a.decidedBy()) + u", envoi en cours"_s;
    if (status == u"done"_s)
        return u"Validée par "_s + decider(a.decidedBy()) + u" · réponse "_s + QString::number(a.resultStatus());
    if (status == u"failed"_s)
        return u"Validée par "_s + decider(a.decidedBy()) + u" · échec de l’envoi"_s;
    if (status == u"rejected"_s)
        return u"Refusée par "_s + decider(a.decidedBy());
    if (status == u"expired"_s)
        return u"Expirée sans réponse"_s;
    // A status not handled above is shown as received instead of being hidden.
    return status;
}

QList<Approval> decidedApprovals(const Approvals &approvals, int cap)
{
    QList<Approval> out;
    for (const Approval &a : approvals.items()) {
        // Tested before appending, so a cap of zero gives an empty list.
        if (out.size() >= cap)
            break;
        if (!a.pending())
            out.append(a);
    }
    return out;
}

QString approvalRequester(const Approval &a)
{
    const QString user = a.user();
    return (user.isEmpty() ? u"compte inconnu"_s : user) + u" · "_s + a.ip() + u" · demandée à "_s + hm(a.created());
}

QString approvalRoute(const Approval &a)
{
    return a.method() + u' ' + a.path();
}

QString approveQuestion(const Approval &a)
{
    QString out;
    if (const QString detail = a.detail(); !detail.isEmpty())
        out += detail + u"\n\n"_s;
    const QString user = a.user();
    out += approvalRoute(a) + u"\nMontant : "_s + money(a.amount()) + u"\nDemandée par "_s
        + (user.isEmpty() ? u"un compte inconnu"_s : user) + u" depuis "_s + a.ip()
        + u"\n\nElle sera envoyée à l’application."_s;
    return out;
}

QString rejectQuestion(const Approval &a)
{
    return approvalRoute(a) + u" · "_s + money(a.amount()) + u"\nL’application recevra un refus."_s;
}

QString approveReason(const Approval &a)
{
    return u"Confirmer la validation de "_s + money(a.amount());
}

ApprovalPlan approvalPlan(const DeviceAuthCheck &device, bool demo)
{
    // A new plan starts as Refused, so a state that matches no case below sends nothing.
    ApprovalPlan plan;
    plan.device = device;
    switch (device.state) {
    case DeviceAuthState::Available:
        plan.kind = ApprovalPlan::Kind::Prompt;
        break;
    case DeviceAuthState::Unavailable:
        plan.kind = ApprovalPlan::Kind::Without;
        break;
    case DeviceAuthState::NotInstalled:
        // The demo sends nothing anywhere: a broken install need not stop a try.
        plan.kind = demo ? ApprovalPlan::Kind::Without : ApprovalPlan::Kind::Refused;
        if (!demo)
            plan.refusal = approvalNotInstalled(device.action);
        break;
    }
    return plan;
}

QCoro::Task<ApprovalPlan> planApproval(DeviceAuth *auth, bool demo)
{
    try {
        // Awaited inside the try, so that an exception delivered when the coroutine resumes is
        // caught here too.
        const DeviceAuthCheck device = co_await checkDeviceAuth(auth);
        co_return approvalPlan(device, demo);
    } catch (...) {
        qWarning().noquote() << u"device authentication failed: "_s + describeException(std::current_exception());
    }
    // Kind keeps its default, Refused; only the text is filled in.
    ApprovalPlan refused;
    refused.refusal = QString::fromUtf16(approvalCancelled);
    co_return refused;
}

// The plan and the reason are taken by value, so they live in the coroutine while the prompt
// waits. The caller must keep `auth` alive for that time.
QCoro::Task<bool> confirmApproval(ApprovalPlan plan, QString reason, DeviceAuth *auth)
{
    switch (plan.kind) {
    case ApprovalPlan::Kind::Without:
        co_return true;
    case ApprovalPlan::Kind::Refused:
        co_return false;
    case ApprovalPlan::Kind::Prompt:
        break;
    }
    const bool confirmed = co_await confirmWithDevice(reason, plan.device, auth);
    co_return confirmed;
}

QString approvalNotInstalled(const QString &action)
{
    return u"Validation refusée : l’action polkit « "_s + action
        + u" », qui confirme votre identité, n’est pas installée sur cet ordinateur."_s;
}

std::optional<Approval> pendingApprovalFor(const Approvals &approvals, const QString &ref)
{
    // Every id starts with the empty string, so without this test a lone pending approval would
    // match an empty reference.
    if (ref.isEmpty())
        return std::nullopt;
    std::optional<Approval> found;
    for (const Approval &a : approvals.pending()) {
        // With pending ids "ab12" and "ab34", the reference "ab1" finds the first, while "ab" fits
        // both and gives nothing.
        if (!a.id().startsWith(ref))
            continue;
        if (found)
            return std::nullopt;  // two candidates: never guess which one to decide
        found = a;
    }
    return found;
}
