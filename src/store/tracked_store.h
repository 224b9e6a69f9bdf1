#pragma once

#include <QList>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

#include "store/shield_store.h"

// Passes every call to the store beneath and counts those still running, so the program can
// let a change reach the store before it exits.
class TrackedStore : public QObject, public SecureKeyValue {
    Q_OBJECT
public:
    explicit TrackedStore(std::shared_ptr<SecureKeyValue> inner);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    int running() const { return m_running; }

    // Calls `done(true)` once no call has run for a whole pass of the event loop (a change made
    // of several calls starts the next one as the previous ends, so a pause that short is not
    // the end of it), or `done(false)` after `limit`. Each `done` runs once.
    void whenSettled(std::chrono::milliseconds limit, std::function<void(bool settled)> done);

private:
    struct Running;
    void started();
    void ended();
    void checkSettled();
    void finishAll(bool settled);

    std::shared_ptr<SecureKeyValue> m_inner;
    int m_running = 0;
    bool m_checkQueued = false;
    QList<std::shared_ptr<std::function<void(bool)>>> m_waiting;
};
