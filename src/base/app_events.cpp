#include "base/app_events.h"

LiveShields &LiveShields::instance()
{
    static auto *shields = new LiveShields;  // lives for the process
    return *shields;
}

void LiveShields::add(const QString &id)
{
    if (m_ids.contains(id))
        return;
    m_ids.insert(id);
    Q_EMIT changed();
}

void LiveShields::remove(const QString &id)
{
    if (m_ids.remove(id))
        Q_EMIT changed();
}

LiveShields &liveShields() { return LiveShields::instance(); }

RefreshNow &RefreshNow::instance()
{
    static auto *counter = new RefreshNow;  // lives for the process
    return *counter;
}

void RefreshNow::bump()
{
    ++m_value;
    Q_EMIT changed(m_value);
}

RefreshNow &refreshNow() { return RefreshNow::instance(); }

void requestRefresh() { refreshNow().bump(); }
