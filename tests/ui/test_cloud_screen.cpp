// The cloud overview over a loopback HTTPS service: its cards, its live card fed by the stream,
// the banners of live notices, the set of open live views, load failures and the project it
// opens; the live card against a recorded feed.
// With DUNMAREL_RENDER_DIR set, the overview is also written there as PNG pictures.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "a11y_check.h"
#include "base/app_events.h"
#include "base/lang.h"
#include "cloud/cloud_session.h"
#include "cloud/cloud_wording.h"
#include "https_server.h"
#include "pairing/pairing.h"
#include "shield_fakes.h"
#include "ui/app_root.h"
#include "ui/banner.h"
#include "ui/cloud/cloud_overview_cards.h"
#include "ui/cloud/cloud_project.h"
#include "ui/cloud/cloud_screen.h"
#include "ui/cloud/live_card.h"
#include "ui/kit/bars.h"
#include "ui/kit/buttons.h"
#include "ui/kit/feedback.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// The project shown on top of the root navigator, or "" when none is.
template <typename Root>
QString projectOnTop(const Root &root)
{
    // qobject_cast gives null when another kind of page is on top, the overview or the home page
    // for example, and the tests then see an empty id.
    auto *screen = qobject_cast<CloudAppScreen *>(root.navigator->top());
    return screen ? screen->projectId() : QString();
}


// Upper bound of the QTRY waits, in milliseconds. A wait ends as soon as its condition holds, so a
// generous bound costs time only when a test fails.
constexpr int kWait = 8000;

// Reads a recorded answer from the cloud folder under DUNMAREL_TEST_DATA. A file that does not
// open ends the whole run through qFatal, because a test fed with empty data would fail later for
// a reason hard to trace.
QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("DUNMAREL_TEST_DATA") + u"/cloud/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(file.fileName()));
    return file.readAll();
}

// Splits the recorded stream into SSE blocks and turns them into typed events, in stream order.
// Blocks for which LiveEvent::parse returns null are skipped, so the result can be shorter than
// the recording.
std::vector<std::unique_ptr<LiveEvent>> recording()
{
    SseReader reader;
    std::deque<SseEvent> blocks;
    reader.feed(fixture(u"live_recording.sse"_s), blocks);
    reader.finish();
    std::vector<std::unique_ptr<LiveEvent>> events;
    for (const SseEvent &b : blocks)
        if (auto e = LiveEvent::parse(b))
            events.push_back(std::move(e));
    return events;
}

// Builds one server-sent event. The blank line at the end is what makes a reader deliver it, and
// the json must stay on one line because only that line gets the data prefix.
QByteArray sse(const QByteArray &event, const QByteArray &json)
{
    return "event: " + event + "\ndata: " + json + "\n\n";
}

// First event of a stream: Service sends it as soon as /api/live is asked for, unless a test puts
// something else in liveHead.
const QByteArray kHello = sse("hello", R"({"account":"Atelier Brise"})");

// Waits of the feed, kept for the test to fire.
class HeldTimer final : public LiveTimer {
public:
    // The slot is shared with the test. Timers made by the same factory write to the same slot, so
    // it holds the callback of the latest start.
    explicit HeldTimer(std::shared_ptr<std::function<void()>> slot) : m_slot(std::move(slot)) {}
    // The delay is ignored: time plays no part, and the callback runs when the test calls it. A
    // reconnection therefore happens at a point the test chooses.
    void start(std::chrono::milliseconds, std::function<void()> fire) override { *m_slot = std::move(fire); }
    // Emptying the slot lets a test check that a wait is really held before it fires it.
    void stop() override { *m_slot = {}; }

private:
    std::shared_ptr<std::function<void()>> m_slot;
};

// The account service: fixtures for the JSON routes, a live feed the test writes to.
struct Service {
    // Status of /api/projects. Anything but 200 also replaces the list with a small error object.
    int projectsStatus = 200;
    QList<QJsonValue> extraProjects;  // appended to the fixture's list
    int overviewStatus = 200;
    // Unset and empty differ: unset sends the fixture, while a set but empty array sends an empty
    // body, which one row of overviewAnswers needs.
    std::optional<QByteArray> overviewBody;  // the fixture when unset
    int settingsStatus = 200;  // weekly, test alert and unpair
    QByteArray liveHead = kHello;
    // One entry per stream connection, oldest first. QPointer turns null when the exchange is
    // destroyed, so an ended stream leaves no dangling pointer behind.
    QList<QPointer<Exchange>> feeds;
    // Declared after the fields its handler reads, so they exist before the server can call answer
    // and are destroyed after it.
    HttpsServer server{[this](Exchange &ex) { answer(ex); }};

    // Routes on the exact path. The fields are read again at each request, so a test can let the
    // first load succeed, change a status, then load once more.
    void answer(Exchange &ex)
    {
        const QByteArray path = ex.request().path();
        if (path == "/api/projects") {
            if (projectsStatus != 200) {
                ex.json(projectsStatus, R"({"error":"nope"})");
            } else if (extraProjects.isEmpty()) {
                ex.json(200, fixture(u"projects.json"_s));
            } else {
                // The extra projects go after those of the fixture, so the positions of the
                // fixture's cards stay the same whether or not some are added.
                QJsonObject answer = QJsonDocument::fromJson(fixture(u"projects.json"_s)).object();
                QJsonArray list = answer.value("projects"_L1).toArray();
                for (const QJsonValue &p : extraProjects)
                    list.append(p);
                answer.insert("projects"_L1, list);
                ex.json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
            }
        } else if (path == "/api/me" && ex.request().method == "GET") {
            // The method matters for this path alone: a GET reads the account, another method such
            // as DELETE falls to the next branch and obeys settingsStatus.
            ex.json(200, fixture(u"me.json"_s));
        } else if (path == "/api/me/weekly" || path == "/api/me/test" || path == "/api/me") {
            // The three changing calls share one status. A refusal carries a sentence of its own,
            // which the settings test expects to find in the snack bar, and an accepted weekly
            // change gets its own body back as the answer.
            if (settingsStatus != 200)
                ex.json(settingsStatus, R"({"error":"Réglage refusé par le service"})");
            else if (path == "/api/me/weekly")
                ex.json(200, QJsonDocument::fromJson(ex.request().body).toJson(QJsonDocument::Compact));
            else
                ex.json(200, "{}");
        } else if (path == "/api/overview") {
            ex.json(overviewStatus, overviewBody.value_or(fixture(u"overview.json"_s)));
        } else if (path == "/api/live") {
            // The answer is begun but not ended here, which keeps the stream open: tests write
            // further events to the same exchange later, or drop it.
            ex.begin(200, {{"Content-Type", "text/event-stream"}});
            ex.chunk(liveHead);
            feeds << &ex;
        } else {
            ex.json(404, "{}");
        }
    }
    // The latest connection, so after a reconnection events go to the new stream. Null when none
    // was opened or when the latest exchange is gone, hence tests wait for the open state before
    // they use it.
    Exchange *feed() const { return feeds.isEmpty() ? nullptr : feeds.last().data(); }
    // Each comparison adds 0 or 1. The method is not looked at, so a GET and a DELETE of /api/me
    // count as two.
    int count(const QByteArray &path) const
    {
        int n = 0;
        for (const auto &r : server.requests())
            n += r.path() == path;
        return n;
    }
};

