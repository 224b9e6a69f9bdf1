/*
 * Table-driven Qt tests for small typed views over JSON objects, pinning how each reads good,
 * missing, null and mistyped values. A table of plain accessors feeds two tests: one reads a
 * single key in isolation, the other breaks one string key in an otherwise full object and checks
 * that its neighbours still read. Hand-written rows then cover what the views derive: nested
 * objects, filtered lists, totals, ban state, event strength and the French event titles. Data
 * slots fill rows of JSON input and expected results, and the test slot of the same name builds a
 * view from each row and compares. Throughout, a mistyped value either throws TypeError or quietly
 * reads as a default, and the rows fix which of the two applies.
 */
#include "base/errors.h"
#include "json_fixtures.h"
#include "shield/shield_models.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

using fixtures::parse;
using fixtures::utc;

// Text whose top level is not an object yields an empty object, so a slip in a row's JSON shows up
// as absent keys rather than as a parse failure.
QJsonObject object(const char *text) { return parse(text).toObject(); }

// These overloads must stand before make(), because its lambda calls them with built-in types such
// as qint64, for which only declarations visible at the template are found. An accessor returning
// plain int would not compile, as the qint64, double and bool overloads are equally good matches.
QVariant toVariant(const QString &v) { return v; }
QVariant toVariant(qint64 v) { return v; }
QVariant toVariant(double v) { return v; }
QVariant toVariant(bool v) { return v; }
// An empty optional becomes an invalid QVariant, the same value defaultOf() gives for both time
// kinds.
QVariant toVariant(const std::optional<QDateTime> &v) { return v ? QVariant(*v) : QVariant(); }

// Selects the good value, the default and the mistyped rows for an accessor. Time and TimeZ differ
// in one case: the year 1 zero time is a real instant for Time and no value for TimeZ.
enum class Kind { String, Integer, Real, Truth, Time, TimeZ };

// One plain accessor of a view: the key it reads, its coercion, and a way to call it.
struct Accessor {
    QString name; // "View.accessor"
    QString view;
    QString key;
    Kind kind;
    // Builds a fresh view from the given object on each call, so a TypeError from either the
    // constructor or the accessor comes out of here.
    std::function<QVariant(const QJsonObject &)> read;
};

// V and R are deduced from the member pointer, which erases the view type so that accessors of
// different classes fit in one list. The view name is passed separately as text and must match the
// class, since the neighbour test groups accessors by it.
template <class V, class R>
Accessor make(const char *view, const char *accessor, const char *key, Kind kind, R (V::*fn)() const)
{
    return {QString::fromLatin1(view) + u'.' + QString::fromLatin1(accessor), QString::fromLatin1(view),
            QString::fromLatin1(key), kind,
            [fn](const QJsonObject &o) { return toVariant((V(o).*fn)()); }};
}

