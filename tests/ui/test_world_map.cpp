// The world map: shading, pulses, hit-testing and the views built on it (map panel, country
// lists, map tab), against the demo world map and a scripted transport.
// With DUNMAREL_RENDER_DIR set, the map views are also written there as PNG pictures.

#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

#include "a11y_check.h"
#include "base/countries.h"
#include "base/errors.h"
#include "base/lang.h"
#include "demo/demo.h"
#include "shield_fakes.h"
#include "task_wait.h"
#include "ui/kit/kit.h"
#include "ui/shield/map_views.h"
#include "ui/shield/shield_screen.h"
#include "ui/shield/shield_views.h"
#include "ui/shield/world_map.h"

using namespace std::chrono_literals;
using namespace Ost;
using namespace Qt::StringLiterals;
using namespace shieldfakes;

namespace {

// Reads the bundled demo map as UTF-8 text. A resource that cannot be opened gives an empty string
// rather than a failure here, so the trouble shows later, in whatever parses the result.
QString demoSvg()
{
    QFile file(u":/assets/demo/world.svg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Wraps hand-written paths in a 100 by 50 view box, so a test can give its points in the same
// small units as its path data.
QString svgOf(const QString &body) { return u"<svg viewBox=\"0 0 100 50\">"_s + body + u"</svg>"_s; }

// One entry of a geography answer, under the JSON keys that GeoData and CountryCount are built
// from. Signals and bans add up to a country's count; actors stay apart from it.
QJsonObject country(const QString &code, int signalCount, int bans, int actors)
{
    return {{"country", code}, {"signals", signalCount}, {"bans", bans}, {"actors", actors}};
}

// Parses a whole answer as GeoData, so tests go through the real JSON reading. The release
// defaults to the one that the attribution checks expect.
GeoData geoOf(const QJsonArray &countries, const QString &release = u"2025-03"_s, bool enabled = true)
{
    return GeoData(QJsonObject{{"enabled", enabled}, {"release", release}, {"countries", countries}});
}

// A settable clock for pulses.
struct Clock {
    // Held through a shared pointer so that the functions handed out by fn() and this object read
    // one time: advance() is seen at once by a map that already took its clock.
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDateTime::currentDateTime());
    WorldMap::Clock fn() const
    {
        // The lambda keeps its own copy of the pointer, not of the Clock, so it stays valid even
        // if it outlives this object.
        auto n = now;
        return [n] { return *n; };
    }
    // Const because only the pointed-to time changes, never the pointer that the handed-out
    // functions share.
    void advance(std::chrono::milliseconds by) const { *now = now->addMSecs(by.count()); }
};

// How far a pixel is from pure red, compared with another: the redder one has the larger red
// excess over its green.
int redness(const QColor &c) { return c.red() - c.green(); }

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table first,
// and the slot of the same name without that ending then runs once per row, reading its columns
// with QFETCH.
class TestWorldMap : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryStore> m_secure = std::make_shared<MemoryStore>();
    // Built from m_secure, which has to stay declared above it: members are initialised in
    // declaration order.
    ShieldStore m_store{m_secure};

private Q_SLOTS:
    // Fixes the light theme before anything is drawn. Tests that compare colours rely on it, and
    // those that switch to dark put light back.
    void initTestCase() { initThemeFixed(Brightness::Light); }

    // ---- Computations

    void shading_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("largest");
        // The column cannot hold an empty optional, so a negative number stands for "no shade";
        // shading() turns it into a check that nothing was returned.
        QTest::addColumn<double>("opacity");  // negative: drawn as land
        QTest::newRow("the largest country") << qint64(100) << qint64(100) << 0.95;
        // The scale is logarithmic, from 0.22 up to 0.95: 0.22 + 0.73 × ln(1 + count) / ln(1 +
        // largest). For 1 against 100 that is 0.22 + 0.73 × 0.693 / 4.615, about 0.33, so a single
        // event is still visible beside a hundred.
        QTest::newRow("one against a hundred") << qint64(1) << qint64(100) << 0.22 + 0.73 * std::log(2.0) / std::log(101.0);
        // Ten against a hundred gives about 0.60, well past the middle of the scale, where a
        // linear one would leave it near the bottom.
        QTest::newRow("ten against a hundred") << qint64(10) << qint64(100) << 0.22 + 0.73 * std::log(11.0) / std::log(101.0);
        QTest::newRow("a single count alone") << qint64(1) << qint64(1) << 0.95;
        // A largest of 0 would make the divisor ln(1) = 0. Raised to 1, it gives ln 2 / ln 2, the
        // full 0.95.
        QTest::newRow("largest below one counts as one") << qint64(1) << qint64(0) << 0.95;
        QTest::newRow("zero is land") << qint64(0) << qint64(100) << -1.0;
        QTest::newRow("negative is land") << qint64(-4) << qint64(100) << -1.0;
    }
    void shading()
    {
        QFETCH(qint64, count);
        QFETCH(qint64, largest);
        QFETCH(double, opacity);
        const std::optional<double> got = shadeOpacity(count, largest);
        // Land rows end here: the optional must be empty, and reading it further down would be
        // invalid.
        if (opacity < 0) {
            QVERIFY(!got);
            return;
        }
        QVERIFY(got);
        QVERIFY2(std::abs(*got - opacity) < 1e-9, qPrintable(QString::number(*got)));
    }

