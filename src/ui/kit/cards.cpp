/*
 * Paints and lays out the cards, badges, text figures, rows and expander of the interface. Setters
 * store a value, then call update() where only pixels change and updateGeometry() too where a
 * painted piece's size hint depends on it; colours are resolved from their Tint while painting.
 * Card and ListTile become clickable through their style's pressable flag, and mouse and keyboard
 * input then both end in activate(), which emits clicked(). Composite pieces fill a box layout in
 * a fixed order and their setStyle() finds the spacers again by index, so a constructor and its
 * setStyle() have to be changed together.
 */
#include "ui/kit/cards.h"

#include <functional>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCache>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

#include "base/lang.h"
#include "incidents/incident_routes.h"
#include "ui/kit/accessible.h"
#include "ui/kit/buttons.h"
#include "ui/kit/paint.h"

namespace Ost {

// ---- Card

Card::Card(QWidget *parent, QMargins padding) : QWidget(parent)
{
    // Subclasses put their content in this layout. Its own spacing is zero, so the gaps between
    // pieces are separate spacer items that a style change can resize one at a time.
    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(padding);
    m_body->setSpacing(0);
    setAttribute(Qt::WA_Hover);
}

// The style decides whether the card is interactive: pressable sets the cursor, the focus policy
// and m_clickable, which painting and the event handlers test. Keep these together, or a card that
// ignores its keys could still take the focus. The layout margins are not touched here, so the
// padding given to the constructor stays.
void Card::setStyle(const CardStyle &style)
{
    m_style = style;
    const bool clickable = style.pressable;
    m_clickable = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

// Tells paintEvent whether a flat rectangle of the fill colour gives the same pixels as the full
// drawing. A false answer costs only a full repaint, while a wrong true would put square pixels
// over a corner, the border or a state layer, so close cases return false.
bool Card::plainAt(const QRect &area) const
{
    // Hover, press and focus count only on a clickable card, because paintEvent draws nothing for
    // them on a plain one.
    if (area.isEmpty() || (m_clickable && (m_hover || m_pressed || hasFocus())))
        return false;
    if (m_style.fill.resolve().alpha() != 255)
        return false;
    const QRectF a(area);
    // The extra pixel keeps the area off the antialiased inner side of the border: a 1-px border
    // gives an edge of 2, no border an edge of 1.
    const qreal edge = (m_style.border ? m_style.borderWidth : 0) + 1;
    if (!QRectF(rect()).adjusted(edge, edge, -edge, -edge).contains(a))
        return false;
    // Near a corner, the area's outer point stays a pixel and a half inside the arc (and the
    // border drawn on it).
    const qreal r = m_style.radius;
    // This has to stay the same rectangle that paintEvent rounds, or the corner test would measure
    // from the wrong arc.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Both arrays run top left, top right, bottom left, bottom right. The loop relies on it: an
    // even index is a left corner, and an index below 2 is a top one.
    const QPointF centres[] = {box.topLeft() + QPointF(r, r), box.topRight() + QPointF(-r, r),
                               box.bottomLeft() + QPointF(r, -r), box.bottomRight() + QPointF(-r, -r)};
    const QPointF outer[] = {a.topLeft(), a.topRight(), a.bottomLeft(), a.bottomRight()};
    for (int i = 0; i < 4; ++i) {
        // Only a point beyond the arc's centre on both axes lies in the corner square. With radius
        // 12 the top left centre is (12.5, 12.5) and the limit 10.5: an area starting at (4, 4) is
        // about 12.0 away and is refused, one starting at (6, 6) is about 9.2 away and passes.
        const QPointF d = outer[i] - centres[i];
        const bool inCorner = (i % 2 == 0 ? d.x() < 0 : d.x() > 0) && (i < 2 ? d.y() < 0 : d.y() > 0);
        if (inCorner && std::hypot(d.x(), d.y()) > r - 1.5)
            return false;
    }
    return true;
}

void Card::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // A child repainting (a figure, a dot, a row) dirties only the card's plain fill: filling
    // those pixels gives what the whole shape would, without rasterizing the card again.
    if (plainAt(event->region().boundingRect())) {
        const QColor fill = m_style.fill.resolve();
        for (const QRect &r : event->region())
            p.fillRect(r, fill);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres a 1-px pen on the outermost row of pixels, so the border is
    // crisp and not cut off by the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, m_style.radius, m_style.radius);
    p.fillPath(shape, m_style.fill.resolve());
    // The state layer goes over the fill but under the border, so hovering does not tint the line.
    // Pressed wins over hovered.
    if (m_clickable && (m_hover || m_pressed))
        p.fillPath(shape, withAlpha(color(Role::Ink), m_pressed ? m_style.pressOpacity : m_style.hoverOpacity));
    if (m_style.border) {
        p.setPen(QPen(m_style.border->resolve(), m_style.borderWidth));
        p.drawPath(shape);
    }
    if (m_clickable && hasFocus())
        paintFocusRing(p, shape);
}

void Card::activate()
{
    if (m_clickable)
        Q_EMIT clicked();
}

void Card::mousePressEvent(QMouseEvent *e)
{
    if (m_clickable) {
        m_pressed = true;
        update();
    }
    QWidget::mousePressEvent(e);
}

// A click needs both a press that is still held in m_pressed and a release inside the card;
// dragging off before letting go cancels it. The flag is copied and cleared first, so code run by
// clicked() already finds the card at rest.
void Card::mouseReleaseEvent(QMouseEvent *e)
{
    const bool was = m_pressed;
    m_pressed = false;
    update();
    // The base handler still runs after clicked() has been emitted, so a slot that removes this
    // card must use deleteLater() and not delete it directly.
    if (m_clickable && was && rect().contains(e->position().toPoint()))
        activate();
    QWidget::mouseReleaseEvent(e);
}

namespace {

// Enter, Return and Space press a clickable card or row; arrows move to its neighbours.
bool pressOrMoveByKey(QWidget *widget, QKeyEvent *e, bool clickable, const std::function<void()> &activate)
{
    // A false result tells the caller to hand the key to QWidget, which lets it travel on to the
    // parent; true means it is used up.
    if (!clickable)
        return false;
    if (isActivationKey(e) || e->key() == Qt::Key_Space) {
        // Holding the key down activates once. The repeats are still consumed, so they do not
        // reach a parent that might react to them.
        if (!e->isAutoRepeat())
            activate();
        return true;
    }
    return moveFocusByArrow(widget, e);
}

}  // namespace

void Card::keyPressEvent(QKeyEvent *e)
{
    if (!pressOrMoveByKey(this, e, m_clickable, [this] { activate(); }))
        QWidget::keyPressEvent(e);
}

void Card::enterEvent(QEnterEvent *e)
{
    m_hover = true;
    update();
    QWidget::enterEvent(e);
}

// Leaving also drops the press, so a release that arrives afterwards does not activate the card.
void Card::leaveEvent(QEvent *e)
{
    m_hover = false;
    m_pressed = false;
    update();
    QWidget::leaveEvent(e);
}

// ---- Dot, ProductDot

Dot::Dot(Tint color, int diameter, QWidget *parent) : QWidget(parent), m_color(color), m_diameter(diameter)
{
    // The size is fixed here once; later calls change only the colour, so they need a repaint but
    // no new layout.
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
}

void Dot::setColor(Tint color)
{
    m_color = color;
    update();
}

void Dot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color.resolve());
    p.drawEllipse(QRectF(rect()));
}

