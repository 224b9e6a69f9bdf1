#include "platform/thread_exit.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)
// The state letter of /proc/self/task/<tid>/stat (after the name, which may hold anything); 0
// when it cannot be read, as when the thread has just gone. Plain system calls only: at exit Qt
// may already be half gone.
char threadState(int dirFd, const char *tid)
{
    char path[64];
    std::strcpy(path, tid);
    std::strcat(path, "/stat");
    const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    const char *close = std::strrchr(buf, ')');
    return close && close[1] == ' ' ? close[2] : 0;
}

// Whether a thread other than the caller is running or runnable; -1 when the task
// list cannot be read.
int otherThreadRunning()
{
    DIR *dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    const long self = ::syscall(SYS_gettid);
    int running = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        if (std::strtol(entry->d_name, nullptr, 10) == self)
            continue;
        // R: on a processor or preempted; D: inside the kernel, about to go on.
        const char state = threadState(::dirfd(dir), entry->d_name);
        if (state == 'R' || state == 'D') {
            running = 1;
            break;
        }
    }
    ::closedir(dir);
    return running;
}
#endif

void awaitAtExit() { threadexit::awaitRunningThreads(threadexit::kExitLimit); }

[[maybe_unused]] const int registered = std::atexit(awaitAtExit);

}  // namespace

namespace threadexit {

bool awaitRunningThreads(std::chrono::milliseconds limit)
{
#if defined(__linux__)
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const int running = otherThreadRunning();
        if (running <= 0)
            return running == 0;
        if (Clock::now() >= deadline)
            return false;
        // A thread in its last steps needs microseconds; a short nap leaves it the processor.
        const timespec nap{0, 200'000};
        ::nanosleep(&nap, nullptr);
    }
#else
    (void)limit;
    return true;
#endif
}

}  // namespace threadexit
