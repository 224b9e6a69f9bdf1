#include "alerts/alert_wording.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

#include "base/countries.h"

namespace {

const QString kSep = QStringLiteral(" \u00B7 ");

QString text(const QJsonObject &m, QLatin1StringView key) { return m.value(key).toString(); }

// A number as the message carried it: no grouping, no needless decimals.
QString number(const QJsonValue &v)
{
    if (!v.isDouble())
        return {};
    const double d = v.toDouble();
    if (d == double(qint64(d)))
        return QString::number(qint64(d));
    return QString::number(d, 'g', 15);
}

double count(const QJsonObject &m) { return m.value(QLatin1StringView("count")).toDouble(0); }

QString joined(std::initializer_list<QString> parts)
{
    QStringList kept;
    for (const QString &p : parts)
        if (!p.isEmpty())
            kept << p;
    return kept.join(kSep);
}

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

// Entries of a count map, highest count first; ties keep the order the keys were first
// counted in. Counts built here come as an array of [key, count] pairs, which keeps that
// order; an object (from elsewhere) can only give its keys sorted.
QList<std::pair<QString, QJsonValue>> byCount(const QJsonValue &counts)
{
    QList<std::pair<QString, QJsonValue>> entries;
    if (counts.isArray()) {
        for (const QJsonValue &pair : counts.toArray()) {
            const QJsonArray kv = pair.toArray();
            if (kv.size() == 2 && kv.at(0).isString())
                entries.append({kv.at(0).toString(), kv.at(1)});
        }
    } else {
        const QJsonObject object = counts.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            entries.append({it.key(), it.value()});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return a.second.toDouble() > b.second.toDouble(); });
    return entries;
}

QString levelsFr(const QJsonValue &levels)
{
    QStringList words;
    for (const auto &[level, n] : byCount(levels))
        words << number(n) + QLatin1Char(' ') + levelPluralFr(level);
    return words.join(QStringLiteral(", "));
}

QString flagAndName(const QString &country) { return flag(country) + QLatin1Char(' ') + countryName(country); }

}  // namespace

AlertText describe(const QJsonObject &m)
{
    const QString t = text(m, QLatin1StringView("t"));
    const QString level = text(m, QLatin1StringView("level"));
    const QString install = text(m, QLatin1StringView("install"));
    const QString s = install.isEmpty() ? QString() : kSep + install;
    const QString country = text(m, QLatin1StringView("country"));
    const QString ip = text(m, QLatin1StringView("ip"));
    const double n = count(m);
    const QString nText = number(m.value(QLatin1StringView("count")));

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
                joined({text(m, QLatin1StringView("title")), tries, country.isEmpty() ? QString() : flagAndName(country), ip})};
    }
    if (t == QLatin1StringView("quota")) {
        if (level == QLatin1StringView("over"))
            return {QStringLiteral("Quota gratuit atteint") + s,
                    QStringLiteral("Votre app marche toujours, mais sans protection jusqu\u2019au 1er du mois prochain.")};
        return {QStringLiteral("80 % du quota gratuit utilisé") + s, nText + QStringLiteral(" requêtes ce mois-ci.")};
    }
    if (t == QLatin1StringView("brand")) {
        const QJsonValue title = m.value(QLatin1StringView("title"));
        return {title.isUndefined() ? QStringLiteral("Faux domaine ou fuite à regarder") : title.toString(),
                text(m, QLatin1StringView("detail"))};
    }
    if (t == QLatin1StringView("register")) {
        const QString events =
            n > 0 ? nText + QStringLiteral(" événement") + (n > 1 ? QStringLiteral("s") : QString()) : QString();
        return {QStringLiteral("Nouvel incident ouvert") + s, joined({text(m, QLatin1StringView("title")), events})};
    }
    if (t == QLatin1StringView("reach"))  // a pairing stopped or started answering again (this device's watch)
        return {text(m, QLatin1StringView("title")), text(m, QLatin1StringView("detail"))};
    if (t == QLatin1StringView("test"))
        return {QStringLiteral("Dunmarel"), QStringLiteral("Les alertes fonctionnent") + s};
    if (t == QLatin1StringView("summary")) {
        QString body = levelsFr(m.value(QLatin1StringView("levels")));
        const auto regions = byCount(m.value(QLatin1StringView("countries")));
        if (!regions.isEmpty())
            body += QStringLiteral(" \u00B7 surtout ") + flagAndName(regions.first().first);
        return {nText + QStringLiteral(" autres alertes en 1 min") + s, body};
    }
    if (level == QLatin1StringView("approval"))
        return {QStringLiteral("Validation demandée") + s,
                joined({text(m, QLatin1StringView("detail")), text(m, QLatin1StringView("path")), ip})};

    const QString who = ip.isEmpty() ? text(m, QLatin1StringView("actor")) : ip;
    const QString title = (country.isEmpty() ? QString() : flag(country) + QLatin1Char(' ')) + who +
                          QLatin1Char(' ') + levelFr(level);
    const QJsonValue enforced = m.value(QLatin1StringView("enforced"));
    const bool observed = enforced.isBool() && !enforced.toBool();
    return {title, joined({install, country.isEmpty() ? QString() : countryName(country),
                           text(m, QLatin1StringView("rule")), text(m, QLatin1StringView("path")),
                           observed ? QStringLiteral("observation") : QString()})};
}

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
    if (kind == QLatin1StringView("ban"))
        return event.action() == QLatin1StringView("block") ? QStringLiteral("ban") : QString();
    if (kind == QLatin1StringView("signal")) {
        const QString rule = event.rule();
        const QString severity = event.severity();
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
    return level == QLatin1StringView("approval");
}

QString subjectOf(const ShieldEvent &event)
{
    const QString ip = event.ip();
    return ip.isEmpty() ? event.actor() : QStringLiteral("ip:") + ip;
}

std::optional<QString> approvalRef(const QString &detail)
{
    static const QRegularExpression re(QStringLiteral("\\(request ([0-9a-fA-F-]{8})\\)"));
    const QRegularExpressionMatch match = re.match(detail);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString clipText(const QString &text) { return text.size() <= 200 ? text : text.left(200); }

QJsonObject alertMessage(const ShieldEvent &event, const QString &level, const QString &install)
{
    return QJsonObject{
        {QStringLiteral("t"), QStringLiteral("alert")},
        {QStringLiteral("install"), install},
        {QStringLiteral("level"), level},
        {QStringLiteral("actor"), clipText(subjectOf(event))},
        {QStringLiteral("ip"), event.ip()},
        {QStringLiteral("country"), event.country()},
        {QStringLiteral("rule"), clipText(event.rule())},
        {QStringLiteral("title"), clipText(event.title())},
        {QStringLiteral("detail"), clipText(event.detail())},
        {QStringLiteral("path"), clipText(event.path())},
        {QStringLiteral("enforced"), event.enforced()},
    };
}

QJsonObject approvalMessage(const Approval &approval, const QString &install)
{
    return QJsonObject{
        {QStringLiteral("t"), QStringLiteral("alert")},
        {QStringLiteral("install"), install},
        {QStringLiteral("level"), QStringLiteral("approval")},
        {QStringLiteral("actor"), approval.ip()},
        {QStringLiteral("ip"), approval.ip()},
        {QStringLiteral("detail"), approval.detail()},
        {QStringLiteral("path"), approval.path()},
        {QStringLiteral("enforced"), true},
    };
}
