/*
 * Shows a model's rows in one widget: it computes where the rows lie, paints those that meet the
 * repainted area, and turns mouse and keys into a current row and activations. With Scroll::Own it
 * moves the rows by its scroll bar; with Scroll::Outer it is as tall as its content and an area
 * around it scrolls. The row count and heights are kept here, so reset() or insertAtTop() has to
 * follow a change in the model. Changes of geometry run relayout, fitHeight and updateRange in
 * that order, because the later steps use the positions computed by the first. Rows at rest can be
 * painted once into images, which later paints copy.
 */
#include "ui/kit/row_list.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace Ost {

namespace {

// Images of rows that left the view, kept to be drawn over by rows coming into it.
constexpr qsizetype spareImages = 16;

}  // namespace

// Not called while a fixed row height is set, so a model used that way can leave it out. Otherwise
// a height of 0 takes no room except the gap.
int RowModel::rowHeight(int, int) const { return 0; }

RowList::RowList(Scroll scroll, QWidget *parent) : QAbstractScrollArea(parent), m_scroll(scroll)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (scroll == Scroll::Outer) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Events reach the list at the viewport's coordinates, which are the list's own: the
    // viewport sits at its top left (no frame, no header).
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    // The images hold the old theme's colours, so they are dropped before the repaint.
    connect(&ThemeController::instance(), &ThemeController::changed, this, [this] {
        m_shown.clear();
        m_spares.clear();
        viewport()->update();
    });
    fitHeight();
}

RowList::~RowList() = default;

// A null model is accepted and shows no rows.
void RowList::setModel(RowModel *model)
{
    m_model = model;
    reset();
}

// A height above 0 replaces measuring with arithmetic; 0 or less goes back to asking the model.
void RowList::setFixedRowHeight(int height)
{
    m_fixedHeight = std::max(0, height);
    relayout(true);
    fitHeight();
    updateRange();
    viewport()->update();
}

void RowList::setRowGap(int gap, std::optional<Tint> divider)
{
    m_gap = std::max(0, gap);
    m_divider = divider;
    // Forced, since the stored tops include the gap and a plain relayout would keep them while the
    // count and width stay the same.
    relayout(true);
    fitHeight();
    updateRange();
    viewport()->update();
}

// 0 or less means no limit. The relayout is not forced: rows are measured again only when their
// width changed and the model's heights depend on it.
void RowList::setMaxRowWidth(int width)
{
    m_maxWidth = std::max(0, width);
    relayout();
    fitHeight();
    updateRange();
    viewport()->update();
}

void RowList::setBackground(std::optional<Tint> fill)
{
    m_background = fill;
    // Everything is painted, the rows and what is around them: nothing under needs it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, fill.has_value());
    // These images were filled with the old background. The spares can stay, because they are
    // filled anew before use.
    m_shown.clear();
    viewport()->update();
}

void RowList::setRowImages(bool on)
{
    m_images = on;
    m_shown.clear();
    m_spares.clear();
    // Keys are numbers that are not handed out twice. They stay with a row when its index shifts,
    // so its image can still be found after rows are inserted above it.
    m_keys.clear();
    if (on) {
        m_keys.reserve(m_count);
        for (int i = 0; i < m_count; ++i)
            m_keys.append(++m_lastKey);
    }
    viewport()->update();
}

// Takes the model as entirely new: count, heights and image keys are renewed. Hover and press are
// forgotten, as the old indexes may now mean other rows.
void RowList::reset()
{
    m_count = m_model ? std::max(0, m_model->rowCount()) : 0;
    if (m_images) {
        m_keys.clear();
        m_keys.reserve(m_count);
        for (int i = 0; i < m_count; ++i)
            m_keys.append(++m_lastKey);
        m_shown.clear();
    }
    relayout(true);
    // With five rows a current row of 7 becomes 4, and -1 becomes 0, so a list that has rows has a
    // current one after this. The change is made without currentChanged.
    m_current = m_count == 0 ? -1 : std::clamp(m_current, 0, m_count - 1);
    m_hover = m_pressed = -1;
    // Only rows that open invite the pointer.
    viewport()->setMouseTracking(opens());
    if (opens())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    fitHeight();
    updateRange();
    viewport()->update();
    notifyReorder();
}

