/*
 * Drives the widget kit through its public interface under Qt Test, from overlays and snack bars
 * to cards, figures, selection controls, buttons, text wrapping and pull-to-refresh. A slot whose
 * name ends in _data supplies the rows for the slot of the same name, which builds its widgets
 * afresh for every row. The overlay and snack bar tests share one fixture, a shown window whose
 * field holds the focus, because focus and placement need a real host. Overlays and snack bars go
 * away by themselves some time after closing, so the tests watch them through QPointer and wait
 * with the QTRY macros. Plain QCOMPARE marks what must already be true when a call returns.
 */
#include "ui/kit/kit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Ost;

// Lets the enum travel in the QVariants behind addColumn and QFETCH in pairArrangement. The macro
// has to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(Ost::Pair::Arrangement)

namespace {

// A window with a field outside any overlay, to see where the focus goes.
struct Window {
    // Leaves the window shown, active and with the focus in its field, which is the state the
    // overlay tests start from.
    Window()
    {
        widget = std::make_unique<Surface>();
        widget->resize(900, 640);
        auto *col = new QVBoxLayout(widget.get());
        outside = new QLineEdit(widget.get());
        col->addWidget(outside);
        col->addStretch(1);
        widget->show();
        // Focus only counts inside the active window. Without this, focusWidget() could still be
        // null when a test reads it right after the constructor.
        QApplication::setActiveWindow(widget.get());
        outside->setFocus();
    }
    std::unique_ptr<Surface> widget;
    // Not owned here: the surface is its parent, so the pointer is valid as long as widget lives.
    QLineEdit *outside;
};

// Builds and opens the overlay named by a data row and returns it as the common base, so one test
// body serves all three kinds. Callers don't delete it; they wait until their QPointer turns null.
Overlay *openKind(const QString &kind, QWidget *window)
{
    if (kind == QLatin1String("dialog")) {
        auto *d = new Dialog(window, QStringLiteral("Supprimer ?"), QStringLiteral("Cette action est définitive."));
        // The number is the result that finished carries when the action is chosen. Zero is also
        // what Escape yields in escapeCloses, so cancelling and dismissing look the same to a
        // listener.
        d->addAction(QStringLiteral("Annuler"), Button::Kind::Text, 0);
        d->addAction(QStringLiteral("Supprimer"), Button::Kind::Filled, 1);
        d->open();
        return d;
    }
    if (kind == QLatin1String("sheet")) {
        auto *s = new BottomSheet(window, QStringLiteral("Bannir"));
        // Gives the sheet something that can take the focus. focusStaysInside relies on it, as
        // isAncestorOf is false for the overlay itself.
        s->body()->addWidget(new TextField(QStringLiteral("Motif")));
        s->open();
        return s;
    }
    // Any other kind ends up here, which is how the "large" rows reach the large view.
    auto *p = new Panel(QStringLiteral("Carte"));
    p->addWidget(new Text(QStringLiteral("vide"), TextRole::BodyMedium));
    return openLarge(window, p);
}

}  // namespace

// Qt Test finds the tests through the meta-object, so a function runs only if it is declared under
// the private slots. initTestCase runs once, before the first of them.
class TestKit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initThemeFixed(Brightness::Light); }

    void escapeCloses_data();
    void escapeCloses();
    void barrierTap_data();
    void barrierTap();
    void focusStaysInside();
    void confirmAnswers_data();
    void confirmAnswers();
    void dialogActionResult();

    void snackBarReplaces();
    void snackBarExpires();
    void snackBarAction();

    void severityChip_data();
    void severityChip();
    void pairArrangement_data();
    void pairArrangement();
    void pairGeometry_data();
    void pairGeometry();
    void statTileFormats();
    void statNoteSpace();

    void segmentedSelection();
    void navSelection_data();
    void navSelection();
    void switchRowToggles();
    void expandButtonTexts();
    void busyButtonIgnoresClicks();
    void textElides_data();
    void textElides();
    void frenchSpaces_data();
    void frenchSpaces();
    void scrollRefresh();
};

void TestKit::escapeCloses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("dialog") << QStringLiteral("dialog");
    QTest::newRow("bottom sheet") << QStringLiteral("sheet");
    QTest::newRow("large view") << QStringLiteral("large");
}

