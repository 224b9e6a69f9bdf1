#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

#include "alerts/alert_gate.h"
#include "alerts/notifications.h"
#include "base/app_api.h"
#include "sessions/session_registry.h"
#include "store/shield_store.h"

// Timings and seams of the desktop watchers; tests shorten the times and bring their own
// clock (the transports come with the session registry).
struct DesktopWatchOptions {
    std::chrono::milliseconds syncPeriod{std::chrono::seconds(60)};
    std::chrono::milliseconds idle{std::chrono::seconds(70)};  // stream silence limit
    // Reconnect wait after the n-th failure in a row; liveBackoff when unset.
    std::function<std::chrono::milliseconds(int)> retry;
    std::function<QDateTime()> clock;  // now; the system clock when unset
    // The store holds the pairings of earlier runs (not a store kept in memory for this run
    // alone): its first sound read tells the run's alert journal which pairings are left.
    bool lastingStore = true;
};

// What went wrong in the background, each line written once: the same line under the same key
// is written again only once that key has been cleared (its pairing worked again).
class FaultLog {
public:
    // Writes "desktop alerts: " + text, unless `key` already wrote that text since it was cleared.
    void write(const QString &key, const QString &text);
    void clear(const QString &key);
    void clearAll(const QString &keyPrefix);

private:
    QHash<QString, QSet<QString>> m_written;
};

// One watcher per watched pairing: start follows its stream, poll runs once a minute.
class PairingWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PairingWatcher() override = default;
    virtual void start() = 0;
    virtual QCoro::Task<void> poll() = 0;
    virtual void stop() = 0;

    // Where faults of the stream side go, under `key`, naming the pairing by `label`.
    void setFaultLog(std::shared_ptr<FaultLog> log, QString key, QString label);

protected:
    // An event of the stream that could not be turned into alerts: it alone is lost.
    void streamFault(std::exception_ptr error);
    // At each poll: a whole period without a stream fault ends the stream's outage.
    void streamSettled();

private:
    std::shared_ptr<FaultLog> m_faults;
    QString m_faultKey;
    QString m_label;
    bool m_streamFaulted = false;
};

// Watches every paired shield and cloud account while the program runs, and hands each alert
// its gate sees to the sink, with the gate's outcome (only the delivered ones are for the user). Records added or removed are picked up at the next sync.
// Each watcher attaches to its pairing's session in `sessions`, which must outlive the watch:
// a screen open on the same pairing shares its stream.
class APP_API DesktopWatch : public QObject, public AlertWatch {
    Q_OBJECT
public:
    using Options = DesktopWatchOptions;

    DesktopWatch(ShieldStore &store, SessionRegistry &sessions, AlertSink sink, Options options = {},
                 QObject *parent = nullptr);
    ~DesktopWatch() override;

    // The first sync, then one every syncPeriod.
    QCoro::Task<void> start() override;
    // Never overlaps itself: a sync asked for while one runs returns at once.
    QCoro::Task<void> sync();
    void stop() override;

    qsizetype watcherCount() const { return m_watchers.size(); }
    bool watches(const QString &id) const { return m_watchers.contains(id); }
    PairingWatcher *watcher(const QString &id) const { return m_watchers.value(id); }
    int syncs() const { return m_syncs; }

Q_SIGNALS:
    // A shield's quiet hours are over (its poll found them ended, or switched off).
    void quietHoursEnded(const QString &pairingId);

private:
    PairingWatcher *makeWatcher(const Shield &record);
    // Entries of pairings removed while the program did not run leave the journal.
    void pruneJournal(const StoredPairings &stored);
    // Makes and starts the record's watcher when it has none, then polls it; whatever fails is
    // this record's alone: written once per outage, and the sync goes on with the next one.
    QCoro::Task<void> syncRecord(Shield record);

    ShieldStore &m_store;
    SessionRegistry &m_sessions;
    AlertSink m_sink;
    Options m_options;
    std::shared_ptr<FaultLog> m_faults = std::make_shared<FaultLog>();
    QHash<QString, PairingWatcher *> m_watchers;  // owned (children)
    QTimer m_timer;
    bool m_syncing = false;
    bool m_stopped = false;
    bool m_pruned = false;
    int m_syncs = 0;
};

// Follows one shield: its stream through the pairing's session, with growing reconnect delays
// and an idle limit while nothing stronger is attached, and once a minute its preferences,
// approvals and incident register.
class APP_API ShieldWatcher : public PairingWatcher {
    Q_OBJECT
public:
    ShieldWatcher(Shield record, SessionRegistry &sessions, AlertSink sink, const DesktopWatchOptions &options,
                  QObject *parent = nullptr);
    ~ShieldWatcher() override;

    void start() override;
    QCoro::Task<void> poll() override;
    void stop() override;

    ShieldSession *session() const { return m_session.get(); }
    const Prefs &prefs() const { return m_prefs; }
    ShieldAlerts &alerts() { return m_alerts; }

Q_SIGNALS:
    // A poll found the quiet hours over: they held at the previous poll and no longer do.
    void quietHoursEnded();

private:
    QDateTime now() const;
    void deliver(GatedAlert gated);
    void onEvents(const QList<ShieldEvent> &newestFirst);
    // Tells the user the pairing's reachability as the preferences allow: nothing while every
    // kind of alert is off, and held (not lost) through the quiet hours.
    void outage(std::optional<Alert> change, const QDateTime &now);

    Shield m_record;
    AlertSink m_sink;
    std::function<QDateTime()> m_clock;
    ShieldNeed m_need;
    ShieldLease m_lease;
    std::shared_ptr<ShieldSession> m_session;  // still readable once stopped
    ShieldAlerts m_alerts;
    OutageWatch m_outage;
    Alert m_outageNews;        // the latest change, for the user once the preferences allow
    bool m_toldDown = false;   // what the user last heard
    Prefs m_prefs;
    bool m_quiet = false;  // as the last poll found them
    bool m_stopped = false;
};

// Follows one cloud account's live notices, on the feed it shares with the overview screen.
class CloudWatcher : public PairingWatcher {
    Q_OBJECT
public:
    CloudWatcher(Shield record, SessionRegistry &sessions, AlertSink sink, const DesktopWatchOptions &options,
                 QObject *parent = nullptr);
    ~CloudWatcher() override;

    void start() override;
    QCoro::Task<void> poll() override;
    void stop() override;

    CloudSession *session() const { return m_session.get(); }

private:
    Shield m_record;
    AlertSink m_sink;
    std::function<QDateTime()> m_clock;
    std::chrono::milliseconds m_idle;
    CloudLease m_lease;
    std::shared_ptr<CloudSession> m_session;  // still readable once stopped
    CloudAlerts m_alerts;
};
