// The home screen with many pairings: the line that sums up what the sessions know (and filters
// the cards), the search as you type, the three orders, the quick switcher driven by the
// keyboard alone, and a grid that builds and loads only the cards in view.

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "alerts/seal.h"
#include "incidents/incident_routes.h"
#include "platform/memory_store.h"
#include "sessions/session_registry.h"
#include "shield_fakes.h"
#include "task_wait.h"
#include "ui/home/home_cards.h"
#include "ui/home/home_filter.h"
#include "ui/home/home_screen.h"
#include "ui/home/quick_switcher.h"
#include "ui/kit/buttons.h"
#include "ui/kit/fields.h"
#include "ui/kit/row_list.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"
#include "ui/shield/shield_screen.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Lets a PairingFilter travel as a column of a test's data table. It stands at global scope
// because the macro does not work inside a namespace.
Q_DECLARE_METATYPE(PairingFilter)

namespace {

// Milliseconds a wait may last before it fails; a wait ends as soon as its condition holds, so a
// generous value costs a passing run nothing.
constexpr int kWait = 8000;

Shield pairing(int n, const QString &name, const QString &kind = u"shield"_s)
{
    const QString url = u"https://shield-%1.example.test"_s.arg(n);
    return Shield(url + u"#d"_s, url, name, u"i"_s, u"d"_s, u"k"_s, kind);
}

// Six pairings, in the order they were added.
const QStringList kNames{u"Zèbre"_s, u"boutique Lumen"_s, u"Élan Boutique"_s, u"Café Noir"_s, u"Bureau"_s,
                         u"atelier Brise"_s};

QList<Shield> pairings(int count)
{
    // The first six take their names from kNames; from index 6 on the name is made from the index,
    // padded to four digits ("Boutique 0006"), so that sorting by name agrees with sorting by
    // number.
    QList<Shield> out;
    for (int i = 0; i < count; ++i)
        out.append(pairing(i, i < kNames.size() ? kNames[i] : u"Boutique %1"_s.arg(i, 4, 10, QChar(u'0'))));
    return out;
}

using Live = QHash<QString, shieldfakes::FakeTransport *>;

// A client's transport that answers from memory and writes every path asked into `log`; it
// is reachable by address while its client lives. Both outlive the test's window: a client
// may go once a late answer is dropped.
class Logged final : public Transport {
public:
    // Registers the inner transport under the client's address. A later client for the same
    // address replaces the entry, so the map leads to the newest one. Only the overview path gets
    // an answer here, enough for a card to load its figures.
    Logged(QString url, std::shared_ptr<Live> live, std::shared_ptr<QStringList> log)
        : m_url(std::move(url)), m_live(std::move(live)), m_log(std::move(log))
    {
        m_inner.answers.insert(u"/api/overview"_s, {200, R"({"requests":10,"blocked":2,"mode":"enforce"})"});
        m_live->insert(m_url, &m_inner);
    }
    ~Logged() override
    {
        // Removes the entry only while it is still this client's own. An older client destroyed
        // late would otherwise take away the entry of the newer one that replaced it.
        if (m_live->value(m_url) == &m_inner)
            m_live->remove(m_url);
    }
    std::unique_ptr<HttpReply> start(const HttpRequest &request, bool streaming) override
    {
        // Logs the path without host or query, so one count covers the requests of all the clients
        // together.
        m_log->append(request.url.path());
        return m_inner.start(request, streaming);
    }
    void close() override { m_inner.close(); }

private:
    QString m_url;
    std::shared_ptr<Live> m_live;
    std::shared_ptr<QStringList> m_log;
    shieldfakes::FakeTransport m_inner;
};

// The root window as the program builds it, over sessions whose clients answer from memory.
struct Root {
    // Must come before the reference that binds to it below, since members are initialised in the
    // order they are declared.
    std::shared_ptr<Live> live = std::make_shared<Live>();               // by address
    std::shared_ptr<QStringList> asked = std::make_shared<QStringList>();  // every path, by any client
    Live &transports = *live;
    QStringList &requests = *asked;
    // Counts transports made and never goes down when one is destroyed, so a second load through a
    // new client shows up as a higher number.
    int clients = 0;
    // The sessions and the store are declared before the window so that they are destroyed after
    // it: the home screen, a child of the window, holds on to both until it goes.
    SessionRegistry sessions;
    ShieldStore store;
    QWidget window;
    HomeScreen *home = nullptr;
    Navigator *navigator = nullptr;

