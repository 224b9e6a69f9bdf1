/*
 * Builds icons as areas on a 24-unit grid and paints them by filling those areas with a single
 * colour. paintIcon takes its path from iconPath, which calls build the first time an icon and
 * form are asked for and then answers from a static hash. Because stroked turns lines into areas,
 * outlines, solid shapes and cut-outs combine through united and subtracted, and no pen is needed
 * when painting. IconView keeps an icon, a tint and a form, and its paint event hands them to
 * paintIcon.
 */
#include "ui/kit/icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>

#include <cmath>

namespace Ost {

namespace {

// In grid units, so it scales with the icon: in a box 20 wide the line comes out 1.8 * 20 / 24 =
// 1.5 wide.
constexpr qreal strokeWidth = 1.8;

// Returns the area a round pen of `width` would cover along `path`. The pen is centred on the
// path, so the result reaches half the width to both sides of it. simplified() merges the overlaps
// that the stroker leaves at joins and crossings into one outline.
QPainterPath stroked(const QPainterPath &path, qreal width = strokeWidth)
{
    QPainterPathStroker s;
    s.setWidth(width);
    s.setCapStyle(Qt::RoundCap);
    s.setJoinStyle(Qt::RoundJoin);
    return s.createStroke(path).simplified();
}

QPainterPath line(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QPainterPath p;
    p.moveTo(x1, y1);
    p.lineTo(x2, y2);
    return p;
}

// Joins the points in the order given. `closed` matters when the result is stroked: a closed path
// gets a join where it starts, an open one gets two round caps. An empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false)
{
    QPainterPath p;
    bool first = true;
    for (const QPointF &pt : points) {
        if (first)
            p.moveTo(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    if (closed)
        p.closeSubpath();
    return p;
}

QPainterPath circle(qreal cx, qreal cy, qreal r)
{
    QPainterPath p;
    p.addEllipse(QPointF(cx, cy), r, r);
    return p;
}

QPainterPath roundRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

// Mirrored about x = 12, with the sides at 4.6 and 19.4, both 7.4 from the middle. Closing the
// path draws the last edge, from the left shoulder up to the top. The plain shield and the ones
// with a mark inside share it, so a change here moves the room left for those marks.
QPainterPath shieldShape()
{
    QPainterPath p;
    p.moveTo(12, 2.6);
    p.lineTo(19.4, 5.4);
    p.lineTo(19.4, 11);
    p.cubicTo(19.4, 15.7, 16.3, 19.8, 12, 21.4);
    p.cubicTo(7.7, 19.8, 4.6, 15.7, 4.6, 11);
    p.lineTo(4.6, 5.4);
    p.closeSubpath();
    return p;
}

// An exclamation mark: a bar from y1 to y2 and a dot at dotY.
QPainterPath exclamation(qreal y1, qreal y2, qreal dotY)
{
    // The round caps make the bar one unit longer at both ends. The warning sign passes 9.4, 13.8
    // and 16.9: the bar covers 8.4 to 14.8, the dot starts at 16.9 - 1.15 = 15.75, and a gap of
    // 0.95 is left between them.
    return stroked(line(12, y1, 12, y2), 2.0).united(circle(12, dotY, 1.15));
}

QPainterPath outlineOr(bool filled, const QPainterPath &shape) { return filled ? shape : stroked(shape); }

// Angles are in degrees, counter-clockwise from three o'clock, as QPainterPath's arcs take them; a
// negative sweep runs clockwise. The head sits past the end of the arc and points the way the arc
// travels.
QPainterPath arcWithHead(qreal cx, qreal cy, qreal r, qreal startDeg, qreal sweepDeg, bool filledHead = true)
{
    QPainterPath arc;
    // Without this move arcTo would draw a line from the path's origin to the start of the arc.
    arc.arcMoveTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), startDeg);
    arc.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), startDeg, sweepDeg);
    const qreal end = (startDeg + sweepDeg) * M_PI / 180.0;
    // The sine is subtracted because y grows downwards. For a start of -60 and a sweep of 300 the
    // arc ends at 240 degrees; with centre 12 and radius 7.2 the tip is at about (8.4, 18.2).
    const QPointF tip(cx + r * std::cos(end), cy - r * std::sin(end));
    // Tangent direction of travel at the end (counter-clockwise for positive sweep).
    const qreal dir = sweepDeg > 0 ? 1 : -1;
    const QPointF tangent(-std::sin(end) * dir, -std::cos(end) * dir);
    // Points outwards along the radius, at right angles to the tangent, so the head is a triangle
    // 4.2 long on a base 6.8 wide that straddles the arc.
    const QPointF normal(std::cos(end), -std::sin(end));
    QPainterPath head;
    head.moveTo(tip + tangent * 4.2);
    head.lineTo(tip + normal * 3.4);
    head.lineTo(tip - normal * 3.4);
    head.closeSubpath();
    QPainterPath out = stroked(arc);
    return filledHead ? out.united(head) : out;
}

