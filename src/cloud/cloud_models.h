#pragma once

#include "shield/shield_models.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// Coercions of the cloud service's answers. Its times are seconds since the epoch, not text.
namespace coerce {

// A number truncated toward zero; nothing for anything else.
std::optional<qint64> optInt(const QJsonValue &v);
// A number above 0 read as whole seconds since the epoch, as a local date-time; nothing for
// anything else, and for a number past the year 9999, which no clock of the service sends.
std::optional<QDateTime> seconds(const QJsonValue &v);
// The same rule, as whole seconds since the epoch: no time-zone work.
std::optional<qint64> epochSeconds(const QJsonValue &v);
// A string as it is; "" for anything else.
QString lenient(const QJsonValue &v);
// False only for the JSON value false; absent counts as true.
bool notFalse(const QJsonValue &v);
// Every element by toInt(), nothing skipped; empty for anything but an array.
QList<qint64> ints(const QJsonValue &v);

} // namespace coerce

// A view over one object of the cloud service, with its coercions by key.
class CloudView : public JsonView {
public:
    using JsonView::JsonView;

protected:
    QString lenient(QLatin1StringView key) const { return coerce::lenient(value(key)); }
    std::optional<qint64> optInt(QLatin1StringView key) const { return coerce::optInt(value(key)); }
    std::optional<QDateTime> seconds(QLatin1StringView key) const { return coerce::seconds(value(key)); }
    std::optional<qint64> epochSeconds(QLatin1StringView key) const { return coerce::epochSeconds(value(key)); }
    bool notFalse(QLatin1StringView key) const { return coerce::notFalse(value(key)); }
    QList<qint64> ints(QLatin1StringView key) const { return coerce::ints(value(key)); }
    // The string; `fallback` when absent or null; TypeError for another type.
    QString strOr(QLatin1StringView key, const QString &fallback) const;
    // The object when the value is one; nothing otherwise.
    std::optional<QJsonObject> maybeObject(QLatin1StringView key) const;
    // The object elements of an array, in order; empty for anything but an array.
    QList<QJsonObject> maps(QLatin1StringView key) const;
};

// One finding of a project's security scan.
class Finding : public CloudView {
public:
    using CloudView::CloudView;
    QString severity() const;  // "critique", "élevé", "moyen" or another word
    QString title() const;
    QString detail() const;
    QString fix() const;
};

// A project's "scan" object.
class CloudScan : public CloudView {
public:
    using CloudView::CloudView;
    QString state() const;    // "running", "error", "done" or "" (never scanned)
    QString verdict() const;
    QJsonObject counts() const;
    qint64 critical() const;
    qint64 high() const;
    qint64 medium() const;
    QString error() const;
};

// One protected application of the account.
class CloudProject : public CloudView {
public:
    using CloudView::CloudView;
    QString id() const;  // required: TypeError when absent or not a string
    bool hasId() const;  // the id is a string that is not empty
    QString appUrl() const;
    QString host() const;  // appUrl without one leading "http://" or "https://"
    QString origin() const;  // "supabase" when absent
    QString upstream() const;
    bool noSupabase() const;
    QString mode() const;  // "monitor" when absent
    bool isProtected() const;  // key "protected"
    bool overQuota() const;
    bool nearQuota() const;
    bool alerts() const;
    QJsonObject usage() const;
    qint64 requests() const;
    qint64 blocked() const;
    qint64 quota() const;
    CloudScan scan() const;
    QList<Finding> findings() const;
    QString domain() const;
    QString domainState() const;  // "", "pending", "review", "active" or "blocked"
    QString domainNote() const;
    QString abuseContact() const;
    QString siteUrl() const;
    QString cname() const;
    bool originOk() const;
    QString proofUrl() const;
    QString proofValue() const;
    QString proofTxt() const;
    QString edgeUrl() const;
};

// The projects a list shows: those with an id. Nothing could open or match the others, and
// reading their id would fail the whole list.
QList<CloudProject> listedProjects(const QList<CloudProject> &projects);

// One project's row of the account overview.
class OverviewApp : public CloudView {
public:
    using CloudView::CloudView;
    QString id() const;
    QString health() const;  // "ok", "errors", "down", "idle" or ""
    qint64 attempts() const;
    std::optional<qint64> previous() const;
    QList<qint64> spark() const;  // attempts per day over 14 days, oldest first
    qint64 quota() const;
    // "" when the quota lasts the month, else the day it runs out (YYYY-MM-DD).
    std::optional<QString> quotaDate() const;
};

// Account-wide figures.
class CloudOverview : public CloudView {
public:
    using CloudView::CloudView;
    bool hasTotals() const;
    qint64 requests() const;
    qint64 attempts() const;
    qint64 blocked() const;
    std::optional<qint64> previous() const;
    QList<OverviewApp> apps() const;  // those with a non-empty id
};

class CloudHealth : public CloudView {
public:
    using CloudView::CloudView;
    bool loaded() const;
    bool upstreamDown() const;
    qint64 errors1h() const;
    qint64 p50() const;
    qint64 p95() const;
    QString code() const;  // "down", "idle", "ok" or "errors"
};

class QuotaForecast : public CloudView {
public:
    using CloudView::CloudView;
    qint64 quota() const;
    QString date() const;  // "" when the quota lasts the month
};

class TrafficDay : public CloudView {
public:
    using CloudView::CloudView;
    qint64 requests() const;
    qint64 blocked() const;
    qint64 errors() const;
};

