// Reading a pairing code from a grey picture: the passes over small and huge pictures, the
// choice among several codes, and the QR module itself (loaded from beside the library).
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <algorithm>

#include "base/errors.h"
#include "net/network_module.h"
#include "pairing/pairing.h"
#include "qr/qr_decode.h"
#include "qr/qr_module.h"

#include "qr_pictures.h"

using namespace Qt::StringLiterals;

namespace {

// Checks how a pairing code is found in a grey picture, from the finished scan down to its parts.
// make() paints a scene, scanForPairingCode() runs the reader over it in passes, and the outcome,
// text and message are compared with the row. The later tests take the steps singly: grey
// conversion and box averaging, the plan of passes and tiles, the loaded QR module, and the
// sorting of symbols into reading order. The tests share nothing but these three texts and the
// process-wide module, so they can run in any order.
const QString kCode = qrpics::pairingCode();
// A pairing code too, so where both are painted, only their position can decide which one is
// returned.
const QString kOther = qrpics::pairingCode(u"https://other.example.test"_s);
const QString kUrl = u"https://example.test/not-a-pairing-code"_s;

// How a picture is made for a row.
enum class Scene {
    Clean,            // the code alone, 6 px a module
    Blank,            // nothing but a page
    Desktop,          // a page of text, no code
    SmallInHuge,      // a 7680 x 6400 desktop, the code at 5 px a module off centre
    FitsCoarse,       // a 7680 x 6400 desktop, the code at 16 px a module
    Inverted,         // light modules on a dark page
    UrlBeforeCode,    // a plain address code, then the pairing code to its right
    CodeBelowUrl,     // an address code above, the pairing code under it
    OnlyUrl,          // an address code alone
    TwoCodes,         // two pairing codes: the left one reads first
    StackedCodes,     // two pairing codes one above the other: the top one reads first
    Unreadable,       // no pixels at all
};

GreyImage make(Scene scene)
{
    using namespace qrpics;
    switch (scene) {
    case Scene::Clean: {
        // The canvas leaves 40 pixels to spare, 20 on either side. The further 24 in the painting
        // position are four modules at 6 pixels, as wide as the quiet zone the QR standard asks
        // for.
        GreyImage g = canvas(side(kCode, 6) + 40, side(kCode, 6) + 40);
        paint(g, kCode, 20 + 24, 20 + 24, 6);
        return g;
    }
    case Scene::Blank:
        return canvas(1920, 1080, 250);
    case Scene::Desktop:
        return desktop(1920, 1080);
    case Scene::SmallInHuge: {
        GreyImage g = desktop(7680, 6400);
        // At 5 pixels a module the quarter-size copy has 1.25 pixels for each, and the half-size
        // copy 2.5, so this scene leans on the finer passes.
        paint(g, kCode, 5100, 3900, 5);
        return g;
    }
    case Scene::FitsCoarse: {
        GreyImage g = desktop(7680, 6400);
        // At 16 pixels a module, the quarter-size copy still has 4 for each.
        paint(g, kCode, 1000, 4000, 16);
        return g;
    }
    case Scene::Inverted: {
        GreyImage g = canvas(side(kCode, 6) + 80, side(kCode, 6) + 80, 20);
        // The last two values are the greys of the modules and of their background, here light on
        // dark to match the canvas of 20.
        paint(g, kCode, 64, 64, 6, 235, 20);
        return g;
    }
    case Scene::UrlBeforeCode: {
        GreyImage g = canvas(1600, 700);
        paint(g, kUrl, 60, 100, 8);
        // Painted 20 pixels lower than the address code but on the same line, so it comes second
        // from the left and must be chosen for what it says, not for its place.
        paint(g, kCode, 800, 120, 6);
        return g;
    }
    case Scene::CodeBelowUrl: {
        GreyImage g = canvas(800, 1100);
        paint(g, kUrl, 100, 60, 7);
        paint(g, kCode, 100, 560, 6);
        return g;
    }
    case Scene::OnlyUrl: {
        GreyImage g = canvas(600, 600);
        paint(g, kUrl, 80, 80, 8);
        return g;
    }
    case Scene::TwoCodes: {
        GreyImage g = canvas(1400, 600);
        // The right-hand code is painted first, so the order of painting cannot pass for the
        // reading order.
        paint(g, kOther, 720, 60, 6);
        paint(g, kCode, 60, 80, 6);
        return g;
    }
    case Scene::StackedCodes: {
        GreyImage g = canvas(700, 1200);
        // The lower code lies further left, 60 against 80, so the row fails if left counts before
        // top.
        paint(g, kOther, 60, 640, 6);
        paint(g, kCode, 80, 60, 6);
        return g;
    }
    case Scene::Unreadable:
        return {};
    }
    return {};
}

QRect rect(int x, int y, int w, int h) { return {x, y, w, h}; }

}  // namespace

