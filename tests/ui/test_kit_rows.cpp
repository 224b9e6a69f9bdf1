// The kit's painted row list on a counting model: the keys, the press of each way in, the rows
// as items for assistive technology, and what a long list costs (only the rows in view are
// painted, heights are measured once, images of rows are reused).

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "a11y_check.h"
#include "ui/kit/kit.h"
#include "ui/kit/paint.h"

using namespace Qt::StringLiterals;
using namespace Ost;

Q_DECLARE_METATYPE(Ost::RowList::Scroll)

namespace {

// Rows "Ligne n", 30, 40 or 50 high by turns; it counts what the list asks of it.
class CountingModel : public RowModel {
public:
    int rows = 0;
    bool opens = false;
    bool followsWidth = false;
    QString unnamed;  // a word painted on every row and left out of its name
    mutable QList<int> painted;
    mutable int heightAsks = 0;
    mutable int nameAsks = 0;

    static int heightOf(int row) { return 30 + (row % 3) * 10; }
    QString line(int row) const { return u"Ligne %1"_s.arg(row); }

    int rowCount() const override { return rows; }
    int rowHeight(int row, int width) const override
    {
        ++heightAsks;
        return followsWidth ? width / 10 : heightOf(row);
    }
    bool heightFollowsWidth() const override { return followsWidth; }
    void paintRow(QPainter &p, int row, const QRect &rect, const RowState &state) const override
    {
        painted << row;
        const QString shown = unnamed.isEmpty() ? line(row) : line(row) + u' ' + unnamed;
        TextLayout::paint(p, shown, Ost::text(TextRole::BodyMedium), rect, 1);
        if (state.focused) {
            QPainterPath shape;
            shape.addRect(QRectF(rect).adjusted(1, 1, -1, -1));
            paintFocusRing(p, shape);
        }
    }
    QString rowName(int row) const override
    {
        ++nameAsks;
        return line(row);
    }
    bool rowsOpen() const override { return opens; }
};

// A list over `model` in a 400-pixel window: in a scroll area (Outer) or scrolling itself.
struct Rig {
    Surface window;
    QScrollArea *area = nullptr;
    RowList *list = nullptr;

    Rig(RowList::Scroll scroll, RowModel *model, int fixedHeight = 0, int viewHeight = 400)
    {
        auto *col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        list = new RowList(scroll);
        list->setFixedRowHeight(fixedHeight);
        list->setModel(model);
        if (scroll == RowList::Scroll::Outer) {
            area = new QScrollArea;
            area->setWidgetResizable(true);
            area->setFrameShape(QFrame::NoFrame);
            auto *content = new QWidget;
            auto *inner = new QVBoxLayout(content);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->addWidget(list);
            inner->addStretch(1);
            area->setWidget(content);
            col->addWidget(area);
        } else {
            col->addWidget(list);
        }
        window.resize(320, viewHeight);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
    }

    // The part of the list that shows, in list coordinates.
    QRect visible() const
    {
        if (!area)
            return list->viewport()->geometry();
        return QRect(list->mapFrom(area->viewport(), QPoint(0, 0)), area->viewport()->size());
    }
    // Rows whose rectangle meets what shows.
    QList<int> rowsInView() const
    {
        QList<int> out;
        for (int i = 0; i < list->count(); ++i) {
            if (list->rowRect(i).intersects(visible()))
                out << i;
        }
        return out;
    }
    // Paints what is pending, then calls `before` and paints the whole list once more.
    void repaint(const std::function<void()> &before = {}) const
    {
        QApplication::processEvents();
        if (before)
            before();
        list->viewport()->repaint();
    }
};

}  // namespace

