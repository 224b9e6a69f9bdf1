/*
 * Sends requests through DemoClient, the transport that answers for the demo shield, and checks
 * status, content type and body against a tiny data set. A Fixture gives DemoData a loader and a
 * clock; DemoData moves the timestamps close to that clock, caches the assets and keeps bans and
 * preferences, and clients answer from it. That state belongs to DemoData, so it outlives a client
 * and is shared by a second one. Answers arrive only once the event loop runs, after start() has
 * returned. In each test the Fixture is declared before the data and the client, because the
 * loader and clock point back into it.
 */
#include "base/errors.h"
#include "demo/demo.h"
#include "demo_requests.h"
#include "json_fixtures.h"

#include <QDir>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>

#include <functional>
#include <map>
#include <memory>

using namespace std::chrono_literals;

namespace {

using fixtures::Answer;
using fixtures::parseJson;
using fixtures::request;
using fixtures::send;
using fixtures::utc;

// The clock of every fixture: three minutes after 12:00, so the newest fixture event
// (10:00 on 1 January) lands exactly on 2025-06-01T12:00:00Z.
const QDateTime kNow = utc(2025, 6, 1, 12, 3);

// Expected both for incident drafts and for the export. It is compared as bytes, so it has to be
// the exact UTF-8 text.
const QByteArray kDemoText =
    QString::fromUtf8(u8"Mode démonstration : le brouillon de déclaration est généré à partir du "
                      u8"registre de votre propre bouclier.")
        .toUtf8();
// The error text of each 403 in the rules table.
const QString kRefused = QString::fromUtf8(
    u8"Mode démonstration : cette action n'est pas enregistrée. Associez votre propre bouclier "
    u8"pour l'utiliser.");

// A small demo data set: every answer can be predicted by hand.
std::map<QString, QByteArray> fixtureAssets()
{
    // Several values are there to be replaced or skipped: 99 active bans, an uptime of "1h" and a
    // geo range of "1h" must not reach the answers. One ip actor has no kind, one incident is a
    // bare number and one incident id contains a slash. The map holds a quoted timestamp that must
    // stay as it is, since only JSON assets are moved.
    return {
        {"events.json",
         R"([{"time":"2025-01-01T08:00:00.5Z","kind":"signal","title":"early","country":"FR"},)"
         R"({"time":"2025-01-01T10:00:00Z","kind":"ban","action":"block","title":"late"}])"},
        {"actors.json",
         R"([{"actor":"fp:aa","kind":"fp","score":99},)"
         R"({"actor":"ip:192.0.2.1","kind":"ip","score":97.5},)"
         R"({"actor":"ip:192.0.2.2","score":12.4},)"
         R"({"actor":"fp:bb","kind":"fp","score":80},)"
         R"({"actor":"ip:2001:db8::1","kind":"ip","score":3.5},)"
         R"({"actor":"ip:192.0.2.4","kind":"ip","score":50}])"},
        {"overview.json", R"({"requests":10,"bans_active":99,"uptime":"1h","mode":"enforce"})"},
        {"geo.json",
         R"({"enabled":true,"range":"1h","countries":[{"country":"FR","signals":2,"bans":1,"actors":1}]})"},
        {"approvals.json",
         R"({"enabled":true,"items":[{"id":"a1","status":"pending","created":"2025-01-01T09:00:00Z"}]})"},
        {"issuer.json", R"({"enabled":true,"enforcing":false})"},
        {"internal.json", R"([{"name":"bureau","cidrs":["192.0.2.0/27"]}])"},
        {"incidents.json",
         R"({"enabled":true,"incidents":[{"id":"INC-1","title":"one"},7,{"id":"A/B","title":"slash"}]})"},
        {"world.svg",
         R"(<svg viewBox="0 0 10 5"><path d="M0,0L1,1Z" data-cc="FR" data-x="1" data-y="1" />)"
         R"(<desc>"2025-01-01T10:00:00Z"</desc></svg>)"},
    };
}

// A loader over an in-memory set that counts its reads.
struct Fixture {
    // The loader looks here at each call, so a test may remove or alter an asset before its first
    // read; a change made later shows whether the cache is used.
    std::map<QString, QByteArray> assets = fixtureAssets();
    // Loader calls by asset name, used to prove that the cache works.
    std::map<QString, int> reads;
    // Read through the clock function at each call, so assigning it moves time for a DemoData that
    // already exists.
    QDateTime now = kNow;

    // Both lambdas capture this, so the Fixture must outlive the returned object and must not move
    // meanwhile. Each call builds a separate DemoData with its own cache, bans and preferences.
    std::unique_ptr<DemoData> data()
    {
        return std::make_unique<DemoData>(
            [this](const QString &name) {
                // Counted before the lookup, so a failed read counts too.
                ++reads[name];
                const auto it = assets.find(name);
                if (it == assets.end())
                    throw AppError("missing " + name);
                return it->second;
            },
            [this] { return now; });
    }
};

// An exception_ptr can only be inspected by rethrowing it. No error gives an empty text, and an
// exception that is not an AppError gives "other".
QString errorMessage(std::exception_ptr e)
{
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const AppError &err) {
        return err.message();
    } catch (...) {
        return "other";
    }
}

