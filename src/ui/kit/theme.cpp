#include "ui/kit/theme.h"

#include "ui/kit/accessible.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QResource>
#include <QFontMetricsF>
#include <QPalette>
#include <QScreen>
#include <QSet>
#include <QVariantAnimation>

#include "platform/color_scheme.h"
#include "ui/kit/style.h"

namespace Ost {

namespace {

// Role values, dark then light. The order follows enum Role.
constexpr std::array<std::pair<QRgb, QRgb>, roleCount> roleValues{{
    {0xFF0B0B0B, 0xFFF3F2EE},  // Background
    {0xFF151514, 0xFFE9E7E1},  // Raised
    {0xFF121211, 0xFFFBFAF7},  // Card
    {0xFFF1F0EB, 0xFF0B0B0B},  // Ink
    {0xFFC9C8C2, 0xFF3A3A37},  // StrongLine
    {0xFF8F8E88, 0xFF6B6A65},  // Muted
    {0xFF2A2A28, 0xFFDAD9D4},  // Line
    {0xFFFF5A24, 0xFFE8400C},  // Accent
}};

Palette paletteOf(Brightness b)
{
    Palette p;
    for (int i = 0; i < roleCount; ++i)
        p.colors[size_t(i)] = QColor::fromRgba(b == Brightness::Dark ? roleValues[size_t(i)].first
                                                                      : roleValues[size_t(i)].second);
    return p;
}

// Text roles: size, weight, letter spacing, line height (Material 2021 sizes; where the table
// of the design says "default", Material's own weight and height).
struct RoleStyle {
    qreal size;
    int weight;
    qreal spacing;
    qreal height;
};
constexpr std::array<RoleStyle, textRoleCount> textValues{{
    {57, 500, -2.6, 1.0},    // DisplayLarge
    {45, 500, -2.2, 1.0},    // DisplayMedium
    {36, 500, -1.6, 1.02},   // DisplaySmall
    {32, 500, -1.4, 1.05},   // HeadlineLarge
    {28, 500, -1.2, 1.05},   // HeadlineMedium
    {24, 500, -0.9, 1.1},    // HeadlineSmall
    {22, 500, -0.7, 1.15},   // TitleLarge
    {16, 500, -0.3, 1.5},    // TitleMedium
    {14, 600, -0.1, 1.43},   // TitleSmall
    {16, 400, 0, 1.45},      // BodyLarge
    {14, 400, 0, 1.45},      // BodyMedium
    {12, 400, 0, 1.4},       // BodySmall
    {14, 600, 0, 1.43},      // LabelLarge
    {12, 500, 0.1, 1.33},    // LabelMedium
    {11, 500, 0.2, 1.45},    // LabelSmall
}};

// Names the font files register under. The monospace and flag faces were renamed when they were
// embedded: installed copies of their fonts, under the original names, are never matched instead.
const QString textFileFamily = QStringLiteral("Inter Tight");
const QString monoFileFamily = QStringLiteral("Dunmarel Mono");
const QString flagFileFamily = QStringLiteral("Dunmarel Flags");

QSet<QString> g_registered;

QString fileFamily(const QString &family)
{
    if (family == textFamily)
        return textFileFamily;
    if (family == monoFamily)
        return monoFileFamily;
    return family;
}

// Sizes are logical pixels; QFont wants points for fractional sizes.
qreal pointsFor(qreal px)
{
    qreal dpi = 96;
    if (QGuiApplication::instance())
        if (QScreen *s = QGuiApplication::primaryScreen())
            dpi = s->logicalDotsPerInchY();
    return px * 72.0 / (dpi > 0 ? dpi : 96);
}

QPalette qtPalette(const Palette &p)
{
    QPalette q;
    auto set = [&q](QPalette::ColorRole r, const QColor &c) { q.setColor(QPalette::All, r, c); };
    set(QPalette::Window, p[Role::Background]);
    set(QPalette::WindowText, p[Role::Ink]);
    set(QPalette::Base, p[Role::Card]);
    set(QPalette::AlternateBase, p[Role::Raised]);
    set(QPalette::Text, p[Role::Ink]);
    set(QPalette::Button, p[Role::Card]);
    set(QPalette::ButtonText, p[Role::Ink]);
    set(QPalette::BrightText, p[Role::Background]);
    set(QPalette::PlaceholderText, p[Role::Muted]);
    set(QPalette::ToolTipBase, p[Role::Ink]);
    set(QPalette::ToolTipText, p[Role::Background]);
    set(QPalette::Light, p[Role::Raised]);
    set(QPalette::Midlight, p[Role::Line]);
    set(QPalette::Mid, p[Role::Line]);
    set(QPalette::Dark, p[Role::StrongLine]);
    set(QPalette::Shadow, QColor(0, 0, 0, 80));
    QColor selection = p[Role::Accent];
    selection.setAlphaF(0.35f);
    set(QPalette::Highlight, selection);
    set(QPalette::HighlightedText, p[Role::Ink]);
    set(QPalette::Link, p[Role::Accent]);
    set(QPalette::LinkVisited, p[Role::Accent]);
    for (auto r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        q.setColor(QPalette::Disabled, r, p[Role::Muted]);
    return q;
}

// Registers the embedded files whose names start with `prefix`.
void registerFaces(const QString &prefix)
{
    const QDir dir(QStringLiteral(":/fonts"));
    // Filtered by hand: name patterns would load the regular-expression engine for this alone.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        if (!name.startsWith(prefix) || !(name.endsWith(QLatin1String(".ttf")) || name.endsWith(QLatin1String(".otf"))))
            continue;
        // The files are stored uncompressed, so the font database reads them in place from the
        // library's mapped resources instead of keeping a second copy on the heap.
        const QResource resource(dir.filePath(name));
        const int id = resource.compressionAlgorithm() == QResource::NoCompression
                           ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                                 reinterpret_cast<const char *>(resource.data()), int(resource.size())))
                           : QFontDatabase::addApplicationFont(dir.filePath(name));
        if (id < 0) {
            qWarning("theme: could not register font %s", qPrintable(name));
            continue;
        }
        for (const QString &family : QFontDatabase::applicationFontFamilies(id))
            g_registered.insert(family);
    }
}