    // Static, because it runs while the sessions member is still being built. It only keeps the
    // pointer; the members behind it are read later, when the registry asks for a transport.
    static SessionRegistryOptions options(Root *self)
    {
        SessionRegistryOptions o;
        o.transport = [self](const Shield &s) -> std::unique_ptr<Transport> {
            ++self->clients;
            return std::make_unique<Logged>(s.url(), self->live, self->asked);
        };
        return o;
    }

    // The list goes in as stored text under the "shields" key, so the screen gets its pairings by
    // reading the store, not by being handed them. The default size matters: the tests' row and
    // column figures depend on it.
    explicit Root(const QList<Shield> &list, QSize size = {1280, 800})
        : sessions(options(this)),
          store(std::make_shared<MemoryStore>(
              QMap<QString, QString>{{u"shields"_s, QString::fromUtf8(ShieldStore::listText(list))}}))
    {
        window.resize(size);
        auto *col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        auto *stack = new QStackedWidget(&window);
        col->addWidget(stack);
        home = new HomeScreen(store, sessions, false);
        // The stack takes ownership of the screen here, so `home` is a plain pointer that lives as
        // long as the window.
        stack->addWidget(home);
        navigator = new Navigator(stack, &window);
        new Messenger(&window, &window);
        window.show();
        // Focus widgets are only reported for an active window, and the keyboard tests send their
        // keys to the focused widget. A window that is not exposed gives a warning and the test
        // goes on.
        QApplication::setActiveWindow(&window);
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the root window was not exposed");
    }

