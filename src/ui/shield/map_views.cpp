/*
 * Shows attacks by country as a map with a list, in two forms: MapPanel, whose owner hands it data
 * through setters, and MapTab, which loads the shapes and polls the counts itself. Both lists are
 * CountryRows, painted by hand and able to take the mouse and the keyboard. A selection travels in
 * a circle: a click calls a handler, the handler's side decides, and setSelected brings the result
 * back to map and list. Shapes arrive separately from counts, so both forms remember range,
 * selection and clock and apply them when a map comes into being.
 */
#include "ui/shield/map_views.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/countries.h"
#include "base/errors.h"
#include "base/lang.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/paint.h"
#include "ui/kit/text.h"
#include "ui/shield/shield_views.h"

using namespace Ost;
using namespace Qt::StringLiterals;

// ---- Texts

QString mapPanelHeading(int listed)
{
    // With 12 countries the heading ends in "12 pays"; with none listed the title stands alone.
    QString out = u"Carte des attaques"_s;
    if (listed > 0)
        out += u"  ·  "_s + QString::number(listed) + u" pays"_s;
    return out;
}

QString mapPanelFooter(const QString &range) { return u"Signaux et bannissements, "_s + mapRangeLongLabel(range); }

QString mapAttribution(const QString &release)
{
    QString out = u"Pays de la machine qui attaque, pas de la personne derrière. IP Geolocation by DB-IP"_s;
    if (!release.isEmpty())
        out += u" · "_s + release;
    return out;
}

// Measured on the whole window, not on the widget that asks. The limit itself already counts as
// wide enough.
bool mapSideBySide(int windowWidth) { return windowWidth >= mapSideBySideFrom; }

std::shared_ptr<const MapGeometry> parseWorldMap(const QString &svg)
{
    // Shared and constant, so a panel and its enlarged copy can draw from one parsed map.
    return std::make_shared<const MapGeometry>(WorldShapes::parse(svg));
}

// ---- CountryRows

CountryRows::CountryRows(QList<CountryCount> entries, int rowHeight, QWidget *parent)
    : QWidget(parent), m_entries(std::move(entries)), m_rowHeight(rowHeight)
{
    // The vertical policy is fixed because the height follows from the number of rows; scrolling
    // is left to whatever holds the list.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(heightForWidth(0));
}

void CountryRows::setEntries(QList<CountryCount> entries)
{
    // The selection is stored as a country code and not as a row, so it follows its country when
    // the order changes and may name one that is not listed.
    m_entries = std::move(entries);
    // Keeps the keyboard position inside the new list: at row 7, a list cut to 3 entries moves it
    // to 2. For an empty list the inner max turns -1 into 0.
    m_current = std::clamp(m_current, 0, std::max(0, int(m_entries.size()) - 1));
    setFixedHeight(heightForWidth(0));
    // The rows exist for assistive tools as children of this widget, which have to be told that
    // they changed.
    QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
    update();
}

void CountryRows::setSelected(const QString &code)
{
    if (code == m_selected)
        return;
    m_selected = code;
    update();
}

