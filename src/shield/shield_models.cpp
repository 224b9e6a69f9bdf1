/*
 * Reads the shield's JSON through typed accessors and words event titles in French. The model
 * methods look up a key on their JsonView and convert it on each call, with the rules kept in the
 * coerce functions. Those rules differ by type: a wrong type gives 0 for a number, false for a
 * flag and no time for a date, but a string, object or array of the wrong type throws TypeError. A
 * missing key or a JSON null gives the empty value. Any caller of a string accessor must therefore
 * be ready for TypeError.
 */
#include "shield/shield_models.h"

#include "base/errors.h"

#include <QtNumeric>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Wording for the "found" half of a TypeError message; a missing key reads as "nothing".
QString typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return u"null"_s;
    case QJsonValue::Bool: return u"a truth value"_s;
    case QJsonValue::Double: return u"a number"_s;
    case QJsonValue::String: return u"a string"_s;
    case QJsonValue::Array: return u"an array"_s;
    case QJsonValue::Object: return u"an object"_s;
    case QJsonValue::Undefined: break;
    }
    return u"nothing"_s;
}

// Marked noreturn so that callers can end on it without a return value. A number under "kind"
// gives "kind: expected a string, found a number".
[[noreturn]] void throwType(QLatin1StringView key, QLatin1StringView expected, const QJsonValue &found)
{
    // One arg() call fills all three places in a single pass, so a percent sign in an argument is
    // not taken for a placeholder.
    throw TypeError(u"%1: expected %2, found %3"_s.arg(key, expected, typeName(found)));
}

// A missing key and an explicit null are treated alike.
bool absent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

// Digits without their leading zeros; "" stands for zero.
QStringView significant(QStringView digits)
{
    qsizetype n = 0;
    while (n < digits.size() && digits[n] == u'0')
        ++n;
    // "007" gives "7" and "000" gives "". The result is a view into the caller's text and must not
    // outlive it.
    return digits.mid(n);
}

} // namespace

namespace coerce {

// Non-numbers, numeric strings included, give 0; fractions are cut toward zero, so 2.9 gives 2 and
// -2.9 gives -2. 9007199254740993 (2^53 + 1) rounds to ...992 as a double, yet comes back as
// ...993 through toInteger().
qint64 toInt(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double x = v.toDouble();
    // NaN fails every comparison below, so without this test it would reach the cast, which is
    // undefined for it.
    if (std::isnan(x))
        return 0;
    // 2^63 is exactly representable; everything at or past it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (x >= limit)
        return std::numeric_limits<qint64>::max();
    // -2^63 is itself the smallest qint64, so the equal case gives the exact value.
    if (x <= -limit)
        return std::numeric_limits<qint64>::min();
    const double whole = std::trunc(x);
    // In range thanks to the two limit checks above.
    const auto truncated = static_cast<qint64>(whole);
    // Integers kept exactly by the parser keep all their digits beyond a double's 53 bits.
    return whole == x ? v.toInteger(truncated) : truncated;
}

double toDouble(const QJsonValue &v) { return v.isDouble() ? v.toDouble() : 0.0; }

// Takes ISO 8601 text, with or without milliseconds, and returns it in local time. Anything else,
// including text that does not parse, means no time rather than an error.
std::optional<QDateTime> toTime(const QJsonValue &v)
{
    if (!v.isString())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toLocalTime();
}

// Treats a date in year 1 or earlier as no time: "0001-01-01T00:00:00Z" gives nullopt.
std::optional<QDateTime> toTimeUnlessZero(const QJsonValue &v)
{
    auto at = toTime(v);
    // The year is read in UTC because toTime() returned local time, whose date can differ; the
    // verdict then does not depend on the machine's time zone.
    if (at && at->toUTC().date().year() <= 1)
        return std::nullopt;
    return at;
}

// Turns "1h30m0s" into "1 h 30 min", "24h0m0s" into "24 h" and "45m0s" into "45 min". Seconds are
// dropped beside hours or minutes. Text that does not fit the pattern, or has neither hours nor
// minutes such as "30s", comes back unchanged.
QString duration(const QString &text)
{
    // Digits then "h", digits then "m", digits then "s", each optional, in this order, and
    // nothing else ("24h\n" is not a duration).
    QStringView parts[3];  // hours, minutes, seconds
    const char16_t units[3] = {u'h', u'm', u's'};
    qsizetype i = 0;
    for (int unit = 0; unit < 3 && i < text.size(); ++unit) {
        qsizetype end = i;
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9')
            ++end;
        // Without a match `i` stays put, so the next unit tries the same digits: in "45m0s" the
        // hour step fails on 45 and the minute step takes it.
        if (end > i && end < text.size() && text[end] == units[unit]) {
            parts[unit] = QStringView(text).sliced(i, end - i);
            i = end + 1;
        }
    }
    // Leftover characters mean the text is not a duration. For "500ms" the minute step takes
    // "500m", the "s" has no digits, and the text is returned as it came.
    if (i != text.size())
        return text;
    // Kept as digit strings: any length renders without overflowing.
    const QString h = significant(parts[0]).toString();
    const QString min = significant(parts[1]).toString();
    if (!h.isEmpty() && !min.isEmpty())
        return h + u" h "_s + min + u" min"_s;
    if (!h.isEmpty())
        return h + u" h"_s;
    if (!min.isEmpty())
        return min + u" min"_s;
    return text;
}

// Lenient throughout: a value that is not an array gives an empty list, elements that are not
// objects are skipped, and a bad "value" or "count" becomes "" or 0.
QList<CountEntry> counts(const QJsonValue &v)
{
    QList<CountEntry> out;
    if (!v.isArray())
        return out;
    const QJsonArray items = v.toArray();
    out.reserve(items.size());
    for (const QJsonValue &e : items) {
        if (!e.isObject())
            continue;
        const QJsonObject o = e.toObject();
        const QJsonValue text = o.value("value"_L1);
        out.append({text.isString() ? text.toString() : QString(), toInt(o.value("count"_L1))});
    }
    return out;
}

// `key` serves the error message alone; the value has already been looked up.
QString str(const QJsonValue &v, QLatin1StringView key)
{
    if (v.isString())
        return v.toString();
    // Absent text is an empty string, so callers cannot tell a missing key from "".
    if (absent(v))
        return QString();
    throwType(key, "a string"_L1, v);
}

} // namespace coerce

