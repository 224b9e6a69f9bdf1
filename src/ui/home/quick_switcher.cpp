/*
 * Shows a search field above a list of pairings and emits chosen() with the one picked. Typing
 * runs filter(), which rebuilds the rows held by SwitcherRows and selects the first. The focus can
 * stay in the field: eventFilter() turns its arrow, page and Enter keys into moves of the list's
 * current row or a call of openCurrent(). That current row is the single selection, which a click
 * also sets before opening.
 */
#include "ui/home/quick_switcher.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QUrl>

#include "ui/home/home_filter.h"
#include "ui/kit/fields.h"
#include "ui/kit/paint.h"
#include "ui/kit/row_list.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWidth = 560;
constexpr int kTop = 72;
constexpr int kRowHeight = 52;
// Both the height of the list (7 x 52 = 364) and the step of the page keys.
constexpr int kRowsShown = 7;

// The panel's surface: card colour, radius 24, a hairline in the line colour.
class Panel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Inset by half a pixel so that the one-pixel outline falls on whole pixels and is not cut
        // at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
        p.fillPath(shape, color(Role::Card));
        p.setPen(QPen(color(Role::Line), 1));
        p.drawPath(shape);
    }
};

}  // namespace

// The rows: product dot, label, host.
class SwitcherRows : public RowModel {
public:
    static QString hostOf(const Shield &s) { return QUrl(s.url()).host(); }

    QList<Shield> rows;

    int rowCount() const override { return int(rows.size()); }
    bool rowsOpen() const override { return true; }
    QString rowName(int row) const override
    {
        const Shield &s = rows.at(row);
        return s.label() + u", "_s + hostOf(s) + u", "_s + s.product();
    }
    void paintRow(QPainter &p, int row, const QRect &rect, const RowState &state) const override
    {
        const Shield &s = rows.at(row);
        const QRectF box(rect);
        QPainterPath shape;
        shape.addRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 12, 12);
        // The chosen row is lit whether or not the list has the focus: the field drives it.
        if (state.current || state.hovered || state.pressed)
            p.fillPath(shape, withAlpha(color(Role::Ink), state.pressed ? 0.12 : state.current ? 0.08 : 0.05));
        if (state.keyboard)
            paintFocusRing(p, shape);
        const qreal mid = box.center().y();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(s.cloud() ? Signal::blue : Signal::red));
        // Eight pixels across, centred on the row by starting 4 above its middle.
        p.drawEllipse(QRectF(box.left() + 14, mid - 4, 8, 8));
        const TextStyle name = Ost::text(TextRole::TitleMedium);
        const TextStyle host = label();
        const QString hostText = hostOf(s);
        // The host takes its natural width up to half the row, and the label gets the rest. In a
        // row 528 wide a long host has 264, the inner box 528 - 32 - 14 = 482, and the label 482 -
        // 264 - 12 = 206.
        const qreal hostWidth = std::min(box.width() * 0.5, TextLayout::naturalWidth(hostText, host) + 2);
        const QRectF inner = box.adjusted(32, 0, -14, 0);
        TextLayout::paint(p, s.label(), name, QRectF(inner.left(), inner.top(), inner.width() - hostWidth - 12,
                                                    inner.height()),
                          1, Qt::AlignLeft | Qt::AlignVCenter);
        TextLayout::paint(p, hostText, host, QRectF(inner.right() - hostWidth, inner.top(), hostWidth, inner.height()),
                          1, Qt::AlignRight | Qt::AlignVCenter);
    }
};

QuickSwitcher::QuickSwitcher(QWidget *context, const QList<Shield> &pairings)
    : Overlay(context), m_rows(std::make_unique<SwitcherRows>())
{
    setAccessibleName(QString::fromUtf16(switcherLabel));
    setAnimationMs(120);
    m_overview.setPairings(pairings);

    m_panel = new Panel(this);
    m_panel->setObjectName(u"quickSwitcher"_s);
    auto *col = new QVBoxLayout(m_panel);
    col->setContentsMargins(16, 16, 16, 12);
    col->setSpacing(10);
    m_field = new TextField(QString::fromUtf16(switcherLabel), m_panel);
    m_field->setPlaceholder(QString::fromUtf16(searchHint));
    // Lets eventFilter() see the keys before the line edit handles them.
    m_field->edit()->installEventFilter(this);
    col->addWidget(m_field);

    m_list = new RowList(RowList::Scroll::Own, m_panel);
    m_list->setModel(m_rows.get());
    m_list->setFixedRowHeight(kRowHeight);
    m_list->setAccessibleName(QString::fromUtf16(switcherLabel));
    m_list->setFixedHeight(kRowHeight * kRowsShown);
    // openCurrent() reads the list's current row, so the activated row has to become current
    // first.
    connect(m_list, &RowList::activated, this, [this](int row) {
        m_list->setCurrent(row);
        openCurrent();
    });
    col->addWidget(m_list);
    m_empty = new Text(QString::fromUtf16(noMatchText), Ost::text(TextRole::BodyMedium).withColor(Role::Muted), m_panel);
    m_empty->hide();
    col->addWidget(m_empty);

    connect(m_field, &TextField::textChanged, this, &QuickSwitcher::filter);
    // Last, since it uses the list and the empty text: an empty query fills the rows before the
    // first showing.
    filter(QString());
}

