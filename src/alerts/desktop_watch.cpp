/*
 * Keeps one watcher per stored pairing and hands the alerts that shields and cloud accounts give
 * rise to over to a sink. A timer drives the sync, which loads the store, drops watchers whose
 * record is gone, then makes, starts and polls the remaining ones one after another. Between
 * polls, stream events arrive as signals of a shared session and pass through the same gate object
 * as the polled lists. An owner can be deleted while a coroutine waits, so members are touched
 * after a wait only once a QPointer has been checked. Faults of one record stay with that record
 * and are logged once per outage.
 */
#include "alerts/desktop_watch.h"

#include "alerts/alert_wording.h"
#include "alerts/quiet_hours.h"
#include "base/errors.h"
#include "base/failures.h"
#include "cloud/cloud_session.h"
#include "cloud/live_stream.h"
#include "demo/demo.h"
#include "journal/alert_journal.h"
#include "shield/shield_api.h"
#include "shield/shield_session.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Returns a callable, not a time, so a watcher reads the clock afresh for each event and poll.
std::function<QDateTime()> clockOf(const DesktopWatchOptions &o)
{
    return o.clock ? o.clock : [] { return QDateTime::currentDateTime(); };
}

// Tells "no answer" from "an answer that was an error": poll() takes a failure of any other kind
// as proof that the shield responded.
bool unreachable(std::exception_ptr e) { return classifyFailure(e).kind == FailureKind::Unreachable; }

// The user switched off every kind of alert of this shield: nothing of ours reaches them either.
bool alertsOff(const Prefs &p) { return !p.throttle && !p.challenge && !p.block && !p.ban && !p.money; }

// Keys of the fault log. Those of a record are its id, a bar and a suffix, so clearing the prefix
// "a|" drops "a|sync" and "a|stream" but leaves "ab|sync" alone.
const QString storeFault = u"store"_s;
const QString damagedStore = u"damaged"_s;
QString syncFault(const QString &id) { return id + u"|sync"_s; }
QString streamFaultKey(const QString &id) { return id + u"|stream"_s; }

}  // namespace

// ---- FaultLog

void FaultLog::write(const QString &key, const QString &text)
{
    // Texts add up under a key until it is cleared: a fault that alternates between A and B writes
    // two lines in all, not one per change.
    QSet<QString> &written = m_written[key];
    if (written.contains(text))
        return;
    written.insert(text);
    qWarning().noquote() << u"desktop alerts: "_s + text;
}

void FaultLog::clear(const QString &key) { m_written.remove(key); }

void FaultLog::clearAll(const QString &keyPrefix)
{
    m_written.removeIf(
        [&](const QHash<QString, QSet<QString>>::iterator it) { return it.key().startsWith(keyPrefix); });
}

// ---- PairingWatcher

void PairingWatcher::setFaultLog(std::shared_ptr<FaultLog> log, QString key, QString label)
{
    m_faults = std::move(log);
    m_faultKey = std::move(key);
    m_label = std::move(label);
}

void PairingWatcher::streamFault(std::exception_ptr error)
{
    // Raised even when the log suppresses the text as a repeat; streamSettled() needs to know that
    // the fault happened, not that it was written.
    m_streamFaulted = true;
    const QString text = m_label + u": "_s + describeException(error);
    if (m_faults)
        m_faults->write(m_faultKey, text);
    else
        qWarning().noquote() << u"desktop alerts: "_s + text;
}

// Clearing takes a poll with no fault since the one before. A fault between polls 1 and 2 makes
// poll 2 only lower the flag; if poll 3 finds it still down, the key is cleared and the same text
// can be written again.
void PairingWatcher::streamSettled()
{
    if (!m_streamFaulted && m_faults)
        m_faults->clear(m_faultKey);
    m_streamFaulted = false;
}

// ---- DesktopWatch

DesktopWatch::DesktopWatch(ShieldStore &store, SessionRegistry &sessions, AlertSink sink, Options options,
                           QObject *parent)
    : QObject(parent), m_store(store), m_sessions(sessions), m_sink(std::move(sink)), m_options(std::move(options))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_options.syncPeriod);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The coroutine takes the pointer as a parameter because parameters are copied into its
        // frame, while captures would die with the temporary lambda at the first suspension.
        // Nobody awaits this task, so exceptions end here.
        [](QPointer<DesktopWatch> self) -> QCoro::Task<void> {
            try {
                if (self)
                    co_await self->sync();
            } catch (...) {
            }
        }(this);
    });
}

