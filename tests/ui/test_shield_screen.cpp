// The shield screen: layout rules, the live feed, revocation and the pictures; against the demo
// shield, a scripted transport and a loopback HTTPS server.
// With DUNMAREL_RENDER_DIR set, the screen is also written there as PNG pictures.

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>

#include "base/errors.h"
#include "base/lang.h"
#include "demo/demo.h"
#include "https_server.h"
#include "shield/shield_api.h"
#include "shield/shield_controls.h"
#include "shield_fakes.h"
#include "ui/alerts/alerts_view.h"
#include "ui/incidents/incident_card.h"
#include "ui/kit/kit.h"
#include "ui/navigation.h"
#include "ui/shield/revoked_view.h"
#include "ui/shield/shield_screen.h"
#include "ui/shield/shield_views.h"

using namespace std::chrono_literals;
using namespace Ost;
using namespace shieldfakes;

// Checks the shield screen from its plain rules up to the running widget, as Qt Test slots in
// which a _data function feeds table rows to the slot of the same name. The first tests call free
// functions and a bare feed with the time passed in, so they need no waiting. The later ones build
// a real ShieldScreen on the demo registry, on a scripted transport or on a loopback HTTPS server.
// Data reaches those screens through the event loop, so the QTRY macros wait for it, while a plain
// QCOMPARE marks what must already hold. The slots share one in-memory secure store and the theme
// singleton, so the picture tests put the light theme back at their end.
class TestShieldScreen : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryStore> m_secure = std::make_shared<MemoryStore>();
    // Declared after m_secure because members are initialised in declaration order and this one
    // takes the pointer. Holding both lets a test write raw values into m_secure and then see the
    // effect through the store.
    ShieldStore m_store{m_secure};

