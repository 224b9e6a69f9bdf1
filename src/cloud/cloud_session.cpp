/*
 * Runs one cloud pairing by tying its client, live feed and board to the observers that need them.
 * Observers' needs land in m_needs, and follow() picks the leading live one to start, retune or
 * stop the feed. Feed events come in through onEvent(), which updates the state or the board first
 * and then signals. Loads and actions go through holding(), which keeps the client alive across
 * the wait; callers hand what they catch to fail(), which announces the first 401. Once m_closed
 * is set, neither follow() nor startLive() opens a feed again.
 */
#include "cloud/cloud_session.h"

#include <type_traits>

#include "base/errors.h"

using namespace Qt::Literals::StringLiterals;

CloudNeed CloudNeed::loads() { return {}; }

// Leaves idle empty, so follow() falls back on the session's own limit.
CloudNeed CloudNeed::screen()
{
    CloudNeed n;
    n.rank = Rank::Screen;
    n.live = true;
    n.showsLive = true;
    return n;
}

// showsLive stays false: this need keeps the feed running but does not count for liveOnScreen().
// Its idle limit applies only while no live Screen need is attached.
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

// The parameter is moved from at once, so the later members must read m_options. It has to stay
// declared ahead of them in the class, since declaration order decides initialisation order.
CloudSession::CloudSession(QString url, QString token, std::unique_ptr<Transport> transport,
                           Options options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_api(std::make_shared<CloudApi>(std::move(url), std::move(token), std::move(transport),
                                       m_options.limits)),
      m_board(m_options.clock),
      m_idle(m_options.idle)
{
}

CloudSession::~CloudSession()
{
    // The feed goes first: it must not call back into a half-destroyed session.
    m_live.reset();
    // Calls in flight and incident routes may share the client, so releasing our pointer alone
    // would not end their requests.
    m_api->close();
}

void CloudSession::close()
{
    if (m_closed)
        return;
    // Set before stopLive(), whose signal can run slots directly: one that attaches or restarts
    // the feed must already find the session closed.
    m_closed = true;
    stopLive();
    m_api->close();
}

// Ids start at 1 and only grow, so 0 can stand for "not attached" and the map's key order is the
// order of arrival. The feed may start, and signal, before the caller has its id.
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
    // The key stays, so an observer that changes its need keeps its place among equals.
    it->second = need;
    follow();
}

void CloudSession::detach(quint64 observer)
{
    // A repeated or unknown id stops here, so it cannot emit unobserved() a second time.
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
    // Strictly greater keeps the first attached among equal ranks. With watch(300 s) attached,
    // then screen(), the screen leads and the limit is the session's own, 45 s by default; when
    // the screen leaves, the limit returns to 300 s.
    const CloudNeed *leading = nullptr;
    for (const auto &[id, need] : m_needs)
        if (need.live && (!leading || need.rank > leading->rank))
            leading = &need;
    // Observers remain but none needs the feed, unlike the empty case above, which leaves it
    // running.
    if (!leading) {
        if (m_live)
            stopLive();
        return;
    }
    const std::chrono::milliseconds idle = leading->idle.value_or(m_options.idle);
    if (idle != m_idle) {
        // Stored even without a feed, because startLive() below hands m_idle to the new one.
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
    // Set before listen(), so that a status from the new feed replaces "connecting" and not the
    // reverse.
    setState(u"connecting"_s, std::nullopt);
    m_live = m_api->live(m_idle, m_options.timers ? m_options.timers() : newLiveTimer());
    m_live->listen(this, [this](const LiveEvent &event) { onEvent(event); });
}

// The board keeps its rows until the next startLive(). The needs stay too, so the next follow()
// that finds a live one opens a feed again.
void CloudSession::stopLive()
{
    m_live.reset();
    setState(u"off"_s, std::nullopt);
}

void CloudSession::onEvent(const LiveEvent &event)
{
    // The kind decides the concrete type, and the static casts below rely on that pairing.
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
        // The event is folded in before the signal goes out, so slots read the updated board.
        Q_EMIT boardChanged(m_board.apply(event));
        return;
    }
}

void CloudSession::setState(const QString &state, std::optional<std::chrono::milliseconds> retryIn)
{
    // The wait counts as a change too: "retry" after 2 s followed by "retry" after 4 s signals
    // twice. Both fields are stored before the signal, so a slot can read retryIn() for the state
    // it receives.
    const bool changed = state != m_state || retryIn != m_retryIn;
    m_state = state;
    m_retryIn = retryIn;
    if (changed)
        Q_EMIT liveStateChanged(m_state);
}

// ---- Failures

CloudFailure classifyCloudFailure(std::exception_ptr error, CloudFeature feature)
{
    // The defaults (Unreachable, status 0, no message) are the result for a null error and for
    // whatever the catch-all below swallows.
    CloudFailure f;
    if (!error)
        return f;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        f.status = e.status();
        f.message = e.message();
        // Tested before the feature, so a 401 from an optional feature still means revoked. A 404
        // gives Absent for an optional feature and Message for a required one.
        if (e.status() == 401)
            f.kind = CloudFailureKind::Revoked;
        else if (feature == CloudFeature::Optional && (e.status() == 404 || e.status() == 405))
            f.kind = CloudFailureKind::Absent;
        else
            f.kind = CloudFailureKind::Message;
    } catch (...) {
    }
    return f;
}

