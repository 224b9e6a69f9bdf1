/*
 * Tests how incident JSON is read, worded and exchanged over the incident routes, without a
 * network. FakeRoutes overrides the two calls that carry requests, records what it receives and
 * returns a prepared value, text or exception, so the inherited route code runs unchanged above
 * it. Two tables of lambdas, accessors() and routes(), let data rows name a getter or a route call
 * by string. Local-time rows depend on the time zone that initTestCase() sets before the other
 * slots run. Results are reduced to short texts, so that success and failure fit the same column.
 */
#include "incidents/incident_routes.h"

#include "base/errors.h"
#include "task_wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Stops the run on a literal that does not parse or is not an object, so that a typing slip cannot
// pass for an empty incident.
QJsonObject obj(const char *json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad fixture: %s", json);
    return doc.object();
}

// Decodes a fixture of any JSON type. Empty input stands for an answer with no value at all, which
// is kept apart from the literal null.
QJsonValue jsonValue(const QByteArray &json)
{
    if (json.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    // Wrap so that scalars parse too.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + json + "]");
    if (!doc.isArray())
        qFatal("bad fixture: %s", json.constData());
    return doc.array().at(0);
}

// The format takes fractions of a second as optional, so "10:00:00Z" and "09:30:05.250Z" both
// parse; the Z makes the result UTC.
QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// A missing time becomes an invalid QVariant, the same value as `none` in the accessor rows.
QVariant optTime(const std::optional<QDateTime> &t) { return t ? QVariant(*t) : QVariant(); }

// Flattens to "text=count" in list order, so comparing two lists checks the order as well as the
// counts.
QStringList entries(const QList<CountEntry> &list)
{
    QStringList out;
    for (const CountEntry &e : list)
        out << u"%1=%2"_s.arg(e.text).arg(e.count);
    return out;
}

// Names the exception for table comparisons: "api 404 <message>", "type", "format", "network".
QString errorKind(std::exception_ptr e)
{
    // A null pointer means that nothing was thrown; rethrowing it would be undefined.
    if (!e)
        return QString();
    // An exception_ptr can only be examined by rethrowing it. Handlers are tried from top to
    // bottom, so a type derived from another has to stand above it.
    try {
        std::rethrow_exception(e);
    } catch (const ApiException &x) {
        return u"api %1 %2"_s.arg(x.status()).arg(x.message());
    } catch (const TypeError &) {
        return u"type"_s;
    } catch (const FormatError &) {
        return u"format"_s;
    } catch (const NetworkError &) {
        return u"network"_s;
    } catch (...) {
        return u"other"_s;
    }
}

// What a route's task ended in: its text, or the kind of error it threw.
QString resultOf(QCoro::Task<QString> task)
{
    // Awaiting the task rethrows what the route threw, so a failure ends up as text in the same
    // column as a result.
    try {
        return testnet::await(std::move(task));
    } catch (...) {
        // The current exception exists only while the handler runs, so it is turned into text
        // here.
        return errorKind(std::current_exception());
    }
}

// Records every request and answers with what the test set; can wait a turn of the event loop
// first, so routes are also exercised across a real suspension.
class FakeRoutes final : public IncidentRoutes {
public:
    // One request as it reached the carrier. An empty optional body means that none was sent,
    // which is not the same as a body of zero bytes.
    struct Call {
        QByteArray method;
        QString path;
        std::optional<QByteArray> body;
        // Tells which of the two overrides was called: true for incidentText(), false for
        // incidentJson().
        bool text = false;
    };

    using IncidentRoutes::IncidentRoutes;

    QList<Call> calls;
    // Undefined by default, which stands for a response without a value.
    QJsonValue answer = QJsonValue(QJsonValue::Undefined);
    QByteArray answerText;  // the text `answer` was decoded from, when the test gives it
    QString textAnswer;
    // When set, it is thrown instead of giving the answer; null means success.
    std::exception_ptr failure;
    bool suspend = false;

    // The parameters are taken by value because the coroutine may suspend, and references to the
    // caller's temporaries could then dangle.
    QCoro::Task<JsonAnswer> incidentJson(QByteArray method, QString path,
                                         std::optional<QByteArray> body) override
    {
        // Recorded before the wait and before the throw, so a request that fails still counts as
        // one that reached the carrier.
        calls.append({method, path, body, false});
        if (suspend)
            co_await QCoro::sleepFor(1ms);
        // Thrown inside the coroutine, so it is kept in the task and comes out where the route
        // awaits it, as a real transport error would.
        if (failure)
            std::rethrow_exception(failure);
        co_return JsonAnswer{answer, answerText};
    }

    QCoro::Task<QString> incidentText(QString path) override
    {
        // A text request carries no method of its own, so it is recorded as a GET without a body
        // to let the rows compare both kinds alike.
        calls.append({"GET"_ba, path, std::nullopt, true});
        if (suspend)
            co_await QCoro::sleepFor(1ms);
        if (failure)
            std::rethrow_exception(failure);
        co_return textAnswer;
    }
};

using Accessor = std::function<QVariant(const QJsonObject &)>;

// Maps a name to a function that wraps the JSON object and calls one getter. A getter that throws
// does so when the function is called, which lets accessors() test for it. A new getter needs an
// entry here before a row can name it.
const std::map<QString, Accessor> &accessors()
{
    static const std::map<QString, Accessor> table = {
        {u"incident.id"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).id()); }},
        {u"incident.title"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).title()); }},
        {u"incident.status"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).status()); }},
        {u"incident.open"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).open()); }},
        {u"incident.severity"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).severity()); }},
        {u"incident.detectedAt"_s, [](const QJsonObject &o) { return optTime(CyberIncident(o).detectedAt()); }},
        {u"incident.lastSeen"_s, [](const QJsonObject &o) { return optTime(CyberIncident(o).lastSeen()); }},
        {u"incident.closedAt"_s, [](const QJsonObject &o) { return optTime(CyberIncident(o).closedAt()); }},
        {u"incident.events"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).events()); }},
        {u"incident.unblocked"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).unblocked()); }},
        {u"incident.openedBy"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).openedBy()); }},
        {u"incident.rules"_s, [](const QJsonObject &o) { return QVariant(entries(CyberIncident(o).rules())); }},
        {u"incident.nature"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).nature()); }},
        {u"incident.origin"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).origin()); }},
        {u"incident.systems"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).systems()); }},
        {u"incident.measures"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).measures()); }},
        {u"incident.engagement"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).engagement()); }},
        {u"incident.offPerimeter"_s, [](const QJsonObject &o) { return QVariant(CyberIncident(o).offPerimeter()); }},
        {u"incident.notes"_s,
         [](const QJsonObject &o) {
             QStringList out;
             // Each note becomes "by|text|time", with the time in UTC and "-" when there is none,
             // so one string shows which parts were missing.
             for (const IncidentNote &n : CyberIncident(o).notes())
                 out << n.by() + u'|' + n.text() + u'|'
                         + (n.time() ? n.time()->toUTC().toString(Qt::ISODate) : u"-"_s);
             return QVariant(out);
         }},
        {u"incident.notices"_s,
         [](const QJsonObject &o) {
             QStringList out;
             for (const IncidentNotice &n : CyberIncident(o).notices())
                 out << n.stage();
             return QVariant(out);
         }},
        {u"notice.stage"_s, [](const QJsonObject &o) { return QVariant(IncidentNotice(o).stage()); }},
        {u"notice.due"_s, [](const QJsonObject &o) { return optTime(IncidentNotice(o).due()); }},
        {u"notice.sentAt"_s, [](const QJsonObject &o) { return optTime(IncidentNotice(o).sentAt()); }},
        {u"notice.sent"_s, [](const QJsonObject &o) { return QVariant(IncidentNotice(o).sent()); }},
        {u"notice.sentBy"_s, [](const QJsonObject &o) { return QVariant(IncidentNotice(o).sentBy()); }},
        {u"notice.late"_s, [](const QJsonObject &o) { return QVariant(IncidentNotice(o).late()); }},
        {u"note.time"_s, [](const QJsonObject &o) { return optTime(IncidentNote(o).time()); }},
        {u"note.by"_s, [](const QJsonObject &o) { return QVariant(IncidentNote(o).by()); }},
        {u"note.text"_s, [](const QJsonObject &o) { return QVariant(IncidentNote(o).text()); }},
        {u"register.enabled"_s, [](const QJsonObject &o) { return QVariant(IncidentRegister(o).enabled()); }},
        {u"register.autoOpen"_s, [](const QJsonObject &o) { return QVariant(IncidentRegister(o).autoOpen()); }},
        {u"register.incidents"_s,
         [](const QJsonObject &o) {
             QStringList ids;
             for (const CyberIncident &i : IncidentRegister(o).incidents())
                 ids << i.id();
             return QVariant(ids);
         }},
        {u"register.open"_s, [](const QJsonObject &o) { return QVariant(IncidentRegister(o).open()); }},
        {u"register.late"_s, [](const QJsonObject &o) { return QVariant(IncidentRegister(o).late()); }},
        {u"register.intact"_s, [](const QJsonObject &o) { return QVariant(IncidentRegister(o).intact()); }},
        {u"register.entries"_s, [](const QJsonObject &o) { return QVariant(IncidentRegister(o).entries()); }},
        {u"register.brokenAt"_s, [](const QJsonObject &o) { return QVariant(IncidentRegister(o).brokenAt()); }},
        {u"register.brokenReason"_s,
         [](const QJsonObject &o) { return QVariant(IncidentRegister(o).brokenReason()); }},
    };
    return table;
}

