#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "base/app_api.h"
#include "shield/poll.h"
#include "shield/shield_models.h"
#include "shield/shield_session.h"
#include "ui/kit/accessible.h"
#include "ui/kit/feedback.h"
#include "ui/shield/world_map.h"

class QBoxLayout;
class QStackedLayout;
class PollView;

namespace Ost {
class Chip;
class ExpandButton;
class SegmentedButton;
class Text;
}

// ---- Texts of the map views

inline constexpr auto noLocatedAttack = u"Aucune attaque localisée sur cette période.";
inline constexpr auto geoDisabled = u"Les pays sont désactivés sur ce bouclier (OSTREVANE_GEO=false).";
// "Carte des attaques", with "  ·  <n> pays" when countries are listed.
QString mapPanelHeading(int listed);
// "Signaux et bannissements, <long label>".
QString mapPanelFooter(const QString &range);
// The attribution, with " · <release>" when the release is known.
QString mapAttribution(const QString &release);

// ---- Ranked countries

// Countries row by row: flag and French name, the count, a 3-pixel red bar relative to the
// largest entry; the selected entry highlighted. With a selection handler the rows are
// tappable, the list takes the keyboard (arrows move, Enter and Space pick) and each row
// offers a press action.
class CountryRows : public QWidget, public Ost::AccessibleRows {
    Q_OBJECT
public:
    using SelectHandler = std::function<void(const QString &code)>;

    CountryRows(QList<CountryCount> entries, int rowHeight, QWidget *parent = nullptr);
    void setEntries(QList<CountryCount> entries);
    const QList<CountryCount> &entries() const { return m_entries; }
    void setSelected(const QString &code);
    const QString &selected() const { return m_selected; }
    void setSelectionHandler(SelectHandler handler);
    bool selectable() const { return bool(m_select); }
    int currentRow() const { return m_current; }
    int rowHeight() const { return m_rowHeight; }
    // The row under a point, -1 outside.
    int rowAt(QPoint point) const;
    // The count column of one entry.
    virtual QString entryCount(const CountryCount &entry) const = 0;
    // Flag and French name.
    static QString entryName(const CountryCount &entry);
    // Largest signals + bans, at least 1.
    static qint64 largest(const QList<CountryCount> &entries);
    // What the bars are measured against: the largest entry shown, unless told otherwise (a
    // list showing the first of more countries measures them against all).
    void setScale(std::optional<qint64> largest);
    qint64 scale() const;
    // The length of a row's bar, 0 to 1.
    double barFraction(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override;
    QSize sizeHint() const override;

    int accessibleRowCount() const override { return int(m_entries.size()); }
    QString accessibleRowName(int row) const override;
    QRect accessibleRowRect(int row) const override;
    bool accessibleRowsPressable() const override { return selectable(); }
    void pressAccessibleRow(int row) override { pick(row); }
    bool accessibleRowSelected(int row) const override;
    int accessibleCurrentRow() const override { return m_current; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

private:
    void pick(int row);
    void setCurrent(int row);

    QList<CountryCount> m_entries;
    int m_rowHeight;
    std::optional<qint64> m_scale;
    QString m_selected;
    SelectHandler m_select;
    int m_current = 0;
    bool m_keyboardFocus = false;
};

// The ranked list of the map tab and the summary: " · <actors> actifs" whenever there are
// actors.
class CountryList : public CountryRows {
    Q_OBJECT
public:
    static constexpr int defaultRowHeight = 46;
    explicit CountryList(QList<CountryCount> entries, QWidget *parent = nullptr);
    static QString countText(const CountryCount &entry);
    QString entryCount(const CountryCount &entry) const override { return countText(entry); }
};

// The map panel's column: " · 1 actif", " · 3 actifs".
class PanelCountries : public CountryRows {
    Q_OBJECT
public:
    static constexpr int defaultRowHeight = 40;
    explicit PanelCountries(QList<CountryCount> entries, QWidget *parent = nullptr);
    static QString countText(const CountryCount &entry);
    QString entryCount(const CountryCount &entry) const override { return countText(entry); }
};

// ---- The map panel of the wide overview

// A card: heading, range chips and "Agrandir"; the map (a progress indicator until the shapes
// come) beside a 250-pixel column of the first 30 listed countries; a footer with the range and
// the attribution. The heading counts every listed country, and the column's bars are measured
// against the largest of them all, shown or not. The enlarged copy has no chips and no column,
// and its map is not interactive.
class MapPanel : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString &)>;
    static constexpr int columnWidth = 250;
    static constexpr int columnRows = 30;

