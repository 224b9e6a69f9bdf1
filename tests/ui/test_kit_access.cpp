// What assistive technology and the keyboard get from the kit's pieces: roles, names and the
// press action, Enter / Space, arrows within groups, the page tabs of the navigation, the focus
// ring; and the accessibility check itself, on fixtures made to fail it.

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "a11y_check.h"
#include "base/lang.h"
#include "ui/kit/kit.h"
#include "ui/shield/shield_screen.h"
#include "ui/shield/shield_views.h"

using namespace Qt::StringLiterals;
using namespace Ost;
using namespace a11ycheck;

namespace {

// Paints a sentence with the kit's text layout and says nothing about it.
class SilentPainter : public QWidget {
public:
    // A bare QWidget has no size hint, so the minimum size is what guarantees the layout leaves an
    // area to paint the phrase in.
    explicit SilentPainter(QWidget *parent) : QWidget(parent) { setMinimumSize(200, 30); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // No accessible name is set for this phrase. The "silent" row of checkFindsFaults looks
        // for the same words in the reported problem, so the two strings must change together.
        TextLayout::paint(p, u"Phrase muette"_s, text(TextRole::BodyMedium), rect(), 1);
    }
};

// Looks clickable but has no keyboard path.
class MouseOnly : public QWidget {
public:
    // The focus policy decides which fault the widget shows: Qt::NoFocus gives a surface that
    // cannot take the focus, Qt::StrongFocus one that takes it but has no press action.
    MouseOnly(QWidget *parent, Qt::FocusPolicy focus) : QWidget(parent)
    {
        // The pointing hand is the one sign of being clickable here, as there is no mouse handler.
        // The name is set below so that a missing name is not what the check has to report.
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(focus);
        setAccessibleName(u"Zone"_s);
        setMinimumSize(40, 40);
    }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once per row of
// the matching _data slot. Test slots build their own window on the stack, and the widgets placed
// in its layout become its children and go with it. The theme is the state that carries over from
// one slot to the next.
class TestKitAccess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other slots. focusRing changes the brightness later and sets it back to
    // light at its end, so the slots after it start from this same theme.
    void initTestCase() { initThemeFixed(Brightness::Light); }

    // ---- The check itself finds what is wrong

