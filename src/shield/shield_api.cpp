/*
 * Speaks the shield's HTTP API: the route methods build a path and, where needed, a JSON body,
 * then turn the answer into typed models. JSON routes pass through sendAnswer() to exchangeJson(),
 * text downloads use exchangeText(), and stream() hands its request to a ShieldStream. They all
 * share one transport, held by shared pointer so that a running exchange keeps it alive after the
 * client has gone. HTTP errors surface as ApiException and answers of the wrong shape as
 * TypeError, except on routes read through optional(), where a missing route or an unexpected
 * shape counts as nothing to show.
 */
#include "shield/shield_api.h"

#include "base/errors.h"
#include "demo/demo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {

using std::chrono::milliseconds;

// Neither an object nor an array, so approvals() and issuer() turn it into nullopt and internal()
// into an empty list.
const QJsonValue kNothing{QJsonValue::Undefined};

// Encodes a value for use as one path segment: "a/b" becomes "a%2Fb" and cannot add a level to the
// path. The encoded form is plain ASCII, so Latin-1 loses nothing.
QString component(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject expectObject(const QJsonValue &value, const char *what)
{
    // A body that did not parse as JSON holds no object either and ends here too. `what` names the
    // call in the message.
    if (!value.isObject())
        throw TypeError(QStringLiteral("%1: the answer is not a JSON object").arg(QLatin1StringView(what)));
    return value.toObject();
}

template <class View>
QList<View> strictList(const QJsonValue &value, const char *what)
{
    if (!value.isArray())
        throw TypeError(QStringLiteral("%1: the answer is not a JSON array").arg(QLatin1StringView(what)));
    QList<View> out;
    const QJsonArray items = value.toArray();
    out.reserve(items.size());
    // One entry that is not an object fails the whole list, whereas internal() skips such entries
    // and keeps the rest.
    for (const QJsonValue &item : items)
        out.append(View(expectObject(item, what)));
    return out;
}

// Prefers the shield's own words: {"error": "x"} gives "x". A 502 with an HTML page has no such
// field and gives "Erreur 502".
QString errorMessage(int status, const QJsonValue &body)
{
    if (body.isObject()) {
        const QJsonValue error = body.toObject().value(QLatin1StringView("error"));
        if (error.isString())
            return error.toString();
    }
    return QStringLiteral("Erreur %1").arg(status);
}

// One JSON exchange. Runs on copies only, so the client may go away while it waits.
QCoro::Task<JsonAnswer> exchangeJson(std::shared_ptr<Transport> transport, HttpRequest request,
                                     milliseconds headLimit)
{
    const std::unique_ptr<HttpReply> reply = transport->start(request);
    // headLimit covers the wait for the status and headers; the body read below is not given this
    // limit.
    co_await http::waitHead(*reply, headLimit);
    const int status = reply->status();
    // A 204 has no body by definition, so there is nothing to read or parse.
    if (status == 204)
        co_return JsonAnswer{};
    // Read before the status is judged, because an error answer may carry its message in the body.
    const QByteArray body = co_await http::readBody(*reply);
    JsonAnswer answer;
    const auto text = http::decodeText(body, reply->header("Content-Type"));
    // Text that is not JSON is no error at this point: answer.text keeps it, and the shape checks
    // of the callers decide whether a value was required.
    if (text && !text->isEmpty()) {
        answer.text = text->toUtf8();
        if (auto decoded = http::parseJson(answer.text))
            answer.value = *decoded;
    }
    if (status < 400)
        co_return answer;
    throw ApiException(status, errorMessage(status, answer.value));
}

// A GET whose whole answer must arrive within `limit`; the UTF-8 body of a 200.
QCoro::Task<QString> exchangeText(std::shared_ptr<Transport> transport, HttpRequest request,
                                  milliseconds limit, std::function<QString(int)> failure)
{
    const std::unique_ptr<HttpReply> reply = transport->start(request);
    const QByteArray body = co_await http::readBody(*reply, limit);
    const int status = reply->status();
    // Stricter than exchangeJson(), which accepts whatever is below 400: here a 204 or a 206 is a
    // failure as well, since the caller wants the complete text.
    if (status != 200)
        throw ApiException(status, failure(status));
    co_return http::decodeUtf8(body);
}

std::shared_ptr<Transport> transportFor(const QString &url)
{
    if (isDemoUrl(url))
        return newDemoTransport();
    // Made at the first call: the cards of the home screen are built before its first frame,
    // and fetch only after it.
    return std::make_shared<DeferredTransport>([] { return newNetworkTransport(); });
}

}  // namespace

ShieldApi::ShieldApi(QString url, QString key, Limits limits)
    : ShieldApi(url, std::move(key), std::unique_ptr<Transport>{}, limits)
{
    // The delegated constructor left the transport null. The choice reads the stored m_url, which
    // that constructor has already set.
    m_transport = transportFor(m_url);
}

