/*
 * Reads the register's JSON, words it in French and sends the requests that change it. The view
 * classes look up their field at each call; the one thing a CyberIncident keeps beside its JSON is
 * the written order of its rules. IncidentRoutes builds paths and bodies and hands them to two
 * virtual calls that a carrier implements. Operations answering with one incident share
 * incidentCall, while drafts and the export come back as plain text. Ids go through segment() and
 * strings through jsonText(), so what a user types cannot change the shape of a path or body.
 */
#include "incidents/incident_routes.h"
#include "shield/approvals.h"
#include "shield/shield_controls.h"

#include "base/errors.h"
#include "base/lang.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <cstdlib>
#include <initializer_list>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// A missing key and an explicit null count as the same thing.
bool absent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

// As a URI component: everything but letters, digits and -_.!~*'() is percent-encoded (UTF-8).
QString uriComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!~*'()"));
}

// As a query component: only the unreserved characters stay as they are.
QString queryComponent(const QString &text)
{
    // Stricter than uriComponent: "!*'()" are encoded too. A value "a&b" becomes "a%26b" and so
    // cannot start another parameter.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// An id that stands for one path segment and cannot walk out of it.
QString segment(const QString &id, QLatin1StringView what)
{
    // Encoding turns "a/b" into "a%2Fb", still one segment, but leaves dots alone, so "." and ".."
    // would survive as path steps and have to be refused here. An empty id would address the base
    // with a trailing slash.
    if (id.isEmpty() || id == u"."_s || id == u".."_s)
        throw FormatError(u"%1 \"%2\" cannot name a path segment"_s.arg(what, id));
    return uriComponent(id);
}

QByteArray jsonText(const QString &s)
{
    // A one-element array gives the string with the escaping of the JSON writer.
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    // Drops the enclosing brackets: the text say "hi" is written as ["say \"hi\""], and what
    // remains is the quoted, escaped string.
    return a.mid(1, a.size() - 2);
}

QByteArray jsonText(const QStringList &list)
{
    return QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact);
}

// A bare string literal would choose this overload, since a pointer converts to bool before it
// converts to QString. Pass a QString, as the callers here do.
QByteArray jsonText(bool b) { return b ? "true"_ba : "false"_ba; }

QString label(const QString &key, std::initializer_list<std::pair<QLatin1StringView, const char *>> table)
{
    for (const auto &[k, text] : table) {
        if (key == k)
            return QString::fromUtf8(text);
    }
    return key;
}

} // namespace

// ---- IncidentNote

std::optional<QDateTime> IncidentNote::time() const { return timeZ("time"_L1); }
QString IncidentNote::by() const { return str("by"_L1); }
QString IncidentNote::text() const { return str("text"_L1); }

// ---- IncidentNotice

QString IncidentNotice::stage() const { return str("stage"_L1); }
std::optional<QDateTime> IncidentNotice::due() const { return timeZ("due"_L1); }
std::optional<QDateTime> IncidentNotice::sentAt() const { return timeZ("sent_at"_L1); }
QString IncidentNotice::sentBy() const { return str("sent_by"_L1); }
bool IncidentNotice::late() const { return truth("late"_L1); }

// ---- CyberIncident

QString CyberIncident::id() const { return str("id"_L1); }
QString CyberIncident::title() const { return str("title"_L1); }
QString CyberIncident::status() const { return str("status"_L1); }

QString CyberIncident::severity() const
{
    // The default covers a missing or null value alone; an empty string or another type goes on to
    // str().
    if (absent(value("severity"_L1)))
        return u"to_qualify"_s;
    return str("severity"_L1);
}

std::optional<QDateTime> CyberIncident::detectedAt() const { return timeZ("detected_at"_L1); }
std::optional<QDateTime> CyberIncident::lastSeen() const { return timeZ("last_seen"_L1); }
std::optional<QDateTime> CyberIncident::closedAt() const { return timeZ("closed_at"_L1); }
qint64 CyberIncident::events() const { return integer("events"_L1); }
qint64 CyberIncident::unblocked() const { return integer("unblocked"_L1); }
QString CyberIncident::openedBy() const { return str("opened_by"_L1); }

CyberIncident CyberIncident::fromAnswer(const JsonAnswer &answer)
{
    if (!answer.value.isObject())
        throw TypeError(u"the answer is not an incident object"_s);
    // The decoded object has its keys sorted, so the order of "rules" has to be taken from the
    // answer's text.
    return CyberIncident(answer.value.toObject(), jsonorder::keysAt(answer.text, {u"rules"_s}));
}

