#pragma once

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

#include "base/app_api.h"
#include "ui/kit/icons.h"
#include "ui/kit/layout.h"
#include "ui/kit/styles.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

class QAbstractButton;
class QBoxLayout;
class QVBoxLayout;
class QHBoxLayout;

// Cards, captions, figures and the small pieces every screen shares.
namespace Ost {

// Card surface as its CardStyle says (the theme's: radius 20, 1-px border in the line colour, no
// shadow). Its content goes in body(), a vertical layout with the given padding. A card with a
// pressable style (CardStyle::clickable()) emits clicked() and shows a state layer. Assistive
// technology reads a clickable card, or one of text only, as one item named by its lines.
class APP_API Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget *parent = nullptr, QMargins padding = {18, 16, 18, 16});

    QVBoxLayout *body() const { return m_body; }
    void setStyle(const CardStyle &style);
    const CardStyle &style() const { return m_style; }
    bool clickable() const { return m_clickable; }
    // What a click does (Enter, Space and the accessible press too): emits clicked() when clickable.
    void activate();
    // True when every pixel of `area` is the card's opaque fill and nothing else: inside the
    // border, clear of the rounded corners, no hover, press or focus drawn over it.
    bool plainAt(const QRect &area) const;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QVBoxLayout *m_body;
    CardStyle m_style = CardStyle::standard();
    bool m_clickable = false;  // follows m_style.pressable
    bool m_hover = false;
    bool m_pressed = false;
};

