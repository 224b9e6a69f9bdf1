/*
 * Feeds path data to parsePathData and judges what comes back. Two tables hold fixed strings: one
 * compares the returned elements, drawn as short text, with an expected picture, the other demands
 * a FormatError that names an offset. Arcs are also sampled between their joints, because matching
 * control points do not show how far the curve strays from its ellipse. Last, generated input runs
 * through the grammar: well-formed paths must be read, while noise must end in finite coordinates
 * or a FormatError. The tests share no state, so their order does not matter.
 */
#include "base/errors.h"
#include "map/svg_path.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

QString num(double v)
{
    const double r = std::round(v * 1000) / 1000;
    // Rounding a tiny negative leaves -0, which would print as "-0": -0.0004 becomes round(-0.4) /
    // 1000 = -0. The comparison treats it as equal to 0 and puts a plain 0 in its place. Ten
    // significant digits keep 200 from turning into "2e+02".
    return QString::number(r == 0 ? 0.0 : r, 'g', 10);
}

QString pt(const PathPoint &p) { return num(p.x) + u',' + num(p.y); }

// "M0,0 L10,0 C1,2 3,4 5,6 Z": a compact picture of a path, rounded to 1/1000.
QString picture(const VectorPath &path)
{
    QStringList out;
    for (const PathElement &e : path.elements()) {
        switch (e.kind) {
        case PathElement::Kind::Move: out << u"M"_s + pt(e.p[0]); break;
        case PathElement::Kind::Line: out << u"L"_s + pt(e.p[0]); break;
        case PathElement::Kind::Cubic: out << u"C"_s + pt(e.p[0]) + u' ' + pt(e.p[1]) + u' ' + pt(e.p[2]); break;
        case PathElement::Kind::Close: out << u"Z"_s; break;
        }
    }
    return out.join(u' ');
}

}  // namespace

class TestSvgPath : public QObject {
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void malformed_data();
    void malformed();
    void arcsStayOnTheirEllipse();
    void randomBytesNeverCrash();
};

