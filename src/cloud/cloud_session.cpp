#include "cloud/cloud_session.h"

using namespace Qt::Literals::StringLiterals;

CloudNeed CloudNeed::loads() { return {}; }

CloudNeed CloudNeed::screen()
{
    CloudNeed n;
    n.rank = Rank::Screen;
    n.live = true;
    n.showsLive = true;
    return n;
}

CloudNeed CloudNeed::watch(std::chrono::milliseconds idle)
{
    CloudNeed n;
    n.rank = Rank::Watch;
    n.live = true;
    n.idle = idle;
    return n;
}

CloudSession::CloudSession(const Shield &pairing, Options options, QObject *parent)
    : CloudSession(pairing.url(), pairing.key(), newNetworkTransport(), std::move(options), parent)
{
}

CloudSession::CloudSession(QString url, QString token, std::unique_ptr<Transport> transport,
                           Options options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_api(std::make_unique<CloudApi>(std::move(url), std::move(token), std::move(transport),
                                       m_options.limits)),
      m_board(m_options.clock),
      m_idle(m_options.idle)
{
}

CloudSession::~CloudSession()
{
    // The feed goes first: it must not call back into a half-destroyed session.
    m_live.reset();
    m_api->close();
}

void CloudSession::close()
{
    if (m_closed)
        return;
    m_closed = true;
    stopLive();
    m_api->close();
}

quint64 CloudSession::attach(CloudNeed need)
{
    const quint64 id = m_nextObserver++;
    m_needs.emplace(id, need);
    follow();
    return id;
}

void CloudSession::change(quint64 observer, CloudNeed need)
{
    const auto it = m_needs.find(observer);
    if (it == m_needs.end())
        return;
    it->second = need;
    follow();
}

void CloudSession::detach(quint64 observer)
{
    if (m_needs.erase(observer) == 0)
        return;
    follow();
    if (m_needs.empty())
        Q_EMIT unobserved();
}

void CloudSession::follow()
{
    // With nobody left, the feed runs on until the owner closes the session: a view that
    // replaces the last one within the turn takes it over.
    if (m_closed || m_needs.empty())
        return;
    const CloudNeed *leading = nullptr;
    for (const auto &[id, need] : m_needs)
        if (need.live && (!leading || need.rank > leading->rank))
            leading = &need;
    if (!leading) {
        if (m_live)
            stopLive();
        return;
    }
    const std::chrono::milliseconds idle = leading->idle.value_or(m_options.idle);
    if (idle != m_idle) {
        m_idle = idle;
        if (m_live)
            m_live->setIdle(idle);
    }
    if (!m_live)
        startLive();
}

bool CloudSession::liveOnScreen() const
{
    if (m_state != u"open"_s)
        return false;
    for (const auto &[id, need] : m_needs)
        if (need.showsLive && need.live)
            return true;
    return false;
}

void CloudSession::startLive()
{
    if (m_closed)
        return;
    m_live.reset();
    m_board.clear();
    setState(u"connecting"_s, std::nullopt);
    m_live = m_api->live(m_idle, m_options.timers ? m_options.timers() : newLiveTimer());
    m_live->listen(this, [this](const LiveEvent &event) { onEvent(event); });
}

void CloudSession::stopLive()
{
    m_live.reset();
    setState(u"off"_s, std::nullopt);
}

void CloudSession::onEvent(const LiveEvent &event)
{
    switch (event.kind()) {
    case LiveEvent::Kind::Status: {
        const auto &status = static_cast<const LiveStatus &>(event);
        setState(status.state(), status.delay());
        return;
    }
    case LiveEvent::Kind::Notice:
        Q_EMIT notice(static_cast<const LiveNotice &>(event));
        return;
    case LiveEvent::Kind::Hello:
        return;
    case LiveEvent::Kind::Tick:
    case LiveEvent::Kind::Attack:
    case LiveEvent::Kind::Action:
        Q_EMIT boardChanged(m_board.apply(event));
        return;
    }
}

void CloudSession::setState(const QString &state, std::optional<std::chrono::milliseconds> retryIn)
{
    const bool changed = state != m_state || retryIn != m_retryIn;
    m_state = state;
    m_retryIn = retryIn;
    if (changed)
        Q_EMIT liveStateChanged(m_state);
}