// One route call with fixed arguments; gives a short text of the result for comparison.
using Route = std::function<QCoro::Task<QString>(IncidentRoutes &)>;

// Values chosen to exercise serialisation: quotes, a line feed, a non-ASCII letter, and an empty
// list that must still be sent as []. The `fields` text in requests_data() spells out the same
// values and has to change with them.
IncidentFields sampleFields()
{
    IncidentFields f;
    f.title = u"Fuite \"API\""_s;
    f.nature = u"Ligne 1\nLigne 2 · é"_s;
    f.severity = u"major"_s;
    f.origin = {u"10.0.0.1"_s, u"botnet"_s};
    f.systems = {};
    f.measures = {u"IP bannie"_s};
    f.engagement = u"RT-7"_s;
    f.offPerimeter = true;
    return f;
}

// Reduces an incident to a short text. The task is taken by value so that this coroutine owns it
// for as long as it is suspended.
QCoro::Task<QString> idOf(QCoro::Task<CyberIncident> t)
{
    const CyberIncident i = co_await t;
    co_return u"incident "_s + i.id();
}

// Maps a name to one route call with fixed arguments. The task refers to the routes object it was
// given, so that object must live until the task has finished; the tests keep it as a local
// variable and wait for the end.
const std::map<QString, Route> &routes()
{
    // The lambdas capture nothing. That matters for the one below that is itself a coroutine,
    // since captures would live in the lambda object and not in the coroutine frame.
    static const std::map<QString, Route> table = {
        {u"incidents"_s,
         [](IncidentRoutes &r) -> QCoro::Task<QString> {
             const auto reg = co_await r.incidents();
             // An empty optional means that no register is available, which is kept apart from a
             // register with zero open incidents.
             co_return reg ? u"register %1"_s.arg(reg->open()) : u"none"_s;
         }},
        {u"incident"_s, [](IncidentRoutes &r) { return idOf(r.incident(u"INC/2025 01"_s)); }},
        {u"incident.plain"_s, [](IncidentRoutes &r) { return idOf(r.incident(u"INC-7"_s)); }},
        {u"incident.dots"_s, [](IncidentRoutes &r) { return idOf(r.incident(u".."_s)); }},
        {u"incident.empty"_s, [](IncidentRoutes &r) { return idOf(r.incident(QString())); }},
        {u"create"_s, [](IncidentRoutes &r) { return idOf(r.createIncident(sampleFields())); }},
        {u"create.default"_s, [](IncidentRoutes &r) { return idOf(r.createIncident(IncidentFields{})); }},
        {u"update"_s, [](IncidentRoutes &r) { return idOf(r.updateIncident(u"INC 9"_s, sampleFields())); }},
        {u"close"_s, [](IncidentRoutes &r) { return idOf(r.incidentStatus(u"INC-7"_s, true)); }},
        {u"reopen"_s, [](IncidentRoutes &r) { return idOf(r.incidentStatus(u"INC-7"_s, false)); }},
        {u"note"_s,
         [](IncidentRoutes &r) { return idOf(r.incidentNote(u"INC-7"_s, u"Appel \"CB\"\nà 10 h"_s)); }},
        {u"sent.utc"_s,
         [](IncidentRoutes &r) {
             // The 250 milliseconds show that fractions of a second survive into the request.
             return idOf(r.incidentSent(u"INC-7"_s, u"declaration"_s, utc("2025-03-01T09:30:05.250Z")));
         }},
        {u"sent.offset"_s,
         [](IncidentRoutes &r) {
             // 11:30 at two hours ahead of UTC is 09:30 UTC, the text the request row expects.
             const QDateTime at(QDate(2025, 3, 1), QTime(11, 30), QTimeZone(2 * 3600));
             return idOf(r.incidentSent(u"INC-7"_s, u"notice"_s, at));
         }},
        {u"sent.local"_s,
         [](IncidentRoutes &r) {
             // Paris is UTC+2 in July: 12:00 local is 10:00 UTC.
             const QDateTime at(QDate(2025, 7, 14), QTime(12, 0), Qt::LocalTime);
             // Local time is worked out when the lambda runs, which is after initTestCase() has
             // set the zone.
             return idOf(r.incidentSent(u"INC-7"_s, u"post_incident"_s, at));
         }},
        {u"sent.invalid"_s,
         [](IncidentRoutes &r) { return idOf(r.incidentSent(u"INC-7"_s, u"notice"_s, QDateTime())); }},
        {u"draft"_s,
         [](IncidentRoutes &r) { return r.incidentDraft(u"INC/1"_s, u"detailed_report"_s, u"bi"_s); }},
        {u"draft.encoded"_s,
         [](IncidentRoutes &r) { return r.incidentDraft(u"INC-1"_s, u"a&b=c d"_s, u"fr+en/é"_s); }},
        {u"csv"_s, [](IncidentRoutes &r) { return r.incidentsCsv(); }},
    };
    return table;
}

} // namespace

class TestIncidentsModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot before the others and before their data functions, so the rows that
    // build local times already see the chosen zone.
    void initTestCase();

    // Slots go in pairs: Qt Test calls the one ending in _data first to fill the table, then the
    // other once per row. Renaming one without the other breaks the link.
    void accessors_data();
    void accessors();

    void nextNotice_data();
    void nextNotice();

    void labels_data();
    void labels();

    void kindMatches_data();
    void kindMatches();

    void authorWording_data();
    void authorWording();

    void integrity_data();
    void integrity();

    void isoUtcText_data();
    void isoUtcText();

    void requests_data();
    void requests();

    void results_data();
    void results();

    void cloudBase_data();
    void cloudBase();

    void rulesInWrittenOrder_data();
    void rulesInWrittenOrder();
};

