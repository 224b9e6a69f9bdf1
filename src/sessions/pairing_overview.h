#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "store/shield_store.h"

// What the live sessions of the run know of one pairing, from what they already follow (the
// stream, the watcher's polls): nothing here asks the pairing anything.
struct PairingStatus {
    bool heard = false;        // a poll or the stream brought news of it
    bool underAttack = false;  // strong live events lately
    qint64 approvals = 0;      // waiting for a decision, at the last poll that read them
    qint64 incidents = 0;      // open in the register, at the last poll that read it
    bool unreachable = false;  // nothing answered lately
    bool operator==(const PairingStatus &) const = default;
};

// The parts of the summary line; each one is also a filter of the list.
enum class PairingFilter { All, UnderAttack, Approvals, Incidents, Unreachable };

// The orders of the list: by name, the busiest first, or as they were added.
enum class PairingSort { Name, Activity, Added };

// The counts of the summary line across every pairing.
struct PairingSummary {
    qint64 underAttack = 0;  // pairings under attack
    qint64 approvals = 0;    // approvals waiting, all pairings together
    qint64 incidents = 0;    // open incidents, all pairings together
    qint64 unreachable = 0;  // pairings that do not answer
    qint64 heard = 0;        // pairings with any news at all

    static PairingSummary of(const QList<PairingStatus> &statuses);
    qint64 count(PairingFilter part) const;
    // The parts worth a word (a count above 0), in the line's order.
    QList<PairingFilter> parts() const;
    bool operator==(const PairingSummary &) const = default;
};

// One part of the line with its count: "3 sous attaque", "1 validation en attente",
// "5 incidents ouverts", "2 injoignables".
QString summaryPartText(PairingFilter part, qint64 count);
// The parts joined by " · "; "Rien à signaler" when news came and none is worth a word;
// empty while nothing was heard of any pairing.
QString summaryText(const PairingSummary &summary);
inline constexpr auto summaryCalm = u"Rien à signaler";
inline constexpr auto summarySeparator = u" · ";

bool statusMatches(const PairingStatus &status, PairingFilter filter);

// The pairings of the home screen with what is known of each, filtered by a part of the
// summary line and by a typed text (every word in the label or the address, case and accents
// aside), in one of the three orders. Names are folded once per list, so that a key typed in
// the search costs one pass of plain comparisons.
class PairingOverview {
public:
    // Stored order; statuses of pairings still listed are kept.
    void setPairings(const QList<Shield> &pairings);
    const QList<Shield> &pairings() const { return m_pairings; }
    qsizetype size() const { return m_pairings.size(); }

    // False when it was already that.
    bool setStatus(const QString &pairingId, const PairingStatus &status);
    PairingStatus status(const QString &pairingId) const { return m_status.value(pairingId); }

    PairingSummary summary() const;
    // Indexes into pairings(), in the order to show.
    QList<int> arrange(PairingFilter filter, const QString &query, PairingSort sort) const;

private:
    QList<Shield> m_pairings;
    QStringList m_folded;     // label and address, folded, per pairing
    QStringList m_nameKeys;   // the label folded, for the name order
    QHash<QString, PairingStatus> m_status;
};