DesktopWatch::~DesktopWatch() { stop(); }

QCoro::Task<void> DesktopWatch::start()
{
    // Lowered again so that a watch can be restarted after stop().
    m_stopped = false;
    QPointer<DesktopWatch> self(this);
    co_await sync();
    // stop() may have run during the first sync, and the timer must then stay off. The first
    // period counts from the end of that sync.
    if (self && !m_stopped && !m_timer.isActive())
        m_timer.start();
}

QCoro::Task<void> DesktopWatch::sync()
{
    if (m_syncing || m_stopped)
        co_return;
    m_syncing = true;
    QPointer<DesktopWatch> self(this);
    std::optional<StoredPairings> stored;
    std::exception_ptr failure;
    try {
        stored = co_await m_store.load();
    } catch (...) {
        // Kept for later because the fault log belongs to this object, which may have been deleted
        // during the load.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        m_faults->write(storeFault, describeException(failure));
    else
        m_faults->clear(storeFault);

    // A failed load leaves the present watchers in place: their streams go on, but none is polled
    // this round.
    if (stored) {
        // The store keeps what it cannot read as it was; the readable records are all watched.
        if (stored->damaged)
            m_faults->write(damagedStore, u"a stored pairing cannot be read; the others are watched"_s);
        else
            m_faults->clear(damagedStore);
        pruneJournal(*stored);
        QList<Shield> records;
        QSet<QString> ids;
        for (const Shield &s : stored->shields) {
            // The first record with a given id wins; a second one would compete for the same map
            // entry.
            if (isDemoUrl(s.url()) || ids.contains(s.id()))
                continue;
            records.append(s);
            ids.insert(s.id());
        }
        for (auto it = m_watchers.begin(); it != m_watchers.end();) {
            if (!ids.contains(it.key())) {
                // Pointer and key are read before erase() invalidates the iterator. Clearing the
                // record's faults lets them be written anew if the pairing is added again.
                PairingWatcher *gone = it.value();
                m_faults->clearAll(it.key() + u'|');
                it = m_watchers.erase(it);
                gone->stop();
                gone->deleteLater();
            } else {
                ++it;
            }
        }
        for (const Shield &record : records) {
            // stop() empties the map while a record is being polled; going on would make new
            // watchers after the stop.
            if (m_stopped)
                break;
            co_await syncRecord(record);
            if (!self)
                co_return;
        }
    }
    m_syncing = false;
    // Also counts rounds whose load failed or that a stop cut short.
    ++m_syncs;
}

QCoro::Task<void> DesktopWatch::syncRecord(Shield record)
{
    QPointer<DesktopWatch> self(this);
    std::exception_ptr failure;
    try {
        QPointer<PairingWatcher> watcher = m_watchers.value(record.id());
        if (!watcher) {
            // Kept only once started: a record that cannot start is tried again next time.
            std::unique_ptr<PairingWatcher> made(makeWatcher(record));
            made->setFaultLog(m_faults, streamFaultKey(record.id()), record.label());
            made->start();
            watcher = made.get();
            // Inserted before the first poll: if that poll fails, the started watcher stays and
            // the next sync polls it again instead of making a second one.
            m_watchers.insert(record.id(), made.release());
        }
        co_await watcher->poll();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        m_faults->write(syncFault(record.id()), record.label() + u": "_s + describeException(failure));
    else
        m_faults->clear(syncFault(record.id()));
}

void DesktopWatch::stop()
{
    m_stopped = true;
    m_timer.stop();
    // The map is emptied before the watchers go, so code run by their teardown finds no pointer to
    // a deleted one.
    const auto watchers = m_watchers;
    m_watchers.clear();
    for (PairingWatcher *w : watchers) {
        w->stop();
        delete w;
    }
}

void DesktopWatch::pruneJournal(const StoredPairings &stored)
{
    // A damaged read may leave out pairings that are still there: only a sound one decides.
    if (m_pruned || stored.damaged || !m_options.lastingStore)
        return;
    AlertJournal *journal = alertJournal();
    if (!journal)
        return;
    // Set only once a journal exists; until then each sync tries again.
    m_pruned = true;
    // Every stored id counts here, including the demo records that sync() leaves unwatched.
    QSet<QString> ids;
    for (const Shield &s : stored.shields)
        ids.insert(s.id());
    journal->keepOnly(std::move(ids));
}

PairingWatcher *DesktopWatch::makeWatcher(const Shield &record)
{
    if (record.cloud())
        return new CloudWatcher(record, m_sessions, m_sink, m_options, this);
    auto *watcher = new ShieldWatcher(record, m_sessions, m_sink, m_options, this);
    connect(watcher, &ShieldWatcher::quietHoursEnded, this, [this, id = record.id()] { Q_EMIT quietHoursEnded(id); });
    return watcher;
}

// ---- ShieldWatcher

ShieldWatcher::ShieldWatcher(Shield record, SessionRegistry &sessions, AlertSink sink,
                             const DesktopWatchOptions &options, QObject *parent)
    : PairingWatcher(parent), m_record(std::move(record)), m_sink(std::move(sink)), m_clock(clockOf(options)),
      // What happened before the watch began is not news: no recent events, and no feed kept.
      m_need(ShieldNeed::watch(options.retry ? options.retry : [](int failures) { return liveBackoff(failures); },
                               options.idle)),
      m_lease(sessions.shield(m_record, ShieldNeed::loads())), m_session(m_lease.session()),
      m_alerts(m_record.label(), m_record.id()), m_outage(m_record.label(), m_record.id())
{
    // Until the shield says otherwise: bans, blocks and payment fraud, no quiet hours.
    m_prefs.block = true;
    m_prefs.ban = true;
    m_prefs.money = true;

    // The recent events that a screen on the same session loads are not news either.
    connect(m_session.get(), &ShieldSession::liveEventsAdded, this, &ShieldWatcher::onEvents);
    // The stream going up or down counts like a poll that did or did not get an answer, so
    // reachability is also tracked between polls.
    connect(m_session.get(), &ShieldSession::liveChanged, this, [this](bool live) {
        const QDateTime at = now();
        outage(live ? m_outage.answered(at) : m_outage.failed(at), at);
    });
}

ShieldWatcher::~ShieldWatcher() { stop(); }

QDateTime ShieldWatcher::now() const { return m_clock(); }

void ShieldWatcher::deliver(GatedAlert gated)
{
    if (!m_stopped && m_sink)
        m_sink(m_record, gated);
}

void ShieldWatcher::start()
{
    // The constructor takes the lease with ShieldNeed::loads(); the watch's own need is stated
    // only here, once the signals are connected.
    if (!m_stopped)
        m_lease.need(m_need);
}

void ShieldWatcher::onEvents(const QList<ShieldEvent> &newestFirst)
{
    const QDateTime at = now();
    // Walks the list backwards so the gate sees events in the order they happened: [c, b, a] is
    // handled as a, b, c.
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it) {
        QList<GatedAlert> seen;
        try {
            seen = m_alerts.event(*it, m_prefs, at);
        } catch (...) {
            streamFault(std::current_exception());  // a mistyped event: the next ones still count
            continue;
        }
        for (GatedAlert &gated : seen)
            deliver(std::move(gated));
    }
}

// Compares the present state with what was last told, not with the change alone. Down at 23:00 in
// quiet hours is saved but not told; back up at 02:00, both states are "up" again and nothing is
// said. Still down when the quiet hours end, the next poll delivers the saved news.
void ShieldWatcher::outage(std::optional<Alert> change, const QDateTime &at)
{
    if (change)
        m_outageNews = *change;
    const bool down = m_outage.down();
    if (down == m_toldDown)
        return;
    if (alertsOff(m_prefs)) {
        m_toldDown = down;  // nothing now, and nothing saved for when they are switched on
        return;
    }
    if (quiet(m_prefs, at))
        return;  // the first poll after the quiet hours tells it, if it still holds
    m_toldDown = down;
    deliver({m_outageNews, AlertOutcome::Delivered});
}

// Makes three requests, each in its own try, so one failure does not cost the others. One answer
// of any kind is enough: if me() is unreachable but approvals() fails in another way, the shield
// counts as answering.
QCoro::Task<void> ShieldWatcher::poll()
{
    if (m_stopped)
        co_return;
    QPointer<ShieldWatcher> self(this);
    // This copy keeps the API object alive through the waits, even if the watcher is deleted
    // meanwhile.
    const std::shared_ptr<ShieldApi> api = m_session->api();
    bool answered = false;

    try {
        const QJsonObject me = co_await api->me();
        answered = true;
        const QJsonValue device = me.value("device"_L1);
        // A reply without a preferences object leaves the previous preferences in force.
        if (device.isObject() && device.toObject().value("prefs"_L1).isObject()) {
            const QJsonObject prefs = device.toObject().value("prefs"_L1).toObject();
            if (self)
                m_prefs = Prefs::fromJson(prefs);
        }
    } catch (...) {
        answered = answered || !unreachable(std::current_exception());
    }
    if (!self || m_stopped)
        co_return;

    std::optional<Approvals> approvals;
    try {
        approvals = co_await api->approvals();
        answered = true;
    } catch (...) {
        answered = answered || !unreachable(std::current_exception());
    }
    if (!self || m_stopped)
        co_return;

    std::optional<IncidentRegister> reg;
    try {
        reg = co_await api->incidents();
        answered = true;
    } catch (...) {
        answered = answered || !unreachable(std::current_exception());
    }
    if (!self || m_stopped)
        co_return;

    m_session->notePoll(approvals, reg, answered);
    const QDateTime at = now();
    streamSettled();
    // A list that cannot be read fails this poll, after the reachability has been noted.
    std::exception_ptr failure;
    QList<GatedAlert> seen;
    try {
        seen = m_alerts.poll(approvals, at, m_prefs, reg);
    } catch (...) {
        failure = std::current_exception();
    }
    for (GatedAlert &gated : seen)
        deliver(std::move(gated));
    outage(answered ? m_outage.answered(at) : m_outage.failed(at), at);
    // Stores the new state and yields that of the previous poll, so only a change from quiet to
    // not quiet emits. It comes after outage(), so reachability news held through the quiet hours
    // goes out before the signal.
    const bool wasQuiet = std::exchange(m_quiet, quiet(m_prefs, at));
    if (wasQuiet && !m_quiet)
        Q_EMIT quietHoursEnded();
    // Ends in syncRecord(), which logs it under this record's sync key.
    if (failure)
        std::rethrow_exception(failure);
}

void ShieldWatcher::stop()
{
    // The destructor calls this again after DesktopWatch::stop() already has.
    if (m_stopped)
        return;
    m_stopped = true;
    disconnect(m_session.get(), nullptr, this, nullptr);
    m_lease.release();  // the session goes on for the screens that still show it
}

// ---- CloudWatcher

CloudWatcher::CloudWatcher(Shield record, SessionRegistry &sessions, AlertSink sink,
                           const DesktopWatchOptions &options, QObject *parent)
    : PairingWatcher(parent), m_record(std::move(record)), m_sink(std::move(sink)), m_clock(clockOf(options)),
      m_idle(options.idle), m_lease(sessions.cloud(m_record, CloudNeed::loads())), m_session(m_lease.session()),
      m_alerts(m_record.label(), m_record.id())
{
    connect(m_session.get(), &CloudSession::notice, this, [this](const LiveNotice &notice) {
        std::optional<GatedAlert> gated;
        try {
            gated = m_alerts.notice(notice, m_clock());
        } catch (...) {
            streamFault(std::current_exception());
            return;
        }
        if (gated && m_sink)
            m_sink(m_record, *gated);
    });
}

CloudWatcher::~CloudWatcher() { stop(); }

void CloudWatcher::start() { m_lease.need(CloudNeed::watch(m_idle)); }

QCoro::Task<void> CloudWatcher::poll()
{
    // There is nothing to ask a cloud account for; the poll only marks the end of a period for the
    // stream's fault log.
    streamSettled();
    co_return;
}

void CloudWatcher::stop()
{
    // Notices reach the sink through this connection alone, so cutting it is enough to silence the
    // watcher.
    disconnect(m_session.get(), nullptr, this, nullptr);
    m_lease.release();
}