// The handler is what makes the list interactive: it brings keyboard focus, the hand cursor and
// the reaction to clicks. Passing an empty one turns all of that off again.
void CountryRows::setSelectionHandler(SelectHandler handler)
{
    m_select = std::move(handler);
    setFocusPolicy(m_select ? Qt::StrongFocus : Qt::NoFocus);
    // A list that takes the keyboard is named for who lands on it.
    if (m_select && accessibleName().isEmpty())
        setAccessibleName(u"Pays"_s);
    if (m_select)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

int CountryRows::rowAt(QPoint point) const
{
    // A negative y needs its own test because integer division rounds towards zero and would put
    // it in row 0. The test on the row height prevents a division by zero.
    if (point.y() < 0 || point.x() < 0 || point.x() >= width() || m_rowHeight <= 0)
        return -1;
    // With rows 40 high, y = 95 falls in row 2, or gives -1 if there are fewer than three entries.
    const int row = point.y() / m_rowHeight;
    return row < m_entries.size() ? row : -1;
}

QString CountryRows::entryName(const CountryCount &entry)
{
    // Trimming removes the leading space that an empty flag would leave.
    return (flag(entry.country()) + u" "_s + countryName(entry.country())).trimmed();
}

qint64 CountryRows::largest(const QList<CountryCount> &entries)
{
    // Starts at 1 so that the result can serve as a divisor even for an empty list or one of
    // zeros.
    qint64 m = 1;
    for (const CountryCount &e : entries)
        m = std::max(m, e.total());
    return m;
}

// Without a value the bars are measured against the list's own largest entry. MapPanel sets one
// because its column may hold just a part of the countries.
void CountryRows::setScale(std::optional<qint64> largest)
{
    if (largest == m_scale)
        return;
    m_scale = largest;
    update();
}

// The lower limit of 1 also covers a scale set to zero or less.
qint64 CountryRows::scale() const { return std::max<qint64>(1, m_scale.value_or(largest(m_entries))); }

double CountryRows::barFraction(int row) const
{
    if (row < 0 || row >= m_entries.size())
        return 0;
    // A total of 30 on a scale of 120 fills a quarter of the track. The clamp stops a total above
    // a set scale from running past the end.
    return std::clamp(double(m_entries[row].total()) / double(scale()), 0.0, 1.0);
}

// The width plays no part because names and counts are painted on a single line; callers may pass
// 0.
int CountryRows::heightForWidth(int) const { return int(m_entries.size()) * m_rowHeight; }

QSize CountryRows::sizeHint() const { return {320, heightForWidth(320)}; }

QString CountryRows::accessibleRowName(int row) const
{
    // value() gives a default entry for a row out of range, where an index would be invalid; an
    // assistive tool may still ask for a row that has gone.
    const CountryCount &e = m_entries.value(row);
    return entryName(e) + u", "_s + entryCount(e);
}

// Has to match the cells drawn in paintEvent and the division in rowAt, or the rectangle announced
// would differ from the row on screen.
QRect CountryRows::accessibleRowRect(int row) const { return {0, row * m_rowHeight, width(), m_rowHeight}; }

bool CountryRows::accessibleRowSelected(int row) const
{
    // An empty selection means none, so it must not match an entry whose code is empty.
    return !m_selected.isEmpty() && row >= 0 && row < m_entries.size() && m_entries[row].country() == m_selected;
}

void CountryRows::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle name = Ost::text(TextRole::BodyMedium);
    const TextStyle count = mono(12, 500, Role::Muted);
    // Tappable rows get room for their highlight.
    const qreal pad = selectable() ? 10 : 0;
    // Centres the block of text and bar, 30 high, in the row. In a row of 44 the name starts at 7
    // and ends at 29, and the track, placed from the bottom edge, runs from 33 to 36.
    const qreal textTop = (m_rowHeight - 30) / 2.0;
    for (int i = 0; i < m_entries.size(); ++i) {
        const CountryCount &e = m_entries[i];
        const QRectF cell(0, i * m_rowHeight, width(), m_rowHeight);
        if (accessibleRowSelected(i)) {
            p.setPen(Qt::NoPen);
            p.setBrush(color(Role::Raised));
            p.drawRoundedRect(cell.adjusted(0, 1, 0, -1), 10, 10);
        }
        // Clicks move m_current as well, so the ring needs the extra flag to appear for keyboard
        // use alone.
        if (m_keyboardFocus && hasFocus() && i == m_current) {
            QPainterPath ring;
            ring.addRoundedRect(cell.adjusted(1, 1, -1, -1), 10, 10);
            paintFocusRing(p, ring);
        }
        const QRectF row = cell.adjusted(pad, 0, -pad, 0);
        const QString right = entryCount(e);
        // The count is measured first and the name gets the rest, less a gap of 12: a row 300 wide
        // with a count of 60 leaves 228, and a longer name is cut to that one line.
        const qreal rw = TextLayout::naturalWidth(right, count);
        TextLayout::paint(p, entryName(e), name, QRectF(row.left(), row.top() + textTop, row.width() - rw - 12, 22), 1);
        TextLayout::paint(p, right, count, QRectF(row.right() - rw - 1, row.top() + textTop + 2, rw + 1, 20), 1,
                          Qt::AlignRight | Qt::AlignTop);
        const QRectF track(row.left(), row.top() + m_rowHeight - 11, row.width(), 3);
        p.setPen(Qt::NoPen);
        // The highlight of a selected row uses the same Raised colour, on which the track would
        // vanish, hence the darker tone; a factor of 100 leaves the colour as it is.
        p.setBrush(color(Role::Raised).darker(accessibleRowSelected(i) ? 110 : 100));
        p.drawRoundedRect(track, 1.5, 1.5);
        const double fraction = barFraction(i);
        // A zero draws no bar, while any other share gets at least 3 pixels: 0.002 of a track of
        // 300 would be 0.6 and hardly visible.
        if (fraction > 0) {
            p.setBrush(QColor::fromRgba(Signal::red));
            p.drawRoundedRect(QRectF(track.left(), track.top(), std::max(3.0, track.width() * fraction), 3), 1.5, 1.5);
        }
    }
}