void TestIncidentsModel::initTestCase()
{
    // Local-time conversions are checked against a zone with summer time.
#ifdef Q_OS_WIN
    // The C runtime's own form: Paris's offsets (its summer dates are the US ones, which no row meets).
    qputenv("TZ", "CET-1CEST");
#else
    // With this zone noon on 14 July 2025 is 10:00 UTC, and 08:00 on 15 January is 07:00 UTC; the
    // rows rely on both.
    qputenv("TZ", "Europe/Paris");
#endif
    // Makes the C runtime read TZ again, as the variable may have been looked at before it was
    // changed.
    tzset();
}

void TestIncidentsModel::accessors_data()
{
    QTest::addColumn<QString>("accessor");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QVariant>("expected");
    // When true, the getter must throw a TypeError and the expected value is not looked at.
    QTest::addColumn<bool>("typeError");

    // Serves both for a missing time and as a filler in rows that expect an exception.
    const QVariant none;
    auto row = [](const char *name, const char *acc, const char *json, const QVariant &v, bool err = false) {
        QTest::newRow(name) << QString::fromLatin1(acc) << QByteArray(json) << v << err;
    };

    // Strings: value, absent, null, wrong type.
    row("id", "incident.id", R"({"id":"INC-1"})", u"INC-1"_s);
    row("id absent", "incident.id", "{}", u""_s);
    row("id null", "incident.id", R"({"id":null})", u""_s);
    // A value of the wrong type is refused instead of being turned into "12".
    row("id number", "incident.id", R"({"id":12})", none, true);
    row("title", "incident.title", R"({"title":"Fuite"})", u"Fuite"_s);
    row("title bool", "incident.title", R"({"title":true})", none, true);
    row("status", "incident.status", R"({"status":"closed"})", u"closed"_s);
    row("openedBy", "incident.openedBy", R"({"opened_by":"ostrevane"})", u"ostrevane"_s);
    row("nature", "incident.nature", R"({"nature":"DDoS"})", u"DDoS"_s);
    row("nature array", "incident.nature", R"({"nature":["x"]})", none, true);
    row("engagement", "incident.engagement", R"({"engagement":"RT-1"})", u"RT-1"_s);
    row("engagement absent", "incident.engagement", "{}", u""_s);

    // open follows status exactly.
    row("open", "incident.open", R"({"status":"open"})", true);
    row("open closed", "incident.open", R"({"status":"closed"})", false);
    // The comparison respects case, so "OPEN" does not count as open.
    row("open upper", "incident.open", R"({"status":"OPEN"})", false);
    row("open absent", "incident.open", "{}", false);
    // A mistyped status is only a status that is not "open": the register still reads.
    row("open status number", "incident.open", R"({"status":3})", false);
    row("open status object", "incident.open", R"({"status":{"open":true}})", false);
    // The same input as in the "open" row above, with the other outcome: status() throws where
    // open() answers false.
    row("status number", "incident.status", R"({"status":3})", none, true);

    // Severity defaults only when missing.
    row("severity", "incident.severity", R"({"severity":"major"})", u"major"_s);
    row("severity absent", "incident.severity", "{}", u"to_qualify"_s);
    row("severity null", "incident.severity", R"({"severity":null})", u"to_qualify"_s);
    // The default covers a missing or null severity but not a mistyped one, which throws.
    row("severity number", "incident.severity", R"({"severity":3})", none, true);

    // Times: local instants; the zero time and non-strings read as none.
    row("detectedAt", "incident.detectedAt", R"({"detected_at":"2025-03-01T10:00:00Z"})",
        utc("2025-03-01T10:00:00Z"));
    // 12:00 at +02:00 is the same instant as 10:00 UTC.
    row("detectedAt offset", "incident.detectedAt", R"({"detected_at":"2025-03-01T12:00:00+02:00"})",
        utc("2025-03-01T10:00:00Z"));
    // Year 1 at midnight is how an unset time arrives, so it must read as no time and not as a
    // very old date.
    row("detectedAt zero", "incident.detectedAt", R"({"detected_at":"0001-01-01T00:00:00Z"})", none);
    row("detectedAt absent", "incident.detectedAt", "{}", none);
    // Unlike the text getters, time getters do not throw on a wrong type: a number or an
    // unreadable text gives none.
    row("detectedAt number", "incident.detectedAt", R"({"detected_at":1740823200})", none);
    row("detectedAt garbage", "incident.detectedAt", R"({"detected_at":"hier"})", none);
    // ".5" is half a second, so it reads as 500 milliseconds.
    row("lastSeen", "incident.lastSeen", R"({"last_seen":"2025-03-02T08:15:30.5Z"})",
        utc("2025-03-02T08:15:30.500Z"));
    row("closedAt", "incident.closedAt", R"({"closed_at":"2025-03-03T00:00:00Z"})", utc("2025-03-03T00:00:00Z"));
    row("closedAt null", "incident.closedAt", R"({"closed_at":null})", none);

    // Integers truncate; non-numbers are 0.
    row("events", "incident.events", R"({"events":42})", qint64(42));
    row("events fraction", "incident.events", R"({"events":12.9})", qint64(12));
    // Truncation goes towards zero, so -3.7 gives -3; rounding down would give -4.
    row("events negative", "incident.events", R"({"events":-3.7})", qint64(-3));
    // Digits inside a string are not parsed: "12" counts as 0, not 12.
    row("events string", "incident.events", R"({"events":"12"})", qint64(0));
    row("unblocked", "incident.unblocked", R"({"unblocked":3})", qint64(3));
    row("unblocked absent", "incident.unblocked", "{}", qint64(0));

    // Truth only for exactly true.
    row("offPerimeter", "incident.offPerimeter", R"({"off_perimeter":true})", true);
    row("offPerimeter string", "incident.offPerimeter", R"({"off_perimeter":"true"})", false);
    // Neither 1 nor the text "true" counts, so a loosely typed flag reads as false.
    row("offPerimeter one", "incident.offPerimeter", R"({"off_perimeter":1})", false);
    row("offPerimeter absent", "incident.offPerimeter", "{}", false);

    // Rules: key order, counts coerced.
    row("rules", "incident.rules", R"({"rules":{"sqli":4,"xss":2.8,"lfi":"9"}})",
        QStringList{u"lfi=0"_s, u"sqli=4"_s, u"xss=2"_s});
    row("rules absent", "incident.rules", "{}", QStringList{});
    // A wrong container throws, whereas a wrong count inside a valid object is read as 0.
    row("rules array", "incident.rules", R"({"rules":["sqli"]})", none, true);

    // Text lists skip what is not text.
    row("origin", "incident.origin", R"({"origin":["a",1,null,"b",{"x":1}]})", QStringList{u"a"_s, u"b"_s});
    row("origin absent", "incident.origin", "{}", QStringList{});
    // Skipping applies to the elements of a list; a text in place of the list itself throws.
    row("origin string", "incident.origin", R"({"origin":"a"})", none, true);
    row("systems", "incident.systems", R"({"systems":["core","api"]})", QStringList{u"core"_s, u"api"_s});
    row("measures", "incident.measures", R"({"measures":[true,"ban"]})", QStringList{u"ban"_s});

    // Notes and notices skip what is not an object and keep server order.
    row("notes", "incident.notes",
        R"({"notes":[{"time":"2025-03-01T10:00:00Z","by":"dashboard","text":"b"},3,{"text":"a"}]})",
        QStringList{u"dashboard|b|2025-03-01T10:00:00Z"_s, u"|a|-"_s});
    row("notes absent", "incident.notes", "{}", QStringList{});
    // The text "x" is dropped because it is not an object, but {} is one, so it stays and has an
    // empty stage.
    row("notices", "incident.notices",
        R"({"notices":[{"stage":"notice"},"x",{"stage":"declaration"},{}]})",
        QStringList{u"notice"_s, u"declaration"_s, u""_s});

    row("notice stage", "notice.stage", R"({"stage":"declaration"})", u"declaration"_s);
    row("notice stage absent", "notice.stage", "{}", u""_s);
    row("notice stage number", "notice.stage", R"({"stage":1})", none, true);
    row("notice due", "notice.due", R"({"due":"2025-03-01T20:00:00Z"})", utc("2025-03-01T20:00:00Z"));
    row("notice sentAt", "notice.sentAt", R"({"sent_at":"2025-03-01T18:00:00Z"})", utc("2025-03-01T18:00:00Z"));
    row("notice sentAt absent", "notice.sentAt", "{}", none);
    row("notice sent", "notice.sent", R"({"sent_at":"2025-03-01T18:00:00Z"})", true);
    // sent() follows the parsed time, so the zero time means not sent although the key is present.
    row("notice sent zero time", "notice.sent", R"({"sent_at":"0001-01-01T00:00:00Z"})", false);
    row("notice sent null", "notice.sent", R"({"sent_at":null})", false);
    row("notice sentBy", "notice.sentBy", R"({"sent_by":"phone Pixel"})", u"phone Pixel"_s);
    row("notice late", "notice.late", R"({"late":true})", true);
    row("notice late string", "notice.late", R"({"late":"yes"})", false);

    row("note time", "note.time", R"({"time":"2025-03-01T10:00:00Z"})", utc("2025-03-01T10:00:00Z"));
    row("note by", "note.by", R"({"by":"ostrevane"})", u"ostrevane"_s);
    row("note text", "note.text", R"({"text":"Appel"})", u"Appel"_s);
    row("note text number", "note.text", R"({"text":5})", none, true);

    row("register enabled", "register.enabled", R"({"enabled":true})", true);
    row("register enabled absent", "register.enabled", "{}", false);
    row("register auto", "register.autoOpen", R"({"auto":true})", true);
    row("register auto string", "register.autoOpen", R"({"auto":"true"})", false);
    // The 7 and the "C" are dropped, and B stays before A: the list is not sorted.
    row("register incidents", "register.incidents",
        R"({"incidents":[{"id":"B"},7,{"id":"A"},"C"]})", QStringList{u"B"_s, u"A"_s});
    row("register incidents absent", "register.incidents", "{}", QStringList{});
    row("register incidents object", "register.incidents", R"({"incidents":{"id":"A"}})", none, true);
    // The count is read from its own field and not worked out from the list, which is absent here.
    row("register open", "register.open", R"({"open":2})", qint64(2));
    row("register late", "register.late", R"({"late":1.5})", qint64(1));
    row("register intact", "register.intact", R"({"integrity":{"ok":true}})", true);
    row("register intact broken", "register.intact", R"({"integrity":{"ok":false}})", false);
    // The register counts as broken only if "ok" is exactly false; a missing value, a 0 or the
    // text "false" all leave it intact.
    row("register intact ok absent", "register.intact", R"({"integrity":{}})", true);
    row("register intact ok string", "register.intact", R"({"integrity":{"ok":"false"}})", true);
    row("register intact ok zero", "register.intact", R"({"integrity":{"ok":0}})", true);
    row("register intact no integrity", "register.intact", "{}", true);
    row("register intact null integrity", "register.intact", R"({"integrity":null})", true);
    // A missing or null integrity block is accepted, but one of another type throws.
    row("register intact integrity string", "register.intact", R"({"integrity":"ok"})", none, true);
    row("register entries", "register.entries", R"({"integrity":{"entries":1234}})", qint64(1234));
    row("register entries absent", "register.entries", "{}", qint64(0));
    row("register brokenAt", "register.brokenAt", R"({"integrity":{"broken_at":17}})", qint64(17));
    row("register reason", "register.brokenReason", R"({"integrity":{"reason":"hash"}})", u"hash"_s);
    row("register reason absent", "register.brokenReason", R"({"integrity":{}})", u""_s);
    row("register reason number", "register.brokenReason", R"({"integrity":{"reason":3}})", none, true);
}