// Walks m_ruleOrder and looks each key up in the object. With the order "waf.sqli", "rate" and the
// object {"rate":3,"waf.sqli":12}, the list starts with waf.sqli and its 12 hits. A different
// number of keys, or one the object lacks, makes the whole order unusable and the object's sorted
// order is used. An incident built without an order has an empty m_ruleOrder and takes that second
// way as soon as it has a rule.
QList<CountEntry> CyberIncident::rules() const
{
    const QJsonObject o = object("rules"_L1);
    QList<CountEntry> out;
    out.reserve(o.size());
    // The written order names the same keys as the object, or it is not this object's.
    bool ordered = m_ruleOrder.size() == o.size();
    for (qsizetype i = 0; ordered && i < m_ruleOrder.size(); ++i) {
        const auto it = o.constFind(m_ruleOrder[i]);
        if (it == o.constEnd()) {
            ordered = false;
            break;
        }
        out.append({it.key(), coerce::toInt(it.value())});
    }
    if (ordered)
        return out;
    // Entries added before the mismatch must go, or they would appear twice.
    out.clear();
    for (auto it = o.begin(); it != o.end(); ++it)
        out.append({it.key(), coerce::toInt(it.value())});
    return out;
}

QString CyberIncident::nature() const { return str("nature"_L1); }
QStringList CyberIncident::origin() const { return stringList("origin"_L1); }
QStringList CyberIncident::systems() const { return stringList("systems"_L1); }
QStringList CyberIncident::measures() const { return stringList("measures"_L1); }
QString CyberIncident::engagement() const { return str("engagement"_L1); }
bool CyberIncident::offPerimeter() const { return truth("off_perimeter"_L1); }
QList<IncidentNote> CyberIncident::notes() const { return viewList<IncidentNote>("notes"_L1); }

QList<IncidentNotice> CyberIncident::notices() const
{
    return viewList<IncidentNotice>("notices"_L1);
}

std::optional<IncidentNotice> CyberIncident::nextNotice() const
{
    // Takes the list as the server ordered it, without comparing due dates. An empty list, or one
    // with all notices sent, gives nothing.
    for (const IncidentNotice &n : notices()) {
        if (!n.sent())
            return n;
    }
    return std::nullopt;
}

// ---- IncidentRegister

bool IncidentRegister::enabled() const { return truth("enabled"_L1); }
bool IncidentRegister::autoOpen() const { return truth("auto"_L1); }

QList<CyberIncident> IncidentRegister::incidents() const
{
    return viewList<CyberIncident>("incidents"_L1);
}

qint64 IncidentRegister::open() const { return integer("open"_L1); }
qint64 IncidentRegister::late() const { return integer("late"_L1); }
QJsonObject IncidentRegister::integrity() const { return object("integrity"_L1); }

bool IncidentRegister::intact() const
{
    const QJsonValue ok = integrity().value("ok"_L1);
    // A missing "ok", or one that is not a boolean, counts as intact; the alarm needs an explicit
    // false.
    return !(ok.isBool() && !ok.toBool());
}

qint64 IncidentRegister::entries() const { return coerce::toInt(integrity().value("entries"_L1)); }
qint64 IncidentRegister::brokenAt() const { return coerce::toInt(integrity().value("broken_at"_L1)); }

QString IncidentRegister::brokenReason() const
{
    return coerce::str(integrity().value("reason"_L1), "integrity.reason"_L1);
}

// ---- Wording

QStringList incidentSeverityKeys()
{
    // Also the list of known keys for severityChipText: a key added to severityLabel but not here
    // would show as "À QUALIFIER".
    return {u"to_qualify"_s, u"minor"_s, u"significant"_s, u"major"_s};
}

QString severityLabel(const QString &key)
{
    return label(key, {
                          {"to_qualify"_L1, "À qualifier"},
                          {"minor"_L1, "Mineur"},
                          {"significant"_L1, "Significatif (impact notable)"},
                          {"major"_L1, "Majeur (fonction essentielle touchée)"},
                      });
}

