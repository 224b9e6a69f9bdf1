/*
 * Raises real signals in the test's own process and checks that ExitSignals turns them into
 * `received` emissions once the event loop runs. Each test builds its own object on the stack,
 * because one object at a time holds the handlers and its destruction must put the earlier ones
 * back. On Windows init() skips every test.
 */
#include <QSignalSpy>
#include <QTest>

#include <csignal>

#include "platform/exit_signals.h"

namespace {

// Written inside a signal handler, hence volatile sig_atomic_t.
volatile std::sig_atomic_t g_previousCalls = 0;
extern "C" void countingHandler(int) { g_previousCalls = g_previousCalls + 1; }

}  // namespace

// SIGTERM and SIGINT reach the event loop as a Qt signal instead of killing the process.
class ExitSignalsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
#ifdef Q_OS_WIN
    void init() { QSKIP("Windows: the end comes as a console control event there, and raise() would end this test"); }
#endif
    void signalsArriveOnTheEventLoop_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalsArriveOnTheEventLoop()
    {
        QFETCH(int, number);
        ExitSignals signals_;
        QVERIFY(signals_.installed());
        QSignalSpy spy(&signals_, &ExitSignals::received);
        QCOMPARE(std::raise(number), 0);  // the process survives it
        QCOMPARE(spy.count(), 0);         // nothing runs inside the handler itself
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), number);
    }

    void severalSignalsAreEachReported()
    {
        ExitSignals signals_;
        QSignalSpy spy(&signals_, &ExitSignals::received);
        std::raise(SIGTERM);
        std::raise(SIGINT);
        std::raise(SIGTERM);
        // The repeated SIGTERM is not merged with the first: three raises give three emissions in
        // order, so index 1 is SIGINT.
        QTRY_COMPARE(spy.count(), 3);
        QCOMPARE(spy.at(1).at(0).toInt(), int(SIGINT));
    }

    void previousHandlersComeBack()
    {
        // Set before ExitSignals is built, since the handler found then is the one to restore.
        std::signal(SIGTERM, countingHandler);
        g_previousCalls = 0;
        {
            ExitSignals signals_;
            QSignalSpy spy(&signals_, &ExitSignals::received);
            std::raise(SIGTERM);
            QTRY_COMPARE(spy.count(), 1);
            QCOMPARE(int(g_previousCalls), 0);
        }
        std::raise(SIGTERM);
        QCOMPARE(int(g_previousCalls), 1);
        // Otherwise countingHandler would stay in place for the tests that follow.
        std::signal(SIGTERM, SIG_DFL);
    }

    void onlyOneObjectHandlesThem()
    {
        ExitSignals first;
        ExitSignals second;
        QVERIFY(first.installed());
        QVERIFY(!second.installed());
        QSignalSpy spy(&first, &ExitSignals::received);
        std::raise(SIGINT);
        QTRY_COMPARE(spy.count(), 1);
    }
};

QTEST_GUILESS_MAIN(ExitSignalsTest)
#include "test_exit_signals.moc"
