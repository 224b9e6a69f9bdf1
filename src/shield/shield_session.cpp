/*
 * Keeps one shield's event stream open for a changing set of observers and turns it into a capped
 * feed, map pulses and batched signals. attach(), change() and detach() lead to follow(), which
 * folds the needs into m_policy and starts or stops the stream. connectStream() opens it, listen()
 * reads it, and reconnect() arms the timer that leads back to connectStream(). The coroutines that
 * resume after a wait check that the session still exists and that its generation counters have
 * not moved before they touch it. Stream failures meet in fail(), where a revoked pairing ends the
 * reconnecting.
 */
#include "shield/shield_session.h"

#include <QPointer>

#include <algorithm>

#include "demo/demo.h"
#include "incidents/incident_routes.h"
#include "shield/shield_api.h"

using namespace Qt::StringLiterals;

// ---- ShieldFeed

void ShieldFeed::addInitial(const QList<ShieldEvent> &batch)
{
    QList<ShieldEvent> front;
    front.reserve(batch.size() + m_events.size());
    // The batch is walked backwards: a, b, c in front of a feed holding x gives c, b, a, x.
    for (auto it = batch.crbegin(); it != batch.crend(); ++it)
        front.append(*it);
    front.append(m_events);
    m_events = std::move(front);
}

void ShieldFeed::addLive(const ShieldEvent &event, const QDateTime &now)
{
    // A full feed goes from 300 to 299, then back to 300 with the new event. A feed that
    // addInitial() made longer is cut here too, at the next live event.
    if (m_events.size() >= liveCap)
        m_events.resize(liveCap - 1);  // before the insert, so the list never grows past the cap
    m_events.prepend(event);
    const QString country = event.country();
    // Old pulses are purged further down, so they stay in the list until the next strong event
    // that has a country.
    if (country.isEmpty() || !event.strong())
        return;
    const bool hot = event.kind() == u"ban"_s || event.severity() == u"critical"_s;
    m_pulses->append(Pulse{country, hot, now});
    const qint64 oldest = now.toMSecsSinceEpoch() - pulseLife.count();
    // The list is changed in place because the views share this pointer. The comparison is strict:
    // a pulse exactly 1700 ms old stays, one of 1701 ms goes.
    m_pulses->removeIf([oldest](const Pulse &p) { return p.at.toMSecsSinceEpoch() < oldest; });
}

// ---- Loads, as free coroutines: they hold the client, never the session, across a wait.

namespace {

// The requests run one after another, and the first that throws ends the load: the caller gets the
// exception and no partial data.
QCoro::Task<SummaryData> loadSummary(std::shared_ptr<ShieldApi> api)
{
    SummaryData data;
    data.overview = co_await api->overview();
    data.geo = co_await api->geo(u"24h"_s);
    // load() takes a plain reference, so the shared pointer held by this coroutine's frame is what
    // keeps the client alive during the wait.
    data.controls = co_await ShieldControls::load(*api);
    co_return data;
}

// The range is taken by value because a reference could dangle once the coroutine has been
// suspended.
QCoro::Task<OverviewData> loadOverviewWithGeo(std::shared_ptr<ShieldApi> api, QString range)
{
    OverviewData data;
    data.overview = co_await api->overview();
    data.geo = co_await api->geo(range);
    co_return data;
}

QCoro::Task<ActorsData> loadActorsAndBans(std::shared_ptr<ShieldApi> api)
{
    ActorsData data;
    data.actors = co_await api->actors();
    data.bans = co_await api->bans();
    co_return data;
}

QCoro::Task<SidePanelData> loadSidePanel(std::shared_ptr<ShieldApi> api)
{
    SidePanelData data;
    data.overview = co_await api->overview();
    data.controls = co_await ShieldControls::load(*api);
    co_return data;
}

QCoro::Task<ShieldControls> loadControls(std::shared_ptr<ShieldApi> api)
{
    co_return co_await ShieldControls::load(*api);
}

QCoro::Task<Overview> loadOverview(std::shared_ptr<ShieldApi> api) { co_return co_await api->overview(); }
QCoro::Task<GeoData> loadGeo(std::shared_ptr<ShieldApi> api, QString range) { co_return co_await api->geo(range); }
QCoro::Task<QList<Actor>> loadActors(std::shared_ptr<ShieldApi> api) { co_return co_await api->actors(); }
QCoro::Task<QList<Ban>> loadBans(std::shared_ptr<ShieldApi> api) { co_return co_await api->bans(); }
QCoro::Task<QString> loadWorldMap(std::shared_ptr<ShieldApi> api) { co_return co_await api->worldMap(); }

QCoro::Task<void> sendBan(std::shared_ptr<ShieldApi> api, QString actor, QString duration)
{
    co_await api->ban(actor, duration);
}

QCoro::Task<void> sendUnban(std::shared_ptr<ShieldApi> api, QString actor) { co_await api->unban(actor); }

QCoro::Task<void> sendDecision(std::shared_ptr<ShieldApi> api, QString id, bool approve)
{
    co_await api->decide(id, approve);
}

QCoro::Task<void> sendAccept(std::shared_ptr<ShieldApi> api, QString name, QString kind, QString value)
{
    co_await api->internalAccept(name, kind, value);
}

QCoro::Task<void> sendRelearn(std::shared_ptr<ShieldApi> api, QString name) { co_await api->internalRelearn(name); }
QCoro::Task<void> sendValidate(std::shared_ptr<ShieldApi> api, QString name) { co_await api->internalValidate(name); }

QCoro::Task<DeviceInfo> loadDevice(std::shared_ptr<ShieldApi> api)
{
    co_return DeviceInfo::fromJson(co_await api->me());
}

QCoro::Task<Prefs> sendPrefs(std::shared_ptr<ShieldApi> api, Prefs prefs) { co_return co_await api->savePrefs(prefs); }
QCoro::Task<void> sendTestAlert(std::shared_ptr<ShieldApi> api) { co_await api->test(); }
QCoro::Task<void> sendUnpair(std::shared_ptr<ShieldApi> api) { co_await api->unpair(); }

}  // namespace

