#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <optional>

#include "cloud/cloud_models.h"
#include "ui/kit/accessible.h"
#include "ui/kit/theme.h"

namespace Ost {
class Dialog;
}

// The findings of one report as painted rows: only the rows in view are drawn, however many
// the report holds. Up and down move the current row. A row shows two lines of the detail at
// most; opening it (a click, Enter or Space, the accessible press) shows the whole finding in
// a dialog whose text can be selected.
class CiFindingRows : public QWidget, public Ost::AccessibleRows {
    Q_OBJECT
public:
    struct Row {
        QString severity;  // the word shown in the badge
        std::optional<quint32> color;  // nothing: the theme's outline colour
        QString title;
        QString location;
        QString attack;  // "" unless attacked
        QString raised;
        QString detail;
        QString fix;
        QString name;  // what assistive technology reads
        bool attacked = false;
    };

    // One finding's lines in the language of the switch.
    static Row rowOf(const CiFinding &finding, const QDateTime &now);

    explicit CiFindingRows(QWidget *parent = nullptr);
    void setRows(QList<Row> rows);
    int count() const { return int(m_rows.size()); }
    const Row &row(int index) const { return m_rows[index]; }
    int current() const { return m_current; }
    void setCurrent(int index);
    // Rows painted by the last paint event.
    int lastPaintedRows() const { return m_painted; }

    // Makes `index` the current row and shows the whole finding; null for no such row.
    Ost::Dialog *open(int index);
    // The finding's dialog while it is open.
    Ost::Dialog *openDialog() const { return m_dialog; }

    int accessibleRowCount() const override { return count(); }
    QString accessibleRowName(int index) const override;
    QRect accessibleRowRect(int index) const override;
    bool accessibleRowsPressable() const override { return true; }
    void pressAccessibleRow(int index) override { open(index); }
    bool accessibleRowSelected(int index) const override { return index == m_current; }
    int accessibleCurrentRow() const override { return m_current; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

private:
    int rowAt(int y) const;
    void reveal(int index);

    QList<Row> m_rows;
    QList<int> m_top;  // each row's top, then the total height
    int m_current = -1;
    int m_pressed = -1;  // the row a mouse press went down on
    int m_painted = 0;
    QPointer<Ost::Dialog> m_dialog;
};

// The whole text of one finding, read-only and selectable, as tall as its text at the width it
// gets (the dialog scrolls it when the window is shorter).
class CiFindingText : public QTextEdit {
    Q_OBJECT
public:
    explicit CiFindingText(const CiFindingRows::Row &row, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    // Colours come from the theme: they follow it while the dialog is open.
    void restyle();

    QList<Ost::TextStyle> m_styles;  // one per paragraph
};
