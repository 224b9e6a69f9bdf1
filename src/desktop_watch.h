#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

#include "alert_gate.h"
#include "notifications.h"
#include "storage.h"

class CloudSession;
class ShieldSession;
class Transport;

// Timings and seams of the desktop watchers; tests shorten the times and bring their own
// transports and clock.
struct DesktopWatchOptions {
    std::chrono::milliseconds syncPeriod{std::chrono::seconds(60)};
    std::chrono::milliseconds idle{std::chrono::seconds(70)};  // stream silence limit
    // Reconnect wait after the n-th failure in a row; liveBackoff when unset.
    std::function<std::chrono::milliseconds(int)> retry;
    std::function<QDateTime()> clock;  // now; the system clock when unset
    // The client transport of a record; the network (or the demo) when unset.
    std::function<std::unique_ptr<Transport>(const Shield &)> transport;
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
};

// Watches every paired shield and cloud account while the program runs, and hands each alert
// that passes its gate to the sink. Records added or removed are picked up at the next sync.
class DesktopWatch : public QObject, public AlertWatch {
    Q_OBJECT
public:
    using Options = DesktopWatchOptions;

    DesktopWatch(ShieldStore &store, AlertSink sink, Options options = {}, QObject *parent = nullptr);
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

private:
    PairingWatcher *makeWatcher(const Shield &record);

    ShieldStore &m_store;
    AlertSink m_sink;
    Options m_options;
    QHash<QString, PairingWatcher *> m_watchers;  // owned (children)
    QTimer m_timer;
    bool m_syncing = false;
    bool m_stopped = false;
    int m_syncs = 0;
};

// Follows one shield: its stream through a session with growing reconnect delays and an idle
// limit, and once a minute its preferences, approvals and incident register.
class ShieldWatcher : public PairingWatcher {
    Q_OBJECT
public:
    ShieldWatcher(Shield record, AlertSink sink, const DesktopWatchOptions &options, QObject *parent = nullptr);
    ~ShieldWatcher() override;

    void start() override;
    QCoro::Task<void> poll() override;
    void stop() override;

    ShieldSession *session() const { return m_session.get(); }
    const Prefs &prefs() const { return m_prefs; }
    ShieldAlerts &alerts() { return m_alerts; }

private:
    QDateTime now() const;
    void deliver(const QJsonObject &message);
    void onEvents(const QList<ShieldEvent> &newestFirst);

    Shield m_record;
    AlertSink m_sink;
    std::function<QDateTime()> m_clock;
    std::unique_ptr<ShieldSession> m_session;
    ShieldAlerts m_alerts;
    OutageWatch m_outage;
    Prefs m_prefs;
    bool m_stopped = false;
};

// Follows one cloud account's live notices.
class CloudWatcher : public PairingWatcher {
    Q_OBJECT
public:
    CloudWatcher(Shield record, AlertSink sink, const DesktopWatchOptions &options, QObject *parent = nullptr);
    ~CloudWatcher() override;

    void start() override;
    QCoro::Task<void> poll() override { co_return; }
    void stop() override;

    CloudSession *session() const { return m_session.get(); }

private:
    Shield m_record;
    AlertSink m_sink;
    std::function<QDateTime()> m_clock;
    std::unique_ptr<CloudSession> m_session;
    CloudAlerts m_alerts;
};
