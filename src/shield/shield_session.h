#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "alerts/alert_prefs.h"
#include "base/app_api.h"
#include "base/failures.h"
#include "shield/shield_controls.h"
#include "shield/shield_models.h"
#include "shield/shield_stream.h"
#include "store/shield_store.h"

class IncidentRegister;
class IncidentRoutes;
class ShieldApi;

// ---- Live events and map pulses

// One short-lived mark on the world map where a live event landed.
struct Pulse {
    QString country;
    bool hot = false;  // a ban, or a critical signal
    QDateTime at;
};
// Shared with the map views, which read it at every frame.
using PulseList = QList<Pulse>;

// The event list of a shield (newest first) and its pulses.
class ShieldFeed {
public:
    static constexpr int liveCap = 300;
    static constexpr std::chrono::milliseconds pulseLife{1700};

    // The shield's recent events, oldest first as it sends them: put in front, newest first,
    // without any cap.
    void addInitial(const QList<ShieldEvent> &batch);
    // One live event at the front; the list is cut to liveCap. A strong event with a country
    // adds a pulse and drops the pulses older than pulseLife.
    void addLive(const ShieldEvent &event, const QDateTime &now);

    const QList<ShieldEvent> &events() const { return m_events; }
    const std::shared_ptr<PulseList> &pulses() const { return m_pulses; }

private:
    QList<ShieldEvent> m_events;
    std::shared_ptr<PulseList> m_pulses = std::make_shared<PulseList>();
};

// ---- What the views load, each in one call

struct SummaryData {
    Overview overview;
    GeoData geo;
    ShieldControls controls;
};

struct OverviewData {
    Overview overview;
    GeoData geo;
};

struct ActorsData {
    QList<Actor> actors;
    QList<Ban> bans;
};

struct SidePanelData {
    Overview overview;
    ShieldControls controls;
};

// ---- What the background poll found

// The counts the last poll of the desktop watcher read, kept on the session so that a summary
// of every pairing needs no request of its own. A count stays as last read while its request
// fails; nothing until one was read.
struct ShieldPollNews {
    std::optional<qint64> approvals;  // waiting for a decision
    std::optional<qint64> incidents;  // open in the register
    bool answered = false;            // the shield answered any request of that poll
    bool operator==(const ShieldPollNews &) const = default;
};

// ---- The session

// How a session follows the stream. The shield screen retries every 5 seconds without an idle
// limit; a background watcher brings its own growing delays and idle limit.
struct ShieldSessionPolicy {
    // Delay before reopening after the stream's `failures`-th end or error in a row (1 for the
    // first; an accepted stream starts the count again). Empty: 5 seconds every time.
    std::function<std::chrono::milliseconds(int failures)> retry;
    // Longest silence between two lines of the stream; none by default.
    std::optional<std::chrono::milliseconds> idle;
    // Live events arriving within this window reach observers as one batch (one frame).
    std::chrono::milliseconds batch{16};
    // Ask for the shield's recent events once at start.
    bool recentEvents = true;
    // Keep the feed (the newest events and the map's pulses). A background watcher only reads
    // the batches as they pass, and a thousand shields' feeds would be a lot of memory.
    bool keepFeed = true;
    // Now, for pulses; the system clock when empty.
    std::function<QDateTime()> clock;

    static constexpr std::chrono::milliseconds defaultRetry{5000};
    static std::function<std::chrono::milliseconds(int)> every(std::chrono::milliseconds delay);
};

// What one observer needs of a session while it is attached. The session follows the strongest
// of those attached: the stream while any follows it, the feed and the recent events while any
// keeps them, and the reconnect delays and idle limit of the highest-ranked one that follows
// the stream (the first attached among equals).
struct ShieldNeed {
    enum class Rank { Loads, Watch, Screen };
    Rank rank = Rank::Loads;
    bool stream = false;
    bool recentEvents = false;  // once, when the feed starts being kept
    bool keepFeed = false;
    // Empty: the session's own delays and idle limit.
    std::function<std::chrono::milliseconds(int failures)> retry;
    std::optional<std::chrono::milliseconds> idle;

