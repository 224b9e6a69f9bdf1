#include "shield/poll.h"

#include "base/app_events.h"

Poll::Poll(Load load, ErrorSink onError, std::chrono::milliseconds period, QObject *parent)
    : QObject(parent), m_load(std::move(load)), m_onError(std::move(onError)), m_period(period)
{
    m_timer.setInterval(period);
    m_timer.setTimerType(Qt::PreciseTimer);  // a coarse timer may tick 5 % early
    connect(&m_timer, &QTimer::timeout, this, &Poll::reload);
}

Poll::~Poll() = default;

void Poll::start()
{
    if (m_started)
        return;
    m_started = true;
    reload();
    m_timer.start();
    m_refreshConnection = connect(&refreshNow(), &RefreshNow::changed, this, &Poll::reload);
}

void Poll::reload()
{
    runLoad();  // runs to its end on its own; it catches everything
}

QCoro::Task<void> Poll::refresh()
{
    co_await runLoad();
}

void Poll::setKey(const QString &key, Load load)
{
    if (key == m_key)
        return;
    m_key = key;
    m_load = std::move(load);
    ++m_epoch;
    m_value.reset();
    m_error = nullptr;
    ++m_serial;
    Q_EMIT changed();
    if (m_started) {
        m_timer.start();  // a full period before the next tick
        reload();
    }
}

Poll::Display Poll::display() const
{
    if (m_value.has_value())
        return Display::Value;
    return m_error ? Display::Failed : Display::Waiting;
}

QCoro::Task<void> Poll::runLoad()
{
    QPointer<Poll> self(this);
    const quint64 epoch = m_epoch;
    // The operation and the sink are held here: a key change may replace them mid-load, and a
    // coroutine lambda's captures must outlive its frame.
    const auto load = std::make_shared<Load>(m_load);
    const ErrorSink sink = m_onError;
    ++m_running;

    std::any value;
    std::exception_ptr failure;
    try {
        if (!*load)
            throw std::bad_function_call();
        value = co_await (*load)();
    } catch (...) {
        failure = std::current_exception();
    }

    if (self)
        --m_running;
    if (failure) {
        // The sink sees every failure, also of a loader that is gone or was re-keyed: a 401
        // means the same thing whenever it arrives.
        if (sink)
            sink(failure);
        if (!self || epoch != m_epoch)
            co_return;
        m_error = failure;
        Q_EMIT changed();
        co_return;
    }
    if (!self || epoch != m_epoch)
        co_return;
    m_value = std::move(value);
    m_error = nullptr;
    ++m_serial;
    Q_EMIT changed();
}
