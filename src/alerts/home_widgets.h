#pragma once

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>

class ShieldStore;

// Home-screen widgets exist on phones only. On the desktop the refresh does nothing and
// finishes at once; callers ignore its errors.
QCoro::Task<void> refreshHomeWidgets(ShieldStore *store = nullptr);

// A phone's background task scheduler: runs a handler for each task it starts.
class BackgroundScheduler {
public:
    virtual ~BackgroundScheduler() = default;
    using Handler = std::function<QCoro::Task<bool>(QString task, QVariantMap input)>;
    virtual void setHandler(Handler handler) = 0;
};

// The entry point the scheduler starts in a process of its own: every task refreshes the
// widgets over a store of `makeStore`, ignores errors and reports success. Nothing calls it
// on the desktop, which has no scheduler.
void widgetsDispatcher(BackgroundScheduler &scheduler, std::function<QCoro::Task<ShieldStore *>()> makeStore);