class TestQrDecode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scenes_data();
    void scenes();
    void readerFailureIsUnreadable();
    void anyTextForCamera();

    void greyValues_data();
    void greyValues();
    void boxesAverage();
    void passes_data();
    void passes();

    void moduleMissing();
    void moduleReads();
    void readingOrder_data();
    void readingOrder();
};

// ---- What a picture gives

void TestQrDecode::scenes_data()
{
    QTest::addColumn<int>("scene");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("others");

    using O = QrScan::Outcome;
    QTest::newRow("clean") << int(Scene::Clean) << int(O::Found) << kCode << QStringList();
    QTest::newRow("blank page") << int(Scene::Blank) << int(O::NoPairingCode) << QString() << QStringList();
    QTest::newRow("desktop without code") << int(Scene::Desktop) << int(O::NoPairingCode) << QString() << QStringList();
    QTest::newRow("small in a huge screenshot") << int(Scene::SmallInHuge) << int(O::Found) << kCode << QStringList();
    QTest::newRow("large in a huge screenshot") << int(Scene::FitsCoarse) << int(O::Found) << kCode << QStringList();
    QTest::newRow("inverted") << int(Scene::Inverted) << int(O::Found) << kCode << QStringList();
    QTest::newRow("address code first in line") << int(Scene::UrlBeforeCode) << int(O::Found) << kCode << QStringList();
    QTest::newRow("address code above") << int(Scene::CodeBelowUrl) << int(O::Found) << kCode << QStringList();
    // The texts of other codes are reported only when no pairing code turns up: the two rows above
    // with an address code beside the pairing code expect an empty list.
    QTest::newRow("address code alone") << int(Scene::OnlyUrl) << int(O::NoPairingCode) << QString() << QStringList{kUrl};
    QTest::newRow("two pairing codes side by side") << int(Scene::TwoCodes) << int(O::Found) << kCode << QStringList();
    QTest::newRow("two pairing codes stacked") << int(Scene::StackedCodes) << int(O::Found) << kCode << QStringList();
    QTest::newRow("no pixels") << int(Scene::Unreadable) << int(O::Unreadable) << QString() << QStringList();
}

void TestQrDecode::scenes()
{
    QFETCH(int, scene);
    QFETCH(int, outcome);
    QFETCH(QString, text);
    QFETCH(QStringList, others);

    const GreyImage picture = make(Scene(scene));
    // The view refers to the picture's pixels without owning them, so the picture is kept in a
    // variable for the length of the scan.
    const QrScan scan = scanForPairingCode(picture.view());
    QCOMPARE(int(scan.outcome), outcome);
    QCOMPARE(scan.text, text);
    QCOMPARE(scan.others, others);
    switch (QrScan::Outcome(outcome)) {
    case QrScan::Outcome::Found:
        QCOMPARE(scan.message(), QString());
        // What the pairing flow will parse.
        QVERIFY(looksLikePairCode(scan.text));
        break;
    case QrScan::Outcome::NoPairingCode:
        QCOMPARE(scan.message(), u"Aucun QR code de jumelage trouvé dans cette image."_s);
        break;
    case QrScan::Outcome::Unreadable:
        QCOMPARE(scan.message(), u"Image illisible."_s);
        break;
    }
}

