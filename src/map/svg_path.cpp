/*
 * Turns SVG path text into moves, lines, cubics and closes in one pass from left to right.
 * Reader::read() takes one command letter at a time; runCommand() loops over its argument sets and
 * draws through lineTo() and cubicTo(). Quadratics and arcs end up there too: quadTo() raises the
 * degree, arcTo() splits the turn into pieces. The methods share the read position, the current
 * point, the subpath start and the last control point, so a segment's arguments must be read in
 * text order and before the drawing call that moves the current point.
 */
#include "map/svg_path.h"

#include "base/errors.h"

#include <charconv>
#include <cmath>
#include <numbers>

void VectorPath::moveTo(PathPoint to) { m_elements.append({PathElement::Kind::Move, {to, {}, {}}}); }
void VectorPath::lineTo(PathPoint to) { m_elements.append({PathElement::Kind::Line, {to, {}, {}}}); }
void VectorPath::cubicTo(PathPoint c1, PathPoint c2, PathPoint to)
{
    m_elements.append({PathElement::Kind::Cubic, {c1, c2, to}});
}
void VectorPath::close() { m_elements.append({PathElement::Kind::Close, {}}); }

namespace {

bool isWsp(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

class Reader {
public:
    explicit Reader(QStringView data) : m_data(data) {}

    VectorPath read()
    {
        skipWsp();
        if (atEnd())
            return {};
        if (peek() != u'M' && peek() != u'm')
            fail("path data must start with a move");
        while (!atEnd()) {
            const QChar command = m_data[m_pos];
            ++m_pos;
            skipWsp();
            runCommand(command);
            skipWsp();
        }
        return std::move(m_path);
    }

private:
    [[noreturn]] void fail(const char *what) const
    {
        throw FormatError(QStringLiteral("malformed path data at offset %1: %2").arg(m_pos).arg(QLatin1String(what)));
    }

    bool atEnd() const { return m_pos >= m_data.size(); }
    // Past the end this gives a null character, which is no digit, sign, dot or comma, so loops
    // that test peek() stop there without a bounds check.
    QChar peek() const { return atEnd() ? QChar() : m_data[m_pos]; }
    void skipWsp()
    {
        while (!atEnd() && isWsp(m_data[m_pos]))
            ++m_pos;
    }
    bool startsNumber() const
    {
        const QChar c = peek();
        return isDigit(c) || c == u'.' || c == u'-' || c == u'+';
    }

    // After one set of arguments: true when another set of the same command follows.
    bool moreArguments()
    {
        skipWsp();
        if (peek() == u',') {
            ++m_pos;
            skipWsp();
            if (!startsNumber())
                fail("a comma must be followed by a number");
            return true;
        }
        return startsNumber();
    }

    // Between two arguments of one set: an optional comma with white space around it.
    void separator()
    {
        skipWsp();
        if (peek() == u',') {
            ++m_pos;
            skipWsp();
        }
    }

    // Copies the longest number at the position into a buffer for from_chars, at most 63
    // characters, and leaves the position after it. It skips no white space; callers do that
    // first.
    double number()
    {
        const qsizetype start = m_pos;
        char buffer[64];
        int n = 0;
        auto take = [&] {
            if (n >= int(sizeof buffer) - 1)
                fail("number too long");
            buffer[n++] = char(m_data[m_pos].unicode());
            ++m_pos;
        };
        if (peek() == u'+')
            ++m_pos;  // from_chars takes no plus sign
        else if (peek() == u'-')
            take();
        int digits = 0;
        while (isDigit(peek())) {
            take();
            ++digits;
        }
        // A second dot is left unread, so ".5.5" gives 0.5 and then 0.5 again.
        if (peek() == u'.') {
            take();
            while (isDigit(peek())) {
                take();
                ++digits;
            }
        }
        if (digits == 0) {
            m_pos = start;
            fail("number expected");
        }
        if (peek() == u'e' || peek() == u'E') {
            // An exponent only when digits follow, so "1e" followed by another command reads as 1.
            qsizetype look = m_pos + 1;
            if (look < m_data.size() && (m_data[look] == u'-' || m_data[look] == u'+'))
                ++look;
            if (look < m_data.size() && isDigit(m_data[look])) {
                take();
                if (peek() == u'-' || peek() == u'+')
                    take();
                while (isDigit(peek()))
                    take();
            }
        }
        double value = 0;
        const auto [end, ec] = std::from_chars(buffer, buffer + n, value);
        if (ec != std::errc() || end != buffer + n || !std::isfinite(value)) {
            m_pos = start;
            fail("number out of range");
        }
        return value;
    }

    // Takes exactly one character, so that in "0110" the flags are 0 and 1 and the next number is
    // 10; number() would swallow all four digits.
    bool flag()
    {
        const QChar c = peek();
        if (c != u'0' && c != u'1')
            fail("arc flag must be 0 or 1");
        ++m_pos;
        return c == u'1';
    }

    // Relative pairs count from m_current, which stays put until the segment is drawn: from (10,
    // 10), "c1 1 2 2 3 3" gives (11, 11), (12, 12) and (13, 13).
    PathPoint point(bool relative)
    {
        const double x = number();
        separator();
        const double y = number();
        return relative ? checked({m_current.x + x, m_current.y + y}) : PathPoint{x, y};
    }

    // Two finite numbers can still add up to infinity, as 1e308 + 1e308 does, so derived points
    // pass through here.
    PathPoint checked(PathPoint p) const
    {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            fail("coordinates out of range");
        return p;
    }

    // A drawing command right after a close starts its subpath where the closed one began.
    void ensureSubpath()
    {
        if (m_closed) {
            m_path.moveTo(m_start);
            m_closed = false;
        }
    }

    void lineTo(PathPoint to)
    {
        ensureSubpath();
        m_path.lineTo(to);
        m_current = to;
    }

    void cubicTo(PathPoint c1, PathPoint c2, PathPoint to)
    {
        ensureSubpath();
        m_path.cubicTo(c1, c2, to);
        m_current = to;
    }

    void runCommand(QChar command)
    {
        const bool rel = command.isLower();
        const char upper = char(command.toUpper().unicode());
        char last = upper;  // what the smooth forms look back at
        switch (upper) {
        case 'M': {
            PathPoint to = point(rel);
            m_path.moveTo(to);
            m_current = m_start = to;
            m_closed = false;
            // Further pairs are lines.
            while (moreArguments())
                lineTo(point(rel));
            last = 'L';
            break;
        }
        case 'L':
            do
                lineTo(point(rel));
            while (moreArguments());
            break;
        case 'H':
            do {
                const double x = number();
                lineTo(checked({rel ? m_current.x + x : x, m_current.y}));
            } while (moreArguments());
            break;
        case 'V':
            do {
                const double y = number();
                lineTo(checked({m_current.x, rel ? m_current.y + y : y}));
            } while (moreArguments());
            break;
        case 'C':
            do {
                const PathPoint c1 = point(rel);
                separator();
                const PathPoint c2 = point(rel);
                separator();
                const PathPoint to = point(rel);
                cubicTo(c1, c2, to);
                m_control = c2;
            } while (moreArguments());
            break;
        case 'S':
            do {
                // Without a preceding cubic, the first control point is the current point. It is
                // worked out before the new segment is drawn, while m_control and m_current still
                // describe the previous one.
                const PathPoint c1 = m_last == 'C' || m_last == 'S' ? reflect(m_control) : m_current;
                const PathPoint c2 = point(rel);
                separator();
                const PathPoint to = point(rel);
                cubicTo(c1, c2, to);
                m_control = c2;
                // Set inside the loop so that a second set of arguments mirrors the first one's
                // control point even when the command before was, say, a line.
                m_last = 'S';
            } while (moreArguments());
            break;
        case 'Q':
            do {
                const PathPoint q = point(rel);
                separator();
                const PathPoint to = point(rel);
                quadTo(q, to);
            } while (moreArguments());
            break;
        case 'T':
            do {
                const PathPoint q = m_last == 'Q' || m_last == 'T' ? reflect(m_control) : m_current;
                const PathPoint to = point(rel);
                quadTo(q, to);
                m_last = 'T';
            } while (moreArguments());
            break;
        case 'A':
            do {
                const double rx = number();
                separator();
                const double ry = number();
                separator();
                const double rotation = number();
                separator();
                const bool large = flag();
                separator();
                const bool sweep = flag();
                separator();
                const PathPoint to = point(rel);
                arcTo(rx, ry, rotation, large, sweep, to);
            } while (moreArguments());
            break;
        case 'Z':
            // A repeated close adds no second element. The current point goes back to the subpath
            // start, from which a following relative move counts.
            if (!m_closed) {
                m_path.close();
                m_closed = true;
            }
            m_current = m_start;
            skipWsp();
            if (startsNumber() || peek() == u',')
                fail("close takes no arguments");
            break;
        default:
            --m_pos;
            fail("unknown command");
        }
        m_last = last;
    }

    // Mirrors the control point through the current point, which keeps the tangent direction
    // across the joint: with the current point at (10, 0), (8, 3) becomes (12, -3).
    PathPoint reflect(PathPoint control) const
    {
        return checked({2 * m_current.x - control.x, 2 * m_current.y - control.y});
    }

    // Each cubic control point lies two thirds of the way from an end to q. From (0, 0) with q (3,
    // 6) to (6, 0), they are (2, 4) and (4, 4).
    void quadTo(PathPoint q, PathPoint to)
    {
        const PathPoint from = m_current;
        const PathPoint c1{from.x + 2.0 / 3.0 * (q.x - from.x), from.y + 2.0 / 3.0 * (q.y - from.y)};
        const PathPoint c2{to.x + 2.0 / 3.0 * (q.x - to.x), to.y + 2.0 / 3.0 * (q.y - to.y)};
        cubicTo(checked(c1), checked(c2), to);
        // The quadratic's own control point is kept, not c2, because T mirrors that one.
        m_control = q;
    }

    // Endpoint arc to centre form, then cubic pieces of at most a quarter turn each.
    void arcTo(double rx, double ry, double rotationDeg, bool large, bool sweep, PathPoint to)
    {
        const PathPoint from = m_current;
        if (from == to)
            return;
        rx = std::abs(rx);
        ry = std::abs(ry);
        if (rx == 0 || ry == 0) {
            lineTo(to);
            return;
        }
        const double phi = rotationDeg * std::numbers::pi / 180.0;
        const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
        // Half the chord, turned into the ellipse's own axes. With the chord's midpoint as origin,
        // the start is (x1, y1) and the end (-x1, -y1).
        const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
        const double x1 = cosPhi * dx + sinPhi * dy;
        const double y1 = -sinPhi * dx + cosPhi * dy;
        const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
        // Radii too short to span the chord grow by the same factor until they just do: for (0, 0)
        // to (10, 0) with both radii 1, lambda is 25 and both become 5.
        if (lambda > 1) {
            const double s = std::sqrt(lambda);
            rx *= s;
            ry *= s;
        }
        const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
        const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
        // Rounding can push num slightly below zero when the ellipse only just fits; the clamp
        // keeps the root from giving NaN.
        double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
        // Two ellipses can pass through both ends; the sign picks the centre that suits the two
        // flags.
        if (large == sweep)
            coef = -coef;
        const double cx1 = coef * rx * y1 / ry;
        const double cy1 = -coef * ry * x1 / rx;
        const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x + to.x) / 2;
        const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y + to.y) / 2;

        auto angle = [](double ux, double uy, double vx, double vy) {
            return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        };
        const double theta1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
        double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
        // atan2 gives the shorter way round, and the sweep flag then fixes the sign: with the flag
        // off, a quarter turn of pi/2 becomes -3pi/2, drawn in three pieces.
        if (!sweep && delta > 0)
            delta -= 2 * std::numbers::pi;
        else if (sweep && delta < 0)
            delta += 2 * std::numbers::pi;
        // Checked before the cast to int below, which is undefined for NaN.
        if (!std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy))
            fail("arc out of range");