// A root window with its navigator and messenger, the overview pushed over a home page.
struct Root {
    // Declared first and so destroyed last, after the store, the registry and the pairing.
    QWidget window;
    QStackedWidget *stack;
    Navigator *navigator;
    // Must come before sessions, whose initializer hands it to the timer factory. The test and the
    // feed's timers share this one slot.
    std::shared_ptr<std::function<void()>> wait = std::make_shared<std::function<void()>>();
    // The store's backing memory, private to this root, so pairings added by one test do not show
    // up in the next.
    std::shared_ptr<shieldfakes::MemoryStore> secure = std::make_shared<shieldfakes::MemoryStore>();
    ShieldStore store{secure};
    SessionRegistry sessions{registryOptions(wait)};
    Shield pairing;
    // A QPointer because the screen can go before this struct does: it is deleted by hand in one
    // test and leaves the navigator in another.
    QPointer<CloudScreen> screen;

    // The base address comes from the test's own server. app is the project to open after the
    // first load, and nullopt asks for none.
    Root(const QString &base, std::optional<QString> app = std::nullopt, CloudScreenTiming timing = fast(),
         QSize size = {1280, 900})
        : pairing(base + u"#dev-3"_s, base, u"Atelier Brise"_s, u"acct-1"_s, u"dev-3"_s, u"ctok-3"_s, u"cloud"_s)
    {
        window.resize(size);
        auto *col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        stack = new QStackedWidget(&window);
        col->addWidget(stack);
        // The home page goes into the stack before the navigator takes it over. It counts as depth
        // 1, the overview as 2 and a project as 3, the figures the tests compare with.
        stack->addWidget(new QWidget);
        navigator = new Navigator(stack, &window);
        new Messenger(&window, &window);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the root window was not exposed");
        // Created after the window is exposed, so the event loop run by that wait cannot start the
        // screen's loads before the test's first line.
        screen = new CloudScreen(sessions, pairing, store, std::move(app), timing);
        navigator->push(screen);
    }
    static SessionRegistryOptions registryOptions(const std::shared_ptr<std::function<void()>> &wait)
    {
        SessionRegistryOptions options;
        // The lambda holds its own share of the slot, so a timer that outlives this function, or
        // the root's own pointer, still writes to valid memory.
        options.cloud.timers = [w = wait] { return std::make_unique<HeldTimer>(w); };
        return options;
    }
    ~Root()
    {
        // The screen was given the registry, the pairing and the store, so it goes before them.
        // Left to the window, it would be destroyed after them. Deleting a null pointer does
        // nothing, which covers a screen already gone.
        delete screen.data();
        // Runs the event loop briefly while the other members still exist, so that what the
        // deletion queued is handled now.
        testnet::spin(20ms);
    }

    static CloudScreenTiming fast()
    {
        // Starts from the screen's default timing and replaces four values. Both poll periods are
        // far longer than kWait, so a reload seen during one wait comes from what the test did.
        CloudScreenTiming t;
        t.poll = 60s;  // no poll inside a test unless it asks
        t.livePoll = 120s;
        // Spacing and soonest are short so that reloads caused by news arrive within a test. Tests
        // that count reloads wait longer than the spacing, 400 ms against 300.
        t.spacing = 300ms;
        t.soonest = 20ms;
        return t;
    }
};

QStringList texts(QWidget *root)
{
    // Visibility is taken relative to root, so the texts count even if root itself is not on
    // screen, while those inside a hidden part are left out.
    QStringList out;
    for (auto *t : root->findChildren<Ost::Text *>())
        if (t->isVisibleTo(root))
            out << t->text();
    return out;
}

// First card whose project has this id, or null. The lookup is done afresh at each call because a
// reload may change the list of cards.
ProjectCard *cardOf(CloudScreen *screen, const QString &id)
{
    for (ProjectCard *c : screen->cards())
        if (c->project().id() == id)
            return c;
    return nullptr;
}

// The live line of a project's card, "-" when the card has none.
QString rateLine(CloudScreen *screen, const QString &id)
{
    // An absent card and a card without a live line give different words, so a failed comparison
    // tells which of the two happened.
    ProjectCard *card = cardOf(screen, id);
    if (!card)
        return u"no card"_s;
    return card->liveRate() && card->liveRate()->isVisibleTo(card) ? card->liveRate()->text()->text() : u"-"_s;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration. For a test with a _data twin,
// the twin fills a table first and the test then runs once per row.
class TestCloudScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Set up before the first connection, as the service speaks HTTPS with a certificate of
        // the tests.
        HttpsServer::trust();
        // A fixed light theme keeps colours and pictures independent of the desktop's setting. The
        // render test changes it and puts it back.
        Ost::initThemeFixed(Ost::Brightness::Light);
    }
    // Gives events left over from the last test a chance to run before the application ends.
    void cleanupTestCase() { testnet::spin(50ms); }

    void liveCardShowsBoard();
    void liveCardCollapses();
    void liveCardCoalesces();
    void liveCardKeepsEachRowsTile();
    void projectCards();
    void cardRatesFollowTheBoard();
    void overviewAnswers_data();
    void overviewAnswers();
    void projectsWithoutId_data();
    void projectsWithoutId();
    void projectTitle_data();
    void projectTitle();
    void noticeBanners_data();
    void noticeBanners();
    void liveOnScreenFollowsTheStream();
    void loadErrors_data();
    void loadErrors();
    void initialProject_data();
    void initialProject();
    void attacksBringOneReload();
    void newsOfThisAccountReloads();
    void settings_data();
    void settings();
    void removal_data();
    void removal();
    void accessible();
    void render_data();
    void render();
};

