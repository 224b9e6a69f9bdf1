/*
 * Turns the cloud's codes, counts and times into display words and ARGB colours. The functions
 * keep no state; they compare codes as exact, case-sensitive strings and end in a fallback for
 * values they do not know. The verdict, forecast, comparison and health texts are French only,
 * while the live feed, notice, rate and relative time texts follow the interface language. An
 * empty optional or string means there is nothing to show.
 */
#include "cloud/cloud_wording.h"

#include <QDate>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "base/countries.h"
#include "base/lang.h"

using namespace Qt::StringLiterals;

namespace {
// ProjectWording declares the same five values in cloud_project_wording.h; change both together to
// keep the screens alike.
constexpr quint32 kRed = 0xFFE5484D;
constexpr quint32 kAmber = 0xFFE6A23C;
constexpr quint32 kGreen = 0xFF4CC38A;
constexpr quint32 kGrey = 0xFF9E9E9E;
constexpr quint32 kOrange = 0xFFFF5A24;
}  // namespace

QString verdictFr(const CloudScan &scan)
{
    // The state wins over the verdict: a scan that is running reads "Scan en cours…" even if it
    // carries a verdict.
    const QString state = scan.state();
    if (state == u"running"_s)
        return u"Scan en cours…"_s;
    if (state == u"error"_s)
        return u"Scan impossible"_s;
    const QString verdict = scan.verdict();
    if (verdict == u"danger"_s)
        return u"Danger"_s;
    if (verdict == u"à corriger"_s)
        return u"À corriger"_s;
    if (verdict == u"rien de grave trouvé"_s)
        return u"Rien de grave"_s;
    return u"Pas encore scanné"_s;
}

// Looks at the verdict alone, so a running scan that carries "danger" is red beside the words
// "Scan en cours…".
quint32 verdictColor(const CloudScan &scan)
{
    const QString verdict = scan.verdict();
    if (verdict == u"danger"_s)
        return kRed;
    if (verdict == u"à corriger"_s)
        return kAmber;
    if (verdict == u"rien de grave trouvé"_s)
        return kGreen;
    return kGrey;
}

std::optional<QString> forecastFr(qint64 quota, const std::optional<QString> &date)
{
    // A missing date and an empty one differ: missing means no forecast, empty means the quota
    // lasts the month.
    if (quota <= 0 || !date)
        return std::nullopt;
    if (date->isEmpty())
        return u"Votre quota suffira ce mois-ci"_s;
    const QDate day = QDate::fromString(*date, Qt::ISODate);
    // Also guards the table below: a valid date has a month from 1 to 12, hence an index from 0 to
    // 11.
    if (!day.isValid())
        return std::nullopt;
    static const char16_t *const months[] = {u"janvier", u"février", u"mars",      u"avril",   u"mai",      u"juin",
                                             u"juillet", u"août",    u"septembre", u"octobre", u"novembre", u"décembre"};
    // French writes the first of the month as an ordinal, "1er mars", and the other days as plain
    // numbers, "2 mars".
    const QString dayText = day.day() == 1 ? u"1er"_s : QString::number(day.day());
    return u"À ce rythme, quota atteint le "_s + dayText + u' ' + QString::fromUtf16(months[day.month() - 1]);
}

std::optional<QString> compareFr(qint64 current, std::optional<qint64> previous)
{
    if (!previous || *previous < 0)
        return std::nullopt;
    // Handled apart because the percentage below divides by the previous count.
    if (*previous == 0)
        return current != 0 ? u"Aucune tentative les 30 jours d’avant"_s
                            : u"Aucune tentative non plus les 30 jours d’avant"_s;
    // std::round takes halves away from zero.
    const auto p = qint64(std::round(double(current - *previous) * 100.0 / double(*previous)));
    // Tests the rounded value, so 1001 against 1000 (0.1 %) also reads as equal. 7 against 8 is
    // -12.5 %, which rounds to 13 with a minus sign.
    if (p == 0)
        return u"Autant que les 30 jours d’avant"_s;
    // The sign is written separately, with the absolute value after it, to get a true minus
    // instead of a hyphen. The no-break space keeps the percent sign on the number's line.
    const QString sign = p < 0 ? u"\u2212"_s : u"+"_s;
    return sign + QString::number(std::llabs(p)) + u"\u00A0% par rapport aux 30 jours d’avant"_s;
}

QString healthSentence(const CloudHealth &health, const QString &upstream)
{
    const QString code = health.code();
    // Only this code uses the upstream, to name what stopped answering.
    if (code == u"down"_s)
        return upstream.contains(u"supabase"_s) ? u"Votre base Supabase ne répond plus."_s
                                                 : u"Le serveur de votre app ne répond plus."_s;
    if (code == u"idle"_s)
        return u"Pas de trafic dans la dernière heure."_s;
    if (code == u"errors"_s)
        return u"Erreurs récentes : "_s + plural(health.errors1h(), u"erreur"_s, u"erreurs"_s) +
               u" dans la dernière heure."_s;
    // Every code not matched above ends here, so a new code that signals trouble needs its own
    // branch.
    return u"Tout va bien : votre app répond normalement."_s;
}

QString healthWord(const QString &health)
{
    if (health == u"ok"_s)
        return u"En forme"_s;
    if (health == u"errors"_s)
        return u"Erreurs récentes"_s;
    if (health == u"down"_s)
        return u"Base injoignable"_s;
    if (health == u"idle"_s)
        return u"Sans trafic"_s;
    return {};
}

quint32 healthColor(const QString &health)
{
    if (health == u"ok"_s)
        return kGreen;
    if (health == u"errors"_s)
        return kAmber;
    if (health == u"down"_s)
        return kRed;
    // "idle" has no branch of its own: it shares the grey of unknown codes.
    return kGrey;
}