// Call it after the model has taken in the rows. The current, hovered and pressed rows keep
// pointing at the same content, and the view stays on what it showed. The model may drop rows at
// its end in the same step: with 100 rows before, 5 added and still 100 now, the first 95 old rows
// are carried over.
void RowList::insertAtTop(int added)
{
    const int before = m_count;
    const int now = m_model ? std::max(0, m_model->rowCount()) : 0;
    added = std::clamp(added, 0, now);
    if (before == 0 || added == now) {
        reset();
        return;
    }
    // Read before updateRange, which can change the bar's value when the range shrinks.
    const int wasOffset = offset();
    m_count = now;
    if (m_images) {
        QList<quint64> keys;
        keys.reserve(now);
        for (int i = 0; i < added; ++i)
            keys.append(++m_lastKey);
        for (int i = 0; i < now - added && i < m_keys.size(); ++i)
            keys.append(m_keys[i]);
        m_keys = std::move(keys);
    }
    if (m_fixedHeight > 0) {
        // Nothing to measure.
    } else if (m_heights.size() == before && (m_measuredWidth == rowWidth() || !m_model->heightFollowsWidth())) {
        // The rows after the new ones keep their heights: a batch costs the measure of its rows.
        measureFrom(added, m_heights.mid(0, now - added));
    } else {
        relayout(true);
    }
    // -1 stays -1. A row that fell off the end becomes the last one.
    const auto shift = [&](int &row) {
        if (row >= 0)
            row = std::min(row + added, now - 1);
    };
    shift(m_current);
    shift(m_hover);
    shift(m_pressed);
    fitHeight();
    updateRange();
    // A list at the very top stays there and shows the new rows. Otherwise it moves on by the room
    // they take: three new rows of 40 without a gap turn an offset of 100 into 220, and the rows
    // in view do not jump.
    if (m_scroll == Scroll::Own && wasOffset > 0)
        verticalScrollBar()->setValue(wasOffset + rowTop(added));
    viewport()->update();
    notifyReorder();
}

int RowList::rowWidth() const
{
    const int w = viewport()->width();
    return m_maxWidth > 0 ? std::min(m_maxWidth, w) : w;
}

// Centres the column of rows: a viewport of 1000 with rows limited to 720 gives 140.
int RowList::rowLeft() const { return (viewport()->width() - rowWidth()) / 2; }

int RowList::rowHeightOf(int row) const
{
    if (m_fixedHeight > 0)
        return m_fixedHeight;
    return row >= 0 && row < m_heights.size() ? m_heights[row] : 0;
}

int RowList::offset() const { return m_scroll == Scroll::Own ? verticalScrollBar()->value() : 0; }

// Brings the stored heights and tops up to date, and skips the measuring when nothing they depend
// on has changed. With a fixed height, or without a model, both lists stay empty and rowTop and
// rowHeightOf do without them.
void RowList::relayout(bool force)
{
    if (m_fixedHeight > 0 || !m_model) {
        m_heights.clear();
        m_tops.clear();
        m_measuredWidth = rowWidth();
        return;
    }
    const bool measured = m_heights.size() == m_count;
    if (!force && measured && (rowWidth() == m_measuredWidth || !m_model->heightFollowsWidth()))
        return;
    measureFrom(m_count, {});
}

// Rows before `fresh` are measured, the rest take `kept` in order.
void RowList::measureFrom(int fresh, const QList<int> &kept)
{
    const int width = rowWidth();
    m_measuredWidth = width;
    m_heights.resize(m_count);
    // One entry more than there are rows: the last is the end of the content, its final gap
    // included.
    m_tops.resize(m_count + 1);
    for (int i = 0; i < m_count; ++i) {
        // With fresh = 3, row 5 takes kept[2]. A row beyond the end of `kept` is measured.
        const int k = i - fresh;
        m_heights[i] = k >= 0 && k < kept.size() ? kept[k] : std::max(0, m_model->rowHeight(i, width));
    }
    // Heights 20 and 30 with a gap of 4 give the tops 0 and 24 and the end 58.
    int y = 0;
    for (int i = 0; i < m_count; ++i) {
        m_tops[i] = y;
        y += m_heights[i] + m_gap;
    }
    m_tops[m_count] = y;
}