// Makes the path for one icon in one form. The filled form either fills the main shape or cuts the
// inner detail out of it, so that what lies behind shows through; the outlined form adds the same
// detail as strokes. Icons made of bare lines ignore `filled` and look the same in both forms.
QPainterPath build(Icon icon, bool filled)
{
    switch (icon) {
    case Icon::None:
        return {};
    // Tiles in a column are 2 units apart. Outlined, both strokes reach 0.9 into that gap and
    // leave 0.2, so wider strokes or taller tiles would make them touch.
    case Icon::Dashboard: {
        QPainterPath p;
        p.addPath(roundRect(3.5, 3.5, 7, 9.5, 1.6));
        p.addPath(roundRect(13.5, 3.5, 7, 5.5, 1.6));
        p.addPath(roundRect(13.5, 11, 7, 9.5, 1.6));
        p.addPath(roundRect(3.5, 15, 7, 5.5, 1.6));
        return outlineOr(filled, p);
    }
    case Icon::Public: {
        QPainterPath lines;
        QPainterPath meridian;
        meridian.addEllipse(QPointF(12, 12), 3.8, 9);
        lines.addPath(meridian);
        lines.addPath(line(3, 12, 21, 12));
        // Shorter than the equator, so that the ends stay within the ring: they lie about 8.7 from
        // the centre, where the outlined ring covers 8.1 to 9.9.
        lines.addPath(line(4.6, 7.5, 19.4, 7.5));
        lines.addPath(line(4.6, 16.5, 19.4, 16.5));
        if (filled)
            return circle(12, 12, 9.4).subtracted(stroked(lines, 1.5));
        return stroked(circle(12, 12, 9)).united(stroked(lines, 1.4));
    }
    case Icon::GppMaybe:
    case Icon::Shield: {
        const QPainterPath shield = shieldShape();
        if (icon == Icon::Shield)
            return outlineOr(filled, shield);
        const QPainterPath mark = exclamation(7.8, 12.6, 16.2);
        return filled ? shield.subtracted(mark) : stroked(shield).united(mark);
    }
    case Icon::Bolt:
        return outlineOr(filled, polyline({{13.2, 2.5}, {4.8, 13.6}, {11.2, 13.6}, {10.4, 21.5}, {19.2, 9.9},
                                           {12.6, 9.9}}, true));
    case Icon::Notifications: {
        QPainterPath bell;
        bell.moveTo(6, 16.6);
        bell.lineTo(6, 11);
        bell.cubicTo(6, 7.6, 8.6, 5, 12, 5);
        bell.cubicTo(15.4, 5, 18, 7.6, 18, 11);
        bell.lineTo(18, 16.6);
        bell.lineTo(19.6, 18.2);
        bell.lineTo(4.4, 18.2);
        bell.closeSubpath();
        QPainterPath clapper;
        // An open curve, so it is stroked in both forms; filling it would give a sliver between
        // the curve and its chord.
        clapper.moveTo(9.8, 20.2);
        clapper.cubicTo(10.3, 21.4, 13.7, 21.4, 14.2, 20.2);
        const QPainterPath knob = stroked(line(12, 3, 12, 5), 2.0);
        return outlineOr(filled, bell).united(stroked(clapper)).united(knob);
    }
    case Icon::Close:
        return stroked(line(6.5, 6.5, 17.5, 17.5), 2.0).united(stroked(line(17.5, 6.5, 6.5, 17.5), 2.0));
    case Icon::ArrowBack:
        return stroked(line(19, 12, 5.5, 12), 2.0).united(stroked(polyline({{11, 5.5}, {4.6, 12}, {11, 18.5}}), 2.0));
    case Icon::ChevronRight:
        return stroked(polyline({{9.5, 6}, {15.5, 12}, {9.5, 18}}), 2.0);
    case Icon::ChevronDown:
        return stroked(polyline({{6, 9.5}, {12, 15.5}, {18, 9.5}}), 2.0);
    case Icon::Add:
        return stroked(line(12, 5, 12, 19), 2.0).united(stroked(line(5, 12, 19, 12), 2.0));
    case Icon::Check:
        return stroked(polyline({{5, 12.5}, {9.8, 17.2}, {19, 7.2}}), 2.0);
    case Icon::Refresh:
        return arcWithHead(12, 12, 7.2, -60, 300);
    case Icon::Update: {
        QPainterPath hands = polyline({{12, 8}, {12, 12.3}, {15, 14.2}});
        return arcWithHead(12, 12, 8, 200, -300).united(stroked(hands));
    }
    case Icon::Copy: {
        const QPainterPath front = roundRect(8.5, 8, 11.5, 13, 2.2);
        const QPainterPath back = polyline({{5, 16}, {5, 6}, {5.6, 4.6}, {7, 4}, {15, 4}});
        if (filled)
            return front.united(stroked(back));
        return stroked(front).united(stroked(back));
    }
    case Icon::Share: {
        QPainterPath links = line(8.3, 10.8, 15.7, 6.4);
        links.addPath(line(8.3, 13.2, 15.7, 17.6));
        QPainterPath dots;
        dots.addPath(circle(18, 5.2, 2.6));
        dots.addPath(circle(6, 12, 2.6));
        dots.addPath(circle(18, 18.8, 2.6));
        return outlineOr(filled, dots).united(stroked(links, 1.6));
    }
    case Icon::Download:
        return stroked(line(12, 4, 12, 15), 2.0)
            .united(stroked(polyline({{7, 10.5}, {12, 15.5}, {17, 10.5}}), 2.0))
            .united(stroked(line(5, 19.6, 19, 19.6), 2.0));
    case Icon::Search:
        return outlineOr(false, circle(10.5, 10.5, 6)).united(stroked(line(15, 15, 20, 20), 2.2));
    case Icon::Settings: {
        QPainterPath gear;
        constexpr int teeth = 8;
        // Sixteen corners, 22.5 degrees apart and starting at 11.25, alternate between radius 9.2
        // and 7.0, which gives eight points around the hub.
        for (int i = 0; i < teeth * 2; ++i) {
            const qreal a = (i * M_PI) / teeth + M_PI / (teeth * 2);
            const qreal r = (i % 2 == 0) ? 9.2 : 7.0;
            const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
            if (i == 0)
                gear.moveTo(pt);
            else
                gear.lineTo(pt);
        }
        gear.closeSubpath();
        if (filled)
            return gear.subtracted(circle(12, 12, 3));
        return stroked(gear, 1.6).united(stroked(circle(12, 12, 3)));
    }
    case Icon::Warning: {
        const QPainterPath tri = polyline({{12, 3.6}, {21.4, 19.8}, {2.6, 19.8}}, true);
        const QPainterPath mark = exclamation(9.4, 13.8, 16.9);
        return filled ? tri.subtracted(mark) : stroked(tri).united(mark);
    }
    case Icon::Info: {
        const QPainterPath disc = circle(12, 12, 9);
        const QPainterPath mark = stroked(line(12, 11, 12, 16.6), 2.0).united(circle(12, 7.8, 1.15));
        // The filled disc has radius 9.9 because the outlined ring, of radius 9 with a stroke of
        // 1.8, also ends at 9.9; both forms have the same outer size.
        return filled ? circle(12, 12, 9.9).subtracted(mark) : stroked(disc).united(mark);
    }
    case Icon::Lock: {
        const QPainterPath body = roundRect(5, 10.5, 14, 10, 2.2);
        QPainterPath shackle;
        shackle.moveTo(8, 10.5);
        shackle.lineTo(8, 8);
        // Starts at the left (180 degrees) and sweeps clockwise over the top, from (8, 8) to (16,
        // 8), where the right leg goes on down.
        shackle.arcTo(QRectF(8, 4, 8, 8), 180, -180);
        shackle.lineTo(16, 10.5);
        return outlineOr(filled, body).united(stroked(shackle));
    }
    case Icon::Cloud: {
        // The circles are united before any stroking, so the outline follows the outside of the
        // cloud and does not show where they overlap.
        QPainterPath c = circle(8.4, 14.6, 4.4).united(circle(13.2, 11.2, 5.6)).united(circle(17.2, 15.2, 3.8));
        // Fills the space under the circles down to a flat base: the outer two end at 14.6 + 4.4 =
        // 19 and 15.2 + 3.8 = 19, as the rectangle does.
        c = c.united(roundRect(8.4, 13, 8.8, 6, 0));
        return outlineOr(filled, c.simplified());
    }
    case Icon::Qr: {
        QPainterPath p;
        // Three corner marks: a ring with a square in its middle, 2.2 + 2.1 + 2.2 = 6.5 across.
        // The smaller squares after them take the fourth corner.
        for (QPointF o : {QPointF(3.5, 3.5), QPointF(14, 3.5), QPointF(3.5, 14)}) {
            p.addPath(stroked(roundRect(o.x(), o.y(), 6.5, 6.5, 1.2), 1.6));
            p.addRect(QRectF(o.x() + 2.2, o.y() + 2.2, 2.1, 2.1));
        }
        for (QPointF o : {QPointF(14, 14), QPointF(18, 14), QPointF(16, 16.2), QPointF(14, 18.4), QPointF(18, 18.4)})
            p.addRect(QRectF(o.x(), o.y(), 2.1, 2.1));
        return p.simplified();
    }
    case Icon::Delete: {
        const QPainterPath body = polyline({{6.4, 7}, {7.4, 20.2}, {16.6, 20.2}, {17.6, 7}}, true);
        QPainterPath top = line(4.5, 7, 19.5, 7);
        top.addPath(polyline({{9.4, 7}, {9.4, 4.2}, {14.6, 4.2}, {14.6, 7}}));
        return outlineOr(filled, body).united(stroked(top));
    }
    case Icon::Edit: {
        const QPainterPath pen = polyline({{4.2, 19.8}, {5, 15.8}, {15.6, 5.2}, {18.8, 8.4}, {8.2, 19}}, true);
        return outlineOr(filled, pen).united(stroked(line(13.4, 7.4, 16.6, 10.6), 1.4));
    }
    case Icon::Open:
        return stroked(polyline({{18.5, 13.5}, {18.5, 19.5}, {4.5, 19.5}, {4.5, 5.5}, {10.5, 5.5}}))
            .united(stroked(polyline({{13.5, 4.5}, {19.5, 4.5}, {19.5, 10.5}})))
            .united(stroked(line(19.5, 4.5, 11, 13)));
    case Icon::Expand: {
        QPainterPath p = polyline({{4, 9}, {4, 4}, {9, 4}});
        p.addPath(polyline({{15, 4}, {20, 4}, {20, 9}}));
        p.addPath(polyline({{20, 15}, {20, 20}, {15, 20}}));
        p.addPath(polyline({{9, 20}, {4, 20}, {4, 15}}));
        return stroked(p, 2.0);
    }
    // An octagon with an exclamation mark. Starting at 22.5 degrees puts flat sides, not corners,
    // at the top, bottom, left and right.
    case Icon::Incident: {
        QPainterPath oct;
        for (int i = 0; i < 8; ++i) {
            const qreal a = M_PI / 8 + i * M_PI / 4;
            const QPointF pt(12 + 9.2 * std::cos(a), 12 + 9.2 * std::sin(a));
            if (i == 0)
                oct.moveTo(pt);
            else
                oct.lineTo(pt);
        }
        oct.closeSubpath();
        const QPainterPath mark = exclamation(7.4, 12.8, 16.4);
        return filled ? oct.subtracted(mark) : stroked(oct).united(mark);
    }
    case Icon::Admin: {
        // The rails stop 2.8 from the centre of their knob. Outlined, their round caps reach to
        // 1.9 and the ring's inner edge is at 1.5, so the inside of the knob stays empty; a rail
        // drawn straight through would cross it.
        QPainterPath rails = line(4, 7, 7.2, 7);
        rails.addPath(line(12.8, 7, 20, 7));
        rails.addPath(line(4, 12, 12.2, 12));
        rails.addPath(line(17.8, 12, 20, 12));
        rails.addPath(line(4, 17, 5.2, 17));
        rails.addPath(line(10.8, 17, 20, 17));
        QPainterPath knobs;
        knobs.addPath(circle(10, 7, 2.4));
        knobs.addPath(circle(15, 12, 2.4));
        knobs.addPath(circle(8, 17, 2.4));
        return stroked(rails).united(outlineOr(filled, knobs));
    }
    case Icon::More:
        return circle(12, 5.5, 1.9).united(circle(12, 12, 1.9)).united(circle(12, 18.5, 1.9));
    case Icon::VerifiedUser: {
        const QPainterPath shield = shieldShape();
        const QPainterPath tick = stroked(polyline({{8.6, 12.1}, {11, 14.5}, {15.6, 9.5}}), 2.0);
        return filled ? shield.subtracted(tick) : stroked(shield).united(tick);
    }
    case Icon::Visibility: {
        QPainterPath lid;
        lid.moveTo(2.4, 12);
        lid.cubicTo(4.8, 7.4, 8.2, 5.2, 12, 5.2);
        lid.cubicTo(15.8, 5.2, 19.2, 7.4, 21.6, 12);
        lid.cubicTo(19.2, 16.6, 15.8, 18.8, 12, 18.8);
        lid.cubicTo(8.2, 18.8, 4.8, 16.6, 2.4, 12);
        lid.closeSubpath();
        // Cutting out radius 4.4 and putting back radius 2.8 leaves a clear ring 1.6 wide between
        // the lid and the pupil.
        if (filled)
            return lid.subtracted(circle(12, 12, 4.4)).united(circle(12, 12, 2.8));
        return stroked(lid).united(stroked(circle(12, 12, 3.4)));
    }
    }
    // Reached by a value that has no case above; such an icon has an empty path and paints
    // nothing.
    return {};
}

}  // namespace

