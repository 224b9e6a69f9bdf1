#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <variant>

#include "base/app_api.h"

class QVariantAnimation;
class ColorScheme;

// The visual language of every screen: a warm near-black / off-white palette with one orange
// accent, fixed signal colours, two font families and the text styles built on them.
//
// Widgets never keep colour values: they keep a Tint (a palette role or a fixed signal colour)
// and resolve it against Ost::theme() when they paint, so a theme change (animated over 200 ms)
// repaints everything with the colours of the moment.
namespace Ost {

enum class Brightness { Light, Dark };

// Palette roles. Each names one use of colour; the values live in theme.cpp only.
enum class Role {
    Background,  // screens, top bars, navigation bars; text on primary buttons
    Raised,      // containers, inactive switch track, progress track
    Card,        // cards, dialogs, sheets, menus, chips, filled fields
    Ink,         // text, icons, primary buttons, selection indicators
    StrongLine,  // outlines; dialog body text
    Muted,       // small text, labels, unselected icons
    Line,        // card borders, dividers, field borders
    Accent,      // progress indicators, snack-bar action, badges, active switch
};
inline constexpr int roleCount = 8;

// One colour per role.
struct Palette {
    std::array<QColor, roleCount> colors;

    QColor operator[](Role role) const { return colors[size_t(role)]; }
    // Straight interpolation of every role, t in [0, 1] (clamped).
    static Palette mix(const Palette &from, const Palette &to, qreal t);
    bool operator==(const Palette &) const = default;
};

// Signal colours: the same value and meaning in both themes.
namespace Signal {
inline constexpr QRgb red = 0xFFE5484D;      // block, ban, critical, high; errors; shield dot; reject
inline constexpr QRgb amber = 0xFFE6A23C;    // challenge, medium; warnings, pending, unreachable
inline constexpr QRgb violet = 0xFF8E85F0;   // throttle; severity not yet qualified
inline constexpr QRgb green = 0xFF4CC38A;    // protected, healthy, validated
inline constexpr QRgb blue = 0xFF3AA0FF;     // cloud pairing (product dot, banner source dot)
inline constexpr QRgb orange = 0xFFFF5A24;   // brand dot of captions, welcome icon, alert dot, hosted tag
inline constexpr QRgb neutral = 0xFF9E9E9E;  // anything without a meaning of its own
}  // namespace Signal

struct Theme;

// A colour that is either a palette role (follows the theme) or a fixed value, with an optional
// opacity factor. This is what widgets store and resolve at paint time.
class Tint {
public:
    Tint(Role role) : m_value(role) {}            // NOLINT: implicit on purpose
    Tint(const QColor &color) : m_value(color) {}  // NOLINT
    Tint(QRgb rgba) : m_value(QColor::fromRgba(rgba)) {}  // NOLINT
    Tint(Qt::GlobalColor color) : m_value(QColor(color)) {}  // NOLINT

    QColor resolve(const Theme &theme) const;
    QColor resolve() const;  // against Ost::theme()
    // Same colour at `opacity` times its own alpha.
    Tint withOpacity(qreal opacity) const;

    bool isRole() const { return std::holds_alternative<Role>(m_value); }
    std::optional<Role> role() const;
    bool operator==(const Tint &) const = default;

private:
    std::variant<Role, QColor> m_value;
    qreal m_opacity = 1.0;
};

// Family names used by the text styles. The font files register under their own names
// ("Inter Tight", and "Dunmarel Mono" for the embedded JetBrains Mono); initTheme() maps these
// two names onto them. Every style's font names the embedded flag face ("Dunmarel Flags") after
// its family.
inline const QString textFamily = QStringLiteral("InterTight");
inline const QString monoFamily = QStringLiteral("JetBrainsMono");

// A text style in logical pixels. lineHeight is a multiple of size; 0 keeps the font's own line
// spacing. letterSpacing is added after every character, in logical pixels.
struct TextStyle {
    QString family = textFamily;
    qreal size = 14;
    int weight = 400;  // 100..900
    qreal letterSpacing = 0;
    qreal lineHeight = 0;
    Tint color = Role::Ink;
    bool tabularFigures = false;  // every digit takes the width of the widest one
    bool italic = false;