// Each row pairs path data with its picture. The pictures hold only absolute M, L, C and Z, so
// relative, shorthand, quadratic and arc commands all have to be resolved by the parser.
void TestSvgPath::commands_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << u""_s << u""_s;
    QTest::newRow("only spaces") << u" \t\n "_s << u""_s;
    QTest::newRow("move line close") << u"M0,0 L10,0 L10,10 Z"_s << u"M0,0 L10,0 L10,10 Z"_s;
    QTest::newRow("relative lines") << u"m1 1 l2 0 l0 3 z"_s << u"M1,1 L3,1 L3,4 Z"_s;
    QTest::newRow("implicit lines after move") << u"M0 0 10 0 10 10"_s << u"M0,0 L10,0 L10,10"_s;
    QTest::newRow("implicit relative lines after m") << u"m5 5 1 0 0 1"_s << u"M5,5 L6,5 L6,6"_s;
    // The relative move after z counts from the subpath start (1,1), not from the last drawn point
    // (2,1), so m2 2 lands on 3,3.
    QTest::newRow("second relative move after close") << u"m1 1 l1 0 z m2 2 l1 0"_s << u"M1,1 L2,1 Z M3,3 L4,3"_s;
    QTest::newRow("horizontal vertical") << u"M1 1 H5 V7 h-2 v-3"_s << u"M1,1 L5,1 L5,7 L3,7 L3,4"_s;
    QTest::newRow("repeated horizontals") << u"M0 0 H1 2 3"_s << u"M0,0 L1,0 L2,0 L3,0"_s;
    QTest::newRow("cubic") << u"M0 0 C1 2 3 4 5 6"_s << u"M0,0 C1,2 3,4 5,6"_s;
    QTest::newRow("relative cubic repeated") << u"M1 1 c1 0 1 1 2 2 1 0 1 1 2 2"_s << u"M1,1 C2,1 2,2 3,3 C4,3 4,4 5,5"_s;
    // The first control point of S mirrors the previous second one about the current point: (2,1)
    // about (2,0) gives (2,-1).
    QTest::newRow("smooth after cubic reflects") << u"M0 0 C0 1 2 1 2 0 S4 -1 4 0"_s << u"M0,0 C0,1 2,1 2,0 C2,-1 4,-1 4,0"_s;
    QTest::newRow("smooth alone uses the current point") << u"M1 1 S2 2 3 1"_s << u"M1,1 C1,1 2,2 3,1"_s;
    QTest::newRow("relative smooth") << u"M0 0 c0 1 2 1 2 0 s2 -1 2 0"_s << u"M0,0 C0,1 2,1 2,0 C2,-1 4,-1 4,0"_s;
    // A quadratic is raised to a cubic by moving two thirds of the way from each end to its
    // control point: from 0,0 towards 3,3 gives 2,2, and from 6,0 towards 3,3 gives 4,2.
    QTest::newRow("quadratic as cubic") << u"M0 0 Q3 3 6 0"_s << u"M0,0 C2,2 4,2 6,0"_s;
    QTest::newRow("relative quadratic") << u"M1 1 q3 3 6 0"_s << u"M1,1 C3,3 5,3 7,1"_s;
    // T mirrors the quadratic's own control point, not the cubic's: (3,3) about (6,0) is (9,-3),
    // which then converts to 8,-2 and 10,-2.
    QTest::newRow("smooth quadratic reflects") << u"M0 0 Q3 3 6 0 T12 0"_s << u"M0,0 C2,2 4,2 6,0 C8,-2 10,-2 12,0"_s;
    QTest::newRow("relative smooth quadratic") << u"M0 0 q3 3 6 0 t6 0"_s << u"M0,0 C2,2 4,2 6,0 C8,-2 10,-2 12,0"_s;
    // With no quadratic before it, T takes the current point as its control point. The second
    // cubic control is then 6 + 2/3 * (0 - 6) = 2, so the curve is straight but not evenly paced.
    QTest::newRow("smooth quadratic alone is a line-like curve") << u"M0 0 T6 0"_s << u"M0,0 C0,0 2,0 6,0"_s;
    // A half turn is split into two quarter-turn cubics. Their handles are about 0.5523 times the
    // radius long, hence 5.523 for radius 10.
    QTest::newRow("half circle arc, sweep 1") << u"M0 0 A10 10 0 0 1 20 0"_s
                                             << u"M0,0 C0,-5.523 4.477,-10 10,-10 C15.523,-10 20,-5.523 20,0"_s;
    QTest::newRow("half circle arc, sweep 0") << u"M0 0 A10 10 0 0 0 20 0"_s
                                             << u"M0,0 C0,5.523 4.477,10 10,10 C15.523,10 20,5.523 20,0"_s;
    QTest::newRow("relative arc") << u"M5 5 a10 10 0 0 1 20 0"_s
                                  << u"M5,5 C5,-0.523 9.477,-5 15,-5 C20.523,-5 25,-0.523 25,5"_s;
    // A flag is a single digit, so "0120" reads as flag 0, flag 1 and then the number 20. Reading
    // it as an ordinary number would swallow both flags.
    QTest::newRow("arc flags without separators") << u"M0 0 a10 10 0 0120 0"_s
                                                  << u"M0,0 C0,-5.523 4.477,-10 10,-10 C15.523,-10 20,-5.523 20,0"_s;
    // The end points are 20 apart, so no circle of radius 1 reaches both. The radii grow to 10,
    // the smallest that does, and the picture equals that of the first half circle.
    QTest::newRow("arc radii too small are scaled up") << u"M0 0 A1 1 0 0 1 20 0"_s
                                                     << u"M0,0 C0,-5.523 4.477,-10 10,-10 C15.523,-10 20,-5.523 20,0"_s;
    QTest::newRow("arc with zero radius is a line") << u"M0 0 A0 5 0 0 1 20 0"_s << u"M0,0 L20,0"_s;
    QTest::newRow("arc to the current point is nothing") << u"M3 3 A5 5 0 0 1 3 3"_s << u"M3,3"_s;
    // A second dot or a sign ends the number before it: ".5.5" is two numbers, and so is "-1-2".
    QTest::newRow("numbers run together") << u"M.5.5L-1-2"_s << u"M0.5,0.5 L-1,-2"_s;
    QTest::newRow("exponents") << u"M1e-3 2E2L1.5e+1,-2e0"_s << u"M0.001,200 L15,-2"_s;
    QTest::newRow("plus signs and commas") << u"M+1,+2 , 3 ,4"_s << u"M1,2 L3,4"_s;
    // Drawing on after Z without a move gives an explicit M at the subpath start, so each subpath
    // in the result begins with its own Move.
    QTest::newRow("drawing after close restarts at the subpath start") << u"M1 1 L5 1 Z L1 5"_s << u"M1,1 L5,1 Z M1,1 L1,5"_s;
    QTest::newRow("relative after close is from the subpath start") << u"M1 1 L5 1 z l0 4"_s << u"M1,1 L5,1 Z M1,1 L1,5"_s;
    QTest::newRow("double close") << u"M0 0 L1 0 Z Z"_s << u"M0,0 L1,0 Z"_s;
    QTest::newRow("exponent letter before a command") << u"M1 1L2 2"_s << u"M1,1 L2,2"_s;
}