QString liveStateText(const QString &state)
{
    if (state == u"open"_s)
        return langText(u"En direct"_s, u"Live"_s);
    if (state == u"connecting"_s)
        return langText(u"Connexion…"_s, u"Connecting…"_s);
    if (state == u"retry"_s)
        return langText(u"En pause · reconnexion…"_s, u"Paused · reconnecting…"_s);
    // The 30 s is fixed text, not the session's retryIn().
    if (state == u"busy"_s)
        return langText(u"En pause · trop d’écrans ouverts, reprise dans 30 s"_s,
                        u"Paused · too many screens open, retrying in 30 s"_s);
    // Covers "off", "unauthorized" and "unsupported" as well as unknown states.
    return langText(u"En pause"_s, u"Paused"_s);
}

QString liveOutcome(const QString &level)
{
    if (level == u"blocked"_s)
        return langText(u"Bloquée"_s, u"Blocked"_s);
    if (level == u"stopped"_s)
        return langText(u"Arrêtée"_s, u"Stopped"_s);
    if (level == u"slowed"_s)
        return langText(u"Ralentie"_s, u"Slowed"_s);
    if (level == u"observed"_s)
        return langText(u"Observée"_s, u"Observed"_s);
    return langText(u"Notée"_s, u"Noted"_s);
}

AlertText noticeText(const LiveNotice &notice)
{
    // French leaves the wording to describe(); the rest of this function builds the English text
    // from the notice's own fields.
    if (!isEn())
        return describe(notice.push());
    const QString host = notice.host();
    const QString hostPart = host.isEmpty() ? QString() : u" · "_s + host;
    const QString level = notice.level();
    if (notice.kind() == u"quota"_s) {
        if (level == u"over"_s)
            return {u"Free quota reached"_s + hostPart,
                    u"Your app still works, but without protection until the 1st of next month."_s};
        // Any quota level other than "over" reads as the 80% warning.
        return {u"80% of the free quota used"_s + hostPart, fmt(notice.count()) + u" requests this month."_s};
    }
    QString outcome = u"noted"_s;
    if (level == u"blocked"_s)
        outcome = u"blocked"_s;
    else if (level == u"stopped"_s)
        outcome = u"stopped"_s;
    else if (level == u"slowed"_s)
        outcome = u"slowed"_s;
    else if (level == u"observed"_s)
        outcome = u"observed, not blocked"_s;
    // Only the details that exist are joined, so no separator is left dangling: a body "Login", a
    // count of 3, no country and no address give "Login · 3 attempts".
    QStringList parts;
    const QString lead = notice.body().isEmpty() ? notice.title() : notice.body();
    if (!lead.isEmpty())
        parts << lead;
    if (notice.count() > 0)
        parts << QString::number(notice.count()) + u" attempt"_s + (notice.count() >= 2 ? u"s"_s : QString());
    if (!notice.country().isEmpty())
        parts << flag(notice.country()) + u' ' + notice.country();
    if (!notice.ip().isEmpty())
        parts << notice.ip();
    return {u"Attack "_s + outcome + hostPart, parts.join(u" · "_s)};
}

quint32 noticeColor(const LiveNotice &notice)
{
    const QString level = notice.level();
    // Comes first because quota notices have their own levels, which would otherwise fall through
    // to orange.
    if (notice.kind() == u"quota"_s)
        return level == u"over"_s ? kRed : kAmber;
    if (level == u"blocked"_s || level == u"stopped"_s)
        return kRed;
    if (level == u"slowed"_s)
        return kAmber;
    if (level == u"observed"_s || level == u"noted"_s)
        return kGrey;
    // An attack level unknown here is orange, although noticeText() words it "noted" in English; a
    // level that really is "noted" is grey.
    return kOrange;
}

QString rateFmt(double x)
{
    // Written as a negation so that NaN, which fails every comparison, also gives "0".
    if (!(x > 0))
        return u"0"_s;
    if (x >= 10)
        return fmt(qint64(std::llround(x)));
    // QString::number() always writes a dot, hence the swap for French: 3.14 becomes "3,1". From
    // 10 up there is no decimal: 12.5 becomes 13.
    QString text = QString::number(x, 'f', 1);
    if (!isEn())
        text.replace(u'.', u',');
    return text;
}

QString relativeTime(const std::optional<QDateTime> &time, const QDateTime &now)
{
    if (!isEn())
        return ago(time, now);
    if (!time || !time->isValid() || !now.isValid())
        return QString();
    // The cloud's times stay within years 1970 to 9999: the difference cannot overflow.
    const qint64 ms = time->msecsTo(now);
    const qint64 s = ms / 1000;
    // A time ahead of `now` gives a negative difference, shown as "0 s ago".
    if (s <= 59)
        return u"%1 s ago"_s.arg(std::max<qint64>(s, 0));
    if (s < 3600)
        return u"%1 min ago"_s.arg(ms / 60000);
    // Each step truncates: 90 s is "1 min ago", 86399 s is "23 h ago" and 86400 s is "1 d ago".
    if (s > 86399)
        return u"%1 d ago"_s.arg(ms / 86400000);
    return u"%1 h ago"_s.arg(ms / 3600000);
}

QString plural(qint64 n, const QString &one, const QString &many)
{
    // Zero takes the singular, as French does: "0 erreur".
    return fmt(n) + u' ' + (n < 2 ? one : many);
}

QString clock(const QDateTime &t)
{
    // Converted first, so a UTC time shows as the user's wall clock. The pattern is 24-hour in
    // both languages.
    return t.toLocalTime().toString(u"HH:mm:ss"_s);
}
