/*
 * Gives typed access to the JSON objects of the cloud service. A view wraps one object and its
 * getters look up and convert a member at the time of the call, so a malformed member surfaces
 * when it is read, not when the view is made. Two policies live side by side: strictMaps() and
 * CloudProject::id() throw a TypeError on a wrong shape, while maps(), maybeObject() and lenient()
 * turn it into an empty value. List getters pick one policy, filter out entries that cannot be
 * used, then wrap the remaining objects as views. When adding a getter, the choice between the two
 * decides whether bad data fails the caller or just leaves a gap.
 */
#include "cloud/cloud_models.h"

#include "base/errors.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// QJsonObject::value() gives Undefined for a missing key, which is distinct from an explicit null;
// both count as not sent.
bool absent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

// 9999-12-31T23:59:59Z: past it a time is noise, and QDateTime arithmetic would lose its way.
constexpr qint64 kLastSecond = 253402300799;

// Elements of a list that must be one: absent or null is empty, another type a TypeError, and
// so is an element that is not an object.
QList<QJsonObject> strictMaps(const QJsonValue &v, QLatin1StringView key)
{
    QList<QJsonObject> out;
    if (absent(v))
        return out;
    if (!v.isArray())
        throw TypeError(u"%1: expected an array"_s.arg(key));
    const QJsonArray items = v.toArray();
    out.reserve(items.size());
    for (const QJsonValue &e : items) {
        if (!e.isObject())
            throw TypeError(u"%1: every element must be an object"_s.arg(key));
        out.append(e.toObject());
    }
    return out;
}

// Makes one view per object in the same order. It filters nothing, so the caller's choice of
// maps() or strictMaps() decides what gets in. The view type must be constructible from a
// QJsonObject.
template <class View>
QList<View> viewsOf(const QList<QJsonObject> &objects)
{
    QList<View> out;
    out.reserve(objects.size());
    for (const QJsonObject &o : objects)
        out.append(View(o));
    return out;
}

} // namespace

namespace coerce {

// Keeps "no number" apart from zero, for values where the two mean different things. isDouble() is
// true for whole numbers as well, as it covers the JSON number type.
std::optional<qint64> optInt(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    return toInt(v);
}

// Accepts numbers above 0 and up to the last second of year 9999. A time in milliseconds such as
// 1700000000000 is past that bound and gives nothing instead of a far-off date, and a number sent
// as a string is refused too.
std::optional<qint64> epochSeconds(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double x = v.toDouble();
    // "Greater than 0" before truncation: 0.5 is a time, the first second of the epoch.
    if (!(x > 0) || x > double(kLastSecond))
        return std::nullopt;
    return toInt(v);
}

std::optional<QDateTime> seconds(const QJsonValue &v)
{
    const auto s = epochSeconds(v);
    if (!s)
        return std::nullopt;
    // The instant comes from UTC seconds; LocalTime just sets the zone in which it is displayed.
    return QDateTime::fromSecsSinceEpoch(*s, Qt::LocalTime);
}

// A number or an object is not converted to text: whatever is not a string reads as empty.
QString lenient(const QJsonValue &v) { return v.isString() ? v.toString() : QString(); }

// Just an explicit false gives false. A missing member, null, 0 or "" all give true, which suits
// flags that are on unless the server says otherwise.
bool notFalse(const QJsonValue &v) { return !(v.isBool() && !v.toBool()); }

// Elements are converted, never dropped, so the result is as long as the array and positions keep
// their meaning. Activity::hours() depends on that when it checks for 24 entries.
QList<qint64> ints(const QJsonValue &v)
{
    QList<qint64> out;
    if (!v.isArray())
        return out;
    const QJsonArray items = v.toArray();
    out.reserve(items.size());
    for (const QJsonValue &e : items)
        out.append(toInt(e));
    return out;
}

} // namespace coerce

// ---- CloudView

QString CloudView::strOr(QLatin1StringView key, const QString &fallback) const
{
    const QJsonValue v = value(key);
    if (absent(v))
        return fallback;
    return coerce::str(v, key);
}

// A missing member and one of another type look the same to the caller: neither is an object.
std::optional<QJsonObject> CloudView::maybeObject(QLatin1StringView key) const
{
    const QJsonValue v = value(key);
    if (!v.isObject())
        return std::nullopt;
    return v.toObject();
}

