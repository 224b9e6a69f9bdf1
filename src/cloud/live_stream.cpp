/*
 * Keeps one live feed connected. listen() calls connect(), which starts one coroutine, run(), per
 * attempt; it hands events to the listener until the connection ends, then failed() or retry()
 * arms the timer that calls connect() again, or finish() ends the stream. cut() raises the attempt
 * number, and a coroutine whose id is out of date returns without reporting anything. run() holds
 * State by shared pointer, so the listener may destroy the LiveStream from inside its call.
 */
#include "cloud/live_stream.h"

#include "base/errors.h"

#include <QPointer>
#include <QTimer>

#include <deque>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
using std::chrono::milliseconds;

milliseconds liveBackoff(int failures)
{
    if (failures <= 1)
        return std::chrono::seconds(3);
    // 3 × 2^(n−1) passes 30 at n = 5; stop doubling there so large counts cannot overflow.
    if (failures >= 5)
        return std::chrono::seconds(30);
    // Only 2, 3 and 4 get here, giving 6, 12 and 24 s.
    return std::chrono::seconds(3 << (failures - 1));
}

namespace {

class QtLiveTimer final : public LiveTimer {
public:
    QtLiveTimer()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // The callback may start the next wait, which replaces m_fire: run a copy.
            const auto fire = std::exchange(m_fire, {});
            if (fire)
                fire();
        });
    }
    void start(milliseconds delay, std::function<void()> fire) override
    {
        m_fire = std::move(fire);
        m_timer.start(delay);
    }
    void stop() override
    {
        m_timer.stop();
        m_fire = {};
    }

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

constexpr milliseconds kBusyDelay = std::chrono::seconds(30);

} // namespace

std::unique_ptr<LiveTimer> newLiveTimer()
{
    return std::make_unique<QtLiveTimer>();
}

struct LiveStream::State : std::enable_shared_from_this<State> {
    std::shared_ptr<Transport> transport;
    HttpRequest request;
    LiveLimits limits;
    std::unique_ptr<LiveTimer> timer;

    Listener listener;
    QMetaObject::Connection contextGone;
    bool listening = false;
    bool stopped = false;
    bool closed = false;
    int failures = 0;
    quint64 attempt = 0;       // the current attempt; older ones discard what they get
    HttpReply *current = nullptr;  // its exchange, owned by the attempt
    SseReader reader;

    // Has to be asked again after each co_await and each deliver(): either may have let the stream
    // be stopped or a new attempt begin.
    bool isCurrent(quint64 id) const { return !stopped && attempt == id; }

    void deliver(const LiveEvent &event)
    {
        if (stopped || !listener)
            return;
        try {
            listener(event);
        } catch (...) {
            // The listener's own fault: the feed and its reconnects carry on.
            qWarning("live: the listener failed: %s", qPrintable(describeException(std::current_exception())));
        }
    }

    // Aborts the current exchange; its attempt wakes up, sees it is no longer current and ends.
    void cut()
    {
        // Half a line or block must not run into the first bytes of the next connection.
        reader.finish();
        if (HttpReply *reply = std::exchange(current, nullptr))
            reply->abort();
        ++attempt;
    }

    void stop()
    {
        if (stopped)
            return;
        // Set before cut(), so the attempt it wakes already finds itself out of date.
        stopped = true;
        timer->stop();
        cut();
        QObject::disconnect(contextGone);
    }

    void retry(milliseconds delay, const QString &state)
    {
        // The old attempt is cut before the listener hears of the wait. The listener may stop the
        // stream in that call, hence the second check before the timer starts.
        cut();
        if (stopped)
            return;
        deliver(LiveStatus(state, delay));
        if (stopped)
            return;
        timer->stop();
        // State owns the timer and the timer holds this callback; a shared pointer here would form
        // a cycle and keep State alive.
        timer->start(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->connect();
        });
    }

    void failed()
    {
        ++failures;
        retry(liveBackoff(failures), u"retry"_s);
    }

    void finish(const QString &state)
    {
        if (stopped)
            return;
        // Sent before stop(), because deliver() is silent once the stream is stopped.
        deliver(LiveStatus(state));
        stop();
        closed = true;
    }

    void connect()
    {
        if (stopped)
            return;
        cut();
        run(shared_from_this(), attempt);
    }

    static QCoro::Task<void> run(std::shared_ptr<State> self, quint64 id);
};

