#pragma once

#include <QMap>
#include <QString>

#include "store/shield_store.h"

// A secure store that lives only as long as the process: for tests, and for machines that have
// no platform store (nothing survives a restart there).
class MemoryStore : public SecureKeyValue {
public:
    MemoryStore() = default;
    explicit MemoryStore(QMap<QString, QString> entries) : m_entries(std::move(entries)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // Everything stored, sorted by key.
    const QMap<QString, QString> &entries() const { return m_entries; }

private:
    QMap<QString, QString> m_entries;
};
