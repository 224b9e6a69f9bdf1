// The shield client against a scripted HTTPS server on loopback.

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "api_harness.h"
#include "base/errors.h"
#include "demo/demo.h"
#include "https_server.h"
#include "shield/shield_api.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// The endpoints test spells the expected header out as Bearer k-123, so the key and that text have
// to change together.
constexpr auto kKey = "k-123";

using testnet::compactJson;
using testnet::compactValue;
using testnet::compactViews;

// Five places for the switches in the order throttle, challenge, block, ban, money, with a dash
// for off, then the quiet times and the offset: -CBN- 23:00-06:30 -120. The two times go in
// through one arg() call, so a percent sign in the first cannot be taken for a place marker.
QString prefsSummary(const Prefs &p)
{
    return QStringLiteral("%1%2%3%4%5 %6-%7 %8")
        .arg(p.throttle ? 'T' : '-')
        .arg(p.challenge ? 'C' : '-')
        .arg(p.block ? 'B' : '-')
        .arg(p.ban ? 'N' : '-')
        .arg(p.money ? 'M' : '-')
        .arg(p.quietFrom, p.quietTo)
        .arg(p.utcOffsetMinutes);
}

// One operation of the client by name, its result summed up as text.
QCoro::Task<QString> call(ShieldApi &api, QString name)
{
    // The name comes in by value, so the coroutine frame holds its own copy across each co_await.
    // api is a reference and must outlive the task.
    if (name == u"me")
        co_return compactJson(co_await api.me());
    // Calls without a result give ok, which shows in the tables that the task ran to its end
    // without throwing.
    if (name == u"test") {
        co_await api.test();
        co_return QStringLiteral("ok");
    }
    if (name == u"unpair") {
        co_await api.unpair();
        co_return QStringLiteral("ok");
    }
    if (name == u"savePrefs") {
        Prefs p;
        p.throttle = true;
        p.block = true;
        p.money = true;
        p.quietFrom = QStringLiteral("22:00");
        p.quietTo = QStringLiteral("07:00");
        p.utcOffsetMinutes = 60;
        // What is summed up is the value savePrefs() returns, not p, so a table can tell the
        // shield's answer from the preferences sent.
        co_return prefsSummary(co_await api.savePrefs(p));
    }
    if (name == u"pushToken") {
        co_await api.sendPushToken(QStringLiteral("tok-1"));
        co_return QStringLiteral("ok");
    }
    if (name == u"overview")
        co_return compactJson((co_await api.overview()).json());
    if (name == u"geo")
        co_return compactJson((co_await api.geo(QStringLiteral("15m"))).json());
    if (name == u"events")
        co_return compactViews(co_await api.events());
    if (name == u"actors")
        co_return compactViews(co_await api.actors());
    if (name == u"bans")
        co_return compactViews(co_await api.bans());
    if (name == u"ban") {
        co_await api.ban(QStringLiteral("203.0.113.9"), QStringLiteral("24h"));
        co_return QStringLiteral("ok");
    }
    if (name == u"unban") {
        co_await api.unban(QStringLiteral("2001:db8::7"));
        co_return QStringLiteral("ok");
    }
    if (name == u"approvals") {
        const auto a = co_await api.approvals();
        co_return a ? compactJson(a->json()) : QStringLiteral("nothing");
    }
    if (name == u"approve") {
        // The slash and the space force percent-encoding: the id has to arrive as the single
        // segment a%2Fb%20c.
        co_await api.decide(QStringLiteral("a/b c"), true);
        co_return QStringLiteral("ok");
    }
    if (name == u"reject") {
        co_await api.decide(QStringLiteral("r-1"), false);
        co_return QStringLiteral("ok");
    }
    if (name == u"internal")
        co_return compactViews(co_await api.internal());
    if (name == u"internalAccept") {
        co_await api.internalAccept(QStringLiteral("net 1"), QStringLiteral("cidr"),
                                    QStringLiteral("10.0.0.0/8"));
        co_return QStringLiteral("ok");
    }
    if (name == u"internalRelearn") {
        // No duration is passed here, yet the table expects 24h in the body: the client adds it.
        co_await api.internalRelearn(QStringLiteral("n2"));
        co_return QStringLiteral("ok");
    }
    if (name == u"internalValidate") {
        co_await api.internalValidate(QStringLiteral("n3"));
        co_return QStringLiteral("ok");
    }
    if (name == u"issuer") {
        const auto i = co_await api.issuer();
        co_return i ? compactJson(i->json()) : QStringLiteral("nothing");
    }
    if (name == u"incident")
        co_return compactJson((co_await api.incident(QStringLiteral("INC/1"))).json());
    if (name == u"worldMap")
        co_return co_await api.worldMap();
    if (name == u"csv")
        co_return co_await api.incidentsCsv();
    // The prefix is five characters long, so mid(5) leaves the method: send:PATCH gives PATCH. No
    // body is passed.
    if (name.startsWith(u"send:")) {
        // "send:METHOD"
        co_return compactValue(co_await api.send(name.mid(5).toLatin1(), QStringLiteral("/api/x")));
    }
    // Thrown inside the coroutine, so a misspelt name reaches the caller when the task is awaited,
    // not when call() returns.
    throw std::logic_error("unknown operation");
}

