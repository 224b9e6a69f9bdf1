/*
 * Carries the calls of one cloud account over a transport that its exchanges share. A JSON call
 * builds a path and, where needed, a body, then passes through send() and sendAnswer() to
 * exchangeJson(), which yields a value or throws; typed calls then check the answer's shape before
 * building a model from it. Text exports take their own way through exchangeText(), with their own
 * time limit. live() only prepares a stream on the same transport, and CloudIncidents lends the
 * client to the incident routes.
 */
#include "cloud/cloud_api.h"

#include "base/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;
using std::chrono::milliseconds;

namespace {

QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject expectObject(const QJsonValue &value, QLatin1StringView what)
{
    if (!value.isObject())
        throw TypeError(u"%1: the answer is not a JSON object"_s.arg(what));
    return value.toObject();
}

// The server's own "error" text wins when it is a string; otherwise the status is all there is, as
// in "Erreur 502".
QString errorMessage(int status, const QJsonValue &body)
{
    if (body.isObject()) {
        const QJsonValue error = body.toObject().value("error"_L1);
        if (error.isString())
            return error.toString();
    }
    return u"Erreur %1"_s.arg(status);
}

// One JSON exchange. Runs on copies only, so the client may go away while it waits.
QCoro::Task<JsonAnswer> exchangeJson(std::shared_ptr<Transport> transport, HttpRequest request,
                                     milliseconds headLimit)
{
    const std::unique_ptr<HttpReply> reply = transport->start(request);
    // headLimit covers the wait for the head only and is not passed to readBody(), whereas
    // exchangeText() gives its limit to the body read.
    co_await http::waitHead(*reply, headLimit);
    const int status = reply->status();
    // Starts as JSON null, not the Undefined a JsonAnswer has by default, so an empty or
    // undecodable body ends up as null.
    JsonAnswer answer{QJsonValue(QJsonValue::Null), {}};
    try {
        const QByteArray body = co_await http::readBody(*reply);
        const auto text = http::decodeText(body, reply->header("Content-Type"));
        if (text && !text->isEmpty()) {
            // The text is kept even when it does not parse as JSON; value then stays null beside
            // it.
            answer.text = text->toUtf8();
            if (auto decoded = http::parseJson(answer.text))
                answer.value = *decoded;
        }
    } catch (const AppError &) {
        // A body that cannot be read gives null; the status still decides.
        if (status < 400)
            throw;
    }
    if (status < 400)
        co_return answer;
    // Reached for 400 and above, with or without a readable body; a null value here gives the
    // "Erreur" wording.
    throw ApiException(status, errorMessage(status, answer.value));
}

QCoro::Task<QString> exchangeText(std::shared_ptr<Transport> transport, HttpRequest request,
                                  milliseconds limit)
{
    const std::unique_ptr<HttpReply> reply = transport->start(request);
    const QByteArray body = co_await http::readBody(*reply, limit);
    const int status = reply->status();
    // Stricter than the JSON calls: even a 204 is a failure here, and the body is not searched for
    // a message.
    if (status != 200)
        throw ApiException(status, u"Export impossible (%1)"_s.arg(status));
    co_return http::decodeUtf8(body);
}

} // namespace

CloudApi::CloudApi(QString baseUrl, QString token, Limits limits)
    : CloudApi(std::move(baseUrl), std::move(token), newNetworkTransport(), limits)
{
}

CloudApi::CloudApi(QString baseUrl, QString token, std::unique_ptr<Transport> transport,
                   Limits limits)
    : m_url(std::move(baseUrl)),
      m_token(std::move(token)),
      m_transport(std::move(transport)),
      m_limits(limits)
{
}

CloudApi::~CloudApi()
{
    // Running exchanges hold their own pointer to the transport, so dropping this one would not be
    // enough to end them. After an explicit close() this is a second call, which
    // Transport::close() has to accept.
    close();
}

void CloudApi::close()
{
    if (m_transport)
        m_transport->close();
}

HttpRequest CloudApi::request(QByteArray method, const QString &path) const
{
    HttpRequest req;
    req.method = std::move(method);
    req.url = QUrl(m_url + path);
    // A base without a scheme, such as "example.org", still parses, but as a relative address with
    // no host; the host test catches it.
    if (!req.url.isValid() || req.url.host().isEmpty())
        throw FormatError(u"not a valid address: %1"_s.arg(m_url + path));
    req.headers.emplaceBack("Authorization", "Bearer " + m_token.toUtf8());
    return req;
}

QString CloudApi::projectPath(const QString &id)
{
    if (id.isEmpty())
        throw FormatError(u"a project id cannot be empty"_s);
    // Dot segments could be resolved away and lead to another route. Only whole segments count:
    // "a/../b" is refused, "a..b" passes.
    for (const QStringView part : QStringView(id).split(u'/')) {
        if (part == u"."_s || part == u".."_s)
            throw FormatError(u"project id \"%1\" walks out of its path"_s.arg(id));
    }
    QString safe = id;
    // "%" must be replaced first, or the "%" of a fresh "%3F" would be encoded again. "a?b%"
    // becomes "a%3Fb%25".
    safe.replace(u'%', u"%25"_s).replace(u'?', u"%3F"_s).replace(u'#', u"%23"_s);
    return u"/api/projects/"_s + safe;
}

