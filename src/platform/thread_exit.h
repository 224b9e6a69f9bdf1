#pragma once

#include <chrono>

// Qt starts its threads detached: QThread::wait() returns once the thread's run is over, before
// the thread has run its thread-local destructors and released Qt's own record of it. A process
// that ends in that moment tears the libraries down under a thread still using them (a double
// free or a read of freed memory; under the leak checker, that record reported as lost). So at
// exit the process gives such threads, for a bounded time, the moment they need. The wait is
// registered as the library loads, before any of Qt's process-wide objects whose threads stop as
// they go (the bus connection, the host lookups), so it runs after they have gone.
namespace threadexit {

// Blocks while another thread of the process is running (on a processor or waiting for one), at
// most `limit`; true when none is. Threads asleep (a library's idle workers, which never end) are
// not waited for. Linux only: elsewhere it returns true at once.
bool awaitRunningThreads(std::chrono::milliseconds limit);

// The bound of the wait at exit: a thread that keeps running holds the exit up no longer.
inline constexpr std::chrono::milliseconds kExitLimit{1000};

}  // namespace threadexit