// One string for both outcomes lets a table keep results and failures in the same column: JSON,
// plain text or ok on success, otherwise the failure's name and details, as in ApiException 404
// Erreur 404.
QString outcome(ShieldApi &api, const QString &op) { return testnet::textOrFailure(call(api, op)); }

}  // namespace

class TestApi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this once before the test slots, so what trust() sets up is in place before the
    // first client connects.
    void initTestCase() { HttpsServer::trust(); }

    void endpoints_data();
    void endpoints();
    void sendRules_data();
    void sendRules();
    void shapes_data();
    void shapes();
    void optionalEndpoints_data();
    void optionalEndpoints();
    void headTimeLimit_data();
    void headTimeLimit();
    void unbanPath_data();
    void unbanPath();
    void textEndpoints_data();
    void textEndpoints();
    void closeAbortsInFlight();
    void droppedConnection_data();
    void droppedConnection();
    void postIsNeverSentTwice_data();
    void postIsNeverSentTwice();
    void concurrentRequests();
    void demoAddressUsesDemoTransport();
    void tokenNeverOverPlainHttp_data();
    void tokenNeverOverPlainHttp();
    void transportRefusesTokenOnly_data();
    void transportRefusesTokenOnly();
    void requestsShareOneKeptAliveConnection_data();
    void requestsShareOneKeptAliveConnection();
    void idleRequestConnectionIsClosedStreamStays();
    void streamsLeaveRequestsTheirConnections();
};

// A row fixes the whole exchange of one operation: method, encoded target, body, status and
// answer, then the text call() makes of the result. A bare literal becomes a QString, so the
// request columns wrap theirs in QByteArray.
void TestApi::endpoints_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");  // "" for none
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");

    const QByteArray none;
    QTest::newRow("me") << "me" << QByteArray("GET") << QByteArray("/api/me") << none << 200
                        << QByteArray(R"({"device":{"name":"PC","prefs":{}},"notifications":true})")
                        << R"({"device":{"name":"PC","prefs":{}},"notifications":true})";
    QTest::newRow("test") << "test" << QByteArray("POST") << QByteArray("/api/me/test") << none
                          << 204 << none << "ok";
    QTest::newRow("unpair") << "unpair" << QByteArray("DELETE") << QByteArray("/api/me") << none
                            << 204 << none << "ok";
    // The answer differs from the saved preferences in every switch but block, and in both times
    // and the offset, so the result can match only if it was read from the answer.
    QTest::newRow("savePrefs")
        << "savePrefs" << QByteArray("PUT") << QByteArray("/api/me/prefs")
        << QByteArray(R"({"throttle":true,"challenge":false,"block":true,"ban":false,"money":true,)"
                      R"("quiet_from":"22:00","quiet_to":"07:00","utc_offset_minutes":60})")
        << 200
        << QByteArray(R"({"throttle":false,"challenge":true,"block":true,"ban":true,"money":false,)"
                      R"("quiet_from":"23:00","quiet_to":"06:30","utc_offset_minutes":-120})")
        << "-CBN- 23:00-06:30 -120";
    QTest::newRow("push token") << "pushToken" << QByteArray("PUT")
                                << QByteArray("/api/me/push-token")
                                << QByteArray(R"({"push_token":"tok-1"})") << 204 << none << "ok";
    QTest::newRow("overview") << "overview" << QByteArray("GET") << QByteArray("/api/overview")
                              << none << 200 << QByteArray(R"({"requests":12})")
                              << R"({"requests":12})";
    QTest::newRow("geo") << "geo" << QByteArray("GET") << QByteArray("/api/geo?range=15m") << none
                         << 200 << QByteArray(R"({"range":"15m"})") << R"({"range":"15m"})";
    QTest::newRow("events") << "events" << QByteArray("GET") << QByteArray("/api/events") << none
                            << 200 << QByteArray(R"([{"id":"b"},{"id":"a"}])")
                            << R"([{"id":"b"},{"id":"a"}])";
    QTest::newRow("actors") << "actors" << QByteArray("GET") << QByteArray("/api/actors?limit=100")
                            << none << 200 << QByteArray(R"([{"actor":"1.2.3.4"}])")
                            << R"([{"actor":"1.2.3.4"}])";
    QTest::newRow("bans") << "bans" << QByteArray("GET") << QByteArray("/api/bans") << none << 200
                          << QByteArray(R"([])") << "[]";
    QTest::newRow("ban") << "ban" << QByteArray("POST") << QByteArray("/api/bans")
                         << QByteArray(R"({"actor":"203.0.113.9","duration":"24h"})") << 204
                         << none << "ok";
    QTest::newRow("unban") << "unban" << QByteArray("DELETE") << QByteArray("/api/bans/2001:db8::7")
                           << none << 204 << none << "ok";
    QTest::newRow("approvals") << "approvals" << QByteArray("GET") << QByteArray("/api/approvals")
                               << none << 200 << QByteArray(R"({"enabled":true,"items":[]})")
                               << R"({"enabled":true,"items":[]})";
    QTest::newRow("approve, id encoded")
        << "approve" << QByteArray("POST") << QByteArray("/api/approvals/a%2Fb%20c/approve") << none
        << 200 << QByteArray(R"({"ok":true})") << "ok";
    QTest::newRow("reject") << "reject" << QByteArray("POST")
                            << QByteArray("/api/approvals/r-1/reject") << none << 204 << none
                            << "ok";
    // The 7 is left out and the objects around it are kept. events() is stricter: one element that
    // is not an object fails the whole list, as the shapes table shows.
    QTest::newRow("internal") << "internal" << QByteArray("GET") << QByteArray("/api/internal")
                              << none << 200 << QByteArray(R"([{"name":"lan"},7,{"name":"vpn"}])")
                              << R"([{"name":"lan"},{"name":"vpn"}])";
    QTest::newRow("internalAccept")
        << "internalAccept" << QByteArray("POST") << QByteArray("/api/internal/net%201/accept")
        << QByteArray(R"({"kind":"cidr","value":"10.0.0.0/8"})") << 204 << none << "ok";
    QTest::newRow("internalRelearn")
        << "internalRelearn" << QByteArray("POST") << QByteArray("/api/internal/n2/relearn")
        << QByteArray(R"({"duration":"24h"})") << 204 << none << "ok";
    QTest::newRow("internalValidate")
        << "internalValidate" << QByteArray("POST") << QByteArray("/api/internal/n3/validate")
        << none << 204 << none << "ok";
    QTest::newRow("issuer") << "issuer" << QByteArray("GET") << QByteArray("/api/issuer") << none
                            << 200 << QByteArray(R"({"enabled":true})") << R"({"enabled":true})";
    QTest::newRow("incident route") << "incident" << QByteArray("GET")
                                    << QByteArray("/api/incidents/INC%2F1") << none << 200
                                    << QByteArray(R"({"id":"INC/1"})") << R"({"id":"INC/1"})";
}