    // FR = 100 and DE = 1 through the counts of one geography answer.
    void countsOfGeography()
    {
        // FR counts 90 + 10 = 100 and DE 1 + 0 = 1. BR has three actors but no signal or ban, so
        // its count is 0.
        const GeoData geo = geoOf({country(u"FR"_s, 90, 10, 2), country(u"DE"_s, 1, 0, 0), country(u"BR"_s, 0, 0, 3)});
        const CountryCounts counts = countryCounts(geo);
        QCOMPARE(counts.value(u"FR"_s), 100);
        QCOMPARE(counts.value(u"DE"_s), 1);
        QCOMPARE(largestCount(counts), 100);
        QCOMPARE(*shadeOpacity(counts.value(u"FR"_s), largestCount(counts)), 0.95);
        // The same figure as the "one against a hundred" row, reached this time from the JSON
        // answer: about 0.3296.
        QVERIFY(std::abs(*shadeOpacity(counts.value(u"DE"_s), largestCount(counts)) - 0.3296) < 1e-3);
        // Actors without signals or bans: listed, with a zero-length bar, but never shaded.
        QVERIFY(!shadeOpacity(counts.value(u"BR"_s), largestCount(counts)));
        QStringList listed;
        for (const CountryCount &c : listedCountries(geo))
            listed << c.country();
        // Order is part of the check, not just membership.
        QCOMPARE(listed, (QStringList{u"FR"_s, u"DE"_s, u"BR"_s}));
        // An empty map still answers 1, which keeps the logarithm in the shading from dividing by
        // zero.
        QCOMPARE(largestCount({}), 1);
    }

    // Checks both halves of the listing: entries with nothing to show are dropped, and the limit
    // applies to what is left.
    void listedLimit()
    {
        QJsonArray many;
        for (int i = 0; i < 40; ++i)
            many.append(country(u"C%1"_s.arg(i, 2, 10, QLatin1Char('0')), i % 3, 0, 0));
        const QList<CountryCount> listed = listedCountries(geoOf(many), 30);
        // Of the numbers 0 to 39, 14 are multiples of three and get a count of 0. The other 26
        // remain, below the limit of 30, so nothing is cut here.
        QCOMPARE(listed.size(), 26);  // a third of them count nothing
        for (const CountryCount &c : listed)
            QVERIFY(c.total() > 0);
        // The limit has to come after the dropping: the first five entries hold only three with a
        // count, so cutting first would return 3 instead of 5.
        QCOMPARE(listedCountries(geoOf(many), 5).size(), 5);
    }

    // A pulse lives 1600 ms. With t as age / 1600, its radius is base × (0.4 + 3.6t), where base
    // is 6 when hot and 4 when cold, and its opacity is 0.9 × (1 − t).
    void pulses_data()
    {
        QTest::addColumn<bool>("hot");
        QTest::addColumn<int>("ageMs");
        QTest::addColumn<double>("radius");  // negative: not drawn
        QTest::addColumn<double>("opacity");
        QTest::newRow("hot, just made") << true << 0 << 6 * 0.4 << 0.9;
        QTest::newRow("cold, just made") << false << 0 << 4 * 0.4 << 0.9;
        // At 800 ms t is 0.5: the radius is 6 × 2.2 = 13.2 and the opacity 0.45.
        QTest::newRow("hot, halfway") << true << 800 << 6 * (0.4 + 1.8) << 0.45;
        // At 400 ms t is 0.25: the radius is 4 × 1.3 = 5.2 and the opacity 0.675.
        QTest::newRow("cold, a quarter") << false << 400 << 4 * (0.4 + 0.9) << 0.675;
        // The last moment still counts as alive: a mark comes back at full size, 6 × 4 = 24,
        // though fully transparent. One millisecond later there is none.
        QTest::newRow("hot, at its end") << true << 1600 << 24.0 << 0.0;
        QTest::newRow("past its life") << true << 1601 << -1.0 << 0.0;
        QTest::newRow("long gone") << false << 60000 << -1.0 << 0.0;
        // A pulse stamped later than the clock gives no mark, instead of a negative age that would
        // shrink the radius and push the opacity above 0.9.
        QTest::newRow("from the future") << false << -50 << -1.0 << 0.0;
    }
    void pulses()
    {
        QFETCH(bool, hot);
        QFETCH(int, ageMs);
        QFETCH(double, radius);
        QFETCH(double, opacity);
        const QDateTime now = QDateTime::currentDateTime();
        // The same instant is used for the stamp and for the reading, so the age is exactly the
        // row's value however slowly the test runs.
        const std::optional<PulseMark> mark = pulseMark(Pulse{u"FR"_s, hot, now.addMSecs(-ageMs)}, now);
        if (radius < 0) {
            QVERIFY(!mark);
            return;
        }
        QVERIFY(mark);
        QVERIFY2(std::abs(mark->radius - radius) < 1e-9, qPrintable(QString::number(mark->radius)));
        QVERIFY2(std::abs(mark->opacity - opacity) < 1e-9, qPrintable(QString::number(mark->opacity)));
    }

    // The first country in map order that holds the point wins; background never answers.
    void hitTesting_data()
    {
        // An empty code in this table means that no country answers at the point.
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QString>("code");
        // This point also lies in the background rectangle, which comes first in the drawing.
        // Getting AA shows that the background is passed over rather than winning by order.
        QTest::newRow("only in the first") << QPointF(2, 2) << u"AA"_s;
        // AA covers 0 to 10 and BB 5 to 15 on both axes, so (7, 7) is in both and the earlier path
        // has to win.
        QTest::newRow("in both: map order") << QPointF(7, 7) << u"AA"_s;
        QTest::newRow("only in the second") << QPointF(13, 13) << u"BB"_s;
        // The ring spans 40 to 60 by 15 to 35 and its hole 45 to 55 by 20 to 30. The centre is
        // inside the bounding box but not inside the country, so testing the box alone would fail
        // here.
        QTest::newRow("in the hole of the ring") << QPointF(50, 25) << QString();
        QTest::newRow("on the ring") << QPointF(42, 25) << u"CC"_s;
        QTest::newRow("on the background only") << QPointF(90, 45) << QString();
        QTest::newRow("outside the map") << QPointF(-5, 300) << QString();
    }
    void hitTesting()
    {
        QFETCH(QPointF, point);
        QFETCH(QString, code);
        // The first path has no data-cc, which is what makes it background. Both of its rectangles
        // matter: one lies under the countries, the other holds the "background only" point.
        const auto geometry = parseWorldMap(svgOf(
            u"<path d=\"M0 0 H80 V50 H0 Z M85 40 H100 V50 H85 Z\" />"  // background under everything
            "<path d=\"M0 0 H10 V10 H0 Z\" data-cc=\"AA\" data-x=\"5\" data-y=\"5\" />"
            "<path d=\"M5 5 H15 V15 H5 Z\" data-cc=\"BB\" data-x=\"10\" data-y=\"10\" />"
            // A ring: the inner square runs the other way, a hole under the nonzero rule.
            "<path d=\"M40 15 H60 V35 H40 Z M45 20 V30 H55 V20 Z\" data-cc=\"CC\" data-x=\"42\" data-y=\"25\" />"_s));
        QCOMPARE(geometry->hitTest(point), code);
    }