// Adding a line here is enough to cover a new plain accessor: both data slots walk this list. The
// name must be unique, because rows carry it and accessor() returns the first match. Derived
// results such as totals do not belong here; they have their own tests.
const QList<Accessor> &accessors()
{
    using K = Kind;
    // Being static, the list is built once and lives until exit, so the references handed out by
    // accessor() stay valid.
    static const QList<Accessor> all = {
        make("Overview", "requests", "requests", K::Integer, &Overview::requests),
        make("Overview", "blocked", "blocked", K::Integer, &Overview::blocked),
        make("Overview", "challenged", "challenged", K::Integer, &Overview::challenged),
        make("Overview", "throttled", "throttled", K::Integer, &Overview::throttled),
        make("Overview", "rateLimited", "rate_limited", K::Integer, &Overview::rateLimited),
        make("Overview", "bansActive", "bans_active", K::Integer, &Overview::bansActive),
        make("Overview", "money", "money", K::Integer, &Overview::money),
        make("Overview", "actors", "actors", K::Integer, &Overview::actors),
        make("Overview", "mode", "mode", K::String, &Overview::mode),
        make("Overview", "uptime", "uptime", K::String, &Overview::uptime),
        make("Overview", "version", "version", K::String, &Overview::version),

        make("ShieldEvent", "time", "time", K::Time, &ShieldEvent::time),
        make("ShieldEvent", "kind", "kind", K::String, &ShieldEvent::kind),
        make("ShieldEvent", "action", "action", K::String, &ShieldEvent::action),
        make("ShieldEvent", "title", "title", K::String, &ShieldEvent::title),
        make("ShieldEvent", "rule", "rule", K::String, &ShieldEvent::rule),
        make("ShieldEvent", "severity", "severity", K::String, &ShieldEvent::severity),
        make("ShieldEvent", "actor", "actor", K::String, &ShieldEvent::actor),
        make("ShieldEvent", "ip", "ip", K::String, &ShieldEvent::ip),
        make("ShieldEvent", "country", "country", K::String, &ShieldEvent::country),
        make("ShieldEvent", "path", "path", K::String, &ShieldEvent::path),
        make("ShieldEvent", "method", "method", K::String, &ShieldEvent::method),
        make("ShieldEvent", "engagement", "engagement", K::String, &ShieldEvent::engagement),
        make("ShieldEvent", "enforced", "enforced", K::Truth, &ShieldEvent::enforced),
        make("ShieldEvent", "detail", "detail", K::String, &ShieldEvent::detail),

        make("Approvals", "enabled", "enabled", K::Truth, &Approvals::enabled),

        make("Approval", "id", "id", K::String, &Approval::id),
        make("Approval", "status", "status", K::String, &Approval::status),
        make("Approval", "method", "method", K::String, &Approval::method),
        make("Approval", "path", "path", K::String, &Approval::path),
        make("Approval", "detail", "detail", K::String, &Approval::detail),
        make("Approval", "user", "user", K::String, &Approval::user),
        make("Approval", "ip", "ip", K::String, &Approval::ip),
        make("Approval", "amount", "amount", K::Real, &Approval::amount),
        make("Approval", "created", "created", K::TimeZ, &Approval::created),
        make("Approval", "expires", "expires", K::TimeZ, &Approval::expires),
        make("Approval", "decidedBy", "decided_by", K::String, &Approval::decidedBy),
        make("Approval", "resultStatus", "result_status", K::Integer, &Approval::resultStatus),

        make("IssuerHealth", "enabled", "enabled", K::Truth, &IssuerHealth::enabled),
        make("IssuerHealth", "enforcing", "enforcing", K::Truth, &IssuerHealth::enforcing),
        make("IssuerHealth", "reason", "reason", K::String, &IssuerHealth::reason),
        make("IssuerHealth", "reasonKey", "reason_key", K::String, &IssuerHealth::reasonKey),
        make("IssuerHealth", "users", "users", K::Integer, &IssuerHealth::users),
        make("IssuerHealth", "checks", "checks", K::Integer, &IssuerHealth::checks),
        make("IssuerHealth", "failed", "failed", K::Integer, &IssuerHealth::failed),
        make("IssuerHealth", "lastPush", "last_push", K::TimeZ, &IssuerHealth::lastPush),

        make("GeoData", "enabled", "enabled", K::Truth, &GeoData::enabled),
        make("GeoData", "release", "release", K::String, &GeoData::release),

        make("CountryCount", "country", "country", K::String, &CountryCount::country),
        make("CountryCount", "signalCount", "signals", K::Integer, &CountryCount::signalCount),
        make("CountryCount", "bans", "bans", K::Integer, &CountryCount::bans),
        make("CountryCount", "actors", "actors", K::Integer, &CountryCount::actors),

        make("InternalNet", "name", "name", K::String, &InternalNet::name),
        make("InternalNet", "learning", "learning", K::Truth, &InternalNet::learning),
        make("InternalNet", "learnUntil", "learn_until", K::TimeZ, &InternalNet::learnUntil),
        make("InternalNet", "onDeviation", "on_deviation", K::String, &InternalNet::onDeviation),
        make("InternalNet", "requests", "requests", K::Integer, &InternalNet::requests),

        make("Actor", "actor", "actor", K::String, &Actor::actor),
        make("Actor", "country", "country", K::String, &Actor::country),
        make("Actor", "requests", "requests", K::Integer, &Actor::requests),
        make("Actor", "lastSeen", "last_seen", K::Time, &Actor::lastSeen),
        make("Actor", "bannedFor", "banned_for", K::String, &Actor::bannedFor),
        make("Actor", "level", "level", K::String, &Actor::level),
        make("Actor", "score", "score", K::Real, &Actor::score),
        make("Actor", "kind", "kind", K::String, &Actor::kind),

        make("Ban", "actor", "actor", K::String, &Ban::actor),
        make("Ban", "country", "country", K::String, &Ban::country),
        make("Ban", "manual", "manual", K::Truth, &Ban::manual),
        make("Ban", "reason", "reason", K::String, &Ban::reason),
        make("Ban", "until", "until", K::Time, &Ban::until),
    };
    return all;
}

// Turns the name stored in a test row back into its table entry. An unknown name aborts the whole
// run, and since qFatal does not return, no value is needed after it.
const Accessor &accessor(const QString &name)
{
    for (const Accessor &a : accessors()) {
        if (a.name == name)
            return a;
    }
    qFatal("no accessor %s", qPrintable(name));
}

