/*
 * Hands out leases on shared sessions, creating one per record id at the first request and keeping
 * it in a hash until its last observer has gone. The signals of a new session are tied to its id:
 * loss of observers leads to a deferred drop, and attack news marks the id for a limited time.
 * Those marks sit in one table served by a single timer, and status() combines them with what the
 * session last reported. The registry's own signals carry only the id, so the current state has to
 * be read through status().
 */
#include "sessions/session_registry.h"

#include <QTimer>

#include <algorithm>

#include "net/transport.h"
#include "shield/shield_api.h"

SessionRegistry::SessionRegistry(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    // Attack ends are stored as readings of this clock, so it has to run before the first
    // attacked() call.
    m_clock.start();
    m_attackTimer.setSingleShot(true);
    connect(&m_attackTimer, &QTimer::timeout, this, &SessionRegistry::endAttacks);
}

SessionRegistry::~SessionRegistry()
{
    // The hash is emptied before any session closes, so a lookup made during close() finds no
    // entry instead of a session on its way out.
    const auto shields = std::exchange(m_shields, {});
    for (const auto &session : shields) {
        disconnect(session.get(), nullptr, this, nullptr);  // no news from a registry going away
        session->close();
    }
    const auto clouds = std::exchange(m_clouds, {});
    for (const auto &session : clouds) {
        disconnect(session.get(), nullptr, this, nullptr);
        session->close();
    }
}

template <class Session>
void SessionRegistry::watchRelease(const QString &id, Session *session)
{
    // The lambda holds the id and not the session, so the connection does not keep the session
    // alive.
    connect(session, &Session::unobserved, this, [this, id] {
        // On the next turn: a view that replaces another of the same pairing attaches first.
        QTimer::singleShot(0, this, [this, id] { dropIfUnobserved(id); });
    });
}

ShieldLease SessionRegistry::shield(const Shield &record, ShieldNeed need)
{
    std::shared_ptr<ShieldSession> session = m_shields.value(record.id());
    if (!session) {
        // The factory is optional and may give null; ShieldApi then picks a transport from the
        // record's address by itself.
        std::unique_ptr<Transport> transport = m_options.transport ? m_options.transport(record) : nullptr;
        auto api = transport ? std::make_shared<ShieldApi>(record.url(), record.key(), std::move(transport))
                             : std::make_shared<ShieldApi>(record.url(), record.key());
        session = std::make_shared<ShieldSession>(record, std::move(api), m_options.shield);
        // Inserted only after construction: if the factory or ShieldApi throws, the hash has no
        // entry and the next call tries again.
        m_shields.insert(record.id(), session);
        watchRelease(record.id(), session.get());
        watchStatus(record.id(), session.get());
    }
    return ShieldLease(session, std::move(need), ShieldLease::Owner::Registry);
}

CloudLease SessionRegistry::cloud(const Shield &record, CloudNeed need)
{
    std::shared_ptr<CloudSession> session = m_clouds.value(record.id());
    if (!session) {
        std::unique_ptr<Transport> transport = m_options.transport ? m_options.transport(record) : nullptr;
        if (!transport)
            transport = newNetworkTransport();
        session = std::make_shared<CloudSession>(record.url(), record.key(), std::move(transport), m_options.cloud);
        m_clouds.insert(record.id(), session);
        watchRelease(record.id(), session.get());
        watchStatus(record.id(), session.get());
    }
    return CloudLease(session, need, CloudLease::Owner::Registry);
}

std::shared_ptr<ShieldSession> SessionRegistry::shieldSession(const QString &pairingId) const
{
    return m_shields.value(pairingId);
}

std::shared_ptr<CloudSession> SessionRegistry::cloudSession(const QString &pairingId) const
{
    return m_clouds.value(pairingId);
}

bool SessionRegistry::liveOnScreen(const QString &pairingId) const
{
    const std::shared_ptr<CloudSession> session = m_clouds.value(pairingId);
    return session && session->liveOnScreen();
}

void SessionRegistry::refresh(const QString &pairingId)
{
    // These copies keep both sessions alive for the whole call, even if a handler run by the first
    // refresh drops one of them.
    const std::shared_ptr<ShieldSession> shield = m_shields.value(pairingId);
    const std::shared_ptr<CloudSession> cloud = m_clouds.value(pairingId);
    if (!shield && !cloud)
        return;
    if (shield)
        shield->requestRefresh();
    if (cloud)
        cloud->requestRefresh();
    Q_EMIT refreshRequested(pairingId);
}