QString severityChipText(const QString &key)
{
    const QString known = incidentSeverityKeys().contains(key) ? key : u"to_qualify"_s;
    const QString text = severityLabel(known);
    // "Significatif (impact notable)" has its bracket at 12, so the first 12 characters stay and
    // give "SIGNIFICATIF". "Mineur" has none and is kept whole.
    const qsizetype bracket = text.indexOf(u" ("_s);
    return (bracket < 0 ? text : text.left(bracket)).toUpper();
}

QString noticeStageLabel(const QString &stage)
{
    return label(stage, {
                            {"notice"_L1, "Notification 10 h"},
                            {"declaration"_L1, "Déclaration 36 h"},
                            {"detailed_report"_L1, "Rapport 72 h"},
                            {"post_incident"_L1, "Rapport 30 jours"},
                        });
}

QString noticeStageLongLabel(const QString &stage)
{
    return label(
        stage,
        {
            {"notice"_L1,
             "Notification à la Commission bancaire et à la BCEAO (10 h après la détection)"},
            {"declaration"_L1, "Déclaration des mesures et premier impact (36 h après la détection)"},
            {"detailed_report"_L1, "Rapport détaillé (72 h après la notification)"},
            {"post_incident"_L1, "Rapport post-incident (30 jours après le rapport détaillé)"},
        });
}

// "mission" and "real" split the register in two by whether a mission id is present; "offp" looks
// at a separate flag and can overlap with either.
bool incidentKindMatches(const CyberIncident &incident, const QString &filter)
{
    if (filter == u"mission"_s)
        return !incident.engagement().isEmpty();
    if (filter == u"real"_s)
        return incident.engagement().isEmpty();
    if (filter == u"offp"_s)
        return incident.offPerimeter();
    return true;
}

QString author(const QString &value)
{
    // Only the server's own name is worded here; other values are left to decider().
    if (value == u"ostrevane"_s)
        return u"Ostrevane"_s;
    return decider(value);
}

QString integrityText(const IncidentRegister &reg)
{
    if (reg.intact())
        return u"Registre intact · "_s + fmt(reg.entries()) + u" entrées"_s;
    return u"Registre modifié à l’entrée "_s + QString::number(reg.brokenAt()) + u" : "_s
        + reg.brokenReason();
}

QString isoUtc(const QDateTime &at)
{
    if (!at.isValid())
        throw FormatError(u"invalid time for a notice"_s);
    // Convert before taking the year, which can differ: 00:30 on 1 January at UTC+1 is 23:30 on 31
    // December of the year before.
    const QDateTime utc = at.toUTC();
    // ISO years count a year 0; Qt goes from -1 straight to 1.
    int year = utc.date().year();
    // Qt's year -1 becomes 0 and -5 becomes -4.
    if (year < 0)
        ++year;
    // Years 0 to 9999 take four digits; beyond that ISO's extended form needs a sign and six, so
    // 12026 gives "+012026" and -4 gives "-000004".
    const QString y = (year >= 0 && year <= 9999)
        ? u"%1"_s.arg(year, 4, 10, QChar(u'0'))
        : (year < 0 ? u"-"_s : u"+"_s) + u"%1"_s.arg(std::abs(year), 6, 10, QChar(u'0'));
    // QDateTime keeps milliseconds only, so the microsecond digits never apply.
    return y + utc.toString(u"-MM-dd'T'HH:mm:ss.zzz'Z'"_s);
}

// Written by hand because a QJsonObject would sort the keys. Each value passes through the
// jsonText overload for its type, which supplies the quotes or brackets, so none are added here.
// IncidentForm::sameAs compares this output byte for byte: a field left out would also stop
// counting as a change.
QByteArray IncidentFields::toJson() const
{
    QByteArray out = "{";
    out += "\"title\":" + jsonText(title);
    out += ",\"nature\":" + jsonText(nature);
    out += ",\"severity\":" + jsonText(severity);
    out += ",\"origin\":" + jsonText(origin);
    out += ",\"systems\":" + jsonText(systems);
    out += ",\"measures\":" + jsonText(measures);
    out += ",\"engagement\":" + jsonText(engagement);
    out += ",\"off_perimeter\":" + jsonText(offPerimeter);
    out += "}";
    return out;
}

// ---- IncidentRoutes

QString IncidentRoutes::cloudBase(const QString &projectId)
{
    return u"/api/projects/"_s + segment(projectId, "project id"_L1) + u"/incidents"_s;
}

// The base must not end in a slash, as paths are made by adding "/" and more to it.
IncidentRoutes::IncidentRoutes(QString base) : m_base(std::move(base)) {}