void TestApi::endpoints()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);

    // server is declared before api and so is destroyed after it: the client is gone before its
    // server goes away.
    HttpsServer server(testnet::fixedAnswer(status, answer));
    ShieldApi api(server.base(), kKey);
    QCOMPARE(outcome(api, op), result);
    testnet::checkOnlyRequest(server, {method, target, body, "Bearer k-123", {{"Accept", "application/json"}}});
}

// send() returns a value or nothing, and the expected texts show a value wrapped in an array. That
// keeps JSON null, shown as [null], apart from no value at all, shown as nothing.
void TestApi::sendRules_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const QByteArray json = "application/json";
    QTest::newRow("204 to a POST") << QByteArray("POST") << 204 << QByteArray() << QByteArray()
                                   << "nothing";
    QTest::newRow("200 empty") << QByteArray("GET") << 200 << json << QByteArray() << "nothing";
    QTest::newRow("200 object") << QByteArray("GET") << 200 << json << QByteArray(R"({"a":[1]})")
                                << R"([{"a":[1]}])";
    QTest::newRow("200 bare value") << QByteArray("GET") << 200 << json << QByteArray("42")
                                    << "[42]";
    QTest::newRow("200 JSON null") << QByteArray("GET") << 200 << json << QByteArray("null")
                                   << "[null]";
    // A successful status with a body that is not JSON counts as no value, not as a failure. A
    // typed call such as events() raises a TypeError for the same kind of body.
    QTest::newRow("200 not JSON") << QByteArray("GET") << 200 << QByteArray("text/plain")
                                  << QByteArray("all good") << "nothing";
    QTest::newRow("201 to a PATCH") << QByteArray("PATCH") << 201 << json
                                    << QByteArray(R"({"id":"x"})") << R"([{"id":"x"}])";
    // The byte E9 is é in ISO-8859-1 and is not valid UTF-8 at this spot, so the declared charset
    // has to be honoured. The next row has the same letter as the two UTF-8 bytes C3 A9.
    QTest::newRow("charset named") << QByteArray("GET") << 200
                                   << QByteArray("application/json; charset=ISO-8859-1")
                                   << QByteArray("{\"name\":\"caf\xe9\"}")
                                   << QString::fromUtf8(R"([{"name":"café"}])");
    QTest::newRow("no charset means UTF-8") << QByteArray("GET") << 200 << json
                                            << QByteArray("{\"name\":\"caf\xc3\xa9\"}")
                                            << QString::fromUtf8(R"([{"name":"café"}])");
    // The message comes from the error field when that is a string. The raw literal holds the
    // escapes as text, so it is the JSON parser that turns them into accented letters.
    QTest::newRow("400 with string error")
        << QByteArray("POST") << 400 << json
        << QByteArray(R"({"error":"Adresse d\u00e9j\u00e0 bannie"})")
        << QString::fromUtf8("ApiException 400 Adresse déjà bannie");
    QTest::newRow("502 HTML") << QByteArray("GET") << 502 << QByteArray("text/html")
                              << QByteArray("<html><body>Bad gateway</body></html>")
                              << "ApiException 502 Erreur 502";
    // A number, a null or an array in place of an error string falls back to Erreur and the
    // status, the same text an HTML or empty body gets.
    QTest::newRow("400 numeric error") << QByteArray("GET") << 400 << json
                                       << QByteArray(R"({"error":12})")
                                       << "ApiException 400 Erreur 400";
    QTest::newRow("500 null error") << QByteArray("GET") << 500 << json
                                    << QByteArray(R"({"error":null})")
                                    << "ApiException 500 Erreur 500";
    QTest::newRow("404 empty") << QByteArray("DELETE") << 404 << QByteArray() << QByteArray()
                               << "ApiException 404 Erreur 404";
    QTest::newRow("401 revoked") << QByteArray("GET") << 401 << json
                                 << QByteArray(R"({"error":"device revoked"})")
                                 << "ApiException 401 device revoked";
    QTest::newRow("error array body") << QByteArray("GET") << 409 << json
                                      << QByteArray(R"(["error"])")
                                      << "ApiException 409 Erreur 409";
}

