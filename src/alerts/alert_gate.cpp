/*
 * Takes shield events, polled lists, cloud notices and connection results, and decides for each
 * whether an alert comes out and with what outcome. A live event passes classification, the user's
 * switches, quiet hours, de-duplication and the rate limit in that order, so an alert stopped at
 * one step leaves no trace in the later ones. Events and polls share the set of seen approvals, so
 * an approval whose event carried its reference is not announced again by a poll. Folded alerts
 * come out as a summary only when poll() is called.
 */
#include "alerts/alert_gate.h"

#include "alerts/alert_wording.h"
#include "alerts/quiet_hours.h"

using namespace Qt::StringLiterals;

void OrderedTally::add(const QString &key, qint64 n)
{
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second += n;
            return;
        }
    }
    m_entries.append({key, n});
}

QList<AlertTally> OrderedTally::tallies() const
{
    QList<AlertTally> out;
    for (const auto &[key, n] : m_entries)
        out.append({key, double(n)});
    return out;
}

QJsonArray OrderedTally::toJson() const
{
    QJsonArray out;
    for (const auto &[key, n] : m_entries)
        out.append(QJsonArray{key, n});
    return out;
}

// A higher level gets through an open window: block (rank 3) then ban (4) a minute later both
// pass, and a further block is refused because 4 is now stored. A refusal leaves the entry
// untouched, so steady repeats do not push the window forward.
bool AlertGate::fresh(const QString &key, const QString &level, const QDateTime &now)
{
    const int rank = alertLevelRank(level);
    if (const auto it = m_last.constFind(key); it != m_last.cend()) {
        if (it->at.msecsTo(now) < dedupWindowMs && it->rank >= rank)
            return false;
    }
    m_last.insert(key, {rank, now});
    return true;
}

bool AlertGate::room(const Alert &alert, const QDateTime &now)
{
    // Places free up one by one as passes reach 60,000 ms of age. Held-back alerts are not added
    // to this list, so a long burst still lets new ones through once the earlier passes age out.
    m_recent.removeIf([&](const QDateTime &at) { return at.msecsTo(now) >= rateWindowMs; });
    if (m_recent.size() < ratePerWindow) {
        m_recent.append(now);
        return true;
    }
    ++m_folded;
    m_levels.add(alert.level);
    if (!alert.country.isEmpty())
        m_countries.add(alert.country);
    return false;
}

std::optional<Alert> AlertGate::flush(const QDateTime &now, const QString &install, bool quiet)
{
    // Done before the early return so the table shrinks even when nothing was folded. Entries this
    // old no longer stop anything in fresh().
    m_last.removeIf([&](const QHash<QString, Last>::iterator it) { return it->at.msecsTo(now) >= dedupWindowMs; });
    if (m_folded <= 0)
        return std::nullopt;
    Alert summary;
    summary.kind = u"summary"_s;
    summary.install = install;
    summary.count = double(m_folded);
    summary.levels = m_levels.tallies();
    summary.countries = m_countries.tallies();
    m_folded = 0;
    m_levels.clear();
    m_countries.clear();
    if (quiet)
        return std::nullopt;
    return worded(std::move(summary));
}

// Can follow the wording, because describe() does not read the pairing id.
Alert ShieldAlerts::stamped(Alert alert) const
{
    alert.pairingId = m_pairingId;
    return alert;
}

QList<GatedAlert> ShieldAlerts::event(const ShieldEvent &event, const Prefs &prefs, const QDateTime &now)
{
    const QString level = classify(event);
    if (level.isEmpty() || !wants(prefs, level))
        return {};
    const bool approval = level == "approval"_L1;
    // Read from the event's full detail: the alert's own copy is cut to 200 units and could lose
    // the reference.
    const std::optional<QString> ref = approval ? approvalRef(event.detail()) : std::nullopt;
    Alert alert = stamped(alertMessage(event, level, m_install));
    // The reference lets a notification's buttons name the approval they decide.
    if (ref)
        alert.approvalRef = *ref;
    // Tested before the gate, so an alert silenced here opens no ten-minute window and its subject
    // can be delivered as soon as quiet hours end.
    if (!approval && quiet(prefs, now))
        return {{std::move(alert), AlertOutcome::Quiet}};
    QString key = subjectOf(event);
    if (approval) {
        if (ref) {
            if (m_seenApprovals.contains(*ref))
                return {{std::move(alert), AlertOutcome::Repeat}};
            m_seenApprovals.insert(*ref);
        }
        key = u"approval|"_s + (ref ? *ref : event.detail());
    }
    if (!m_gate.fresh(key, level, now))
        return {{std::move(alert), AlertOutcome::Repeat}};
    // Comes after fresh(), so repeats neither use up a place nor swell the summary. Approvals skip
    // the limit.
    if (!approval && !m_gate.room(alert, now))
        return {{std::move(alert), AlertOutcome::Folded}};
    return {{std::move(alert), AlertOutcome::Delivered}};
}