QCoro::Task<void> LiveStream::State::run(std::shared_ptr<State> self, quint64 id)
{
    State &s = *self;
    using clock = std::chrono::steady_clock;
    // Everything this attempt does ends here: nothing may escape a coroutine nobody awaits.
    try {
        const std::unique_ptr<HttpReply> reply = s.transport->start(s.request, true);
        s.current = reply.get();
        // Declared after `reply`, so it runs before the reply is destroyed and `current` is not
        // left dangling. The comparison leaves the exchange of a newer attempt alone.
        struct Release {
            State &s;
            HttpReply *reply;
            ~Release()
            {
                if (s.current == reply)
                    s.current = nullptr;
            }
        } release{s, reply.get()};
        try {
            co_await http::waitHead(*reply, s.limits.head);
        } catch (...) {
            // An attempt already replaced must not count as a failure or arm another wait.
            if (s.isCurrent(id))
                s.failed();
            co_return;
        }
        if (!s.isCurrent(id))
            co_return;  // superseded or stopped: the exchange closes with this frame

        const int status = reply->status();
        if (status != 200) {
            // The body of a refusal is of no use; dropping it closes the connection.
            s.current = nullptr;
            // The first two groups end the stream and a 429 waits without raising the failure
            // count. Other codes, a 204 as much as a 500, count as failures and are tried again.
            if (status == 401 || status == 403)
                s.finish(u"unauthorized"_s);
            else if (status == 404 || status == 405)
                s.finish(u"unsupported"_s);
            else if (status == 429)
                s.retry(kBusyDelay, u"busy"_s);
            else
                s.failed();
            co_return;
        }

        // A 200 ends the run of failures: after four of them, the next one waits 3 s again, not
        // 30.
        s.failures = 0;
        s.deliver(LiveStatus(u"open"_s));
        auto lastEvent = clock::now();
        std::deque<SseEvent> queue;
        for (;;) {
            if (!s.isCurrent(id))
                co_return;
            // Silence counts from the last complete event, so comments and partial blocks do not
            // extend it. With a 45 s limit and 30 s passed, the wait below gets 15 s. The limit is
            // read on each round, which is how setIdle() takes effect.
            const auto quiet = std::chrono::duration_cast<milliseconds>(clock::now() - lastEvent);
            if (quiet >= s.limits.idle) {
                s.failed();
                co_return;
            }
            bool more = false;
            try {
                more = co_await http::waitData(*reply, s.limits.idle - quiet);
            } catch (...) {
                if (s.isCurrent(id))
                    s.failed();
                co_return;
            }
            if (!s.isCurrent(id))
                co_return;
            if (!more) {
                // The service closed the stream: not a failure.
                s.retry(liveBackoff(0), u"retry"_s);
                co_return;
            }
            bool broken = false;
            try {
                // One step is read, then the queue is emptied before the next read, so a slow
                // listener holds the reading back.
                if (s.reader.feed(reply->read(LineReader::kReadStep), queue) > 0)
                    lastEvent = clock::now();
            } catch (const FormatError &) {
                broken = true;  // after the events before the fault
            }
            while (!queue.empty()) {
                const SseEvent event = std::move(queue.front());
                queue.pop_front();
                if (const auto parsed = LiveEvent::parse(event)) {
                    s.deliver(*parsed);
                    // Events still queued are dropped with the frame, since a listener that has
                    // cancelled must hear no more.
                    if (!s.isCurrent(id))
                        co_return;
                }
            }
            if (broken) {
                s.failed();
                co_return;
            }
        }
    } catch (...) {
        // A transport that cannot start the exchange: the attempt fails.
        if (s.isCurrent(id))
            s.failed();
    }
}

LiveStream::LiveStream(std::shared_ptr<Transport> transport, HttpRequest request,
                       LiveLimits limits, std::unique_ptr<LiveTimer> timer)
    : m_state(std::make_shared<State>())
{
    m_state->transport = std::move(transport);
    m_state->request = std::move(request);
    m_state->limits = limits;
    // A null timer becomes the default one, so State can use `timer` without checking it.
    m_state->timer = timer ? std::move(timer) : newLiveTimer();
}

LiveStream::~LiveStream()
{
    // Releasing m_state is not enough: a waiting run() holds it too.
    m_state->stop();
}

void LiveStream::listen(QObject *context, Listener listener)
{
    State &s = *m_state;
    if (s.listening)
        throw std::logic_error("LiveStream::listen() called twice");
    s.listening = true;
    s.listener = std::move(listener);
    if (context) {
        s.contextGone = QObject::connect(context, &QObject::destroyed, [weak = std::weak_ptr(m_state)] {
            if (auto self = weak.lock())
                self->stop();
        });
    }
    // Comes last, because the attempt starts inside this call and the listener may destroy this
    // object before it returns.
    s.connect();
}

void LiveStream::cancel()
{
    m_state->stop();
}

void LiveStream::setIdle(std::chrono::milliseconds idle)
{
    m_state->limits.idle = idle;
}

bool LiveStream::closed() const
{
    return m_state->closed || m_state->stopped;
}

int LiveStream::failures() const
{
    return m_state->failures;
}

qint64 LiveStream::bufferedBytes() const
{
    const State &s = *m_state;
    return (s.current ? s.current->bytesAvailable() : 0) + s.reader.buffered();
}