void TestApi::sendRules()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    HttpsServer server(testnet::fixedAnswer(status, body, contentType));
    ShieldApi api(server.base(), kKey);
    QCOMPARE(outcome(api, QStringLiteral("send:") + QString::fromLatin1(method)), expected);
    // value(0) gives an empty record when nothing arrived, so a missing request fails the
    // comparison instead of reading past the list.
    QCOMPARE(server.requests().value(0).method, method);
    // No body was given, so no Content-Type may be sent either, whatever the method.
    QVERIFY(!server.requests().value(0).hasHeader("Content-Type"));
}

// Here the status is 200 and only the shape is wrong. These endpoints have no fallback, so an
// empty body, broken JSON or the wrong kind of JSON ends in TypeError rather than an empty result.
void TestApi::shapes_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    QTest::newRow("events: not JSON") << "events" << QByteArray("oops") << "TypeError";
    QTest::newRow("events: object") << "events" << QByteArray(R"({"items":[]})") << "TypeError";
    QTest::newRow("events: non-object element") << "events" << QByteArray(R"([{"id":"a"},3])")
                                                << "TypeError";
    QTest::newRow("bans: empty body") << "bans" << QByteArray() << "TypeError";
    QTest::newRow("overview: array") << "overview" << QByteArray("[]") << "TypeError";
    QTest::newRow("me: not JSON") << "me" << QByteArray("<html>") << "TypeError";
    QTest::newRow("savePrefs: empty") << "savePrefs" << QByteArray() << "TypeError";
}

void TestApi::shapes()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    HttpsServer server(testnet::fixedAnswer(200, body));
    ShieldApi api(server.base(), kKey);
    QCOMPARE(outcome(api, op), expected);
}

// A 404 or 405 is read as an endpoint the shield does not offer and gives nothing, or [] for
// internal. Other failures, such as 401 or 500, still come through as ApiException, so a refused
// key or a server error is not hidden.
void TestApi::optionalEndpoints_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    QTest::newRow("approvals 404") << "approvals" << 404 << QByteArray() << "nothing";
    QTest::newRow("approvals 405") << "approvals" << 405 << QByteArray(R"({"error":"x"})")
                                   << "nothing";
    QTest::newRow("approvals 500") << "approvals" << 500 << QByteArray(R"({"error":"panne"})")
                                   << "ApiException 500 panne";
    QTest::newRow("approvals 401") << "approvals" << 401 << QByteArray() << "ApiException 401 Erreur 401";
    // A 200 with the wrong shape is treated like a missing endpoint here, where events() or
    // overview() would throw TypeError.
    QTest::newRow("approvals array") << "approvals" << 200 << QByteArray("[]") << "nothing";
    QTest::newRow("internal 405") << "internal" << 405 << QByteArray() << "[]";
    QTest::newRow("internal 404") << "internal" << 404 << QByteArray() << "[]";
    QTest::newRow("internal object") << "internal" << 200 << QByteArray(R"({"name":"lan"})")
                                     << "[]";
    QTest::newRow("internal 502") << "internal" << 502 << QByteArray() << "ApiException 502 Erreur 502";
    QTest::newRow("issuer 404") << "issuer" << 404 << QByteArray() << "nothing";
    QTest::newRow("issuer not JSON") << "issuer" << 200 << QByteArray("down") << "nothing";
    QTest::newRow("issuer 503") << "issuer" << 503 << QByteArray() << "ApiException 503 Erreur 503";
}

void TestApi::optionalEndpoints()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    HttpsServer server(testnet::fixedAnswer(status, body));
    ShieldApi api(server.base(), kKey);
    QCOMPARE(outcome(api, op), expected);
}

void TestApi::headTimeLimit_data()
{
    QTest::addColumn<int>("headDelayMs");
    QTest::addColumn<int>("bodyStepMs");  // gap between body chunks after the head
    QTest::addColumn<QString>("expected");

    // The head needs 2500 ms against a limit of 1000 ms, so the call gives up before the answer
    // begins.
    QTest::newRow("head too late") << 2500 << 0 << "TimeoutError";
    // The body takes longer than the head's limit (1.6 s), yet the limit stays out of it.
    QTest::newRow("head in time, slow body") << 0 << 400 << R"([{"events":[1,2,3]}])";
}

