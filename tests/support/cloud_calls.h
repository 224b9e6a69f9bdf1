/*
 * Maps operation names to calls on a cloud client or session and checks each call against one row
 * of a data table. endpointRows() fills the table; runEndpointRow() starts a server that gives the
 * row's canned answer, has `make` build the carrier for it, runs the operation through outcome()
 * and call(), then compares the text result and the request the server recorded. The result comes
 * first because outcome() waits for the call to end. A failed call also yields text, so tests can
 * compare strings throughout.
 */
#pragma once

// The cloud service's operations by name, run on its client or on a session (both carry the
// same loads and actions), and the table of what each sends and gives back. The client's test
// and the session's test run the same table.

#include <QTest>

#include <stdexcept>
#include <type_traits>

#include "api_harness.h"
#include "cloud/cloud_api.h"
#include "cloud/cloud_session.h"

namespace cloudcalls {

using namespace Qt::Literals::StringLiterals;

// Given by runEndpointRow() to the carrier and expected back as "Bearer ctok-atelier-brise", so
// both sides must use this one constant.
inline constexpr auto token = "ctok-atelier-brise";

inline QString ids(const QList<CloudProject> &projects)
{
    QStringList out;
    for (const CloudProject &p : projects)
        out << p.id();
    return u"["_s + out.join(u',') + u"]"_s;
}

// The client and the session name this action differently; the overloads let call() stay one
// template, with the carrier's type picking the method.
inline QCoro::Task<void> testAlert(CloudApi &api) { return api.test(); }
inline QCoro::Task<void> testAlert(CloudSession &session) { return session.sendTest(); }

// One operation by name, its result summed up as text. `Carrier` is CloudApi or CloudSession;
// "send:<METHOD>" is the client's alone.
template <class Carrier>
QCoro::Task<QString> call(Carrier &c, QString name)
{
    using testnet::compactJson;
    // `c` is a reference kept across the awaits, so the carrier must outlive the task; `name` is a
    // copy in the coroutine's frame and may come from a temporary.
    const QString id = u"boutique-lumen"_s;
    const auto ok = u"ok"_s;
    if (name == u"me")
        co_return compactJson(co_await c.me());
    if (name == u"unpair") {
        co_await c.unpair();
        co_return ok;
    }
    // The comparison doubles as the argument: "weekly on" passes true and "weekly off" false. The
    // text comes from the answer, not from what was asked, and an answer without a value reads
    // "nothing".
    if (name == u"weekly on" || name == u"weekly off") {
        const auto w = co_await c.setWeekly(name == u"weekly on");
        co_return w ? (*w ? u"true"_s : u"false"_s) : u"nothing"_s;
    }
    if (name == u"test") {
        co_await testAlert(c);
        co_return ok;
    }
    if (name == u"overview") {
        const auto o = co_await c.overview();
        co_return o ? compactJson(o->json()) : u"nothing"_s;
    }
    if (name == u"projects")
        co_return ids(co_await c.projects());
    if (name == u"project") {
        const auto answer = co_await c.project(id);
        co_return answer.id();
    }
    // This id and the next are not plain path text: a bare slash would split the segment, '?' and
    // '#' would start the query and the fragment, and '%' an escape. They show how the carrier
    // treats such an id.
    if (name == u"project a/b") {
        const auto answer = co_await c.project(u"agence/vitrine"_s);
        co_return answer.id();
    }
    if (name == u"project ?#%") {
        const auto answer = co_await c.project(u"a?b#c%d"_s);
        co_return answer.id();
    }
    if (name == u"project empty") {
        const auto answer = co_await c.project(QString());
        co_return answer.id();
    }
    // Left unencoded, this id would make the path /api/projects/../me, which resolves to /api/me,
    // another endpoint.
    if (name == u"project ..") {
        const auto answer = co_await c.project(u"../me"_s);
        co_return answer.id();
    }
    if (name == u"activity") {
        const auto answer = co_await c.activity(id);
        co_return QString::number(answer.total());
    }
    if (name == u"setOrigin") {
        co_await c.setOrigin(id, u"https://api.boutique-lumen.fr"_s);
        co_return ok;
    }
    // The null string must reach the service as an empty "upstream", not as a missing key; the
    // matching row expects {"upstream":""}.
    if (name == u"setOrigin default") {
        co_await c.setOrigin(id, QString());
        co_return ok;
    }
    if (name == u"checkOrigin") {
        co_await c.checkOrigin(id);
        co_return ok;
    }
    if (name == u"setDomain") {
        co_await c.setDomain(id, u"boutique-lumen.fr"_s);
        co_return ok;
    }
    if (name == u"checkDomain") {
        co_await c.checkDomain(id);
        co_return ok;
    }
    if (name == u"setMode") {
        co_await c.setMode(id, u"enforce"_s);
        co_return ok;
    }
    if (name == u"setAlerts") {
        co_await c.setAlerts(id, false);
        co_return ok;
    }
    if (name == u"rescan") {
        co_await c.rescan(id);
        co_return ok;
    }
    if (name == u"ci") {
        const auto answer = co_await c.ci(id);
        co_return compactJson(answer.json());
    }
    if (name == u"ciNewKey")
        co_return u"key="_s + co_await c.ciNewKey(id);
    if (name == u"ciDeleteKey") {
        co_await c.ciDeleteKey(id);
        co_return ok;
    }
    if (name == u"ciReport") {
        const auto answer = co_await c.ciReport(id, 1207);
        co_return compactJson(answer.json());
    }
    if (name == u"brand") {
        const auto answer = co_await c.brand(id);
        co_return compactJson(answer.json());
    }
    if (name == u"brandRun") {
        co_await c.brandRun(id);
        co_return ok;
    }
    if (name == u"brandDecide") {
        co_await c.brandDecide(id, 88, u"dismissed"_s);
        co_return ok;
    }
    if (name == u"brandEvidence") {
        const BrandEvidence e = co_await c.brandEvidence(id, 88, u"en"_s);
        co_return e.to + u'|' + e.subject + u'|' + e.text;
    }
    if (name == u"incidents") {
        // The temporary routes object lives until the end of the full expression, so it is still
        // there when the awaited call resumes.
        const auto reg = co_await c.incidents(u"agence/vitrine"_s)->incidents();
        co_return reg ? compactJson(reg->json()) : u"nothing"_s;
    }
    if (name == u"incident") {
        // Held in a local so that the routes object outlives the await below it.
        auto routes = c.incidents(id);
        const CyberIncident answer = co_await routes->incidentNote(u"INC-7"_s, u"Bloqué au WAF"_s);
        co_return compactJson(answer.json());
    }
    if (name == u"csv") {
        auto routes = c.incidents(id);
        co_return co_await routes->incidentsCsv();
    }
    // The branch is discarded for CloudSession, so the template compiles without a send() there,
    // and a "send:" name falls through to the throw. mid(5) cuts the prefix: "send:PATCH" sends
    // PATCH.
    if constexpr (std::is_same_v<Carrier, CloudApi>) {
        if (name.startsWith(u"send:"))
            co_return testnet::compactValue(co_await c.send(name.mid(5).toLatin1(), u"/api/x"_s));
    }
    // outcome() turns this into the text "std::exception unknown operation", so a misspelt op
    // fails the row's comparison instead of passing unnoticed.
    throw std::logic_error("unknown operation");
}

// Runs the operation to its end and gives its text or, when it throws, the describeFailure() text,
// so tests of failures can compare strings too.
template <class Carrier>
QString outcome(Carrier &c, const QString &op)
{
    return testnet::textOrFailure(call(c, op));
}

// Columns: op, method, target, body ("" for none), status, answer, result, lang (of X-Lang).
inline void endpointRows()
{
    // The types here must be the ones QFETCH names in runEndpointRow(); Qt Test stops the test on
    // a mismatch. Each row streams its values in this column order.
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("lang");

    // An empty body column also makes checkRequest() demand that no Content-Type was sent.
    const QByteArray none, fr = "fr";
    const QByteArray base = "/api/projects/boutique-lumen";
    // QJsonObject keeps its keys sorted, so a result with several keys lists them alphabetically:
    // "push" before "weekly".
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
    // The result is "ok" although the answer says "ok":false, since call() drops the answer and
    // reports only that nothing was thrown.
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
    // A 202 must count as success just like 200 and 204, or the call would throw and the result
    // would not be "ok".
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
    // "text" is a number here and is expected to read as empty text, which leaves the trailing
    // '|'. The language is the "en" that call() passes for this request, not the "fr" of the other
    // rows.
    QTest::newRow("brandEvidence in the interface language")
        << "brandEvidence" << QByteArray("GET") << base + "/brand/88/evidence" << none << 200
        << QByteArray(R"({"to":"abuse@registrar.example","subject":"Look-alike","text":7})")
        << "abuse@registrar.example|Look-alike|" << QByteArray("en");
    // The slash in "agence/vitrine" must travel as %2F: left bare, it would add a path segment and
    // the target would name another resource.
    QTest::newRow("incident register, id encoded")
        << "incidents" << QByteArray("GET") << QByteArray("/api/projects/agence%2Fvitrine/incidents")
        << none << 200 << QByteArray(R"({"enabled":true,"incidents":[]})")
        << R"({"enabled":true,"incidents":[]})" << fr;
    QTest::newRow("incident note")
        << "incident" << QByteArray("POST") << base + "/incidents/INC-7/notes"
        << QByteArray(R"({"text":"Bloqué au WAF"})") << 200 << QByteArray(R"({"id":"INC-7"})")
        << R"({"id":"INC-7"})" << fr;
}

// Runs the current row of endpointRows() on a carrier made by `make` (from the server's base
// address and the token) and checks what it sent.
template <class Make>
void runEndpointRow(Make make)
{
    QFETCH(QString, op);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);
    QFETCH(QByteArray, lang);

    // The same answer goes to each request, so a repeated call would not show in the result; the
    // count in checkOnlyRequest() catches it. Declared before the carrier, the server is destroyed
    // after it.
    testnet::HttpsServer server(testnet::fixedAnswer(status, answer));
    auto carrier = make(server.base(), QString::fromLatin1(token));
    QCOMPARE(outcome(*carrier, op), result);
    testnet::checkOnlyRequest(server, {method, target, body, "Bearer " + QByteArray(token),
                                       {{"Accept", "application/json"}, {"X-Lang", lang}}});
}

}  // namespace cloudcalls