    QStringList shown() const
    {
        // Reads the order the screen has worked out after filter, search and sort, whether or not
        // a card is built for the pairing.
        QStringList out;
        for (const Shield &s : home->shownOrder())
            out << s.label();
        return out;
    }
    QuickSwitcher *switcher() const
    {
        // Looks at the last overlay in the list; the result is null when none is open or when that
        // one is not a quick switcher.
        const QList<Ost::Overlay *> open = Ost::Overlay::openIn(&window);
        return open.isEmpty() ? nullptr : qobject_cast<QuickSwitcher *>(open.last());
    }
};

// What the watcher's poll would leave on the pairing's session; the lease keeps the session.
ShieldLease polled(Root &root, const Shield &s, int approvals, int incidents, bool answered = true)
{
    // The caller must keep the returned lease: once it is released, the figures noted here leave
    // the summary line.
    ShieldLease lease = root.sessions.shield(s, ShieldNeed::loads());
    QJsonArray items;
    // Items are numbered from "0" and all pending, so approvals = 2 adds two waiting approvals to
    // this pairing's count.
    for (int i = 0; i < approvals; ++i)
        items.append(QJsonObject{{u"id"_s, QString::number(i)}, {u"status"_s, u"pending"_s}});
    // Hands the result straight to the session, with no request sent, which lets a test check that
    // the screen asks for nothing itself. With `answered` false the pairing counts as unreachable.
    lease->notePoll(Approvals(QJsonObject{{u"enabled"_s, true}, {u"items"_s, items}}),
                    IncidentRegister(QJsonObject{{u"enabled"_s, true}, {u"open"_s, incidents}}), answered);
    return lease;
}

// A strong event on the pairing's stream, which a watcher's need keeps open.
ShieldLease attacked(Root &root, const Shield &s)
{
    // A need to watch is what gets the stream opened; the loads need used by polled() is not
    // enough for that. The callback gives the same 40 seconds whatever number it is passed.
    ShieldLease lease = root.sessions.shield(s, ShieldNeed::watch([](int) { return 40s; }, std::nullopt));
    // Looked up once, before the wait, so the transport has to exist by the time the lease is
    // returned. A null here makes the wait run to its limit and end in the warning.
    shieldfakes::FakeTransport *t = root.transports.value(s.url());
    if (!QTest::qWaitFor([&] { return t && !t->streams.isEmpty() && t->streams.last(); }, kWait))
        qWarning("no stream opened");
    else
        t->streams.last()->feed(R"(data: {"kind":"ban","action":"block","ip":"203.0.113.9","country":"CN"})"
                                "\n");
    return lease;
}

// Types `text` key by key, accented letters too (QTest::keyClicks knows ASCII only).
void typeText(QWidget *target, const QString &text)
{
    // Goes straight to the target, one event per character, so the screen filters after every
    // letter. In "zèbre" only the è takes the second branch, sent as text with no key code of its
    // own.
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(target, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

}  // namespace

// Slots run in the order declared, once per row of their _data slot. Each test builds its own
// Root, so no pairing, session or count carries over from one row to the next.
class TestHomeMany : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so the theme is set before any widget is made.
    void initTestCase() { Ost::initThemeFixed(Ost::Brightness::Light); }
    // Runs after each row, once its Root is gone, and turns the event loop briefly so that
    // deletions put off until then happen before the next window is built.
    void cleanup() { QTest::qWait(1); }

    void toolbarFromFour_data();
    void toolbarFromFour();
    void summaryFiltersTheCards_data();
    void summaryFiltersTheCards();
    void summaryFollowsTheSessions();
    void searchAsYouType_data();
    void searchAsYouType();
    void sortOrders_data();
    void sortOrders();
    void quickSwitcherByKeyboard_data();
    void quickSwitcherByKeyboard();
    void quickSwitcherOverAnotherScreen();
    void onlyCardsInViewAreBuiltAndLoaded();
    void keyboardReachesEveryPairing_data();
    void keyboardReachesEveryPairing();
};

void TestHomeMany::toolbarFromFour_data()
{
    // Three and four sit on either side of the threshold; six uses the whole list of names.
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("toolbar");
    QTest::newRow("three: cards alone") << 3 << false;
    QTest::newRow("four: line, search and sort") << 4 << true;
    QTest::newRow("six") << 6 << true;
}

void TestHomeMany::toolbarFromFour()
{
    QFETCH(int, count);
    QFETCH(bool, toolbar);
    const QList<Shield> list = pairings(count);
    Root root(list);
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Grid), kWait);
    // A toolbar never made and one made but hidden both count as absent.
    QCOMPARE(root.home->toolbar() && root.home->toolbar()->isVisible(), toolbar);
    if (!toolbar)
        return;
    QCOMPARE(root.home->toolbar()->search()->edit()->placeholderText(), u"Nom ou adresse"_s);
    // Segments count from 0: by name, by activity, by order added.
    QCOMPARE(root.home->toolbar()->sort()->current(), 2);  // "Ajout": stored order, as before
    QCOMPARE(root.shown(), kNames.mid(0, count));

    // A search typed, then pairings removed below four: the controls go, and nothing they set
    // keeps hiding cards.
    typeText(root.home->toolbar()->search()->edit(), u"zèbre"_s);
    // Compared without waiting: the filter has to be applied while the key event is handled.
    QCOMPARE(root.shown(), QStringList{u"Zèbre"_s});
    // Sorting by name makes a leftover sort visible. With six pairings the last three are Café
    // Noir, Bureau, atelier Brise as stored, and exactly the reverse by name.
    root.home->toolbar()->sort()->segment(0)->click();
    // Takes the oldest away until three are left: one of four, three of six. Zèbre, the only match
    // of the search, is among them, so a search still in force would leave nothing to show.
    for (const Shield &gone : list.mid(0, count - 3))
        testnet::await(root.store.remove(gone.id()));
    // The removals went to the store directly, so the screen has to read it again.
    testnet::await(root.home->reload());
    QVERIFY(!root.home->toolbar()->isVisible());
    // Stored order and no filter, although the search and the sort by name were never undone by
    // hand.
    QCOMPARE(root.shown(), kNames.mid(count - 3, 3));
}

