/*
 * Drives the home screen through real widgets and checks its pairing flow, its cards, its notices
 * and the wording they use. A screen test builds a ShieldStore over an in-memory key-value store,
 * fills it if it needs pairings, then constructs Root, which shows the window and lets the screen
 * start reading. Where a server is needed, an HttpsServer answers from a handler written for that
 * test, and the requests it recorded are compared afterwards. Screen, store and network work
 * asynchronously, so tests poll for a condition first and compare details after. The clipboard and
 * the alert journal pointer are shared by the whole process and are reset between tests.
 */
#include "base/errors.h"
#include "base/lang.h"
#include "demo/demo.h"
#include "journal/alert_journal.h"
#include "journal/journal_db.h"
#include "journal/journal_wording.h"
#include "pairing/pairing.h"
#include "platform/labels.h"
#include "platform/memory_store.h"
#include "store/shield_store.h"
#include "store/store_migration.h"
#include "ui/cloud/cloud_screen.h"
#include "ui/home/home_cards.h"
#include "ui/home/home_screen.h"
#include "ui/home/pairing_flow.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"
#include "ui/shield/revoked_view.h"
#include "ui/shield/shield_screen.h"
#include "ui/shield/shield_views.h"

#include "a11y_check.h"
#include "https_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using a11ycheck::visibleButton;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

constexpr int kWait = 8000;  // ms; every QTRY below ends as soon as its condition holds
// Thirty-two characters, long enough to be accepted as a pairing code; the "short code" row of
// badCode shows that "abc" is refused.
const QString kCode = u"0123456789abcdefghijklmnopqrstuv"_s;
const QString kExpired = u"Ce code a expiré ou a déjà servi. Affichez-en un nouveau sur le tableau de bord."_s;
// Expected by the rows where the server gives no usable answer: network failure, timeout, or a
// body that is not JSON or lacks the key.
const QString kSilent = QString::fromUtf16(pairingSilent);

// A store whose reads wait until released, and can be told to fail.
class Gate : public QObject {
    Q_OBJECT
public:
    // Starts open so that a store can be filled first; a test closes the gate by assigning this
    // directly.
    bool open = true;
    // The flag is set before the signal because a waiting read may resume inside the emit. A
    // further read started from there would otherwise find the gate closed and wait for a second
    // signal that does not come.
    void release()
    {
        open = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// Only reads are held or made to fail; writes and removals go straight to the inner store. One
// gate serves all keys, so closing it stops every read at once.
class HeldStore : public SecureKeyValue {
public:
    MemoryStore inner;
    Gate gate;
    bool failing = false;
    // Counts attempts, including those still waiting at the gate and those that end in an error,
    // because it is raised before either check.
    int reads = 0;

    // The key is taken by value so that the coroutine's frame owns it while suspended; a reference
    // could outlive the caller's string.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads;
        if (!gate.open)
            co_await qCoro(&gate, &Gate::opened);
        // Looked at after the wait, so a held read fails or succeeds according to the flag's value
        // when the gate opens, not when the read began.
        if (failing)
            throw PlatformError(u"the keyring is locked"_s);
        co_return co_await inner.read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override { return inner.write(key, value); }
    QCoro::Task<void> remove(QString key) override { return inner.remove(key); }
};

// The root window as the program builds it: a page stack with the home screen first, the
// navigator and the messenger.
struct Root {
    SessionRegistry sessions;  // outlives the window's screens
    // Members are destroyed in reverse order, so the window and the screens inside it go first.
    // Declared above sessions, it would still hold screens that were handed the registry after the
    // registry was gone.
    QWidget window;
    // The three pointers are not deleted by Root: the stack is a child of the window, and the home
    // screen becomes a child of the stack when it is added.
    QStackedWidget *stack;
    HomeScreen *home;
    Navigator *navigator;

    // Building a Root runs the event loop while it waits for the window, so the home screen may
    // already have read the store when the constructor returns. Whatever the first read should
    // find must therefore be in the store before this point.
    explicit Root(ShieldStore &store, bool ephemeral = false)
    {
        window.resize(1280, 800);
        auto *col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        stack = new QStackedWidget(&window);
        col->addWidget(stack);
        home = new HomeScreen(store, sessions, ephemeral);
        // Short enough for the "no answer in time" row of failedPairing to end well within kWait
        // (1.5 s against 8 s), and long enough for the 250 ms delay of fullPairing's server.
        home->setPairingLimit(1500ms);
        stack->addWidget(home);
        // Created after the home screen is in the stack, so the navigator starts with one page;
        // the tests rely on this when they expect a depth of 2 after one screen opens.
        navigator = new Navigator(stack, &window);
        new Messenger(&window, &window);
        window.show();
        window.activateWindow();
        // Only warns, since a QVERIFY here would return from the constructor alone and let the
        // test carry on regardless.
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the root window was not exposed");
        home->setFocus();
    }

    // Gives the last overlay of the open list if it is a T, and null both when none is open and
    // when the last one is of another kind. Waiting for top<NameDialog>() thus also waits until no
    // other dialog lies over it.
    template <typename T>
    T *top() const
    {
        const QList<Ost::Overlay *> open = Ost::Overlay::openIn(&window);
        return open.isEmpty() ? nullptr : qobject_cast<T *>(open.last());
    }
    // Searches the window's children at any depth, so an overlay still counts until its object has
    // left the window, which can be later than the moment it starts closing.
    bool anyOverlay() const { return !window.findChildren<Ost::Overlay *>().isEmpty(); }

    // A bar that is closing counts as no message. The empty string therefore means that nothing is
    // being said, and a test that waits for a text cannot be satisfied by one on its way out.
    QString snack() const
    {
        Ost::SnackBar *bar = Ost::currentSnackBar(&window);
        return bar && !bar->isClosing() ? bar->text() : QString();
    }
};

// The match is on the whole text, not a part of it. Texts inside a hidden parent are skipped too,
// because isVisible() takes the ancestors into account.
bool hasText(QWidget *root, const QString &text)
{
    for (Ost::Text *t : root->findChildren<Ost::Text *>())
        if (t->isVisible() && t->text() == text)
            return true;
    return false;
}

QString payloadText(const QString &base, const QString &extra)
{
    return u"{\"v\":1,\"u\":\""_s + base + u"\",\"c\":\""_s + kCode + u"\""_s
        + (extra.isEmpty() ? QString() : u","_s + extra) + u"}"_s;
}

// The four counts are those a card shows, in the order requests, blocked, challenged, bans_active.
// With the default mode the card's badge reads PROTECTION.
QByteArray overviewJson(const QString &mode = u"enforce"_s)
{
    return QJsonDocument(QJsonObject{{u"requests"_s, 1234567}, {u"blocked"_s, 3210}, {u"challenged"_s, 45},
                                     {u"bans_active"_s, 6}, {u"mode"_s, mode}})
        .toJson(QJsonDocument::Compact);
}

QList<Shield> stored(ShieldStore &store) { return testnet::await(store.all()); }

// Counts what reached the server under exactly this path, whatever answer it got, so calls that
// were refused or dropped are included.
int requestsTo(const HttpsServer &server, QByteArrayView path)
{
    int n = 0;
    for (const auto &r : server.requests())
        if (r.path() == path)
            ++n;
    return n;
}

// The id is the address, a #, and the device id, the same form that fullPairing expects of a
// stored pairing. Two calls with the same base give the same id, which is why cardsLoadOnce spells
// out its second shield by hand.
Shield shieldAt(const QString &base, const QString &name, const QString &kind = u"shield"_s)
{
    return Shield(base + u"#dev-1"_s, base, name, u"inst-1"_s, u"dev-1"_s, u"bearer-1"_s, kind);
}

// Stores the record together with a freshly made device key and returns once both steps are done.
// A screen that is already showing does not learn of it here: the tests call refresh() or reload()
// afterwards.
void addStored(ShieldStore &store, const Shield &shield)
{
    testnet::await(store.add(shield, testnet::await(newDeviceKey())));
}

}  // namespace

class TestHome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds these slots by name. This one runs once before the tests and cleanup() after
    // each test or data row; a slot ending in _data fills the table for the slot of the same name
    // and is not a test itself, so the two must be renamed together.
    void initTestCase();
    void cleanup();

    // Wording and geometry
    void gridColumns_data();
    void gridColumns();
    void prefill_data();
    void prefill();
    void failureTexts_data();
    void failureTexts();
    void nameTitle_data();
    void nameTitle();