ShieldApi::ShieldApi(QString url, QString key, std::unique_ptr<Transport> transport, Limits limits)
    : IncidentRoutes(QString(IncidentRoutes::shieldBase)),
      m_url(std::move(url)),
      m_key(std::move(key)),
      m_transport(std::move(transport)),
      m_limits(limits)
{
}

ShieldApi::~ShieldApi()
{
    // Letting go of the pointer would not be enough: running exchanges hold their own share of the
    // transport, so it is closed explicitly.
    close();
}

void ShieldApi::close()
{
    // The second constructor stores the transport it is given, null included.
    if (m_transport)
        m_transport->close();
}

HttpRequest ShieldApi::request(QByteArray method, const QString &path, bool withHeaders) const
{
    HttpRequest req;
    req.method = std::move(method);
    // Joined as plain text: the path must bring its own leading "/" and be encoded already.
    req.url = QUrl(m_url + path);
    // QUrl also accepts relative text as valid, so an address typed without a scheme is caught by
    // its empty host.
    if (!req.url.isValid() || req.url.host().isEmpty())
        throw FormatError(QStringLiteral("not a valid address: %1").arg(m_url + path));
    // Both headers go together: worldMap() leaves them out and so sends no key, and stream() adds
    // its own pair with another Accept.
    if (withHeaders) {
        req.headers.emplaceBack("Authorization", "Bearer " + m_key.toUtf8());
        req.headers.emplaceBack("Accept", "application/json");
    }
    return req;
}

QCoro::Task<QJsonValue> ShieldApi::send(QByteArray method, QString path,
                                        std::optional<QByteArray> body)
{
    co_return (co_await sendAnswer(std::move(method), std::move(path), std::move(body))).value;
}

QCoro::Task<JsonAnswer> ShieldApi::sendAnswer(QByteArray method, QString path, std::optional<QByteArray> body)
{
    HttpRequest req = request(std::move(method), path);
    // Without a body the Content-Type is left out too; an empty but present body would still send
    // it.
    if (body) {
        req.headers.emplaceBack("Content-Type", "application/json");
        req.body = std::move(body);
    }
    co_return co_await exchangeJson(m_transport, std::move(req), m_limits.head);
}

QCoro::Task<QJsonValue> ShieldApi::optional(QString path)
{
    try {
        // Awaited inside the try, since the exception is thrown when the awaited result is taken.
        co_return co_await send("GET", std::move(path));
    } catch (const ApiException &e) {
        // Only these two are read as a route the shield does not have. A 401 or a 500 is thrown
        // on, so that a failing shield is not mistaken for one without the feature.
        if (e.status() != 404 && e.status() != 405)
            throw;
    }
    co_return kNothing;
}

QCoro::Task<QJsonObject> ShieldApi::me()
{
    co_return expectObject(co_await send("GET", QStringLiteral("/api/me")), "me");
}

QCoro::Task<void> ShieldApi::test()
{
    co_await send("POST", QStringLiteral("/api/me/test"));
}

QCoro::Task<void> ShieldApi::unpair()
{
    co_await send("DELETE", QStringLiteral("/api/me"));
}

QCoro::Task<Prefs> ShieldApi::savePrefs(Prefs prefs)
{
    // The result is read from the answer and not from the argument, so it shows the preferences as
    // the shield reports them after saving.
    const QJsonValue saved =
        co_await send("PUT", QStringLiteral("/api/me/prefs"), prefs.toJsonText());
    co_return Prefs::fromJson(expectObject(saved, "savePrefs"));
}

QCoro::Task<void> ShieldApi::sendPushToken(QString token)
{
    // Bodies are built outside co_await: GCC mishandles initializer lists inside it.
    const QByteArray body = jsonText(QJsonObject{{QStringLiteral("push_token"), token}});
    co_await send("PUT", QStringLiteral("/api/me/push-token"), body);
}

QCoro::Task<Overview> ShieldApi::overview()
{
    co_return Overview(expectObject(co_await send("GET", QStringLiteral("/api/overview")), "overview"));
}

QCoro::Task<GeoData> ShieldApi::geo(QString range)
{
    co_return GeoData(expectObject(co_await send("GET", QStringLiteral("/api/geo?range=") + range), "geo"));
}

QCoro::Task<QList<ShieldEvent>> ShieldApi::events()
{
    co_return strictList<ShieldEvent>(co_await send("GET", QStringLiteral("/api/events")), "events");
}

QCoro::Task<QList<Actor>> ShieldApi::actors()
{
    co_return strictList<Actor>(co_await send("GET", QStringLiteral("/api/actors?limit=100")), "actors");
}

QCoro::Task<QList<Ban>> ShieldApi::bans()
{
    co_return strictList<Ban>(co_await send("GET", QStringLiteral("/api/bans")), "bans");
}

