#pragma once

#include <QWidget>

#include "ui/kit/theme.h"

class QPainter;

namespace Ost {

// Lays out styled text the same way everywhere: wrapping at `width`, the style's line height,
// at most `maxLines` lines (0: no cap) with an ellipsis on the last one, tabular figures.
// What it shapes is remembered, so a row painted again draws the glyphs it already has.
struct TextLayout {
    // Size the text takes; with width <= 0 it is laid out on one line.
    static QSizeF measure(const QString &text, const TextStyle &style, qreal width, int maxLines);
    // Paints inside `box`, honouring `align` (horizontal flags per line, vertical for the block).
    static void paint(QPainter &painter, const QString &text, const TextStyle &style,
                      const QRectF &box, int maxLines, Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop);
    // True when the text does not fit in `maxLines` lines of `width` (an ellipsis is drawn).
    static bool elides(const QString &text, const TextStyle &style, qreal width, int maxLines);
    // Width of one line without wrapping, letter spacing and tabular figures included.
    static qreal naturalWidth(const QString &text, const TextStyle &style);
    // The lines the text breaks into at `width` (at most `maxLines`, 0: all), each as written
    // with its trailing spaces (the text's own line breaks left out).
    static QStringList lines(const QString &text, const TextStyle &style, qreal width, int maxLines = 0);
    // How many times text has been shaped so far. Text is shaped once per text, style and width
    // and kept (within a memory bound): painting it again shapes nothing.
    static quint64 shapings();
};

// Styled text as a widget (the counterpart of a label). Height follows the width it gets.
class Text : public QWidget {
    Q_OBJECT
public:
    Text(const QString &text, TextStyle style, QWidget *parent = nullptr);
    Text(const QString &text, TextRole role, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    const TextStyle &style() const { return m_style; }
    void setStyle(const TextStyle &style);
    void setColor(Tint color);
    // 0: as many lines as needed; 1: one line, elided; n: wrapped, the n-th line elided.
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    void setAlignment(Qt::Alignment align);
    // One line, scaled down (never up) until it fits the width.
    void setFitWidth(bool fit);
    // True when the last paint had to cut the text.
    bool elided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    struct Hints {
        QSize size;
        QSize minimum;
        bool fixedHeight = false;  // the same height at every width
        friend bool operator==(const Hints &, const Hints &) = default;
    };
    Hints hints() const;
    // After a change: the layouts above hear of it when what they read of this text changed.
    void changed(const Hints &before);

    QString m_text;
    TextStyle m_style;
    int m_maxLines = 0;
    Qt::Alignment m_align = Qt::AlignLeft | Qt::AlignTop;
    bool m_fit = false;
};

// A widget that fills itself with a palette role (screens use Role::Background).
class Surface : public QWidget {
    Q_OBJECT
public:
    explicit Surface(Tint fill = Role::Background, QWidget *parent = nullptr);
    void setFill(Tint fill);

protected:
    void paintEvent(QPaintEvent *) override;
    // A screen (a surface not inside another) keeps Tab in reading order.
    bool focusNextPrevChild(bool next) override;

private:
    Tint m_fill;
};

}  // namespace Ost
