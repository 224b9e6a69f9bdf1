// Views over the cloud service's answers: the coercion rules, then each view's own rules.

#include <QJsonDocument>
#include <QTest>

#include "base/errors.h"
#include "cloud/cloud_models.h"
#include "cloud/live_events.h"
#include "json_fixtures.h"

using namespace Qt::Literals::StringLiterals;
using fixtures::parse;

namespace {

// Views take a QJsonObject, and toObject() on another JSON type would quietly hand them an empty
// one. qFatal ends the whole run instead, so a mistyped fixture cannot pass as a view with its
// fields missing.
QJsonObject object(const char *json)
{
    const QJsonValue v = parse(json);
    if (!v.isObject())
        qFatal("not an object: %s", json);
    return v.toObject();
}

// The outcome of reading something that may report a format error.
template <class F>
QString attempt(F &&read)
{
    // Turns the expected failure into ordinary text, so one "expected" column can hold either a
    // result or "TypeError". Only TypeError is caught; another exception type leaves this helper
    // and is not mistaken for a format error.
    try {
        return read();
    } catch (const TypeError &) {
        return u"TypeError"_s;
    }
}

// Writes a list as comma-separated text so that rows can state it as a plain string. Zeros stay
// visible: the list 1, 0, 2 becomes "1,0,2", which shows when an unreadable element kept its
// place.
QString ints(const QList<qint64> &values)
{
    QStringList out;
    for (qint64 v : values)
        out << QString::number(v);
    return out.join(u',');
}

// Keeps a missing number apart from a real zero: no value prints "absent", a stored 0 prints "0".
QString optional(const std::optional<qint64> &v) { return v ? QString::number(*v) : u"absent"_s; }

// Views give local times, so the conversion to UTC makes the expected text independent of the zone
// set in initTestCase. Qt::ISODate leaves milliseconds out, so half a second after the epoch
// prints as 1970-01-01T00:00:00Z.
QString optionalTime(const std::optional<QDateTime> &t)
{
    return t ? t->toUTC().toString(Qt::ISODate) : u"absent"_s;
}

}  // namespace

// Qt Test runs initTestCase first, then the other slots in order of declaration. A slot whose name
// ends in _data fills a table, and the slot of the same name without the suffix runs once for each
// row. The pairs must keep matching names, or a test loses its rows.
class TestCloudModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void coercions_data();
    void coercions();
    void timesAreLocal();
    void project_data();
    void project();
    void scan();
    void listed_data();
    void listed();
    void overview();
    void activity_data();
    void activity();
    void health_data();
    void health();
    void noticePush_data();
    void noticePush();
    void tickApps();
};

// Runs once before the test slots, so the zone is in place before a time is converted. In the
// Windows form the number is what must be added to local time to reach UTC, so -1 means one hour
// ahead.
void TestCloudModels::initTestCase()
{
    // A zone away from UTC, so local conversion shows.
#ifdef Q_OS_WIN
    // The C runtime's own form: Paris's offsets (its summer dates are the US ones, which no row meets).
    qputenv("TZ", "CET-1CEST");
#else
    qputenv("TZ", "Europe/Paris");
#endif
}

