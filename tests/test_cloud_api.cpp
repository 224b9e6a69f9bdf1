// The cloud client against a scripted HTTPS server on loopback.

#include <QTest>

#include "api_harness.h"
#include "base/errors.h"
#include "cloud/cloud_api.h"
#include "cloud_calls.h"
#include "https_server.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;

using cloudcalls::outcome;

// Runs the cloud client against a local HTTPS server that gives scripted answers, and checks both
// what the client returns or throws and what it puts on the wire. In the table tests, Qt Test
// calls the function with the _data suffix first, then the test of the same name once per row.
// Those tests typically build a server, build a client on its base address, and compare the string
// from outcome() with the expected column, so results and exceptions share one format. Timing
// tests shorten one limit and stage a slow answer. The last test checks how a pending call and a
// later call end after close().
class TestCloudApi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test function, so it precedes every HTTPS connection
    // made by the rows.
    void initTestCase() { HttpsServer::trust(); }

    void endpoints_data();
    void endpoints();
    void sendRules_data();
    void sendRules();
    void shapes_data();
    void shapes();
    void projectIds_data();
    void projectIds();
    void headTimeLimit_data();
    void headTimeLimit();
    void textExport_data();
    void textExport();
    void closeEndsEverything();
};

void TestCloudApi::endpoints_data() { cloudcalls::endpointRows(); }

void TestCloudApi::endpoints()
{
    // The factory leaves the base address and token to the shared row runner, which receives
    // ownership of the client through the unique_ptr.
    cloudcalls::runEndpointRow([](const QString &base, const QString &token) {
        return std::make_unique<CloudApi>(base, token);
    });
}

void TestCloudApi::sendRules_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    // Values must be streamed in the order and type of these columns. A plain literal is stored as
    // QString, so it fits this column, while the byte columns need an explicit QByteArray.
    QTest::addColumn<QString>("expected");

    const QByteArray json = "application/json";
    // With a success status, an empty body or one that isn't JSON gives null rather than an error;
    // the next two rows hold the same rule.
    QTest::newRow("200 empty") << 200 << json << QByteArray() << "[null]";
    QTest::newRow("204") << 204 << QByteArray() << QByteArray() << "[null]";
    QTest::newRow("200 not JSON") << 200 << QByteArray("text/html") << QByteArray("<p>ok</p>")
                                  << "[null]";
    QTest::newRow("200 bare number") << 200 << json << QByteArray("12") << "[12]";
    QTest::newRow("200 object") << 200 << json << QByteArray(R"({"ok":true})")
                                << R"([{"ok":true}])";
    // The bytes e9 and e0 are é and à in ISO-8859-1 but don't form valid UTF-8 here, so the row
    // passes only if the charset parameter is honoured.
    QTest::newRow("charset of the answer")
        << 200 << QByteArray("application/json; charset=ISO-8859-1")
        << QByteArray("{\"t\":\"d\xe9j\xe0\"}") << QString::fromUtf8(R"([{"t":"déjà"}])");
    QTest::newRow("403 with string error")
        << 403 << json << QByteArray(R"({"error":"Cet appareil n\u2019a plus acc\u00e8s."})")
        << QString::fromUtf8("ApiException 403 Cet appareil n’a plus accès.");
    QTest::newRow("502 HTML") << 502 << QByteArray("text/html")
                              << QByteArray("<html><body>Bad gateway</body></html>")
                              << "ApiException 502 Erreur 502";
    // Only a string under "error" in a top-level object becomes the message. A number, an array
    // around the object, HTML or an empty body falls back to "Erreur" plus the status.
    QTest::newRow("400 numeric error") << 400 << json << QByteArray(R"({"error":12})")
                                       << "ApiException 400 Erreur 400";
    QTest::newRow("422 error in an array") << 422 << json << QByteArray(R"([{"error":"x"}])")
                                           << "ApiException 422 Erreur 422";
    QTest::newRow("500 empty") << 500 << QByteArray() << QByteArray()
                               << "ApiException 500 Erreur 500";
}

void TestCloudApi::sendRules()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    // Declared before the client, the server is destroyed after it, so it outlives the client's
    // connections.
    HttpsServer server(testnet::fixedAnswer(status, body, contentType));
    CloudApi api(server.base(), cloudcalls::token);
    QCOMPARE(outcome(api, u"send:GET"_s), expected);
    // A GET without a body must not announce a content type, whatever the row's answer.
    QVERIFY(!server.requests().value(0).hasHeader("Content-Type"));
}

