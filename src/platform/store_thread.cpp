#include "platform/store_thread.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <coroutine>
#include <functional>
#include <mutex>
#include <optional>

#include "base/errors.h"

struct StoreThread::Worker {
    QThread thread;
    QObject *context = nullptr;  // lives in `thread`: what runs there is posted to it
    bool running = true;         // read and written on the home thread only
};

namespace {

using Worker = StoreThread::Worker;

// One call made on the worker's thread, awaited on the home thread.
template <typename T>
struct Pending {
    std::mutex mutex;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    QObject *home = nullptr;  // where the waiter resumes: the application object, on the main thread

    bool ended()
    {
        const std::lock_guard lock(mutex);
        return done;
    }

    // On the worker's thread, once the call ended: wakes the waiter, if any, on its own thread.
    void finish()
    {
        std::coroutine_handle<> h;
        QObject *target = nullptr;
        {
            const std::lock_guard lock(mutex);
            done = true;
            h = std::exchange(waiter, {});
            target = home;
        }
        if (h)
            QMetaObject::invokeMethod(target, [h] { h.resume(); }, Qt::QueuedConnection);
    }
};

template <typename T>
class PendingAwaiter {
public:
    explicit PendingAwaiter(std::shared_ptr<Pending<T>> pending) : m_pending(std::move(pending)) {}