// Catching by const reference also accepts classes derived from E. A null pointer gives false, so
// a true result proves both that there is an error and that it has the right type.
template <typename E>
bool isA(std::exception_ptr e)
{
    if (!e)
        return false;
    try {
        std::rethrow_exception(e);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

QList<QDateTime> timestampsIn(const QByteArray &text)
{
    // The raw string needs its own delimiter because the pattern contains a parenthesis followed
    // by a quote, which would end a plain one. The quotes in the pattern keep out dates that are
    // only part of a longer text.
    static const QRegularExpression re(R"re("(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?Z)")re");
    QList<QDateTime> out;
    auto it = re.globalMatch(QString::fromUtf8(text));
    while (it.hasNext())
        out.append(QDateTime::fromString(it.next().captured(1), Qt::ISODateWithMs));
    return out;
}

// Takes its argument by value, so removing the key leaves the caller's event untouched.
QJsonObject withoutTime(QJsonObject event)
{
    event.remove("time");
    return event;
}

}  // namespace

// Each slot that needs data builds its own Fixture, so bans, preferences and clock changes do not
// pass from one test to the next, and the slots can run alone or in any order.
class TestDemo : public QObject {
    Q_OBJECT

private slots:
    void demoUrl_data();
    void demoUrl();
    void shield();

    void rules_data();
    void rules();
    void answersAfterStart();
    void assetFailures_data();
    void assetFailures();

    void shift_data();
    void shift();
    void shiftKeepsDistances();
    void shiftIsZeroWithoutTimestamps();
    void cacheReadsOnce();

    void seeding();
    void seedingOnce();
    void banTwice();
    void unban_data();
    void unban();
    void prefs();
    void incidentLookup_data();
    void incidentLookup();

    void streamTicks();
    void streamPicksWholeList();
    void streamWithoutEvents();
    void streamBufferBounded();
    void closeStopsStreams();
    void abortAndDestroyStopStreams();
    void abortBeforeAnswer();
};

// ---------------------------------------------------------------------------------------------

void TestDemo::demoUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("demo");
    QTest::newRow("origin") << demoOrigin() << true;
    QTest::newRow("path, port, fragment") << "https://demo.dunmarel.invalid:8443/api/me#demo" << true;
    // Only the host decides: scheme, port, path and fragment are free.
    QTest::newRow("other scheme") << "http://demo.dunmarel.invalid/x" << true;
    QTest::newRow("upper case host") << "HTTPS://DEMO.DUNMAREL.INVALID/" << true;
    // The part before the @ is user info, so the host is still the demo one.
    QTest::newRow("user info") << "https://me@demo.dunmarel.invalid/" << true;
    // Comparing only the start of the host would accept this address, and comparing only its end
    // would accept the sub-domain in the next row. The host has to match as a whole.
    QTest::newRow("suffix host") << "https://demo.dunmarel.invalid.example.com/" << false;
    QTest::newRow("sub-domain") << "https://x.demo.dunmarel.invalid/" << false;
    QTest::newRow("host in path") << "https://shop.example/demo.dunmarel.invalid" << false;
    // Without a scheme the text parses as a path, which leaves the host empty.
    QTest::newRow("no scheme") << "demo.dunmarel.invalid" << false;
    QTest::newRow("empty") << "" << false;
    // A port that is not a number makes the URL invalid, so it does not count even though the host
    // text is right.
    QTest::newRow("garbage") << "https://demo.dunmarel.invalid:port/" << false;
}

void TestDemo::demoUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, demo);
    QCOMPARE(isDemoUrl(url), demo);
}

void TestDemo::shield()
{
    const Shield s = demoShield();
    // The .invalid top-level domain is reserved and never resolves, so a request sent to this
    // origin over a real network would reach no host.
    QVERIFY(QUrl(demoOrigin()).host().endsWith(".invalid"));
    QCOMPARE(QUrl(demoOrigin()).scheme(), "https");
    QCOMPARE(s.id(), demoOrigin() + "#demo");
    QCOMPARE(s.url(), demoOrigin());
    QCOMPARE(s.name(), QString::fromUtf8(u8"Boutique de démonstration"));
    QCOMPARE(s.installId(), "demo");
    QCOMPARE(s.deviceId(), "demo");
    QCOMPARE(s.key(), "mnpq");
    QCOMPARE(s.kind(), "shield");
    QVERIFY(isDemoUrl(s.url()));
    // The id is the origin plus a fragment, which does not change the host, so the id is
    // recognised as well as the URL.
    QVERIFY(isDemoUrl(s.id()));
}

// ---------------------------------------------------------------------------------------------
// Every rule, through the transport, against the fixture.