// A well-typed value for the key, distinct per key for strings, and what the accessor gives for it.
std::pair<QJsonValue, QVariant> goodValue(const Accessor &a)
{
    // The first half goes into the JSON and the second is what reading it must give. The key is
    // part of the string value, so in a full object a string accessor that reads its neighbour's
    // key gets the wrong text.
    switch (a.kind) {
    case Kind::String: return {u"v-"_s + a.key, u"v-"_s + a.key};
    // The fraction is dropped: 7.9 in the JSON must read as 7, not round to 8.
    case Kind::Integer: return {7.9, qint64(7)};
    case Kind::Real: return {2.5, 2.5};
    case Kind::Truth: return {true, true};
    case Kind::Time:
    case Kind::TimeZ: return {u"2025-03-01T10:00:00Z"_s, utc(2025, 3, 1, 10, 0)};
    }
    return {};
}

// What an accessor gives when its key is absent or null.
QVariant defaultOf(Kind kind)
{
    switch (kind) {
    case Kind::String: return QString();
    // The cast matters: compareValue() also checks the stored type, and a plain 0 would be held as
    // int.
    case Kind::Integer: return qint64(0);
    case Kind::Real: return 0.0;
    case Kind::Truth: return false;
    case Kind::Time:
    case Kind::TimeZ: return QVariant();
    }
    return {};
}

// Instants compare as instants, and a time accessor must hand out local time.
void compareValue(const QVariant &actual, const QVariant &expected)
{
    // A failing QCOMPARE returns from this helper alone, not from the test slot. A caller with
    // more work to do must look at QTest::currentTestFailed() afterwards.
    if (expected.typeId() == QMetaType::QDateTime) {
        QCOMPARE(actual.typeId(), QMetaType::QDateTime);
        QCOMPARE(actual.toDateTime().toUTC(), expected.toDateTime().toUTC());
        // Equal instants can carry different time specs, so this is checked apart from the
        // comparison above it.
        QCOMPARE(actual.toDateTime().timeSpec(), Qt::LocalTime);
        return;
    }
    // The type is compared first because QVariant treats equal numbers of different numeric types
    // as equal, which would let an accessor with the wrong return type pass. Two invalid variants
    // match on both lines, which covers times without a value.
    QCOMPARE(actual.typeId(), expected.typeId());
    QCOMPARE(actual, expected);
}

// Flattens entries to text such as "Chrome=40", so one list comparison checks order, texts and
// counts together.
QStringList describe(const QList<CountEntry> &entries)
{
    QStringList out;
    for (const CountEntry &e : entries)
        out << u"%1=%2"_s.arg(e.text).arg(e.count);
    return out;
}

// Reduces views to their ids in list order. It works for a view type that has an id() which can be
// streamed into a QStringList.
template <class V>
QStringList ids(const QList<V> &views)
{
    QStringList out;
    for (const V &v : views)
        out << v.id();
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a twin ending in _data, the twin runs
// first to fill the table, and the test then runs once per row, fetching columns by name.
class TestModels : public QObject {
    Q_OBJECT

private slots:
    void accessorReads_data();
    void accessorReads();
    void wrongTypeFailsOnlyItsAccessor_data();
    void wrongTypeFailsOnlyItsAccessor();
    void viewKeepsTheObject();

    void overviewNetwork_data();
    void overviewNetwork();
    void approvalItems_data();
    void approvalItems();
    void geoCountries_data();
    void geoCountries();
    void internalNetLists_data();
    void internalNetLists();
    void actorBanned();

    void eventTitles_data();
    void eventTitles();
    void strongEvents_data();
    void strongEvents();
};

// ---- plain accessors

void TestModels::accessorReads_data()
{
    // Columns must be declared before the first row, and the values streamed into a row must
    // follow this order and these exact types.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<bool>("throws");

    for (const Accessor &a : accessors()) {
        // Adds one row with a single key under test. The unrelated key keeps the object from being
        // empty, so "absent" means that this key is missing and not that there is no data.
        const auto row = [&](const char *what, const QJsonValue &v, const QVariant &expected, bool throws = false) {
            QJsonObject o{{u"unrelated"_s, 1}};
            // Undefined stands for a key left out, as opposed to one present with the value null.
            // Both must read as the default.
            if (!v.isUndefined())
                o.insert(a.key, v);
            QTest::addRow("%s %s", qPrintable(a.name), what) << a.name << o << expected << throws;
        };
        const auto [good, goodResult] = goodValue(a);
        row("present", good, goodResult);
        row("absent", QJsonValue(QJsonValue::Undefined), defaultOf(a.kind));
        row("null", QJsonValue(QJsonValue::Null), defaultOf(a.kind));

        // Strings are strict and throw on another type, while the other kinds fall back to a
        // default. The expected value of a throwing row is never looked at.
        switch (a.kind) {
        case Kind::String:
            row("number", 42, QVariant(), true);
            row("array", QJsonArray{u"x"_s}, QVariant(), true);
            break;
        case Kind::Integer:
            // Truncation goes toward zero: -3.7 gives -3, where rounding down would give -4.
            row("negative fraction", -3.7, qint64(-3));
            // Text is not parsed into a number, so "12" reads as 0 and not as 12.
            row("numeric string", u"12"_s, qint64(0));
            row("truth value", true, qint64(0));
            break;
        case Kind::Real:
            row("numeric string", u"2.5"_s, 0.0);
            row("truth value", true, 0.0);
            break;
        case Kind::Truth:
            row("false", false, false);
            // Only a JSON true counts as true; the number 1 and the text "true" both read as
            // false.
            row("one", 1, false);
            row("text true", u"true"_s, false);
            break;
        case Kind::Time:
            // Kept as an ordinary instant here, whereas the TimeZ kind turns the same text into no
            // value.
            row("zero time", u"0001-01-01T00:00:00Z"_s, utc(1, 1, 1, 0, 0));
            row("garbage", u"soon"_s, QVariant());
            // A number is not taken as a timestamp; it gives no value, and it does not throw
            // either.
            row("number", 1740823200, QVariant());
            break;
        case Kind::TimeZ:
            row("zero time", u"0001-01-01T00:00:00Z"_s, QVariant());
            row("garbage", u"soon"_s, QVariant());
            row("number", 1740823200, QVariant());
            break;
        }
    }
}

void TestModels::accessorReads()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, input);
    QFETCH(QVariant, expected);
    QFETCH(bool, throws);

    const Accessor &a = accessor(name);
    // Must be handled before the comparison, since read() would otherwise throw out of the slot.
    if (throws) {
        QVERIFY_THROWS_EXCEPTION(TypeError, a.read(input));
        return;
    }
    compareValue(a.read(input), expected);
}

