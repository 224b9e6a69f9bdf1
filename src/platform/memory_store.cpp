/*
 * Keeps entries in an in-memory map; no method suspends, so a write is done before its call
 * returns the task.
 */
#include "platform/memory_store.h"

QCoro::Task<std::optional<QString>> MemoryStore::read(QString key)
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemoryStore::write(QString key, QString value)
{
    m_entries.insert(key, value);
    co_return;
}

QCoro::Task<void> MemoryStore::remove(QString key)
{
    m_entries.remove(key);
    co_return;
}