void TestDemo::rules_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");  // "" sends none
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("expected");  // JSON compared as values, other text as bytes

    const QByteArray json = "application/json";
    const QByteArray refused = QJsonDocument(QJsonObject{{"error", kRefused}}).toJson();
    const QByteArray missingActor = R"({"error":"actor manquant"})";
    const QByteArray seededBans =
        R"([{"actor":"ip:192.0.2.1","reason":"Score 98 : scan offensif et injection SQL",)"
        R"("until":"2025-06-01T18:03:00.000Z","manual":false,"country":"DE"},)"
        R"({"actor":"ip:192.0.2.2","reason":"Score 12 : scan offensif et injection SQL",)"
        R"("until":"2025-06-01T18:03:00.000Z","manual":false,"country":"DE"},)"
        R"({"actor":"ip:2001:db8::1","reason":"Score 4 : scan offensif et injection SQL",)"
        R"("until":"2025-06-01T18:03:00.000Z","manual":false,"country":"DE"}])";
    const auto fx = fixtureAssets();

    // The map is served whatever the method, and byte for byte, with the quoted timestamp inside
    // it not moved.
    QTest::newRow("map, any method") << QByteArray("POST") << "/assets/world.svg" << QByteArray()
                                     << 200 << QByteArray("image/svg+xml") << fx.at("world.svg");
    // bans_active is the size of the live list, three seeded bans, not the 99 of the asset, and
    // the uptime is replaced too. The other fields pass through.
    QTest::newRow("overview") << QByteArray("GET") << "/api/overview" << QByteArray() << 200 << json
                              << QByteArray(R"({"requests":10,"bans_active":3,"uptime":"6j 4h","mode":"enforce"})");
    QTest::newRow("overview written") << QByteArray("POST") << "/api/overview" << QByteArray("{}")
                                      << 403 << json << refused;
    // The query takes no part in choosing the rule: the path alone selects the actors list.
    QTest::newRow("actors with query") << QByteArray("GET") << "/api/actors?limit=100" << QByteArray()
                                       << 200 << json << fx.at("actors.json");
    // The shift takes 10:00 on 1 January to 12:00 on 1 June, so 08:00:00.5 lands on 10:00:00.500.
    // Moved times are written with three decimals, even for whole seconds.
    QTest::newRow("events shifted")
        << QByteArray("GET") << "/api/events" << QByteArray() << 200 << json
        << QByteArray(R"([{"time":"2025-06-01T10:00:00.500Z","kind":"signal","title":"early","country":"FR"},)"
                      R"({"time":"2025-06-01T12:00:00.000Z","kind":"ban","action":"block","title":"late"}])");
    // The range in the answer is the requested one, or "24h" when the query has none; the "1h" of
    // the asset is overwritten. The countries are the same for each range.
    QTest::newRow("geo default range")
        << QByteArray("GET") << "/api/geo" << QByteArray() << 200 << json
        << QByteArray(R"({"enabled":true,"range":"24h","countries":[{"country":"FR","signals":2,"bans":1,"actors":1}]})");
    QTest::newRow("geo 15m")
        << QByteArray("GET") << "/api/geo?range=15m" << QByteArray() << 200 << json
        << QByteArray(R"({"enabled":true,"range":"15m","countries":[{"country":"FR","signals":2,"bans":1,"actors":1}]})");
    QTest::newRow("bans seeded") << QByteArray("GET") << "/api/bans" << QByteArray() << 200 << json
                                 << seededBans;
    // This row and the next four share one rule: unless the body is a JSON object with a text
    // actor, the answer is 400. An absent body, a list, a number and plain text all end there
    // instead of raising an error.
    QTest::newRow("ban without actor") << QByteArray("POST") << "/api/bans" << QByteArray(R"({"duration":"1h"})")
                                       << 400 << json << missingActor;
    QTest::newRow("ban without body") << QByteArray("POST") << "/api/bans" << QByteArray() << 400 << json
                                      << missingActor;
    QTest::newRow("ban, body a list") << QByteArray("POST") << "/api/bans" << QByteArray(R"(["x"])") << 400
                                      << json << missingActor;
    QTest::newRow("ban, actor a number") << QByteArray("POST") << "/api/bans" << QByteArray(R"({"actor":5})")
                                         << 400 << json << missingActor;
    QTest::newRow("ban, body not JSON") << QByteArray("POST") << "/api/bans" << QByteArray("actor=x") << 400
                                        << json << missingActor;
    QTest::newRow("ban") << QByteArray("POST") << "/api/bans" << QByteArray(R"({"actor":"ip:198.51.100.9","duration":"1h"})")
                         << 204 << QByteArray() << QByteArray();
    // Approvals move by the shift computed from the events, not by one of their own: 09:00 becomes
    // 11:00 on 1 June.
    QTest::newRow("approvals shifted")
        << QByteArray("GET") << "/api/approvals" << QByteArray() << 200 << json
        << QByteArray(R"({"enabled":true,"items":[{"id":"a1","status":"pending","created":"2025-06-01T11:00:00.000Z"}]})");
    QTest::newRow("issuer") << QByteArray("GET") << "/api/issuer" << QByteArray() << 200 << json
                            << fx.at("issuer.json");
    QTest::newRow("internal") << QByteArray("GET") << "/api/internal" << QByteArray() << 200 << json
                              << fx.at("internal.json");
    // The register is passed on as it is, including the element that is not an object.
    QTest::newRow("incidents") << QByteArray("GET") << "/api/incidents" << QByteArray() << 200 << json
                               << fx.at("incidents.json");
    // These are the preferences before anything is saved. They have no quiet hours, so those keys
    // are absent.
    QTest::newRow("me")
        << QByteArray("GET") << "/api/me" << QByteArray() << 200 << json
        << QString::fromUtf8(u8R"({"device":{"id":"demo","name":"Démonstration","prefs":{"throttle":false,)"
                             u8R"("challenge":false,"block":true,"ban":true,"money":true}},"notifications":true})")
               .toUtf8();
    QTest::newRow("prefs saved")
        << QByteArray("PUT") << "/api/me/prefs"
        << QByteArray(R"({"throttle":true,"challenge":false,"block":false,"ban":true,"money":false,"quiet_from":"22:00","quiet_to":"07:00","utc_offset_minutes":60})")
        << 200 << json
        << QByteArray(R"({"throttle":true,"challenge":false,"block":false,"ban":true,"money":false,"quiet_from":"22:00","quiet_to":"07:00","utc_offset_minutes":60})");
    // A body that is not an object is not refused: the answer is the default set, the same as in
    // the "me" row.
    QTest::newRow("prefs, body not a map")
        << QByteArray("PUT") << "/api/me/prefs" << QByteArray("[true]") << 200 << json
        << QByteArray(R"({"throttle":false,"challenge":false,"block":true,"ban":true,"money":true})");
    QTest::newRow("push token") << QByteArray("PUT") << "/api/me/push-token" << QByteArray(R"({"push_token":"t"})")
                                << 204 << QByteArray() << QByteArray();
    QTest::newRow("test alert") << QByteArray("POST") << "/api/me/test" << QByteArray() << 204 << QByteArray()
                                << QByteArray();
    QTest::newRow("unpair") << QByteArray("DELETE") << "/api/me" << QByteArray() << 204 << QByteArray()
                            << QByteArray();
    QTest::newRow("unban") << QByteArray("DELETE") << "/api/bans/ip:192.0.2.1" << QByteArray() << 204
                           << QByteArray() << QByteArray();
    QTest::newRow("draft") << QByteArray("GET") << "/api/incidents/INC-1/draft?stage=notice&lang=fr" << QByteArray()
                           << 200 << QByteArray("text/plain") << kDemoText;
    // The query asks for csv, yet the answer is the plain demo text and its type says so.
    QTest::newRow("export is not a CSV") << QByteArray("GET") << "/api/incidents/export?format=csv&lang=fr"
                                         << QByteArray() << 200 << QByteArray("text/plain") << kDemoText;
    QTest::newRow("incident") << QByteArray("GET") << "/api/incidents/INC-1" << QByteArray() << 200 << json
                              << QByteArray(R"({"id":"INC-1","title":"one"})");
    QTest::newRow("incident unknown") << QByteArray("GET") << "/api/incidents/INC-9" << QByteArray() << 404
                                      << json << QByteArray(R"({"error":"incident inconnu"})");
    // The approval a1 exists and is pending, but decisions are refused before any lookup matters:
    // the answer is 403, not 404.
    QTest::newRow("approval decision") << QByteArray("POST") << "/api/approvals/a1/approve" << QByteArray()
                                       << 403 << json << refused;
    QTest::newRow("approval rejection") << QByteArray("POST") << "/api/approvals/a1/reject" << QByteArray()
                                        << 403 << json << refused;
    QTest::newRow("incident note") << QByteArray("POST") << "/api/incidents/INC-1/notes" << QByteArray(R"({"text":"x"})")
                                   << 403 << json << refused;
    QTest::newRow("incident update") << QByteArray("PATCH") << "/api/incidents/INC-1" << QByteArray("{}")
                                     << 403 << json << refused;
    QTest::newRow("relearn") << QByteArray("POST") << "/api/internal/bureau/relearn"
                             << QByteArray(R"({"duration":"24h"})") << 403 << json << refused;
    // Bans are read and added on the collection and deleted one by one. Other pairs of method and
    // path, such as this one and the next, fall through to the refusal.
    QTest::newRow("one ban read") << QByteArray("GET") << "/api/bans/ip:192.0.2.1" << QByteArray() << 403
                                  << json << refused;
    QTest::newRow("bans deleted whole") << QByteArray("DELETE") << "/api/bans" << QByteArray() << 403 << json
                                        << refused;
    // Methods are compared exactly, so "get" does not select the overview rule.
    QTest::newRow("lower-case method") << QByteArray("get") << "/api/overview" << QByteArray() << 403 << json
                                       << refused;
    // The last resort is the 403 with its message, not a 404; 404 is kept for incidents that are
    // not found.
    QTest::newRow("unknown") << QByteArray("GET") << "/api/nothing" << QByteArray() << 403 << json << refused;
}