void TestHomeMany::summaryFiltersTheCards_data()
{
    QTest::addColumn<PairingFilter>("part");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QStringList>("shown");
    // The chip counts approvals, not pairings: 1 on boutique Lumen and 2 on Café Noir make 3,
    // while the filter leaves two cards.
    QTest::newRow("approvals") << PairingFilter::Approvals << u"3 validations en attente"_s
                               << QStringList{u"boutique Lumen"_s, u"Café Noir"_s};
    // Café Noir appears here as well as under approvals, since one pairing can belong to several
    // parts.
    QTest::newRow("incidents") << PairingFilter::Incidents << u"1 incident ouvert"_s << QStringList{u"Café Noir"_s};
    QTest::newRow("unreachable") << PairingFilter::Unreachable << u"1 injoignable"_s << QStringList{u"Bureau"_s};
    QTest::newRow("under attack") << PairingFilter::UnderAttack << u"1 sous attaque"_s
                                  << QStringList{u"atelier Brise"_s};
}

void TestHomeMany::summaryFiltersTheCards()
{
    QFETCH(PairingFilter, part);
    QFETCH(QString, chip);
    QFETCH(QStringList, shown);
    const QList<Shield> list = pairings(6);
    Root root(list);
    QTRY_VERIFY_WITH_TIMEOUT(root.home->toolbar(), kWait);
    // The cards' own clients must exist before the count below is taken, or they would be charged
    // to the filter.
    for (HomeCard *card : root.home->cards())
        QTRY_COMPARE_WITH_TIMEOUT(card->state(), HomeCard::State::Loaded, kWait);
    const int before = root.clients;
    // The four leases stay in scope to the end, which keeps the figures in the line. By index: 1
    // is boutique Lumen, 3 Café Noir, 4 Bureau with no answer, 5 atelier Brise.
    ShieldLease a = polled(root, list[1], 1, 0);
    ShieldLease b = polled(root, list[3], 2, 1);
    ShieldLease c = polled(root, list[4], 0, 0, false);
    ShieldLease d = attacked(root, list[5]);
    HomeToolbar *bar = root.home->toolbar();
    const QString line = u"1 sous attaque · 3 validations en attente · 1 incident ouvert · 1 injoignable"_s;
    // The text fixes the order of the parts too, with attacks first and unreachable pairings last.
    // It is waited for because the stream's event arrives through the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(bar->lineText(), line, kWait);

    Ost::Chip *button = bar->part(part);
    QVERIFY(button && button->isVisible());
    QCOMPARE(button->text(), chip);
    QCOMPARE(button->accessibleName(), chip);
    button->click();
    QCOMPARE(root.home->filter(), part);
    QCOMPARE(root.shown(), shown);
    // The filtered pairings have no card left at all, not just a hidden one.
    QCOMPARE(root.home->cards().size(), shown.size());
    QVERIFY(button->isChecked());
    // The line still counts every pairing; the part pressed again shows them all.
    QCOMPARE(bar->lineText(), line);
    button->click();
    QCOMPARE(root.home->filter(), PairingFilter::All);
    QCOMPARE(root.shown(), kNames);
    // The figures came from the sessions: the only clients made are the cards' own and the
    // ones the test attached to; none asked for approvals or incidents.
    QCOMPARE(root.requests.count(u"/api/approvals"_s), 0);
    QCOMPARE(root.requests.count(u"/api/incidents"_s), 0);
    // At most one new client for each of the four leases, so filtering and showing the cards again
    // cannot have loaded every card a second time.
    QVERIFY(root.clients - before <= 4);
}