// ---- ShieldSession

std::function<std::chrono::milliseconds(int)> ShieldSessionPolicy::every(std::chrono::milliseconds delay)
{
    return [delay](int) { return delay; };
}

ShieldNeed ShieldNeed::loads() { return {}; }

ShieldNeed ShieldNeed::screen(std::chrono::milliseconds retry)
{
    ShieldNeed n;
    n.rank = Rank::Screen;
    n.stream = true;
    n.recentEvents = true;
    n.keepFeed = true;
    // Naming a delay also makes follow() take this need's empty idle limit, so a screen has none
    // even if the session's own policy sets one.
    n.retry = ShieldSessionPolicy::every(retry);
    return n;
}

// The idle limit counts only together with a retry function: if that is empty, follow() uses the
// session's own delays and its own limit.
ShieldNeed ShieldNeed::watch(std::function<std::chrono::milliseconds(int)> retry,
                             std::optional<std::chrono::milliseconds> idle)
{
    ShieldNeed n;
    n.rank = Rank::Watch;
    n.stream = true;
    n.retry = std::move(retry);
    n.idle = idle;
    return n;
}

// The shield is copied, not moved, into the delegated call: arguments have no fixed evaluation
// order, and url() and key() must still read it intact.
ShieldSession::ShieldSession(Shield shield, Policy policy, QObject *parent)
    : ShieldSession(shield, std::make_shared<ShieldApi>(shield.url(), shield.key()), std::move(policy), parent)
{
}

ShieldSession::ShieldSession(Shield shield, std::shared_ptr<ShieldApi> api, Policy policy, QObject *parent)
    : QObject(parent), m_shield(std::move(shield)), m_api(std::move(api)), m_policy(std::move(policy))
{
    // Later code calls m_policy.retry without testing it, and calling an empty std::function
    // throws, so a default is put in before the copy below.
    if (!m_policy.retry)
        m_policy.retry = Policy::every(Policy::defaultRetry);
    // follow() overwrites the policy with what the leading observer asks; these copies let it
    // return to the constructor's values.
    m_ownRetry = m_policy.retry;
    m_ownIdle = m_policy.idle;
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ShieldSession::connectStream);
    // One batch per frame: a coarse timer could let a burst pile up for twice as long.
    m_batch.setSingleShot(true);
    m_batch.setTimerType(Qt::PreciseTimer);
    m_batch.setInterval(m_policy.batch);
    connect(&m_batch, &QTimer::timeout, this, &ShieldSession::flush);
}

// Closing here, before the QObject base is destroyed, still lets the last batch and
// liveChanged(false) be emitted.
ShieldSession::~ShieldSession() { close(); }

bool ShieldSession::demo() const { return isDemoUrl(m_shield.url()); }