void TestDemo::rules()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, expected);

    Fixture fx;
    auto data = fx.data();
    DemoClient client(*data);
    // An empty column becomes nullopt, so such rows send no body at all instead of an empty one.
    const Answer a = send(client, method, path, body.isEmpty() ? std::nullopt : std::optional(body));
    QVERIFY(a.finished);
    QVERIFY2(!a.error, qPrintable(errorMessage(a.error)));
    QCOMPARE(a.status, status);
    QCOMPARE(a.type, type);
    if (type == "application/json") {
        // A body that does not parse gives an undefined value. Checking this first gives a clear
        // failure that shows the raw text. Comparing values then ignores key order and spacing.
        const QJsonValue got = parseJson(a.body);
        QVERIFY2(!got.isUndefined(), a.body.constData());
        QCOMPARE(got, parseJson(expected));
    } else {
        QCOMPARE(a.body, expected);
    }
}

void TestDemo::answersAfterStart()
{
    Fixture fx;
    auto data = fx.data();
    DemoClient client(*data);
    // One path for each kind of outcome: an answer, a refusal, a 404 and a stream.
    for (const char *path : {"/api/overview", "/api/nothing", "/api/incidents/INC-9", "/api/stream"}) {
        auto reply = client.start(request("GET", path));
        // Nothing may happen inside start() itself, so a caller still has time to connect to the
        // reply's signals before the first change.
        QVERIFY2(!reply->headReceived() && !reply->isFinished(), path);
        QVERIFY(QTest::qWaitFor([&] { return reply->headReceived() || reply->isFinished(); }, 5000));
        QVERIFY(reply->headReceived());
    }
}

void TestDemo::assetFailures_data()
{
    QTest::addColumn<QString>("broken");      // asset removed or garbled
    QTest::addColumn<bool>("garbled");
    QTest::addColumn<QString>("failing");     // path that fails as a load error
    QTest::addColumn<QString>("answering");   // path still answered
    QTest::addColumn<int>("answerStatus");

    QTest::newRow("register missing") << "incidents.json" << false << "/api/incidents" << "/api/overview" << 200;
    // The draft is a fixed text that does not read the register, so it is still answered when the
    // register is gone.
    QTest::newRow("register missing, by id") << "incidents.json" << false << "/api/incidents/INC-1" << "/api/incidents/X/draft" << 200;
    // Here the asset loads but does not parse, which has to surface as the same kind of error as a
    // missing one.
    QTest::newRow("overview not JSON") << "overview.json" << true << "/api/overview" << "/api/actors" << 200;
    QTest::newRow("map missing") << "world.svg" << false << "/assets/world.svg" << "/api/me" << 200;
    // A stream without its events fails instead of opening silent. The map is still served, since
    // it is not JSON and needs no shift.
    QTest::newRow("events missing") << "events.json" << false << "/api/stream" << "/assets/world.svg" << 200;
    // Seeding reads the actors, but their absence must not break the ban list, which still answers
    // 200.
    QTest::newRow("actors missing") << "actors.json" << false << "/api/actors" << "/api/bans" << 200;
}

void TestDemo::assetFailures()
{
    QFETCH(QString, broken);
    QFETCH(bool, garbled);
    QFETCH(QString, failing);
    QFETCH(QString, answering);
    QFETCH(int, answerStatus);

    Fixture fx;
    if (garbled)
        fx.assets[broken] = "{not json";
    else
        fx.assets.erase(broken);
    auto data = fx.data();
    DemoClient client(*data);

    const Answer bad = send(client, "GET", failing);
    QVERIFY(bad.finished);
    QVERIFY(bad.error);
    QVERIFY(isA<AppError>(bad.error));
    // A load failure is an error of the exchange, not an HTTP answer, so no status is ever set.
    QCOMPARE(bad.status, 0);
    QVERIFY(errorMessage(bad.error).contains(broken));

    // The same client is used again, which shows that a failure affects only the rules that need
    // the broken asset.
    const Answer good = send(client, "GET", answering);
    QVERIFY2(!good.error, qPrintable(errorMessage(good.error)));
    QCOMPARE(good.status, answerStatus);
}

// ---------------------------------------------------------------------------------------------
// Timestamp shift

