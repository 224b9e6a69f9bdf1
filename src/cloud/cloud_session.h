#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "cloud/cloud_api.h"
#include "cloud/live_board.h"
#include "cloud/live_stream.h"
#include "store/shield_store.h"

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

// One cloud pairing at work: its client, its live feed with the reconnects, and the board the
// feed folds into. The session registry holds the one of each pairing; the cloud screens, the
// home card and the background watcher attach to it with their needs.
class CloudSession : public QObject {
    Q_OBJECT
public:
    using Options = CloudSessionOptions;

    // Over the network, for a record of kind "cloud".
    explicit CloudSession(const Shield &pairing, Options options = {}, QObject *parent = nullptr);
    CloudSession(QString url, QString token, std::unique_ptr<Transport> transport,
                 Options options = {}, QObject *parent = nullptr);
    ~CloudSession() override;

    CloudApi &api() { return *m_api; }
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

Q_SIGNALS:
    void liveStateChanged(const QString &state);
    // After every event folded into the board; `attackAdded` when it gained an attack row.
    void boardChanged(bool attackAdded);
    void notice(const LiveNotice &notice);
    // The last observer detached.
    void unobserved();

private:
    void onEvent(const LiveEvent &event);
    void setState(const QString &state, std::optional<std::chrono::milliseconds> retryIn);
    void follow();

    Options m_options;
    std::unique_ptr<CloudApi> m_api;
    std::unique_ptr<LiveStream> m_live;
    LiveBoard m_board;
    QString m_state = QStringLiteral("off");
    std::optional<std::chrono::milliseconds> m_retryIn;
    std::map<quint64, CloudNeed> m_needs;  // in the order attached
    quint64 m_nextObserver = 1;
    std::chrono::milliseconds m_idle;
    bool m_closed = false;
};