void TestApi::headTimeLimit()
{
    QFETCH(int, headDelayMs);
    QFETCH(int, bodyStepMs);
    QFETCH(QString, expected);

    testnet::Staging staging;
    staging.headDelay = std::chrono::milliseconds(headDelayMs);
    // The cuts fall inside the JSON, after the key and in the middle of the array, so the value
    // can be parsed only once the last part has arrived: {"events":[1,2,3]}.
    staging.parts = {R"({"events")", R"(:[1,)", R"(2,3]})"};
    staging.step = std::chrono::milliseconds(bodyStepMs);
    HttpsServer server(testnet::stagedAnswer(staging));
    ShieldApi::Limits limits;
    limits.head = 1000ms;  // room for the connection on a loaded machine
    ShieldApi api(server.base(), kKey, limits);
    QCOMPARE(outcome(api, QStringLiteral("send:GET")), expected);
}

void TestApi::unbanPath_data()
{
    QTest::addColumn<QString>("actor");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("IPv6 keeps its colons") << "2001:db8:85a3::8a2e:370:7334"
                                           << QByteArray("/api/bans/2001:db8:85a3::8a2e:370:7334");
    QTest::newRow("IPv4") << "198.51.100.23" << QByteArray("/api/bans/198.51.100.23");
    QTest::newRow("fingerprint") << "fp:3f9a0c" << QByteArray("/api/bans/fp:3f9a0c");
    // Text that would change the shape of the address stays inside the last segment.
    QTest::newRow("slash and query") << "a/../me?x#y" << QByteArray("/api/bans/a%2F..%2Fme%3Fx%23y");
}

void TestApi::unbanPath()
{
    QFETCH(QString, actor);
    QFETCH(QByteArray, target);

    HttpsServer server(testnet::fixedAnswer(204, {}));
    ShieldApi api(server.base(), kKey);
    testnet::await(api.unban(actor));
    QCOMPARE(server.requests().value(0).method, QByteArray("DELETE"));
    QCOMPARE(server.requests().value(0).target, target);
}

// The map is fetched without the token and the export with it. The token column also stands for
// the Accept header, since the two are sent or left out together.
void TestApi::textEndpoints_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bodyDelayMs");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("token");
    QTest::addColumn<QString>("expected");

    QTest::newRow("map") << "worldMap" << 200 << 0 << QByteArray("/assets/world.svg") << false
                         << "<svg>é</svg>";
    QTest::newRow("map 404") << "worldMap" << 404 << 0 << QByteArray("/assets/world.svg") << false
                             << "ApiException 404 Carte indisponible";
    // The body delay is 1500 ms against a limit of 400 ms. The head limit is 5 s, so the timeout
    // comes from the limit on the whole answer.
    QTest::newRow("map body too slow") << "worldMap" << 200 << 1500
                                       << QByteArray("/assets/world.svg") << false << "TimeoutError";
    QTest::newRow("csv") << "csv" << 200 << 0
                         << QByteArray("/api/incidents/export?format=csv&lang=fr") << true
                         << "<svg>é</svg>";
    QTest::newRow("csv 500") << "csv" << 500 << 0
                             << QByteArray("/api/incidents/export?format=csv&lang=fr") << true
                             << "ApiException 500 Export impossible (500)";
    QTest::newRow("csv body too slow") << "csv" << 200 << 1500
                                       << QByteArray("/api/incidents/export?format=csv&lang=fr")
                                       << true << "TimeoutError";
}

void TestApi::textEndpoints()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(int, bodyDelayMs);
    QFETCH(QByteArray, target);
    QFETCH(bool, token);
    QFETCH(QString, expected);

    testnet::Staging staging;
    staging.status = status;
    staging.contentType = "text/plain";
    // The two escaped bytes are é in UTF-8, and the content type names no charset, so the é in the
    // expected text shows that UTF-8 is the default for plain text too.
    staging.parts = {"<svg>\xc3\xa9</svg>"};
    staging.step = std::chrono::milliseconds(bodyDelayMs);
    HttpsServer server(testnet::stagedAnswer(staging));
    ShieldApi::Limits limits;
    limits.head = 5s;  // the whole-answer limits are the ones under test
    limits.map = 400ms;
    limits.text = 400ms;
    ShieldApi api(server.base(), kKey, limits);
    QCOMPARE(outcome(api, op), expected);
    const auto &r = server.requests().value(0);
    QCOMPARE(r.target, target);
    QCOMPARE(r.hasHeader("Authorization"), token);
    QCOMPARE(r.hasHeader("Accept"), token);
}

void TestApi::closeAbortsInFlight()
{
    HttpsServer server([](Exchange &) {});  // never answers
    ShieldApi api(server.base(), kKey);

    // Two requests in flight; close() ends both with a network error.
    const auto r1 = testnet::leaveRunning(api.overview());
    const auto r2 = testnet::leaveRunning(api.overview());
    // Both requests must have reached the server first; otherwise close() might end calls that had
    // not been sent, and the two closures expected below would not come.
    QTRY_COMPARE(server.requests().size(), 2);
    QVERIFY(!r1->done && !r2->done);
    api.close();
    // The tasks need not be finished when close() returns, so the test lets the event loop run
    // until both are done.
    QTRY_VERIFY(r1->done && r2->done);
    QCOMPARE(r1->failure, QStringLiteral("NetworkError"));
    QCOMPARE(r2->failure, QStringLiteral("NetworkError"));
    QTRY_COMPARE(server.peerClosures(), 2);

    // A closed client does not send anything more.
    QCOMPARE(outcome(api, QStringLiteral("overview")), QStringLiteral("NetworkError"));
    QCOMPARE(server.requests().size(), 2);
}

