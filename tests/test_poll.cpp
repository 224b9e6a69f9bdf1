// The periodic loader: what it keeps, what it shows, and which of several loads wins.

#include <QCoro/QCoroTimer>
#include <QTest>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "base/app_events.h"
#include "base/errors.h"
#include "https_server.h"
#include "shield/poll.h"

using namespace std::chrono_literals;

namespace {

// One scripted load: after `delay`, a value or a failure.
struct Step {
    int delayMs = 0;
    int value = 0;
    int status = 0;  // non-zero: fail with ApiException(status)
};

// Loads that follow a script, one step per load started (the last step repeats).
struct Script {
    QList<Step> steps;
    int started = 0;
    int finished = 0;

    Poll::Load load()
    {
        return [this]() -> QCoro::Task<std::any> {
            const Step step = steps.value(std::min<qsizetype>(started, steps.size() - 1));
            ++started;
            if (step.delayMs > 0)
                co_await QCoro::sleepFor(std::chrono::milliseconds(step.delayMs));
            ++finished;
            if (step.status != 0)
                throw ApiException(step.status, QStringLiteral("Erreur %1").arg(step.status));
            co_return std::any(step.value);
        };
    }
};

struct Sink {
    QList<int> statuses;
    Poll::ErrorSink fn()
    {
        return [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const ApiException &api) {
                statuses.append(api.status());
            } catch (...) {
                statuses.append(-1);
            }
        };
    }
};

int valueOf(const Poll &poll) { return poll.get<int>() ? *poll.get<int>() : -1; }

// A period no test reaches on its own.
constexpr auto kLong = std::chrono::milliseconds(60'000);

}  // namespace