// The text faces are registered at start: every screen needs them. Registering a face costs
// start-up time and memory, and the first screen shows no monospace text: the monospace faces
// wait for their first use (ensureMonoFaces).
void registerFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    registerFaces(QStringLiteral("InterTight-"));
    // Registering reads only the face's character map and names; its pictures are read where a
    // flag is drawn.
    registerFaces(QStringLiteral("NotoColorEmoji-"));
    QFont::insertSubstitution(textFamily, textFileFamily);
    QFont::insertSubstitution(monoFamily, monoFileFamily);
}

// Before any monospace font is made: text measured with a face that is not registered yet
// would be measured in a fallback face, and the kit remembers widths.
void ensureMonoFaces()
{
    static bool done = false;
    if (done || !QGuiApplication::instance())
        return;
    done = true;
    registerFaces(QStringLiteral("JetBrainsMono-"));
}

}  // namespace

Palette Palette::mix(const Palette &from, const Palette &to, qreal t)
{
    t = std::clamp(t, 0.0, 1.0);
    Palette p;
    for (size_t i = 0; i < from.colors.size(); ++i) {
        const QColor &a = from.colors[i];
        const QColor &b = to.colors[i];
        p.colors[i] = QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                                       float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                       float(a.blueF() + (b.blueF() - a.blueF()) * t),
                                       float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
        if (t >= 1.0)
            p.colors[i] = b;
        else if (t <= 0.0)
            p.colors[i] = a;
    }
    return p;
}

QColor Tint::resolve(const Theme &theme) const
{
    QColor c = std::holds_alternative<Role>(m_value) ? theme.palette[std::get<Role>(m_value)]
                                                     : std::get<QColor>(m_value);
    if (m_opacity != 1.0)
        c.setAlphaF(float(c.alphaF() * m_opacity));
    return c;
}

QColor Tint::resolve() const { return resolve(theme()); }

Tint Tint::withOpacity(qreal opacity) const
{
    Tint t = *this;
    t.m_opacity *= opacity;
    return t;
}

std::optional<Role> Tint::role() const
{
    if (std::holds_alternative<Role>(m_value))
        return std::get<Role>(m_value);
    return std::nullopt;
}

QFont TextStyle::font() const
{
    if (family == monoFamily || family == monoFileFamily)
        ensureMonoFaces();
    QFont f;
    // The flags come second: regional indicators are in no text face, and named here they are
    // drawn from the embedded face rather than from whichever font the system falls back to.
    f.setFamilies({fileFamily(family), flagFileFamily});
    f.setPointSizeF(pointsFor(size));
    f.setWeight(QFont::Weight(weight));
    f.setItalic(italic);
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(true);
    return f;
}

qreal TextStyle::lineSpacing() const
{
    if (lineHeight > 0)
        return size * lineHeight;
    return QFontMetricsF(font()).lineSpacing();
}

TextStyle TextStyle::withSize(qreal px) const
{
    TextStyle s = *this;
    // Letter spacing given as a share of the size keeps that share.
    if (size > 0)
        s.letterSpacing = letterSpacing * px / size;
    s.size = px;
    return s;
}

TextStyle TextStyle::withWeight(int w) const
{
    TextStyle s = *this;
    s.weight = w;
    return s;
}

