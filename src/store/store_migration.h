#pragma once

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

#include "base/app_api.h"
#include "platform/memory_store.h"
#include "store/shield_store.h"

// The secure store of a run that started without a usable platform store: everything lives in
// memory until moveTo() has put it into the platform store, and every later call goes there.
class FallbackStore : public SecureKeyValue {
public:
    explicit FallbackStore(std::shared_ptr<MemoryStore> memory);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    bool onMemory() const { return !m_target; }
    const MemoryStore &memory() const { return *m_memory; }

    // Copies every entry into `target` and reads each one back; only then do later calls go
    // there. The pairing list is merged with the one `target` already holds (a record made in
    // memory replaces one with the same id); other entries made in memory replace theirs.
    // A failure throws, puts back what `target` held, and leaves everything in memory as it was.
    QCoro::Task<void> moveTo(std::shared_ptr<SecureKeyValue> target);

private:
    struct Undo;
    QCoro::Task<void> copyOnce(std::shared_ptr<SecureKeyValue> target, QList<ShieldStore::Element> base,
                               std::shared_ptr<Undo> undo);

    std::shared_ptr<MemoryStore> m_memory;
    std::shared_ptr<SecureKeyValue> m_target;
    bool m_moving = false;
    bool m_changedWhileMoving = false;
};

// Watches for the platform store while the run keeps its pairings in memory: asks again every
// `interval`, says when it answers, and moves everything there when asked.
class APP_API SecureStoreRecovery : public QObject {
    Q_OBJECT
public:
    // The platform store when it works now, else null. Must not prompt the user: it is asked
    // again and again.
    using Reopen = std::function<QCoro::Task<std::shared_ptr<SecureKeyValue>>()>;
    static constexpr std::chrono::milliseconds kDefaultInterval{30000};

    SecureStoreRecovery(std::shared_ptr<FallbackStore> store, Reopen reopen,
                        std::chrono::milliseconds interval = kDefaultInterval, QObject *parent = nullptr);

    const std::shared_ptr<FallbackStore> &store() const { return m_store; }
    // Still in memory, and the platform store answered at its last check.
    bool canMove() const { return m_store->onMemory() && m_found != nullptr; }
    bool moved() const { return !m_store->onMemory(); }

    // Moves everything into the platform store found. Throws when nothing was found or the move
    // failed; everything then stays in memory and the checks start again.
    QCoro::Task<void> move();

    // Asks once now (tests; the timer asks by itself).
    QCoro::Task<void> checkNow();

Q_SIGNALS:
    void canMoveChanged(bool canMove);
    void movedToSecureStore();

private:
    std::shared_ptr<FallbackStore> m_store;
    Reopen m_reopen;
    QTimer m_timer;
    std::shared_ptr<SecureKeyValue> m_found;
    bool m_checking = false;
    bool m_moving = false;
};