// The tolerant list reader: a value that is not an array gives an empty list, and elements that
// are not objects are skipped, so one bad entry does not cost the others.
QList<QJsonObject> CloudView::maps(QLatin1StringView key) const
{
    QList<QJsonObject> out;
    const QJsonValue v = value(key);
    if (!v.isArray())
        return out;
    const QJsonArray items = v.toArray();
    out.reserve(items.size());
    for (const QJsonValue &e : items) {
        if (e.isObject())
            out.append(e.toObject());
    }
    return out;
}

// ---- Finding, CloudScan

QString Finding::severity() const { return str("severity"_L1); }
QString Finding::title() const { return str("title"_L1); }
QString Finding::detail() const { return str("detail"_L1); }
QString Finding::fix() const { return str("fix"_L1); }

QString CloudScan::state() const { return str("state"_L1); }
QString CloudScan::verdict() const { return str("verdict"_L1); }
QJsonObject CloudScan::counts() const { return object("counts"_L1); }
qint64 CloudScan::critical() const { return coerce::toInt(counts().value("critical"_L1)); }
qint64 CloudScan::high() const { return coerce::toInt(counts().value("high"_L1)); }
qint64 CloudScan::medium() const { return coerce::toInt(counts().value("medium"_L1)); }
QString CloudScan::error() const { return str("error"_L1); }

// ---- CloudProject

QString CloudProject::id() const
{
    const QJsonValue v = value("id"_L1);
    if (!v.isString())
        throw TypeError(u"id: a project needs a string id"_s);
    return v.toString();
}

bool CloudProject::hasId() const
{
    const QJsonValue v = value("id"_L1);
    return v.isString() && !v.toString().isEmpty();
}

// Keeps the order and leaves out projects without a usable id, so calling id() on the result does
// not throw.
QList<CloudProject> listedProjects(const QList<CloudProject> &projects)
{
    QList<CloudProject> out;
    out.reserve(projects.size());
    for (const CloudProject &p : projects) {
        if (p.hasId())
            out.append(p);
    }
    return out;
}

QString CloudProject::appUrl() const { return str("app_url"_L1); }

QString CloudProject::host() const
{
    const QString url = appUrl();
    if (url.startsWith(u"https://"_s))
        return url.mid(8);
    if (url.startsWith(u"http://"_s))
        return url.mid(7);
    return url;
}

// A project without this member counts as "supabase", which noSupabase() then relies on.
QString CloudProject::origin() const { return strOr("origin"_L1, u"supabase"_s); }
QString CloudProject::upstream() const { return str("upstream"_L1); }
// True when the origin is of the default kind but no upstream address was given. A project with
// another origin is never reported here, even with an empty upstream.
bool CloudProject::noSupabase() const { return origin() == u"supabase"_s && upstream().isEmpty(); }
QString CloudProject::mode() const { return strOr("mode"_L1, u"monitor"_s); }
bool CloudProject::isProtected() const { return truth("protected"_L1); }
bool CloudProject::overQuota() const { return truth("over_quota"_L1); }
bool CloudProject::nearQuota() const { return truth("near_quota"_L1); }
bool CloudProject::alerts() const { return truth("alerts"_L1); }
QJsonObject CloudProject::usage() const { return object("usage"_L1); }
qint64 CloudProject::requests() const { return coerce::toInt(usage().value("requests"_L1)); }
qint64 CloudProject::blocked() const { return coerce::toInt(usage().value("blocked"_L1)); }
qint64 CloudProject::quota() const { return integer("quota"_L1); }
CloudScan CloudProject::scan() const { return CloudScan(object("scan"_L1)); }

// No report yet is normal and gives an empty list. Once a report object exists, its findings must
// be an array of objects or a TypeError is thrown.
QList<Finding> CloudProject::findings() const
{
    const auto report = maybeObject("report"_L1);
    if (!report)
        return {};
    return viewsOf<Finding>(strictMaps(report->value("findings"_L1), "report.findings"_L1));
}