    // Only loads and actions: nothing is opened for it.
    static ShieldNeed loads();
    // An open screen: the stream retried every `retry`, no idle limit, the feed with the
    // shield's recent events.
    static ShieldNeed screen(std::chrono::milliseconds retry = ShieldSessionPolicy::defaultRetry);
    // A background watcher: its own delays and idle limit, no feed.
    static ShieldNeed watch(std::function<std::chrono::milliseconds(int)> retry,
                            std::optional<std::chrono::milliseconds> idle);
};

// The live session of one paired shield, without any widget: its client, the event stream
// with its reconnects, the live flag, the revocation on the first 401, the capped event feed,
// the loads the views run and the actions they take. The session registry holds the one of each
// pairing; observers attach with their need (through a lease), read it and listen to its signals.
class APP_API ShieldSession : public QObject {
    Q_OBJECT
public:
    using Policy = ShieldSessionPolicy;
    using ErrorSink = std::function<void(std::exception_ptr)>;

    // The record's own client (the demo one for the demo shield).
    explicit ShieldSession(Shield shield, Policy policy = {}, QObject *parent = nullptr);
    ShieldSession(Shield shield, std::shared_ptr<ShieldApi> api, Policy policy = {}, QObject *parent = nullptr);
    ~ShieldSession() override;

    // Recent events (when the policy asks), then the stream. Later calls do nothing.
    void start();
    // Ends the stream and every timer; the client stays usable for loads and actions.
    void stop();
    // stop(), then closes the client: every request still open fails. Nothing works after it.
    void close();
    bool closed() const { return m_closed; }

    // Observers and their needs. Each change is followed at once, without reopening a stream
    // that runs: the retry and idle limit apply from the next reconnect (a reconnect waiting
    // is rescheduled by the new delays), the recent events are loaded when a feed starts being
    // kept, and a feed nobody keeps any more is dropped. With no observer that follows the
    // stream, the stream ends; the client stays for loads.
    quint64 attach(ShieldNeed need);
    void change(quint64 observer, ShieldNeed need);
    // Emits unobserved() when the last one leaves.
    void detach(quint64 observer);
    qsizetype observers() const { return qsizetype(m_needs.size()); }
    // The policy as the needs made it.
    const Policy &policy() const { return m_policy; }

    // The one place failures land: a 401 marks the pairing revoked, which ends the stream for
    // good; anything else is the caller's to show. Gives the failure as the user reads it.
    Failure fail(std::exception_ptr error);
    // fail() for as long as the session exists.
    ErrorSink errorSink();

    const Shield &shield() const { return m_shield; }
    const std::shared_ptr<ShieldApi> &api() const { return m_api; }
    bool demo() const;
    bool started() const { return m_started; }
    bool live() const { return m_live; }
    bool revoked() const { return m_revoked; }
    bool retryPending() const { return m_retry.isActive(); }
    int connects() const { return m_connects; }   // streams opened so far
    int failures() const { return m_failures; }   // ends and errors since the last accepted stream
    std::chrono::milliseconds nextRetry() const { return m_retryDelay; }
    const ShieldFeed &feed() const { return m_feed; }
    const QList<ShieldEvent> &events() const { return m_feed.events(); }
    std::shared_ptr<PulseList> pulses() const { return m_feed.pulses(); }
    // Live events in the feed but not yet handed to observers.
    qsizetype pendingEvents() const { return m_pending.size(); }

