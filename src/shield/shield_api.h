#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "incidents/incident_routes.h"
#include "net/transport.h"
#include "shield/shield_models.h"
#include "shield/shield_stream.h"
#include "store/shield_store.h"

// The client of one paired shield: bearer token, JSON in and out, error statuses turned into
// ApiException. Owned by the screen or watcher that makes it; close() ends it.
//
// Results of send() and optional() use an undefined QJsonValue for "nothing" (204, an empty
// body or a body that is not JSON); a JSON null stays null.
// Time limits of a shield client; tests shorten them.
struct ShieldLimits {
    std::chrono::milliseconds head{std::chrono::seconds(15)};  // response head of JSON calls
    std::chrono::milliseconds map{std::chrono::seconds(15)};   // whole world map
    std::chrono::milliseconds text{std::chrono::seconds(30)};  // whole text export
};

class ShieldApi final : public IncidentRoutes {
public:
    using Limits = ShieldLimits;

    // The demo transport for the demo shield's address, the network otherwise.
    ShieldApi(QString url, QString key, Limits limits = {});
    ShieldApi(QString url, QString key, std::unique_ptr<Transport> transport, Limits limits = {});
    ~ShieldApi() override;

    const QString &url() const { return m_url; }
    const QString &key() const { return m_key; }

    // Closes the transport: every exchange still open fails with NetworkError.
    void close();

    // One JSON request: `path` starts with "/" and may carry a query; `body` is JSON text.
    QCoro::Task<QJsonValue> send(QByteArray method, QString path,
                                 std::optional<QByteArray> body = std::nullopt);
    // As send(), with the text the answer was decoded from.
    QCoro::Task<JsonAnswer> sendAnswer(QByteArray method, QString path,
                                       std::optional<QByteArray> body = std::nullopt);
    // GET through send(); 404 and 405 give nothing.
    QCoro::Task<QJsonValue> optional(QString path);

    QCoro::Task<QJsonObject> me();
    QCoro::Task<void> test();
    QCoro::Task<void> unpair();
    QCoro::Task<Prefs> savePrefs(Prefs prefs);
    QCoro::Task<void> sendPushToken(QString token);
    QCoro::Task<Overview> overview();
    QCoro::Task<GeoData> geo(QString range);  // "15m", "1h", "6h" or "24h"
    QCoro::Task<QList<ShieldEvent>> events();
    QCoro::Task<QList<Actor>> actors();
    QCoro::Task<QList<Ban>> bans();
    QCoro::Task<void> ban(QString actor, QString duration);
    QCoro::Task<void> unban(QString actor);
    QCoro::Task<std::optional<Approvals>> approvals();
    QCoro::Task<void> decide(QString id, bool approve);
    QCoro::Task<QList<InternalNet>> internal();
    QCoro::Task<void> internalAccept(QString id, QString kind, QString value);
    QCoro::Task<void> internalRelearn(QString id);
    QCoro::Task<void> internalValidate(QString id);
    QCoro::Task<std::optional<IssuerHealth>> issuer();
    // The SVG text of the world map; fetched without the token.
    QCoro::Task<QString> worldMap();

    // Authorised GET of a text export; UTF-8 body on 200.
    QCoro::Task<QString> incidentText(QString path) override;
    QCoro::Task<JsonAnswer> incidentJson(QByteArray method, QString path,
                                         std::optional<QByteArray> body) override;

    // The live event stream; nothing is sent before the first next(). `onOpen` runs once the
    // server accepted it, before the first event. `idle` limits the silence between lines.
    std::unique_ptr<ShieldStream> stream(std::function<void()> onOpen,
                                         std::optional<std::chrono::milliseconds> idle = {});

private:
    HttpRequest request(QByteArray method, const QString &path, bool withHeaders = true) const;

    QString m_url;
    QString m_key;
    std::shared_ptr<Transport> m_transport;
    Limits m_limits;
};
