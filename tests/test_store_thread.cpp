// The secure store on its own thread: every call runs there and resumes its caller on the main
// thread, with the store's own results and errors; a real Secret Service answers from there.

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include "base/errors.h"
#include "https_server.h"
#include "platform/memory_store.h"
#include "platform/store_thread.h"
#include "task_wait.h"

using namespace std::chrono_literals;

namespace {

// A store that says where each call ran, and refuses one key.
class WatchedStore : public MemoryStore {
public:
    std::atomic<int> calls{0};
    std::atomic<QThread *> lastThread{nullptr};
    std::atomic<int> slowReads{0};
    QSemaphore slowGate;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        seen();
        if (key == QLatin1String("broken"))
            throw PlatformError(QStringLiteral("secure store: cannot read \"broken\""));
        if (key == QLatin1String("slow")) {
            ++slowReads;
            slowGate.acquire();  // holds the store's thread, as a slow keyring would
        }
        co_return co_await MemoryStore::read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        seen();
        co_await MemoryStore::write(key, value);
    }
    QCoro::Task<void> remove(QString key) override
    {
        seen();
        co_await MemoryStore::remove(key);
    }

private:
    void seen()
    {
        ++calls;
        lastThread = QThread::currentThread();
    }
};

}  // namespace

class TestStoreThread : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void callsRunOnTheStoreThread()
    {
        auto inner = std::make_shared<WatchedStore>();
        std::atomic<QThread *> openedOn{nullptr};
        StoreThread thread([inner, &openedOn]() -> QCoro::Task<OpenedSecureStore> {
            openedOn = QThread::currentThread();
            co_return OpenedSecureStore{inner, true, QStringLiteral("test")};
        });
        const OpenedSecureStore opened = testnet::await(thread.opened());
        QVERIFY(opened.ephemeral);
        QCOMPARE(opened.reason, QStringLiteral("test"));
        QVERIFY(opened.store != inner);  // the caller gets the forwarding store
        QVERIFY(openedOn.load() && openedOn.load() != QThread::currentThread());

        auto roundTrip = [](std::shared_ptr<SecureKeyValue> store) -> QCoro::Task<QStringList> {
            QStringList seen;
            co_await store->write(QStringLiteral("a"), QStringLiteral("1"));
            seen << (QThread::currentThread() == QCoreApplication::instance()->thread() ? u"main"_qs : u"other"_qs);
            co_await store->write(QStringLiteral("b"), QStringLiteral("2"));
            co_await store->remove(QStringLiteral("b"));
            seen << (co_await store->read(QStringLiteral("a"))).value_or(QStringLiteral("-"));
            seen << (co_await store->read(QStringLiteral("b"))).value_or(QStringLiteral("-"));
            seen << (QThread::currentThread() == QCoreApplication::instance()->thread() ? u"main"_qs : u"other"_qs);
            co_return seen;
        };
        QCOMPARE(testnet::await(roundTrip(opened.store)),
                 QStringList({u"main"_qs, u"1"_qs, u"-"_qs, u"main"_qs}));
        QCOMPARE(inner->calls.load(), 5);
        QCOMPARE(inner->lastThread.load(), openedOn.load());
        QCOMPARE(inner->entries(), (QMap<QString, QString>{{u"a"_qs, u"1"_qs}}));
    }

    void errorsReachTheCaller()
    {
        auto inner = std::make_shared<WatchedStore>();
        StoreThread thread([inner]() -> QCoro::Task<OpenedSecureStore> {
            co_return OpenedSecureStore{inner, false, {}};
        });
        const OpenedSecureStore opened = testnet::await(thread.opened());
        const std::exception_ptr failure = testnet::failure(opened.store->read(QStringLiteral("broken")));
        QCOMPARE(testnet::describeFailure(failure), QStringLiteral("AppError secure store: cannot read \"broken\""));
        // The store goes on working after a failed call.
        testnet::await(opened.store->write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(testnet::await(opened.store->read(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("v")));
    }

    void failedOpeningReachesTheCaller()
    {
        StoreThread thread([]() -> QCoro::Task<OpenedSecureStore> {
            throw PlatformError(QStringLiteral("no store at all"));
            co_return OpenedSecureStore{};
        });
        const std::exception_ptr failure = testnet::failure(thread.opened());
        QCOMPARE(testnet::describeFailure(failure), QStringLiteral("AppError no store at all"));
    }

    void callsAfterTheThreadEndedFail()
    {
        std::shared_ptr<SecureKeyValue> store;
        {
            StoreThread thread([]() -> QCoro::Task<OpenedSecureStore> {
                co_return OpenedSecureStore{std::make_shared<MemoryStore>(), true, {}};
            });
            store = testnet::await(thread.opened()).store;
        }
        const std::exception_ptr failure = testnet::failure(store->read(QStringLiteral("k")), 5s);
        QCOMPARE(testnet::describeFailure(failure), QStringLiteral("AppError secure store: closed"));
    }

    // Keys read ahead: the first read of each takes the early answer (no second call), later
    // reads ask again, and a change of the key before its first read is never hidden.
    void readAhead()
    {
        auto inner = std::make_shared<WatchedStore>();
        testnet::await(inner->write(u"consent"_qs, u"on"_qs));
        testnet::await(inner->write(u"list"_qs, u"[1]"_qs));
        testnet::await(inner->write(u"other"_qs, u"x"_qs));
        const int before = inner->calls.load();
        StoreThread thread([inner]() -> QCoro::Task<OpenedSecureStore> { co_return OpenedSecureStore{inner, false, {}}; },
                           {u"consent"_qs, u"list"_qs, u"missing"_qs, u"broken"_qs});
        const OpenedSecureStore opened = testnet::await(thread.opened());
        QTRY_COMPARE(inner->calls.load(), before + 4);  // the four early reads, on their own

        QCOMPARE(testnet::await(opened.store->read(u"consent"_qs)), std::optional<QString>(u"on"_qs));
        QCOMPARE(testnet::await(opened.store->read(u"missing"_qs)), std::nullopt);
        QCOMPARE(inner->calls.load(), before + 4);  // answered early
        QCOMPARE(testnet::await(opened.store->read(u"consent"_qs)), std::optional<QString>(u"on"_qs));
        QCOMPARE(inner->calls.load(), before + 5);  // the second read asks the store

        // Changed before its first read: the early answer is out of date.
        testnet::await(opened.store->write(u"list"_qs, u"[1,2]"_qs));
        QCOMPARE(testnet::await(opened.store->read(u"list"_qs)), std::optional<QString>(u"[1,2]"_qs));
        // A failed early read is asked again, and fails the way the store does.
        const std::exception_ptr failure = testnet::failure(opened.store->read(u"broken"_qs));
        QCOMPARE(testnet::describeFailure(failure), QStringLiteral("AppError secure store: cannot read \"broken\""));
        QCOMPARE(inner->calls.load(), before + 8);
        // Keys not asked ahead are read as usual.
        QCOMPARE(testnet::await(opened.store->read(u"other"_qs)), std::optional<QString>(u"x"_qs));
    }

    // Answered only once the opening and every read ahead have ended, so that nothing awaited
    // then would wait.
    void answeredOnceOpeningAndReadsAheadEnded()
    {
        auto inner = std::make_shared<WatchedStore>();
        auto openingGate = std::make_shared<QSemaphore>();
        StoreThread thread(
            [inner, openingGate]() -> QCoro::Task<OpenedSecureStore> {
                openingGate->acquire();
                co_return OpenedSecureStore{inner, false, {}};
            },
            {u"consent"_qs, u"slow"_qs});
        QVERIFY(!thread.answered());  // still opening
        openingGate->release();
        QTRY_COMPARE(inner->slowReads.load(), 1);
        QVERIFY(!thread.answered());  // opened, one read ahead still running
        inner->slowGate.release(2);  // a second read would not hang the test
        QTRY_VERIFY(thread.answered());
        const OpenedSecureStore opened = testnet::await(thread.opened());
        QCOMPARE(testnet::await(opened.store->read(u"slow"_qs)), std::nullopt);
        QCOMPARE(inner->slowReads.load(), 1);  // the early answer
    }

    void answeredWhenTheOpeningFailed()
    {
        StoreThread thread([]() -> QCoro::Task<OpenedSecureStore> {
            throw PlatformError(QStringLiteral("no keyring"));
            co_return OpenedSecureStore{};
        }, {u"consent"_qs});
        QTRY_VERIFY(thread.answered());
    }

    // The platform store as the program opens it: QtKeychain and the Secret Service client
    // answer from the store's thread.
    void platformStoreAnswersFromItsThread()
    {
        const QString service = QStringLiteral("Dunmarel-thread-test-%1").arg(QCoreApplication::applicationPid());
        StoreThread thread(SecureStoreOptions{service, 200ms});
        const OpenedSecureStore opened = testnet::await(thread.opened());
        if (opened.ephemeral)
            QSKIP(qPrintable(QStringLiteral("no platform store here: ") + opened.reason));
        const QString key = QStringLiteral("thread-check");
        testnet::await(opened.store->write(key, QStringLiteral("é ok")));
        QCOMPARE(testnet::await(opened.store->read(key)), std::optional<QString>(QStringLiteral("é ok")));
        testnet::await(opened.store->remove(key));
        QCOMPARE(testnet::await(opened.store->read(key)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestStoreThread)
#include "test_store_thread.moc"