    // Loads. Each throws what the client throws; callers pass failures to fail().
    QCoro::Task<Overview> overview();
    QCoro::Task<GeoData> geo(QString range);
    QCoro::Task<QList<Actor>> actors();
    QCoro::Task<QList<Ban>> bans();
    QCoro::Task<ShieldControls> controls();
    QCoro::Task<QString> worldMap();
    QCoro::Task<SummaryData> summary();  // overview, 24-hour geography, controls
    QCoro::Task<OverviewData> overviewWithGeo(QString range);
    QCoro::Task<ActorsData> actorsAndBans();
    QCoro::Task<SidePanelData> sidePanel();  // overview, then controls

    // Actions.
    QCoro::Task<void> ban(QString actor, QString duration);  // "1h" or "24h"
    QCoro::Task<void> unban(QString actor);
    // Two-person approval: approve or reject one waiting operation.
    QCoro::Task<void> decide(QString id, bool approve);
    // Learned internal networks, by name: add a client family ("ua") or a route ("route") to
    // the profile, learn again for 24 hours, or freeze the profile.
    QCoro::Task<void> internalAccept(QString name, QString kind, QString value);
    QCoro::Task<void> internalRelearn(QString name);
    QCoro::Task<void> internalValidate(QString name);
    // This device at the shield: its alert preferences, a test alert, the removal.
    QCoro::Task<DeviceInfo> device();
    QCoro::Task<Prefs> savePrefs(Prefs prefs);  // the answer is the stored preferences
    QCoro::Task<void> sendTest();
    QCoro::Task<void> unpair();

    // The shield's incident endpoints, for the register views.
    std::shared_ptr<IncidentRoutes> incidents() const;

    // What the watcher's poll read (none for a request that failed) and whether anything of it
    // answered. Emits pollNoted() when that changes what the session knows.
    void notePoll(const std::optional<Approvals> &approvals, const std::optional<IncidentRegister> &reg,
                  bool answered);
    const std::optional<ShieldPollNews> &lastPoll() const { return m_poll; }
    // Asks the views over this session, and only them, to load again: news of the pairing came.
    void requestRefresh() { Q_EMIT refreshRequested(); }

Q_SIGNALS:
    // What lastPoll() gives changed.
    void pollNoted();
    void liveChanged(bool live);
    // The first 401: the session no longer follows the stream.
    void pairingRevoked();
    // New events at the front of the feed, newest first: the recent events once, then the live
    // ones in batches. The feed may already have cut older events when this arrives.
    void eventsAdded(const QList<ShieldEvent> &newestFirst);
    // The same live batches, without the recent events.
    void liveEventsAdded(const QList<ShieldEvent> &newestFirst);
    // The last observer detached.
    void unobserved();
    // requestRefresh() was called: each view reloads through its loader.
    void refreshRequested();

private:
    QDateTime now() const;
    void setLive(bool live);
    void flush();
    QCoro::Task<void> loadRecent();
    void connectStream();
    QCoro::Task<void> listen(ShieldStream *stream, quint64 generation);
    void reconnect();
    void endStream();
    void follow();

    Shield m_shield;
    std::shared_ptr<ShieldApi> m_api;
    Policy m_policy;
    std::function<std::chrono::milliseconds(int)> m_ownRetry;  // the constructor's
    std::optional<std::chrono::milliseconds> m_ownIdle;
    std::map<quint64, ShieldNeed> m_needs;  // in the order attached
    quint64 m_nextObserver = 1;
    quint64 m_lead = 0;  // the observer whose retry and idle limit apply
    bool m_recentAsked = false;
    quint64 m_feedGeneration = 0;
    ShieldFeed m_feed;
    QList<ShieldEvent> m_pending;  // oldest first
    std::unique_ptr<ShieldStream> m_stream;
    quint64 m_generation = 0;
    QTimer m_retry;
    QTimer m_batch;
    std::chrono::milliseconds m_retryDelay{0};
    int m_connects = 0;
    int m_failures = 0;
    bool m_started = false;
    bool m_live = false;
    bool m_revoked = false;
    bool m_closed = false;
    std::optional<ShieldPollNews> m_poll;
};