// Each row feeds one JSON value to all the coercion rules at once, which shows where they
// disagree: a value can be a good integer and no time, or a good text and no integer.
void TestCloudModels::coercions_data()
{
    // The column is a QByteArray, so rows wrap their literals explicitly: a bare C string streamed
    // into a row would be stored as a QString and not match the column type.
    QTest::addColumn<QByteArray>("value");  // JSON; "" for absent
    QTest::addColumn<QString>("integer");
    QTest::addColumn<QString>("optInt");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("lenient");
    // Strict reading: true only for the JSON boolean true.
    QTest::addColumn<bool>("flag");
    // Loose reading: false only for the JSON boolean false, so a missing or mistyped field counts
    // as true.
    QTest::addColumn<bool>("notFalse");
    QTest::addColumn<QString>("ints");

    // A missing field and an explicit null must give the same result in all seven readings; this
    // row and the next differ only in their input.
    QTest::newRow("absent") << QByteArray() << "0" << "absent" << "absent" << "" << false << true << "";
    QTest::newRow("null") << QByteArray("null") << "0" << "absent" << "absent" << "" << false << true << "";
    // 1766400000 works both as an integer and as a time. Lenient text stays empty because a number
    // is not turned into its digits.
    QTest::newRow("seconds") << QByteArray("1766400000") << "1766400000" << "1766400000"
                             << "2025-12-22T10:40:00Z" << "" << false << true << "";
    // Integers are cut, not rounded: rounding would give 1766400001. The time column prints whole
    // seconds, so it does not show whether the .9 was kept.
    QTest::newRow("fraction") << QByteArray("1766400000.9") << "1766400000" << "1766400000"
                              << "2025-12-22T10:40:00Z" << "" << false << true << "";
    // Cutting goes toward zero, so -2.7 gives -2 where a floor would give -3. A negative number of
    // seconds is no time at all.
    QTest::newRow("negative fraction toward zero") << QByteArray("-2.7") << "-2" << "-2" << "absent"
                                                   << "" << false << true << "";
    // Zero is a present integer but an absent time, so a timestamp of 0 does not show up as a date
    // in 1970.
    QTest::newRow("zero") << QByteArray("0") << "0" << "0" << "absent" << "" << false << true << "";
    // The test for a positive time looks at the number before it is cut: 0.5 is above zero and
    // gives a time, though its integer reading is 0.
    QTest::newRow("half a second is a time") << QByteArray("0.5") << "0" << "0"
                                             << "1970-01-01T00:00:00Z" << "" << false << true << "";
    // 253402300800 is the first second of year 10000 and is refused as a time, while the integer
    // readings keep it. The next row, one second less, is the last value accepted.
    QTest::newRow("past year 9999") << QByteArray("253402300800") << "253402300800" << "253402300800"
                                    << "absent" << "" << false << true << "";
    QTest::newRow("last second of 9999") << QByteArray("253402300799") << "253402300799"
                                         << "253402300799" << "9999-12-31T23:59:59Z" << "" << false
                                         << true << "";
    // A number beyond 64 bits stops at the largest qint64, 2^63 - 1. The bound has to be applied
    // before the cast, because converting an out-of-range double to an integer is undefined in
    // C++.
    QTest::newRow("huge") << QByteArray("1e300") << "9223372036854775807" << "9223372036854775807"
                          << "absent" << "" << false << true << "";
    // Digits inside a string are not parsed: the integer falls back to 0 and the optional one is
    // absent. Only the lenient text reading keeps "42".
    QTest::newRow("number as a string") << QByteArray("\"42\"") << "0" << "absent" << "absent"
                                        << "42" << false << true << "";
    QTest::newRow("empty string") << QByteArray("\"\"") << "0" << "absent" << "absent" << "" << false
                                  << true << "";
    // A boolean is not a number here, so true reads as 0 and not as 1.
    QTest::newRow("true") << QByteArray("true") << "0" << "absent" << "absent" << "" << true << true << "";
    // The only row where notFalse gives false. The two rows after it check that neither the number
    // 0 nor the text "false" is taken for it.
    QTest::newRow("false") << QByteArray("false") << "0" << "absent" << "absent" << "" << false << false << "";
    QTest::newRow("zero is not false") << QByteArray("0") << "0" << "0" << "absent" << "" << false
                                       << true << "";
    QTest::newRow("\"false\" is not false") << QByteArray("\"false\"") << "0" << "absent" << "absent"
                                            << "false" << false << true << "";
    // Each element follows the integer rule and none is dropped: 1 stays, "x" gives 0, 2.9 gives
    // 2, null gives 0 and -3.5 gives -3. The list keeps its length, so positions still mean the
    // same thing.
    QTest::newRow("array of mixed") << QByteArray(R"([1,"x",2.9,null,-3.5])") << "0" << "absent"
                                    << "absent" << "" << false << true << "1,0,2,0,-3";
    QTest::newRow("object") << QByteArray(R"({"a":1})") << "0" << "absent" << "absent" << "" << false
                            << true << "";
}