CloudFailure CloudSession::fail(std::exception_ptr error, CloudFeature feature)
{
    const CloudFailure failure = classifyCloudFailure(error, feature);
    if (failure.kind == CloudFailureKind::Revoked && !m_revoked) {
        // Marked before the signal, so a slot that reports another 401 does not announce it again.
        // Later 401s still return Revoked to their callers.
        m_revoked = true;
        Q_EMIT pairingRevoked();
    }
    return failure;
}

// ---- Loads and actions

namespace {

// One call of the client, as a free coroutine: it keeps the client, never the session, across
// the wait.
template <typename R, typename... P>
QCoro::Task<R> holding(std::shared_ptr<CloudApi> api, QCoro::Task<R> (CloudApi::*op)(P...),
                       std::type_identity_t<P>... args)
{
    // The client and the arguments are parameters of the coroutine, so its frame owns them until
    // the call ends. P is deduced from the member pointer alone; the arguments merely convert to
    // it.
    if constexpr (std::is_void_v<R>)
        co_await ((*api).*op)(std::move(args)...);
    else
        co_return co_await ((*api).*op)(std::move(args)...);
}

// A project's routes with the client they borrow.
struct HeldIncidents {
    HeldIncidents(std::shared_ptr<CloudApi> client, QString projectId)
        : api(std::move(client)), routes(*api, std::move(projectId))
    {
    }
    // Must stay declared before routes, which borrows *api: it is built first and destroyed last.
    std::shared_ptr<CloudApi> api;
    CloudIncidents routes;
};

}  // namespace

// These wrappers are not coroutines themselves: each passes a copy of m_api to holding() and
// returns its task, so nothing refers to the session during the wait.
QCoro::Task<QJsonObject> CloudSession::me() { return holding(m_api, &CloudApi::me); }
QCoro::Task<void> CloudSession::unpair() { return holding(m_api, &CloudApi::unpair); }
QCoro::Task<std::optional<bool>> CloudSession::setWeekly(bool on) { return holding(m_api, &CloudApi::setWeekly, on); }
QCoro::Task<void> CloudSession::sendTest() { return holding(m_api, &CloudApi::test); }
QCoro::Task<std::optional<CloudOverview>> CloudSession::overview() { return holding(m_api, &CloudApi::overview); }
QCoro::Task<QList<CloudProject>> CloudSession::projects() { return holding(m_api, &CloudApi::projects); }
QCoro::Task<CloudProject> CloudSession::project(QString id) { return holding(m_api, &CloudApi::project, std::move(id)); }
QCoro::Task<Activity> CloudSession::activity(QString id) { return holding(m_api, &CloudApi::activity, std::move(id)); }

QCoro::Task<void> CloudSession::setOrigin(QString id, QString upstream)
{
    return holding(m_api, &CloudApi::setOrigin, std::move(id), std::move(upstream));
}

QCoro::Task<void> CloudSession::checkOrigin(QString id) { return holding(m_api, &CloudApi::checkOrigin, std::move(id)); }

QCoro::Task<void> CloudSession::setDomain(QString id, QString domain)
{
    return holding(m_api, &CloudApi::setDomain, std::move(id), std::move(domain));
}

QCoro::Task<void> CloudSession::checkDomain(QString id) { return holding(m_api, &CloudApi::checkDomain, std::move(id)); }

QCoro::Task<void> CloudSession::setMode(QString id, QString mode)
{
    return holding(m_api, &CloudApi::setMode, std::move(id), std::move(mode));
}

QCoro::Task<void> CloudSession::setAlerts(QString id, bool on)
{
    return holding(m_api, &CloudApi::setAlerts, std::move(id), on);
}

QCoro::Task<void> CloudSession::rescan(QString id) { return holding(m_api, &CloudApi::rescan, std::move(id)); }
QCoro::Task<CiView> CloudSession::ci(QString id) { return holding(m_api, &CloudApi::ci, std::move(id)); }
QCoro::Task<QString> CloudSession::ciNewKey(QString id) { return holding(m_api, &CloudApi::ciNewKey, std::move(id)); }
QCoro::Task<void> CloudSession::ciDeleteKey(QString id) { return holding(m_api, &CloudApi::ciDeleteKey, std::move(id)); }

QCoro::Task<CiReport> CloudSession::ciReport(QString id, qint64 report)
{
    return holding(m_api, &CloudApi::ciReport, std::move(id), report);
}

QCoro::Task<BrandView> CloudSession::brand(QString id) { return holding(m_api, &CloudApi::brand, std::move(id)); }
QCoro::Task<void> CloudSession::brandRun(QString id) { return holding(m_api, &CloudApi::brandRun, std::move(id)); }

QCoro::Task<void> CloudSession::brandDecide(QString id, qint64 hit, QString state)
{
    return holding(m_api, &CloudApi::brandDecide, std::move(id), hit, std::move(state));
}

QCoro::Task<BrandEvidence> CloudSession::brandEvidence(QString id, qint64 hit, QString lang)
{
    return holding(m_api, &CloudApi::brandEvidence, std::move(id), hit, std::move(lang));
}

std::shared_ptr<IncidentRoutes> CloudSession::incidents(QString projectId) const
{
    auto held = std::make_shared<HeldIncidents>(m_api, std::move(projectId));
    // Points at the routes but shares ownership of the whole holder, and so of the client. After
    // the session closes or goes, the routes still reach a valid client object, though a closed
    // one.
    return std::shared_ptr<IncidentRoutes>(held, &held->routes);
}