// Sends Escape to whichever widget has the focus rather than to the overlay, so the key has to
// find its way up from the inner control.
void TestKit::escapeCloses()
{
    QFETCH(QString, kind);
    Window w;
    QPointer<Overlay> overlay = openKind(kind, w.widget.get());
    QSignalSpy finished(overlay.data(), &Overlay::finished);
    // openIn lists the overlays open in a window: one as soon as openKind returns, none once the
    // overlay is gone.
    QCOMPARE(Overlay::openIn(w.widget.get()).size(), 1);
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    // Both halves are needed, since isAncestorOf does not count a widget as its own ancestor and
    // the overlay may hold the focus itself.
    QVERIFY(overlay->isAncestorOf(focus) || focus == overlay);
    QTest::keyClick(focus, Qt::Key_Escape);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    // finished comes before the object is deleted, so its end is waited for separately.
    QTRY_VERIFY(!overlay);
    QVERIFY(Overlay::openIn(w.widget.get()).isEmpty());
}

void TestKit::barrierTap_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<bool>("closes");
    // Two rows for each kind, named like "dialog, beside" and "dialog, on the panel". In all six,
    // closes is the opposite of inside.
    for (const char *k : {"dialog", "sheet", "large"}) {
        QTest::addRow("%s, beside", k) << QString::fromLatin1(k) << false << true;
        QTest::addRow("%s, on the panel", k) << QString::fromLatin1(k) << true << false;
    }
}

void TestKit::barrierTap()
{
    QFETCH(QString, kind);
    QFETCH(bool, inside);
    QFETCH(bool, closes);
    Window w;
    QPointer<Overlay> overlay = openKind(kind, w.widget.get());
    QSignalSpy finished(overlay.data(), &Overlay::finished);
    QTest::qWait(300);  // let it settle where it will stay
    // The sheet sits at the bottom, so its point is 20 above the lower edge: in an overlay of 900
    // by 640 that is (450, 620). The other kinds are hit in the centre, (449, 319) for the same
    // size.
    const QPoint onPanel = kind == QLatin1String("sheet") ? QPoint(overlay->width() / 2, overlay->height() - 20)
                                                         : overlay->rect().center();
    // Checks the two points before clicking: a child under the first, none under the corner.
    // Otherwise a row could pass because the click missed its mark.
    QVERIFY(overlay->childAt(onPanel));
    QVERIFY(!overlay->childAt(QPoint(5, 5)));
    const QPoint at = inside ? onPanel : QPoint(5, 5);
    // The event is delivered to the overlay itself even where a child covers the point, so the
    // overlay has to judge by position whether the tap was on the panel.
    QTest::mouseClick(overlay.data(), Qt::LeftButton, {}, at);
    if (closes) {
        QTRY_COMPARE(finished.count(), 1);
    } else {
        // Something that must not happen can't be waited for with QTRY, so a fixed time passes
        // before the count is read.
        QTest::qWait(250);
        QCOMPARE(finished.count(), 0);
        QVERIFY(overlay);
    }
}

// Tries to pull the focus out of an open sheet, then closes the sheet and looks at where the focus
// lands.
void TestKit::focusStaysInside()
{
    Window w;
    QPointer<Overlay> overlay = openKind(QStringLiteral("sheet"), w.widget.get());
    QVERIFY(overlay->isAncestorOf(QApplication::focusWidget()));
    w.outside->setFocus(Qt::TabFocusReason);
    // The focus may come back through the event loop rather than within setFocus, hence the wait.
    QTRY_VERIFY(overlay->isAncestorOf(QApplication::focusWidget()));
    overlay->close();
    QTRY_VERIFY(!overlay);
    // Focus goes back where it was before the overlay opened.
    QCOMPARE(QApplication::focusWidget(), w.outside);
}

// Four ways to end the question. Only the confirming button answers true; Escape and a tap beside
// count as a refusal, not as silence.
void TestKit::confirmAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("answer");
    QTest::newRow("confirm button") << QStringLiteral("confirm") << true;
    QTest::newRow("cancel button") << QStringLiteral("cancel") << false;
    QTest::newRow("Escape") << QStringLiteral("escape") << false;
    QTest::newRow("tap beside") << QStringLiteral("barrier") << false;
}