void TestModels::wrongTypeFailsOnlyItsAccessor_data()
{
    QTest::addColumn<QString>("broken");
    QTest::addColumn<QJsonObject>("input");

    for (const Accessor &a : accessors()) {
        // Among the plain accessors, the string ones are those expected to throw on a wrong type,
        // so they alone get a row. The row for "Approval.id", for example, holds good values for
        // the other Approval keys and 42 for "id".
        if (a.kind != Kind::String)
            continue;
        QJsonObject full;
        for (const Accessor &b : accessors()) {
            if (b.view == a.view)
                full.insert(b.key, goodValue(b).first);
        }
        // Has to come after the loop, which also inserts a good value for this key; the later
        // insert replaces it.
        full.insert(a.key, 42);
        QTest::addRow("%s", qPrintable(a.name)) << a.name << full;
    }
}

void TestModels::wrongTypeFailsOnlyItsAccessor()
{
    QFETCH(QString, broken);
    QFETCH(QJsonObject, input);

    const Accessor &bad = accessor(broken);
    // Reading through the others below also shows that building a view from a partly bad object
    // does not throw: the error belongs to the accessor.
    QVERIFY_THROWS_EXCEPTION(TypeError, bad.read(input));
    for (const Accessor &other : accessors()) {
        // Accessors of other views are skipped because the object holds this view's keys, and the
        // broken one has just been checked.
        if (other.view != bad.view || other.name == bad.name)
            continue;
        QVariant value;
        // Caught here so that the failure names the accessor that broke, which an exception
        // leaving the slot would not do.
        try {
            value = other.read(input);
        } catch (const std::exception &e) {
            QFAIL(qPrintable(other.name + u" failed: "_s + QString::fromUtf8(e.what())));
        }
        compareValue(value, goodValue(other).second);
        // compareValue() returns normally even after a failed check, so without this test the loop
        // would go on and the accessor would not be named.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(other.name + u" changed"_s));
    }
}

void TestModels::viewKeepsTheObject()
{
    // The "extra" key has no accessor in the table, so comparing the whole object shows that
    // unknown content is kept.
    const QJsonObject raw = object(R"({"kind":"ban","extra":{"nested":[1,2]},"title":"Manual ban for 1h"})");
    const ShieldEvent event(raw);
    QCOMPARE(event.json(), raw);
    QCOMPARE(event.kind(), u"ban"_s);
    // Copies read the same object.
    const ShieldEvent copy = event;
    QCOMPARE(copy.title(), u"Manual ban for 1h"_s);
    // A default-built view behaves like one over an empty object: reading gives an empty string
    // and does not throw.
    QCOMPARE(ShieldEvent().kind(), QString());
}

// ---- nested and derived

