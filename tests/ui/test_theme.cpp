/*
 * Checks the theme from its stored values to its effect on screen: colours, text styles, the
 * embedded fonts and the switch between light and dark. The value tests compare tables with what
 * theme(), text(), label() and figure() return. The switching tests drive the one shared
 * ThemeController and watch its signals, its current palette and a widget that repaints. Since
 * that controller outlives each test, cleanup() puts it back to light after every one. Tests run
 * in the order they are declared, and monoFacesOnFirstUse has to stay first because later tests
 * load the monospace faces for the whole process.
 */
#include "platform/color_scheme.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QRawFont>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

using namespace Ost;

// Lets the two enumerations be stored in a QVariant, which the columns of the test tables need.
Q_DECLARE_METATYPE(Ost::Role)
Q_DECLARE_METATYPE(Ost::TextRole)

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    // First of all: nothing before it may have made a monospace font.
    void monoFacesOnFirstUse();

    void palette_data();
    void palette();
    void signalColoursIgnoreTheme_data();
    void signalColoursIgnoreTheme();

    void textStyles_data();
    void textStyles();
    void textStyleFonts_data();
    void textStyleFonts();
    void labelStyle_data();
    void labelStyle();
    void figureStyle_data();
    void figureStyle();
    void withSizeKeepsSpacingShare();

    void fontsRegistered();
    void embeddedFacesCoverTheInterface();
    void familiesResolve_data();
    void familiesResolve();
    void tabularFigures();

    void mix_data();
    void mix();
    void tints();

    void transitionAnimates();
    void transitionRetargets();
    void instantSwitch();
    void followsScheme();
    void widgetsRepaint();
};

namespace {
// Stands for a widget that takes its colour from the theme when it paints. It draws nothing and
// only records that it was painted and with what colour.
class PaintCounter : public QWidget {
public:
    int paints = 0;
    QColor seen;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        // Read during the paint and not stored earlier, so it shows which theme was current at
        // that very moment.
        seen = Ost::color(Role::Card);
    }
};
}  // namespace

void TestTheme::initTestCase()
{
    initThemeFixed(Brightness::Light);
}

namespace {
// Qt has no call that lists the fonts an application added, so the ids from 0 to 63 are tried in
// turn. An unused id gives an empty list and adds nothing; a font with a higher id would be
// missed.
QStringList applicationFamilies()
{
    QStringList families;
    for (int id = 0; id < 64; ++id)
        families += QFontDatabase::applicationFontFamilies(id);
    return families;
}
}  // namespace

void TestTheme::monoFacesOnFirstUse()
{
    // Start-up registers the text faces only.
    QVERIFY(applicationFamilies().contains(QStringLiteral("Inter Tight")));
    // Fails if anything run earlier has already made a monospace font, which would leave the rest
    // of this test without meaning.
    QVERIFY(!applicationFamilies().contains(QStringLiteral("Dunmarel Mono")));
    // The width itself is not used. Measuring in a text face must not bring in the monospace one
    // as a side effect.
    TextLayout::naturalWidth(QStringLiteral("Dunmarel"), text(TextRole::BodyMedium));
    QVERIFY(!applicationFamilies().contains(QStringLiteral("Dunmarel Mono")));

    // The first monospace text measured brings its faces, before it is measured and remembered.
    const QString sample = QStringLiteral("198.51.100.23 · BLOCK");
    // The measurement that should trigger the loading, kept for the comparison below.
    const qreal first = TextLayout::naturalWidth(sample, label());
    QVERIFY(applicationFamilies().contains(QStringLiteral("Dunmarel Mono")));
    QCOMPARE(QFontInfo(label().font()).family(), QStringLiteral("Dunmarel Mono"));
    // Measured again directly, now that the face is certainly there. Had the first width been
    // taken with a substitute font, the two would differ.
    QCOMPARE(first, QFontMetricsF(label().font()).horizontalAdvance(sample));
}

// Qt Test calls this after each test function and each row, even a failed one, so a test may leave
// the controller dark or in the middle of a transition.
void TestTheme::cleanup()
{
    ThemeController &c = ThemeController::instance();
    // The source goes first, so that it can no longer steer the brightness set below.
    c.follow(nullptr);
    c.setTransitionMs(200);
    // Without animation, so the next test starts on the final light colours and not on a fading
    // mix.
    c.setBrightness(Brightness::Light, false);
}