QCoro::Task<void> ShieldApi::ban(QString actor, QString duration)
{
    const QByteArray body = jsonText(
        QJsonObject{{QStringLiteral("actor"), actor}, {QStringLiteral("duration"), duration}});
    co_await send("POST", QStringLiteral("/api/bans"), body);
}

QCoro::Task<void> ShieldApi::unban(QString actor)
{
    // Addresses go as they are (an IPv6 address keeps its colons); only what would change
    // the shape of the address (a "/", "?", "#", "%" or space) is percent-encoded.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(actor, ":"));
    // A range ending in "/24" thus ends in "%2F24" and remains a single segment.
    co_await send("DELETE", QStringLiteral("/api/bans/") + segment);
}

QCoro::Task<std::optional<Approvals>> ShieldApi::approvals()
{
    const QJsonValue value = co_await optional(QStringLiteral("/api/approvals"));
    // nullopt means that no approvals object came at all; an object with an empty list still gives
    // an Approvals, so a view can tell the two apart.
    if (!value.isObject())
        co_return std::nullopt;
    co_return Approvals(value.toObject());
}

QCoro::Task<void> ShieldApi::decide(QString id, bool approve)
{
    // No confirmation is asked for here: confirmApproval() has to be awaited before an approval is
    // sent.
    co_await send("POST", QStringLiteral("/api/approvals/") + component(id)
                              + (approve ? QStringLiteral("/approve") : QStringLiteral("/reject")));
}

// An absent route gives the same empty list as a shield with no entries, so callers cannot tell
// these cases apart.
QCoro::Task<QList<InternalNet>> ShieldApi::internal()
{
    const QJsonValue value = co_await optional(QStringLiteral("/api/internal"));
    QList<InternalNet> out;
    const QJsonArray items = value.toArray();  // empty unless an array
    for (const QJsonValue &item : items) {
        if (item.isObject())
            out.append(InternalNet(item.toObject()));
    }
    co_return out;
}

QCoro::Task<void> ShieldApi::internalAccept(QString id, QString kind, QString value)
{
    const QByteArray body =
        jsonText(QJsonObject{{QStringLiteral("kind"), kind}, {QStringLiteral("value"), value}});
    co_await send("POST", QStringLiteral("/api/internal/") + component(id) + QStringLiteral("/accept"),
                  body);
}

QCoro::Task<void> ShieldApi::internalRelearn(QString id)
{
    // The duration is fixed here; callers choose only the id.
    const QByteArray body = jsonText(QJsonObject{{QStringLiteral("duration"), QStringLiteral("24h")}});
    co_await send("POST", QStringLiteral("/api/internal/") + component(id) + QStringLiteral("/relearn"),
                  body);
}

QCoro::Task<void> ShieldApi::internalValidate(QString id)
{
    co_await send("POST", QStringLiteral("/api/internal/") + component(id) + QStringLiteral("/validate"));
}

QCoro::Task<std::optional<IssuerHealth>> ShieldApi::issuer()
{
    const QJsonValue value = co_await optional(QStringLiteral("/api/issuer"));
    if (!value.isObject())
        co_return std::nullopt;
    co_return IssuerHealth(value.toObject());
}

QCoro::Task<QString> ShieldApi::worldMap()
{
    // The message leaves the status out, but the ApiException still carries it.
    co_return co_await exchangeText(
        m_transport, request("GET", QStringLiteral("/assets/world.svg"), false), m_limits.map,
        [](int) { return QStringLiteral("Carte indisponible"); });
}

QCoro::Task<QString> ShieldApi::incidentText(QString path)
{
    // The path arrives ready to use and is not encoded here. A 403 gives "Export impossible
    // (403)".
    co_return co_await exchangeText(m_transport, request("GET", path), m_limits.text, [](int status) {
        return QStringLiteral("Export impossible (%1)").arg(status);
    });
}

QCoro::Task<JsonAnswer> ShieldApi::incidentJson(QByteArray method, QString path,
                                                std::optional<QByteArray> body)
{
    // Returns the whole answer, so the caller gets the raw text along with the parsed value.
    co_return co_await sendAnswer(std::move(method), std::move(path), std::move(body));
}

std::unique_ptr<ShieldStream> ShieldApi::stream(std::function<void()> onOpen,
                                                std::optional<std::chrono::milliseconds> idle)
{
    // Asked for without headers because Accept differs from the JSON routes and would otherwise be
    // added twice. As this is no coroutine, a FormatError for a bad address reaches the caller
    // directly and not through a task.
    HttpRequest req = request("GET", QStringLiteral("/api/stream"), false);
    req.headers.emplaceBack("Authorization", "Bearer " + m_key.toUtf8());
    req.headers.emplaceBack("Accept", "text/event-stream");
    // The stream shares the client's transport, so close() acts on the one it runs over. None of
    // m_limits applies here; only `idle` is passed on.
    return std::make_unique<ShieldStream>(m_transport, std::move(req), std::move(onOpen), idle);
}
