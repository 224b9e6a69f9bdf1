// Moving the pairings of a run that started in memory into the secure store once it answers.

#include "alerts/seal.h"
#include "base/errors.h"
#include "platform/memory_store.h"
#include "store/shield_store.h"
#include "store/store_migration.h"
#include "task_wait.h"

#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTimer>

using namespace std::chrono_literals;

namespace {

// Fills a store that lives in memory, moves it into a second store and checks that no pairing, key
// or other entry is lost on the way, also when the move fails or memory changes meanwhile.
// MemoryRun is the source and TargetStore the destination, which can refuse, alter or delay an
// operation; both end in a MemoryStore whose entries can be compared whole. The tests read back
// through run.store, which goes through the fallback and so shows which side is live. The last two
// tests drive the same move through SecureStoreRecovery, which asks for a store until it gets one.
Shield pairing(const QString &n, const QString &key = QStringLiteral("bearer"))
{
    return Shield(QStringLiteral("https://s%1.example#dev%1").arg(n), QStringLiteral("https://s%1.example").arg(n),
                  QStringLiteral("Shop %1").arg(n), QStringLiteral("inst-%1").arg(n), QStringLiteral("dev%1").arg(n),
                  key);
}

// A store that can be told to fail one operation, to change what it keeps, or to take its time.
class TargetStore : public SecureKeyValue {
public:
    MemoryStore memory;
    // Compared with the whole operation text, and it stays set: the operation fails each time
    // until a test clears it.
    QString failOn;          // "write <key>", "read <key>" or "delete <key>"
    // Works once: the first matching write clears it, so a later write of the same key, such as
    // one putting an old value back, is kept intact.
    QString garbleKey;       // the next write to this key keeps something else
    std::chrono::milliseconds delay{0};
    std::function<void()> onWrite;  // runs before each write (once the delay passed)
    // Holds the attempts in order, refused ones included, because step() logs before it throws.
    QStringList log;

    // The key is taken by value, so it lives in the coroutine's frame and survives the wait in
    // step().
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_await step(QStringLiteral("read ") + key);
        co_return co_await memory.read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        co_await step(QStringLiteral("write ") + key);
        if (onWrite)
            onWrite();
        // The write still succeeds, with "tok-a" kept as "tok-a?", so only reading the value back
        // can reveal the change.
        if (key == garbleKey) {
            garbleKey.clear();
            value += QLatin1Char('?');
        }
        co_await memory.write(key, value);
    }
    QCoro::Task<void> remove(QString key) override
    {
        co_await step(QStringLiteral("delete ") + key);
        co_await memory.remove(key);
    }

private:
    // Runs ahead of each operation and is awaited before memory is touched, so a refused write or
    // delete leaves the entries unchanged.
    QCoro::Task<void> step(QString op)
    {
        log.append(op);
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        if (op == failOn)
            throw PlatformError(QStringLiteral("refused: ") + op);
    }
};

// The member order matters: fallback is built from memory and store from fallback. The tests keep
// their own pointer to memory so they can still look at it after the fallback has switched away.
struct MemoryRun {
    std::shared_ptr<MemoryStore> memory = std::make_shared<MemoryStore>();
    std::shared_ptr<FallbackStore> fallback = std::make_shared<FallbackStore>(memory);
    ShieldStore store{fallback};
    QMap<QString, DeviceKeyPair> keys;

    // Makes a fresh key for each call and remembers it by shield id, so that a test can later
    // check that the seed read back is the one stored here.
    void add(const Shield &s)
    {
        const DeviceKeyPair key = seal::generate();
        testnet::await(store.add(s, key));
        keys.insert(s.id(), key);
    }
};

// A target that already holds what an earlier run stored in it.
std::shared_ptr<TargetStore> targetWithEarlierRun(QMap<QString, DeviceKeyPair> &keys)
{
    auto target = std::make_shared<TargetStore>();
    // A separate ShieldStore writes straight to the target, without any fallback, as a run with a
    // working secure store would.
    ShieldStore earlier(target);
    for (const Shield &s : {pairing("old"), pairing("both", "old-bearer")}) {
        const DeviceKeyPair key = seal::generate();
        testnet::await(earlier.add(s, key));
        keys.insert(s.id(), key);
    }
    // An entry that is no pairing, written past the log; a move has to leave it alone.
    testnet::await(target->memory.write(QStringLiteral("analytics"), QStringLiteral("on")));
    // From here on the log holds only what the test itself causes.
    target->log.clear();
    return target;
}

}  // namespace

