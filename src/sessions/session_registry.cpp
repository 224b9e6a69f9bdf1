#include "sessions/session_registry.h"

#include <QTimer>

#include "net/transport.h"
#include "shield/shield_api.h"

SessionRegistry::SessionRegistry(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
}

SessionRegistry::~SessionRegistry()
{
    const auto shields = std::exchange(m_shields, {});
    for (const auto &session : shields)
        session->close();
    const auto clouds = std::exchange(m_clouds, {});
    for (const auto &session : clouds)
        session->close();
}

template <class Session>
void SessionRegistry::watchRelease(const QString &id, Session *session)
{
    connect(session, &Session::unobserved, this, [this, id] {
        // On the next turn: a view that replaces another of the same pairing attaches first.
        QTimer::singleShot(0, this, [this, id] { dropIfUnobserved(id); });
    });
}

ShieldLease SessionRegistry::shield(const Shield &record, ShieldNeed need)
{
    std::shared_ptr<ShieldSession> session = m_shields.value(record.id());
    if (!session) {
        std::unique_ptr<Transport> transport = m_options.transport ? m_options.transport(record) : nullptr;
        auto api = transport ? std::make_shared<ShieldApi>(record.url(), record.key(), std::move(transport))
                             : std::make_shared<ShieldApi>(record.url(), record.key());
        session = std::make_shared<ShieldSession>(record, std::move(api), m_options.shield);
        m_shields.insert(record.id(), session);
        watchRelease(record.id(), session.get());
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
    const std::shared_ptr<ShieldSession> shield = m_shields.value(pairingId);
    const bool cloud = m_clouds.contains(pairingId);
    if (!shield && !cloud)
        return;
    if (shield)
        shield->requestRefresh();
    Q_EMIT refreshRequested(pairingId);
}

void SessionRegistry::dropIfUnobserved(const QString &id)
{
    if (const auto shield = m_shields.value(id); shield && shield->observers() == 0) {
        m_shields.remove(id);
        shield->close();
        Q_EMIT dropped(id);
    }
    if (const auto cloud = m_clouds.value(id); cloud && cloud->observers() == 0) {
        m_clouds.remove(id);
        cloud->close();
        Q_EMIT dropped(id);
    }
}