void TestKit::confirmAnswers()
{
    QFETCH(QString, how);
    QFETCH(bool, answer);
    Window w;
    // A list rather than one flag, so that a second call of the callback would show.
    QList<bool> answers;
    Dialog *d = confirm(w.widget.get(), QStringLiteral("Révoquer ?"), QStringLiteral("Définitif."),
                        QStringLiteral("Révoquer"), [&answers](bool ok) { answers << ok; }, QStringLiteral("Annuler"), true);
    // The dialog disappears after answering. d must not be used past that point, and guard tells
    // when it is reached.
    QPointer<Dialog> guard = d;
    // Finds an action by the text it shows, at whatever depth the dialog has put it.
    auto button = [d](const QString &text) {
        for (QAbstractButton *b : d->findChildren<QAbstractButton *>())
            if (b->text() == text)
                return b;
        // The cast gives both returns the same type, which a lambda with a deduced return type
        // requires.
        return static_cast<QAbstractButton *>(nullptr);
    };
    if (how == QLatin1String("confirm"))
        button(QStringLiteral("Révoquer"))->click();
    else if (how == QLatin1String("cancel"))
        button(QStringLiteral("Annuler"))->click();
    else if (how == QLatin1String("escape"))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3));
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.first(), answer);
    QTRY_VERIFY(!guard);
    // Counted again once the dialog is destroyed: its destruction must not report another answer.
    QCOMPARE(answers.size(), 1);
}

// Shows that an action's number reaches finished unchanged. 24 is used because a plain yes or no
// could not produce it.
void TestKit::dialogActionResult()
{
    Window w;
    auto *d = new Dialog(w.widget.get(), QStringLiteral("Durée"));
    d->addAction(QStringLiteral("1 h"), Button::Kind::Outlined, 1);
    Button *day = d->addAction(QStringLiteral("24 h"), Button::Kind::Outlined, 24);
    // Connected before open and before the clicks, so no emission can be missed.
    QSignalSpy finished(d, &Overlay::finished);
    d->open();
    day->click();
    day->click();  // a second click while closing changes nothing
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 24);
}

void TestKit::snackBarReplaces()
{
    Window w;
    QPointer<SnackBar> first = showSnackBar(w.widget.get(), QStringLiteral("Premier"));
    QSignalSpy firstClosed(first.data(), &SnackBar::closed);
    QPointer<SnackBar> second = showSnackBar(w.widget.get(), QStringLiteral("Le bouclier ne répond pas."));
    // No event loop runs between the two calls, so the second bar is current and the first has
    // emitted closed by the time showSnackBar returns.
    QCOMPARE(currentSnackBar(w.widget.get()), second.data());
    QCOMPARE(firstClosed.count(), 1);
    // The first bar may outlive its replacement until the event loop deletes it, but it must no
    // longer be seen.
    QVERIFY(!first || first->isHidden());
    QTRY_VERIFY(!first);
    QCOMPARE(second->text(), QStringLiteral("Le bouclier ne répond pas."));
    QVERIFY(second->isVisible());
    // Floating at the bottom centre of its host.
    QVERIFY(second->geometry().bottom() < w.widget->height());
    QVERIFY(second->geometry().top() > w.widget->height() / 2);
    // One pixel is left for integer rounding. A bar 301 wide in a window of 900 starts at 299 and
    // has its centre at 449, while half the window is 450.
    QVERIFY(qAbs(second->geometry().center().x() - w.widget->width() / 2) <= 1);
    // Room kept for a bottom navigation bar.
    const int before = second->geometry().bottom();
    // The inset lifts the bar by the same amount: a bottom edge at 600 moves to 532. 68 is also
    // the height navSelection expects of the bottom bar.
    setSnackBarInset(w.widget.get(), 68);
    QTRY_COMPARE(second->geometry().bottom(), before - 68);
    QPointer<SnackBar> third = showSnackBar(w.widget.get(), QStringLiteral("Troisième"));
    // The inset belongs to the host and not to one bar, so a bar shown later starts at the raised
    // place, with no wait.
    QCOMPARE(third->geometry().bottom(), before - 68);
}