void TestCloudScreen::liveCardShowsBoard()
{
    // The board's clock stands still at a fixed second, so figures counted back from now, such as
    // the attempts of the last minute, come out the same on each run.
    LiveBoard board([] { return QDateTime::fromSecsSinceEpoch(1766400100, Qt::UTC); });
    for (const auto &e : recording())
        board.apply(*e);
    // Guards the comparisons below: with an empty board the loop over the tiles would check
    // nothing and still pass.
    QVERIFY(board.rows().size() >= 2);
    QList<QString> opened;
    LiveCard card(board, [&](const LiveRow &row) { opened << row.app(); });
    card.setShowHost(true);
    card.setState(u"open"_s);
    card.resize(1000, 600);
    // Draws at once. The path through boardChanged would put the drawing off until the event loop
    // runs.
    card.refresh();

    // A closed card shows at most collapsedRows tiles. With a board of 12 rows and a limit of 8 it
    // would be 8, with 5 rows it would be 5.
    QCOMPARE(card.tiles().size(), std::min<qsizetype>(LiveCard::collapsedRows, qsizetype(board.rows().size())));
    // Tile i stands for row i of the board, so both lists must be in the same order. A row without
    // an attack stands for a number of further attempts and shows their count instead of a label.
    for (qsizetype i = 0; i < card.tiles().size(); ++i) {
        const LiveRow &row = board.rows()[size_t(i)];
        LiveRowTile *tile = card.tiles()[i];
        if (row.attack())
            QCOMPARE(tile->firstLine(), row.attack()->label(false));
        else
            QCOMPARE(tile->firstLine(), u"+"_s + fmt(row.count()) + u" autres tentatives"_s);
        QVERIFY(tile->secondLine().startsWith(clock(row.at())));
        if (!row.host().isEmpty())
            QVERIFY2(tile->secondLine().endsWith(row.host()), qPrintable(tile->secondLine()));
        // A row without an outcome keeps its badge object but hides it, so the test asks for
        // visibility and not for null.
        QCOMPARE(tile->badge()->isVisibleTo(tile), !row.outcome().isEmpty());
        if (!row.outcome().isEmpty())
            QCOMPARE(tile->badge()->text(), liveOutcome(row.outcome()));
    }
    // The expected figures come from the board through the same formatters, so this checks which
    // value goes in which place, not the formatting.
    QCOMPARE(card.figureValues(), (QStringList{rateFmt(board.rate()), rateFmt(board.blockedRate()), fmt(board.attempts60())}));
    QCOMPARE(card.requestBars()->values(), LiveBoard::series(board.requestSeries()));
    QCOMPARE(card.blockedBars()->values(), LiveBoard::series(board.blockedSeries()));
    QVERIFY(card.dot()->active());
    QCOMPARE(card.stateText()->text(), u"En direct"_s);

    // Not connected: no rates, a grey still dot.
    card.setState(u"retry"_s);
    // Only the two rates turn into dashes here. The third figure, the attempts of the last minute,
    // is left out of the comparison.
    QCOMPARE(card.figureValues().mid(0, 2), (QStringList{u"–"_s, u"–"_s}));
    QVERIFY(!card.dot()->active());
    QVERIFY(!card.dot()->running());
    // A dot at rest must stand at phase 1.0, not at whatever point its pulse had reached when it
    // stopped.
    QCOMPARE(card.dot()->phase(), 1.0);

    // A tap on a row of a project opens it.
    LiveRowTile *withApp = nullptr;
    // Takes the first row that belongs to a project, since a row without one has nothing to open.
    // The recording must hold at least one such row among the shown tiles.
    for (LiveRowTile *t : card.tiles())
        if (!t->row().app().isEmpty()) {
            withApp = t;
            break;
        }
    QVERIFY(withApp);
    QTest::mouseClick(withApp, Qt::LeftButton);
    // Comparing the whole list also proves that one click called back exactly once.
    QCOMPARE(opened, QList<QString>{withApp->row().app()});
}

void TestCloudScreen::liveCardCollapses()
{
    LiveBoard board;
    // The empty callback is enough because no row is clicked in this test.
    LiveCard card(board, {});
    card.setState(u"open"_s);
    card.refresh();
    QVERIFY(card.emptyText()->isVisibleTo(&card));
    QVERIFY(card.tiles().isEmpty());

    // Nine attacks from different addresses, one second apart, make nine rows: one more than the
    // eight a closed card shows, so the toggle appears. The last, ending in .8, is the newest.
    for (int i = 0; i < 9; ++i)
        board.apply(LiveAttack(QJsonObject{{u"app"_s, u"boutique-lumen"_s}, {u"ip"_s, u"198.51.100."_s + QString::number(i)},
                                           {u"at"_s, 1766400000 + i}, {u"fr"_s, u"Force brute"_s}}));
    card.refresh();
    QVERIFY(!card.emptyText()->isVisibleTo(&card));
    QCOMPARE(card.tiles().size(), 8);
    QCOMPARE(card.toggleButton()->text(), u"Tout voir (9)"_s);
    // Newest first: the last address sent heads the list.
    QVERIFY(card.tiles().first()->secondLine().contains(u"198.51.100.8"_s));
    // A QPointer becomes null if the tile is destroyed, so a tile rebuilt in its place cannot pass
    // for the kept one.
    QPointer<LiveRowTile> kept = card.tiles().first();

    QTest::mouseClick(card.toggleButton(), Qt::LeftButton);
    QCOMPARE(card.tiles().size(), 9);
    QCOMPARE(card.toggleButton()->text(), u"Réduire"_s);
    // A row already shown keeps its tile when the list changes around it.
    QCOMPARE(card.tiles().first(), kept.data());
    // 42 seconds newer than the latest of the nine, so its row goes on top. The kept tile moves
    // from place 0 to place 1 and the card, still unfolded, shows ten.
    board.apply(LiveAttack(QJsonObject{{u"app"_s, u"cabinet-vasseur"_s}, {u"ip"_s, u"192.0.2.9"_s}, {u"at"_s, 1766400050}}));
    card.refresh();
    QCOMPARE(card.tiles().size(), 10);
    QCOMPARE(card.tiles().at(1), kept.data());
    QCOMPARE(card.toggleButton()->text(), u"Réduire"_s);
}

void TestCloudScreen::liveCardCoalesces()
{
    LiveBoard board;
    LiveCard card(board, {});
    card.setState(u"open"_s);
    // Counted from here because building the card and setting its state may already have drawn it.
    const int before = card.refreshes();
    // The loop does not return to the event loop, so a deferred refresh cannot run in between. i
    // stays below 250, hence the 200 addresses differ and the last one ends in .199.
    for (int i = 0; i < 200; ++i) {
        board.apply(LiveAttack(QJsonObject{{u"ip"_s, u"203.0.113."_s + QString::number(i % 250)}, {u"at"_s, 1766400000 + i}}));
        card.boardChanged();
    }
    QCOMPARE(card.refreshes(), before);  // nothing drawn yet: one refresh is pending
    QVERIFY(card.pending());
    // Once the event loop runs, the 200 changes cost one drawing. That drawing reads the board as
    // it is then, so the newest attack is in it although the refresh was asked for much earlier.
    QTRY_COMPARE_WITH_TIMEOUT(card.refreshes(), before + 1, kWait);
    QVERIFY(!card.pending());
    QVERIFY(card.tiles().first()->secondLine().contains(u"203.0.113.199"_s));
}

