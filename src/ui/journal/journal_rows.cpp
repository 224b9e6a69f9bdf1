#include "ui/journal/journal_rows.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>

#include "journal/journal_wording.h"
#include "ui/kit/icons.h"
#include "ui/kit/paint.h"
#include "ui/kit/text.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

// Rows left below the last one in view when more are asked for.
constexpr int nearEndRows = 30;

Tint outcomeTint(JournalOutcome outcome)
{
    switch (outcome) {
    case JournalOutcome::Notified: return Signal::green;
    case JournalOutcome::Held: return Signal::violet;
    case JournalOutcome::Folded:
    case JournalOutcome::Repeat: return Role::Muted;
    }
    return Role::Muted;
}

}  // namespace

QColor journalDotColor(const JournalEntry &e)
{
    switch (e.kind) {
    case JournalKind::Approval:
    case JournalKind::Unreachable: return QColor::fromRgba(Signal::amber);
    case JournalKind::Incident: return QColor::fromRgba(Signal::red);
    case JournalKind::Attack:
        if (e.rank >= 3)
            return QColor::fromRgba(Signal::red);
        if (e.rank == 2)
            return QColor::fromRgba(Signal::amber);
        if (e.rank == 1)
            return QColor::fromRgba(Signal::violet);
        return QColor::fromRgba(Signal::orange);
    case JournalKind::Other: return QColor::fromRgba(Signal::neutral);
    }
    return QColor::fromRgba(Signal::neutral);
}

// ---- JournalRowModel

QString JournalRowModel::metaLine(int row) const
{
    const JournalEntry &e = m_entries[row];
    return journalTimeText(e.time, m_now) + u" · "_s + e.pairingLabel + u" · "_s + journalKindText(e.kind);
}

QString JournalRowModel::rowName(int row) const
{
    if (row < 0 || row >= rowCount())
        return QString();
    const JournalEntry &e = m_entries[row];
    QStringList parts{e.title, journalOutcomeText(e.outcome), metaLine(row)};
    if (!e.body.isEmpty())
        parts << e.body;
    return parts.join(u", "_s);
}

void JournalRowModel::paintRow(QPainter &p, int row, const QRect &rect, const State &state) const
{
    const JournalEntry &e = m_entries[row];
    const QRectF box(rect);
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 12, 12);
    if (state.pressed || state.hovered)
        p.fillPath(shape, withAlpha(color(Role::Ink), state.pressed ? 0.12 * 0.6 : 0.08 * 0.6));
    if (state.focused)
        paintFocusRing(p, shape);

    const QRectF inner = box.adjusted(10, 10, -32, -8);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(journalDotColor(e));
    p.drawEllipse(QRectF(inner.left(), inner.top() + 7, 8, 8));
    p.restore();

    const qreal left = inner.left() + 18;
    const qreal width = inner.right() - left;
    const QString outcome = journalOutcomeText(e.outcome);
    const TextStyle outcomeStyle = label(outcomeTint(e.outcome), 10.5);
    const qreal outcomeWidth = TextLayout::naturalWidth(outcome, outcomeStyle);
    TextLayout::paint(p, e.title, Ost::text(TextRole::BodyLarge).withWeight(500),
                      QRectF(left, inner.top(), width - outcomeWidth - 12, 22), 1);
    TextLayout::paint(p, outcome, outcomeStyle, QRectF(inner.right() - outcomeWidth, inner.top() + 3, outcomeWidth, 16),
                      1);
    TextLayout::paint(p, metaLine(row), mono(11.5, 400, Role::Muted), QRectF(left, inner.top() + 24, width, 18), 1);
    if (!e.body.isEmpty())
        TextLayout::paint(p, e.body, Ost::text(TextRole::BodySmall), QRectF(left, inner.top() + 42, width, 18), 1);
    paintIcon(p, Icon::ChevronRight, QRectF(box.right() - 26, box.center().y() - 9, 18, 18), color(Role::Muted));
}

// ---- JournalRows

JournalRows::JournalRows(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"journalRows"_s);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(u"Alertes"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void JournalRows::rowsChanged(int insertedAtTop, bool reset)
{
    if (reset)
        m_current = count() > 0 && hasFocus() ? 0 : -1;
    else if (m_current >= 0)
        m_current += insertedAtTop;
    m_current = count() == 0 ? -1 : std::min(m_current, count() - 1);
    m_hover = m_pressed = -1;
    setFixedHeight(count() * JournalRowModel::rowHeight);
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent e(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&e);
    }
}