    bool await_ready() const { return m_pending->ended(); }
    bool await_suspend(std::coroutine_handle<> h)
    {
        const std::lock_guard lock(m_pending->mutex);
        if (m_pending->done)
            return false;  // ended meanwhile: go on at once
        m_pending->waiter = h;
        m_pending->home = QCoreApplication::instance();
        return true;
    }
    T await_resume()
    {
        if (m_pending->error)
            std::rethrow_exception(m_pending->error);
        return std::move(*m_pending->value);
    }

private:
    std::shared_ptr<Pending<T>> m_pending;
};

template <typename T>
QCoro::Task<void> runThere(std::function<QCoro::Task<T>()> call, std::shared_ptr<Pending<T>> pending)
{
    try {
        pending->value.emplace(co_await call());
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->finish();
}

// Posts `call` to the worker's thread and gives what to await for its result.
template <typename T>
PendingAwaiter<T> startThere(Worker &worker, std::function<QCoro::Task<T>()> call)
{
    auto pending = std::make_shared<Pending<T>>();
    if (!worker.running) {
        pending->error = std::make_exception_ptr(PlatformError(QStringLiteral("secure store: closed")));
        pending->done = true;
    } else {
        QMetaObject::invokeMethod(
            worker.context, [call = std::move(call), pending] { runThere<T>(call, pending); }, Qt::QueuedConnection);
    }
    return PendingAwaiter<T>(std::move(pending));
}

QCoro::Task<bool> done(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

using ReadAhead = QHash<QString, std::shared_ptr<Pending<std::optional<QString>>>>;

// The store as the home thread sees it: each call runs on the worker's thread.
class ThreadedStore : public SecureKeyValue {
public:
    // `ahead` is filled before the home thread sees the store and never changes afterwards.
    ThreadedStore(std::shared_ptr<SecureKeyValue> inner, std::shared_ptr<Worker> worker,
                  std::shared_ptr<const ReadAhead> ahead)
        : m_inner(std::move(inner)), m_worker(std::move(worker)), m_ahead(std::move(ahead))
    {
    }

    // The calls are built before any wait, so nothing they hold lives in this frame.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The first read of a key read ahead takes that answer, unless the key changed since.
        std::shared_ptr<Pending<std::optional<QString>>> early;
        if (m_ahead && !m_spent.contains(key)) {
            m_spent.insert(key);
            early = m_ahead->value(key);
        }
        if (early) {
            PendingAwaiter<std::optional<QString>> answer(early);
            std::optional<std::optional<QString>> value;
            try {
                value.emplace(co_await answer);
            } catch (...) {
                // Asked again below, as if it had not been read ahead.
            }
            if (value)
                co_return *value;
        }
        std::function<QCoro::Task<std::optional<QString>>()> call = [inner = m_inner, key] {
            return inner->read(key);
        };
        PendingAwaiter<std::optional<QString>> result = startThere(*m_worker, std::move(call));
        co_return co_await result;
    }

    QCoro::Task<void> write(QString key, QString value) override
    {
        m_spent.insert(key);
        std::function<QCoro::Task<bool>()> call = [inner = m_inner, key, value] { return done(inner->write(key, value)); };
        PendingAwaiter<bool> result = startThere(*m_worker, std::move(call));
        co_await result;
    }

    QCoro::Task<void> remove(QString key) override
    {
        m_spent.insert(key);
        std::function<QCoro::Task<bool>()> call = [inner = m_inner, key] { return done(inner->remove(key)); };
        PendingAwaiter<bool> result = startThere(*m_worker, std::move(call));
        co_await result;
    }

private:
    std::shared_ptr<SecureKeyValue> m_inner;  // used on the worker's thread only
    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<const ReadAhead> m_ahead;
    QSet<QString> m_spent;  // keys whose early answer was taken or is out of date
};

// On the worker's thread: one key read ahead.
QCoro::Task<void> readAheadOne(std::shared_ptr<SecureKeyValue> inner, QString key,
                               std::shared_ptr<Pending<std::optional<QString>>> pending)
{
    try {
        if (!inner)
            throw PlatformError(QStringLiteral("secure store: not open"));
        pending->value.emplace(co_await inner->read(key));
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->finish();
}

// On the worker's thread: opens the store, hands it over, then reads the keys asked ahead, all
// at once, so that their round trips overlap.
QCoro::Task<void> openThenReadAhead(StoreThread::Opener open, std::shared_ptr<Pending<OpenedSecureStore>> opening,
                                    std::shared_ptr<const ReadAhead> ahead, QStringList order)
{
    std::shared_ptr<SecureKeyValue> inner;
    try {
        OpenedSecureStore opened = co_await open();
        inner = opened.store;
        opening->value.emplace(std::move(opened));
    } catch (...) {
        opening->error = std::current_exception();
    }
    opening->finish();
    for (const QString &key : order) {
        // Each goes on by itself and says when it is done; nothing here waits for it.
        QCoro::Task<void> reading = readAheadOne(inner, key, ahead->value(key));
    }
}

}  // namespace

struct StoreThread::Opening {
    std::shared_ptr<Pending<OpenedSecureStore>> pending;
    std::shared_ptr<const ReadAhead> ahead;
};

StoreThread::StoreThread(SecureStoreOptions options, QStringList readAhead)
    : StoreThread(Opener([options] { return openSecureStore(options); }), std::move(readAhead))
{
}

StoreThread::StoreThread(Opener open, QStringList readAhead)
    : m_worker(std::make_shared<Worker>()), m_opening(std::make_shared<Opening>())
{
    m_worker->context = new QObject;
    m_worker->context->moveToThread(&m_worker->thread);
    m_worker->thread.setObjectName(QStringLiteral("secure store"));
    m_worker->thread.start();

    auto pending = std::make_shared<Pending<OpenedSecureStore>>();
    auto ahead = std::make_shared<ReadAhead>();
    readAhead.removeDuplicates();
    for (const QString &key : std::as_const(readAhead))
        ahead->insert(key, std::make_shared<Pending<std::optional<QString>>>());
    m_opening->pending = pending;
    m_opening->ahead = ahead;
    QMetaObject::invokeMethod(
        m_worker->context,
        [open = std::move(open), pending, ahead = std::shared_ptr<const ReadAhead>(ahead), readAhead] {
            openThenReadAhead(open, pending, ahead, readAhead);
        },
        Qt::QueuedConnection);
}

StoreThread::~StoreThread()
{
    m_worker->running = false;
    m_worker->thread.quit();
    m_worker->thread.wait();
    delete m_worker->context;  // its thread has ended
    m_worker->context = nullptr;
}

bool StoreThread::answered() const
{
    if (!m_opening->pending->ended())
        return false;
    for (const auto &pending : std::as_const(*m_opening->ahead))
        if (!pending->ended())
            return false;
    return true;
}

QCoro::Task<OpenedSecureStore> StoreThread::opened()
{
    auto worker = m_worker;
    OpenedSecureStore opened = co_await PendingAwaiter<OpenedSecureStore>(m_opening->pending);
    opened.store = std::make_shared<ThreadedStore>(std::move(opened.store), std::move(worker), m_opening->ahead);
    co_return opened;
}
