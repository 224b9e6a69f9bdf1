// The cloud client against a scripted HTTPS server on loopback.

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "base/errors.h"
#include "cloud/cloud_api.h"
#include "https_server.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

constexpr auto kToken = "ctok-atelier-brise";

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString compactValue(const QJsonValue &v)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}

QString ids(const QList<CloudProject> &projects)
{
    QStringList out;
    for (const CloudProject &p : projects)
        out << p.id();
    return u"["_s + out.join(u',') + u"]"_s;
}

// One operation of the client by name, its result summed up as text.
QCoro::Task<QString> call(CloudApi &api, QString name)
{
    const QString id = u"boutique-lumen"_s;
    const auto ok = u"ok"_s;
    if (name == u"me")
        co_return compact(co_await api.me());
    if (name == u"unpair") {
        co_await api.unpair();
        co_return ok;
    }
    if (name == u"weekly on" || name == u"weekly off") {
        const auto w = co_await api.setWeekly(name == u"weekly on");
        co_return w ? (*w ? u"true"_s : u"false"_s) : u"nothing"_s;
    }
    if (name == u"test") {
        co_await api.test();
        co_return ok;
    }
    if (name == u"overview") {
        const auto o = co_await api.overview();
        co_return o ? compact(o->json()) : u"nothing"_s;
    }
    if (name == u"projects")
        co_return ids(co_await api.projects());
    if (name == u"project")
        co_return (co_await api.project(id)).id();
    if (name == u"project a/b")
        co_return (co_await api.project(u"agence/vitrine"_s)).id();
    if (name == u"project ?#%")
        co_return (co_await api.project(u"a?b#c%d"_s)).id();
    if (name == u"project empty")
        co_return (co_await api.project(QString())).id();
    if (name == u"project ..")
        co_return (co_await api.project(u"../me"_s)).id();
    if (name == u"activity")
        co_return QString::number((co_await api.activity(id)).total());
    if (name == u"setOrigin") {
        co_await api.setOrigin(id, u"https://api.boutique-lumen.fr"_s);
        co_return ok;
    }
    if (name == u"setOrigin default") {
        co_await api.setOrigin(id, QString());
        co_return ok;
    }
    if (name == u"checkOrigin") {
        co_await api.checkOrigin(id);
        co_return ok;
    }
    if (name == u"setDomain") {
        co_await api.setDomain(id, u"boutique-lumen.fr"_s);
        co_return ok;
    }
    if (name == u"checkDomain") {
        co_await api.checkDomain(id);
        co_return ok;
    }
    if (name == u"setMode") {
        co_await api.setMode(id, u"enforce"_s);
        co_return ok;
    }
    if (name == u"setAlerts") {
        co_await api.setAlerts(id, false);
        co_return ok;
    }
    if (name == u"rescan") {
        co_await api.rescan(id);
        co_return ok;
    }
    if (name == u"ci")
        co_return compact((co_await api.ci(id)).json());
    if (name == u"ciNewKey")
        co_return u"key="_s + co_await api.ciNewKey(id);
    if (name == u"ciDeleteKey") {
        co_await api.ciDeleteKey(id);
        co_return ok;
    }
    if (name == u"ciReport")
        co_return compact((co_await api.ciReport(id, 1207)).json());
    if (name == u"brand")
        co_return compact((co_await api.brand(id)).json());
    if (name == u"brandRun") {
        co_await api.brandRun(id);
        co_return ok;
    }
    if (name == u"brandDecide") {
        co_await api.brandDecide(id, 88, u"dismissed"_s);
        co_return ok;
    }
    if (name == u"brandEvidence") {
        const BrandEvidence e = co_await api.brandEvidence(id, 88, u"en"_s);
        co_return e.to + u'|' + e.subject + u'|' + e.text;
    }
    if (name == u"incidents") {
        const auto reg = co_await api.incidents(u"agence/vitrine"_s)->incidents();
        co_return reg ? compact(reg->json()) : u"nothing"_s;
    }
    if (name == u"incident") {
        auto routes = api.incidents(id);
        co_return compact((co_await routes->incidentNote(u"INC-7"_s, u"Bloqué au WAF"_s)).json());
    }
    if (name == u"csv") {
        auto routes = api.incidents(id);
        co_return co_await routes->incidentsCsv();
    }
    if (name.startsWith(u"send:"))
        co_return compactValue(co_await api.send(name.mid(5).toLatin1(), u"/api/x"_s));
    throw std::logic_error("unknown operation");
}