    // Pins the exact French wordings, with their spaces and separators, because other tests look
    // for the same strings in the views.
    void mapTexts()
    {
        QCOMPARE(mapPanelHeading(0), u"Carte des attaques"_s);
        // The number of countries is appended for 7 but left out for 0.
        QCOMPARE(mapPanelHeading(7), u"Carte des attaques  ·  7 pays"_s);
        QCOMPARE(mapPanelFooter(u"6h"_s), u"Signaux et bannissements, 6 dernières heures"_s);
        QCOMPARE(mapAttribution(QString()),
                 u"Pays de la machine qui attaque, pas de la personne derrière. IP Geolocation by DB-IP"_s);
        QVERIFY(mapAttribution(u"2025-03"_s).endsWith(u"DB-IP · 2025-03"_s));
        QStringList keys, shorts, longs;
        // The order of the ranges is checked along with their labels: mapPanel() reaches the 6h
        // chip by its position, index 2.
        for (const MapRange &r : mapRanges()) {
            keys << r.key;
            shorts << r.shortLabel;
            longs << mapRangeLongLabel(r.key);
        }
        QCOMPARE(keys, (QStringList{u"15m"_s, u"1h"_s, u"6h"_s, u"24h"_s}));
        QCOMPARE(shorts, (QStringList{u"15 min"_s, u"1 h"_s, u"6 h"_s, u"24 h"_s}));
        QCOMPARE(longs, (QStringList{u"15 dernières minutes"_s, u"dernière heure"_s, u"6 dernières heures"_s,
                                     u"24 dernières heures"_s}));
        QCOMPARE(QString::fromUtf16(defaultMapRange), u"1h"_s);
    }

    // The count is 10 + 2 = 12 in each row. Actors are left out at zero, and the two views differ
    // at one: the list keeps the plural where the panel uses the singular.
    void countWordings_data()
    {
        QTest::addColumn<int>("actors");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("panel");
        QTest::newRow("no actor") << 0 << u"12"_s << u"12"_s;
        QTest::newRow("one actor") << 1 << u"12 · 1 actifs"_s << u"12 · 1 actif"_s;
        QTest::newRow("two actors") << 2 << u"12 · 2 actifs"_s << u"12 · 2 actifs"_s;
    }
    void countWordings()
    {
        QFETCH(int, actors);
        QFETCH(QString, list);
        QFETCH(QString, panel);
        const CountryCount entry(country(u"FR"_s, 10, 2, actors));
        QCOMPARE(CountryList::countText(entry), list);
        QCOMPARE(PanelCountries::countText(entry), panel);
        QCOMPARE(CountryRows::entryName(entry), flag(u"FR"_s) + u" France"_s);
    }

    // ---- The map widget

    // The demo map offscreen: shading follows the counts, the selected country is outlined.
    void demoMapShading()
    {
        // Starts from the demo map's real outlines, then compares pixels at the countries' centres
        // instead of whole pictures, so small drawing differences do not matter.
        const auto geometry = parseWorldMap(demoSvg());
        QVERIFY(geometry->shapes().country(u"FR"_s));
        QWidget host;
        host.setAutoFillBackground(true);
        auto *map = new WorldMap(geometry, std::make_shared<PulseList>(), &host);
        // By the shading rule FR gets opacity 0.95 and DE about 0.33. BR is left out on purpose,
        // to serve as plain land.
        map->setCounts({{u"FR"_s, 100}, {u"DE"_s, 1}});
        map->setGeometry(0, 0, 1280, map->heightForWidth(1280));
        host.resize(1280, map->height());
        host.show();
        // 1280 pixels across a map 1000 units wide.
        QCOMPARE(map->scale(), 1.28);
        const QImage shot = host.grab().toImage();
        // Goes from map units to widget pixels, then to image pixels by the device pixel ratio.
        // The map sits at the host's origin, so its widget coordinates are also the host's.
        auto at = [&](const QString &code) {
            const WorldShapes::Country *c = geometry->shapes().country(code);
            return shot.pixelColor(map->toWidget({c->centre.x, c->centre.y}).toPoint() * shot.devicePixelRatio());
        };
        const QColor fr = at(u"FR"_s), de = at(u"DE"_s), br = at(u"BR"_s);
        // The margins keep the three shades in order with room to spare; exact colours would tie
        // the test to the theme's values.
        QVERIFY2(redness(fr) > redness(de) + 40, qPrintable(fr.name() + u' ' + de.name()));
        QVERIFY2(redness(de) > redness(br) + 20, qPrintable(de.name() + u' ' + br.name()));
        // A country without counts is land.
        QVERIFY2(std::abs(br.red() - color(Role::Line).red()) <= 2, qPrintable(br.name()));
        // Showing the host and grabbing it share one drawing of the shaded map.
        QCOMPARE(map->baseRenders(), 1);
        host.grab();
        QCOMPARE(map->baseRenders(), 1);  // the shaded map is drawn once for a size and data
        map->setSelected(u"BR"_s);
        host.grab();
        // The selected country's outline is part of the stored drawing, so changing the selection
        // costs one new drawing at the next paint.
        QCOMPARE(map->baseRenders(), 2);
        // The accessible name carries in words what the shading shows: the countries with their
        // counts, then the selection at the end.
        QVERIFY(map->accessibleName().startsWith(u"Carte des attaques : France 100, Allemagne 1"_s));
        QVERIFY(map->accessibleName().endsWith(u"sélection : Brésil"_s));
    }

