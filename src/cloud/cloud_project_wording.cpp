/*
 * Turns the cloud service's codes, counts and dates into the French sentences, labels and colours
 * shown for a project. The functions keep no state: each works from its arguments, and relative
 * times are measured against the `now` passed in. An empty optional means there is nothing to
 * show, as opposed to an empty text. Codes that are not recognised fall through to a neutral word
 * or grey, so a new value from the service still displays. The project functions branch on the
 * same few facts (origin, whether it is verified, domain and domain state), so a change to one of
 * these rules has to be checked against the others.
 */
#include "cloud/cloud_project_wording.h"

#include <QDate>
#include <QStringList>

#include <algorithm>
#include <numeric>

#include "base/countries.h"
#include "base/lang.h"

using namespace Qt::StringLiterals;

namespace ProjectWording {

namespace {

// The qint64(0) start value sets the type of the running total; a plain 0 would make
// std::accumulate add in int and cut large counts.
qint64 sum(const QList<qint64> &values) { return std::accumulate(values.cbegin(), values.cend(), qint64(0)); }

// Whole percentage of `num` / `den` (den > 0), halves away from zero, without floating point.
qint64 roundedPercent(qint64 num, qint64 den)
{
    qint64 q = num / den;
    const qint64 r = num % den;
    if (2 * (r < 0 ? -r : r) >= den)
        q += num < 0 ? -1 : 1;
    return q;
}

}  // namespace

quint32 compareColor(qint64 current, std::optional<qint64> previous)
{
    // Without a previous period there is nothing to compare with, so the colour is the same as for
    // no change.
    if (!previous || *previous == current)
        return grey;
    // More attacks than before is the bad direction: 12 after 8 gives amber, 8 after 12 gives
    // green.
    return current > *previous ? amber : green;
}

// ---- Cards

QString outcomeText(const QString &outcome)
{
    if (outcome == u"blocked")
        return u"Bloqué"_s;
    if (outcome == u"stopped")
        return u"Arrêté"_s;
    if (outcome == u"slowed")
        return u"Ralenti"_s;
    if (outcome == u"observed")
        return u"Observé"_s;
    return u"Noté"_s;
}

quint32 outcomeColor(const QString &outcome)
{
    if (outcome == u"blocked" || outcome == u"stopped")
        return red;
    if (outcome == u"slowed")
        return amber;
    return grey;
}

// "idle", an empty code and unknown codes all end in grey, so a lack of traffic is not shown as a
// failure.
quint32 healthColor(const QString &code)
{
    if (code == u"ok")
        return green;
    if (code == u"errors")
        return amber;
    if (code == u"down")
        return red;
    return grey;
}

// The total covers the whole list while "30 jours" is fixed text, so the caller must pass exactly
// that period.
QString chartCaption(const QList<qint64> &days) { return u"Tentatives d’attaque · 30 jours · "_s + fmt(sum(days)); }

QString chartLabel(const QList<qint64> &days) { return fmt(sum(days)) + u" tentatives sur 30 jours"_s; }

std::optional<QString> hoursPeak(const QList<qint64> &hours)
{
    // With all counts at zero the maximum would be the first entry, and the text would announce a
    // peak at midnight.
    if (hours.isEmpty() || sum(hours) <= 0)
        return std::nullopt;
    const auto top = std::max_element(hours.cbegin(), hours.cend());  // the first of equals
    const int h = int(top - hours.cbegin());
    // The index is the hour, so the list must start at hour 0. The modulo wraps the last slot:
    // index 23 reads "entre 23 h et 0 h".
    return u"Le plus souvent entre %1 h et %2 h."_s.arg(h).arg((h + 1) % 24);
}

QString attackerLine(const TopIp &ip)
{
    QStringList parts;
    if (const QString country = ip.country(); !country.isEmpty())
        parts << flag(country) + u' ' + countryName(country);
    parts << ip.ip();
    return parts.join(u" · "_s);
}

QString attackerDetail(const TopIp &ip, const QDateTime &now)
{
    // French keeps the singular for 0 and 1, hence the test on 2 or more.
    const qint64 n = ip.attempts();
    QString out = fmt(n) + (n >= 2 ? u" essais"_s : u" essai"_s);
    if (const auto last = ip.last())
        out += u" · vu "_s + ago(last, now);
    return out;
}

QString incidentDetail(const Incident &incident, const QDateTime &now)
{
    // Time and number of attempts come first; place and path are added only when known.
    QStringList parts{ago(incident.time(), now), plural(incident.attempts(), u"essai"_s, u"essais"_s)};
    QStringList where;
    if (const QString country = incident.country(); !country.isEmpty())
        where << flag(country) + u' ' + countryName(country);
    if (const QString ip = incident.ip(); !ip.isEmpty())
        where << ip;
    if (!where.isEmpty())
        parts << where.join(u' ');
    if (const QString path = incident.path(); !path.isEmpty())
        parts << path;
    // An empty piece left in the list would show as two separators in a row.
    parts.removeAll(QString());
    return parts.join(u" · "_s);
}

QString countryChip(const CountEntry &country)
{
    // Trimming drops the joining space when the flag or the name is empty. If both are, the chip
    // shows the count alone.
    const QString head = (flag(country.text) + u' ' + countryName(country.text)).trimmed();
    return head.isEmpty() ? fmt(country.count) : head + u" · "_s + fmt(country.count);
}

// ---- Project screen

std::optional<QString> quotaWarning(const CloudProject &project)
{
    // Tested before nearQuota() so that a project with both flags set gets the stronger message.
    if (project.overQuota())
        return u"Quota gratuit atteint : votre app marche toujours, mais sans protection jusqu’au 1er du mois "
               u"prochain."_s;
    if (project.nearQuota())
        return u"Plus de 80 % du quota gratuit utilisé ce mois-ci."_s;
    return std::nullopt;
}

QString protectionText(const CloudProject &project)
{
    return project.isProtected() ? u"Votre app passe par Corvel. Elle est protégée."_s
                                 : u"En attente de la première visite de votre app à travers Corvel…"_s;
}

QString modeText(const QString &mode)
{
    // Anything but "enforce" reads as observing, including the "monitor" that mode() gives when
    // absent.
    return mode == u"enforce" ? u"Bloquer : les attaques sont arrêtées avant d’atteindre votre base."_s
                              : u"Observer : on note tout, on ne bloque rien. Idéal la première semaine."_s;
}

QString findingLabel(const QString &severity) { return severity; }

quint32 findingColor(const QString &severity)
{
    if (severity == u"critique")
        return red;
    if (severity == u"élevé" || severity == u"moyen")
        return amber;
    return grey;
}

QString originBadge(const QString &origin)
{
    if (origin == u"api")
        return u"Mon API"_s;
    if (origin == u"site")
        return u"Tout mon site"_s;
    return u"Supabase"_s;
}

QString originDescription(const CloudProject &project)
{
    const QString origin = project.origin();
    if (origin == u"api")
        return u"Corvel se place devant votre API. Votre app l’appelle à travers Corvel."_s;
    if (origin == u"site")
        return u"Tout votre site passe par Corvel, pages comprises, avec votre propre domaine. Seules les pages et "
               u"les appels comptent dans le quota."_s;
    // "api" and "site" have returned by now, so a non-empty upstream here is described as the
    // Supabase project.
    if (!project.upstream().isEmpty())
        return u"Corvel se place devant votre projet Supabase, trouvé par le scan."_s;
    return u"Le scan n’a pas trouvé de projet Supabase. Si votre app a sa propre API, donnez son adresse ; pour "
           u"protéger tout le site, ajoutez votre domaine."_s;
}

std::optional<QString> edgeIntro(const CloudProject &project)
{
    const QString origin = project.origin();
    // The address is offered only once it exists, leads somewhere and the origin is verified. A
    // whole site is reached through its own domain instead, so it gets no intro.
    if (project.edgeUrl().isEmpty() || project.upstream().isEmpty() || origin == u"site" || !project.originOk())
        return std::nullopt;
    return origin == u"api" ? u"Adresse à utiliser dans votre app à la place de votre API :"_s
                            : u"Adresse à mettre dans createClient(…) :"_s;
}

// Together with showsVerified() this splits the non-Supabase origins by originOk(): exactly one of
// the two is true for them, and neither for Supabase.
bool showsProof(const CloudProject &project) { return project.origin() != u"supabase" && !project.originOk(); }

QString proofTxtLine(const CloudProject &project)
{
    return project.proofTxt() + u"  TXT  "_s + u'"' + project.proofValue() + u'"';
}

bool showsVerified(const CloudProject &project) { return project.origin() != u"supabase" && project.originOk(); }

std::optional<QString> domainLine(const CloudProject &project)
{
    const QString domain = project.domain();
    if (domain.isEmpty())
        return std::nullopt;
    const QString state = project.domainState();
    if (state == u"active")
        return u"Votre site passe par Corvel : "_s + project.siteUrl();
    if (state == u"review")
        return u"Domaine vérifié. Ostrevane le valide sous 24 heures : vous recevrez un e-mail dès qu’il est actif."_s;
    if (state == u"blocked")
        return u"Ce domaine n’a pas été activé : "_s + project.domainNote() + u". Si c’est une erreur, écrivez à "_s
            + project.abuseContact() + u"."_s;
    // Reached for an empty or "pending" state, and for any state not handled above.
    return u"Faites pointer "_s + domain + u" vers Corvel chez votre gestionnaire de domaine, puis vérifiez :"_s;
}

quint32 domainColor(const QString &domainState)
{
    if (domainState == u"active")
        return green;
    if (domainState == u"blocked")
        return red;
    return grey;
}

QString dnsRecordName(const QString &domain)
{
    const QStringList labels = domain.split(u'.');
    return labels.size() < 3 ? u"@"_s : labels.first();
}

namespace {
// Shared by cnameLine() and originButtons(), so the DNS record to create and the button that
// checks it appear and vanish together.
bool domainWaiting(const CloudProject &project)
{
    const QString state = project.domainState();
    return !project.domain().isEmpty() && (state.isEmpty() || state == u"pending");
}
}  // namespace

std::optional<QString> cnameLine(const CloudProject &project)
{
    if (!domainWaiting(project))
        return std::nullopt;
    // The final dot marks the target as a complete name; without it, many zone editors would
    // append the domain again.
    return dnsRecordName(project.domain()) + u"  CNAME  "_s + project.cname() + u"."_s;
}

// The order of the appends is the order of the list. A verified "site" origin with a "pending"
// domain gives Address, Domain, CheckDomain, BackToSupabase.
QList<OriginButton> originButtons(const CloudProject &project)
{
    const bool supabase = project.origin() == u"supabase";
    const bool verified = project.originOk();
    QList<OriginButton> out;
    out.append({OriginAction::Address, supabase ? u"Utiliser mon API"_s : u"Changer l’adresse"_s});
    if (!supabase && !verified)
        out.append({OriginAction::CheckOrigin, u"Vérifier l’adresse"_s});
    // The domain can be set only after the origin is verified, and a blocked domain cannot be
    // swapped for another from here.
    if (!supabase && verified && project.domainState() != u"blocked")
        out.append({OriginAction::Domain,
                    project.domain().isEmpty() ? u"Protéger tout mon site"_s : u"Changer le domaine"_s});
    if (domainWaiting(project))
        out.append({OriginAction::CheckDomain, u"Vérifier"_s});
    if (!supabase)
        out.append({OriginAction::BackToSupabase, u"Revenir à Supabase"_s});
    return out;
}

AddressDialogText addressDialog(const CloudProject &project)
{
    AddressDialogText out;
    if (!project.domain().isEmpty()) {
        out.title = u"Adresse directe de votre site"_s;
        out.label = u"Chez son hébergeur"_s;
        out.hint = u"https://mon-site.netlify.app"_s;
    } else {
        out.title = u"Adresse de votre API"_s;
        out.label = u"Adresse de votre API"_s;
        out.hint = u"https://api.mon-app.fr"_s;
    }
    // For Supabase the field starts empty, because the upstream is then the Supabase project and
    // not an address the user typed for an API.
    out.initial = project.origin() == u"supabase" ? QString() : project.upstream();
    return out;
}

}  // namespace ProjectWording