void TestDemo::shift_data()
{
    // The default events give a shift of 151 days and 2 hours, and each row is moved by exactly
    // that or left alone.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shifted");
    // Shift of the fixture: 2025-01-01T10:00:00Z moves to 2025-06-01T12:00:00Z.
    QTest::newRow("whole seconds") << QByteArray(R"({"t":"2025-01-01T10:00:00Z"})")
                                   << QByteArray(R"({"t":"2025-06-01T12:00:00.000Z"})");
    // Digits after the third decimal are lost: .123456 becomes .123.
    QTest::newRow("fraction kept to the millisecond")
        << QByteArray(R"({"t":"2025-01-01T09:59:59.123456Z"})")
        << QByteArray(R"({"t":"2025-06-01T11:59:59.123Z"})");
    // The second time is later than the newest event and lands after the clock, at 13:30: the
    // shift is the same for all, with no clamping. The bytes between the timestamps, accents
    // included, stay as they were.
    QTest::newRow("several, text around kept")
        << QByteArray(R"([{"a":"2024-12-31T10:00:00Z","n":"é"},"2025-01-01T11:30:00Z"])")
        << QString::fromUtf8(u8R"([{"a":"2025-05-31T12:00:00.000Z","n":"é"},"2025-06-01T13:30:00.000Z"])").toUtf8();
    // The quotes must enclose the timestamp and nothing else; this row and the next miss that and
    // stay unchanged.
    QTest::newRow("unquoted") << QByteArray("2025-01-01T10:00:00Z") << QByteArray("2025-01-01T10:00:00Z");
    QTest::newRow("inside a longer text") << QByteArray(R"({"d":"vu 2025-01-01T10:00:00Z"})")
                                          << QByteArray(R"({"d":"vu 2025-01-01T10:00:00Z"})");
    QTest::newRow("without Z") << QByteArray(R"({"t":"2025-01-01T10:00:00"})")
                               << QByteArray(R"({"t":"2025-01-01T10:00:00"})");
    // Only times ending in Z are moved; one with an offset is left as it is.
    QTest::newRow("with an offset") << QByteArray(R"({"t":"2025-01-01T10:00:00+01:00"})")
                                    << QByteArray(R"({"t":"2025-01-01T10:00:00+01:00"})");
    // Month 13 has the right shape but is no date, so the text is kept instead of being replaced
    // by an empty time.
    QTest::newRow("not a date") << QByteArray(R"({"t":"2025-13-01T10:00:00Z"})")
                                << QByteArray(R"({"t":"2025-13-01T10:00:00Z"})");
    // Moving year 1 like the rest would turn "no time" into a date that looks real.
    QTest::newRow("zero time means none") << QByteArray(R"({"t":"0001-01-01T00:00:00Z"})")
                                          << QByteArray(R"({"t":"0001-01-01T00:00:00Z"})");
}

void TestDemo::shift()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shifted);
    Fixture fx;
    fx.assets["sample.json"] = text;
    fx.assets["sample.txt"] = text;
    auto data = fx.data();
    // The same bytes are stored under two names, so the asset name alone decides whether they are
    // moved.
    QCOMPARE(data->raw("sample.json"), shifted);
    QCOMPARE(data->raw("sample.txt"), text);  // only JSON assets move
}

void TestDemo::shiftKeepsDistances()
{
    // The newest event looks three minutes old; one dated two hours before it looks 2 h 3 min old.
    Fixture fx;
    fx.now = utc(2026, 2, 10, 8, 15, 42, 250);
    // The newest event is in the middle, so taking the first or the last one instead of the
    // maximum would fail.
    fx.assets["events.json"] =
        R"([{"time":"2024-07-09T21:00:00Z"},{"time":"2024-07-09T23:00:00Z"},{"time":"2024-07-09T22:10:00Z"}])";
    auto data = fx.data();
    DemoClient client(*data);
    const Answer a = send(client, "GET", "/api/events");
    const auto times = timestampsIn(a.body);
    QCOMPARE(times.size(), 3);
    // The odd seconds and milliseconds of the clock survive: the distance is exactly three
    // minutes, with no rounding.
    QCOMPARE(times[1].msecsTo(fx.now), qint64(3 * 60 * 1000));
    QCOMPARE(times[0].msecsTo(fx.now), qint64((2 * 60 + 3) * 60 * 1000));
    QCOMPARE(times[2].msecsTo(fx.now), qint64((50 + 3) * 60 * 1000));
    // The shift is the clock minus three minutes, minus the newest event.
    QCOMPARE(data->shift(), std::chrono::milliseconds(QDateTime(QDate(2024, 7, 9), QTime(23, 0), Qt::UTC)
                                                          .msecsTo(fx.now.addSecs(-180))));
}

void TestDemo::shiftIsZeroWithoutTimestamps()
{
    Fixture fx;
    // "yesterday" is not a timestamp, so there is no newest event to measure from and nothing is
    // moved.
    fx.assets["events.json"] = R"([{"kind":"signal","time":"yesterday"}])";
    auto data = fx.data();
    QCOMPARE(data->shift(), 0ms);
    // With a zero shift the bytes come back unchanged: "09:00:00Z" is not even rewritten with
    // decimals.
    QCOMPARE(data->raw("approvals.json"), fx.assets["approvals.json"]);
    QCOMPARE(data->raw("events.json"), fx.assets["events.json"]);
}

void TestDemo::cacheReadsOnce()
{
    Fixture fx;
    auto data = fx.data();
    const QByteArray first = data->raw("approvals.json");
    // The loader would now return something else, so getting the first text again proves that it
    // was kept.
    fx.assets["approvals.json"] = "changed";
    fx.now = kNow.addDays(3);  // a later read must not move the data again
    QCOMPARE(data->raw("approvals.json"), first);
    QCOMPARE(data->raw("events.json"), data->raw("events.json"));
    QCOMPARE(fx.reads["approvals.json"], 1);
    QCOMPARE(fx.reads["events.json"], 2);  // once for the shift, once as an asset
    QCOMPARE(data->json("approvals.json").toObject().value("enabled"), QJsonValue(true));
}

