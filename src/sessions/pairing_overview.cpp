/*
 * Holds the list of pairings with the last known status of each, and derives from them the summary
 * line and the filtered, sorted list. setPairings rebuilds the search and name keys, which share
 * their indexes with the list, and setStatus updates one entry by id. summary() and arrange() read
 * that state without changing it; summaryText words the counts that PairingSummary::of adds up.
 */
#include "sessions/pairing_overview.h"

#include <algorithm>

#include "base/lang.h"
#include "incidents/incident_editing.h"

using namespace Qt::StringLiterals;

// Flags add 1 for each pairing, while approvals and incidents add their amounts. Negative amounts
// count as 0, so that one cannot lower the others' total: 3, -1 and 2 give 5.
PairingSummary PairingSummary::of(const QList<PairingStatus> &statuses)
{
    PairingSummary s;
    for (const PairingStatus &p : statuses) {
        s.underAttack += p.underAttack;
        s.approvals += std::max<qint64>(0, p.approvals);
        s.incidents += std::max<qint64>(0, p.incidents);
        s.unreachable += p.unreachable;
        s.heard += p.heard;
    }
    return s;
}

qint64 PairingSummary::count(PairingFilter part) const
{
    switch (part) {
    case PairingFilter::UnderAttack:
        return underAttack;
    case PairingFilter::Approvals:
        return approvals;
    case PairingFilter::Incidents:
        return incidents;
    case PairingFilter::Unreachable:
        return unreachable;
    case PairingFilter::All:
        break;
    }
    return 0;
}

// The order of this list is the order of the words in summaryText.
QList<PairingFilter> PairingSummary::parts() const
{
    QList<PairingFilter> out;
    for (PairingFilter part :
         {PairingFilter::UnderAttack, PairingFilter::Approvals, PairingFilter::Incidents, PairingFilter::Unreachable})
        if (count(part) > 0)
            out.append(part);
    return out;
}

QString summaryPartText(PairingFilter part, qint64 count)
{
    // French uses the singular for 0 and 1; "sous attaque" does not vary.
    const bool many = count > 1;
    const QString n = fmt(count) + u' ';
    switch (part) {
    case PairingFilter::UnderAttack:
        return n + u"sous attaque"_s;
    case PairingFilter::Approvals:
        return n + (many ? u"validations en attente"_s : u"validation en attente"_s);
    case PairingFilter::Incidents:
        return n + (many ? u"incidents ouverts"_s : u"incident ouvert"_s);
    case PairingFilter::Unreachable:
        return n + (many ? u"injoignables"_s : u"injoignable"_s);
    case PairingFilter::All:
        break;
    }
    return {};
}

QString summaryText(const PairingSummary &summary)
{
    QStringList words;
    for (PairingFilter part : summary.parts())
        words << summaryPartText(part, summary.count(part));
    // Nothing to report is only said once some pairing has been heard; before that the line stays
    // empty.
    if (words.isEmpty())
        return summary.heard > 0 ? QString::fromUtf16(summaryCalm) : QString();
    return words.join(QString::fromUtf16(summarySeparator));
}

// Uses the same thresholds as the summary, so a filter shows just the pairings that contribute to
// its count.
bool statusMatches(const PairingStatus &status, PairingFilter filter)
{
    switch (filter) {
    case PairingFilter::All:
        return true;
    case PairingFilter::UnderAttack:
        return status.underAttack;
    case PairingFilter::Approvals:
        return status.approvals > 0;
    case PairingFilter::Incidents:
        return status.incidents > 0;
    case PairingFilter::Unreachable:
        return status.unreachable;
    }
    return false;
}

void PairingOverview::setPairings(const QList<Shield> &pairings)
{
    m_pairings = pairings;
    m_folded.clear();
    m_nameKeys.clear();
    m_folded.reserve(pairings.size());
    m_nameKeys.reserve(pairings.size());
    // Statuses are carried over by id, so those of pairings no longer listed are dropped here.
    QHash<QString, PairingStatus> kept;
    for (const Shield &s : pairings) {
        const QString name = foldForSearch(s.label());
        m_nameKeys.append(name);
        // The newline keeps the end of the label and the start of the address from running
        // together into a false match.
        m_folded.append(name + u'\n' + foldForSearch(s.url()));
        if (const auto it = m_status.constFind(s.id()); it != m_status.cend())
            kept.insert(s.id(), *it);
    }
    m_status = std::move(kept);
}

// A default status is stored as no entry at all; lookups return the same default for a missing id,
// so readers see no difference. The result tells whether anything changed.
bool PairingOverview::setStatus(const QString &pairingId, const PairingStatus &status)
{
    const auto it = m_status.find(pairingId);
    if (it == m_status.end()) {
        if (status == PairingStatus())
            return false;
        m_status.insert(pairingId, status);
        return true;
    }
    if (*it == status)
        return false;
    if (status == PairingStatus())
        m_status.erase(it);
    else
        *it = status;
    return true;
}

// Walks the list rather than the status table: a status set for an id that is not listed is not
// counted.
PairingSummary PairingOverview::summary() const
{
    QList<PairingStatus> statuses;
    statuses.reserve(m_pairings.size());
    for (const Shield &s : m_pairings)
        statuses.append(m_status.value(s.id()));
    return PairingSummary::of(statuses);
}

QList<int> PairingOverview::arrange(PairingFilter filter, const QString &query, PairingSort sort) const
{
    const QStringList words = searchWords(query);
    QList<int> out;
    out.reserve(m_pairings.size());
    // Indexed by position in the pairings, not in `out`, because the comparators below receive
    // pairing indexes.
    QList<PairingStatus> statuses(m_pairings.size());
    for (int i = 0; i < m_pairings.size(); ++i) {
        statuses[i] = m_status.value(m_pairings[i].id());
        if (statusMatches(statuses[i], filter) && searchMatches(m_folded[i], words))
            out.append(i);
    }
    // Equal folded names fall back to the exact label, then to the stored position. No two entries
    // tie, so std::sort, which is not stable, still gives one fixed order.
    const auto byName = [this](int a, int b) {
        if (const int c = m_nameKeys[a].compare(m_nameKeys[b]); c != 0)
            return c < 0;
        if (const int c = m_pairings[a].label().compare(m_pairings[b].label()); c != 0)
            return c < 0;
        return a < b;
    };
    switch (sort) {
    // The indexes were gathered in stored order already.
    case PairingSort::Added:
        break;
    case PairingSort::Name:
        std::sort(out.begin(), out.end(), byName);
        break;
    case PairingSort::Activity:
        // Each criterion counts only when the earlier ones are equal: a pairing under attack with
        // no approvals comes before a calm one with 9. Being unreachable plays no part.
        std::sort(out.begin(), out.end(), [&](int a, int b) {
            const PairingStatus &x = statuses[a];
            const PairingStatus &y = statuses[b];
            if (x.underAttack != y.underAttack)
                return x.underAttack;
            if (x.approvals != y.approvals)
                return x.approvals > y.approvals;
            if (x.incidents != y.incidents)
                return x.incidents > y.incidents;
            return byName(a, b);
        });
        break;
    }
    return out;
}