ProductDot::ProductDot(bool cloud, QWidget *parent) : Dot(cloud ? Signal::blue : Signal::red, 8, parent) {}

// ---- Logo

namespace {
// One style serves both sizeHint() and paintEvent(), so the measured and the drawn text agree. The
// letter spacing grows with the size: at size 20 it is -0.8 px, at size 50 it is -2 px.
TextStyle logoStyle(qreal size)
{
    TextStyle s;
    s.family = textFamily;
    s.size = size;
    s.weight = 600;
    s.letterSpacing = -0.04 * size;
    s.lineHeight = 1.15;
    return s;
}
const QString logoName = QStringLiteral("Dunmarel");
}  // namespace

Logo::Logo(qreal size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setAccessibleName(logoName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Measures the name together with its full stop, although they are painted separately. Rounding up
// and adding a pixel leaves room for fractional glyph widths.
QSize Logo::sizeHint() const
{
    const TextStyle s = logoStyle(m_size);
    return {int(std::ceil(TextLayout::naturalWidth(logoName + QLatin1Char('.'), s))) + 1,
            int(std::ceil(s.lineSpacing()))};
}

void Logo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle s = logoStyle(m_size);
    // The width of the name alone is where the full stop starts, which lets it have its own colour
    // while still following the last letter.
    const qreal w = TextLayout::naturalWidth(logoName, s);
    TextLayout::paint(p, logoName, s, rect(), 1, Qt::AlignLeft | Qt::AlignVCenter);
    TextLayout::paint(p, QStringLiteral("."), s.withColor(Signal::red), QRectF(w, 0, width() - w, height()), 1,
                      Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- Pill, CountBadge

namespace {

// A translucent fill of many edge pixels is blended by the raster engine on its worker threads,
// and for a badge that hand-over costs far more than the blending itself. Drawn once into a
// picture and copied, the pixels are the same (the same source-over arithmetic) and the copy
// is blended on the spot. Shared by the badges of one size and colour.
struct TintKey {
    // Size, pixel ratio and colour (with its alpha) are all that the picture depends on. Anything
    // else that comes to affect the drawing has to join this key and the hash below, or badges
    // would share a wrong picture.
    QSize size;
    int dpr;
    QRgb fill;
    friend bool operator==(const TintKey &, const TintKey &) = default;
};

size_t qHash(const TintKey &k, size_t seed = 0) { return qHashMulti(seed, k.size.width(), k.size.height(), k.dpr, k.fill); }

// Returns the cached picture, drawing it on first use, or a null pixmap if it is empty or too
// large. The cache owns the pixmap and a later insertion may evict it, so use the reference at
// once and do not store it. QPixmap and the unlocked cache tie this to the GUI thread.
const QPixmap &tintedStadium(QSize size, int dpr, const QColor &fill)
{
    // The cost of an entry is its area in device pixels. A 60 x 20 badge costs 1200 at ratio 1, so
    // 13 of them fit in 16384; at ratio 2 it costs 4800 and only three fit.
    static QCache<TintKey, QPixmap> cache(16 * 1024);  // in device pixels: a dozen badges
    const TintKey key{size, dpr, fill.rgba()};
    if (const QPixmap *found = cache.object(key))
        return *found;
    const QSize pixels = size * dpr;
    static const QPixmap none;  // too large to keep: the caller fills it directly
    // QCache deletes an object that costs more than its limit instead of keeping it. Refusing such
    // sizes here guarantees that the lookup after insert() finds the picture. The product is taken
    // in 64 bits so that a huge size cannot overflow and slip through.
    if (pixels.isEmpty() || qint64(pixels.width()) * pixels.height() > cache.maxCost())
        return none;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set on the image, the painter below works in logical pixels and the pixmap
    // later draws at the badge's logical size.
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is moved from; an image must not be
        // given away while it is being painted on.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The same half-pixel inset as in Pill::paintEvent, so the picture and the direct drawing
        // have the same outline.
        p.fillPath(stadium(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5)), fill);
    }
    cache.insert(key, new QPixmap(QPixmap::fromImage(std::move(image))), pixels.width() * pixels.height());
    return *cache.object(key);
}

}  // namespace

Pill::Pill(const QString &text, Tint color, QWidget *parent) : QWidget(parent), m_text(text), m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// An unchanged text returns early, which spares a layout pass and a name change notice when the
// same value is set repeatedly.
void Pill::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
    notifyNameChanged(this);
}

