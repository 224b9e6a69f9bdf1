/*
 * Paints journal entries as fixed-height rows and asks for more as the end comes near. JournalRows
 * is both the list widget and the model it reads, and passes row calls on to the JournalRowModel
 * it holds. The owner changes the entries through model(), then calls rowsChanged so that the list
 * catches up. Painting a row or moving the keyboard's row can emit nearEnd, at most once until the
 * next rowsChanged.
 */
#include "ui/journal/journal_rows.h"

#include <QPainter>
#include <QPainterPath>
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

// The rank counts for attacks only: 3 or more is red, 2 amber, 1 violet, and anything lower
// orange.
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
    // The row is not checked here or in paintRow, so callers must pass one in range; rowName does
    // its own check.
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

void JournalRowModel::paintRow(QPainter &p, int row, const QRect &rect, const RowState &state) const
{
    const JournalEntry &e = m_entries[row];
    const QRectF box(rect);
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 12, 12);
    // Pressed wins over hovered: the ink is laid at 0.12 × 0.6 = 0.072 opacity, against 0.048 for
    // hover alone.
    if (state.pressed || state.hovered)
        p.fillPath(shape, withAlpha(color(Role::Ink), state.pressed ? 0.12 * 0.6 : 0.08 * 0.6));
    if (state.focused)
        paintFocusRing(p, shape);

    const QRectF inner = box.adjusted(10, 10, -32, -8);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(journalDotColor(e));
    // The dot's centre is 7 + 4 = 11 below the top, the middle of the title's 22.
    p.drawEllipse(QRectF(inner.left(), inner.top() + 7, 8, 8));
    p.restore();

    const qreal left = inner.left() + 18;
    const qreal width = inner.right() - left;
    const QString outcome = journalOutcomeText(e.outcome);
    const TextStyle outcomeStyle = label(outcomeTint(e.outcome), 10.5);
    // The outcome is measured first and set against the right edge; the title gets what is left
    // less a gap of 12. With a width of 300 and an outcome of 60, the title has 228 and the
    // outcome starts at 240.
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

JournalRows::JournalRows(QWidget *parent) : RowList(Scroll::Outer, parent)
{
    setObjectName(u"journalRows"_s);
    setAccessibleName(u"Alertes"_s);
    setFixedRowHeight(JournalRowModel::rowHeight);
    setModel(this);
    connect(this, &RowList::currentChanged, this, [this](int row) { askNearEnd(row); });
}

void JournalRows::rowsChanged(int insertedAtTop)
{
    // This is the only place that allows nearEnd again, so the owner has to call rowsChanged after
    // a request even if it brought no rows.
    m_asked = false;
    if (insertedAtTop > 0)
        insertAtTop(insertedAtTop);
    else
        reset();
}

void JournalRows::askNearEnd(int row) const
{
    // With 100 rows, row 70 is the first to ask. With 30 or fewer the limit is zero or below, so
    // the first row painted asks at once.
    if (m_asked || row < rowCount() - nearEndRows)
        return;
    // Set before the timer fires, so the other rows of the same paint do not queue more requests.
    // It is mutable because painting is const.
    m_asked = true;
    // After this paint or key: the owner may change the rows.
    QTimer::singleShot(0, const_cast<JournalRows *>(this), &JournalRows::nearEnd);
}

void JournalRows::paintRow(QPainter &p, int row, const QRect &rect, const RowState &state) const
{
    m_model.paintRow(p, row, rect, state);
    askNearEnd(row);
}
