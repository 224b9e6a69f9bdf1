#include "alerts/home_widgets.h"

QCoro::Task<void> refreshHomeWidgets(ShieldStore *)
{
    // No widgets on this platform.
    co_return;
}

void widgetsDispatcher(BackgroundScheduler &scheduler, std::function<QCoro::Task<ShieldStore *>()> makeStore)
{
    scheduler.setHandler([makeStore](QString, QVariantMap) -> QCoro::Task<bool> {
        try {
            ShieldStore *store = co_await makeStore();
            co_await refreshHomeWidgets(store);
        } catch (...) {
        }
        co_return true;
    });
}
