// What assistive technology and the keyboard get from the kit and the screens: the accessible
// tree of rendered screens against what the kit painted, roles, names and the press action of
// the kit's pieces, Enter / Space / arrows / Tab, the screen shortcuts, and one keyboard-only
// path through the demo.

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>

#include "a11y_check.h"
#include "demo.h"
#include "lang.h"
#include "platform/labels.h"
#include "platform/memory_store.h"
#include "shield_fakes.h"
#include "task_wait.h"
#include "ui/app_root.h"
#include "ui/home/home_cards.h"
#include "ui/home/home_screen.h"
#include "ui/home/pairing_flow.h"
#include "ui/kit/accessible.h"
#include "ui/kit/kit.h"
#include "ui/navigation.h"
#include "ui/shield/revoked_view.h"
#include "ui/shield/shield_screen.h"
#include "ui/shield/shield_views.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace Ost;

namespace {

constexpr int kWait = 8000;

// Paints a sentence with the kit's text layout and says nothing about it.
class SilentPainter : public QWidget {
public:
    explicit SilentPainter(QWidget *parent) : QWidget(parent) { setMinimumSize(200, 30); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        TextLayout::paint(p, u"Phrase muette"_s, text(TextRole::BodyMedium), rect(), 1);
    }
};

// Looks clickable but has no keyboard path.
class MouseOnly : public QWidget {
public:
    MouseOnly(QWidget *parent, Qt::FocusPolicy focus) : QWidget(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(focus);
        setAccessibleName(u"Zone"_s);
        setMinimumSize(40, 40);
    }
};

QAccessibleInterface *element(QWidget *w) { return QAccessible::queryAccessibleInterface(w); }

QStringList actions(QWidget *w)
{
    QAccessibleActionInterface *a = element(w)->actionInterface();
    return a ? a->actionNames() : QStringList();
}

void press(QWidget *w) { element(w)->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); }

void addStored(ShieldStore &store, const Shield &shield)
{
    testnet::await(store.add(shield, testnet::await(newDeviceKey())));
}

Shield shieldAt(const QString &base, const QString &name, const QString &kind = u"shield"_s)
{
    return Shield(base + u"#dev-1"_s, base, name, u"inst-1"_s, u"dev-1"_s, u"bearer-1"_s, kind);
}

// Tab (or Shift+Tab) until `found` holds for the focus widget; null when it never does.
QWidget *tabTo(QWidget *window, const std::function<bool(QWidget *)> &found, int limit = 80)
{
    for (int i = 0; i < limit; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
        QApplication::processEvents();
        if (QWidget *now = QApplication::focusWidget(); now && found(now))
            return now;
    }
    return nullptr;
}

QString nameOf(QWidget *w) { return element(w)->text(QAccessible::Name); }

bool named(QWidget *w, const QString &name) { return nameOf(w) == name; }

// The elements a listener meets under `root`, in order, that take the focus.
QList<QWidget *> focusableInTree(QWidget *root)
{
    QList<QWidget *> out;
    for (const a11ycheck::Node &n : a11ycheck::walk(root)) {
        auto *w = qobject_cast<QWidget *>(n.iface->object());
        if (w && w != root && n.iface->state().focusable && w->isEnabled())
            out << w;
    }
    return out;
}

