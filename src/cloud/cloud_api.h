#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "cloud/cloud_models.h"
#include "cloud/live_stream.h"
#include "incidents/incident_routes.h"
#include "net/transport.h"

// Time limits of a cloud client; tests shorten them.
struct CloudLimits {
    std::chrono::milliseconds head{std::chrono::seconds(15)};  // response head of JSON calls
    std::chrono::milliseconds text{std::chrono::seconds(30)};  // whole text export
};

class CloudIncidents;

// The client of one cloud account: bearer token, JSON in and out with "X-Lang", error
// statuses turned into ApiException by the same rule as the shield client. Owned by the screen
// or watcher that makes it; close() ends it and every later call fails.
//
// send() gives a JSON null for an empty body, a body that is not JSON, and a JSON null.
class CloudApi {
public:
    using Limits = CloudLimits;

    // The network.
    CloudApi(QString baseUrl, QString token, Limits limits = {});
    CloudApi(QString baseUrl, QString token, std::unique_ptr<Transport> transport, Limits limits = {});
    ~CloudApi();
    CloudApi(const CloudApi &) = delete;
    CloudApi &operator=(const CloudApi &) = delete;

    const QString &baseUrl() const { return m_url; }
    const QString &token() const { return m_token; }

    void close();

    // One JSON request on base URL + `path`; `body` is JSON text.
    QCoro::Task<QJsonValue> send(QByteArray method, QString path,
                                 std::optional<QByteArray> body = std::nullopt,
                                 QString lang = QStringLiteral("fr"));
    // As send(), with the text the answer was decoded from.
    QCoro::Task<JsonAnswer> sendAnswer(QByteArray method, QString path,
                                       std::optional<QByteArray> body = std::nullopt,
                                       QString lang = QStringLiteral("fr"));

    QCoro::Task<QJsonObject> me();
    QCoro::Task<void> unpair();
    QCoro::Task<std::optional<bool>> setWeekly(bool on);
    QCoro::Task<void> test();
    // Nothing when the account has no overview (404, 405) or the answer is not an object.
    QCoro::Task<std::optional<CloudOverview>> overview();
    QCoro::Task<QList<CloudProject>> projects();
    // Project ids go into the path as they are (a "/" stays); "?" and "#" are encoded so the
    // id stays in the path, and an empty id or a "." or ".." segment is a FormatError.
    QCoro::Task<CloudProject> project(QString id);
    QCoro::Task<Activity> activity(QString id);
    // The project's incident register; it borrows this client and must not outlive it.
    std::unique_ptr<CloudIncidents> incidents(QString id);
    QCoro::Task<void> setOrigin(QString id, QString upstream);  // "": the default origin
    QCoro::Task<void> checkOrigin(QString id);
    QCoro::Task<void> setDomain(QString id, QString domain);  // "": no domain
    QCoro::Task<void> checkDomain(QString id);
    QCoro::Task<void> setMode(QString id, QString mode);  // "monitor" or "enforce"
    QCoro::Task<void> setAlerts(QString id, bool on);
    QCoro::Task<void> rescan(QString id);
    QCoro::Task<CiView> ci(QString id);
    QCoro::Task<QString> ciNewKey(QString id);
    QCoro::Task<void> ciDeleteKey(QString id);
    QCoro::Task<CiReport> ciReport(QString id, qint64 report);
    QCoro::Task<BrandView> brand(QString id);
    QCoro::Task<void> brandRun(QString id);
    QCoro::Task<void> brandDecide(QString id, qint64 hit, QString state);
    QCoro::Task<BrandEvidence> brandEvidence(QString id, qint64 hit, QString lang);

    // The live feed; nothing is sent before LiveStream::listen().
    std::unique_ptr<LiveStream> live(std::chrono::milliseconds idle = std::chrono::seconds(45),
                                     std::unique_ptr<LiveTimer> timer = newLiveTimer());

    // Authorised GET of a text export: UTF-8 body on 200, else
    // ApiException(status, "Export impossible (<status>)").
    QCoro::Task<QString> text(QString path);

private:
    HttpRequest request(QByteArray method, const QString &path) const;
    static QString projectPath(const QString &id);

    QString m_url;
    QString m_token;
    std::shared_ptr<Transport> m_transport;
    Limits m_limits;
};

// The incident register of one cloud project, on the project's "/incidents" routes (the id
// percent-encoded as one segment), through the client it borrows.
class CloudIncidents final : public IncidentRoutes {
public:
    // Throws FormatError for an id that cannot name one path segment.
    CloudIncidents(CloudApi &api, QString projectId);

    const QString &projectId() const { return m_projectId; }

    QCoro::Task<JsonAnswer> incidentJson(QByteArray method, QString path,
                                         std::optional<QByteArray> body) override;
    QCoro::Task<QString> incidentText(QString path) override;

private:
    CloudApi &m_api;
    QString m_projectId;
};
