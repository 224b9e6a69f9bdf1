/*
 * Turns a JSON alert message into an Alert and back, and keeps the alert's text in step with its
 * fields. Reading fills the fields first, then settles the approval reference, and words the alert
 * last because the text is built from the finished fields. Writing leaves out the text and the
 * pairing id, so a reader passes the id in again and the text is rebuilt.
 */
#include "alerts/alert.h"

#include <QJsonArray>

#include "alerts/alert_wording.h"

using namespace Qt::StringLiterals;

namespace {

QString textAt(const QJsonObject &m, QLatin1StringView key) { return m.value(key).toString(); }

// A missing value or a numeric string such as "5" gives nullopt, not 0, so an unknown count stays
// distinct from zero.
std::optional<double> number(const QJsonValue &v)
{
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

// Pairs keep the order they were written in; an object can only give its keys sorted.
QList<AlertTally> tallies(const QJsonValue &counts)
{
    QList<AlertTally> out;
    if (counts.isArray()) {
        for (const QJsonValue &pair : counts.toArray()) {
            const QJsonArray kv = pair.toArray();
            // A malformed pair is dropped, but a bad count only loses the number:
            // [["US",3],["FR",null],["DE"]] gives US with 3 and FR with no count.
            if (kv.size() == 2 && kv.at(0).isString())
                out.append({kv.at(0).toString(), number(kv.at(1))});
        }
        return out;
    }
    const QJsonObject object = counts.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        out.append({it.key(), number(it.value())});
    return out;
}

// Writes pairs, not an object, so the order survives a round trip; a missing count becomes null,
// which number() reads back as missing.
QJsonArray talliesJson(const QList<AlertTally> &counts)
{
    QJsonArray out;
    for (const AlertTally &t : counts)
        out.append(QJsonArray{t.key, t.count ? QJsonValue(*t.count) : QJsonValue()});
    return out;
}

}  // namespace

bool Alert::isApproval() const { return level == "approval"_L1 && kind != "summary"_L1; }

Alert Alert::fromMessage(const QJsonObject &m, const QString &pairingId)
{
    Alert a;
    a.pairingId = pairingId;
    a.kind = textAt(m, "t"_L1);
    a.level = textAt(m, "level"_L1);
    a.install = textAt(m, "install"_L1);
    a.address = textAt(m, "ip"_L1);
    a.actor = textAt(m, "actor"_L1);
    a.country = textAt(m, "country"_L1);
    a.rule = textAt(m, "rule"_L1);
    // A title that is present but null or not a string still sets an empty title; only an absent
    // key leaves it unset.
    const QJsonValue title = m.value("title"_L1);
    if (!title.isUndefined())
        a.title = title.toString();
    a.detail = textAt(m, "detail"_L1);
    a.path = textAt(m, "path"_L1);
    const QJsonValue enforced = m.value("enforced"_L1);
    if (enforced.isBool())
        a.enforced = enforced.toBool();
    a.count = number(m.value("count"_L1));
    a.levels = tallies(m.value("levels"_L1));
    a.countries = tallies(m.value("countries"_L1));
    // The watcher's own reference wins; a server names the approval in its detail.
    a.approvalRef = textAt(m, "ref"_L1);
    // isApproval() reads level and kind, so both must be filled by now. The leading :: reaches the
    // free function, which the member of the same name hides here.
    if (a.approvalRef.isEmpty() && a.isApproval())
        a.approvalRef = ::approvalRef(a.detail).value_or(QString());
    return worded(std::move(a));
}

QJsonObject Alert::toMessage() const
{
    QJsonObject m;
    const auto put = [&m](const QString &key, const QString &value) {
        if (!value.isEmpty())
            m.insert(key, value);
    };
    put(u"t"_s, kind);
    put(u"install"_s, install);
    put(u"level"_s, level);
    put(u"actor"_s, actor);
    put(u"ip"_s, address);
    put(u"country"_s, country);
    put(u"rule"_s, rule);
    if (title)
        m.insert(u"title"_s, *title);
    put(u"detail"_s, detail);
    put(u"path"_s, path);
    if (enforced)
        m.insert(u"enforced"_s, *enforced);
    if (count)
        m.insert(u"count"_s, *count);
    // A summary carries its tallies even when empty, as an empty array.
    if (kind == "summary"_L1 || !levels.isEmpty())
        m.insert(u"levels"_s, talliesJson(levels));
    if (kind == "summary"_L1 || !countries.isEmpty())
        m.insert(u"countries"_s, talliesJson(countries));
    put(u"ref"_s, approvalRef);
    return m;
}

void Alert::fillInstall(const QString &label)
{
    if (!install.isEmpty() || label.isEmpty())
        return;
    install = label;
    text = describe(*this);
}

Alert worded(Alert alert)
{
    alert.text = describe(alert);
    return alert;
}

QString outcomeName(AlertOutcome outcome)
{
    switch (outcome) {
    case AlertOutcome::Delivered:
        return u"delivered"_s;
    case AlertOutcome::Folded:
        return u"folded"_s;
    case AlertOutcome::Quiet:
        return u"quiet"_s;
    case AlertOutcome::Repeat:
        return u"repeat"_s;
    }
    return {};
}