// Takes m_count as well as a row, and then returns the end of the content with the last gap. Its
// answer is in content coordinates; callers subtract offset() to get to the viewport.
int RowList::rowTop(int row) const
{
    row = std::clamp(row, 0, m_count);
    if (m_fixedHeight > 0)
        return row * (m_fixedHeight + m_gap);
    return row < m_tops.size() ? m_tops[row] : 0;
}

// Dividers close every row, the last one's painted as background; plain gaps only separate.
int RowList::contentHeight() const { return m_count == 0 ? 0 : rowTop(m_count) - (m_divider ? 0 : m_gap); }

void RowList::fitHeight()
{
    if (m_scroll != Scroll::Outer)
        return;
    // Fixing the height can cause a resize, whose handler comes back here; the comparison ends
    // that round. The second test covers a height that fits by chance but is not fixed yet.
    if (height() != contentHeight() || minimumHeight() != maximumHeight())
        setFixedHeight(contentHeight());
    updateGeometry();
}

void RowList::updateRange()
{
    if (m_scroll != Scroll::Own)
        return;
    const int h = viewport()->height();
    // Content of 1000 in a view of 300 gives 0 to 700; content that fits gives an empty range.
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - h));
    verticalScrollBar()->setPageStep(h);
    verticalScrollBar()->setSingleStep(40);
}

// The row whose top is at or above `y`: a row owns the gap below it.
int RowList::rowAtContent(int y) const
{
    if (y < 0 || m_count == 0 || y >= rowTop(m_count))
        return -1;
    // With height 40 and gap 4, y = 90 gives 90 / 44 = row 2, and y = 43, inside the first gap,
    // still gives row 0.
    if (m_fixedHeight > 0)
        return std::min(m_count - 1, y / (m_fixedHeight + m_gap));
    // Finds the first top beyond `y` and steps back one row. With tops 0 and 24, y = 24 gives row
    // 1. Where empty rows share a top, the last of them is taken.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.begin() + m_count, y);
    return int(it - m_tops.begin()) - 1;
}

// `point` is in viewport coordinates. Beside the column of rows, above the first or past the last
// there is no row, and the answer is -1.
int RowList::rowAt(QPoint point) const
{
    const int left = rowLeft();
    if (point.x() < left || point.x() >= left + rowWidth())
        return -1;
    return rowAtContent(point.y() + offset());
}

QRect RowList::rowRect(int row) const
{
    if (row < 0 || row >= m_count)
        return {};
    return QRect(rowLeft(), rowTop(row) - offset(), rowWidth(), rowHeightOf(row)).translated(viewport()->pos());
}

// Hover and press show only while rows open. A press also stops showing when the pointer is
// dragged off its row, and the keyboard state needs the focus.
RowState RowList::stateOf(int row) const
{
    RowState s;
    s.hovered = row == m_hover && opens();
    s.pressed = row == m_pressed && m_pressInside && opens();
    s.current = row == m_current;
    s.focused = s.current && hasFocus();
    s.keyboard = s.focused && m_keyboard;
    return s;
}

// Accepts -1 and stale indexes, so callers can pass a previous row without checking it. rowRect is
// in the list's coordinates and is moved back to the viewport's here.
void RowList::updateRow(int row)
{
    if (row >= 0 && row < m_count)
        viewport()->update(rowRect(row).translated(-viewport()->pos()));
}

void RowList::setHover(int row)
{
    if (row == m_hover)
        return;
    updateRow(m_hover);
    m_hover = row;
    updateRow(m_hover);
}

QString RowList::accessibleRowName(int row) const
{
    return m_model && row >= 0 && row < m_count ? m_model->rowName(row) : QString();
}

bool RowList::accessibleRowsPressable() const { return opens(); }

void RowList::pressAccessibleRow(int row) { open(row); }

bool RowList::accessibleRowSelected(int row) const { return opens() && row == m_current; }

QSize RowList::sizeHint() const
{
    if (m_scroll == Scroll::Own)
        return QAbstractScrollArea::sizeHint();
    return {320, contentHeight()};
}

QSize RowList::minimumSizeHint() const
{
    if (m_scroll == Scroll::Own)
        return QAbstractScrollArea::minimumSizeHint();
    return {200, contentHeight()};
}

