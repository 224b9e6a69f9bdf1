// Time limits and retry delays are never reached early: each one is measured against a clock
// over repeated waits, since a timer that may fire early only shows it at some phases.

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <functional>

#include "base/errors.h"
#include "base/timing.h"
#include "https_server.h"
#include "net/transport.h"
#include "shield/shield_api.h"
#include "task_wait.h"

using namespace std::chrono_literals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// An exchange that never moves: no head, no body, no end (until aborted).
class SilentReply : public HttpReply {
public:
    explicit SilentReply(bool head) : m_head(head) {}
    bool headReceived() const override { return m_head; }
    int status() const override { return 200; }
    QByteArray header(QByteArrayView) const override { return {}; }
    qint64 bytesAvailable() const override { return 0; }
    QByteArray read(qint64) override { return {}; }
    bool isFinished() const override { return m_aborted; }
    std::exception_ptr error() const override
    {
        return m_aborted ? std::make_exception_ptr(NetworkError(QStringLiteral("aborted"))) : nullptr;
    }
    void abort() override
    {
        m_aborted = true;
        Q_EMIT changed();
    }

private:
    bool m_head;
    bool m_aborted = false;
};

using Wait = std::function<QCoro::Task<void>(HttpReply &, std::chrono::milliseconds)>;

// How many times each limit is measured: enough waits to land on different timer phases.
constexpr int kRepeats = 8;

}  // namespace

class TestLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { HttpsServer::trust(); }

    // The waiting helpers every client uses: each limit ends the wait with TimeoutError, never
    // before its time, and not long after it.
    void waitsEndOnTime_data()
    {
        QTest::addColumn<bool>("head");
        QTest::addColumn<int>("kind");  // 0 head, 1 whole body, 2 idle stream
        QTest::addColumn<int>("limitMs");
        QTest::newRow("head limit") << false << 0 << 200;
        QTest::newRow("head limit, odd length") << false << 0 << 137;
        QTest::newRow("whole-answer limit") << true << 1 << 200;
        QTest::newRow("idle limit") << true << 2 << 200;
    }
    void waitsEndOnTime()
    {
        QFETCH(bool, head);
        QFETCH(int, kind);
        QFETCH(int, limitMs);
        const std::chrono::milliseconds limit(limitMs);
        for (int i = 0; i < kRepeats; ++i) {
            SilentReply reply(head);
            QElapsedTimer clock;  // started before the wait is: the task runs at once
            clock.start();
            QCoro::Task<void> wait = [](HttpReply &r, int k, std::chrono::milliseconds l) -> QCoro::Task<void> {
                if (k == 0)
                    co_await http::waitHead(r, l);
                else if (k == 1)
                    co_await http::readBody(r, l);
                else
                    co_await http::waitData(r, l);
            }(reply, kind, limit);
            const std::exception_ptr failure = testnet::failure(std::move(wait), 10s);
            const qint64 elapsedNs = clock.nsecsElapsed();
            QCOMPARE(testnet::describeFailure(failure), QStringLiteral("TimeoutError"));
            QVERIFY2(elapsedNs >= limitMs * 1'000'000LL,
                     qPrintable(QStringLiteral("run %1 ended after %2 ms").arg(i).arg(elapsedNs / 1e6)));
            QVERIFY2(elapsedNs < (limitMs + 2000) * 1'000'000LL, "the limit never fired");
            QVERIFY(reply.isFinished());  // the timed-out exchange is aborted
        }
    }

    // The shield client's head limit, over the network, with a server that never answers.
    void shieldHeadLimit()
    {
        HttpsServer server([](Exchange &) {});
        ShieldApi::Limits limits;
        limits.head = 200ms;
        ShieldApi api(server.base(), QStringLiteral("k"), limits);
        for (int i = 0; i < kRepeats; ++i) {
            QElapsedTimer clock;
            clock.start();
            const std::exception_ptr failure = testnet::failure(api.overview(), 10s);
            const qint64 elapsedNs = clock.nsecsElapsed();
            QVERIFY(failure);
            QCOMPARE(testnet::describeFailure(failure), QStringLiteral("TimeoutError"));
            QVERIFY2(elapsedNs >= 200'000'000LL,
                     qPrintable(QStringLiteral("run %1 ended after %2 ms").arg(i).arg(elapsedNs / 1e6)));
        }
    }

    // The delay before a retry.
    void sleepsAtLeast_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("200 ms") << 200;
        QTest::newRow("63 ms") << 63;
        QTest::newRow("nothing") << 0;
    }
    void sleepsAtLeast()
    {
        QFETCH(int, delayMs);
        for (int i = 0; i < kRepeats; ++i) {
            QElapsedTimer clock;
            clock.start();
            testnet::await(sleepAtLeast(std::chrono::milliseconds(delayMs)), 10s);
            const qint64 elapsedNs = clock.nsecsElapsed();
            QVERIFY2(elapsedNs >= delayMs * 1'000'000LL,
                     qPrintable(QStringLiteral("run %1 slept %2 ms").arg(i).arg(elapsedNs / 1e6)));
            QVERIFY(elapsedNs < (delayMs + 2000) * 1'000'000LL);
        }
    }
};

QTEST_GUILESS_MAIN(TestLimits)
#include "test_limits.moc"
