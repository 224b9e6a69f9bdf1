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

QJsonArray OrderedTally::toJson() const
{
    QJsonArray out;
    for (const auto &[key, n] : m_entries)
        out.append(QJsonArray{key, n});
    return out;
}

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

bool AlertGate::room(const QJsonObject &message, const QDateTime &now)
{
    m_recent.removeIf([&](const QDateTime &at) { return at.msecsTo(now) >= rateWindowMs; });
    if (m_recent.size() < ratePerWindow) {
        m_recent.append(now);
        return true;
    }
    ++m_folded;
    const QJsonValue level = message.value("level"_L1);
    m_levels.add(level.isString() ? level.toString() : QString());
    const QJsonValue country = message.value("country"_L1);
    if (country.isString() && !country.toString().isEmpty())
        m_countries.add(country.toString());
    return false;
}

std::optional<QJsonObject> AlertGate::flush(const QDateTime &now, const QString &install, bool quiet)
{
    m_last.removeIf([&](const QHash<QString, Last>::iterator it) { return it->at.msecsTo(now) >= dedupWindowMs; });
    if (m_folded <= 0)
        return std::nullopt;
    QJsonObject summary{
        {u"t"_s, u"summary"_s},
        {u"install"_s, install},
        {u"count"_s, m_folded},
        {u"levels"_s, m_levels.toJson()},
        {u"countries"_s, m_countries.toJson()},
    };
    m_folded = 0;
    m_levels.clear();
    m_countries.clear();
    if (quiet)
        return std::nullopt;
    return summary;
}

QList<QJsonObject> ShieldAlerts::event(const ShieldEvent &event, const Prefs &prefs, const QDateTime &now)
{
    const QString level = classify(event);
    if (level.isEmpty() || !wants(prefs, level))
        return {};
    const bool approval = level == "approval"_L1;
    if (!approval && quiet(prefs, now))
        return {};
    QString key = subjectOf(event);
    if (approval) {
        const auto ref = approvalRef(event.detail());
        if (ref) {
            if (m_seenApprovals.contains(*ref))
                return {};
            m_seenApprovals.insert(*ref);
        }
        key = u"approval|"_s + (ref ? *ref : event.detail());
    }
    if (!m_gate.fresh(key, level, now))
        return {};
    QJsonObject message = alertMessage(event, level, m_install);
    // The reference lets a notification's buttons name the approval they decide.
    if (approval && approvalRef(event.detail()))
        message.insert(u"ref"_s, *approvalRef(event.detail()));
    if (!approval && !m_gate.room(message, now))
        return {};
    return {message};
}

QList<QJsonObject> ShieldAlerts::poll(const std::optional<Approvals> &approvals, const QDateTime &now,
                                      const Prefs &prefs, const std::optional<IncidentRegister> &reg)
{
    const bool announce = m_primed;
    const bool q = quiet(prefs, now);
    QList<QJsonObject> out;
    if (approvals && approvals->enabled()) {
        for (const Approval &a : approvals->pending()) {
            const QString id = a.id().left(8);
            const bool added = !m_seenApprovals.contains(id);
            m_seenApprovals.insert(id);
            if (added && announce) {
                QJsonObject message = approvalMessage(a, m_install);
                message.insert(u"ref"_s, id);
                out.append(message);
            }
        }
    }
    if (reg && reg->enabled()) {
        for (const CyberIncident &incident : reg->incidents()) {
            if (!incident.open())
                continue;
            const QString id = incident.id();
            const bool added = !m_seenIncidents.contains(id);
            m_seenIncidents.insert(id);
            if (added && announce && !q)
                out.append(QJsonObject{
                    {u"t"_s, u"register"_s},
                    {u"install"_s, m_install},
                    {u"title"_s, incident.title()},
                    {u"count"_s, incident.events()},
                    {u"level"_s, incident.severity()},
                });
        }
    }
    if (auto summary = m_gate.flush(now, m_install, q))
        out.append(*summary);
    m_primed = true;
    return out;
}

std::optional<QJsonObject> CloudAlerts::notice(const LiveNotice &notice, const QDateTime &now)
{
    const QString kind = notice.kind();
    if (kind != u"incident"_s && kind != u"quota"_s)
        return std::nullopt;
    const QString key = kind + u'|' + notice.app() + u'|' + notice.level() + u'|' + notice.ip();
    if (!m_gate.fresh(key, u"approval"_s, now))
        return std::nullopt;
    return notice.push();
}

QJsonObject OutageWatch::message(const QString &title, const QString &detail) const
{
    return QJsonObject{{u"t"_s, u"reach"_s}, {u"install"_s, m_label}, {u"title"_s, title}, {u"detail"_s, detail}};
}

std::optional<QJsonObject> OutageWatch::answered(const QDateTime &)
{
    m_since.reset();
    if (!m_alerted)
        return std::nullopt;
    m_alerted = false;
    return message(m_label + u" répond à nouveau"_s, u"La surveillance reprend."_s);
}

std::optional<QJsonObject> OutageWatch::failed(const QDateTime &now)
{
    if (!m_since)
        m_since = now;
    if (m_alerted || m_since->msecsTo(now) < outageMs)
        return std::nullopt;
    m_alerted = true;
    return message(m_label + u" ne répond plus"_s,
                   u"Aucune réponse depuis 10 min. Dunmarel réessaie en arrière-plan."_s);
}