void TestIncidentsModel::accessors()
{
    QFETCH(QString, accessor);
    QFETCH(QByteArray, json);
    QFETCH(QVariant, expected);
    QFETCH(bool, typeError);

    // The leading :: is needed because the plain name would find this slot, which hides the table
    // function.
    const auto it = ::accessors().find(accessor);
    // A misspelt accessor in a row fails here with its name, instead of dereferencing end().
    QVERIFY2(it != ::accessors().end(), qPrintable(accessor));
    const QJsonObject o = obj(json.constData());
    if (typeError) {
        QVERIFY_THROWS_EXCEPTION(TypeError, it->second(o));
        return;
    }
    const QVariant got = it->second(o);
    // Both comparisons run for lists: this one prints the elements on a mismatch, and the one
    // below still compares the variants.
    if (expected.metaType() == QMetaType::fromType<QStringList>())
        QCOMPARE(got.toStringList(), expected.toStringList());  // readable on failure
    QCOMPARE(got, expected);
    // Equal QDateTime values may be expressed in different zones, so equality alone would accept a
    // UTC result. Rows expecting no time hold an invalid variant and skip this check.
    if (expected.metaType() == QMetaType::fromType<QDateTime>())
        QCOMPARE(got.toDateTime().timeSpec(), Qt::LocalTime);
}

void TestIncidentsModel::nextNotice_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");  // stage of the next notice, "-" for none

    QTest::newRow("first unsent") << QByteArray(R"({"notices":[{"stage":"notice"},{"stage":"declaration"}]})")
                                  << u"notice"_s;
    // A notice that has been sent is passed over, and the first unsent one after it is taken, not
    // the last.
    QTest::newRow("second after sent first")
        << QByteArray(R"({"notices":[{"stage":"notice","sent_at":"2025-03-01T10:00:00Z"},)"
                      R"({"stage":"declaration"},{"stage":"detailed_report"}]})")
        << u"declaration"_s;
    QTest::newRow("all sent")
        << QByteArray(R"({"notices":[{"stage":"notice","sent_at":"2025-03-01T10:00:00Z"},)"
                      R"({"stage":"declaration","sent_at":"2025-03-02T10:00:00Z"}]})")
        << u"-"_s;
    // The search starts at the front of the list, so a later notice already sent does not hide an
    // earlier one that is still due.
    QTest::newRow("sent later one unsent earlier")
        << QByteArray(R"({"notices":[{"stage":"notice"},{"stage":"declaration","sent_at":"2025-03-02T10:00:00Z"}]})")
        << u"notice"_s;
    // The choice follows sent(), so a zero time leaves the notice waiting.
    QTest::newRow("zero time counts as unsent")
        << QByteArray(R"({"notices":[{"stage":"notice","sent_at":"0001-01-01T00:00:00Z"}]})") << u"notice"_s;
    QTest::newRow("non-object skipped")
        << QByteArray(R"({"notices":[5,{"stage":"post_incident"}]})") << u"post_incident"_s;
    QTest::newRow("no notices") << QByteArray("{}") << u"-"_s;
}