    // Home states
    void states_data();
    void states();
    void accessibleNames();
    void refreshFromRoot();
    void damagedStore_data();
    void damagedStore();
    void journalNoticeSaidOnce_data();
    void journalNoticeSaidOnce();
    void storeMoveOffer_data();
    void storeMoveOffer();

    // Pairing
    void fullPairing_data();
    void fullPairing();
    void failedPairing_data();
    void failedPairing();
    void badCode_data();
    void badCode();
    void blankContinue_data();
    void blankContinue();
    void cancelled_data();
    void cancelled();
    void ctrlVAndAddSheet();
    void demoTwice();

    // Cards
    void cardStates_data();
    void cardStates();
    void hostedCard_data();
    void hostedCard();
    void hostedFigures();
    void cardsLoadOnce();
    void cardGoneDropsAnswer();
    void plainHttpCardSendsNothing();
};

// Both calls come before any test builds a widget or starts a server, so no test has to set up
// trust or theme for itself.
void TestHome::initTestCase()
{
    HttpsServer::trust();
    Ost::initThemeFixed(Ost::Brightness::Light);
}

// The clipboard belongs to the whole process: a pairing code left there by one test would turn up
// as the prefilled text of the next paste dialog.
void TestHome::cleanup()
{
    QGuiApplication::clipboard()->clear();
    // Let the deferred deletions of the last test's widgets run.
    QTest::qWait(1);
}

// ---- Wording and geometry

void TestHome::gridColumns_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    // Height expected for three cards: 32 of padding, 150 for each row and 12 between rows. In one
    // column that is 32 + 450 + 24 = 506.
    QTest::addColumn<int>("height3");
    // 16 of padding each side; a column per 532 (tile 520 + gap 12), rounded up.
    QTest::newRow("narrow") << 400 << 1 << 32 + 3 * 150 + 2 * 12;
    // 552 less the padding leaves 520, exactly one tile, so there is still one column.
    QTest::newRow("one full tile") << 552 << 1 << 32 + 3 * 150 + 2 * 12;
    // 565 - 32 = 533, one more than the 532 a column covers, so a second column appears. Three
    // cards then need two rows: 32 + 300 + 12 = 344.
    QTest::newRow("just past one tile") << 565 << 2 << 32 + 2 * 150 + 12;
    // 1280 - 32 = 1248, and 1248 / 532 is about 2.35, rounded up to 3. The three cards fit in one
    // row, 182 high.
    QTest::newRow("window 1280") << 1280 << 3 << 32 + 150;
    // 1668 / 532 is about 3.14, hence four columns; three cards leave one empty but still take a
    // single row.
    QTest::newRow("wide") << 1700 << 4 << 32 + 150;
    // No width at all still gives one column, so the height stays that of three stacked cards.
    QTest::newRow("nothing") << 0 << 1 << 32 + 3 * 150 + 2 * 12;
}

void TestHome::gridColumns()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(int, height3);
    QCOMPARE(homeGridColumns(width), columns);
    QCOMPARE(homeGridHeight(3, width), height3);
}

void TestHome::prefill_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("field");
    const QString code = payloadText(u"https://bouclier.example"_s, QString());
    QTest::newRow("code alone") << code << code;
    // Only the JSON object is kept; the sentences before and after it are cut away.
    QTest::newRow("code in prose") << u"Voici votre code :\n"_s + code + u"\nBonne journée"_s << code;
    // Curly quotes become straight ones. The code "abc" is too short to pair with, yet it is
    // prefilled: the strict check comes when the user continues, as badCode shows.
    QTest::newRow("typographic quotes")
        << u"{\u201Cv\u201D:1,\u201Cu\u201D:\u201Chttps://b.example\u201D,\u201Cc\u201D:\u201Cabc\u201D}"_s
        << u"{\"v\":1,\"u\":\"https://b.example\",\"c\":\"abc\"}"_s;
    QTest::newRow("prose only") << u"rendez-vous à 10 h"_s << QString();
    // Well-formed JSON is not enough: this object has another version and no address, so the field
    // stays empty.
    QTest::newRow("other JSON") << u"{\"v\":2,\"c\":\"x\"}"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestHome::prefill()
{
    QFETCH(QString, clipboard);
    QFETCH(QString, field);
    QCOMPARE(pastePrefill(clipboard), field);
}

void TestHome::failureTexts_data()
{
    QTest::addColumn<int>("kind");  // 0 api, 1 network, 2 format, 3 type, 4 timeout
    QTest::addColumn<int>("status");
    // For the api rows this text is also the message the ApiException is built with, so they
    // expect it to come out unchanged. How a server's answer becomes such a message is covered by
    // failedPairing.
    QTest::addColumn<QString>("pairing");
    // Of these rows, 401 alone tells the user that access was withdrawn; the others all read as
    // unreachable, a refusal with 403 included.
    QTest::addColumn<QString>("card");
    QTest::newRow("revoked") << 0 << 401 << u"Révoqué"_s << QString::fromUtf16(cardRevoked);
    QTest::newRow("expired") << 0 << 403 << kExpired << QString::fromUtf16(cardUnreachable);
    QTest::newRow("server error") << 0 << 500 << u"Erreur 500"_s << QString::fromUtf16(cardUnreachable);
    QTest::newRow("network") << 1 << 0 << kSilent << QString::fromUtf16(cardUnreachable);
    QTest::newRow("format") << 2 << 0 << kSilent << QString::fromUtf16(cardUnreachable);
    QTest::newRow("type") << 3 << 0 << kSilent << QString::fromUtf16(cardUnreachable);
    QTest::newRow("timeout") << 4 << 0 << kSilent << QString::fromUtf16(cardUnreachable);
}

void TestHome::failureTexts()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QString, pairing);
    QFETCH(QString, card);
    // The wording functions take an exception_ptr, so each error is made directly with
    // make_exception_ptr and nothing has to be thrown and caught.
    std::exception_ptr error;
    switch (kind) {
    case 0: error = std::make_exception_ptr(ApiException(status, pairing)); break;
    case 1: error = std::make_exception_ptr(NetworkError(u"refused"_s)); break;
    case 2: error = std::make_exception_ptr(FormatError(u"not JSON"_s)); break;
    case 3: error = std::make_exception_ptr(TypeError(u"no key"_s)); break;
    default: error = std::make_exception_ptr(TimeoutError(u"head"_s)); break;
    }
    QCOMPARE(pairingFailureText(error), pairing);
    QCOMPARE(cardErrorText(error), card);
}

void TestHome::nameTitle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::newRow("named") << u"Boutique"_s << u"Associer Boutique ?"_s;
    // Without a name the title falls back to the host alone: the address used below carries port
    // 8443, and the port must not show.
    QTest::newRow("unnamed: the host") << QString() << u"Associer bouclier.example ?"_s;
}

void TestHome::nameTitle()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    PairPayload p;
    p.url = u"https://bouclier.example:8443"_s;
    p.name = name;
    QCOMPARE(nameDialogTitle(p), title);
    const Shield s(u"x#d"_s, p.url, u"Boutique"_s, {}, u"d"_s, u"k"_s);
    // The message takes the stored shield's own name, so it is the same in both rows, whatever the
    // payload was called.
    QCOMPARE(pairedMessage(s), u"Boutique est associé à "_s + deviceNoun() + u"."_s);
}

// ---- Home states

void TestHome::states_data()
{
    QTest::addColumn<int>("pairings");  // demo pairings stored before the screen starts
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("failing");
    QTest::addColumn<bool>("ephemeral");
    QTest::addColumn<int>("body");
    QTest::newRow("read pending") << 0 << true << false << false << int(HomeScreen::Body::Loading);
    // A failed read must not pass for an empty store. One pairing is present here, and the screen
    // stays in its loading state instead of offering the welcome panel as if there were none.
    QTest::newRow("read fails") << 1 << false << true << false << int(HomeScreen::Body::Loading);
    QTest::newRow("no pairing") << 0 << false << false << false << int(HomeScreen::Body::Welcome);
    QTest::newRow("no pairing, memory only") << 0 << false << false << true << int(HomeScreen::Body::Welcome);
    QTest::newRow("one pairing") << 1 << false << false << false << int(HomeScreen::Body::Grid);
    QTest::newRow("one pairing, memory only") << 1 << false << false << true << int(HomeScreen::Body::Grid);
}