void TestTheme::palette_data()
{
    QTest::addColumn<Role>("role");
    // Colours are written as alpha, red, green, blue; the alpha of FF makes them opaque.
    QTest::addColumn<uint>("dark");
    QTest::addColumn<uint>("light");
    QTest::newRow("background") << Role::Background << 0xFF0B0B0Bu << 0xFFF3F2EEu;
    QTest::newRow("raised surface") << Role::Raised << 0xFF151514u << 0xFFE9E7E1u;
    QTest::newRow("card surface") << Role::Card << 0xFF121211u << 0xFFFBFAF7u;
    QTest::newRow("ink") << Role::Ink << 0xFFF1F0EBu << 0xFF0B0B0Bu;
    QTest::newRow("strong line") << Role::StrongLine << 0xFFC9C8C2u << 0xFF3A3A37u;
    QTest::newRow("muted") << Role::Muted << 0xFF8F8E88u << 0xFF6B6A65u;
    QTest::newRow("line") << Role::Line << 0xFF2A2A28u << 0xFFDAD9D4u;
    QTest::newRow("accent") << Role::Accent << 0xFFFF5A24u << 0xFFE8400Cu;
}

void TestTheme::palette()
{
    QFETCH(Role, role);
    QFETCH(uint, dark);
    QFETCH(uint, light);
    // Both themes are asked directly, so the result does not depend on which one is current.
    QCOMPARE(theme(Brightness::Dark).color(role).rgba(), dark);
    QCOMPARE(theme(Brightness::Light).color(role).rgba(), light);
    QCOMPARE(theme(Brightness::Dark).brightness, Brightness::Dark);
    // A role tint resolves to the theme it is given.
    QCOMPARE(Tint(role).resolve(theme(Brightness::Dark)).rgba(), dark);
    QCOMPARE(Tint(role).resolve(theme(Brightness::Light)).rgba(), light);
}

void TestTheme::signalColoursIgnoreTheme_data()
{
    // Held as plain numbers, because the same value is expected back from both themes.
    QTest::addColumn<uint>("value");
    QTest::newRow("red") << uint(Signal::red);
    QTest::newRow("amber") << uint(Signal::amber);
    QTest::newRow("violet") << uint(Signal::violet);
    QTest::newRow("green") << uint(Signal::green);
    QTest::newRow("blue") << uint(Signal::blue);
    QTest::newRow("orange") << uint(Signal::orange);
    QTest::newRow("neutral") << uint(Signal::neutral);
}

void TestTheme::signalColoursIgnoreTheme()
{
    QFETCH(uint, value);
    // The braces and the type make this a tint from a fixed colour, which has no role to look up
    // later.
    const Tint t(QRgb{value});
    QCOMPARE(t.resolve(theme(Brightness::Dark)).rgba(), value);
    QCOMPARE(t.resolve(theme(Brightness::Light)).rgba(), value);
    QVERIFY(!t.isRole());
}

