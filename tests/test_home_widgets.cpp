// Home-screen widgets, which only phones have: the refresh over a scripted widget bridge, and
// the background entry point through a scripted task scheduler, as the phone would run it.
#include "alerts/home_widgets.h"
#include "alerts/seal.h"
#include "base/errors.h"
#include "platform/memory_store.h"
#include "store/shield_store.h"
#include "task_wait.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

class RecordingWidgets : public HomeWidgetHost {
public:
    bool fail = false;
    QList<QList<HomeWidgetEntry>> published;
    QCoro::Task<void> publish(QList<HomeWidgetEntry> entries) override
    {
        if (fail)
            throw PlatformError(u"the widget bridge went away"_s);
        published << entries;
        co_return;
    }
};

// The phone's scheduler: keeps the handler and runs it when the test says.
class ScriptedScheduler : public BackgroundScheduler {
public:
    Handler handler;
    void setHandler(Handler h) override { handler = std::move(h); }
    bool run(const QString &task, const QVariantMap &input) { return testnet::await(handler(task, input)); }
};

// A secure store that cannot be read, as a keyring that is locked.
class LockedStore : public MemoryStore {
public:
    int reads = 0;
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        ++reads;
        throw PlatformError(u"the keyring is locked"_s);
        co_return std::nullopt;
    }
};

const Shield shop(u"https://shop.example#d1"_s, u"https://shop.example"_s, u"Boutique"_s, {}, u"d1"_s, u"k1"_s);
const Shield corvel(u"https://cloud.example#d2"_s, u"https://cloud.example"_s, u"Corvel"_s, {}, u"d2"_s, u"k2"_s,
                    u"cloud"_s);

std::shared_ptr<ShieldStore> pairedStore()
{
    auto store = std::make_shared<ShieldStore>(std::make_shared<MemoryStore>());
    testnet::await(store->add(shop, seal::generate()));
    testnet::await(store->add(corvel, seal::generate()));
    return store;
}

const QList<HomeWidgetEntry> both{{shop.id(), u"Boutique"_s, false}, {corvel.id(), u"Corvel"_s, true}};

}  // namespace

class TestHomeWidgets : public QObject {
    Q_OBJECT

private slots:
    void refreshPublishesThePairings();
    void withoutBridgeNothingIsRead();
    void everyTaskRefreshesAndSucceeds_data();
    void everyTaskRefreshesAndSucceeds();
    void failuresStillReportSuccess_data();
    void failuresStillReportSuccess();
};

void TestHomeWidgets::refreshPublishesThePairings()
{
    auto store = pairedStore();
    RecordingWidgets widgets;
    testnet::await(refreshHomeWidgets(*store, &widgets));
    QCOMPARE(widgets.published, (QList<QList<HomeWidgetEntry>>{both}));
    // A failing bridge is the caller's to ignore: it is raised, not swallowed here.
    widgets.fail = true;
    QVERIFY_THROWS_EXCEPTION(PlatformError, testnet::await(refreshHomeWidgets(*store, &widgets)));
}

// The desktop has no bridge: the refresh ends at once and never touches the store.
void TestHomeWidgets::withoutBridgeNothingIsRead()
{
    auto locked = std::make_shared<LockedStore>();
    ShieldStore store(locked);
    testnet::await(refreshHomeWidgets(store, nullptr));
    QCOMPARE(locked->reads, 0);
}

void TestHomeWidgets::everyTaskRefreshesAndSucceeds_data()
{
    QTest::addColumn<QString>("task");
    QTest::addColumn<QVariantMap>("input");
    QTest::newRow("periodic") << u"widgets-refresh"_s << QVariantMap{};
    QTest::newRow("any name, any input") << u"something else"_s << QVariantMap{{u"x"_s, 1}};
}

void TestHomeWidgets::everyTaskRefreshesAndSucceeds()
{
    QFETCH(QString, task);
    QFETCH(QVariantMap, input);
    ScriptedScheduler scheduler;
    auto widgets = std::make_shared<RecordingWidgets>();
    int stores = 0;
    widgetsDispatcher(
        scheduler,
        [&]() -> QCoro::Task<std::shared_ptr<ShieldStore>> {
            ++stores;  // a store of the task's own, in its own process
            co_return pairedStore();
        },
        widgets);
    QVERIFY(scheduler.handler);
    QVERIFY(scheduler.run(task, input));
    QCOMPARE(stores, 1);
    QCOMPARE(widgets->published, (QList<QList<HomeWidgetEntry>>{both}));
}

void TestHomeWidgets::failuresStillReportSuccess_data()
{
    QTest::addColumn<int>("failure");  // 0 the store cannot be made, 1 it cannot be read, 2 the bridge fails
    QTest::newRow("no store") << 0;
    QTest::newRow("locked store") << 1;
    QTest::newRow("bridge gone") << 2;
}

void TestHomeWidgets::failuresStillReportSuccess()
{
    QFETCH(int, failure);
    ScriptedScheduler scheduler;
    auto widgets = std::make_shared<RecordingWidgets>();
    widgets->fail = failure == 2;
    widgetsDispatcher(
        scheduler,
        [failure]() -> QCoro::Task<std::shared_ptr<ShieldStore>> {
            if (failure == 0)
                throw PlatformError(u"no platform bindings"_s);
            if (failure == 1)
                co_return std::make_shared<ShieldStore>(std::make_shared<LockedStore>());
            co_return pairedStore();
        },
        widgets);
    QVERIFY(scheduler.run(u"widgets-refresh"_s, {}));
    QVERIFY(widgets->published.isEmpty());
}

QTEST_GUILESS_MAIN(TestHomeWidgets)
#include "test_home_widgets.moc"
