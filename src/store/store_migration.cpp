/*
 * Serves store calls from memory until a platform store is usable, then carries the entries
 * across. A move copies in passes, each from a fresh snapshot of memory, and repeats while writes
 * or removals keep arriving; the switch is one assignment to m_target. What the platform store
 * held under a key is remembered before the first write to it, so a failed move can be undone. The
 * recovery object polls on a timer, holds the store it finds, and starts the move when told to.
 */
#include "store/store_migration.h"

#include <QMap>
#include <QPointer>
#include <QtDebug>

#include <exception>

#include "base/errors.h"

// What the platform store held under each key the move wrote, to put it back on failure.
struct FallbackStore::Undo {
    // No value means the key was absent, so undoing removes it instead of writing an empty string.
    QMap<QString, std::optional<QString>> before;
};

namespace {

// Writes one entry and reads it back; remembers first what was there.
QCoro::Task<void> put(std::shared_ptr<SecureKeyValue> target, QString key, QString value,
                      QMap<QString, std::optional<QString>> &before)
{
    // Each wait stands in a statement of its own: written inside larger expressions, the two
    // waits here crashed once the store really suspended (GCC 12 coroutine frames).
    if (!before.contains(key)) {
        // Only the first write to a key records it: by a second pass the target holds the move's
        // own value, and recording that would lose the original.
        std::optional<QString> was = co_await target->read(key);
        before.insert(key, std::move(was));
    }
    co_await target->write(key, value);
    const std::optional<QString> kept = co_await target->read(key);
    if (kept != value)
        throw PlatformError(QStringLiteral("secure store: \"%1\" did not keep what was written").arg(key));
}

QCoro::Task<void> restore(std::shared_ptr<SecureKeyValue> target, QString key, std::optional<QString> value)
{
    if (value)
        co_await target->write(key, *value);
    else
        co_await target->remove(key);
}

}  // namespace

FallbackStore::FallbackStore(std::shared_ptr<MemoryStore> memory) : m_memory(std::move(memory)) {}

QCoro::Task<std::optional<QString>> FallbackStore::read(QString key)
{
    const std::shared_ptr<SecureKeyValue> store = m_target ? m_target : m_memory;
    co_return co_await store->read(key);
}

QCoro::Task<void> FallbackStore::write(QString key, QString value)
{
    if (m_target) {
        const std::shared_ptr<SecureKeyValue> store = m_target;
        co_await store->write(key, value);
        co_return;
    }
    // Raised before the wait, so the pass now copying learns that its snapshot may be out of date.
    m_changedWhileMoving = m_changedWhileMoving || m_moving;
    co_await m_memory->write(key, value);
}

QCoro::Task<void> FallbackStore::remove(QString key)
{
    if (m_target) {
        const std::shared_ptr<SecureKeyValue> store = m_target;
        co_await store->remove(key);
        co_return;
    }
    // A removal counts as a change too: if the entry was already copied, the next pass has to undo
    // that in the target.
    m_changedWhileMoving = m_changedWhileMoving || m_moving;
    co_await m_memory->remove(key);
}

QCoro::Task<void> FallbackStore::copyOnce(std::shared_ptr<SecureKeyValue> target,
                                          QList<ShieldStore::Element> base, std::shared_ptr<Undo> undo)
{
    // A copy, so changes made in memory during the waits below cannot disturb the loop.
    const QMap<QString, QString> snapshot = m_memory->entries();
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (it.key() != securekeys::shields)
            co_await put(target, it.key(), it.value(), undo->before);
    }
    // An entry copied by an earlier pass and removed from memory since goes back to what it was.
    const QStringList written = undo->before.keys();
    for (const QString &key : written) {
        if (key != securekeys::shields && !snapshot.contains(key))
            co_await restore(target, key, undo->before.value(key));
    }

    const auto list = snapshot.constFind(securekeys::shields);
    if (list == snapshot.cend())
        co_return;
    const std::optional<QList<ShieldStore::Element>> made = ShieldStore::parseElements(*list);
    if (!made)
        throw FormatError(QStringLiteral("the pairing list kept in memory does not read"));
    // Each pass merges into the same untouched base, so a record dropped from memory between
    // passes does not linger. With base b, c and memory a, b the result is c, a, b: the old b
    // gives way and the new one goes to the end.
    QList<ShieldStore::Element> merged = std::move(base);
    for (const ShieldStore::Element &e : *made) {
        if (e.shield)
            merged.removeIf([&e](const ShieldStore::Element &old) { return old.shield && old.shield->id() == e.shield->id(); });
        merged.append(e);
    }
    co_await put(target, securekeys::shields, ShieldStore::elementsText(merged), undo->before);
}

