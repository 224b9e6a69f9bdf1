/*
 * Draws and drives the kit's clickable controls: text buttons, icon buttons, segmented choices,
 * chips, switches and expand buttons. They share Pressable, which turns pointer, key and focus
 * events into m_hover and m_keyboardFocus; each control's paintEvent reads these back through
 * stateOpacity() and paintFocusRing(). In the labelled controls the size hint adds up the same
 * paddings, icons and gaps that the painting later steps through from left to right, so the two
 * have to change together. Segments paint their selection from the group's m_current, not from
 * their own checked flag. The busy spinner and the switch thumb are animations that only supply a
 * number and request a repaint.
 */
#include "ui/kit/buttons.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

#include "ui/kit/accessible.h"
#include "ui/kit/paint.h"
#include "ui/kit/text.h"

namespace Ost {

namespace {

void paintSpinnerArc(QPainter &p, const QPointF &centre, qreal radius, qreal angle, const QColor &c)
{
    // Saved and restored so the round pen and the empty brush do not leak into what the caller
    // paints next.
    p.save();
    QPen pen(c, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, positive anticlockwise. The angle is negated so
    // that a growing one turns clockwise: 90 gives a start of -1440. The span of 270 degrees
    // leaves a quarter of the circle open, which makes the turning visible.
    p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), int(-angle * 16),
              int(270 * 16));
    p.restore();
}

}  // namespace

// ---- Pressable

Pressable::Pressable(QWidget *parent) : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    // Strong focus accepts clicks as well as Tab, which is why focusInEvent has to tell the two
    // apart.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