// Each row sets up one combination of store contents, read behaviour and ephemeral flag, then
// checks that every part of the screen agrees with the expected body: button, welcome panel, grid,
// cards and spinner.
void TestHome::states()
{
    QFETCH(int, pairings);
    QFETCH(bool, held);
    QFETCH(bool, failing);
    QFETCH(bool, ephemeral);
    QFETCH(int, body);

    auto backing = std::make_shared<HeldStore>();
    ShieldStore store(backing);
    if (pairings)
        addStored(store, demoShield());
    // Set after the pairing is stored; with the gate closed or reads failing, the setup itself
    // could hang or throw.
    backing->gate.open = !held;
    backing->failing = failing;
    Root root(store, ephemeral);
    // Polling for the body would prove little, because Loading is an expected result as well as
    // the state before the read answers. The read count and the short pause are used to let an
    // answer arrive first.
    QTRY_VERIFY_WITH_TIMEOUT(backing->reads >= 1, kWait);
    QTest::qWait(20);  // the read's answer (when it comes) is in by now

    HomeScreen *home = root.home;
    QCOMPARE(int(home->body()), body);
    QCOMPARE(home->addButton()->isVisible(), body == int(HomeScreen::Body::Grid));
    // The welcome panel may not exist yet while it is not shown.
    QCOMPARE(home->welcomePanel() && home->welcomePanel()->isVisible(), body == int(HomeScreen::Body::Welcome));
    QCOMPARE(home->grid()->isVisible(), body == int(HomeScreen::Body::Grid));
    QCOMPARE(home->cards().size(), body == int(HomeScreen::Body::Grid) ? pairings : 0);
    const auto spinners = home->findChildren<Ost::Spinner *>();
    // What counts is whether a spinner is visible, since one that exists but is hidden is no sign
    // of loading.
    const bool spinning = std::any_of(spinners.begin(), spinners.end(), [](auto *s) { return s->isVisible(); });
    QCOMPARE(spinning, body == int(HomeScreen::Body::Loading));

    // The memory-only notice follows the ephemeral flag alone and shows above the welcome panel
    // and the grid alike.
    QCOMPARE(home->notice() != nullptr && home->notice()->isVisible(), ephemeral);
    QCOMPARE(hasText(home, QString::fromUtf16(ephemeralNotice)), ephemeral);
    QVERIFY(!home->damagedNotice() || !home->damagedNotice()->isVisible());
    QVERIFY(!home->storeOffer());

    if (body == int(HomeScreen::Body::Welcome)) {
        QVERIFY(visibleButton(home, pasteLabel()));
        QVERIFY(visibleButton(home, u"Pas encore de bouclier ? Essayer la démonstration"_s));
        QVERIFY(hasText(home, u"Vos boucliers sur votre ordinateur."_s));
        // No camera on this computer: nothing offers to scan.
        for (QAbstractButton *b : home->findChildren<QAbstractButton *>())
            QVERIFY2(!b->accessibleName().contains(u"Scanner"_s), qPrintable(b->accessibleName()));
    }

    // Only the "read pending" row gets here. Its store is empty, so the released read leads to the
    // welcome panel and not to the grid.
    if (held) {
        // Once the read answers, the screen moves on to the welcome panel.
        backing->gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(int(home->body()), int(HomeScreen::Body::Welcome), kWait);
        QVERIFY(home->welcomePanel()->isVisible());
        QVERIFY(!home->addButton()->isVisible());
    }
}

void TestHome::accessibleNames()
{
    HttpsServer server;
    ShieldStore store(std::make_shared<MemoryStore>());
    addStored(store, demoShield());
    // The cloud kind adds a second sort of card next to the demo one; the ids differ, so both
    // records are kept.
    addStored(store, shieldAt(server.base(), u"Espace"_s, u"cloud"_s));
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(root.home->cards().size(), 2, kWait);

    // A code handed straight to startPairing() skips the clipboard and the paste dialog, and the
    // flow begins at the name dialog.
    root.home->startPairing(payloadText(server.base(), u"\"n\":\"Boutique\""_s));
    QTRY_VERIFY_WITH_TIMEOUT(root.top<NameDialog>(), kWait);
    root.home->openAddSheet();  // ignored while a flow runs
    QVERIFY(!root.top<Ost::BottomSheet>());

    // Counted so that the loop cannot pass by finding no visible button to check.
    int checked = 0;
    for (QAbstractButton *b : root.window.findChildren<QAbstractButton *>()) {
        if (!b->isVisible())
            continue;
        ++checked;
        // An icon button is held to its tooltip and any other button to its visible text, so that
        // a screen reader says the same words that are shown.
        if (qobject_cast<Ost::IconButton *>(b))
            QCOMPARE(b->accessibleName(), b->toolTip());
        else
            QCOMPARE(b->accessibleName(), b->text());
        QVERIFY(!b->accessibleName().isEmpty());
    }
    QVERIFY(checked >= 3);  // add, Annuler, Associer
    for (HomeCard *c : root.home->cards())
        QCOMPARE(c->accessibleName(), c->shield().label());
    QCOMPARE(root.top<NameDialog>()->field()->edit()->accessibleName(), u"Nom de "_s + deviceNoun());
}

void TestHome::refreshFromRoot()
{
    auto backing = std::make_shared<MemoryStore>();
    ShieldStore store(backing);
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);
    // Read by name: a property that does not exist converts to false, so a renamed one fails here.
    QVERIFY(root.home->property("dunmarelRefreshable").toBool());

    // A pairing added behind the screen's back shows after the root window's F5.
    addStored(store, demoShield());
    // refresh() is called by name through the meta-object system and has to stay a slot or an
    // invokable method. The call returns false if no such method is found, which a direct call
    // could not reveal.
    QVERIFY(QMetaObject::invokeMethod(root.home, "refresh"));
    QTRY_COMPARE_WITH_TIMEOUT(root.home->cards().size(), 1, kWait);
    QCOMPARE(root.home->cards().first()->shield(), demoShield());
    QVERIFY(root.home->addButton()->isVisible());
}

// Two kinds of damage are told apart. Either the text as a whole is not a JSON array, or the array
// can be read and some of its elements cannot.
void TestHome::damagedStore_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("readable");
    QTest::addColumn<bool>("whole");  // the whole text is unreadable
    const QString good = QString::fromUtf8(ShieldStore::listText({shieldAt(u"https://bon.example"_s, u"Bon"_s)}));
    // Drops the enclosing brackets of the one-record list, leaving the bare object text to build
    // other rows from.
    const QString goodRecord = good.mid(1, good.size() - 2);
    QTest::newRow("not JSON") << u"[{\"id\":\"a\","_s << 0 << true;
    // Valid JSON, but an object where a list is expected, so it is treated as wholly unreadable
    // even though the record itself is good.
    QTest::newRow("an object") << goodRecord << 0 << true;
    QTest::newRow("numeric id alone") << uR"([{"id":42,"url":"https://x.example","key":"k"}])"_s << 0 << false;
    // The good record must still get its card, while its two neighbours, a record with a numeric
    // id and a null, are unreadable.
    QTest::newRow("numeric id among good ones")
        << u"["_s + goodRecord + uR"(, {"id":42,"url":"https://x.example","key":"k"} ,null])"_s << 1 << false;
}