// The slots ending in _data supply the rows for the slot of the same name, which runs once per row
// with stores of its own.
class TestStoreMigration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void moveKeepsEveryPairingAndSeed();
    void moveIntoEmptyStore();
    void unreadableTargetListKept();
    void failedMoveLosesNothing_data();
    void failedMoveLosesNothing();
    void changesDuringMoveAreMoved_data();
    void changesDuringMoveAreMoved();
    void recoveryOffersOnceStoreAnswers();
    void recoveryAfterFailedMove();
};

// The pairing "both" exists on each side with a different bearer and key, so this covers merging
// as well as copying.
void TestStoreMigration::moveKeepsEveryPairingAndSeed()
{
    QMap<QString, DeviceKeyPair> earlierKeys;
    auto target = targetWithEarlierRun(earlierKeys);

    MemoryRun run;
    run.add(pairing("a"));
    run.add(pairing("both", "new-bearer"));
    run.add(pairing("b"));
    testnet::await(run.fallback->write(securekeys::pushToken(pairing("a").id()), QStringLiteral("tok-a")));
    const QMap<QString, QString> inMemory = run.memory->entries();

    if (const auto e = testnet::failure(run.fallback->moveTo(target)))
        QFAIL(qPrintable(describeException(e)));
    QVERIFY(!run.fallback->onMemory());

    // Earlier pairings stay first; the one made again in memory replaces its old record and key.
    const QList<Shield> expected{pairing("old"), pairing("a"), pairing("both", "new-bearer"), pairing("b")};
    // Read once from the target directly and once through the fallback: equal lists show that the
    // fallback now answers from the target.
    QCOMPARE(testnet::await(ShieldStore(target).all()), expected);
    QCOMPARE(testnet::await(run.store.all()), expected);
    QMap<QString, DeviceKeyPair> keys = earlierKeys;
    // Inserting a whole map replaces the values of shared ids, so "both" is expected with the key
    // made in memory.
    keys.insert(run.keys);
    for (const Shield &s : expected) {
        const auto key = testnet::await(run.store.keyFor(s.id()));
        QVERIFY2(key.has_value(), qPrintable(s.id()));
        QCOMPARE(key->seed, keys.value(s.id()).seed);
    }
    QCOMPARE(target->memory.entries().value(securekeys::pushToken(pairing("a").id())), QStringLiteral("tok-a"));
    QCOMPARE(target->memory.entries().value(QStringLiteral("analytics")), QStringLiteral("on"));
    // Every write was read back.
    for (const QString &op : target->log)
        if (op.startsWith(u"write "))
            QVERIFY2(target->log.indexOf(QStringLiteral("read ") + op.mid(6), target->log.indexOf(op)) > 0, qPrintable(op));
    // Memory is left as it was, and later changes go to the secure store only.
    QCOMPARE(run.memory->entries(), inMemory);
    run.add(pairing("c"));
    QCOMPARE(testnet::await(ShieldStore(target).all()).last(), pairing("c"));
    QCOMPARE(run.memory->entries(), inMemory);
}

void TestStoreMigration::moveIntoEmptyStore()
{
    MemoryRun run;
    run.add(pairing("a"));
    testnet::await(run.fallback->write(QStringLiteral("analytics"), QStringLiteral("on")));
    auto target = std::make_shared<TargetStore>();
    testnet::await(run.fallback->moveTo(target));
    // Comparing all entries shows that "analytics" moved along with the pairing and that the move
    // left no helper entry behind.
    QCOMPARE(target->memory.entries(), run.memory->entries());
}

// Two kinds of damage: text that stops in the middle of a record, and a list that parses but whose
// record has the number 5 as its id. Neither may be thrown away, and the moved pairing must be
// readable beside them.
void TestStoreMigration::unreadableTargetListKept()
{
    auto target = std::make_shared<TargetStore>();
    const QString damaged = QStringLiteral("[{\"id\":");
    const QString badRecord = QStringLiteral("{\"id\":5,\"url\":\"https://x\",\"key\":\"k\"}");
    for (const QString &stored : {damaged, QStringLiteral("[") + badRecord + QStringLiteral("]")}) {
        // A fresh MemoryStore on each pass, so nothing from the first kind of damage is left for
        // the second.
        target->memory = MemoryStore(QMap<QString, QString>{{QStringLiteral("shields"), stored}});
        MemoryRun run;
        run.add(pairing("a"));
        testnet::await(run.fallback->moveTo(target));
        const StoredPairings found = testnet::await(run.store.load());
        QCOMPARE(found.shields, QList<Shield>{pairing("a")});
        QVERIFY(found.damaged);
        // Text that cannot be parsed is set aside whole under its own key, while a bad record
        // stays first in the list with the moved pairing after the comma.
        if (stored == damaged)
            QCOMPARE(target->memory.entries().value(securekeys::setAside(1)), damaged);
        else
            QVERIFY(target->memory.entries().value(QStringLiteral("shields")).startsWith(QStringLiteral("[") + badRecord + QStringLiteral(",")));
    }
}