QList<GatedAlert> ShieldAlerts::poll(const std::optional<Approvals> &approvals, const QDateTime &now,
                                     const Prefs &prefs, const std::optional<IncidentRegister> &reg)
{
    const bool announce = m_primed;
    // Applies to incidents and the summary, not to approvals. An incident met in quiet hours is
    // still marked as seen, so it is not announced afterwards.
    const bool q = quiet(prefs, now);
    QList<GatedAlert> out;
    if (approvals && approvals->enabled()) {
        for (const Approval &a : approvals->pending()) {
            // Must stay the same eight characters that approvalRef() captures, or the set shared
            // with event() would stop matching.
            const QString id = a.id().left(8);
            const bool added = !m_seenApprovals.contains(id);
            m_seenApprovals.insert(id);
            if (added && announce) {
                Alert alert = stamped(approvalMessage(a, m_install));
                alert.approvalRef = id;
                out.append({std::move(alert), AlertOutcome::Delivered});
            }
        }
    }
    if (reg && reg->enabled()) {
        for (const CyberIncident &incident : reg->incidents()) {
            // Not recorded as seen, so an incident first met closed can still be announced if a
            // later poll finds it open.
            if (!incident.open())
                continue;
            const QString id = incident.id();
            const bool added = !m_seenIncidents.contains(id);
            m_seenIncidents.insert(id);
            if (!added || !announce)
                continue;
            Alert alert = stamped({});
            alert.kind = u"register"_s;
            alert.install = m_install;
            alert.title = incident.title();
            alert.count = double(incident.events());
            alert.level = incident.severity();
            alert.incidentId = id;
            out.append({worded(std::move(alert)), q ? AlertOutcome::Quiet : AlertOutcome::Delivered});
        }
    }
    // Flushed either way: a summary that falls in the quiet hours is dropped, not kept.
    if (auto summary = m_gate.flush(now, m_install, false))
        out.append({stamped(std::move(*summary)), q ? AlertOutcome::Quiet : AlertOutcome::Delivered});
    m_primed = true;
    return out;
}

std::optional<GatedAlert> CloudAlerts::notice(const LiveNotice &notice, const QDateTime &now)
{
    const QString kind = notice.kind();
    if (kind != u"incident"_s && kind != u"quota"_s)
        return std::nullopt;
    const QString key = kind + u'|' + notice.app() + u'|' + notice.level() + u'|' + notice.ip();
    Alert alert = Alert::fromMessage(notice.push(), m_pairingId);
    alert.fillInstall(m_label);
    // The level is already in the key, so a new level is a new subject. One constant rank leaves
    // the time as the only test for a repeat.
    const bool fresh = m_gate.fresh(key, u"approval"_s, now);
    return GatedAlert{std::move(alert), fresh ? AlertOutcome::Delivered : AlertOutcome::Repeat};
}

Alert OutageWatch::message(const QString &title, const QString &detail) const
{
    Alert alert;
    alert.pairingId = m_pairingId;
    alert.kind = u"reach"_s;
    alert.install = m_label;
    alert.title = title;
    alert.detail = detail;
    return worded(std::move(alert));
}

std::optional<Alert> OutageWatch::answered(const QDateTime &)
{
    m_since.reset();
    if (!m_alerted)
        return std::nullopt;
    m_alerted = false;
    return message(m_label + u" répond à nouveau"_s, u"La surveillance reprend."_s);
}

std::optional<Alert> OutageWatch::failed(const QDateTime &now)
{
    // Later failures keep the first time: with failures at 12:00, 12:06 and 12:10, the third one
    // alerts. No timer runs here, so the alert waits for a failure at or past the limit.
    if (!m_since)
        m_since = now;
    if (m_alerted || m_since->msecsTo(now) < outageMs)
        return std::nullopt;
    m_alerted = true;
    return message(m_label + u" ne répond plus"_s,
                   u"Aucune réponse depuis 10 min. Dunmarel réessaie en arrière-plan."_s);
}