void TestIncidentsModel::nextNotice()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    const auto next = CyberIncident(obj(json.constData())).nextNotice();
    QCOMPARE(next ? next->stage() : u"-"_s, expected);
    // Whichever notice comes back must itself be unsent, whatever stage the row names.
    if (next)
        QVERIFY(!next->sent());
}

void TestIncidentsModel::labels_data()
{
    // Chooses the function under test: "severity", "chip", "short" or "long".
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("sev to_qualify") << u"severity"_s << u"to_qualify"_s << u"À qualifier"_s;
    QTest::newRow("sev minor") << u"severity"_s << u"minor"_s << u"Mineur"_s;
    QTest::newRow("sev significant") << u"severity"_s << u"significant"_s << u"Significatif (impact notable)"_s;
    QTest::newRow("sev major") << u"severity"_s << u"major"_s << u"Majeur (fonction essentielle touchée)"_s;
    // A severity without a label is shown as its raw key, whereas the chip for the same key falls
    // back to "À QUALIFIER".
    QTest::newRow("sev unknown") << u"severity"_s << u"critical"_s << u"critical"_s;
    QTest::newRow("chip to_qualify") << u"chip"_s << u"to_qualify"_s << u"À QUALIFIER"_s;
    QTest::newRow("chip minor") << u"chip"_s << u"minor"_s << u"MINEUR"_s;
    QTest::newRow("chip significant") << u"chip"_s << u"significant"_s << u"SIGNIFICATIF"_s;
    QTest::newRow("chip major") << u"chip"_s << u"major"_s << u"MAJEUR"_s;
    QTest::newRow("chip unknown") << u"chip"_s << u"critical"_s << u"À QUALIFIER"_s;
    QTest::newRow("chip empty") << u"chip"_s << QString() << u"À QUALIFIER"_s;

    QTest::newRow("short notice") << u"short"_s << u"notice"_s << u"Notification 10 h"_s;
    QTest::newRow("short declaration") << u"short"_s << u"declaration"_s << u"Déclaration 36 h"_s;
    QTest::newRow("short detailed") << u"short"_s << u"detailed_report"_s << u"Rapport 72 h"_s;
    QTest::newRow("short post") << u"short"_s << u"post_incident"_s << u"Rapport 30 jours"_s;
    QTest::newRow("short unknown") << u"short"_s << u"audit"_s << u"audit"_s;
    // An empty stage gives an empty label, by the same rule that shows an unknown key as it is.
    QTest::newRow("short empty") << u"short"_s << u""_s << u""_s;

    QTest::newRow("long notice")
        << u"long"_s << u"notice"_s
        << u"Notification à la Commission bancaire et à la BCEAO (10 h après la détection)"_s;
    QTest::newRow("long declaration") << u"long"_s << u"declaration"_s
                                      << u"Déclaration des mesures et premier impact (36 h après la détection)"_s;
    QTest::newRow("long detailed") << u"long"_s << u"detailed_report"_s
                                   << u"Rapport détaillé (72 h après la notification)"_s;
    QTest::newRow("long post") << u"long"_s << u"post_incident"_s
                               << u"Rapport post-incident (30 jours après le rapport détaillé)"_s;
    // Keys are compared with case, so "Notice" is unknown and comes back unchanged.
    QTest::newRow("long unknown") << u"long"_s << u"Notice"_s << u"Notice"_s;
}

void TestIncidentsModel::labels()
{
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    if (kind == u"severity"_s) {
        QCOMPARE(severityLabel(key), expected);
        // Every offered key has a label of its own.
        if (incidentSeverityKeys().contains(key))
            QVERIFY(severityLabel(key) != key);
    } else if (kind == u"chip"_s) {
        QCOMPARE(severityChipText(key), expected);
    } else if (kind == u"short"_s) {
        // Short and long labels share the stage keys but are worded by separate functions, so a
        // new stage needs both.
        QCOMPARE(noticeStageLabel(key), expected);
    } else {
        QCOMPARE(noticeStageLongLabel(key), expected);
    }
}

void TestIncidentsModel::kindMatches_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("expected");

    const QByteArray mission = R"({"engagement":"RT-2025-04"})";
    const QByteArray real = R"({"engagement":""})";
    const QByteArray bare = "{}";
    const QByteArray offp = R"({"off_perimeter":true})";
    // Has both an engagement and the flag, to show that the off-perimeter filter looks at the flag
    // alone.
    const QByteArray offpMission = R"({"off_perimeter":true,"engagement":"x"})";

    QTest::newRow("mission keeps mission") << mission << u"mission"_s << true;
    QTest::newRow("mission drops real") << real << u"mission"_s << false;
    QTest::newRow("mission drops bare") << bare << u"mission"_s << false;
    QTest::newRow("real drops mission") << mission << u"real"_s << false;
    // The engagement is not trimmed: a single space is enough to make the incident a mission.
    QTest::newRow("real drops one-char mission") << QByteArray(R"({"engagement":" "})") << u"real"_s << false;
    QTest::newRow("real keeps empty") << real << u"real"_s << true;
    QTest::newRow("real keeps absent") << bare << u"real"_s << true;
    QTest::newRow("offp keeps offp") << offp << u"offp"_s << true;
    QTest::newRow("offp keeps offp mission") << offpMission << u"offp"_s << true;
    QTest::newRow("offp drops plain") << real << u"offp"_s << false;
    // The filter inherits the strict reading of the flag, so the text "true" does not match.
    QTest::newRow("offp drops string true") << QByteArray(R"({"off_perimeter":"true"})") << u"offp"_s << false;
    QTest::newRow("empty keeps mission") << mission << u""_s << true;
    QTest::newRow("empty keeps real") << real << u""_s << true;
    // With its capital letter "Mission" is not a known filter, and an unknown filter keeps the
    // incident, as an empty one does.
    QTest::newRow("unknown keeps") << real << u"Mission"_s << true;
}

void TestIncidentsModel::kindMatches()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, filter);
    QFETCH(bool, expected);
    QCOMPARE(incidentKindMatches(CyberIncident(obj(json.constData())), filter), expected);
}

void TestIncidentsModel::authorWording_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("server") << u"ostrevane"_s << u"Ostrevane"_s;
    QTest::newRow("server other case") << u"Ostrevane"_s << u"Ostrevane"_s;
    // The match does not ignore case: "OSTREVANE" is passed through as it came.
    QTest::newRow("server upper") << u"OSTREVANE"_s << u"OSTREVANE"_s;
    QTest::newRow("dashboard") << u"dashboard"_s << u"le tableau de bord"_s;
    QTest::newRow("phone") << u"phone Pixel 8 de Awa"_s << u"le téléphone Pixel 8 de Awa"_s;
    // The prefix alone is enough; what follows it, here nothing, is appended unchanged and leaves
    // the trailing space.
    QTest::newRow("phone empty name") << u"phone "_s << u"le téléphone "_s;
    // The space belongs to the prefix, so the bare word is treated as any other author.
    QTest::newRow("phone without space") << u"phone"_s << u"phone"_s;
    QTest::newRow("other") << u"admin@banque"_s << u"admin@banque"_s;
    QTest::newRow("empty") << u""_s << u""_s;
}

void TestIncidentsModel::authorWording()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(author(value), expected);
}