void TestCloudApi::shapes_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // A missing or null list reads as empty, but a list of the wrong type or with a wrong element
    // is a TypeError.
    QTest::newRow("projects: no member") << "projects" << 200 << QByteArray("{}") << "[]";
    QTest::newRow("projects: null") << "projects" << 200 << QByteArray(R"({"projects":null})")
                                    << "[]";
    QTest::newRow("projects: a number inside") << "projects" << 200
                                               << QByteArray(R"({"projects":[1]})") << "TypeError";
    QTest::newRow("projects: not a list") << "projects" << 200
                                          << QByteArray(R"({"projects":{"id":"a"}})") << "TypeError";
    // An empty body is read as null, not as {}, hence a TypeError here where the first row gives
    // an empty list.
    QTest::newRow("projects: empty body") << "projects" << 200 << QByteArray() << "TypeError";
    QTest::newRow("project without id reads as a format error")
        << "project" << 200 << QByteArray(R"({"app_url":"https://x.fr"})") << "TypeError";
    QTest::newRow("me: array") << "me" << 200 << QByteArray("[]") << "TypeError";
    // The content of a successful answer doesn't matter to this call: a word instead of a boolean
    // passes, and so does a 204.
    QTest::newRow("setWeekly: a word") << "weekly on" << 200 << QByteArray(R"({"weekly":"yes"})")
                                       << "nothing";
    QTest::newRow("setWeekly: empty") << "weekly on" << 204 << QByteArray() << "nothing";
    // A key of the wrong type inside a valid object reads as an empty string; only a non-object
    // answer raises an error.
    QTest::newRow("ciNewKey: a number") << "ciNewKey" << 200 << QByteArray(R"({"key":42})")
                                        << "key=";
    QTest::newRow("ciNewKey: not an object") << "ciNewKey" << 200 << QByteArray(R"("k")")
                                             << "TypeError";
    QTest::newRow("ci: not JSON") << "ci" << 200 << QByteArray("oops") << "TypeError";
    QTest::newRow("brandEvidence: null") << "brandEvidence" << 200 << QByteArray("null")
                                         << "TypeError";
    // For the overview, 404 and 405 mean "nothing there", even with an error message in the body.
    // Other failures, such as 401 and 500 below, still throw.
    QTest::newRow("overview 404") << "overview" << 404 << QByteArray() << "nothing";
    QTest::newRow("overview 405") << "overview" << 405 << QByteArray(R"({"error":"non"})")
                                  << "nothing";
    QTest::newRow("overview 500") << "overview" << 500 << QByteArray(R"({"error":"panne"})")
                                  << "ApiException 500 panne";
    QTest::newRow("overview 401") << "overview" << 401 << QByteArray() << "ApiException 401 Erreur 401";
    // Unlike "me", which rejects an array, the overview treats it as absent.
    QTest::newRow("overview array") << "overview" << 200 << QByteArray("[]") << "nothing";
    QTest::newRow("incident register absent") << "incidents" << 404 << QByteArray() << "nothing";
}

void TestCloudApi::shapes()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    HttpsServer server(testnet::fixedAnswer(status, body));
    CloudApi api(server.base(), cloudcalls::token);
    QCOMPARE(outcome(api, op), expected);
}

void TestCloudApi::projectIds_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("target");  // "" when nothing may be sent
    QTest::addColumn<QString>("expected");

    QTest::newRow("slash sent as it is") << "project a/b" << QByteArray("/api/projects/agence/vitrine")
                                         << "agence/vitrine";
    // Escaped, ? becomes %3F, # becomes %23 and % becomes %25, so none of them can start a query
    // or fragment. The result is still agence/vitrine because the server gives one fixed answer
    // for any path.
    QTest::newRow("query and fragment stay in the path")
        << "project ?#%" << QByteArray("/api/projects/a%3Fb%23c%25d") << "agence/vitrine";
    // Both this id and the dot segment must fail before anything is sent, which the empty target
    // tells the test to check.
    QTest::newRow("empty id") << "project empty" << QByteArray() << "FormatError";
    QTest::newRow("dot segment") << "project .." << QByteArray() << "FormatError";
}

void TestCloudApi::projectIds()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, target);
    QFETCH(QString, expected);

    HttpsServer server(testnet::fixedAnswer(200, R"({"id":"agence/vitrine"})"));
    CloudApi api(server.base(), cloudcalls::token);
    QCOMPARE(outcome(api, op), expected);
    if (target.isEmpty()) {
        // Gives a stray request time to arrive; counting at once could find zero merely because it
        // was still on its way.
        testnet::spin(50ms);
        QCOMPARE(server.requests().size(), 0);
    } else {
        QCOMPARE(server.requests().value(0).target, target);
    }
}