void Pill::setColor(Tint color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void Pill::setLook(Look look)
{
    m_look = look;
    update();
}

void Pill::setStyle(const PillStyle &style)
{
    m_style = style;
    updateGeometry();
    update();
}

// Measures the upper-case text because that is what paintEvent draws; measuring it as given would
// make the pill too narrow.
QSize Pill::sizeHint() const
{
    const TextStyle &s = m_style.label;
    return {int(std::ceil(TextLayout::naturalWidth(m_text.toUpper(), s))) + 2 * m_style.paddingX,
            int(std::ceil(s.lineSpacing())) + 2 * m_style.paddingY};
}

// The tint, the outline and the text all come from one colour; only the filled look changes the
// text to the background colour, so that it shows on the solid fill.
void Pill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor c = m_color.resolve();
    TextStyle s = m_style.label;
    s.color = c;
    switch (m_look) {
    case Look::Tinted: {
        const QColor tint = withAlpha(c, m_style.tintOpacity);
        // The picture lands on whole device pixels only under no transform and a whole ratio.
        const qreal dpr = p.device() ? p.device()->devicePixelRatio() : 1;
        const QPixmap *picture = nullptr;
        // A ratio of 2 can use the picture, a ratio of 1.5 cannot and is filled directly, as is an
        // opaque tint, which needs no blending.
        if (tint.alpha() < 255 && p.worldTransform().isIdentity() && dpr == std::round(dpr))
            picture = &tintedStadium(size(), int(dpr), tint);
        // A null picture means the pill was empty or too large to cache, so the shape is filled
        // directly.
        if (picture && !picture->isNull())
            p.drawPixmap(0, 0, *picture);
        else
            p.fillPath(stadium(r), tint);
        break;
    }
    case Look::Filled:
        p.fillPath(stadium(r), c);
        s.color = Role::Background;
        break;
    case Look::Outlined:
        p.setPen(QPen(c, m_style.borderWidth));
        p.drawPath(stadium(r));
        break;
    }
    // The letter spacing trails the last character: centre what is visible.
    const qreal pad = m_style.paddingX;
    // Both edges move right by half the letter spacing, so the width stays the same. With padding
    // 8 and spacing 1 the text box runs from 8.5 to 7.5 px before the right edge, which makes up
    // for the blank pixel after the last letter.
    TextLayout::paint(p, m_text.toUpper(), s, QRectF(rect()).adjusted(pad + s.letterSpacing / 2, 0, -pad + s.letterSpacing / 2, 0), 1,
                      Qt::AlignCenter);
}

