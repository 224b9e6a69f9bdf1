#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One entry of a "value + count" list (client families, path prefixes).
struct CountEntry {
    QString text;
    qint64 count = 0;
    friend bool operator==(const CountEntry &, const CountEntry &) = default;
};

// Fixed coercions of raw JSON values. None of them fails except str(), whose wrong types are
// a TypeError like every string accessor of a view.
namespace coerce {

// A number truncated toward zero (saturating); 0 for anything that is not a number.
qint64 toInt(const QJsonValue &v);
// A number as a double; 0 for anything else.
double toDouble(const QJsonValue &v);
// An ISO-8601 date-time string as a local-time instant; nothing for anything else.
std::optional<QDateTime> toTime(const QJsonValue &v);
// As toTime(), but the zero time of the server (UTC year 1 or earlier) counts as absent.
std::optional<QDateTime> toTimeUnlessZero(const QJsonValue &v);
// "1h30m0s" -> "1 h 30 min"; text that is not such a duration comes back unchanged.
QString duration(const QString &text);
// Object elements of an array as (value, count) pairs, in order; everything else is skipped.
QList<CountEntry> counts(const QJsonValue &v);
// The string; "" when undefined or null; TypeError naming `key` for another type.
QString str(const QJsonValue &v, QLatin1StringView key);

} // namespace coerce

// Read-only view over one decoded JSON object. The object is the only state and is read again
// by every accessor, so an unknown or mistyped key only ever affects the accessor reading it.
class JsonView {
public:
    explicit JsonView(QJsonObject o = {}) noexcept : m_json(std::move(o)) {}
    const QJsonObject &json() const noexcept { return m_json; }

protected:
    QJsonValue value(QLatin1StringView key) const { return m_json.value(key); }
    QString str(QLatin1StringView key) const;
    qint64 integer(QLatin1StringView key) const { return coerce::toInt(value(key)); }
    double real(QLatin1StringView key) const { return coerce::toDouble(value(key)); }
    bool truth(QLatin1StringView key) const;
    std::optional<QDateTime> time(QLatin1StringView key) const { return coerce::toTime(value(key)); }
    std::optional<QDateTime> timeZ(QLatin1StringView key) const { return coerce::toTimeUnlessZero(value(key)); }
    QList<CountEntry> countList(QLatin1StringView key) const { return coerce::counts(value(key)); }
    // {} when absent or null; TypeError for a value of another type.
    QJsonObject object(QLatin1StringView key) const;
    QJsonArray array(QLatin1StringView key) const;
    // The string elements of the array; other elements are skipped.
    QStringList stringList(QLatin1StringView key) const;

    // One view per object element; other elements are skipped.
    template <class View>
    QList<View> viewList(QLatin1StringView key) const { return views<View>(key, false); }
    // One view per element; an element that is not an object is a TypeError.
    template <class View>
    QList<View> strictViewList(QLatin1StringView key) const { return views<View>(key, true); }

private:
    template <class View>
    QList<View> views(QLatin1StringView key, bool strict) const
    {
        const QJsonArray items = array(key);
        QList<View> out;
        out.reserve(items.size());
        for (const QJsonValue &e : items) {
            if (e.isObject())
                out.append(View(e.toObject()));
            else if (strict)
                throwNotObject(key);
        }
        return out;
    }
    [[noreturn]] static void throwNotObject(QLatin1StringView key);

    QJsonObject m_json;
};

// GET /api/overview
class Overview : public JsonView {
public:
    using JsonView::JsonView;
    qint64 requests() const;
    qint64 blocked() const;
    qint64 challenged() const;
    qint64 throttled() const;
    qint64 rateLimited() const;
    qint64 bansActive() const;
    qint64 money() const;
    qint64 actors() const;
    QString mode() const;
    bool enforcing() const { return mode() == QLatin1StringView("enforce"); }
    QString uptime() const;
    QString version() const;
    QJsonObject network() const;
    bool updateAvailable() const;
    QString latest() const;
};

// One element of GET /api/events or of the event stream.
class ShieldEvent : public JsonView {
public:
    using JsonView::JsonView;
    std::optional<QDateTime> time() const;
    QString kind() const;
    QString action() const;
    QString title() const;
    QString rule() const;
    QString severity() const;
    QString actor() const;
    QString ip() const;
    QString country() const;
    QString path() const;
    QString method() const;
    QString engagement() const;
    bool enforced() const;
    QString detail() const;
    // Worth attention in the live list: a blocking ban, or a signal of medium severity or above.
    bool strong() const;
};

// One request for approval of a sensitive operation.
class Approval : public JsonView {
public:
    using JsonView::JsonView;
    QString id() const;
    QString status() const;
    // Never fails: a status that is not the text "pending", of whatever type, is not pending.
    bool pending() const { return value(QLatin1StringView("status")).toString() == QLatin1StringView("pending"); }
    QString method() const;
    QString path() const;
    QString detail() const;
    QString user() const;
    QString ip() const;
    double amount() const;
    std::optional<QDateTime> created() const;
    std::optional<QDateTime> expires() const;
    QString decidedBy() const;
    qint64 resultStatus() const;
};

// GET /api/approvals
class Approvals : public JsonView {
public:
    using JsonView::JsonView;
    bool enabled() const;
    QList<Approval> items() const;
    QList<Approval> pending() const;
};

// GET /api/issuer
class IssuerHealth : public JsonView {
public:
    using JsonView::JsonView;
    bool enabled() const;
    bool enforcing() const;
    QString reason() const;
    QString reasonKey() const;
    qint64 users() const;
    qint64 checks() const;
    qint64 failed() const;
    std::optional<QDateTime> lastPush() const;
};

class CountryCount : public JsonView {
public:
    using JsonView::JsonView;
    QString country() const;
    // Key "signals" (the word itself is taken by Qt's keywords).
    qint64 signalCount() const;
    qint64 bans() const;
    qint64 actors() const;
    qint64 total() const;  // saturates like the counts themselves
};

// GET /api/geo
class GeoData : public JsonView {
public:
    using JsonView::JsonView;
    bool enabled() const;
    QString release() const;
    QList<CountryCount> countries() const;
};

// One element of GET /api/internal: a network the shield learned as internal.
class InternalNet : public JsonView {
public:
    using JsonView::JsonView;
    QString name() const;
    QStringList cidrs() const;
    bool learning() const;
    std::optional<QDateTime> learnUntil() const;
    QString onDeviation() const;
    qint64 requests() const;
    QList<CountEntry> uaFamilies() const;
    QList<CountEntry> pathPrefixes() const;
};

// One element of GET /api/actors.
class Actor : public JsonView {
public:
    using JsonView::JsonView;
    QString actor() const;
    QString country() const;
    qint64 requests() const;
    std::optional<QDateTime> lastSeen() const;
    QString bannedFor() const;
    bool banned() const { return !bannedFor().isEmpty(); }
    QString level() const;
    double score() const;
    QString kind() const;
};

// One element of GET /api/bans.
class Ban : public JsonView {
public:
    using JsonView::JsonView;
    QString actor() const;
    QString country() const;
    bool manual() const;
    QString reason() const;
    std::optional<QDateTime> until() const;
};

// French title of an event in the live list.
QString eventTitle(const ShieldEvent &event);