void CountryRows::pick(int row)
{
    if (!m_select || row < 0 || row >= m_entries.size())
        return;
    // Moves the keyboard position to the picked row, so arrow keys go on from a click.
    setCurrent(row);
    const SelectHandler select = m_select;  // the handler may rebuild what holds this list
    // Must remain the last step here and in the callers, since the handler may have destroyed this
    // list by the time it returns. The row is not marked here; that waits for setSelected.
    select(m_entries[row].country());
}

void CountryRows::setCurrent(int row)
{
    if (row == m_current)
        return;
    m_current = row;
    update();
    // Tells a screen reader which row is now current, with the row number as the child's index.
    // Without focus the move stays silent.
    if (hasFocus()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(row);
        QAccessible::updateAccessibility(&focus);
    }
}

void CountryRows::mousePressEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    // Presses the list has no use for go to the base class, which ignores them so that they can
    // reach the parent.
    if (!m_select || event->button() != Qt::LeftButton || row < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Cleared before pick(), after which the list may no longer exist.
    m_keyboardFocus = false;
    pick(row);
}

void CountryRows::keyPressEvent(QKeyEvent *event)
{
    // Handing keys on for an empty list also guarantees that `last` below is at least 0.
    if (!m_select || m_entries.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Set before the switch, so the repaint caused by a change of row already draws the focus
    // ring.
    m_keyboardFocus = true;
    const int last = int(m_entries.size()) - 1;
    switch (event->key()) {
    case Qt::Key_Up:
        // The arrows stop at the first and last row and do not wrap round.
        setCurrent(std::max(0, m_current - 1));
        return;
    case Qt::Key_Down:
        setCurrent(std::min(last, m_current + 1));
        return;
    case Qt::Key_Home:
        setCurrent(0);
        return;
    case Qt::Key_End:
        setCurrent(last);
        return;
    case Qt::Key_Space:
        pick(m_current);
        return;
    default:
        // Activation keys pick the row just as the space bar does.
        if (isActivationKey(event)) {
            pick(m_current);
            return;
        }
        // Keys without a meaning here stay available to the parent widgets.
        QWidget::keyPressEvent(event);
    }
}

void CountryRows::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The ring appears at once when focus came by Tab, Shift+Tab or a shortcut, but not when a
    // click brought it.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
        || event->reason() == Qt::ShortcutFocusReason;
    update();
}

void CountryRows::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}

CountryList::CountryList(QList<CountryCount> entries, QWidget *parent)
    : CountryRows(std::move(entries), defaultRowHeight, parent)
{
}

QString CountryList::countText(const CountryCount &entry)
{
    QString out = fmt(entry.total());
    if (entry.actors() >= 1)
        out += u" · "_s + QString::number(entry.actors()) + u" actifs"_s;
    return out;
}

PanelCountries::PanelCountries(QList<CountryCount> entries, QWidget *parent)
    : CountryRows(std::move(entries), defaultRowHeight, parent)
{
}

QString PanelCountries::countText(const CountryCount &entry)
{
    // With a total of 40, one actor gives "40 · 1 actif", two give "40 · 2 actifs", and none
    // leaves "40" alone.
    QString out = fmt(entry.total());
    if (entry.actors() >= 1)
        out += u" · "_s + QString::number(entry.actors()) + u" actif"_s + (entry.actors() >= 2 ? u"s"_s : QString());
    return out;
}

// ---- MapPanel

