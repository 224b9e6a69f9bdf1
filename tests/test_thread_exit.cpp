// The process ends only once the threads Qt has stopped are really gone: QThread::wait() returns
// before a thread has run its thread-local destructors, and an exit in that moment would pull the
// libraries out from under it.
#include "platform/thread_exit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#ifndef Q_OS_WIN
#include <unistd.h>
#else
#include <io.h>
#define STDOUT_FILENO 1
#endif

using namespace std::chrono_literals;

namespace {

// Keeps the processor, as a thread preempted in its last steps would.
void spinFor(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Its destructor runs after QThread::wait() has returned in the thread that waits: the slow last
// step of a thread winding down, which says when it is done.
struct SlowLastStep {
    bool armed = false;
    ~SlowLastStep()
    {
        if (!armed)
            return;
        spinFor(300ms);
        static const char done[] = "last step done\n";
        [[maybe_unused]] const auto n = ::write(STDOUT_FILENO, done, sizeof done - 1);
    }
};
thread_local SlowLastStep t_lastStep;

// Child modes, each a process of its own so that its exit is the thing observed.
int childMain(const char *mode)
{
    if (std::strcmp(mode, "slow-thread") == 0) {
        QThread *thread = QThread::create([] { t_lastStep.armed = true; });
        thread->start();
        thread->wait();
        delete thread;
        return 0;  // the thread is still in its last step
    }
    if (std::strcmp(mode, "running-thread") == 0) {
        // A thread that keeps running: the exit waits for it no longer than its bound.
        std::thread([] {
            for (;;)
                spinFor(1s);
        }).detach();
        return 0;
    }
    if (std::strcmp(mode, "count") == 0) {
        // The test runner keeps a watchdog thread of its own, so this is checked out here.
        if (!threadexit::awaitRunningThreads(0ms))
            return 3;
        std::atomic<bool> stop = false;
        std::thread busy([&stop] {
            while (!stop)
                spinFor(1ms);
        });
        if (threadexit::awaitRunningThreads(50ms))
            return 4;
        stop = true;
        busy.join();
        if (!threadexit::awaitRunningThreads(5s))
            return 5;
        // A thread asleep for good, like a library's idle worker, is not waited for.
        static QSemaphore never;
        std::thread([] { never.acquire(); }).detach();
        QThread::msleep(20);
        return threadexit::awaitRunningThreads(5s) ? 0 : 6;
    }
    return 2;
}

int runChild(const char *mode, QByteArray *out = nullptr)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode)});
    if (!child.waitForFinished(20'000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    if (out)
        *out = child.readAllStandardOutput();
    return child.exitCode();
}

}  // namespace

class ThreadExitTest : public QObject {
    Q_OBJECT

private slots:
#ifndef __linux__
    void init() { QSKIP("the exit's wait for running threads reads /proc/self/task: Linux only"); }
#endif
    void exitWaitsForAThreadInItsLastStep()
    {
        QByteArray out;
        QCOMPARE(runChild("slow-thread", &out), 0);
        QCOMPARE(out, QByteArray("last step done\n"));
    }

    void aThreadThatKeepsRunningHoldsTheExitUpOnlyForTheBound()
    {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(runChild("running-thread"), 0);  // not a hang
        QVERIFY(clock.elapsed() >= threadexit::kExitLimit.count());
    }

    void waitsForRunningThreadsOnly() { QCOMPARE(runChild("count"), 0); }
};

int main(int argc, char **argv)
{
    if (argc == 2 && argv[1][0] != '-')
        return childMain(argv[1]);
    QCoreApplication app(argc, argv);
    ThreadExitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_thread_exit.moc"