// Two attacks alike in the same second: the one shown first keeps its tile, the newer one gets
// a tile of its own that glows.
void TestCloudScreen::liveCardKeepsEachRowsTile()
{
    LiveBoard board;
    LiveCard card(board, {});
    card.setState(u"open"_s);
    // Sent three times without a change. Nothing in the fields tells the rows apart, so the card
    // has to match tiles to rows by the board's serial.
    const QJsonObject same{{u"app"_s, u"boutique-lumen"_s}, {u"ip"_s, u"203.0.113.7"_s}, {u"path"_s, u"/login"_s},
                           {u"at"_s, 1766400000}, {u"fr"_s, u"Force brute"_s}};
    board.apply(LiveAttack(same));
    card.refresh();
    QCOMPARE(card.tiles().size(), 1);
    QPointer<LiveRowTile> first = card.tiles().first();
    board.apply(LiveAttack(same));
    card.refresh();
    QCOMPARE(card.tiles().size(), 2);
    // The newer row takes place 0 and pushes the older one to place 1. Matching by content could
    // have given the old tile to the new row.
    QCOMPARE(card.tiles().at(1), first.data());
    QVERIFY(card.tiles().at(0) != first.data());
    QCOMPARE(card.tiles().at(0)->row().serial(), board.rows()[0].serial());
    QCOMPARE(card.tiles().at(1)->row().serial(), board.rows()[1].serial());
    // Read before the event loop runs again, so the highlight is still at its starting value.
    QCOMPARE(static_cast<const LiveRowTile *>(card.tiles().at(0))->glow(), 0.0);  // its arrival highlight starts
    // A third alike: the two shown move down with their rows.
    QPointer<LiveRowTile> second = card.tiles().at(0);
    board.apply(LiveAttack(same));
    card.refresh();
    // The order is now third, second, first: each earlier tile went down by one place and none was
    // rebuilt.
    QCOMPARE(card.tiles().at(1), second.data());
    QCOMPARE(card.tiles().at(2), first.data());
}