void SessionRegistry::dropIfUnobserved(const QString &id)
{
    bool gone = false;
    // Observers are counted again because a new lease may have been taken since the signal was
    // queued.
    if (const auto shield = m_shields.value(id); shield && shield->observers() == 0) {
        m_shields.remove(id);
        // Disconnected before close(), so that what the session emits while closing no longer
        // reaches the registry. The local pointer keeps it alive until the block ends.
        disconnect(shield.get(), nullptr, this, nullptr);
        shield->close();
        gone = true;
        Q_EMIT dropped(id);
    }
    if (const auto cloud = m_clouds.value(id); cloud && cloud->observers() == 0) {
        m_clouds.remove(id);
        disconnect(cloud.get(), nullptr, this, nullptr);
        cloud->close();
        gone = true;
        Q_EMIT dropped(id);
    }
    // The attack mark belongs to the id, so it stays while either hash still holds it. A handler
    // of dropped() may have taken a new lease, hence the fresh lookup.
    if (gone && !m_shields.contains(id) && !m_clouds.contains(id)) {
        m_attackEnds.remove(id);
        Q_EMIT statusChanged(id);
    }
}

// ---- What the sessions know of their pairings

void SessionRegistry::watchStatus(const QString &id, ShieldSession *session)
{
    connect(session, &ShieldSession::liveEventsAdded, this, [this, id](const QList<ShieldEvent> &events) {
        if (std::any_of(events.cbegin(), events.cend(), [](const ShieldEvent &e) { return e.strong(); }))
            attacked(id);
    });
    connect(session, &ShieldSession::liveChanged, this, [this, id] { Q_EMIT statusChanged(id); });
    connect(session, &ShieldSession::pollNoted, this, [this, id] { Q_EMIT statusChanged(id); });
}

void SessionRegistry::watchStatus(const QString &id, CloudSession *session)
{
    connect(session, &CloudSession::boardChanged, this, [this, id](bool attackAdded) {
        if (attackAdded)
            attacked(id);
    });
    connect(session, &CloudSession::liveStateChanged, this, [this, id] { Q_EMIT statusChanged(id); });
}

void SessionRegistry::attacked(const QString &id)
{
    // Read before the insert, after which the id would be found in every case.
    const bool news = !m_attackEnds.contains(id);
    // A repeated attack overwrites the end and so extends it: with a window of 300000 ms, attacks
    // at 0 and 120000 end at 420000.
    m_attackEnds.insert(id, m_clock.elapsed() + m_options.attackWindow.count());
    // One timer for every pairing: it wakes at the first end and looks for the next one then.
    if (!m_attackTimer.isActive())
        m_attackTimer.start(m_options.attackWindow);
    if (news)
        Q_EMIT statusChanged(id);
}

void SessionRegistry::endAttacks()
{
    const qint64 now = m_clock.elapsed();
    QStringList ended;
    qint64 next = -1;
    for (auto it = m_attackEnds.begin(); it != m_attackEnds.end();) {
        if (it.value() <= now) {
            ended.append(it.key());
            it = m_attackEnds.erase(it);
        } else {
            next = next < 0 ? it.value() : std::min(next, it.value());
            ++it;
        }
    }
    // In that example the timer fires at about 300000, finds the end at 420000 still ahead and
    // restarts for about 120000 ms. Ends due now were erased above, so the delay is positive.
    if (next >= 0)
        m_attackTimer.start(std::chrono::milliseconds(next - now));
    // Emitted after the loop because a handler may lead back to code that changes m_attackEnds,
    // which would upset the iteration.
    for (const QString &id : ended)
        Q_EMIT statusChanged(id);
}

PairingStatus SessionRegistry::status(const QString &pairingId) const
{
    PairingStatus s;
    s.underAttack = m_attackEnds.contains(pairingId);
    if (const auto shield = m_shields.value(pairingId)) {
        const std::optional<ShieldPollNews> &poll = shield->lastPoll();
        if (poll) {
            s.approvals = poll->approvals.value_or(0);
            s.incidents = poll->incidents.value_or(0);
            // A live stream outweighs an unanswered poll.
            s.unreachable = !poll->answered && !shield->live();
        }
        s.heard = poll.has_value() || shield->live() || s.underAttack;
    } else if (const auto cloud = m_clouds.value(pairingId)) {
        // Reached only without a shield session, which takes precedence when an id is in both
        // hashes.
        const QString &state = cloud->liveState();
        s.unreachable = state == u"retry";
        s.heard = s.underAttack || (state != u"off" && state != u"connecting");
    }
    return s;
}
