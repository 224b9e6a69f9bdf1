#include "journal/journal_entry.h"

#include <QRegularExpression>

#include <algorithm>

#include "alerts/alert_wording.h"
#include "store/shield_store.h"

using namespace Qt::StringLiterals;

namespace {

QString textOf(const QJsonObject &m, QLatin1StringView key)
{
    const QJsonValue v = m.value(key);
    return v.isString() ? v.toString() : QString();
}

}  // namespace

JournalKind journalKindOf(const QJsonObject &m)
{
    const QString t = textOf(m, "t"_L1);
    if (textOf(m, "level"_L1) == "approval"_L1)
        return JournalKind::Approval;
    if (t == "register"_L1)
        return JournalKind::Incident;
    if (t == "reach"_L1)
        return JournalKind::Unreachable;
    // Shield alerts of any level but approval, attacks the cloud stopped, and the summary of
    // alerts folded by the rate limit (attacks all).
    if (t == "incident"_L1 || t == "summary"_L1 || t == "alert"_L1)
        return JournalKind::Attack;
    if (t == "quota"_L1 || t == "brand"_L1 || t == "test"_L1)
        return JournalKind::Other;
    // Servers may send types of their own, worded as shield alerts.
    return JournalKind::Attack;
}

QString withoutSecrets(const QString &text)
{
    // A request path keeps its parameters' names, not the values of those that carry secrets.
    static const QRegularExpression param(
        u"([?&;][^=&#\\s]*(?:token|key|code|pass|pwd|secret|auth|session|sig|otp)[^=&#\\s]*=)[^&#\\s]+"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(u"(\\bbearer\\s+)[A-Za-z0-9._~+/=-]+"_s,
                                           QRegularExpression::CaseInsensitiveOption);
    // Most texts name none of these: they are returned without a look by the expressions.
    static const QStringList hints{u"token"_s, u"key"_s,    u"code"_s, u"pass"_s, u"pwd"_s,  u"secret"_s,
                                   u"auth"_s,  u"session"_s, u"sig"_s,  u"otp"_s,  u"earer"_s};
    if (std::none_of(hints.cbegin(), hints.cend(),
                     [&](const QString &hint) { return text.contains(hint, Qt::CaseInsensitive); }))
        return text;
    QString out = text;
    if (out.contains(u'='))
        out.replace(param, u"\\1…"_s);
    out.replace(bearer, u"\\1…"_s);
    return out;
}

JournalEntry journalEntry(const Shield &pairing, const QJsonObject &message, JournalOutcome outcome,
                          const QDateTime &time)
{
    JournalEntry e;
    e.time = time;
    e.pairingId = pairing.id();
    e.pairingLabel = pairing.label();
    e.kind = journalKindOf(message);
    e.rank = alertLevelRank(textOf(message, "level"_L1));
    const AlertText text = describe(message);
    e.title = withoutSecrets(text.title);
    e.body = withoutSecrets(text.body);
    e.outcome = outcome;
    e.address = textOf(message, "ip"_L1);
    e.summary = textOf(message, "t"_L1) == "summary"_L1;
    switch (e.kind) {
    case JournalKind::Approval: {
        const QString ref = textOf(message, "ref"_L1);
        e.reference = !ref.isEmpty() ? ref : approvalRef(textOf(message, "detail"_L1)).value_or(QString());
        break;
    }
    case JournalKind::Incident:
        e.reference = textOf(message, "id"_L1);
        break;
    case JournalKind::Attack:
        e.reference = e.address;
        break;
    default:
        break;
    }
    // A cloud notice names its project in the detail.
    if (pairing.cloud())
        e.project = textOf(message, "detail"_L1);
    return e;
}

std::optional<QDateTime> periodStart(JournalPeriod period, const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    switch (period) {
    case JournalPeriod::All:
        return std::nullopt;
    case JournalPeriod::Today:
        return QDateTime(local.date(), QTime(0, 0));
    case JournalPeriod::Week:
        return local.addDays(-7);
    case JournalPeriod::Month:
        return local.addDays(-30);
    }
    return std::nullopt;
}