// Each row arms one fault, either a refused operation or a changed value, at a different step of
// the move.
void TestStoreMigration::failedMoveLosesNothing_data()
{
    QTest::addColumn<QString>("failOn");
    QTest::addColumn<QString>("garble");
    const QString seedB = securekeys::seed(pairing("b").id());
    QTest::newRow("the list cannot be read") << "read shields" << "";
    QTest::newRow("a seed cannot be written") << "write " + seedB << "";
    QTest::newRow("a seed cannot be read back") << "read " + seedB << "";
    QTest::newRow("the list cannot be written") << "write shields" << "";
    QTest::newRow("a seed comes back changed") << "" << seedB;
    QTest::newRow("the list comes back changed") << "" << "shields";
    QTest::newRow("the push token comes back changed") << "" << securekeys::pushToken(pairing("a").id());
}

void TestStoreMigration::failedMoveLosesNothing()
{
    QFETCH(QString, failOn);
    QFETCH(QString, garble);
    QMap<QString, DeviceKeyPair> earlierKeys;
    auto target = targetWithEarlierRun(earlierKeys);
    // Taken after the earlier run was stored and before any fault is armed; the rollback is
    // measured against this.
    const QMap<QString, QString> targetBefore = target->memory.entries();

    MemoryRun run;
    run.add(pairing("a"));
    run.add(pairing("b"));
    testnet::await(run.fallback->write(securekeys::pushToken(pairing("a").id()), QStringLiteral("tok-a")));
    const QMap<QString, QString> inMemory = run.memory->entries();

    target->failOn = failOn;
    target->garbleKey = garble;
    // failure() returns the exception, so a move that went through would give null and fail here.
    QVERIFY(testnet::failure(run.fallback->moveTo(target)));

    QVERIFY(run.fallback->onMemory());
    QCOMPARE(run.memory->entries(), inMemory);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(testnet::await(run.store.all()), (QList<Shield>{pairing("a"), pairing("b")}));
    for (const Shield &s : {pairing("a"), pairing("b")})
        QCOMPARE(testnet::await(run.store.keyFor(s.id()))->seed, run.keys.value(s.id()).seed);
    // The secure store is put back as it was.
    target->failOn.clear();
    // Equal maps mean that seeds, tokens and lists written before the fault are gone and replaced
    // values are back.
    QCOMPARE(target->memory.entries(), targetBefore);

    // It can be tried again, and then works.
    testnet::await(run.fallback->moveTo(target));
    // Memory holds no "both" in this test, so the target's old bearer stays, and the moved
    // pairings follow the earlier ones.
    QCOMPARE(testnet::await(run.store.all()), (QList<Shield>{pairing("old"), pairing("both", "old-bearer"),
                                                             pairing("a"), pairing("b")}));
}

void TestStoreMigration::changesDuringMoveAreMoved_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a pairing added") << "add";
    QTest::newRow("a pairing removed") << "remove";
    QTest::newRow("a push token written") << "token";
}

void TestStoreMigration::changesDuringMoveAreMoved()
{
    QFETCH(QString, change);
    MemoryRun run;
    run.add(pairing("a"));
    run.add(pairing("b"));
    auto target = std::make_shared<TargetStore>();
    // Makes every operation on the target suspend, so the move is spread over several turns of the
    // event loop.
    target->delay = 2ms;
    bool changed = false;
    const DeviceKeyPair keyC = seal::generate();
    target->onWrite = [&] {
        if (changed)
            return;
        // Set before the change starts, so that later writes of the same move skip it. The change
        // goes through failure(), which hands back an error instead of throwing it into the write
        // that is being copied.
        changed = true;
        // Another part of the program changes the memory while the move is copying.
        if (change == u"add")
            testnet::failure(run.store.add(pairing("c"), keyC));
        else if (change == u"remove")
            testnet::failure(run.store.remove(pairing("a").id()));
        else
            testnet::failure(run.fallback->write(QStringLiteral("pushtok:x"), QStringLiteral("tok")));
    };
    testnet::await(run.fallback->moveTo(target));
    QVERIFY(changed);
    // The callback refers to locals of this test, so it is dropped once the move is done.
    target->onWrite = {};

    // The secure store holds exactly what memory held when the switch happened.
    QCOMPARE(target->memory.entries(), run.memory->entries());
    // Equal entries could both lack the new pairing, so its key is looked up as well.
    if (change == u"add")
        QCOMPARE(testnet::await(run.store.keyFor(pairing("c").id()))->seed, keyC.seed);
    if (change == u"remove")
        QCOMPARE(testnet::await(run.store.all()), QList<Shield>{pairing("b")});
}