// Tab visits `reading` in order and comes round again; Shift+Tab goes back.
void expectTabFollows(const QList<QWidget *> &reading)
{
    QVERIFY(reading.size() >= 2);
    reading.first()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(reading.first()->hasFocus());
    for (int i = 1; i <= reading.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *expected = reading[i % reading.size()];
        QVERIFY2(expected->hasFocus(), qPrintable(QStringLiteral("step %1: %2 instead of %3")
                                                      .arg(i)
                                                      .arg(a11ycheck::describe(QApplication::focusWidget()),
                                                           a11ycheck::describe(expected))));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(reading.last()->hasFocus());
}

void expectClean(QWidget *root)
{
    const QStringList problems = a11ycheck::problems(root);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    std::shared_ptr<shieldfakes::MemoryStore> m_secure = std::make_shared<shieldfakes::MemoryStore>();
    ShieldStore m_store{m_secure};

private Q_SLOTS:
    void initTestCase() { initThemeFixed(Brightness::Light); }

    // ---- The check itself finds what is wrong

    void checkFindsFaults_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("problem");  // empty: none expected
        QTest::newRow("text of the kit") << "text" << "";
        QTest::newRow("pressable card of texts") << "card" << "";
        QTest::newRow("painted text nobody exposes") << "silent" << "Phrase muette";
        QTest::newRow("clickable surface without focus") << "mouse-only" << "cannot take the focus";
        QTest::newRow("focusable surface without press") << "mouse-focus" << "offers no press action";
        QTest::newRow("label differing from the painted text") << "renamed" << "is missing from";
    }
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
            card->setClickable(true);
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
            t->setAccessibleName(u"Autre chose"_s);
            col->addWidget(t);
        }
        window.resize(320, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList found = a11ycheck::problems(&window);
        if (problem.isEmpty()) {
            QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        } else {
            const bool named = std::any_of(found.begin(), found.end(), [&](const QString &p) { return p.contains(problem); });
            QVERIFY2(named, qPrintable(found.join(u'\n')));
        }
    }

    // ---- Roles, names and actions of the kit's pieces

    void kitElements_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pressable");
        QTest::newRow("text") << "text" << int(QAccessible::StaticText) << u"Vos boucliers sur votre ordinateur."_s
                              << false;
        QTest::newRow("figure tile: label then value")
            << "tile" << int(QAccessible::StaticText) << (u"Requêtes "_s + fmt(184532)) << false;
        QTest::newRow("mini figure: label then value")
            << "mini" << int(QAccessible::StaticText) << (u"Bloquées "_s + fmt(1203)) << false;
        QTest::newRow("caption as written") << "eyebrow" << int(QAccessible::StaticText)
                                            << u"Suspects en ce moment · 20"_s << false;
        QTest::newRow("row of an attacker: all its lines")
            << "row" << int(QAccessible::Button) << u"🇩🇪, ip:203.0.113.45, Allemagne · 4 req, BANNI, 91"_s << true;
        QTest::newRow("pressable card: all its lines")
            << "card" << int(QAccessible::Button) << u"Boutique, shop.example.test"_s << true;
        QTest::newRow("card of text only") << "still-card" << int(QAccessible::StaticText)
                                           << u"Boutique, shop.example.test"_s << false;
        QTest::newRow("pressable list tile") << "tile-row" << int(QAccessible::Button)
                                             << u"Coller le code de jumelage, depuis le presse-papiers"_s << true;
        QTest::newRow("button") << "button" << int(QAccessible::Button) << u"Continuer"_s << true;
        QTest::newRow("switch") << "switch" << int(QAccessible::CheckBox) << u"Alertes"_s << true;
        QTest::newRow("pill") << "pill" << int(QAccessible::StaticText) << u"observation"_s << false;
    }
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
            w = (new Eyebrow(u"Suspects en ce moment · 20"_s))->caption();
            col->addWidget(w->parentWidget());
        } else if (piece == "row") {
            auto *row = new RowButton(u"🇩🇪"_s, u"ip:203.0.113.45"_s, u"Allemagne · 4 req"_s);
            auto *trail = new QWidget;
            auto *tcol = new QVBoxLayout(trail);
            tcol->addWidget(new Text(u"BANNI"_s, label()));
            tcol->addWidget(new Text(u"91"_s, figure()));
            row->setTrailing(trail);
            w = row;
        } else if (piece == "card" || piece == "still-card") {
            auto *card = new Card;
            card->setClickable(piece == "card");
            card->body()->addWidget(new Text(u"Boutique"_s, TextRole::TitleLarge));
            card->body()->addWidget(new Text(u"shop.example.test"_s, label()));
            w = card;
        } else if (piece == "tile-row") {
            auto *tile = new ListTile(u"Coller le code de jumelage"_s, u"depuis le presse-papiers"_s, Icon::Copy);
            tile->setClickable(true);
            w = tile;
        } else if (piece == "button") {
            w = new Button(name);
        } else if (piece == "switch") {
            w = new Switch(name);
        } else if (piece == "pill") {
            w = new Pill(name, Signal::amber);
        }
        if (!w->parentWidget())
            col->addWidget(w);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAccessibleInterface *iface = element(w);
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(actions(w).contains(QAccessibleActionInterface::pressAction()), pressable);
        // One item: what it holds is not read a second time.
        if (piece != "text" && piece != "button" && piece != "switch" && piece != "pill" && piece != "eyebrow")
            QCOMPARE(iface->childCount(), 0);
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
    void activation()
    {
        QFETCH(QString, piece);
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        QWidget *w = nullptr;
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
            c->setClickable(true);
            c->body()->addWidget(new Text(u"Boutique"_s, TextRole::TitleLarge));
            spy = std::make_unique<QSignalSpy>(c, &Card::clicked);
            w = c;
        } else {
            auto *t = new ListTile(u"Coller le code de jumelage"_s);
            t->setClickable(true);
            spy = std::make_unique<QSignalSpy>(t, &ListTile::clicked);
            w = t;
        }
        col->addWidget(w);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        w->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(w->hasFocus());
        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(spy->count(), 1);
        QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(spy->count(), 2);
        QTest::keyClick(w, Qt::Key_Space);
        QCOMPARE(spy->count(), 3);
        press(w);
        QCOMPARE(spy->count(), 4);
        // A modified Enter is someone else's shortcut.
        QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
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
    void navigationTabs()
    {
        QFETCH(QString, shape);
        QFETCH(int, forward);
        const QList<NavItem> items = shieldTabItems();
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        NavGroup *nav = shape == "side" ? static_cast<NavGroup *>(new SideNav(items))
                      : shape == "rail" ? static_cast<NavGroup *>(new NavRail(items))
                                        : static_cast<NavGroup *>(new NavBar(items));
        col->addWidget(nav);
        window.resize(shape == "bar" ? 600 : 240, shape == "bar" ? 100 : 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        QSignalSpy picked(nav, &NavGroup::selected);

        QCOMPARE(int(element(nav)->role()), int(QAccessible::PageTabList));
        QCOMPARE(element(nav)->childCount(), int(items.size()));
        for (int i = 0; i < items.size(); ++i) {
            QAccessibleInterface *tab = element(nav)->child(i);
            QCOMPARE(int(tab->role()), int(QAccessible::PageTab));
            QCOMPARE(tab->text(QAccessible::Name), items[i].label);
            QCOMPARE(tab->state().selected, i == 0);
            QVERIFY(!tab->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        }

        // The press of assistive technology picks the page, like a click.
        press(nav->button(2));
        QCOMPARE(nav->current(), 2);
        QCOMPARE(picked.count(), 1);
        QCOMPARE(picked.last().first().toInt(), 2);
        QVERIFY(element(nav->button(2))->state().selected);
        QVERIFY(!element(nav->button(0))->state().selected);

        // Toggling from outside picks it too; unchecking the current page is refused.
        nav->button(3)->toggle();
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
        QVERIFY(nav->button(1)->hasFocus());
        QCOMPARE(nav->current(), 3);  // moving is not picking
        QTest::keyClick(nav->button(1), Qt::Key_Return);
        QCOMPARE(nav->current(), 1);
        QCOMPARE(picked.count(), 3);
        const int back = forward == Qt::Key_Down ? Qt::Key_Up : Qt::Key_Left;
        QTest::keyClick(nav->button(1), Qt::Key(back));
        QVERIFY(nav->button(0)->hasFocus());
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
                    auto *c = new Card(this);
                    c->setClickable(true);
                    c->body()->addWidget(new Text(QString::number(i), TextRole::TitleLarge, c));
                    appendTile(c);
                    cards << c;
                }
            }
            QList<Card *> cards;
        };
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        auto *grid = new Grid(&window);
        col->addWidget(grid);
        window.resize(630, 300);  // three columns: 0 1 2 / 3 4
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        QCOMPARE(grid->metrics().columns(grid->width()), 3);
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
        for (const bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            for (const char *piece : {"button", "row", "card", "tile", "nav"})
                QTest::newRow(qPrintable(QStringLiteral("%1-%2").arg(piece, theme))) << QString::fromLatin1(piece) << dark;
        }
    }
    void focusRing()
    {
        QFETCH(QString, piece);
        QFETCH(bool, dark);
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        auto *other = new Button(u"Avant"_s);
        col->addWidget(other);
        QWidget *w = nullptr;
        if (piece == "button") {
            w = new Button(u"Continuer"_s);
        } else if (piece == "row") {
            w = new RowButton(u"·"_s, u"ip:198.51.100.7"_s, u"12 req"_s);
        } else if (piece == "card") {
            auto *c = new Card;
            c->setClickable(true);
            c->body()->addWidget(new Text(u"Boutique"_s, TextRole::TitleLarge));
            w = c;
        } else if (piece == "tile") {
            auto *t = new ListTile(u"Coller le code de jumelage"_s);
            t->setClickable(true);
            w = t;
        } else {
            w = new SideNav(shieldTabItems());
        }
        col->addWidget(w);
        QWidget *target = piece == "nav" ? static_cast<NavGroup *>(w)->button(1) : w;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        other->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(other->hasFocus());
        const QImage before = target->grab().toImage();
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        const QImage after = target->grab().toImage();
        // The ring is the accent colour, which nothing else there uses.
        const QColor accent = color(Role::Accent);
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
        QVERIFY(accentPixels(after) > 2 * (target->width() + target->height()) / 3);
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            window.grab().save(QString::fromLocal8Bit(dir) + u"/focus-"_s + QTest::currentDataTag() + u".png"_s);
        }
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }

    // The demo's attackers with the keyboard on a row, in both themes.
    void renderFocused_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void renderFocused()
    {
        QFETCH(bool, dark);
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        ShieldScreen screen(demoShield(), m_store, 2);
        screen.resize(1280, 820);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QApplication::setActiveWindow(&screen);
        QTRY_VERIFY(screen.sideControls().has_value());
        screen.selectSide(2);
        RowButton *row = nullptr;
        QTRY_VERIFY((row = shieldfakes::visibleChild<RowButton>(&screen, u"actorRow"_s)));
        row->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(row->hasFocus());
        testnet::spin(200ms);
        const QImage shot = screen.grab().toImage();
        // The ring runs along the row's edges, in the accent colour.
        const QRect r(row->mapTo(&screen, QPoint(0, 0)), row->size());
        const QColor accent = color(Role::Accent);
        int ring = 0;
        for (int x = r.left() + 20; x < r.right() - 20; ++x) {
            for (int y : {r.top() + 1, r.top() + 2, r.bottom() - 1, r.bottom() - 2}) {
                const QColor c = shot.pixelColor(x, y);
                ring += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green())
                            + std::abs(c.blue() - accent.blue()) < 60;
            }
        }
        QVERIFY2(ring > r.width(), qPrintable(QString::number(ring)));
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            QVERIFY(shot.save(QString::fromLocal8Bit(dir) + u"/shield-focus-"_s + QTest::currentDataTag() + u".png"_s));
        }
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }

    // ---- Rendered screens

    void homeScreens_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("welcome") << "welcome";
        QTest::newRow("cards: loaded, failed, hosted") << "cards";
        QTest::newRow("add sheet") << "sheet";
        QTest::newRow("paste dialog") << "paste";
        QTest::newRow("name dialog") << "name";
        QTest::newRow("pairing in progress") << "progress";
    }
    void homeScreens()
    {
        QFETCH(QString, state);
        auto backing = std::make_shared<MemoryStore>();
        auto store = std::make_shared<ShieldStore>(backing);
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
            QTRY_COMPARE_WITH_TIMEOUT(home->cards().size(), 3, kWait);
            for (HomeCard *card : home->cards())
                QTRY_VERIFY_WITH_TIMEOUT(card->state() != HomeCard::State::Loading, kWait);
        }
        if (state == "cards") {
            HomeCard *demo = nullptr;
            for (HomeCard *card : home->cards())
                if (card->shield() == demoShield())
                    demo = card;
            QVERIFY(demo);
            // One pressable item named by everything the card shows.
            QCOMPARE(int(element(demo)->role()), int(QAccessible::Button));
            QVERIFY(actions(demo).contains(QAccessibleActionInterface::pressAction()));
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
            PairPayload payload;
            payload.url = u"https://shop.example.test"_s;
            payload.name = u"Boutique"_s;
            (new NameDialog(home, payload, u"Poste de travail"_s))->open();
        } else if (state == "progress") {
            (new ProgressDialog(home))->open();
        }
        testnet::spin(300ms);
        expectClean(&app);
        if (state == "paste" || state == "name") {
            QAccessibleInterface *dialog = element(Overlay::openIn(&app).last());
            QCOMPARE(int(dialog->role()), int(QAccessible::Dialog));
            QVERIFY(!dialog->text(QAccessible::Name).isEmpty());
        }
    }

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
        ShieldScreen screen(demoShield(), m_store, width >= shieldWideFrom ? 0 : item);
        screen.resize(width, 860);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_VERIFY(!screen.events().isEmpty());
        if (screen.wide()) {
            QTRY_VERIFY(screen.sideControls().has_value());
            QTRY_VERIFY(!screen.sideNav()->item(3).hidden);
            screen.selectSide(item);
            QTRY_COMPARE(screen.shownSideItem(), screen.sideNav()->item(item).hidden ? 0 : item);
        }
        if (auto *view = qobject_cast<PollView *>(screen.currentView()))
            QTRY_VERIFY(view->content());
        testnet::spin(200ms);
        expectClean(&screen);

        // The navigation shows the page that is open.
        NavGroup *nav = screen.wide() ? screen.sideNav() : (width >= shieldRailFrom ? screen.rail() : screen.bottomBar());
        const int current = screen.wide() ? screen.shownSideItem() : screen.tab();
        for (int i = 0; i < nav->count(); ++i)
            QCOMPARE(element(nav->button(i))->state().selected, i == current);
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
            RowButton *row = nullptr;
            QTRY_VERIFY((row = shieldfakes::visibleChild<RowButton>(&screen, u"actorRow"_s)));
            // The row says everything it shows: country, requests, state and score.
            QVERIFY(nameOf(row).startsWith(u"🇩🇪, ip:203.0.113.45, Allemagne · "_s + fmt(4214) + u" req"_s));
            QVERIFY2(nameOf(row).endsWith(u", 91"_s), qPrintable(nameOf(row)));
            press(row);
            QTRY_COMPARE(Overlay::openIn(&screen).size(), 1);
        }
        testnet::spin(300ms);
        expectClean(&screen);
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
        ShieldScreen screen(demoShield(), m_store, 2);
        screen.resize(width, 860);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QApplication::setActiveWindow(&screen);
        if (screen.wide()) {
            QTRY_VERIFY(screen.sideControls().has_value());
            screen.selectSide(2);
        }
        auto *view = qobject_cast<PollView *>(screen.currentView());
        QVERIFY(view);
        QTRY_VERIFY(view->content());
        testnet::spin(100ms);

        const QList<QWidget *> reading = focusableInTree(&screen);
        QVERIFY(reading.size() > 6);
        // Where each kind of control comes: the navigation at the side before the view's rows,
        // the bottom bar after them.
        const bool bottom = screen.layoutChoice().bottomBar;
        NavGroup *nav = screen.wide() ? screen.sideNav() : bottom ? screen.bottomBar() : screen.rail();
        const auto at = [&](QWidget *w) { return reading.indexOf(w); };
        QVERIFY(at(nav->button(0)) >= 0);
        QList<RowButton *> rows = view->findChildren<RowButton *>();
        QVERIFY(!rows.isEmpty());
        for (RowButton *row : rows) {
            if (bottom)
                QVERIFY(at(row) >= 0 && at(row) < at(nav->button(0)));
            else
                QVERIFY(at(row) > at(nav->button(nav->count() - 1)));
        }
        if (!screen.wide())
            QVERIFY(at(screen.findChild<TopBar *>()->backButton()) < at(nav->button(0)));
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

    // Arrows in a list go to the next and previous rows, and stay in it at its ends.
    void arrowsInList()
    {
        QWidget window;
        auto *col = new QVBoxLayout(&window);
        auto *before = new Button(u"Avant"_s);
        col->addWidget(before);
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
        rows[0]->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(rows[0]->hasFocus());
        const struct {
            Qt::Key key;
            int to;
        } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Up, 0}, {Qt::Key_Up, 0}};
        for (const auto &s : steps) {
            QTest::keyClick(QApplication::focusWidget(), s.key);
            QVERIFY2(rows[s.to]->hasFocus(), qPrintable(a11ycheck::describe(QApplication::focusWidget())));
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
        ShieldScreen screen(demoShield(), m_store, 0);
        screen.resize(width, 860);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QApplication::setActiveWindow(&screen);
        QTRY_VERIFY(screen.isActiveWindow());
        if (screen.wide())
            QTRY_VERIFY(screen.sideControls().has_value());
        NavGroup *nav = screen.wide() ? screen.sideNav() : screen.rail();
        nav->button(0)->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(nav->button(0)->hasFocus());
        // The visible destinations in order.
        QList<int> shown;
        for (int i = 0; i < nav->count(); ++i)
            if (!nav->item(i).hidden)
                shown << i;
        for (int n = int(shown.size()); n >= 1; --n) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(Qt::Key_0 + n), Qt::ControlModifier);
            const int expected = shown[n - 1];
            QCOMPARE(screen.wide() ? screen.shownSideItem() : screen.tab(), expected);
            QCOMPARE(nav->current(), expected);
        }
        // The press of assistive technology on an item opens its page too.
        press(nav->button(shown[1]));
        QCOMPARE(screen.wide() ? screen.shownSideItem() : screen.tab(), shown[1]);
        QSignalSpy closing(&screen, &ShieldScreen::closeRequested);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(closing.count(), 1);
    }

    // ---- One path with the keyboard alone

    void keyboardPath()
    {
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
        QTest::keyClick(demo, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(app.navigator()->depth(), 2, kWait);
        auto *screen = qobject_cast<ShieldScreen *>(app.navigator()->top());
        QVERIFY(screen);
        QTRY_VERIFY(screen->wide());

        QWidget *attackers = tabTo(&app, [](QWidget *w) {
            return element(w)->role() == QAccessible::PageTab && named(w, u"Attaquants"_s);
        });
        QVERIFY(attackers);
        QTest::keyClick(attackers, Qt::Key_Return);
        QCOMPARE(screen->shownSideItem(), 2);
        auto *view = qobject_cast<ActorsView *>(screen->currentView());
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->content() && view->findChild<RowButton *>(u"actorRow"_s), kWait);

        QWidget *row = tabTo(&app, [](QWidget *w) { return w->objectName() == u"actorRow"_s; });
        QVERIFY(row);
        QTest::keyClick(row, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(Overlay::openIn(&app).size(), 1, kWait);
        QWidget *inSheet = QApplication::focusWidget();
        QVERIFY(inSheet && Overlay::openIn(&app).first()->isAncestorOf(inSheet));
        QTest::keyClick(inSheet, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(Overlay::openIn(&app).isEmpty(), kWait);
        QCOMPARE(app.navigator()->depth(), 2);

        QWidget *back = tabTo(&app, [](QWidget *w) { return named(w, u"Mes boucliers"_s); });
        QVERIFY(back);
        QTest::keyClick(back, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(app.navigator()->depth(), 1, kWait);
    }

    // The tree of the demo screen as assistive technology reads it (printed for reading).
    void demoTree()
    {
        ShieldScreen screen(demoShield(), m_store, 0);
        screen.resize(1280, 820);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_VERIFY(screen.sideOverview().has_value());
        auto *view = qobject_cast<PollView *>(screen.currentView());
        QTRY_VERIFY(view && view->content());
        testnet::spin(200ms);
        const QString tree = a11ycheck::dump(&screen);
        if (qEnvironmentVariableIsSet("DUNMAREL_A11Y_TREE"))
            qInfo().noquote() << tree;
        for (const NavItem &item : shieldSideItems(0, std::nullopt, std::nullopt)) {
            QVERIFY2(tree.contains(u"PageTab \""_s + item.label + u'"'), qPrintable(item.label));
        }
        QVERIFY(tree.contains(u"PageTab \"Vue d’ensemble\" [Press] {focusable,selected,checked}"_s));
        QVERIFY(tree.contains(u"StaticText \"Requêtes "_s));
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