void TestTheme::textStyles_data()
{
    QTest::addColumn<TextRole>("role");
    QTest::addColumn<double>("size");
    QTest::addColumn<int>("weight");
    QTest::addColumn<double>("spacing");
    // A multiple of the size and not a length in pixels: title large gives 22 × 1.15 = 25.3.
    QTest::addColumn<double>("height");
    QTest::addColumn<Role>("colour");
    QTest::newRow("display large") << TextRole::DisplayLarge << 57.0 << 500 << -2.6 << 1.0 << Role::Ink;
    QTest::newRow("display medium") << TextRole::DisplayMedium << 45.0 << 500 << -2.2 << 1.0 << Role::Ink;
    QTest::newRow("display small") << TextRole::DisplaySmall << 36.0 << 500 << -1.6 << 1.02 << Role::Ink;
    QTest::newRow("headline large") << TextRole::HeadlineLarge << 32.0 << 500 << -1.4 << 1.05 << Role::Ink;
    QTest::newRow("headline medium") << TextRole::HeadlineMedium << 28.0 << 500 << -1.2 << 1.05 << Role::Ink;
    QTest::newRow("headline small") << TextRole::HeadlineSmall << 24.0 << 500 << -0.9 << 1.1 << Role::Ink;
    QTest::newRow("title large") << TextRole::TitleLarge << 22.0 << 500 << -0.7 << 1.15 << Role::Ink;
    QTest::newRow("title medium") << TextRole::TitleMedium << 16.0 << 500 << -0.3 << 1.5 << Role::Ink;
    QTest::newRow("title small") << TextRole::TitleSmall << 14.0 << 600 << -0.1 << 1.43 << Role::Ink;
    QTest::newRow("body large") << TextRole::BodyLarge << 16.0 << 400 << 0.0 << 1.45 << Role::Ink;
    QTest::newRow("body medium") << TextRole::BodyMedium << 14.0 << 400 << 0.0 << 1.45 << Role::Ink;
    // The one style in the table whose text is muted; the others use ink.
    QTest::newRow("body small") << TextRole::BodySmall << 12.0 << 400 << 0.0 << 1.4 << Role::Muted;
    QTest::newRow("label large") << TextRole::LabelLarge << 14.0 << 600 << 0.0 << 1.43 << Role::Ink;
    QTest::newRow("label medium") << TextRole::LabelMedium << 12.0 << 500 << 0.1 << 1.33 << Role::Ink;
    QTest::newRow("label small") << TextRole::LabelSmall << 11.0 << 500 << 0.2 << 1.45 << Role::Ink;
}

void TestTheme::textStyles()
{
    QFETCH(TextRole, role);
    QFETCH(double, size);
    QFETCH(int, weight);
    QFETCH(double, spacing);
    QFETCH(double, height);
    QFETCH(Role, colour);
    // The two themes must agree on everything here: a style names a role, and only resolving that
    // role brings in a colour.
    for (Brightness b : {Brightness::Light, Brightness::Dark}) {
        const TextStyle s = theme(b).text(role);
        QCOMPARE(s.family, textFamily);
        QCOMPARE(s.size, size);
        QCOMPARE(s.weight, weight);
        QCOMPARE(s.letterSpacing, spacing);
        QCOMPARE(s.lineHeight, height);
        // Compares the role and not the colour, which would differ between the themes.
        QCOMPARE(s.color.role(), std::optional<Role>(colour));
        // The distance between lines is worked out from the other two values, for example 16 ×
        // 1.45 = 23.2 for body large.
        QCOMPARE(s.lineSpacing(), size * height);
    }
}

// Shares the table of textStyles; the columns that the font test does not fetch are ignored.
void TestTheme::textStyleFonts_data() { textStyles_data(); }

void TestTheme::textStyleFonts()
{
    QFETCH(TextRole, role);
    QFETCH(int, weight);
    QFETCH(double, spacing);
    const QFont f = text(role).font();
    QCOMPARE(int(f.weight()), weight);
    // The spacing is in pixels. As a percentage, the same number would mean something quite
    // different.
    QCOMPARE(f.letterSpacingType(), QFont::AbsoluteSpacing);
    // QFont keeps spacing in 1/64 px.
    QVERIFY2(qAbs(f.letterSpacing() - spacing) <= 1.0 / 64, qPrintable(QString::number(f.letterSpacing())));
    // The face picked for that weight is the one registered for it.
    QCOMPARE(QFontInfo(f).family(), QStringLiteral("Inter Tight"));
    // QFontInfo tells which face was really found, while QFont only repeats what was asked for.
    QCOMPARE(int(QFontInfo(f).weight()), weight);
}

void TestTheme::labelStyle_data()
{
    QTest::addColumn<double>("size");
    // The spacing is 0.08 of the size: 11.5 × 0.08 = 0.92 and 14 × 0.08 = 1.12.
    QTest::addColumn<double>("spacing");
    QTest::newRow("default 11.5") << 11.5 << 0.92;
    QTest::newRow("10") << 10.0 << 0.8;
    QTest::newRow("10.5") << 10.5 << 0.84;
    QTest::newRow("14") << 14.0 << 1.12;
}