void TestCloudModels::coercions()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, integer);
    QFETCH(QString, optInt);
    QFETCH(QString, time);
    QFETCH(QString, lenient);
    QFETCH(bool, flag);
    QFETCH(bool, notFalse);
    QFETCH(QString, ints);

    // Empty text is not JSON, so such a row bypasses the parser and uses Undefined, the value
    // QJsonObject returns for a key it does not have.
    const QJsonValue v = value.isEmpty() ? QJsonValue(QJsonValue::Undefined) : parse(value.constData());
    QCOMPARE(QString::number(coerce::toInt(v)), integer);
    QCOMPARE(optional(coerce::optInt(v)), optInt);
    QCOMPARE(optionalTime(coerce::seconds(v)), time);
    QCOMPARE(coerce::lenient(v), lenient);
    // This checks the expression on the JSON value itself, without a coerce function: a number or
    // a string gives false whatever it holds.
    QCOMPARE(v.isBool() && v.toBool(), flag);
    QCOMPARE(coerce::notFalse(v), notFalse);
    // The fetched variable is also named ints and hides the helper, so the leading :: is needed to
    // call the function.
    QCOMPARE(::ints(coerce::ints(v)), ints);
}

void TestCloudModels::timesAreLocal()
{
    const auto t = coerce::seconds(parse("1751360400"));  // 2025-07-01 09:00 UTC
    // QVERIFY leaves the slot on failure, so the dereferences below run only when there is a time.
    QVERIFY(t);
    // Two QDateTime values for one instant compare equal whatever their zone, so the zone kind and
    // the printed hour are checked instead.
    QCOMPARE(t->timeSpec(), Qt::LocalTime);
    QCOMPARE(t->toString(u"yyyy-MM-dd HH:mm"_s), u"2025-07-01 11:00"_s);  // Paris in summer
}