        // The small allowance stops a rounding excess from adding a piece: a half turn stays at
        // two.
        const int pieces = std::max(1, int(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
        const double step = delta / pieces;
        // Handle length that makes the cubic follow the arc's tangents at both ends, about 0.5523
        // for a quarter turn. A negative step gives a negative k, which turns the handles along
        // the direction of travel.
        const double k = 4.0 / 3.0 * std::tan(step / 4);
        auto onEllipse = [&](double t) {
            const double ex = rx * std::cos(t), ey = ry * std::sin(t);
            return PathPoint{cosPhi * ex - sinPhi * ey + cx, sinPhi * ex + cosPhi * ey + cy};
        };
        auto derivative = [&](double t) {
            const double ex = -rx * std::sin(t), ey = ry * std::cos(t);
            return PathPoint{cosPhi * ex - sinPhi * ey, sinPhi * ex + cosPhi * ey};
        };
        double t = theta1;
        PathPoint start = from;
        for (int i = 0; i < pieces; ++i) {
            const double t2 = t + step;
            // The last piece ends on the given point itself, so rounding in the angles leaves no
            // gap before the next segment.
            const PathPoint end = i == pieces - 1 ? to : onEllipse(t2);
            const PathPoint d1 = derivative(t), d2 = derivative(t2);
            const PathPoint c1{start.x + k * d1.x, start.y + k * d1.y};
            const PathPoint c2{end.x - k * d2.x, end.y - k * d2.y};
            cubicTo(checked(c1), checked(c2), checked(end));
            start = end;
            t = t2;
        }
        m_current = to;
    }

    QStringView m_data;
    qsizetype m_pos = 0;
    VectorPath m_path;
    PathPoint m_current;
    PathPoint m_start;
    PathPoint m_control;  // last control point, for the smooth forms
    // Upper-case letter of the command before; 0 at the start, which matches no smooth form's
    // test.
    char m_last = 0;
    bool m_closed = false;
};

}  // namespace

VectorPath parsePathData(QStringView data) { return Reader(data).read(); }