void TestTheme::labelStyle()
{
    QFETCH(double, size);
    QFETCH(double, spacing);
    // The default row calls label() without arguments, so that the default size is tested too. The
    // comparison is exact, as 11.5 has an exact binary form.
    const TextStyle s = size == 11.5 ? label() : label(std::nullopt, size);
    QCOMPARE(s.family, monoFamily);
    QCOMPARE(s.size, size);
    QCOMPARE(s.weight, 500);
    // The product of two decimals is rarely exact in binary, hence a tiny tolerance.
    QVERIFY(qAbs(s.letterSpacing - spacing) < 1e-9);
    QCOMPARE(s.lineHeight, 1.3);
    // No colour given: the theme's muted colour, whichever theme resolves it.
    QCOMPARE(s.color.resolve(theme(Brightness::Dark)).rgba(), 0xFF8F8E88u);
    QCOMPARE(s.color.resolve(theme(Brightness::Light)).rgba(), 0xFF6B6A65u);
    // A colour given by the caller takes the place of the muted role and stays the same in the
    // dark theme.
    const TextStyle red = label(Tint(Signal::red), size);
    QCOMPARE(red.color.resolve(theme(Brightness::Dark)).rgba(), uint(Signal::red));
}

void TestTheme::figureStyle_data()
{
    QTest::addColumn<double>("size");
    // Figures are drawn tighter as they grow: -0.04 of the size, so 30 gives -1.2 and 24 gives
    // -0.96.
    QTest::addColumn<double>("spacing");
    QTest::newRow("default 30") << 30.0 << -1.2;
    QTest::newRow("24") << 24.0 << -0.96;
    QTest::newRow("20") << 20.0 << -0.8;
    QTest::newRow("26") << 26.0 << -1.04;
}

void TestTheme::figureStyle()
{
    QFETCH(double, size);
    QFETCH(double, spacing);
    // As with labels, the default row leaves the arguments out to cover the default size.
    const TextStyle s = size == 30.0 ? figure() : figure(std::nullopt, size);
    QCOMPARE(s.family, textFamily);
    QCOMPARE(s.size, size);
    QCOMPARE(s.weight, 500);
    QVERIFY(qAbs(s.letterSpacing - spacing) < 1e-9);
    QCOMPARE(s.lineHeight, 1.0);
    // Digits of equal width are part of the style; tabularFigures() checks their effect on real
    // text.
    QVERIFY(s.tabularFigures);
    QCOMPARE(s.color.resolve(theme(Brightness::Dark)).rgba(), 0xFFF1F0EBu);
    QCOMPARE(s.color.resolve(theme(Brightness::Light)).rgba(), 0xFF0B0B0Bu);
}

void TestTheme::withSizeKeepsSpacingShare()
{
    // Spacing scales with the size: -1.2 × 24 / 30 = -0.96. Keeping -1.2 would make the smaller
    // figure too tight.
    const TextStyle s = figure().withSize(24);
    QVERIFY(qAbs(s.letterSpacing - (-0.96)) < 1e-9);
    // The same rule from the other side: 0.92 × 10 / 11.5 = 0.8.
    QCOMPARE(label().withSize(10).letterSpacing, 0.8);
}

void TestTheme::fontsRegistered()
{
    QVERIFY(fontsLoaded());
    const QStringList families = QFontDatabase::families();
    QVERIFY2(families.contains(QStringLiteral("Inter Tight")), qPrintable(families.join(u',')));
    // In a full run this family is present because monoFacesOnFirstUse has measured a label
    // before.
    QVERIFY2(families.contains(QStringLiteral("Dunmarel Mono")), qPrintable(families.join(u',')));
}