// ---------------------------------------------------------------------------------------------
// Bans and preferences

void TestDemo::seeding()
{
    Fixture fx;
    auto data = fx.data();
    // A new DemoData has no bans until seedBans() is called. Requests through a client find them
    // already there, as the "bans seeded" row shows.
    QVERIFY(data->bans().isEmpty());
    data->seedBans();
    const QJsonArray bans = data->bans();
    QCOMPARE(bans.size(), 3);
    const QStringList actors{"ip:192.0.2.1", "ip:192.0.2.2", "ip:2001:db8::1"};
    const QStringList scores{"98", "12", "4"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject ban = bans[i].toObject();
        QCOMPARE(ban.value("actor").toString(), actors[i]);
        QCOMPARE(ban.value("reason").toString(), "Score " + scores[i] + " : scan offensif et injection SQL");
        QCOMPARE(ban.value("manual"), QJsonValue(false));
        QCOMPARE(ban.value("country").toString(), "DE");
        // Six hours after the clock at seeding time.
        QCOMPARE(QDateTime::fromString(ban.value("until").toString(), Qt::ISODateWithMs), kNow.addSecs(6 * 3600));
    }
}

void TestDemo::seedingOnce()
{
    Fixture fx;
    auto data = fx.data();
    DemoClient client(*data);
    // Removes the three seeded bans through the transport, as a user would, to leave a list that
    // is empty but has already been seeded.
    for (const char *actor : {"ip:192.0.2.1", "ip:192.0.2.2", "ip:2001:db8::1"})
        QCOMPARE(send(client, "DELETE", QString("/api/bans/") + actor).status, 204);
    QCOMPARE(send(client, "GET", "/api/bans").body, QByteArray("[]"));
    // An empty list must not be taken for one that was never seeded, or deleted bans would return
    // with each new client.
    DemoClient reopened(*data);  // same process-wide data: nothing comes back
    QCOMPARE(send(reopened, "GET", "/api/bans").body, QByteArray("[]"));
    // This looks for the exact text, so it relies on the overview being written as compact JSON,
    // with no space after the colon.
    QCOMPARE(send(reopened, "GET", "/api/overview").body.contains(R"("bans_active":0)"), true);
}

void TestDemo::banTwice()
{
    Fixture fx;
    auto data = fx.data();
    DemoClient client(*data);
    for (const char *actor : {"ip:198.51.100.9", "ip:198.51.100.9", "ip:192.0.2.1"}) {
        // Moving the clock a minute before each request gives each ban a different end, which
        // tells later which one was kept.
        fx.now = fx.now.addSecs(60);
        const QByteArray body = QJsonDocument(QJsonObject{{"actor", actor}, {"duration", "1h"}}).toJson();
        QCOMPARE(send(client, "POST", "/api/bans", body).status, 204);
    }
    const QJsonArray bans = parseJson(send(client, "GET", "/api/bans").body).toArray();
    QCOMPARE(bans.size(), 4);  // two seeded ones left, two manual ones
    QMap<QString, QJsonObject> byActor;
    for (const QJsonValue &b : bans) {
        // Inserting into a map would hide a repeated actor, so duplicates are caught here first.
        QVERIFY2(!byActor.contains(b["actor"].toString()), qPrintable(b["actor"].toString()));
        byActor.insert(b["actor"].toString(), b.toObject());
    }
    for (const char *actor : {"ip:198.51.100.9", "ip:192.0.2.1"}) {
        const QJsonObject ban = byActor.value(actor);
        QCOMPARE(ban.value("manual"), QJsonValue(true));
        QCOMPARE(ban.value("reason").toString(), "Bannissement manuel");
        QVERIFY(!ban.contains("country"));
    }
    // The second request for this actor came 120 seconds after the start, and the ban ends 24
    // hours after it, on 2 June at 12:05. The "1h" in the body does not change that length.
    QCOMPARE(QDateTime::fromString(byActor["ip:198.51.100.9"]["until"].toString(), Qt::ISODateWithMs),
             kNow.addSecs(120 + 24 * 3600));
    QCOMPARE(byActor["ip:192.0.2.2"]["manual"], QJsonValue(false));
    QVERIFY(send(client, "GET", "/api/overview").body.contains(R"("bans_active":4)"));
}

void TestDemo::unban_data()
{
    QTest::addColumn<QString>("banned");
    QTest::addColumn<QString>("path");
    QTest::newRow("IPv6 as sent") << "ip:2001:db8::1" << "/api/bans/ip:2001:db8::1";
    // %3A is a colon, so this path and the one above name the same actor.
    QTest::newRow("IPv6 percent-encoded") << "ip:2001:db8::1" << "/api/bans/ip%3A2001%3Adb8%3A%3A1";
    // The encoded slash is part of the name: the path must be decoded into a single actor and not
    // split at it.
    QTest::newRow("space and slash encoded") << "Robot du 3/12" << "/api/bans/Robot%20du%203%2F12";
    QTest::newRow("non-ASCII") << QString::fromUtf8(u8"empreinte-é") << "/api/bans/empreinte-%C3%A9";
}

void TestDemo::unban()
{
    QFETCH(QString, banned);
    QFETCH(QString, path);
    Fixture fx;
    auto data = fx.data();
    DemoClient client(*data);
    const QByteArray body = QJsonDocument(QJsonObject{{"actor", banned}}).toJson();
    QCOMPARE(send(client, "POST", "/api/bans", body).status, 204);
    // A second ban that must survive, so that an unban which empties the list would be noticed.
    QCOMPARE(send(client, "POST", "/api/bans", R"({"actor":"ip:198.51.100.9"})").status, 204);
    QCOMPARE(send(client, "DELETE", path).status, 204);
    QStringList left;
    for (const QJsonValue &b : parseJson(send(client, "GET", "/api/bans").body).toArray())
        left << b["actor"].toString();
    QVERIFY(!left.contains(banned));
    QVERIFY(left.contains("ip:198.51.100.9"));
    // The list starts with three seeded bans. Banning the IPv6 address again replaces its seeded
    // entry, so there are four after the witness is added and three after the unban. A new name
    // makes five, then four.
    QCOMPARE(left.size(), banned == "ip:2001:db8::1" ? 3 : 4);
}