QCoro::Task<QJsonValue> CloudApi::send(QByteArray method, QString path,
                                       std::optional<QByteArray> body, QString lang)
{
    co_return (co_await sendAnswer(std::move(method), std::move(path), std::move(body), std::move(lang))).value;
}

QCoro::Task<JsonAnswer> CloudApi::sendAnswer(QByteArray method, QString path, std::optional<QByteArray> body,
                                             QString lang)
{
    // A FormatError from here is thrown inside the coroutine, so the caller meets it when awaiting
    // the task, not when making the call.
    HttpRequest req = request(std::move(method), path);
    req.headers.emplaceBack("Accept", "application/json");
    req.headers.emplaceBack("X-Lang", lang.toUtf8());
    // Tests presence, not content: a body that is present but empty still gets its Content-Type.
    if (body) {
        req.headers.emplaceBack("Content-Type", "application/json");
        req.body = std::move(body);
    }
    co_return co_await exchangeJson(m_transport, std::move(req), m_limits.head);
}

QCoro::Task<QJsonObject> CloudApi::me()
{
    co_return expectObject(co_await send("GET", u"/api/me"_s), "me"_L1);
}

QCoro::Task<void> CloudApi::unpair()
{
    co_await send("DELETE", u"/api/me"_s);
}

QCoro::Task<std::optional<bool>> CloudApi::setWeekly(bool on)
{
    // Bodies are built outside co_await: GCC mishandles initializer lists inside it.
    const QByteArray body = jsonText(QJsonObject{{u"on"_s, on}});
    const QJsonValue answer = co_await send("PUT", u"/api/me/weekly"_s, body);
    const QJsonValue weekly = answer.toObject().value("weekly"_L1);
    // Reports the state the server answered with, not the one asked for. An answer that is no
    // object reads as an empty one, so it also gives nothing instead of throwing.
    if (!weekly.isBool())
        co_return std::nullopt;
    co_return weekly.toBool();
}

QCoro::Task<void> CloudApi::test()
{
    co_await send("POST", u"/api/me/test"_s);
}

QCoro::Task<std::optional<CloudOverview>> CloudApi::overview()
{
    QJsonValue answer;
    try {
        answer = co_await send("GET", u"/api/overview"_s);
    } catch (const ApiException &e) {
        // After a swallowed 404 or 405, answer is still the null it was created with and fails the
        // object test below. Other statuses, such as 401 or 500, go on to the caller.
        if (e.status() != 404 && e.status() != 405)
            throw;
    }
    if (!answer.isObject())
        co_return std::nullopt;
    co_return CloudOverview(answer.toObject());
}

QCoro::Task<QList<CloudProject>> CloudApi::projects()
{
    const QJsonObject answer = expectObject(co_await send("GET", u"/api/projects"_s), "projects"_L1);
    const QJsonValue list = answer.value("projects"_L1);
    QList<CloudProject> out;
    // A missing or null list means no projects; another type that is not an array is an error.
    if (list.isUndefined() || list.isNull())
        co_return out;
    if (!list.isArray())
        throw TypeError(u"projects: expected an array"_s);
    const QJsonArray items = list.toArray();
    // One entry that is not an object fails the whole call; no partial list is returned.
    for (const QJsonValue &item : items)
        out.append(CloudProject(expectObject(item, "projects[]"_L1)));
    co_return out;
}

QCoro::Task<CloudProject> CloudApi::project(QString id)
{
    // The path is built before anything is sent, so a bad id costs no request. Ids are taken by
    // value because the coroutine may outlive the caller's string.
    const QString path = projectPath(id);
    co_return CloudProject(expectObject(co_await send("GET", path), "project"_L1));
}

QCoro::Task<Activity> CloudApi::activity(QString id)
{
    const QString path = projectPath(id) + u"/activity"_s;
    co_return Activity(expectObject(co_await send("GET", path), "activity"_L1));
}

std::unique_ptr<CloudIncidents> CloudApi::incidents(QString id)
{
    return std::make_unique<CloudIncidents>(*this, std::move(id));
}

QCoro::Task<void> CloudApi::setOrigin(QString id, QString upstream)
{
    const QString path = projectPath(id) + u"/origin"_s;
    const QByteArray body = jsonText(QJsonObject{{u"upstream"_s, upstream}});
    // The answer's content is dropped, here and in the other calls that return nothing: failure
    // shows only as an exception.
    co_await send("PUT", path, body);
}

QCoro::Task<void> CloudApi::checkOrigin(QString id)
{
    const QString path = projectPath(id) + u"/origin/check"_s;
    co_await send("POST", path);
}

QCoro::Task<void> CloudApi::setDomain(QString id, QString domain)
{
    const QString path = projectPath(id) + u"/domain"_s;
    const QByteArray body = jsonText(QJsonObject{{u"domain"_s, domain}});
    co_await send("PUT", path, body);
}