void TestApi::droppedConnection_data()
{
    QTest::addColumn<bool>("afterHead");
    QTest::newRow("before the head") << false;
    QTest::newRow("in the body") << true;
}

void TestApi::droppedConnection()
{
    QFETCH(bool, afterHead);
    HttpsServer server([=](Exchange &ex) {
        if (afterHead) {
            // Head and first chunk go out, then 100 ms pass before the drop so that they can
            // arrive. The client is left with the start of an object, which must end as a
            // NetworkError, not as a parse failure.
            ex.begin(200, {{"Content-Type", "application/json"}});
            ex.chunk(R"({"requests":)");
            ex.after(100ms, [&ex] { ex.drop(); });
        } else {
            ex.drop();
        }
    });
    ShieldApi api(server.base(), kKey);
    QCOMPARE(outcome(api, QStringLiteral("overview")), QStringLiteral("NetworkError"));
}

void TestApi::postIsNeverSentTwice_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("withBody");
    QTest::newRow("POST") << QByteArray("POST") << true;
    QTest::newRow("POST without a body") << QByteArray("POST") << false;
    QTest::newRow("PATCH") << QByteArray("PATCH") << true;
}

// A connection that closes before the answer must not make the network layer send a decision
// again: the shield would approve twice.
void TestApi::postIsNeverSentTwice()
{
    QFETCH(QByteArray, method);
    QFETCH(bool, withBody);
    // Declared before the server because the handler holds a reference to it and may run as long
    // as the server exists.
    int received = 0;
    HttpsServer server([&](Exchange &ex) {
        ++received;
        ex.drop();
    });
    ShieldApi api(server.base(), kKey);
    const QString failure = testnet::describeFailure([&]() -> std::exception_ptr {
        try {
            testnet::await(api.send(method, QStringLiteral("/api/approvals/a1/approve"),
                                    withBody ? std::optional<QByteArray>("{}") : std::nullopt));
        } catch (...) {
            return std::current_exception();
        }
        return {};
    }());
    QCOMPARE(failure, QStringLiteral("NetworkError"));
    // A repeated request would come a little later, so the count is read only after 300 ms of
    // running the event loop.
    QTest::qWait(300);
    QCOMPARE(received, 1);
}

void TestApi::concurrentRequests()
{
    // Answers come back in the reverse order of the requests; each call gets its own.
    QList<QPointer<Exchange>> waiting;
    HttpsServer server([&](Exchange &ex) {
        // Nothing is answered until the third request is in, so a client that sent them one by one
        // would hang here. QPointer turns null if an Exchange is deleted meanwhile.
        waiting.append(&ex);
        if (waiting.size() == 3) {
            for (qsizetype i = waiting.size() - 1; i >= 0; --i) {
                // path() leaves out the query: geo is requested with a range, yet its answer says
                // /api/geo.
                const QByteArray path = waiting[i]->request().path();
                waiting[i]->json(200, "{\"path\":\"" + path + "\"}");
            }
        }
    });
    ShieldApi api(server.base(), kKey);
    auto all = [](ShieldApi &a) -> QCoro::Task<QString> {
        // A QCoro task starts running as soon as it is created, so all three requests are under
        // way before the first co_await. Awaiting each call directly would send them in turn, and
        // the server would wait in vain for a third.
        auto o = a.overview();
        auto g = a.geo(QStringLiteral("1h"));
        auto i = a.issuer();
        const QString first = compactJson((co_await o).json());
        const QString second = compactJson((co_await g).json());
        const auto third = co_await i;
        co_return first + second + compactJson(third->json());
    };
    QCOMPARE(testnet::await(all(api)),
             QStringLiteral(R"({"path":"/api/overview"}{"path":"/api/geo"}{"path":"/api/issuer"})"));
}

void TestApi::demoAddressUsesDemoTransport()
{
    // No server listens: the answers can only come from the built-in data.
    ShieldApi api(demoOrigin(), QStringLiteral("mnpq"));
    const Overview o = testnet::await(api.overview());
    QCOMPARE(o.uptime(), QStringLiteral("6j 4h"));
    // Sixteen characters are exactly ApiException 403, so the wording after the status stays out
    // of the test. The demo refuses an approval, while reading the overview works.
    QCOMPARE(outcome(api, QStringLiteral("approve")).left(16), QStringLiteral("ApiException 403"));
}