class TestKitRows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initThemeFixed(Brightness::Light); }

    // ---- Keyboard

    void keys_data()
    {
        QTest::addColumn<RowList::Scroll>("scroll");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("to");
        // 100 rows of 40 in 400 pixels: ten rows a view; a page goes nine further.
        const struct {
            const char *name;
            int from, key, modifiers, to;
        } cases[] = {
            {"down", 0, Qt::Key_Down, 0, 1},
            {"down at the end stays", 99, Qt::Key_Down, 0, 99},
            {"up", 5, Qt::Key_Up, 0, 4},
            {"up at the top stays", 0, Qt::Key_Up, 0, 0},
            {"keypad down", 7, Qt::Key_Down, Qt::KeypadModifier, 8},
            {"page down", 0, Qt::Key_PageDown, 0, 9},
            {"page down near the end", 95, Qt::Key_PageDown, 0, 99},
            {"page up", 50, Qt::Key_PageUp, 0, 41},
            {"page up near the top", 3, Qt::Key_PageUp, 0, 0},
            {"home", 50, Qt::Key_Home, 0, 0},
            {"end", 3, Qt::Key_End, 0, 99},
            {"control down is left to shortcuts", 5, Qt::Key_Down, Qt::ControlModifier, 5},
            {"alt up is left to shortcuts", 5, Qt::Key_Up, Qt::AltModifier, 5},
        };
        for (const auto scroll : {RowList::Scroll::Outer, RowList::Scroll::Own}) {
            for (const auto &c : cases)
                QTest::addRow("%s, %s", scroll == RowList::Scroll::Outer ? "in a scroll area" : "own scrolling", c.name)
                    << scroll << c.from << c.key << c.modifiers << c.to;
        }
    }
    void keys()
    {
        QFETCH(RowList::Scroll, scroll);
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, to);
        CountingModel model;
        model.rows = 100;
        Rig rig(scroll, &model, 40);
        rig.list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(rig.list->hasFocus());
        rig.list->setCurrent(from);
        QSignalSpy changed(rig.list, &RowList::currentChanged);
        QTest::keyClick(rig.list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(rig.list->current(), to);
        QCOMPARE(changed.count(), from == to ? 0 : 1);
        // The keyboard's row is in view, whole.
        QApplication::processEvents();
        QVERIFY2(rig.visible().contains(rig.list->rowRect(to)), qPrintable(QString::number(to)));
        QVERIFY(rig.list->hasFocus());
    }

    // ---- Opening a row

    void press_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QList<int>>("opened");
        for (const bool opens : {true, false}) {
            const char *kind = opens ? "rows that open" : "rows that open nothing";
            const QList<int> two = opens ? QList<int>{2} : QList<int>{};
            QTest::addRow("%s, click", kind) << u"click"_s << opens << two;
            QTest::addRow("%s, press dragged to another row", kind) << u"drag"_s << opens << QList<int>{};
            QTest::addRow("%s, Enter", kind) << u"enter"_s << opens << two;
            QTest::addRow("%s, keypad Enter", kind) << u"keypad"_s << opens << two;
            QTest::addRow("%s, Space", kind) << u"space"_s << opens << two;
            QTest::addRow("%s, Shift+Space", kind) << u"shift space"_s << opens << QList<int>{};
            QTest::addRow("%s, press action of the row", kind) << u"row press"_s << opens << two;
            QTest::addRow("%s, press action of the list", kind) << u"list press"_s << opens << two;
        }
    }
    void press()
    {
        QFETCH(QString, how);
        QFETCH(bool, opens);
        QFETCH(QList<int>, opened);
        CountingModel model;
        model.rows = 6;
        model.opens = opens;
        Rig rig(RowList::Scroll::Outer, &model);
        QSignalSpy activated(rig.list, &RowList::activated);
        QAccessibleInterface *list = a11ycheck::element(rig.list);
        QAccessibleInterface *item = list->child(2);
        QVERIFY(item);
        const QString press = QAccessibleActionInterface::pressAction();
        // A press is offered exactly where a row opens something.
        QCOMPARE(a11ycheck::actionsOf(list).contains(press), opens);
        QCOMPARE(a11ycheck::actionsOf(item).contains(press), opens);
        QCOMPARE(rig.list->cursor().shape() == Qt::PointingHandCursor, opens);
        QWidget *viewport = rig.list->viewport();
        if (how == u"click") {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, rig.list->rowRect(2).center());
        } else if (how == u"drag") {
            QTest::mousePress(viewport, Qt::LeftButton, {}, rig.list->rowRect(2).center());
            QTest::mouseMove(viewport, rig.list->rowRect(3).center());
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, rig.list->rowRect(3).center());
        } else if (how == u"row press") {
            // Without an action interface there is nothing to press, as it should be.
            if (QAccessibleActionInterface *actions = item->actionInterface())
                actions->doAction(press);
        } else {
            rig.list->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(rig.list->hasFocus());
            QTest::keyClick(rig.list, Qt::Key_Down);
            QTest::keyClick(rig.list, Qt::Key_Down);
            QCOMPARE(rig.list->current(), 2);
            if (how == u"enter")
                QTest::keyClick(rig.list, Qt::Key_Return);
            else if (how == u"keypad")
                QTest::keyClick(rig.list, Qt::Key_Enter, Qt::KeypadModifier);
            else if (how == u"space")
                QTest::keyClick(rig.list, Qt::Key_Space);
            else if (how == u"shift space")
                QTest::keyClick(rig.list, Qt::Key_Space, Qt::ShiftModifier);
            else if (QAccessibleActionInterface *actions = list->actionInterface())
                actions->doAction(press);
        }
        QList<int> got;
        for (const QList<QVariant> &signal : std::as_const(activated))
            got << signal.first().toInt();
        QCOMPARE(got, opened);
        if (!opened.isEmpty())
            QCOMPARE(rig.list->current(), opened.first());
    }

    // ---- What assistive technology reads

    void accessibleRows_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::newRow("rows that open") << true;
        QTest::newRow("rows that open nothing") << false;
    }
    void accessibleRows()
    {
        QFETCH(bool, opens);
        CountingModel model;
        model.rows = 5;
        model.opens = opens;
        Rig rig(RowList::Scroll::Outer, &model);
        rig.list->setAccessibleName(u"Lignes"_s);
        QAccessibleInterface *list = a11ycheck::element(rig.list);
        QCOMPARE(int(list->role()), int(QAccessible::List));
        QCOMPARE(list->text(QAccessible::Name), u"Lignes"_s);
        QCOMPARE(list->childCount(), 5);
        for (int i = 0; i < 5; ++i) {
            QAccessibleInterface *item = list->child(i);
            QCOMPARE(int(item->role()), int(QAccessible::ListItem));
            QCOMPARE(item->text(QAccessible::Name), model.line(i));
            QCOMPARE(list->indexOfChild(item), i);
            QCOMPARE(item->parent(), list);
            const QRect local = rig.list->rowRect(i);
            QCOMPARE(item->rect(), QRect(rig.list->mapToGlobal(local.topLeft()), local.size()));
            // The keyboard walks them either way.
            QVERIFY(item->state().focusable);
        }
        rig.list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(rig.list->hasFocus());
        rig.list->setCurrent(3);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(bool(list->child(i)->state().focused), i == 3);
            QCOMPARE(bool(list->child(i)->state().selected), opens && i == 3);
        }
        // Fewer rows: the items follow.
        model.rows = 2;
        rig.list->reset();
        QCOMPARE(list->childCount(), 2);
        QVERIFY(!list->child(4));
        QCOMPARE(rig.list->current(), 1);
        a11ycheck::expectClean(&rig.window);
    }

    // The accessibility check sees the rows as painted, also rows kept as images: a word a
    // row paints and its name leaves out is reported.
    void checkSeesPaintedRows_data()
    {
        QTest::addColumn<bool>("images");
        QTest::addColumn<bool>("silent");
        QTest::newRow("painted, named") << false << false;
        QTest::newRow("painted, a word unnamed") << false << true;
        QTest::newRow("kept as images, named") << true << false;
        QTest::newRow("kept as images, a word unnamed") << true << true;
    }
    void checkSeesPaintedRows()
    {
        QFETCH(bool, images);
        QFETCH(bool, silent);
        CountingModel model;
        model.rows = 20;
        if (silent)
            model.unnamed = u"tacite"_s;
        Rig rig(RowList::Scroll::Own, &model);
        rig.list->setBackground(Role::Background);
        rig.list->setRowImages(images);
        rig.list->clearFocus();  // no row is painted afresh for the keyboard
        rig.repaint();
        const QStringList problems = a11ycheck::problems(&rig.window);
        QCOMPARE(problems.isEmpty(), !silent);
        if (silent)
            QVERIFY2(problems.first().contains(u"tacite"_s), qPrintable(problems.first()));
    }

    // ---- Cost of a long list

    void tenThousandRows_data()
    {
        QTest::addColumn<RowList::Scroll>("scroll");
        QTest::addColumn<int>("fixedHeight");
        QTest::newRow("one height, in a scroll area") << RowList::Scroll::Outer << 40;
        QTest::newRow("heights per row, in a scroll area") << RowList::Scroll::Outer << 0;
        QTest::newRow("one height, own scrolling") << RowList::Scroll::Own << 40;
        QTest::newRow("heights per row, own scrolling") << RowList::Scroll::Own << 0;
    }
    void tenThousandRows()
    {
        QFETCH(RowList::Scroll, scroll);
        QFETCH(int, fixedHeight);
        CountingModel model;
        model.rows = 10000;
        Rig rig(scroll, &model, fixedHeight, 300);
        // Heights: each row once, or none at all with one height for every row.
        QCOMPARE(model.heightAsks, fixedHeight > 0 ? 0 : 10000);
        QCOMPARE(rig.list->contentHeight(),
                 fixedHeight > 0 ? 10000 * fixedHeight : [] {
                     int h = 0;
                     for (int i = 0; i < 10000; ++i)
                         h += CountingModel::heightOf(i);
                     return h;
                 }());
        for (const int at : {0, 4321 * (fixedHeight > 0 ? fixedHeight : 40), rig.list->contentHeight() - 300}) {
            QScrollBar *bar = rig.area ? rig.area->verticalScrollBar() : rig.list->verticalScrollBar();
            bar->setValue(at);
            rig.repaint([&] { model.painted.clear(); });
            // Exactly the rows in view are painted, each once.
            const QList<int> inView = rig.rowsInView();
            QVERIFY(!inView.isEmpty());
            QVERIFY(inView.size() <= 300 / 30 + 1);
            QCOMPARE(model.painted, inView);
            QCOMPARE(rig.list->lastPaintedRows(), int(inView.size()));
        }
        QCOMPARE(model.heightAsks, fixedHeight > 0 ? 0 : 10000);
        // Names only for the rows asked about.
        QCOMPARE(model.nameAsks, 0);
        QAccessibleInterface *list = a11ycheck::element(rig.list);
        QCOMPARE(list->childCount(), 10000);
        QCOMPARE(list->child(9876)->text(QAccessible::Name), model.line(9876));
        QCOMPARE(model.nameAsks, 1);
    }

    // Rows kept as images are drawn once while they show; rows arriving on top are the only
    // ones measured and drawn, and a reader scrolled down keeps the rows they look at.
    void imagesAndRowsOnTop()
    {
        CountingModel model;
        model.rows = 200;
        Rig rig(RowList::Scroll::Own, &model);
        rig.list->setBackground(Role::Background);
        rig.list->setRowImages(true);
        rig.list->setRowGap(1, Role::Line);
        rig.list->clearFocus();  // the keyboard's row is painted afresh while the list has the focus
        rig.repaint();
        QVERIFY(!model.painted.isEmpty());
        rig.repaint([&] { model.painted.clear(); });
        QCOMPARE(model.painted, QList<int>{});  // every row from its image
        QVERIFY(rig.list->lastPaintedRows() > 0);

        rig.list->verticalScrollBar()->setValue(500);
        rig.repaint();
        const int firstShown = rig.rowsInView().first();
        const QRect before = rig.list->rowRect(firstShown);
        model.painted.clear();
        model.heightAsks = 0;
        model.rows += 3;
        rig.list->insertAtTop(3);
        QCOMPARE(model.heightAsks, 3);
        // The same row (now three further) is where it was.
        QCOMPARE(rig.list->rowRect(firstShown + 3), before);
        rig.repaint();
        QCOMPARE(model.painted, QList<int>{});  // the rows in view are the ones drawn before

        // A new theme draws them again.
        model.painted.clear();
        ThemeController::instance().setBrightness(Brightness::Dark, false);
        rig.repaint();
        QCOMPARE(model.painted, rig.rowsInView());
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }

    // In a scroll area the list is as tall as its rows, at the width it is given.
    void heightFollowsRows()
    {
        CountingModel model;
        model.rows = 8;
        model.followsWidth = true;
        Rig rig(RowList::Scroll::Outer, &model);
        QApplication::processEvents();
        QCOMPARE(rig.list->height(), 8 * (rig.list->width() / 10));
        rig.window.resize(520, 400);
        QApplication::processEvents();
        QTRY_COMPARE(rig.list->height(), 8 * (rig.list->width() / 10));
        QCOMPARE(rig.list->contentHeight(), rig.list->height());
        model.rows = 3;
        rig.list->reset();
        QApplication::processEvents();
        QCOMPARE(rig.list->height(), 3 * (rig.list->width() / 10));
    }
};

QTEST_MAIN(TestKitRows)
#include "test_kit_rows.moc"
