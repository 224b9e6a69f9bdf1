// The alert journal's screen over a real journal on disk: its filters and search through its own
// controls, the empty states, more rows as the list goes down, new entries on top, opening an
// entry where its notification would have gone, the CSV export, a run without a journal, the
// absence banner, the keyboard and assistive technology, and pictures in both themes.
// With DUNMAREL_RENDER_DIR set, the screen is also written there as PNG pictures.

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QSet>
#include <QTest>

#include "a11y_check.h"
#include "alerts/notifications.h"
#include "alerts/seal.h"
#include "base/errors.h"
#include "demo/demo.h"
#include "incidents/file_export.h"
#include "journal/alert_journal.h"
#include "journal/journal_wording.h"
#include "platform/memory_store.h"
#include "sessions/session_registry.h"
#include "store/shield_store.h"
#include "task_wait.h"
#include "ui/alert_routes.h"
#include "ui/banner.h"
#include "ui/home/home_screen.h"
#include "ui/journal/journal_screen.h"
#include "ui/kit/kit.h"
#include "ui/navigation.h"
#include "ui/shield/shield_screen.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace Ost;

namespace {

// Read once at start-up, so that each call of sample() gives the same times and the age of every
// entry is counted from one instant.
const QDateTime now0 = QDateTime::currentDateTime();

// The window the screens live in: a stack with a bare page at the bottom, and a navigator and
// messenger working on it. Member order matters. Both helpers take the address of `stack`, so it
// comes first. `home` is destroyed before `stack`, which takes it out of its parent; the other way
// round, the stack would delete a widget that is a member and not on the heap.
struct Shell {
    QStackedWidget stack;
    QWidget home;
    // An initializer used for its effect: the comma runs addWidget() and yields true. Standing
    // between `home` and `nav`, it gives the stack its bottom page before the navigator is built
    // on it.
    bool homeAdded = (stack.addWidget(&home), true);
    Navigator nav{&stack};
    Messenger messenger{&stack};
    // The stack must really be shown, since the tests ask isVisible() of its children. The height
    // of 800 is also the bound moreAsTheListGoesDown() uses for the number of painted rows.
    Shell()
    {
        stack.resize(900, 800);
        stack.show();
    }
    // Closes what the test pushed, from the top down, until the depth is 1. Tests declare their
    // Fixture before the Shell, so this runs while the journal, the store and the sessions that
    // the screens were given still exist.
    ~Shell()
    {
        while (nav.depth() > 1)
            nav.close(nav.top());
    }
    // An empty string stands both for no snack bar and for one already on its way out, so a test
    // for "no message" does not trip over an old one.
    QString snackText() const
    {
        auto *bar = Ost::currentSnackBar(&stack);
        return bar && !bar->isClosing() ? bar->text() : QString();
    }
};

QString idOf(const QString &label) { return u"https://"_s + label.toLower() + u".example#dev"_s; }

// Builds an entry by hand, without an Alert. Only the approval gets rank 6, every other kind gets
// 3.
JournalEntry entry(const QString &pairing, JournalKind kind, const QString &title, const QDateTime &time,
                   JournalOutcome outcome = JournalOutcome::Notified, const QString &body = {},
                   const QString &address = {})
{
    JournalEntry e;
    e.time = time;
    e.pairingId = idOf(pairing);
    e.pairingLabel = pairing;
    e.kind = kind;
    e.rank = kind == JournalKind::Approval ? 6 : 3;
    e.title = title;
    e.body = body;
    e.outcome = outcome;
    e.address = address;
    // The reference follows the address; openGoesWhereTheNotificationWent() overwrites it where
    // the two must differ.
    e.reference = address;
    return e;
}

// Six entries, newest first, named by their position throughout the tests: titlesOf(), the outcome
// words of rowsSayWhatBecameOfThem() and the expected filter results all count on this order. The
// ages are 1 min, 2 min, 2, 3, 10 and 20 days, so that the one-day, 7-day and 30-day periods keep
// two, four and six of them. Adding or moving an entry means going through those indices again.
QList<JournalEntry> sample()
{
    return {
        entry(u"Boutique"_s, JournalKind::Attack, u"🇫🇷 203.0.113.7 bloquée"_s, now0.addSecs(-60),
              JournalOutcome::Notified, u"Boutique · France · sqli-union · /api/login"_s, u"203.0.113.7"_s),
        entry(u"Boutique"_s, JournalKind::Approval, u"Validation demandée · Boutique"_s, now0.addSecs(-120),
              JournalOutcome::Notified, u"Virement de 1 200 € · /admin/pay · 198.51.100.7"_s, u"198.51.100.7"_s),
        entry(u"Agence"_s, JournalKind::Attack, u"Attaque arrêtée · Agence"_s, now0.addDays(-2),
              JournalOutcome::Folded, u"Injection SQL · 3 essais · 192.0.2.44"_s, u"192.0.2.44"_s),
        entry(u"Agence"_s, JournalKind::Unreachable, u"Agence ne répond plus"_s, now0.addDays(-3),
              JournalOutcome::Held, u"Aucune réponse depuis 10 min. Dunmarel réessaie en arrière-plan."_s),
        entry(u"Boutique"_s, JournalKind::Incident, u"Nouvel incident ouvert · Boutique"_s, now0.addDays(-10),
              JournalOutcome::Held, u"Fuite de données clients · 12 événements"_s),
        entry(u"Agence"_s, JournalKind::Attack, u"🇩🇪 2001:db8::5 bannie"_s, now0.addDays(-20),
              JournalOutcome::Repeat, u"Agence · Allemagne · brute-force"_s, u"2001:db8::5"_s),
    };
}

// A real journal in a folder of its own, with an empty store and registry beside it. `dir` comes
// first so that it is destroyed last: the journal must be gone before its folder is removed.
struct Fixture {
    QTemporaryDir dir;
    ShieldStore store{std::make_shared<MemoryStore>()};
    SessionRegistry sessions;  // the demo pairing gets the demo client
    std::unique_ptr<AlertJournal> journal;
    // Without arguments it records sample(); a test that wants an empty journal passes an empty
    // list explicitly. The lists come in newest first, so the entries are recorded in the reverse
    // of their age, and a screen that shows them newest first must be going by their time, not by
    // the order of recording.
    explicit Fixture(const QList<JournalEntry> &entries = sample(), AlertJournalOptions options = {})
    {
        // Replaces whatever delay the caller's options held, to keep the wait for a batch short.
        options.batchDelay = 5ms;
        journal = std::make_unique<AlertJournal>(dir.path(), options);
        for (const JournalEntry &e : entries)
            journal->record(e);
        // Waits until the recorded entries are written, so that a screen opened next finds them
        // all in its first read.
        testnet::await(journal->flush());
    }
};

// Reads the titles from the model, so rows scrolled out of sight count too, but entries the screen
// has not read yet do not.
QStringList shownTitles(JournalScreen *screen)
{
    QStringList out;
    for (const JournalEntry &e : screen->rows()->model().entries())
        out << e.title;
    return out;
}

// Keeps the order of the indices given, so comparing with shownTitles() checks the order as well
// as the contents.
QStringList titlesOf(std::initializer_list<int> rows)
{
    QStringList out;
    const QList<JournalEntry> all = sample();
    for (int r : rows)
        out << all[r].title;
    return out;
}

// Pass `only` to get the screen fixed to one pairing; without it the screen covers all pairings
// and has the pairing menu. The test does not delete the screen: it is closed through the
// navigator, at the latest by Shell's destructor. It takes references into `f`, which must
// therefore outlive `shell`.
JournalScreen *openScreen(Shell &shell, Fixture &f, std::optional<JournalPairing> only = {})
{
    auto *screen = new JournalScreen(*f.journal, f.store, f.sessions, std::move(only));
    shell.nav.push(screen);
    return screen;
}

// Types `text` into the field as a user would; letters outside ASCII arrive as an input
// method sends them.
void type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    for (const QChar c : text) {
        // QTest::keyClick() takes a plain char, which holds ASCII without loss; "é" is U+00E9 and
        // goes the other way, through insert().
        if (c.unicode() < 0x80)
            QTest::keyClick(edit, char(c.unicode()));
        else
            edit->insert(QString(c));
    }
}

