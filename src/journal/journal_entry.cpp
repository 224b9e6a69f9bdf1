/*
 * Turns an alert and what the gate did with it into the JournalEntry to be stored, and works out
 * where a search period begins. Both shorter journalEntry overloads end in the first: one parses a
 * JSON message into an Alert, the other unpacks an AlertReport and maps its outcome. The first
 * picks the kind before the reference, which depends on it, and passes title and body through
 * withoutSecrets. The id stays 0 here.
 */
#include "journal/journal_entry.h"

#include <QRegularExpression>

#include <algorithm>

#include "alerts/alert_wording.h"
#include "alerts/notifications.h"
#include "store/shield_store.h"

using namespace Qt::StringLiterals;

// The approval test comes first and wins whatever the type string says. An unlisted type ends as
// Attack, so a new type that is no attack needs its own line.
JournalKind journalKindOf(const Alert &a)
{
    if (a.isApproval())
        return JournalKind::Approval;
    if (a.kind == "register"_L1)
        return JournalKind::Incident;
    if (a.kind == "reach"_L1)
        return JournalKind::Unreachable;
    if (a.kind == "quota"_L1 || a.kind == "brand"_L1 || a.kind == "test"_L1)
        return JournalKind::Other;
    // Shield alerts, attacks the cloud stopped, the summary of alerts folded by the rate limit,
    // and the types of a server's own, worded as shield alerts.
    return JournalKind::Attack;
}

JournalOutcome journalOutcomeOf(AlertOutcome outcome)
{
    switch (outcome) {
    case AlertOutcome::Delivered: return JournalOutcome::Notified;
    case AlertOutcome::Folded: return JournalOutcome::Folded;
    case AlertOutcome::Quiet: return JournalOutcome::Held;
    case AlertOutcome::Repeat: return JournalOutcome::Repeat;
    }
    return JournalOutcome::Notified;
}

// Parameter names match by substring and stay readable: "/a?id=4&token=abc#x" becomes
// "/a?id=4&token=…#x".
QString withoutSecrets(const QString &text)
{
    // A request path keeps its parameters' names, not the values of those that carry secrets.
    static const QRegularExpression param(
        u"([?&;][^=&#\\s]*(?:token|key|code|pass|pwd|secret|auth|session|sig|otp)[^=&#\\s]*=)[^&#\\s]+"_s,
        QRegularExpression::CaseInsensitiveOption);
    // Group 1 is put back, so "Bearer abc.def" becomes "Bearer …" with its case and spacing kept.
    static const QRegularExpression bearer(u"(\\bbearer\\s+)[A-Za-z0-9._~+/=-]+"_s,
                                           QRegularExpression::CaseInsensitiveOption);
    // Most texts name none of these: they are returned without a look by the expressions.
    static const QStringList hints{u"token"_s, u"key"_s,    u"code"_s, u"pass"_s, u"pwd"_s,  u"secret"_s,
                                   u"auth"_s,  u"session"_s, u"sig"_s,  u"otp"_s,  u"earer"_s};
    // Each word the patterns look for must also be in hints: one added to param alone would be
    // returned here unmasked.
    if (std::none_of(hints.cbegin(), hints.cend(),
                     [&](const QString &hint) { return text.contains(hint, Qt::CaseInsensitive); }))
        return text;
    QString out = text;
    if (out.contains(u'='))
        out.replace(param, u"\\1…"_s);
    out.replace(bearer, u"\\1…"_s);
    return out;
}

JournalEntry journalEntry(const Shield &pairing, const Alert &alert, JournalOutcome outcome, const QDateTime &time)
{
    JournalEntry e;
    e.time = time;
    e.pairingId = pairing.id();
    e.pairingLabel = pairing.label();
    e.kind = journalKindOf(alert);
    e.rank = alertLevelRank(alert.level);
    e.title = withoutSecrets(alert.text.title);
    e.body = withoutSecrets(alert.text.body);
    e.outcome = outcome;
    e.address = alert.address;
    e.summary = alert.kind == "summary"_L1;
    // Kinds without a case keep an empty reference.
    switch (e.kind) {
    case JournalKind::Approval: e.reference = alert.approvalRef; break;
    case JournalKind::Incident: e.reference = alert.incidentId; break;
    case JournalKind::Attack: e.reference = alert.address; break;
    default: break;
    }
    // A cloud notice names its project in the detail.
    if (pairing.cloud())
        e.project = alert.detail;
    return e;
}

JournalEntry journalEntry(const Shield &pairing, const QJsonObject &message, JournalOutcome outcome,
                          const QDateTime &time)
{
    return journalEntry(pairing, Alert::fromMessage(message, pairing.id()), outcome, time);
}

JournalEntry journalEntry(const AlertReport &report, const QDateTime &time)
{
    return journalEntry(report.pairing, report.alert, journalOutcomeOf(report.outcome), time);
}

std::optional<QDateTime> periodStart(JournalPeriod period, const QDateTime &now)
{
    // The day is the user's: at an offset of +2, 23:30 UTC already falls on the next date, and
    // Today starts at that date's midnight.
    const QDateTime local = now.toLocalTime();
    switch (period) {
    case JournalPeriod::All:
        return std::nullopt;
    case JournalPeriod::Today:
        return QDateTime(local.date(), QTime(0, 0));
    case JournalPeriod::Week:
        // Counted from the current time, not from midnight: at 15:00 on the 20th, the week starts
        // at 15:00 on the 13th.
        return local.addDays(-7);
    case JournalPeriod::Month:
        return local.addDays(-30);
    }
    return std::nullopt;
}