QString IncidentRoutes::incidentPath(const QString &id) const
{
    return m_base + u'/' + segment(id, "incident id"_L1);
}

// Fetches the listing and separates "no register here" from a real failure: 404 and 405 give
// nothing, while other statuses are thrown on to the caller. Parameterless as it is, the coroutine
// still works through this object, which must stay alive until the task has finished.
QCoro::Task<std::optional<IncidentRegister>> IncidentRoutes::incidents()
{
    QJsonValue answer;
    bool missing = false;
    try {
        // Only the decoded value is kept, not the text, so the order in which rules were written
        // is lost for listed incidents.
        answer = (co_await incidentJson("GET"_ba, m_base, std::nullopt)).value;
    } catch (const ApiException &e) {
        if (e.status() != 404 && e.status() != 405)
            throw;
        missing = true;
    }
    // A null or non-object answer is treated like a missing register, not as an error.
    if (missing || !answer.isObject())
        co_return std::nullopt;
    co_return IncidentRegister(answer.toObject());
}

// Common path of the requests that answer with an incident. The parameters are taken by value
// because the coroutine can be suspended after the caller's own strings are gone.
QCoro::Task<CyberIncident> IncidentRoutes::incidentCall(QByteArray method, QString path,
                                                         std::optional<QByteArray> body)
{
    // Method and path are copied, not moved, since the error message below still needs them; the
    // body is not used again.
    const JsonAnswer answer = co_await incidentJson(method, path, std::move(body));
    // Checked ahead of fromAnswer, which tests the same thing, so that the error names the
    // request.
    if (!answer.value.isObject())
        throw TypeError(u"%1 %2: the answer is not an object"_s.arg(QString::fromLatin1(method), path));
    co_return CyberIncident::fromAnswer(answer);
}

QCoro::Task<CyberIncident> IncidentRoutes::incident(QString id)
{
    // Built before the request, so an id that cannot be a segment raises FormatError with nothing
    // sent. The other calls that take an id do the same.
    const QString path = incidentPath(id);
    co_return co_await incidentCall("GET"_ba, path, std::nullopt);
}

QCoro::Task<CyberIncident> IncidentRoutes::createIncident(IncidentFields fields)
{
    co_return co_await incidentCall("POST"_ba, m_base, fields.toJson());
}

QCoro::Task<CyberIncident> IncidentRoutes::updateIncident(QString id, IncidentFields fields)
{
    const QString path = incidentPath(id);
    // Sends the full set of fields, changed or not, so the caller must fill in the values it wants
    // kept.
    co_return co_await incidentCall("PATCH"_ba, path, fields.toJson());
}

QCoro::Task<CyberIncident> IncidentRoutes::incidentStatus(QString id, bool close)
{
    // The action is part of the path; the request has no body.
    const QString path = incidentPath(id) + (close ? u"/close"_s : u"/reopen"_s);
    co_return co_await incidentCall("POST"_ba, path, std::nullopt);
}

QCoro::Task<CyberIncident> IncidentRoutes::incidentNote(QString id, QString text)
{
    const QString path = incidentPath(id) + u"/notes"_s;
    co_return co_await incidentCall("POST"_ba, path, "{\"text\":" + jsonText(text) + "}");
}

QCoro::Task<CyberIncident> IncidentRoutes::incidentSent(QString id, QString stage, QDateTime at)
{
    const QString path = incidentPath(id) + u"/notices"_s;
    // isoUtc converts a local time and rejects an invalid one before anything is sent: 14:05 at
    // UTC+1 goes out as 13:05:00.000Z.
    const QByteArray body =
        "{\"stage\":" + jsonText(stage) + ",\"at\":" + jsonText(isoUtc(at)) + "}";
    co_return co_await incidentCall("POST"_ba, path, body);
}

QCoro::Task<QString> IncidentRoutes::incidentDraft(QString id, QString stage, QString lang)
{
    // The id is encoded as a path segment, but stage and language as query values, where "&" and
    // "=" must not stay bare.
    const QString path = incidentPath(id) + u"/draft?stage="_s + queryComponent(stage)
        + u"&lang="_s + queryComponent(lang);
    co_return co_await incidentText(path);
}

QCoro::Task<QString> IncidentRoutes::incidentsCsv()
{
    // Format and language are fixed: the export is asked for as CSV, in French.
    co_return co_await incidentText(m_base + u"/export?format=csv&lang=fr"_s);
}
