#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/app_api.h"
#include "cloud/cloud_api.h"
#include "cloud/live_board.h"
#include "cloud/live_stream.h"
#include "store/shield_store.h"

class IncidentRoutes;

// ---- What a failure from the cloud service means

enum class CloudFailureKind {
    Revoked,      // 401: this device was removed from the account
    Absent,       // 404 or 405 from a feature the account may not have
    Message,      // any other answer of the service: its message shows as it is
    Unreachable,  // no answer, a time-out, or an answer we could not read
};

// Whether the account may lack what a call asks for (its overview, a project's incident
// register): a 404 or 405 then says "not here" rather than "failed".
enum class CloudFeature { Required, Optional };

struct CloudFailure {
    CloudFailureKind kind = CloudFailureKind::Unreachable;
    int status = 0;   // the HTTP status when the service answered, else 0
    QString message;  // the service's message when it answered, else empty

    bool answered() const { return kind != CloudFailureKind::Unreachable; }
    // The service's message when it answered, else the screen's own sentence.
    QString textOr(const QString &fallback) const { return answered() ? message : fallback; }
};

// A null error reads as an unreachable service.
CloudFailure classifyCloudFailure(std::exception_ptr error, CloudFeature feature = CloudFeature::Required);

struct CloudSessionOptions {
    CloudLimits limits;
    std::chrono::milliseconds idle{std::chrono::seconds(45)};  // live feed silence limit
    // The reconnect waits of each live feed; the real timer when unset.
    std::function<std::unique_ptr<LiveTimer>()> timers;
    LiveBoard::Clock clock;  // dates rows of events without a time
};

// What one observer needs of a cloud session while it is attached. The feed runs while any
// needs it, with the idle limit of the highest-ranked one that does (the first attached among
// equals).
struct CloudNeed {
    enum class Rank { Loads, Watch, Screen };
    Rank rank = Rank::Loads;
    bool live = false;
    std::optional<std::chrono::milliseconds> idle;  // empty: the session's own
    // The live view is on screen: what it shows needs no banner.
    bool showsLive = false;

    static CloudNeed loads();
    static CloudNeed screen();  // the overview with its live card
    static CloudNeed watch(std::chrono::milliseconds idle);
};

// One cloud pairing at work: its client, its live feed with the reconnects, the board the feed
// folds into, and every load and action of the screens; nothing else talks to the client. The
// session registry holds the one of each pairing; the cloud screens, the home card and the
// background watcher attach to it with their needs.
class APP_API CloudSession : public QObject {
    Q_OBJECT
public:
    using Options = CloudSessionOptions;

    // Over the network, for a record of kind "cloud".
    explicit CloudSession(const Shield &pairing, Options options = {}, QObject *parent = nullptr);
    CloudSession(QString url, QString token, std::unique_ptr<Transport> transport,
                 Options options = {}, QObject *parent = nullptr);
    ~CloudSession() override;

    const LiveBoard &board() const { return m_board; }

    // "off" before startLive() and after stopLive(), "connecting" until the first status,
    // then the last status of the feed: "open", "retry", "busy", "unauthorized", "unsupported".
    const QString &liveState() const { return m_state; }
    // The wait before the next attempt in "retry" and "busy".
    std::optional<std::chrono::milliseconds> retryIn() const { return m_retryIn; }

    // Clears the board and opens a new feed in place of any running one.
    void startLive();
    void stopLive();
    // Stops the feed and closes the client: every request still open fails.
    void close();
    bool closed() const { return m_closed; }

    // Observers and their needs, followed at once; a feed that runs is never reopened for a
    // change of need (a new idle limit applies from its next wait).
    quint64 attach(CloudNeed need);
    void change(quint64 observer, CloudNeed need);
    // Emits unobserved() when the last one leaves.
    void detach(quint64 observer);
    qsizetype observers() const { return qsizetype(m_needs.size()); }
    // The feed's silence limit as the needs made it.
    std::chrono::milliseconds idle() const { return m_idle; }
    // An observer shows the live view and the feed is open.
    bool liveOnScreen() const;
    // Asks the views over this session, and only them, to load again: news of the pairing came.
    void requestRefresh() { Q_EMIT refreshRequested(); }

Q_SIGNALS:
    void liveStateChanged(const QString &state);
    // After every event folded into the board; `attackAdded` when it gained an attack row.
    void boardChanged(bool attackAdded);
    void notice(const LiveNotice &notice);
    // The last observer detached.
    void unobserved();
    // requestRefresh() was called.
    void refreshRequested();

private:
    void onEvent(const LiveEvent &event);
    void setState(const QString &state, std::optional<std::chrono::milliseconds> retryIn);
    void follow();

    Options m_options;
    std::shared_ptr<CloudApi> m_api;  // shared with the calls in flight and the incident routes
    std::unique_ptr<LiveStream> m_live;
    LiveBoard m_board;
    QString m_state = QStringLiteral("off");
    std::optional<std::chrono::milliseconds> m_retryIn;
    std::map<quint64, CloudNeed> m_needs;  // in the order attached
    quint64 m_nextObserver = 1;
    std::chrono::milliseconds m_idle;
    bool m_closed = false;

    // ---- Loads and actions of the screens, and their failures
public:
    // The one place failures land: the first 401 marks the pairing revoked and says so once.
    // Gives the failure as the screens word it.
    CloudFailure fail(std::exception_ptr error, CloudFeature feature = CloudFeature::Required);
    bool revoked() const { return m_revoked; }

    // Each throws what the client throws (ApiException for an error status) and holds the
    // client, not the session, while it waits: a session may go while a call is out.
    QCoro::Task<QJsonObject> me();
    QCoro::Task<void> unpair();
    QCoro::Task<std::optional<bool>> setWeekly(bool on);  // the stored setting, when it says
    QCoro::Task<void> sendTest();
    QCoro::Task<std::optional<CloudOverview>> overview();  // nothing when the account has none
    QCoro::Task<QList<CloudProject>> projects();
    QCoro::Task<CloudProject> project(QString id);
    QCoro::Task<Activity> activity(QString id);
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
    // The incident register of one project. The routes hold the client and may outlive the
    // session. Throws FormatError for an id that cannot name one path segment.
    std::shared_ptr<IncidentRoutes> incidents(QString projectId) const;

Q_SIGNALS:
    // The first 401 seen by fail().
    void pairingRevoked();

private:
    bool m_revoked = false;
};