CountBadge::CountBadge(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CountBadge::setText(const QString &text)
{
    m_text = text;
    updateGeometry();
    update();
    notifyNameChanged(this);
}

void CountBadge::setColor(Tint color)
{
    m_color = color;
    update();
}

void CountBadge::setStyle(const CountBadgeStyle &style)
{
    m_style = style;
    updateGeometry();
    update();
}

// The minimum width keeps short counts from becoming a sliver. With padding 5 and a minimum of 20,
// a text 6.3 px wide gives 7 + 10 = 17 and is widened to 20, while one of 19.2 px gives 30.
QSize CountBadge::sizeHint() const
{
    const int w = int(std::ceil(TextLayout::naturalWidth(m_text, m_style.label))) + 2 * m_style.paddingX;
    return {std::max(w, m_style.minWidth), m_style.height};
}

void CountBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(stadium(QRectF(rect())), m_color.resolve());
    TextLayout::paint(p, m_text, m_style.label, rect(), 1, Qt::AlignCenter);
}

// ---- Eyebrow

Eyebrow::Eyebrow(const QString &text, QWidget *trailing, QWidget *parent) : QWidget(parent)
{
    // The text takes all the spare width, which pushes the optional trailing widget to the right
    // end. The row takes that widget over as a child.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new Dot(Signal::orange, 7), 0, Qt::AlignVCenter);
    row->addSpacing(10);
    m_text = new Text(text.toUpper(), label(), this);
    m_text->setAccessibleName(text);  // read as written, not spelled out in capitals
    m_text->setMaxLines(1);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignVCenter);
}

// Both forms have to be set together: the name as written for screen readers, the capitals for
// display.
void Eyebrow::setText(const QString &text)
{
    m_text->setAccessibleName(text);
    m_text->setText(text.toUpper());
}

// ---- SeverityChip

QColor severityChipColor(const QString &severity)
{
    // The match is exact and case-sensitive. Anything else, an empty string or "Major" included,
    // gets violet, so an unknown severity still shows and stands apart from the three known ones.
    if (severity == QLatin1String("major"))
        return QColor::fromRgba(Signal::red);
    if (severity == QLatin1String("significant"))
        return QColor::fromRgba(Signal::amber);
    if (severity == QLatin1String("minor"))
        return QColor::fromRgba(Signal::neutral);
    return QColor::fromRgba(Signal::violet);
}

