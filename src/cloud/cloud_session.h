#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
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

// One cloud pairing at work: its client, its live feed with the reconnects, and the board the
// feed folds into. The cloud screens and the background watcher hold one each.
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

Q_SIGNALS:
    void liveStateChanged(const QString &state);
    // After every event folded into the board; `attackAdded` when it gained an attack row.
    void boardChanged(bool attackAdded);
    void notice(const LiveNotice &notice);

private:
    void onEvent(const LiveEvent &event);
    void setState(const QString &state, std::optional<std::chrono::milliseconds> retryIn);

    Options m_options;
    std::unique_ptr<CloudApi> m_api;
    std::unique_ptr<LiveStream> m_live;
    LiveBoard m_board;
    QString m_state = QStringLiteral("off");
    std::optional<std::chrono::milliseconds> m_retryIn;
};
