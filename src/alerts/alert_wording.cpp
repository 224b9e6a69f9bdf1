/*
 * Turns shield events, approvals and alert fields into French titles and bodies, and holds the
 * rules that say which events deserve an alert. For a live event, classify() gives the level,
 * wants() checks it against the user's switches, and alertMessage() copies the event into an alert
 * and words it. The wording is chosen by the alert's kind first and by its level only when no kind
 * matched. Level names are plain strings shared by classification, filtering, ranking and wording,
 * so a new level has to be added in each of them.
 */
#include "alerts/alert_wording.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

#include "base/countries.h"

namespace {

const QString kSep = QStringLiteral(" \u00B7 ");

// A number as the message carried it: no grouping, no needless decimals.
QString number(const std::optional<double> &v)
{
    if (!v)
        return {};
    const double d = *v;
    // Whole values print as integers, so 3.0 gives "3" and a million stays "1000000" instead of
    // turning into exponent form. Others keep up to 15 significant digits: 2.5 gives "2.5".
    if (d == double(qint64(d)))
        return QString::number(qint64(d));
    return QString::number(d, 'g', 15);
}

// Empty parts are dropped before joining, so a missing country or path leaves no doubled or
// trailing separator.
QString joined(std::initializer_list<QString> parts)
{
    QStringList kept;
    for (const QString &p : parts)
        if (!p.isEmpty())
            kept << p;
    return kept.join(kSep);
}

// The words are feminine because they follow an address ("adresse"). A level not listed here is
// shown as it came.
QString levelFr(const QString &level)
{
    if (level == QLatin1StringView("ban"))
        return QStringLiteral("bannie");
    if (level == QLatin1StringView("block"))
        return QStringLiteral("bloquée");
    if (level == QLatin1StringView("challenge"))
        return QStringLiteral("mise au défi");
    if (level == QLatin1StringView("throttle"))
        return QStringLiteral("ralentie");
    if (level == QLatin1StringView("money"))
        return QStringLiteral("fraude au paiement");
    return level;
}

QString levelPluralFr(const QString &level)
{
    if (level == QLatin1StringView("ban"))
        return QStringLiteral("bannies");
    if (level == QLatin1StringView("block"))
        return QStringLiteral("bloquées");
    if (level == QLatin1StringView("challenge"))
        return QStringLiteral("mises au défi");
    if (level == QLatin1StringView("throttle"))
        return QStringLiteral("ralenties");
    if (level == QLatin1StringView("money"))
        return QStringLiteral("fraudes au paiement");
    return level;
}

// Highest count first; ties keep the order the keys were first counted in.
QList<AlertTally> byCount(QList<AlertTally> entries)
{
    // The sort has to be stable for ties to keep their order, and the comparison strict, as
    // std::stable_sort requires. The list is a copy, so the alert's own order does not change.
    std::stable_sort(entries.begin(), entries.end(), [](const AlertTally &a, const AlertTally &b) {
        return a.count.value_or(0) > b.count.value_or(0);
    });
    return entries;
}

// Sorts before wording: block 3 and ban 5, counted in that order, give "5 bannies, 3 bloquées".
QString levelsFr(const QList<AlertTally> &levels)
{
    QStringList words;
    for (const AlertTally &t : byCount(levels))
        words << number(t.count) + QLatin1Char(' ') + levelPluralFr(t.key);
    return words.join(QStringLiteral(", "));
}

QString flagAndName(const QString &country) { return flag(country) + QLatin1Char(' ') + countryName(country); }

}  // namespace