void TestKit::snackBarExpires()
{
    // Pins the constant by its value. The bar below is given 800 ms of its own, so the test need
    // not last four seconds.
    QCOMPARE(snackBarMs, 4000);
    Window w;
    QPointer<SnackBar> bar = showSnackBar(w.widget.get(), QStringLiteral("Copié."), 800);
    // At 300 of the 800 ms the bar must still be there; QTRY then waits up to five seconds, ample
    // for the rest.
    QTest::qWait(300);
    QCOMPARE(currentSnackBar(w.widget.get()), bar.data());
    QTRY_VERIFY(!currentSnackBar(w.widget.get()));
    QTRY_VERIFY(!bar);
}

void TestKit::snackBarAction()
{
    Window w;
    int runs = 0;
    // One minute on screen, so that only the click can be what closes the bar within this test.
    QPointer<SnackBar> bar =
        showSnackBar(w.widget.get(), QStringLiteral("Échec."), 60000, QStringLiteral("Réessayer"), [&runs] { ++runs; });
    QVERIFY(bar->action());
    QCOMPARE(bar->action()->accessibleName(), QStringLiteral("Réessayer"));
    bar->action()->click();
    // The callback has run when click returns, and the bar has stopped being current. Only its
    // deletion is left to the event loop.
    QCOMPARE(runs, 1);
    QVERIFY(!currentSnackBar(w.widget.get()));
    QTRY_VERIFY(!bar);
    // With no host there is nothing to show the bar on, and the answer is null.
    QVERIFY(!showSnackBar(nullptr, QStringLiteral("nulle part")));
}

// Three known words have their own label and colour; everything else falls back to the violet one.
// The match is exact, so "MAJOR" is not "major".
void TestKit::severityChip_data()
{
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("colour");
    QTest::newRow("major") << QStringLiteral("major") << QStringLiteral("MAJEUR") << uint(Signal::red);
    QTest::newRow("significant") << QStringLiteral("significant") << QStringLiteral("SIGNIFICATIF") << uint(Signal::amber);
    QTest::newRow("minor") << QStringLiteral("minor") << QStringLiteral("MINEUR") << uint(Signal::neutral);
    QTest::newRow("unknown") << QStringLiteral("unknown") << QStringLiteral("À QUALIFIER") << uint(Signal::violet);
    QTest::newRow("empty") << QString() << QStringLiteral("À QUALIFIER") << uint(Signal::violet);
    QTest::newRow("upper case is another word") << QStringLiteral("MAJOR") << QStringLiteral("À QUALIFIER")
                                                << uint(Signal::violet);
}

void TestKit::severityChip()
{
    QFETCH(QString, severity);
    QFETCH(QString, text);
    QFETCH(uint, colour);
    SeverityChip chip(severity);
    QCOMPARE(chip.text(), text);
    // rgba() includes the alpha byte, so the opacity has to match along with the colour.
    QCOMPARE(chip.style().color.resolve().rgba(), colour);
    QCOMPARE(chip.style().family, monoFamily);
    QCOMPARE(chip.style().size, 10.5);
    // Starts from a known severity so that the setter has to replace both text and colour, and
    // must reach the same result as the constructor.
    SeverityChip changed(QStringLiteral("major"));
    changed.setSeverity(severity);
    QCOMPARE(changed.text(), text);
    QCOMPARE(changed.style().color.resolve().rgba(), colour);
}

// Width matters only when both pieces exist, and the change falls between 599 and 600. With a
// single piece even 300 does not give Stacked.
void TestKit::pairArrangement_data()
{
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("second");
    QTest::addColumn<int>("width");
    QTest::addColumn<Pair::Arrangement>("expected");
    QTest::newRow("none") << false << false << 800 << Pair::Arrangement::Empty;
    QTest::newRow("first only") << true << false << 800 << Pair::Arrangement::FirstOnly;
    QTest::newRow("second only") << false << true << 300 << Pair::Arrangement::SecondOnly;
    QTest::newRow("both at 599") << true << true << 599 << Pair::Arrangement::Stacked;
    QTest::newRow("both at 600") << true << true << 600 << Pair::Arrangement::SideBySide;
    QTest::newRow("both at 1200") << true << true << 1200 << Pair::Arrangement::SideBySide;
}