    QFont font() const;
    qreal lineSpacing() const;  // distance between two baselines, in logical pixels

    TextStyle withSize(qreal px) const;
    TextStyle withWeight(int w) const;
    TextStyle withColor(Tint c) const;
    bool operator==(const TextStyle &) const = default;
};

// The theme's text styles (Material 2021 sizes, family "InterTight", colour ink).
enum class TextRole {
    DisplayLarge, DisplayMedium, DisplaySmall,
    HeadlineLarge, HeadlineMedium, HeadlineSmall,
    TitleLarge, TitleMedium, TitleSmall,
    BodyLarge, BodyMedium, BodySmall,
    LabelLarge, LabelMedium, LabelSmall,
};
inline constexpr int textRoleCount = 15;

struct Theme {
    Brightness brightness = Brightness::Light;
    Palette palette;

    QColor color(Role role) const { return palette[role]; }
    TextStyle text(TextRole role) const;
};

// The complete theme for light or dark.
Theme theme(Brightness brightness);
// The theme in force now; during a transition its palette is the mix of the moment.
const Theme &theme();
// Shorthand for Ost::theme().color(role).
QColor color(Role role);
// Shorthand for Ost::theme().text(role).
TextStyle text(TextRole role);

// Label style: "JetBrainsMono", weight 500, letter spacing 0.08 x size, line height 1.3,
// colour muted unless given.
TextStyle label(std::optional<Tint> color = std::nullopt, qreal size = 11.5);
// Figure style: "InterTight", weight 500, letter spacing -0.04 x size, line height 1.0,
// tabular figures, colour ink unless given.
TextStyle figure(std::optional<Tint> color = std::nullopt, qreal size = 30);
// Monospace text at `size` (chips, codes, addresses).
TextStyle mono(qreal size = 12, int weight = 400, std::optional<Tint> color = std::nullopt);

// Owns the theme in force, follows a colour-scheme source and animates between palettes.
class APP_API ThemeController : public QObject {
    Q_OBJECT
public:
    static ThemeController &instance();

    const Theme &current() const { return m_current; }
    Brightness brightness() const { return m_target; }  // where a transition is heading
    bool transitioning() const;

    // Switches to `brightness`; animated (linear, transitionMs()) unless `animate` is false or
    // the duration is 0. Asking for the brightness already targeted does nothing.
    void setBrightness(Brightness brightness, bool animate = true);
    int transitionMs() const { return m_transitionMs; }
    void setTransitionMs(int ms);

    // Follows `source` from now on (the previous source is dropped); takes its value at once
    // without animation. Null stops following.
    void follow(ColorScheme *source);

Q_SIGNALS:
    // At every frame of a transition and when it ends. Widgets repaint through the application
    // palette, which follows the current colours; listen here for anything else.
    void changed();
    void brightnessChanged(Ost::Brightness brightness);

private:
    ThemeController();
    void apply(const Palette &palette);

    Theme m_current;
    Brightness m_target = Brightness::Light;
    Palette m_from;
    QVariantAnimation *m_animation = nullptr;
    int m_transitionMs = 200;
    QObject *m_source = nullptr;
    QMetaObject::Connection m_sourceConnection;
};

// Registers the embedded fonts, installs the application style, palette and font, and starts
// following the system's light/dark choice. Safe to call more than once; needs a QApplication.
void initTheme();
// Same without following the system (tests and tools pick the brightness themselves).
void initThemeFixed(Brightness brightness);
// True when both families and the flags were registered from the embedded files. The monospace family is
// registered on its first use (a monospace TextStyle::font(), or this call).
bool fontsLoaded();

}  // namespace Ost

Q_DECLARE_METATYPE(Ost::Brightness)