void TestSvgPath::commands()
{
    QFETCH(QString, data);
    QFETCH(QString, expected);
    QCOMPARE(picture(parsePathData(data)), expected);
}

void TestSvgPath::malformed_data()
{
    QTest::addColumn<QString>("data");
    QTest::newRow("starts with a line") << u"L0 0"_s;
    QTest::newRow("starts with a number") << u"0 0"_s;
    QTest::newRow("unknown command") << u"M0 0 X1 1"_s;
    QTest::newRow("missing coordinate") << u"M0 0 L1"_s;
    QTest::newRow("dangling comma") << u"M0 0,"_s;
    QTest::newRow("comma before a command") << u"M0 0, L1 1"_s;
    QTest::newRow("lone minus") << u"M- 1"_s;
    QTest::newRow("lone dot") << u"M. 1"_s;
    QTest::newRow("overflowing number") << u"M1e999 0"_s;
    // Both numbers are finite on their own. Their sum, 2e308, is beyond the range of a double, so
    // the check has to cover computed coordinates as well as parsed ones.
    QTest::newRow("overflow through relative sums") << u"M1e308 0 l1e308 0"_s;
    QTest::newRow("bad arc flag") << u"M0 0 A1 1 0 2 0 5 5"_s;
    QTest::newRow("arc missing end") << u"M0 0 A1 1 0 0 0 5"_s;
    // Numbers after a command normally repeat it, but Z takes none, so there is nothing for them
    // to belong to.
    QTest::newRow("close with arguments") << u"M0 0 L1 1 Z 3 3"_s;
    QTest::newRow("non-ascii digit") << u"M\u0661 1"_s;
    // Two hundred ones are about 1.1e199, which a double can hold, so this row is refused for its
    // length and not for overflow.
    QTest::newRow("very long number") << (u"M"_s + QString(200, u'1') + u" 0"_s);
    QTest::newRow("text") << u"<path d=\"M0 0\"/>"_s;
}

void TestSvgPath::malformed()
{
    QFETCH(QString, data);
    try {
        parsePathData(data);
        QFAIL("malformed data was accepted");
    } catch (const FormatError &e) {
        // Any other exception type passes this handler and fails the test. The message must also
        // mention an offset, so an error without a position does not pass.
        QVERIFY2(e.message().contains(u"offset"_s), qPrintable(e.message()));
    }
}

namespace {
// Evaluates the cubic's Bernstein form at t. An element stores its two control points and its end
// but not its start, so the caller passes the end of the previous element as a.
PathPoint cubicAt(PathPoint a, const PathElement &e, double t)
{
    const double u = 1 - t;
    auto mix = [&](double p0, double p1, double p2, double p3) {
        return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
    };
    return {mix(a.x, e.p[0].x, e.p[1].x, e.p[2].x), mix(a.y, e.p[0].y, e.p[1].y, e.p[2].y)};
}
}  // namespace