void TestCloudScreen::projectCards()
{
    Service service;
    Root root(service.server.base());
    // Projects, overview and live stream come from separate requests that may finish in any order,
    // so the test waits for each before it looks at the cards.
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->projects().has_value(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->overview().has_value(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->liveCardShown(), kWait);
    CloudScreen *screen = root.screen;
    QCOMPARE(screen->cards().size(), 4);
    QVERIFY(screen->totals());
    // The note sets the current total, 4120, against the earlier one, 2747. The text comes from
    // compareFr, so this checks that the right pair of numbers reaches the right tile.
    QCOMPARE(screen->totals()->tiles().at(2)->noteText()->text(), compareFr(4120, 2747).value());
    // At the root's default width of 1280 the tiles fit side by side.
    QVERIFY(!screen->totals()->stacked());
    QVERIFY(screen->pushOn());
    QCOMPARE(screen->weekly(), std::optional<bool>(true));
    QVERIFY(screen->weeklyRow() && screen->weeklyRow()->isChecked());

    // One row per project of the fixture. Two of them have no forecast: the one whose quota is
    // already reached and the one whose quota is zero.
    const struct {
        const char *id;
        QString findings;
        QString status;
        qreal fraction;
        bool forecast;
        QString health;
    } expected[] = {
        {"boutique-lumen", u"2 élevés · 1 moyen"_s, u"Protégée · Bloquer"_s, 0.4821, true, u"En forme"_s},
        {"cabinet-vasseur", u"1 critique · 3 moyens"_s, u"Protégée · Observer"_s, 0.8395, true, u"Erreurs récentes"_s},
        {"api-ribot", u"Pas de Supabase : contrôles généraux faits"_s, u"Quota atteint · protection en pause"_s, 1.0, false,
         u"Base injoignable"_s},
        {"atelier-brouillon", u" "_s, u"Protection pas encore activée"_s, 0.0, false, u"Sans trafic"_s},
    };
    for (const auto &e : expected) {
        ProjectCard *card = nullptr;
        for (ProjectCard *c : screen->cards())
            if (c->project().id() == QLatin1String(e.id))
                card = c;
        QVERIFY2(card, e.id);
        QCOMPARE(card->findingsText()->text(), e.findings);
        QCOMPARE(card->statusText()->text(), e.status);
        // The fraction is the result of a division, so it is compared with a tolerance and not for
        // equality.
        QVERIFY(qAbs(card->quotaFraction() - e.fraction) < 1e-9);
        QCOMPARE(bool(card->forecastText()), e.forecast);
        QVERIFY(card->healthBadge());
        QCOMPARE(card->healthBadge()->text(), e.health);
        // The stream is open and no tick came yet: every project runs at 0 req/s.
        QVERIFY(card->liveRate());
        QCOMPARE(card->liveRate()->text()->text(), u"0 REQ/S EN DIRECT"_s);
    }
    // A zero quota: an empty bar, the count over 0.
    QCOMPARE(screen->cards().last()->usageText()->text(), u"0 / 0"_s);
    QCOMPARE(screen->cards().at(1)->forecastText()->text(), u"À ce rythme, quota atteint le 1er janvier"_s);
    QCOMPARE(screen->cards().at(0)->compareText()->text(), compareFr(1890, 2100).value());
    // One value per point of the trend. The last project has no trend, and its card then has no
    // spark at all instead of an empty one.
    QCOMPARE(screen->cards().at(0)->spark()->values().size(), 14);
    QVERIFY(!screen->cards().at(3)->spark());
}

// Each card's live line follows every change of the board, with no reload of the page, and
// goes away while the stream is not open.
void TestCloudScreen::cardRatesFollowTheBoard()
{
    Service service;
    Root root(service.server.base());
    CloudScreen *screen = root.screen;
    // The stream must be open before feed() is used, and the cards must be there before their
    // lines are read.
    QTRY_COMPARE_WITH_TIMEOUT(screen->liveState(), u"open"_s, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(screen->liveCardShown(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(screen->cards().size(), 4, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(rateLine(screen, u"boutique-lumen"_s), u"0 REQ/S EN DIRECT"_s, kWait);
    // Taken once the page has settled, so that a later rise would mean the ticks caused a reload.
    const int loads = screen->loads();

    // The ticks build on each other. Expected texts also fix the number format: 12 is written
    // without decimals, 7.5 as 7,5 and 8 as 8,0, while a project no tick has named stays at a
    // plain 0.
    const struct {
        QByteArray tick;
        QString boutique, cabinet, ribot;
    } steps[] = {
        {R"({"at":1766400000,"requests":12,"apps":[{"id":"boutique-lumen","requests":12}]})",
         u"12 REQ/S EN DIRECT"_s, u"0 REQ/S EN DIRECT"_s, u"0 REQ/S EN DIRECT"_s},
        // Means of the ticks seen: (12 + 3) / 2, and 8 for the one just heard of.
        {R"({"at":1766400001,"requests":11,"apps":[{"id":"boutique-lumen","requests":3},{"id":"cabinet-vasseur","requests":8}]})",
         u"7,5 REQ/S EN DIRECT"_s, u"8,0 REQ/S EN DIRECT"_s, u"0 REQ/S EN DIRECT"_s},
    };
    for (const auto &step : steps) {
        // Only the first card is waited for. The other two are compared right after, so one tick
        // has to update the cards together.
        service.feed()->chunk(sse("tick", step.tick));
        QTRY_COMPARE_WITH_TIMEOUT(rateLine(screen, u"boutique-lumen"_s), step.boutique, kWait);
        QCOMPARE(rateLine(screen, u"cabinet-vasseur"_s), step.cabinet);
        QCOMPARE(rateLine(screen, u"api-ribot"_s), step.ribot);
    }
    QCOMPARE(screen->loads(), loads);  // the cards followed the board, not a reload

    // The stream drops: the live card stays (it was open), the cards' lines go.
    service.feed()->drop();
    // The loss of the stream puts the feed in its retry state, where it waits on the held timer
    // and stays until the test fires it.
    QTRY_COMPARE_WITH_TIMEOUT(screen->liveState(), u"retry"_s, kWait);
    QVERIFY(screen->liveCardShown());
    for (ProjectCard *card : screen->cards())
        QCOMPARE(rateLine(screen, card->project().id()), u"-"_s);
    // Open again: they come back, from what the board holds.
    QVERIFY(*root.wait);
    (*root.wait)();
    QTRY_COMPARE_WITH_TIMEOUT(screen->liveState(), u"open"_s, kWait);
    // No tick was sent on the new connection, so 7,5 can only come from the values the board kept
    // across the break.
    QCOMPARE(rateLine(screen, u"boutique-lumen"_s), u"7,5 REQ/S EN DIRECT"_s);
    QCOMPARE(rateLine(screen, u"atelier-brouillon"_s), u"0 REQ/S EN DIRECT"_s);
}

// What the overview answers decides the totals: no overview clears them, a failing call
// keeps the last ones.
void TestCloudScreen::overviewAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Whether the totals, and with them the trends of the cards, are still there after the second
    // load.
    QTest::addColumn<bool>("totals");
    QTest::newRow("not found") << 404 << QByteArray(R"({"error":"Pas de vue d’ensemble"})") << false;
    QTest::newRow("not allowed") << 405 << QByteArray("{}") << false;
    // A success status is not enough: a body that is not a JSON object counts as no overview, just
    // like a 404.
    QTest::newRow("a list") << 200 << QByteArray("[1,2]") << false;
    QTest::newRow("an empty body") << 200 << QByteArray() << false;
    // A 500 says nothing about whether the account has an overview, so the last known one stays.
    QTest::newRow("server error keeps them") << 500 << QByteArray(R"({"error":"panne"})") << true;
}

void TestCloudScreen::overviewAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, totals);
    Service service;
    Root root(service.server.base());
    // The first load runs with the fixture, so there are totals to clear or to keep when the
    // answer changes.
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->totals(), kWait);
    QVERIFY(root.screen->cards().at(0)->spark());

    service.overviewStatus = status;
    service.overviewBody = body;
    testnet::await(root.screen->load());
    // A failed or absent overview is not a failure of the page, even with status 500: the project
    // list did load.
    QVERIFY(!root.screen->error());
    QCOMPARE(root.screen->overview().has_value(), totals);
    QCOMPARE(root.screen->totals() != nullptr, totals);
    // The cards stay; without an overview they have no trend.
    QCOMPARE(root.screen->cards().size(), 4);
    QCOMPARE(root.screen->cards().at(0)->spark() != nullptr, totals);
}

// A project the page cannot name is left out; the others show as usual.
void TestCloudScreen::projectsWithoutId_data()
{
    QTest::addColumn<QByteArray>("project");
    // The fixture has four projects, so 4 means the extra one was dropped from the list itself and
    // 5 means it was kept there.
    QTest::addColumn<int>("listed");  // projects kept
    QTest::newRow("no id") << QByteArray(R"({"app_url":"https://sans-id.fr"})") << 4;
    QTest::newRow("a number as id") << QByteArray(R"({"id":7,"app_url":"https://sept.fr"})") << 4;
    QTest::newRow("a null id") << QByteArray(R"({"id":null,"app_url":"https://nul.fr"})") << 4;
    QTest::newRow("an empty id") << QByteArray(R"({"id":"","app_url":"https://vide.fr"})") << 4;
    // Kept in the list, but its card cannot be drawn: only that card is left out.
    QTest::newRow("an address of the wrong type") << QByteArray(R"({"id":"bizarre","app_url":42})") << 5;
}

void TestCloudScreen::projectsWithoutId()
{
    QFETCH(QByteArray, project);
    QFETCH(int, listed);
    Service service;
    // Set before the root exists, so the very first load already meets the odd project.
    service.extraProjects << QJsonDocument::fromJson(project).object();
    Root root(service.server.base());
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->projects().has_value(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->totals(), kWait);
    QVERIFY(!root.screen->error());
    QCOMPARE(root.screen->projects()->size(), listed);
    // Four cards in each case, even with five projects listed: a project that cannot be drawn
    // costs its own card and no other.
    QCOMPARE(root.screen->cards().size(), 4);
    QStringList hosts;
    for (ProjectCard *card : root.screen->cards())
        hosts << card->hostText()->text();
    QCOMPARE(hosts, (QStringList{u"boutique-lumen.fr"_s, u"cabinet-vasseur.fr"_s, u"api.transports-ribot.fr"_s,
                                 u"brouillon.atelier-brise.fr"_s}));
    // The live card and the rates read the list too.
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->liveCardShown(), kWait);
    QCOMPARE(rateLine(root.screen, u"boutique-lumen"_s), u"0 REQ/S EN DIRECT"_s);
}

// The project screen is titled with the host it was opened for until its project loads, and
// keeps it when the load fails (this service knows no project route).
void TestCloudScreen::projectTitle_data()
{
    QTest::addColumn<QString>("id");
    // The host handed over by whoever opens the project, a notice for example. It counts only when
    // the list does not know the id.
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("title");
    QTest::newRow("a listed project: its host") << u"cabinet-vasseur"_s << QString() << u"cabinet-vasseur.fr"_s;
    QTest::newRow("listed, whatever the host given") << u"api-ribot"_s << u"ancien.fr"_s << u"api.transports-ribot.fr"_s;
    QTest::newRow("not listed: the host given") << u"nouveau"_s << u"nouveau.boutique.fr"_s << u"nouveau.boutique.fr"_s;
    QTest::newRow("not listed, no host: its id") << u"nouveau"_s << QString() << u"nouveau"_s;
}

void TestCloudScreen::projectTitle()
{
    QFETCH(QString, id);
    QFETCH(QString, fallback);
    QFETCH(QString, title);
    Service service;
    Root root(service.server.base());
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->projects().has_value(), kWait);
    // Opened after the list has loaded, because the title of a listed project is looked up there.
    root.screen->openProject(id, fallback);
    auto *project = qobject_cast<CloudAppScreen *>(root.navigator->top());
    QVERIFY(project);
    QCOMPARE(project->projectId(), id);
    QCOMPARE(project->topBar()->title()->text(), title);
    // The load fails with the service's 404. The title is compared again afterwards to show that
    // the failure did not replace it.
    QTRY_VERIFY_WITH_TIMEOUT(project->error().has_value(), kWait);
    QCOMPARE(project->topBar()->title()->text(), title);
}

void TestCloudScreen::noticeBanners_data()
{
    QTest::addColumn<QByteArray>("notice");
    // A notice can be opened when it names a project in app. The quota notice carries a host but
    // no app, so its banner has no button.
    QTest::addColumn<bool>("tappable");
    QTest::newRow("attack on a project")
        << QByteArray(R"({"kind":"incident","app":"cabinet-vasseur","host":"cabinet-vasseur.fr","level":"blocked","count":31,"title":"Force brute","ip":"203.0.113.7","country":"NL"})")
        << true;
    QTest::newRow("quota of the account")
        << QByteArray(R"({"kind":"quota","level":"over","host":"api.transports-ribot.fr","count":100000})") << false;
}

void TestCloudScreen::noticeBanners()
{
    QFETCH(QByteArray, notice);
    QFETCH(bool, tappable);
    Service service;
    Root root(service.server.base());
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->liveState() == u"open"_s, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->projects().has_value(), kWait);
    // The counter runs across the whole program, so tests compare it with its value just before
    // the step.
    const int before = banner::counter();
    service.feed()->chunk(sse("notice", notice));
    QTRY_COMPARE_WITH_TIMEOUT(banner::counter(), before + 1, kWait);

    auto *shown = qobject_cast<InAppBanner *>(banner::current(&root.window));
    QVERIFY(shown);
    // The expected words come from the same function the app uses. The test thus checks that title
    // and body reach the right labels.
    const AlertText expected = noticeText(LiveNotice(QJsonDocument::fromJson(notice).object()));
    QCOMPARE(shown->findChild<Ost::Text *>(u"banner-title"_s)->text(), expected.title);
    QCOMPARE(shown->findChild<Ost::Text *>(u"banner-body"_s)->text(), expected.body);
    QCOMPARE(bool(shown->viewButton()), tappable);
    // The notice is news: a reload follows soon.
    QVERIFY(root.screen->soonPending());
    if (!tappable)
        return;
    QTest::mouseClick(shown->viewButton(), Qt::LeftButton);
    // Home page, overview and project make three.
    QTRY_COMPARE_WITH_TIMEOUT(root.navigator->depth(), 3, kWait);
    QCOMPARE(projectOnTop(root), u"cabinet-vasseur"_s);
    QVERIFY(root.screen->inApp());
    // While a project covers the overview, the overview's stream is closed and the registry no
    // longer lists the pairing as live on screen.
    QCOMPARE(root.screen->liveState(), u"off"_s);
    QVERIFY(!root.sessions.liveOnScreen(root.pairing.id()));
    // Back on the overview: it reloads and reconnects.
    const int loads = root.screen->loads();
    root.navigator->pop();
    QTRY_VERIFY_WITH_TIMEOUT(!root.screen->inApp(), kWait);
    QVERIFY(root.screen->loads() > loads);
    QTRY_COMPARE_WITH_TIMEOUT(root.screen->liveState(), u"open"_s, kWait);
}

void TestCloudScreen::liveOnScreenFollowsTheStream()
{
    Service service;
    auto root = std::make_unique<Root>(service.server.base());
    // Copied out, since the id is still needed after the screen has been deleted.
    const QString id = root->pairing.id();
    // The event loop has not run since the screen was made, so no stream can be open yet.
    QVERIFY(!root->sessions.liveOnScreen(id));
    QTRY_VERIFY_WITH_TIMEOUT(root->sessions.liveOnScreen(id), kWait);
    QCOMPARE(root->screen->liveState(), u"open"_s);
    // With an open stream news arrives by itself and the slower poll period, 120 s, is enough.
    // Without it the screen goes back to 60 s, as checked further down.
    QCOMPARE(root->screen->pollPeriod(), 120s);
    QTRY_VERIFY_WITH_TIMEOUT(root->screen->liveCardShown(), kWait);
    // The open view already shows incidents and quota warnings: the alert path stays quiet.
    const QJsonObject incident{{u"t"_s, u"incident"_s}, {u"title"_s, u"Force brute"_s}, {u"detail"_s, u"boutique-lumen"_s}};
    int banners = banner::counter();
    // The alert counts as handled in both states. What differs is the banner: none while the
    // stream is open, one more after it has dropped.
    QVERIFY(inAppAlert(root->pairing, Alert::fromMessage(incident), root->store, root->sessions));
    QCOMPARE(banner::counter(), banners);

    // The stream ends: any status but "open" takes the id out.
    service.feed()->drop();
    QTRY_COMPARE_WITH_TIMEOUT(root->screen->liveState(), u"retry"_s, kWait);
    QVERIFY(!root->sessions.liveOnScreen(id));
    QCOMPARE(root->screen->pollPeriod(), Root::fast().poll);
    QVERIFY(root->screen->liveCardShown());  // it was open once
    QVERIFY(inAppAlert(root->pairing, Alert::fromMessage(incident), root->store, root->sessions));
    QCOMPARE(banner::counter(), banners + 1);

    // Reconnected, then the screen goes.
    QVERIFY(*root->wait);
    (*root->wait)();
    QTRY_VERIFY_WITH_TIMEOUT(root->sessions.liveOnScreen(id), kWait);
    // Deleted without going back first: the destructor itself has to take the id out of the
    // registry, or alerts would stay quiet with no view to show them.
    delete root->screen.data();
    QVERIFY(!root->sessions.liveOnScreen(id));
}

void TestCloudScreen::loadErrors_data()
{
    QTest::addColumn<int>("status");
    // The text on the page. A 401 means this device no longer belongs to the account and gets a
    // sentence of its own.
    QTest::addColumn<QString>("text");
    QTest::newRow("removed") << 401 << u"Cet ordinateur a été retiré de votre espace."_s;
    QTest::newRow("server error") << 500 << u"Injoignable. Vérifiez votre connexion."_s;
}

void TestCloudScreen::loadErrors()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    Service service;
    Root root(service.server.base());
    // A good first load gives the page data to keep when the next one fails.
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->projects().has_value(), kWait);
    QCOMPARE(root.screen->cards().size(), 4);

    service.projectsStatus = status;
    testnet::await(root.screen->load());
    // value_or turns an absent error into an empty text, so the comparison fails with a readable
    // message.
    QCOMPARE(root.screen->error().value_or(QString()), text);
    QVERIFY(root.screen->errorText());
    QCOMPARE(root.screen->errorText()->text(), text);
    // The last good data stays.
    QCOMPARE(root.screen->cards().size(), 4);
    QVERIFY(root.screen->totals());

    // The same screen loads again with the service back to normal: both the stored error and its
    // label must go.
    service.projectsStatus = 200;
    testnet::await(root.screen->load());
    QVERIFY(!root.screen->error());
    QVERIFY(!root.screen->errorText());
}

