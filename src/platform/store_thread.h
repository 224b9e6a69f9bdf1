#pragma once

#include <functional>
#include <memory>

#include <QStringList>

#include "platform/secure_store.h"

// The secure store on a thread of its own. Opening the platform store is one of the longest
// waits of start-up (connecting to the bus, finding the keyring unlocked, then the first reads
// with their key agreement): there it runs beside the interface's own set-up instead of in front
// of it. Every operation of the store it gives out runs on that thread and resumes
// the caller on the thread that created this object.
class StoreThread {
public:
    using Opener = std::function<QCoro::Task<OpenedSecureStore>()>;

    // Starts the thread and, at once, the opening (openSecureStore, or `open`, run on that
    // thread). Create it on the main thread once the application object exists (the thread's
    // event loop refuses to run without one), and await the store there.
    // The keys of `readAhead` are read right after the opening, all at once, before anyone
    // asks: the first read of each then takes that answer (a write or delete of the key first
    // makes it read again), so start-up does not wait for one round trip after another.
    explicit StoreThread(SecureStoreOptions options = {}, QStringList readAhead = {});
    explicit StoreThread(Opener open, QStringList readAhead = {});
    // Ends the thread once its current step is done. Calls made afterwards, through stores it gave
    // out, fail with PlatformError.
    ~StoreThread();
    StoreThread(const StoreThread &) = delete;
    StoreThread &operator=(const StoreThread &) = delete;

    // The opened store (see openSecureStore), wrapped so that its calls go through the thread.
    // Await it once.
    QCoro::Task<OpenedSecureStore> opened();

    // Whether the opening and every read ahead have ended (with a value or an error), so that
    // awaiting them now would not wait. Callable from the creating thread at any time.
    bool answered() const;

    struct Worker;

private:
    std::shared_ptr<Worker> m_worker;
    struct Opening;
    std::shared_ptr<Opening> m_opening;
};