void TestIncidentsModel::integrity_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");

    // The narrow no-break space that separates groups of three digits. It looks like an ordinary
    // space in failure output, so it is written by its code.
    const QString nnbsp(QChar(0x202F));
    // Missing integrity data reads as an intact register with no entries, in line with the
    // defaults of intact() and entries().
    QTest::newRow("no integrity") << QByteArray("{}") << u"Registre intact · 0 entrées"_s;
    QTest::newRow("intact small") << QByteArray(R"({"integrity":{"ok":true,"entries":999}})")
                                  << u"Registre intact · 999 entrées"_s;
    QTest::newRow("intact grouped") << QByteArray(R"({"integrity":{"ok":true,"entries":1234567}})")
                                    << u"Registre intact · 1"_s + nnbsp + u"234"_s + nnbsp + u"567 entrées"_s;
    // A position alone does not make the register broken: with "ok" absent, "broken_at" is
    // ignored.
    QTest::newRow("ok absent is intact") << QByteArray(R"({"integrity":{"entries":1000,"broken_at":3}})")
                                         << u"Registre intact · 1"_s + nnbsp + u"000 entrées"_s;
    // The entry number is written without grouping, "1042", unlike the entry counts above. The
    // total of 1200 does not appear.
    QTest::newRow("broken") << QByteArray(R"({"integrity":{"ok":false,"entries":1200,"broken_at":1042,)"
                                          R"("reason":"empreinte différente"}})")
                            << u"Registre modifié à l’entrée 1042 : empreinte différente"_s;
    // Missing details read as 0 and an empty reason, so the sentence keeps its colon and trailing
    // space.
    QTest::newRow("broken bare") << QByteArray(R"({"integrity":{"ok":false}})")
                                 << u"Registre modifié à l’entrée 0 : "_s;
}

void TestIncidentsModel::integrity()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(integrityText(IncidentRegister(obj(json.constData()))), expected);
}

void TestIncidentsModel::isoUtcText_data()
{
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("expected");

    QTest::newRow("utc ms") << utc("2025-03-01T09:30:05.250Z") << u"2025-03-01T09:30:05.250Z"_s;
    // Milliseconds are written even when they are zero, so the text has a fixed number of
    // decimals.
    QTest::newRow("utc whole") << utc("2025-03-01T09:30:00Z") << u"2025-03-01T09:30:00.000Z"_s;
    // 01:00 at +03:00 is 22:00 UTC on the day before, which here also changes the month and the
    // year.
    QTest::newRow("offset day before")
        << QDateTime(QDate(2025, 1, 1), QTime(1, 0, 0, 7), QTimeZone(3 * 3600)) << u"2024-12-31T22:00:00.007Z"_s;
    QTest::newRow("local winter") << QDateTime(QDate(2025, 1, 15), QTime(8, 0), Qt::LocalTime)
                                  << u"2025-01-15T07:00:00.000Z"_s;
    QTest::newRow("local summer") << QDateTime(QDate(2025, 7, 14), QTime(12, 0), Qt::LocalTime)
                                  << u"2025-07-14T10:00:00.000Z"_s;
    // Years below 1000 are padded to four digits.
    QTest::newRow("small year") << QDateTime(QDate(999, 5, 6), QTime(1, 2, 3), QTimeZone::utc())
                                << u"0999-05-06T01:02:03.000Z"_s;
    // Years beyond four digits take a sign and six digits, so 12345 becomes +012345.
    QTest::newRow("large year") << QDateTime(QDate(12345, 1, 2), QTime(0, 0), QTimeZone::utc())
                                << u"+012345-01-02T00:00:00.000Z"_s;
}

void TestIncidentsModel::isoUtcText()
{
    QFETCH(QDateTime, at);
    QFETCH(QString, expected);
    QCOMPARE(isoUtc(at), expected);
    // An invalid time must throw and not yield an empty text. This does not depend on the row and
    // is simply repeated with each.
    QVERIFY_THROWS_EXCEPTION(FormatError, isoUtc(QDateTime()));
}

void TestIncidentsModel::requests_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("base");
    // Cloud rows suspend and most others do not, so both ways of completing a request are covered.
    QTest::addColumn<bool>("suspend");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");  // "-" when none is sent
    QTest::addColumn<bool>("text");

    const QString shield = IncidentRoutes::shieldBase;
    // The project part is already percent-encoded, and the expected paths keep it unchanged:
    // encoding it a second time would turn %2F into %252F.
    const QString cloud = u"/api/projects/p%2F1%20x/incidents"_s;
    // A raw string, so \" and \n are JSON escapes of two characters each, while é stays as plain
    // UTF-8. The keys stand in the order in which they must be sent.
    const QByteArray fields =
        R"({"title":"Fuite \"API\"","nature":"Ligne 1\nLigne 2 · é","severity":"major",)"
        R"("origin":["10.0.0.1","botnet"],"systems":[],"measures":["IP bannie"],)"
        R"("engagement":"RT-7","off_perimeter":true})";
    // An untouched IncidentFields still sends the complete set of keys, with "to_qualify" as
    // severity and empty lists instead of missing ones.
    const QByteArray defaults =
        R"({"title":"","nature":"","severity":"to_qualify","origin":[],"systems":[],)"
        R"("measures":[],"engagement":"","off_perimeter":false})";

    auto row = [](const char *name, const char *route, const QString &base, bool suspend, const char *method,
                  const QString &path, const QByteArray &body, bool text = false) {
        QTest::newRow(name) << QString::fromLatin1(route) << base << suspend << QByteArray(method) << path << body
                            << text;
    };

    row("list", "incidents", shield, false, "GET", shield, "-");
    row("list cloud", "incidents", cloud, true, "GET", cloud, "-");
    // The slash in "INC/2025 01" must be encoded as %2F, or it would split the id into two path
    // segments.
    row("one encoded", "incident", shield, false, "GET", shield + u"/INC%2F2025%2001"_s, "-");
    row("one cloud", "incident", cloud, true, "GET", cloud + u"/INC%2F2025%2001"_s, "-");
    row("create", "create", shield, false, "POST", shield, fields);
    row("create defaults", "create.default", shield, true, "POST", shield, defaults);
    row("update", "update", shield, false, "PATCH", shield + u"/INC%209"_s, fields);
    // Closing and reopening differ only in the path; no body is sent, not even an empty object.
    row("close", "close", shield, false, "POST", shield + u"/INC-7/close"_s, "-");
    row("reopen", "reopen", cloud, true, "POST", cloud + u"/INC-7/reopen"_s, "-");
    row("note", "note", shield, false, "POST", shield + u"/INC-7/notes"_s,
        QByteArray(R"({"text":"Appel \"CB\"\nà 10 h"})"));
    row("sent utc", "sent.utc", shield, false, "POST", shield + u"/INC-7/notices"_s,
        R"({"stage":"declaration","at":"2025-03-01T09:30:05.250Z"})");
    // The time is sent in UTC whatever its original offset: 11:30+02:00 becomes 09:30.
    row("sent offset", "sent.offset", shield, false, "POST", shield + u"/INC-7/notices"_s,
        R"({"stage":"notice","at":"2025-03-01T09:30:00.000Z"})");
    row("sent local", "sent.local", cloud, true, "POST", cloud + u"/INC-7/notices"_s,
        R"({"stage":"post_incident","at":"2025-07-14T10:00:00.000Z"})");
    row("draft", "draft", shield, false, "GET", shield + u"/INC%2F1/draft?stage=detailed_report&lang=bi"_s, "-",
        true);
    // The & and = inside a value have to be encoded, or they would start a new parameter. A space
    // becomes %20, and a real plus becomes %2B so that it cannot be read as a space.
    row("draft encoded", "draft.encoded", cloud, true, "GET",
        cloud + u"/INC-1/draft?stage=a%26b%3Dc%20d&lang=fr%2Ben%2F%C3%A9"_s, "-", true);
    row("csv", "csv", shield, false, "GET", shield + u"/export?format=csv&lang=fr"_s, "-", true);
    row("csv cloud", "csv", cloud, true, "GET", cloud + u"/export?format=csv&lang=fr"_s, "-", true);
}