void TestHomeMany::summaryFollowsTheSessions()
{
    const QList<Shield> list = pairings(5);
    Root root(list);
    QTRY_VERIFY_WITH_TIMEOUT(root.home->toolbar(), kWait);
    HomeToolbar *bar = root.home->toolbar();
    QCOMPARE(bar->lineText(), QString());  // nothing heard yet: nothing said
    // Held in an optional so that the lease can be released partway through. One session that
    // answered with nothing waiting is enough to turn silence into the calm text.
    std::optional<ShieldLease> a = polled(root, list[0], 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(bar->lineText(), u"Rien à signaler"_s, kWait);
    QVERIFY(bar->calmText()->isVisible());

    // A filter pressed, then its count falls to 0: the part stays, pressed, so it can be let go.
    std::optional<ShieldLease> b = polled(root, list[2], 1, 0);
    QTRY_COMPARE_WITH_TIMEOUT(bar->lineText(), u"1 validation en attente"_s, kWait);
    bar->part(PairingFilter::Approvals)->click();
    QCOMPARE(root.shown(), QStringList{u"Élan Boutique"_s});
    (*b)->notePoll(Approvals(QJsonObject{{u"enabled"_s, true}, {u"items"_s, QJsonArray()}}), std::nullopt, true);
    // A count of 0 takes the singular in French. A part that is not pressed is left out at 0, as
    // the incidents are in this line.
    QTRY_COMPARE_WITH_TIMEOUT(bar->lineText(), u"0 validation en attente"_s, kWait);
    QVERIFY(root.shown().isEmpty());
    QVERIFY(root.home->noMatch()->isVisible());
    // Pressing the part lifts the filter even though its count is 0.
    bar->part(PairingFilter::Approvals)->click();
    QCOMPARE(root.shown(), kNames.mid(0, 5));
    QVERIFY(!root.home->noMatch()->isVisible());

    // Sessions that go take their figures with them.
    a.reset();
    b.reset();
    // Back to an empty line and not to the calm text: with both sessions gone, nothing is known
    // any more.
    QTRY_COMPARE_WITH_TIMEOUT(bar->lineText(), QString(), kWait);
}

void TestHomeMany::searchAsYouType_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    // Case and accents are ignored on both sides, so "ela" finds "Élan"; the next row types them
    // the other way round.
    QTest::newRow("plain letters find the accented name") << u"ela"_s << QStringList{u"Élan Boutique"_s};
    QTest::newRow("capitals and accents typed") << u"CAFÉ"_s << QStringList{u"Café Noir"_s};
    QTest::newRow("part of a word") << u"bout"_s << QStringList{u"boutique Lumen"_s, u"Élan Boutique"_s};
    QTest::newRow("the address") << u"shield-4"_s << QStringList{u"Bureau"_s};
    // The words are matched separately and in any order: "noir" and "caf" are both found in "Café
    // Noir".
    QTest::newRow("two words") << u"noir caf"_s << QStringList{u"Café Noir"_s};
    QTest::newRow("nothing") << u"xyz"_s << QStringList{};
}

void TestHomeMany::searchAsYouType()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    Root root(pairings(6));
    QTRY_VERIFY_WITH_TIMEOUT(root.home->toolbar(), kWait);
    QLineEdit *edit = root.home->toolbar()->search()->edit();
    edit->setFocus();
    typeText(edit, typed);
    // The query keeps the text as typed; ignoring case and accents is left to the matching.
    QCOMPARE(root.home->query(), typed);
    QCOMPARE(root.shown(), shown);
    // The message for no match shows exactly when the list is empty.
    QCOMPARE(root.home->noMatch()->isVisible(), shown.isEmpty());
    QCOMPARE(root.home->cards().size(), shown.size());
    // Cleared key by key, every card is back.
    for (qsizetype i = 0; i < typed.size(); ++i)
        QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(root.shown(), kNames);
}

void TestHomeMany::sortOrders_data()
{
    QTest::addColumn<int>("segment");
    QTest::addColumn<QStringList>("shown");
    // Case and accents do not count: a plain comparison of character codes would put "Bureau"
    // before "atelier Brise" and "Élan" after "Zèbre".
    QTest::newRow("Nom") << 0
                         << QStringList{u"atelier Brise"_s, u"boutique Lumen"_s, u"Bureau"_s, u"Café Noir"_s,
                                        u"Élan Boutique"_s, u"Zèbre"_s};
    // Under attack first, then approvals waiting (more first), then the rest by name.
    QTest::newRow("Activité") << 1
                              << QStringList{u"Bureau"_s, u"Café Noir"_s, u"boutique Lumen"_s, u"atelier Brise"_s,
                                             u"Élan Boutique"_s, u"Zèbre"_s};
    QTest::newRow("Ajout") << 2 << kNames;
}