namespace {

ChipStyle rangeChipStyle()
{
    ChipStyle s = ChipStyle::standard();
    s.label = mono(11);
    s.height = 28;
    s.paddingX = 10;
    return s;
}

void wakeOn(ShieldSession *session, WorldMap *map)
{
    // Called both when a session is set and when a map is built, in whatever order that happens;
    // the call that finds both present makes the connection.
    if (!session || !map)
        return;
    // The map is the receiver, so Qt drops the connection when a map is deleted and rebuildMap has
    // nothing to disconnect.
    QObject::connect(session, &ShieldSession::eventsAdded, map, &WorldMap::wake);
}

}  // namespace

// Builds either the normal panel or its enlarged form, which has no range chips and no country
// column. m_list and m_none are created for the normal form alone, so the other methods test
// m_list before using them.
MapPanel::MapPanel(std::shared_ptr<PulseList> pulses, bool enlarged, QWidget *parent)
    : QWidget(parent), m_pulses(std::move(pulses)), m_enlarged(enlarged)
{
    setObjectName(enlarged ? u"mapPanelLarge"_s : u"mapPanel"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new Card(this, {18, 16, 18, 14});
    outer->addWidget(card, 1);
    QVBoxLayout *body = card->body();
    body->setSpacing(12);

    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    m_heading = new Text(mapPanelHeading(0), Ost::text(TextRole::TitleSmall), card);
    m_heading->setMaxLines(1);
    m_heading->setObjectName(u"mapHeading"_s);
    head->addWidget(m_heading, 1, Qt::AlignVCenter);
    if (!enlarged) {
        for (const MapRange &r : mapRanges()) {
            auto *chip = new Chip(r.key, true, card);
            chip->setStyle(rangeChipStyle());
            chip->setObjectName(u"rangeChip"_s);
            chip->setChecked(r.key == m_range);
            // Copied for the click handler, because `r` is a reference belonging to the loop.
            const QString key = r.key;
            connect(chip, &QAbstractButton::clicked, this, [this, key] {
                // A copy, because the owner may replace this panel while handling the change. The
                // owner is expected to answer with setRange, which brings the chips in line.
                const Handler onRange = m_onRange;
                if (onRange)
                    onRange(key);
                else
                    setRange(m_range);  // keeps the chips as the owner's range says
            });
            m_chips << chip;
            head->addWidget(chip, 0, Qt::AlignVCenter);
        }
        head->addSpacing(8);
    }
    m_expand = new ExpandButton(enlarged, card);
    connect(m_expand, &QAbstractButton::clicked, this, [this] {
        if (!m_enlarged) {
            enlarge();
            return;
        }
        // An enlarged panel does not know its window, so it looks for it among its parents when
        // the button is pressed. Outside a LargeView the button does nothing.
        for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
            if (auto *large = qobject_cast<LargeView *>(up)) {
                large->close();
                return;
            }
        }
    });
    head->addWidget(m_expand, 0, Qt::AlignVCenter);
    body->addLayout(head);

    auto *row = new QHBoxLayout;
    row->setSpacing(20);
    m_mapHost = new QWidget(card);
    m_mapHost->setMinimumHeight(enlarged ? 0 : 220);
    // Shows the progress placeholder until rebuildMap adds a map and switches to it.
    m_mapStack = new QStackedLayout(m_mapHost);
    m_progress = new Placeholder(m_mapHost);
    m_mapStack->addWidget(m_progress);
    row->addWidget(m_mapHost, 1);
    if (!enlarged) {
        m_column = new QWidget(card);
        m_column->setFixedWidth(columnWidth);
        // Ignoring the vertical hint keeps a long list from stretching the panel; the list scrolls
        // in the height the map leaves.
        m_column->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
        auto *col = new QVBoxLayout(m_column);
        col->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new ScrollArea(nullptr, m_column);
        scroll->setObjectName(u"mapPanelColumn"_s);
        scroll->viewport()->setAutoFillBackground(false);
        auto *inner = new QWidget;
        auto *innerCol = new QVBoxLayout(inner);
        innerCol->setContentsMargins(0, 0, 0, 0);
        m_list = new PanelCountries({}, inner);
        m_list->setObjectName(u"mapPanelCountries"_s);
        innerCol->addWidget(m_list);
        m_none = new Text(QString::fromUtf16(noLocatedAttack), Ost::text(TextRole::BodyMedium).withColor(Role::Muted),
                          inner);
        m_none->setObjectName(u"mapPanelNone"_s);
        innerCol->addWidget(m_none);
        innerCol->addStretch(1);
        scroll->setWidget(inner);
        col->addWidget(scroll);
        row->addWidget(m_column);
    }
    body->addLayout(row, 1);

    auto *foot = new QHBoxLayout;
    foot->setSpacing(16);
    m_footer = new Text(mapPanelFooter(m_range), Ost::text(TextRole::BodySmall), card);
    m_footer->setObjectName(u"mapFooter"_s);
    foot->addWidget(m_footer, 0, Qt::AlignTop);
    foot->addStretch(1);
    m_attribution = new Text(mapAttribution({}), Ost::text(TextRole::BodySmall), card);
    m_attribution->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_attribution->setMaxLines(2);
    m_attribution->setObjectName(u"mapAttribution"_s);
    foot->addWidget(m_attribution, 1, Qt::AlignTop);
    body->addLayout(foot);
    // Comes last because it writes to the heading, footer, attribution and list made above.
    refreshTexts();
}