void TestQrDecode::readerFailureIsUnreadable()
{
    const GreyImage picture = make(Scene::Clean);
    int calls = 0;
    // Stands in for the QR module. The return type is spelled out because a body that just throws
    // would be deduced as void.
    const QrScan scan = scanForPairingCode(picture.view(), {}, [&calls](const GreyImage &) -> QList<QrSymbol> {
        ++calls;
        throw QrModuleError(u"no module"_s);
    });
    // A clean picture has more than one pass, the plain and the inverted, so a single call shows
    // that the rest were given up.
    QCOMPARE(calls, 1);  // the first failure ends the scan
    QCOMPARE(int(scan.outcome), int(QrScan::Outcome::Unreadable));
    QCOMPARE(scan.message(), u"Image illisible."_s);
}

void TestQrDecode::anyTextForCamera()
{
    // A frame's first code closes the scan screen whatever it holds; a pairing code beside
    // another one is still preferred.
    QCOMPARE(firstQrText(make(Scene::OnlyUrl).view()), kUrl);
    QCOMPARE(firstQrText(make(Scene::UrlBeforeCode).view()), kCode);
    QCOMPARE(firstQrText(make(Scene::Desktop).view()), QString());
    // A view without pixels gives an empty text, as a picture without codes does, and no
    // exception.
    QCOMPARE(firstQrText(PixelView{}), QString());
}

// ---- Grey copies

void TestQrDecode::greyValues_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<quint32>("pixel");
    QTest::addColumn<int>("grey");

    QTest::newRow("white") << int(PixelFormat::Rgb32) << 0xffffffffu << 255;
    QTest::newRow("black") << int(PixelFormat::Rgb32) << 0xff000000u << 0;
    // The same value as in the transparent Argb32 row, but with no alpha in this format it is
    // black and not white.
    QTest::newRow("rgb32 ignores the top byte") << int(PixelFormat::Rgb32) << 0x00000000u << 0;
    // Green has a weight of about 0.587 in the usual grey formula, and 0.587 x 255 is roughly 150.
    QTest::newRow("pure green weighs most") << int(PixelFormat::Rgb32) << 0xff00ff00u << 150;
    QTest::newRow("transparent black over white") << int(PixelFormat::Argb32) << 0x00000000u << 255;
    // Transparency is laid over white: alpha 128 lets 127 of the 255 through, and the black adds
    // nothing.
    QTest::newRow("half black") << int(PixelFormat::Argb32) << 0x80000000u << 127;
    QTest::newRow("opaque black") << int(PixelFormat::Argb32) << 0xff000000u << 0;
    QTest::newRow("premultiplied transparent") << int(PixelFormat::Argb32Premul) << 0x00000000u << 255;
    // The colour already holds its share of 128, so adding the 127 of white behind it gives 255.
    // Multiplying by alpha again would come out too dark.
    QTest::newRow("premultiplied half white") << int(PixelFormat::Argb32Premul) << 0x80808080u << 255;
}

void TestQrDecode::greyValues()
{
    QFETCH(int, format);
    QFETCH(quint32, pixel);
    QFETCH(int, grey);

    const quint32 pixels[4] = {pixel, pixel, pixel, pixel};
    // Two 4-byte pixels make a row of 8 bytes. The four are equal, so averaging them with factor 2
    // must give the same grey as factor 1.
    const PixelView view{reinterpret_cast<const uchar *>(pixels), 2, 2, 8, PixelFormat(format)};
    for (int factor : {1, 2}) {
        const GreyImage g = greyRegion(view, rect(0, 0, 2, 2), factor);
        QCOMPARE(g.width, 2 / factor);
        // One step of difference is allowed for rounding in the weights.
        QVERIFY(qAbs(int(g.at(0, 0)) - grey) <= 1);
    }
}