// A plain TCP listener on loopback that counts the connections it is offered.
struct PlainListener {
    QTcpServer server;
    int connections = 0;
    PlainListener()
    {
        // The lambda holds this, so the object must stay where it is; the QTcpServer member
        // already prevents copying and moving. One signal may stand for several sockets, hence the
        // loop until none is pending.
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++connections;
                s->deleteLater();
            }
        });
        // With no port given the system picks a free one, which base() reads back. A constructor
        // cannot fail a QtTest check for its caller, so a failed listen ends the program.
        if (!server.listen(QHostAddress::LocalHost))
            qFatal("cannot listen on loopback");
    }
    QString base(const QString &scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.serverPort());
    }
};

void TestApi::tokenNeverOverPlainHttp_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("op");
    // Three schemes by six operations make 18 rows. The upper-case HTTP checks that the refusal
    // does not depend on how the scheme is written, and ws that it covers more than http.
    for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("HTTP"), QStringLiteral("ws")}) {
        for (const QString &op : {QStringLiteral("overview"), QStringLiteral("me"), QStringLiteral("send:POST"),
                                 QStringLiteral("approvals"), QStringLiteral("csv"), QStringLiteral("stream")})
            QTest::newRow(qPrintable(scheme + u' ' + op)) << scheme << op;
    }
}

void TestApi::tokenNeverOverPlainHttp()
{
    QFETCH(QString, scheme);
    QFETCH(QString, op);
    PlainListener listener;
    // A pairing record edited by hand: the address lost its https.
    ShieldApi api(listener.base(scheme), QStringLiteral("secret-bearer"));
    std::exception_ptr error;
    if (op == u"stream") {
        bool opened = false;
        // A stream sends its request with the first next(), so that is where the refusal appears;
        // the callback must not have run by then.
        const auto stream = api.stream([&opened] { opened = true; });
        error = testnet::failure(stream->next());
        QVERIFY(!opened);
    } else {
        QString result;
        error = testnet::failure([](ShieldApi &a, QString o, QString &out) -> QCoro::Task<void> {
            out = co_await call(a, o);
        }(api, op, result));
    }
    QVERIFY2(error, "the request went through");
    try {
        // Rethrowing is the way to learn the type inside an exception_ptr. Only
        // InsecureAddressError passes; a NetworkError from a failed connection would be reported
        // as another failure.
        std::rethrow_exception(error);
    } catch (const InsecureAddressError &e) {
        QCOMPARE(e.message(), QString::fromUtf8(u8"Adresse sans HTTPS : rien n’a été envoyé."));
    } catch (...) {
        QFAIL(qPrintable(QStringLiteral("another failure: ") + describeException(std::current_exception())));
    }
    // Give a connection that was started anyway the time to arrive.
    QTest::qWait(50);
    QCOMPARE(listener.connections, 0);
}

// The transport has its own check below ShieldApi, and it looks for the token header without
// regard to case: HTTP header names are case-insensitive, so authorization carries the same secret
// as Authorization.
void TestApi::transportRefusesTokenOnly_data()
{
    QTest::addColumn<QByteArray>("header");  // "" for none
    QTest::addColumn<bool>("refused");
    QTest::newRow("Authorization") << QByteArray("Authorization") << true;
    QTest::newRow("lower-case authorization") << QByteArray("authorization") << true;
    QTest::newRow("no token") << QByteArray() << false;
    QTest::newRow("another header") << QByteArray("Accept") << false;
}

void TestApi::transportRefusesTokenOnly()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, refused);
    PlainListener listener;
    const std::unique_ptr<Transport> transport = newNetworkTransport();
    HttpRequest request;
    request.url = QUrl(listener.base(QStringLiteral("http")) + QStringLiteral("/assets/world.svg"));
    if (!header.isEmpty())
        request.headers.emplaceBack(header, "Bearer k");
    const std::unique_ptr<HttpReply> reply = transport->start(request);
    if (refused) {
        // The refusal has to be complete when start() returns; the event loop has not run since.
        QVERIFY(reply->isFinished());
        bool insecure = false;
        try {
            std::rethrow_exception(reply->error());
        } catch (const InsecureAddressError &) {
            insecure = true;
        } catch (...) {
        }
        QVERIFY(insecure);
        QTest::qWait(50);
        QCOMPARE(listener.connections, 0);
    } else {
        // Nothing secret in it: a plain request may go (the map is fetched without the token).
        QTRY_VERIFY_WITH_TIMEOUT(listener.connections >= 1, 5000);
    }
}

namespace {

// A kept-alive shield: its stream stays open, every other path gets a small JSON answer.
std::unique_ptr<HttpsServer> keptAliveShield()
{
    auto server = std::make_unique<HttpsServer>([](Exchange &ex) {
        const QByteArray path = ex.request().path();
        // begin() without an end leaves the response open, as an event stream needs. events and
        // bans get an array because an object there would raise a TypeError; the object for the
        // other GET requests suits me, overview and approvals alike.
        if (path == "/api/stream")
            ex.begin(200, {{"Content-Type", "text/event-stream"}});
        else if (path == "/api/events" || path == "/api/bans")
            ex.json(200, "[]");
        else if (ex.request().method == "GET")
            ex.json(200, R"({"enabled":true,"items":[],"incidents":[]})");
        else
            ex.respond(204);
    });
    // Without keep-alive each request would need a connection of its own, and the connection
    // counts in the tests below would not hold.
    server->setKeepAlive(true);
    return server;
}

// Opens the stream (its first next() sends the request) and waits until the server holds it.
QCoro::Task<std::optional<ShieldEvent>> openStream(ShieldStream &stream, HttpsServer &server, int streamsBefore)
{
    // The task is started and handed back unfinished. It stays pending while the shield sends no
    // event, so the caller must keep it and await it after cancelling the stream.
    auto first = stream.next();
    const auto streams = [&] {
        int n = 0;
        for (const auto &r : server.requests())
            n += r.path() == "/api/stream" ? 1 : 0;
        return n;
    };
    // Counting from streamsBefore makes the wait apply to this stream and not to an earlier one.
    // QVERIFY does not fit a function that returns a value, so a timeout only warns and the
    // caller's own checks decide.
    if (!QTest::qWaitFor([&] { return streams() > streamsBefore; }, 5000))
        qWarning("the stream did not reach the server");
    return first;
}

}  // namespace