SeverityChip::SeverityChip(const QString &severity, QWidget *parent)
    : Text(severityChipText(severity), label(severityChipColor(severity), 10.5), parent)
{
    setMaxLines(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SeverityChip::setSeverity(const QString &severity)
{
    // Text and colour derive from the same severity, as in the constructor; setting only one would
    // leave them contradicting each other.
    setText(severityChipText(severity));
    setColor(severityChipColor(severity));
}

// ---- Stat

Stat::Stat(const QString &label, const QString &value, Tint color, std::optional<QString> note, QWidget *parent)
    : Card(parent, StatStyle::standard().padding)
{
    // The layout items are label (0), gap (1), value (2), gap (3), note (4) and stretch (5).
    // setNote() and setStyle() reach the gaps as items 1 and 3, so a piece inserted before them
    // shifts those indexes.
    const StatStyle &st = m_statStyle;
    m_label = new Text(label.toUpper(), st.label, this);
    m_label->setAccessibleName(label);
    m_label->setMaxLines(1);
    m_value = new Text(value, figure(color, st.valueSize), this);
    m_value->setFitWidth(true);
    // Ignoring the width hint keeps a long value from widening the card. The minimum height is
    // that of a line at the full figure size, so neighbouring cards keep their rows level.
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_value->setMinimumHeight(int(std::ceil(figure(std::nullopt, st.valueSize).lineSpacing())));
    m_note = new Text(note.value_or(QString()), st.note, this);
    m_note->setMaxLines(st.noteMaxLines);
    body()->addWidget(m_label);
    body()->addSpacing(st.labelGap);
    body()->addWidget(m_value);
    body()->addSpacing(st.noteGap);
    body()->addWidget(m_note);
    body()->addStretch(1);
    // Runs after the layout is filled because it looks up the gap above the note, which does not
    // exist earlier.
    setNote(note);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The new tile belongs to the parent; with a null parent the caller has to take ownership.
Tile *Stat::tile(const QString &label, qint64 value, Tint color, QWidget *parent)
{
    return new Tile(label, value, color, parent);
}

Tile::Tile(const QString &label, qint64 value, Tint color, QWidget *parent)
    : Stat(label, fmt(value), color, std::nullopt, parent)
{
}

void Stat::setValue(const QString &value) { m_value->setText(value); }

void Stat::setValue(qint64 value) { m_value->setText(fmt(value)); }

void Stat::setColor(Tint color) { m_value->setColor(color); }

// No value and an empty string differ: without a value the note is hidden and its gap collapses to
// zero, while an empty string keeps the note's place in the layout.
void Stat::setNote(std::optional<QString> note)
{
    m_note->setText(note.value_or(QString()));
    m_note->setVisible(note.has_value());
    // The space above the note only goes with a note.
    if (QLayoutItem *space = body()->itemAt(3); space && space->spacerItem())
        space->spacerItem()->changeSize(0, note ? m_statStyle.noteGap : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A layout does not notice changeSize() on a spacer by itself; it has to be invalidated to use
    // the new size.
    body()->invalidate();
}

void Stat::setStyle(const StatStyle &style)
{
    m_statStyle = style;
    body()->setContentsMargins(style.padding);
    m_label->setStyle(style.label);
    // The new figure style takes over the colour now in use, so a style change does not undo
    // setColor().
    TextStyle value = figure(m_value->style().color, style.valueSize);
    m_value->setStyle(value);
    m_value->setMinimumHeight(int(std::ceil(value.lineSpacing())));
    m_note->setStyle(style.note);
    m_note->setMaxLines(style.noteMaxLines);
    if (QLayoutItem *space = body()->itemAt(1); space && space->spacerItem())
        space->spacerItem()->changeSize(0, style.labelGap, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Passing the current note through setNote() applies the new gap and invalidates the layout,
    // which also makes the label gap changed above take effect. isHidden() is asked because
    // isVisible() is false for a shown note too as long as the window itself is not on screen.
    setNote(m_note->isHidden() ? std::nullopt : std::optional<QString>(m_note->text()));
}

// ---- Figure, Mini

Figure::Figure(const QString &label, const QString &value, Tint color, QWidget *parent) : QWidget(parent)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The parameter named label hides the style function of that name, hence the Ost:: qualifier.
    auto *l = new Text(label.toUpper(), Ost::label(std::nullopt, 10), this);
    l->setAccessibleName(label);
    l->setMaxLines(1);
    col->addWidget(l);
    col->addSpacing(4);
    m_value = new Text(value, figure(color, 20), this);
    m_value->setMaxLines(1);
    col->addWidget(m_value);
}

void Figure::setValue(const QString &value) { m_value->setText(value); }

Mini::Mini(const QString &label, const QString &value, std::optional<Tint> color, QWidget *parent) : QWidget(parent)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_value = new Text(value, figure(color.value_or(Tint(Role::Ink)), 24), this);
    // The value fits itself to the width it is given and, like the caption below, does not ask for
    // any, so several of these in a row can share the space evenly whatever their texts.
    m_value->setFitWidth(true);
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_value->setMinimumHeight(24);
    col->addWidget(m_value);
    col->addSpacing(6);
    auto *l = new Text(label.toUpper(), Ost::label(std::nullopt, 10), this);
    l->setAccessibleName(label);
    l->setMaxLines(1);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    col->addWidget(l);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Mini::setValue(const QString &value) { m_value->setText(value); }

// ---- Panel

Panel::Panel(const QString &title, QWidget *parent) : Card(parent, PanelStyle::standard().padding)
{
    // The head row is item 0 of the body and the gap below it item 1, which setStyle() depends on.
    // Pieces added later follow from item 2.
    m_head = new QHBoxLayout;
    m_head->setContentsMargins(0, 0, 0, 0);
    m_head->setSpacing(m_panelStyle.headSpacing);
    m_title = new Text(title.toUpper(), m_panelStyle.title, this);
    m_title->setAccessibleName(title);
    m_title->setMaxLines(1);
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_head->addWidget(m_title, 1, Qt::AlignVCenter);
    body()->addLayout(m_head);
    body()->addSpacing(m_panelStyle.titleGap);
}

void Panel::setStyle(const PanelStyle &style)
{
    m_panelStyle = style;
    body()->setContentsMargins(style.padding);
    m_head->setSpacing(style.headSpacing);
    m_title->setStyle(style.title);
    // Item 1 is the gap under the title; the cast check skips it if something other than a spacer
    // stands there.
    if (QLayoutItem *space = body()->itemAt(1); space && space->spacerItem())
        space->spacerItem()->changeSize(0, style.titleGap, QSizePolicy::Minimum, QSizePolicy::Fixed);
    body()->invalidate();
}

void Panel::addWidget(QWidget *piece, int stretch) { body()->addWidget(piece, stretch); }

void Panel::addLayout(QLayout *layout, int stretch) { body()->addLayout(layout, stretch); }

// The panel owns the trailing widget, so replacing it or passing null destroys the old one. Pass a
// different widget from the current one. deleteLater() lets the old widget trigger its own
// replacement from one of its signals, since it lives until control is back in the event loop.
void Panel::setTrailing(QWidget *trailing)
{
    if (m_trailing) {
        m_head->removeWidget(m_trailing);
        m_trailing->deleteLater();
    }
    m_trailing = trailing;
    if (trailing)
        m_head->addWidget(trailing, 0, Qt::AlignVCenter);
}

// ---- Divider

Divider::Divider(Qt::Orientation orientation, QWidget *parent) : QWidget(parent)
{
    // Only the thickness is fixed, at one pixel; the length follows the layout.
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), color(Role::Line));
}

// ---- ListTile, SwitchRow

ListTile::ListTile(const QString &title, const QString &subtitle, Icon leading, QWidget *parent) : QWidget(parent)
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(m_style.padding);
    m_row->setSpacing(m_style.spacing);
    // Without an icon no view is created and m_leading stays unset, so the texts start at the left
    // padding and setStyle() has to test the pointer.
    if (leading != Icon::None) {
        m_leading = new IconView(leading, Role::Muted, m_style.leadingIconSize, this);
        m_row->addWidget(m_leading, 0, Qt::AlignVCenter);
    }
    auto *texts = new QWidget(this);
    auto *col = new QVBoxLayout(texts);
    m_texts = col;
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(m_style.textGap);
    m_title = new Text(title, TextRole::BodyLarge, texts);
    m_title->setMaxLines(m_style.titleMaxLines);
    m_subtitle = new Text(subtitle, Ost::text(TextRole::BodyMedium).withColor(Role::Muted), texts);
    m_subtitle->setMaxLines(m_style.subtitleMaxLines);
    // A hidden subtitle takes no room and no gap in the column, which centres a lone title
    // vertically.
    m_subtitle->setVisible(!subtitle.isEmpty());
    col->addWidget(m_title);
    col->addWidget(m_subtitle);
    m_row->addWidget(texts, 1, Qt::AlignVCenter);
    // Wrapped texts make the row's height depend on its width, so the policy has to announce this
    // for layouts to ask. Maximum keeps the row from stretching beyond what its content needs.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(title);
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(m_style.minHeight);
}

// The row takes ownership: the previous widget is destroyed once the event loop runs again, and
// null just removes it.
void ListTile::setTrailing(QWidget *trailing)
{
    if (m_trailing) {
        m_row->removeWidget(m_trailing);
        m_trailing->deleteLater();
    }
    m_trailing = trailing;
    if (trailing)
        m_row->addWidget(trailing, 0, Qt::AlignVCenter);
}

void ListTile::setStyle(const ListTileStyle &style)
{
    m_style = style;
    m_row->setContentsMargins(style.padding);
    m_row->setSpacing(style.spacing);
    m_texts->setSpacing(style.textGap);
    if (m_leading)
        m_leading->setFixedSize(style.leadingIconSize, style.leadingIconSize);
    m_title->setMaxLines(style.titleMaxLines);
    m_subtitle->setMaxLines(style.subtitleMaxLines);
    setMinimumHeight(style.minHeight);
    // As on a card, pressable switches cursor, focus and activation together. This overwrites any
    // focus policy set earlier, so a caller that wants another one must set it after this call.
    const bool clickable = style.pressable;
    m_clickable = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
}

void ListTile::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void ListTile::paintEvent(QPaintEvent *)
{
    // At rest the row paints nothing, so the surface behind it shows through.
    if (!m_clickable || !(m_hover || hasFocus()))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QMarginsF &in = m_style.highlightInset;
    shape.addRoundedRect(QRectF(rect()).adjusted(in.left(), in.top(), -in.right(), -in.bottom()), m_style.highlightRadius,
                         m_style.highlightRadius);
    p.fillPath(shape, withAlpha(color(Role::Ink), m_style.highlightOpacity));
    if (hasFocus())
        paintFocusRing(p, shape);
}

void ListTile::activate()
{
    if (m_clickable)
        Q_EMIT clicked();
}

void ListTile::mouseReleaseEvent(QMouseEvent *e)
{
    // A release outside the row, after dragging off it, is dropped.
    if (m_clickable && rect().contains(e->position().toPoint()))
        activate();
    QWidget::mouseReleaseEvent(e);
}

void ListTile::keyPressEvent(QKeyEvent *e)
{
    if (!pressOrMoveByKey(this, e, m_clickable, [this] { activate(); }))
        QWidget::keyPressEvent(e);
}

void ListTile::enterEvent(QEnterEvent *e)
{
    m_hover = true;
    update();
    QWidget::enterEvent(e);
}

void ListTile::leaveEvent(QEvent *e)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(e);
}