    MapPanel(std::shared_ptr<PulseList> pulses, bool enlarged = false, QWidget *parent = nullptr);

    void setGeo(const GeoData &geo);
    void setShapes(std::shared_ptr<const MapGeometry> geometry);
    void setRange(const QString &range);
    void setSelected(const QString &code);
    void setRangeHandler(Handler handler) { m_onRange = std::move(handler); }
    void setSelectionHandler(Handler handler);
    // New pulses wake the map (and the enlarged copy's).
    void setPulseSource(ShieldSession *session);
    void setClock(WorldMap::Clock clock);

    bool enlarged() const { return m_enlarged; }
    WorldMap *map() const { return m_map; }
    PanelCountries *countries() const { return m_list; }
    Ost::ExpandButton *expandButton() const { return m_expand; }
    QList<Ost::Chip *> chips() const { return m_chips; }
    Ost::Placeholder *progress() const { return m_progress; }
    // Opens the enlarged copy over the window; the copy's own button closes it.
    Ost::LargeView *enlarge();
    Ost::LargeView *largeView() const { return m_large; }

private:
    void rebuildMap();
    void refreshTexts();

    std::shared_ptr<PulseList> m_pulses;
    bool m_enlarged;
    std::shared_ptr<const MapGeometry> m_geometry;
    GeoData m_geo;
    QString m_range = QString::fromUtf16(defaultMapRange);
    QString m_selected;
    Handler m_onRange;
    Handler m_onSelect;
    QPointer<ShieldSession> m_session;
    WorldMap::Clock m_clock;

    Ost::Text *m_heading;
    QList<Ost::Chip *> m_chips;
    Ost::ExpandButton *m_expand;
    QWidget *m_mapHost;
    QStackedLayout *m_mapStack;
    Ost::Placeholder *m_progress;
    WorldMap *m_map = nullptr;
    QWidget *m_column = nullptr;
    PanelCountries *m_list = nullptr;
    Ost::Text *m_none = nullptr;
    Ost::Text *m_footer;
    Ost::Text *m_attribution;
    QPointer<Ost::LargeView> m_large;
};

// ---- The map tab of the narrow layout

// The map tab's arrangement: side by side from 900 pixels of window, else stacked.
inline constexpr int mapSideBySideFrom = 900;
inline constexpr int mapListWidth = 420;
inline constexpr int mapTabMaxWidth = 1400;
bool mapSideBySide(int windowWidth);

// Asks the shield for its world map once (a progress indicator meanwhile; a failure goes to
// the error sink and the indicator stays), then reloads the geography of the chosen range
// every period: range control, the map in a card, the attribution and the ranked countries.
class APP_API MapTab : public QWidget {
    Q_OBJECT
public:
    MapTab(std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
           std::chrono::milliseconds period = Poll::defaultPeriod, QWidget *parent = nullptr);
    ~MapTab() override;

    const QString &range() const { return m_range; }
    void setRange(const QString &range);
    const QString &selected() const { return m_selected; }
    // The selection handler of the map and the list: the selected country again clears it.
    void toggle(const QString &code);

    bool hasShapes() const { return bool(m_geometry); }
    const std::shared_ptr<const MapGeometry> &geometry() const { return m_geometry; }
    Ost::Placeholder *progress() const { return m_progress; }
    PollView *view() const { return m_view; }
    WorldMap *map() const;
    CountryList *countries() const;
    void setClock(WorldMap::Clock clock);

Q_SIGNALS:
    void shapesReady();

private:
    QCoro::Task<void> loadShapes();
    void shapesLoaded(std::shared_ptr<const MapGeometry> geometry);
    void applySelection();

    std::shared_ptr<ShieldSession> m_session;
    Poll::ErrorSink m_onError;
    std::chrono::milliseconds m_period;
    std::shared_ptr<const MapGeometry> m_geometry;
    QString m_range = QString::fromUtf16(defaultMapRange);
    QString m_selected;
    WorldMap::Clock m_clock;
    QStackedLayout *m_stack;
    Ost::Placeholder *m_progress;
    PollView *m_view = nullptr;
};

// Parses a world map document into painter-ready geometry; throws FormatError.
std::shared_ptr<const MapGeometry> parseWorldMap(const QString &svg);