void TestQrDecode::boxesAverage()
{
    // 6 x 4 grey, rows 8 bytes apart: each 2 x 2 box becomes its mean; the region's offset
    // counts and the part past the picture is clipped.
    const uchar data[4][8] = {
        {0, 100, 10, 20, 255, 255, 9, 9},
        {200, 100, 30, 40, 255, 255, 9, 9},
        {0, 0, 50, 50, 0, 255, 9, 9},
        {0, 0, 50, 50, 255, 0, 9, 9},
    };
    // The picture is 6 wide with rows 8 bytes apart; the 9s are padding and would spoil the means
    // if they were read.
    const PixelView view{&data[0][0], 6, 4, 8, PixelFormat::Grey8};
    const GreyImage all = greyRegion(view, rect(0, 0, 6, 4), 2);
    QCOMPARE(all.width, 3);
    QCOMPARE(all.height, 2);
    // The first box is (0 + 100 + 200 + 100) / 4 = 100, hex 64, and the second 25, hex 19. The
    // last is 510 / 4 = 127.5, which rounds up to 128, hex 80.
    QCOMPARE(all.pixels, QByteArray::fromHex("64" "19" "ff" "00" "32" "80"));
    // Starting at (2, 2), only 4 x 2 pixels are left of the 100 x 100 asked for, which makes two
    // boxes.
    const GreyImage part = greyRegion(view, rect(2, 2, 100, 100), 2);
    QCOMPARE(part.width, 2);
    QCOMPARE(part.height, 1);
    QCOMPARE(part.pixels, QByteArray::fromHex("32" "80"));
    // A region wholly outside the picture gives a null image.
    QVERIFY(greyRegion(view, rect(10, 10, 4, 4), 1).isNull());
    // Each value is taken from 255, so 100 becomes 155, hex 9b.
    QCOMPARE(inverted(all).pixels, QByteArray::fromHex("9b" "e6" "00" "ff" "cd" "7f"));
}

void TestQrDecode::passes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QList<int>>("factors");  // of the passes, in order
    QTest::addColumn<QList<int>>("tiles");    // tiles of each pass

    const qint64 standard = QrScanLimits{}.pixelBudget;
    QTest::newRow("full HD: whole, then inverted") << QSize(1920, 1080) << standard << QList<int>{1, 1}
                                                   << QList<int>{1, 1};
    // One pixel too wide for a single tile, so a half-size pair of passes comes first, then full
    // size in two tiles.
    QTest::newRow("a side just over a tile") << QSize(2049, 100) << standard << QList<int>{2, 2, 1, 1}
                                             << QList<int>{1, 1, 2, 2};
    // A quarter is 1920 x 1600 and fits one tile; a half is 3840 x 3200 and needs two tiles each
    // way.
    QTest::newRow("7680 x 6400: quarter, then half in four tiles")
        << QSize(7680, 6400) << standard << QList<int>{4, 4, 2, 2} << QList<int>{1, 1, 4, 4};
    // A quarter pass costs 1920 x 1600 = 3,072,000 pixels, so the pair takes 6,144,000. What
    // remains of the 7,000,000 is too little for a half-size pass of 12,288,000.
    QTest::newRow("small budget: the coarse passes only")
        << QSize(7680, 6400) << qint64(7'000'000) << QList<int>{4, 4} << QList<int>{1, 1};
    QTest::newRow("budget below one pass") << QSize(7680, 6400) << qint64(1000) << QList<int>{} << QList<int>{};
    QTest::newRow("empty") << QSize(0, 0) << standard << QList<int>{} << QList<int>{};
}

void TestQrDecode::passes()
{
    QFETCH(QSize, size);
    QFETCH(qint64, budget);
    QFETCH(QList<int>, factors);
    QFETCH(QList<int>, tiles);

    QrScanLimits limits;
    limits.pixelBudget = budget;
    const QList<QrPass> passes = qrPassesFor(size, limits);
    QList<int> gotFactors, gotTiles;
    qint64 spent = 0;
    for (qsizetype i = 0; i < passes.size(); ++i) {
        const QrPass &p = passes[i];
        gotFactors << p.factor;
        gotTiles << int(p.tiles.size());
        // Passes come in pairs of the same factor, the plain one at the even index and its
        // inverted twin after it.
        QCOMPARE(p.invert, i % 2 == 1);
        // Every tile fits the reader's bound and the tiles cover the picture.
        for (const QRect &t : p.tiles) {
            QVERIFY(t.width() / p.factor <= limits.tileSide && t.height() / p.factor <= limits.tileSide);
            QVERIFY(QRect(QPoint(0, 0), size).contains(t));
            // The cost is counted in pixels of the reduced copy, which is what the budget limits.
            spent += qint64(t.width() / p.factor) * (t.height() / p.factor);
        }
        // Coverage is sampled every 97 pixels in both directions, as testing each pixel of a 7680
        // x 6400 picture would be slow.
        for (int y = 0; y < size.height(); y += 97)
            for (int x = 0; x < size.width(); x += 97)
                QVERIFY(std::any_of(p.tiles.begin(), p.tiles.end(), [x, y](const QRect &t) { return t.contains(x, y); }));
    }
    QCOMPARE(gotFactors, factors);
    QCOMPARE(gotTiles, tiles);
    QVERIFY(spent <= budget);
}