void MapPanel::setGeo(const GeoData &geo)
{
    // Kept even while there is no map yet; rebuildMap applies it once the shapes arrive.
    m_geo = geo;
    if (m_map)
        m_map->setCounts(countryCounts(m_geo));
    refreshTexts();
}

void MapPanel::setShapes(std::shared_ptr<const MapGeometry> geometry)
{
    // Compares the pointers and not the contents: the same object again leaves the running map
    // alone.
    if (geometry == m_geometry)
        return;
    m_geometry = std::move(geometry);
    rebuildMap();
}

// Updates the display without calling the range handler, so the owner can call it from inside that
// handler without going round in circles.
void MapPanel::setRange(const QString &range)
{
    m_range = range;
    // Works because the chips were created with the range's key as their text.
    for (Chip *chip : std::as_const(m_chips))
        chip->setChecked(chip->text() == range);
    refreshTexts();
}

void MapPanel::setSelected(const QString &code)
{
    m_selected = code;
    if (m_map)
        m_map->setSelected(code);
    if (m_list)
        m_list->setSelected(code);
}

void MapPanel::setSelectionHandler(Handler handler)
{
    m_onSelect = std::move(handler);
    if (m_list)
        m_list->setSelectionHandler(m_onSelect);
    // An enlarged panel stores the handler but gives it to no map, and it has no list, so nothing
    // there reacts to a tap.
    if (m_map && !m_enlarged)
        m_map->setTapHandler(m_onSelect);
}

void MapPanel::setPulseSource(ShieldSession *session)
{
    // Kept so that a map built later can be connected too.
    m_session = session;
    wakeOn(session, m_map);
}

void MapPanel::setClock(WorldMap::Clock clock)
{
    m_clock = std::move(clock);
    if (m_map)
        m_map->setClock(m_clock);
}

void MapPanel::rebuildMap()
{
    if (m_map) {
        m_mapStack->removeWidget(m_map);
        // Deleted from the event loop rather than at once, so a call that began in one of the
        // map's own handlers can still return through it.
        m_map->deleteLater();
        m_map = nullptr;
    }
    // Clearing the shapes brings the progress placeholder back.
    if (!m_geometry) {
        m_mapStack->setCurrentWidget(m_progress);
        return;
    }
    // A new map knows nothing of the old one's state, so counts, selection, clock, tap handler and
    // session are applied again from the members. Any new setting of the map needs a line here as
    // well as in its setter.
    m_map = new WorldMap(m_geometry, m_pulses, m_mapHost);
    m_map->setCounts(countryCounts(m_geo));
    m_map->setSelected(m_selected);
    if (m_clock)
        m_map->setClock(m_clock);
    // Enlarged maps are not interactive.
    if (!m_enlarged && m_onSelect)
        m_map->setTapHandler(m_onSelect);
    wakeOn(m_session, m_map);
    m_mapStack->addWidget(m_map);
    // Adding a widget to a stack does not bring it to the front while another one is current.
    m_mapStack->setCurrentWidget(m_map);
}