// Qt's scroll area asks for this rectangle when the focus moves into a child. Answering with the
// current row makes it scroll there and not to the list as a whole.
QVariant RowList::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle && m_current >= 0)
        return rowRect(m_current);
    return QAbstractScrollArea::inputMethodQuery(query);
}

// Ignores rows that do not exist. The row is scrolled into view even when it is already current;
// the signal is sent only on a change, after the scrolling, so its receivers find the final
// position.
void RowList::setCurrent(int row)
{
    if (row < 0 || row >= m_count)
        return;
    const int before = std::exchange(m_current, row);
    if (before != row) {
        updateRow(before);
        updateRow(row);
    }
    reveal(row);
    if (before != row) {
        Q_EMIT currentChanged(row);
        notifyFocus();
    }
}

void RowList::reveal(int row)
{
    if (row < 0 || row >= m_count)
        return;
    const int top = rowTop(row);
    const int h = rowHeightOf(row);
    // Scrolls no further than needed: with a view of 300 at offset 100, a row from 420 to 460
    // moves the offset to 460 - 300 = 160.
    if (m_scroll == Scroll::Own) {
        QScrollBar *bar = verticalScrollBar();
        if (top < bar->value())
            bar->setValue(top);
        else if (top + h > bar->value() + viewport()->height())
            bar->setValue(top + h - viewport()->height());
        return;
    }
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up)) {
            if (!area->widget())
                return;
            const QPoint at = mapTo(area->widget(), QPoint(rowLeft(), top));
            // ensureVisible takes a point and margins around it. The middle of the row with half
            // its height plus 8 covers the whole row and 8 pixels above and below.
            area->ensureVisible(at.x(), at.y() + h / 2, 0, h / 2 + 8);
            return;
        }
    }
}

// Where Page Up or Page Down goes from `from`: about one view further, the row it started on
// still in sight.
int RowList::pageRows(int from, int direction) const
{
    int visible = 0;
    if (m_scroll == Scroll::Own) {
        visible = viewport()->height();
    } else {
        // An outer list is as tall as all its rows, so the view is that of the nearest scroll area
        // around it, or the window where there is none.
        for (QWidget *up = parentWidget(); up && visible == 0; up = up->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(up))
                visible = area->viewport()->height();
        }
        if (visible == 0)
            visible = window()->height();
    }
    int steps = 0;
    int used = 0;
    for (int row = from + direction; row >= 0 && row < m_count; row += direction) {
        used += rowHeightOf(row) + m_gap;
        // With a view of 100 and rows of 30 without a gap, starting at row 0, rows 1 to 3 fit and
        // row 4 does not, so the answer is row 2: rows 0 to 2 fill 90 and the start stays in
        // sight. The minimum of 1 keeps the keys moving when the next row is taller than the view.
        if (used > visible)
            return from + direction * std::max(1, steps - 1);
        ++steps;
    }
    return direction > 0 ? m_count - 1 : 0;  // the end is less than a view away
}

// Mouse, keyboard and assistive technology all open rows through here. The row becomes current
// first, so currentChanged comes before activated.
void RowList::open(int row)
{
    if (!opens() || row < 0 || row >= m_count)
        return;
    setCurrent(row);
    Q_EMIT activated(row);
}

void RowList::notifyFocus()
{
    if (m_current < 0 || !hasFocus() || !QAccessible::isActive())
        return;
    QAccessibleEvent e(this, QAccessible::Focus);
    // The row's index is used as the number of the accessible child.
    e.setChild(m_current);
    QAccessible::updateAccessibility(&e);
}

void RowList::notifyReorder()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent e(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&e);
}