// The embedded faces may be cut down to some scripts; every character the interface writes
// itself must still be in each of them (French letters, typographic punctuation, the narrow
// no-break space of the figures, arrows, bullets).
void TestTheme::embeddedFacesCoverTheInterface()
{
    const QString wanted = QStringLiteral(
        "AZaz09 éèêëàâäîïôöùûüçÉÈÊÀÂÎÔÙÛÇœŒæÆ ’‘“”«»…–—•·×−±≤≥°%€$£¥ → ← ↑ ↓ ▲ ▼ ● ✓\u00A0№");
    const QString textFacesOnly = QStringLiteral("\u202F");  // the monospace family never had it
    // The fonts are read from the resources built into the program, not from the system.
    const QDir dir(QStringLiteral(":/fonts"));
    QStringList files = dir.entryList({QStringLiteral("*.ttf")}, QDir::Files);
    // The flag face holds the regional indicators only (its own test covers it).
    QVERIFY(files.removeAll(QStringLiteral("NotoColorEmoji-Flags.ttf")) == 1);
    // Two families in three weights. Adding or dropping a face means changing this count.
    QCOMPARE(files.size(), 6);
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A raw font made from the bytes of the file has no fallback, so a character counts only
        // if this very file has it. The size of 12 plays no part in that.
        const QRawFont face(file.readAll(), 12);
        QVERIFY2(face.isValid(), qPrintable(name));
        // The narrow space is asked of the text faces only, which are told apart by the start of
        // their file name.
        const QString chars = name.startsWith(QLatin1String("InterTight")) ? wanted + textFacesOnly : wanted;
        for (const QChar c : chars) {
            // The plain spaces only separate the groups in the string above. The no-break space is
            // a different character and is still checked.
            if (c == QLatin1Char(' '))
                continue;
            // On failure the message names the file and the code point in at least four
            // hexadecimal digits.
            QVERIFY2(face.supportsCharacter(c),
                     qPrintable(QStringLiteral("%1 lacks U+%2").arg(name).arg(c.unicode(), 4, 16, QLatin1Char('0'))));
        }
    }
}

void TestTheme::familiesResolve_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("weight");
    // The family Qt should end up with, which the lookup below must reach from the name the styles
    // use.
    QTest::addColumn<QString>("fileFamily");
    QTest::newRow("text 400") << textFamily << 400 << QStringLiteral("Inter Tight");
    QTest::newRow("text 500") << textFamily << 500 << QStringLiteral("Inter Tight");
    QTest::newRow("text 600") << textFamily << 600 << QStringLiteral("Inter Tight");
    QTest::newRow("mono 400") << monoFamily << 400 << QStringLiteral("Dunmarel Mono");
    QTest::newRow("mono 500") << monoFamily << 500 << QStringLiteral("Dunmarel Mono");
    QTest::newRow("mono 600") << monoFamily << 600 << QStringLiteral("Dunmarel Mono");
}

void TestTheme::familiesResolve()
{
    QFETCH(QString, family);
    QFETCH(int, weight);
    QFETCH(QString, fileFamily);
    // Only the family and weight are set, so the lookup is tested apart from the styles of the
    // theme.
    TextStyle s;
    s.family = family;
    s.weight = weight;
    QFontInfo info(s.font());
    QCOMPARE(info.family(), fileFamily);
    QCOMPARE(int(info.weight()), weight);
    // The bare style names work too, for code that builds a QFont itself.
    QFont direct(family);
    // The weight is set on the font itself, and only the family is compared on this path.
    direct.setWeight(QFont::Weight(weight));
    QCOMPARE(QFontInfo(direct).family(), fileFamily);
}

void TestTheme::tabularFigures()
{
    // A copy of the figure style with one setting off, so that nothing else can explain the
    // difference in width.
    TextStyle proportional = figure();
    proportional.tabularFigures = false;
    // Inter's digits are proportional: "1" is narrower than "0"...
    QVERIFY(TextLayout::naturalWidth(QStringLiteral("111"), proportional) <
            TextLayout::naturalWidth(QStringLiteral("000"), proportional));
    // ...and the figure style lines them up.
    QCOMPARE(TextLayout::naturalWidth(QStringLiteral("111"), figure()),
             TextLayout::naturalWidth(QStringLiteral("000"), figure()));
    // The same must hold for grouped figures: four digits and one narrow space on both sides,
    // whatever the digits.
    QCOMPARE(TextLayout::naturalWidth(QStringLiteral("1\u202F111"), figure()),
             TextLayout::naturalWidth(QStringLiteral("9\u202F808"), figure()));
}

void TestTheme::mix_data()
{
    QTest::addColumn<double>("t");
    // The last two rows give a t outside 0 to 1 and expect the nearest end, not a colour beyond
    // it.
    QTest::addColumn<double>("expected");  // share of the way from light to dark
    QTest::newRow("start") << 0.0 << 0.0;
    QTest::newRow("quarter") << 0.25 << 0.25;
    QTest::newRow("half") << 0.5 << 0.5;
    QTest::newRow("end") << 1.0 << 1.0;
    QTest::newRow("below clamps") << -0.5 << 0.0;
    QTest::newRow("above clamps") << 1.7 << 1.0;
}