// Call this after each change of filter and before looking at the rows: a search runs on its own,
// and until it ends the rows are still those of the query before. On a timeout the macro returns
// from this helper only; the failure is recorded and the calling test runs on.
void settle(JournalScreen *screen)
{
    QTRY_VERIFY(!screen->searching());
    QApplication::processEvents();
}

// Does nothing unless the variable is set, so ordinary runs write no pictures. "from-home-dark"
// becomes journal-from-home-dark.png.
void saveShot(QWidget *w, const QString &name)
{
    if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
        // QPixmap::save() does not create folders, so the target is made first.
        QDir().mkpath(QString::fromLocal8Bit(dir));
        QVERIFY(w->grab().save(QString::fromLocal8Bit(dir) + u"/journal-"_s + name + u".png"_s));
    }
}

}  // namespace

// Each test builds its own Fixture and then its own Shell, so no entries pass from one to the
// next, and on leaving the test the screens go before the data they show. What is shared by the
// whole process (the share function, the run's journal, the theme, the decision hook) has to be
// put back, by cleanup() or by the test itself.
class TestJournalScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A fixed light theme keeps the system's setting out of the results. A skip here skips the
    // whole run, since every test needs a journal that can open.
    void initTestCase()
    {
        initThemeFixed(Brightness::Light);
        if (!JournalDb::built())
            QSKIP("built without SQLite: the journal never opens");
    }
    // Qt runs this after each test function and each data row, failed ones included. exportShown()
    // installs a share function that refers to its own local variables, and two tests make their
    // fixture's journal the run's journal; neither may be reached once the test is over.
    void cleanup()
    {
        shareFile() = [](const QString &, const QString &, const QString &) { return false; };
        setAlertJournal(nullptr);
    }

    // The screen's own controls filter what it shows; each control acts as the user would use it.
    void filtersAndSearch_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("period");  // segment index: Tout, Aujourd’hui, 7 jours, 30 jours
        QTest::addColumn<int>("kindChip");  // -1: none; Validations, Attaques, Incidents, Injoignables
        QTest::addColumn<QString>("pairing");  // picked in the pairing menu; empty: all
        QTest::addColumn<QStringList>("expected");
        // Expected rows are positions in sample(), in the order shown.
        QTest::newRow("everything") << QString() << 0 << -1 << QString() << titlesOf({0, 1, 2, 3, 4, 5});
        QTest::newRow("today") << QString() << 1 << -1 << QString() << titlesOf({0, 1});
        // Keeps the entries of 2 and 3 days; the one of 10 days falls out.
        QTest::newRow("7 days") << QString() << 2 << -1 << QString() << titlesOf({0, 1, 2, 3});
        QTest::newRow("30 days") << QString() << 3 << -1 << QString() << titlesOf({0, 1, 2, 3, 4, 5});
        QTest::newRow("approvals") << QString() << 0 << 0 << QString() << titlesOf({1});
        QTest::newRow("attacks") << QString() << 0 << 1 << QString() << titlesOf({0, 2, 5});
        QTest::newRow("incidents") << QString() << 0 << 2 << QString() << titlesOf({4});
        QTest::newRow("unreachable") << QString() << 0 << 3 << QString() << titlesOf({3});
        QTest::newRow("one pairing from the menu") << QString() << 0 << -1 << u"Agence"_s << titlesOf({2, 3, 5});
        // Finds "arrêtée" in the title of entry 2 from capitals without accents.
        QTest::newRow("accents and case aside") << u"ARRETEE"_s << 0 << -1 << QString() << titlesOf({2});
        QTest::newRow("start of a word") << u"bloq"_s << 0 << -1 << QString() << titlesOf({0});
        QTest::newRow("a word of the body") << u"virement"_s << 0 << -1 << QString() << titlesOf({1});
        QTest::newRow("an address") << u"198.51.100"_s << 0 << -1 << QString() << titlesOf({1});
        // Both words must be found in the same entry. Entries 3 and 5 are of Agence but say
        // nothing of SQL, and entry 0 has "sqli-union" but belongs to Boutique, which leaves entry
        // 2.
        QTest::newRow("two words") << u"agence sql"_s << 0 << -1 << QString() << titlesOf({2});
        QTest::newRow("nothing found") << u"rançongiciel"_s << 0 << -1 << QString() << QStringList();
        // Entry 5 passes all four filters and is 20 days old; the next row changes only the
        // period, to 7 days, and so must find nothing.
        QTest::newRow("all together") << u"brute"_s << 3 << 1 << u"Agence"_s << titlesOf({5});
        QTest::newRow("all together, none") << u"brute"_s << 2 << 1 << u"Agence"_s << QStringList();
    }
    // Goes through the controls one after another, as set by the data row; a default value (empty
    // text, period 0, chip -1) leaves its control untouched, so a row tests just the filters it
    // names.
    void filtersAndSearch()
    {
        QFETCH(QString, typed);
        QFETCH(int, period);
        QFETCH(int, kindChip);
        QFETCH(QString, pairing);
        QFETCH(QStringList, expected);
        Fixture f;
        Shell shell;
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        // The pairings reach the screen separately from the rows. The menu opened below has to
        // list both, so wait for them first.
        QTRY_COMPARE(screen->knownPairings().size(), 2);
        if (!typed.isEmpty()) {
            type(screen->searchField()->edit(), typed);
        }
        if (period > 0)
            QTest::mouseClick(screen->periodControl()->segment(period), Qt::LeftButton);
        if (kindChip >= 0)
            QTest::mouseClick(screen->kindChips()[kindChip], Qt::LeftButton);
        if (!pairing.isEmpty()) {
            QTest::mouseClick(screen->pairingChip(), Qt::LeftButton);
            // Looked up from the window, not from the screen, as the menu need not be a child of
            // the screen that opened it.
            auto *menu = shell.stack.window()->findChild<PopupMenu *>();
            QVERIFY(menu);
            QAbstractButton *item = nullptr;
            for (auto *b : menu->findChildren<QAbstractButton *>())
                if (b->text() == pairing)
                    item = b;
            QVERIFY(item);
            QTest::mouseClick(item, Qt::LeftButton);
            // The chip takes over the label picked, which shows that the choice has reached the
            // screen before the test waits for the search.
            QTRY_COMPARE(screen->pairingChip()->text(), pairing);
        }
        settle(screen);
        QCOMPARE(shownTitles(screen), expected);
        // The list and the empty text exclude each other: exactly one of them shows, depending on
        // whether anything matched.
        QCOMPARE(screen->rows()->isVisible(), !expected.isEmpty());
        QCOMPARE(screen->emptyText()->isVisible(), expected.isEmpty());
        if (expected.isEmpty())
            QCOMPARE(screen->emptyText()->text(), QString::fromUtf16(journalNoMatchText));
        // Choosing the same again clears the kind; the list comes back whole for that period.
        if (kindChip >= 0) {
            QTest::mouseClick(screen->kindChips()[kindChip], Qt::LeftButton);
            QVERIFY(!screen->query().kind);
        }
    }

    // A journal with no entries at all has its own text, different from the one for filters that
    // match nothing, and leaves nothing to export.
    void emptyJournal()
    {
        Fixture f(QList<JournalEntry>{});
        Shell shell;
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        QVERIFY(screen->emptyText()->isVisible());
        QCOMPARE(screen->emptyText()->text(), QString::fromUtf16(journalEmptyText));
        QVERIFY(!screen->exportButton()->isEnabled());
    }

    // Each row says what became of its alert, in the words of the journal.
    void rowsSayWhatBecameOfThem()
    {
        Fixture f;
        Shell shell;
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        // The rows are not widgets, so they are reached as accessible children of the list.
        QAccessibleInterface *list = a11ycheck::element(screen->rows());
        QCOMPARE(list->childCount(), 6);
        // One for each entry of sample(), in its order: two notified, one folded, two held, one
        // repeat.
        const QStringList words{u"Notifiée"_s, u"Notifiée"_s, u"Regroupée"_s, u"Retenue (heures calmes)"_s,
                                u"Retenue (heures calmes)"_s, u"Répétition ignorée"_s};
        for (int i = 0; i < 6; ++i) {
            const QString name = list->child(i)->text(QAccessible::Name);
            // The name begins with the title and the outcome, as in "Agence ne répond plus,
            // Retenue (heures calmes), ", and names the pairing somewhere after that.
            QVERIFY2(name.startsWith(sample()[i].title + u", "_s + words[i] + u", "_s), qPrintable(name));
            QVERIFY(name.contains(sample()[i].pairingLabel));
        }
    }

    // Opened for one pairing, the screen has no pairing chip; the label shows as a subtitle
    // instead, and a later setPairing() must not widen or move the selection.
    void onePairing()
    {
        Fixture f;
        Shell shell;
        JournalScreen *screen = openScreen(shell, f, JournalPairing{idOf(u"Agence"_s), u"Agence"_s});
        settle(screen);
        QCOMPARE(shownTitles(screen), titlesOf({2, 3, 5}));
        QVERIFY(!screen->pairingChip());
        auto *subtitle = screen->findChild<Text *>(u"journalPairing"_s);
        QVERIFY(subtitle);
        QCOMPARE(subtitle->text(), u"Agence"_s);
        screen->setPairing(idOf(u"Boutique"_s));  // fixed: ignored
        settle(screen);
        QCOMPARE(shownTitles(screen), titlesOf({2, 3, 5}));
    }

    // The list reads more as it goes down, without a gap or a repeat, and only paints what shows.
    void moreAsTheListGoesDown()
    {
        QList<JournalEntry> many;
        // One second apart, so the order by time is unambiguous and n0 is the newest.
        for (int i = 0; i < 450; ++i)
            many << entry(u"Boutique"_s, JournalKind::Attack, u"n%1"_s.arg(i), now0.addSecs(-i));
        Fixture f(many);
        Shell shell;
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        // The first read brings a hundred rows and knows that there are more.
        QCOMPARE(screen->rows()->count(), 100);
        QVERIFY(screen->more());
        screen->rows()->setFocus(Qt::TabFocusReason);
        // End goes to the last row read, which makes the screen fetch more. If each fetch brings a
        // hundred, the 350 missing rows take four rounds; the limit of ten ends the loop should
        // the count stop growing.
        for (int round = 0; round < 10 && screen->rows()->count() < 450; ++round) {
            QTest::keyClick(screen->rows(), Qt::Key_End);
            // Waits until rows exist below the current one: with the last of 100 rows current,
            // current() is 99 and the count must pass 100. At the end of the journal no more rows
            // come, hence the second condition.
            QTRY_VERIFY(screen->rows()->count() > screen->rows()->current() + 1 || !screen->more());
        }
        QCOMPARE(screen->rows()->count(), 450);
        QVERIFY(!screen->more());
        QStringList expected;
        for (int i = 0; i < 450; ++i)
            expected << u"n%1"_s.arg(i);
        // Comparing all 450 titles in order catches a lost, a repeated and a misplaced row at the
        // joins between reads.
        QCOMPARE(shownTitles(screen), expected);
        screen->rows()->repaint();
        QVERIFY(screen->rows()->lastPaintedRows() > 0);
        // The list cannot be taller than the 800 pixel stack; the two extra rows allow for one cut
        // off at the top and one at the bottom.
        QVERIFY(screen->rows()->lastPaintedRows() <= 800 / JournalRowModel::rowHeight + 2);
    }

    // An alert recorded while the screen shows comes in on top; the keyboard stays on its row.
    void newEntriesOnTop()
    {
        Fixture f;
        Shell shell;
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        screen->rows()->setFocus(Qt::TabFocusReason);
        // The first row is current to begin with, so Down leads to row 1.
        QTest::keyClick(screen->rows(), Qt::Key_Down);
        QCOMPARE(screen->rows()->current(), 1);
        // Dated now, so it sorts above the sample, whose newest entry is a minute older than now0.
        f.journal->record(entry(u"Agence"_s, JournalKind::Attack, u"just now"_s, QDateTime::currentDateTime()));
        QTRY_COMPARE(screen->rows()->count(), 7);
        QCOMPARE(shownTitles(screen).first(), u"just now"_s);
        // The entry moved down one place and the current row moved with it, from 1 to 2; had the
        // index stayed at 1, Enter would open a different alert.
        QCOMPARE(screen->rows()->current(), 2);
        QCOMPARE(screen->rows()->model().entry(2).title, sample()[1].title);
        // One that does not pass the filters stays out.
        type(screen->searchField()->edit(), u"bloquée"_s);
        settle(screen);
        // Recorded before the matching one on purpose: once "ip bloquée" is on top, this one has
        // had its turn too, and its absence means something.
        f.journal->record(entry(u"Agence"_s, JournalKind::Attack, u"not this one"_s, QDateTime::currentDateTime()));
        f.journal->record(entry(u"Agence"_s, JournalKind::Attack, u"ip bloquée"_s, QDateTime::currentDateTime()));
        QTRY_COMPARE(shownTitles(screen).first(), u"ip bloquée"_s);
        QVERIFY(!shownTitles(screen).contains(u"not this one"_s));
    }

    // A click, Enter, Space and the row's press action all open the entry.
    void opensAnEntry_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << u"click"_s;
        QTest::newRow("enter") << u"enter"_s;
        QTest::newRow("space") << u"space"_s;
        QTest::newRow("press action") << u"press"_s;
    }
    void opensAnEntry()
    {
        QFETCH(QString, how);
        Fixture f;
        Shell shell;
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        QList<JournalEntry> opened;
        // Takes the place of the usual opening, so that the test sees which entry was asked for
        // without leaving the screen.
        screen->setOpener([&](const JournalEntry &e) { opened << e; });
        JournalRows *rows = screen->rows();
        if (how == u"click") {
            // One row height plus 20 pixels lands inside the second row of an unscrolled list, the
            // same row 1 that the other ways use.
            QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(100, JournalRowModel::rowHeight + 20));
        } else if (how == u"press") {
            a11ycheck::element(rows)->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            rows->setFocus(Qt::TabFocusReason);
            QTest::keyClick(rows, Qt::Key_Down);
            QTest::keyClick(rows, how == u"enter" ? Qt::Key_Return : Qt::Key_Space);
        }
        // Exactly one: a way in that fires twice, say on both press and release, would fail here.
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().title, sample()[1].title);
    }

    // Opened from the journal, an approval goes where its notification's button would: its
    // pairing's screen, then the approval flow (which asks for the device's confirmation).
    void openGoesWhereTheNotificationWent_data()
    {
        QTest::addColumn<bool>("approval");
        QTest::newRow("an approval") << true;
        QTest::newRow("an attack") << false;
    }
    void openGoesWhereTheNotificationWent()
    {
        QFETCH(bool, approval);
        Fixture f(QList<JournalEntry>{});
        Shell shell;
        const Shield demo = demoShield();
        // The pairing has to be in the store; otherwise opening ends as in openAPairingRemoved(),
        // with a message and no screen.
        testnet::await(f.store.add(demo, testnet::await(newDeviceKey())));
        QList<std::pair<QString, bool>> decided;
        // Kept to be put back at the end, as cleanup() does not touch this hook and the one
        // installed here refers to local variables.
        const DecisionHook before = decisionHook();
        setDecisionHook([&](QWidget *screen, const QString &ref, bool approve) {
            QVERIFY(qobject_cast<ShieldScreen *>(screen));
            decided.append({ref, approve});
        });
        JournalEntry e = entry(u"Démo"_s, approval ? JournalKind::Approval : JournalKind::Attack, u"x"_s, now0);
        // entry() made an id from the label; the real id of the stored pairing replaces it, since
        // that is what opening looks up.
        e.pairingId = demo.id();
        e.reference = approval ? u"ab12cd34"_s : u"203.0.113.7"_s;
        f.journal->record(e);
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        screen->openEntry(0);
        // Opening does not finish within the call, so the new top screen is waited for.
        QTRY_VERIFY(qobject_cast<ShieldScreen *>(shell.nav.top()));
        auto *opened = qobject_cast<ShieldScreen *>(shell.nav.top());
        QCOMPARE(opened->shield().id(), demo.id());
        // Both kinds land on the same tab; what sets them apart is the decision hook, which must
        // run once for the approval, with its reference and `true`, and not at all for the attack.
        QCOMPARE(opened->tab(), 2);
        if (approval)
            QCOMPARE(decided, (QList<std::pair<QString, bool>>{{u"ab12cd34"_s, true}}));
        else
            QVERIFY(decided.isEmpty());
        setDecisionHook(before);
    }

    // The fixture's store holds no pairing at all, so any entry points to one that is gone. The
    // user gets a message and stays in the journal.
    void openAPairingRemoved()
    {
        Fixture f;
        Shell shell;
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        screen->openEntry(0);
        QTRY_COMPARE(shell.snackText(), u"Cette association n’existe plus sur cet ordinateur."_s);
        QCOMPARE(shell.nav.top(), screen);
    }

    // The export holds every entry that passes the filters, not only the rows read so far.
    void exportShown()
    {
        QList<JournalEntry> many;
        // Odd numbers go to Agence: n1, n3 and so on up to n249, 125 entries in all.
        for (int i = 0; i < 250; ++i)
            many << entry(i % 2 ? u"Agence"_s : u"Boutique"_s, JournalKind::Attack, u"n%1"_s.arg(i), now0.addSecs(-i));
        Fixture f(many);
        Shell shell;
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        screen->setPairing(idOf(u"Agence"_s));
        settle(screen);
        // Only 100 of the 125 matching entries are loaded, so a complete export has to read the
        // rest by itself.
        QCOMPARE(screen->rows()->count(), 100);
        QString name, type, text;
        // Stands in for the platform's sharing and keeps what it was handed; returning true
        // reports success, so no message may appear.
        shareFile() = [&](const QString &n, const QString &t, const QString &x) {
            name = n;
            type = t;
            text = x;
            return true;
        };
        // Set up before the click, so that the signal cannot be missed.
        QSignalSpy done(screen, &JournalScreen::exported);
        QTest::mouseClick(screen->exportButton(), Qt::LeftButton);
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(name.startsWith(u"dunmarel-journal-"_s) && name.endsWith(u".csv"_s));
        QCOMPARE(type, u"text/csv"_s);
        // The text begins with a byte order mark; mid(1) below drops it so that the first line
        // splits cleanly.
        QVERIFY(text.startsWith(QChar(0xFEFF)));
        const QStringList lines = text.mid(1).split(u"\r\n"_s, Qt::SkipEmptyParts);
        // The heading and 125 entries. They are in the order of the screen, newest first, so n1
        // follows the heading and n249 is last.
        QCOMPARE(lines.size(), 126);
        QVERIFY(lines[1].contains(u",Agence,Attaque,n1,"_s));
        QVERIFY(lines[125].contains(u",Agence,Attaque,n249,"_s));
        QVERIFY(std::none_of(lines.cbegin(), lines.cend(), [](const QString &l) { return l.contains(u"Boutique"_s); }));
        QVERIFY(shell.snackText().isEmpty());
    }

    // The share function throws in place of returning false. The export must still end: the signal
    // comes, the user is told, and the button can be pressed again.
    void exportFails()
    {
        Fixture f;
        Shell shell;
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        shareFile() = [](const QString &, const QString &, const QString &) -> bool {
            throw PlatformError(u"No space left on device"_s);
        };
        QSignalSpy done(screen, &JournalScreen::exported);
        screen->exportCsv();
        QTRY_COMPARE(done.count(), 1);
        QTRY_COMPARE(shell.snackText(), u"Partage impossible."_s);
        QVERIFY(screen->exportButton()->isEnabled());
    }

    // A run without a journal says why, and the screen holds nothing to press.
    void withoutAJournal()
    {
        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).filePath(u"dunmarel"_s);
        // A plain file where the journal wants its folder: the folder cannot be made, so the
        // journal cannot open, on any platform and without touching permissions.
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        AlertJournal journal(folder);
        // Opening runs in the background, so the state is polled.
        QTRY_COMPARE(journal.state(), AlertJournal::State::Unavailable);
        ShieldStore store(std::make_shared<MemoryStore>());
        SessionRegistry sessions;
        Shell shell;
        auto *screen = new JournalScreen(journal, store, sessions);
        shell.nav.push(screen);
        QTRY_VERIFY(screen->noticeText()->isVisible());
        QCOMPARE(screen->noticeText()->text(), QString::fromUtf16(journalReadOnlyText));
        // With nothing to read, the list and filters are hidden; the empty text must stay hidden
        // too, since it would claim that there were no alerts.
        QVERIFY(!screen->rows()->isVisible());
        QVERIFY(!screen->filters()->isVisible());
        QVERIFY(!screen->emptyText()->isVisible());
        QVERIFY(!screen->exportButton()->isEnabled());
    }

    // What arrived while the window was hidden is summed up once, and the banner opens the journal.
    void absenceBanner()
    {
        Fixture f(QList<JournalEntry>{});
        // The window hooks below act on the run's journal, which cleanup() unsets again.
        setAlertJournal(f.journal.get());
        Shell shell;
        journalWindowShown(f.store, f.sessions);
        // Recorded while the window shows, so it counts as seen and stays out of the sum.
        f.journal->record(entry(u"Boutique"_s, JournalKind::Attack, u"seen in front"_s, now0.addSecs(-30)));
        // Closed to the status icon: what comes now is news for later.
        shell.stack.hide();
        journalWindowHidden();
        // Eleven attacks here and two approvals below make the 13 of the banner, 2 of them to
        // validate; the repeat is left out. All carry times later than the entry seen in front,
        // though earlier than the moment the window was hidden.
        for (int i = 0; i < 11; ++i)
            f.journal->record(entry(u"Boutique"_s, JournalKind::Attack, u"a%1"_s.arg(i), now0.addSecs(-20 + i)));
        f.journal->record(entry(u"Agence"_s, JournalKind::Approval, u"v1"_s, now0.addSecs(-5)));
        f.journal->record(entry(u"Agence"_s, JournalKind::Approval, u"v2"_s, now0.addSecs(-4)));
        f.journal->record(entry(u"Agence"_s, JournalKind::Attack, u"rep"_s, now0.addSecs(-3), JournalOutcome::Repeat));
        // While the window does not show, nothing is said, and nothing is taken as seen.
        QVERIFY(!testnet::await(announceAbsence(f.journal.get(), f.store, f.sessions)));
        shell.stack.show();
        // Showing the window again starts the announcement, which reads the journal first; the
        // banner is therefore waited for.
        journalWindowShown(f.store, f.sessions);
        QTRY_VERIFY(qobject_cast<InAppBanner *>(banner::current(&shell.stack)));
        auto *shown = qobject_cast<InAppBanner *>(banner::current(&shell.stack));
        auto *title = shown->findChild<Text *>(u"banner-title"_s);
        QVERIFY(title);
        QCOMPARE(title->text(), u"13 alertes pendant votre absence, dont 2 validations en attente"_s);
        // Said once.
        QVERIFY(!testnet::await(announceAbsence(f.journal.get(), f.store, f.sessions)));
        QTest::mouseClick(shown->viewButton(), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<JournalScreen *>(shell.nav.top()));
    }

    // The hook the watchers call: the run's journal takes the entry; without one nothing happens.
    void recordedThroughTheRunsJournal()
    {
        // The two calls differ in their outcome, so the single entry found tells which one
        // arrived: the Repeat recorded before there was a journal is dropped, not kept for later.
        Fixture f(QList<JournalEntry>{});
        const Shield shop(u"https://shop.example#dev1"_s, u"https://shop.example"_s, u"Boutique"_s, u"i"_s,
                          u"dev1"_s, u"k"_s);
        const Alert alert = Alert::fromMessage({{"t", "alert"}, {"level", "block"}, {"ip", "203.0.113.7"}}, shop.id());
        recordAlert({shop, alert, AlertOutcome::Repeat, AlertRoute::None});  // no journal yet
        setAlertJournal(f.journal.get());
        recordAlert({shop, alert, AlertOutcome::Folded, AlertRoute::None});
        // No flush() before it: awaiting the page alone must already give the entry just recorded.
        const QList<JournalEntry> entries = testnet::await(f.journal->page({})).entries;
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().outcome, JournalOutcome::Folded);
        QCOMPARE(entries.first().pairingId, shop.id());
        // The message carries no time, so the entry has to be dated close to the present; the
        // limit of an hour is wide enough for a slow machine.
        QVERIFY(entries.first().time.secsTo(QDateTime::currentDateTimeUtc()) < 3600);
    }

    void keyboardAndAssistiveTechnology()
    {
        Fixture f;
        Shell shell;
        JournalScreen *screen = openScreen(shell, f);
        settle(screen);
        QTRY_COMPARE(screen->knownPairings().size(), 2);
        PaintedText::clear();
        // Cleared, then recorded for a single repaint, so that it holds the text this screen
        // paints now and nothing of earlier tests.
        PaintedText::setRecording(true);
        screen->repaint();
        PaintedText::setRecording(false);
        a11ycheck::expectClean(screen);
        // Tab goes from the search field through the filters to the rows.
        screen->searchField()->edit()->setFocus(Qt::TabFocusReason);
        QWidget *rows = a11ycheck::tabTo(screen, [&](QWidget *w) { return w == screen->rows(); });
        QVERIFY(rows);
        QVERIFY(a11ycheck::tabTo(screen, [&](QWidget *w) { return w == screen->pairingChip(); }));
        QVERIFY(a11ycheck::tabTo(screen, [&](QWidget *w) { return w == screen->kindChips()[1]; }));
        // The focus is on the attacks chip, and Space must do what a click does: the rows left are
        // the three attacks.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        settle(screen);
        QCOMPARE(shownTitles(screen), titlesOf({0, 2, 5}));
    }


    // Where the journal opens from, in both themes: the home top bar and the shield screen's
    // header, the button inside its bar, clear of the other actions and of the title.
    void entryPointsRender_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("dark");
        // Makes four rows, named like "home-dark"; the picture files take their names from the
        // same two values.
        for (const char *where : {"home", "shield"}) {
            QTest::newRow((QByteArray(where) + "-light").constData()) << QString::fromLatin1(where) << false;
            QTest::newRow((QByteArray(where) + "-dark").constData()) << QString::fromLatin1(where) << true;
        }
    }
    void entryPointsRender()
    {
        QFETCH(QString, where);
        QFETCH(bool, dark);
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        Fixture f;
        testnet::await(f.store.add(demoShield(), seal::generate()));
        // Owns the screen under test, which has no Shell here. Declared after the fixture, so the
        // widget goes before the store and the sessions it uses.
        std::unique_ptr<QWidget> shown;
        QAbstractButton *button = nullptr;
        QList<QWidget *> others;  // what the button must stay clear of
        QWidget *frame = nullptr;   // what it must stay inside
        if (where == u"home"_s) {
            auto *home = new HomeScreen(f.store, f.sessions, false);
            shown.reset(home);
            home->resize(1100, 420);
            home->show();
            QVERIFY(QTest::qWaitForWindowExposed(home));
            // The buttons are measured only once the store has been read and the home screen has
            // left its loading state.
            QTRY_VERIFY(home->body() != HomeScreen::Body::Loading);
            button = home->journalButton();
            others = {home->addButton(), home->settingsButton()};
            frame = home->findChild<TopBar *>();
        } else {
            auto *screen = new ShieldScreen(f.sessions, demoShield(), f.store, 0);
            shown.reset(screen);
            screen->resize(1280, 420);
            screen->show();
            QVERIFY(QTest::qWaitForWindowExposed(screen));
            // The title is filled in later and may not exist at first, so the null check comes
            // before its text is read.
            QTRY_VERIFY(screen->wide() && screen->title() && !screen->title()->text().isEmpty());
            button = screen->journalButton();
            others = {screen->title()};
            frame = screen->title()->parentWidget();
        }
        QVERIFY(button && button->isVisible() && frame);
        testnet::spin(150ms);
        // The widgets have different parents; all rectangles are brought into the coordinates of
        // the outer screen, or comparing them would mean nothing.
        const QRect at(button->mapTo(shown.get(), QPoint()), button->size());
        QVERIFY(QRect(frame->mapTo(shown.get(), QPoint()), frame->size()).contains(at));
        for (QWidget *other : others) {
            QVERIFY(other && other->isVisible());
            const QRect theirs(other->mapTo(shown.get(), QPoint()), other->size());
            QVERIFY2(!theirs.intersects(at), qPrintable(other->objectName()));
        }
        // Something is drawn in it: the icon, not the bare surface.
        const QImage icon = button->grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                colours.insert(icon.pixel(x, y));
        // A bare button would give one flat colour, or two with an outline; the smoothed edges of
        // a drawn icon add more.
        QVERIFY(colours.size() > 2);
        saveShot(shown.get(), u"from-"_s + where + (dark ? u"-dark"_s : u"-light"_s));
        // Back to light, as initTestCase() left it for the tests that follow.
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }

    void render_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dark");
        for (const char *state : {"all", "filtered", "empty", "one-pairing", "without"}) {
            QTest::newRow((QByteArray(state) + "-light").constData()) << QString::fromLatin1(state) << false;
            QTest::newRow((QByteArray(state) + "-dark").constData()) << QString::fromLatin1(state) << true;
        }
    }
    // Draws the screen in each of five states and both themes. The test itself checks only that
    // the theme reached the background; the pictures are for looking at.
    void render()
    {
        QFETCH(QString, state);
        QFETCH(bool, dark);
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        Fixture f(state == u"empty"_s ? QList<JournalEntry>{} : sample());
        QTemporaryDir other;
        // Declared before the Shell for the same reason as the fixture: the screen may be showing
        // this journal when the Shell closes it.
        std::unique_ptr<AlertJournal> without;
        if (state == u"without"_s) {
            // The same obstacle as in withoutAJournal(): a file in the place of the folder.
            QFile file(QDir(other.path()).filePath(u"dunmarel"_s));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            without = std::make_unique<AlertJournal>(QDir(other.path()).filePath(u"dunmarel"_s));
            QTRY_COMPARE(without->state(), AlertJournal::State::Unavailable);
        }
        Shell shell;
        shell.stack.resize(900, 760);
        auto *screen = new JournalScreen(without ? *without : *f.journal, f.store, f.sessions,
                                         state == u"one-pairing"_s
                                             ? std::optional<JournalPairing>(JournalPairing{idOf(u"Agence"_s), u"Agence"_s})
                                             : std::nullopt);
        shell.nav.push(screen);
        settle(screen);
        if (state == u"filtered"_s) {
            // The word and the 7 days leave entries 0 and 1, as the incident of Boutique is 10
            // days old. Down then puts the keyboard on the second row, so the picture shows how a
            // current row looks.
            type(screen->searchField()->edit(), u"boutique"_s);
            QTest::mouseClick(screen->periodControl()->segment(2), Qt::LeftButton);
            settle(screen);
            screen->rows()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(screen->rows(), Qt::Key_Down);
        }
        testnet::spin(150ms);
        const QImage shot = screen->grab().toImage();
        // A point close to the left edge, clear of the content, where the plain background of the
        // chosen theme must show.
        QCOMPARE(shot.pixelColor(2, 200).rgb(), color(Role::Background).rgb());
        saveShot(screen, state + (dark ? u"-dark"_s : u"-light"_s));
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }
};

// The class is declared in a .cpp file, so its generated code has to be included below; without it
// the test does not link.
QTEST_MAIN(TestJournalScreen)
#include "test_journal_screen.moc"
