/*
 * Checks how WorldShapes turns SVG text into a map size, a list of countries and a set of
 * background paths. Small documents built by a helper cover the size, the sorting of path elements
 * and the replacement of repeated countries. Other texts must be refused as a whole with a
 * FormatError, among them very large ones. The bundled demo map is then read as a realistic case,
 * and a final test guards against scanning time that grows with the square of the input.
 */
#include "base/errors.h"
#include "map/world_shapes.h"

#include <QFile>
#include <QTest>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// The default viewBox equals the size the parser falls back to, so tests that use it say nothing
// about whether the box was read.
QString svg(const QString &body, const QString &rootAttrs = u"viewBox=\"0 0 1000 488\""_s)
{
    return u"<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "_s + rootAttrs + u">\n"_s + body
           + u"\n</svg>\n"_s;
}

QStringList codes(const WorldShapes &s)
{
    QStringList out;
    for (const auto &c : s.countries())
        out << c.code;
    return out;
}

}  // namespace

class TestWorldShapes : public QObject {
    Q_OBJECT

private slots:
    void viewBox_data();
    void viewBox();
    void elements_data();
    void elements();
    void laterCountryReplacesInPlace();
    void refused_data();
    void refused();
    void demoMap();
    void pathsInsideAttributesStayLinear();
};

// A box that cannot be used is dropped whole and the size becomes 1000 by 488. No part of it is
// kept: "10 0 2000 1000" has a usable size but the wrong origin, and still gives the fallback.
void TestWorldShapes::viewBox_data()
{
    QTest::addColumn<QString>("rootAttrs");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::newRow("none") << u"width=\"10\""_s << 1000.0 << 488.0;
    QTest::newRow("2000 by 1000") << u"viewBox=\"0 0 2000 1000\""_s << 2000.0 << 1000.0;
    QTest::newRow("decimals") << u"viewBox=\"0 0 960.5 500.25\""_s << 960.5 << 500.25;
    QTest::newRow("not at the origin") << u"viewBox=\"10 0 2000 1000\""_s << 1000.0 << 488.0;
    QTest::newRow("negative size") << u"viewBox=\"0 0 -5 10\""_s << 1000.0 << 488.0;
    QTest::newRow("zero width") << u"viewBox=\"0 0 0 10\""_s << 1000.0 << 488.0;
    QTest::newRow("two dots") << u"viewBox=\"0 0 1.2.3 10\""_s << 1000.0 << 488.0;
}

void TestWorldShapes::viewBox()
{
    QFETCH(QString, rootAttrs);
    QFETCH(double, width);
    QFETCH(double, height);
    const WorldShapes s = WorldShapes::parse(svg(u"<path d=\"M0 0 L1 1\" />"_s, rootAttrs));
    QCOMPARE(s.width(), width);
    QCOMPARE(s.height(), height);
}

// A path element has three possible fates: country, background or skipped. A usable d attribute
// decides whether it counts at all, and the data attributes, in one strict form, decide whether it
// is a country. A near miss in that form demotes the shape to background and raises no error.
void TestWorldShapes::elements_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("countries");
    QTest::addColumn<int>("background");

    QTest::newRow("country") << u"<path d=\"M0 0 L1 1Z\" data-cc=\"FR\" data-x=\"500\" data-y=\"120.5\" />"_s
                             << QStringList{u"FR"_s} << 0;
    QTest::newRow("data-x before data-cc is background")
        << u"<path d=\"M0 0 L1 1Z\" data-x=\"500\" data-cc=\"FR\" data-y=\"120\" />"_s << QStringList{} << 1;
    QTest::newRow("double space between data attributes is background")
        << u"<path d=\"M0 0\" data-cc=\"FR\"  data-x=\"1\" data-y=\"2\" />"_s << QStringList{} << 1;
    QTest::newRow("three-letter code is background")
        << u"<path d=\"M0 0\" data-cc=\"FRA\" data-x=\"1\" data-y=\"2\" />"_s << QStringList{} << 1;
    QTest::newRow("signed coordinate is background")
        << u"<path d=\"M0 0\" data-cc=\"FR\" data-x=\"-1\" data-y=\"2\" />"_s << QStringList{} << 1;
    QTest::newRow("no d is skipped") << u"<path data-cc=\"FR\" data-x=\"1\" data-y=\"2\" />"_s << QStringList{} << 0;
    // The d attribute needs white space before it. The same rule keeps the end of "data-d" in the
    // next row from passing as d.
    QTest::newRow("d without a space before it is skipped") << u"<path id=\"a\"d=\"M0 0\" />"_s << QStringList{} << 0;
    QTest::newRow("data-d is not d") << u"<path data-d=\"M0 0\" />"_s << QStringList{} << 0;
    QTest::newRow("not self-closing is skipped") << u"<path d=\"M0 0\"></path>"_s << QStringList{} << 0;
    // Of the three elements with a d attribute only the last is a path, so the count of 1 shows
    // that "pathway" is not taken for "path".
    QTest::newRow("other elements are ignored")
        << u"<g><rect d=\"M0 0\" /><pathway d=\"M0 0\" /><path d=\"M0 0 H5\" /></g>"_s << QStringList{} << 1;
    // DE stays ahead of AT, so the list follows the document and is not sorted by code.
    QTest::newRow("document order")
        << u"<path d=\"M0 0\" data-cc=\"DE\" data-x=\"1\" data-y=\"1\" />\n<path d=\"M0 0\" />\n"
           "<path d=\"M0 0\" data-cc=\"AT\" data-x=\"2\" data-y=\"2\" />"_s
        << QStringList{u"DE"_s, u"AT"_s} << 1;
    QTest::newRow("attributes across lines") << u"<path\n d=\"M0 0 L5 5\"\n data-cc=\"IT\" data-x=\"3\" data-y=\"4\"\n/>"_s
                                             << QStringList{u"IT"_s} << 0;
}

