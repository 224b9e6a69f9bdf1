// Text is drawn with the embedded faces, never with installed fonts of the same families: each
// style's glyphs come from the embedded file of its family and weight, and country flags from the
// embedded flag face, in colour, without falling back to the system's emoji font.
#include "base/countries.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFile>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

using namespace Ost;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(Ost::TextStyle)

namespace {

// The glyph runs of `text` laid out on one line with the style's font.
QList<QGlyphRun> runsOf(const QString &text, const TextStyle &style)
{
    QTextLayout layout(text, style.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    return layout.glyphRuns();
}

int weightClass(const QRawFont &font)
{
    const QByteArray os2 = font.fontTable("OS/2");
    return os2.size() >= 6 ? (uchar(os2[4]) << 8 | uchar(os2[5])) : -1;
}

// Name table of each embedded file: a face drawn with is the embedded one when its table is one
// of these (an installed copy of the same font carries its own names).
QHash<QString, QByteArray> embeddedNames()
{
    QHash<QString, QByteArray> names;
    const QDir dir(u":/fonts"_s);
    for (const QString &file : dir.entryList({u"*.ttf"_s}, QDir::Files)) {
        QFile f(dir.filePath(file));
        if (f.open(QIODevice::ReadOnly))
            names.insert(file, QRawFont(f.readAll(), 12).fontTable("name"));
    }
    return names;
}

QString embeddedFileOf(const QRawFont &font)
{
    static const QHash<QString, QByteArray> names = embeddedNames();
    return names.key(font.fontTable("name"));
}

QString describe(const QGlyphRun &run)
{
    return u"%1 %2 (%3 glyphs, file %4)"_s.arg(run.rawFont().familyName(), run.rawFont().styleName())
        .arg(run.glyphIndexes().size())
        .arg(embeddedFileOf(run.rawFont()));
}

}  // namespace

class TestTextFaces : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initThemeFixed(Brightness::Light); }

    void stylesUseEmbeddedFaces_data();
    void stylesUseEmbeddedFaces();
    void flagsUseEmbeddedFace_data();
    void flagsUseEmbeddedFace();
    void everyRegionHasItsFlag();
    void monospaceShowsEveryCharacter_data();
    void monospaceShowsEveryCharacter();
    void flagsDrawInColour_data();
    void flagsDrawInColour();
};

void TestTextFaces::stylesUseEmbeddedFaces_data()
{
    QTest::addColumn<TextStyle>("style");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("weight");
    const QString inter = u"Inter Tight"_s;
    const QString monoName = u"Dunmarel Mono"_s;
    QTest::newRow("body 400") << text(TextRole::BodyMedium) << u"InterTight-Regular.ttf"_s << inter << 400;
    QTest::newRow("title 500") << text(TextRole::TitleMedium) << u"InterTight-Medium.ttf"_s << inter << 500;
    QTest::newRow("title 600") << text(TextRole::TitleSmall) << u"InterTight-SemiBold.ttf"_s << inter << 600;
    QTest::newRow("figure 500") << figure() << u"InterTight-Medium.ttf"_s << inter << 500;
    QTest::newRow("mono 400") << mono() << u"JetBrainsMono-Regular.ttf"_s << monoName << 400;
    QTest::newRow("label 500") << label() << u"JetBrainsMono-Medium.ttf"_s << monoName << 500;
    QTest::newRow("mono 600") << mono(12, 600) << u"JetBrainsMono-SemiBold.ttf"_s << monoName << 600;
    QTest::newRow("mono 500 large") << mono(20, 500) << u"JetBrainsMono-Medium.ttf"_s << monoName << 500;
}

// Every weight is drawn with its own face (not the regular one made bolder), taken from the
// embedded file rather than from an installed copy of the family.
void TestTextFaces::stylesUseEmbeddedFaces()
{
    QFETCH(TextStyle, style);
    QFETCH(QString, file);
    QFETCH(QString, family);
    QFETCH(int, weight);
    const QList<QGlyphRun> runs = runsOf(u"198.51.100.23 · BLOCK → Paris, déjà vu"_s, style);
    QVERIFY(!runs.isEmpty());
    for (const QGlyphRun &run : runs) {
        QCOMPARE(run.rawFont().familyName(), family);
        QCOMPARE(weightClass(run.rawFont()), weight);
        QVERIFY2(embeddedFileOf(run.rawFont()) == file, qPrintable(describe(run)));
    }
}