// ---- JsonView

QString JsonView::str(QLatin1StringView key) const { return coerce::str(value(key), key); }

// Requires a real JSON true: 1 and "true" both count as false.
bool JsonView::truth(QLatin1StringView key) const
{
    const QJsonValue v = value(key);
    return v.isBool() && v.toBool();
}

// Absent gives an empty object, so lookups in the result find nothing instead of failing; any
// other type throws.
QJsonObject JsonView::object(QLatin1StringView key) const
{
    const QJsonValue v = value(key);
    if (v.isObject())
        return v.toObject();
    if (absent(v))
        return QJsonObject();
    throwType(key, "an object"_L1, v);
}

// Same contract as object(): absent is empty, a wrong type throws.
QJsonArray JsonView::array(QLatin1StringView key) const
{
    const QJsonValue v = value(key);
    if (v.isArray())
        return v.toArray();
    if (absent(v))
        return QJsonArray();
    throwType(key, "an array"_L1, v);
}

// A value that is not an array throws through array(), but elements that are not strings are
// silently dropped, so the result can be shorter than the JSON array.
QStringList JsonView::stringList(QLatin1StringView key) const
{
    const QJsonArray items = array(key);
    QStringList out;
    out.reserve(items.size());
    for (const QJsonValue &e : items) {
        if (e.isString())
            out.append(e.toString());
    }
    return out;
}

// The message names the list's key, not the position of the offending element.
void JsonView::throwNotObject(QLatin1StringView key)
{
    throw TypeError(u"%1: every element must be an object"_s.arg(key));
}

// ---- Overview

qint64 Overview::requests() const { return integer("requests"_L1); }
qint64 Overview::blocked() const { return integer("blocked"_L1); }
qint64 Overview::challenged() const { return integer("challenged"_L1); }
qint64 Overview::throttled() const { return integer("throttled"_L1); }
qint64 Overview::rateLimited() const { return integer("rate_limited"_L1); }
qint64 Overview::bansActive() const { return integer("bans_active"_L1); }
qint64 Overview::money() const { return integer("money"_L1); }
qint64 Overview::actors() const { return integer("actors"_L1); }
QString Overview::mode() const { return str("mode"_L1); }
QString Overview::uptime() const { return str("uptime"_L1); }
QString Overview::version() const { return str("version"_L1); }
QJsonObject Overview::network() const { return object("network"_L1); }

