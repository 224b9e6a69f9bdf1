#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include "alerts/alert.h"
#include "cloud/live_events.h"
#include "incidents/incident_routes.h"
#include "shield/shield_models.h"
#include "store/shield_store.h"

// Counts by key in the order the keys were first counted, which breaks ties in the wording
// (a JSON object would come back sorted by key). On the wire: an array of [key, count] pairs.
class OrderedTally {
public:
    void add(const QString &key, qint64 n = 1);
    bool isEmpty() const { return m_entries.isEmpty(); }
    void clear() { m_entries.clear(); }
    const QList<std::pair<QString, qint64>> &entries() const { return m_entries; }
    QList<AlertTally> tallies() const;
    QJsonArray toJson() const;

private:
    QList<std::pair<QString, qint64>> m_entries;
};

// Lets alerts through once per subject and level within ten minutes, at most five a minute,
// and folds the excess into one summary. Time comes from the caller, so it is pure.
class AlertGate {
public:
    static constexpr qint64 dedupWindowMs = 600'000;
    static constexpr qint64 rateWindowMs = 60'000;
    static constexpr int ratePerWindow = 5;

    // True unless the key passed less than ten minutes ago at this rank or higher. A pass
    // restarts the key's window, even when room() then holds the alert back.
    bool fresh(const QString &key, const QString &level, const QDateTime &now);
    // True while fewer than five alerts passed in the last minute; otherwise counts the
    // alert into the next summary and answers false.
    bool room(const Alert &alert, const QDateTime &now);
    // The summary of what room() held back since the last flush, unless quiet (then it is
    // dropped); forgets de-duplication entries that are ten minutes old.
    std::optional<Alert> flush(const QDateTime &now, const QString &install, bool quiet);

    qint64 folded() const { return m_folded; }

private:
    struct Last {
        int rank = 0;
        QDateTime at;
    };
    QHash<QString, Last> m_last;
    QList<QDateTime> m_recent;
    qint64 m_folded = 0;
    OrderedTally m_levels;
    OrderedTally m_countries;
};

// Turns one shield's events and polled lists into alerts of its pairing, through its gate.
// Each candidate comes back with what the gate made of it: the delivered ones are for the
// user, the others for the record.
class ShieldAlerts {
public:
    explicit ShieldAlerts(QString install, QString pairingId = {})
        : m_install(std::move(install)), m_pairingId(std::move(pairingId))
    {
    }

    // At most one alert for a live event; none when it is not worth one or not wanted.
    QList<GatedAlert> event(const ShieldEvent &event, const Prefs &prefs, const QDateTime &now);
    // New pending approvals and newly opened incidents since the previous poll, then the
    // summary of held-back alerts. The first poll only learns what is already there.
    QList<GatedAlert> poll(const std::optional<Approvals> &approvals, const QDateTime &now, const Prefs &prefs,
                           const std::optional<IncidentRegister> &reg);

    bool primed() const { return m_primed; }
    AlertGate &gate() { return m_gate; }
    const QString &install() const { return m_install; }

private:
    Alert stamped(Alert alert) const;

    QString m_install;
    QString m_pairingId;
    AlertGate m_gate;
    bool m_primed = false;
    QSet<QString> m_seenApprovals;
    QSet<QString> m_seenIncidents;
};

// Turns a cloud account's live notices into alerts: incident and quota notices only, each
// subject once per ten minutes; not rate-limited, summarised or filtered. A notice without a
// source name takes the account's label.
class CloudAlerts {
public:
    explicit CloudAlerts(QString label = {}, QString pairingId = {})
        : m_label(std::move(label)), m_pairingId(std::move(pairingId))
    {
    }
    // Nothing for other kinds of notice; a repeat comes back as one.
    std::optional<GatedAlert> notice(const LiveNotice &notice, const QDateTime &now);
    AlertGate &gate() { return m_gate; }

private:
    QString m_label;
    QString m_pairingId;
    AlertGate m_gate;
};

// Notices a pairing that stopped answering: one alert "<label> ne répond plus" after ten
// minutes without an answer (once per outage), and "<label> répond à nouveau" when it answers
// again after such an alert. Time comes from the caller.
class OutageWatch {
public:
    static constexpr qint64 outageMs = 10 * 60 * 1000;

    explicit OutageWatch(QString label, QString pairingId = {})
        : m_label(std::move(label)), m_pairingId(std::move(pairingId))
    {
    }
    // The pairing answered (a stream opened, a request succeeded).
    std::optional<Alert> answered(const QDateTime &now);
    // A request or the stream failed without an answer.
    std::optional<Alert> failed(const QDateTime &now);
    bool down() const { return m_alerted; }

private:
    Alert message(const QString &title, const QString &detail) const;

    QString m_label;
    QString m_pairingId;
    std::optional<QDateTime> m_since;  // first failure of the current outage
    bool m_alerted = false;
};