// ---- The module

void TestQrDecode::moduleMissing()
{
    // Loading from a missing directory does not throw; the error comes out when read() is called.
    const QrModule none = QrModule::load(QDir::tempPath() + u"/no-such-dir"_s);
    QVERIFY(!none.loaded());
    QVERIFY_THROWS_EXCEPTION(QrModuleError, none.read(qrpics::canvas(10, 10)));
    // Scanning through a reader that has no module says the picture cannot be read.
    const GreyImage picture = make(Scene::Clean);
    // The same end as in readerFailureIsUnreadable(), here with the exception of a real QrModule.
    const QrScan scan = scanForPairingCode(picture.view(), {}, [&none](const GreyImage &g) { return none.read(g); });
    QCOMPARE(int(scan.outcome), int(QrScan::Outcome::Unreadable));
}

void TestQrDecode::moduleReads()
{
    const QrModule &module = qrModule();
    // If the module did not load, the reason it stored becomes the failure message.
    QVERIFY2(module.loaded(), qPrintable(describeException(module.error())));
    QCOMPARE(QFileInfo(module.path()).absolutePath(), NetworkModule::libraryDirectory());
    // Compares addresses: asking again gives the same module and does not load another.
    QCOMPARE(&qrModule(), &module);
    GreyImage g = qrpics::canvas(400, 300);
    qrpics::paint(g, kUrl, 100, 60, 5);
    const QList<QrSymbol> found = module.read(g);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().text, kUrl);
    // Its box is where the code was painted.
    const int modules = int(qrpics::modules(kUrl).width());
    QVERIFY(qAbs(found.first().box.left() - 100) <= 5 && qAbs(found.first().box.top() - 60) <= 5);
    QVERIFY(qAbs(found.first().box.width() - modules * 5) <= 10);
    // An empty page is a normal result with no symbols, unlike the exception a missing module
    // raises.
    QVERIFY(module.read(qrpics::canvas(64, 64)).isEmpty());
}

void TestQrDecode::readingOrder_data()
{
    QTest::addColumn<QList<QRect>>("boxes");
    QTest::addColumn<QString>("order");

    // The tops differ by 20 pixels but the boxes overlap in height, so they form one line and the
    // left one comes first although its top is lower.
    QTest::newRow("one line, right first") << QList<QRect>{rect(500, 10, 100, 100), rect(0, 30, 100, 100)} << u"ba"_s;
    QTest::newRow("two lines") << QList<QRect>{rect(0, 400, 100, 100), rect(500, 0, 100, 100)} << u"ba"_s;
    // The small box spans 60 to 100, within the large one's 0 to 300, so different sizes still
    // share a line.
    QTest::newRow("small beside large") << QList<QRect>{rect(400, 60, 40, 40), rect(0, 0, 300, 300)} << u"ba"_s;
    QTest::newRow("already in order") << QList<QRect>{rect(0, 0, 50, 50), rect(100, 0, 50, 50), rect(0, 100, 50, 50)}
                                      << u"abc"_s;
}

void TestQrDecode::readingOrder()
{
    QFETCH(QList<QRect>, boxes);
    QFETCH(QString, order);
    QList<QrSymbol> symbols;
    // Names the boxes a, b, c by their place in the input, so the joined texts spell out the new
    // order: "ba" means that the second box came first.
    for (qsizetype i = 0; i < boxes.size(); ++i)
        symbols.append({QString(QChar(char16_t(u'a' + i))), boxes[i]});
    QString got;
    for (const QrSymbol &s : inReadingOrder(symbols))
        got += s.text;
    QCOMPARE(got, order);
}

QTEST_GUILESS_MAIN(TestQrDecode)
#include "test_qr_decode.moc"