private Q_SLOTS:
    // Qt Test runs this slot once, before the other tests, so the theme and the HTTPS setup are in
    // place before a widget or a connection exists.
    void initTestCase()
    {
        initThemeFixed(Brightness::Light);
        testnet::HttpsServer::trust();
    }

    // ---- Pure rules

    void layoutChoice_data()
    {
        // The widths come in pairs on each side of a limit: 840 and 839 divide wide from rail, 600
        // and 599 divide rail from bottom bar. Without revocation exactly one of the three flags
        // is true; with it all three are false, whatever the width.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("rail");
        QTest::addColumn<bool>("bar");
        QTest::newRow("1400") << 1400 << false << true << false << false;
        QTest::newRow("840 is wide") << 840 << false << true << false << false;
        QTest::newRow("839 is narrow with a rail") << 839 << false << false << true << false;
        QTest::newRow("600 keeps the rail") << 600 << false << false << true << false;
        QTest::newRow("599 has the bottom bar") << 599 << false << false << false << true;
        QTest::newRow("320") << 320 << false << false << false << true;
        QTest::newRow("revoked wide window") << 1400 << true << false << false << false;
        QTest::newRow("revoked narrow window") << 400 << true << false << false << false;
    }
    // QFETCH finds a column by the variable's name, so the names and types here must match those
    // added in the _data function. The parentheses round the expected value keep the commas inside
    // its braces from splitting the macro's arguments.
    void layoutChoice()
    {
        QFETCH(int, width);
        QFETCH(bool, revoked);
        QFETCH(bool, wide);
        QFETCH(bool, rail);
        QFETCH(bool, bar);
        QCOMPARE(shieldLayoutFor(width, revoked), (ShieldLayoutChoice{wide, rail, bar}));
    }

    // The narrow layout has five tabs and the side panel six items in another order, so the
    // mapping is not the identity: tab 3 goes to item 1 and tab 4 to item 5. The map has no item
    // of its own and shares item 0 with the summary.
    void tabRules_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("clamped");
        QTest::addColumn<int>("sideItem");
        QTest::addColumn<QString>("screenName");
        QTest::newRow("summary") << 0 << 0 << 0 << "resume";
        QTest::newRow("map") << 1 << 1 << 0 << "carte";
        QTest::newRow("attackers") << 2 << 2 << 2 << "attaquants";
        QTest::newRow("live") << 3 << 3 << 1 << "direct";
        QTest::newRow("alerts") << 4 << 4 << 5 << "alertes";
        QTest::newRow("7 is clamped") << 7 << 4 << 5 << "alertes";
        QTest::newRow("negative is clamped") << -3 << 0 << 0 << "resume";
    }
    // Both clampShieldTab and sideItemForTab get the raw tab, so the mapping has to cope with
    // out-of-range input by itself: 7 gives item 5, just as 4 does. Only tabScreenName is given
    // the clamped value.
    void tabRules()
    {
        QFETCH(int, tab);
        QFETCH(int, clamped);
        QFETCH(int, sideItem);
        QFETCH(QString, screenName);
        QCOMPARE(clampShieldTab(tab), clamped);
        QCOMPARE(sideItemForTab(tab), sideItem);
        QCOMPARE(tabScreenName(clamped), screenName);
    }

    void statusText_data()
    {
        QTest::addColumn<bool>("demo");
        QTest::addColumn<bool>("live");
        QTest::addColumn<QString>("text");
        // The two demo rows expect the same text, so the demo flag wins over the live flag.
        // Without demo, live alone chooses between the connected and the connecting text.
        QTest::newRow("demo, not live") << true << false << QString::fromUtf8("démonstration · données fictives");
        QTest::newRow("demo, live") << true << true << QString::fromUtf8("démonstration · données fictives");
        QTest::newRow("live") << false << true << "en direct";
        QTest::newRow("connecting") << false << false << QString::fromUtf8("connexion…");
    }
    void statusText()
    {
        QFETCH(bool, demo);
        QFETCH(bool, live);
        QFETCH(QString, text);
        QCOMPARE(shieldStatusText(demo, live), text);
    }

    void sideItems_data()
    {
        // The last three columns hold one entry per side item, in panel order, so position 3 is
        // the incidents item and position 4 the one that shows approvals to validate. An empty
        // badge means that no badge is shown.
        QTest::addColumn<int>("events");
        QTest::addColumn<QJsonObject>("overview");
        QTest::addColumn<QJsonObject>("incidents");  // {} : none
        QTest::addColumn<QJsonObject>("approvals");  // {} : none
        QTest::addColumn<int>("nets");
        QTest::addColumn<QStringList>("badges");
        QTest::addColumn<QList<bool>>("alerts");
        QTest::addColumn<QList<bool>>("hidden");

        const QList<bool> no6{false, false, false, false, false, false};
        QTest::newRow("nothing loaded") << 0 << QJsonObject() << QJsonObject() << QJsonObject() << 0
                                        << QStringList{"", "", "", "", "", ""} << no6
                                        << QList<bool>{false, false, false, true, true, false};
        // The event count is grouped with a narrow no-break space (U+202F), so a normal space
        // would fail the comparison. One open incident takes the singular "1 ouvert", and with
        // none late its badge raises no alert. Item 4 stays hidden because there are neither
        // approvals nor networks.
        QTest::newRow("counts and one open incident")
            << 1234 << QJsonObject{{"actors", 20}} << QJsonObject{{"enabled", true}, {"open", 1}, {"late", 0}}
            << QJsonObject() << 0
            << QStringList{"", QString::fromUtf8("1\u202F234"), "20", "1 ouvert", "", ""} << no6
            << QList<bool>{false, false, false, false, true, false};
        // Zero actors gives an empty badge, not "0". Of the three approvals only the two pending
        // ones count, hence "2 à valider". Here one incident is late, and both badges are alerts.
        QTest::newRow("two open, one late, pending approvals")
            << 0 << QJsonObject{{"actors", 0}} << QJsonObject{{"enabled", true}, {"open", 2}, {"late", 1}}
            << QJsonObject{{"enabled", true},
                           {"items", QJsonArray{QJsonObject{{"status", "pending"}}, QJsonObject{{"status", "pending"}},
                                                QJsonObject{{"status", "done"}}}}}
            << 0 << QStringList{"", "", "", "2 ouverts", QString::fromUtf8("2 à valider"), ""}
            << QList<bool>{false, false, false, true, true, false} << QList<bool>{false, false, false, false, false, false};
        // The enabled flag beats the count: three incidents are open, yet item 3 is hidden and has
        // no badge. One internal network is enough to show item 4 without any approvals.
        QTest::newRow("register switched off, one network")
            << 0 << QJsonObject() << QJsonObject{{"enabled", false}, {"open", 3}} << QJsonObject() << 1
            << QStringList{"", "", "", "", "", ""} << no6 << QList<bool>{false, false, false, true, false, false};
        // Approvals that are present but switched off hide item 4 just as absent ones do, since
        // there is no network either to keep it visible.
        QTest::newRow("approvals off and nothing else")
            << 0 << QJsonObject() << QJsonObject() << QJsonObject{{"enabled", false}} << 0
            << QStringList{"", "", "", "", "", ""} << no6 << QList<bool>{false, false, false, true, true, false};
    }
    // Turns the row's JSON into the optional values that shieldSideItems takes, then splits the
    // items into three parallel lists. Comparing whole lists checks the content and the position
    // of each entry at once.
    void sideItems()
    {
        QFETCH(int, events);
        QFETCH(QJsonObject, overview);
        QFETCH(QJsonObject, incidents);
        QFETCH(QJsonObject, approvals);
        QFETCH(int, nets);
        QFETCH(QStringList, badges);
        QFETCH(QList<bool>, alerts);
        QFETCH(QList<bool>, hidden);

        // Both stay empty in the "nothing loaded" row, which covers the state before the first
        // answer. An empty JSON object stands for absent data here, so it is never passed on as an
        // empty overview or register.
        std::optional<Overview> o;
        std::optional<ShieldControls> c;
        if (!overview.isEmpty())
            o = Overview(overview);
        // One non-empty input is enough to create the controls, and the parts without input keep
        // their defaults. That gives the mixed case of controls that are loaded but have no
        // incident register, as in the "approvals off" row.
        if (!incidents.isEmpty() || !approvals.isEmpty() || nets > 0 || !overview.isEmpty()) {
            c = ShieldControls{};
            if (!incidents.isEmpty())
                c->incidents = IncidentRegister(incidents);
            if (!approvals.isEmpty())
                c->approvals = Approvals(approvals);
            for (int i = 0; i < nets; ++i)
                c->internalNets << InternalNet(QJsonObject{{"name", "bureau"}});
        }
        const QList<NavItem> items = shieldSideItems(events, o, c);
        QCOMPARE(items.size(), 6);
        QStringList gotBadges;
        QList<bool> gotAlerts, gotHidden;
        for (const NavItem &i : items) {
            gotBadges << i.badge;
            gotAlerts << i.badgeAlert;
            gotHidden << i.hidden;
        }
        QCOMPARE(gotBadges, badges);
        QCOMPARE(gotAlerts, alerts);
        QCOMPARE(gotHidden, hidden);
    }

    // ---- Live feed

    void pulses_data()
    {
        // A pulse needs a strong event and a non-empty country, and the rows drop one condition at
        // a time. The hot column is read only when a pulse is expected, so its value in the zero
        // rows has no effect.
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<int>("pulses");
        QTest::addColumn<bool>("hot");
        QTest::newRow("medium signal") << QJsonObject{{"kind", "signal"}, {"severity", "medium"}, {"country", "DE"}} << 1
                                       << false;
        QTest::newRow("critical signal is hot")
            << QJsonObject{{"kind", "signal"}, {"severity", "critical"}, {"country", "DE"}} << 1 << true;
        QTest::newRow("blocking ban is hot")
            << QJsonObject{{"kind", "ban"}, {"action", "block"}, {"country", "US"}} << 1 << true;
        QTest::newRow("empty country") << QJsonObject{{"kind", "signal"}, {"severity", "high"}, {"country", ""}} << 0
                                       << false;
        QTest::newRow("no country") << QJsonObject{{"kind", "signal"}, {"severity", "high"}} << 0 << false;
        QTest::newRow("low signal is not strong")
            << QJsonObject{{"kind", "signal"}, {"severity", "low"}, {"country", "FR"}} << 0 << false;
        // Has the same action as the blocking ban above and also a country, yet gives no pulse, so
        // the kind of event decides and not the action alone.
        QTest::newRow("decision is not strong")
            << QJsonObject{{"kind", "decision"}, {"action", "block"}, {"country", "FR"}} << 0 << false;
    }
    // Each event must enter the event list, even when it gives no pulse. The time is an argument
    // of addLive, which lets the test compare the pulse's time exactly instead of within a
    // tolerance.
    void pulses()
    {
        QFETCH(QJsonObject, event);
        QFETCH(int, pulses);
        QFETCH(bool, hot);
        ShieldFeed feed;
        const QDateTime now = QDateTime::currentDateTime();
        feed.addLive(ShieldEvent(event), now);
        QCOMPARE(feed.events().size(), 1);
        QCOMPARE(feed.pulses()->size(), pulses);
        // The guard keeps first() from being called on an empty list in the rows that expect no
        // pulse.
        if (pulses) {
            QCOMPARE(feed.pulses()->first().hot, hot);
            QCOMPARE(feed.pulses()->first().at, now);
            QCOMPARE(feed.pulses()->first().country, event.value("country").toString());
        }
    }

    // Old pulses go only when a new one is added, and only past 1.7 s.
    void oldPulsesDropped()
    {
        ShieldFeed feed;
        const QDateTime t0 = QDateTime::currentDateTime();
        const ShieldEvent strong(QJsonObject{{"kind", "signal"}, {"severity", "high"}, {"country", "DE"}});
        const ShieldEvent weak(QJsonObject{{"kind", "signal"}, {"severity", "low"}, {"country", "DE"}});
        // The pointer is taken once, before any event, and used for all later checks. The feed
        // therefore has to change this list in place; replacing it with a new one would leave the
        // holder with stale pulses.
        const auto pulses = feed.pulses();  // the shared list the map reads
        feed.addLive(strong, t0);
        feed.addLive(strong, t0.addMSecs(1000));
        // At 5000 ms both pulses are far past the limit, so a weak event that pruned would leave
        // none. The next call goes back to 1700 ms, which works because the weak event changed
        // nothing in the pulse list.
        feed.addLive(weak, t0.addMSecs(5000));
        QCOMPARE(pulses->size(), 2);  // a weak event removes nothing
        feed.addLive(strong, t0.addMSecs(1700));
        QCOMPARE(pulses->size(), 3);  // exactly 1.7 s old stays
        feed.addLive(strong, t0.addMSecs(2800));
        QCOMPARE(pulses->size(), 2);  // 2.8 s and 1.8 s old go; 1.1 s old and the new one stay
        // The pulses are kept oldest first, so after pruning the one from 1700 ms leads and the
        // one from 2800 ms follows.
        QCOMPARE(pulses->first().at, t0.addMSecs(1700));
    }

    // The limit of 300 is applied by addLive, not by addInitial. After the live event the list
    // holds that event and the 299 newest of the batch, 399 down to 101, so 101 is the last title.
    void eventCaps()
    {
        ShieldFeed feed;
        QList<ShieldEvent> batch;
        for (int i = 0; i < 400; ++i)
            batch << ShieldEvent(QJsonObject{{"title", QString::number(i)}});
        feed.addInitial(batch);
        QCOMPARE(feed.events().size(), 400);  // the opening batch is not capped
        QCOMPARE(feed.events().first().title(), QStringLiteral("399"));  // its last element comes first
        feed.addLive(ShieldEvent(QJsonObject{{"title", "live"}}), QDateTime::currentDateTime());
        QCOMPARE(feed.events().size(), 300);
        QCOMPARE(feed.events().first().title(), QStringLiteral("live"));
        QCOMPARE(feed.events().last().title(), QStringLiteral("101"));
    }

    // ---- The screen

    void layoutFollowsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("rail");
        QTest::addColumn<bool>("bar");
        QTest::newRow("1100") << 1100 << true << false << false;
        QTest::newRow("840") << 840 << true << false << false;
        QTest::newRow("839") << 839 << false << true << false;
        QTest::newRow("600") << 600 << false << true << false;
        QTest::newRow("599") << 599 << false << false << true;
    }
    // Begins wide and then resizes, so the narrow rows exercise a switch of layout on a visible
    // screen and not only the first build. The checks do not wait, so the new layout must be in
    // place when resize() returns.
    void layoutFollowsWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        QFETCH(bool, rail);
        QFETCH(bool, bar);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        // The registry is declared before the screen and so destroyed after it, which keeps the
        // reference the screen was given valid for the screen's whole life. The other demo tests
        // keep the same order.
        ShieldScreen screen(sessions, demoShield(), m_store, 0);
        screen.resize(1200, 800);
        screen.show();
        QVERIFY(screen.wide());
        screen.resize(width, 800);
        QCOMPARE(screen.wide(), wide);
        QCOMPARE(bool(visibleChild<SideNav>(&screen)), wide);
        QCOMPARE(bool(visibleChild<NavRail>(&screen)), rail);
        QCOMPARE(bool(visibleChild<NavBar>(&screen)), bar);
        screen.resize(500, 800);
        QVERIFY(!screen.wide());
        QVERIFY(visibleChild<NavBar>(&screen));
    }

    // The clamped value 4 must reach the tab, the rail's highlight and the view alike. The width
    // of 700 matters because it lies between 600 and 839, where the rail exists.
    void initialTabIsClamped()
    {
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, 7);
        screen.resize(700, 800);
        screen.show();
        QCOMPARE(screen.tab(), 4);
        QCOMPARE(screen.rail()->current(), 4);
        QVERIFY(qobject_cast<AlertsView *>(screen.currentView()));
    }

    // The first wide build takes its item from the narrow tab; after that the two selections
    // are independent.
    void firstWideFollowsNarrowTab()
    {
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, 0);
        screen.resize(700, 800);
        screen.show();
        screen.select(3);
        // Only narrow layouts have been built so far, so no side item has been chosen yet. An
        // empty value is what marks the next wide build as the first one.
        QCOMPARE(screen.sideTab(), std::nullopt);
        screen.resize(1200, 800);
        // Tab 3 maps to side item 1, as in tabRules. The title and the view are checked too, since
        // the number could be right while the screen still showed something else.
        QCOMPARE(screen.sideTab(), std::optional<int>(1));
        QCOMPARE(screen.title()->text(), QStringLiteral("En direct"));
        QVERIFY(qobject_cast<LiveView *>(screen.currentView()));

        screen.resize(700, 800);
        QCOMPARE(screen.rail()->current(), 3);  // the narrow tab stayed
        // Tab 2 would map to side item 2, so finding item 1 after the next widening proves that
        // the mapping ran only once.
        screen.select(2);
        screen.resize(1200, 800);
        QCOMPARE(screen.sideTab(), std::optional<int>(1));  // not mapped again
    }

    // The events, the side overview, the controls and the register arrive separately, so each has
    // its own wait. A plain comparison is used only once the data it depends on has arrived.
    void demoScreenLoads()
    {
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, 0);
        screen.resize(1200, 800);
        screen.show();
        QTRY_VERIFY(!screen.events().isEmpty());  // the demo's recent events
        QTRY_VERIFY(screen.sideOverview().has_value());
        QTRY_VERIFY(screen.sideControls().has_value());
        QCOMPARE(screen.statusText(), QString::fromUtf8("démonstration · données fictives"));
        // The demo register is enabled, so "Incidents" shows with its open count.
        QTRY_VERIFY(!screen.sideNav()->item(3).hidden);  // the register answers on its own
        QCOMPARE(screen.sideNav()->item(3).badge, QStringLiteral("2 ouverts"));
        QVERIFY(screen.sideNav()->item(3).badgeAlert);
        // Compared with the current number of events and not a fixed one, through the same fmt()
        // grouping, so the check does not depend on how many events the demo delivers.
        QCOMPARE(screen.sideNav()->item(1).badge, fmt(screen.events().size()));
        auto *overview = qobject_cast<SideOverview *>(screen.currentView());
        QVERIFY(overview);
        QTRY_VERIFY(overview->content());
        QVERIFY(texts(overview).contains(QStringLiteral("Protection active · depuis 6j 4h")));
        QCOMPARE(overview->range(), QStringLiteral("1h"));
        QVERIFY(overview->property("dunmarelRefreshable").toBool());
    }

    // A stream of 350 events keeps the 300 newest; the open callback and the events make the
    // screen live.
    void streamKeeps300()
    {
        Rig r = rig();
        // An empty list of recent events leaves the stream as the only source, so the titles
        // checked below can come only from it.
        r.transport->answers.insert(QStringLiteral("/api/events"), {200, "[]"});
        ShieldScreen screen(plainShield(), m_store, 3, r.api, fast());
        screen.resize(700, 800);
        screen.show();
        // Checked before the event loop has run, so the stream cannot have opened yet. The wait
        // for live() below succeeds without a single event, because opening the stream is enough.
        QCOMPARE(screen.statusText(), QString::fromUtf8("connexion…"));
        QTRY_COMPARE(r.transport->streams.size(), 1);
        QTRY_VERIFY(screen.live());
        QCOMPARE(screen.statusText(), QStringLiteral("en direct"));
        // Read after the stream is open, so the rebuilds of the start-up are not counted. One
        // rebuild per event would add 350; the bound at the end allows fewer than 35, a tenth of
        // that.
        const int rebuilds = screen.rebuilds();
        r.transport->streams.first()->feed(sseEvents(0, 350));
        // The titles run from n0 to n349. Keeping the 300 newest leaves n349 down to n50, which
        // fixes both the order and the end from which events are dropped.
        QTRY_COMPARE(screen.events().size(), 300);
        QCOMPARE(screen.events().first().title(), QStringLiteral("n349"));
        QCOMPARE(screen.events().last().title(), QStringLiteral("n50"));
        auto *live = qobject_cast<LiveView *>(screen.currentView());
        QVERIFY(live);
        // Waits again although the screen already holds all 300 events, because the view's list is
        // filled in later batches.
        QTRY_COMPARE(live->list()->rowCount(), 300);
        QCOMPARE(live->list()->events().first().title(), QStringLiteral("n349"));
        // The burst reaches the widgets in batches, not one rebuild per event.
        QVERIFY2(screen.rebuilds() - rebuilds < 35, qPrintable(QString::number(screen.rebuilds() - rebuilds)));
    }

    // An ended stream is opened again after the retry delay, with the live flag down meanwhile.
    void streamReconnects()
    {
        Rig r = rig();
        ShieldScreen screen(plainShield(), m_store, 0, r.api, fast());
        screen.resize(700, 800);
        screen.show();
        QTRY_COMPARE(r.transport->streams.size(), 1);
        QTRY_VERIFY(screen.live());
        r.transport->streams.first()->end();
        QTRY_VERIFY(!screen.live());
        // The live flag falls and a retry is scheduled before the second stream exists. The
        // connects() count of 2 at the end covers the first opening and this one retry.
        QVERIFY(screen.retryPending());
        QTRY_COMPARE(r.transport->streams.size(), 2);
        QTRY_VERIFY(screen.live());
        QCOMPARE(screen.connects(), 2);
    }

    // Opened on a watched shield, the screen takes the watcher's stream as it runs: it shows the
    // shield's recent events and the live ones, retries on its own delay while open, and
    // leaves the stream to the watcher when it closes.
    void watchedShieldSharesItsStream()
    {
        // Only observes: the factory below hands ownership of the transport away and leaves its
        // address here, so the test can feed the stream. It is declared before the options and the
        // registry because the lambda captures it by reference.
        FakeTransport *fake = nullptr;
        SessionRegistryOptions options;
        options.transport = [&fake](const Shield &) {
            auto t = std::make_unique<FakeTransport>();
            t->answers.insert(QStringLiteral("/api/events"), {200, "[" + json(QJsonObject{{"title", "earlier"}}) + "]"});
            fake = t.get();
            return t;
        };
        SessionRegistry sessions(options);
        // The watcher's retry delay of 40 s is far from the short one in fast(), so
        // policy().retry(1) tells whose delay is in force at each stage of the test.
        ShieldLease watcher = sessions.shield(plainShield(), ShieldNeed::watch([](int) { return 40s; }, 70s));
        QTRY_VERIFY(watcher->live());
        QCOMPARE(fake->streams.size(), 1);

        auto screen = std::make_unique<ShieldScreen>(sessions, plainShield(), m_store, 3, fast());
        screen->resize(700, 800);
        screen->show();
        QCOMPARE(screen->session(), watcher.session());
        // No wait is needed: the screen joins a session whose stream is already open, so it has to
        // be live at once, without passing through the connecting text.
        QVERIFY(screen->live());
        QCOMPARE(screen->statusText(), QStringLiteral("en direct"));
        QCOMPARE(watcher->policy().retry(1), fast().retry);
        auto *live = qobject_cast<LiveView *>(screen->currentView());
        QVERIFY(live);
        // The one row is "earlier", the scripted recent event. Two streamed events then make three
        // rows with n1 on top, while the number of streams stays at one.
        QTRY_COMPARE(live->list()->rowCount(), 1);
        fake->streams.first()->feed(sseEvents(0, 2));
        QTRY_COMPARE(live->list()->rowCount(), 3);
        QCOMPARE(live->list()->events().first().title(), QStringLiteral("n1"));
        QCOMPARE(fake->streams.size(), 1);

        // Closing the screen must undo only what the screen added: the 40 s delay returns and the
        // event list is empty again, but the stream keeps running. The single GET of the recent
        // events covers the whole test.
        screen.reset();
        QVERIFY(!fake->streams.first()->isFinished());
        QVERIFY(watcher->live());
        QVERIFY(watcher->events().isEmpty());
        QCOMPARE(watcher->policy().retry(1), 40s);
        QCOMPARE(fake->streams.size(), 1);
        QCOMPARE(fake->requests.count(QStringLiteral("GET /api/events")), 1);
    }

    // Closing the screen ends its stream and its pending requests, and nothing is retried.
    void closingEndsEverything()
    {
        Rig r = rig();
        r.transport->hold = true;  // no JSON request is ever answered
        auto screen = std::make_unique<ShieldScreen>(plainShield(), m_store, 0, r.api, fast());
        screen->resize(1200, 800);
        screen->show();
        QTRY_COMPARE(r.transport->streams.size(), 1);
        // Waits until requests are really in flight; closing the screen earlier would leave
        // nothing to cancel, and the check for zero pending requests would prove little.
        QTRY_VERIFY(r.transport->pending() >= 3);  // events, the overview's loader, the side panel
        // A QPointer becomes null when its object is deleted, so the check after the reset accepts
        // a reply that was deleted as well as one that was finished.
        const QPointer<FakeReply> stream = r.transport->streams.first();
        screen.reset();
        QVERIFY(!stream || stream->isFinished());
        QCOMPARE(r.transport->pending(), 0);
        // Lets the event loop run long enough for a leftover retry timer to fire, which would show
        // up as a second stream.
        testnet::spin(200ms);
        QCOMPARE(r.transport->streams.size(), 1);
    }

    // A 401 on the stream switches to the revoked view, at any width, and nothing reconnects.
    void revokedOnStream()
    {
        Rig r = rig();
        // Set before the screen is built, so that the very first stream is refused and the screen
        // never becomes live.
        r.transport->streamStatus = 401;
        ShieldScreen screen(plainShield(), m_store, 0, r.api, fast());
        screen.resize(1200, 800);
        screen.show();
        QTRY_VERIFY(screen.revoked());
        QTRY_VERIFY(screen.revokedView());
        // The window is still 1200 wide, so only revocation can explain that wide() is false. This
        // is the "revoked wide window" row of layoutChoice seen on the real widget.
        QVERIFY(!screen.wide());
        QVERIFY(!visibleChild<NavRail>(&screen) && !visibleChild<NavBar>(&screen) && !visibleChild<SideNav>(&screen));
        QVERIFY(texts(&screen).contains(QString::fromUtf16(RevokedView::message)));
        QVERIFY(!screen.retryPending());
        testnet::spin(200ms);  // several retry delays
        QCOMPARE(r.transport->streams.size(), 1);
        QCOMPARE(screen.connects(), 1);
        // A width of 500 would normally bring the bottom bar, so this resize shows that a new
        // layout pass does not bring the navigation back.
        screen.resize(500, 800);
        QVERIFY(screen.revokedView());
        QVERIFY(!visibleChild<NavBar>(&screen));
    }

    // Errors other than 401 are left to the views; the stream is retried.
    void otherStreamErrorsRetry()
    {
        Rig r = rig();
        r.transport->streamStatus = 503;
        ShieldScreen screen(plainShield(), m_store, 0, r.api, fast());
        screen.resize(700, 800);
        screen.show();
        // A third stream means that a retry which fails is itself followed by another retry, not
        // just that the first failure was.
        QTRY_VERIFY(r.transport->streams.size() >= 3);
        QVERIFY(!screen.revoked());
    }

    // A 401 from a view's loader over real HTTPS revokes as well; removing the pairing forgets
    // it and its device key and closes the screen.
    void revokedByLoaderOverHttps()
    {
        // The recent events and the stream answer normally and everything else gets a 401, so the
        // revocation can come only from a view's or the panel's request and not from the stream.
        testnet::HttpsServer server([](testnet::Exchange &ex) {
            const QByteArray path = ex.request().path();
            if (path == "/api/events")
                ex.json(200, "[]");
            else if (path == "/api/stream")
                ex.begin(200, {{"Content-Type", "text/event-stream"}});  // stays open
            else
                ex.json(401, "{\"error\":\"appareil retiré\"}");
        });
        const Shield shield = plainShield(server.base());
        // Writes the pairing and its device key straight into the secure store. Without these
        // entries the checks after the removal would pass with nothing having been removed.
        m_secure->values.insert(QStringLiteral("shields"), QString::fromUtf8(ShieldStore::listText({shield})));
        m_secure->values.insert(securekeys::seed(shield.id()), QStringLiteral("seed"));

        QStackedWidget root;
        root.addWidget(new QWidget);  // the home page
        Navigator nav(&root);
        QCOMPARE(Navigator::root(), &nav);
        // Created with new and not on the stack, because the navigator deletes the screen when it
        // closes. The QPointer taken below is how the test notices that.
        auto *screen = new ShieldScreen(shield, m_store, 0, std::make_shared<ShieldApi>(shield.url(), shield.key()),
                                        fast());
        root.resize(700, 800);
        root.show();
        nav.push(screen);
        QPointer<ShieldScreen> alive(screen);
        // Allows 10 seconds instead of the default 5, as this path goes through real TLS
        // connections.
        QTRY_VERIFY_WITH_TIMEOUT(screen->revoked(), 10000);
        QTRY_VERIFY(screen->revokedView());
        // The spy has to exist before the click, or a signal sent during the click would be
        // missed. The comparison with 1 also fails if the screen asks to be closed twice.
        QSignalSpy closed(screen, &ShieldScreen::closeRequested);
        screen->revokedView()->removeButton()->click();
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(testnet::await(m_store.all()).size(), 0);
        QVERIFY(!m_secure->values.contains(securekeys::seed(shield.id())));
        QTRY_VERIFY(!alive);  // closed and deleted by the navigator
        QCOMPARE(nav.depth(), 1);
    }

    // With no register the "Incidents" item hides; if it was selected the overview shows and
    // the selection itself stays.
    void hiddenItemFallsBackToOverview()
    {
        // The register must answer with enabled true first, because the item has to be visible
        // before it can be selected and then hidden.
        Rig r = rig();
        r.transport->answers.insert(QStringLiteral("/api/overview"), {200, "{\"mode\":\"enforce\",\"actors\":3}"});
        r.transport->answers.insert(QStringLiteral("/api/geo"), {200, "{\"enabled\":true}"});
        r.transport->answers.insert(QStringLiteral("/api/incidents"),
                                    {200, "{\"enabled\":true,\"open\":1,\"incidents\":[]}"});
        ShieldScreen screen(plainShield(), m_store, 0, r.api, fast());
        screen.resize(1200, 800);
        screen.show();
        QTRY_VERIFY(screen.sideControls().has_value());
        QTRY_VERIFY(!screen.sideNav()->item(3).hidden);
        screen.selectSide(3);
        QCOMPARE(screen.shownSideItem(), 3);
        QCOMPARE(screen.title()->text(), QStringLiteral("Incidents"));

        r.transport->answers.remove(QStringLiteral("/api/incidents"));  // 404 from now on
        // Asks for the side data directly instead of waiting for the next poll, so the missing
        // register is noticed right away.
        screen.loadSide();
        QTRY_VERIFY(screen.sideNav()->item(3).hidden);
        // The item shown and the item selected are separate values: the view falls back to 0 while
        // the selection stays 3. The actors badge still reads 3, so losing the register leaves the
        // other side data alone.
        QCOMPARE(screen.shownSideItem(), 0);
        QCOMPARE(screen.sideTab(), std::optional<int>(3));
        QCOMPARE(screen.title()->text(), QString::fromUtf8("Vue d’ensemble"));
        QCOMPARE(screen.sideNav()->item(2).badge, QStringLiteral("3"));
    }

    // ---- Pictures

    void render_data()
    {
        // The row names also become the file names of the pictures. The widths cover the three
        // layouts: 1280 is wide, 760 and 820 have the rail, and 420 has the bottom bar.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("tab");
        QTest::newRow("wide-light") << 1280 << 820 << false << 0;
        QTest::newRow("wide-dark") << 1280 << 820 << true << 0;
        QTest::newRow("narrow-light") << 420 << 860 << false << 0;
        QTest::newRow("narrow-dark") << 420 << 860 << true << 0;
        QTest::newRow("narrow-tall-light") << 420 << 1900 << false << 0;
        QTest::newRow("rail-attackers-light") << 760 << 820 << false << 2;
        QTest::newRow("rail-summary-tall-dark") << 820 << 1500 << true << 0;
        QTest::newRow("rail-live-dark") << 760 << 820 << true << 3;
        QTest::newRow("wide-attackers-dark") << 1280 << 820 << true << 2;
    }
    void render()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, dark);
        QFETCH(int, tab);
        // Set before the screen is built, so that its widgets are created under the theme that the
        // picture should show.
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, tab);
        screen.resize(width, height);
        screen.show();
        QTRY_VERIFY(!screen.events().isEmpty());
        // The cast gives null for a view that is not a PollView, so the wait for content applies
        // only where there is such content to wait for.
        auto *view = qobject_cast<PollView *>(screen.currentView());
        if (view)
            QTRY_VERIFY(view->content());
        if (screen.wide())
            QTRY_VERIFY(screen.sideOverview().has_value());
        testnet::spin(300ms);
        const QImage shot = screen.grab().toImage();
        // The grabbed image is measured in device pixels, so the expected size is scaled: at a
        // ratio of 2, a window of 1280 by 820 gives 2560 by 1640.
        QCOMPARE(shot.size(), QSize(width, height) * screen.devicePixelRatioF());
        // The background is the theme's, top left.
        QCOMPARE(shot.pixelColor(2, 2).rgb(), color(Role::Background).rgb());
        // The pictures are written only when the variable is set and not empty; the checks above
        // run either way. The data tag keeps each row's file apart, and mkpath also succeeds when
        // the directory already exists.
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            QVERIFY(shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/shield-") + QTest::currentDataTag()
                              + QStringLiteral(".png")));
        }
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }

    // The revoked view, and the actions sheet over the attackers.
    void renderStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dark");
        QTest::newRow("revoked-light") << "revoked" << false;
        QTest::newRow("revoked-dark") << "revoked" << true;
        QTest::newRow("sheet-dark") << "sheet" << true;
        QTest::newRow("sheet-light") << "sheet" << false;
    }
    void renderStates()
    {
        QFETCH(QString, state);
        QFETCH(bool, dark);
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        Rig r = rig();
        // One setting picks the state: 401 makes the first stream revoke the screen, while 200
        // leaves it on tab 2, where the single scripted actor supplies the row to click.
        r.transport->streamStatus = state == "revoked" ? 401 : 200;
        r.transport->answers.insert(QStringLiteral("/api/actors"),
                                    {200, "[{\"actor\":\"ip:203.0.113.45\",\"country\":\"DE\",\"requests\":4214,"
                                          "\"level\":\"block\",\"score\":91}]"});
        r.transport->answers.insert(QStringLiteral("/api/bans"), {200, "[]"});
        ShieldScreen screen(plainShield(), m_store, 2, r.api, fast());
        screen.resize(760, 820);
        screen.show();
        if (state == "revoked") {
            QTRY_VERIFY(screen.revokedView());
            QVERIFY(screen.revokedView()->removeButton()->isVisible());
            QCOMPARE(screen.revokedView()->removeButton()->accessibleName(),
                     QString::fromUtf8("Retirer de l’application"));
        } else {
            AttackerRows *rows = nullptr;
            // The lookup is repeated on each try because the rows widget may not exist yet, and
            // the test on the pointer comes before count() so that null is never used. The extra
            // parentheses mark the assignment as intended.
            QTRY_VERIFY((rows = visibleChild<AttackerRows>(&screen, QStringLiteral("actorRows"))) && rows->count() > 0);
            // The click goes to the viewport, because that is the child widget which receives
            // mouse events in a Qt scroll area. Row 0 exists, since the wait above required a
            // count above zero.
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->rowRect(0).center());
            QTRY_COMPARE(Overlay::openIn(&screen).size(), 1);
            QStringList actions;
            for (auto *b : Overlay::openIn(&screen).first()->findChildren<QAbstractButton *>())
                actions << b->accessibleName();
            // Comparing the lists checks the order of the buttons as well as their names; an extra
            // button in the sheet would fail too.
            QCOMPARE(actions, actorActions(false));
        }
        // Gives the event loop time to finish showing the sheet or the revoked view before the
        // picture is taken.
        testnet::spin(400ms);
        const QImage shot = screen.grab().toImage();
        QCOMPARE(shot.size(), QSize(760, 820) * screen.devicePixelRatioF());
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            QVERIFY(shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/shield-") + QTest::currentDataTag()
                              + QStringLiteral(".png")));
        }
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }
};

// Provides main(), which creates the application object and runs the slots. The .moc include must
// follow the class, because a Q_OBJECT class defined in a .cpp file needs its meta-object code
// compiled in that same file.
QTEST_MAIN(TestShieldScreen)
#include "test_shield_screen.moc"
