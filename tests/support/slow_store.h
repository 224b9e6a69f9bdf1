#pragma once

// A secure store whose calls take time, like a keyring over the session bus: each one waits
// `delay` on the event loop before it acts. It can also fail its writes or never answer.

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>

#include "store/shield_store.h"

namespace fixtures {

class SlowStore : public SecureKeyValue {
public:
    explicit SlowStore(std::chrono::milliseconds delay) : m_delay(delay) {}

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    bool failWrites = false;  // writes throw PlatformError after the delay
    bool hang = false;        // calls started from now on never end

    const QMap<QString, QString> &entries() const { return m_entries; }
    // "read <key>", "write <key>", "remove <key>", in the order they ended.
    const QStringList &log() const { return m_log; }

private:
    QCoro::Task<void> wait();

    std::chrono::milliseconds m_delay;
    QMap<QString, QString> m_entries;
    QStringList m_log;
};

}  // namespace fixtures