// Hides QAbstractButton::setText, which is not virtual: a call through a QAbstractButton pointer
// would skip the accessible name and the new layout. updateGeometry() is needed because the size
// hints measure the text.
void Pressable::setText(const QString &text)
{
    QAbstractButton::setText(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

// Strength of the wash painted over a control for its state; 0 tells the painters to skip it. The
// first match wins and values do not add up: a control focused by Tab and also hovered gets 0.08,
// not 0.10 or 0.18.
qreal Pressable::stateOpacity() const
{
    if (!isEnabled())
        return 0;
    if (isDown())
        return 0.12;
    if (m_hover)
        return 0.08;
    if (m_keyboardFocus && hasFocus())
        return 0.10;
    return 0;
}

void Pressable::paintFocusRing(QPainter &p, const QPainterPath &shape) const
{
    if (!(m_keyboardFocus && hasFocus()))
        return;
    // The Ost:: prefix is required: the member has the same name and would otherwise call itself
    // without end.
    Ost::paintFocusRing(p, shape);
}

// Enter and the arrows are dealt with before the base class, which would apply its own arrow
// navigation. Since moveFocusByArrow also returns true at the ends of a group, an arrow pressed
// there stops here. Space falls through to QAbstractButton, which presses on key down and clicks
// on release.
void Pressable::keyPressEvent(QKeyEvent *e)
{
    if (isActivationKey(e)) {
        // Holding Enter clicks once: the repeats are accepted but do nothing.
        if (!e->isAutoRepeat() && isEnabled())
            click();
        e->accept();
        return;
    }
    if (moveFocusByArrow(this, e)) {
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void Pressable::enterEvent(QEnterEvent *e)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void Pressable::leaveEvent(QEvent *e)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void Pressable::focusInEvent(QFocusEvent *e)
{
    // Only focus that arrives by Tab, Shift+Tab or a shortcut shows the ring and the focus wash. A
    // mouse click, or the window becoming active again, gives focus with another reason and leaves
    // the flag false.
    m_keyboardFocus = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
                      e->reason() == Qt::ShortcutFocusReason;
    update();
    QAbstractButton::focusInEvent(e);
}

void Pressable::focusOutEvent(QFocusEvent *e)
{
    m_keyboardFocus = false;
    update();
    QAbstractButton::focusOutEvent(e);
}

// ---- Button

Button::Button(const QString &text, Kind kind, QWidget *parent) : Pressable(parent), m_kind(kind)
{
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Button::setKind(Kind kind)
{
    m_kind = kind;
    update();
}

void Button::setColor(Tint color)
{
    m_color = color;
    update();
}

void Button::setLeadingIcon(Icon icon)
{
    m_icon = icon;
    updateGeometry();
    update();
}

// Swaps the label for a spinner and holds off mouse and keyboard presses through hitButton() and
// keyPressEvent(). The size hint ignores m_busy, so the layout does not shift. Setting the same
// value again returns early and leaves a running spinner where it is.
void Button::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // Drops a press already under way: QAbstractButton clicks on release only while the button is
    // down, so a press begun before the busy state does not fire during it.
    setDown(false);
    if (busy) {
        // Created on first use, then kept. One turn takes 900 ms and the loop count of -1 repeats
        // it until stop(), so going idle must stop it or the repaints would go on.
        if (!m_spin) {
            m_spin = new QVariantAnimation(this);
            m_spin->setStartValue(0.0);
            m_spin->setEndValue(360.0);
            m_spin->setDuration(900);
            m_spin->setLoopCount(-1);
            connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
        }
        m_spin->start();
    } else if (m_spin) {
        m_spin->stop();
    }
    update();
}

// QAbstractButton asks this on mouse press and release, so answering false while busy keeps the
// mouse from pressing the button.
bool Button::hitButton(const QPoint &pos) const { return !m_busy && Pressable::hitButton(pos); }

void Button::keyPressEvent(QKeyEvent *event)
{
    // Swallows the activation keys while busy. Other keys still reach Pressable, so the arrows can
    // move the focus away from a busy button.
    if (m_busy && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    Pressable::keyPressEvent(event);
}

void Button::setStyle(const ButtonStyle &style)
{
    m_style = style;
    updateGeometry();
    update();
}

// A style set explicitly wins whatever the kind; without one, Text has its own default and the
// other kinds share the standard one.
const ButtonStyle &Button::style() const
{
    if (m_style)
        return *m_style;
    return m_kind == Kind::Text ? ButtonStyle::text() : ButtonStyle::standard();
}

QSize Button::sizeHint() const
{
    const ButtonStyle &st = style();
    qreal w = TextLayout::naturalWidth(text(), st.label) + 2 * st.paddingX;
    if (m_icon != Icon::None)
        w += st.iconSize + st.iconGap;
    // Rounded up so that a fractional label width is not cut. A label 61.3 wide with paddingX 16
    // and no icon needs 93.3, so the hint is 94 unless minWidth is larger.
    return {std::max(int(std::ceil(w)), st.minWidth), st.height};
}

QSize Button::minimumSizeHint() const { return sizeHint(); }

void Button::paintEvent(QPaintEvent *)
{
    const ButtonStyle &st = style();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 to leave room inside the widget for the focus ring, which is drawn half a pixel
    // outside this shape.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QPainterPath shape = stadium(r);
    const QColor main = m_color ? m_color->resolve() : color(Role::Ink);
    const bool enabled = isEnabled();
    QColor fg;
    switch (m_kind) {
    case Kind::Filled:
        p.fillPath(shape, enabled ? main : withAlpha(color(Role::Ink), 0.12));
        fg = enabled ? color(Role::Background) : withAlpha(color(Role::Ink), 0.38);
        break;
    case Kind::Outlined: {
        p.setPen(QPen(enabled ? main : withAlpha(color(Role::Ink), 0.2), st.outlineWidth));
        // A pen is centred on its path, so the path moves in by half the stroke to keep the
        // outline within r: a width of 2 moves it by 1.
        const qreal half = st.outlineWidth / 2;
        p.drawPath(stadium(r.adjusted(half, half, -half, -half)));
        fg = enabled ? main : withAlpha(color(Role::Ink), 0.38);
        break;
    }
    case Kind::Text:
        fg = enabled ? main : withAlpha(color(Role::Ink), 0.38);
        break;
    case Kind::Tonal:
        // A tint of its colour over whatever holds it: the raised surface alone is lost on a
        // dark card.
        p.fillPath(shape, withAlpha(enabled ? main : color(Role::Ink), enabled ? 0.12 : 0.06));
        fg = enabled ? main : withAlpha(color(Role::Ink), 0.38);
        break;
    }
    // The wash uses the foreground colour, so it shows on a filled button as well as on a bare
    // one. The wash and the ring come before the busy branch returns, so a busy button keeps its
    // focus ring.
    if (const qreal o = stateOpacity(); o > 0)
        p.fillPath(shape, withAlpha(fg, o));
    paintFocusRing(p, stadium(r.adjusted(-0.5, -0.5, 0.5, 0.5)));

    if (m_busy) {
        paintSpinnerArc(p, r.center(), st.spinnerRadius, m_spin ? m_spin->currentValue().toReal() : 0, fg);
        return;
    }
    TextStyle style = st.label;
    style.color = fg;
    const qreal iconSize = st.iconSize;
    const qreal textW = TextLayout::naturalWidth(text(), style);
    const qreal total = textW + (m_icon != Icon::None ? iconSize + st.iconGap : 0);
    // Icon, gap and label are centred as one block. With the centre at 50, a 16 icon, a gap of 4
    // and a 40 label, the total is 60: the icon starts at 20 and the label at 40.
    qreal x = r.center().x() - total / 2;
    if (m_icon != Icon::None) {
        paintIcon(p, m_icon, QRectF(x, r.center().y() - iconSize / 2, iconSize, iconSize), fg);
        x += iconSize + st.iconGap;
    }
    TextLayout::paint(p, text(), style, QRectF(x, r.top(), r.right() - x, r.height()), 1,
                      Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- IconButton

IconButton::IconButton(Icon icon, const QString &label, QWidget *parent) : Pressable(parent), m_icon(icon)
{
    // The label is not painted, so it goes to the accessible name and the tooltip instead of
    // through setText().
    setAccessibleName(label);
    setToolTip(label);
    setFixedSize(m_style.size, m_style.size);
}

void IconButton::setIconKind(Icon icon)
{
    m_icon = icon;
    update();
}

void IconButton::setColor(Tint color)
{
    m_color = color;
    update();
}

void IconButton::setStyle(const IconButtonStyle &style)
{
    m_style = style;
    // The fixed size set by the constructor overrides the size hint, so a new style has to set it
    // again; updateGeometry() alone would not resize the button.
    setFixedSize(style.size, style.size);
    update();
}

QSize IconButton::sizeHint() const { return {m_style.size, m_style.size}; }

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fg = isEnabled() ? m_color.resolve() : withAlpha(color(Role::Ink), 0.38);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    if (const qreal o = stateOpacity(); o > 0)
        p.fillPath(circle, withAlpha(fg, o));
    paintFocusRing(p, circle);
    const qreal inset = m_style.iconInset;
    paintIcon(p, m_icon, QRectF(rect()).adjusted(inset, inset, -inset, -inset), fg);
}

// ---- SegmentedButton

class Segment : public Pressable {
public:
    Segment(SegmentedButton *group, int index, const QString &label) : Pressable(group), m_group(group), m_index(index)
    {
        setText(label);
        setCheckable(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const SegmentedStyle &st = m_group->m_style;
        const int w = int(std::ceil(TextLayout::naturalWidth(text(), st.label))) + 2 * st.paddingX;
        return {std::max(w, st.minSegmentWidth), st.height};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    TextStyle labelStyle() const { return m_group->m_style.label; }

    // Each segment draws the whole group's outline in its own coordinates and shows only its part.
    // In a group 300 wide, a segment at x = 100 sees the outline run from -99.5 to 199.5, so the
    // end segments get the rounded ends and the middle ones get straight edges.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The group's stadium, in this segment's coordinates.
        const QRectF whole = QRectF(m_group->rect()).adjusted(0.5, 0.5, -0.5, -0.5).translated(-pos());
        const QPainterPath outline = stadium(whole);
        p.setClipPath(outline);
        const bool selected = m_group->m_current == m_index;
        p.fillRect(rect(), selected ? color(Role::Ink) : color(Role::Card));
        const QColor fg = selected ? color(Role::Background) : color(Role::Ink);
        if (const qreal o = stateOpacity(); o > 0)
            p.fillRect(rect(), withAlpha(fg, o));
        // The fill needed the stadium as its clip, but that clip would also cut off the outer half
        // of the outline's stroke. It is replaced by the segment's rectangle before the outline is
        // drawn.
        p.setClipping(false);
        p.setPen(QPen(color(Role::Line), 1));
        p.setBrush(Qt::NoBrush);
        p.setClipRect(rect());
        p.drawPath(outline);
        // Each segment but the first draws the divider at its left edge, so a boundary gets one
        // line and not two.
        if (m_index > 0)
            p.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));
        p.setClipping(false);
        TextStyle s = labelStyle();
        s.color = fg;
        const qreal inset = m_group->m_style.textInset;
        TextLayout::paint(p, text(), s, QRectF(rect()).adjusted(inset, 0, -inset, 0), 1, Qt::AlignCenter);
        // Drawn 3 pixels inside, because a widget cannot paint past its own edge onto its
        // neighbours. The member function still limits the ring to keyboard focus.
        if (hasFocus())
            paintFocusRing(p, stadium(QRectF(rect()).adjusted(3, 3, -3, -3)));
    }

private:
    SegmentedButton *m_group;
    int m_index;
};

SegmentedButton::SegmentedButton(const QStringList &labels, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto *s = new Segment(this, i, labels[i]);
        s->setChecked(i == 0);
        // A click toggles a checkable button before clicked is emitted, so clicking the selected
        // segment unchecks it; setCurrent() checks it again. `changed` must be read first because
        // setCurrent() overwrites m_current, and the signal comes last so that listeners find the
        // new state in place.
        connect(s, &QAbstractButton::clicked, this, [this, i] {
            const bool changed = i != m_current;
            setCurrent(i);
            if (changed)
                Q_EMIT currentChanged(i);
        });
        m_segments.append(s);
        row->addWidget(s, 1);
    }
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// Ignores an index outside the segments. It does not emit currentChanged: only a click that
// changes the selection does, so code that sets the selection gets no echo.
void SegmentedButton::setCurrent(int index)
{
    if (index < 0 || index >= m_segments.size())
        return;
    m_current = index;
    for (int i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setChecked(i == index);
    // Repaints the segments explicitly because their colours follow m_current and not the checked
    // flag.
    for (QAbstractButton *s : m_segments)
        s->update();
}

QAbstractButton *SegmentedButton::segment(int index) const
{
    return index >= 0 && index < m_segments.size() ? m_segments[index] : nullptr;
}

void SegmentedButton::setStyle(const SegmentedStyle &style)
{
    m_style = style;
    for (QAbstractButton *s : m_segments)
        s->updateGeometry();
    updateGeometry();
}

// Left empty because the segments cover the group and paint its fill, outline and dividers
// themselves.
void SegmentedButton::paintEvent(QPaintEvent *) {}

// ---- Chip

Chip::Chip(const QString &text, bool checkable, QWidget *parent) : Pressable(parent)
{
    setText(text);
    setCheckable(checkable);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setLeadingIcon(Icon icon)
{
    m_icon = icon;
    updateGeometry();
    update();
}

// An empty optional removes the dot and the width reserved for it.
void Chip::setDot(std::optional<Tint> color)
{
    m_dot = color;
    updateGeometry();
    update();
}

void Chip::setStyle(const ChipStyle &style)
{
    m_style = style;
    updateGeometry();
    update();
}

// Must reserve what paintEvent steps over: padding, then dot and gap, then icon and gap, then the
// label.
QSize Chip::sizeHint() const
{
    qreal w = TextLayout::naturalWidth(text(), m_style.label) + 2 * m_style.paddingX;
    if (m_icon != Icon::None)
        w += m_style.iconSize + m_style.iconGap;
    if (m_dot)
        w += m_style.dotDiameter + m_style.dotGap;
    return {int(std::ceil(w)), m_style.height};
}

void Chip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = stadium(r);
    // A chip that is not checkable keeps the card colours.
    const bool on = isCheckable() && isChecked();
    p.fillPath(shape, on ? color(Role::Ink) : color(Role::Card));
    const QColor fg = on ? color(Role::Background) : color(Role::Ink);
    if (const qreal o = stateOpacity(); o > 0)
        p.fillPath(shape, withAlpha(fg, o));
    p.setPen(QPen(on ? color(Role::Ink) : color(Role::Line), m_style.borderWidth));
    p.drawPath(shape);
    paintFocusRing(p, stadium(r.adjusted(-0.5, -0.5, 0.5, 0.5)));
    qreal x = r.left() + m_style.paddingX;
    if (m_dot) {
        const qreal radius = m_style.dotDiameter / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(m_dot->resolve());
        p.drawEllipse(QPointF(x + radius, r.center().y()), radius, radius);
        x += m_style.dotDiameter + m_style.dotGap;
    }
    if (m_icon != Icon::None) {
        const qreal size = m_style.iconSize;
        paintIcon(p, m_icon, QRectF(x, r.center().y() - size / 2, size, size), fg, on);
        x += size + m_style.iconGap;
    }
    TextStyle s = m_style.label;
    s.color = fg;
    TextLayout::paint(p, text(), s, QRectF(x, r.top(), r.right() - x, r.height()), 1, Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- Switch

Switch::Switch(const QString &accessibleName, QWidget *parent) : Pressable(parent)
{
    setAccessibleName(accessibleName);
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_move = new QVariantAnimation(this);
    m_move->setDuration(140);
    // OutCubic does not overshoot, so m_pos stays between 0 and 1. The colour mix and the thumb
    // position in paintEvent rely on that range.
    m_move->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_move, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pos = v.toReal();
        update();
    });
    // Listens to toggled and not clicked, so the thumb also follows setChecked() calls from code.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        m_move->stop();
        // A hidden switch jumps straight to its end position, so it does not slide when it is
        // shown later.
        if (!isVisible()) {
            m_pos = on ? 1 : 0;
            update();
            return;
        }
        // Starts from the current position, so a toggle during a slide turns back without a jump:
        // switched off at 0.6, it runs from 0.6 to 0. The end values are written as doubles
        // because QVariantAnimation interpolates only between values of the same type.
        m_move->setStartValue(m_pos);
        m_move->setEndValue(on ? 1.0 : 0.0);
        m_move->start();
    });
}

void Switch::setStyle(const SwitchStyle &style)
{
    m_style = style;
    updateGeometry();
    update();
}

void Switch::paintEvent(QPaintEvent *)
{
    const SwitchStyle &st = m_style;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(QPointF(0, 0), QSizeF(st.track))
                             .translated((width() - st.track.width()) / 2.0, (height() - st.track.height()) / 2.0);
    // Linear mix of each channel, alpha included: from 0.2 to 0.6 at t = 0.25 gives 0.3.
    const auto mixc = [](const QColor &a, const QColor &b, qreal t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    };
    const qreal t = m_pos;
    QColor fill = mixc(color(Role::Raised), color(Role::Accent), t);
    QColor outline = mixc(color(Role::Line), color(Role::Accent), t);
    QColor thumb = mixc(color(Role::Muted), st.thumbOnColor.resolve(), t);
    if (!isEnabled()) {
        fill = withAlpha(fill, 0.4);
        outline = withAlpha(outline, 0.4);
        thumb = withAlpha(thumb, 0.6);
    }
    const QPainterPath shape = stadium(track.adjusted(1, 1, -1, -1));
    p.fillPath(shape, fill);
    p.setPen(QPen(outline, st.outlineWidth));
    p.drawPath(shape);
    // The diameter grows or shrinks with the slide; while pressed, the pressed diameter replaces
    // it at either end.
    const qreal d = (isDown() ? st.thumbPressed : st.thumbOff + (st.thumbOn - st.thumbOff) * t);
    // The centre travels between thumbInset from the left and thumbInset from the right. For a
    // track 52 wide with an inset of 16, it lies 16, 26 and 36 from the track's left at t = 0, 0.5
    // and 1.
    const qreal cx = track.left() + st.thumbInset + t * (track.width() - 2 * st.thumbInset);
    const QPointF c(cx, track.center().y());
    // The halo is painted before the thumb so that it lies beneath it, and changes colour halfway
    // through the slide.
    if (const qreal o = stateOpacity(); o > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(t > 0.5 ? color(Role::Accent) : color(Role::Ink), o));
        p.drawEllipse(c, st.haloRadius, st.haloRadius);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(thumb);
    p.drawEllipse(c, d / 2, d / 2);
    paintFocusRing(p, stadium(track.adjusted(-2, -2, 2, 2)));
}

// ---- ExpandButton

ExpandButton::ExpandButton(bool expanded, QWidget *parent) : Pressable(parent), m_expanded(expanded)
{
    setText(expanded ? QStringLiteral("Fermer") : QStringLiteral("Agrandir"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// setText() also requests the new layout and the repaint, which covers the close icon that the
// expanded state adds.
void ExpandButton::setExpanded(bool expanded)
{
    m_expanded = expanded;
    setText(expanded ? QStringLiteral("Fermer") : QStringLiteral("Agrandir"));
}

void ExpandButton::setStyle(const ExpandButtonStyle &style)
{
    m_style = style;
    updateGeometry();
    update();
}

QSize ExpandButton::sizeHint() const
{
    const TextStyle &s = m_style.label;
    qreal w = TextLayout::naturalWidth(text(), s) + 2 * m_style.paddingX;
    if (m_expanded)
        w += m_style.iconSize + m_style.iconGap;
    // 1 of border each side.
    return {int(std::ceil(w)) + 2, int(std::ceil(s.lineSpacing())) + 2 * m_style.paddingY + 2};
}

void ExpandButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on whole pixels, so its straight edges stay
    // sharp under antialiasing.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = stadium(r);
    if (const qreal o = stateOpacity(); o > 0)
        p.fillPath(shape, withAlpha(color(Role::Ink), o));
    p.setPen(QPen(color(Role::Line), 1));
    p.drawPath(shape);
    paintFocusRing(p, shape);
    qreal x = r.left() + m_style.paddingX;
    if (m_expanded) {
        const qreal size = m_style.iconSize;
        paintIcon(p, Icon::Close, QRectF(x, r.center().y() - size / 2, size, size), color(Role::Ink));
        x += size + m_style.iconGap;
    }
    TextLayout::paint(p, text(), m_style.label, QRectF(x, r.top(), r.right() - x, r.height()), 1,
                      Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace Ost
