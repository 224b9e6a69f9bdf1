/*
 * Turns the brand-watch models into display text, colours, button lists and yes/no choices,
 * without touching a window. The functions keep no state: they read a BrandView or BrandHit
 * through its getters and take the clock as `now`, so the same input in the same language gives
 * the same result. View-level functions describe the search itself. Hit-level functions build one
 * card, and matters() feeds shownHits(), whose result toggleText() counts against the full list.
 * The risk, state and token strings compared here are the raw server words, never the translated
 * ones.
 */
#include "cloud/cloud_brand_wording.h"

#include <QStringList>

#include "base/lang.h"
#include "cloud/cloud_wording.h"

using namespace Qt::StringLiterals;

namespace BrandWording {

namespace {

// Shown in the shared-domain text and in the unreadable-certificates line.
const QString exampleDomain = u"mon-site.fr"_s;
const QString logService = u"crt.sh"_s;

// Both wordings are built before langText picks one, so a sentence that carries a value must
// insert it in the French and in the English argument alike.
QString t(const QString &fr, const QString &en) { return langText(fr, en); }

}  // namespace

QString heading() { return t(u"Faux domaines et fuites"_s, u"Look-alike domains and leaks"_s); }

// Anything but "high" and "medium", an empty risk included, falls through to the last wording.
// labels() puts this text in capitals for the card.
QString riskText(const QString &risk)
{
    if (risk == u"high")
        return u"urgent"_s;
    if (risk == u"medium")
        return t(u"à regarder"_s, u"to check"_s);
    return t(u"sans risque visible"_s, u"no visible risk"_s);
}

std::optional<quint32> riskColor(const QString &risk)
{
    if (risk == u"high")
        return red;
    if (risk == u"medium")
        return amber;
    return std::nullopt;
}

// Translates a comma-separated list of change codes while keeping its order: "ip,mx" gives "new IP
// address, mailbox added" in English. The match is exact and nothing is trimmed, so a space after
// a comma would keep a code from being recognised.
QString changeText(const QString &tokens)
{
    // The table is static but holds both languages, and the choice is made at each call, so a
    // language switch shows at the next call.
    static const struct {
        const char16_t *token, *fr, *en;
    } words[] = {
        {u"ip", u"nouvelle adresse IP", u"new IP address"},
        {u"mx", u"messagerie ajoutée", u"mailbox added"},
        {u"password", u"demande maintenant un mot de passe", u"now asks for a password"},
        {u"clone", u"copie maintenant votre site", u"now copies your site"},
        {u"page", u"page modifiée", u"page changed"},
        {u"gone", u"ne répond plus", u"no longer answers"},
        {u"back", u"de nouveau en ligne", u"back online"},
        {u"secret", u"un secret est apparu dans le fichier", u"a secret appeared in the file"},
    };
    QStringList out;
    for (const QString &token : tokens.split(u',')) {
        // Starts as the raw code, so one that the table lacks is still shown instead of vanishing
        // from the line.
        QString word = token;
        for (const auto &w : words) {
            if (token == QStringView(w.token)) {
                word = t(QString::fromUtf16(w.fr), QString::fromUtf16(w.en));
                break;
            }
        }
        out << word;
    }
    return out.join(u", "_s);
}

QString secretText(const QString &kind)
{
    if (kind == u"supabase_service")
        return t(u"clé service_role Supabase"_s, u"Supabase service_role key"_s);
    if (kind == u"supabase_secret")
        return t(u"clé secrète Supabase"_s, u"Supabase secret key"_s);
    if (kind == u"stripe_secret")
        return t(u"clé secrète Stripe"_s, u"Stripe secret key"_s);
    if (kind == u"aws_key")
        return t(u"clé d’accès AWS"_s, u"AWS access key"_s);
    if (kind == u"plain_secret")
        return t(u"mot de passe ou clé en clair"_s, u"password or key in clear text"_s);
    // An unknown kind shows its raw code, which keeps the sentence in brandLine() from having
    // empty brackets.
    return kind;
}

QString brandLine(const BrandHit &hit)
{
    // Leaks return early: the domain facts below do not apply to a file, and a secret found in it
    // replaces the milder wording.
    if (hit.leak()) {
        const QString secret = hit.secret();
        if (!secret.isEmpty())
            return t(u"un secret semble être dans ce fichier public ("_s, u"a secret seems to be in this public file ("_s)
                + secretText(secret) + t(u") : changez-le tout de suite"_s, u"): change it now"_s);
        return t(u"du code public cite votre site"_s, u"public code names your site"_s);
    }
    QStringList parts;
    const qint64 similarity = hit.similarity();
    const QString sim = QString::number(similarity);
    if (hit.gone())
        parts << t(u"ne répond plus"_s, u"no longer answers"_s);
    // The two similarity wordings exclude each other: 60 gives "copies your site (60 %)", 59 gives
    // "59 % like your site", and 0 adds nothing.
    if (similarity >= 60)
        parts << t(u"copie votre site ("_s, u"copies your site ("_s) + sim + u" %)"_s;
    else if (similarity >= 1)
        parts << t(u"ressemble à "_s + sim + u" % à votre site"_s, sim + u" % like your site"_s);
    if (hit.password())
        parts << t(u"demande un mot de passe"_s, u"asks for a password"_s);
    if (!hit.mx().isEmpty())
        parts << t(u"peut envoyer et recevoir des e-mails"_s, u"can send and receive e-mail"_s);
    if (hit.source() == u"ct")
        parts << t(u"certificat HTTPS à votre nom"_s, u"HTTPS certificate with your name"_s);
    // A fallback for a live domain about which nothing else was said. It must stay after the other
    // checks, because it relies on `parts` still being empty.
    if (!hit.gone() && !hit.ips().isEmpty() && parts.isEmpty()) {
        const QString title = hit.title();
        parts << (title.isEmpty() ? t(u"enregistré et en ligne"_s, u"registered and online"_s)
                                  : t(u"page en ligne : « "_s + title + u" »"_s, u"page online: “"_s + title + u"”"_s));
    }
    // With a mail server present its sentence is already in `parts`, so a size of 1 means it is
    // the sole fact. A domain that is also gone or has a certificate has two or more parts and
    // skips this lead-in.
    if (hit.ips().isEmpty() && !hit.mx().isEmpty() && parts.size() == 1)
        parts.prepend(t(u"pas de site, mais une messagerie"_s, u"no website, but a mailbox"_s));
    return parts.join(u" · "_s);
}

QString sharedText(const QString &target)
{
    return t(u"Votre app est sur un domaine partagé ("_s + target
                 + u") : la surveillance des faux domaines a besoin d’un domaine à vous, comme "_s,
             u"Your app is on a shared domain ("_s + target + u"): the look-alike watch needs a domain of your own, such as "_s)
        + exampleDomain + u"."_s;
}

QString statusLine(const BrandView &view, const QDateTime &now)
{
    QStringList parts;
    const QString target = view.target();
    const auto finished = view.finished();
    // A running search wins over the date of an earlier one, so the previous result is not
    // announced as the latest while a new search is under way.
    if (view.running())
        parts << t(u"Recherche en cours…"_s, u"Search running…"_s);
    else if (finished)
        parts << t(u"Dernière recherche "_s + relativeTime(finished, now) + u" : "_s + fmt(view.checked())
                       + u" domaines proches de "_s + target + u" vérifiés."_s,
                   u"Last search "_s + relativeTime(finished, now) + u": "_s + fmt(view.checked()) + u" domains close to "_s
                       + target + u" checked."_s);
    else
        parts << t(u"Première recherche pour "_s + target + u" dans les prochaines heures."_s,
                   u"First search for "_s + target + u" in the next hours."_s);
    // Added to the search sentence, not in place of it: a failed certificate lookup does not
    // cancel the rest of the search.
    if (view.ct() == u"error")
        parts << t(u"Certificats illisibles aujourd’hui ("_s, u"Certificates unreadable today ("_s) + logService
                + t(u" indisponible)."_s, u" unavailable)."_s);
    if (view.leaksOff())
        parts << t(u"Recherche de fuites pas encore activée."_s, u"Leak search not turned on yet."_s);
    return parts.join(u' ');
}

std::optional<QString> countsLine(const BrandView &view)
{
    if (!view.finished())
        return std::nullopt;
    return fmt(view.high()) + t(u" urgent(s) · "_s, u" urgent · "_s) + fmt(view.medium())
        + t(u" à regarder · "_s, u" to check · "_s) + fmt(view.low())
        + t(u" sans risque visible · "_s, u" no visible risk · "_s) + fmt(view.dismissed())
        + t(u" sans danger"_s, u" harmless"_s);
}

std::optional<QString> nothingFound(const BrandView &view)
{
    // Without a finished search an empty list proves nothing, so the text is held back. hits()
    // drops list elements that are not objects, so a list made up of those counts as empty here.
    if (!view.finished() || !view.hits().isEmpty())
        return std::nullopt;
    return t(u"Rien trouvé : aucun domaine proche du vôtre n’est enregistré."_s,
             u"Nothing found: no domain close to yours is registered."_s);
}

bool canSearch(const BrandView &view, bool busy, const QDateTime &now)
{
    if (busy || view.running())
        return false;
    // A missing or unusable time reads as no cool-down. The bound is inclusive: the search opens
    // at the very second of `next`.
    const auto next = view.nextManual();
    return !next || *next <= now;
}

bool matters(const BrandHit &hit)
{
    // Just the exact word "low" is filtered, so a hit with an unknown risk stays visible in the
    // folded list.
    return hit.risk() != u"low" && hit.state() != u"dismissed" && !hit.gone();
}

QList<BrandHit> shownHits(const QList<BrandHit> &hits, bool expanded)
{
    const int most = expanded ? expandedCards : foldedCards;
    QList<BrandHit> out;
    for (const BrandHit &h : hits) {
        // The limit counts kept cards, not hits looked at. If the first 10 hits are low risk, the
        // folded list still fills up with 30 later ones that matter.
        if (out.size() >= most)
            break;
        if (expanded || matters(h))
            out << h;
    }
    return out;
}

std::optional<QString> toggleText(const QList<BrandHit> &hits, bool expanded)
{
    if (expanded)
        return t(u"Voir seulement ce qui compte"_s, u"Show only what matters"_s);
    // Those the filter leaves out and those past the most cards shown.
    const qint64 hidden = hits.size() - shownHits(hits, false).size();
    if (hidden == 0)
        return std::nullopt;
    return t(u"Voir tout ("_s + fmt(hidden) + u" de plus)"_s, u"Show all ("_s + fmt(hidden) + u" more)"_s);
}

// Not the opposite of matters(): a low-risk hit that is online and not dismissed is left out of
// the folded list, yet is drawn unfaded when expanded.
bool faded(const BrandHit &hit) { return hit.state() == u"dismissed" || hit.gone(); }

QList<QString> labels(const BrandHit &hit)
{
    QList<QString> out{riskText(hit.risk()).toUpper()};
    if (hit.state() == u"watch")
        out << t(u"SUIVI"_s, u"WATCHED"_s);
    else if (hit.state() == u"dismissed")
        out << t(u"SANS DANGER"_s, u"HARMLESS"_s);
    return out;
}

// A leak is a file, so it goes by its title; other hits go by their domain.
QString name(const BrandHit &hit) { return hit.leak() ? hit.title() : hit.domain(); }

QString factsLine(const BrandHit &hit, const QDateTime &now)
{
    QStringList parts;
    if (!hit.ips().isEmpty())
        parts << u"IP "_s + hit.ips();
    if (!hit.mx().isEmpty())
        parts << u"MX "_s + hit.mx();
    if (!hit.registrar().isEmpty())
        parts << t(u"enregistré chez "_s, u"registered with "_s) + hit.registrar();
    if (!hit.createdOn().isEmpty())
        parts << t(u"créé le "_s, u"created on "_s) + hit.createdOn();
    if (const auto seen = hit.firstSeen())
        parts << t(u"vu "_s, u"seen "_s) + relativeTime(seen, now);
    return parts.join(u" · "_s);
}

std::optional<QString> changeLine(const BrandHit &hit, const QDateTime &now)
{
    const QString change = hit.change();
    const auto at = hit.changedAt();
    // Both the codes and a usable date are needed, since the sentence would be broken without
    // either.
    if (change.isEmpty() || !at)
        return std::nullopt;
    return t(u"Changé "_s, u"Changed "_s) + relativeTime(at, now) + t(u" : "_s, u": "_s) + changeText(change) + u"."_s;
}

// Offers the moves that would change the current state. A live new hit gets Watch, Dismiss and
// Request; a watched one loses Watch; a dismissed one gets Restore, which sends "new", in place of
// Dismiss.
QList<Button> buttons(const BrandHit &hit)
{
    QList<Button> out;
    const QString state = hit.state();
    if (state != u"watch")
        out << Button{Action::Watch, t(u"Suivre"_s, u"Watch"_s), u"watch"_s};
    if (state != u"dismissed")
        out << Button{Action::Dismiss, t(u"C’est sans danger"_s, u"It’s harmless"_s), u"dismissed"_s};
    else
        out << Button{Action::Restore, t(u"Remettre à regarder"_s, u"Check again"_s), u"new"_s};
    // A domain that is gone has nothing left to take down, but a leak keeps its removal request
    // even when marked gone.
    if (!hit.gone() || hit.leak())
        out << Button{Action::Request,
                      hit.leak() ? t(u"Demande de retrait"_s, u"Removal request"_s)
                                 : t(u"Demande de fermeture"_s, u"Takedown request"_s),
                      QString()};
    return out;
}

QString evidenceTitle(bool leak)
{
    return leak ? t(u"Demande de retrait copiée"_s, u"Removal request copied"_s)
                : t(u"Demande de fermeture copiée"_s, u"Takedown request copied"_s);
}

QString evidenceBody(const QString &to)
{
    if (to.isEmpty())
        return t(u"Pas d’adresse d’abus trouvée : envoyez-la au bureau d’enregistrement ou à l’hébergeur."_s,
                 u"No abuse address found: send it to the registrar or the host."_s);
    return t(u"À envoyer à : "_s + to + u" (le service d’abus du bureau d’enregistrement)."_s,
             u"Send to: "_s + to + u" (the registrar’s abuse desk)."_s);
}

QString evidenceClipboard(const BrandEvidence &evidence) { return evidence.subject + u"\n\n"_s + evidence.text; }

// Any language other than English counts as French.
QString evidenceLang() { return isEn() ? u"en"_s : u"fr"_s; }

QString unreachable() { return t(u"Impossible de joindre Corvel."_s, u"Cannot reach Corvel."_s); }

}  // namespace BrandWording