class TopIp : public CloudView {
public:
    using CloudView::CloudView;
    QString ip() const;
    QString country() const;
    qint64 attempts() const;
    std::optional<QDateTime> last() const;
    QString outcome() const;
};

class AttackFamily : public CloudView {
public:
    using CloudView::CloudView;
    QString code() const;
    QString fr() const;
    qint64 count() const;
};

// One recent attack incident of a project's report.
class Incident : public CloudView {
public:
    using CloudView::CloudView;
    QDateTime time() const;  // the epoch itself when missing
    QString ip() const;
    QString country() const;
    QString path() const;
    QString outcome() const;
    QString text() const;  // key "text_fr"
    qint64 attempts() const;
};

// One project's activity report.
class Activity : public CloudView {
public:
    using CloudView::CloudView;
    std::optional<CloudHealth> health() const;
    std::optional<QuotaForecast> quota() const;
    QList<qint64> days() const;  // attempts per day, oldest first
    qint64 total() const;
    std::optional<qint64> previous() const;
    QList<TrafficDay> traffic() const;
    QList<AttackFamily> families() const;  // count above 0
    QList<qint64> hours() const;  // exactly 24 values, else empty
    QList<TopIp> topIps() const;
    QList<CountEntry> topPaths() const;   // text = path
    QList<CountEntry> countries() const;  // text = country code
    QList<Incident> incidents() const;
};

// Evidence of one brand-watch finding; each member "" unless a string.
struct BrandEvidence {
    QString to;
    QString subject;
    QString text;

    static BrandEvidence fromJson(const QJsonObject &json);
    bool operator==(const BrandEvidence &) const = default;
};

// One finding of the brand watch: a look-alike domain or public code naming the site.
class BrandHit : public CloudView {
public:
    using CloudView::CloudView;
    qint64 id() const;
    QString source() const;  // "ct", "leak" or another source
    bool leak() const;       // source is "leak"
    QString domain() const;
    QString title() const;   // page title, or the file or repository of a leak
    QString risk() const;    // "high", "medium" or "low"
    QString state() const;   // "new", "watch" or "dismissed"
    bool gone() const;
    qint64 similarity() const;  // percent
    bool password() const;
    QString mx() const;
    QString ips() const;
    QString registrar() const;
    QString createdOn() const;  // as the service writes it
    std::optional<QDateTime> firstSeen() const;
    QString change() const;  // comma-separated tokens
    std::optional<QDateTime> changedAt() const;
    QString secret() const;
};

// The brand watch of one project. "run" and "counts" read as empty objects unless objects.
class BrandView : public CloudView {
public:
    using CloudView::CloudView;
    QString target() const;
    bool shared() const;
    bool leaksOff() const;
    std::optional<QDateTime> nextManual() const;
    QJsonObject run() const;
    bool running() const;
    std::optional<QDateTime> finished() const;
    qint64 checked() const;
    QString ct() const;  // "error" when the certificate logs could not be read
    QJsonObject counts() const;
    qint64 high() const;
    qint64 medium() const;
    qint64 low() const;
    qint64 dismissed() const;
    QList<BrandHit> hits() const;  // object elements only, in order
};

// ---- Code scanning: the CI key, its reports and their findings

// Live attack evidence of one finding.
class CiAttack : public CloudView {
public:
    using CloudView::CloudView;
    qint64 count() const;  // attempts
    qint64 days() const;
    qint64 ips() const;    // distinct addresses
    std::optional<QDateTime> last() const;
    QString path() const;  // an example path
    QString fr() const;    // the attack's label in each language
    QString en() const;
};

class CiFinding : public CloudView {
public:
    using CloudView::CloudView;
    QString severity() const;    // "critique", "élevé", "moyen", "faible"; anything else is info
    QString raisedFrom() const;  // the level before the service raised it, "" when not raised
    // In English the "en" object's member when it is a non-empty string, else the finding's own.
    QString title(bool english = false) const;
    QString detail(bool english = false) const;
    QString fix(bool english = false) const;
    QString file() const;
    qint64 line() const;  // below 1: none
    QString route() const;
    QString code() const;
    std::optional<CiAttack> attack() const;

private:
    QString localized(QLatin1StringView key, bool english) const;
};

class CiReport : public CloudView {
public:
    using CloudView::CloudView;
    qint64 id() const;
    QString verdict() const;  // "BLOQUÉ", "À CORRIGER", "OK" or another word
    bool blocked() const;
    // "critical", "high", "medium", "low", "info"; 0 when absent.
    qint64 count(QLatin1StringView severity) const;
    QString repo() const;
    QString branch() const;
    QString review() const;
    QString commit() const;
    std::optional<QDateTime> created() const;
    qint64 attacked() const;
    qint64 attackedNow() const;
    qint64 existingBefore() const;
    qint64 inTests() const;
    qint64 ignored() const;
    qint64 truncated() const;
    QList<CiFinding> findings() const;

private:
    QString gitMember(QLatin1StringView key) const;
};

class CiView : public CloudView {
public:
    using CloudView::CloudView;
    bool hasKey() const;
    QString hint() const;
    std::optional<QDateTime> keyCreated() const;
    std::optional<QDateTime> keyUsed() const;
    QString cloudUrl() const;
    std::optional<CiReport> latest() const;
    QList<CiReport> reports() const;  // in the order sent

private:
    QJsonObject key() const;
};