void TestWorldShapes::elements()
{
    QFETCH(QString, body);
    QFETCH(QStringList, countries);
    QFETCH(int, background);
    const WorldShapes s = WorldShapes::parse(svg(body));
    QCOMPARE(codes(s), countries);
    QCOMPARE(s.background().size(), background);
}

void TestWorldShapes::laterCountryReplacesInPlace()
{
    const WorldShapes s = WorldShapes::parse(svg(
        u"<path d=\"M0 0 L1 0\" data-cc=\"FR\" data-x=\"1\" data-y=\"2\" />"
        "<path d=\"M0 0 L2 0\" data-cc=\"ES\" data-x=\"3\" data-y=\"4\" />"
        "<path d=\"M0 0 L9 9 Z\" data-cc=\"FR\" data-x=\"7\" data-y=\"8\" />"_s));
    // The second FR takes over the slot of the first, so the order stays FR, ES and no code
    // appears twice.
    QCOMPARE(codes(s), (QStringList{u"FR"_s, u"ES"_s}));
    const WorldShapes::Country *fr = s.country(u"FR"_s);
    QVERIFY(fr);
    QCOMPARE(fr->centre, (PathPoint{7, 8}));
    // Move, Line and Close of the later path. The earlier one had two elements, so 3 shows a
    // replacement, while appending would give 5.
    QCOMPARE(fr->path.elements().size(), 3);
    QVERIFY(!s.country(u"DE"_s));
}

void TestWorldShapes::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("not svg") << u"<html><body>502 Bad Gateway</body></html>"_s;
    QTest::newRow("json") << u"{\"error\":\"nope\"}"_s;
    // The first path is complete, yet the text is refused: a download cut short must not pass for
    // a smaller map.
    QTest::newRow("truncated") << u"<svg viewBox=\"0 0 10 10\"><path d=\"M0 0 L1 1\" /><path d=\"M0 0 L"_s;
    // One bad path refuses the whole document, unlike a path without d, which is merely skipped.
    QTest::newRow("malformed path data") << svg(u"<path d=\"M0 0 L1\" />"_s);
    QTest::newRow("overflowing number") << svg(u"<path d=\"M1e400 0\" data-cc=\"FR\" data-x=\"1\" data-y=\"2\" />"_s);
    QTest::newRow("path nested in an attribute")
        << svg(u"<path d=\"M0 0 L1 1\" data-note=\"<path d='M0 0 L2 2' />\" data-cc=\"FR\" data-x=\"1\" data-y=\"2\" />"_s);
    // Five characters repeated 2 * 1024 * 1024 times make 10,485,760 characters of path data in a
    // single element.
    QTest::newRow("gigantic path") << svg(u"<path d=\"M0 0"_s + u" L1 1"_s.repeated(2 * 1024 * 1024) + u"\" />"_s);
    // Five paths of 450,000 lines each, 2,250,000 in total. Each holds about 1.8 million
    // characters, far below the row above, so this case rests on the number of segments and not on
    // the length of one path.
    QTest::newRow("too many segments")
        << svg((u"<path d=\"M0 0"_s + u"L1 1"_s.repeated(450 * 1000) + u"\" />"_s).repeated(5));
}

void TestWorldShapes::refused()
{
    QFETCH(QString, text);
    // Passes only for FormatError or a type derived from it; a normal return or any other
    // exception fails the row.
    QVERIFY_THROWS_EXCEPTION(FormatError, WorldShapes::parse(text));
}

void TestWorldShapes::demoMap()
{
    // The path names a Qt resource, so the map has to be built into the test program.
    QFile file(u":/assets/demo/world.svg"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const WorldShapes s = WorldShapes::parse(QString::fromUtf8(file.readAll()));
    QCOMPARE(s.width(), 1000.0);
    QCOMPARE(s.height(), 488.0);
    QVERIFY(s.countries().size() >= 170);
    const WorldShapes::Country *fr = s.country(u"FR"_s);
    QVERIFY(fr);
    QVERIFY(!fr->path.isEmpty());
    // Loose bounds around the middle of the 1000 wide map and, below, its upper half. They catch
    // swapped or unscaled coordinates without tying the test to exact figures.
    QVERIFY(fr->centre.x > 400 && fr->centre.x < 600);
    QVERIFY(fr->centre.y > 50 && fr->centre.y < 250);
}

void TestWorldShapes::pathsInsideAttributesStayLinear()
{
    // 200 000 "<path" openings inside one attribute with no ">" until the end: one element,
    // scanned once, and refused since no "<" can stand in an attribute. A quadratic scan would
    // take minutes here.
    QString body = u"<path d=\"M0 0 L1 1\" title=\""_s;
    // Each opening is 6 characters, so the body grows by 1.2 million. Reserving that up front
    // keeps the string from being reallocated again and again in the loop.
    body.reserve(body.size() + 200000 * 6 + 10);
    for (int i = 0; i < 200000; ++i)
        body += u"<path "_s;
    body += u"\" />"_s;
    QVERIFY_THROWS_EXCEPTION(FormatError, WorldShapes::parse(svg(body)));
    // The same element without the openings is one background path.
    const WorldShapes s = WorldShapes::parse(svg(u"<path d=\"M0 0 L1 1\" title=\"path\" />"_s));
    // Shows that the title attribute itself is harmless, so the refusal above comes from the
    // openings inside it.
    QCOMPARE(s.background().size(), 1);
    QCOMPARE(s.countries().size(), 0);
}

QTEST_GUILESS_MAIN(TestWorldShapes)
#include "test_world_shapes.moc"