void TestHome::damagedStore()
{
    QFETCH(QString, stored);
    QFETCH(int, readable);
    QFETCH(bool, whole);
    // The text goes in under the key the store uses for its list, bypassing ShieldStore, which
    // would write a well-formed one.
    auto backing = std::make_shared<MemoryStore>(QMap<QString, QString>{{u"shields"_s, stored}});
    ShieldStore store(backing);
    Root root(store);
    HomeScreen *home = root.home;
    QTRY_VERIFY_WITH_TIMEOUT(home->body() != HomeScreen::Body::Loading, kWait);

    // One sentence says it, the rest of the screen works.
    QVERIFY(home->damagedNotice() && home->damagedNotice()->isVisible());
    QVERIFY(hasText(home, QString::fromUtf16(damagedListNotice)));
    QCOMPARE(home->cards().size(), readable);
    QCOMPARE(int(home->body()), int(readable ? HomeScreen::Body::Grid : HomeScreen::Body::Welcome));
    QCOMPARE(home->addButton()->isVisible(), readable > 0);
    if (!readable)
        QVERIFY(visibleButton(home, u"Pas encore de bouclier ? Essayer la démonstration"_s));
    QCOMPARE(backing->entries().value(u"shields"_s), stored);  // showing it writes nothing

    // Adding a pairing keeps what could not be read.
    home->startDemo();
    QTRY_COMPARE_WITH_TIMEOUT(root.navigator->depth(), 2, kWait);
    QVERIFY(root.navigator->pop());
    QTRY_COMPARE_WITH_TIMEOUT(home->cards().size(), readable + 1, kWait);
    QVERIFY(home->damagedNotice()->isVisible());
    const QString now = backing->entries().value(u"shields"_s);
    // A text that cannot be split into elements is kept whole under the first set-aside key, and
    // the list starts afresh with the new pairing.
    if (whole) {
        QCOMPARE(backing->entries().value(securekeys::setAside(1)), stored);
    } else {
        const auto before = ShieldStore::parseElements(stored);
        const auto after = ShieldStore::parseElements(now);
        QVERIFY(before && after);
        // Elements that gave no shield are gathered as raw text from the list before and after the
        // write. They must match in content and order, so rewriting the list may neither drop nor
        // reformat them.
        QStringList kept, still;
        for (const auto &e : *before)
            if (!e.shield)
                kept.append(e.raw);
        for (const auto &e : *after)
            if (!e.shield)
                still.append(e.raw);
        QCOMPARE(still, kept);
        for (const QString &raw : kept)
            QVERIFY2(now.contains(raw), qPrintable(now));
    }
}

// The journal's file was damaged and moved aside: the home screen says so once, whether the
// journal opens before it is built or after (as at start-up, after the first frame); neither a
// later change of the journal's state nor a home screen built again says it a second time.
void TestHome::journalNoticeSaidOnce_data()
{
    QTest::addColumn<bool>("openedFirst");
    QTest::newRow("journal open before the home screen") << true;
    QTest::newRow("journal opened after it") << false;
}