class TestPoll : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row runs its loads one after the other; "shown" is what a view built over the
    // loader shows after the last one, "value" the value it shows (-1: none).
    void keepsValueAcrossFailures_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<Poll::Display>("shown");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("errorStored");
        QTest::addColumn<int>("sunk");

        QTest::newRow("one success") << QList<Step>{{0, 7, 0}} << Poll::Display::Value << 7 << false << 0;
        QTest::newRow("only failures") << QList<Step>{{0, 0, 500}, {0, 0, 503}} << Poll::Display::Failed << -1 << true
                                       << 2;
        QTest::newRow("failure after a value keeps it")
            << QList<Step>{{0, 4, 0}, {0, 0, 500}} << Poll::Display::Value << 4 << true << 1;
        QTest::newRow("success after failures clears the error")
            << QList<Step>{{0, 0, 500}, {0, 9, 0}} << Poll::Display::Value << 9 << false << 1;
        QTest::newRow("newest value replaces the older")
            << QList<Step>{{0, 1, 0}, {0, 0, 401}, {0, 2, 0}} << Poll::Display::Value << 2 << false << 1;
    }
    void keepsValueAcrossFailures()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(Poll::Display, shown);
        QFETCH(int, value);
        QFETCH(bool, errorStored);
        QFETCH(int, sunk);

        Script script{steps};
        Sink sink;
        Poll poll(script.load(), sink.fn(), kLong);
        QCOMPARE(poll.display(), Poll::Display::Waiting);
        for (qsizetype i = 0; i < steps.size(); ++i)
            testnet::await(poll.refresh());
        QCOMPARE(poll.display(), shown);
        QCOMPARE(valueOf(poll), value);
        QCOMPARE(bool(poll.error()), errorStored);
        QCOMPARE(sink.statuses.size(), sunk);
    }

    void refreshEndsWhenItsLoadEnds_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("success") << 0;
        QTest::newRow("failure") << 500;
    }
    void refreshEndsWhenItsLoadEnds()
    {
        QFETCH(int, status);
        Script script{{{30, 5, status}}};
        Sink sink;
        Poll poll(script.load(), sink.fn(), kLong);
        testnet::await(poll.refresh());  // never throws: the error went to the sink
        QCOMPARE(script.finished, 1);
        QCOMPARE(poll.running(), 0);
        QCOMPARE(poll.display(), status ? Poll::Display::Failed : Poll::Display::Value);
    }

    // Two loads overlap: the one that finishes last decides, whatever order they started in.
    void lastFinisherWins_data()
    {
        QTest::addColumn<int>("firstDelay");
        QTest::addColumn<int>("secondDelay");
        QTest::addColumn<int>("expected");
        QTest::newRow("first is slower") << 80 << 10 << 1;
        QTest::newRow("second is slower") << 10 << 80 << 2;
    }
    void lastFinisherWins()
    {
        QFETCH(int, firstDelay);
        QFETCH(int, secondDelay);
        QFETCH(int, expected);
        Script script{{{firstDelay, 1, 0}, {secondDelay, 2, 0}}};
        Poll poll(script.load(), {}, kLong);
        QList<int> seen;
        connect(&poll, &Poll::changed, &poll, [&] { seen.append(valueOf(poll)); });
        poll.reload();
        poll.reload();
        QCOMPARE(poll.running(), 2);  // not serialised
        QTRY_COMPARE(script.finished, 2);
        QCOMPARE(valueOf(poll), expected);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.last(), expected);
    }

    // A new key forgets the old value and error, and a load of the old key that ends later is
    // dropped; the same key changes nothing.
    void newKeyRestarts()
    {
        Script oldKey{{{0, 1, 0}, {120, 11, 0}}};
        Script newKey{{{20, 2, 0}}};
        Sink sink;
        Poll poll(oldKey.load(), sink.fn(), kLong);
        poll.setKey(QStringLiteral("1h"), oldKey.load());
        poll.start();
        QTRY_COMPARE(valueOf(poll), 1);
        poll.reload();  // the slow one, still running when the key changes
        QCOMPARE(poll.running(), 1);

        poll.setKey(QStringLiteral("1h"), newKey.load());  // same key: nothing moves
        QCOMPARE(valueOf(poll), 1);
        QCOMPARE(newKey.started, 0);

        poll.setKey(QStringLiteral("6h"), newKey.load());
        QCOMPARE(poll.display(), Poll::Display::Waiting);
        QCOMPARE(newKey.started, 1);  // started afresh at once
        QTRY_COMPARE(valueOf(poll), 2);
        QTRY_COMPARE(oldKey.finished, 2);
        QCOMPARE(valueOf(poll), 2);  // the late answer of "1h" did not come back
        QCOMPARE(poll.key(), QStringLiteral("6h"));
    }

    // An old key's failure still reaches the sink (a 401 means revoked whenever it comes),
    // but is not stored under the new key.
    void oldKeyFailureReachesSinkOnly()
    {
        Script oldKey{{{60, 0, 401}}};
        Script newKey{{{0, 3, 0}}};
        Sink sink;
        Poll poll(oldKey.load(), sink.fn(), kLong);
        poll.start();
        poll.setKey(QStringLiteral("b"), newKey.load());
        QTRY_COMPARE(oldKey.finished, 1);
        QTRY_COMPARE(sink.statuses, QList<int>{401});
        QCOMPARE(poll.display(), Poll::Display::Value);
        QVERIFY(!poll.error());
    }

    void periodAndRefreshNowStartLoads()
    {
        Script script{{{0, 1, 0}}};
        auto poll = std::make_unique<Poll>(script.load(), Poll::ErrorSink{}, 40ms);
        QCOMPARE(script.started, 0);  // nothing before start()
        poll->start();
        QCOMPARE(script.started, 1);  // the first load at once
        QTRY_VERIFY_WITH_TIMEOUT(script.started >= 3, 2000);

        auto slow = std::make_unique<Poll>(script.load(), Poll::ErrorSink{}, kLong);
        slow->start();
        const int before = script.started;
        requestRefresh();
        QCOMPARE(script.started, before + 2);  // both loaders listen

        poll.reset();
        slow.reset();
        const int after = script.started;
        requestRefresh();
        testnet::spin(120ms);
        QCOMPARE(script.started, after);  // a discarded loader neither ticks nor listens
    }

    // A loader destroyed while its load runs does not touch anything when the load ends.
    void destroyedDuringLoad()
    {
        Script script{{{40, 1, 500}}};
        Sink sink;
        auto poll = std::make_unique<Poll>(script.load(), sink.fn(), kLong);
        poll->start();
        poll.reset();
        QTRY_COMPARE(script.finished, 1);
        QCOMPARE(sink.statuses, QList<int>{500});
    }

    void missingLoadIsAFailure()
    {
        Sink sink;
        Poll poll(Poll::Load{}, sink.fn(), kLong);
        testnet::await(poll.refresh());
        QCOMPARE(poll.display(), Poll::Display::Failed);
        QCOMPARE(sink.statuses, QList<int>{-1});
    }
};

QTEST_GUILESS_MAIN(TestPoll)
#include "test_poll.moc"
