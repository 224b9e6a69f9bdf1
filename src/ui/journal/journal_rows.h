#pragma once

#include <QDateTime>
#include <QList>
#include <QWidget>

#include "journal/journal_entry.h"
#include "ui/kit/accessible.h"

class QPainter;

// What one journal row paints and what assistive technology reads of it. Kept apart from the
// list widget, so that a shared painted list can take it as its row model as it is.
class JournalRowModel {
public:
    static constexpr int rowHeight = 78;

    struct State {
        bool hovered = false;
        bool pressed = false;
        bool focused = false;  // the keyboard's row while the list has the focus
    };

    int rowCount() const { return int(m_entries.size()); }
    const JournalEntry &entry(int row) const { return m_entries[row]; }
    const QList<JournalEntry> &entries() const { return m_entries; }
    // Times are worded against `now` (today's show the hour alone).
    void setNow(const QDateTime &now) { m_now = now; }

    void set(QList<JournalEntry> entries) { m_entries = std::move(entries); }
    void append(const QList<JournalEntry> &older) { m_entries += older; }
    void prepend(const QList<JournalEntry> &newer) { m_entries = newer + m_entries; }

    // Title and what became of it; the time, pairing and kind; the body.
    void paintRow(QPainter &painter, int row, const QRect &rect, const State &state) const;
    QString rowName(int row) const;
    // The line under the title: "14:05 · Boutique · Attaque".
    QString metaLine(int row) const;

private:
    QList<JournalEntry> m_entries;
    QDateTime m_now = QDateTime::currentDateTime();
};

// The colour of an entry's dot: amber for approvals and unreachable pairings, red for
// incidents and strong attacks, violet for throttling, orange for the rest of the attacks.
QColor journalDotColor(const JournalEntry &entry);

// The journal's entries as painted rows: only the rows in view are drawn, whatever their
// number. Up and down move the current row; Enter, Space, a click or the row's press action
// (assistive technology) opens it. Near its end it asks for more.
class JournalRows : public QWidget, public Ost::AccessibleRows {
    Q_OBJECT
public:
    explicit JournalRows(QWidget *parent = nullptr);

    JournalRowModel &model() { return m_model; }
    const JournalRowModel &model() const { return m_model; }
    // The model's rows changed: `insertedAtTop` new ones came before those shown (the current
    // row stays on its entry), or all of them (0 and `reset`).
    void rowsChanged(int insertedAtTop = 0, bool reset = false);

    int count() const { return m_model.rowCount(); }
    int current() const { return m_current; }
    void setCurrent(int index);
    int lastPaintedRows() const { return m_painted; }

    int accessibleRowCount() const override { return count(); }
    QString accessibleRowName(int index) const override;
    QRect accessibleRowRect(int index) const override;
    bool accessibleRowsPressable() const override { return true; }
    void pressAccessibleRow(int index) override;
    int accessibleCurrentRow() const override { return m_current; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void activated(int index);
    // The rows in view or the keyboard's row came near the last one.
    void nearEnd();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

private:
    int rowAt(int y) const;
    void reveal(int index);
    void checkEnd(int lastShown);

    JournalRowModel m_model;
    int m_current = -1;
    int m_hover = -1;
    int m_pressed = -1;
    int m_painted = 0;
};