void TestCloudModels::project_data()
{
    QTest::addColumn<QByteArray>("json");
    // The seven readings are joined with "|" in this order. Findings come last, each as
    // severity:title, separated by ";".
    QTest::addColumn<QString>("expected");  // id|host|origin|noSupabase|mode|originOk|findings

    QTest::newRow("a Supabase project found by the scan")
        << QByteArray(R"({"id":"boutique-lumen","app_url":"https://boutique-lumen.fr","upstream":"https://xyz.supabase.co","mode":"enforce","origin_ok":false,"report":{"findings":[{"severity":"critique","title":"RLS désactivée"}]}})")
        << "boutique-lumen|boutique-lumen.fr|supabase|false|enforce|false|critique:RLS désactivée";
    // Missing fields take their defaults: origin supabase, mode monitor, origin accepted. With the
    // supabase origin and no upstream, noSupabase becomes true. Only the scheme leaves the host;
    // the path stays.
    QTest::newRow("no origin and no upstream")
        << QByteArray(R"({"id":"cabinet-vasseur","app_url":"http://cabinet-vasseur.fr/espace"})")
        << "cabinet-vasseur|cabinet-vasseur.fr/espace|supabase|true|monitor|true|";
    // An explicit null counts as missing and is no format error. An origin_ok of 0 still reads as
    // true, since only the boolean false refuses.
    QTest::newRow("null origin reads as the default")
        << QByteArray(R"({"id":"p","origin":null,"upstream":null,"mode":null,"origin_ok":0})")
        << "p||supabase|true|monitor|true|";
    QTest::newRow("own API") << QByteArray(R"({"id":"api-ribot","origin":"api","app_url":"HTTPS://api.transports-ribot.fr"})")
                             << "api-ribot|HTTPS://api.transports-ribot.fr|api|false|monitor|true|";
    // A report that is not an object gives no findings and no error, whereas a findings field of
    // the wrong type inside a real report is an error, as the last row shows.
    QTest::newRow("another scheme stays")
        << QByteArray(R"({"id":"p","app_url":"ftp://x.fr","report":"none"})") << "p|ftp://x.fr|supabase|true|monitor|true|";
    QTest::newRow("only one scheme goes")
        << QByteArray(R"({"id":"p","app_url":"https://http://x.fr"})") << "p|http://x.fr|supabase|true|monitor|true|";
    // A wrong type is an error where null was not: null falls back to monitor, while 3 is refused.
    QTest::newRow("mode as a number") << QByteArray(R"({"id":"p","mode":3})") << "TypeError";
    QTest::newRow("id missing") << QByteArray(R"({"app_url":"https://x.fr"})") << "TypeError";
    QTest::newRow("id as a number") << QByteArray(R"({"id":12})") << "TypeError";
    // One bad element spoils the whole list: the valid finding before the 2 is not returned on its
    // own.
    QTest::newRow("findings with a number") << QByteArray(R"({"id":"p","report":{"findings":[{"title":"a"},2]}})")
                                            << "TypeError";
    QTest::newRow("findings not a list") << QByteArray(R"({"id":"p","report":{"findings":"a"}})")
                                         << "TypeError";
}

void TestCloudModels::project()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    // Built outside attempt, so construction itself must not throw, even for an id of the wrong
    // type. The error has to come from the accessors called inside the lambda.
    const CloudProject p(object(json.constData()));
    QCOMPARE(attempt([&] {
                 QStringList findings;
                 for (const Finding &f : p.findings())
                     findings << f.severity() + u':' + f.title();
                 return QStringList{p.id(), p.host(), p.origin(),
                                    p.noSupabase() ? u"true"_s : u"false"_s, p.mode(),
                                    p.originOk() ? u"true"_s : u"false"_s, findings.join(u';')}
                     .join(u'|');
             }),
             expected);
}

void TestCloudModels::scan()
{
    // Wrong types in single fields are tolerated here: over_quota as 1 is not true, blocked as
    // "12" reads as 0, and 2.5 is cut to 2. The medium count is missing and reads as 0.
    const CloudProject p(object(R"({"id":"p","protected":true,"over_quota":1,"near_quota":true,"quota":100000,
        "usage":{"requests":81234,"blocked":"12"},"scan":{"state":"done","verdict":"à corriger","counts":{"critical":1,"high":2.5}}})"));
    QCOMPARE(p.isProtected(), true);
    QCOMPARE(p.overQuota(), false);
    QCOMPARE(p.nearQuota(), true);
    QCOMPARE(p.requests(), 81234);
    QCOMPARE(p.blocked(), 0);
    QCOMPARE(p.quota(), 100000);
    QCOMPARE(p.scan().state(), u"done"_s);
    QCOMPARE(p.scan().verdict(), u"à corriger"_s);
    QCOMPARE(p.scan().critical(), 1);
    QCOMPARE(p.scan().high(), 2);
    QCOMPARE(p.scan().medium(), 0);

    // A container of the wrong type is refused, unlike a wrong field inside it. Building the
    // project succeeds, and the error comes when requests() or scan() is called.
    const CloudProject bad(object(R"({"id":"p","usage":[1],"scan":"done"})"));
    QVERIFY_THROWS_EXCEPTION(TypeError, bad.requests());
    QVERIFY_THROWS_EXCEPTION(TypeError, bad.scan());
    // Missing containers, by contrast, are normal: the numbers read as 0 and the scan has no
    // state.
    const CloudProject none(object(R"({"id":"p"})"));
    QCOMPARE(none.requests(), 0);
    QCOMPARE(none.scan().state(), QString());
}

// A list shows only projects it can name: a string id that is not empty.
void TestCloudModels::listed_data()
{
    QTest::addColumn<QByteArray>("project");
    QTest::addColumn<bool>("kept");
    QTest::newRow("an id") << QByteArray(R"({"id":"boutique-lumen"})") << true;
    QTest::newRow("no id") << QByteArray(R"({"app_url":"https://a.fr"})") << false;
    QTest::newRow("a null id") << QByteArray(R"({"id":null})") << false;
    QTest::newRow("an empty id") << QByteArray(R"({"id":""})") << false;
    QTest::newRow("a number") << QByteArray(R"({"id":7})") << false;
    QTest::newRow("an object") << QByteArray(R"({"id":{"v":"a"}})") << false;
}

void TestCloudModels::listed()
{
    QFETCH(QByteArray, project);
    QFETCH(bool, kept);
    // hasId must answer without throwing for ids of the wrong type, because the list filter needs
    // a plain yes or no.
    const CloudProject odd(object(project.constData()));
    QCOMPARE(odd.hasId(), kept);
    const CloudProject first(object(R"({"id":"premier"})"));
    const CloudProject last(object(R"({"id":"dernier"})"));
    QStringList ids;
    // The odd project sits between two good ones, so the result shows that dropping it loses
    // neither neighbour and keeps their order.
    for (const CloudProject &p : listedProjects({first, odd, last}))
        ids << p.id();
    // odd.id() is evaluated only when the row is kept. The conditional matters, since id() throws
    // TypeError for a missing or numeric id.
    const QStringList expected =
        kept ? QStringList{u"premier"_s, odd.id(), u"dernier"_s} : QStringList{u"premier"_s, u"dernier"_s};
    QCOMPARE(ids, expected);
}

void TestCloudModels::overview()
{
    // Mixes readable and unreadable parts in one answer. Of the four entries in apps, the one with
    // an empty id and the bare 7 are dropped, and the two named projects remain in order.
    const CloudOverview o(object(R"({"totals":{"requests_30d":918230,"attempts_30d":2411,"blocked_30d":2200.7},
        "apps":[{"id":"","attempts_30d":4},7,{"id":"boutique-lumen","health":3,"attempts_30d":1312,"attempts_prev_30d":990,
        "spark":[1,"x",2.9],"quota":100000,"quota_date":"2026-01-18"},{"id":"cabinet-vasseur","quota_date":null,"health":"ok"}]})"));
    QVERIFY(o.hasTotals());
    QCOMPARE(o.requests(), 918230);
    QCOMPARE(o.attempts(), 2411);
    QCOMPARE(o.blocked(), 2200);
    // The totals carry no figure for the previous period, and that stays absent instead of
    // becoming 0, which would read as a period without attempts.
    QCOMPARE(o.previous(), std::nullopt);
    const QList<OverviewApp> apps = o.apps();
    // The size is checked before indexing: a failed QCOMPARE leaves the slot, so apps[0] and
    // apps[1] are not read from a shorter list.
    QCOMPARE(apps.size(), 2);
    QCOMPARE(apps[0].id(), u"boutique-lumen"_s);
    QCOMPARE(apps[0].health(), QString());  // lenient: a number reads as ""
    QCOMPARE(apps[0].previous(), std::optional<qint64>(990));
    QCOMPARE(ints(apps[0].spark()), u"1,0,2"_s);
    QCOMPARE(apps[0].quotaDate(), std::optional<QString>(u"2026-01-18"_s));
    QCOMPARE(apps[1].quotaDate(), std::nullopt);
    QCOMPARE(apps[1].health(), u"ok"_s);

    // Containers of the wrong type read as missing in this view, with no TypeError, unlike usage
    // and scan in CloudProject.
    const CloudOverview bare(object(R"({"totals":[1],"apps":{"id":"x"}})"));
    QVERIFY(!bare.hasTotals());
    QCOMPARE(bare.requests(), 0);
    QVERIFY(bare.apps().isEmpty());
}

void TestCloudModels::activity_data()
{
    QTest::addColumn<QByteArray>("json");
    // Names the accessor to call, so a single table can cover lists with different rules about bad
    // elements.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("expected");

    // Hours are accepted only as a full day of 24 values. The next two rows, with 23 and 25, give
    // an empty list: it is neither padded nor cut, as either would shift or lose an hour.
    QTest::newRow("hours of 24") << QByteArray(R"({"hours":[0,0,0,0,0,0,0,1,2,3,4,5,6,7,8,9,1,1,1,1,1,1,1,1]})")
                                 << "hours" << "0,0,0,0,0,0,0,1,2,3,4,5,6,7,8,9,1,1,1,1,1,1,1,1";
    QTest::newRow("hours of 23") << QByteArray(R"({"hours":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})")
                                 << "hours" << "";
    QTest::newRow("hours of 25") << QByteArray(R"({"hours":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})")
                                 << "hours" << "";
    // Each day keeps its place even when its count is unreadable: "4" and a missing count both
    // give 0. An element that is not an object is an error, as the next row shows.
    QTest::newRow("days") << QByteArray(R"({"days":[{"attempts":3},{"attempts":"4"},{}]})") << "days" << "3,0,0";
    QTest::newRow("days with a number") << QByteArray(R"({"days":[{"attempts":3},4]})") << "days" << "TypeError";
    QTest::newRow("days null") << QByteArray(R"({"days":null})") << "days" << "";
    // A quota of 0 means no quota, even with a date beside it. In the next row the quota stands,
    // and its numeric date only reads as empty text.
    QTest::newRow("quota of 0") << QByteArray(R"({"quota":{"quota":0,"date":"2026-01-02"}})") << "quota" << "absent";
    QTest::newRow("quota") << QByteArray(R"({"quota":{"quota":100000,"date":5}})") << "quota" << "100000 ''";
    // Families without a hit are left out, and so is the bare "x", without an error: sqli at 12 is
    // all that remains.
    QTest::newRow("families above 0") << QByteArray(R"({"families":[{"code":"sqli","fr":"Injection SQL","count":12},{"code":"xss","count":0},"x"]})")
                                      << "families" << "sqli=12";
    // Paths skip what they cannot show, here the bare 3 and the entry whose path is empty.
    // Countries are stricter: the same 3 is a TypeError in the next row.
    QTest::newRow("top paths with a number") << QByteArray(R"({"top_paths":[{"path":"/wp-login.php","attempts":40},3,{"path":"","attempts":9}]})")
                                             << "paths" << "/wp-login.php=40";
    QTest::newRow("countries with a number") << QByteArray(R"({"countries":[{"country":"RU","attempts":40},3]})")
                                             << "countries" << "TypeError";
    // A country entry without a code is kept with empty text, so its 2 attempts are still counted.
    QTest::newRow("countries") << QByteArray(R"({"countries":[{"country":"RU","attempts":40},{"attempts":2}]})")
                               << "countries" << "RU=40,=2";
    QTest::newRow("top addresses") << QByteArray(R"({"top_ips":[{"ip":"203.0.113.7","attempts":31,"last":1766400000,"outcome":"blocked"},{"ip":4}]})")
                                   << "ips" << "203.0.113.7 31 2025-12-22T10:40:00Z blocked";
    // An incident's time is not optional: when missing it reads as the epoch. The second incident
    // has no address and no text, which leaves three spaces in a row before its 0.
    QTest::newRow("incidents") << QByteArray(R"({"incidents":[{"ip":"203.0.113.7","text_fr":"Force brute","attempts":31},{"time":1766400000}]})")
                               << "incidents" << "1970-01-01T00:00:00Z 203.0.113.7 Force brute 31;2025-12-22T10:40:00Z   0";
    QTest::newRow("incidents with a number") << QByteArray(R"({"incidents":[1]})") << "incidents" << "TypeError";
}

void TestCloudModels::activity()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, what);
    QFETCH(QString, expected);
    const Activity a(object(json.constData()));
    const QString got = attempt([&]() -> QString {
        if (what == u"hours")
            return ints(a.hours());
        if (what == u"days")
            return ints(a.days());
        if (what == u"quota") {
            const auto q = a.quota();
            // The quotes around the date make an empty one visible in the expected text.
            return q ? QString::number(q->quota()) + u" '"_s + q->date() + u'\'' : u"absent"_s;
        }
        // A new value of "what" needs its own branch: without one, this list stays empty and the
        // result is an empty string.
        QStringList out;
        if (what == u"families") {
            for (const AttackFamily &f : a.families())
                out << f.code() + u'=' + QString::number(f.count());
        } else if (what == u"paths") {
            for (const CountEntry &e : a.topPaths())
                out << e.text + u'=' + QString::number(e.count);
        } else if (what == u"countries") {
            for (const CountEntry &e : a.countries())
                out << e.text + u'=' + QString::number(e.count);
        } else if (what == u"ips") {
            for (const TopIp &t : a.topIps())
                out << u"%1 %2 %3 %4"_s.arg(t.ip()).arg(t.attempts()).arg(optionalTime(t.last()), t.outcome());
        } else if (what == u"incidents") {
            QStringList parts;
            // The three texts go in with one arg call, then the count fills the lowest marker
            // left, %4.
            for (const Incident &i : a.incidents())
                parts << u"%1 %2 %3 %4"_s.arg(i.time().toUTC().toString(Qt::ISODate), i.ip(), i.text())
                             .arg(i.attempts());
            return parts.join(u';');
        }
        return out.join(u',');
    });
    QCOMPARE(got, expected);
}

void TestCloudModels::health_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("code");
    // A failing origin is reported first: the answer is down although there are no errors in the
    // hour.
    QTest::newRow("origin down") << QByteArray(R"({"loaded":true,"upstream_down":true,"errors_1h":0})") << "down";
    // Without loaded traffic the code is idle, and the 4 errors are not looked at. The next row
    // shows that loaded must be the boolean true: 1 gives idle as well.
    QTest::newRow("no traffic") << QByteArray(R"({"loaded":false,"errors_1h":4})") << "idle";
    QTest::newRow("loaded as a number is not loaded") << QByteArray(R"({"loaded":1})") << "idle";
    // 0.9 errors is cut to 0 before it is judged, so the state is ok.
    QTest::newRow("fine") << QByteArray(R"({"loaded":true,"errors_1h":0.9,"p50_ms":41,"p95_ms":380})") << "ok";
    QTest::newRow("errors") << QByteArray(R"({"loaded":true,"errors_1h":3})") << "errors";
}

void TestCloudModels::health()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, code);
    // Puts the row's object under the "health" key, so the view is reached through Activity, as it
    // is in a full answer.
    const Activity a(QJsonObject{{u"health"_s, object(json.constData())}});
    QVERIFY(a.health());
    QCOMPARE(a.health()->code(), code);
    // A health field that is not an object gives no view at all, not an error.
    QCOMPARE(Activity(object(R"({"health":"ok"})")).health(), std::nullopt);
}

void TestCloudModels::noticePush_data()
{
    QTest::addColumn<QByteArray>("json");
    // QJsonObject keeps its keys sorted, so the compact form is the same whatever order the fields
    // were set in, and bytes can be compared.
    QTest::addColumn<QByteArray>("push");  // compact JSON, keys sorted

    // The project id moves to "detail", the host to "install" and the kind to "t"; the body is not
    // passed on. The count arrives as text, so it becomes 0 and not 31.
    QTest::newRow("incident blocked")
        << QByteArray(R"({"kind":"incident","app":"boutique-lumen","host":"boutique-lumen.fr","level":"blocked","count":"31","ip":"203.0.113.7","country":"RU","title":"Force brute","body":"31 tentatives"})")
        << QByteArray(R"({"count":0,"country":"RU","detail":"boutique-lumen","enforced":true,"install":"boutique-lumen.fr","ip":"203.0.113.7","level":"blocked","t":"incident","title":"Force brute"})");
    // Of the levels in this table, only observed gives enforced false; blocked, over and an
    // unreadable level all give true.
    QTest::newRow("observed is not enforced")
        << QByteArray(R"({"kind":"incident","app":"cabinet-vasseur","level":"observed","count":4})")
        << QByteArray(R"({"count":4,"country":"","detail":"cabinet-vasseur","enforced":false,"install":"","ip":"","level":"observed","t":"incident","title":""})");
    QTest::newRow("quota over")
        << QByteArray(R"({"kind":"quota","app":"api-ribot","host":"api.transports-ribot.fr","level":"over","count":100000.0,"title":"Quota atteint"})")
        << QByteArray(R"({"count":100000,"country":"","detail":"api-ribot","enforced":true,"install":"api.transports-ribot.fr","ip":"","level":"over","t":"quota","title":"Quota atteint"})");
    QTest::newRow("nothing readable")
        << QByteArray(R"({"kind":1,"app":null,"level":false})")
        << QByteArray(R"({"count":0,"country":"","detail":"","enforced":true,"install":"","ip":"","level":"","t":"","title":""})");
}

void TestCloudModels::noticePush()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, push);
    const LiveNotice n(object(json.constData()));
    // The whole text is compared, so an added, missing or renamed key fails as surely as a wrong
    // value.
    QCOMPARE(QJsonDocument(n.push()).toJson(QJsonDocument::Compact), push);
}