QuickSwitcher::~QuickSwitcher()
{
    // m_rows is destroyed with the members, before the base destructor deletes the child widgets.
    // The list must let go of the model while it still exists.
    m_list->setModel(nullptr);
}

QList<Shield> QuickSwitcher::shown() const { return m_rows->rows; }

int QuickSwitcher::current() const { return m_list->current(); }

void QuickSwitcher::filter(const QString &query)
{
    QList<Shield> rows;
    // arrange() yields positions in the overview's pairings, not the pairings themselves.
    for (int i : m_overview.arrange(PairingFilter::All, query, PairingSort::Name))
        rows.append(m_overview.pairings().at(i));
    // The model changes before reset(), so the list takes up the new rows and not the old count.
    m_rows->rows = rows;
    m_list->reset();
    if (!rows.isEmpty())
        m_list->setCurrent(0);
    // From the top: a list not laid out yet would have scrolled its first row "into view".
    m_list->verticalScrollBar()->setValue(0);
    // The list and the "no match" text replace each other, which changes the panel's size hint; a
    // visible panel is therefore placed again below.
    m_list->setVisible(!rows.isEmpty());
    m_empty->setVisible(rows.isEmpty());
    if (isVisible())
        placePanel(progress());
}

void QuickSwitcher::openCurrent()
{
    // A second Enter or click during the closing animation must not emit chosen() twice, and the
    // clamp below needs at least one row.
    if (isClosing() || m_rows->rows.isEmpty())
        return;
    // Keeps the index inside the rows whatever the list reports: with 3 rows, -1 becomes 0 and 9
    // becomes 2.
    const int row = std::clamp(m_list->current(), 0, int(m_rows->rows.size()) - 1);
    // A copy, so the pairing handed to chosen() does not depend on the rows once the overlay
    // closes.
    const Shield shield = m_rows->rows.at(row);
    close(1);
    Q_EMIT chosen(shield);
}

QRect QuickSwitcher::panelRect() const
{
    // Leaves 28 on each side: a window 1000 wide gives the full 560, one of 500 gives 444.
    const int width = std::min(kWidth, this->width() - 2 * 28);
    const int height = m_panel->sizeHint().height();
    // At most 72 from the top, less when the window is low. With a panel 480 high, a window of 800
    // gives min(72, 160) = 72, one of 560 gives 40, and one lower than the panel gives 0.
    return {(this->width() - width) / 2, std::min(kTop, std::max(0, this->height() - height) / 2), width, height};
}

bool QuickSwitcher::eventFilter(QObject *watched, QEvent *event)
{
    if (m_field && event->type() == QEvent::KeyPress && watched == m_field->edit()) {
        auto *key = static_cast<QKeyEvent *>(event);
        const int count = int(m_rows->rows.size());
        switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
            if (count > 0) {
                const int step = (key->key() == Qt::Key_PageDown || key->key() == Qt::Key_PageUp) ? kRowsShown : 1;
                const int dir = (key->key() == Qt::Key_Down || key->key() == Qt::Key_PageDown) ? 1 : -1;
                // Stops at the ends without wrapping: among 10 rows, Page Down from row 5 asks for
                // 12 and lands on 9.
                m_list->setCurrent(std::clamp(m_list->current() + dir * step, 0, count - 1));
            }
            // Consumed even when no row matches, so these keys do not reach the line edit.
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            openCurrent();
            return true;
        default:
            break;
        }
    }
    // Other keys go on to the base class, so typing still edits the query.
    return Overlay::eventFilter(watched, event);
}
