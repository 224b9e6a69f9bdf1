#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <optional>

#include "cloud/cloud_models.h"
#include "ui/kit/row_list.h"
#include "ui/kit/theme.h"

namespace Ost {
class Dialog;
}

// The findings of one report as rows of the kit's list: only the rows in view are drawn,
// however many the report holds. A row shows two lines of the detail at most; opening it (a
// click, Enter or Space, the accessible press) shows the whole finding in a dialog whose text
// can be selected.
class CiFindingRows : public Ost::RowList, private Ost::RowModel {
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
    const Row &row(int index) const { return m_rows[index]; }

    // Makes `index` the current row and shows the whole finding; null for no such row.
    Ost::Dialog *open(int index);
    // The finding's dialog while it is open.
    Ost::Dialog *openDialog() const { return m_dialog; }

private:
    int rowCount() const override { return int(m_rows.size()); }
    int rowHeight(int row, int width) const override;
    void paintRow(QPainter &painter, int row, const QRect &rect, const Ost::RowState &state) const override;
    QString rowName(int row) const override { return m_rows[row].name; }
    bool rowsOpen() const override { return true; }

    QList<Row> m_rows;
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
