// Work held until a window is on screen: it runs right after the window's first frame, at once
// for a window already shown, and never for a widget that went first.
#include <QPainter>
#include <QPointer>
#include <QTest>

#include "ui/kit/frames.h"

namespace {

class Counting : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

}  // namespace

class TestWhenDrawn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsAfterTheFirstFrame()
    {
        QWidget window;
        window.resize(200, 100);
        auto *child = new Counting(&window);
        child->resize(200, 100);
        window.show();  // its native window exists, and is not on screen yet
        int paintsSeen = -1;
        Ost::whenDrawn(child, [&] { paintsSeen = child->paints; });
        QCOMPARE(paintsSeen, -1);  // nothing at once
        QTRY_VERIFY(paintsSeen != -1);
        QVERIFY(paintsSeen >= 1);  // the frame came first
    }

    void runsAtOnceOnAWindowOnScreen()
    {
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool ran = false;
        Ost::whenDrawn(&window, [&] { ran = true; });
        QVERIFY(ran);
    }

    void runsAtOnceWithoutANativeWindow()
    {
        QWidget hidden;  // never shown: nothing to wait for
        bool ran = false;
        Ost::whenDrawn(&hidden, [&] { ran = true; });
        QVERIFY(ran);
    }

    void droppedWithItsWidget()
    {
        QWidget window;
        window.resize(200, 100);
        auto *child = new QWidget(&window);
        window.show();
        bool ran = false;
        Ost::whenDrawn(child, [&] { ran = true; });
        delete child;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        QVERIFY(!ran);
    }
};

QTEST_MAIN(TestWhenDrawn)
#include "test_when_drawn.moc"