void TestModels::overviewNetwork_data()
{
    // The two failure columns are separate because a bad "latest" must not spoil network() or
    // updateAvailable(), while a "network" that is not an object makes all three throw. The update
    // and latest values of a throwing row are unused.
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<bool>("networkFails");
    QTest::addColumn<bool>("update");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("latestFails");
    QTest::addColumn<bool>("enforcing");

    QTest::newRow("no network") << object(R"({"requests":3,"mode":"enforce"})") << false << false << QString()
                                << false << true;
    QTest::newRow("null network") << object(R"({"requests":3,"network":null,"mode":"observe"})") << false << false
                                  << QString() << false << false;
    QTest::newRow("update offered")
        << object(R"({"requests":3,"network":{"update_available":true,"latest":"1.4.2"}})") << false << true
        << u"1.4.2"_s << false << false;
    // "yes" is not a JSON true, so the flag reads as false without an error, and "latest" beside
    // it still reads.
    QTest::newRow("update flag not a truth value")
        << object(R"({"requests":3,"network":{"update_available":"yes","latest":"1.4.2"}})") << false << false
        << u"1.4.2"_s << false << false;
    QTest::newRow("latest is a number") << object(R"({"requests":3,"network":{"update_available":true,"latest":2}})")
                                        << false << true << QString() << true << false;
    // The mode lies outside the network object, so enforcing() must still answer true here.
    QTest::newRow("network is a string") << object(R"({"requests":3,"network":"up","mode":"enforce"})") << true
                                         << false << QString() << true << true;
}

void TestModels::overviewNetwork()
{
    QFETCH(QJsonObject, input);
    QFETCH(bool, networkFails);
    QFETCH(bool, update);
    QFETCH(QString, latest);
    QFETCH(bool, latestFails);
    QFETCH(bool, enforcing);

    const Overview overview(input);
    // Each row carries 3 requests, so this proves that a top-level key still reads whatever state
    // the network part is in.
    QCOMPARE(overview.requests(), qint64(3));
    QCOMPARE(overview.enforcing(), enforcing);
    if (networkFails) {
        QVERIFY_THROWS_EXCEPTION(TypeError, overview.network());
        QVERIFY_THROWS_EXCEPTION(TypeError, overview.updateAvailable());
    } else {
        // toObject() gives an empty object when the key is absent or null, so those two rows
        // require network() to return an empty object and not to throw.
        QCOMPARE(overview.network(), input.value("network"_L1).toObject());
        QCOMPARE(overview.updateAvailable(), update);
    }
    if (latestFails)
        QVERIFY_THROWS_EXCEPTION(TypeError, overview.latest());
    else
        QCOMPARE(overview.latest(), latest);
}

void TestModels::approvalItems_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("pending");
    QTest::addColumn<bool>("throws");

    // Elements that are not objects are skipped, so the 5 vanishes and both approvals remain. The
    // geo countries further down treat the same situation as an error.
    QTest::newRow("number among objects")
        << object(R"({"enabled":true,"items":[5,{"id":"a","status":"pending"},{"id":"b","status":"done"}]})")
        << QStringList{u"a"_s, u"b"_s} << QStringList{u"a"_s} << false;
    // The string and the null are dropped, and "d", which has no status, counts as an item but not
    // as pending. Pending is thus a, c in their original order.
    QTest::newRow("pending kept in order")
        << object(R"({"enabled":true,"items":[{"id":"a","status":"pending"},"x",null,{"id":"b","status":"rejected"},
                      {"id":"c","status":"pending"},{"id":"d"}]})")
        << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s} << QStringList{u"a"_s, u"c"_s} << false;
    QTest::newRow("status is case sensitive")
        << object(R"({"enabled":true,"items":[{"id":"a","status":"Pending"}]})") << QStringList{u"a"_s}
        << QStringList() << false;
    // A mistyped status is not pending; the other approvals still read.
    QTest::newRow("status as a number")
        << object(R"({"enabled":true,"items":[{"id":"a","status":1},{"id":"b","status":"pending"}]})")
        << QStringList{u"a"_s, u"b"_s} << QStringList{u"b"_s} << false;
    QTest::newRow("no items") << object(R"({"enabled":true})") << QStringList() << QStringList() << false;
    QTest::newRow("null items") << object(R"({"enabled":true,"items":null})") << QStringList() << QStringList()
                                << false;
    // An absent or null list is empty, but a value of another type throws, for the full list and
    // the pending one alike.
    QTest::newRow("items is an object") << object(R"({"enabled":true,"items":{"id":"a"}})") << QStringList()
                                        << QStringList() << true;
}

void TestModels::approvalItems()
{
    QFETCH(QJsonObject, input);
    QFETCH(QStringList, items);
    QFETCH(QStringList, pending);
    QFETCH(bool, throws);

    const Approvals approvals(input);
    // Read in the throwing row too: a mistyped list must not affect the enabled flag.
    QVERIFY(approvals.enabled());
    if (throws) {
        QVERIFY_THROWS_EXCEPTION(TypeError, approvals.items());
        QVERIFY_THROWS_EXCEPTION(TypeError, approvals.pending());
        return;
    }
    QCOMPARE(ids(approvals.items()), items);
    QCOMPARE(ids(approvals.pending()), pending);
    // The list filter and the approval's own pending() must agree on what pending means.
    for (const Approval &a : approvals.pending())
        QVERIFY(a.pending());
}

