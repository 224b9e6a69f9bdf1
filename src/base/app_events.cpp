/*
 * Counts reload requests and announces each new value, stored before the signal goes out.
 */
#include "base/app_events.h"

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
