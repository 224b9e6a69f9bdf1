#include "cloud/cloud_session.h"

using namespace Qt::Literals::StringLiterals;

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
      m_board(m_options.clock)
{
}

CloudSession::~CloudSession()
{
    // The feed goes first: it must not call back into a half-destroyed session.
    m_live.reset();
    m_api->close();
}

void CloudSession::startLive()
{
    m_live.reset();
    m_board.clear();
    setState(u"connecting"_s, std::nullopt);
    m_live = m_api->live(m_options.idle, m_options.timers ? m_options.timers() : newLiveTimer());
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