QString outcome(CloudApi &api, const QString &op) { return testnet::textOrFailure(call(api, op)); }

}  // namespace

class TestCloudApi : public QObject {
    Q_OBJECT

private Q_SLOTS:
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

void TestCloudApi::endpoints_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");  // "" for none
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("lang");

    const QByteArray none, fr = "fr";
    const QByteArray base = "/api/projects/boutique-lumen";
    QTest::newRow("me") << "me" << QByteArray("GET") << QByteArray("/api/me") << none << 200
                        << QByteArray(R"({"device":{"push":true,"weekly":false}})")
                        << R"({"device":{"push":true,"weekly":false}})" << fr;
    QTest::newRow("unpair") << "unpair" << QByteArray("DELETE") << QByteArray("/api/me") << none
                            << 204 << none << "ok" << fr;
    QTest::newRow("setWeekly") << "weekly on" << QByteArray("PUT") << QByteArray("/api/me/weekly")
                               << QByteArray(R"({"on":true})") << 200
                               << QByteArray(R"({"weekly":true})") << "true" << fr;
    QTest::newRow("setWeekly off") << "weekly off" << QByteArray("PUT")
                                   << QByteArray("/api/me/weekly") << QByteArray(R"({"on":false})")
                                   << 200 << QByteArray(R"({"weekly":false})") << "false" << fr;
    QTest::newRow("test") << "test" << QByteArray("POST") << QByteArray("/api/me/test") << none
                          << 200 << QByteArray(R"({"sent":1})") << "ok" << fr;
    QTest::newRow("overview") << "overview" << QByteArray("GET") << QByteArray("/api/overview")
                              << none << 200 << QByteArray(R"({"totals":{"requests_30d":918230}})")
                              << R"({"totals":{"requests_30d":918230}})" << fr;
    QTest::newRow("projects") << "projects" << QByteArray("GET") << QByteArray("/api/projects")
                              << none << 200
                              << QByteArray(R"({"projects":[{"id":"boutique-lumen"},{"id":"cabinet-vasseur"}]})")
                              << "[boutique-lumen,cabinet-vasseur]" << fr;
    QTest::newRow("project") << "project" << QByteArray("GET") << base << none << 200
                             << QByteArray(R"({"id":"boutique-lumen","mode":"enforce"})")
                             << "boutique-lumen" << fr;
    QTest::newRow("activity") << "activity" << QByteArray("GET") << base + "/activity" << none
                              << 200 << QByteArray(R"({"total_30d":1312})") << "1312" << fr;
    QTest::newRow("setOrigin") << "setOrigin" << QByteArray("PUT") << base + "/origin"
                               << QByteArray(R"({"upstream":"https://api.boutique-lumen.fr"})")
                               << 204 << none << "ok" << fr;
    QTest::newRow("setOrigin back to default")
        << "setOrigin default" << QByteArray("PUT") << base + "/origin"
        << QByteArray(R"({"upstream":""})") << 204 << none << "ok" << fr;
    QTest::newRow("checkOrigin") << "checkOrigin" << QByteArray("POST") << base + "/origin/check"
                                 << none << 200 << QByteArray(R"({"ok":false})") << "ok" << fr;
    QTest::newRow("setDomain") << "setDomain" << QByteArray("PUT") << base + "/domain"
                               << QByteArray(R"({"domain":"boutique-lumen.fr"})") << 204 << none
                               << "ok" << fr;
    QTest::newRow("checkDomain") << "checkDomain" << QByteArray("POST") << base + "/domain/check"
                                 << none << 204 << none << "ok" << fr;
    QTest::newRow("setMode") << "setMode" << QByteArray("PUT") << base + "/mode"
                             << QByteArray(R"({"mode":"enforce"})") << 204 << none << "ok" << fr;
    QTest::newRow("setAlerts") << "setAlerts" << QByteArray("PUT") << base + "/alerts"
                               << QByteArray(R"({"on":false})") << 204 << none << "ok" << fr;
    QTest::newRow("rescan") << "rescan" << QByteArray("POST") << base + "/scan" << none << 202
                            << QByteArray(R"({"state":"running"})") << "ok" << fr;
    QTest::newRow("ci") << "ci" << QByteArray("GET") << base + "/ci" << none << 200
                        << QByteArray(R"({"cloud_url":"https://corvel.example"})")
                        << R"({"cloud_url":"https://corvel.example"})" << fr;
    QTest::newRow("ciNewKey") << "ciNewKey" << QByteArray("POST") << base + "/ci/key" << none
                              << 201 << QByteArray(R"({"key":"oci_5f2a91"})") << "key=oci_5f2a91"
                              << fr;
    QTest::newRow("ciDeleteKey") << "ciDeleteKey" << QByteArray("DELETE") << base + "/ci/key"
                                 << none << 204 << none << "ok" << fr;
    QTest::newRow("ciReport") << "ciReport" << QByteArray("GET") << base + "/ci/1207" << none
                              << 200 << QByteArray(R"({"id":1207})") << R"({"id":1207})" << fr;
    QTest::newRow("brand") << "brand" << QByteArray("GET") << base + "/brand" << none << 200
                           << QByteArray(R"({"target":"boutique-lumen.fr"})")
                           << R"({"target":"boutique-lumen.fr"})" << fr;
    QTest::newRow("brandRun") << "brandRun" << QByteArray("POST") << base + "/brand/run" << none
                              << 202 << none << "ok" << fr;
    QTest::newRow("brandDecide") << "brandDecide" << QByteArray("PUT") << base + "/brand/88"
                                 << QByteArray(R"({"state":"dismissed"})") << 204 << none << "ok"
                                 << fr;
    QTest::newRow("brandEvidence in the interface language")
        << "brandEvidence" << QByteArray("GET") << base + "/brand/88/evidence" << none << 200
        << QByteArray(R"({"to":"abuse@registrar.example","subject":"Look-alike","text":7})")
        << "abuse@registrar.example|Look-alike|" << QByteArray("en");
    QTest::newRow("incident register, id encoded")
        << "incidents" << QByteArray("GET") << QByteArray("/api/projects/agence%2Fvitrine/incidents")
        << none << 200 << QByteArray(R"({"enabled":true,"incidents":[]})")
        << R"({"enabled":true,"incidents":[]})" << fr;
    QTest::newRow("incident note")
        << "incident" << QByteArray("POST") << base + "/incidents/INC-7/notes"
        << QByteArray(R"({"text":"Bloqué au WAF"})") << 200 << QByteArray(R"({"id":"INC-7"})")
        << R"({"id":"INC-7"})" << fr;
}

void TestCloudApi::endpoints()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);
    QFETCH(QByteArray, lang);

