#include "slow_store.h"

#include <QCoreApplication>
#include <QList>

#include <QCoro/QCoroTimer>

#include <coroutine>

#include "base/errors.h"

namespace fixtures {

namespace {

// A call that never answers stays pending for the rest of the test and is resumed when the
// application object goes away, so its coroutine ends instead of outliving the process.
class UntilExit {
public:
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { pending().append(handle); }
    void await_resume() const noexcept {}

private:
    static QList<std::coroutine_handle<>> &pending()
    {
        static auto *list = [] {
            qAddPostRoutine([] {
                while (!pending().isEmpty())
                    pending().takeFirst().resume();
            });
            return new QList<std::coroutine_handle<>>;
        }();
        return *list;
    }
};

}  // namespace

QCoro::Task<void> SlowStore::wait()
{
    if (hang) {
        co_await UntilExit{};
        throw PlatformError(QStringLiteral("secure store: no answer before exit"));
    }
    co_await QCoro::sleepFor(m_delay);
}

QCoro::Task<std::optional<QString>> SlowStore::read(QString key)
{
    co_await wait();
    m_log.append(QStringLiteral("read ") + key);
    if (!m_entries.contains(key))
        co_return std::nullopt;
    co_return m_entries.value(key);
}

QCoro::Task<void> SlowStore::write(QString key, QString value)
{
    co_await wait();
    if (failWrites)
        throw PlatformError(QStringLiteral("secure store: cannot write \"%1\": refused").arg(key));
    m_entries.insert(key, value);
    m_log.append(QStringLiteral("write ") + key);
}

QCoro::Task<void> SlowStore::remove(QString key)
{
    co_await wait();
    m_entries.remove(key);
    m_log.append(QStringLiteral("remove ") + key);
}

}  // namespace fixtures
