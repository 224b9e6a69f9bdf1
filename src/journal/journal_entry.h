#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include "alerts/alert.h"

class Shield;
struct AlertReport;

// What the alert journal keeps of one alert that the gate saw, and what became of it.

// The journal's filters: approvals, attacks, incidents, unreachable pairings; the rest (quota,
// brand watch, test alerts) is kept and shown, but has no filter of its own. The values are
// stored: never renumber them.
enum class JournalKind { Approval = 0, Attack = 1, Incident = 2, Unreachable = 3, Other = 4 };
inline constexpr int journalKindCount = 5;

// What the gate did with the alert. Stored as well.
enum class JournalOutcome {
    Notified = 0,  // shown as a banner or a desktop notification
    Folded = 1,    // counted into the next summary by the rate limit
    Held = 2,      // kept back by the quiet hours
    Repeat = 3,    // a repeat within the de-duplication window
};
inline constexpr int journalOutcomeCount = 4;

struct JournalEntry {
    qint64 id = 0;  // the journal's own, 0 until it is stored
    QDateTime time;
    QString pairingId;
    QString pairingLabel;
    JournalKind kind = JournalKind::Other;
    int rank = 0;  // the alert level's rank (throttle 1 … approval 6)
    QString title;
    QString body;
    JournalOutcome outcome = JournalOutcome::Notified;
    // What opens it: an approval's reference, an incident's id, an attacker's address.
    QString reference;
    QString address;  // the client address the alert names (searched with the words)
    QString project;  // the hosted project a cloud alert concerns (opened with it)
    // A summary of alerts the rate limit folded: they are in the journal one by one already.
    bool summary = false;

    bool operator==(const JournalEntry &) const = default;
};

// The kind of an alert (its type and level).
JournalKind journalKindOf(const Alert &alert);
// What the gate's outcome is called in the journal.
JournalOutcome journalOutcomeOf(AlertOutcome outcome);

// The entry for `alert` of `pairing`, worded as its notification is, at `time`. Takes the
// pairing's id and label only: no key or token of the pairing goes in, and query values of
// addresses that look like secrets (token=, key=, code=…) are left out.
JournalEntry journalEntry(const Shield &pairing, const Alert &alert, JournalOutcome outcome, const QDateTime &time);
// The same for an alert message as it travels.
JournalEntry journalEntry(const Shield &pairing, const QJsonObject &message, JournalOutcome outcome,
                          const QDateTime &time);
// The entry for one alert the routes handled (Push::alertHandled).
JournalEntry journalEntry(const AlertReport &report, const QDateTime &time);

// `text` with the values of secret-looking query parameters and bearer tokens replaced by "…".
QString withoutSecrets(const QString &text);

// ---- What the journal is asked

enum class JournalPeriod { All, Today, Week, Month };

struct JournalQuery {
    QString pairingId;  // empty: every pairing
    std::optional<JournalKind> kind;
    JournalPeriod period = JournalPeriod::All;
    QString words;  // typed search: every word, case and accents aside, in the title, body or address

    bool operator==(const JournalQuery &) const = default;
};

// The oldest time a period keeps at `now`: local midnight for today, 7 and 30 days back;
// nothing for all.
std::optional<QDateTime> periodStart(JournalPeriod period, const QDateTime &now);

struct JournalPage {
    QList<JournalEntry> entries;  // newest first
    bool more = false;            // older entries pass the filters too
};

struct JournalPairing {
    QString id;
    QString label;
    bool operator==(const JournalPairing &) const = default;
};

// What arrived while the user was away: entries not seen yet, up to the entry `upTo`.
struct JournalAbsence {
    int alerts = 0;     // alerts (a repeat or a summary of folded ones does not count again)
    int approvals = 0;  // of which approval requests
    qint64 upTo = 0;
    bool operator==(const JournalAbsence &) const = default;
};