    HttpsServer server(testnet::fixedAnswer(status, answer));
    CloudApi api(server.base(), kToken);
    QCOMPARE(outcome(api, op), result);

    QCOMPARE(server.requests().size(), 1);
    const auto &r = server.requests().first();
    QCOMPARE(r.method, method);
    QCOMPARE(r.target, target);
    QCOMPARE(QString::fromUtf8(r.body), QString::fromUtf8(body));
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer ctok-atelier-brise"));
    QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    QCOMPARE(r.header("X-Lang"), lang);
    QCOMPARE(r.hasHeader("Content-Type"), !body.isEmpty());
    if (!body.isEmpty())
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
}

void TestCloudApi::sendRules_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const QByteArray json = "application/json";
    QTest::newRow("200 empty") << 200 << json << QByteArray() << "[null]";
    QTest::newRow("204") << 204 << QByteArray() << QByteArray() << "[null]";
    QTest::newRow("200 not JSON") << 200 << QByteArray("text/html") << QByteArray("<p>ok</p>")
                                  << "[null]";
    QTest::newRow("200 bare number") << 200 << json << QByteArray("12") << "[12]";
    QTest::newRow("200 object") << 200 << json << QByteArray(R"({"ok":true})")
                                << R"([{"ok":true}])";
    QTest::newRow("charset of the answer")
        << 200 << QByteArray("application/json; charset=ISO-8859-1")
        << QByteArray("{\"t\":\"d\xe9j\xe0\"}") << QString::fromUtf8(R"([{"t":"déjà"}])");
    QTest::newRow("403 with string error")
        << 403 << json << QByteArray(R"({"error":"Cet appareil n\u2019a plus acc\u00e8s."})")
        << QString::fromUtf8("ApiException 403 Cet appareil n’a plus accès.");
    QTest::newRow("502 HTML") << 502 << QByteArray("text/html")
                              << QByteArray("<html><body>Bad gateway</body></html>")
                              << "ApiException 502 Erreur 502";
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

    HttpsServer server(testnet::fixedAnswer(status, body, contentType));
    CloudApi api(server.base(), kToken);
    QCOMPARE(outcome(api, u"send:GET"_s), expected);
    QVERIFY(!server.requests().value(0).hasHeader("Content-Type"));
}