void TestHome::journalNoticeSaidOnce()
{
    QFETCH(bool, openedFirst);
    if (!JournalDb::built())
        QSKIP("built without SQLite: no journal");
    QTemporaryDir dir;
    QFile file(QDir(dir.path()).filePath(JournalDb::fileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Filled with bytes that cannot be an SQLite header, so the file is not a database. It must
    // not be left empty, because SQLite opens an empty file as a new database and nothing would
    // count as damaged.
    file.write(QByteArray(4096, '\x01'));
    // Closed before the journal exists, so the bytes are written out and no open handle stands in
    // the way of moving the file.
    file.close();
    AlertJournal journal(dir.path());
    // Clears the global pointer on every way out, including the early return of a failed check. It
    // is declared after the journal and so runs before the journal is destroyed, which keeps the
    // pointer from dangling.
    struct Unset {
        ~Unset() { setAlertJournal(nullptr); }
    } unset;
    if (openedFirst) {
        setAlertJournal(&journal);
        QTRY_COMPARE(journal.state(), AlertJournal::State::Ready);
    }
    ShieldStore store(std::make_shared<MemoryStore>());
    // Counts the matching lines, where hasText() would only say that there is at least one; a
    // notice shown twice gives 2.
    const auto shownLines = [](HomeScreen *home, const QString &text) {
        int n = 0;
        for (Ost::Text *t : home->findChildren<Ost::Text *>())
            n += t->isVisible() && t->text() == text ? 1 : 0;
        return n;
    };
    {
        // This Root lives in its own block so that the first window is fully gone before a second
        // home screen is built on the same store and journal.
        Root root(store);
        HomeScreen *home = root.home;
        QTRY_VERIFY_WITH_TIMEOUT(home->body() != HomeScreen::Body::Loading, kWait);
        if (!openedFirst) {
            // The screen was built while no journal was set, so it has to be given this one
            // explicitly.
            setAlertJournal(&journal);
            home->watchJournal(&journal);
        }
        QTRY_COMPARE(journal.state(), AlertJournal::State::Ready);
        QVERIFY(journal.movedTo().startsWith(u"journal.damaged-"_s));
        const QString said = journalMovedText(journal.movedTo());
        QTRY_VERIFY(home->journalNotice() && home->journalNotice()->isVisible());
        QCOMPARE(shownLines(home, said), 1);

        // The signal is sent by hand with the state unchanged, and the pause lets queued handlers
        // run. A screen that added a notice at each signal would now show two.
        Q_EMIT journal.stateChanged();
        QTest::qWait(50);
        QCOMPARE(shownLines(home, said), 1);
    }
    Root again(store);
    QTRY_VERIFY_WITH_TIMEOUT(again.home->body() != HomeScreen::Body::Loading, kWait);
    // Absence cannot be polled for, so a late notice is given time to appear before the check that
    // there is none.
    QTest::qWait(50);
    QVERIFY(!again.home->journalNotice());
    QCOMPARE(shownLines(again.home, journalMovedText(journal.movedTo())), 0);
}

namespace {

// A secure store that refuses every write.
class RefusingStore : public SecureKeyValue {
public:
    MemoryStore inner;
    QCoro::Task<std::optional<QString>> read(QString key) override { return inner.read(key); }
    QCoro::Task<void> write(QString, QString) override
    {
        throw PlatformError(u"the keyring is locked again"_s);
        // Not reached, but its presence makes the function a coroutine. The error is then carried
        // by the task and raised where it is awaited; without it the function would throw at the
        // call itself.
        co_return;
    }
    QCoro::Task<void> remove(QString key) override { return inner.remove(key); }
};

}  // namespace

void TestHome::storeMoveOffer_data()
{
    QTest::addColumn<bool>("works");
    QTest::newRow("the move works") << true;
    QTest::newRow("the secure store refuses") << false;
}

void TestHome::storeMoveOffer()
{
    QFETCH(bool, works);
    auto memory = std::make_shared<MemoryStore>();
    // The store under test works on the fallback, which starts on memory and can be switched to
    // the secure store when that one answers.
    auto fallback = std::make_shared<FallbackStore>(memory);
    ShieldStore store(fallback);
    addStored(store, demoShield());
    // A copy taken before the move, used to show that memory stays as it was and to compare the
    // moved key with the original.
    const QMap<QString, QString> inMemory = memory->entries();

    // The secure store answers only later in the run, and holds a pairing of an earlier one.
    const Shield earlier = shieldAt(u"https://ancien.example"_s, u"Ancien"_s);
    std::shared_ptr<SecureKeyValue> target;
    if (works) {
        auto ok = std::make_shared<MemoryStore>();
        // The temporary ShieldStore is needed just to write the earlier pairing; the data stays in
        // ok, which the test keeps as the target.
        addStored(*std::make_unique<ShieldStore>(ok), earlier);
        target = ok;
    } else {
        target = std::make_shared<RefusingStore>();
    }
    bool answers = false;
    // The probe gives null while answers is false, so the test decides when the secure store comes
    // back. It captures locals by reference, and they are declared earlier, so they outlive the
    // recovery object. Root is declared later still, so the screen that is given the recovery's
    // address goes first.
    SecureStoreRecovery recovery(
        fallback,
        [&]() -> QCoro::Task<std::shared_ptr<SecureKeyValue>> {
            std::shared_ptr<SecureKeyValue> found = answers ? target : nullptr;
            co_return found;
        },
        5ms);

    Root root(store, true);
    HomeScreen *home = root.home;
    home->setStoreRecovery(&recovery);
    QTRY_COMPARE_WITH_TIMEOUT(home->cards().size(), 1, kWait);
    QTest::qWait(20);
    // The offer may not have been created yet, or may exist hidden; both mean that nothing is
    // offered.
    QVERIFY(!home->storeOffer() || !home->storeOffer()->isVisible());
    QVERIFY(home->notice()->isVisible());

    answers = true;
    QTRY_VERIFY_WITH_TIMEOUT(home->storeOffer() && home->storeOffer()->isVisible(), kWait);
    QVERIFY(hasText(home, QString::fromUtf16(storeBackNotice)));
    QAbstractButton *move = visibleButton(home, QString::fromUtf16(storeBackAction));
    QVERIFY(move);
    QCOMPARE(move, home->storeOfferButton());
    answers = false;  // what was found is what the move uses
    move->click();

    // Both outcomes end the flow with a message and withdraw the offer; what differs is which
    // store is in use afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(root.snack(), QString::fromUtf16(works ? storeMovedSnack : storeMoveFailedSnack), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!home->flowRunning(), kWait);
    QVERIFY(!home->storeOffer()->isVisible());
    QCOMPARE(memory->entries(), inMemory);  // memory is never emptied
    if (works) {
        QVERIFY(!home->notice()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(home->cards().size(), 2, kWait);
        // The order matters: the pairing already in the secure store comes first and the moved one
        // is appended, so neither replaces the other.
        QCOMPARE(testnet::await(ShieldStore(target).all()), (QList<Shield>{earlier, demoShield()}));
        // The device key's seed must arrive unchanged with its record, or the moved pairing could
        // no longer use the key it was paired with.
        QCOMPARE(testnet::await(target->read(securekeys::seed(demoShield().id()))),
                 std::optional<QString>(inMemory.value(securekeys::seed(demoShield().id()))));
    } else {
        QVERIFY(home->notice()->isVisible());
        // After a refused move the program goes on working from memory, with the same single
        // pairing and the memory-only notice still showing.
        QVERIFY(fallback->onMemory());
        QCOMPARE(stored(store), QList<Shield>{demoShield()});
        QCOMPARE(home->cards().size(), 1);
        // The secure store is asked again, and offered again once it answers.
        answers = true;
        QTRY_VERIFY_WITH_TIMEOUT(home->storeOffer()->isVisible(), kWait);
    }
}

// ---- Pairing

void TestHome::fullPairing_data()
{
    QTest::addColumn<QString>("extra");      // payload members after v, u and c
    QTest::addColumn<QByteArray>("answer");  // the server's 201 body
    QTest::addColumn<QString>("title");      // "" for the host of the server
    QTest::addColumn<QString>("label");      // "" for the host of the server
    QTest::addColumn<QString>("kind");

    // Two names compete here: the payload's "Atelier" is used in the question, while the stored
    // label is "Boutique", which the server gave with its answer.
    QTest::newRow("shield named by its install")
        << u"\"n\":\"Atelier\",\"i\":\"inst-1\""_s
        << QByteArray(R"({"device":{"id":"dev-7"},"key":"bearer-7","install":{"id":"inst-1","name":"Boutique"}})")
        << u"Associer Atelier ?"_s << u"Boutique"_s << u"shield"_s;
    // With no name from the payload or the server, both title and label fall back to the host.
    QTest::newRow("shield without any name")
        << QString() << QByteArray(R"({"device":{"id":"dev-7"},"key":"bearer-7"})") << QString() << QString()
        << u"shield"_s;
    // For a hosted space the payload's name is kept as the label, and the install name in the
    // answer has no effect.
    QTest::newRow("hosted space")
        << u"\"n\":\"Mon espace\",\"k\":\"cloud\""_s
        << QByteArray(R"({"device":{"id":"dev-7"},"key":"bearer-7","install":{"name":"ignored"}})")
        << u"Associer Mon espace ?"_s << u"Mon espace"_s << u"cloud"_s;
}

// Walks the whole path as a user would: clipboard, paste dialog, name dialog, progress, message,
// grid. At each stage it checks what must not have happened yet, then compares what was sent with
// what was stored.
void TestHome::fullPairing()
{
    QFETCH(QString, extra);
    QFETCH(QByteArray, answer);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(QString, kind);

    HttpsServer server([answer](Exchange &ex) {
        if (ex.request().path() == "/api/pair")
            ex.after(250ms, [&ex, answer] { ex.json(201, answer); });
        else if (ex.request().path() == "/api/overview")
            ex.json(200, overviewJson());
        else
            ex.json(404, "{}");
    });
    // An empty column stands for the host, which is known to the test and not to the table; the
    // port is left out here too.
    if (title.isEmpty())
        title = u"Associer 127.0.0.1 ?"_s;
    if (label.isEmpty())
        label = u"127.0.0.1"_s;

    auto backing = std::make_shared<MemoryStore>();
    ShieldStore store(backing);
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);

    const QString code = payloadText(server.base(), extra);
    // The code sits inside a sentence, so the dialog's text shows whether it was extracted.
    QGuiApplication::clipboard()->setText(u"Bonjour, voici le code à coller : "_s + code + u" — merci !"_s);
    QAbstractButton *paste = visibleButton(root.home, pasteLabel());
    QVERIFY(paste);
    paste->click();

    QTRY_VERIFY_WITH_TIMEOUT(root.top<PasteDialog>(), kWait);
    PasteDialog *pasteDialog = root.top<PasteDialog>();
    QCOMPARE(pasteDialog->text(), code);
    QVERIFY(hasText(pasteDialog, u"Coller le code de jumelage"_s));
    QTRY_VERIFY_WITH_TIMEOUT(pasteDialog->field()->edit()->hasFocus(), kWait);
    visibleButton(pasteDialog, u"Continuer"_s)->click();

    QTRY_VERIFY_WITH_TIMEOUT(root.top<NameDialog>(), kWait);
    NameDialog *nameDialog = root.top<NameDialog>();
    QCOMPARE(nameDialog->field()->text(), deviceLabel());
    QVERIFY(hasText(nameDialog, title));
    QVERIFY(hasText(nameDialog, u"127.0.0.1"_s));
    QVERIFY(hasText(nameDialog, u"Ce nom apparaîtra sur le tableau de bord."_s));
    // Nothing may reach the server before the user confirms with "Associer": reading and checking
    // the code is purely local.
    QVERIFY(server.requests().isEmpty());
    visibleButton(nameDialog, u"Associer"_s)->click();

    QTRY_VERIFY_WITH_TIMEOUT(root.top<ProgressDialog>(), kWait);
    QVERIFY(backing->entries().isEmpty());  // nothing before the server accepted

    const QString message = label + u" est associé à "_s + deviceNoun() + u"."_s;
    QTRY_COMPARE_WITH_TIMEOUT(root.snack(), message, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!root.anyOverlay(), kWait);

    // What was sent.
    QCOMPARE(requestsTo(server, "/api/pair"), 1);
    // The first request is the pairing call, since no card exists to ask for figures until the
    // pairing is stored.
    const QJsonObject sent = QJsonDocument::fromJson(server.requests().first().body).object();
    QCOMPARE(sent.value(u"code"_s).toString(), kCode);
    QCOMPARE(sent.value(u"name"_s).toString(), deviceLabel());
    QCOMPARE(sent.value(u"platform"_s).toString(), platformName());
    // The member must be present and empty. The default "absent" comes back when it is missing or
    // not a string, so leaving it out would fail the comparison.
    QCOMPARE(sent.value(u"push_token"_s).toString(u"absent"_s), QString());

    // What was stored: the record, and the seed of the key whose public half was sent.
    const QList<Shield> list = stored(store);
    QCOMPARE(list.size(), 1);
    const Shield &s = list.first();
    QCOMPARE(s.id(), server.base() + u"#dev-7"_s);
    QCOMPARE(s.url(), server.base());
    QCOMPARE(s.deviceId(), u"dev-7"_s);
    QCOMPARE(s.key(), u"bearer-7"_s);
    QCOMPARE(s.kind(), kind);
    QCOMPARE(s.label(), label);
    const std::optional<DeviceKeyPair> keys = testnet::await(store.keyFor(s.id()));
    QVERIFY(keys.has_value());
    // Ties the two sides together: the key pair rebuilt from the stored seed has the public half
    // the server received. A seed from another key would leave a pairing that looks right but
    // cannot prove itself.
    QCOMPARE(QString::fromLatin1(keys->publicKey.toBase64()), sent.value(u"public_key"_s).toString());
    // The entries come from a QMap, so the keys are sorted and the seed's precedes "shields". The
    // exact list also shows that nothing else was written.
    QCOMPARE(backing->entries().keys(), (QStringList{securekeys::seed(s.id()), u"shields"_s}));

    // The grid replaced the welcome panel.
    QCOMPARE(int(root.home->body()), int(HomeScreen::Body::Grid));
    QVERIFY(root.home->addButton()->isVisible());
    QCOMPARE(root.home->cards().size(), 1);
    HomeCard *card = root.home->cards().first();
    QCOMPARE(card->shield(), s);
    if (kind == u"shield"_s) {
        QTRY_COMPARE_WITH_TIMEOUT(card->state(), HomeCard::State::Loaded, kWait);
        QCOMPARE(card->figureValues(), (QStringList{fmt(1234567), fmt(3210), fmt(45), fmt(6)}));
    } else {
        // A hosted space asks for its projects, never for a shield's overview; this server
        // has none to give.
        QTRY_COMPARE_WITH_TIMEOUT(card->state(), HomeCard::State::Failed, kWait);
        QCOMPARE(card->errorText(), u"Injoignable"_s);
        QCOMPARE(requestsTo(server, "/api/projects"), 1);
        QCOMPARE(requestsTo(server, "/api/overview"), 0);
    }
    // The card held the pairing's session for that one call, and opened no stream.
    QTRY_COMPARE_WITH_TIMEOUT(root.sessions.size(), 0, kWait);
    QCOMPARE(requestsTo(server, "/api/stream"), 0);
    QCOMPARE(requestsTo(server, "/api/live"), 0);
}

void TestHome::failedPairing_data()
{
    QTest::addColumn<int>("status");  // 0: connection dropped, -1: no answer at all
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    // The server's own word "gone" is replaced by the sentence about the expired code; with the
    // 409 below, the server's text is shown as it is.
    QTest::newRow("expired code") << 403 << QByteArray(R"({"error":"gone"})") << kExpired;
    QTest::newRow("server's message") << 409 << QByteArray(R"({"error":"Ce téléphone est déjà associé."})")
                                      << u"Ce téléphone est déjà associé."_s;
    // With no body to take a message from, the text names the status instead.
    QTest::newRow("refusal without message") << 500 << QByteArray() << u"Association impossible (500)"_s;
    QTest::newRow("answer not JSON") << 201 << QByteArray("<html>") << kSilent;
    // A 201 is not enough: without the key the pairing could not be used, so it is treated like an
    // unreadable answer.
    QTest::newRow("answer without key") << 201 << QByteArray(R"({"device":{"id":"d"}})") << kSilent;
    QTest::newRow("connection dropped") << 0 << QByteArray() << kSilent;
    QTest::newRow("no answer in time") << -1 << QByteArray() << kSilent;
}

void TestHome::failedPairing()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    // For -1 the handler does nothing and the exchange stays open, so the flow ends through the
    // pairing limit that Root shortened.
    HttpsServer server([status, body](Exchange &ex) {
        if (status == 0)
            ex.drop();
        else if (status > 0)
            ex.respond(status, body, {{"Content-Type", "application/json"}});
    });
    auto backing = std::make_shared<MemoryStore>();
    ShieldStore store(backing);
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);

    root.home->startPairing(payloadText(server.base(), u"\"n\":\"Boutique\""_s));
    QTRY_VERIFY_WITH_TIMEOUT(root.top<NameDialog>(), kWait);
    visibleButton(root.top<NameDialog>(), u"Associer"_s)->click();

    QTRY_COMPARE_WITH_TIMEOUT(root.snack(), message, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!root.anyOverlay(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!root.home->flowRunning(), kWait);
    // A dropped connection is retried by the network stack itself.
    if (status == 0)
        QVERIFY(requestsTo(server, "/api/pair") >= 1);
    else
        QCOMPARE(requestsTo(server, "/api/pair"), 1);
    // Covers the record and the device key alike: a failed pairing leaves neither behind. On
    // failure the message lists the keys found.
    QVERIFY2(backing->entries().isEmpty(), qPrintable(backing->entries().keys().join(u',')));
    QCOMPARE(int(root.home->body()), int(HomeScreen::Body::Welcome));
    QVERIFY(root.home->cards().isEmpty());
}

void TestHome::badCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::newRow("prose") << u"bonjour"_s << u"Ce n'est pas un code Ostrevane."_s;
    QTest::newRow("short code") << u"{\"v\":1,\"u\":\"https://b.example\",\"c\":\"abc\"}"_s
                                << u"Ce n'est pas un code Ostrevane."_s;
    // The code has the right length here, so the http address is the one thing wrong, and it gets
    // a message of its own telling the user what to do.
    QTest::newRow("plain http")
        << u"{\"v\":1,\"u\":\"http://b.example\",\"c\":\""_s + kCode + u"\"}"_s
        << u"Ce tableau de bord n'est pas joignable en HTTPS. Ouvrez-le sur son adresse publique (https://…) avant d'afficher le code."_s;
}