void TestModels::geoCountries_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QStringList>("countries"); // "code signals+bans=total actors"
    QTest::addColumn<bool>("throws");

    // For US, 0.9 signals truncate to 0, so the total is 0 + 1 = 1, and the missing actors read as
    // 0.
    QTest::newRow("two countries")
        << object(R"({"enabled":true,"release":"2025-02","countries":[
                      {"country":"FR","signals":3,"bans":2,"actors":4},{"country":"US","signals":0.9,"bans":1}]})")
        << QStringList{u"FR 3+2=5 4"_s, u"US 0+1=1 0"_s} << false;
    QTest::newRow("mistyped counts read as zero")
        << object(R"({"enabled":true,"release":"2025-02","countries":[{"country":"DE","signals":"7","bans":2}]})")
        << QStringList{u"DE 0+2=2 0"_s} << false;
    // Counts and totals clamp to the 64-bit range and do not wrap. FR's 1e300 becomes the maximum,
    // and adding 9.2e18 leaves the total there; US stays at the minimum after adding -5. DE shows
    // that a sum which fits is exact: the maximum plus -1 ends in 806.
    QTest::newRow("totals past the counts' range saturate")
        << object(R"({"enabled":true,"release":"2025-02","countries":[
                      {"country":"FR","signals":1e300,"bans":9.2e18},{"country":"US","signals":-1e300,"bans":-5},
                      {"country":"DE","signals":1e300,"bans":-1}]})")
        << QStringList{u"FR 9223372036854775807+9200000000000000000=9223372036854775807 0"_s,
                       u"US -9223372036854775808+-5=-9223372036854775808 0"_s,
                       u"DE 9223372036854775807+-1=9223372036854775806 0"_s}
        << false;
    QTest::newRow("no countries") << object(R"({"enabled":true,"release":"2025-02"})") << QStringList() << false;
    QTest::newRow("null countries") << object(R"({"enabled":true,"release":"2025-02","countries":null})")
                                    << QStringList() << false;
    // One bad element fails the whole list, even with a good country before it. A null element
    // does the same, although null in place of the list means no countries.
    QTest::newRow("non-object element")
        << object(R"({"enabled":true,"release":"2025-02","countries":[{"country":"FR","signals":1},"US"]})")
        << QStringList() << true;
    QTest::newRow("null element")
        << object(R"({"enabled":true,"release":"2025-02","countries":[null]})") << QStringList() << true;
    QTest::newRow("countries is a number") << object(R"({"enabled":true,"release":"2025-02","countries":3})")
                                           << QStringList() << true;
}

void TestModels::geoCountries()
{
    QFETCH(QJsonObject, input);
    QFETCH(QStringList, countries);
    QFETCH(bool, throws);

    const GeoData geo(input);
    QVERIFY(geo.enabled());
    QCOMPARE(geo.release(), u"2025-02"_s);
    if (throws) {
        QVERIFY_THROWS_EXCEPTION(TypeError, geo.countries());
        return;
    }
    QStringList got;
    // The marker order must match the format noted beside the countries column, for example "FR
    // 3+2=5 4".
    for (const CountryCount &c : geo.countries())
        got << u"%1 %2+%3=%4 %5"_s.arg(c.country()).arg(c.signalCount()).arg(c.bans()).arg(c.total()).arg(c.actors());
    QCOMPARE(got, countries);
}

void TestModels::internalNetLists_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QStringList>("cidrs");
    QTest::addColumn<bool>("cidrsFail");
    QTest::addColumn<QStringList>("families");
    QTest::addColumn<QStringList>("prefixes");

    // In "cidrs" the number and the null are dropped and the two strings keep their order.
    QTest::newRow("full")
        << object(R"({"name":"office","cidrs":["10.0.0.0/8",5,null,"192.168.0.0/16"],
                      "ua_families":[{"value":"Chrome","count":40},{"value":"curl","count":2}],
                      "path_prefixes":[{"value":"/admin","count":9}]})")
        << QStringList{u"10.0.0.0/8"_s, u"192.168.0.0/16"_s} << false
        << QStringList{u"Chrome=40"_s, u"curl=2"_s} << QStringList{u"/admin=9"_s};
    QTest::newRow("nothing learned yet") << object(R"({"name":"office"})") << QStringList() << false
                                         << QStringList() << QStringList();
    QTest::newRow("null lists")
        << object(R"({"name":"office","cidrs":null,"ua_families":null,"path_prefixes":null})") << QStringList()
        << false << QStringList() << QStringList();
    // The three lists differ here: a mistyped "cidrs" throws, while mistyped families and prefixes
    // read as empty.
    QTest::newRow("mistyped lists")
        << object(R"({"name":"office","cidrs":"10.0.0.0/8","ua_families":{"value":"x"},"path_prefixes":3})")
        << QStringList() << true << QStringList() << QStringList();
}