void TestCloudApi::shapes_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    QTest::newRow("projects: no member") << "projects" << 200 << QByteArray("{}") << "[]";
    QTest::newRow("projects: null") << "projects" << 200 << QByteArray(R"({"projects":null})")
                                    << "[]";
    QTest::newRow("projects: a number inside") << "projects" << 200
                                               << QByteArray(R"({"projects":[1]})") << "TypeError";
    QTest::newRow("projects: not a list") << "projects" << 200
                                          << QByteArray(R"({"projects":{"id":"a"}})") << "TypeError";
    QTest::newRow("projects: empty body") << "projects" << 200 << QByteArray() << "TypeError";
    QTest::newRow("project without id reads as a format error")
        << "project" << 200 << QByteArray(R"({"app_url":"https://x.fr"})") << "TypeError";
    QTest::newRow("me: array") << "me" << 200 << QByteArray("[]") << "TypeError";
    QTest::newRow("setWeekly: a word") << "weekly on" << 200 << QByteArray(R"({"weekly":"yes"})")
                                       << "nothing";
    QTest::newRow("setWeekly: empty") << "weekly on" << 204 << QByteArray() << "nothing";
    QTest::newRow("ciNewKey: a number") << "ciNewKey" << 200 << QByteArray(R"({"key":42})")
                                        << "key=";
    QTest::newRow("ciNewKey: not an object") << "ciNewKey" << 200 << QByteArray(R"("k")")
                                             << "TypeError";
    QTest::newRow("ci: not JSON") << "ci" << 200 << QByteArray("oops") << "TypeError";
    QTest::newRow("brandEvidence: null") << "brandEvidence" << 200 << QByteArray("null")
                                         << "TypeError";
    QTest::newRow("overview 404") << "overview" << 404 << QByteArray() << "nothing";
    QTest::newRow("overview 405") << "overview" << 405 << QByteArray(R"({"error":"non"})")
                                  << "nothing";
    QTest::newRow("overview 500") << "overview" << 500 << QByteArray(R"({"error":"panne"})")
                                  << "ApiException 500 panne";
    QTest::newRow("overview 401") << "overview" << 401 << QByteArray() << "ApiException 401 Erreur 401";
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
    CloudApi api(server.base(), kToken);
    QCOMPARE(outcome(api, op), expected);
}

