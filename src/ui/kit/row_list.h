#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPixmap>

#include <optional>

#include "base/app_api.h"
#include "ui/kit/accessible.h"
#include "ui/kit/theme.h"

class QPainter;

namespace Ost {

// What a row is at the moment it is painted.
struct RowState {
    bool hovered = false;   // the pointer is over it (rows that open only)
    bool pressed = false;   // a mouse button went down on it and the pointer is still there
    bool current = false;   // the keyboard's row
    bool focused = false;   // current while the list has the focus
    bool keyboard = false;  // focused, and the focus came from the keyboard (Tab, arrows)
    bool atRest() const { return !hovered && !pressed && !focused; }
};

// The rows a RowList shows: how many, how tall, how each is painted and read. The list asks
// for the rows in view only; heights once per row and width.
class RowModel {
public:
    virtual ~RowModel() = default;
    virtual int rowCount() const = 0;
    // The height of `row` when it is `width` wide; not asked when the list has one height for
    // every row.
    virtual int rowHeight(int row, int width) const;
    // True when a row's height depends on its width: a new width measures every row again.
    virtual bool heightFollowsWidth() const { return false; }
    // Paints `row` in `rect` (painter coordinates), in `state`.
    virtual void paintRow(QPainter &painter, int row, const QRect &rect, const RowState &state) const = 0;
    // What assistive technology reads for the row: every text it paints, in reading order.
    virtual QString rowName(int row) const = 0;
    // Rows that open something: a click, Enter, Space and the press of assistive technology
    // reach RowList::activated. Rows that do not open offer no press at all.
    virtual bool rowsOpen() const { return false; }
};

// A list painted row by row, whatever the number of its rows: only the rows in view are
// painted and only the rows asked about are named, so 10,000 rows cost what the visible ones
// cost. Up, Down, Page Up, Page Down, Home and End move the current row and keep it in view;
// Enter, Space, a click and the row's press action open it when the rows open something.
// Each row is one list item for assistive technology, named by the model.
//
// Scroll::Outer: the list is as tall as its rows and a scroll area around it scrolls it (a
// list in a page of other pieces). Scroll::Own: the list scrolls in its own viewport.
class APP_API RowList : public QAbstractScrollArea, public AccessibleRows {
    Q_OBJECT
public:
    enum class Scroll { Outer, Own };

    explicit RowList(Scroll scroll = Scroll::Outer, QWidget *parent = nullptr);
    ~RowList() override;

    // Not owned: it outlives the list, or is handed over again. Call reset() when its rows change.
    void setModel(RowModel *model);
    RowModel *model() const { return m_model; }

    // One height for every row (the model's rowHeight is not asked); 0: per row.
    void setFixedRowHeight(int height);
    // Space between two rows. With a `divider` it is a line under every row, the last row's
    // drawn in the background (the list ends with that space).
    void setRowGap(int gap, std::optional<Tint> divider = std::nullopt);
    // Rows no wider than `width`, centred in a wider list (0: as wide as the list).
    void setMaxRowWidth(int width);
    // An opaque list: what rows do not cover is filled with `fill`; none: the parent shows.
    void setBackground(std::optional<Tint> fill);
    // Rows at rest are painted once into an image kept while they show and copied at later
    // frames; images of rows gone from view are reused for rows coming into it. For lists
    // that repaint often (a live feed) with an opaque background.
    void setRowImages(bool on);

    // Every row may have changed: measured again, images dropped.
    void reset();
    // `count` new rows at the top; the rows after them are the previous rows in their order
    // (the last ones may have gone). The previous rows keep their heights and images, and a
    // reader scrolled down keeps the rows they look at in place.
    void insertAtTop(int count);

    int count() const { return m_count; }
    int current() const { return m_current; }
    // Makes `row` the current row and brings it into view.
    void setCurrent(int row);
    // The row under `point` (list coordinates), -1 for none.
    int rowAt(QPoint point) const;
    // Where `row` shows, in list coordinates.
    QRect rowRect(int row) const;
    // The top of `row` from the top of the first row, and the height of all rows.
    int rowTop(int row) const;
    int contentHeight() const;
    // Rows painted by the last paint.
    int lastPaintedRows() const { return m_painted; }

    int accessibleRowCount() const override { return count(); }
    QString accessibleRowName(int row) const override;
    QRect accessibleRowRect(int row) const override { return rowRect(row); }
    bool accessibleRowsPressable() const override;
    void pressAccessibleRow(int row) override;
    bool accessibleRowSelected(int row) const override;
    int accessibleCurrentRow() const override { return m_current; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The keyboard's row is where the list's focus is: a scroll area that brings the list into
    // view brings that row.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    // A row was opened (rows that open only).
    void activated(int row);
    void currentChanged(int row);

protected:
    bool event(QEvent *) override;
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

private:
    bool opens() const { return m_model && m_model->rowsOpen(); }
    int rowWidth() const;
    int rowLeft() const;
    int rowHeightOf(int row) const;
    int offset() const;
    // Measures the rows again when the width they are measured at changed.
    void relayout(bool force = false);
    void measureFrom(int first, const QList<int> &kept);
    void fitHeight();
    void updateRange();
    int rowAtContent(int y) const;
    RowState stateOf(int row) const;
    void updateRow(int row);
    void setHover(int row);
    void reveal(int row);
    int pageRows(int from, int direction) const;
    void open(int row);
    void notifyFocus();
    void notifyReorder();
    QPixmap rowImage(int row, const QSize &size, qreal dpr);

    RowModel *m_model = nullptr;
    Scroll m_scroll;
    int m_count = 0;
    int m_fixedHeight = 0;
    int m_gap = 0;
    std::optional<Tint> m_divider;
    int m_maxWidth = 0;
    std::optional<Tint> m_background;
    QList<int> m_heights;  // per row, unless fixed
    QList<int> m_tops;     // per row, one more for the end (gaps included), unless fixed
    int m_measuredWidth = -1;
    int m_current = -1;
    int m_hover = -1;
    int m_pressed = -1;
    bool m_pressInside = false;
    bool m_keyboard = false;
    int m_painted = 0;

    bool m_images = false;
    QList<quint64> m_keys;  // which row is which across changes, for the images
    quint64 m_lastKey = 0;
    QHash<quint64, QPixmap> m_shown;  // the images of the rows shown at the last frame
    QList<QPixmap> m_spares;
};

}  // namespace Ost