bool Overview::updateAvailable() const
{
    // A missing "network" object reads as no update, while one of the wrong type makes network()
    // throw.
    const QJsonValue v = network().value("update_available"_L1);
    return v.isBool() && v.toBool();
}

QString Overview::latest() const
{
    // The dotted name is just the label for the error message; the lookup uses "latest" inside the
    // network object.
    return coerce::str(network().value("latest"_L1), "network.latest"_L1);
}

// ---- ShieldEvent

std::optional<QDateTime> ShieldEvent::time() const { return JsonView::time("time"_L1); }
QString ShieldEvent::kind() const { return str("kind"_L1); }
QString ShieldEvent::action() const { return str("action"_L1); }
QString ShieldEvent::title() const { return str("title"_L1); }
QString ShieldEvent::rule() const { return str("rule"_L1); }
QString ShieldEvent::severity() const { return str("severity"_L1); }
QString ShieldEvent::actor() const { return str("actor"_L1); }
QString ShieldEvent::ip() const { return str("ip"_L1); }
QString ShieldEvent::country() const { return str("country"_L1); }
QString ShieldEvent::path() const { return str("path"_L1); }
QString ShieldEvent::method() const { return str("method"_L1); }
QString ShieldEvent::engagement() const { return str("engagement"_L1); }
bool ShieldEvent::enforced() const { return truth("enforced"_L1); }
QString ShieldEvent::detail() const { return str("detail"_L1); }

// A ban counts when its action is "block", so a lifted ban does not. A signal counts from "medium"
// severity up. Other kinds, decisions included, are not strong. The comparisons are exact and
// case-sensitive.
bool ShieldEvent::strong() const
{
    const QString k = kind();
    if (k == "ban"_L1)
        return action() == "block"_L1;
    if (k == "signal"_L1) {
        const QString s = severity();
        return s == "medium"_L1 || s == "high"_L1 || s == "critical"_L1;
    }
    return false;
}

// ---- Approvals

bool Approvals::enabled() const { return truth("enabled"_L1); }
QList<Approval> Approvals::items() const { return viewList<Approval>("items"_L1); }

// Keeps the order of items(). The list is rebuilt from the JSON on every call, so hold on to the
// result when it is needed more than once.
QList<Approval> Approvals::pending() const
{
    QList<Approval> out;
    for (const Approval &a : items()) {
        if (a.pending())
            out.append(a);
    }
    return out;
}

QString Approval::id() const { return str("id"_L1); }
QString Approval::status() const { return str("status"_L1); }
QString Approval::method() const { return str("method"_L1); }
QString Approval::path() const { return str("path"_L1); }
QString Approval::detail() const { return str("detail"_L1); }
QString Approval::user() const { return str("user"_L1); }
QString Approval::ip() const { return str("ip"_L1); }
double Approval::amount() const { return real("amount"_L1); }
std::optional<QDateTime> Approval::created() const { return timeZ("created"_L1); }
std::optional<QDateTime> Approval::expires() const { return timeZ("expires"_L1); }
QString Approval::decidedBy() const { return str("decided_by"_L1); }
qint64 Approval::resultStatus() const { return integer("result_status"_L1); }

// ---- IssuerHealth

bool IssuerHealth::enabled() const { return truth("enabled"_L1); }
bool IssuerHealth::enforcing() const { return truth("enforcing"_L1); }
QString IssuerHealth::reason() const { return str("reason"_L1); }
QString IssuerHealth::reasonKey() const { return str("reason_key"_L1); }
qint64 IssuerHealth::users() const { return integer("users"_L1); }
qint64 IssuerHealth::checks() const { return integer("checks"_L1); }
qint64 IssuerHealth::failed() const { return integer("failed"_L1); }
std::optional<QDateTime> IssuerHealth::lastPush() const { return timeZ("last_push"_L1); }

// ---- GeoData

bool GeoData::enabled() const { return truth("enabled"_L1); }
QString GeoData::release() const { return str("release"_L1); }
QList<CountryCount> GeoData::countries() const { return strictViewList<CountryCount>("countries"_L1); }

QString CountryCount::country() const { return str("country"_L1); }
// The name differs from the JSON key because `signals` is a macro in Qt headers unless Qt keywords
// are turned off.
qint64 CountryCount::signalCount() const { return integer("signals"_L1); }
qint64 CountryCount::bans() const { return integer("bans"_L1); }
qint64 CountryCount::actors() const { return integer("actors"_L1); }

