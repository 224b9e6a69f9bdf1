#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

#include "cloud/live_events.h"
#include "net/transport.h"

// The wait before reconnecting after `failures` failures in a row: 3 s for 0 and 1, then
// doubling up to 30 s (3, 6, 12, 24, 30, 30...).
std::chrono::milliseconds liveBackoff(int failures);

// Runs the reconnect waits of a live stream. The default one is a QTimer; tests give one that
// needs no real time.
class LiveTimer {
public:
    virtual ~LiveTimer() = default;
    // Runs `fire` once after `delay`, replacing any wait still pending.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void stop() = 0;
};

std::unique_ptr<LiveTimer> newLiveTimer();

// Time limits of a live stream; tests shorten them.
struct LiveLimits {
    std::chrono::milliseconds head{std::chrono::seconds(15)};  // response head of each attempt
    std::chrono::milliseconds idle{std::chrono::seconds(45)};  // silence between events
};

// The cloud's live feed for one listener: connects when listened to, hands out the service's
// events and its own LiveStatus in arrival order, reconnects after failures (liveBackoff, 30 s
// after a 429) and ends for good only after "unauthorized" (401, 403) or "unsupported" (404,
// 405), or when the listener goes away. Body bytes are read a step at a time as the listener
// takes the events, so the connection is never read far ahead.
class LiveStream {
public:
    using Listener = std::function<void(const LiveEvent &)>;

    LiveStream(std::shared_ptr<Transport> transport, HttpRequest request, LiveLimits limits = {},
               std::unique_ptr<LiveTimer> timer = newLiveTimer());
    // Stops the stream: the connection closes and the listener hears nothing more.
    ~LiveStream();
    LiveStream(const LiveStream &) = delete;
    LiveStream &operator=(const LiveStream &) = delete;

    // Subscribes the one listener and starts the first attempt (nothing is sent before).
    // The stream stops when `context` is destroyed. A second call throws std::logic_error.
    // A client that is already closed fails at once: the first "retry" may come before this
    // returns. The listener may cancel or destroy the stream from inside its call.
    void listen(QObject *context, Listener listener);
    // Stops for good; the listener hears nothing more, not even a status.
    void cancel();
    // The silence limit from the next wait on, without reconnecting.
    void setIdle(std::chrono::milliseconds idle);

    // After a final status, or once stopped.
    bool closed() const;
    // Consecutive failures counted so far.
    int failures() const;
    // Body bytes held on this side: the exchange's buffer and what the reader keeps.
    qint64 bufferedBytes() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
