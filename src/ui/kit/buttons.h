#pragma once

#include <QAbstractButton>
#include <QList>
#include <QStringList>

#include <optional>

#include "base/app_api.h"
#include "ui/kit/icons.h"
#include "ui/kit/styles.h"
#include "ui/kit/theme.h"

class QVariantAnimation;

// Buttons and toggles. All are QAbstractButton (clicked(), toggled(), Space/Enter, focus) and
// carry an accessible name equal to their visible text. Change the text with setText() of the
// class itself (not through a QAbstractButton pointer) so the accessible name follows.
namespace Ost {

// Shared hover / press / focus handling: a translucent state layer over the button's shape.
class Pressable : public QAbstractButton {
    Q_OBJECT
public:
    explicit Pressable(QWidget *parent = nullptr);
    void setText(const QString &text);  // also sets the accessible name

protected:
    // Opacity of the state layer now (0 at rest, 0.08 hover, 0.12 pressed).
    qreal stateOpacity() const;
    // Ring drawn around `shape` when focused from the keyboard.
    void paintFocusRing(QPainter &painter, const QPainterPath &shape) const;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    // Enter and Return press the button as Space does; arrows move among its peers.
    void keyPressEvent(QKeyEvent *) override;

private:
    bool m_hover = false;
    bool m_keyboardFocus = false;
};

// Stadium-shaped push button. Its sizes come from a ButtonStyle: unless given one, the theme's
// standard style for filled and outlined buttons and its text style for text buttons.
class Button : public Pressable {
    Q_OBJECT
public:
    enum class Kind {
        Filled,    // ink fill, background-coloured text
        Outlined,  // ink text, 1.2-px ink border
        Text,      // ink text only
        Tonal,     // ink text on a light tint of ink: a filled button that does not lead the row
    };
    explicit Button(const QString &text, Kind kind = Kind::Filled, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    // Replaces ink as the button's colour (a red reject button, an accent text action).
    void setColor(Tint color);
    void setLeadingIcon(Icon icon);
    // While busy the button shows a small spinner instead of its label and ignores clicks.
    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    // Another size (ButtonStyle::compact() for dense toolbars and cards).
    void setStyle(const ButtonStyle &style);
    const ButtonStyle &style() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    bool hitButton(const QPoint &pos) const override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    Kind m_kind;
    std::optional<Tint> m_color;
    Icon m_icon = Icon::None;
    bool m_busy = false;
    std::optional<ButtonStyle> m_style;  // unset: the theme's style for the kind
    QVariantAnimation *m_spin = nullptr;
};

// A round button holding one icon (40 px in the theme's style). `label` is its accessible name
// and tool tip.
class IconButton : public Pressable {
    Q_OBJECT
public:
    IconButton(Icon icon, const QString &label, QWidget *parent = nullptr);
    void setIconKind(Icon icon);
    void setColor(Tint color);
    void setStyle(const IconButtonStyle &style);
    const IconButtonStyle &style() const { return m_style; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Icon m_icon;
    Tint m_color = Role::Ink;
    IconButtonStyle m_style = IconButtonStyle::standard();
};

// One choice among a few: a stadium split into segments with a 1-px line border; the selected
// segment is ink with background-coloured text, the others card surface with ink text.
class APP_API SegmentedButton : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedButton(const QStringList &labels, QWidget *parent = nullptr);

    int current() const { return m_current; }
    // Selects without emitting currentChanged (for state restored by the screen).
    void setCurrent(int index);
    int count() const { return int(m_segments.size()); }
    QAbstractButton *segment(int index) const;
    // Another size (SegmentedStyle::compact() for dense rows).
    void setStyle(const SegmentedStyle &style);
    const SegmentedStyle &style() const { return m_style; }

Q_SIGNALS:
    // The user picked another segment.
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    friend class Segment;
    QList<QAbstractButton *> m_segments;
    int m_current = 0;
    SegmentedStyle m_style = SegmentedStyle::standard();
};

// Small stadium with a line border, its text (ChipStyle) in ink on the card surface. A
// checkable chip is a filter: when checked it turns ink with background-coloured text.
class Chip : public Pressable {
    Q_OBJECT
public:
    explicit Chip(const QString &text, bool checkable = false, QWidget *parent = nullptr);
    void setLeadingIcon(Icon icon);
    // A dot before the text (a signal colour, for legend-like chips).
    void setDot(std::optional<Tint> color);
    void setStyle(const ChipStyle &style);
    const ChipStyle &style() const { return m_style; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Icon m_icon = Icon::None;
    std::optional<Tint> m_dot;
    ChipStyle m_style = ChipStyle::standard();
};

// On/off switch (52 x 32 in the theme's style): accent track and white thumb when on, raised
// track and muted thumb when off. It has no text of its own: give it the name of the setting it
// toggles.
class Switch : public Pressable {
    Q_OBJECT
public:
    explicit Switch(const QString &accessibleName, QWidget *parent = nullptr);
    void setStyle(const SwitchStyle &style);
    const SwitchStyle &style() const { return m_style; }
    QSize sizeHint() const override { return m_style.track; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QVariantAnimation *m_move;
    qreal m_pos = 0;  // 0 off .. 1 on
    SwitchStyle m_style = SwitchStyle::standard();
};

// "Agrandir" when not expanded; "Fermer" with a close icon when expanded. A pill with a 1-px
// line border, "JetBrainsMono" 11 in ink. Panels that can open in a large view carry one.
class ExpandButton : public Pressable {
    Q_OBJECT
public:
    explicit ExpandButton(bool expanded = false, QWidget *parent = nullptr);
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    void setStyle(const ExpandButtonStyle &style);
    const ExpandButtonStyle &style() const { return m_style; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_expanded;
    ExpandButtonStyle m_style = ExpandButtonStyle::standard();
};

}  // namespace Ost