    void checkFindsFaults_data()
    {
        // The fixture key selects a branch in checkFindsFaults. A new key needs a branch there as
        // well as a row here, since an unmatched key leaves the window empty.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("problem");  // empty: none expected
        QTest::newRow("text of the kit") << "text" << "";
        QTest::newRow("pressable card of texts") << "card" << "";
        // The problem column holds a fragment, not the full message: the row passes when a
        // reported line contains it.
        QTest::newRow("painted text nobody exposes") << "silent" << "Phrase muette";
        QTest::newRow("clickable surface without focus") << "mouse-only" << "cannot take the focus";
        QTest::newRow("focusable surface without press") << "mouse-focus" << "offers no press action";
        QTest::newRow("label differing from the painted text") << "renamed" << "is missing from";
    }
    // Builds one small window per row, runs the check over it and compares the outcome with the
    // row: no problem at all for the good fixtures, a particular one for the faulty fixtures.
    void checkFindsFaults()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, problem);
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        if (fixture == "text") {
            col->addWidget(new Text(u"Bonjour à vous"_s, TextRole::BodyLarge));
        } else if (fixture == "card") {
            auto *card = new Card;
            // The clickable style makes the card pressable. kitElements shows the same content
            // under the standard style being exposed as static text.
            card->setStyle(CardStyle::clickable());
            card->body()->addWidget(new Text(u"Boutique"_s, TextRole::TitleLarge));
            card->body()->addWidget(new Text(u"shop.example.test"_s, label()));
            col->addWidget(card);
        } else if (fixture == "silent") {
            col->addWidget(new SilentPainter(&window));
        } else if (fixture == "mouse-only") {
            col->addWidget(new MouseOnly(&window, Qt::NoFocus));
        } else if (fixture == "mouse-focus") {
            col->addWidget(new MouseOnly(&window, Qt::StrongFocus));
        } else if (fixture == "renamed") {
            auto *t = new Text(u"Ce qui est écrit"_s, TextRole::BodyLarge);
            // The explicit name replaces what would be read for the painted sentence, so the two
            // share no wording and the check has a difference to report.
            t->setAccessibleName(u"Autre chose"_s);
            col->addWidget(t);
        }
        window.resize(320, 200);
        window.show();
        // Geometry and painting are settled once the window is shown, so the wait comes before the
        // check. On failure QVERIFY returns from the slot.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList found = problems(&window);
        // The two cases are not equally strict. A good fixture must give an empty list, while a
        // faulty one may give further problems as long as the expected one is among them. Either
        // way the full list is printed on failure.
        if (problem.isEmpty()) {
            QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        } else {
            // any_of is false on an empty list, so a check that finds nothing fails a faulty row
            // instead of passing it.
            const bool named = std::any_of(found.begin(), found.end(), [&](const QString &p) { return p.contains(problem); });
            QVERIFY2(named, qPrintable(found.join(u'\n')));
        }
    }

    // ---- Roles, names and actions of the kit's pieces

    void kitElements_data()
    {
        QTest::addColumn<QString>("piece");
        // The role travels as an int and is compared as an int in kitElements, which is why the
        // rows cast the enum.
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pressable");
        QTest::newRow("text") << "text" << int(QAccessible::StaticText) << u"Vos boucliers sur votre ordinateur."_s
                              << false;
        // The expected number goes through fmt, like the one given to the mini figure below, so
        // the row does not depend on how digits are grouped.
        QTest::newRow("figure tile: label then value")
            << "tile" << int(QAccessible::StaticText) << (u"Requêtes "_s + fmt(184532)) << false;
        QTest::newRow("mini figure: label then value")
            << "mini" << int(QAccessible::StaticText) << (u"Bloquées "_s + fmt(1203)) << false;
        QTest::newRow("caption as written") << "eyebrow" << int(QAccessible::StaticText)
                                            << u"Suspects en ce moment · 20"_s << false;
        // The name is the three constructor strings followed by the texts of the trailing column
        // from top to bottom, joined with a comma and a space.
        QTest::newRow("row of an attacker: all its lines")
            << "row" << int(QAccessible::Button) << u"🇩🇪, ip:203.0.113.45, Allemagne · 4 req, BANNI, 91"_s << true;
        QTest::newRow("pressable card: all its lines")
            << "card" << int(QAccessible::Button) << u"Boutique, shop.example.test"_s << true;
        // Same two texts as the row above. With the standard style the role changes from button to
        // static text and the press action must be gone, but the name stays the same.
        QTest::newRow("card of text only") << "still-card" << int(QAccessible::StaticText)
                                           << u"Boutique, shop.example.test"_s << false;
        QTest::newRow("pressable list tile") << "tile-row" << int(QAccessible::Button)
                                             << u"Coller le code de jumelage, depuis le presse-papiers"_s << true;
        QTest::newRow("button") << "button" << int(QAccessible::Button) << u"Continuer"_s << true;
        // A switch has the check box role and must still offer the press action, not just a
        // toggle.
        QTest::newRow("switch") << "switch" << int(QAccessible::CheckBox) << u"Alertes"_s << true;
        QTest::newRow("pill") << "pill" << int(QAccessible::StaticText) << u"observation"_s << false;
    }
    // Creates one piece, shows it alone in a window, then compares the role, name and press action
    // of its accessible element with the row.
    void kitElements()
    {
        QFETCH(QString, piece);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(bool, pressable);
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        QWidget *w = nullptr;
        if (piece == "text") {
            w = new Text(name, TextRole::BodyLarge);
        } else if (piece == "tile") {
            w = Stat::tile(u"Requêtes"_s, 184532);
        } else if (piece == "mini") {
            w = new Mini(u"Bloquées"_s, fmt(1203), Tint(Signal::red));
        } else if (piece == "eyebrow") {
            // The element under test is the caption inside the eyebrow, not the eyebrow. Its
            // parent goes into the column here, so the caption stays where it was built.
            w = (new Eyebrow(u"Suspects en ce moment · 20"_s))->caption();
            col->addWidget(w->parentWidget());
        } else if (piece == "row") {
            auto *row = new RowButton(u"🇩🇪"_s, u"ip:203.0.113.45"_s, u"Allemagne · 4 req"_s);
            // The trailing widget is filled before it is handed to the row, so both of its texts
            // are there when the row's name is read.
            auto *trail = new QWidget;
            auto *tcol = new QVBoxLayout(trail);
            tcol->addWidget(new Text(u"BANNI"_s, label()));
            tcol->addWidget(new Text(u"91"_s, figure()));
            row->setTrailing(trail);
            w = row;
        } else if (piece == "card" || piece == "still-card") {
            auto *card = new Card;
            card->setStyle(piece == "card" ? CardStyle::clickable() : CardStyle::standard());
            card->body()->addWidget(new Text(u"Boutique"_s, TextRole::TitleLarge));
            card->body()->addWidget(new Text(u"shop.example.test"_s, label()));
            w = card;
        } else if (piece == "tile-row") {
            auto *tile = new ListTile(u"Coller le code de jumelage"_s, u"depuis le presse-papiers"_s, Icon::Copy);
            tile->setStyle(ListTileStyle::clickable());
            w = tile;
        } else if (piece == "button") {
            w = new Button(name);
        } else if (piece == "switch") {
            w = new Switch(name);
        } else if (piece == "pill") {
            w = new Pill(name, Signal::amber);
        }
        // The eyebrow's caption already has a parent at this point. Adding it to the column would
        // reparent it and take it out of the piece being tested.
        if (!w->parentWidget())
            col->addWidget(w);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAccessibleInterface *iface = element(w);
        // Stops the slot on a null interface, as the lines below dereference it.
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        // Compared for equality, so it fails both ways: a button without the press action, or a
        // plain text that offers one.
        QCOMPARE(actions(w).contains(QAccessibleActionInterface::pressAction()), pressable);
        // One item: what it holds is not read a second time.
        if (piece != "text" && piece != "button" && piece != "switch" && piece != "pill" && piece != "eyebrow")
            QCOMPARE(iface->childCount(), 0);
        // Runs over the window and not just the piece, which for the eyebrow also takes in the
        // widget around the caption.
        expectClean(&window);
    }

    // Names follow the text shown, and say so.
    void nameFollowsText()
    {
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        Stat *tile = Stat::tile(u"Bannis"_s, 3);
        col->addWidget(tile);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(element(tile)->text(QAccessible::Name), u"Bannis "_s + fmt(3));
        // The tile is kept and only its value changes. The name read next must go from "Bannis"
        // with fmt(3) to "Bannis" with fmt(12), so a name stored once at construction would fail.
        tile->setValue(qint64(12));
        QCOMPARE(element(tile)->text(QAccessible::Name), u"Bannis "_s + fmt(12));
        expectClean(&window);
    }

    // ---- Enter, Space and the press action run what a click runs, once each

    void activation_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::newRow("button") << "button";
        QTest::newRow("row button") << "row";
        QTest::newRow("card") << "card";
        QTest::newRow("list tile") << "tile";
        QTest::newRow("chip") << "chip";
        QTest::newRow("icon button") << "icon";
    }
    // The spy is never cleared, so the expected counts add up: 1, 2, 3, 4, then still 4. A key
    // that fired twice would give 2 at the first comparison.
    void activation()
    {
        QFETCH(QString, piece);
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        QWidget *w = nullptr;
        // The spy is made inside the branches because the clicked signal belongs to different
        // classes. Declared after the window, it is destroyed before the widget it listens to.
        std::unique_ptr<QSignalSpy> spy;
        if (piece == "button") {
            auto *b = new Button(u"Continuer"_s);
            spy = std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked);
            w = b;
        } else if (piece == "row") {
            auto *b = new RowButton(u"·"_s, u"ip:198.51.100.7"_s, u"12 req"_s);
            spy = std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked);
            w = b;
        } else if (piece == "chip") {
            auto *b = new Chip(u"24 h"_s);
            spy = std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked);
            w = b;
        } else if (piece == "icon") {
            auto *b = new IconButton(Icon::Add, u"Ajouter un bouclier"_s);
            spy = std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked);
            w = b;
        } else if (piece == "card") {
            auto *c = new Card;
            c->setStyle(CardStyle::clickable());
            c->body()->addWidget(new Text(u"Boutique"_s, TextRole::TitleLarge));
            spy = std::make_unique<QSignalSpy>(c, &Card::clicked);
            w = c;
        } else {
            // The last branch serves the "tile" key, and would also take any key that has no
            // branch of its own.
            auto *t = new ListTile(u"Coller le code de jumelage"_s);
            t->setStyle(ListTileStyle::clickable());
            spy = std::make_unique<QSignalSpy>(t, &ListTile::clicked);
            w = t;
        }
        col->addWidget(w);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A widget has the keyboard focus only while its window is the active one, so the window
        // is activated before setFocus.
        QApplication::setActiveWindow(&window);
        w->setFocus(Qt::TabFocusReason);
        // Activation may arrive through the event loop, so the focus is polled for and not tested
        // just once.
        QTRY_VERIFY(w->hasFocus());
        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(spy->count(), 1);
        // The Enter of the keypad is a separate key and comes with KeypadModifier. A handler that
        // accepts Return only with no modifier at all would miss it.
        QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(spy->count(), 2);
        QTest::keyClick(w, Qt::Key_Space);
        QCOMPARE(spy->count(), 3);
        // This one goes through the accessibility interface and no key event, yet has to emit the
        // same signal.
        press(w);
        QCOMPARE(spy->count(), 4);
        // A modified Enter is someone else's shortcut.
        QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
        // Still 4: Ctrl must block the activation although KeypadModifier did not.
        QCOMPARE(spy->count(), 4);
    }

    // ---- Navigation items are page tabs whose press changes the page

    void navigationTabs_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("forward");  // the arrow that goes to the next item
        QTest::newRow("side list") << "side" << int(Qt::Key_Down);
        QTest::newRow("rail") << "rail" << int(Qt::Key_Down);
        QTest::newRow("bottom bar") << "bar" << int(Qt::Key_Right);
    }
    // Runs one scenario on the three navigation shapes through their common base. The steps build
    // on each other: the current page goes 0, 2, 3, 1 and the count of picks 0, 1, 2, 3.
    void navigationTabs()
    {
        QFETCH(QString, shape);
        QFETCH(int, forward);
        const QList<NavItem> items = shieldTabItems();
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        // The casts give the conditional expression one type, since pointers to different derived
        // classes have no common type by themselves.
        NavGroup *nav = shape == "side" ? static_cast<NavGroup *>(new SideNav(items))
                      : shape == "rail" ? static_cast<NavGroup *>(new NavRail(items))
                                        : static_cast<NavGroup *>(new NavBar(items));
        col->addWidget(nav);
        // The bar gets a wide window and the two vertical shapes a tall one, in line with the
        // arrows used for them.
        window.resize(shape == "bar" ? 600 : 240, shape == "bar" ? 100 : 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        // Connected after construction, so the initial selection of item 0 is not counted as a
        // pick.
        QSignalSpy picked(nav, &NavGroup::selected);

        QCOMPARE(int(element(nav)->role()), int(QAccessible::PageTabList));
        QCOMPARE(element(nav)->childCount(), int(items.size()));
        for (int i = 0; i < items.size(); ++i) {
            // The accessible children must come in the order of the items, as the label and the
            // selected state are compared by index.
            QAccessibleInterface *tab = element(nav)->child(i);
            QCOMPARE(int(tab->role()), int(QAccessible::PageTab));
            QCOMPARE(tab->text(QAccessible::Name), items[i].label);
            QCOMPARE(tab->state().selected, i == 0);
            // Qt's stock interface for a checkable button offers a toggle action. A page tab must
            // not, because the current page cannot be switched off.
            QVERIFY(!tab->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        }

        // The press of assistive technology picks the page, like a click.
        press(nav->button(2));
        QCOMPARE(nav->current(), 2);
        QCOMPARE(picked.count(), 1);
        // The signal carries the index of the picked item as its first argument.
        QCOMPARE(picked.last().first().toInt(), 2);
        QVERIFY(element(nav->button(2))->state().selected);
        QVERIFY(!element(nav->button(0))->state().selected);

        // Toggling from outside picks it too; unchecking the current page is refused.
        nav->button(3)->toggle();
        // Button 3 was unchecked, so toggling checks it and counts as a pick. The second toggle
        // would uncheck it: the page, the checked state and the count must all stay as they are.
        QCOMPARE(nav->current(), 3);
        QCOMPARE(picked.count(), 2);
        nav->button(3)->toggle();
        QCOMPARE(nav->current(), 3);
        QVERIFY(nav->button(3)->isChecked());
        QCOMPARE(picked.count(), 2);

        // Arrows move the focus along the items; Enter picks.
        nav->button(0)->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(nav->button(0)->hasFocus());
        QTest::keyClick(nav->button(0), Qt::Key(forward));
        // Tested at once, without polling: inside an active window the focus moves while the key
        // is being handled.
        QVERIFY(nav->button(1)->hasFocus());
        QCOMPARE(nav->current(), 3);  // moving is not picking
        QTest::keyClick(nav->button(1), Qt::Key_Return);
        QCOMPARE(nav->current(), 1);
        QCOMPARE(picked.count(), 3);
        // The opposite arrow of the row: Up for the side list and the rail, Left for the bar.
        const int back = forward == Qt::Key_Down ? Qt::Key_Up : Qt::Key_Left;
        QTest::keyClick(nav->button(1), Qt::Key(back));
        QVERIFY(nav->button(0)->hasFocus());
        // The focus must stay on item 0 and not wrap round to the last item.
        QTest::keyClick(nav->button(0), Qt::Key(back));  // nothing before the first
        QVERIFY(nav->button(0)->hasFocus());
        expectClean(&window);
    }

    // Arrows in a grid go to the neighbour in that direction, in a list to the next row.
    void arrowsInGrid()
    {
        struct Grid : TileFlow {
            explicit Grid(QWidget *parent) : TileFlow({200, 80, 10}, parent)
            {
                for (int i = 0; i < 5; ++i) {
                    // The card shows its own index, and is appended to the flow and to the list
                    // together, so cards[i] is the tile at position i.
                    auto *c = new Card(this);
                    c->setStyle(CardStyle::clickable());
                    c->body()->addWidget(new Text(QString::number(i), TextRole::TitleLarge, c));
                    appendTile(c);
                    cards << c;
                }
            }
            QList<Card *> cards;
        };
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        // Without margins the grid gets the full 630 pixels of the window, the width its column
        // count is worked out from.
        col->setContentsMargins(0, 0, 0, 0);
        auto *grid = new Grid(&window);
        col->addWidget(grid);
        window.resize(630, 300);  // three columns: 0 1 2 / 3 4
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        // The table below holds for three columns only. If the metrics change, this comparison
        // fails first and says why.
        QCOMPARE(grid->metrics().columns(grid->width()), 3);
        // Positions are row * 3 + column. From 1, Down gives 1 + 3 = 4; from 4, Left gives 3; from
        // 3, Up gives 0. From 2, Down would be 5, but the last tile is 4.
        const struct {
            int from;
            Qt::Key key;
            int to;
        } steps[] = {
            {0, Qt::Key_Right, 1}, {1, Qt::Key_Down, 4}, {4, Qt::Key_Left, 3}, {3, Qt::Key_Up, 0},
            {2, Qt::Key_Right, 3},  // the end of a row goes on to the next one
            {2, Qt::Key_Down, 4},   // nothing under it: the nearest below
        };
        for (const auto &s : steps) {
            // The focus is set anew for every step, so a step does not depend on where the one
            // before ended.
            grid->cards[s.from]->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(grid->cards[s.from]->hasFocus());
            QTest::keyClick(grid->cards[s.from], s.key);
            QVERIFY2(grid->cards[s.to]->hasFocus(), qPrintable(QStringLiteral("%1 -> %2").arg(s.from).arg(s.to)));
        }
    }

    // ---- The focus ring

    void focusRing_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<bool>("dark");
        // Crosses the two themes with the five pieces, which gives tags such as "button-dark". The
        // tag also becomes part of the picture's file name in focusRing.
        for (const bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            for (const char *piece : {"button", "row", "card", "tile", "nav"})
                QTest::newRow(qPrintable(QStringLiteral("%1-%2").arg(piece, theme))) << QString::fromLatin1(piece) << dark;
        }
    }
    // Grabs the piece without and with the focus, and counts the pixels near the accent colour in
    // both pictures.
    void focusRing()
    {
        QFETCH(QString, piece);
        QFETCH(bool, dark);
        // The controller is shared by the whole program, so the brightness is set before the
        // widgets are built and put back to light at the end.
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        // Holds the focus while the first picture is taken, so the target is certain not to have
        // it.
        auto *other = new Button(u"Avant"_s);
        col->addWidget(other);
        QWidget *w = nullptr;
        if (piece == "button") {
            w = new Button(u"Continuer"_s);
        } else if (piece == "row") {
            w = new RowButton(u"·"_s, u"ip:198.51.100.7"_s, u"12 req"_s);
        } else if (piece == "card") {
            auto *c = new Card;
            c->setStyle(CardStyle::clickable());
            c->body()->addWidget(new Text(u"Boutique"_s, TextRole::TitleLarge));
            w = c;
        } else if (piece == "tile") {
            auto *t = new ListTile(u"Coller le code de jumelage"_s);
            t->setStyle(ListTileStyle::clickable());
            w = t;
        } else {
            w = new SideNav(shieldTabItems());
        }
        col->addWidget(w);
        // For the navigation the target is item 1, not item 0, which is the selected one at the
        // start.
        QWidget *target = piece == "nav" ? static_cast<NavGroup *>(w)->button(1) : w;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        other->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(other->hasFocus());
        const QImage before = target->grab().toImage();
        // Uses the Tab reason, as if the keyboard had brought the focus here.
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        const QImage after = target->grab().toImage();
        // The ring is the accent colour, which nothing else there uses.
        const QColor accent = color(Role::Accent);
        // A pixel counts when its red, green and blue differences add up to less than 40: 10 off
        // in each channel makes 30 and counts, 15 off makes 45 and does not. The margin leaves
        // room for slightly blended edges.
        const auto accentPixels = [&](const QImage &img) {
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    n += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green())
                             + std::abs(c.blue() - accent.blue()) < 40;
                }
            return n;
        };
        QCOMPARE(accentPixels(before), 0);
        // The bound is a third of the perimeter, so gaps and blended corners are allowed. For a
        // piece of 120 by 40 that is 2 * 160 / 3, so more than 106 pixels are needed.
        QVERIFY(accentPixels(after) > 2 * (target->width() + target->height()) / 3);
        // Optional output for looking at the result: with the variable unset or empty nothing is
        // written, and the test's verdict does not depend on it.
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            window.grab().save(QString::fromLocal8Bit(dir) + u"/focus-"_s + QTest::currentDataTag() + u".png"_s);
        }
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }

    // Tiles handed over in a new order are read, and reached by Tab, in that order.
    void tilesReadInOrder()
    {
        struct Flow : TileFlow {
            // The using line below makes setTiles callable from the test body.
            explicit Flow(QWidget *parent) : TileFlow({200, 80, 10}, parent) {}
            using TileFlow::setTiles;
        };
        Surface window;
        auto *col = new QVBoxLayout(&window);
        auto *flow = new Flow(&window);
        col->addWidget(flow);
        QList<Card *> cards;
        for (const char *name : {"Alpha", "Bravo", "Charlie"}) {
            // The cards are created in the order Alpha, Bravo, Charlie. A reading order taken from
            // creation would therefore fail the comparison after the tiles are rearranged.
            auto *c = new Card(flow);
            c->setStyle(CardStyle::clickable());
            c->body()->addWidget(new Text(QString::fromLatin1(name), TextRole::TitleLarge, c));
            cards << c;
        }
        flow->setTiles({cards[0], cards[1], cards[2]});
        window.resize(630, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        // The same three cards are handed over again while the window is visible, so this changes
        // the order of existing widgets and not the set of them.
        flow->setTiles({cards[2], cards[0], cards[1]});  // a new one first, as a list may come
        // Lets pending layout events run before the order and the positions are read.
        QApplication::processEvents();
        QStringList read;
        for (QWidget *w : focusableInTree(&window))
            read << nameOf(w);
        QCOMPARE(read, (QStringList{u"Charlie"_s, u"Alpha"_s, u"Bravo"_s}));
        // First on screen too.
        QVERIFY(cards[2]->x() < cards[0]->x());
        // The reading order was checked by name above; this takes the same list and compares the
        // path of the Tab key with it.
        expectTabFollows(focusableInTree(&window));
    }

    // Arrows in a list go to the next and previous rows, and stay in it at its ends.
    void arrowsInList()
    {
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        // Sits just above the list in the window, so an Up on the first row that left the list
        // would have somewhere to go.
        auto *before = new Button(u"Avant"_s);
        col->addWidget(before);
        // The rows get a parent of their own, which sets them apart from the button above although
        // all are buttons in one window.
        auto *list = new QWidget;
        auto *rowsCol = new QVBoxLayout(list);
        QList<RowButton *> rows;
        for (int i = 0; i < 3; ++i) {
            rows << new RowButton(u"·"_s, u"ip:198.51.100.%1"_s.arg(i), u"12 req"_s);
            rowsCol->addWidget(rows.last());
        }
        col->addWidget(list);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        // The focus is placed once. From here on the steps are chained, each starting where the
        // last one ended, unlike in arrowsInGrid.
        rows[0]->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(rows[0]->hasFocus());
        // The expected path is 0, 1, 2, 2, 1, 0, 0: the repeated 2 and 0 are the arrows pressed at
        // the ends, which must neither wrap nor leave.
        const struct {
            Qt::Key key;
            int to;
        } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Up, 0}, {Qt::Key_Up, 0}};
        for (const auto &s : steps) {
            QTest::keyClick(QApplication::focusWidget(), s.key);
            // On failure the message describes the widget that really has the focus, which shows
            // where the arrow went.
            QVERIFY2(rows[s.to]->hasFocus(), qPrintable(describe(QApplication::focusWidget())));
        }
    }
};

// Creates the QApplication the widgets need and runs the slots. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file; without it the class's
// meta-object code would be missing at link time.
QTEST_MAIN(TestKitAccess)
#include "test_kit_access.moc"