// Returns the path by value; QPainterPath shares its data, so a cached answer costs no copy of the
// shape. Entries are never dropped, but there are at most two for an icon. The hash has no lock,
// so calls have to come from one thread.
QPainterPath iconPath(Icon icon, bool filled)
{
    static QHash<int, QPainterPath> cache;
    // Doubling leaves the lowest bit for the form, so no two pairs share a key: Dashboard, with
    // value 1, uses 2 for its outline and 3 for its filled form.
    const int key = int(icon) * 2 + (filled ? 1 : 0);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QPainterPath path = build(icon, filled);
    // Under the default odd-even rule, places where two parts of a path overlap could come out as
    // holes. The rule is set before the path is stored, so cached and fresh answers are alike.
    path.setFillRule(Qt::WindingFill);
    cache.insert(key, path);
    return path;
}

void paintIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color, bool filled)
{
    if (icon == Icon::None)
        return;
    const qreal side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The translation comes before the scale, so it is in the units of the box. For a box 30 by 20
    // at the origin the side is 20, the icon starts at (5, 0) and one grid unit becomes 20 / 24.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    // The path already holds the strokes as areas; a pen would thicken them.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(iconPath(icon, filled));
    painter.restore();
}

IconView::IconView(Icon icon, Tint color, int size, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_color(color), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconView::setIcon(Icon icon)
{
    m_icon = icon;
    update();
}

void IconView::setColor(Tint color)
{
    m_color = color;
    update();
}

void IconView::setFilled(bool filled)
{
    m_filled = filled;
    update();
}

QSize IconView::sizeHint() const { return {m_size, m_size}; }

// The tint is resolved at each paint, not stored as a colour, so the icon takes whatever the tint
// stands for at that moment.
void IconView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintIcon(p, m_icon, rect(), m_color.resolve(), m_filled);
}

}  // namespace Ost
