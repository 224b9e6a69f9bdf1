#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

#include "cloud/live_events.h"

// One line of the live board: an attack, or the attempts of one tick that came without an
// attack event of their own.
class LiveRow {
public:
    // An attack row; `atMs` in milliseconds since the epoch.
    LiveRow(LiveAttack attack, qint64 atMs);
    // An other-attempts row.
    LiveRow(qint64 count, QString app, QString host, qint64 atMs);

    const std::optional<LiveAttack> &attack() const { return m_attack; }
    qint64 count() const { return m_count; }
    const QString &app() const { return m_app; }
    const QString &host() const { return m_host; }
    // Local time; kept as a number until read, the zone lookup being the costly part.
    QDateTime at() const { return QDateTime::fromMSecsSinceEpoch(m_atMs, Qt::LocalTime); }
    const std::optional<QString> &storedOutcome() const { return m_outcome; }
    // Which row this is: given by the board as the row comes in, never given again by it (a
    // clear included), and kept while the row lives. Two attacks alike in every field are two
    // rows.
    quint64 serial() const { return m_serial; }
    // What the row shows: "observed" for an attack that was not enforced, else the outcome an
    // action gave it, else "noted" for an attack, else "".
    QString outcome() const;

private:
    friend class LiveBoard;

    std::optional<LiveAttack> m_attack;
    qint64 m_count = 0;
    QString m_app;
    QString m_host;
    QString m_ip;  // the attack's address, read once: actions look rows up by it
    qint64 m_atMs = 0;
    std::optional<QString> m_outcome;
    bool m_enforced = true;
    quint64 m_serial = 0;
};

// What the cloud overview draws of the live feed: the latest rows, three one-minute series and
// a short request history per application. Everything it holds is bounded.
class LiveBoard {
public:
    static constexpr qsizetype kRows = 50;
    static constexpr qsizetype kSeries = 60;
    static constexpr qsizetype kHistory = 5;

    using Clock = std::function<QDateTime()>;

    // `now` dates the rows of events that carry no time of their own.
    explicit LiveBoard(Clock now = {});

    // Folds one event in; true only when an attack row was added.
    bool apply(const LiveEvent &event);
    // Empties rows, series and histories; the total of attempts stays.
    void clear();

    const std::deque<LiveRow> &rows() const { return m_rows; }
    const std::deque<qint64> &requestSeries() const { return m_requests; }
    const std::deque<qint64> &blockedSeries() const { return m_blocked; }
    const std::deque<qint64> &attemptSeries() const { return m_attempts; }
    // Requests per tick of one application, oldest first; empty for an unknown id.
    QList<qint64> history(const QString &app) const;
    QList<QString> historyApps() const;
    qint64 pendingAttacks() const { return m_pending; }
    qint64 totalAttempts() const { return m_total; }

    double rate() const { return average(m_requests); }
    double blockedRate() const { return average(m_blocked); }
    qint64 attempts60() const;

    // The series left-padded with zeros to 60 values.
    static QList<qint64> series(const std::deque<qint64> &values);
    // Mean of the last 5 values (of all when fewer); 0 for none.
    static double average(const std::deque<qint64> &values);

private:
    bool tick(const LiveTick &tick);
    bool attack(const LiveAttack &attack);
    bool action(const LiveAction &action);
    void insert(LiveRow row);
    qint64 nowMs() const;

    Clock m_now;
    std::deque<LiveRow> m_rows;
    std::deque<qint64> m_requests;
    std::deque<qint64> m_blocked;
    std::deque<qint64> m_attempts;
    QHash<QString, std::deque<qint64>> m_history;
    qint64 m_pending = 0;
    qint64 m_total = 0;
    quint64 m_serials = 0;
};