// arrangementFor is a static function of two flags and a width, so the rule is tested without
// building widgets; pairGeometry checks that the layout obeys it.
void TestKit::pairArrangement()
{
    QFETCH(bool, first);
    QFETCH(bool, second);
    QFETCH(int, width);
    QFETCH(Pair::Arrangement, expected);
    QCOMPARE(Pair::arrangementFor(first, second, width), expected);
}

void TestKit::pairGeometry_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("sideBySide");
    QTest::newRow("599 stacks") << 599 << false;
    QTest::newRow("600 side by side") << 600 << true;
}

void TestKit::pairGeometry()
{
    QFETCH(int, width);
    QFETCH(bool, sideBySide);
    auto *a = new Card;
    a->body()->addWidget(new Text(QStringLiteral("gauche"), TextRole::BodyMedium));
    auto *b = new Card;
    b->body()->addWidget(new Text(QStringLiteral("droite"), TextRole::BodyMedium));
    Pair pair(a, b, 8);
    // The pair gets exactly the height it asks for at this width, so no spare height distorts the
    // gaps measured below.
    pair.resize(width, pair.heightForWidth(width));
    pair.show();
    // Lets pending layout work run before positions are read.
    QCoreApplication::processEvents();
    if (sideBySide) {
        QCOMPARE(pair.arrangement(), Pair::Arrangement::SideBySide);
        QCOMPARE(a->width(), b->width());
        // At 600 the gap of 16 leaves 584, so each card is 292 wide: the first covers 0 to 291,
        // the second starts at 308 and ends at 599.
        QCOMPARE(b->x() - (a->x() + a->width()), 16);
        QCOMPARE(a->y(), b->y());
        QCOMPARE(a->x(), 0);
        // QRect::right() is the last pixel inside the rectangle, one less than x plus width.
        QCOMPARE(b->geometry().right(), width - 1);
    } else {
        QCOMPARE(pair.arrangement(), Pair::Arrangement::Stacked);
        QCOMPARE(a->width(), width);
        QCOMPARE(b->width(), width);
        QCOMPARE(b->y() - (a->y() + a->height()), 12);
    }
    // With one piece, it sits below the top space.
    auto *only = new Card;
    Pair single(only, nullptr, 8);
    single.resize(width, single.heightForWidth(width));
    single.show();
    QCoreApplication::processEvents();
    QCOMPARE(only->y(), 8);
    QCOMPARE(only->width(), width);
    Pair none(nullptr, nullptr, 8);
    // With no piece at all the top space goes too, so an empty pair takes no height.
    QCOMPARE(none.heightForWidth(width), 0);
}

void TestKit::statTileFormats()
{
    std::unique_ptr<Stat> tile(Stat::tile(QStringLiteral("Requêtes"), 1234, Signal::red));
    // Capitals are made for display, accents included; the caller passes ordinary case.
    QCOMPARE(tile->labelText()->text(), QStringLiteral("REQUÊTES"));
    // U+202F, the narrow no-break space, separates the thousands, so a figure can't be broken
    // across lines.
    QCOMPARE(tile->valueText()->text(), QStringLiteral("1\u202F234"));
    QCOMPARE(tile->valueText()->style().color.resolve().rgba(), uint(Signal::red));
    QVERIFY(tile->valueText()->style().tabularFigures);
    QVERIFY(tile->noteText()->isHidden());
    tile->setValue(qint64(-1234567));
    // The sign stays next to the first digit and grouping counts from the right: -1, 234, 567.
    QCOMPARE(tile->valueText()->text(), QStringLiteral("-1\u202F234\u202F567"));
    // A long value is scaled to the width rather than cut.
    tile->resize(140, 104);
    tile->show();
    QCoreApplication::processEvents();
    QVERIFY(!tile->valueText()->elided());
}