void TestCloudModels::tickApps()
{
    // A negative time is absent and a count sent as text is 0. Of the five entries in apps, the
    // empty id, the numeric id and the bare "x" are dropped, which leaves a and b.
    const LiveTick t(object(R"({"at":-5,"requests":"12","blocked":3,"apps":[{"id":"a","host":"a.fr","requests":7,"skipped":1},{"id":""},{"id":4},"x",{"id":"b"}]})"));
    QCOMPARE(t.at(), std::nullopt);
    QCOMPARE(t.requests(), 0);
    QCOMPARE(t.blocked(), 3);
    const QList<LiveTickApp> apps = t.apps();
    QCOMPARE(apps.size(), 2);
    QCOMPARE(apps[0].id(), u"a"_s);
    QCOMPARE(apps[0].host(), u"a.fr"_s);
    QCOMPARE(apps[0].requests(), 7);
    QCOMPARE(apps[0].skipped(), 1);
    QCOMPARE(apps[1].id(), u"b"_s);
    QCOMPARE(apps[1].host(), QString());

    // An attack counts as enforced unless the field is the boolean false, so 0 still reads as
    // true. An address sent as a list reads as empty text.
    const LiveAttack a(object(R"({"enforced":0,"ip":["x"],"country":"RU"})"));
    QCOMPARE(a.enforced(), true);
    QCOMPARE(a.ip(), QString());
    QCOMPARE(LiveAttack(object(R"({"enforced":false})")).enforced(), false);
}

// Supplies a main with no GUI application, so the test runs without a display. The moc include
// below is needed because the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestCloudModels)
#include "test_cloud_models.moc"