void RowList::paintEvent(QPaintEvent *e)
{
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const QRect area = e->rect();
    const int left = rowLeft();
    const int width = rowWidth();
    const int off = offset();
    const qreal dpr = viewport()->devicePixelRatioF();
    const QColor background = m_background ? m_background->resolve() : QColor();
    if (m_background) {
        p.fillRect(QRect(area.left(), area.top(), left - area.left(), area.height()), background);
        p.fillRect(QRect(left + width, area.top(), area.right() + 1 - left - width, area.height()), background);
    }
    // While the accessibility check records what is painted, rows are painted for real.
    const bool images = m_images && m_background && !PaintedText::recording();
    // Takes all images out of m_shown. The rows painted below put theirs back; what is left over
    // is sorted out at the end.
    QHash<quint64, QPixmap> previous = images ? std::exchange(m_shown, {}) : QHash<quint64, QPixmap>();
    m_painted = 0;
    int drawnTo = area.top();
    int first = rowAtContent(area.top() + off);
    // An area that starts above the content begins with row 0. One that starts past it, or an
    // empty list, skips the loop and gets just the background.
    if (first < 0)
        first = area.top() + off < 0 ? 0 : m_count;
    for (int i = first; i < m_count && m_model; ++i) {
        const int top = rowTop(i) - off;
        if (top > area.bottom())
            break;
        const QRect row(left, top, width, rowHeightOf(i));
        const RowState state = stateOf(i);
        // A hovered, pressed or otherwise marked row is painted directly, so an image holds only
        // the look at rest.
        if (images && state.atRest()) {
            // Rounded up for fractional ratios: a row 101 wide at 1.5 needs 151.5 pixels and gets
            // 152.
            const QSize pixels(int(std::ceil(row.width() * dpr)), int(std::ceil(row.height() * dpr)));
            // An image is matched by key, size and pixel ratio, not by the row's content. A row
            // whose data changed shows the old picture until its key is renewed or the images are
            // dropped, as reset() does.
            QPixmap image = previous.take(m_keys[i]);
            if (image.isNull() || image.size() != pixels || image.devicePixelRatio() != dpr) {
                image = QPixmap();
                for (qsizetype k = 0; k < m_spares.size() && image.isNull(); ++k) {
                    if (m_spares[k].size() == pixels && m_spares[k].devicePixelRatio() == dpr)
                        image = m_spares.takeAt(k);
                }
                if (image.isNull()) {
                    image = QPixmap(pixels);
                    image.setDevicePixelRatio(dpr);
                }
                // A spare still shows another row and a new pixmap has undefined content, so both
                // are filled before painting.
                image.fill(background);
                QPainter ip(&image);
                ip.setRenderHint(QPainter::Antialiasing);
                m_model->paintRow(ip, i, QRect(QPoint(0, 0), row.size()), state);
            }
            p.drawPixmap(row.topLeft(), image);
            m_shown.insert(m_keys[i], image);
        } else {
            if (m_background)
                p.fillRect(row, background);
            // Keeps pens, clips or transforms set by one row from reaching the next.
            p.save();
            m_model->paintRow(p, i, row, state);
            p.restore();
        }
        ++m_painted;
        drawnTo = row.bottom() + 1;
        if (m_gap > 0) {
            const QRect gap(left, drawnTo, width, m_gap);
            if (m_divider && i + 1 < m_count)
                p.fillRect(gap, m_divider->resolve());
            else if (m_background)
                p.fillRect(gap, background);
            drawnTo += m_gap;
        }
    }
    if (m_background && drawnTo <= area.bottom())
        p.fillRect(QRect(left, drawnTo, width, area.bottom() + 1 - drawnTo), background);
    if (!images)
        return;
    // Rows still in view that this paint did not reach keep their images; only what shows
    // stays, plus a few spares: memory follows the window, not the number of rows.
    const int viewTop = rowAtContent(off);
    // A paint may cover a small part of the view, such as one row losing its hover. Without this
    // step the other visible rows would lose their images and be painted anew next time.
    for (int i = std::max(0, viewTop); viewTop >= 0 && i < m_count && rowTop(i) < off + viewport()->height(); ++i) {
        if (const auto it = previous.find(m_keys[i]); it != previous.end()) {
            m_shown.insert(m_keys[i], it.value());
            previous.erase(it);
        }
    }
    // Leftovers beyond the limit are freed together with `previous`.
    for (auto it = previous.begin(); it != previous.end() && m_spares.size() < spareImages; ++it)
        m_spares.append(std::move(it.value()));
}

void RowList::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    relayout();
    fitHeight();
    updateRange();
}

void RowList::scrollContentsBy(int, int)
{
    // Other rows are now under a pointer that has not moved; the hover comes back with its next
    // move.
    setHover(-1);
    viewport()->update();
}

bool RowList::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        // A scroll area takes the mouse through its viewport only; one sent to the list itself
        // (by a test, by a tool) is handled the same way.
        return QFrame::event(e);
    default:
        return QAbstractScrollArea::event(e);
    }
}