// In UTC: comparing local times asks the system for its time zone each time, which costs a
// file lookup per pulse under a burst.
QDateTime ShieldSession::now() const { return m_policy.clock ? m_policy.clock() : QDateTime::currentDateTimeUtc(); }

void ShieldSession::start()
{
    if (m_started || m_closed)
        return;
    m_started = true;
    // A stream started again over a feed that was kept must not load the recent events a second
    // time.
    if (m_policy.recentEvents && !m_recentAsked)
        loadRecent();
    connectStream();
}

quint64 ShieldSession::attach(ShieldNeed need)
{
    // Ids start at 1, so 0 in m_lead can mean that nobody leads. As they grow, the ordered map
    // also iterates in order of attachment.
    const quint64 id = m_nextObserver++;
    m_needs.emplace(id, std::move(need));
    follow();
    return id;
}

void ShieldSession::change(quint64 observer, ShieldNeed need)
{
    const auto it = m_needs.find(observer);
    if (it == m_needs.end())
        return;
    // The observer keeps its id, and so its place among equals, when its need changes.
    it->second = std::move(need);
    follow();
}

void ShieldSession::detach(quint64 observer)
{
    if (m_needs.erase(observer) == 0)
        return;
    follow();
    if (m_needs.empty())
        Q_EMIT unobserved();
}

// Recomputes the policy from all needs rather than adjusting it, so the result doesn't depend on
// which observer came, changed or left.
void ShieldSession::follow()
{
    // With nobody left, everything stays as it is for whoever owns the session to close it, or
    // for a view that replaces the last one within the turn to take it over unchanged.
    if (m_closed || m_needs.empty())
        return;
    quint64 lead = 0;
    const ShieldNeed *leading = nullptr;
    bool recent = false;
    bool feed = false;
    for (const auto &[id, need] : m_needs) {
        recent = recent || need.recentEvents;
        feed = feed || need.keepFeed;
        // The strict comparison keeps the first among equals. With a watcher as 1 and screens as 2
        // and 3, observer 2 leads; once it detaches, 3 does.
        if (need.stream && (!leading || need.rank > leading->rank)) {
            leading = &need;
            lead = id;
        }
    }
    // m_policy still holds the previous result here, so the feed is dropped only on the change
    // from kept to not kept.
    if (m_policy.keepFeed && !feed) {
        // The new feed has its own pulse list; a view still holding the old pointer sees no
        // further pulses.
        m_feed = ShieldFeed();  // nobody shows it: a watched shield keeps no events
        m_recentAsked = false;
        ++m_feedGeneration;  // recent events still on their way belong to the dropped feed
    }
    m_policy.keepFeed = feed;
    m_policy.recentEvents = recent;
    const bool newLead = lead != m_lead;
    m_lead = lead;
    if (!leading) {
        if (m_started) {
            stop();
            // start() ignores a session marked as started, so the mark is cleared to let a later
            // need open the stream again.
            m_started = false;
        }
        return;
    }
    // A need that names no delays leaves the session's own delays and idle limit.
    m_policy.retry = leading->retry ? leading->retry : m_ownRetry;
    m_policy.idle = leading->retry ? leading->idle : m_ownIdle;
    if (!m_started) {
        start();
        return;
    }
    if (recent && !m_recentAsked)
        loadRecent();  // the stream runs already: the screen still shows what came before
    if (newLead && m_retry.isActive()) {
        // The wait begins anew with the new leader's delay for the current failure count. A screen
        // opened during a watcher's long wait gets its reconnect after 5 seconds by default.
        m_retryDelay = std::max(std::chrono::milliseconds(0), m_policy.retry(m_failures));
        m_retry.start(m_retryDelay);
    }
}

void ShieldSession::endStream()
{
    m_retry.stop();
    // The number moves before the stream is destroyed, so anything that runs because of the
    // destruction already counts as outdated.
    ++m_generation;  // a listener still waiting finds itself outdated
    m_stream.reset();
}

// m_started stays set, so start() alone does not reopen the stream afterwards. The last batch goes
// out before liveChanged(false).
void ShieldSession::stop()
{
    endStream();
    flush();  // what the feed already holds reaches observers still listening
    setLive(false);
}

void ShieldSession::close()
{
    if (m_closed)
        return;
    // Set before stop(), whose signals can run observers' code: a call back into close(), start()
    // or follow() then returns at once.
    m_closed = true;
    stop();
    m_api->close();
}