TextStyle TextStyle::withColor(Tint c) const
{
    TextStyle s = *this;
    s.color = c;
    return s;
}

TextStyle Theme::text(TextRole role) const
{
    const RoleStyle &r = textValues[size_t(role)];
    TextStyle s;
    s.family = textFamily;
    s.size = r.size;
    s.weight = r.weight;
    s.letterSpacing = r.spacing;
    s.lineHeight = r.height;
    s.color = role == TextRole::BodySmall ? Role::Muted : Role::Ink;
    return s;
}

Theme theme(Brightness brightness) { return Theme{brightness, paletteOf(brightness)}; }

const Theme &theme() { return ThemeController::instance().current(); }

QColor color(Role role) { return theme().color(role); }

TextStyle text(TextRole role) { return theme().text(role); }

TextStyle label(std::optional<Tint> color, qreal size)
{
    TextStyle s;
    s.family = monoFamily;
    s.size = size;
    s.weight = 500;
    s.letterSpacing = 0.08 * size;
    s.lineHeight = 1.3;
    s.color = color.value_or(Tint(Role::Muted));
    return s;
}

TextStyle figure(std::optional<Tint> color, qreal size)
{
    TextStyle s;
    s.family = textFamily;
    s.size = size;
    s.weight = 500;
    s.letterSpacing = -0.04 * size;
    s.lineHeight = 1.0;
    s.tabularFigures = true;
    s.color = color.value_or(Tint(Role::Ink));
    return s;
}

TextStyle mono(qreal size, int weight, std::optional<Tint> color)
{
    TextStyle s;
    s.family = monoFamily;
    s.size = size;
    s.weight = weight;
    s.color = color.value_or(Tint(Role::Ink));
    return s;
}

ThemeController &ThemeController::instance()
{
    static ThemeController *controller = new ThemeController;  // lives for the process
    return *controller;
}

ThemeController::ThemeController() : m_current(Ost::theme(Brightness::Light))
{
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    m_animation->setDuration(m_transitionMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        apply(Palette::mix(m_from, Ost::theme(m_target).palette, v.toReal()));
    });
    connect(m_animation, &QVariantAnimation::finished, this,
            [this] { apply(Ost::theme(m_target).palette); });
}

bool ThemeController::transitioning() const { return m_animation->state() == QAbstractAnimation::Running; }

void ThemeController::setTransitionMs(int ms)
{
    m_transitionMs = std::max(0, ms);
    if (m_transitionMs > 0)
        m_animation->setDuration(m_transitionMs);
}

void ThemeController::setBrightness(Brightness brightness, bool animate)
{
    const bool same = brightness == m_target;
    if (same && (transitioning() || m_current.palette == Ost::theme(brightness).palette))
        return;
    m_animation->stop();
    m_target = brightness;
    m_current.brightness = brightness;
    if (!same)
        Q_EMIT brightnessChanged(brightness);
    if (!animate || m_transitionMs == 0) {
        apply(Ost::theme(brightness).palette);
        return;
    }
    m_from = m_current.palette;
    m_animation->setDuration(m_transitionMs);
    m_animation->start();
}

void ThemeController::follow(ColorScheme *source)
{
    disconnect(m_sourceConnection);
    m_source = source;
    if (!source)
        return;
    auto toBrightness = [](ColorScheme::Scheme s) {
        return s == ColorScheme::Scheme::Dark ? Brightness::Dark : Brightness::Light;
    };
    m_sourceConnection = connect(source, &ColorScheme::changed, this,
                                 [this, toBrightness](ColorScheme::Scheme s) { setBrightness(toBrightness(s)); });
    setBrightness(toBrightness(source->scheme()), false);
}

void ThemeController::apply(const Palette &palette)
{
    m_current.palette = palette;
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setPalette(qtPalette(palette));
    Q_EMIT changed();
}

namespace {
void initCommon()
{
    registerFonts();
    installAccessibility();
    static bool styled = false;
    if (!styled && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        styled = true;
        QApplication::setStyle(makeStyle());
        QApplication::setFont(text(TextRole::BodyMedium).font());
    }
}

void applyAppPalette()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setPalette(qtPalette(ThemeController::instance().current().palette));
}
}  // namespace

void initTheme()
{
    initCommon();
    ThemeController::instance().follow(systemColorScheme());
    applyAppPalette();
}

void initThemeFixed(Brightness brightness)
{
    initCommon();
    ThemeController &c = ThemeController::instance();
    c.follow(nullptr);
    c.setBrightness(brightness, false);
    applyAppPalette();
}

bool fontsLoaded()
{
    ensureMonoFaces();
    return g_registered.contains(textFileFamily) && g_registered.contains(monoFileFamily)
           && g_registered.contains(flagFileFamily);
}

}  // namespace Ost
