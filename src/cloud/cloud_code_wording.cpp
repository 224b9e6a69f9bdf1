/*
 * Builds the texts and colours of the code-scanning section from CiReport, CiFinding, CiAttack and
 * CiView. Reports carry their verdicts and severities as French words, so those words serve as the
 * keys for translation and for colour, while the counts use English keys. Small line builders
 * return an empty string when they have nothing to say, and joined() or findingName() then drops
 * it. No state is kept; `now` and the interface language are the inputs besides the models.
 */
#include "cloud/cloud_code_wording.h"

#include "base/lang.h"

using namespace Qt::StringLiterals;

namespace CodeWording {

namespace {

// Skips empty parts so that a missing value leaves no doubled separator: a branch and a date
// without a repository give "main · …", not " · main · …".
QString joined(const QStringList &parts)
{
    QStringList kept;
    for (const QString &p : parts) {
        if (!p.isEmpty())
            kept.append(p);
    }
    return kept.join(u" · "_s);
}

}  // namespace

QString ciVerdict(const QString &verdict)
{
    if (verdict == u"BLOQUÉ"_s)
        return langText(u"Bloqué"_s, u"Blocked"_s);
    if (verdict == u"À CORRIGER"_s)
        return langText(u"À corriger"_s, u"To fix"_s);
    // Other verdicts, "OK" among them, read the same in both languages and pass through unchanged.
    return verdict;
}

QString ciCounts(const CiReport &report)
{
    // The order of this table is the order of the output, so the most severe level must stay
    // first. With 2 high and 1 low the English line is "2 high · 1 low".
    static const struct {
        QLatin1StringView key;
        const char16_t *fr;
        const char16_t *en;
    } levels[] = {{"critical"_L1, u"critique", u"critical"},
                  {"high"_L1, u"élevé", u"high"},
                  {"medium"_L1, u"moyen", u"medium"},
                  {"low"_L1, u"faible", u"low"},
                  {"info"_L1, u"info", u"info"}};
    QStringList parts;
    for (const auto &l : levels) {
        const qint64 n = report.count(l.key);
        if (n > 0)
            parts.append(fmt(n) + u' ' + langText(QString::fromUtf16(l.fr), QString::fromUtf16(l.en)));
    }
    if (parts.isEmpty())
        return langText(u"Aucun problème"_s, u"No issue"_s);
    return parts.join(u" · "_s);
}

// Expects the French word stored in the finding. An unknown or empty one becomes "info", so the
// result is never empty, which raisedLine() and findingName() rely on.
QString ciSeverity(const QString &severity)
{
    if (severity == u"critique"_s)
        return langText(u"critique"_s, u"critical"_s);
    if (severity == u"élevé"_s)
        return langText(u"élevé"_s, u"high"_s);
    if (severity == u"moyen"_s)
        return langText(u"moyen"_s, u"medium"_s);
    if (severity == u"faible"_s)
        return langText(u"faible"_s, u"low"_s);
    return u"info"_s;
}

// Must be given the finding's own word, not the result of ciSeverity(): in English that would be
// "high", which matches nothing here and gets no colour.
std::optional<quint32> ciSeverityColor(const QString &severity)
{
    if (severity == u"critique"_s || severity == u"élevé"_s)
        return red;
    if (severity == u"moyen"_s)
        return amber;
    return std::nullopt;
}

quint32 verdictColor(const CiReport &report)
{
    // The blocked flag is tested first, so a failed pipeline is red whatever its verdict says.
    if (report.blocked())
        return red;
    return report.verdict() == u"OK"_s ? green : amber;
}

QStringList ciNotes(const CiReport &report)
{
    QStringList out;
    // Each text starts with a space because the number goes directly in front of it; zero and
    // negative counts add no note.
    auto note = [&](qint64 n, const QString &fr, const QString &en) {
        if (n > 0)
            out.append(fmt(n) + langText(fr, en));
    };
    note(report.existingBefore(), u" problème(s) déjà là avant la branche de base, non montrés."_s,
         u" issue(s) already there before the base branch, not shown."_s);
    note(report.inTests(), u" dans des fichiers de test."_s, u" in test files."_s);
    note(report.ignored(), u" mis de côté par .ostrevane-ignore."_s, u" set aside by .ostrevane-ignore."_s);
    note(report.truncated(), u" problème(s) de plus non gardés (limite 500)."_s,
         u" more issue(s) not kept (limit 500)."_s);
    return out;
}

QString ciAttackLine(const CiAttack &attack, const QDateTime &now)
{
    const QString last = ago(attack.last(), now);
    QString text = isEn()
        ? u"⚠ Under attack now: %1 attempt(s) \"%2\" in %3 days from %4 address(es), the last %5."_s
        : u"⚠ Attaquée en ce moment : %1 tentative(s) « %2 » en %3 jours depuis %4 adresse(s), la dernière %5."_s;
    // One pass, so a label holding "%3" stays as it is.
    text = text.arg(fmt(attack.count()), isEn() ? attack.en() : attack.fr(), fmt(attack.days()),
                    fmt(attack.ips()), last);
    // The path is appended after the placeholders are filled, so a "%1" inside it is left alone.
    if (!attack.path().isEmpty())
        text += u' ' + langText(u"Exemple : "_s, u"Example: "_s) + attack.path();
    return text;
}

QString keyLine(const CiView &view, const QDateTime &now)
{
    // Must come first: without a key the hint and the dates below have nothing to show.
    if (!view.hasKey())
        return langText(u"Pas encore de clé CI pour cette app."_s, u"No CI key for this app yet."_s);
    const QString created = ago(view.keyCreated(), now);
    QString text = langText(u"Clé CI active (…"_s, u"CI key on (…"_s) + view.hint()
        + langText(u"), créée "_s, u"), created "_s) + created + u"."_s + u' ';
    // A key that was created but has not yet sent a report has no usable last-use time, and that
    // absence picks the waiting text.
    const auto used = view.keyUsed();
    if (!used)
        text += langText(u"Aucun rapport reçu pour l’instant."_s, u"No report received yet."_s);
    else
        text += langText(u"Dernier rapport reçu "_s, u"Last report received "_s) + ago(used, now) + u"."_s;
    return text;
}

QString newKeyLabel(bool hasKey)
{
    return hasKey ? langText(u"Nouvelle clé"_s, u"New key"_s) : langText(u"Créer une clé CI"_s, u"Create a CI key"_s);
}

QString noReportText(bool hasKey)
{
    if (hasKey)
        return langText(u"En attente du premier rapport de votre CI."_s, u"Waiting for the first report from your CI."_s);
    return langText(u"Créez une clé CI, mettez-la dans votre CI, et le prochain scan s’affichera ici."_s,
                    u"Create a CI key, put it in your CI, and the next scan will show here."_s);
}

QString gitLine(const CiReport &report, const QDateTime &now)
{
    // A commit shorter than 10 characters is kept whole, and a missing one is dropped by joined().
    return joined({report.repo(), report.branch(), report.review(), report.commit().left(10),
                   ago(report.created(), now)});
}

QString attackedNowLine(qint64 n)
{
    if (n <= 0)
        return QString();
    return fmt(n)
        + langText(u" faille(s) de ce rapport sont visées par des attaques sur votre app en ce moment : corrigez-les en premier."_s,
                   u" flaw(s) in this report are targeted by attacks on your app right now: fix them first."_s);
}

QString location(const CiFinding &finding)
{
    QString file = finding.file();
    // A line number means nothing without its file, and values below 1 stand for no line: "app.ts"
    // with 12 gives "app.ts:12", with 0 just "app.ts".
    if (!file.isEmpty() && finding.line() >= 1)
        file += u':' + QString::number(finding.line());
    return joined({file, finding.route(), finding.code()});
}

QString raisedLine(const CiFinding &finding)
{
    const QString from = finding.raisedFrom();
    if (from.isEmpty())
        return QString();
    const QString word = ciSeverity(from);
    return isEn() ? u"Level raised (was \""_s + word + u"\") because the flaw is under attack."_s
                  : u"Niveau relevé (était « "_s + word + u" ») parce que la faille est attaquée."_s;
}

QString fixLine(const QString &fix) { return fix.isEmpty() ? QString() : u"→ "_s + fix; }

// Follows the order of the visual row: level, title and place, then the attack, then detail and
// fix. The raised-level sentence is read out just when attack data is present, because it explains
// the level by that attack.
QString findingName(const CiFinding &finding, const QDateTime &now)
{
    const bool en = isEn();
    QStringList parts{ciSeverity(finding.severity()), finding.title(en), location(finding)};
    if (const auto attack = finding.attack()) {
        parts.append(ciAttackLine(*attack, now));
        parts.append(raisedLine(finding));
    }
    parts.append(finding.detail(en));
    parts.append(fixLine(finding.fix(en)));
    // Qt treats null and empty strings as equal, so this one call removes both kinds and the
    // spoken text has no stray commas.
    parts.removeAll(QString());
    return parts.join(u", "_s);
}

QString reportRowTitle(const CiReport &report)
{
    QString title = ciVerdict(report.verdict()) + u" · "_s + ciCounts(report);
    // Uses the report's `attacked` count, while attackedNowLine() works on a number handed in by
    // its caller.
    if (const qint64 n = report.attacked(); n >= 1)
        title += u" · "_s + fmt(n) + langText(u" attaquée(s)"_s, u" under attack"_s);
    return title;
}

QString reportRowSubtitle(const CiReport &report, const QDateTime &now)
{
    return joined({report.branch(), ago(report.created(), now)});
}

QString cloudUrlLine(const QString &cloudUrl)
{
    // The comparison is exact, so even a trailing slash makes the address count as a different one
    // and the line is shown.
    if (cloudUrl.isEmpty() || cloudUrl == defaultCloudUrl)
        return QString();
    return langText(u"Ajoutez aussi la variable OSTREVANE_CLOUD_URL="_s, u"Also add the variable OSTREVANE_CLOUD_URL="_s)
        + cloudUrl + u"."_s;
}

}  // namespace CodeWording