// A filled circle `diameter` across.
class Dot : public QWidget {
    Q_OBJECT
public:
    explicit Dot(Tint color, int diameter = 8, QWidget *parent = nullptr);
    void setColor(Tint color);
    Tint color() const { return m_color; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Tint m_color;
    int m_diameter;
};

// Blue 8-px dot for a cloud pairing, red for a shield.
class ProductDot : public Dot {
    Q_OBJECT
public:
    explicit ProductDot(bool cloud, QWidget *parent = nullptr);
};

// "Dunmarel" followed by a red full stop, "InterTight" weight 600 at `size`.
class Logo : public QWidget {
    Q_OBJECT
public:
    explicit Logo(qreal size = 18, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal m_size;
};

// A pill with the text in upper case, sized by its PillStyle (the theme's: "JetBrainsMono" 10.5
// weight 600, letter spacing 0.8, padding 8 by 4). Tinted: the colour at 14 % behind the text in
// the colour. Filled: the colour behind background-coloured text. Outlined: a 1-px border and
// text in the colour.
class Pill : public QWidget {
    Q_OBJECT
public:
    enum class Look { Tinted, Filled, Outlined };
    Pill(const QString &text, Tint color, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }  // as given (shown in upper case)
    void setColor(Tint color);
    Tint color() const { return m_color; }
    void setLook(Look look);
    void setStyle(const PillStyle &style);
    const PillStyle &style() const { return m_style; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    Tint m_color;
    Look m_look = Look::Tinted;
    PillStyle m_style = PillStyle::standard();
};

// Count or short word on the accent colour in white (navigation badges).
class CountBadge : public QWidget {
    Q_OBJECT
public:
    explicit CountBadge(const QString &text, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColor(Tint color);  // accent unless told otherwise
    void setStyle(const CountBadgeStyle &style);
    const CountBadgeStyle &style() const { return m_style; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    Tint m_color = Role::Accent;
    CountBadgeStyle m_style = CountBadgeStyle::standard();
};

// Section caption: an orange 7-px dot, 10 of space, the text in upper case in the label style
// filling the row, then an optional trailing piece.
class Eyebrow : public QWidget {
    Q_OBJECT
public:
    explicit Eyebrow(const QString &text, QWidget *trailing = nullptr, QWidget *parent = nullptr);
    void setText(const QString &text);
    Text *caption() const { return m_text; }

private:
    Text *m_text;
};

// Colour of an incident's severity: "major" red, "significant" amber, "minor" grey, anything else
// violet. Its word is the core's severityChipText().
QColor severityChipColor(const QString &severity);

// The severity word in the label style at 10.5, in its colour.
class SeverityChip : public Text {
    Q_OBJECT
public:
    explicit SeverityChip(const QString &severity, QWidget *parent = nullptr);
    void setSeverity(const QString &severity);
};

// A card (padding 18 by 16): the label in upper case (label style 10.5, one line), 10 of
// space, the value in the figure style in `color`, scaled down to fit, and an optional note
// (small text, at most 2 lines) 4 below.
class Stat : public Card {
    Q_OBJECT
public:
    Stat(const QString &label, const QString &value, Tint color = Role::Ink,
         std::optional<QString> note = std::nullopt, QWidget *parent = nullptr);
    // A Tile: a Stat whose value is fmt() of `value`.
    static class Tile *tile(const QString &label, qint64 value, Tint color = Role::Ink, QWidget *parent = nullptr);

    void setValue(const QString &value);
    void setValue(qint64 value);  // through fmt()
    void setColor(Tint color);
    void setNote(std::optional<QString> note);
    // Sizes of label, value and note (StatStyle::standard() unless told); the card's own look
    // stays a CardStyle.
    using Card::setStyle;
    using Card::style;
    void setStyle(const StatStyle &style);
    const StatStyle &statStyle() const { return m_statStyle; }
    Text *valueText() const { return m_value; }
    Text *labelText() const { return m_label; }
    Text *noteText() const { return m_note; }

private:
    StatStyle m_statStyle = StatStyle::standard();
    Text *m_label;
    Text *m_value;
    Text *m_note;
};

// A Stat without note whose value is fmt() of an integer.
class Tile : public Stat {
    Q_OBJECT
public:
    Tile(const QString &label, qint64 value, Tint color = Role::Ink, QWidget *parent = nullptr);
};

// Label in upper case (label style 10), 4 of space, the value in the figure style at 20.
class Figure : public QWidget {
    Q_OBJECT
public:
    Figure(const QString &label, const QString &value, Tint color = Role::Ink, QWidget *parent = nullptr);
    void setValue(const QString &value);
    Text *valueText() const { return m_value; }

private:
    Text *m_value;
};

// The value in the figure style at 24, 6 of space, the label in upper case (label style 10).
// Give each Mini of a row the same stretch so they share it equally.
class Mini : public QWidget {
    Q_OBJECT
public:
    Mini(const QString &label, const QString &value, std::optional<Tint> color = std::nullopt,
         QWidget *parent = nullptr);
    void setValue(const QString &value);
    Text *valueText() const { return m_value; }

private:
    Text *m_value;
};

// A card with padding 14: the title in upper case in the label style, 10 of space, then its
// pieces. An optional trailing piece sits at the end of the title row (an ExpandButton).
class Panel : public Card {
    Q_OBJECT
public:
    explicit Panel(const QString &title, QWidget *parent = nullptr);
    void addWidget(QWidget *piece, int stretch = 0);
    void addLayout(QLayout *layout, int stretch = 0);
    void setTrailing(QWidget *trailing);
    Text *title() const { return m_title; }
    // Sizes of the title row (PanelStyle::standard() unless told); the card's own look stays a
    // CardStyle.
    using Card::setStyle;
    using Card::style;
    void setStyle(const PanelStyle &style);
    const PanelStyle &panelStyle() const { return m_panelStyle; }

private:
    PanelStyle m_panelStyle = PanelStyle::standard();
    Text *m_title;
    QHBoxLayout *m_head;
    QWidget *m_trailing = nullptr;
};

// 1-px line in the line colour.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

// A row: optional leading icon (muted), title (body large) over an optional subtitle (body
// medium, muted), optional trailing piece, spaced by its ListTileStyle. Rows with a pressable
// style (ListTileStyle::clickable()) emit clicked() and read as one item named by title and
// subtitle.
class APP_API ListTile : public QWidget {
    Q_OBJECT
public:
    ListTile(const QString &title, const QString &subtitle = {}, Icon leading = Icon::None,
             QWidget *parent = nullptr);
    void setTrailing(QWidget *trailing);
    void setStyle(const ListTileStyle &style);
    const ListTileStyle &style() const { return m_style; }
    bool clickable() const { return m_clickable; }
    // What a click does (Enter, Space and the accessible press too): emits clicked() when clickable.
    void activate();
    // True when every pixel of `area` is the card's opaque fill and nothing else: inside the
    // border, clear of the rounded corners, no hover, press or focus drawn over it.
    bool plainAt(const QRect &area) const;
    void setSubtitle(const QString &subtitle);
    Text *titleText() const { return m_title; }
    Text *subtitleText() const { return m_subtitle; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    Text *m_title;
    Text *m_subtitle;
    QHBoxLayout *m_row;
    QVBoxLayout *m_texts;
    IconView *m_leading = nullptr;
    QWidget *m_trailing = nullptr;
    ListTileStyle m_style = ListTileStyle::standard();
    bool m_clickable = false;  // follows m_style.pressable
    bool m_hover = false;
};

class Switch;

// A ListTile whose trailing piece is a Switch named after the title.
class APP_API SwitchRow : public ListTile {
    Q_OBJECT
public:
    SwitchRow(const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);
    Switch *toggle() const { return m_switch; }
    bool isChecked() const;
    void setChecked(bool on);

Q_SIGNALS:
    void toggled(bool on);

private:
    Switch *m_switch;
};

// A heading row with a chevron that shows or hides its content; no borders.
class APP_API Expander : public QWidget {
    Q_OBJECT
public:
    Expander(const QString &title, QWidget *content, bool expanded = false, QWidget *parent = nullptr);
    bool expanded() const;
    void setExpanded(bool expanded);
    QAbstractButton *header() const { return m_header; }
    // Sizes of the heading row (ExpanderStyle::standard() unless told).
    void setStyle(const ExpanderStyle &style);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    QAbstractButton *m_header;
    QWidget *m_content;
};

}  // namespace Ost
