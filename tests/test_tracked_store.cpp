/*
 * Checks that TrackedStore counts the calls running through it and that whenSettled reports once
 * they have ended or a limit has passed. Most tests wrap a slow store, start a change without
 * awaiting it, register a callback and then let the event loop run until the callback has stored
 * its result. That result is true when the calls finished and false when the limit came first.
 * Nothing moves on without the event loop, so each wait has to spin it.
 */
#include <QMap>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

#include "base/errors.h"
#include "demo/demo.h"
#include "slow_store.h"
#include "store/shield_store.h"
#include "store/tracked_store.h"
#include "task_wait.h"

using namespace std::chrono_literals;

namespace {

// Starts `task` and lets it run on the event loop, as a screen's fire-and-forget change does.
template <typename T>
void start(QCoro::Task<T> task, std::shared_ptr<bool> failed = {})
{
    // The lambda captures nothing and takes both values as parameters, because a coroutine keeps
    // its parameters in its own frame. Captures would belong to the temporary lambda, which is
    // gone by the time the coroutine resumes.
    [](QCoro::Task<T> task, std::shared_ptr<bool> failed) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            // The exception stops here, as nobody awaits the outer task. The shared flag is the
            // one trace of it, and sharing keeps it alive for as long as the coroutine may run.
            if (failed)
                *failed = true;
        }
    }(std::move(task), std::move(failed));
}

// A snapshot taken inside the callback. Reading the store later could show work that finished
// after the wait had ended and so hide a wait that ended too early.
struct Outcome {
    std::optional<bool> settled;
    QStringList logAtEnd;                // what the store beneath had done when the wait ended
    QMap<QString, QString> entriesAtEnd;  // and what it held then
};

}  // namespace

// Waiting for the store's pending calls before the program exits.
class TrackedStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void waitsForEveryStepOfAChange()
    {
        auto slow = std::make_shared<fixtures::SlowStore>(30ms);
        auto tracked = std::make_shared<TrackedStore>(slow);
        ShieldStore store(tracked);
        const Shield shield = demoShield();

        // Adding a pairing takes several calls in a row (the seed, then the list). Between two
        // of them nothing runs; the wait must not end there.
        start(store.add(shield, seal::generate()));
        // Already 1 before the event loop has run: the task starts at once and runs up to its
        // first suspension.
        QCOMPARE(tracked->running(), 1);
        Outcome outcome;
        tracked->whenSettled(5s, [&outcome, slow](bool settled) {
            outcome.settled = settled;
            outcome.logAtEnd = slow->log();
            outcome.entriesAtEnd = slow->entries();
        });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.settled.has_value(), 5000);
        QCOMPARE(*outcome.settled, true);
        // Two or more finished calls show that the wait went past the gap after the first one.
        QVERIFY2(outcome.logAtEnd.size() >= 2, qPrintable(outcome.logAtEnd.join(u',')));
        QVERIFY(outcome.entriesAtEnd.contains(securekeys::seed(shield.id())));
        QCOMPARE(ShieldStore::parseList(outcome.entriesAtEnd.value(QStringLiteral("shields")).toUtf8()),
                 QList<Shield>{shield});
        QCOMPARE(tracked->running(), 0);
    }

    void idleStoreSettlesOnTheNextPass()
    {
        auto tracked = std::make_shared<TrackedStore>(std::make_shared<fixtures::SlowStore>(10ms));
        std::optional<bool> settled;
        tracked->whenSettled(5s, [&settled](bool s) { settled = s; });
        QVERIFY(!settled);  // never from inside the call: a change may start right after it
        QTRY_VERIFY(settled.has_value());
        QCOMPARE(*settled, true);
    }

    void callStartedBeforeThePassIsAwaited()
    {
        auto slow = std::make_shared<fixtures::SlowStore>(40ms);
        auto tracked = std::make_shared<TrackedStore>(slow);
        Outcome outcome;
        tracked->whenSettled(5s, [&outcome, slow](bool settled) {
            outcome.settled = settled;
            outcome.logAtEnd = slow->log();
        });
        // Started after whenSettled, while the store still counted as idle. The log must hold this
        // write, so idleness has to be judged when the callback is due and not when it was
        // registered.
        start(tracked->write(QStringLiteral("analytics"), QStringLiteral("1")));
        QTRY_VERIFY(outcome.settled.has_value());
        QCOMPARE(*outcome.settled, true);
        QCOMPARE(outcome.logAtEnd, QStringList{QStringLiteral("write analytics")});
    }

    void failedCallsEndTheirCountToo()
    {
        auto slow = std::make_shared<fixtures::SlowStore>(20ms);
        slow->failWrites = true;
        auto tracked = std::make_shared<TrackedStore>(slow);
        auto failed = std::make_shared<bool>(false);
        start(tracked->write(QStringLiteral("shields"), QStringLiteral("[]")), failed);
        std::optional<bool> settled;
        tracked->whenSettled(5s, [&settled](bool s) { settled = s; });
        QTRY_VERIFY(settled.has_value());
        // True means that no call is left running, not that the calls succeeded. The failure
        // reaches the caller by its own path.
        QCOMPARE(*settled, true);
        QVERIFY(*failed);  // the caller still hears the failure
        QCOMPARE(tracked->running(), 0);
    }

    void limitEndsTheWaitForACallThatNeverEnds()
    {
        auto slow = std::make_shared<fixtures::SlowStore>(10ms);
        slow->hang = true;
        auto tracked = std::make_shared<TrackedStore>(slow);
        start(tracked->write(QStringLiteral("shields"), QStringLiteral("[]")));
        std::optional<bool> settled;
        tracked->whenSettled(80ms, [&settled](bool s) { settled = s; });
        QTest::qWait(20);
        // After 20 of the 80 ms the wait must still be open, which rules out a callback that gives
        // up at once.
        QVERIFY(!settled);
        QTRY_VERIFY_WITH_TIMEOUT(settled.has_value(), 5000);
        QCOMPARE(*settled, false);
        // The limit ends the wait and leaves the call alone, so the hanging write still counts.
        QCOMPARE(tracked->running(), 1);
    }

    void eachWaiterHasItsOwnLimit()
    {
        auto slow = std::make_shared<fixtures::SlowStore>(150ms);
        auto tracked = std::make_shared<TrackedStore>(slow);
        start(tracked->write(QStringLiteral("shields"), QStringLiteral("[]")));
        // The write takes 150 ms, between the two limits of 20 ms and 5 s, so one waiter must hear
        // false and the other true for the same call.
        std::optional<bool> impatient, patient;
        tracked->whenSettled(20ms, [&impatient](bool s) { impatient = s; });
        tracked->whenSettled(5s, [&patient](bool s) { patient = s; });
        QTRY_VERIFY(impatient.has_value());
        QCOMPARE(*impatient, false);
        QVERIFY(!patient);  // the shorter limit ends only its own wait
        QTRY_VERIFY(patient.has_value());
        QCOMPARE(*patient, true);
    }

    void passesValuesThrough()
    {
        auto slow = std::make_shared<fixtures::SlowStore>(1ms);
        TrackedStore tracked(slow);
        testnet::await(tracked.write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(testnet::await(tracked.read(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("v")));
        testnet::await(tracked.remove(QStringLiteral("k")));
        // A removed key reads as an empty optional, which differs from a stored empty string.
        QCOMPARE(testnet::await(tracked.read(QStringLiteral("k"))), std::optional<QString>());
    }
};

QTEST_GUILESS_MAIN(TrackedStoreTest)
#include "test_tracked_store.moc"