// Returns from the first kind that matches; what is left is worded as an approval or as an address
// and its level. Example: kind "incident", level "blocked", install "Boutique", title "Injection"
// and count 4 give "Attaque bloquée · Boutique" and "Injection · 4 essais". Missing fields shorten
// the text and do not stop the wording.
AlertText describe(const Alert &m)
{
    const QString &t = m.kind;
    const QString &level = m.level;
    const QString s = m.install.isEmpty() ? QString() : kSep + m.install;
    const QString &country = m.country;
    const QString &ip = m.address;
    const double n = m.count.value_or(0);
    const QString nText = number(m.count);
    const QString title = m.title.value_or(QString());

    if (t == QLatin1StringView("incident")) {
        QString word = QStringLiteral("notée");
        if (level == QLatin1StringView("blocked"))
            word = QStringLiteral("bloquée");
        else if (level == QLatin1StringView("stopped"))
            word = QStringLiteral("arrêtée");
        else if (level == QLatin1StringView("slowed"))
            word = QStringLiteral("ralentie");
        else if (level == QLatin1StringView("observed"))
            word = QStringLiteral("observée, pas bloquée");
        const QString tries = n > 0 ? nText + QStringLiteral(" essai") + (n > 1 ? QStringLiteral("s") : QString()) : QString();
        return {QStringLiteral("Attaque ") + word + s,
                joined({title, tries, country.isEmpty() ? QString() : flagAndName(country), ip})};
    }
    if (t == QLatin1StringView("quota")) {
        if (level == QLatin1StringView("over"))
            return {QStringLiteral("Quota gratuit atteint") + s,
                    QStringLiteral("Votre app marche toujours, mais sans protection jusqu\u2019au 1er du mois prochain.")};
        return {QStringLiteral("80 % du quota gratuit utilisé") + s, nText + QStringLiteral(" requêtes ce mois-ci.")};
    }
    // The default replaces only an absent title; one that is present but empty stays empty.
    if (t == QLatin1StringView("brand"))
        return {m.title ? *m.title : QStringLiteral("Faux domaine ou fuite à regarder"), m.detail};
    if (t == QLatin1StringView("register")) {
        const QString events =
            n > 0 ? nText + QStringLiteral(" événement") + (n > 1 ? QStringLiteral("s") : QString()) : QString();
        return {QStringLiteral("Nouvel incident ouvert") + s, joined({title, events})};
    }
    // The source name is not appended, since OutageWatch already puts its label in the title.
    if (t == QLatin1StringView("reach"))  // a pairing stopped or started answering again (this device's watch)
        return {title, m.detail};
    if (t == QLatin1StringView("test"))
        return {QStringLiteral("Dunmarel"), QStringLiteral("Les alertes fonctionnent") + s};
    if (t == QLatin1StringView("summary")) {
        QString body = levelsFr(m.levels);
        // Only the top region is named. On a tie it is the one counted first.
        const QList<AlertTally> regions = byCount(m.countries);
        if (!regions.isEmpty())
            body += QStringLiteral(" \u00B7 surtout ") + flagAndName(regions.first().key);
        return {nText + QStringLiteral(" autres alertes en 1 min") + s, body};
    }
    if (level == QLatin1StringView("approval"))
        return {QStringLiteral("Validation demandée") + s, joined({m.detail, m.path, ip})};

    // The address comes first because the actor of an event with an address reads "ip:" plus that
    // address, a prefix meant for keys and not for display.
    const QString who = ip.isEmpty() ? m.actor : ip;
    const QString heading = (country.isEmpty() ? QString() : flag(country) + QLatin1Char(' ')) + who +
                            QLatin1Char(' ') + levelFr(level);
    // Three states: only an explicit false adds "observation", while an unset value adds nothing.
    const bool observed = m.enforced.has_value() && !*m.enforced;
    return {heading, joined({m.install, country.isEmpty() ? QString() : countryName(country), m.rule, m.path,
                             observed ? QStringLiteral("observation") : QString()})};
}

AlertText describe(const QJsonObject &message) { return Alert::fromMessage(message).text; }

// The order of the list is the rank, and AlertGate::fresh() relies on it: moving a level changes
// which alerts break through an open window. An unknown level gives indexOf() -1, hence 0, below
// the listed ones.
int alertLevelRank(const QString &level)
{
    static const QStringList order = {QStringLiteral("throttle"), QStringLiteral("challenge"), QStringLiteral("block"),
                                      QStringLiteral("ban"),      QStringLiteral("money"),     QStringLiteral("approval")};
    return int(order.indexOf(level)) + 1;
}