void TestHomeMany::sortOrders()
{
    QFETCH(int, segment);
    QFETCH(QStringList, shown);
    const QList<Shield> list = pairings(6);
    Root root(list);
    QTRY_VERIFY_WITH_TIMEOUT(root.home->toolbar(), kWait);
    // These figures give the activity order: Bureau (index 4) attacked, then Café Noir with 2
    // approvals, then boutique Lumen with 1, and the three quiet ones by name.
    ShieldLease a = polled(root, list[1], 1, 0);
    ShieldLease b = polled(root, list[3], 2, 0);
    ShieldLease c = attacked(root, list[4]);
    // The attack comes in through the stream, so sorting before it is counted would give another
    // order.
    QTRY_VERIFY_WITH_TIMEOUT(root.home->overview().summary().underAttack == 1, kWait);
    Ost::SegmentedButton *sort = root.home->toolbar()->sort();
    QCOMPARE(sort->segment(segment)->accessibleName(), homeSortLabels().at(segment));
    // Goes to a different segment first, so that the click on the tested one is a real change for
    // "Ajout" too, which is selected from the start.
    sort->segment(segment == 2 ? 0 : 2)->click();
    sort->segment(segment)->click();
    QCOMPARE(root.shown(), shown);
    // The grid lays the cards out in that order.
    const QList<HomeCard *> cards = root.home->cards();
    // Compares row first, then column: a card further down comes later even when it is further
    // left.
    for (qsizetype i = 1; i < cards.size(); ++i)
        QVERIFY(std::pair(cards[i]->y(), cards[i]->x()) > std::pair(cards[i - 1]->y(), cards[i - 1]->x()));
}

void TestHomeMany::quickSwitcherByKeyboard_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("opened");  // "" when nothing opens
    // "bout" matches two pairings, listed by name, and the first is already selected, so Enter
    // needs no arrow key.
    QTest::newRow("Enter opens the first match") << u"bout"_s << QList<int>{Qt::Key_Return} << u"boutique Lumen"_s;
    // Key_Enter is the keypad's key and Key_Return the main one; both have to open the selection.
    QTest::newRow("Down, then Enter") << u"bout"_s << QList<int>{Qt::Key_Down, Qt::Key_Enter} << u"Élan Boutique"_s;
    // Three presses on a list of two: the selection stops at the end and does not wrap round to
    // the first.
    QTest::newRow("Down past the end stays on the last")
        << u"bout"_s << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return} << u"Élan Boutique"_s;
    QTest::newRow("Down then Up") << QString() << QList<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_Return}
                                  << u"atelier Brise"_s;
    QTest::newRow("the address, no accent") << u"shield-0"_s << QList<int>{Qt::Key_Return} << u"Zèbre"_s;
    // "caf" has a match here, so the row shows that Escape opens nothing even with a pairing
    // selected.
    QTest::newRow("Escape closes") << u"caf"_s << QList<int>{Qt::Key_Escape} << QString();
    QTest::newRow("Enter with no match does nothing") << u"xyz"_s << QList<int>{Qt::Key_Return} << QString();
}