void TestCloudApi::headTimeLimit_data()
{
    QTest::addColumn<int>("headDelayMs");
    QTest::addColumn<int>("bodyStepMs");
    QTest::addColumn<QString>("expected");

    QTest::newRow("head too late") << 1500 << 0 << "TimeoutError";
    // Three parts 150 ms apart take at least 300 ms, beyond the 200 ms head limit, yet the call
    // succeeds: that limit stops counting once the head is in.
    QTest::newRow("head in time, slow body") << 0 << 150 << R"([{"projects":[]}])";
}

void TestCloudApi::headTimeLimit()
{
    QFETCH(int, headDelayMs);
    QFETCH(int, bodyStepMs);
    QFETCH(QString, expected);

    testnet::Staging staging;
    staging.headDelay = std::chrono::milliseconds(headDelayMs);
    // The cuts fall inside the key and before the value, so no part is valid JSON alone and the
    // client must join them.
    staging.parts = {R"({"proj)", R"(ects":)", R"([]})"};
    staging.step = std::chrono::milliseconds(bodyStepMs);
    HttpsServer server(testnet::stagedAnswer(staging));
    CloudLimits limits;
    limits.head = 200ms;
    CloudApi api(server.base(), cloudcalls::token, limits);
    QCOMPARE(outcome(api, u"send:GET"_s), expected);
}

void TestCloudApi::textExport_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bodyDelayMs");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("expected");

    const QByteArray csv = "text/csv; charset=ISO-8859-1";  // ignored: the export is UTF-8
    QTest::newRow("200") << 200 << 0 << csv << QString::fromUtf8("id;titre\nINC-7;Injection SQL – accès");
    // The export has its own failure text with the status in brackets, not the "Erreur 500" used
    // by the JSON calls.
    QTest::newRow("500") << 500 << 0 << csv << "ApiException 500 Export impossible (500)";
    QTest::newRow("404") << 404 << 0 << csv << "ApiException 404 Export impossible (404)";
    // The only part is held back 1500 ms, well past the 400 ms text limit set in the test.
    QTest::newRow("body too slow") << 200 << 1500 << csv << "TimeoutError";
}

void TestCloudApi::textExport()
{
    QFETCH(int, status);
    QFETCH(int, bodyDelayMs);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, expected);

    testnet::Staging staging;
    staging.status = status;
    staging.contentType = contentType;
    // UTF-8 bytes for the dash and è. A hex escape takes in every hex digit that follows, so a
    // letter from a to f right after one would need a split literal.
    staging.parts = {"id;titre\nINC-7;Injection SQL \xe2\x80\x93 acc\xc3\xa8s"};
    staging.step = std::chrono::milliseconds(bodyDelayMs);
    HttpsServer server(testnet::stagedAnswer(staging));
    CloudLimits limits;
    limits.text = 400ms;
    CloudApi api(server.base(), cloudcalls::token, limits);
    QCOMPARE(outcome(api, u"csv"_s), expected);
    const auto &r = server.requests().value(0);
    // These request checks run for every row, so failed and timed-out exports must have sent the
    // same request as the successful one.
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.target, QByteArray("/api/projects/boutique-lumen/incidents/export?format=csv&lang=fr"));
    QCOMPARE(r.header("Authorization"), "Bearer " + QByteArray(cloudcalls::token));
    QCOMPARE(r.header("X-Lang"), QByteArray("fr"));
    QVERIFY(!r.hasHeader("Accept"));
}

void TestCloudApi::closeEndsEverything()
{
    HttpsServer server([](Exchange &) {});  // never answers
    CloudApi api(server.base(), cloudcalls::token);
    const auto pending = testnet::leaveRunning(api.projects());
    // Waits until the request has reached the server, so that close() meets a call in flight and
    // not one still connecting.
    QTRY_COMPARE(server.requests().size(), 1);
    QVERIFY(!pending->done);
    api.close();
    // The call may end only after further turns of the event loop, so this polls instead of
    // checking once.
    QTRY_VERIFY(pending->done);
    QCOMPARE(pending->failure, u"NetworkError"_s);
    // The server must also see the connection drop; failing the call locally isn't enough.
    QTRY_COMPARE(server.peerClosures(), 1);
    // After close(), a new call fails with the same error, and the count below stays at 1 because
    // it never reaches the server.
    QCOMPARE(outcome(api, u"me"_s), u"NetworkError"_s);
    QCOMPARE(server.requests().size(), 1);
}

// Provides an event loop without a GUI. The moc include after it is needed because the Q_OBJECT
// class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestCloudApi)
#include "test_cloud_api.moc"
