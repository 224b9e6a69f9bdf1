/*
 * Checks how tall Bars makes each bar and, by painting a chart into an image, where the bars land
 * and what name the chart gives assistive technology.
 */
#include "ui/kit/bars.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QTest>

using namespace Ost;
using namespace Qt::Literals::StringLiterals;

class TestBars : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initThemeFixed(Brightness::Light); }

    void heights_data()
    {
        // Non-zero bars follow 4 + 36 × value / largest on a 40-pixel chart: 25 of 50 gives 4 + 18
        // = 22. Zero and negative values give 2.
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("largest");
        QTest::addColumn<double>("height");
        QTest::newRow("largest fills the chart") << qint64(50) << qint64(50) << 40.0;
        QTest::newRow("half") << qint64(25) << qint64(50) << 22.0;
        QTest::newRow("zero is a 2-pixel stub") << qint64(0) << qint64(50) << 2.0;
        QTest::newRow("all zeros count the largest as 1") << qint64(0) << qint64(0) << 2.0;
        QTest::newRow("smallest non-zero is 4") << qint64(1) << qint64(1000000) << 4.000036;
        QTest::newRow("negative reads as none") << qint64(-3) << qint64(10) << 2.0;
    }
    void heights()
    {
        QFETCH(qint64, value);
        QFETCH(qint64, largest);
        QFETCH(double, height);
        // The tolerance is below 0.000036, so a bar flattened to exactly 4 would fail.
        QVERIFY(qAbs(Bars::barHeight(value, largest, 40) - height) < 1e-5);
    }

    void drawsEveryValueAsABar()
    {
        QList<qint64> values(60, 0);
        values[59] = 7;
        Bars bars(values, QColor::fromRgba(Signal::red), 40, u"Requêtes par seconde"_s);
        // 240 pixels for 60 values leave 4 pixels per value, so x = 2 probes the first and x = 238
        // the last.
        bars.resize(240, 40);
        QCOMPARE(bars.height(), 40);
        QImage image(bars.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        // DrawChildren alone leaves out the window background, so the white fill survives wherever
        // no bar is painted.
        bars.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Zero bars: grey stubs at the bottom, nothing above them.
        QVERIFY(image.pixelColor(2, 39) != QColor(Qt::white));
        QCOMPARE(image.pixelColor(2, 30), QColor(Qt::white));
        // The last value is the tallest: red from top to bottom.
        const QColor top = image.pixelColor(238, 2);
        QVERIFY(top.red() > 200 && top.green() < 120);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&bars);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), u"Requêtes par seconde"_s);
    }
};

QTEST_MAIN(TestBars)
#include "test_bars.moc"