void MapPanel::refreshTexts()
{
    // Asked for without a practical limit, because the heading counts every listed country while
    // the column shows at most columnRows of them.
    const QList<CountryCount> listed = listedCountries(m_geo, std::numeric_limits<int>::max());
    m_heading->setText(mapPanelHeading(int(listed.size())));
    m_footer->setText(mapPanelFooter(m_range));
    m_attribution->setText(mapAttribution(m_geo.release()));
    if (m_list) {
        m_list->setEntries(listed.mid(0, columnRows));
        // The bars are scaled to the full list, not to the rows that made it into the column.
        m_list->setScale(CountryRows::largest(listed));
        m_list->setSelected(m_selected);
        // The list and the sentence for an empty result take turns: exactly one of them is meant
        // to be visible.
        m_list->setVisible(!listed.isEmpty());
        m_none->setVisible(listed.isEmpty());
    }
}

// Opens a second, enlarged panel with this one's present state. Pulses and shapes are shared; the
// counts, range and selection are handed over once, and the setters of this panel do not pass
// later values on. An enlarged panel returns null instead of opening another.
LargeView *MapPanel::enlarge()
{
    if (m_enlarged)
        return nullptr;
    auto *copy = new MapPanel(m_pulses, true);
    copy->setClock(m_clock);
    copy->setGeo(m_geo);
    copy->setRange(m_range);
    copy->setSelected(m_selected);
    copy->setRangeHandler(m_onRange);
    copy->setSelectionHandler(m_onSelect);
    copy->setPulseSource(m_session);
    // Set last, because this creates the map, which then starts with the counts, selection, clock
    // and session given above.
    copy->setShapes(m_geometry);
    m_large = openLarge(this, copy);
    return m_large;
}

// ---- MapTab

namespace {

// The tab's page for polled values: a placeholder for when location data is off, and a scrolling
// page with the range control, map and list. Range and selection belong to the tab; taps and range
// changes go there and come back through setValue and setSelected.
class MapTabContent : public PollContent {
public:
    MapTabContent(PollView *view, MapTab *tab, ShieldSession *session, std::shared_ptr<PulseList> pulses)
        : PollContent(view), m_tab(tab)
    {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        m_stack = new QStackedLayout;
        outer->addLayout(m_stack);
        m_off = new Placeholder(QString::fromUtf16(geoDisabled), this);
        m_off->setObjectName(u"mapGeoOff"_s);
        m_stack->addWidget(m_off);

        auto *scroll = new ScrollArea(nullptr, this);
        scroll->setRefreshHandler(view->refreshHandler());
        auto *holder = new QWidget;
        auto *hold = new QHBoxLayout(holder);
        hold->setContentsMargins(16, 12, 16, 28);
        hold->setSpacing(0);
        auto *column = new QWidget(holder);
        column->setMaximumWidth(mapTabMaxWidth);
        column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *col = new QVBoxLayout(column);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(16);
        hold->addStretch(0);
        hold->addWidget(column, 1, Qt::AlignTop);
        hold->addStretch(0);

        QStringList labels;
        for (const MapRange &r : mapRanges())
            labels << r.shortLabel;
        m_ranges = new SegmentedButton(labels, column);
        m_ranges->setObjectName(u"mapRanges"_s);
        // Ends in the tab, whose new load comes back through setValue, which sets the control
        // again; the circle stops there because the tab ignores a range it already has. The bounds
        // test covers an index for no segment.
        connect(m_ranges, &SegmentedButton::currentChanged, this, [this](int index) {
            if (index >= 0 && index < mapRanges().size())
                m_tab->setRange(mapRanges()[index].key);
        });
        col->addWidget(m_ranges, 0, Qt::AlignLeft);

        m_split = new QBoxLayout(QBoxLayout::TopToBottom);
        m_split->setSpacing(16);
        auto *mapCard = new Card(column, {14, 14, 14, 12});
        mapCard->setObjectName(u"mapCard"_s);
        mapCard->body()->setSpacing(10);
        // The shapes are present by now, as the tab creates its poll view after they have loaded.
        m_map = new WorldMap(tab->geometry(), std::move(pulses), mapCard);
        // Map and list share the same toggle, so a country chosen on the map can be cleared from
        // the list and the other way round.
        m_map->setTapHandler([this](const QString &code) { m_tab->toggle(code); });
        QObject::connect(session, &ShieldSession::eventsAdded, m_map, &WorldMap::wake);
        mapCard->body()->addWidget(m_map);
        m_attribution = new Text(QString(), Ost::text(TextRole::BodySmall), mapCard);
        m_attribution->setObjectName(u"mapAttribution"_s);
        mapCard->body()->addWidget(m_attribution);
        m_split->addWidget(mapCard, 1, Qt::AlignTop);

        m_listCard = new Card(column, {16, 6, 16, 6});
        m_listCard->setObjectName(u"mapCountriesCard"_s);
        m_list = new CountryList({}, m_listCard);
        m_list->setObjectName(u"mapCountries"_s);
        m_list->setSelectionHandler([this](const QString &code) { m_tab->toggle(code); });
        m_listCard->body()->addWidget(m_list);
        m_none = new Text(QString::fromUtf16(noLocatedAttack), Ost::text(TextRole::BodyMedium).withColor(Role::Muted),
                          m_listCard);
        m_none->setObjectName(u"mapNone"_s);
        m_listCard->body()->addWidget(m_none);
        m_split->addWidget(m_listCard, 0, Qt::AlignTop);
        col->addLayout(m_split);
        col->addStretch(1);

        scroll->setWidget(holder);
        m_stack->addWidget(scroll);
        m_main = scroll;
        // Needs the split layout and the list card, so it runs after both exist; later calls come
        // from resizeEvent.
        arrange();
    }