Failure ShieldSession::fail(std::exception_ptr error)
{
    const Failure failure = classifyFailure(error);
    // The failure is classified for every caller, but only the first revocation has effects; later
    // ones are just returned.
    if (!error || failure.kind != FailureKind::Revoked || m_revoked)
        return failure;
    m_revoked = true;
    // Unlike stop(), this leaves the batch timer running, so events already received still reach
    // observers.
    endStream();  // a revoked device has nothing more to hear
    setLive(false);
    Q_EMIT pairingRevoked();
    return failure;
}

ShieldSession::ErrorSink ShieldSession::errorSink()
{
    // The sink may outlive the session; the guarded pointer then turns the call into nothing.
    QPointer<ShieldSession> self(this);
    return [self](std::exception_ptr error) {
        if (self)
            self->fail(error);
    };
}

void ShieldSession::setLive(bool live)
{
    if (m_live == live)
        return;
    m_live = live;
    Q_EMIT liveChanged(live);
}

void ShieldSession::flush()
{
    m_batch.stop();
    if (m_pending.isEmpty())
        return;
    QList<ShieldEvent> batch;
    batch.reserve(m_pending.size());
    // Pending events a, b, c go out as c, b, a.
    for (auto it = m_pending.crbegin(); it != m_pending.crend(); ++it)
        batch.append(*it);
    // Emptied before the signals, so an observer that causes another flush() doesn't get the same
    // events twice.
    m_pending.clear();
    QPointer<ShieldSession> self(this);
    Q_EMIT eventsAdded(batch);
    // A slot of the first signal may have deleted the session, so it is checked before the second.
    if (self)
        Q_EMIT liveEventsAdded(batch);
}

QCoro::Task<void> ShieldSession::loadRecent()
{
    // Marked before the wait so that no second request starts meanwhile. A failed request leaves
    // it set: the events are asked for again only after the feed was dropped.
    m_recentAsked = true;
    const quint64 feedGeneration = m_feedGeneration;
    QPointer<ShieldSession> self(this);
    const std::shared_ptr<ShieldApi> api = m_api;
    QList<ShieldEvent> batch;
    std::exception_ptr failure;
    try {
        batch = co_await api->events();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closed)
        co_return;
    // Failures are handled before the feed check, so a 401 revokes the pairing even if the screen
    // that asked has gone.
    if (failure) {
        fail(failure);
        co_return;
    }
    // A request sent at generation 0 whose feed was dropped meanwhile finds 1 here, and its events
    // are discarded.
    if (m_feedGeneration != feedGeneration)
        co_return;  // the screen that asked left meanwhile
    flush();  // live events already in the feed reach observers before the older ones
    m_feed.addInitial(batch);
    if (batch.isEmpty())
        co_return;
    QList<ShieldEvent> newestFirst(batch.crbegin(), batch.crend());
    Q_EMIT eventsAdded(newestFirst);
}

void ShieldSession::connectStream()
{
    if (m_closed || m_revoked)
        return;
    endStream();  // the previous subscription ends here
    const quint64 generation = m_generation;
    QPointer<ShieldSession> self(this);
    try {
        m_stream = m_api->stream(
            [self, generation] {
                // A late acceptance of a replaced stream must not reset the failure count or the
                // live flag of the current one.
                if (!self || self->m_generation != generation)
                    return;
                self->m_failures = 0;
                self->setLive(true);
            },
            m_policy.idle);
    } catch (...) {
        // Opening failed before any listener existed, so the retry is arranged here. After a 401,
        // fail() has set m_revoked and reconnect() does nothing.
        fail(std::current_exception());
        reconnect();
        return;
    }
    // Counts streams opened, whether or not the shield accepts them.
    ++m_connects;
    listen(m_stream.get(), generation);
}