void TestCloudScreen::initialProject_data()
{
    QTest::addColumn<QString>("id");
    // A project opens only if the loaded list contains its id, so an id left over from an old link
    // or setting leaves the user on the overview.
    QTest::addColumn<bool>("opens");
    QTest::newRow("in the account") << u"api-ribot"_s << true;
    QTest::newRow("not in the account") << u"ancien-projet"_s << false;
    QTest::newRow("empty") << u""_s << false;
}

void TestCloudScreen::initialProject()
{
    QFETCH(QString, id);
    QFETCH(bool, opens);
    Service service;
    Root root(service.server.base(), id);
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->projects().has_value(), kWait);
    // Compared without a further wait: the project has to be on top by the time the list is there.
    QCOMPARE(root.navigator->depth(), opens ? 3 : 2);
    if (opens) {
        QCOMPARE(projectOnTop(root), id);
        root.navigator->pop();
    }
    // Later loads never try again.
    testnet::await(root.screen->load());
    testnet::await(root.screen->load());
    QCOMPARE(root.navigator->depth(), 2);
}

void TestCloudScreen::attacksBringOneReload()
{
    Service service;
    Root root(service.server.base());
    QTRY_COMPARE_WITH_TIMEOUT(root.screen->liveState(), u"open"_s, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->projects().has_value(), kWait);
    // Lets requests of the first load come in before they are counted.
    testnet::spin(50ms);
    const int before = service.count("/api/projects");
    // Three attacks in quick succession. They are news, but they must share one reload instead of
    // causing three.
    for (int i = 0; i < 3; ++i)
        service.feed()->chunk(sse("attack", QByteArray(R"({"app":"boutique-lumen","ip":"203.0.113.)") +
                                                QByteArray::number(i) + R"(","at":1766400001})"));
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->soonPending(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(service.count("/api/projects"), before + 1, kWait);
    // Longer than the 300 ms spacing between reloads, so a second reload that was still waiting
    // would show in the count.
    testnet::spin(400ms);
    QCOMPARE(service.count("/api/projects"), before + 1);
    // The shared reload does not hold back the live card: the three attacks are there as three
    // rows.
    QCOMPARE(root.screen->liveCard()->tiles().size(), 3);
}

// News of this account (a delivered alert) loads the overview again; news of another pairing
// does not.
void TestCloudScreen::newsOfThisAccountReloads()
{
    Service service;
    Root root(service.server.base());
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->projects().has_value(), kWait);
    testnet::spin(50ms);
    const int before = service.count("/api/projects");
    // The foreign id goes first and must leave the count unchanged, so the single rise that
    // follows belongs to this pairing.
    root.sessions.refresh(u"https://elsewhere.example#dev9"_s);
    testnet::spin(200ms);
    QCOMPARE(service.count("/api/projects"), before);
    root.sessions.refresh(root.pairing.id());
    QTRY_COMPARE_WITH_TIMEOUT(service.count("/api/projects"), before + 1, kWait);
}