void TestHome::badCode()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    ShieldStore store(std::make_shared<MemoryStore>());
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);

    QGuiApplication::clipboard()->setText(u"rien d'utile ici"_s);
    visibleButton(root.home, pasteLabel())->click();
    QTRY_VERIFY_WITH_TIMEOUT(root.top<PasteDialog>(), kWait);
    PasteDialog *dialog = root.top<PasteDialog>();
    QCOMPARE(dialog->text(), QString());  // the clipboard held no code
    // Typed key by key, as a user would; the rows hold plain ASCII, which keyClicks can send.
    QTest::keyClicks(dialog->field()->edit(), typed);
    QCOMPARE(dialog->text(), typed);
    visibleButton(dialog, u"Continuer"_s)->click();

    QTRY_COMPARE_WITH_TIMEOUT(root.snack(), message, kWait);
    // A refused code ends the flow with the message, before any name is asked for.
    QVERIFY(!root.top<NameDialog>());
    QTRY_VERIFY_WITH_TIMEOUT(!root.home->flowRunning(), kWait);
}

void TestHome::blankContinue_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces and lines") << u"   \n\t  "_s;
}

void TestHome::blankContinue()
{
    QFETCH(QString, typed);
    HttpsServer server;
    auto backing = std::make_shared<MemoryStore>();
    ShieldStore store(backing);
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);

    visibleButton(root.home, pasteLabel())->click();
    QTRY_VERIFY_WITH_TIMEOUT(root.top<PasteDialog>(), kWait);
    // Set directly, because the second row holds a tab and a line break, which as key presses
    // could act on the dialog instead of entering text.
    root.top<PasteDialog>()->field()->setText(typed);
    visibleButton(root.top<PasteDialog>(), u"Continuer"_s)->click();

    QTRY_VERIFY_WITH_TIMEOUT(!root.home->flowRunning(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!root.anyOverlay(), kWait);
    // Continuing with nothing but blanks is treated as giving up: the flow ends without a message,
    // unlike the unusable text in badCode.
    QCOMPARE(root.snack(), QString());
    QVERIFY(backing->entries().isEmpty());
}

void TestHome::cancelled_data()
{
    QTest::addColumn<bool>("atName");  // false: in the paste dialog
    QTest::addColumn<bool>("escape");  // false: the "Annuler" button
    QTest::newRow("paste dialog, Annuler") << false << false;
    QTest::newRow("paste dialog, Escape") << false << true;
    QTest::newRow("name dialog, Annuler") << true << false;
    QTest::newRow("name dialog, Escape") << true << true;
}