void TestModels::internalNetLists()
{
    QFETCH(QJsonObject, input);
    QFETCH(QStringList, cidrs);
    QFETCH(bool, cidrsFail);
    QFETCH(QStringList, families);
    QFETCH(QStringList, prefixes);

    const InternalNet net(input);
    QCOMPARE(net.name(), u"office"_s);
    if (cidrsFail)
        QVERIFY_THROWS_EXCEPTION(TypeError, net.cidrs());
    else
        QCOMPARE(net.cidrs(), cidrs);
    // Checked outside the branch above, so these two must also read when cidrs() throws.
    QCOMPARE(describe(net.uaFamilies()), families);
    QCOMPARE(describe(net.pathPrefixes()), prefixes);
}

void TestModels::actorBanned()
{
    // Being banned follows from "banned_for" holding text; an empty string and a missing key both
    // mean not banned.
    QVERIFY(Actor(object(R"({"actor":"1.2.3.4","banned_for":"1h0m0s"})")).banned());
    QVERIFY(!Actor(object(R"({"actor":"1.2.3.4","banned_for":""})")).banned());
    QVERIFY(!Actor(object(R"({"actor":"1.2.3.4"})")).banned());
}

// ---- wording

void TestModels::eventTitles_data()
{
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<QString>("expected");

    // Puts all four keys in the event, empty or not, so an empty argument tests an empty string
    // and not a missing key.
    const auto ev = [](const QString &kind, const QString &action, const QString &title, const QString &rule) {
        return QJsonObject{{u"kind"_s, kind}, {u"action"_s, action}, {u"title"_s, title}, {u"rule"_s, rule}};
    };

    // For the four known actions the wording comes from the action alone, and the title and rule
    // are ignored.
    QTest::newRow("decision block") << ev(u"decision"_s, u"block"_s, u"SQLi"_s, u"r1"_s) << u"Bloquée"_s;
    QTest::newRow("decision challenge") << ev(u"decision"_s, u"challenge"_s, u"x"_s, u""_s) << u"Mise au défi"_s;
    QTest::newRow("decision throttle") << ev(u"decision"_s, u"throttle"_s, u"x"_s, u""_s) << u"Ralentie"_s;
    QTest::newRow("decision allow") << ev(u"decision"_s, u"allow"_s, u"x"_s, u""_s) << u"Retour à la normale"_s;
    // An unknown action falls back to the bare title: r1 is not appended as it would be for a
    // signal, and without a title the result is empty and not the kind.
    QTest::newRow("decision other action")
        << ev(u"decision"_s, u"log"_s, u"Custom decision"_s, u"r1"_s) << u"Custom decision"_s;
    QTest::newRow("decision other action, no title") << ev(u"decision"_s, u"log"_s, u""_s, u"r1"_s) << QString();

    // A title starting with "Manual ban" adds "à la main", and 1h30m0s becomes "1 h 30 min" with
    // the zero seconds dropped.
    QTest::newRow("manual ban with duration")
        << ev(u"ban"_s, u"block"_s, u"Manual ban for 1h30m0s"_s, u""_s) << u"Bannie à la main pour 1 h 30 min"_s;
    QTest::newRow("ban with minutes")
        << ev(u"ban"_s, u"block"_s, u"Banned by scanner rule for 10m0s"_s, u"scan"_s) << u"Bannie pour 10 min"_s;
    // Zero minutes are dropped too, and 24 hours are not turned into a day.
    QTest::newRow("ban with hours") << ev(u"ban"_s, u"block"_s, u"Banned for 24h0m0s"_s, u""_s)
                                    << u"Bannie pour 24 h"_s;
    // A duration with neither hours nor minutes is passed through unchanged, as is a word that is
    // no duration at all, like "ever" in the next row.
    QTest::newRow("ban in seconds kept raw") << ev(u"ban"_s, u"block"_s, u"Banned for 45s"_s, u""_s)
                                             << u"Bannie pour 45s"_s;
    QTest::newRow("ban with a word as duration") << ev(u"ban"_s, u"block"_s, u"Banned for ever"_s, u""_s)
                                                 << u"Bannie pour ever"_s;
    // The text after the last "for" is used, so 1h is ignored and 2h gives "2 h".
    QTest::newRow("last duration wins") << ev(u"ban"_s, u"block"_s, u"Banned for 1h while for 2h"_s, u""_s)
                                        << u"Bannie pour 2 h"_s;
    // The duration has to be the final word. With "by dashboard" after it, none is found and the
    // wording falls back to plain "Bannie".
    QTest::newRow("duration not at the end") << ev(u"ban"_s, u"block"_s, u"Banned for 1h by dashboard"_s, u""_s)
                                             << u"Bannie"_s;
    // The end means the very end. This matters if matching is done by regular expression, where $
    // also matches just before a final newline.
    QTest::newRow("title ending in a newline") << ev(u"ban"_s, u"block"_s, u"Banned for 1h\n"_s, u""_s)
                                               << u"Bannie"_s;
    // The separator must be an ordinary space. The escape takes exactly four hex digits, so the 1h
    // after it stays part of the title.
    QTest::newRow("duration after a no-break space") << ev(u"ban"_s, u"block"_s, u"Banned for\u00a01h"_s, u""_s)
                                                     << u"Bannie"_s;
    QTest::newRow("duration then newline") << ev(u"ban"_s, u"block"_s, u"Banned for 1h\n"_s, u""_s) << u"Bannie"_s;
    QTest::newRow("manual ban without duration") << ev(u"ban"_s, u"block"_s, u"Manual ban"_s, u""_s)
                                                 << u"Bannie à la main"_s;
    // The lower-case "manual" loses "à la main", but the duration is still read: 5m gives "5 min".
    QTest::newRow("manual is case sensitive") << ev(u"ban"_s, u"block"_s, u"manual ban for 5m"_s, u""_s)
                                              << u"Bannie pour 5 min"_s;
    QTest::newRow("ban without title") << ev(u"ban"_s, u"block"_s, u""_s, u"r"_s) << u"Bannie"_s;
    // The allow action wins over the title, so neither the manual wording nor the duration
    // appears.
    QTest::newRow("unban") << ev(u"ban"_s, u"allow"_s, u"Manual ban for 1h30m0s"_s, u""_s) << u"Débannie"_s;

    // Other kinds join title and rule with a middle dot. The kind stands in for a missing title,
    // and without a rule the dot is left out too.
    QTest::newRow("signal with rule") << ev(u"signal"_s, u"block"_s, u"SQL injection"_s, u"sqli-01"_s)
                                      << u"SQL injection \u00B7 sqli-01"_s;
    QTest::newRow("signal without title") << ev(u"signal"_s, u""_s, u""_s, u"sqli-01"_s)
                                          << u"signal \u00B7 sqli-01"_s;
    QTest::newRow("signal without rule") << ev(u"signal"_s, u""_s, u"SQL injection"_s, u""_s)
                                         << u"SQL injection"_s;
    QTest::newRow("other kind, nothing else") << ev(u"money"_s, u""_s, u""_s, u""_s) << u"money"_s;
    QTest::newRow("no kind at all") << QJsonObject() << QString();
    // The duration wording belongs to bans; another kind keeps its title word for word.
    QTest::newRow("other kind, title ending for 1h")
        << ev(u"signal"_s, u""_s, u"Scan for 1h"_s, u""_s) << u"Scan for 1h"_s;
}

