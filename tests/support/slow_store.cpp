#include "slow_store.h"

#include <QCoro/QCoroTimer>

#include "errors.h"

namespace fixtures {

QCoro::Task<void> SlowStore::wait()
{
    if (hang)
        co_await QCoro::sleepFor(std::chrono::hours(24));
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