void TestSvgPath::arcsStayOnTheirEllipse()
{
    // Three quarters of a circle of radius 10 (large arc) around (10, 0) or (0, 10): every
    // piece is at most a quarter turn and its ends and middle stay on the circle.
    {
        const VectorPath path = parsePathData(u"M0 0 A10 10 0 1 1 10 10");
        const auto &el = path.elements();
        // One Move and three quarter turns. The joints are (10,-10), (20,0) and (10,10), so the
        // end of el[2] checked below is (20,0).
        QCOMPARE(el.size(), 4);
        QCOMPARE(el.last().p[2], (PathPoint{10, 10}));
        const PathPoint mid = el[2].p[2];
        // Large arc with the positive sweep from (0, 0) to (10, 10) goes round (10, 0).
        const PathPoint centre{10, 0};
        QVERIFY2(std::abs(std::hypot(mid.x - 10, mid.y) - 10) < 1e-6, qPrintable(pt(mid)));
        PathPoint from{0, 0};
        for (qsizetype i = 1; i < el.size(); ++i) {
            for (double t : {0.25, 0.5, 0.75, 1.0}) {
                const PathPoint p = cubicAt(from, el[i], t);
                // A cubic only approximates a circle, so points along it get a tolerance of 0.03,
                // while the joint above must fit within 1e-6.
                QVERIFY2(std::abs(std::hypot(p.x - centre.x, p.y - centre.y) - 10) < 0.03, qPrintable(pt(p)));
            }
            from = el[i].p[2];
        }
    }
    // An ellipse 20 × 10 turned a quarter: from (0, 0) to (0, 40) is half of it around (0, 20).
    {
        const VectorPath path = parsePathData(u"M0 0 A20 10 90 0 1 0 40");
        const auto &el = path.elements();
        QCOMPARE(el.size(), 3);
        PathPoint from{0, 0};
        for (qsizetype i = 1; i < el.size(); ++i) {
            for (double t : {0.25, 0.5, 0.75, 1.0}) {
                const PathPoint p = cubicAt(from, el[i], t);
                // The left side of the ellipse equation, which is 1 on the curve. The 90 degree
                // turn puts the radius 20 along y and the radius 10 along x.
                const double v = (p.x / 10) * (p.x / 10) + ((p.y - 20) / 20) * ((p.y - 20) / 20);
                QVERIFY2(std::abs(v - 1) < 0.01, qPrintable(pt(p)));
            }
            from = el[i].p[2];
        }
        // The joint between the two quarter turns is the widest point, 10 from the axis. The outer
        // abs accepts either side.
        QVERIFY(std::abs(std::abs(el[1].p[2].x) - 10) < 1e-6);
        QCOMPARE(el.last().p[2], (PathPoint{0, 40}));
    }
}

void TestSvgPath::randomBytesNeverCrash()
{
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    QRandomGenerator rng(7);
    // Well-formed paths written in every allowed way are read; noise gives a path or a
    // FormatError, never anything else, and never a coordinate that is not finite.
    const QString commands = u"MmLlHhVvCcSsQqTtAaZz"_s;
    // Runs parallel to the command letters: index 16 is A with 7 arguments, index 18 is Z with
    // none. The two lists must change together.
    const QList<int> arity{2, 2, 2, 2, 1, 1, 1, 1, 6, 6, 4, 4, 4, 4, 2, 2, 7, 7, 0, 0};
    const QStringList separators{u" "_s, u","_s, u" , "_s, u"\n"_s};
    auto number = [&](bool flag) {
        if (flag)
            return QString::number(rng.bounded(2));
        const double v = (rng.generateDouble() - 0.5) * 200;
        // Values lie between -100 and 100. About a third are written with an exponent, the others
        // with 0 to 3 decimals. Arc radii can therefore be negative, and the parser must accept
        // that.
        return rng.bounded(3) == 0 ? QString::number(v, 'e', 3) : QString::number(v, 'f', rng.bounded(4));
    };
    for (int round = 0; round < 2000; ++round) {
        QString data = u"M1 1"_s;
        for (int c = rng.bounded(8); c > 0; --c) {
            const int k = rng.bounded(int(commands.size()));
            data += u' ' + commands[k];
            bool first = true;
            // One or two full argument sets, so implicit repetition is covered too. Z gets none,
            // since numbers after it are malformed.
            for (int rep = arity[k] ? 1 + rng.bounded(2) : 0; rep > 0; --rep)
                for (int a = 0; a < arity[k]; ++a) {
                    // The first argument follows a plain space, so no comma comes right after the
                    // letter. Arguments 3 and 4 of an arc, counted from 0, are its flags and must
                    // be 0 or 1.
                    data += (first ? u" "_s : separators[rng.bounded(int(separators.size()))])
                            + number(arity[k] == 7 && (a == 3 || a == 4));
                    first = false;
                }
        }
        try {
            parsePathData(data);
        } catch (const FormatError &e) {
            QFAIL(qPrintable(data + u" refused: "_s + e.message()));
        }
    }
    const QString alphabet = u"MmLlHhVvCcSsQqTtAaZz0123456789.,-+eE \n"_s;
    for (int round = 0; round < 3000; ++round) {
        QString data = u"M"_s;
        const int len = rng.bounded(60);
        for (int i = 0; i < len; ++i)
            data += alphabet[rng.bounded(int(alphabet.size()))];
        try {
            const VectorPath p = parsePathData(data);
            // Looks at every point slot of an element, whatever its kind, so slots that a Move or
            // Close does not use must hold finite values as well.
            for (const PathElement &e : p.elements())
                for (const PathPoint &q : e.p)
                    QVERIFY(std::isfinite(q.x) && std::isfinite(q.y));
        } catch (const FormatError &) {
        }
    }
}

QTEST_GUILESS_MAIN(TestSvgPath)
#include "test_svg_path.moc"