void TestCloudApi::projectIds_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("target");  // "" when nothing may be sent
    QTest::addColumn<QString>("expected");

    QTest::newRow("slash sent as it is") << "project a/b" << QByteArray("/api/projects/agence/vitrine")
                                         << "agence/vitrine";
    QTest::newRow("query and fragment stay in the path")
        << "project ?#%" << QByteArray("/api/projects/a%3Fb%23c%25d") << "agence/vitrine";
    QTest::newRow("empty id") << "project empty" << QByteArray() << "FormatError";
    QTest::newRow("dot segment") << "project .." << QByteArray() << "FormatError";
}

void TestCloudApi::projectIds()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, target);
    QFETCH(QString, expected);

    HttpsServer server(testnet::fixedAnswer(200, R"({"id":"agence/vitrine"})"));
    CloudApi api(server.base(), kToken);
    QCOMPARE(outcome(api, op), expected);
    if (target.isEmpty()) {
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
    QTest::newRow("head in time, slow body") << 0 << 150 << R"([{"projects":[]}])";
}

void TestCloudApi::headTimeLimit()
{
    QFETCH(int, headDelayMs);
    QFETCH(int, bodyStepMs);
    QFETCH(QString, expected);

    HttpsServer server([=](Exchange &ex) {
        ex.after(std::chrono::milliseconds(headDelayMs), [&ex, bodyStepMs] {
            ex.begin(200, {{"Content-Type", "application/json"}});
            const QList<QByteArray> parts{R"({"proj)", R"(ects":)", R"([]})"};
            for (int i = 0; i < parts.size(); ++i)
                ex.after(std::chrono::milliseconds(bodyStepMs * (i + 1)),
                         [&ex, p = parts[i]] { ex.chunk(p); });
            ex.after(std::chrono::milliseconds(bodyStepMs * (parts.size() + 1)), [&ex] { ex.end(); });
        });
    });
    CloudLimits limits;
    limits.head = 200ms;
    CloudApi api(server.base(), kToken, limits);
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
    QTest::newRow("500") << 500 << 0 << csv << "ApiException 500 Export impossible (500)";
    QTest::newRow("404") << 404 << 0 << csv << "ApiException 404 Export impossible (404)";
    QTest::newRow("body too slow") << 200 << 1500 << csv << "TimeoutError";
}

void TestCloudApi::textExport()
{
    QFETCH(int, status);
    QFETCH(int, bodyDelayMs);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, expected);

    HttpsServer server([=](Exchange &ex) {
        ex.begin(status, {{"Content-Type", contentType}});
        ex.after(std::chrono::milliseconds(bodyDelayMs), [&ex] {
            ex.chunk("id;titre\nINC-7;Injection SQL \xe2\x80\x93 acc\xc3\xa8s");
            ex.end();
        });
    });
    CloudLimits limits;
    limits.text = 400ms;
    CloudApi api(server.base(), kToken, limits);
    QCOMPARE(outcome(api, u"csv"_s), expected);
    const auto &r = server.requests().value(0);
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.target, QByteArray("/api/projects/boutique-lumen/incidents/export?format=csv&lang=fr"));
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer ctok-atelier-brise"));
    QCOMPARE(r.header("X-Lang"), QByteArray("fr"));
    QVERIFY(!r.hasHeader("Accept"));
}

void TestCloudApi::closeEndsEverything()
{
    HttpsServer server([](Exchange &) {});  // never answers
    CloudApi api(server.base(), kToken);
    auto failure = std::make_shared<QString>();
    [](CloudApi &a, std::shared_ptr<QString> out) -> QCoro::Task<void> {
        try {
            co_await a.projects();
            *out = u"none"_s;
        } catch (...) {
            *out = testnet::describeFailure(std::current_exception());
        }
    }(api, failure);
    QTRY_COMPARE(server.requests().size(), 1);
    api.close();
    QTRY_COMPARE(*failure, u"NetworkError"_s);
    QTRY_COMPARE(server.peerClosures(), 1);
    QCOMPARE(outcome(api, u"me"_s), u"NetworkError"_s);
    QCOMPARE(server.requests().size(), 1);
}

QTEST_GUILESS_MAIN(TestCloudApi)
#include "test_cloud_api.moc"