QCoro::Task<void> CloudApi::checkDomain(QString id)
{
    const QString path = projectPath(id) + u"/domain/check"_s;
    co_await send("POST", path);
}

QCoro::Task<void> CloudApi::setMode(QString id, QString mode)
{
    const QString path = projectPath(id) + u"/mode"_s;
    const QByteArray body = jsonText(QJsonObject{{u"mode"_s, mode}});
    co_await send("PUT", path, body);
}

QCoro::Task<void> CloudApi::setAlerts(QString id, bool on)
{
    const QString path = projectPath(id) + u"/alerts"_s;
    const QByteArray body = jsonText(QJsonObject{{u"on"_s, on}});
    co_await send("PUT", path, body);
}

QCoro::Task<void> CloudApi::rescan(QString id)
{
    const QString path = projectPath(id) + u"/scan"_s;
    co_await send("POST", path);
}

QCoro::Task<CiView> CloudApi::ci(QString id)
{
    const QString path = projectPath(id) + u"/ci"_s;
    co_return CiView(expectObject(co_await send("GET", path), "ci"_L1));
}

QCoro::Task<QString> CloudApi::ciNewKey(QString id)
{
    const QString path = projectPath(id) + u"/ci/key"_s;
    const QJsonObject answer = expectObject(co_await send("POST", path), "ciNewKey"_L1);
    co_return coerce::lenient(answer.value("key"_L1));
}

QCoro::Task<void> CloudApi::ciDeleteKey(QString id)
{
    const QString path = projectPath(id) + u"/ci/key"_s;
    co_await send("DELETE", path);
}

QCoro::Task<CiReport> CloudApi::ciReport(QString id, qint64 report)
{
    // Report 42 of project "shop" is read from "/api/projects/shop/ci/42".
    const QString path = projectPath(id) + u"/ci/"_s + QString::number(report);
    co_return CiReport(expectObject(co_await send("GET", path), "ciReport"_L1));
}

QCoro::Task<BrandView> CloudApi::brand(QString id)
{
    const QString path = projectPath(id) + u"/brand"_s;
    co_return BrandView(expectObject(co_await send("GET", path), "brand"_L1));
}

QCoro::Task<void> CloudApi::brandRun(QString id)
{
    const QString path = projectPath(id) + u"/brand/run"_s;
    co_await send("POST", path);
}

QCoro::Task<void> CloudApi::brandDecide(QString id, qint64 hit, QString state)
{
    const QString path = projectPath(id) + u"/brand/"_s + QString::number(hit);
    const QByteArray body = jsonText(QJsonObject{{u"state"_s, state}});
    co_await send("PUT", path, body);
}

QCoro::Task<BrandEvidence> CloudApi::brandEvidence(QString id, qint64 hit, QString lang)
{
    const QString path = projectPath(id) + u"/brand/"_s + QString::number(hit) + u"/evidence"_s;
    // The empty body is spelled out only to reach the language argument; the other typed calls
    // leave it at "fr".
    const QJsonValue answer = co_await send("GET", path, std::nullopt, lang);
    co_return BrandEvidence::fromJson(expectObject(answer, "brandEvidence"_L1));
}

std::unique_ptr<LiveStream> CloudApi::live(milliseconds idle, std::unique_ptr<LiveTimer> timer)
{
    // Not a coroutine, so an invalid address throws at the call itself, before a stream exists.
    HttpRequest req = request("GET", u"/api/live"_s);
    req.headers.emplaceBack("Accept", "text/event-stream");
    req.headers.emplaceBack("Cache-Control", "no-cache");
    req.headers.emplaceBack("X-Lang", "fr");
    LiveLimits limits;
    limits.head = m_limits.head;
    limits.idle = idle;
    return std::make_unique<LiveStream>(m_transport, std::move(req), limits, std::move(timer));
}

QCoro::Task<QString> CloudApi::text(QString path)
{
    // The path is used as given, without the checks and encoding of projectPath(); the caller must
    // pass it ready for the address.
    HttpRequest req = request("GET", path);
    req.headers.emplaceBack("X-Lang", "fr");
    co_return co_await exchangeText(m_transport, std::move(req), m_limits.text);
}

// ---- CloudIncidents

CloudIncidents::CloudIncidents(CloudApi &api, QString projectId)
    : IncidentRoutes(IncidentRoutes::cloudBase(projectId)),
      m_api(api),
      m_projectId(std::move(projectId))
{
}

QCoro::Task<JsonAnswer> CloudIncidents::incidentJson(QByteArray method, QString path,
                                                     std::optional<QByteArray> body)
{
    // Uses sendAnswer() rather than send() so the original text comes along, for readers that need
    // the order of the keys.
    co_return co_await m_api.sendAnswer(std::move(method), std::move(path), std::move(body));
}

QCoro::Task<QString> CloudIncidents::incidentText(QString path)
{
    co_return co_await m_api.text(std::move(path));
}