void JournalRows::setCurrent(int index)
{
    if (index < 0 || index >= count() || index == m_current)
        return;
    const int before = m_current;
    m_current = index;
    update(accessibleRowRect(before));
    update(accessibleRowRect(index));
    reveal(index);
    checkEnd(index);
    if (hasFocus() && QAccessible::isActive()) {
        QAccessibleEvent ev(this, QAccessible::Focus);
        ev.setChild(index);
        QAccessible::updateAccessibility(&ev);
    }
}

QString JournalRows::accessibleRowName(int index) const { return m_model.rowName(index); }

QRect JournalRows::accessibleRowRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    return QRect(0, index * JournalRowModel::rowHeight, width(), JournalRowModel::rowHeight);
}

void JournalRows::pressAccessibleRow(int index)
{
    if (index < 0 || index >= count())
        return;
    setCurrent(index);
    Q_EMIT activated(index);
}

QSize JournalRows::sizeHint() const { return {320, count() * JournalRowModel::rowHeight}; }
QSize JournalRows::minimumSizeHint() const { return {200, count() * JournalRowModel::rowHeight}; }

int JournalRows::rowAt(int y) const
{
    if (y < 0)
        return -1;
    const int index = y / JournalRowModel::rowHeight;
    return index < count() ? index : -1;
}

void JournalRows::reveal(int index)
{
    const int h = JournalRowModel::rowHeight;
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up)) {
            const QPoint top = mapTo(area->widget(), QPoint(0, index * h));
            area->ensureVisible(top.x(), top.y() + h / 2, 0, h / 2 + 8);
            return;
        }
    }
}

void JournalRows::checkEnd(int lastShown)
{
    if (count() > 0 && lastShown >= count() - nearEndRows)
        // After this paint or key: the owner may change the rows.
        QTimer::singleShot(0, this, &JournalRows::nearEnd);
}

void JournalRows::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int h = JournalRowModel::rowHeight;
    const QRect area = e->rect();
    const int first = std::max(0, area.top() / h);
    const int last = std::min(count() - 1, area.bottom() / h);
    m_painted = std::max(0, last - first + 1);
    for (int i = first; i <= last; ++i) {
        JournalRowModel::State state;
        state.hovered = i == m_hover;
        state.pressed = i == m_pressed;
        state.focused = i == m_current && hasFocus();
        m_model.paintRow(p, i, QRect(0, i * h, width(), h), state);
    }
    if (m_painted > 0)
        checkEnd(last);
}

void JournalRows::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    m_pressed = rowAt(e->position().toPoint().y());
    if (m_pressed >= 0) {
        m_current = m_pressed;
        setFocus(Qt::MouseFocusReason);
    }
    update();
}

void JournalRows::mouseReleaseEvent(QMouseEvent *e)
{
    const int pressed = std::exchange(m_pressed, -1);
    update();
    if (e->button() == Qt::LeftButton && pressed >= 0 && pressed == rowAt(e->position().toPoint().y()))
        Q_EMIT activated(pressed);
}

void JournalRows::mouseMoveEvent(QMouseEvent *e)
{
    const int hover = rowAt(e->position().toPoint().y());
    if (hover != m_hover) {
        update(accessibleRowRect(m_hover));
        m_hover = hover;
        update(accessibleRowRect(m_hover));
    }
}

void JournalRows::leaveEvent(QEvent *) { update(accessibleRowRect(std::exchange(m_hover, -1))); }

void JournalRows::keyPressEvent(QKeyEvent *e)
{
    const int page = std::max(1, (parentWidget() ? window()->height() : height()) / JournalRowModel::rowHeight - 1);
    switch (e->key()) {
    case Qt::Key_Down: setCurrent(std::min(count() - 1, m_current + 1)); return;
    case Qt::Key_Up: setCurrent(std::max(0, m_current - 1)); return;
    case Qt::Key_PageDown: setCurrent(std::min(count() - 1, m_current + page)); return;
    case Qt::Key_PageUp: setCurrent(std::max(0, m_current - page)); return;
    case Qt::Key_Home: setCurrent(0); return;
    case Qt::Key_End: setCurrent(count() - 1); return;
    case Qt::Key_Space:
        if (m_current >= 0)
            Q_EMIT activated(m_current);
        return;
    default:
        break;
    }
    if (isActivationKey(e) && m_current >= 0) {
        Q_EMIT activated(m_current);
        return;
    }
    QWidget::keyPressEvent(e);
}

void JournalRows::focusInEvent(QFocusEvent *)
{
    if (m_current < 0 && count() > 0)
        m_current = 0;
    update(accessibleRowRect(m_current));
    if (m_current >= 0 && QAccessible::isActive()) {
        QAccessibleEvent ev(this, QAccessible::Focus);
        ev.setChild(m_current);
        QAccessible::updateAccessibility(&ev);
    }
}

void JournalRows::focusOutEvent(QFocusEvent *) { update(accessibleRowRect(m_current)); }