void TestHomeMany::quickSwitcherByKeyboard()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, keys);
    QFETCH(QString, opened);
    Root root(pairings(6));
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Grid), kWait);
    root.home->cards().first()->setFocus();
    // Sent to the focused card, so the shortcut has to work from inside the grid.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
    QuickSwitcher *switcher = root.switcher();
    QVERIFY(switcher);
    // The keys that follow go to whichever widget has the focus, so typing must wait until the
    // field has it.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), switcher->field()->edit(), kWait);
    QCOMPARE(switcher->shown().size(), 6);  // every pairing, by name, before anything is typed
    // By name, although the home behind it is still in the order added, where Zèbre comes first.
    QCOMPARE(switcher->shown().first().label(), u"atelier Brise"_s);

    typeText(QApplication::focusWidget(), typed);
    QCOMPARE(switcher->emptyText()->isVisible(), switcher->shown().isEmpty());
    // The arrows are sent to the focused widget as well, so the selection must move without the
    // field giving up the keyboard.
    for (int key : keys)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    // A depth of 1 is the home alone. Reading the last key is valid because no row has an empty
    // list of keys.
    if (opened.isEmpty()) {
        QCOMPARE(root.navigator->depth(), 1);
        if (keys.last() == Qt::Key_Escape)
            QTRY_VERIFY_WITH_TIMEOUT(!root.switcher(), kWait);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(root.navigator->depth(), 2, kWait);
    auto *screen = qobject_cast<ShieldScreen *>(root.navigator->top());
    QVERIFY(screen);
    QCOMPARE(screen->shield().label(), opened);
    QCOMPARE(screen->tab(), 0);  // as a tap on its card
    QTRY_VERIFY_WITH_TIMEOUT(!root.switcher(), kWait);
}

void TestHomeMany::quickSwitcherOverAnotherScreen()
{
    Root root(pairings(4));
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Grid), kWait);
    root.home->cards().first()->activate();
    QTRY_COMPARE_WITH_TIMEOUT(root.navigator->depth(), 2, kWait);
    // Waits until the home is out of sight, so the shortcut below cannot be answered by a home
    // still showing.
    QTRY_VERIFY_WITH_TIMEOUT(!root.home->isVisible(), kWait);
    // Ctrl+K belongs to the window: it works over the shield screen too.
    QTest::keyClick(&root.window, Qt::Key_K, Qt::ControlModifier);
    QuickSwitcher *switcher = root.switcher();
    QVERIFY(switcher);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), switcher->field()->edit(), kWait);
    // A second Ctrl+K does not stack another one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(Ost::Overlay::openIn(&root.window).size(), 1);
    typeText(QApplication::focusWidget(), u"café"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The new screen goes on top of the one already open, giving home, first pairing, Café Noir;
    // it does not replace it.
    QTRY_COMPARE_WITH_TIMEOUT(root.navigator->depth(), 3, kWait);
    QCOMPARE(qobject_cast<ShieldScreen *>(root.navigator->top())->shield().label(), u"Café Noir"_s);
}

void TestHomeMany::onlyCardsInViewAreBuiltAndLoaded()
{
    const int count = 300;
    Root root(pairings(count));
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Grid), kWait);
    HomeGrid *grid = root.home->grid();
    QCOMPARE(grid->count(), count);
    // 800 high, tiles of 150 + 12, three columns: a screenful and a row either side.
    QTRY_VERIFY_WITH_TIMEOUT(root.clients > 0, kWait);
    // Cards load on a timer, so a few ticks pass before counting; a load for a card out of view
    // would have time to show up.
    QTest::qWait(3 * int(HomeGrid::fetchTick.count()));
    const int built = int(root.home->cards().size());
    // Rows are 162 apart, so 800 covers about 4.9 of them and touches at most 6; one more either
    // side makes 8, or 24 cards in three columns.
    QVERIFY2(built > 0 && built <= 8 * grid->columns(), qPrintable(QString::number(built)));
    QCOMPARE(root.clients, built);  // each card in view loaded once, none out of view
    for (HomeCard *card : root.home->cards())
        QTRY_COMPARE_WITH_TIMEOUT(card->state(), HomeCard::State::Loaded, kWait);

    // Scrolled to the end: the last cards are built and load; the first ones are gone.
    auto *area = qobject_cast<QScrollArea *>(grid->parentWidget()->parentWidget());
    // A scroll area's content is a child of its viewport, which is a child of the area, hence the
    // two steps up. Wrapping the grid in another widget would break the lookup.
    QVERIFY(area);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QTRY_VERIFY_WITH_TIMEOUT(root.home->card(root.home->shields()->last().id()), kWait);
    // Fetched only after the wait, since a pairing out of view has no card and the lookup gives
    // null.
    HomeCard *last = root.home->card(root.home->shields()->last().id());
    QVERIFY(last->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(last->state(), HomeCard::State::Loaded, kWait);
    QVERIFY(!root.home->card(root.home->shields()->first().id()));
    QVERIFY(root.home->cards().size() <= 8 * grid->columns());
    // Jumping to the end must not load the rows passed over: both ends together stay under 150
    // clients for 300 pairings.
    QVERIFY(root.clients < count / 2);

    // Back at the top, the first card shows its figures again without a second load.
    const int clients = root.clients;
    area->verticalScrollBar()->setValue(0);
    QTRY_VERIFY_WITH_TIMEOUT(root.home->card(root.home->shields()->first().id()), kWait);
    // Compared at once, without a wait: the rebuilt card must have its figures from the start and
    // not pass through a loading state.
    QCOMPARE(root.home->card(root.home->shields()->first().id())->state(), HomeCard::State::Loaded);
    // Gives a second load the time to happen before the count is checked.
    QTest::qWait(2 * int(HomeGrid::fetchTick.count()));
    QCOMPARE(root.clients, clients);
}