// Signals plus bans, held at the limits of qint64 instead of wrapping: the maximum plus 1 stays
// the maximum.
qint64 CountryCount::total() const
{
    // The locals hide the methods of the same name, so `this->` is needed to call them.
    const qint64 signalCount = this->signalCount(), bans = this->bans();
    qint64 sum = 0;
    // qAddOverflow() returns true on overflow, hence the negation: this is the ordinary path.
    if (!qAddOverflow(signalCount, bans, &sum))
        return sum;
    // Both have the same sign when the sum overflows.
    return signalCount > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// ---- InternalNet

QString InternalNet::name() const { return str("name"_L1); }
QStringList InternalNet::cidrs() const { return stringList("cidrs"_L1); }
bool InternalNet::learning() const { return truth("learning"_L1); }
std::optional<QDateTime> InternalNet::learnUntil() const { return timeZ("learn_until"_L1); }
QString InternalNet::onDeviation() const { return str("on_deviation"_L1); }
qint64 InternalNet::requests() const { return integer("requests"_L1); }
QList<CountEntry> InternalNet::uaFamilies() const { return countList("ua_families"_L1); }
QList<CountEntry> InternalNet::pathPrefixes() const { return countList("path_prefixes"_L1); }

// ---- Actor, Ban

QString Actor::actor() const { return str("actor"_L1); }
QString Actor::country() const { return str("country"_L1); }
qint64 Actor::requests() const { return integer("requests"_L1); }
std::optional<QDateTime> Actor::lastSeen() const { return time("last_seen"_L1); }
QString Actor::bannedFor() const { return str("banned_for"_L1); }
QString Actor::level() const { return str("level"_L1); }
double Actor::score() const { return real("score"_L1); }
QString Actor::kind() const { return str("kind"_L1); }

QString Ban::actor() const { return str("actor"_L1); }
QString Ban::country() const { return str("country"_L1); }
bool Ban::manual() const { return truth("manual"_L1); }
QString Ban::reason() const { return str("reason"_L1); }
std::optional<QDateTime> Ban::until() const { return time("until"_L1); }

// ---- Titles

QString eventTitle(const ShieldEvent &event)
{
    // The kind picks the wording: decisions by their action, bans by action and title, and the
    // rest by title and rule.
    const QString kind = event.kind();
    if (kind == "decision"_L1) {
        const QString action = event.action();
        if (action == "block"_L1)
            return u"Bloquée"_s;
        if (action == "challenge"_L1)
            return u"Mise au défi"_s;
        if (action == "throttle"_L1)
            return u"Ralentie"_s;
        if (action == "allow"_L1)
            return u"Retour à la normale"_s;
        // An action without a French wording keeps the title received with the event.
        return event.title();
    }
    if (kind == "ban"_L1) {
        // Tested before the title is read, because a lifted ban takes no duration or "à la main"
        // wording.
        if (event.action() == "allow"_L1)
            return u"Débannie"_s;
        // "for <duration>" at the very end: the duration is the last run without spaces (a
        // title ending in a newline or a space carries none).
        const QString title = event.title();
        // Walks back to just after the last space. In "Banned for 1h30m0s" `tail` stops at 11, the
        // part before it ends with "for ", and the result is "Bannie pour 1 h 30 min".
        qsizetype tail = title.size();
        while (tail > 0 && !title[tail - 1].isSpace())
            --tail;
        // When the title is empty or ends in a space, `tail` equals its size and there is no
        // duration to read.
        const bool hasDuration = tail < title.size() && QStringView(title).first(tail).endsWith(u"for "_s);
        const QString suffix = hasDuration ? u" pour "_s + coerce::duration(title.sliced(tail)) : QString();
        // "Manual ban" must open the title, case included; other bans get the plain wording with
        // the same suffix.
        if (title.startsWith("Manual ban"_L1))
            return u"Bannie à la main"_s + suffix;
        return u"Bannie"_s + suffix;
    }
    QString text = event.title();
    // The kind stands in for a missing title, so the text is empty only if title, kind and rule
    // all are.
    if (text.isEmpty())
        text = kind;
    const QString rule = event.rule();
    // The rule is appended to either text: title "Scan" with rule "probe" gives "Scan · probe".
    if (!rule.isEmpty())
        text += u" · "_s + rule;
    return text;
}