QCoro::Task<void> ShieldSession::listen(ShieldStream *stream, quint64 generation)
{
    QPointer<ShieldSession> self(this);
    // After a wait, the stream may have been replaced (and freed): touch it only while current.
    const auto current = [&self, generation] { return self && !self->m_closed && self->m_generation == generation; };
    std::exception_ptr failure;
    try {
        for (;;) {
            std::optional<ShieldEvent> event = co_await stream->next();
            if (!current())
                co_return;
            // No event means the stream ended normally; it is reopened just as after an error.
            if (!event)
                break;
            setLive(true);
            if (m_policy.keepFeed)
                m_feed.addLive(*event, now());
            // Queued whether or not a feed is kept, because a watcher lives on the batches alone.
            m_pending.append(*event);
            // A running timer is not restarted, so a steady burst is still delivered one interval
            // after its first event instead of being put off by each new one.
            if (!m_batch.isActive())
                m_batch.start();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current())
        co_return;
    if (failure) {
        fail(failure);
        // fail() may have revoked the pairing, or a slot may have closed or deleted the session;
        // reconnecting would then be wrong.
        if (!current())
            co_return;
    }
    reconnect();
}

void ShieldSession::reconnect()
{
    if (m_closed || m_revoked)
        return;
    // Raised before the delay is asked for, so the first failure calls retry(1). An accepted
    // stream sets it back to 0.
    ++m_failures;
    setLive(false);
    // A negative delay from the policy counts as 0, that is, a retry at the next turn of the event
    // loop.
    m_retryDelay = std::max(std::chrono::milliseconds(0), m_policy.retry(m_failures));
    m_retry.start(m_retryDelay);  // restarts a pending one
}

// These methods are plain functions that hand a copy of the client pointer to a free coroutine, so
// a load under way survives the session's deletion.
QCoro::Task<Overview> ShieldSession::overview() { return loadOverview(m_api); }
QCoro::Task<GeoData> ShieldSession::geo(QString range) { return loadGeo(m_api, std::move(range)); }
QCoro::Task<QList<Actor>> ShieldSession::actors() { return loadActors(m_api); }
QCoro::Task<QList<Ban>> ShieldSession::bans() { return loadBans(m_api); }
QCoro::Task<ShieldControls> ShieldSession::controls() { return loadControls(m_api); }
QCoro::Task<QString> ShieldSession::worldMap() { return loadWorldMap(m_api); }
QCoro::Task<SummaryData> ShieldSession::summary() { return loadSummary(m_api); }
QCoro::Task<OverviewData> ShieldSession::overviewWithGeo(QString range)
{
    return loadOverviewWithGeo(m_api, std::move(range));
}
QCoro::Task<ActorsData> ShieldSession::actorsAndBans() { return loadActorsAndBans(m_api); }
QCoro::Task<SidePanelData> ShieldSession::sidePanel() { return loadSidePanel(m_api); }

QCoro::Task<void> ShieldSession::ban(QString actor, QString duration)
{
    return sendBan(m_api, std::move(actor), std::move(duration));
}

QCoro::Task<void> ShieldSession::unban(QString actor) { return sendUnban(m_api, std::move(actor)); }

QCoro::Task<void> ShieldSession::decide(QString id, bool approve) { return sendDecision(m_api, std::move(id), approve); }
QCoro::Task<void> ShieldSession::internalAccept(QString name, QString kind, QString value)
{
    return sendAccept(m_api, std::move(name), std::move(kind), std::move(value));
}
QCoro::Task<void> ShieldSession::internalRelearn(QString name) { return sendRelearn(m_api, std::move(name)); }
QCoro::Task<void> ShieldSession::internalValidate(QString name) { return sendValidate(m_api, std::move(name)); }
QCoro::Task<DeviceInfo> ShieldSession::device() { return loadDevice(m_api); }
QCoro::Task<Prefs> ShieldSession::savePrefs(Prefs prefs) { return sendPrefs(m_api, std::move(prefs)); }
QCoro::Task<void> ShieldSession::sendTest() { return sendTestAlert(m_api); }
QCoro::Task<void> ShieldSession::unpair() { return sendUnpair(m_api); }

// The client itself serves as the incident routes, and the returned pointer shares its ownership.
std::shared_ptr<IncidentRoutes> ShieldSession::incidents() const { return m_api; }

void ShieldSession::notePoll(const std::optional<Approvals> &approvals, const std::optional<IncidentRegister> &reg,
                             bool answered)
{
    ShieldPollNews news;
    // Starting from the last news keeps a count whose request failed: after 3 approvals and 1
    // incident, a poll that reads only 2 incidents gives 3 and 2.
    if (m_poll)
        news = *m_poll;
    news.answered = answered;
    // A list it cannot read leaves the count as it was.
    try {
        // A disabled feature counts as 0, unlike a failed request. If reading throws, the
        // assignment never happens; the separate try blocks keep one bad list from hiding the
        // other.
        if (approvals)
            news.approvals = approvals->enabled() ? qint64(approvals->pending().size()) : 0;
    } catch (...) {
    }
    try {
        if (reg)
            news.incidents = reg->enabled() ? std::max<qint64>(0, reg->open()) : 0;
    } catch (...) {
    }
    // An empty m_poll equals no news, so the first poll is announced even when it read nothing.
    if (m_poll == news)
        return;
    m_poll = news;
    Q_EMIT pollNoted();
}
