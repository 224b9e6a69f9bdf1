#include "ui/shield/world_map.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/countries.h"
#include "base/lang.h"
#include "ui/kit/accessible.h"
#include "ui/kit/theme.h"

using namespace Ost;
using namespace Qt::StringLiterals;

// ---- Ranges

const QList<MapRange> &mapRanges()
{
    static const QList<MapRange> ranges{
        {u"15m"_s, u"15 min"_s, u"15 dernières minutes"_s},
        {u"1h"_s, u"1 h"_s, u"dernière heure"_s},
        {u"6h"_s, u"6 h"_s, u"6 dernières heures"_s},
        {u"24h"_s, u"24 h"_s, u"24 dernières heures"_s},
    };
    return ranges;
}

QString mapRangeLongLabel(const QString &key)
{
    for (const MapRange &r : mapRanges()) {
        if (r.key == key)
            return r.longLabel;
    }
    return {};
}

// ---- Computations

CountryCounts countryCounts(const GeoData &geo)
{
    CountryCounts out;
    for (const CountryCount &c : geo.countries())
        out.insert(c.country(), c.total());
    return out;
}

qint64 largestCount(const CountryCounts &counts)
{
    qint64 m = 1;
    for (qint64 v : counts)
        m = std::max(m, v);
    return m;
}

QList<CountryCount> listedCountries(const GeoData &geo, int limit)
{
    QList<CountryCount> out;
    for (const CountryCount &c : geo.countries()) {
        if (out.size() >= limit)
            break;
        if (c.total() + c.actors() > 0)
            out.append(c);
    }
    return out;
}

std::optional<double> shadeOpacity(qint64 count, qint64 largest)
{
    if (count < 1)
        return std::nullopt;
    const double m = double(std::max<qint64>(largest, 1));
    // A count above the largest (counts from another load) stays fully opaque at most.
    return std::min(1.0, 0.22 + 0.73 * std::log(double(count) + 1) / std::log(m + 1));
}

std::optional<PulseMark> pulseMark(const Pulse &pulse, const QDateTime &now)
{
    if (!pulse.at.isValid())
        return std::nullopt;
    const double age = double(pulse.at.msecsTo(now)) / double(pulseDuration.count());
    if (age > 1 || age < 0)
        return std::nullopt;
    const double r = pulse.hot ? 6 : 4;
    return PulseMark{r * (0.4 + 3.6 * age), 0.9 * (1 - age)};
}

// ---- Geometry

QPainterPath painterPath(const VectorPath &path)
{
    QPainterPath out;
    out.setFillRule(Qt::WindingFill);  // SVG's own default, so holes drawn the other way stay holes
    // Sized up front: grown by appends, the map's paths would hold a good share of spare room.
    qsizetype size = 0;
    for (const PathElement &e : path.elements())
        size += e.kind == PathElement::Kind::Cubic ? 3 : 1;
    out.reserve(int(size));
    for (const PathElement &e : path.elements()) {
        switch (e.kind) {
        case PathElement::Kind::Move:
            out.moveTo(e.p[0].x, e.p[0].y);
            break;
        case PathElement::Kind::Line:
            out.lineTo(e.p[0].x, e.p[0].y);
            break;
        case PathElement::Kind::Cubic:
            out.cubicTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
            break;
        case PathElement::Kind::Close:
            out.closeSubpath();
            break;
        }
    }
    return out;
}

MapGeometry::MapGeometry(WorldShapes shapes) : m_shapes(std::move(shapes))
{
    // The painter paths are all that is drawn and hit-tested: each parsed outline is freed
    // once converted, so the two forms of the whole map never stay side by side.
    WorldShapes::Outlines outlines = m_shapes.takeOutlines();
    m_countries.reserve(outlines.countries.size());
    m_bounds.reserve(outlines.countries.size());
    for (VectorPath &p : outlines.countries) {
        m_countries.append(painterPath(std::exchange(p, {})));
        m_bounds.append(m_countries.last().controlPointRect());
    }
    m_background.reserve(outlines.background.size());
    m_backgroundBounds.reserve(outlines.background.size());
    for (VectorPath &p : outlines.background) {
        m_background.append(painterPath(std::exchange(p, {})));
        m_backgroundBounds.append(m_background.last().controlPointRect());
    }
}

QString MapGeometry::hitTest(QPointF mapPoint) const
{
    for (qsizetype i = 0; i < m_countries.size(); ++i) {
        if (m_bounds[i].contains(mapPoint) && m_countries[i].contains(mapPoint))
            return m_shapes.countries()[i].code;
    }
    return {};
}

