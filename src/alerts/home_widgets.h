#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class ShieldStore;

// Home-screen widgets exist on phones only, behind the platform's widget bridge. On the
// desktop there is no bridge: the refresh does nothing and finishes at once.

// What a widget lists of one pairing.
struct HomeWidgetEntry {
    QString pairingId;
    QString label;
    bool cloud = false;
    friend bool operator==(const HomeWidgetEntry &, const HomeWidgetEntry &) = default;
};

// The phone's widget bridge: takes what the widgets show now.
class HomeWidgetHost {
public:
    virtual ~HomeWidgetHost() = default;
    virtual QCoro::Task<void> publish(QList<HomeWidgetEntry> entries) = 0;
};

// Hands the pairings of `store`, in its order, to `host`. Without a host nothing is read.
// Throws what the store or the host throws; callers ignore it.
QCoro::Task<void> refreshHomeWidgets(ShieldStore &store, HomeWidgetHost *host);

// A phone's background task scheduler: runs a handler for each task it starts.
class BackgroundScheduler {
public:
    virtual ~BackgroundScheduler() = default;
    using Handler = std::function<QCoro::Task<bool>(QString task, QVariantMap input)>;
    virtual void setHandler(Handler handler) = 0;
};

// The entry point the scheduler starts in a process of its own, without the interface: every
// task, whatever its name and input, refreshes the widgets over a store of `makeStore` (the
// platform's bindings set up first), ignores errors and reports success. Nothing calls it on
// the desktop, which has no scheduler.
using StoreMaker = std::function<QCoro::Task<std::shared_ptr<ShieldStore>>()>;
void widgetsDispatcher(BackgroundScheduler &scheduler, StoreMaker makeStore, std::shared_ptr<HomeWidgetHost> host);