    // A large map is drawn in bands of rows at once; it looks as one painter over the whole
    // map draws it: the same pixels but for a few where an outline is cut at a band's edge, a
    // few levels apart.
    void bandsLookAsOnePainter_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("1280 wide") << 1280.0 << qreal(1) << Brightness::Light;
        QTest::newRow("1280 wide, dark") << 1280.0 << qreal(1) << Brightness::Dark;
        QTest::newRow("1280 wide at twice the pixels") << 1280.0 << qreal(2) << Brightness::Light;
        // 1837.5 × 1.5 is 2756.25, not a whole number of pixels, which exercises the rounding of
        // the image size and of the band edges.
        QTest::newRow("a fraction wide, at one and a half") << 1837.5 << qreal(1.5) << Brightness::Light;
        QTest::newRow("the map tab") << 760.0 << qreal(1) << Brightness::Light;
    }
    // Draws the same map through renderBase(), in bands, and through paintBase(), with one
    // painter, then compares them pixel by pixel.
    void bandsLookAsOnePainter()
    {
        QFETCH(double, width);
        QFETCH(qreal, dpr);
        QFETCH(Brightness, brightness);
        // The colours come from the current theme, so both drawings have to be made before it is
        // set back.
        initThemeFixed(brightness);
        const auto geometry = parseWorldMap(demoSvg());
        CountryCounts counts;
        int i = 0;
        // Counts cycle through 0, 17 and 34, which mixes plain land with two different shades all
        // over the map.
        for (const WorldShapes::Country &c : geometry->shapes().countries())
            counts.insert(c.code, (i++ % 3) * 17);
        const QImage drawn = WorldMap::renderBase(*geometry, counts, u"FR"_s, width, dpr);
        // Takes its size from the banded image, so that both can be walked with the same row and
        // column numbers.
        QImage whole(drawn.size(), QImage::Format_ARGB32_Premultiplied);
        // Set before the painter starts: the painter then works in the same logical units as the
        // banded drawing, scaled to the image's pixels.
        whole.setDevicePixelRatio(dpr);
        whole.fill(Qt::transparent);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // pixels are read.
            QPainter p(&whole);
            WorldMap::paintBase(p, *geometry, counts, u"FR"_s, width);
        }
        // Put back before the first check: a failing check leaves the function at once, and the
        // next tests would otherwise run in the dark theme.
        initThemeFixed(Brightness::Light);
        // Bands of 2 to 4, whichever the machine's threads gave: a differing pixel lies within
        // a few rows of a band's edge, and is a few levels off.
        const int rows = drawn.height();
        // Accepts rows near the edges of a split into 2, 3 or 4 bands. With 600 rows the edges are
        // at 300, at 200 and 400, and at 150, 300 and 450; each allows 12 rows either way, scaled
        // by the pixel ratio.
        auto nearEdge = [&](int y) {
            for (int bands = 2; bands <= 4; ++bands)
                for (int b = 1; b < bands; ++b)
                    if (std::abs(y - rows * b / bands) <= 12 * dpr)
                        return true;
            return false;
        };
        qint64 differing = 0;
        int worst = 0;
        for (int y = 0; y < rows; ++y) {
            const auto *a = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
            const auto *b = reinterpret_cast<const QRgb *>(whole.constScanLine(y));
            for (int x = 0; x < drawn.width(); ++x) {
                // Equal pixels are skipped first, so that the stricter position check only runs
                // for those that differ.
                if (a[x] == b[x])
                    continue;
                QVERIFY2(nearEdge(y), qPrintable(u"pixel %1,%2 differs"_s.arg(x).arg(y)));
                ++differing;
                // Keeps the largest difference seen in any one channel, alpha included.
                worst = std::max({worst, std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                  std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
            }
        }
        // At most one pixel in a thousand may differ: 768 for an image of 1280 by 600. Multiplying
        // in 64 bits avoids both rounding and overflow.
        QVERIFY2(differing * 1000 <= qint64(rows) * drawn.width(), qPrintable(QString::number(differing)));
        QVERIFY2(worst <= 48, qPrintable(QString::number(worst)));
    }

    // A hidden map lets its drawing go and draws the same pixels when shown again.
    void hiddenMapDropsItsDrawing()
    {
        const auto geometry = parseWorldMap(demoSvg());
        QWidget host;
        host.setAutoFillBackground(true);
        auto *map = new WorldMap(geometry, std::make_shared<PulseList>(), &host);
        map->setCounts({{u"FR"_s, 100}, {u"DE"_s, 1}});
        map->setSelected(u"DE"_s);
        map->setGeometry(0, 0, 700, map->heightForWidth(700));
        host.resize(700, map->height());
        host.show();
        // The window has to be really on screen, so that hiding and showing the map below are true
        // changes of visibility.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage first = host.grab().toImage();
        QCOMPARE(map->baseRenders(), 1);
        // Hiding alone must discard the drawing; no paint is needed between the two calls for the
        // count to rise.
        map->hide();
        map->show();
        const QImage again = host.grab().toImage();
        QCOMPARE(map->baseRenders(), 2);
        // Counts and selection have to survive the hiding, since the new drawing is compared pixel
        // for pixel with the first.
        QCOMPARE(again, first);
        host.grab();
        QCOMPARE(map->baseRenders(), 2);  // kept while shown
    }

    // Taps go to the handler in map order; the background and the sea do nothing.
    void tapsOnTheMap()
    {
        const auto geometry = parseWorldMap(demoSvg());
        WorldMap map(geometry, std::make_shared<PulseList>());
        map.resize(1000, map.heightForWidth(1000));
        map.show();
        QStringList taps;
        map.setTapHandler([&](const QString &code) { taps << code; });
        const WorldShapes::Country *fr = geometry->shapes().country(u"FR"_s);
        // The centre is rounded to a whole pixel, so the next line checks that this pixel still
        // falls in France before the click relies on it.
        const QPoint frAt = map.toWidget({fr->centre.x, fr->centre.y}).toPoint();
        QCOMPARE(geometry->hitTest(map.toMap(frAt)), u"FR"_s);
        QTest::mouseClick(&map, Qt::LeftButton, {}, frAt);
        QTest::mouseClick(&map, Qt::LeftButton, {}, QPoint(2, map.height() / 2));  // the Pacific
        QCOMPARE(taps, QStringList{u"FR"_s});
        // An empty handler is allowed and switches taps off: the same click then leaves the list
        // as it was.
        map.setTapHandler({});
        QTest::mouseClick(&map, Qt::LeftButton, {}, frAt);
        QCOMPARE(taps, QStringList{u"FR"_s});
    }

    // Frames run only while a pulse is alive.
    void animatesOnlyWithLivePulses()
    {
        const auto geometry = parseWorldMap(demoSvg());
        auto pulses = std::make_shared<PulseList>();
        Clock clock;
        WorldMap map(geometry, pulses);
        // With this clock a pulse ages only when the test calls advance(), while the frames
        // themselves still run in real time.
        map.setClock(clock.fn());
        map.resize(800, map.heightForWidth(800));
        map.show();
        QVERIFY(QTest::qWaitForWindowExposed(&map));
        map.wake();
        QVERIFY(!map.animating());  // nothing to draw

        // The pulse is alive by the clock but has nowhere to be drawn, so it must not keep frames
        // running. It stays in the list beside the next one.
        pulses->append({u"ZZ"_s, true, *clock.now});  // a country the map does not have
        map.wake();
        QVERIFY(!map.animating());

        pulses->append({u"FR"_s, true, *clock.now});
        map.wake();
        QVERIFY(map.animating());
        // Real time passes while the scripted clock stands still, so the France pulse keeps age 0
        // and the animation has to go on.
        testnet::spin(60ms);
        QVERIFY(map.animating());
        // One millisecond past the 1600 ms life. The map only notices at a later frame, hence the
        // wait on the next line.
        clock.advance(1601ms);
        QTRY_VERIFY_WITH_TIMEOUT(!map.animating(), 500);
        // Taken once the animation has stopped; the number must then hold still while events keep
        // running.
        const int renders = map.baseRenders();
        testnet::spin(100ms);
        QCOMPARE(map.baseRenders(), renders);  // pulses never redraw the shaded map

        // A hidden map does not animate.
        pulses->append({u"FR"_s, false, *clock.now});
        // Stamped with the advanced clock, so this pulse is fresh. Only the hiding can keep the
        // map still.
        map.hide();
        map.wake();
        QVERIFY(!map.animating());
        map.show();
        // Showing the map is enough to resume: wake() is not called again, and the pulse added
        // before is still alive.
        QVERIFY(map.animating());
    }

    // ---- Views

    void mapTabSelectsAndClears()
    {
        Rig r = rig();
        // Answers are scripted before the tab exists, because the tab asks for the map and the
        // geography by itself.
        r.transport->answers.insert(u"/assets/world.svg"_s, {200, demoSvg().toUtf8()});
        r.transport->answers.insert(
            u"/api/geo"_s, {200, json(QJsonObject{{"enabled", true}, {"release", "2025-03"},
                                                  {"countries", QJsonArray{country(u"FR"_s, 90, 10, 2),
                                                                           country(u"DE"_s, 1, 0, 0)}}})});
        auto session = shieldfakes::session(r);
        QList<std::exception_ptr> errors;
        MapTab tab(session, [&](std::exception_ptr e) { errors << e; }, 60'000ms);
        tab.resize(700, 900);
        tab.show();
        // No reply has been handled yet at this point, so the tab has to be showing its progress
        // indicator.
        QVERIFY(tab.progress()->spinning());
        QTRY_VERIFY(tab.map());
        // The geography comes separately from the shapes, so the list may still be empty when the
        // map already exists.
        QTRY_COMPARE(tab.countries()->entries().size(), 2);
        QVERIFY(errors.isEmpty());
        WorldMap *map = tab.map();
        // The click position depends on the map's size, so the layout has to give it a real width
        // first.
        QTRY_VERIFY(map->isVisible() && map->width() > 100);
        QCOMPARE(map->counts().value(u"FR"_s), 100);
        const WorldShapes::Country *fr = tab.geometry()->shapes().country(u"FR"_s);
        const QPoint frAt = map->toWidget({fr->centre.x, fr->centre.y}).toPoint();
        QTest::mouseClick(map, Qt::LeftButton, {}, frAt);
        // One tap has to reach three places: the tab's own selection, the map's outline and the
        // list's row.
        QCOMPARE(tab.selected(), u"FR"_s);
        QCOMPARE(map->selected(), u"FR"_s);
        QCOMPARE(tab.countries()->selected(), u"FR"_s);
        // Tapping the selected country again clears the selection; there is no separate step for
        // it.
        QTest::mouseClick(map, Qt::LeftButton, {}, frAt);
        QCOMPARE(tab.selected(), QString());
        QCOMPARE(map->selected(), QString());

        // The list picks the same way, from the mouse and from assistive technology.
        CountryList *list = tab.countries();
        // Rows count from 0, so row 1 is DE, the second country of the answer.
        QTest::mouseClick(list, Qt::LeftButton, {}, list->accessibleRowRect(1).center());
        QCOMPARE(tab.selected(), u"DE"_s);
        QAccessibleInterface *row = a11ycheck::element(list)->child(1);
        QVERIFY(row->state().selected);
        QVERIFY(row->actionInterface());
        // The press action has to behave like a click, and so clears DE, which the mouse had just
        // selected.
        row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(tab.selected(), QString());
        // And from the keyboard: Down then Enter.
        list->setFocus(Qt::TabFocusReason);
        // Home goes to the first row whatever was current before, so that a single Down lands on
        // DE.
        QTest::keyClick(list, Qt::Key_Home);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(tab.selected(), u"DE"_s);

        // Another range reloads with it.
        const int before = r.transport->count(u"GET /api/geo"_s);
        // Changing the range must send a new request without waiting for anything else; only a
        // rise above the earlier number is required.
        tab.setRange(u"24h"_s);
        QTRY_VERIFY(r.transport->count(u"GET /api/geo"_s) > before);
    }

    void mapTabGeographyOff()
    {
        Rig r = rig();
        r.transport->answers.insert(u"/assets/world.svg"_s, {200, demoSvg().toUtf8()});
        // A switched-off answer has no country list at all, so the tab has to cope with the
        // missing key too.
        r.transport->answers.insert(u"/api/geo"_s, {200, json(QJsonObject{{"enabled", false}})});
        // No error sink is given here: geography being off is an ordinary answer with its own
        // message.
        MapTab tab(shieldfakes::session(r), {}, 60'000ms);
        tab.resize(700, 900);
        tab.show();
        Placeholder *off = nullptr;
        // The assignment sits inside the condition because the macro evaluates it repeatedly until
        // the placeholder appears; the last value found is used below.
        QTRY_VERIFY((off = visibleChild<Placeholder>(&tab, u"mapGeoOff"_s)));
        QCOMPARE(off->message(), QString::fromUtf16(geoDisabled));
        // The map object exists, since its shapes did load, but it gives way to the message.
        QVERIFY(!tab.map()->isVisible());
    }

    // A bad world map: the indicator stays and the error reaches the sink, without a crash.
    void badWorldMap_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not svg") << 200 << QByteArray("<html><body>502 Bad Gateway</body></html>");
        // Cut by bytes, partway through the file, as a broken transfer would leave it.
        QTest::newRow("truncated") << 200 << demoSvg().toUtf8().left(50000);
        // Five characters repeated 2 × 1024 × 1024 times make more than 10 million characters in a
        // single path.
        QTest::newRow("gigantic path")
            << 200 << (u"<svg><path d=\"M0 0"_s + u" L1 1"_s.repeated(2 * 1024 * 1024) + u"\" /></svg>"_s).toUtf8();
        // Well-formed quoting, but a search for path tags in the raw text would find a second one
        // inside the title.
        QTest::newRow("path nested in an attribute")
            << 200 << QByteArray("<svg><path d=\"M0 0 L1 1\" title=\"<path d='M1 1' />\" /></svg>");
        // 1e999 is beyond what a double can hold, about 1.8e308.
        QTest::newRow("overflowing number") << 200 << QByteArray("<svg><path d=\"M1e999 0 L1 1\" /></svg>");
        // Each number fits in a double, but the relative line adds them up to 2e308, which does
        // not. Checking the numbers one by one is not enough.
        QTest::newRow("sums that overflow") << 200 << QByteArray("<svg><path d=\"M1e308 0 l1e308 0\" /></svg>");
        QTest::newRow("download refused") << 500 << QByteArray("{\"error\":\"non\"}");
    }
    void badWorldMap()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Rig r = rig();
        r.transport->answers.insert(u"/assets/world.svg"_s, {status, body});
        QList<std::exception_ptr> errors;
        MapTab tab(shieldfakes::session(r), [&](std::exception_ptr e) { errors << e; }, 60'000ms);
        tab.resize(600, 800);
        tab.show();
        QTRY_COMPARE(errors.size(), 1);
        QVERIFY(tab.progress()->isVisible());
        QVERIFY(tab.progress()->spinning());
        QVERIFY(!tab.hasShapes());
        // Without shapes the tab must not go on to ask for the geography.
        QCOMPARE(r.transport->count(u"GET /api/geo"_s), 0);
        // Bodies that arrived with status 200 fail in the parser, so their error is a FormatError.
        // The refused download fails earlier, and its type is not checked here.
        if (status == 200)
            QVERIFY_THROWS_EXCEPTION(FormatError, std::rethrow_exception(errors.first()));
        // Gives a repeated attempt or a second report time to appear; one failure must stay one
        // error.
        testnet::spin(50ms);
        QCOMPARE(errors.size(), 1);
    }

    // The wide overview's panel: heading, chips, the column and the enlarged copy.
    void mapPanel()
    {
        const auto geometry = parseWorldMap(demoSvg());
        QWidget window;
        window.resize(1200, 800);
        auto *col = new QVBoxLayout(&window);
        auto *panel = new MapPanel(std::make_shared<PulseList>(), false, &window);
        col->addWidget(panel);
        QStringList ranges, selections;
        panel->setRangeHandler([&](const QString &k) { ranges << k; });
        panel->setSelectionHandler([&](const QString &k) { selections << k; });
        // Data is given before the shapes on purpose: the panel has to keep it and show it once
        // the map can be drawn.
        panel->setGeo(geoOf({country(u"FR"_s, 90, 10, 1), country(u"DE"_s, 1, 0, 0), country(u"IT"_s, 0, 0, 0)}, u"2025-03"_s));
        window.show();
        QVERIFY(panel->progress()->isVisible());  // no shapes yet
        panel->setShapes(geometry);
        QVERIFY(panel->map()->isVisible());
        QCOMPARE(panel->countries()->entries().size(), 2);  // Italy counts nothing
        QVERIFY(shieldfakes::texts(panel).contains(u"Carte des attaques  ·  2 pays"_s));
        QVERIFY(shieldfakes::texts(panel).contains(u"Signaux et bannissements, dernière heure"_s));
        QVERIFY(shieldfakes::texts(panel).contains(mapAttribution(u"2025-03"_s)));
        QCOMPARE(panel->chips().size(), 4);
        // Index 2 is the 6h range. The click is reported to the handler, and the test then plays
        // the owner by handing the range back with setRange().
        panel->chips()[2]->click();
        QCOMPARE(ranges, QStringList{u"6h"_s});
        panel->setRange(u"6h"_s);
        // Exactly one chip is checked, the one for the range just set.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(panel->chips()[i]->isChecked(), i == 2);
        QVERIFY(shieldfakes::texts(panel).contains(u"Signaux et bannissements, 6 dernières heures"_s));
        QTest::mouseClick(panel->countries(), Qt::LeftButton, {}, panel->countries()->accessibleRowRect(1).center());
        QCOMPARE(selections, QStringList{u"DE"_s});
        a11ycheck::expectClean(&window);

        panel->expandButton()->click();
        QTRY_VERIFY(panel->largeView());
        // The enlarged view holds a second MapPanel, not the first one moved over, so it is looked
        // up and checked by itself.
        auto *large = panel->largeView()->findChild<MapPanel *>();
        QVERIFY(large && large->enlarged());
        // The copy only displays: no range chips, no country column, and a map that takes no taps.
        // Its counts still have to match the panel's.
        QVERIFY(large->chips().isEmpty());
        QVERIFY(!large->countries());
        QVERIFY(large->map() && !large->map()->interactive());
        QCOMPARE(large->map()->counts(), panel->map()->counts());
        QVERIFY(large->expandButton()->expanded());
        testnet::spin(150ms);
        a11ycheck::expectClean(&window);
        // A guarded pointer, because closing destroys the view: it turns null by itself, and a
        // plain pointer could not tell.
        QPointer<LargeView> view(panel->largeView());
        large->expandButton()->click();
        // Waits, since the view may go only after the click has returned.
        QTRY_VERIFY(!view);
    }

    // More countries than the column shows: the heading counts them all, and the bars of the
    // first 30 are measured against the largest of them all, shown or not.
    void mapPanelCountsEveryListedCountry_data()
    {
        QTest::addColumn<int>("listed");
        // A position among the listed countries only; the empty entries mixed into the answer are
        // not counted.
        QTest::addColumn<int>("largestAt");  // where the largest country comes in the answer
        QTest::addColumn<int>("shown");
        QTest::addColumn<double>("firstBar");
        // The largest comes at index 32, outside the 30 shown, yet it still sets the scale: the
        // first bar is 10 / 1000 = 0.01.
        QTest::newRow("largest beyond the column") << 35 << 32 << 30 << 0.01;
        QTest::newRow("largest in the column") << 35 << 3 << 30 << 0.01;
        QTest::newRow("all shown") << 12 << 11 << 12 << 0.01;
        QTest::newRow("exactly the column") << 30 << 29 << 30 << 0.01;
    }
    void mapPanelCountsEveryListedCountry()
    {
        QFETCH(int, listed);
        QFETCH(int, largestAt);
        QFETCH(int, shown);
        QFETCH(double, firstBar);
        QJsonArray countries;
        QStringList codes;
        // Real codes from the country table. Each case uses twice its listed number, 70 at most,
        // so that no code appears twice.
        for (const CountryEntry &e : countryTable())
            codes << QString::fromUtf16(e.code.data(), qsizetype(e.code.size()));
        for (int i = 0; i < listed; ++i) {
            // Ordinary countries total 8 + 2 = 10 and the largest 900 + 100 = 1000.
            countries.append(country(codes[i], i == largestAt ? 900 : 8, i == largestAt ? 100 : 2, 1));
            countries.append(country(codes[listed + i], 0, 0, 0));  // counts nothing: not listed
        }
        QWidget window;
        window.resize(1200, 900);
        auto *col = new QVBoxLayout(&window);
        auto *panel = new MapPanel(std::make_shared<PulseList>(), false, &window);
        col->addWidget(panel);
        panel->setGeo(geoOf(countries));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The heading gives every listed country, 35 in the first two cases, while the column
        // stops at 30.
        QVERIFY(shieldfakes::texts(panel).contains(u"Carte des attaques  ·  %1 pays"_s.arg(listed)));
        PanelCountries *column = panel->countries();
        QCOMPARE(column->entries().size(), shown);
        QCOMPARE(column->scale(), 1000);
        // Looks at an ordinary country's bar: row 0, or row 1 if the largest sat first.
        QCOMPARE(column->barFraction(largestAt == 0 ? 1 : 0), firstBar);
        // The largest has a row, and so a full bar, only when it falls within the column.
        if (largestAt < shown)
            QCOMPARE(column->barFraction(largestAt), 1.0);
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty() && QTest::currentDataTag() == "largest beyond the column"_ba) {
            // Shapes are needed for the picture alone; the checks above hold while the panel has
            // no map yet.
            panel->setShapes(parseWorldMap(demoSvg()));
            testnet::spin(100ms);
            QDir().mkpath(QString::fromLocal8Bit(dir));
            QVERIFY(window.grab().save(QString::fromLocal8Bit(dir) + u"/map-panel-many-countries.png"_s));
        }
    }

    // The demo shield's map tab: stacked below 900 pixels of window, side by side from 900.
    void demoMapTabLayouts_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBySide");
        // 899 and 900 sit on either side of the limit, so an off-by-one there fails a row.
        QTest::newRow("600, stacked") << 600 << false;
        QTest::newRow("899, stacked") << 899 << false;
        QTest::newRow("900, side by side") << 900 << true;
        QTest::newRow("1600, side by side") << 1600 << true;
    }
    void demoMapTabLayouts()
    {
        QFETCH(int, width);
        QFETCH(bool, sideBySide);
        QCOMPARE(mapSideBySide(width), sideBySide);
        auto session = std::make_shared<ShieldSession>(demoShield());
        Surface window(Role::Background);
        auto *col = new QVBoxLayout(&window);
        // Without margins the tab is as wide as the window, which makes the width in the table the
        // one under test.
        col->setContentsMargins(0, 0, 0, 0);
        auto *tab = new MapTab(session, {}, 60'000ms, &window);
        col->addWidget(tab);
        window.resize(width, 860);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(tab->countries() && tab->countries()->isVisible());
        testnet::spin(100ms);
        WorldMap *map = tab->map();
        CountryList *list = tab->countries();
        // Both rectangles are moved into window coordinates: the map and the list may have
        // different parents, so their own positions cannot be compared.
        const QRect m(map->mapTo(&window, QPoint()), map->size());
        const QRect l(list->mapTo(&window, QPoint()), list->size());
        if (sideBySide) {
            // QRect::right() is the last column inside the rectangle, so a strict comparison
            // allows the two to touch but not to overlap.
            QVERIFY2(l.left() > m.right(), qPrintable(u"%1 %2"_s.arg(l.left()).arg(m.right())));
            QVERIFY(list->parentWidget()->width() == mapListWidth);
            QVERIFY(m.width() + l.width() <= mapTabMaxWidth);
        } else {
            QVERIFY(l.top() > m.bottom());
        }
        // In both layouts the map has to keep its proportions, neither stretched nor cut.
        QCOMPARE(map->height(), map->heightForWidth(map->width()));
        a11ycheck::expectClean(&window);
    }

    // Inside the demo screen's narrow layout, with the accessibility check.
    void demoScreenMapTab_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("bottom bar") << 420;
        QTest::newRow("rail") << 760;
    }
    void demoScreenMapTab()
    {
        QFETCH(int, width);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        // The last argument picks the view to open: 1 gives the map tab here, as the cast below
        // confirms, while render() passes 0 to reach the overview.
        ShieldScreen screen(sessions, demoShield(), m_store, 1);
        screen.resize(width, 860);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // The cast gives null if the screen opened on any other view, which the next line catches.
        auto *tab = qobject_cast<MapTab *>(screen.currentView());
        QVERIFY(tab);
        QTRY_VERIFY(tab->countries() && tab->countries()->isVisible());
        QVERIFY(tab->map()->isVisible());
        testnet::spin(200ms);
        a11ycheck::expectClean(&screen);
        QAccessibleInterface *map = a11ycheck::element(tab->map());
        QCOMPARE(int(map->role()), int(QAccessible::StaticText));
        // The demo data puts Germany first in the spoken summary.
        QVERIFY(map->text(QAccessible::Name).startsWith(u"Carte des attaques : Allemagne "_s));
    }

    // ---- Pictures

    void render_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        QTest::newRow("tab-light") << "tab" << 1000 << false;
        QTest::newRow("tab-dark") << "tab" << 1000 << true;
        QTest::newRow("tab-narrow-light") << "tab" << 420 << false;
        QTest::newRow("overview-light") << "overview" << 1280 << false;
        QTest::newRow("overview-dark") << "overview" << 1280 << true;
        QTest::newRow("large-dark") << "large" << 1280 << true;
        QTest::newRow("large-light") << "large" << 1280 << false;
    }
    void render()
    {
        QFETCH(QString, what);
        QFETCH(int, width);
        QFETCH(bool, dark);
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        // The map tab alone: inside the screen it only shows below 840 pixels.
        auto session = std::make_shared<ShieldSession>(demoShield());
        // The bare host and the whole screen are both built for each row, but only the one the row
        // asks for is shown and grabbed.
        Surface host(Role::Background);
        auto *hostCol = new QVBoxLayout(&host);
        hostCol->setContentsMargins(0, 0, 0, 0);
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screenItself(sessions, demoShield(), m_store, 0);
        // The cast gives both branches a common type; a reference to either can then be sized,
        // shown and grabbed the same way.
        QWidget &screen = what == "tab" ? static_cast<QWidget &>(host) : screenItself;
        // Has to be the list that the drawn map reads: the session's for the lone tab, the
        // screen's own otherwise. Pulses added to the other one would not appear.
        const std::shared_ptr<PulseList> pulses = what == "tab" ? session->pulses() : screenItself.pulses();
        MapTab *tab = what == "tab" ? new MapTab(session, {}, 60'000ms, &host) : nullptr;
        if (tab)
            hostCol->addWidget(tab);
        screen.resize(width, 860);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        WorldMap *map = nullptr;
        if (what == "tab") {
            QTRY_VERIFY(tab && tab->countries() && tab->countries()->isVisible());
            map = tab->map();
            // Nothing is selected yet, so toggling selects France and the picture shows its
            // outline.
            tab->toggle(u"FR"_s);
        } else {
            auto *overview = qobject_cast<SideOverview *>(screenItself.currentView());
            QTRY_VERIFY(overview && overview->mapPanel() && overview->mapPanel()->map());
            map = overview->mapPanel()->map();
            overview->selectCountry(u"DE"_s);
            if (what == "large") {
                overview->mapPanel()->expandButton()->click();
                QTRY_VERIFY(overview->mapPanel()->largeView());
                // The enlarged view has a WorldMap of its own; the clock below has to be set on
                // that one for its pulses to hold still.
                map = overview->mapPanel()->largeView()->findChild<WorldMap *>();
            }
        }
        QVERIFY(map);
        // A few pulses at their middle age.
        const QDateTime now = QDateTime::currentDateTime();
        // Each pulse is 500 ms old, so t is 0.3125: hot ones get a radius of 6 × 1.525 = 9.15,
        // cold ones 6.1, and all an opacity of about 0.62.
        for (const auto &[code, hot] : {std::pair{u"US"_s, true}, {u"BR"_s, false}, {u"DE"_s, true}, {u"CN"_s, false}})
            pulses->append({code, hot, now.addMSecs(-500)});
        // A clock stopped at the same instant keeps the pulses at that age through the wait below,
        // so each run draws them at the same size.
        map->setClock([now] { return now; });
        testnet::spin(300ms);
        const QImage shot = screen.grab().toImage();
        // The grab is in device pixels, so the expected size is scaled by the screen's ratio.
        QCOMPARE(shot.size(), QSize(width, 860) * screen.devicePixelRatioF());
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            QVERIFY(shot.save(QString::fromLocal8Bit(dir) + u"/map-"_s + QTest::currentDataTag() + u".png"_s));
        }
        pulses->clear();
        // Back to the light theme that the other tests start from.
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }
};

// Supplies main() with the application object that widgets need. The moc output is included after
// it because a class with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(TestWorldMap)
#include "test_world_map.moc"