int MapGeometry::indexOf(const QString &code) const
{
    const auto &countries = m_shapes.countries();
    for (qsizetype i = 0; i < countries.size(); ++i) {
        if (countries[i].code == code)
            return int(i);
    }
    return -1;
}

QString worldMapName(const MapGeometry *geometry, const CountryCounts &counts, const QString &selected)
{
    QList<std::pair<QString, qint64>> shaded;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() >= 1 && (!geometry || geometry->shapes().country(it.key())))
            shaded.append({it.key(), it.value()});
    }
    std::sort(shaded.begin(), shaded.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QString name = u"Carte des attaques"_s;
    QStringList parts;
    for (const auto &[code, count] : shaded)
        parts << countryName(code) + u' ' + fmt(count);
    if (!parts.isEmpty())
        name += u" : "_s + parts.join(u", "_s);
    if (!selected.isEmpty())
        name += u" ; sélection : "_s + countryName(selected);
    return name;
}

// ---- WorldMap

namespace {
QColor mixOver(const QColor &under, const QColor &over, double opacity)
{
    const double a = std::clamp(opacity, 0.0, 1.0);
    return QColor::fromRgbF(float(under.redF() * (1 - a) + over.redF() * a),
                            float(under.greenF() * (1 - a) + over.greenF() * a),
                            float(under.blueF() * (1 - a) + over.blueF() * a));
}
}  // namespace

WorldMap::WorldMap(std::shared_ptr<const MapGeometry> geometry, std::shared_ptr<PulseList> pulses, QWidget *parent)
    : QWidget(parent), m_geometry(std::move(geometry)), m_pulses(std::move(pulses))
{
    setObjectName(u"worldMap"_s);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_frames.setInterval(frame);
    m_frames.setTimerType(Qt::PreciseTimer);
    connect(&m_frames, &QTimer::timeout, this, &WorldMap::tick);
    m_themeConnection = connect(&ThemeController::instance(), &ThemeController::changed, this, &WorldMap::dropBase);
    markStaticText(this);
    updateName();
}

void WorldMap::setCounts(CountryCounts counts)
{
    if (counts == m_counts)
        return;
    m_counts = std::move(counts);
    updateName();
    dropBase();
}

void WorldMap::setSelected(const QString &code)
{
    if (code == m_selected)
        return;
    m_selected = code;
    updateName();
    dropBase();
}

void WorldMap::setTapHandler(TapHandler handler) { m_tap = std::move(handler); }

void WorldMap::setClock(Clock clock) { m_clock = std::move(clock); }

QDateTime WorldMap::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

double WorldMap::scale() const
{
    if (!m_geometry || m_geometry->width() <= 0 || m_geometry->height() <= 0)
        return 1;
    const double byWidth = width() / m_geometry->width();
    const double byHeight = height() / m_geometry->height();
    // The map keeps its aspect ratio; a box shorter than the width asks fits it by height.
    return height() > 0 ? std::min(byWidth, byHeight) : byWidth;
}

namespace {
QPointF originFor(const QWidget *w, const MapGeometry *g, double s)
{
    if (!g)
        return {};
    return {(w->width() - g->width() * s) / 2, (w->height() - g->height() * s) / 2};
}
}  // namespace

QPointF WorldMap::toMap(QPointF widgetPoint) const
{
    const double s = scale();
    return (widgetPoint - originFor(this, m_geometry.get(), s)) / s;
}

QPointF WorldMap::toWidget(QPointF mapPoint) const
{
    const double s = scale();
    return mapPoint * s + originFor(this, m_geometry.get(), s);
}

int WorldMap::heightForWidth(int w) const
{
    if (!m_geometry || m_geometry->width() <= 0)
        return w / 2;
    return int(std::lround(w * m_geometry->height() / m_geometry->width()));
}

QSize WorldMap::sizeHint() const { return {640, heightForWidth(640)}; }

QSize WorldMap::minimumSizeHint() const { return {160, heightForWidth(160)}; }