void TestHome::cancelled()
{
    QFETCH(bool, atName);
    QFETCH(bool, escape);
    // This server would accept the pairing, so a request that slipped out after the cancellation
    // would show up both here and in the store.
    HttpsServer server([](Exchange &ex) { ex.json(201, R"({"device":{"id":"d"},"key":"k"})"); });
    auto backing = std::make_shared<MemoryStore>();
    ShieldStore store(backing);
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);

    QGuiApplication::clipboard()->setText(payloadText(server.base(), QString()));
    visibleButton(root.home, pasteLabel())->click();
    QTRY_VERIFY_WITH_TIMEOUT(root.top<PasteDialog>(), kWait);
    // Held as the base type because it points to the paste dialog or the name dialog, depending on
    // the row.
    Ost::Dialog *dialog = root.top<PasteDialog>();
    if (atName) {
        visibleButton(dialog, u"Continuer"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(root.top<NameDialog>(), kWait);
        dialog = root.top<NameDialog>();
    }
    if (escape)
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        visibleButton(dialog, u"Annuler"_s)->click();

    QTRY_VERIFY_WITH_TIMEOUT(!root.home->flowRunning(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!root.anyOverlay(), kWait);
    // Leaves time for a late request or message, whose absence is checked next.
    QTest::qWait(50);
    QVERIFY(server.requests().isEmpty());
    QVERIFY(backing->entries().isEmpty());
    QCOMPARE(root.snack(), QString());
    QCOMPARE(int(root.home->body()), int(HomeScreen::Body::Welcome));
}

void TestHome::ctrlVAndAddSheet()
{
    ShieldStore store(std::make_shared<MemoryStore>());
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);
    // Keyboard focus and shortcuts depend on the window being active, so the test stops here if it
    // is not.
    QVERIFY(QTest::qWaitForWindowActive(&root.window));

    // Ctrl+V on the home screen opens the paste dialog.
    root.home->setFocus();
    QTest::keyClick(root.home, Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(root.top<PasteDialog>(), kWait);
    visibleButton(root.top<PasteDialog>(), u"Annuler"_s)->click();
    // Both conditions are needed: a flow that is still running makes the screen ignore the add
    // sheet opened further down.
    QTRY_VERIFY_WITH_TIMEOUT(!root.anyOverlay() && !root.home->flowRunning(), kWait);

    // With a pairing, the add button opens a sheet whose first entry starts the same flow; the
    // second reads a QR code.
    addStored(store, demoShield());
    root.home->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(root.home->addButton()->isVisible(), kWait);
    QCOMPARE(root.home->addButton()->accessibleName(), u"Ajouter un bouclier"_s);
    root.home->addButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(root.top<Ost::BottomSheet>(), kWait);
    Ost::BottomSheet *sheet = root.top<Ost::BottomSheet>();
    const auto entries = sheet->findChildren<Ost::ListTile *>();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.first()->accessibleName(), pasteLabel());
    QCOMPARE(entries.last()->accessibleName(), u"Lire le QR code"_s);
    // Compares positions on screen, because the order findChildren returns does not by itself
    // prove the order the user sees.
    QVERIFY(entries.first()->y() < entries.last()->y());
    QTest::mouseClick(entries.first(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(root.top<PasteDialog>(), kWait);
    // The sheet must be gone from the window, not merely covered by the paste dialog.
    QTRY_VERIFY_WITH_TIMEOUT(!root.window.findChild<Ost::BottomSheet *>(), kWait);
}

void TestHome::demoTwice()
{
    auto backing = std::make_shared<MemoryStore>();
    ShieldStore store(backing);
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);

    QStringList seeds;
    for (int run = 0; run < 2; ++run) {
        // The first start uses the welcome panel's button. By the second the demo pairing exists
        // and the grid has replaced that panel, so the method is called directly.
        if (run == 0)
            visibleButton(root.home, u"Pas encore de bouclier ? Essayer la démonstration"_s)->click();
        else
            root.home->startDemo();
        QTRY_COMPARE_WITH_TIMEOUT(root.navigator->depth(), 2, kWait);
        auto *screen = qobject_cast<ShieldScreen *>(root.navigator->top());
        QVERIFY(screen);
        QCOMPARE(screen->shield(), demoShield());
        QCOMPARE(screen->tab(), 0);
        seeds << backing->entries().value(securekeys::seed(demoShield().id()));
        QVERIFY(root.navigator->pop());
        // The next start has to wait for this flow to end.
        QTRY_VERIFY_WITH_TIMEOUT(!root.home->flowRunning(), kWait);
    }
    QTRY_COMPARE_WITH_TIMEOUT(root.home->cards().size(), 1, kWait);
    QCOMPARE(root.home->cards().first()->shield(), demoShield());
    // Both runs use the same id, so the second replaces the record and the list does not grow to
    // two.
    QCOMPARE(stored(store), QList<Shield>{demoShield()});
    // The second start made a new key and replaced the first.
    QVERIFY(!seeds[0].isEmpty() && !seeds[1].isEmpty());
    QVERIFY(seeds[0] != seeds[1]);
}

// ---- Cards

void TestHome::cardStates_data()
{
    QTest::addColumn<int>("status");  // 0: connection dropped
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");  // "" when the figures show
    QTest::addColumn<QStringList>("figures");
    QTest::addColumn<QString>("badge");

    QTest::newRow("protecting") << 200 << overviewJson() << QString()
                                << QStringList{fmt(1234567), fmt(3210), fmt(45), fmt(6)} << u"PROTECTION"_s;
    // A count that is missing or not a number shows as 0: "requests":"x" gives 0, blocked stays 7,
    // and the two absent members give 0.
    QTest::newRow("observing, sparse") << 200 << QByteArray(R"({"mode":"observe","requests":"x","blocked":7})")
                                       << QString() << QStringList{fmt(0), fmt(7), fmt(0), fmt(0)}
                                       << u"OBSERVATION"_s;
    QTest::newRow("removed at the shield") << 401 << QByteArray(R"({"error":"unknown device"})")
                                           << QString::fromUtf16(cardRevoked) << QStringList() << QString();
    QTest::newRow("server error") << 500 << QByteArray(R"({"error":"boom"})") << QString::fromUtf16(cardUnreachable)
                                  << QStringList() << QString();
    // A success status with valid JSON of the wrong shape still counts as a failure and not as a
    // row of zeros.
    QTest::newRow("not an object") << 200 << QByteArray("[1,2]") << QString::fromUtf16(cardUnreachable)
                                   << QStringList() << QString();
    QTest::newRow("unreachable") << 0 << QByteArray() << QString::fromUtf16(cardUnreachable) << QStringList()
                                 << QString();
}

void TestHome::cardStates()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(QStringList, figures);
    QFETCH(QString, badge);

    HttpsServer server([status, body](Exchange &ex) {
        if (ex.request().path() != "/api/overview")
            ex.json(404, "{}");
        else if (status == 0)
            ex.drop();
        else
            ex.respond(status, body, {{"Content-Type", "application/json"}});
    });
    ShieldStore store(std::make_shared<MemoryStore>());
    const Shield shield = shieldAt(server.base(), u"Boutique"_s);
    addStored(store, shield);
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(root.home->cards().size(), 1, kWait);
    HomeCard *card = root.home->cards().first();
    // Waits for either final state, so a wrong outcome fails at once in the checks below and does
    // not run into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(card->state() == HomeCard::State::Loaded || card->state() == HomeCard::State::Failed,
                             kWait);

    QCOMPARE(card->labelText()->text(), u"Boutique"_s);
    QCOMPARE(card->hostText()->text(), u"127.0.0.1"_s);
    QCOMPARE(card->productText()->text(), u"Dunmarel"_s);
    QVERIFY(!card->tagText());
    QVERIFY(!card->progressBar()->isVisible());
    QCOMPARE(card->errorText(), error);
    QCOMPARE(card->errorLine()->isVisible(), !error.isEmpty());
    if (error.isEmpty()) {
        QCOMPARE(card->figureValues(), figures);
        QVERIFY(card->figures().first()->isVisible());
        QVERIFY(card->modeBadge() && card->modeBadge()->isVisible());
        QCOMPARE(card->modeBadge()->text(), badge);
    } else {
        QVERIFY(!card->figures().first()->isVisible());
        // The mode comes from the overview, so a card that got none has no badge at all.
        QVERIFY(!card->modeBadge());
    }
    if (status == 0)
        QVERIFY(requestsTo(server, "/api/overview") >= 1);
    else
        QCOMPARE(requestsTo(server, "/api/overview"), 1);
    // The bearer key of the stored record is what the card identifies itself with.
    QCOMPARE(server.requests().first().header("Authorization"), QByteArray("Bearer bearer-1"));

    // Failed or not, a tap opens the shield's screen on its first tab.
    QTest::mouseClick(card, Qt::LeftButton);
    // Compared without waiting: the screen has to be open by the time the click returns.
    QCOMPARE(root.navigator->depth(), 2);
    auto *screen = qobject_cast<ShieldScreen *>(root.navigator->top());
    QVERIFY(screen);
    QCOMPARE(screen->shield(), shield);
    QCOMPARE(screen->tab(), 0);
}

void TestHome::hostedCard_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");  // "" when the figures show
    QTest::newRow("figures") << 200 << u""_s;
    QTest::newRow("removed") << 401 << u"Cet ordinateur a été retiré de votre espace"_s;
    QTest::newRow("server error") << 503 << u"Injoignable"_s;
}