void TestStoreMigration::recoveryOffersOnceStoreAnswers()
{
    MemoryRun run;
    run.add(pairing("a"));
    auto target = std::make_shared<TargetStore>();
    int asked = 0;
    // The first two asks get an empty pointer and the third gets the target.
    int answerFrom = 3;
    SecureStoreRecovery recovery(
        run.fallback,
        [&]() -> QCoro::Task<std::shared_ptr<SecureKeyValue>> {
            ++asked;
            co_return asked >= answerFrom ? target : std::shared_ptr<SecureKeyValue>{};
        },
        5ms);
    // The spies are attached before the test waits for anything, so the first offer is counted.
    QSignalSpy offers(&recovery, &SecureStoreRecovery::canMoveChanged);
    QSignalSpy moved(&recovery, &SecureStoreRecovery::movedToSecureStore);
    QVERIFY(!recovery.canMove());
    QVERIFY(testnet::failure(recovery.move()));  // nothing to move to yet
    QVERIFY(run.fallback->onMemory());

    QTRY_VERIFY_WITH_TIMEOUT(recovery.canMove(), 5000);
    // Three asks but one signal: an empty answer announces nothing.
    QCOMPARE(offers.size(), 1);
    QCOMPARE(offers.first().first().toBool(), true);
    // Once found, it is not asked again.
    const int askedWhenFound = asked;
    // Six times the 5 ms interval, long enough for more asks to show.
    QTest::qWait(30);
    QCOMPARE(asked, askedWhenFound);
    QVERIFY(target->memory.entries().isEmpty());  // nothing moves before the user asks

    testnet::await(recovery.move());
    QVERIFY(recovery.moved());
    QVERIFY(!recovery.canMove());
    QCOMPARE(moved.size(), 1);
    // The offer is withdrawn with a signal too, so a listener sees true and then false.
    QCOMPARE(offers.last().first().toBool(), false);
    QCOMPARE(testnet::await(ShieldStore(target).all()), QList<Shield>{pairing("a")});
    QTest::qWait(30);
    QCOMPARE(asked, askedWhenFound);
}

// A failed move must withdraw the offer, leave the pairings in memory and start the asking again.
void TestStoreMigration::recoveryAfterFailedMove()
{
    MemoryRun run;
    run.add(pairing("a"));
    auto target = std::make_shared<TargetStore>();
    target->failOn = QStringLiteral("write shields");
    int asked = 0;
    SecureStoreRecovery recovery(
        run.fallback,
        [&]() -> QCoro::Task<std::shared_ptr<SecureKeyValue>> {
            ++asked;
            std::shared_ptr<SecureKeyValue> found = target;  // a copy: the test keeps its own
            co_return found;
        },
        5ms);
    QSignalSpy moved(&recovery, &SecureStoreRecovery::movedToSecureStore);
    QTRY_VERIFY_WITH_TIMEOUT(recovery.canMove(), 5000);
    QVERIFY(testnet::failure(recovery.move()));
    // The store found earlier is not kept after the failure; a new offer needs a new answer.
    QVERIFY(!recovery.canMove());
    QVERIFY(!recovery.moved());
    QCOMPARE(moved.size(), 0);
    QCOMPARE(testnet::await(run.store.all()), QList<Shield>{pairing("a")});

    // It is asked again and offered again; the second move works.
    const int askedAfterFailure = asked;
    target->failOn.clear();
    QTRY_VERIFY_WITH_TIMEOUT(recovery.canMove(), 5000);
    // A higher count proves that the second offer came from asking again and not from the first
    // answer.
    QVERIFY(asked > askedAfterFailure);
    testnet::await(recovery.move());
    QVERIFY(recovery.moved());
    QCOMPARE(testnet::await(ShieldStore(target).all()), QList<Shield>{pairing("a")});
}

// Runs with a QCoreApplication and no GUI. The moc output is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestStoreMigration)
#include "test_store_migration.moc"