QString CloudProject::domain() const { return str("domain"_L1); }
QString CloudProject::domainState() const { return str("domain_state"_L1); }
QString CloudProject::domainNote() const { return str("domain_note"_L1); }
QString CloudProject::abuseContact() const { return str("abuse_contact"_L1); }
QString CloudProject::siteUrl() const { return str("site_url"_L1); }
QString CloudProject::cname() const { return str("cname"_L1); }
// Defaults to true, so the origin is reported as bad just when the server says false outright.
bool CloudProject::originOk() const { return notFalse("origin_ok"_L1); }
QString CloudProject::proofUrl() const { return str("proof_url"_L1); }
QString CloudProject::proofValue() const { return str("proof_value"_L1); }
QString CloudProject::proofTxt() const { return str("proof_txt"_L1); }
QString CloudProject::edgeUrl() const { return str("edge_url"_L1); }

// ---- Overview

QString OverviewApp::id() const { return lenient("id"_L1); }
QString OverviewApp::health() const { return lenient("health"_L1); }
qint64 OverviewApp::attempts() const { return integer("attempts_30d"_L1); }
// Empty when no earlier figure was sent, which differs from an earlier period with zero attempts.
std::optional<qint64> OverviewApp::previous() const { return optInt("attempts_prev_30d"_L1); }
QList<qint64> OverviewApp::spark() const { return ints("spark"_L1); }
qint64 OverviewApp::quota() const { return integer("quota"_L1); }