void TestHome::hostedCard()
{
    QFETCH(int, status);
    QFETCH(QString, error);
    // A small agency's space: one app within its quota, one over it, one not protected yet.
    const QByteArray projects = R"({"projects":[
        {"id":"boutique-lumen","app_url":"https://boutique-lumen.fr","protected":true,"over_quota":false,
         "usage":{"requests":48210,"blocked":1312},"quota":100000},
        {"id":"api-ribot","app_url":"https://api.transports-ribot.fr","protected":true,"over_quota":true,
         "usage":{"requests":100000,"blocked":2240},"quota":100000},
        {"id":"brouillon","app_url":"https://brouillon.atelier-brise.fr","protected":false,
         "usage":{"requests":7,"blocked":0},"quota":0}]})";
    // Refusals carry an error text of their own, which the card must not show: the expected
    // messages are the program's wording for the status.
    HttpsServer server([status, projects](Exchange &ex) {
        if (ex.request().path() != "/api/projects")
            ex.json(404, "{}");
        else if (status == 200)
            ex.json(200, projects);
        else
            ex.json(status, R"({"error":"révoqué"})");
    });
    ShieldStore store(std::make_shared<MemoryStore>());
    addStored(store, shieldAt(server.base(), u"Mon espace"_s, u"cloud"_s));
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(root.home->cards().size(), 1, kWait);
    HomeCard *card = root.home->cards().first();
    QTRY_VERIFY_WITH_TIMEOUT(card->state() == HomeCard::State::Loaded || card->state() == HomeCard::State::Failed,
                             kWait);

    QCOMPARE(card->labelText()->text(), u"Mon espace"_s);
    QCOMPARE(card->hostText()->text(), u"127.0.0.1"_s);
    QCOMPARE(card->productText()->text(), u"Corvel"_s);
    QVERIFY(card->tagText() && card->tagText()->isVisible());
    QCOMPARE(card->tagText()->text(), u"ESPACE HÉBERGÉ"_s);
    QVERIFY(!card->modeBadge());
    QCOMPARE(requestsTo(server, "/api/projects"), 1);
    const QByteArray auth = server.requests().first().header("Authorization");
    QCOMPARE(auth, QByteArray("Bearer bearer-1"));
    if (error.isEmpty()) {
        QCOMPARE(card->state(), HomeCard::State::Loaded);
        // Only the first app is protected and within its quota.
        QCOMPARE(card->figureValues(), (QStringList{fmt(3), fmt(48210 + 100000 + 7), fmt(1312 + 2240), fmt(1)}));
        QVERIFY(card->figures().first()->isVisible());
    } else {
        QCOMPARE(card->state(), HomeCard::State::Failed);
        QCOMPARE(card->errorText(), error);
        QVERIFY(card->errorLine()->isVisible());
    }

    // The card opens the account's overview whatever its figures.
    QTest::mouseClick(card, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(root.navigator->depth(), 2, kWait);
    QVERIFY(qobject_cast<CloudScreen *>(root.navigator->top()));
    root.navigator->pop();
}

void TestHome::hostedFigures()
{
    // Protected counts only apps that are protected and within their quota.
    const auto project = [](bool prot, bool over, int requests, int blocked) {
        return CloudProject(QJsonObject{{u"id"_s, u"p"_s}, {u"protected"_s, prot}, {u"over_quota"_s, over},
                                        {u"usage"_s, QJsonObject{{u"requests"_s, requests}, {u"blocked"_s, blocked}}}});
    };
    const HostedFigures f = HostedFigures::of(
        {project(true, false, 10, 1), project(true, true, 20, 2), project(false, false, 30, 3), project(true, false, 0, 0)});
    // Four apps, requests 10 + 20 + 30 + 0 = 60, blocked 1 + 2 + 3 + 0 = 6. The first and last are
    // protected and within quota, which gives 2; an app without traffic still counts.
    QCOMPARE(f, (HostedFigures{4, 60, 6, 2}));
    QCOMPARE(HostedFigures::of({}), HostedFigures{});
}

void TestHome::cardsLoadOnce()
{
    // The handler only records each exchange, so the test chooses when to answer. QPointer turns
    // null if the server deletes an exchange first, and the list is declared before the server
    // whose handler refers to it.
    QList<QPointer<Exchange>> waiting;
    HttpsServer server([&waiting](Exchange &ex) { waiting.append(&ex); });
    auto backing = std::make_shared<MemoryStore>();
    ShieldStore store(backing);
    const Shield first = shieldAt(server.base(), u"Boutique"_s);
    addStored(store, first);
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(root.home->cards().size(), 1, kWait);
    // Held weakly so that the test can see when the card is deleted.
    QPointer<HomeCard> card = root.home->cards().first();

    // The thin bar stands in for the figures until the answer comes.
    QTRY_COMPARE_WITH_TIMEOUT(waiting.size(), 1, kWait);
    QCOMPARE(card->state(), HomeCard::State::Loading);
    QVERIFY(card->progressBar()->isVisible());
    waiting.first()->json(200, overviewJson());
    QTRY_COMPARE_WITH_TIMEOUT(card->state(), HomeCard::State::Loaded, kWait);

    // Reloading the list keeps the card and its figures; a new pairing gets a card of its own.
    const Shield second(server.base() + u"#dev-2"_s, server.base(), u"Atelier"_s, {}, u"dev-2"_s, u"bearer-2"_s);
    addStored(store, second);
    testnet::await(root.home->reload());
    QCOMPARE(root.home->cards().size(), 2);
    // The very same object must still be there, not an equal one: a rebuilt card would lose its
    // figures and ask the server again.
    QCOMPARE(root.home->cards().first(), card.data());
    QCOMPARE(card->state(), HomeCard::State::Loaded);
    QTRY_COMPARE_WITH_TIMEOUT(waiting.size(), 2, kWait);
    // Time for a surplus request to arrive. The total of two is one for each card, with none added
    // by the reload.
    QTest::qWait(50);
    QCOMPARE(requestsTo(server, "/api/overview"), 2);

    // A pairing removed elsewhere leaves the grid on the next reload.
    testnet::await(store.remove(first.id()));
    testnet::await(root.home->reload());
    QCOMPARE(root.home->cards().size(), 1);
    QCOMPARE(root.home->cards().first()->shield(), second);
    // The card leaves the list as soon as the reload is done, but its deletion may come later,
    // hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(card.isNull(), kWait);
}

void TestHome::cardGoneDropsAnswer()
{
    QList<QPointer<Exchange>> waiting;
    HttpsServer server([&waiting](Exchange &ex) { waiting.append(&ex); });
    ShieldStore store(std::make_shared<MemoryStore>());
    const Shield shield = shieldAt(server.base(), u"Boutique"_s);
    addStored(store, shield);
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(waiting.size(), 1, kWait);
    QPointer<HomeCard> card = root.home->cards().first();

    // The pairing goes away while its overview is still on its way.
    testnet::await(store.remove(shield.id()));
    // That was the only pairing, so the reload empties the grid and brings back the welcome panel.
    testnet::await(root.home->reload());
    QTRY_VERIFY_WITH_TIMEOUT(card.isNull(), kWait);
    QCOMPARE(int(root.home->body()), int(HomeScreen::Body::Welcome));

    // Its client was closed with it: the connection is gone, and a late answer changes nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!waiting.first() || !waiting.first()->connected(), kWait);
    if (waiting.first())
        waiting.first()->json(200, overviewJson());
    QTest::qWait(50);
    QVERIFY(root.home->cards().isEmpty());
}

void TestHome::plainHttpCardSendsNothing()
{
    // A bare TCP listener is used because it notices any connection, even one that sends nothing;
    // an HTTPS server would report only complete requests.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        while (QTcpSocket *s = listener.nextPendingConnection()) {
            ++connections;
            s->deleteLater();
        }
    });
    // A record edited by hand: its address lost the https.
    ShieldStore store(std::make_shared<MemoryStore>());
    addStored(store, shieldAt(u"http://127.0.0.1:%1"_s.arg(listener.serverPort()), u"Boutique"_s));
    Root root(store);
    QTRY_COMPARE_WITH_TIMEOUT(root.home->cards().size(), 1, kWait);
    HomeCard *card = root.home->cards().first();
    QTRY_COMPARE_WITH_TIMEOUT(card->state(), HomeCard::State::Failed, kWait);
    // The card names the insecure address as the reason, where a failed connection would have read
    // as unreachable.
    QCOMPARE(card->errorText(), InsecureAddressError().message());
    QVERIFY(card->errorLine()->isVisible());
    // Time for a connection attempt to come in, since the point of the test is that there is none.
    QTest::qWait(50);
    QCOMPARE(connections, 0);
}

// Supplies main() with the QApplication that widgets need. The moc output is included by hand
// below because Gate and TestHome are declared with Q_OBJECT in a source file and not in a header.
QTEST_MAIN(TestHome)
#include "test_home.moc"