void TestIncidentsModel::requests()
{
    QFETCH(QString, route);
    QFETCH(QString, base);
    QFETCH(bool, suspend);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, text);

    FakeRoutes fake(base);
    fake.suspend = suspend;
    // One answer serves the different routes: an incident reads the id, and the register reads the
    // 3 as its open count.
    fake.answer = QJsonObject{{u"id"_s, u"INC-7"_s}, {u"open"_s, 3}};
    fake.textAnswer = u"texte"_s;

    // Gives null when the task ends normally. The result itself is not looked at here; results()
    // covers it.
    const std::exception_ptr error = testnet::failure(routes().at(route)(fake));
    QVERIFY2(!error, qPrintable(errorKind(error)));
    // One call to a route must make exactly one request, without a repeat or a preliminary lookup.
    QCOMPARE(fake.calls.size(), 1);
    const FakeRoutes::Call &call = fake.calls.first();
    QCOMPARE(call.method, method);
    QCOMPARE(call.path, path);
    QCOMPARE(call.text, text);
    // No JSON body can be a lone "-", so this marker cannot be confused with one that was sent.
    QCOMPARE(call.body.value_or("-"_ba), body);
    if (call.body) {
        // Whatever the key order, the text is valid JSON.
        QJsonParseError err{};
        QJsonDocument::fromJson(*call.body, &err);
        QCOMPARE(err.error, QJsonParseError::NoError);
    }
}

void TestIncidentsModel::results_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("answer");  // JSON of the answer; "" for nothing
    QTest::addColumn<QString>("failure");    // what the carrier throws: "api <status>", "network", ""
    QTest::addColumn<QString>("text");       // text answer of the carrier
    QTest::addColumn<QString>("expected");   // result summary, or the error kind
    QTest::addColumn<int>("calls");          // requests that reached the carrier

    const QByteArray reg = R"({"enabled":true,"open":2,"incidents":[]})";
    const QByteArray inc = R"({"id":"INC-7","status":"open"})";

    QTest::newRow("list object") << u"incidents"_s << reg << u""_s << u""_s << u"register 2"_s << 1;
    // An empty object is still a register, with zero open incidents; an array, null or a text
    // gives none.
    QTest::newRow("list empty object") << u"incidents"_s << QByteArray("{}") << u""_s << u""_s << u"register 0"_s
                                       << 1;
    QTest::newRow("list array") << u"incidents"_s << QByteArray("[1,2]") << u""_s << u""_s << u"none"_s << 1;
    QTest::newRow("list nothing") << u"incidents"_s << QByteArray() << u""_s << u""_s << u"none"_s << 1;
    QTest::newRow("list null") << u"incidents"_s << QByteArray("null") << u""_s << u""_s << u"none"_s << 1;
    QTest::newRow("list string") << u"incidents"_s << QByteArray("\"x\"") << u""_s << u""_s << u"none"_s << 1;
    // For the list, 404 and 405 mean that there is no register and are not errors. Other statuses
    // and network failures are passed on.
    QTest::newRow("list 404") << u"incidents"_s << QByteArray() << u"api 404"_s << u""_s << u"none"_s << 1;
    QTest::newRow("list 405") << u"incidents"_s << QByteArray() << u"api 405"_s << u""_s << u"none"_s << 1;
    QTest::newRow("list 401") << u"incidents"_s << QByteArray() << u"api 401"_s << u""_s << u"api 401 failed"_s
                              << 1;
    QTest::newRow("list 500") << u"incidents"_s << QByteArray() << u"api 500"_s << u""_s << u"api 500 failed"_s
                              << 1;
    QTest::newRow("list network") << u"incidents"_s << QByteArray() << u"network"_s << u""_s << u"network"_s << 1;

    QTest::newRow("one object") << u"incident.plain"_s << inc << u""_s << u""_s << u"incident INC-7"_s << 1;
    // A route that promises an incident has no empty result, so an answer that is not an object is
    // a TypeError.
    QTest::newRow("one array") << u"incident.plain"_s << QByteArray("[]") << u""_s << u""_s << u"type"_s << 1;
    QTest::newRow("one nothing") << u"incident.plain"_s << QByteArray() << u""_s << u""_s << u"type"_s << 1;
    // The tolerance for 404 belongs to the list alone; for a single incident it remains an error.
    QTest::newRow("one 404") << u"incident.plain"_s << QByteArray() << u"api 404"_s << u""_s << u"api 404 failed"_s
                             << 1;
    // The id is refused before a request is made, hence 0 calls. Percent-encoding leaves dots
    // alone, so ".." would otherwise act as a parent segment in the path.
    QTest::newRow("one dot segment") << u"incident.dots"_s << inc << u""_s << u""_s << u"format"_s << 0;
    // An empty id would leave a path ending in a slash, with no incident named.
    QTest::newRow("one empty id") << u"incident.empty"_s << inc << u""_s << u""_s << u"format"_s << 0;
    QTest::newRow("create object") << u"create"_s << inc << u""_s << u""_s << u"incident INC-7"_s << 1;
    QTest::newRow("create null") << u"create"_s << QByteArray("null") << u""_s << u""_s << u"type"_s << 1;
    QTest::newRow("create 400") << u"create"_s << QByteArray() << u"api 400"_s << u""_s << u"api 400 failed"_s << 1;
    QTest::newRow("update number") << u"update"_s << QByteArray("3") << u""_s << u""_s << u"type"_s << 1;
    QTest::newRow("close object") << u"close"_s << inc << u""_s << u""_s << u"incident INC-7"_s << 1;
    QTest::newRow("close 409") << u"close"_s << QByteArray() << u"api 409"_s << u""_s << u"api 409 failed"_s << 1;
    QTest::newRow("note nothing") << u"note"_s << QByteArray() << u""_s << u""_s << u"type"_s << 1;
    QTest::newRow("note network") << u"note"_s << QByteArray() << u"network"_s << u""_s << u"network"_s << 1;
    QTest::newRow("sent object") << u"sent.utc"_s << inc << u""_s << u""_s << u"incident INC-7"_s << 1;
    // The time is converted while the body is being built, so the FormatError comes before the
    // carrier is reached.
    QTest::newRow("sent invalid time") << u"sent.invalid"_s << inc << u""_s << u""_s << u"format"_s << 0;

    const QString csv = u"id;titre\nINC-7;Fuite é\n"_s;
    // The text comes back unchanged, with its line feeds and accents.
    QTest::newRow("csv text") << u"csv"_s << QByteArray() << u""_s << csv << csv << 1;
    QTest::newRow("csv failure") << u"csv"_s << QByteArray() << u"api 500"_s << u""_s << u"api 500 failed"_s << 1;
    QTest::newRow("draft text") << u"draft"_s << QByteArray() << u""_s << u"Objet : …"_s << u"Objet : …"_s << 1;
    QTest::newRow("draft 404") << u"draft"_s << QByteArray() << u"api 404"_s << u""_s << u"api 404 failed"_s << 1;
}