void TestDemo::prefs()
{
    Fixture fx;
    auto data = fx.data();
    {
        // The client dies at the end of this block, so what the next one reads can only come from
        // the DemoData.
        DemoClient client(*data);
        const QByteArray saved = Prefs{true, true, false, false, true, "22:30", "06:45", -120}.toJsonText();
        const Answer put = send(client, "PUT", "/api/me/prefs", saved);
        QCOMPARE(put.status, 200);
        QCOMPARE(Prefs::fromJson(parseJson(put.body).toObject()), Prefs::fromJson(parseJson(saved).toObject()));
    }
    DemoClient reopened(*data);
    const QJsonObject me = parseJson(send(reopened, "GET", "/api/me").body).toObject();
    const Prefs read = Prefs::fromJson(me["device"]["prefs"].toObject());
    // The extra parentheses are needed: the macro would otherwise take the commas inside the
    // braces as separators between its arguments.
    QCOMPARE(read, (Prefs{true, true, false, false, true, "22:30", "06:45", -120}));
    QCOMPARE(me["device"]["id"].toString(), "demo");
    QCOMPARE(me["notifications"], QJsonValue(true));
}

void TestDemo::incidentLookup_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("title");
    QTest::newRow("by id") << "/api/incidents/INC-1" << 200 << "one";
    // An encoded slash belongs to the id. A plain slash, as in the "sub-resource" row, does not
    // find the incident before it.
    QTest::newRow("slash in id") << "/api/incidents/A%2FB" << 200 << "slash";
    QTest::newRow("encoded dash") << "/api/incidents/INC%2D1" << 200 << "one";
    QTest::newRow("unknown") << "/api/incidents/INC-2" << 404 << "";
    QTest::newRow("empty id") << "/api/incidents/" << 404 << "";
    // Reading notes gives 404, while posting them is refused with 403 in the rules table: the
    // incident lookup applies to GET.
    QTest::newRow("sub-resource") << "/api/incidents/INC-1/notes" << 404 << "";
    // Drafts are answered without looking for the incident, so even an unknown id gives 200 and
    // the demo text.
    QTest::newRow("draft of unknown") << "/api/incidents/INC-2/draft" << 200 << "";
}

void TestDemo::incidentLookup()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, title);
    Fixture fx;
    auto data = fx.data();
    DemoClient client(*data);
    const Answer a = send(client, "GET", path);
    QCOMPARE(a.status, status);
    // The draft row is recognised by its type; its title column is empty and is not compared.
    if (a.type == "text/plain")
        QCOMPARE(a.body, kDemoText);
    else if (status == 200)
        QCOMPARE(parseJson(a.body)["title"].toString(), title);
    else
        QCOMPARE(parseJson(a.body)["error"].toString(), "incident inconnu");
}

// ---------------------------------------------------------------------------------------------
// Event stream

void TestDemo::streamTicks()
{
    Fixture fx;
    auto data = fx.data();
    // The second argument is the time between events, kept short so that the test does not wait
    // long.
    DemoClient client(*data, 15ms);
    auto reply = client.start(request("GET", "/api/stream"), true);
    QVERIFY(!reply->headReceived());
    QVERIFY(QTest::qWaitFor([&] { return reply->headReceived(); }, 5000));
    QCOMPARE(reply->status(), 200);
    QCOMPARE(reply->header("content-type"), QByteArray("text/event-stream"));
    QCOMPARE(client.openStreams(), 1);

    const QJsonArray events = data->json("events.json").toArray();
    QByteArray text;
    // Two different times, so a date fixed when the stream opens would pass at most one of the
    // rounds.
    QList<QDateTime> clocks{kNow.addSecs(10), kNow.addSecs(20)};
    for (const QDateTime &now : clocks) {
        fx.now = now;  // each event is dated when it is sent
        text.clear();
        QVERIFY(QTest::qWaitFor([&] { text += reply->readAll(); return text.contains("\n\n"); }, 5000));
        QVERIFY(!reply->isFinished());
        // An event ends at the first blank line; what may follow belongs to the next one.
        const QByteArray line = text.left(text.indexOf("\n\n"));
        QVERIFY2(line.startsWith("data: "), line.constData());
        // The JSON has to fit on a single data line, since a line break inside it would split the
        // event for its reader.
        QVERIFY(!line.contains('\n'));
        const QJsonObject event = parseJson(line.mid(6)).toObject();
        const QDateTime sent = QDateTime::fromString(event["time"].toString(), Qt::ISODateWithMs);
        QCOMPARE(sent, now);
        bool known = false;
        // The time is replaced on sending, so the sent event is matched to the data set on its
        // other fields.
        for (const QJsonValue &e : events)
            known = known || withoutTime(e.toObject()) == withoutTime(event);
        QVERIFY2(known, line.constData());
    }
    // The picked event is a copy: the data set keeps its own times.
    QCOMPARE(data->json("events.json").toArray(), events);
}

void TestDemo::streamPicksWholeList()
{
    Fixture fx;
    auto data = fx.data();
    DemoClient client(*data, 2ms);
    auto reply = client.start(request("POST", "/api/stream"));  // any method opens the stream
    QSet<QString> titles;
    int seen = 0;
    QByteArray text;
    QVERIFY(QTest::qWaitFor([&] {
        text += reply->readAll();
        qsizetype end;
        // One wake-up may bring several events or part of one. Complete ones are consumed and an
        // unfinished tail waits for the next read. The payload starts after the six characters of
        // "data: ".
        while ((end = text.indexOf("\n\n")) >= 0) {
            titles.insert(parseJson(text.mid(6, end - 6))["title"].toString());
            text.remove(0, end + 2);
            ++seen;
        }
        // Forty events leave ample room for both titles to turn up even if the picks are random.
        return seen >= 40;
    }, 10000));
    QCOMPARE(titles, (QSet<QString>{"early", "late"}));
}