    WorldMap *map() const { return m_map; }
    CountryList *list() const { return m_list; }

    void setValue(const std::any &value) override
    {
        const auto *geo = std::any_cast<GeoData>(&value);
        if (!geo)
            return;
        // Location data switched off shows its own page, and the counts in such an answer are not
        // used.
        if (!geo->enabled()) {
            m_stack->setCurrentWidget(m_off);
            return;
        }
        m_stack->setCurrentWidget(m_main);
        // Brings the control in line with the tab, whose range may have been set from elsewhere.
        for (int i = 0; i < mapRanges().size(); ++i) {
            if (mapRanges()[i].key == m_tab->range())
                m_ranges->setCurrent(i);
        }
        m_map->setCounts(countryCounts(*geo));
        m_attribution->setText(mapAttribution(geo->release()) + u"."_s);
        // The list stops at 30 countries, while the map above receives all the counts.
        const QList<CountryCount> listed = listedCountries(*geo, 30);
        m_list->setEntries(listed);
        m_list->setVisible(!listed.isEmpty());
        m_none->setVisible(listed.isEmpty());
        // Applied with each value, so content created after a choice was made shows it too.
        setSelected(m_tab->selected());
    }

    void setSelected(const QString &code)
    {
        m_map->setSelected(code);
        m_list->setSelected(code);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        PollContent::resizeEvent(event);
        arrange();
    }

private:
    void arrange()
    {
        const bool side = mapSideBySide(window()->width());
        const auto direction = side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // The flag forces the first pass: the layout starts top to bottom, so in a narrow window
        // the directions would already match and the card's width would never be set. Afterwards a
        // resize that does not cross the limit changes nothing.
        if (m_split->direction() == direction && m_arranged)
            return;
        m_arranged = true;
        m_split->setDirection(direction);
        // setFixedWidth sets the minimum as well as the maximum, so releasing the card for the
        // stacked layout takes the largest maximum and then a minimum of 0.
        if (side)
            m_listCard->setFixedWidth(mapListWidth);
        else
            m_listCard->setFixedWidth(QWIDGETSIZE_MAX), m_listCard->setMinimumWidth(0);
        m_split->setAlignment(m_listCard, Qt::AlignTop);
    }

    MapTab *m_tab;
    QStackedLayout *m_stack;
    Placeholder *m_off;
    QWidget *m_main;
    SegmentedButton *m_ranges;
    QBoxLayout *m_split;
    WorldMap *m_map;
    Text *m_attribution;
    Card *m_listCard;
    CountryList *m_list;
    Text *m_none;
    bool m_arranged = false;
};

Poll::Load geoLoad(std::shared_ptr<ShieldSession> session, QString range)
{
    // The range is captured by value, so a load stays bound to the range it was made for and a new
    // range needs a new load.
    return Poll::typed<GeoData>([session, range] { return session->geo(range); });
}

}  // namespace