void TestIncidentsModel::results()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, answer);
    QFETCH(QString, failure);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(int, calls);

    // The outcome must be the same whether the carrier answers at once or after a turn of the
    // event loop. A new fake in each pass lets the count of calls start from zero.
    for (const bool suspend : {false, true}) {
        FakeRoutes fake(QString(IncidentRoutes::shieldBase));
        fake.suspend = suspend;
        fake.answer = jsonValue(answer);
        fake.textAnswer = text;
        // The status follows the four characters of "api ", so "api 404" gives 404. The fixed
        // message explains the "failed" in the expected texts.
        if (failure.startsWith(u"api "_s))
            fake.failure = std::make_exception_ptr(ApiException(failure.mid(4).toInt(), u"failed"_s));
        else if (failure == u"network"_s)
            fake.failure = std::make_exception_ptr(NetworkError(u"down"_s));

        const QString got = resultOf(routes().at(route)(fake));
        QCOMPARE(got, expected);
        QCOMPARE(fake.calls.size(), calls);
    }
}

void TestIncidentsModel::cloudBase_data()
{
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("expected");  // "format" when refused

    QTest::newRow("plain") << u"prj_42"_s << u"/api/projects/prj_42/incidents"_s;
    QTest::newRow("slash and space") << u"p/1 x"_s << u"/api/projects/p%2F1%20x/incidents"_s;
    // Unencoded, the ? would start a query and the # a fragment, cutting the path short.
    QTest::newRow("query chars") << u"a?b#c&d"_s << u"/api/projects/a%3Fb%23c%26d/incidents"_s;
    // Encoding works on UTF-8 bytes, so é takes two escapes, %C3%A9.
    QTest::newRow("unicode") << u"café"_s << u"/api/projects/caf%C3%A9/incidents"_s;
    QTest::newRow("component marks kept") << u"a-b_c.d!~*'()"_s << u"/api/projects/a-b_c.d!~*'()/incidents"_s;
    // The percent sign is encoded itself, so a name that looks like an escape is not decoded into
    // something else.
    QTest::newRow("percent") << u"50%"_s << u"/api/projects/50%25/incidents"_s;
    // Only a segment that consists entirely of "." or ".." is refused; dots within a name are
    // harmless to the path.
    QTest::newRow("dots kept inside") << u"a..b"_s << u"/api/projects/a..b/incidents"_s;
    QTest::newRow("dot dot") << u".."_s << u"format"_s;
    QTest::newRow("dot") << u"."_s << u"format"_s;
    QTest::newRow("empty") << u""_s << u"format"_s;
}

void TestIncidentsModel::cloudBase()
{
    QFETCH(QString, project);
    QFETCH(QString, expected);
    if (expected == u"format"_s) {
        // Refusal happens while the base is built, so no routes object is needed to see it.
        QVERIFY_THROWS_EXCEPTION(FormatError, IncidentRoutes::cloudBase(project));
        return;
    }
    const QString base = IncidentRoutes::cloudBase(project);
    QCOMPARE(base, expected);
    // An incident id goes through the same encoding, under that base.
    const QString encoded = base.mid(u"/api/projects/"_s.size()).chopped(u"/incidents"_s.size());
    // Cutting the fixed start and end off the base leaves the encoded project, such as p%2F1%20x.
    // Using the same text as an incident id must produce that same segment.
    FakeRoutes fake(base);
    QCOMPARE(fake.incidentPath(project), base + u'/' + encoded);
}

QTEST_GUILESS_MAIN(TestIncidentsModel)
#include "test_incidents_model.moc"

// An incident's rules come in the order the server wrote them, through every route that answers
// an incident; where that order cannot be read from the text, in key order.
void TestIncidentsModel::rulesInWrittenOrder_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("rules");
    // In key order "auth.brute" would come first, so this text tells the written order from the
    // sorted one. The 1.9 shows that counts are still truncated to 1.
    const QByteArray written = R"({"id":"INC-7","rules":{"waf.sqli":12,"rate":3,"auth.brute":1.9}})";
    const QStringList inOrder{u"waf.sqli=12"_s, u"rate=3"_s, u"auth.brute=1"_s};
    // These names must be keys of the `calls` table in rulesInWrittenOrder(), where a missing one
    // makes at() throw.
    for (const char *route : {"incident", "create", "update", "close", "reopen", "note", "sent"})
        QTest::newRow(route) << QString::fromLatin1(route) << written << inOrder;
    // The nested "rules" comes first in the text, so a search for the first key of that name would
    // wrongly give a and b.
    QTest::newRow("rules of a note are not the incident's")
        << u"incident"_s << QByteArray(R"({"notes":[{"rules":{"a":1,"b":2}}],"rules":{"z":1,"y":2}})")
        << QStringList{u"z=1"_s, u"y=2"_s};
    // The decoded object keeps one value per key. The order has to agree with that: z stays first
    // and carries 5, not 1.
    QTest::newRow("a key twice: first place, last count")
        << u"incident"_s << QByteArray(R"({"rules":{"z":1,"a":2,"z":5}})") << QStringList{u"z=5"_s, u"a=2"_s};
    QTest::newRow("no rules") << u"incident"_s << QByteArray(R"({"id":"x"})") << QStringList{};
    // The decoder took it, the strict reader does not: the decoded object, in key order.
    QTest::newRow("unreadable order") << u"incident"_s << QByteArray(R"({"t":"\ud800","rules":{"z":1,"a":2}})")
                                      << QStringList{u"a=2"_s, u"z=1"_s};
}

void TestIncidentsModel::rulesInWrittenOrder()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, rules);
    using Call = std::function<QCoro::Task<CyberIncident>(IncidentRoutes &)>;
    // Unlike routes(), these calls return the incident itself, since a summary by id would lose
    // the rules.
    const std::map<QString, Call> calls = {
        {u"incident"_s, [](IncidentRoutes &r) { return r.incident(u"INC-7"_s); }},
        {u"create"_s, [](IncidentRoutes &r) { return r.createIncident(sampleFields()); }},
        {u"update"_s, [](IncidentRoutes &r) { return r.updateIncident(u"INC-7"_s, sampleFields()); }},
        {u"close"_s, [](IncidentRoutes &r) { return r.incidentStatus(u"INC-7"_s, true); }},
        {u"reopen"_s, [](IncidentRoutes &r) { return r.incidentStatus(u"INC-7"_s, false); }},
        {u"note"_s, [](IncidentRoutes &r) { return r.incidentNote(u"INC-7"_s, u"x"_s); }},
        {u"sent"_s,
         [](IncidentRoutes &r) { return r.incidentSent(u"INC-7"_s, u"notice"_s, utc("2025-03-01T09:30:05Z")); }},
    };
    FakeRoutes fake(QString(IncidentRoutes::shieldBase));
    fake.answer = jsonValue(answer);
    // Makes sure the decoder accepted the text. The row with an unreadable order depends on this:
    // decoding succeeds and only the reading of the order fails.
    QVERIFY(fake.answer.isObject());
    // The decoded value has already lost the order of its keys, so the original text has to travel
    // with it.
    fake.answerText = answer;
    const CyberIncident incident = testnet::await(calls.at(route)(fake));
    QCOMPARE(entries(incident.rules()), rules);
    // A copy keeps the order.
    const CyberIncident copy = incident;
    QCOMPARE(entries(copy.rules()), rules);
}