namespace {

// The colours of the shaded map, read from the theme once per drawing (and on the thread that
// owns the theme).
struct MapInk {
    QColor land = color(Role::Line);
    QColor border = color(Role::Raised);
    QColor red = QColor::fromRgba(Signal::red);
    QColor card = color(Role::Card);
    QColor ink = color(Role::Ink);
};

void paintShaded(QPainter &p, const MapGeometry &geometry, const CountryCounts &counts, const QString &selected,
                 double width, const QRectF &rows, const MapInk &colours)
{
    // A path's control points hold it; a border a pixel wide may pass them by that much.
    auto meets = [&](const QRectF &bounds) { return rows.isNull() || bounds.intersects(rows); };
    if (geometry.width() <= 0)
        return;
    const double s = width / geometry.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Each outline is drawn through a scaled copy, not under a scaled painter: the paint engine
    // keeps the converted form of every path it draws inside that path, and on the shared
    // outlines that second copy of the whole map would stay for good (and painters on other
    // threads would write it at once).
    const QTransform toPixels = QTransform::fromScale(s, s);
    const auto draw = [&](const QPainterPath &path) { p.drawPath(toPixels.map(path)); };
    // A cosmetic pen: borders stay 0.7 pixel wide at every scale.
    QPen border(colours.border, 0.7);
    border.setCosmetic(true);
    p.setPen(border);
    p.setBrush(colours.land);
    for (qsizetype i = 0; i < geometry.backgroundPaths().size(); ++i) {
        if (meets(geometry.backgroundBounds()[i]))
            draw(geometry.backgroundPaths()[i]);
    }

    const qint64 m = largestCount(counts);
    const auto &countries = geometry.shapes().countries();
    for (qsizetype i = 0; i < countries.size(); ++i) {
        if (!meets(geometry.countryBounds()[i]))
            continue;
        const std::optional<double> opacity = shadeOpacity(counts.value(countries[i].code), m);
        if (opacity) {
            // Red at that opacity over the card the map sits on, mixed here: an opaque fill
            // gives the same pixels and draws several times faster than a translucent one.
            p.setBrush(mixOver(colours.card, colours.red, *opacity));
        } else {
            p.setBrush(colours.land);
        }
        draw(geometry.countryPaths()[i]);
    }
    if (!selected.isEmpty()) {
        if (const int at = geometry.indexOf(selected); at >= 0 && meets(geometry.countryBounds()[at])) {
            QPen outline(colours.ink, 1.6);
            outline.setCosmetic(true);
            p.setPen(outline);
            p.setBrush(Qt::NoBrush);
            draw(geometry.countryPaths()[at]);
        }
    }
    p.restore();
}

// Rows of a drawing shared out between threads, the caller drawing too: it takes bands until
// none is left, so it never waits for a band no thread has started, and a thread that starts
// late finds nothing to do.
struct Bands {
    explicit Bands(int count) : count(count) {}
    const int count;
    std::atomic<int> next{0};
    QSemaphore done;
    std::function<void(int)> draw;  // called only while bands are left

    void take()
    {
        for (int band = next.fetch_add(1); band < count; band = next.fetch_add(1)) {
            draw(band);
            done.release();
        }
    }
};

// Large maps are drawn in bands of rows at once: most of a drawing is the antialiased outlines,
// which no cache can spare at a new size. Small maps draw in about a millisecond, less than
// handing them over would save.
int bandsFor(int rows)
{
    constexpr int fewestRows = 200;
    return std::clamp(std::min(QThread::idealThreadCount(), rows / fewestRows), 1, 4);
}

}  // namespace

void WorldMap::paintBase(QPainter &p, const MapGeometry &geometry, const CountryCounts &counts,
                         const QString &selected, double width, const QRectF &rows)
{
    paintShaded(p, geometry, counts, selected, width, rows, MapInk());
}

QImage WorldMap::renderBase(const MapGeometry &geometry, const CountryCounts &counts, const QString &selected,
                            double width, qreal dpr)
{
    if (geometry.width() <= 0 || width <= 0)
        return {};
    const double height = width * geometry.height() / geometry.width();
    QImage image(QSize(int(std::ceil(width * dpr)), int(std::ceil(height * dpr))), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    const MapInk colours;
    const int count = bandsFor(image.height());
    if (count == 1) {
        QPainter p(&image);
        paintShaded(p, geometry, counts, selected, width, {}, colours);
        p.end();
        return image;
    }
    // Each band is its own painter over its own rows of the image; what a band's painter
    // computes for a pixel is what one painter over the whole map would (only an outline cut
    // at a band's edge may land a level apart there).
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int columns = image.width();
    const int allRows = image.height();
    const double pixelsPerUnit = width / geometry.width() * dpr;
    auto bands = std::make_shared<Bands>(count);
    bands->draw = [&, bits, stride, columns, allRows, pixelsPerUnit](int band) {
        const int top = allRows * band / bands->count;
        const int bottom = allRows * (band + 1) / bands->count;
        QImage rows(bits + qsizetype(top) * stride, columns, bottom - top, stride, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&rows);
        p.translate(0, -top);
        p.scale(dpr, dpr);
        // What may touch these rows, with two pixels for the outlines drawn over the edges.
        const QRectF span(0, (top - 2) / pixelsPerUnit, geometry.width(), (bottom - top + 4) / pixelsPerUnit);
        paintShaded(p, geometry, counts, selected, width, span, colours);
    };
    for (int helper = 1; helper < count; ++helper) {
        if (!QThreadPool::globalInstance()->tryStart([bands] { bands->take(); }))
            break;
    }
    bands->take();
    bands->done.acquire(count);
    return image;
}

void WorldMap::paintPulses(QPainter &p, const MapGeometry &geometry, const PulseList &pulses, const QDateTime &now,
                           double width)
{
    if (geometry.width() <= 0)
        return;
    const double s = width / geometry.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const Pulse &pulse : pulses) {
        const WorldShapes::Country *country = geometry.shapes().country(pulse.country);
        if (!country)
            continue;
        const std::optional<PulseMark> mark = pulseMark(pulse, now);
        if (!mark)
            continue;
        QColor c = QColor::fromRgba(Signal::red);
        c.setAlphaF(float(mark->opacity));
        p.setBrush(c);
        const double r = mark->radius * s;
        p.drawEllipse(QPointF(country->centre.x * s, country->centre.y * s), r, r);
    }
    p.restore();
}