void TestHomeMany::keyboardReachesEveryPairing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("times");
    // -2 asks only for a minimum distance, since how far a page goes depends on the height of the
    // view.
    QTest::addColumn<int>("index");  // -1: the last pairing
    QTest::newRow("End") << int(Qt::Key_End) << 1 << -1;
    // 40 is beyond the cards built at first, so new ones have to be built as the focus moves on.
    QTest::newRow("Tab, one card after the other") << int(Qt::Key_Tab) << 40 << 40;
    // 30 rows of three columns make 90; the focus stays in the first column.
    QTest::newRow("Down a row at a time") << int(Qt::Key_Down) << 30 << 90;
    QTest::newRow("Right") << int(Qt::Key_Right) << 2 << 2;
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 3 << -2;  // some way down
}

void TestHomeMany::keyboardReachesEveryPairing()
{
    QFETCH(int, key);
    QFETCH(int, times);
    QFETCH(int, index);
    const int count = 200;
    Root root(pairings(count));
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Grid), kWait);
    HomeGrid *grid = root.home->grid();
    HomeCard *first = root.home->cards().first();
    first->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(first->hasFocus());
    // The focused widget is looked up again for each press, because the focus moves from card to
    // card and one left behind may be destroyed.
    for (int i = 0; i < times; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    auto *card = qobject_cast<HomeCard *>(QApplication::focusWidget());
    QVERIFY2(card, QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // The position in the whole list of pairings, not among the cards built.
    const int at = int(root.home->shields()->indexOf(card->shield()));
    // Page Down is held to at least three rows a press: three presses in three columns must reach
    // index 27 or further.
    if (index == -1)
        QCOMPARE(at, count - 1);
    else if (index == -2)
        QVERIFY2(at >= 3 * grid->columns() * 3, qPrintable(QString::number(at)));
    else
        QCOMPARE(at, index);
    // The focused card is in view.
    auto *area = qobject_cast<QScrollArea *>(grid->parentWidget()->parentWidget());
    // The card's rectangle in the viewport's coordinates; the check needs the whole card inside,
    // not just a part of it.
    const QRect shown(card->mapTo(area->viewport(), QPoint(0, 0)), card->size());
    QVERIFY(area->viewport()->rect().contains(shown));
    // Enter opens it.
    QTest::keyClick(card, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(root.navigator->depth(), 2, kWait);
    // Compares the pairing itself and not its label, so the screen must belong to exactly the
    // focused card.
    QCOMPARE(qobject_cast<ShieldScreen *>(root.navigator->top())->shield(), card->shield());
}

// Supplies a main with a QApplication, which the widgets need. The include after it brings in the
// generated code for a Q_OBJECT class defined in a source file.
QTEST_MAIN(TestHomeMany)
#include "test_home_many.moc"