void TestCloudScreen::settings_data()
{
    QTest::addColumn<int>("status");
    // The switch starts on and is clicked off. Accepted it stays off, false; refused it goes back
    // on, true.
    QTest::addColumn<bool>("weekly");     // the switch afterwards
    QTest::addColumn<QString>("snack");   // after the test alert
    QTest::newRow("accepted") << 200 << false << u"Alerte de test envoyée."_s;
    QTest::newRow("refused") << 403 << true << u"Réglage refusé par le service"_s;
}

void TestCloudScreen::settings()
{
    QFETCH(int, status);
    QFETCH(bool, weekly);
    QFETCH(QString, snack);
    Service service;
    Root root(service.server.base());
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->weeklyRow(), kWait);
    QVERIFY(root.screen->weeklyRow()->isChecked());
    // Changed once the account has been read, so that the refusal meets the click and the test
    // alert alone.
    service.settingsStatus = status;

    // The switch moves at once, then follows the service's answer.
    QTest::mouseClick(root.screen->weeklyRow()->toggle(), Qt::LeftButton);
    // Compared before the event loop runs, so this is the screen's own guess and not the service's
    // answer, even in the refused row.
    QCOMPARE(root.screen->weekly(), std::optional<bool>(false));
    // The guess and the accepted answer are both false, so the test waits for the request itself
    // to know that the service was asked.
    QTRY_COMPARE_WITH_TIMEOUT(service.count("/api/me/weekly"), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(root.screen->weekly(), std::optional<bool>(weekly), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(root.screen->weeklyRow()->isChecked(), weekly, kWait);
    if (status != 200)
        QTRY_COMPARE_WITH_TIMEOUT(Ost::currentSnackBar(&root.window) ? Ost::currentSnackBar(&root.window)->text() : QString(),
                                  u"Réglage refusé par le service"_s, kWait);

    testnet::await(root.screen->sendTest());
    // The test alert's result shows in a snack bar too: a fixed sentence on success, the service's
    // own words on refusal.
    QVERIFY(Ost::currentSnackBar(&root.window));
    QCOMPARE(Ost::currentSnackBar(&root.window)->text(), snack);
    QCOMPARE(service.count("/api/me/test"), 1);
}

void TestCloudScreen::removal_data()
{
    QTest::addColumn<int>("status");   // of the unpair call
    QTest::addColumn<bool>("confirm");
    // Confirming removes the pairing from this computer whatever the service answers, so a user is
    // not stuck with an account that refuses the call.
    QTest::newRow("removed") << 200 << true;
    QTest::newRow("service refuses, removed anyway") << 500 << true;
    QTest::newRow("cancelled") << 200 << false;
}

void TestCloudScreen::removal()
{
    QFETCH(int, status);
    QFETCH(bool, confirm);
    Service service;
    Root root(service.server.base());
    // The root is built with an empty store. The pairing is added with a fresh key, so there is
    // something to remove or to keep.
    testnet::await(root.store.add(root.pairing, testnet::await(newDeviceKey())));
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->projects().has_value(), kWait);
    service.settingsStatus = status;

    root.screen->askRemove();
    Ost::Dialog *dialog = nullptr;
    // The dialog may come up later, so the search is repeated. The inner parentheses keep the
    // assignment inside the condition, which leaves the pointer set when the wait ends.
    QTRY_VERIFY_WITH_TIMEOUT((dialog = root.window.findChild<Ost::Dialog *>()), kWait);
    Ost::Button *answer = nullptr;
    // The button is found by its label, so the test presses what the user would read.
    for (auto *b : dialog->findChildren<Ost::Button *>())
        if (b->text() == (confirm ? u"Retirer"_s : u"Annuler"_s))
            answer = b;
    QVERIFY(answer);
    QTest::mouseClick(answer, Qt::LeftButton);
    if (confirm) {
        // The overview closes itself after the removal, which leaves the home page alone.
        QTRY_COMPARE_WITH_TIMEOUT(root.navigator->depth(), 1, kWait);
        // The count ignores the method: one GET from the load plus one DELETE make 2, so a
        // repeated DELETE would fail here.
        QCOMPARE(service.count("/api/me"), 2);  // the reads and the one DELETE
        QCOMPARE(service.server.requests().last().method, QByteArray("DELETE"));
        QVERIFY(testnet::await(root.store.all()).isEmpty());
    } else {
        // Nothing is expected to happen, so there is no condition to wait for. The pause leaves
        // time for an unwanted removal to show.
        testnet::spin(300ms);
        QCOMPARE(root.navigator->depth(), 2);
        QCOMPARE(testnet::await(root.store.all()).size(), 1);
    }
}

