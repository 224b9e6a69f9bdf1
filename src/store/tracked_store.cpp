/*
 * Forwards calls to the store beneath while a Running object in each coroutine frame keeps the
 * count of unfinished ones. When the count falls to zero with waiters present, a zero-delay timer
 * looks again, and only a count still at zero reports success. The time limit reports failure
 * separately.
 */
#include "store/tracked_store.h"

#include <QPointer>
#include <QTimer>

// Counts one call from its start to its end, also when it throws.
struct TrackedStore::Running {
    explicit Running(TrackedStore *store) : store(store) { store->started(); }
    ~Running()
    {
        // The tracker may be deleted while a call waits; the guarded pointer is then null.
        if (store)
            store->ended();
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    QPointer<TrackedStore> store;
};

TrackedStore::TrackedStore(std::shared_ptr<SecureKeyValue> inner) : m_inner(std::move(inner)) {}

QCoro::Task<std::optional<QString>> TrackedStore::read(QString key)
{
    Running running(this);
    auto inner = m_inner;  // held, so the store beneath outlives the wait
    co_return co_await inner->read(std::move(key));
}

QCoro::Task<void> TrackedStore::write(QString key, QString value)
{
    Running running(this);
    auto inner = m_inner;
    co_await inner->write(std::move(key), std::move(value));
}

QCoro::Task<void> TrackedStore::remove(QString key)
{
    Running running(this);
    auto inner = m_inner;
    co_await inner->remove(std::move(key));
}

void TrackedStore::started() { ++m_running; }

void TrackedStore::ended()
{
    --m_running;
    if (m_running == 0 && !m_waiting.isEmpty())
        checkSettled();
}

void TrackedStore::whenSettled(std::chrono::milliseconds limit, std::function<void(bool)> done)
{
    auto waiter = std::make_shared<std::function<void(bool)>>(std::move(done));
    m_waiting.append(waiter);
    // The weak reference lets an answered waiter be freed early; the timer then finds nothing to
    // do.
    QTimer::singleShot(limit, this, [this, weak = std::weak_ptr(waiter)] {
        const auto waiter = weak.lock();
        if (!waiter || !m_waiting.removeOne(waiter))
            return;
        qWarning("secure store: %d call(s) still running after the wait", m_running);
        (*waiter)(false);
    });
    // With nothing running, no call would end to set off the check.
    checkSettled();
}

void TrackedStore::checkSettled()
{
    if (m_checkQueued || m_running > 0)
        return;
    m_checkQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_checkQueued = false;
        if (m_running == 0)
            finishAll(true);
    });
}

void TrackedStore::finishAll(bool settled)
{
    // Emptied first, so a callback may register a new waiter without disturbing this loop.
    const QList<std::shared_ptr<std::function<void(bool)>>> waiting = std::exchange(m_waiting, {});
    for (const auto &done : waiting)
        (*done)(settled);
}