// Compares two tiles that differ only in the note, so a difference in their size hints can come
// from nothing else.
void TestKit::statNoteSpace()
{
    Stat plain(QStringLiteral("Score"), QStringLiteral("A+"), Signal::green);
    Stat noted(QStringLiteral("Score"), QStringLiteral("A+"), Signal::green, QStringLiteral("il y a 2 h"));
    plain.resize(300, 200);
    noted.resize(300, 200);
    plain.show();
    noted.show();
    QCoreApplication::processEvents();
    QVERIFY(!noted.noteText()->isHidden());
    QCOMPARE(noted.noteText()->maxLines(), 2);
    // The note sits 4 below the value.
    QCOMPARE(noted.noteText()->y() - (noted.valueText()->y() + noted.valueText()->height()), 4);
    QVERIFY(noted.sizeHint().height() > plain.sizeHint().height());
    // Removing the note must give back its height and the gap above it, which brings the hint back
    // to that of the plain tile.
    noted.setNote(std::nullopt);
    QCoreApplication::processEvents();
    QCOMPARE(noted.sizeHint().height(), plain.sizeHint().height());
}

// currentChanged reports choices made by clicking. Setting the index from code moves the selection
// silently.
void TestKit::segmentedSelection()
{
    SegmentedButton seg({QStringLiteral("1 h"), QStringLiteral("24 h"), QStringLiteral("7 j")});
    seg.show();
    QSignalSpy changed(&seg, &SegmentedButton::currentChanged);
    QCOMPARE(seg.current(), 0);
    seg.segment(2)->click();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 2);
    QCOMPARE(seg.current(), 2);
    QVERIFY(seg.segment(2)->isChecked());
    QVERIFY(!seg.segment(0)->isChecked());
    seg.segment(2)->click();  // the selected one again: nothing new
    QCOMPARE(changed.count(), 1);
    QVERIFY(seg.segment(2)->isChecked());
    seg.setCurrent(1);  // from the program: no signal
    QCOMPARE(changed.count(), 1);
    QCOMPARE(seg.current(), 1);
    // There are three segments, so 9 is out of range: the call is ignored and 1 stays selected.
    seg.setCurrent(9);
    QCOMPARE(seg.current(), 1);
    QCOMPARE(seg.segment(1)->accessibleName(), QStringLiteral("24 h"));
}

void TestKit::navSelection_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("bar") << QStringLiteral("bar");
    QTest::newRow("rail") << QStringLiteral("rail");
    QTest::newRow("side") << QStringLiteral("side");
}

// Holds the three navigation shapes to one contract, through their common base.
void TestKit::navSelection()
{
    QFETCH(QString, kind);
    const QList<NavItem> items{{QStringLiteral("Résumé"), Icon::Dashboard},
                               {QStringLiteral("Carte"), Icon::Public},
                               {QStringLiteral("Incidents"), Icon::Incident, QStringLiteral("2 ouverts"), true, true}};
    std::unique_ptr<NavGroup> nav;
    if (kind == QLatin1String("bar"))
        nav = std::make_unique<NavBar>(items);
    else if (kind == QLatin1String("rail"))
        nav = std::make_unique<NavRail>(items);
    else
        nav = std::make_unique<SideNav>(items);
    nav->show();
    QSignalSpy selected(nav.get(), &NavGroup::selected);
    // isHidden tells the item's own state, whatever its parents show. The third item starts hidden
    // and setHidden reveals it.
    QVERIFY(nav->button(2)->isHidden());
    nav->setHidden(2, false);
    QVERIFY(!nav->button(2)->isHidden());
    nav->button(1)->click();
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toInt(), 1);
    QCOMPARE(nav->current(), 1);
    QVERIFY(nav->button(1)->isChecked());
    QVERIFY(!nav->button(0)->isChecked());
    nav->setCurrent(0);
    QCOMPARE(selected.count(), 1);
    nav->setBadge(0, QStringLiteral("12"));
    QCOMPARE(nav->item(0).badge, QStringLiteral("12"));
    // The badge is exposed as the description, so the accessible name, compared in the loop below,
    // stays the bare label.
    QCOMPARE(nav->button(0)->accessibleDescription(), QStringLiteral("12"));
    for (int i = 0; i < nav->count(); ++i)
        QCOMPARE(nav->button(i)->accessibleName(), items[i].label);
    if (kind == QLatin1String("bar"))
        QCOMPARE(nav->height(), 68);
}