void TestCloudScreen::accessible()
{
    Service service;
    Root root(service.server.base());
    QTRY_COMPARE_WITH_TIMEOUT(root.screen->liveState(), u"open"_s, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->overview().has_value(), kWait);
    // The recording fills the live card, so its tiles, figures and badges are part of what is
    // examined.
    service.feed()->chunk(fixture(u"live_recording.sse"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!root.screen->liveCard()->tiles().isEmpty(), kWait);
    testnet::spin(100ms);
    const QStringList problems = a11ycheck::problems(root.screen);
    // The list of problems becomes the failure message, one per line.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

void TestCloudScreen::render_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    QTest::newRow("light-wide") << false << 1280;
    QTest::newRow("dark-wide") << true << 1280;
    QTest::newRow("light-narrow") << false << 520;
}

void TestCloudScreen::render()
{
    QFETCH(bool, dark);
    QFETCH(int, width);
    // The theme belongs to the whole program, so each row sets its own before it builds the
    // window.
    Ost::ThemeController::instance().setBrightness(dark ? Ost::Brightness::Dark : Ost::Brightness::Light, false);
    Service service;
    // Tall enough to show more of the page in one picture. The narrow row, 520 wide, covers the
    // layout of small windows.
    Root root(service.server.base(), std::nullopt, Root::fast(), QSize(width, 1500));
    QTRY_COMPARE_WITH_TIMEOUT(root.screen->liveState(), u"open"_s, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(root.screen->overview().has_value(), kWait);
    service.feed()->chunk(fixture(u"live_recording.sse"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!root.screen->liveCard()->tiles().isEmpty(), kWait);
    if (dark) {
        // Past the notice's banner, the title bar shows.
        auto *shown = qobject_cast<InAppBanner *>(banner::current(&root.window));
        // The recording must hold a notice, otherwise there is no banner to close.
        QVERIFY(shown);
        QTest::mouseClick(shown->closeButton(), Qt::LeftButton);
    }
    // Twice the 300 ms spacing, so reloads put off by the notices can run before the picture is
    // taken.
    testnet::spin(600ms);
    // Ticks named the projects: their cards show the live rates of the board, and every
    // reload the notices caused went through.
    QVERIFY(!root.screen->error());
    for (ProjectCard *card : root.screen->cards()) {
        // The expected rate is worked out again from the board's own history of the project, so
        // the check holds for whatever the recording contains.
        const QList<qint64> h = root.screen->session()->board().history(card->project().id());
        QVERIFY(card->liveRate());
        QCOMPARE(card->liveRate()->text()->text(),
                 (rateFmt(LiveBoard::average(std::deque<qint64>(h.begin(), h.end()))) + u" req/s en direct"_s).toUpper());
    }
    // Tiles show all their lines.
    for (LiveRowTile *tile : root.screen->liveCard()->tiles())
        QVERIFY(tile->height() >= 2 * QFontMetrics(Ost::text(Ost::TextRole::BodySmall).font()).height());
    // The whole window is drawn into an image, which also works when it is partly covered on the
    // desktop.
    const QImage shot = root.window.grab().toImage();
    // A grab is in device pixels: with a ratio of 2, a window of 1280 by 1500 gives a picture of
    // 2560 by 3000.
    QCOMPARE(shot.size(), QSize(width, 1500) * root.window.devicePixelRatioF());
    // Two pixels from the left edge lies in the page's margin, so the plain background must show
    // there. A theme change that did not reach the page would fail here.
    QCOMPARE(shot.pixelColor(2, 200).rgb(), Ost::color(Ost::Role::Background).rgb());
    QVERIFY(texts(root.screen).contains(u"Mes apps"_s));
    // An unset or empty variable writes nothing, and the checks above run in both cases.
    if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        // The row's name goes into the file name, as in cloud-dark-wide.png, so the rows do not
        // overwrite each other.
        QVERIFY(shot.save(QString::fromLocal8Bit(dir) + u"/cloud-"_s + QString::fromLatin1(QTest::currentDataTag()) +
                          u".png"_s));
    }
    // Back to the theme of initTestCase for whatever runs next.
    Ost::ThemeController::instance().setBrightness(Ost::Brightness::Light, false);
}

// Makes the application object and runs the slots above. The moc file is included after it because
// the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestCloudScreen)
#include "test_cloud_screen.moc"