MapTab::MapTab(std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError, std::chrono::milliseconds period,
               QWidget *parent)
    : QWidget(parent), m_session(std::move(session)), m_onError(std::move(onError)), m_period(period)
{
    setObjectName(u"mapTab"_s);
    m_stack = new QStackedLayout(this);
    m_progress = new Placeholder(this);
    m_progress->setObjectName(u"mapProgress"_s);
    m_stack->addWidget(m_progress);
    // The task is not kept: it runs on by itself and deals with its own failures.
    loadShapes();
}

MapTab::~MapTab() = default;

QCoro::Task<void> MapTab::loadShapes()
{
    // The tab may be closed while the map is fetched. The local copies of session and error sink
    // let the coroutine finish, and report a failure, without touching the tab.
    QPointer<MapTab> self(this);
    const std::shared_ptr<ShieldSession> session = m_session;
    const Poll::ErrorSink sink = m_onError;
    std::shared_ptr<const MapGeometry> geometry;
    try {
        const QString svg = co_await session->worldMap();
        if (!self)
            co_return;
        // Parsed inside the try, so shapes that cannot be read are reported in the same way as a
        // failed download.
        geometry = parseWorldMap(svg);
    } catch (...) {
        // The indicator stays; the screen decides what the failure means.
        if (sink)
            sink(std::current_exception());
        co_return;
    }
    if (self)
        shapesLoaded(std::move(geometry));
}

void MapTab::shapesLoaded(std::shared_ptr<const MapGeometry> geometry)
{
    m_geometry = std::move(geometry);
    const std::shared_ptr<ShieldSession> session = m_session;
    QPointer<MapTab> self(this);
    // Polling starts here and not in the constructor, because the content needs the shapes. The
    // factory holds the tab through a guarded pointer and applies a clock that was set before any
    // content existed.
    m_view = new PollView(
        geoLoad(session, m_range),
        [self, session](PollView *view) -> PollContent * {
            auto *content = new MapTabContent(view, self.data(), session.get(), session->pulses());
            if (self && self->m_clock)
                content->map()->setClock(self->m_clock);
            return content;
        },
        m_onError, m_period, this);
    // Ties the first load to its range, in the same form that setRange uses for later ones.
    m_view->setKey(m_range, geoLoad(session, m_range));
    m_stack->addWidget(m_view);
    m_stack->setCurrentWidget(m_view);
    // Sent once the view is in place. map() and countries() can still give null at this point,
    // until the view has content.
    Q_EMIT shapesReady();
}

void MapTab::setRange(const QString &range)
{
    if (range == m_range)
        return;
    // Before the shapes are loaded the range is just remembered; shapesLoaded starts with it.
    m_range = range;
    if (m_view)
        m_view->setKey(range, geoLoad(m_session, range));
}

void MapTab::toggle(const QString &code)
{
    // Choosing FR twice clears the selection, and choosing DE after FR moves it to DE.
    m_selected = code == m_selected ? QString() : code;
    applySelection();
}

void MapTab::applySelection()
{
    if (!m_view)
        return;
    // Without content yet the cast gives null and nothing happens; the choice is not lost, as the
    // content asks for it with its first value.
    if (auto *content = dynamic_cast<MapTabContent *>(m_view->content()))
        content->setSelected(m_selected);
}

WorldMap *MapTab::map() const
{
    auto *content = m_view ? dynamic_cast<MapTabContent *>(m_view->content()) : nullptr;
    return content ? content->map() : nullptr;
}

CountryList *MapTab::countries() const
{
    auto *content = m_view ? dynamic_cast<MapTabContent *>(m_view->content()) : nullptr;
    return content ? content->list() : nullptr;
}

void MapTab::setClock(WorldMap::Clock clock)
{
    // Kept for content created later; an existing map gets it at once.
    m_clock = std::move(clock);
    if (WorldMap *m = map())
        m->setClock(m_clock);
}
