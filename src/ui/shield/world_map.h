#pragma once

#include <QDateTime>
#include <QImage>
#include <QHash>
#include <QList>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "map/world_shapes.h"
#include "shield/shield_models.h"
#include "shield/shield_session.h"

class QPainter;

// ---- Time ranges of the map views

struct MapRange {
    QString key;         // what the shield gets as `range`
    QString shortLabel;  // segmented control of the map tab
    QString longLabel;   // footer of the map panel
};
// "15m", "1h", "6h", "24h", in this order.
const QList<MapRange> &mapRanges();
inline constexpr auto defaultMapRange = u"1h";
// The long label of `key`; empty for an unknown key.
QString mapRangeLongLabel(const QString &key);

// ---- What the map shows, as plain computations

// Country code to signals + bans.
using CountryCounts = QHash<QString, qint64>;
CountryCounts countryCounts(const GeoData &geo);
// The largest count, at least 1.
qint64 largestCount(const CountryCounts &counts);
// Countries with signals, bans or actors, in the order the shield sent them, at most `limit`.
QList<CountryCount> listedCountries(const GeoData &geo, int limit = 30);

// Opacity of the red fill of a country counted `count` times when the largest count is
// `largest`: 0.22 + 0.73 × ln(count + 1) ÷ ln(largest + 1). None below 1: the country is land.
std::optional<double> shadeOpacity(qint64 count, qint64 largest);

// A pulse lives 1.6 seconds, growing from 0.4 r to 4 r (r 6 when hot, else 4) as it fades
// from 0.9 to 0.
inline constexpr std::chrono::milliseconds pulseDuration{1600};
struct PulseMark {
    double radius = 0;   // map units
    double opacity = 0;
};
// None once the pulse is older than its life (or before it was made).
std::optional<PulseMark> pulseMark(const Pulse &pulse, const QDateTime &now);

// The outlines turned into painter paths once, in map order, with their bounds for a quick
// rejection when hit-testing.
class MapGeometry {
public:
    explicit MapGeometry(WorldShapes shapes);
    const WorldShapes &shapes() const { return m_shapes; }
    double width() const { return m_shapes.width(); }
    double height() const { return m_shapes.height(); }
    // Parallel to shapes().countries().
    const QList<QPainterPath> &countryPaths() const { return m_countries; }
    const QList<QPainterPath> &backgroundPaths() const { return m_background; }
    const QList<QRectF> &countryBounds() const { return m_bounds; }
    const QList<QRectF> &backgroundBounds() const { return m_backgroundBounds; }
    // The code of the first country, in map order, whose outline holds `mapPoint`; empty when
    // none does.
    QString hitTest(QPointF mapPoint) const;
    // Index of a country in map order, -1 when absent.
    int indexOf(const QString &code) const;

private:
    WorldShapes m_shapes;
    QList<QPainterPath> m_countries;
    QList<QRectF> m_bounds;
    QList<QPainterPath> m_background;
    QList<QRectF> m_backgroundBounds;
};

// Converts the core's path once.
QPainterPath painterPath(const VectorPath &path);

// What assistive technology reads for the map: the shaded countries, most counted first, and
// the selected one.
QString worldMapName(const MapGeometry *geometry, const CountryCounts &counts, const QString &selected);

// ---- The interactive map

// The world map at the width it is given (height from the map's aspect ratio): countries shaded
// by their counts, 0.7-pixel borders at every scale, the selected country outlined, and the
// pulses of the screen's list. It repaints on a frame timer only while a pulse is alive, so an
// idle map costs nothing. The shaded map is drawn once per size, data and theme, and pulses
// over it; a hidden map lets that drawing go.
class WorldMap : public QWidget {
    Q_OBJECT
public:
    using TapHandler = std::function<void(const QString &code)>;
    using Clock = std::function<QDateTime()>;
    static constexpr std::chrono::milliseconds frame{16};

    WorldMap(std::shared_ptr<const MapGeometry> geometry, std::shared_ptr<PulseList> pulses,
             QWidget *parent = nullptr);

    void setCounts(CountryCounts counts);
    const CountryCounts &counts() const { return m_counts; }
    void setSelected(const QString &code);
    const QString &selected() const { return m_selected; }
    // Taps on countries go here; without a handler the map is not interactive.
    void setTapHandler(TapHandler handler);
    bool interactive() const { return bool(m_tap); }
    void setClock(Clock clock);

    const std::shared_ptr<const MapGeometry> &geometry() const { return m_geometry; }
    // Pixels per map unit at the current width.
    double scale() const;
    QPointF toMap(QPointF widgetPoint) const;
    QPointF toWidget(QPointF mapPoint) const;
    // The frame timer runs.
    bool animating() const { return m_frames.isActive(); }
    // Cached drawings of the shaded map made so far.
    int baseRenders() const { return m_baseRenders; }

    // Paints the whole map (shaded countries, selection, pulses at `now`) in a rectangle of
    // `width` starting at the painter's origin.
    static void paintMap(QPainter &p, const MapGeometry &geometry, const CountryCounts &counts,
                         const QString &selected, const PulseList &pulses, const QDateTime &now, double width);
    // Only what meets `rows` (in map units, all of it when null) is drawn.
    static void paintBase(QPainter &p, const MapGeometry &geometry, const CountryCounts &counts,
                          const QString &selected, double width, const QRectF &rows = {});
    // The shaded map alone at `width` logical pixels.
    static QImage renderBase(const MapGeometry &geometry, const CountryCounts &counts, const QString &selected,
                             double width, qreal dpr = 1);
    static void paintPulses(QPainter &p, const MapGeometry &geometry, const PulseList &pulses,
                            const QDateTime &now, double width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    // New pulses may have come: animate while any is alive.
    void wake();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void changeEvent(QEvent *) override;

private:
    QDateTime now() const;
    void tick();
    QRect pulseArea(const QDateTime &now) const;
    void dropBase();
    void updateName();

    std::shared_ptr<const MapGeometry> m_geometry;
    std::shared_ptr<PulseList> m_pulses;
    CountryCounts m_counts;
    QString m_selected;
    TapHandler m_tap;
    Clock m_clock;
    QTimer m_frames;
    QPixmap m_base;
    QRect m_lastPulses;
    int m_baseRenders = 0;
    QMetaObject::Connection m_themeConnection;
};