void WorldMap::paintMap(QPainter &p, const MapGeometry &geometry, const CountryCounts &counts,
                        const QString &selected, const PulseList &pulses, const QDateTime &now, double width)
{
    paintBase(p, geometry, counts, selected, width);
    paintPulses(p, geometry, pulses, now, width);
}

void WorldMap::paintEvent(QPaintEvent *)
{
    if (!m_geometry)
        return;
    const double s = scale();
    const double w = m_geometry->width() * s;
    const double h = m_geometry->height() * s;
    if (w < 1 || h < 1)
        return;
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(int(std::ceil(w * dpr)), int(std::ceil(h * dpr)));
    if (m_base.isNull() || m_base.size() != pixels) {
        m_base = QPixmap::fromImage(renderBase(*m_geometry, m_counts, m_selected, w, dpr), Qt::NoFormatConversion);
        ++m_baseRenders;
    }
    QPainter p(this);
    const QPointF origin = originFor(this, m_geometry.get(), s);
    p.drawPixmap(origin, m_base);
    if (m_pulses && !m_pulses->isEmpty()) {
        p.translate(origin);
        paintPulses(p, *m_geometry, *m_pulses, now(), w);
    }
}

QRect WorldMap::pulseArea(const QDateTime &at) const
{
    QRectF area;
    if (!m_geometry || !m_pulses)
        return {};
    const double s = scale();
    for (const Pulse &pulse : *m_pulses) {
        const WorldShapes::Country *country = m_geometry->shapes().country(pulse.country);
        if (!country || !pulseMark(pulse, at))
            continue;
        const double r = (pulse.hot ? 6 : 4) * 4.0 * s + 2;  // the largest the pulse grows
        const QPointF c = toWidget({country->centre.x, country->centre.y});
        area |= QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r);
    }
    return area.toAlignedRect();
}

void WorldMap::wake()
{
    if (!isVisible() || m_frames.isActive())
        return;
    const QRect area = pulseArea(now());
    if (area.isEmpty())
        return;
    update(area);
    m_lastPulses = area;
    m_frames.start();
}

void WorldMap::tick()
{
    const QRect area = pulseArea(now());
    // The previous frame's marks are cleared, the new ones drawn; nothing else repaints.
    const QRect dirty = area | m_lastPulses;
    if (!dirty.isEmpty())
        update(dirty);
    m_lastPulses = area;
    if (area.isEmpty())
        m_frames.stop();
}

void WorldMap::mousePressEvent(QMouseEvent *event)
{
    if (!m_tap || event->button() != Qt::LeftButton || !m_geometry) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QString code = m_geometry->hitTest(toMap(event->position()));
    if (code.isEmpty())
        return;  // the background and the sea do nothing
    const TapHandler tap = m_tap;  // the handler may rebuild what holds this map
    tap(code);
}

void WorldMap::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    wake();
}

void WorldMap::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_frames.stop();
    m_lastPulses = {};
    // A map out of sight (another tab, a closed panel) keeps no drawing: it is drawn again on
    // its next paint.
    m_base = QPixmap();
}

void WorldMap::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        dropBase();
}

void WorldMap::dropBase()
{
    m_base = QPixmap();
    update();
}

void WorldMap::updateName()
{
    const QString name = worldMapName(m_geometry.get(), m_counts, m_selected);
    if (name == accessibleName())
        return;
    setAccessibleName(name);
    notifyNameChanged(this);
}