void TestTheme::mix()
{
    QFETCH(double, t);
    QFETCH(double, expected);
    const Palette light = theme(Brightness::Light).palette;
    const Palette dark = theme(Brightness::Dark).palette;
    const Palette m = Palette::mix(light, dark, t);
    // Goes through every role, so one that the mixing skipped would be caught.
    for (int i = 0; i < roleCount; ++i) {
        const QColor a = light.colors[size_t(i)], b = dark.colors[size_t(i)], c = m.colors[size_t(i)];
        // One unit is allowed for rounding. The red of the background goes from 243 to 11, so a
        // quarter of the way is 243 - 58 = 185.
        QVERIFY(qAbs(c.red() - (a.red() + (b.red() - a.red()) * expected)) <= 1);
        QVERIFY(qAbs(c.green() - (a.green() + (b.green() - a.green()) * expected)) <= 1);
        QVERIFY(qAbs(c.blue() - (a.blue() + (b.blue() - a.blue()) * expected)) <= 1);
    }
    // At the ends nothing may be lost to rounding: the result must equal the original palette. The
    // two clamped rows pass through here as well.
    if (expected == 0.0)
        QCOMPARE(m, light);
    if (expected == 1.0)
        QCOMPARE(m, dark);
}

void TestTheme::tints()
{
    const Theme dark = theme(Brightness::Dark);
    const QColor half = Tint(Role::Accent).withOpacity(0.5).resolve(dark);
    // Opacity touches only the alpha; rgb() leaves it out of the comparison.
    QCOMPARE(half.rgb(), QColor::fromRgba(0xFFFF5A24).rgb());
    // 0.5 × 255 = 127.5, rounded up to 128. In the next check 0.14 × 255 = 35.7 gives 36.
    QCOMPARE(half.alpha(), 128);
    QCOMPARE(Tint(Signal::red).withOpacity(0.14).resolve(dark).alpha(), 36);
    QCOMPARE(Tint(Role::Ink).role(), std::optional<Role>(Role::Ink));
    // A tint made from a plain colour has no role, even if some theme used the same colour.
    QCOMPARE(Tint(QColor(Qt::white)).role(), std::nullopt);
}

void TestTheme::transitionAnimates()
{
    ThemeController &c = ThemeController::instance();
    c.setTransitionMs(120);
    QList<QColor> backgrounds;
    // Notes the background at each change. The lambda refers to local variables, so it is
    // disconnected before the test ends.
    auto conn = connect(&c, &ThemeController::changed, this, [&] { backgrounds.append(c.current().color(Role::Background)); });
    QSignalSpy brightness(&c, &ThemeController::brightnessChanged);
    c.setBrightness(Brightness::Dark);
    // The new brightness is announced once and at the start, not when the colours have arrived.
    QCOMPARE(brightness.count(), 1);
    QCOMPARE(brightness.at(0).at(0).value<Brightness>(), Brightness::Dark);
    QVERIFY(c.transitioning());
    // During the transition brightness() already names the goal, while current() still returns the
    // colours in between.
    QCOMPARE(c.brightness(), Brightness::Dark);
    QTRY_VERIFY_WITH_TIMEOUT(!c.transitioning(), 3000);
    disconnect(conn);
    // The last frame must be the dark palette itself and not a mix that stopped just short of it.
    QCOMPARE(c.current().palette, theme(Brightness::Dark).palette);
    // Frames in between, moving one way from light to dark.
    QVERIFY2(backgrounds.size() >= 3, qPrintable(QString::number(backgrounds.size())));
    bool between = false;
    for (qsizetype i = 1; i < backgrounds.size(); ++i) {
        // Red only falls on the way from F3 to 0B. Equal neighbours are allowed, since two close
        // frames can round to the same value.
        QVERIFY(backgrounds[i].red() <= backgrounds[i - 1].red());
        // Strictly between the two ends, so a jump from one to the other would not count as an
        // animation.
        if (backgrounds[i].red() < 0xF3 && backgrounds[i].red() > 0x0B)
            between = true;
    }
    QVERIFY(between);
    // Ordinary widgets follow through the application palette.
    QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), 0xFF0B0B0Bu);
    QCOMPARE(QApplication::palette().color(QPalette::WindowText).rgba(), 0xFFF1F0EBu);
}