void TestModels::eventTitles()
{
    QFETCH(QJsonObject, event);
    QFETCH(QString, expected);
    QCOMPARE(eventTitle(ShieldEvent(event)), expected);
}

void TestModels::strongEvents_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<bool>("strong");

    // A ban is strong when its action is block, whatever the severity: low still counts here,
    // while a critical unban does not.
    QTest::newRow("blocking ban") << u"ban"_s << u"block"_s << u"low"_s << true;
    QTest::newRow("unban") << u"ban"_s << u"allow"_s << u"critical"_s << false;
    QTest::newRow("ban challenge") << u"ban"_s << u"challenge"_s << u"high"_s << false;
    // A signal goes by severity and not by action: medium, high and critical are strong even with
    // no action, while low, info and none are not, even when blocked.
    QTest::newRow("signal low") << u"signal"_s << u"block"_s << u"low"_s << false;
    QTest::newRow("signal info") << u"signal"_s << u"block"_s << u"info"_s << false;
    QTest::newRow("signal medium") << u"signal"_s << u""_s << u"medium"_s << true;
    QTest::newRow("signal high") << u"signal"_s << u""_s << u"high"_s << true;
    QTest::newRow("signal critical") << u"signal"_s << u""_s << u"critical"_s << true;
    QTest::newRow("signal without severity") << u"signal"_s << u"block"_s << u""_s << false;
    // Other kinds are not strong, even with both a blocking action and a critical severity.
    QTest::newRow("decision critical block") << u"decision"_s << u"block"_s << u"critical"_s << false;
    QTest::newRow("kind is case sensitive") << u"Ban"_s << u"block"_s << u""_s << false;
}

void TestModels::strongEvents()
{
    QFETCH(QString, kind);
    QFETCH(QString, action);
    QFETCH(QString, severity);
    QFETCH(bool, strong);

    const ShieldEvent event(QJsonObject{{u"kind"_s, kind}, {u"action"_s, action}, {u"severity"_s, severity}});
    QCOMPARE(event.strong(), strong);
}

// Runs on QCoreApplication, so no display is needed. The moc output is included after it because
// Q_OBJECT is used on a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestModels)
#include "test_models.moc"