bool RowList::viewportEvent(QEvent *e)
{
    if (e->type() == QEvent::Leave)
        setHover(-1);
    return QAbstractScrollArea::viewportEvent(e);
}

void RowList::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const int row = rowAt(e->position().toPoint());
    m_pressed = row;
    m_pressInside = row >= 0;
    if (row >= 0) {
        m_keyboard = false;
        setFocus(Qt::MouseFocusReason);
        // Changes the current row without setCurrent, whose scrolling would move the rows under
        // the pointer between press and release. Opening waits for the release.
        const int before = std::exchange(m_current, row);
        updateRow(before);
        if (before != row) {
            Q_EMIT currentChanged(row);
            notifyFocus();
        }
    }
    updateRow(row);
}

void RowList::mouseMoveEvent(QMouseEvent *e)
{
    const int row = rowAt(e->position().toPoint());
    if (opens())
        setHover(row);
    // Leaving the pressed row lifts its pressed look and coming back restores it; m_pressed itself
    // stays until the release.
    if (m_pressed >= 0 && m_pressInside != (row == m_pressed)) {
        m_pressInside = row == m_pressed;
        updateRow(m_pressed);
    }
}

void RowList::mouseReleaseEvent(QMouseEvent *e)
{
    // Cleared before the repaint and before open, so the row is no longer drawn as pressed and
    // whatever activated sets off finds no press under way.
    const int pressed = std::exchange(m_pressed, -1);
    updateRow(pressed);
    // A click opens the row it went down and came up on; a press dragged away opens nothing.
    if (e->button() == Qt::LeftButton && pressed >= 0 && rowAt(e->position().toPoint()) == pressed)
        open(pressed);
}

void RowList::leaveEvent(QEvent *e)
{
    setHover(-1);
    QAbstractScrollArea::leaveEvent(e);
}

void RowList::wheelEvent(QWheelEvent *e)
{
    if (m_scroll == Scroll::Outer) {
        e->ignore();  // the scroll area around scrolls
        return;
    }
    QAbstractScrollArea::wheelEvent(e);
}

// Moving keys are accepted even at either end, so an area around the list does not scroll on them.
// Shift is not among the modifiers tested and does not stop a move.
void RowList::keyPressEvent(QKeyEvent *e)
{
    const bool plain = (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    std::optional<int> to;
    if (plain && m_count > 0) {
        const int at = std::max(0, m_current);
        switch (e->key()) {
        // With no current row (-1) this gives row 0, and so does Up.
        case Qt::Key_Down: to = std::min(m_count - 1, m_current + 1); break;
        case Qt::Key_Up: to = std::max(0, m_current - 1); break;
        case Qt::Key_PageDown: to = pageRows(at, 1); break;
        case Qt::Key_PageUp: to = pageRows(at, -1); break;
        case Qt::Key_Home: to = 0; break;
        case Qt::Key_End: to = m_count - 1; break;
        default: break;
        }
    }
    if (to) {
        // From now on the ring shows where the keyboard is.
        if (!std::exchange(m_keyboard, true))
            updateRow(m_current);
        setCurrent(*to);
        e->accept();
        return;
    }
    const bool space = e->key() == Qt::Key_Space && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((space || isActivationKey(e)) && opens() && m_current >= 0) {
        // Holding the key opens the row once; the repeats are swallowed so that they do not reach
        // the parent.
        if (!e->isAutoRepeat())
            open(m_current);
        e->accept();
        return;
    }
    // Goes past QAbstractScrollArea, whose own handling of keys would scroll the view apart from
    // the current row.
    QWidget::keyPressEvent(e);
}

void RowList::focusInEvent(QFocusEvent *e)
{
    // Focus that arrives by Tab or a shortcut shows the ring at once; after a click it waits for
    // the first moving key.
    m_keyboard = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason
        || e->reason() == Qt::ShortcutFocusReason;
    // A focused list needs a row to mark and to announce. It is set without currentChanged.
    if (m_current < 0 && m_count > 0)
        m_current = 0;
    updateRow(m_current);
    notifyFocus();
}

void RowList::focusOutEvent(QFocusEvent *) { updateRow(m_current); }

}  // namespace Ost