QString classify(const ShieldEvent &event)
{
    const QString kind = event.kind();
    if (kind == QLatin1StringView("decision")) {
        const QString action = event.action();
        if (action == QLatin1StringView("throttle") || action == QLatin1StringView("challenge") ||
            action == QLatin1StringView("block"))
            return action;
        return {};
    }
    // A ban event counts only when its action is "block"; with another action it raises no alert.
    if (kind == QLatin1StringView("ban"))
        return event.action() == QLatin1StringView("block") ? QStringLiteral("ban") : QString();
    if (kind == QLatin1StringView("signal")) {
        const QString rule = event.rule();
        const QString severity = event.severity();
        // Tested before the payment rules because this rule name also starts with "ADMIN-MONEY-".
        // At severity "critical" it is an approval; at "high" it falls through and becomes
        // "money".
        if (rule == QLatin1StringView("ADMIN-MONEY-APPROVAL") && severity == QLatin1StringView("critical"))
            return QStringLiteral("approval");
        if ((rule.startsWith(QLatin1StringView("PAY-")) || rule.startsWith(QLatin1StringView("ADMIN-MONEY-"))) &&
            (severity == QLatin1StringView("high") || severity == QLatin1StringView("critical")))
            return QStringLiteral("money");
    }
    return {};
}

bool wants(const Prefs &prefs, const QString &level)
{
    if (level == QLatin1StringView("throttle"))
        return prefs.throttle;
    if (level == QLatin1StringView("challenge"))
        return prefs.challenge;
    if (level == QLatin1StringView("block"))
        return prefs.block;
    if (level == QLatin1StringView("ban"))
        return prefs.ban;
    if (level == QLatin1StringView("money"))
        return prefs.money;
    // An unknown or empty level is refused, so a level added to classify() stays silent until it
    // gets a line here.
    return level == QLatin1StringView("approval");
}

// The prefix keeps an address apart from an actor whose text happens to be the same, since both
// serve as keys in the gate.
QString subjectOf(const ShieldEvent &event)
{
    const QString ip = event.ip();
    return ip.isEmpty() ? event.actor() : QStringLiteral("ip:") + ip;
}

// Matches exactly eight hex digits or hyphens between "(request " and the closing parenthesis:
// "(request 3fa9c21b)" gives "3fa9c21b", while seven or nine characters give nothing. If the
// detail holds several, the first one counts. The letters keep their case, so the result equals a
// polled id's first eight characters only when the case agrees.
std::optional<QString> approvalRef(const QString &detail)
{
    static const QRegularExpression re(QStringLiteral("\\(request ([0-9a-fA-F-]{8})\\)"));
    const QRegularExpressionMatch match = re.match(detail);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString clipText(const QString &text) { return text.size() <= 200 ? text : text.left(200); }

// Free text is clipped before wording, so the body is built from the short copies. The title is
// carried along but not shown, as describe() does not read it for this kind. The caller adds the
// pairing id and the approval reference afterwards, which is fine because the wording uses
// neither.
Alert alertMessage(const ShieldEvent &event, const QString &level, const QString &install)
{
    Alert a;
    a.kind = QStringLiteral("alert");
    a.install = install;
    a.level = level;
    a.actor = clipText(subjectOf(event));
    a.address = event.ip();
    a.country = event.country();
    a.rule = clipText(event.rule());
    a.title = clipText(event.title());
    a.detail = clipText(event.detail());
    a.path = clipText(event.path());
    a.enforced = event.enforced();
    return worded(std::move(a));
}

// Texts are taken whole here, unlike in alertMessage(). The level alone leads describe() to its
// approval wording, which shows the detail, path and address; ShieldAlerts::poll() sets the
// reference afterwards.
Alert approvalMessage(const Approval &approval, const QString &install)
{
    Alert a;
    a.kind = QStringLiteral("alert");
    a.install = install;
    a.level = QStringLiteral("approval");
    a.actor = approval.ip();
    a.address = approval.ip();
    a.detail = approval.detail();
    a.path = approval.path();
    a.enforced = true;
    return worded(std::move(a));
}