void TestTheme::transitionRetargets()
{
    ThemeController &c = ThemeController::instance();
    // Long compared with the wait of 60 ms below, so the switch back happens while the first
    // transition is still running.
    c.setTransitionMs(400);
    c.setBrightness(Brightness::Dark);
    // Waits with the event loop running; a plain sleep would stop the animation too.
    QTest::qWait(60);
    const QColor mid = c.current().color(Role::Background);
    // Makes sure that the colours have moved at all before the direction is turned round.
    QVERIFY(mid != theme(Brightness::Light).color(Role::Background));
    // Going back mid-way starts from the colours of the moment, not from dark.
    c.setBrightness(Brightness::Light);
    QVERIFY(c.transitioning());
    // Checked at once, before more frames can pass: a higher red would mean a leap towards light.
    // One unit is left for rounding.
    QVERIFY(c.current().color(Role::Background).red() <= mid.red() + 1);
    QTRY_VERIFY_WITH_TIMEOUT(!c.transitioning(), 3000);
    QCOMPARE(c.current().palette, theme(Brightness::Light).palette);
}

void TestTheme::instantSwitch()
{
    ThemeController &c = ThemeController::instance();
    QSignalSpy changed(&c, &ThemeController::changed);
    c.setBrightness(Brightness::Dark, false);
    QVERIFY(!c.transitioning());
    // An instant switch gives a single change, already sent when the call returns.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(Ost::theme().palette, theme(Brightness::Dark).palette);
    QCOMPARE(color(Role::Card).rgba(), 0xFF121211u);
    // Asking again for what is already shown does nothing.
    c.setBrightness(Brightness::Dark);
    QCOMPARE(changed.count(), 1);
    // A duration of zero makes the ordinary call instant too, without the second argument.
    c.setTransitionMs(0);
    c.setBrightness(Brightness::Light);
    QVERIFY(!c.transitioning());
    QCOMPARE(Ost::theme().palette, theme(Brightness::Light).palette);
}

void TestTheme::followsScheme()
{
    ThemeController &c = ThemeController::instance();
    c.setTransitionMs(60);
    // Lives on the stack, and the controller is told to drop it before it goes out of scope.
    FixedColorScheme scheme(ColorScheme::Scheme::Dark);
    // Taking up a source applies its value at once, without animation.
    c.follow(&scheme);
    QVERIFY(!c.transitioning());
    QCOMPARE(c.current().palette, theme(Brightness::Dark).palette);
    // Later changes of the source are different from the first: the brightness follows at once and
    // the colours are animated.
    scheme.set(ColorScheme::Scheme::Light);
    QCOMPARE(c.brightness(), Brightness::Light);
    QVERIFY(c.transitioning());
    QTRY_COMPARE_WITH_TIMEOUT(c.current().palette, theme(Brightness::Light).palette, 3000);
    // A dropped source no longer steers the theme.
    c.follow(nullptr);
    scheme.set(ColorScheme::Scheme::Dark);
    // Still light right after the source turned dark, as nothing listens to it any more.
    QCOMPARE(c.brightness(), Brightness::Light);
}

void TestTheme::widgetsRepaint()
{
    PaintCounter w;
    w.resize(100, 100);
    w.show();
    // A window that is not exposed gets no paint events, so the counting can only start after
    // this.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY(w.paints > 0);
    // Leaves out the paints that came from showing the window.
    const int before = w.paints;
    ThemeController &c = ThemeController::instance();
    c.setTransitionMs(80);
    c.setBrightness(Brightness::Dark);
    QTRY_VERIFY_WITH_TIMEOUT(!c.transitioning(), 3000);
    // Repainted during the transition, with the colours of the end.
    QTRY_COMPARE(w.seen.rgba(), 0xFF121211u);
    // More than one further paint: a widget that was repainted just once, at the end, would not
    // pass.
    QVERIFY(w.paints > before + 1);
}

// Brings the main() and the application object that fonts and widgets need; the include below adds
// the code generated for the class defined here.
QTEST_MAIN(TestTheme)
#include "test_theme.moc"