void TestTextFaces::flagsUseEmbeddedFace_data()
{
    QTest::addColumn<TextStyle>("style");
    QTest::newRow("body small") << text(TextRole::BodySmall);
    QTest::newRow("body medium") << text(TextRole::BodyMedium);
    QTest::newRow("body large") << text(TextRole::BodyLarge);
    QTest::newRow("title 600") << text(TextRole::TitleSmall);
    QTest::newRow("label") << label();
    QTest::newRow("mono") << mono();
}

// In any style, the two regional indicators become one flag from the embedded flag face, and
// the text around it keeps the style's own face.
void TestTextFaces::flagsUseEmbeddedFace()
{
    QFETCH(TextStyle, style);
    const QList<QGlyphRun> runs = runsOf(u"Paris "_s + flag("fr") + u" France"_s, style);
    int flags = 0;
    for (const QGlyphRun &run : runs) {
        if (run.rawFont().familyName() != u"Dunmarel Flags"_s) {
            QVERIFY2(embeddedFileOf(run.rawFont()).startsWith(style.family == monoFamily ? u"JetBrainsMono-"_s
                                                                                         : u"InterTight-"_s),
                     qPrintable(describe(run)));
            continue;
        }
        ++flags;
        QVERIFY2(run.glyphIndexes().size() == 1, qPrintable(describe(run)));
        QCOMPARE(embeddedFileOf(run.rawFont()), u"NotoColorEmoji-Flags.ttf"_s);
    }
    QCOMPARE(flags, 1);
}

// Each region of the table is one flag glyph: the embedded face kept every pair that forms one.
void TestTextFaces::everyRegionHasItsFlag()
{
    const TextStyle style = text(TextRole::BodyMedium);
    QStringList missing;
    for (const CountryEntry &entry : countryTable()) {
        const QString code = QString::fromUtf16(entry.code.data(), qsizetype(entry.code.size()));
        const QList<QGlyphRun> runs = runsOf(flag(code), style);
        const bool one = runs.size() == 1 && runs.first().glyphIndexes().size() == 1
                         && runs.first().glyphIndexes().first() != 0
                         && runs.first().rawFont().familyName() == u"Dunmarel Flags"_s;
        if (!one)
            missing << code;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
}

void TestTextFaces::monospaceShowsEveryCharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("address") << u"https://www.example.test/login"_s;
    QTest::newRow("arrows and tests") << u"a->b <= c != d == e"_s;
    QTest::newRow("comments and ranges") << u"// 0x1f .. 1920x1080 ::1"_s;
}

// Addresses, paths and codes show as they were typed: the monospace faces form no coding
// ligatures (which would put pieces of a joined sign in place of the characters' own glyphs).
void TestTextFaces::monospaceShowsEveryCharacter()
{
    QFETCH(QString, text);
    for (const TextStyle &style : {mono(), label(), mono(12, 600)}) {
        const QList<QGlyphRun> runs = runsOf(text, style);
        QCOMPARE(runs.size(), 1);
        const QRawFont font = runs.first().rawFont();
        QCOMPARE(runs.first().glyphIndexes(), font.glyphIndexesForString(text));
    }
}

void TestTextFaces::flagsDrawInColour_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
}

// The flag's pictures are drawn as they are: the French flag shows its blue and its red.
void TestTextFaces::flagsDrawInColour()
{
    QFETCH(qreal, ratio);
    const TextStyle style = text(TextRole::BodyLarge);
    QImage image(QSize(40, 30) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        TextLayout::paint(p, flag("FR"), style, QRectF(0, 0, 40, 30), 1);
    }
    int blue = 0;
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            blue += c.blue() > c.red() + 80;
            red += c.red() > c.blue() + 80 && c.red() > c.green() + 80;
        }
    }
    // About a third of a flag of some 17 x 16 pixels each, scaled by the ratio.
    const int third = int(40 * ratio * ratio);
    QVERIFY2(blue > third && red > third, qPrintable(u"blue %1 red %2"_s.arg(blue).arg(red)));
}

QTEST_MAIN(TestTextFaces)
#include "test_text_faces.moc"