QCoro::Task<void> FallbackStore::moveTo(std::shared_ptr<SecureKeyValue> target)
{
    if (!onMemory())
        co_return;
    if (m_moving)
        throw PlatformError(QStringLiteral("secure store: a move is already running"));
    m_moving = true;
    auto undo = std::make_shared<Undo>();
    std::exception_ptr failure;
    try {
        // The platform store may hold pairings of earlier runs: the ones made in memory join them.
        std::optional<QString> list = co_await target->read(securekeys::shields);
        // Recorded ahead of elementsForChangeIn, which may set an unreadable list aside.
        undo->before.insert(securekeys::shields, std::move(list));
        const QList<ShieldStore::Element> base = co_await ShieldStore::elementsForChangeIn(target);
        // A change made in memory while copying is copied by one more pass.
        for (int pass = 0;; ++pass) {
            // Cleared before copyOnce takes its snapshot; clearing it afterwards would lose a
            // change made during the copy.
            m_changedWhileMoving = false;
            co_await copyOnce(target, base, undo);
            if (!m_changedWhileMoving)
                break;
            // Passes count from 0, so the fourth one that still sees a change gives up.
            if (pass >= 3)
                throw PlatformError(QStringLiteral("secure store: the pairings kept changing during the move"));
        }
        // Nothing waits between the last check and the switch, so no change made in memory is missed.
        m_target = target;
    } catch (...) {
        // Kept for later because a catch block cannot co_await, and putting entries back needs
        // waits.
        failure = std::current_exception();
    }
    m_moving = false;
    if (!failure)
        co_return;
    // A key that cannot be put back is only logged, so the rest still get their turn and the
    // caller sees the original failure.
    for (auto it = undo->before.cbegin(); it != undo->before.cend(); ++it) {
        try {
            co_await restore(target, it.key(), it.value());
        } catch (...) {
            qWarning().noquote() << "secure store: cannot put back" << it.key() << "after a failed move:"
                                 << describeException(std::current_exception());
        }
    }
    std::rethrow_exception(failure);
}

// ---- SecureStoreRecovery ---------------------------------------------------------------------

SecureStoreRecovery::SecureStoreRecovery(std::shared_ptr<FallbackStore> store, Reopen reopen,
                                         std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_reopen(std::move(reopen))
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, [this] { checkNow(); });
    if (m_store->onMemory())
        m_timer.start();
}

QCoro::Task<void> SecureStoreRecovery::checkNow()
{
    // A check may outlast the interval; m_checking makes the next tick return at once.
    if (m_checking || m_moving || moved() || m_found)
        co_return;
    QPointer<SecureStoreRecovery> self(this);
    m_checking = true;
    std::shared_ptr<SecureKeyValue> found;
    try {
        // A copy in the coroutine frame: the callable and its captures stay alive if this object
        // is deleted during the wait.
        const Reopen reopen = m_reopen;
        found = co_await reopen();
    } catch (...) {
        qWarning().noquote() << "secure store: check failed:" << describeException(std::current_exception());
    }
    if (!self)
        co_return;
    self->m_checking = false;
    if (!found || self->moved())
        co_return;
    self->m_found = std::move(found);
    self->m_timer.stop();
    Q_EMIT self->canMoveChanged(true);
}

QCoro::Task<void> SecureStoreRecovery::move()
{
    if (!canMove() || m_moving)
        throw PlatformError(QStringLiteral("secure store: no platform store to move to"));
    QPointer<SecureStoreRecovery> self(this);
    m_moving = true;
    // Own references, so the move can finish after this object is gone.
    const std::shared_ptr<FallbackStore> store = m_store;
    const std::shared_ptr<SecureKeyValue> target = m_found;
    std::exception_ptr failure;
    try {
        co_await store->moveTo(target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->m_moving = false;
        // Dropped on either outcome: after a failure a fresh check has to find the store again.
        self->m_found.reset();
        if (failure)
            self->m_timer.start();  // it may come back once more
        Q_EMIT self->canMoveChanged(false);
        if (!failure)
            Q_EMIT self->movedToSecureStore();
    }
    if (failure)
        std::rethrow_exception(failure);
}
