#include "alerts/home_widgets.h"

#include "store/shield_store.h"

namespace {

// Takes its own copies: a task may still run when the scheduler replaces its handler.
QCoro::Task<bool> runWidgetTask(StoreMaker makeStore, std::shared_ptr<HomeWidgetHost> host)
{
    try {
        const std::shared_ptr<ShieldStore> store = co_await makeStore();
        if (store)
            co_await refreshHomeWidgets(*store, host.get());
    } catch (...) {
    }
    co_return true;
}

}  // namespace

QCoro::Task<void> refreshHomeWidgets(ShieldStore &store, HomeWidgetHost *host)
{
    if (!host)
        co_return;  // no widgets on this platform
    const QList<Shield> shields = co_await store.all();
    QList<HomeWidgetEntry> entries;
    entries.reserve(shields.size());
    for (const Shield &s : shields)
        entries.append({s.id(), s.label(), s.cloud()});
    co_await host->publish(std::move(entries));
}

void widgetsDispatcher(BackgroundScheduler &scheduler, StoreMaker makeStore, std::shared_ptr<HomeWidgetHost> host)
{
    scheduler.setHandler([makeStore = std::move(makeStore), host = std::move(host)](QString, QVariantMap) {
        return runWidgetTask(makeStore, host);
    });
}