void TestKit::switchRowToggles()
{
    SwitchRow row(QStringLiteral("Blocages"), QStringLiteral("Une alerte par blocage"));
    row.resize(400, 72);
    row.show();
    QSignalSpy toggled(&row, &SwitchRow::toggled);
    QCOMPARE(row.toggle()->accessibleName(), QStringLiteral("Blocages"));
    // The click goes to the row itself, near its left end, so the row as a whole has to act as the
    // control. Clicking the switch then undoes it, with one signal for each.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(40, row.height() / 2));
    QCOMPARE(toggled.count(), 1);
    QVERIFY(row.isChecked());
    row.toggle()->click();
    QCOMPARE(toggled.count(), 2);
    QVERIFY(!row.isChecked());
}

void TestKit::expandButtonTexts()
{
    ExpandButton b(false);
    QCOMPARE(b.text(), QStringLiteral("Agrandir"));
    QCOMPARE(b.accessibleName(), QStringLiteral("Agrandir"));
    // Width of the collapsed form, kept for the last check: if it were 110, the expanded form
    // would have to be wider than 94.
    const int narrow = b.sizeHint().width();
    b.setExpanded(true);
    QCOMPARE(b.text(), QStringLiteral("Fermer"));
    QCOMPARE(b.accessibleName(), QStringLiteral("Fermer"));
    QVERIFY(b.expanded());
    // "Fermer" is shorter than "Agrandir" but carries the close icon.
    QVERIFY(b.sizeHint().width() > narrow - 16);
}

void TestKit::busyButtonIgnoresClicks()
{
    Button b(QStringLiteral("Envoyer"));
    b.show();
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    // Without a position the click lands in the centre of the button.
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    // Busy blocks the mouse and the keyboard alike, and the clicks made meanwhile are not kept for
    // later: the count goes from 1 to 2 only with the click after it ends.
    b.setBusy(true);
    QTest::mouseClick(&b, Qt::LeftButton);
    QTest::keyClick(&b, Qt::Key_Space);
    QCOMPARE(clicked.count(), 1);
    b.setBusy(false);
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(clicked.count(), 2);
    QVERIFY(b.sizeHint().height() >= 48);
    QVERIFY(b.sizeHint().width() >= 64);
}

void TestKit::textElides_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<bool>("elided");
    QTest::addColumn<int>("lines");
    QTest::newRow("wide, one line") << 2000 << 1 << false << 1;
    QTest::newRow("narrow, one line") << 120 << 1 << true << 1;
    QTest::newRow("narrow, two lines") << 120 << 2 << true << 2;
    // Here 0 means no limit on lines, and -1 tells the test that no exact count is expected.
    QTest::newRow("narrow, no cap") << 120 << 0 << false << -1;
}

void TestKit::textElides()
{
    QFETCH(int, width);
    QFETCH(int, maxLines);
    QFETCH(bool, elided);
    QFETCH(int, lines);
    Text t(QStringLiteral("Une série de requêtes a visé le paiement depuis trois pays différents."), TextRole::BodyMedium);
    t.setMaxLines(maxLines);
    // The height is asked for after setMaxLines, as the limit changes the answer.
    t.resize(width, t.heightForWidth(width));
    QCOMPARE(t.elided(), elided);
    const int lineHeight = int(std::ceil(t.style().lineSpacing()));
    // Rounding up happens once, on the total. With a spacing of 20.3, two lines need 41, not twice
    // 21.
    if (lines > 0)
        QCOMPARE(t.heightForWidth(width), int(std::ceil(t.style().lineSpacing() * lines)));
    else
        QVERIFY(t.heightForWidth(width) > 2 * lineHeight);
}