void TestApi::requestsShareOneKeptAliveConnection_data()
{
    QTest::addColumn<QStringList>("ops");
    QTest::newRow("the watcher's poll") << QStringList{u"me"_s, u"approvals"_s, u"events"_s};
    // GET, POST and DELETE are mixed, so an action with a body or a 204 answer must leave the
    // connection usable for the next request.
    QTest::newRow("actions among loads")
        << QStringList{u"overview"_s, u"ban"_s, u"unban"_s, u"approve"_s, u"bans"_s};
}

void TestApi::requestsShareOneKeptAliveConnection()
{
    QFETCH(QStringList, ops);
    const auto server = keptAliveShield();
    ShieldApi api(server->base(), kKey);
    for (const QString &op : ops) {
        const QString result = outcome(api, op);
        QVERIFY2(result == u"ok"_s || result.startsWith(u'{') || result.startsWith(u'['),
                 qPrintable(op + u": "_s + result));
    }
    // One after the other, each on the connection the first one opened.
    QCOMPARE(server->requests().size(), ops.size());
    QCOMPARE(server->connections(), 1);
    // A Connection: close header would ask the server to end the connection after the answer and
    // defeat the reuse.
    for (const auto &request : server->requests())
        QVERIFY2(request.header("Connection").compare("close", Qt::CaseInsensitive) != 0,
                 request.target.constData());
}

void TestApi::idleRequestConnectionIsClosedStreamStays()
{
    const auto server = keptAliveShield();
    ShieldApi api(server->base(), kKey);
    const auto stream = api.stream({});
    auto pending = openStream(*stream, *server, 0);
    // The keys come back sorted, incidents before items, although the server writes items first: a
    // QJsonObject keeps its keys in order.
    QCOMPARE(outcome(api, u"me"_s), uR"({"enabled":true,"incidents":[],"items":[]})"_s);
    QCOMPARE(server->openConnections(), 2);

    // Between two polls only the stream's connection stays; the request's closes cleanly.
    QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), 1, 10000);
    // Closing an idle connection must leave this count at 0, whereas the requests cut off by
    // close() in closeAbortsInFlight raise it to 2.
    QCOMPARE(server->peerClosures(), 0);
    // The stream was opened first, and openStream() waited for it, so the first exchange is the
    // stream's.
    QVERIFY(server->exchanges().constFirst() && server->exchanges().constFirst()->connected());

    // The next poll opens one again.
    QCOMPARE(outcome(api, u"approvals"_s), uR"({"enabled":true,"incidents":[],"items":[]})"_s);
    // Three in all: the stream's, the one closed while idle and the new one.
    QCOMPARE(server->connections(), 3);
    stream->cancel();
    // Cancelling ends the pending next() with an empty optional and no exception. A task can be
    // moved but not copied, hence std::move.
    QCOMPARE(testnet::await(std::move(pending)).has_value(), false);
}

void TestApi::streamsLeaveRequestsTheirConnections()
{
    // One manager opens at most six HTTP/1.1 connections to a host: six open streams must not
    // leave a request of the same shield waiting for one of them to end.
    const auto server = keptAliveShield();
    ShieldApi api(server->base(), kKey);
    // Held through unique_ptr so that a stream keeps its address while the vector grows; its
    // pending task was started on that object.
    std::vector<std::unique_ptr<ShieldStream>> streams;
    std::vector<QCoro::Task<std::optional<ShieldEvent>>> pending;
    for (int i = 0; i < 6; ++i) {
        streams.push_back(api.stream({}));
        // i streams are already open at this point, so the wait is for number i + 1.
        pending.push_back(openStream(*streams.back(), *server, i));
    }
    QCOMPARE(server->openConnections(), 6);
    // This has to finish while the six streams are still open, so it needs a connection outside
    // their limit. If requests and streams shared one manager, it would wait until a stream was
    // cancelled, which happens only afterwards.
    QCOMPARE(testnet::textOrFailure(call(api, u"me"_s)), uR"({"enabled":true,"incidents":[],"items":[]})"_s);
    for (auto &s : streams)
        s->cancel();
    for (auto &p : pending)
        QCOMPARE(testnet::await(std::move(p)).has_value(), false);
}

QTEST_GUILESS_MAIN(TestApi)
#include "test_api.moc"