void TestDemo::streamWithoutEvents()
{
    Fixture fx;
    fx.assets["events.json"] = "[]";
    auto data = fx.data();
    DemoClient client(*data, 2ms);
    auto reply = client.start(request("GET", "/api/stream"));
    QVERIFY(QTest::qWaitFor([&] { return reply->headReceived(); }, 5000));
    QCOMPARE(reply->status(), 200);
    // Forty milliseconds cover many ticks of 2 ms. With nothing to pick, the stream stays silent
    // but open, unlike the case where the asset is missing.
    QTest::qWait(40);
    QCOMPARE(reply->bytesAvailable(), 0);
    QVERIFY(!reply->isFinished());
}

void TestDemo::streamBufferBounded()
{
    // Nobody reads a streaming exchange: the buffer stops growing instead of filling memory.
    Fixture fx;
    // Each event is a little over 4000 bytes, so about seventeen of them reach 64 KiB and the
    // limit is hit quickly.
    fx.assets["events.json"] =
        R"([{"time":"2025-01-01T10:00:00Z","detail":")" + QByteArray(4000, 'x') + R"("}])";
    auto data = fx.data();
    DemoClient client(*data, 1ms);
    auto reply = client.start(request("GET", "/api/stream"), true);
    QVERIFY(QTest::qWaitFor([&] { return reply->bytesAvailable() >= 64 * 1024; }, 20000));
    const qint64 full = reply->bytesAvailable();
    QTest::qWait(50);
    // Some fifty ticks could have fired in the meantime, and not one of them may add a byte.
    QCOMPARE(reply->bytesAvailable(), full);
    reply->read(full / 2);
    // After the read about half is left. The margin of 1000 bytes is more than the odd byte of the
    // division, so only a newly added event can satisfy this: a full buffer pauses the stream and
    // does not end it.
    QVERIFY(QTest::qWaitFor([&] { return reply->bytesAvailable() > full / 2 + 1000; }, 5000));
}

void TestDemo::closeStopsStreams()
{
    Fixture fx;
    auto data = fx.data();
    DemoClient client(*data, 3ms);
    auto first = client.start(request("GET", "/api/stream"));
    auto second = client.start(request("GET", "/api/stream"));
    auto early = client.start(request("GET", "/api/stream"));  // closed before its head
    // Streams count from start(), before their heads are sent.
    QCOMPARE(client.openStreams(), 3);
    QVERIFY(QTest::qWaitFor([&] { return first->bytesAvailable() > 0 && second->bytesAvailable() > 0; }, 5000));
    // By now this stream may have received its head. It is dropped and started again so that
    // close() finds one without a head: the event loop does not run between the two calls.
    early.reset();
    early = client.start(request("GET", "/api/stream"));
    client.close();
    QCOMPARE(client.openStreams(), 0);
    for (auto *reply : {first.get(), second.get()}) {
        QVERIFY(reply->isFinished());
        QVERIFY(!reply->error());  // the body ends normally
        // Empties the buffers, so that the byte count after the wait shows only what arrived after
        // closing.
        reply->readAll();
    }
    QVERIFY(early->isFinished());
    // With no head received there is no answer to end normally, so closing is reported as a
    // network error. The two streams already under way end without one.
    QVERIFY(isA<NetworkError>(early->error()));
    // Ten intervals of 3 ms, enough for a timer left running to show itself.
    QTest::qWait(30);
    QCOMPARE(first->bytesAvailable() + second->bytesAvailable() + early->bytesAvailable(), 0);
    QVERIFY(!early->headReceived());

    const Answer after = send(client, "GET", "/api/overview");  // a closed transport answers nothing
    QVERIFY(isA<NetworkError>(after.error));
}

void TestDemo::abortAndDestroyStopStreams()
{
    Fixture fx;
    auto data = fx.data();
    // Held by pointer so that it can be destroyed before the replies it has started.
    auto client = std::make_unique<DemoClient>(*data, 3ms);
    auto aborted = client->start(request("GET", "/api/stream"));
    auto dropped = client->start(request("GET", "/api/stream"));
    auto kept = client->start(request("GET", "/api/stream"));
    QVERIFY(QTest::qWaitFor([&] { return aborted->headReceived() && dropped->headReceived(); }, 5000));
    QCOMPARE(client->openStreams(), 3);

    int changes = 0;
    QObject::connect(aborted.get(), &HttpReply::changed, [&] { ++changes; });
    aborted->abort();
    // The signal comes during abort() itself and only once; the later check of the same counter
    // shows that no tick brings another.
    QCOMPARE(changes, 1);
    QVERIFY(aborted->isFinished());
    QVERIFY(isA<NetworkError>(aborted->error()));
    aborted->readAll();
    // Destroying a reply ends its stream just as aborting does, so of the three only one is still
    // counted.
    dropped.reset();
    QCOMPARE(client->openStreams(), 1);
    QTest::qWait(30);
    QCOMPARE(aborted->bytesAvailable(), 0);
    QCOMPARE(changes, 1);

    client.reset();  // the transport goes away before the reply it handed out
    // Destroying the client finishes the replies still open but does not delete them: they belong
    // to the caller and can still be read.
    QVERIFY(kept->isFinished());
    QTest::qWait(20);
    kept->readAll();
    QTest::qWait(20);
    QCOMPARE(kept->bytesAvailable(), 0);
}

void TestDemo::abortBeforeAnswer()
{
    Fixture fx;
    auto data = fx.data();
    DemoClient client(*data);
    auto reply = client.start(request("GET", "/api/overview"));
    // The event loop has not run yet, so the answer is still waiting to be delivered at this
    // point.
    reply->abort();
    QVERIFY(reply->isFinished());
    QVERIFY(isA<NetworkError>(reply->error()));
    // Gives that delivery the chance to run; it must find the exchange over and leave the reply
    // with neither head nor body.
    QTest::qWait(20);
    QVERIFY(!reply->headReceived());
    QCOMPARE(reply->bytesAvailable(), 0);
}

QTEST_GUILESS_MAIN(TestDemo)
#include "test_demo.moc"