void TestKit::scrollRefresh()
{
    ScrollArea area(new Text(QStringLiteral("contenu"), TextRole::BodyMedium));
    area.resize(300, 200);
    area.show();
    // Keeps the callback that ends a refresh, so the test decides how long the refresh lasts and
    // can press keys while it is running.
    std::function<void()> finish;
    int runs = 0;
    area.setRefreshHandler([&](std::function<void()> done) {
        ++runs;
        finish = std::move(done);
    });
    QTest::keyClick(&area, Qt::Key_F5);
    QCOMPARE(runs, 1);
    QVERIFY(area.refreshing());
    QTest::keyClick(&area, Qt::Key_R, Qt::ControlModifier);  // still running: not again
    QCOMPARE(runs, 1);
    finish();
    finish();  // a second call is harmless
    QVERIFY(!area.refreshing());
    // Once finished, the area accepts a new refresh; the count shows that the key pressed earlier
    // was dropped and not queued.
    QTest::keyClick(&area, Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(runs, 2);
}

// A line never ends before » : ; ? ! nor after «, whatever the width; the text stays as written.
void TestKit::frenchSpaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("role");
    QTest::newRow("quotes") << QString::fromUtf8("Sur le tableau de bord de votre bouclier, ouvrez « Phones » puis « Pair a "
                                                 "phone ». Dans votre espace, touchez « Ajouter un téléphone ».")
                            << int(TextRole::BodyMedium);
    QTest::newRow("colon") << QString::fromUtf8("Mode observation : rien n’est bloqué, rien n’est ralenti : tout passe.")
                           << int(TextRole::BodyLarge);
    QTest::newRow("question") << QString::fromUtf8("Pas encore de bouclier ? Essayer la démonstration ? Ou associer le vôtre ?")
                              << int(TextRole::LabelLarge);
    QTest::newRow("exclamation and semicolon")
        << QString::fromUtf8("Attention ! Trois alertes ; deux bannissements ; une fraude au paiement !")
        << int(TextRole::TitleLarge);
}

// Breaks each text at 49 widths, 140 to 476 in steps of 7, and checks every line boundary instead
// of comparing with fixed breaks, which would depend on the font.
void TestKit::frenchSpaces()
{
    QFETCH(QString, text);
    QFETCH(int, role);
    const TextStyle style = Ost::text(TextRole(role));
    const QString closing = QString::fromUtf8("»:;?!");
    // The pieces that must stay on one line: words with the punctuation glued to them. A width
    // narrower than one of them has to cut it somewhere, and is not asked here.
    QString glued = text;
    // Looks around the space without consuming the marks, so only the space is replaced. "« Phones
    // »" then survives the split on plain spaces as one piece.
    glued.replace(QRegularExpression(QString::fromUtf8(" (?=[»:;?!])|(?<=«) ")), QString(QChar(0x00A0)));
    qreal widest = 0;
    for (const QString &piece : glued.split(QLatin1Char(' ')))
        widest = std::max(widest, TextLayout::naturalWidth(piece, style));
    qsizetype mostLines = 0;
    for (int width = 140; width <= 480; width += 7) {
        if (width < widest)
            continue;
        const QStringList lines = TextLayout::lines(text, style, width);
        mostLines = std::max(mostLines, lines.size());
        // Joined with nothing in between, the lines must give back the text: each keeps its space
        // at the break, and no space is swapped for another kind.
        QCOMPARE(lines.join(QString()), text);
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QString next = lines[i + 1];
            // A line keeps the space it was broken at, which would hide a « at its end.
            const QString here = lines[i].trimmed();
            QVERIFY2(!closing.contains(next.front()),
                     qPrintable(QStringLiteral("width %1: \"%2\" / \"%3\"").arg(width).arg(lines[i], next)));
            QVERIFY2(!here.endsWith(QChar(0x00AB)),
                     qPrintable(QStringLiteral("width %1: \"%2\" / \"%3\"").arg(width).arg(lines[i], next)));
        }
        // What is measured is what is broken.
        QCOMPARE(TextLayout::measure(text, style, width, 0).height(), style.lineSpacing() * qreal(lines.size()));
    }
    // This also fails if every width was skipped, as the count would then still be 0.
    QVERIFY(mostLines >= 3);  // the widths do make it wrap
}

// Provides main with a QApplication. The moc output is included after it because a class with
// Q_OBJECT is defined in this source file.
QTEST_MAIN(TestKit)
#include "test_kit.moc"
