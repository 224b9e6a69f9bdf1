// What assistive technology and the keyboard get from the screens: the accessible tree of the
// rendered home states, pairing dialogs and shield screens against what the kit painted, the Tab
// order, the shortcuts of the shield screen, and one keyboard-only path through the demo.

#include <QAccessible>
#include <QJsonArray>
#include <QLineEdit>
#include <QJsonObject>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>

#include "a11y_check.h"
#include "base/countries.h"
#include "base/lang.h"
#include "demo/demo.h"
#include "https_server.h"
#include "platform/labels.h"
#include "platform/memory_store.h"
#include "shield_fakes.h"
#include "task_wait.h"
#include "ui/app_root.h"
#include "ui/banner.h"
#include "ui/cloud/ci_findings.h"
#include "ui/cloud/cloud_screen.h"
#include "ui/cloud/live_card.h"
#include <QFile>
#include "platform/gui/camera.h"
#include "ui/alerts/alerts_view.h"
#include "ui/home/home_cards.h"
#include "ui/home/home_filter.h"
#include "ui/home/home_screen.h"
#include "ui/home/pairing_flow.h"
#include "ui/home/qr_sheet.h"
#include "ui/home/quick_switcher.h"
#include "ui/home/scan_screen.h"
#include "ui/incidents/incidents_screen.h"
#include "ui/kit/accessible.h"
#include "ui/kit/kit.h"
#include "ui/navigation.h"
#include "ui/shield/controls_cards.h"
#include "ui/shield/revoked_view.h"
#include "ui/shield/shield_screen.h"
#include "ui/shield/shield_views.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace Ost;

using namespace a11ycheck;

namespace {

// The journal's button: shown, an element of the tree, named for the journal, reached by Tab
// and pressable.
void expectJournalButton(QWidget *root, QAbstractButton *button)
{
    // A QVERIFY that fails returns from this helper and not from the test slot that called it, so
    // by default the caller records the failure and still runs its next statement.
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QVERIFY(focusableInTree(root).contains(button));
    QCOMPARE(nameOf(button), u"Journal des alertes"_s);
    QCOMPARE(int(element(button)->role()), int(QAccessible::Button));
    QVERIFY(actions(button).contains(QAccessibleActionInterface::pressAction()));
}

// Milliseconds for the waits that load from a store, a transport or a server. The plain QTRY
// macros used elsewhere keep Qt's default of 5000.
constexpr int kWait = 8000;

// The inner await finishes first, so the store is handed a finished device key, and the outer one
// holds the test until the add is done. A window built after this call finds the pairing already
// stored.
void addStored(ShieldStore &store, const Shield &shield)
{
    testnet::await(store.add(shield, testnet::await(newDeviceKey())));
}

Shield shieldAt(const QString &base, const QString &name, const QString &kind = u"shield"_s)
{
    return Shield(base + u"#dev-1"_s, base, name, u"inst-1"_s, u"dev-1"_s, u"bearer-1"_s, kind);
}

}  // namespace

// Each slot with a _data partner runs once per row of that partner. The tests share a pattern:
// build a window, wait until its data is there, bring it to the state named by the row, let the
// event loop settle, then audit the accessible tree with the helpers of a11ycheck. The theme and
// the active window are global to the process, so a test that changes the theme sets it back at
// its end.
class TestAccessibility : public QObject {
    Q_OBJECT

    std::shared_ptr<shieldfakes::MemoryStore> m_secure = std::make_shared<shieldfakes::MemoryStore>();
    // Declared after m_secure because members are initialised in order of declaration and this one
    // is built from that pointer. The shield screen tests share it; those that start from the home
    // screen build a store of their own, because the number of stored pairings decides what the
    // home screen shows.
    ShieldStore m_store{m_secure};

private Q_SLOTS:
    // Runs once before the first test, so a test that says nothing about the theme runs in the
    // light one.
    void initTestCase() { initThemeFixed(Brightness::Light); }