// Unlike lenient(), this keeps a missing date apart from an empty string: the first gives nothing,
// the second gives "".
std::optional<QString> OverviewApp::quotaDate() const
{
    const QJsonValue v = value("quota_date"_L1);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// The totals getters return a number even when no totals were sent; this tells the two cases
// apart.
bool CloudOverview::hasTotals() const { return value("totals"_L1).isObject(); }

namespace {
// Gives a null value when totals is missing or not an object, so the getters below need no check
// of their own and previous() turns that null into an empty optional.
QJsonValue totalsMember(const QJsonObject &json, QLatin1StringView key)
{
    const QJsonValue totals = json.value("totals"_L1);
    return totals.isObject() ? totals.toObject().value(key) : QJsonValue();
}
} // namespace

qint64 CloudOverview::requests() const { return coerce::toInt(totalsMember(json(), "requests_30d"_L1)); }
qint64 CloudOverview::attempts() const { return coerce::toInt(totalsMember(json(), "attempts_30d"_L1)); }
qint64 CloudOverview::blocked() const { return coerce::toInt(totalsMember(json(), "blocked_30d"_L1)); }

std::optional<qint64> CloudOverview::previous() const
{
    return coerce::optInt(totalsMember(json(), "attempts_prev_30d"_L1));
}

QList<OverviewApp> CloudOverview::apps() const
{
    QList<OverviewApp> out;
    for (const QJsonObject &o : maps("apps"_L1)) {
        OverviewApp app(o);
        // An app without an id cannot be matched to a project, so it is left out.
        if (!app.id().isEmpty())
            out.append(app);
    }
    return out;
}

// ---- Activity and its parts

bool CloudHealth::loaded() const { return truth("loaded"_L1); }
bool CloudHealth::upstreamDown() const { return truth("upstream_down"_L1); }
qint64 CloudHealth::errors1h() const { return integer("errors_1h"_L1); }
qint64 CloudHealth::p50() const { return integer("p50_ms"_L1); }
qint64 CloudHealth::p95() const { return integer("p95_ms"_L1); }

// The order of the tests sets the priority: a service that is down is "down" even if its figures
// are not loaded, and unloaded figures give "idle" before the error count is looked at. With
// figures loaded, 0 errors is "ok" and 1 is already "errors".
QString CloudHealth::code() const
{
    if (upstreamDown())
        return u"down"_s;
    if (!loaded())
        return u"idle"_s;
    return errors1h() < 1 ? u"ok"_s : u"errors"_s;
}

qint64 QuotaForecast::quota() const { return integer("quota"_L1); }
QString QuotaForecast::date() const { return lenient("date"_L1); }

qint64 TrafficDay::requests() const { return integer("requests"_L1); }
qint64 TrafficDay::blocked() const { return integer("blocked"_L1); }
qint64 TrafficDay::errors() const { return integer("errors"_L1); }

QString TopIp::ip() const { return lenient("ip"_L1); }
QString TopIp::country() const { return lenient("country"_L1); }
qint64 TopIp::attempts() const { return integer("attempts"_L1); }
std::optional<QDateTime> TopIp::last() const { return seconds("last"_L1); }
QString TopIp::outcome() const { return lenient("outcome"_L1); }

QString AttackFamily::code() const { return lenient("code"_L1); }
QString AttackFamily::fr() const { return lenient("fr"_L1); }
qint64 AttackFamily::count() const { return integer("count"_L1); }

// Returns a date in all cases, where seconds() may return none. Clamping keeps an absurd number
// within the range QDateTime can handle; zero and negative times pass through as 1970 or earlier.
QDateTime Incident::time() const
{
    return QDateTime::fromSecsSinceEpoch(
        std::clamp(integer("time"_L1), -kLastSecond, kLastSecond), Qt::LocalTime);
}

QString Incident::ip() const { return str("ip"_L1); }
QString Incident::country() const { return str("country"_L1); }
QString Incident::path() const { return str("path"_L1); }
QString Incident::outcome() const { return str("outcome"_L1); }
QString Incident::text() const { return str("text_fr"_L1); }
qint64 Incident::attempts() const { return integer("attempts"_L1); }

std::optional<CloudHealth> Activity::health() const
{
    const auto o = maybeObject("health"_L1);
    if (!o)
        return std::nullopt;
    return CloudHealth(*o);
}

std::optional<QuotaForecast> Activity::quota() const
{
    const auto o = maybeObject("quota"_L1);
    // A forecast needs a quota to run out of, so a quota below 1 counts as no forecast even if the
    // object is there.
    if (!o || coerce::toInt(o->value("quota"_L1)) < 1)
        return std::nullopt;
    return QuotaForecast(*o);
}

// Strict, so a malformed day raises an error instead of being skipped, which would shift the later
// days by one place.
QList<qint64> Activity::days() const
{
    QList<qint64> out;
    for (const QJsonObject &o : strictMaps(value("days"_L1), "days"_L1))
        out.append(coerce::toInt(o.value("attempts"_L1)));
    return out;
}

qint64 Activity::total() const { return integer("total_30d"_L1); }
std::optional<qint64> Activity::previous() const { return optInt("previous_30d"_L1); }
QList<TrafficDay> Activity::traffic() const { return viewsOf<TrafficDay>(maps("traffic"_L1)); }

QList<AttackFamily> Activity::families() const
{
    QList<AttackFamily> out;
    for (const QJsonObject &o : maps("families"_L1)) {
        AttackFamily f(o);
        // Families with no attacks carry no information and are dropped.
        if (f.count() > 0)
            out.append(f);
    }
    return out;
}

QList<qint64> Activity::hours() const
{
    QList<qint64> h = ints("hours"_L1);
    // All or nothing: the list has 24 entries or none, so a caller that finds it non-empty can
    // index it by hour from 0 to 23. A list of 23 could not tell which hour is missing.
    if (h.size() != 24)
        h.clear();
    return h;
}

QList<TopIp> Activity::topIps() const
{
    QList<TopIp> out;
    for (const QJsonObject &o : maps("top_ips"_L1)) {
        TopIp t(o);
        // Entries without an address are dropped, since the address is what identifies the row.
        if (!t.ip().isEmpty())
            out.append(t);
    }
    return out;
}

QList<CountEntry> Activity::topPaths() const
{
    QList<CountEntry> out;
    for (const QJsonObject &o : maps("top_paths"_L1)) {
        const QString path = coerce::lenient(o.value("path"_L1));
        // An attempt count without its path would be a nameless row, so it is skipped.
        if (!path.isEmpty())
            out.append({path, coerce::toInt(o.value("attempts"_L1))});
    }
    return out;
}

// Strict where topPaths() is tolerant: a list of the wrong shape throws instead of coming back
// shorter.
QList<CountEntry> Activity::countries() const
{
    QList<CountEntry> out;
    for (const QJsonObject &o : strictMaps(value("countries"_L1), "countries"_L1))
        out.append({coerce::str(o.value("country"_L1), "countries.country"_L1),
                    coerce::toInt(o.value("attempts"_L1))});
    return out;
}

QList<Incident> Activity::incidents() const
{
    return viewsOf<Incident>(strictMaps(value("incidents"_L1), "incidents"_L1));
}

// ---- BrandEvidence

BrandEvidence BrandEvidence::fromJson(const QJsonObject &json)
{
    return {coerce::lenient(json.value("to"_L1)), coerce::lenient(json.value("subject"_L1)),
            coerce::lenient(json.value("text"_L1))};
}

// ---- BrandHit, BrandView

qint64 BrandHit::id() const { return integer("id"_L1); }
QString BrandHit::source() const { return lenient("source"_L1); }
// Decides how the rest of the hit is read: BrandWording takes the name from the title instead of
// the domain and picks other sentences and buttons for a leak.
bool BrandHit::leak() const { return source() == u"leak"_s; }
QString BrandHit::domain() const { return lenient("domain"_L1); }
QString BrandHit::title() const { return lenient("title"_L1); }
QString BrandHit::risk() const { return lenient("risk"_L1); }
QString BrandHit::state() const { return lenient("state"_L1); }
bool BrandHit::gone() const { return truth("gone"_L1); }
qint64 BrandHit::similarity() const { return integer("similarity"_L1); }
bool BrandHit::password() const { return truth("password"_L1); }
QString BrandHit::mx() const { return lenient("mx"_L1); }
QString BrandHit::ips() const { return lenient("ips"_L1); }
QString BrandHit::registrar() const { return lenient("registrar"_L1); }
QString BrandHit::createdOn() const { return lenient("created_on"_L1); }
// Nothing for 0 or a missing time, so the card omits the date instead of showing 1970.
std::optional<QDateTime> BrandHit::firstSeen() const { return seconds("first_seen"_L1); }
QString BrandHit::change() const { return lenient("change"_L1); }
std::optional<QDateTime> BrandHit::changedAt() const { return seconds("changed_at"_L1); }
QString BrandHit::secret() const { return lenient("secret"_L1); }

QString BrandView::target() const { return lenient("target"_L1); }
bool BrandView::shared() const { return truth("shared"_L1); }
bool BrandView::leaksOff() const { return truth("leaks_off"_L1); }
// A past time is returned as it is; BrandWording::canSearch() does the comparison with the clock.
std::optional<QDateTime> BrandView::nextManual() const { return seconds("next_manual"_L1); }
// A run or counts member of another type reads as empty too: the section still draws.
QJsonObject BrandView::run() const { return maybeObject("run"_L1).value_or(QJsonObject()); }
// Accepts nothing but a real true: 1 or "true" reads as not running, so an odd value does not
// block the search button.
bool BrandView::running() const
{
    const QJsonValue v = run().value("running"_L1);
    return v.isBool() && v.toBool();
}
// Empty until a search has ended. countsLine() and nothingFound() use that absence to stay silent,
// so a 0 sent for "not yet" has the same effect as no member.
std::optional<QDateTime> BrandView::finished() const { return coerce::seconds(run().value("finished"_L1)); }
qint64 BrandView::checked() const { return coerce::toInt(run().value("checked"_L1)); }
// Compared with "error" by the status line; another value or none leaves the certificate note out.
QString BrandView::ct() const { return coerce::lenient(run().value("ct"_L1)); }
QJsonObject BrandView::counts() const { return maybeObject("counts"_L1).value_or(QJsonObject()); }
qint64 BrandView::high() const { return coerce::toInt(counts().value("high"_L1)); }
qint64 BrandView::medium() const { return coerce::toInt(counts().value("medium"_L1)); }
qint64 BrandView::low() const { return coerce::toInt(counts().value("low"_L1)); }
qint64 BrandView::dismissed() const { return coerce::toInt(counts().value("dismissed"_L1)); }
QList<BrandHit> BrandView::hits() const { return viewsOf<BrandHit>(maps("hits"_L1)); }
// ---- Code scanning

qint64 CiAttack::count() const { return integer("count"_L1); }
qint64 CiAttack::days() const { return integer("days"_L1); }
qint64 CiAttack::ips() const { return integer("ips"_L1); }
std::optional<QDateTime> CiAttack::last() const { return seconds("last"_L1); }
QString CiAttack::path() const { return lenient("path"_L1); }
QString CiAttack::fr() const { return lenient("fr"_L1); }
QString CiAttack::en() const { return lenient("en"_L1); }

QString CiFinding::severity() const { return lenient("severity"_L1); }
QString CiFinding::raisedFrom() const { return lenient("raised_from"_L1); }

// The fallback works per member: a finding whose "en" object has a title but no fix shows the
// English title with the base text of the fix. An empty translation counts as missing, so no field
// goes blank while the base text exists.
QString CiFinding::localized(QLatin1StringView key, bool english) const
{
    if (english) {
        if (const auto en = maybeObject("en"_L1)) {
            const QString text = coerce::lenient(en->value(key));
            if (!text.isEmpty())
                return text;
        }
    }
    return lenient(key);
}

QString CiFinding::title(bool english) const { return localized("title"_L1, english); }
QString CiFinding::detail(bool english) const { return localized("detail"_L1, english); }
QString CiFinding::fix(bool english) const { return localized("fix"_L1, english); }
QString CiFinding::file() const { return lenient("file"_L1); }
// May be 0 or less when there is no line; CodeWording::location() then shows the file alone.
qint64 CiFinding::line() const { return integer("line"_L1); }
QString CiFinding::route() const { return lenient("route"_L1); }
QString CiFinding::code() const { return lenient("code"_L1); }

// Its presence is the signal that the flaw is being attacked; the figures inside are not checked
// here.
std::optional<CiAttack> CiFinding::attack() const
{
    const auto o = maybeObject("attack"_L1);
    if (!o)
        return std::nullopt;
    return CiAttack(*o);
}

qint64 CiReport::id() const { return integer("id"_L1); }
QString CiReport::verdict() const { return lenient("verdict"_L1); }
bool CiReport::blocked() const { return truth("blocked"_L1); }

// The severity is used as the JSON key as it stands, so it must be the English word, such as
// "high", and not the French one that CiFinding::severity() carries.
qint64 CiReport::count(QLatin1StringView severity) const
{
    const auto counts = maybeObject("counts"_L1);
    return counts ? coerce::toInt(counts->value(severity)) : 0;
}

// Reads one member of the nested git object. Without that object all the git getters give "", and
// CodeWording::gitLine() leaves those parts out.
QString CiReport::gitMember(QLatin1StringView key) const
{
    const auto git = maybeObject("git"_L1);
    return git ? coerce::lenient(git->value(key)) : QString();
}

QString CiReport::repo() const { return gitMember("repo"_L1); }
QString CiReport::branch() const { return gitMember("branch"_L1); }
QString CiReport::review() const { return gitMember("review"_L1); }
QString CiReport::commit() const { return gitMember("commit"_L1); }
std::optional<QDateTime> CiReport::created() const { return seconds("created"_L1); }
qint64 CiReport::attacked() const { return integer("attacked"_L1); }
qint64 CiReport::attackedNow() const { return integer("attacked_now"_L1); }
qint64 CiReport::existingBefore() const { return integer("existing_before_base"_L1); }
qint64 CiReport::inTests() const { return integer("in_test_files"_L1); }
qint64 CiReport::ignored() const { return integer("ignored"_L1); }
qint64 CiReport::truncated() const { return integer("truncated"_L1); }
QList<CiFinding> CiReport::findings() const { return viewsOf<CiFinding>(maps("findings"_L1)); }

QJsonObject CiView::key() const { return maybeObject("key"_L1).value_or(QJsonObject()); }
// Tests the member itself, because key() gives an empty object both for a missing key and for an
// empty one. Callers ask this before they use the hint or the dates.
bool CiView::hasKey() const { return value("key"_L1).isObject(); }
QString CiView::hint() const { return coerce::lenient(key().value("hint"_L1)); }
std::optional<QDateTime> CiView::keyCreated() const { return coerce::seconds(key().value("created"_L1)); }
// Nothing as long as the key has not been used, which CodeWording::keyLine() words as no report
// received yet.
std::optional<QDateTime> CiView::keyUsed() const { return coerce::seconds(key().value("last_used"_L1)); }
QString CiView::cloudUrl() const { return lenient("cloud_url"_L1); }

// Empty before the first report arrives, so the caller can tell that from a report whose counts
// are all zero.
std::optional<CiReport> CiView::latest() const
{
    const auto o = maybeObject("latest"_L1);
    if (!o)
        return std::nullopt;
    return CiReport(*o);
}

QList<CiReport> CiView::reports() const { return viewsOf<CiReport>(maps("reports"_L1)); }
