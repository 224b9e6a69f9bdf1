#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

#include "base/app_api.h"
#include "cloud/cloud_session.h"
#include "sessions/pairing_overview.h"
#include "shield/shield_session.h"
#include "store/shield_store.h"

class SessionRegistry;
class Transport;

// One observer's hold on a session: attached with its need while the lease lives, detached
// when it goes (or is released). A lease from the registry leaves the session to the registry;
// a lease taken alone on a session made by the caller closes that session once nobody else
// observes it.
template <class Session, class Need>
class SessionLease {
public:
    enum class Owner { Registry, Alone };

    SessionLease() = default;
    SessionLease(std::shared_ptr<Session> session, Need need, Owner owner = Owner::Alone)
        : m_session(std::move(session)), m_alone(owner == Owner::Alone)
    {
        if (m_session)
            m_observer = m_session->attach(std::move(need));
    }
    SessionLease(SessionLease &&other) noexcept
        : m_session(std::exchange(other.m_session, {})), m_observer(other.m_observer), m_alone(other.m_alone)
    {
    }
    SessionLease &operator=(SessionLease &&other) noexcept
    {
        if (this != &other) {
            release();
            m_session = std::exchange(other.m_session, {});
            m_observer = other.m_observer;
            m_alone = other.m_alone;
        }
        return *this;
    }
    SessionLease(const SessionLease &) = delete;
    SessionLease &operator=(const SessionLease &) = delete;
    ~SessionLease() { release(); }

    // What this observer needs from now on.
    void need(Need need)
    {
        if (m_session)
            m_session->change(m_observer, std::move(need));
    }
    void release()
    {
        const std::shared_ptr<Session> session = std::exchange(m_session, {});
        if (!session)
            return;
        session->detach(m_observer);
        if (m_alone && session->observers() == 0)
            session->close();
    }

    const std::shared_ptr<Session> &session() const { return m_session; }
    Session *operator->() const { return m_session.get(); }
    explicit operator bool() const { return bool(m_session); }

private:
    std::shared_ptr<Session> m_session;
    quint64 m_observer = 0;
    bool m_alone = true;
};

using ShieldLease = SessionLease<ShieldSession, ShieldNeed>;
using CloudLease = SessionLease<CloudSession, CloudNeed>;

struct SessionRegistryOptions {
    // The client transport of a record; the network (the demo for the demo address) when unset
    // or when it gives none.
    std::function<std::unique_ptr<Transport>(const Shield &)> transport;
    // The shield sessions' batching and clock (their delays come from the needs).
    ShieldSessionPolicy shield;
    // The cloud sessions' limits, timers, clock and idle limit when no need names one.
    CloudSessionOptions cloud;
    // How long a pairing counts as under attack after the last strong live event (a blocking
    // ban or a signal of medium severity or above; an attack on a hosted account's feed).
    std::chrono::milliseconds attackWindow{std::chrono::minutes(5)};
};

// The live sessions of the run, at most one per pairing: made on the first lease, dropped once
// no lease is left. The drop waits for the next turn of the event loop, so that a view replaced
// by another of the same pairing within one turn (a rebuilt screen, a page swapped for another)
// keeps the session, its stream and its client. Dropping closes the session: a request still
// open fails, a stream ends.
class APP_API SessionRegistry : public QObject {
    Q_OBJECT
public:
    using Options = SessionRegistryOptions;

    explicit SessionRegistry(Options options = {}, QObject *parent = nullptr);
    // Closes every session; leases still held keep a closed session.
    ~SessionRegistry() override;

    // The pairing's session with `need` declared. Throws what making its client throws; then
    // nothing is kept. A record of kind "cloud" goes to cloud().
    ShieldLease shield(const Shield &record, ShieldNeed need);
    CloudLease cloud(const Shield &record, CloudNeed need);

    // The session of a pairing while it has one; null otherwise.
    std::shared_ptr<ShieldSession> shieldSession(const QString &pairingId) const;
    std::shared_ptr<CloudSession> cloudSession(const QString &pairingId) const;
    qsizetype size() const { return m_shields.size() + m_clouds.size(); }

    // The cloud pairing's live view is on screen with its feed open: an alert of what it
    // already shows needs no banner.
    bool liveOnScreen(const QString &pairingId) const;

    // What the pairing's session knows of its state from what it already follows: its stream
    // (the strong events of the last attackWindow; live or not), and for a shield the counts of
    // the watcher's last poll and whether that poll was answered. A shield is unreachable when
    // its stream is down and its last poll had no answer; a hosted account when its feed waits
    // to reconnect. Nothing is heard of a pairing without a session.
    PairingStatus status(const QString &pairingId) const;
    // News of one pairing came (a delivered alert): the views over its session load again,
    // those of other pairings do not. Nothing is made for a pairing that has no session.
    void refresh(const QString &pairingId);

Q_SIGNALS:
    // A session left the registry (it is closed by then).
    void dropped(const QString &pairingId);
    // What status() gives for the pairing may have changed.
    void statusChanged(const QString &pairingId);
    // refresh() was asked for a pairing that has a session (views over a cloud session hear
    // it here).
    void refreshRequested(const QString &pairingId);

private:
    template <class Session>
    void watchRelease(const QString &id, Session *session);
    void dropIfUnobserved(const QString &id);
    void watchStatus(const QString &id, ShieldSession *session);
    void watchStatus(const QString &id, CloudSession *session);
    void attacked(const QString &id);
    void endAttacks();

    Options m_options;
    QHash<QString, std::shared_ptr<ShieldSession>> m_shields;
    QHash<QString, std::shared_ptr<CloudSession>> m_clouds;
    QElapsedTimer m_clock;
    QHash<QString, qint64> m_attackEnds;  // per pairing under attack, on m_clock, in ms
    QTimer m_attackTimer;                 // at the first of them
};