    // The demo's attackers with the keyboard on a row, in both themes.
    void renderFocused_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Checks the focus ring by its pixels: it puts the keyboard focus on the attackers' list,
    // grabs the screen to an image and counts the samples close to the accent colour along the top
    // and bottom edges of the current row.
    void renderFocused()
    {
        QFETCH(bool, dark);
        // Set before the screen is built, so that it is created and painted in the theme under
        // test.
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, 2);
        screen.resize(1280, 820);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Qt gives keyboard focus to a widget of the active window, so without this the hasFocus()
        // wait further down could time out.
        QApplication::setActiveWindow(&screen);
        QTRY_VERIFY(screen.sideControls().has_value());
        screen.selectSide(2);
        AttackerRows *rows = nullptr;
        // The macro evaluates its expression again on each try, so the list is looked up afresh
        // until it exists and has rows, and rows keeps the pointer of the last lookup. The null
        // test comes before count() for the tries where the list is not there yet.
        QTRY_VERIFY((rows = shieldfakes::visibleChild<AttackerRows>(&screen, u"actorRows"_s)) && rows->count() > 0);
        // Gives the reason a real Tab press would give, so that whatever depends on the focus
        // having come from the keyboard is painted as it would be then.
        rows->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(rows->hasFocus());
        testnet::spin(200ms);
        const QImage shot = screen.grab().toImage();
        // The ring runs along the keyboard's row's edges, in the accent colour.
        const QRect row = rows->rowRect(rows->current());
        // rowRect() is in the list's coordinates while the image has the screen's, so the corner
        // is mapped across and the size kept.
        const QRect r(rows->mapTo(&screen, row.topLeft()), row.size());
        const QColor accent = color(Role::Accent);
        int ring = 0;
        // Leaves out 20 pixels at each end, clear of the corners. For a row 800 wide, right() is
        // left() + 799, so x takes 759 values, and the four lines below give 3036 samples.
        for (int x = r.left() + 20; x < r.right() - 20; ++x) {
            // Two lines just inside the top edge and two just inside the bottom one. The outermost
            // line on each side is skipped, so the ring may be inset by a pixel and still be
            // found.
            for (int y : {r.top() + 1, r.top() + 2, r.bottom() - 1, r.bottom() - 2}) {
                const QColor c = shot.pixelColor(x, y);
                // The comparison binds more loosely than the sums, so each sample adds 1 or 0.
                // Channel differences of 20, 20 and 19 make 59 and count as accent; 20, 20 and 20
                // make 60 and do not. The margin leaves room for blending at the edge of the ring.
                ring += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green())
                            + std::abs(c.blue() - accent.blue()) < 60;
            }
        }
        // One line can give at most the width less 41 samples, so passing the width takes matches
        // on at least two of the four lines. An accent-coloured mark on a single line is not
        // enough.
        QVERIFY2(ring > r.width(), qPrintable(QString::number(ring)));
        // Images are written when DUNMAREL_RENDER_DIR names a folder; unset or empty, the test
        // judges the pixels and leaves no file. mkpath() also succeeds when the folder exists, and
        // the row's tag keeps the light and dark images apart.
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            QVERIFY(shot.save(QString::fromLocal8Bit(dir) + u"/shield-focus-"_s + QTest::currentDataTag() + u".png"_s));
        }
        // The theme controller is one instance for the whole process, so the dark row would
        // otherwise carry over into the tests that follow.
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }

    // ---- Rendered screens

    void homeScreens_data()
    {
        // The tag is the readable label in the test log; the value beside it is what homeScreens()
        // branches on, so a new state needs a row here and a branch there.
        QTest::addColumn<QString>("state");
        QTest::newRow("welcome") << "welcome";
        QTest::newRow("cards: loaded, failed, hosted") << "cards";
        QTest::newRow("add sheet") << "sheet";
        QTest::newRow("paste dialog") << "paste";
        QTest::newRow("name dialog") << "name";
        QTest::newRow("pairing in progress") << "progress";
        QTest::newRow("QR code sheet") << "qr";
        QTest::newRow("scan screen") << "scan";
        QTest::newRow("scan screen without camera") << "no camera";
    }
    // Every state starts from the same application window. The home screen is first brought to
    // rest, then the state's dialog, sheet or screen is opened over it, and the audit at the end
    // covers the whole window, home screen included.
    void homeScreens()
    {
        QFETCH(QString, state);
        auto backing = std::make_shared<MemoryStore>();
        auto store = std::make_shared<ShieldStore>(backing);
        // An empty store is what leads to the welcome body. The other states get three pairings:
        // the demo, one whose address gives no answer, and a hosted one of kind "cloud".
        if (state != "welcome") {
            addStored(*store, demoShield());
            addStored(*store, shieldAt(u"https://127.0.0.1:9"_s, u"Atelier"_s));  // nobody listens
            addStored(*store, shieldAt(u"https://127.0.0.1:7"_s, u"Espace"_s, u"cloud"_s));
        }
        OstrevaneApp app(store, false);
        app.resize(1280, 800);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        auto *home = app.findChild<HomeScreen *>();
        QVERIFY(home);
        if (state == "welcome") {
            QTRY_COMPARE_WITH_TIMEOUT(int(home->body()), int(HomeScreen::Body::Welcome), kWait);
        } else {
            // Waited for before the loop below, which would pass without checking anything if the
            // list of cards were still empty.
            QTRY_COMPARE_WITH_TIMEOUT(home->cards().size(), 3, kWait);
            // Each card fetches once its window has drawn, then shows its figures or its error.
            for (HomeCard *card : home->cards())
                QTRY_VERIFY_WITH_TIMEOUT(card->state() == HomeCard::State::Loaded || card->state() == HomeCard::State::Failed,
                                         kWait);
        }
        if (state == "cards") {
            HomeCard *demo = nullptr;
            for (HomeCard *card : home->cards())
                if (card->shield() == demoShield())
                    demo = card;
            // The card is found by comparing its pairing with the demo's, so the test does not
            // depend on the order in which the cards are laid out.
            QVERIFY(demo);
            // One pressable item named by everything the card shows.
            QCOMPARE(int(element(demo)->role()), int(QAccessible::Button));
            QVERIFY(actions(demo).contains(QAccessibleActionInterface::pressAction()));
            // The label has to open the name, so the pairing is heard first; the figures may
            // follow in any order as long as each one is there.
            for (const QString &value : demo->figureValues())
                QVERIFY(nameOf(demo).contains(value));
            QVERIFY(nameOf(demo).startsWith(demoShield().label()));
        } else if (state == "sheet") {
            home->openAddSheet();
            QTRY_VERIFY_WITH_TIMEOUT(!Overlay::openIn(&app).isEmpty(), kWait);
            auto *entry = Overlay::openIn(&app).last()->findChild<ListTile *>();
            QVERIFY(entry);
            QVERIFY(actions(entry).contains(QAccessibleActionInterface::pressAction()));
        } else if (state == "paste") {
            (new PasteDialog(home, QString()))->open();
        } else if (state == "name") {
            // Filled in by hand with an address and a name, so the dialog opens without a pairing
            // code having been pasted or scanned.
            PairPayload payload;
            payload.url = u"https://shop.example.test"_s;
            payload.name = u"Boutique"_s;
            (new NameDialog(home, payload, u"Poste de travail"_s))->open();
        } else if (state == "progress") {
            (new ProgressDialog(home))->open();
        } else if (state == "qr") {
            // Every way shown, the camera's too.
            home->setCameraOpener([](QObject *) -> FrameSource * { return nullptr; });
            // The opener is set before the sheet opens, because the sheet is to offer the camera
            // as well. It returns no source, which is enough here: the tiles are inspected and not
            // pressed.
            home->openQrSheet();
            QTRY_VERIFY_WITH_TIMEOUT(!Overlay::openIn(&app).isEmpty(), kWait);
            const auto tiles = Overlay::openIn(&app).last()->findChildren<ListTile *>();
            QVERIFY(tiles.size() >= 3);
            // A tile that is not shown is let through; one on screen must offer the press action.
            for (ListTile *tile : tiles)
                QVERIFY(!tile->isVisible() || actions(tile).contains(QAccessibleActionInterface::pressAction()));
        } else if (state == "scan" || state == "no camera") {
            // A camera that shows one frame.
            class OneFrame : public FrameSource {
            public:
                void start() override
                {
                    // Set before the signal goes out, so a directly connected receiver that asks
                    // active() while handling the frame gets true.
                    m_on = true;
                    QImage frame(640, 480, QImage::Format_RGB32);
                    // A flat colour holds no code to read, so the scan screen has nothing to act
                    // on and stays open for the checks.
                    frame.fill(QColor(0x50, 0x60, 0x70));
                    // The local image has the same name as the signal and hides it, so the signal
                    // has to be reached through this.
                    Q_EMIT this->frame(frame);
                }
                void stop() override { m_on = false; }
                bool active() const override { return m_on; }

            private:
                bool m_on = false;
            };
            // A null source stands for a machine without a camera. The same screen must then show
            // its explanation where it would otherwise show the aim box.
            auto *scan = new ScanScreen(state == "scan" ? new OneFrame : nullptr);
            app.navigator()->push(scan);
            QTRY_VERIFY_WITH_TIMEOUT(scan->isVisible(), kWait);
            QVERIFY(state == "scan" ? scan->aimBox()->isVisible() : scan->unavailableText()->isVisible());
            QVERIFY(actions(scan->bar()->backButton()).contains(QAccessibleActionInterface::pressAction()));
        }
        // Looked for in the two states that put nothing over the home screen. In the others a
        // sheet, a dialog or another screen is in front, and the button need not be in reach.
        if (state == "welcome" || state == "cards")
            expectJournalButton(&app, home->journalButton());
        testnet::spin(300ms);
        expectClean(&app);
        if (state == "paste" || state == "name" || state == "qr") {
            // Taken from the last overlay listed, as for the sheets above. The role alone would
            // leave the dialog anonymous when it opens, so a name is required too.
            QAccessibleInterface *dialog = element(Overlay::openIn(&app).last());
            QCOMPARE(int(dialog->role()), int(QAccessible::Dialog));
            QVERIFY(!dialog->text(QAccessible::Name).isEmpty());
        }
    }

    // Eight pairings: the summary line above the cards (fed by the sessions), the search and
    // the sort; and the quick switcher over them. Both themes.
    void homeMany_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("switcher");
        QTest::newRow("summary, search and sort, light") << false << false;
        QTest::newRow("summary, search and sort, dark") << true << false;
        QTest::newRow("quick switcher, light") << false << true;
        QTest::newRow("quick switcher, dark") << true << true;
    }
    // The cards load from fake transports, one per pairing, while the summary line is driven from
    // here by reporting poll results and stream events to the sessions. The test and the window
    // must therefore share one SessionRegistry.
    void homeMany()
    {
        QFETCH(bool, dark);
        QFETCH(bool, switcher);
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        // The fakes stay readable from here; the last client may go after this test's window.
        auto fakes = std::make_shared<QHash<QString, shieldfakes::FakeTransport *>>();
        // The map holds plain pointers to transports owned by whoever received them from the
        // factory. The factory keeps its own shared copy of the map, so it can still insert after
        // this function's reference is gone.
        auto &transports = *fakes;
        SessionRegistryOptions options;
        options.transport = [fakes](const Shield &s) -> std::unique_ptr<Transport> {
            auto t = std::make_unique<shieldfakes::FakeTransport>();
            // Each transport gets the answers for both kinds of pairing, the overview of a shield
            // and the projects of a hosted account, so the factory need not look at the kind.
            t->answers.insert(u"/api/overview"_s,
                              {200, R"({"requests":48210,"blocked":1312,"challenged":87,"bans_active":4,"mode":"enforce"})"});
            t->answers.insert(u"/api/projects"_s, {200, R"({"projects":[{"id":"a","protected":true,"usage":{"requests":9120,"blocked":210}}]})"});
            // Recorded before the pointer is given away by the return. A second transport for the
            // same address replaces the first in the map, so a lookup gives the newest.
            fakes->insert(s.url(), t.get());
            return t;
        };
        auto sessions = std::make_shared<SessionRegistry>(options);
        auto store = std::make_shared<ShieldStore>(std::make_shared<MemoryStore>());
        // The order matters further down: the polls and streams pick pairings by index, and the
        // quick switcher is expected to list the last of these names first.
        const QStringList names{u"Boutique Lumen"_s, u"Transports Ribot"_s, u"Atelier Brise"_s, u"Café Noir"_s,
                                u"Élan Sport"_s, u"Mairie de Saint-Aubin"_s, u"Clinique du Parc"_s, u"Agence Corvel"_s};
        QList<Shield> list;
        for (int i = 0; i < names.size(); ++i) {
            list.append(shieldAt(u"https://shield-%1.example.test"_s.arg(i), names[i],
                                 i == 7 ? u"cloud"_s : u"shield"_s));
            addStored(*store, list.last());
        }
        {
            // Lives in an inner scope, so the window is destroyed before the theme is set back and
            // while the registry, the store and the map of fakes still exist.
            OstrevaneApp app(store, false, nullptr, nullptr, sessions);
            app.resize(1280, 800);
            app.show();
            QVERIFY(QTest::qWaitForWindowExposed(&app));
            QApplication::setActiveWindow(&app);
            auto *home = app.findChild<HomeScreen *>();
            // The toolbar is tested for null first, since it may not exist until the cards are
            // there.
            QTRY_VERIFY_WITH_TIMEOUT(home->toolbar() && home->cards().size() == names.size(), kWait);
            for (HomeCard *card : home->cards())
                QTRY_COMPARE_WITH_TIMEOUT(card->state(), HomeCard::State::Loaded, kWait);
            // What the watcher's polls and the streams would have told the sessions.
            std::list<ShieldLease> leases;
            // Reports one poll of pairing i to its session: the number of pending approvals, the
            // number of open incidents and whether the shield answered. The lease goes into the
            // list so that the session is held until the end of the scope, and with it the figures
            // the toolbar sums up.
            const auto poll = [&](int i, int approvals, int incidents, bool answered) {
                leases.push_back(sessions->shield(list[i], ShieldNeed::loads()));
                QJsonArray items;
                // Each item gets its own id and the status "pending", so two approvals arrive as
                // two separate requests waiting for an answer.
                for (int n = 0; n < approvals; ++n)
                    items.append(QJsonObject{{u"id"_s, QString::number(n)}, {u"status"_s, u"pending"_s}});
                leases.back()->notePoll(Approvals(QJsonObject{{u"enabled"_s, true}, {u"items"_s, items}}),
                                        IncidentRegister(QJsonObject{{u"enabled"_s, true}, {u"open"_s, incidents}}),
                                        answered);
            };
            // These three calls give 2 approvals from pairing 0, incidents 1 + 2 = 3 from pairings
            // 0 and 2, and one pairing, 5, that did not answer.
            poll(0, 2, 1, true);
            poll(2, 0, 2, true);
            poll(5, 0, 0, false);
            for (int i : {1, 3}) {
                leases.push_back(sessions->shield(list[i], ShieldNeed::watch([](int) { return 40s; }, std::nullopt)));
                // value() gives a null pointer for an address without a transport, so that is
                // tested before the streams are read. The event can be fed once the session has
                // opened its stream.
                QTRY_VERIFY_WITH_TIMEOUT(transports.value(list[i].url()) && !transports.value(list[i].url())->streams.isEmpty(),
                                         kWait);
                // A ban seen on the stream is what makes a pairing count as under attack. Pairings
                // 1 and 3 each get one, which gives the 2 at the start of the line.
                transports.value(list[i].url())->streams.last()->feed(
                    "data: {\"kind\":\"ban\",\"action\":\"block\",\"ip\":\"203.0.113.9\"}\n");
            }
            // Adds up what was reported above: two streams with a ban, two approvals, three
            // incidents and one pairing that did not answer. Different pairings supply the parts,
            // so the line has to be a sum over the sessions.
            const QString line = u"2 sous attaque · 2 validations en attente · 3 incidents ouverts · 1 injoignable"_s;
            QTRY_COMPARE_WITH_TIMEOUT(home->toolbar()->lineText(), line, kWait);
            for (PairingFilter part : {PairingFilter::UnderAttack, PairingFilter::Approvals, PairingFilter::Incidents,
                                       PairingFilter::Unreachable})
                QVERIFY(actions(home->toolbar()->part(part)).contains(QAccessibleActionInterface::pressAction()));
            // The name must sit on the inner line edit, because that is the widget that takes the
            // focus when the user types a search.
            QCOMPARE(nameOf(home->toolbar()->search()->edit()), QString::fromUtf16(searchLabel));
            QString name;
            if (switcher) {
                home->openSwitcher();
                // The field must already have the focus, as the key press below is addressed to
                // it.
                QTRY_VERIFY_WITH_TIMEOUT(home->switcher() && home->switcher()->field()->edit()->hasFocus(), kWait);
                QTest::keyClick(home->switcher()->field()->edit(), Qt::Key_Down);
                QAccessibleInterface *dialog = element(home->switcher());
                QVERIFY(!dialog->text(QAccessible::Name).isEmpty());
                // Nothing has been typed in the field, so no pairing is filtered out and all eight
                // are expected.
                QCOMPARE(home->switcher()->list()->accessibleRowCount(), int(names.size()));
                QVERIFY(home->switcher()->list()->accessibleRowsPressable());
                // This pairing was stored last, at index 7, and must be read first, so the rows
                // are not in the order in which the pairings were added.
                QVERIFY(home->switcher()->list()->accessibleRowName(0).startsWith(u"Agence Corvel"_s));
                name = u"home-switcher-"_s;
            } else {
                // Puts the keyboard on one part of the summary line, so the audit and the saved
                // image include a focused part.
                home->toolbar()->part(PairingFilter::Approvals)->setFocus(Qt::TabFocusReason);
                name = u"home-many-"_s;
            }
            testnet::spin(300ms);
            expectClean(&app);
            if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
                QDir().mkpath(QString::fromLocal8Bit(dir));
                QVERIFY(app.grab().save(QString::fromLocal8Bit(dir) + u"/"_s + name + (dark ? u"dark"_s : u"light"_s)
                                        + u".png"_s));
            }
        }
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }

    // The overview of a hosted account, loaded with its live card running, and removed (401).
    void cloudScreens_data()
    {
        // The status is what the server answers with: 200 serves the recorded account, 401 refuses
        // every request, as for a device that has been removed.
        QTest::addColumn<int>("status");
        QTest::newRow("loaded, live") << 200;
        QTest::newRow("removed") << 401;
    }
    void cloudScreens()
    {
        QFETCH(int, status);
        // DUNMAREL_TEST_DATA must name the data folder. A file that cannot be opened gives an
        // empty body, so a wrong path shows up later as a wait for data that runs out.
        const auto fixture = [](const char *name) {
            QFile f(qEnvironmentVariable("DUNMAREL_TEST_DATA") + u"/cloud/"_s + QString::fromLatin1(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        testnet::HttpsServer::trust();
        // The handler captures the status and the fixture reader by reference. Both are declared
        // before the server and so outlive it. Any status other than 200 is returned for every
        // path, before the path is looked at.
        testnet::HttpsServer server([&](testnet::Exchange &ex) {
            const QByteArray path = ex.request().path();
            if (status != 200)
                ex.json(status, R"({"error":"retiré"})");
            else if (path == "/api/projects")
                ex.json(200, fixture("projects.json"));
            else if (path == "/api/me")
                ex.json(200, fixture("me.json"));
            else if (path == "/api/overview")
                ex.json(200, fixture("overview.json"));
            else if (path == "/api/live") {
                // Headers and one chunk are sent with no call to finish the answer, because an
                // event stream is meant to stay open after what it has delivered so far.
                ex.begin(200, {{"Content-Type", "text/event-stream"}});
                ex.chunk(fixture("live_recording.sse"));
            } else
                ex.json(404, "{}");
        });
        auto store = std::make_shared<ShieldStore>(std::make_shared<MemoryStore>());
        OstrevaneApp app(store, false);
        app.resize(1280, 900);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // The pairing goes straight to openShield() and is not added to the store, so the home
        // screen underneath stays without cards. The navigator's depth going from 1 to 2 shows
        // that the page was pushed.
        openShield(shieldAt(server.base(), u"Atelier Brise"_s, u"cloud"_s), *store, app.sessions(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(app.navigator()->depth(), 2, kWait);
        // The cast gives null for another type of screen, so the check after it also proves that a
        // pairing of kind "cloud" opens the hosted account's screen.
        auto *screen = qobject_cast<CloudScreen *>(app.navigator()->top());
        QVERIFY(screen);
        if (status == 200) {
            // The live rows and the overview come from separate requests and can arrive in either
            // order, so each has its own wait.
            QTRY_VERIFY_WITH_TIMEOUT(screen->liveCard() && !screen->liveCard()->tiles().isEmpty(), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(screen->overview().has_value(), kWait);
            // A live row is one pressable item named by its lines.
            LiveRowTile *row = screen->liveCard()->tiles().first();
            QVERIFY(actions(row).contains(QAccessibleActionInterface::pressAction()));
            QVERIFY(nameOf(row).contains(row->firstLine()));
            for (ProjectCard *card : screen->cards())
                QVERIFY(actions(card).contains(QAccessibleActionInterface::pressAction()));
        } else {
            // With every request refused, the screen has to end on its error text; the audit and
            // the journal button below apply to this state as well.
            QTRY_VERIFY_WITH_TIMEOUT(screen->errorText(), kWait);
        }
        testnet::spin(300ms);
        expectClean(&app);
        expectJournalButton(&app, screen->journalButton());
        // The screen is closed and the event loop given a moment while the server is still
        // running, so its requests and its stream can end before the server goes.
        app.navigator()->pop();
        testnet::spin(50ms);
    }

    // A banner over the home screen: read, reached by Tab past the screen, opened by Enter and by
    // the press of assistive technology like by a click.
    void bannerOverHome()
    {
        auto store = std::make_shared<ShieldStore>(std::make_shared<MemoryStore>());
        addStored(*store, demoShield());
        OstrevaneApp app(store, false);
        app.resize(1280, 800);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QApplication::setActiveWindow(&app);
        auto *home = app.findChild<HomeScreen *>();
        QTRY_COMPARE_WITH_TIMEOUT(home->cards().size(), 1, kWait);
        // Changed by the banner's callback through a reference, so it has to live as long as the
        // banner can be opened.
        int taps = 0;
        // The last argument keeps the banner up for 60 seconds, long enough for the walk with Tab
        // and both activations; a short stay could end halfway through.
        showInAppBanner(Messenger::root(), u"Nouveau bannissement"_s, u"ip:203.0.113.45 banni pour 1 h"_s,
                        QColor::fromRgba(Signal::orange), QColor::fromRgba(Signal::red), [&taps] { ++taps; }, 60s);
        auto *shownBanner = qobject_cast<InAppBanner *>(banner::current(Messenger::root()->host()));
        QVERIFY(shownBanner);
        testnet::spin(400ms);
        expectClean(&app);

        // Recognises the banner's main button by its role and by a name that starts with the title
        // and a comma. Other buttons inside the banner do not carry that name, and the same test
        // later tells tabTo() where to stop.
        const auto isContent = [](QWidget *w) {
            return element(w)->role() == QAccessible::Button && nameOf(w).startsWith(u"Nouveau bannissement, "_s);
        };
        QWidget *content = nullptr;
        for (QWidget *w : shownBanner->findChildren<QWidget *>())
            if (isContent(w))
                content = w;
        QVERIFY(content);
        QVERIFY(nameOf(content).contains(u"ip:203.0.113.45 banni pour 1 h"_s));
        // Counted from here so that each way of opening adds exactly one: the accessible press
        // leads to before + 1 and Enter to before + 2. A press handled twice would fail the
        // comparison.
        const int before = taps;
        press(content);
        QTRY_COMPARE(taps, before + 1);

        // Starts from a card of the home screen, so Tab has to leave the screen's own controls to
        // reach the banner. The walk is limited to 20 steps.
        home->cards().first()->setFocus(Qt::TabFocusReason);
        QWidget *reached = tabTo(&app, isContent, 20);
        QVERIFY(reached == content);
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            app.grab().save(QString::fromLocal8Bit(dir) + u"/home-banner-focus.png"_s);
        }
        QTest::keyClick(content, Qt::Key_Return);
        QTRY_COMPARE(taps, before + 2);
    }

    // One row for each side item at 1280, and two for each tab, at 760 and at 420. The column item
    // is an index into the side items in the first case and into the tabs in the other two, which
    // are numbered separately.
    void shieldScreens_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("item");  // side item (wide) or tab (narrow)
        for (int item = 0; item < shieldSideCount; ++item)
            QTest::newRow(qPrintable(QStringLiteral("wide item %1").arg(item))) << 1280 << item;
        for (int tab = 0; tab < shieldTabCount; ++tab) {
            QTest::newRow(qPrintable(QStringLiteral("rail tab %1").arg(tab))) << 760 << tab;
            QTest::newRow(qPrintable(QStringLiteral("bar tab %1").arg(tab))) << 420 << tab;
        }
    }
    void shieldScreens()
    {
        QFETCH(int, width);
        QFETCH(int, item);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        // A narrow screen opens directly on the tab under test. A wide one starts at 0 and is
        // moved by selectSide() below, once it is known which side items are hidden.
        ShieldScreen screen(sessions, demoShield(), m_store, width >= shieldWideFrom ? 0 : item);
        screen.resize(width, 860);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_VERIFY(!screen.events().isEmpty());
        if (screen.wide()) {
            QTRY_VERIFY(screen.sideControls().has_value());
            // Item 3 may be hidden until the controls have been taken into account, so it is
            // waited for. Selecting too early could meet an item that is about to appear.
            QTRY_VERIFY(!screen.sideNav()->item(3).hidden);
            screen.selectSide(item);
            // Selecting a hidden item must leave the first page showing, so 0 is expected then;
            // otherwise the selected item itself.
            QTRY_COMPARE(screen.shownSideItem(), screen.sideNav()->item(item).hidden ? 0 : item);
        }
        // Pages that are not a PollView have no content() to wait for, and go on to the audit
        // after the short pause.
        if (auto *view = qobject_cast<PollView *>(screen.currentView()))
            QTRY_VERIFY(view->content());
        testnet::spin(200ms);
        expectClean(&screen);
        expectJournalButton(&screen, screen.journalButton());

        // A ranked list reads as a list of its countries.
        for (CountryList *list : screen.findChildren<CountryList *>()) {
            // Lists on pages that are not showing are still children of the screen, so they are
            // skipped here.
            if (!list->isVisible())
                continue;
            QCOMPARE(int(element(list)->role()), int(QAccessible::List));
            QCOMPARE(element(list)->childCount(), int(list->entries().size()));
            for (int i = 0; i < list->entries().size(); ++i) {
                QAccessibleInterface *entry = element(list)->child(i);
                QCOMPARE(int(entry->role()), int(QAccessible::ListItem));
                QVERIFY(entry->text(QAccessible::Name).contains(countryName(list->entries()[i].country())));
                QVERIFY(entry->text(QAccessible::Name).endsWith(CountryList::countText(list->entries()[i])));
                // The lookup must work both ways: child(i) gives an entry, and asking for the
                // index of that entry gives i again. Assistive technology uses this to say where
                // in the list it is.
                QCOMPARE(element(list)->indexOfChild(entry), i);
            }
        }

        // The navigation shows the page that is open.
        NavGroup *nav = screen.wide() ? screen.sideNav() : (width >= shieldRailFrom ? screen.rail() : screen.bottomBar());
        // The page's index has to come from the same numbering as the navigation in use: side
        // items when wide, tabs for the rail and the bottom bar.
        const int current = screen.wide() ? screen.shownSideItem() : screen.tab();
        // Goes over every button and not just the current one, so a second item left selected
        // after a change of page is caught too.
        for (int i = 0; i < nav->count(); ++i)
            QCOMPARE(element(nav->button(i))->state().selected, i == current);
    }

    // The dialogs of the administration and alerts views, over the demo.
    void controlDialogs_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("approve question") << "approve";
        QTest::newRow("reject question") << "reject";
        QTest::newRow("add to a profile") << "accept";
        QTest::newRow("quiet-hours picker") << "quiet";
        QTest::newRow("remove the shield") << "remove";
    }
    // Each dialog is opened by the accessible press of the button or row that leads to it, so the
    // test also proves that the dialog can be reached that way.
    void controlDialogs()
    {
        QFETCH(QString, state);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, 0);
        screen.resize(1280, 860);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_VERIFY_WITH_TIMEOUT(screen.sideControls().has_value(), kWait);
        // The approvals and the internal networks are on side item 4; the quiet hours and the
        // removal are on item 5.
        const bool admin = state == "approve" || state == "reject" || state == "accept";
        screen.selectSide(admin ? 4 : 5);
        QTRY_COMPARE(screen.shownSideItem(), admin ? 4 : 5);
        if (admin) {
            auto *view = qobject_cast<AdminMoneyView *>(screen.currentView());
            QVERIFY(view);
            QTRY_VERIFY_WITH_TIMEOUT(view->section(), kWait);
            ControlsSection *section = view->section();
            // first() needs a list that is not empty, so the demo's data must keep at least one
            // pending approval and one internal network that can be accepted.
            if (state == "approve")
                press(section->approvals()->approveButtons().first());
            else if (state == "reject")
                press(section->approvals()->rejectButtons().first());
            else
                press(section->internalNets()->acceptButtons().first());
        } else {
            auto *view = qobject_cast<AlertsView *>(screen.currentView());
            QVERIFY(view);
            QTRY_VERIFY_WITH_TIMEOUT(view->loaded(), kWait);
            press(state == "quiet" ? view->quietRow() : view->removeRow());
        }
        // Exactly one overlay: a press handled twice, or a dialog that opens another, would fail
        // here.
        QTRY_COMPARE(Overlay::openIn(&screen).size(), 1);
        QCOMPARE(int(element(Overlay::openIn(&screen).first())->role()), int(QAccessible::Dialog));
        testnet::spin(300ms);
        expectClean(&screen);
    }

    // The attackers' actions sheet and the revoked view.
    void shieldStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("actor sheet") << "sheet";
        QTest::newRow("revoked") << "revoked";
    }
    void shieldStates()
    {
        QFETCH(QString, state);
        shieldfakes::Rig r = shieldfakes::rig();
        // Set before the screen is built, because its first requests go out from then on. In the
        // revoked state it is the stream that is refused with 401; the other answers keep their
        // 200.
        r.transport->streamStatus = state == "revoked" ? 401 : 200;
        r.transport->answers.insert(u"/api/actors"_s,
                                    {200, "[{\"actor\":\"ip:203.0.113.45\",\"country\":\"DE\",\"requests\":4214,"
                                          "\"level\":\"block\",\"score\":91}]"});
        r.transport->answers.insert(u"/api/bans"_s, {200, "[]"});
        ShieldScreen screen(shieldfakes::plainShield(), m_store, 2, r.api, shieldfakes::fast());
        screen.resize(760, 820);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        if (state == "revoked") {
            QTRY_VERIFY(screen.revokedView());
        } else {
            AttackerRows *rows = nullptr;
            // Looked up again on each try, so rows is valid and filled once the wait succeeds.
            QTRY_VERIFY((rows = shieldfakes::visibleChild<AttackerRows>(&screen, u"actorRows"_s)) && rows->count() > 0);
            QAccessibleInterface *row = element(rows)->child(0);
            QVERIFY(row);
            // The row says everything it shows: country, requests, state and score.
            const QString name = row->text(QAccessible::Name);
            // The expected count goes through fmt(), so the grouping of thousands is whatever the
            // interface itself uses. The start covers flag, address, country and requests, and the
            // end covers the score.
            QVERIFY(name.startsWith(u"🇩🇪, ip:203.0.113.45, Allemagne · "_s + fmt(4214) + u" req"_s));
            QVERIFY2(name.endsWith(u", 91"_s), qPrintable(name));
            QVERIFY(row->actionInterface());
            // Acts through the row's accessible interface, with no mouse or key event, as a screen
            // reader would. The sheet that opens must then be named after the actor.
            row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QTRY_COMPARE(Overlay::openIn(&screen).size(), 1);
            QAccessibleInterface *sheet = element(Overlay::openIn(&screen).first());
            QCOMPARE(int(sheet->role()), int(QAccessible::Dialog));
            QCOMPARE(sheet->text(QAccessible::Name), u"ip:203.0.113.45"_s);
        }
        testnet::spin(300ms);
        expectClean(&screen);
    }

    // Each list painted row by row, its keyboard on a row: every text the rows paint is read
    // by their items, and the rows were painted for the check to see (the live list keeps its
    // rows as images otherwise).
    void paintedLists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("incident list") << u"incidents"_s;
        QTest::newRow("code-scanning findings") << u"findings"_s;
        QTest::newRow("live list") << u"live"_s;
        QTest::newRow("attackers") << u"attackers"_s;
        QTest::newRow("bans") << u"bans"_s;
    }
    // Each branch builds its own kind of list with varied rows, and they then share one path
    // through the base type: lay out, focus, move down one row, grab the window while recording
    // painted texts, and compare them with the tree.
    void paintedLists()
    {
        QFETCH(QString, list);
        Surface window(Role::Background);
        window.resize(760, 600);
        auto *col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        const QDateTime now = QDateTime::currentDateTime();
        RowList *rows = nullptr;
        if (list == u"incidents") {
            auto *incidents = new IncidentRows;
            auto all = std::make_shared<QList<IncidentRow>>();
            // An overdue stage, given to each third incident. Row 0 is open and late, row 1 closed
            // without it, row 3 closed and late, so both statuses occur with and without the
            // overdue text.
            const QJsonArray late{QJsonObject{{"stage", "notice"}, {"due", "2025-03-14T12:40:08Z"}, {"late", true}}};
            for (int i = 0; i < 12; ++i) {
                const QString status = i % 2 ? u"closed"_s : u"open"_s;
                all->append(IncidentRow(
                    CyberIncident(shieldfakes::incident(u"INC-%1"_s.arg(i), status, i % 3 ? QJsonArray{} : late))));
            }
            // Takes all the incidents together with the indices to show and their order; here all
            // twelve, as they stand.
            incidents->setRows(all, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
            rows = incidents;
        } else if (list == u"findings") {
            auto *findings = new CiFindingRows;
            QList<CiFindingRows::Row> all;
            for (int i = 0; i < 12; ++i) {
                QJsonObject f{{"severity", i % 2 ? "élevé" : "faible"}, {"title", u"Problème %1"_s.arg(i)},
                              {"file", "api/db.ts"}, {"line", 42}, {"route", "/api/orders"}, {"code", "SQLI"},
                              {"detail", "La valeur reçue arrive telle quelle dans la requête."},
                              {"fix", "Requêtes préparées."}};
                // Rows 0, 3, 6 and 9 also carry an observed attack, so findings with and without
                // that extra text are both painted.
                if (i % 3 == 0)
                    f.insert("attack", QJsonObject{{"count", 31}, {"days", 2}, {"ips", 3}, {"fr", "injection SQL"},
                                                   {"path", "/api/orders?id=1"}});
                all.append(CiFindingRows::rowOf(CiFinding(f), now));
            }
            findings->setRows(all);
            rows = findings;
        } else if (list == u"live") {
            auto *live = new LiveList;
            QList<ShieldEvent> events;
            // The remainders mix the variants. Event 0 is critical, not enforced and carries the
            // engagement RT-7; event 1 is high, enforced and has none. Thirty rows are more than
            // the window can show at once.
            for (int i = 0; i < 30; ++i)
                events.append(ShieldEvent(QJsonObject{{"title", u"Injection SQL n° %1"_s.arg(i)},
                                                      {"severity", i % 4 ? "high" : "critical"}, {"country", "FR"},
                                                      {"ip", "192.0.2.1"}, {"method", "POST"}, {"path", "/panier"},
                                                      {"time", "2025-03-14T08:13:00Z"}, {"enforced", i % 5 != 0},
                                                      {"engagement", i % 7 ? "" : "RT-7"}}));
            live->setEvents(events);
            rows = live;
        } else {
            auto *attackers = new AttackerRows;
            QList<AttackerRows::Row> all;
            for (int i = 0; i < 12; ++i) {
                // One object with the fields of both an actor and a ban, so the same loop feeds
                // both lists. Row 0 has no country and a ban length of 24h0m0s; row 1 has the
                // country DE and an empty length. The requests fall from 4214 to 4203.
                const QJsonObject a{{"actor", u"ip:203.0.113.%1"_s.arg(i)}, {"country", i % 2 ? "DE" : ""},
                                    {"requests", 4214 - i}, {"level", "block"}, {"score", 91.4},
                                    {"banned_for", i % 3 ? "" : "24h0m0s"}, {"manual", true}, {"reason", "test"},
                                    {"until", "2025-03-14T18:40:00Z"}};
                all.append(list == u"bans" ? AttackerRows::banRow(Ban(a)) : AttackerRows::actorRow(Actor(a), now));
            }
            attackers->setRows(all);
            // On the real page the surroundings can say what the list is; alone in this window it
            // has to be given its name.
            attackers->setAccessibleName(u"Suspects en ce moment"_s);
            rows = attackers;
        }
        // The live list is put straight into the window and takes its height. The other lists
        // stand in a scrolled page, with a stretch below them so that they are not pulled taller
        // than their rows.
        if (list == u"live") {
            col->addWidget(rows);
        } else {
            auto *page = new QWidget;
            auto *inner = new QVBoxLayout(page);
            inner->addWidget(rows);
            inner->addStretch(1);
            col->addWidget(new ScrollArea(page));
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        rows->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(rows->hasFocus());
        QTest::keyClick(rows, Qt::Key_Down);
        // The keyboard starts on row 0, so one press of the down arrow must put it on row 1. The
        // current row is therefore not simply the initial one when the list is painted.
        QCOMPARE(rows->current(), 1);
        testnet::spin(50ms);
        // Emptied before recording starts, so that the texts of earlier paints are not compared
        // with this window. grab() paints the window before it returns, so recording can be
        // switched off right after it.
        PaintedText::clear();
        PaintedText::setRecording(true);
        window.grab();
        int fromRows = 0;
        // Counts the texts painted on the list's own viewport; those of other widgets in the
        // window do not add to it.
        for (const auto &[widget, text] : PaintedText::entries())
            fromRows += widget == rows->viewport();
        PaintedText::setRecording(false);
        // At least six texts, such as two on each of three rows. Without this bound, a list that
        // painted nothing while recording would leave the comparison below with no row texts to
        // look at.
        QVERIFY2(fromRows >= 2 * 3, qPrintable(QString::number(fromRows)));
        expectClean(&window);
    }

    // ---- Tab order is reading order

    void tabOrder_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("rail") << 760;
        QTest::newRow("bottom bar") << 420;
    }
    void tabOrder()
    {
        QFETCH(int, width);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, 2);
        screen.resize(width, 860);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QApplication::setActiveWindow(&screen);
        // A wide screen has side items where a narrow one has tabs, so the attackers' page is
        // selected explicitly once the controls have loaded.
        if (screen.wide()) {
            QTRY_VERIFY(screen.sideControls().has_value());
            screen.selectSide(2);
        }
        auto *view = qobject_cast<PollView *>(screen.currentView());
        QVERIFY(view);
        QTRY_VERIFY(view->content());
        testnet::spin(100ms);

        // The order of the accessible tree serves as the reading order. The checks below fix where
        // certain controls come in it, and the last call then requires Tab to follow it.
        const QList<QWidget *> reading = focusableInTree(&screen);
        QVERIFY(reading.size() > 6);
        // Where each kind of control comes: the navigation at the side before the view's rows,
        // the bottom bar after them.
        const bool bottom = screen.layoutChoice().bottomBar;
        NavGroup *nav = screen.wide() ? screen.sideNav() : bottom ? screen.bottomBar() : screen.rail();
        // Gives -1 for a widget that is not in the reading order, which the comparisons below have
        // to allow for.
        const auto at = [&](QWidget *w) { return reading.indexOf(w); };
        QVERIFY(at(nav->button(0)) >= 0);
        QList<AttackerRows *> rows;
        for (AttackerRows *list : view->findChildren<AttackerRows *>()) {
            if (list->isVisible())
                rows << list;
        }
        QVERIFY(!rows.isEmpty());
        // With the bottom bar a missing list would have index -1 and pass as coming before the
        // bar, so its presence is checked as well. In the other layouts -1 cannot be greater than
        // the index of a button, so the comparison alone is enough.
        for (AttackerRows *row : rows) {
            if (bottom)
                QVERIFY(at(row) >= 0 && at(row) < at(nav->button(0)));
            else
                QVERIFY(at(row) > at(nav->button(nav->count() - 1)));
        }
        if (!screen.wide())
            QVERIFY(at(screen.findChild<TopBar *>()->backButton()) < at(nav->button(0)));
        // Positions were compared above; this walks the whole order with the keyboard, so a
        // control that reads in the right place but is skipped or reached early by Tab is caught.
        expectTabFollows(reading);
    }

    void homeTabOrder_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::newRow("welcome") << true;
        QTest::newRow("cards") << false;
    }
    void homeTabOrder()
    {
        QFETCH(bool, empty);
        auto store = std::make_shared<ShieldStore>(std::make_shared<MemoryStore>());
        QList<Shield> shields;
        // The store stays empty for the welcome row. Otherwise three pairings give the cards an
        // order on screen that can be compared with the Tab order.
        if (!empty) {
            shields = {demoShield(), shieldAt(u"https://127.0.0.1:9"_s, u"Atelier"_s),
                       shieldAt(u"https://127.0.0.1:7"_s, u"Bureau"_s)};
            for (const Shield &s : shields)
                addStored(*store, s);
        }
        OstrevaneApp app(store, false);
        app.resize(1280, 800);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QApplication::setActiveWindow(&app);
        auto *home = app.findChild<HomeScreen *>();
        if (empty)
            QTRY_COMPARE_WITH_TIMEOUT(int(home->body()), int(HomeScreen::Body::Welcome), kWait);
        else
            QTRY_COMPARE_WITH_TIMEOUT(home->cards().size(), 3, kWait);
        const QList<QWidget *> reading = focusableInTree(home);
        const auto at = [&](QWidget *w) { return reading.indexOf(w); };
        if (empty) {
            // The paste button, then the demo, as they read.
            QWidget *paste = nullptr, *demo = nullptr;
            for (QWidget *w : reading) {
                if (named(w, pasteLabel()))
                    paste = w;
                if (named(w, u"Pas encore de bouclier ? Essayer la démonstration"_s))
                    demo = w;
            }
            QVERIFY(paste && demo);
            QVERIFY(at(paste) < at(demo));
        } else {
            // The add button of the bar, then the cards in the order they are laid out.
            QVERIFY(at(home->addButton()) >= 0);
            QList<HomeCard *> cards = home->cards();
            // Sorts a copy of the list by position, top to bottom and then left to right. Cards at
            // x, y of 400,0 and 0,200 and 0,0 come out as 0,0 then 400,0 then 0,200. This needs
            // the cards of one line to share the same y.
            std::sort(cards.begin(), cards.end(), [](HomeCard *a, HomeCard *b) {
                return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
            });
            for (qsizetype i = 0; i < cards.size(); ++i) {
                QVERIFY(at(cards[i]) > at(home->addButton()));
                if (i > 0)
                    QVERIFY(at(cards[i]) > at(cards[i - 1]));
            }
        }
        expectTabFollows(reading);
    }

    // Moving along the attackers with the arrows or Tab keeps the focused row in view.
    void focusStaysInView_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("down arrow") << int(Qt::Key_Down);
        QTest::newRow("tab") << int(Qt::Key_Tab);
    }
    void focusStaysInView()
    {
        QFETCH(int, key);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, 2);
        // Small enough that the list of more than eight suspects cannot be shown whole, so moving
        // down has to scroll the page.
        screen.resize(420, 560);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QApplication::setActiveWindow(&screen);
        AttackerRows *suspects = nullptr;
        QTRY_VERIFY((suspects = screen.findChild<AttackerRows *>(u"actorRows"_s)) && suspects->count() > 8);
        auto *bans = screen.findChild<AttackerRows *>(u"banRows"_s);
        QVERIFY(bans && bans->count() > 0);
        testnet::spin(100ms);
        suspects->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(suspects->hasFocus());
        // The arrows walk the rows of a list; Tab goes on to the next list (the bans), at its
        // keyboard's row.
        const int steps = key == Qt::Key_Tab ? 1 : suspects->count() - 1;
        for (int i = 1; i <= steps; ++i) {
            // Sent to whichever widget has the focus, as a real key would be. If the focus had
            // slipped away, the key would go there and the next check would describe that widget.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            AttackerRows *list = key == Qt::Key_Tab ? bans : suspects;
            QVERIFY2(list->hasFocus(), qPrintable(describe(QApplication::focusWidget())));
            QCOMPARE(list->current(), key == Qt::Key_Tab ? 0 : i);
            // Climbs from the list's parent to the nearest scroll area, stopping at the first one
            // found, since its viewport decides what the user can see.
            auto *area = qobject_cast<QScrollArea *>(list->parentWidget());
            for (QWidget *up = list->parentWidget(); up && !area; up = up->parentWidget())
                area = qobject_cast<QScrollArea *>(up);
            QVERIFY(area);
            const QRect row = list->rowRect(list->current());
            const QRect shown(list->mapTo(area->viewport(), row.topLeft()), row.size());
            // contains() asks for the whole row and not just a part of it, so a row cut off at the
            // edge fails.
            QVERIFY2(area->viewport()->rect().contains(shown), qPrintable(QStringLiteral("row %1").arg(i)));
        }
    }

    // ---- Shortcuts of the shield screen

    void shortcuts_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("rail") << 760;
    }
    void shortcuts()
    {
        QFETCH(int, width);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, 0);
        screen.resize(width, 860);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QApplication::setActiveWindow(&screen);
        // Qt delivers a window's shortcuts while that window is active, so the key presses below
        // would go unanswered before this.
        QTRY_VERIFY(screen.isActiveWindow());
        if (screen.wide())
            QTRY_VERIFY(screen.sideControls().has_value());
        NavGroup *nav = screen.wide() ? screen.sideNav() : screen.rail();
        nav->button(0)->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(nav->button(0)->hasFocus());
        // The visible destinations in order.
        QList<int> shown;
        // The digits count the destinations that are shown. With items 0 to 5 and item 3 hidden,
        // shown is 0, 1, 2, 4, 5, and Ctrl+4 must open item 4.
        for (int i = 0; i < nav->count(); ++i)
            if (!nav->item(i).hidden)
                shown << i;
        // Runs from the highest digit down because the screen opens on the first destination. Each
        // press then has to change the page, whereas starting with Ctrl+1 would pass even if the
        // shortcut did nothing.
        for (int n = int(shown.size()); n >= 1; --n) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(Qt::Key_0 + n), Qt::ControlModifier);
            const int expected = shown[n - 1];
            QCOMPARE(screen.wide() ? screen.shownSideItem() : screen.tab(), expected);
            QCOMPARE(nav->current(), expected);
        }
        // The press of assistive technology on an item opens its page too.
        press(nav->button(shown[1]));
        // The loop ended on the first destination, so arriving at the second shows that the press
        // itself changed the page.
        QCOMPARE(screen.wide() ? screen.shownSideItem() : screen.tab(), shown[1]);
        // Connected before the key is pressed, since a spy records the signals emitted after it
        // was created. The screen asks to be closed and does so once.
        QSignalSpy closing(&screen, &ShieldScreen::closeRequested);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(closing.count(), 1);
    }

    // ---- One path with the keyboard alone

    void keyboardPath()
    {
        // From here to the end the test moves with Tab and key presses alone, with no click and no
        // focus set by hand. Each stage starts from wherever the one before left the focus.
        auto backing = std::make_shared<MemoryStore>();
        auto store = std::make_shared<ShieldStore>(backing);
        OstrevaneApp app(store, false);
        app.resize(1280, 800);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QApplication::setActiveWindow(&app);
        QTRY_VERIFY(app.isActiveWindow());
        auto *home = app.findChild<HomeScreen *>();
        QTRY_COMPARE_WITH_TIMEOUT(int(home->body()), int(HomeScreen::Body::Welcome), kWait);

        QWidget *demo = tabTo(&app, [](QWidget *w) {
            return named(w, u"Pas encore de bouclier ? Essayer la démonstration"_s);
        });
        QVERIFY(demo);
        // The depth of the navigator tells the pages apart: 1 is the home screen, 2 the demo's
        // screen pushed over it.
        QTest::keyClick(demo, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(app.navigator()->depth(), 2, kWait);
        auto *screen = qobject_cast<ShieldScreen *>(app.navigator()->top());
        QVERIFY(screen);
        QTRY_VERIFY(screen->wide());

        // The role is asked for as well as the name, so that another control or heading with the
        // same word does not end the search.
        QWidget *attackers = tabTo(&app, [](QWidget *w) {
            return element(w)->role() == QAccessible::PageTab && named(w, u"Attaquants"_s);
        });
        QVERIFY(attackers);
        QTest::keyClick(attackers, Qt::Key_Return);
        QCOMPARE(screen->shownSideItem(), 2);
        auto *view = qobject_cast<ActorsView *>(screen->currentView());
        QVERIFY(view);
        // The list is looked up inside the condition, because it may not exist until the content
        // has arrived, and Tab could not reach it before then.
        QTRY_VERIFY_WITH_TIMEOUT(view->content() && view->findChild<AttackerRows *>(u"actorRows"_s)
                                     && view->findChild<AttackerRows *>(u"actorRows"_s)->count() > 0,
                                 kWait);

        QWidget *row = tabTo(&app, [](QWidget *w) { return w->objectName() == u"actorRows"_s; });
        QVERIFY(row);
        QTest::keyClick(row, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(Overlay::openIn(&app).size(), 1, kWait);
        // The focus must have moved to a widget inside the sheet; isAncestorOf() is false for the
        // sheet itself. Otherwise the keyboard would still be acting on the page behind it.
        QWidget *inSheet = QApplication::focusWidget();
        QVERIFY(inSheet && Overlay::openIn(&app).first()->isAncestorOf(inSheet));
        QTest::keyClick(inSheet, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(Overlay::openIn(&app).isEmpty(), kWait);
        // Escape must close the sheet and leave the screen under it open, so the depth is still 2.
        QCOMPARE(app.navigator()->depth(), 2);

        QWidget *back = tabTo(&app, [](QWidget *w) { return named(w, u"Mes boucliers"_s); });
        QVERIFY(back);
        QTest::keyClick(back, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(app.navigator()->depth(), 1, kWait);
    }

    // The tree of the demo screen as assistive technology reads it (printed with
    // DUNMAREL_A11Y_TREE set).
    void demoTree_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("tab");
        QTest::newRow("wide overview") << 1280 << 0;
        QTest::newRow("narrow attackers") << 420 << 2;
        QTest::newRow("narrow summary") << 420 << 0;
    }
    // Compares the printed form of the tree with expected lines, so it depends on the exact layout
    // dump() writes: role, quoted name, actions in brackets, states in braces.
    void demoTree()
    {
        QFETCH(int, width);
        QFETCH(int, tab);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, tab);
        screen.resize(width, 820);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        if (screen.wide())
            QTRY_VERIFY(screen.sideOverview().has_value());
        auto *view = qobject_cast<PollView *>(screen.currentView());
        QTRY_VERIFY(view && view->content());
        testnet::spin(200ms);
        const QString tree = dump(&screen);
        // Meant for reading the tree while working on it; the checks below run whether or not it
        // is printed.
        if (qEnvironmentVariableIsSet("DUNMAREL_A11Y_TREE"))
            qInfo().noquote() << tree;
        // The labels come from the functions the navigation itself offers, so a renamed page does
        // not need a change here.
        const QList<NavItem> items = screen.wide() ? shieldSideItems(0, std::nullopt, std::nullopt) : shieldTabItems();
        for (int i = 0; i < items.size(); ++i) {
            // Filled in for the current page and left empty for the others, which are then checked
            // by label alone. When the screen is wide, the full line of the first page is checked
            // further down.
            const QString selected = i == (screen.wide() ? screen.shownSideItem() : screen.tab())
                                         ? u" [Press] {focusable,selected,checked}"_s
                                         : QString();
            QVERIFY2(tree.contains(u"PageTab \""_s + items[i].label + u'"'), qPrintable(items[i].label));
            if (!selected.isEmpty() && !screen.wide())
                QVERIFY2(tree.contains(u"PageTab \""_s + items[i].label + u'"' + selected), qPrintable(tree));
        }
        if (screen.wide()) {
            QVERIFY(tree.contains(u"PageTab \"Vue d’ensemble\" [Press] {focusable,selected,checked}"_s));
            QVERIFY(tree.contains(u"StaticText \"Requêtes "_s));
        } else if (tab == 2) {
            QVERIFY(tree.contains(u"Button \"Retour\" [Press]"_s));
            QVERIFY(tree.contains(u"StaticText \"Suspects en ce moment · "_s));
            QVERIFY(tree.contains(u"ListItem \"🇩🇪, ip:203.0.113.45, Allemagne · "_s));
        } else {
            QVERIFY(tree.contains(u"StaticText \"Bannissements actifs "_s));
            // The line break directly after the role stands for a list printed without a name,
            // actions or states; its entries carry the countries.
            QVERIFY(tree.contains(u"List\n"_s));
            QVERIFY(tree.contains(u"ListItem \"🇩🇪 Allemagne, "_s));
        }
    }
};

// Creates the QApplication that the widgets need and runs the slots in order of declaration. The
// include after it brings in the meta-object code that Q_OBJECT requires when the class is defined
// in a source file.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