// The whole row acts as one switch. A click on the row clicks the switch, and the switch's toggled
// signal is passed on as the row's own, so the state lives only in the switch.
SwitchRow::SwitchRow(const QString &title, const QString &subtitle, QWidget *parent)
    : ListTile(title, subtitle, Icon::None, parent)
{
    m_switch = new Switch(title, this);
    setTrailing(m_switch);
    setStyle(ListTileStyle::clickable());
    // Has to follow setStyle(), which gives a pressable row the focus. Otherwise Tab would stop
    // twice, on the row and on its switch.
    setFocusPolicy(Qt::NoFocus);  // the switch takes the focus
    connect(this, &ListTile::clicked, m_switch, &QAbstractButton::click);
    connect(m_switch, &QAbstractButton::toggled, this, &SwitchRow::toggled);
}

bool SwitchRow::isChecked() const { return m_switch->isChecked(); }

// Emits toggled() when the state really changes, just as a user's click does; setting the present
// value again is silent.
void SwitchRow::setChecked(bool on) { m_switch->setChecked(on); }

// ---- Expander

namespace {
// The clickable title line of an Expander. Its checked state is the expanded state, so hover,
// keyboard handling and toggling come from Pressable and QAbstractButton, and only size and
// drawing are added.
class ExpanderHeader : public Pressable {
public:
    ExpanderHeader(const QString &title, const ExpanderStyle &style, QWidget *parent) : Pressable(parent), m_style(style)
    {
        setText(title);
        setCheckable(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // The text is inset by paddingX on the left and by chevronRoom on the right, the same two
        // amounts that paintEvent cuts from its text box.
        const int room = int(std::ceil(m_style.paddingX + m_style.chevronRoom));
        return {int(std::ceil(TextLayout::naturalWidth(text(), m_style.title))) + room, m_style.height};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const qreal inY = m_style.highlightInsetY;
        shape.addRoundedRect(QRectF(rect()).adjusted(0, inY, 0, -inY), m_style.highlightRadius, m_style.highlightRadius);
        // The style scales the shared opacity: a stateScale of 0.5 would turn the 0.08 of hovering
        // into 0.04.
        if (const qreal o = stateOpacity(); o > 0)
            p.fillPath(shape, withAlpha(color(Role::Ink), o * m_style.stateScale));
        paintFocusRing(p, shape);
        TextLayout::paint(p, text(), m_style.title, QRectF(rect()).adjusted(m_style.paddingX, 0, -m_style.chevronRoom, 0), 1,
                          Qt::AlignLeft | Qt::AlignVCenter);
        // Moves the origin to the chevron's centre so that the half turn spins it in place: a
        // chevronSize of 16 gives a box from -8 to 8. The painter stays transformed afterwards, so
        // anything in widget coordinates must be drawn before this.
        p.translate(width() - m_style.chevronCentre, height() / 2.0);
        p.rotate(isChecked() ? 180 : 0);
        const qreal half = m_style.chevronSize / 2;
        paintIcon(p, Icon::ChevronDown, QRectF(-half, -half, 2 * half, 2 * half), color(Role::Muted));
    }

public:
    void setStyle(const ExpanderStyle &style)
    {
        m_style = style;
        updateGeometry();
        update();
    }

private:
    ExpanderStyle m_style;
};
}  // namespace

Expander::Expander(const QString &title, QWidget *content, bool expanded, QWidget *parent)
    : QWidget(parent), m_content(content)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_header = new ExpanderHeader(title, ExpanderStyle::standard(), this);
    col->addWidget(m_header);
    // Taking the content over hides it, as setParent() does to a widget, so its visibility has to
    // be set afterwards. The content must not be null.
    content->setParent(this);
    col->addWidget(content);
    // The initial state is set before the signal is connected, so building an expander emits no
    // expandedChanged(); the content's visibility is therefore set by hand on the next line.
    m_header->setChecked(expanded);
    content->setVisible(expanded);
    connect(m_header, &QAbstractButton::toggled, this, [this](bool on) {
        m_content->setVisible(on);
        Q_EMIT expandedChanged(on);
    });
}

bool Expander::expanded() const { return m_header->isChecked(); }

// Goes through the header, so the chevron, the content and expandedChanged() follow as they do for
// a click. Setting the present state again does nothing.
void Expander::setExpanded(bool expanded) { m_header->setChecked(expanded); }

// The constructor creates the header as an ExpanderHeader, which is what makes this unchecked cast
// valid; a different header type would need this line changed too.
void Expander::setStyle(const ExpanderStyle &style) { static_cast<ExpanderHeader *>(m_header)->setStyle(style); }

}  // namespace Ost
