#pragma once

#include "base/json_order.h"
#include "shield/shield_models.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

// ---- Views over the incident register's JSON

// A dated note of an incident.
class IncidentNote : public JsonView {
public:
    using JsonView::JsonView;
    std::optional<QDateTime> time() const;
    QString by() const;  // raw author; word it with author()
    QString text() const;
};

// One regulatory notice of an incident's schedule. The server computes `due` and `late`.
class IncidentNotice : public JsonView {
public:
    using JsonView::JsonView;
    QString stage() const;
    std::optional<QDateTime> due() const;
    std::optional<QDateTime> sentAt() const;  // nothing while unsent
    bool sent() const { return sentAt().has_value(); }
    QString sentBy() const;
    bool late() const;
};

class CyberIncident : public JsonView {
public:
    using JsonView::JsonView;
    // `ruleOrder`: the keys of "rules" in the order the server wrote them (an object decoded
    // has them sorted).
    CyberIncident(QJsonObject o, QStringList ruleOrder) : JsonView(std::move(o)), m_ruleOrder(std::move(ruleOrder)) {}
    // The incident an answer holds, its rules in the answer's order. TypeError when the answer
    // is not an object.
    static CyberIncident fromAnswer(const JsonAnswer &answer);

    QString id() const;
    QString title() const;
    QString status() const;
    // Never fails: a status that is not the text "open", of whatever type, is not open.
    bool open() const { return value(QLatin1StringView("status")).toString() == QLatin1StringView("open"); }
    QString severity() const;  // "to_qualify" when absent
    std::optional<QDateTime> detectedAt() const;
    std::optional<QDateTime> lastSeen() const;
    std::optional<QDateTime> closedAt() const;
    qint64 events() const;
    qint64 unblocked() const;
    QString openedBy() const;
    // Rules involved with their hit counts, in the server's order when it is known, else in
    // key order.
    QList<CountEntry> rules() const;
    QString nature() const;
    QStringList origin() const;
    QStringList systems() const;
    QStringList measures() const;
    QString engagement() const;  // red-team mission id, "" for a real incident
    bool offPerimeter() const;
    QList<IncidentNote> notes() const;
    QList<IncidentNotice> notices() const;
    // The first notice not yet sent, in schedule order.
    std::optional<IncidentNotice> nextNotice() const;

private:
    QStringList m_ruleOrder;
};

// Answer of the register listing.
class IncidentRegister : public JsonView {
public:
    using JsonView::JsonView;
    bool enabled() const;
    bool autoOpen() const;  // key "auto": a critical attack opens an incident by itself
    QList<CyberIncident> incidents() const;
    qint64 open() const;
    qint64 late() const;
    QJsonObject integrity() const;
    bool intact() const;  // unless integrity.ok is exactly false
    qint64 entries() const;
    qint64 brokenAt() const;
    QString brokenReason() const;
};

// ---- Wording

// Severity keys in the order the editor offers them.
QStringList incidentSeverityKeys();
// French label of a severity key; an unknown key comes back unchanged.
QString severityLabel(const QString &key);
// The severity's chip word in capitals, its label without the explanation in brackets ("major"
// gives "MAJEUR"); a key that is not one of the four reads as "to_qualify".
QString severityChipText(const QString &key);
// Short label of a notice stage (buttons, confirmations, draft titles); unknown: the key.
QString noticeStageLabel(const QString &stage);
// Long label of a notice stage (the editor's notice list); unknown: the key.
QString noticeStageLongLabel(const QString &stage);

// Kind filter of the register list: "mission", "real", "offp"; anything else keeps all.
bool incidentKindMatches(const CyberIncident &incident, const QString &filter);
// Who wrote or recorded something: the server itself, the dashboard, a named phone, or as is.
QString author(const QString &value);
// One sentence on the state of the register's integrity chain.
QString integrityText(const IncidentRegister &reg);

// UTC ISO 8601 with milliseconds and "Z", the form the notices endpoint takes.
// Throws FormatError for an invalid time.
QString isoUtc(const QDateTime &at);

// ---- Requests

// Body of createIncident and updateIncident. Values are sent as given (the editor trims them).
struct IncidentFields {
    QString title;
    QString nature;
    QString severity = QStringLiteral("to_qualify");
    QStringList origin;
    QStringList systems;
    QStringList measures;
    QString engagement;
    bool offPerimeter = false;

    // JSON text with the keys in the order the server documents.
    QByteArray toJson() const;
};

// The incident operations of one register. A carrier (the shield client, a cloud project)
// gives the base path and the request plumbing; every path and body is fixed here.
class IncidentRoutes {
public:
    static constexpr QLatin1StringView shieldBase{"/api/incidents"};
    // Base of a cloud project's register. Throws FormatError for an id that is empty, "."
    // or "..", which could not name a single path segment.
    static QString cloudBase(const QString &projectId);

    explicit IncidentRoutes(QString base);
    virtual ~IncidentRoutes() = default;
    IncidentRoutes(const IncidentRoutes &) = delete;
    IncidentRoutes &operator=(const IncidentRoutes &) = delete;

    const QString &incidentsBase() const noexcept { return m_base; }
    // Base + "/" + the id as a URI component. Throws FormatError for "", "." or "..".
    QString incidentPath(const QString &id) const;

    // Nothing when the server has no register (404, 405) or does not answer an object.
    QCoro::Task<std::optional<IncidentRegister>> incidents();
    QCoro::Task<CyberIncident> incident(QString id);
    QCoro::Task<CyberIncident> createIncident(IncidentFields fields);
    QCoro::Task<CyberIncident> updateIncident(QString id, IncidentFields fields);
    QCoro::Task<CyberIncident> incidentStatus(QString id, bool close);
    QCoro::Task<CyberIncident> incidentNote(QString id, QString text);
    QCoro::Task<CyberIncident> incidentSent(QString id, QString stage, QDateTime at);
    QCoro::Task<QString> incidentDraft(QString id, QString stage, QString lang);
    QCoro::Task<QString> incidentsCsv();

    // Carrier plumbing. `body` is UTF-8 JSON text to send as is with Content-Type
    // application/json; without it nothing is sent. Gives the decoded answer (undefined or
    // null for nothing) with the text it was read from, and throws the carrier's errors
    // (ApiException for an error status).
    virtual QCoro::Task<JsonAnswer> incidentJson(QByteArray method, QString path,
                                                 std::optional<QByteArray> body) = 0;
    // Authorised GET of a text export: 30-second limit, UTF-8 body on 200, otherwise
    // ApiException(status, "Export impossible (<status>)").
    virtual QCoro::Task<QString> incidentText(QString path) = 0;

private:
    QCoro::Task<CyberIncident> incidentCall(QByteArray method, QString path,
                                            std::optional<QByteArray> body);

    QString m_base;
};
