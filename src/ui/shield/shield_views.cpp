/*
 * Builds the polled summary and wide overview of a shield, plus small widgets for such screens: a
 * mode badge, a tile grid and a tappable row. When a Poll reports a change, PollView::sync() picks
 * the spinner, the failure sentence or the content, and hands the content a new value as a
 * std::any. The content compares that value with the last one through its JSON and rebuilds its
 * column only when something differs. SideOverview holds the range, the selection and the country
 * shapes, because the map panel is made late: its setters update a panel that exists, and
 * makePanel() copies the same state into a new one. Work that can outlast a view holds it, or its
 * poll, through a QPointer.
 */
#include "ui/shield/shield_views.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStackedLayout>

#include <cmath>

#include "base/countries.h"
#include "base/lang.h"
#include "ui/incidents/incident_card.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/icons.h"
#include "ui/kit/text.h"
#include "ui/shield/controls_cards.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

// Both parameters are taken by value, so the coroutine frame owns them while it is suspended; the
// caller drops the task and does not wait. `done` also runs when the poll is already gone, so that
// whoever asked for the refresh still learns that it ended.
QCoro::Task<void> refreshThen(QPointer<Poll> poll, std::function<void()> done)
{
    if (poll)
        co_await poll->refresh();
    if (done)
        done();
}

// Removes and deletes everything a layout holds.
void clearLayout(QLayout *layout)
{
    // takeAt(0) shifts the remaining items down, so index 0 is the next one until the layout is
    // empty and returns null. It also passes ownership of the item to this loop.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // deleteLater() leaves the widget alive until control is back in the event loop, so a
        // widget whose own handler led to this rebuild is not destroyed while that handler still
        // runs.
        if (QWidget *w = item->widget())
            w->deleteLater();
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        // For a widget this frees only the wrapper item, for a spacer the spacer itself. A nested
        // layout is its own item, so it is deleted here and must have been emptied first.
        delete item;
    }
}

// The update notice of the summary and the wide overview.
QWidget *updateCard(const Overview &overview)
{
    // Made without a parent: the card belongs to the caller until a layout with a parent widget
    // adopts it.
    auto *card = new Card(nullptr, {16, 14, 16, 14});
    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(new IconView(Icon::Update, Signal::amber, 22), 0, Qt::AlignVCenter);
    auto *col = new QVBoxLayout;
    col->setSpacing(2);
    col->addWidget(new Text(u"Dunmarel "_s + overview.latest() + u" est disponible"_s,
                            Ost::text(TextRole::TitleSmall)));
    col->addWidget(new Text(u"Ce bouclier tourne en "_s + overview.version() + u"."_s,
                            Ost::text(TextRole::BodySmall)));
    row->addLayout(col, 1);
    card->body()->addLayout(row);
    card->setObjectName(u"updateCard"_s);
    return card;
}

struct TileSpec {
    QString label;
    qint64 value;
    Tint color;
};

// The tiles in display order, shared by both views; `summaryWords` changes only the label of the
// bans tile. Throttled and rate-limited requests share one tile: 7 and 5 show as 12.
QList<TileSpec> counters(const Overview &o, bool summaryWords)
{
    return {
        {u"Requêtes"_s, o.requests(), Role::Ink},
        {u"Bloquées"_s, o.blocked(), Signal::red},
        {u"Défis"_s, o.challenged(), Signal::amber},
        {u"Ralenties"_s, o.throttled() + o.rateLimited(), Signal::violet},
        {summaryWords ? u"Bannissements actifs"_s : u"Bannis"_s, o.bansActive(), Signal::red},
        {u"Fraude paiement"_s, o.money(), Signal::red},
    };
}

// Turns an optional view into optional JSON so that two of them can be compared with ==. Two
// absent views are equal, and an absent one differs from a present one even if the latter's JSON
// is empty.
template <class View>
std::optional<QJsonObject> jsonOf(const std::optional<View> &view)
{
    if (!view)
        return std::nullopt;
    return view->json();
}

// Decides whether the controls would look the same after a reload. The internal nets are compared
// position by position, so the same nets in another order count as a change.
bool sameControls(const ShieldControls &a, const ShieldControls &b)
{
    // The size test belongs to this first condition because the loop below indexes both lists with
    // the bounds of `a`.
    if (jsonOf(a.approvals) != jsonOf(b.approvals) || jsonOf(a.incidents) != jsonOf(b.incidents)
        || jsonOf(a.issuer) != jsonOf(b.issuer) || a.internalNets.size() != b.internalNets.size())
        return false;
    for (qsizetype i = 0; i < a.internalNets.size(); ++i) {
        if (a.internalNets[i].json() != b.internalNets[i].json())
            return false;
    }
    return true;
}

// A scroll area whose column is replaced in place, so the scroll position survives reloads.
class ScrollColumn : public QWidget {
public:
    // `m_sides` keeps the sum of the horizontal paddings for resizeEvent(): margins of 16 and 16
    // give 32. `maxWidth` bounds the column alone, without the padding.
    ScrollColumn(PollView *view, int maxWidth, QMargins padding, QWidget *parent)
        : QWidget(parent), m_sides(padding.left() + padding.right())
    {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        m_scroll = new ScrollArea(nullptr, this);
        m_scroll->setRefreshHandler(view->refreshHandler());
        auto *holder = new QWidget;
        auto *hold = new QVBoxLayout(holder);
        hold->setContentsMargins(padding);
        hold->setSpacing(0);
        m_column = new QWidget;
        m_column->setMaximumWidth(maxWidth);
        m_body = new QVBoxLayout(m_column);
        m_body->setContentsMargins(0, 0, 0, 0);
        m_body->setSpacing(0);
        // An aligned widget gets its size hint instead of the full cell, which centres the column
        // but would leave it narrow; the minimum width set in resizeEvent() makes up for that.
        hold->addWidget(m_column, 0, Qt::AlignHCenter | Qt::AlignTop);
        hold->addStretch(1);
        m_scroll->setWidget(holder);
        outer->addWidget(m_scroll);
    }

    QVBoxLayout *body() const { return m_body; }
    void clear() { clearLayout(m_body); }
    ScrollArea *scroll() const { return m_scroll; }

protected:
    // The column's minimum width becomes the available width, capped by its maximum. With a
    // maximum of 1100 and sides of 32, a width of 1300 gives 1100, a width of 400 gives 368, and a
    // width of 20 gives 0 because negative results are clamped.
    void resizeEvent(QResizeEvent *e) override
    {
        // Bounded columns take the whole width they may have.
        m_column->setMinimumWidth(std::min(m_column->maximumWidth(), std::max(0, e->size().width() - m_sides)));
        QWidget::resizeEvent(e);
    }

private:
    int m_sides;
    ScrollArea *m_scroll;
    QWidget *m_column;
    QVBoxLayout *m_body;
};

// ---- Summary content

class SummaryContent : public PollContent {
public:
    SummaryContent(PollView *view, std::shared_ptr<ShieldSession> session, DeviceAuth *auth)
        : PollContent(view), m_view(view), m_session(std::move(session)), m_auth(auth)
    {
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        m_scroll = new ScrollColumn(view, 1100, {16, 12, 16, 28}, this);
        col->addWidget(m_scroll);
    }

    // The pointer form of any_cast yields null for another type instead of throwing, so a value
    // that is not SummaryData leaves the view as it is.
    void setValue(const std::any &value) override
    {
        const auto *data = std::any_cast<SummaryData>(&value);
        if (!data)
            return;
        // An unchanged reload stops here. Rebuilding would replace the tiles and controls, and
        // with them any state the user has built up in those widgets.
        if (m_last && m_last->overview.json() == data->overview.json() && m_last->geo.json() == data->geo.json()
            && sameControls(m_last->controls, data->controls))
            return;
        m_last = *data;
        build(*data);
    }

private:
    // Fills the column from scratch, top to bottom. Only the ScrollColumn and its scroll area
    // persist between calls, so pointers to the widgets made here must not be kept across values.
    void build(const SummaryData &data)
    {
        m_scroll->clear();
        QVBoxLayout *body = m_scroll->body();
        const Overview &o = data.overview;
        if (o.updateAvailable()) {
            body->addWidget(updateCard(o));
            body->addSpacing(20);
        }
        auto *headline = new Text(summaryHeadline(o), Ost::text(TextRole::HeadlineSmall));
        headline->setObjectName(u"summaryHeadline"_s);
        body->addWidget(headline);
        body->addSpacing(6);
        auto *since = new Text(summarySince(o), label());
        since->setObjectName(u"summarySince"_s);
        body->addWidget(since);
        body->addSpacing(20);

        if (data.controls.any()) {
            // The controls may ask for a reload after the view has closed; the guarded pointer
            // then turns that request into a no-op.
            QPointer<PollView> view(m_view);
            ControlsContext ctx{m_session,
                                [view]() -> QCoro::Task<void> {
                                    if (view)
                                        co_await view->reload();
                                },
                                m_auth, QPointer<QWidget>(m_view)};
            body->addWidget(new ControlsSection(ctx, data.controls, true));
            body->addSpacing(20);
        }

        auto *grid = new TileGrid;
        grid->setObjectName(u"summaryTiles"_s);
        for (const TileSpec &t : counters(o, true))
            grid->addTile(Stat::tile(t.label, t.value, t.color));
        body->addWidget(grid);
        body->addSpacing(28);

        body->addWidget(new Text(u"Pays les plus actifs · 24 h"_s, Ost::text(TextRole::TitleSmall)));
        body->addSpacing(10);
        const QList<CountryCount> top = activeCountries(data.geo, 5);
        // Empty when no received country has a total above zero.
        if (top.isEmpty()) {
            auto *none = new Text(u"Aucune attaque localisée."_s, Ost::text(TextRole::BodyMedium).withColor(Role::Muted));
            none->setObjectName(u"summaryNoCountry"_s);
            body->addWidget(none);
        } else {
            auto *card = new Card(nullptr, {16, 6, 16, 6});
            auto *list = new CountryList(top);
            list->setObjectName(u"summaryCountries"_s);
            card->body()->addWidget(list);
            body->addWidget(card);
        }
    }

    PollView *m_view;
    std::shared_ptr<ShieldSession> m_session;
    DeviceAuth *m_auth;
    ScrollColumn *m_scroll;
    std::optional<SummaryData> m_last;
};

// ---- Wide overview content

class OverviewContent : public PollContent {
public:
    // The cast gives null for a view that is not a SideOverview, and makePanel() then leaves the
    // panel unconnected. It relies on the view being fully constructed, which holds because the
    // factory runs from sync() once there is a value to show.
    explicit OverviewContent(PollView *view) : PollContent(view), m_owner(qobject_cast<SideOverview *>(view))
    {
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        m_scroll = new ScrollColumn(view, 1400, {0, 4, 0, 28}, this);
        col->addWidget(m_scroll);
    }

    // Same scheme as SummaryContent: a foreign type is ignored, and equal overview and geography
    // JSON skips the rebuild.
    void setValue(const std::any &value) override
    {
        const auto *data = std::any_cast<OverviewData>(&value);
        if (!data)
            return;
        if (m_last && m_last->overview.json() == data->overview.json() && m_last->geo.json() == data->geo.json())
            return;
        m_last = *data;
        build(*data);
    }

    // Null until a first value arrives with the geography enabled. After that the panel stays,
    // merely hidden while the geography is off.
    MapPanel *panel() const { return m_panel; }

private:
    void build(const OverviewData &data)
    {
        // The map panel outlives the rebuilds: its map keeps its drawing and its pulses.
        if (m_panel)
            m_scroll->body()->removeWidget(m_panel);
        // The panel must be out of the layout by now, since clearLayout() schedules for deletion
        // each widget it still finds there.
        m_scroll->clear();
        QVBoxLayout *body = m_scroll->body();
        const Overview &o = data.overview;
        auto *row = new QWidget;
        row->setObjectName(u"overviewTiles"_s);
        auto *tiles = new QHBoxLayout(row);
        tiles->setContentsMargins(0, 0, 0, 0);
        tiles->setSpacing(10);
        for (const TileSpec &t : counters(o, false)) {
            Stat *tile = Stat::tile(t.label, t.value, t.color);
            // With no minimum width and equal stretch, the tiles share the row evenly and shrink
            // with it instead of wrapping as they do in TileGrid.
            tile->setMinimumWidth(0);
            tiles->addWidget(tile, 1);
        }
        row->setFixedHeight(TileGrid::tileHeight);
        body->addWidget(row);
        body->addSpacing(16);
        auto *sentence = new Text(overviewSentence(o), Ost::text(TextRole::BodyMedium).withColor(Role::Muted));
        sentence->setObjectName(u"overviewSentence"_s);
        body->addWidget(sentence);
        if (o.updateAvailable()) {
            body->addSpacing(16);
            body->addWidget(updateCard(o));
        }
        if (!data.geo.enabled()) {
            body->addSpacing(16);
            auto *card = new Card(nullptr, {18, 28, 18, 28});
            auto *off = new Text(u"Les pays sont désactivés sur ce bouclier (OSTREVANE_GEO=false)."_s,
                                 Ost::text(TextRole::BodyMedium).withColor(Role::Muted));
            off->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            off->setObjectName(u"overviewGeoOff"_s);
            card->body()->addWidget(off);
            body->addWidget(card);
            // Removed from the layout, the panel is still a child of the column, so without this
            // it would stay painted at its old place over the new content.
            if (m_panel)
                m_panel->hide();
        } else {
            if (!m_panel)
                m_panel = makePanel();
            // Runs for a new panel and a kept one alike. The panel then goes back into the layout
            // at its new position, and show() undoes an earlier hide().
            m_panel->setGeo(data.geo);
            body->addSpacing(16);
            body->addWidget(m_panel);
            m_panel->show();
        }
    }

    // Makes the panel and copies into it what the owner has gathered so far, since the owner's
    // setters skip a panel that does not exist yet. The shapes may still be null here;
    // loadShapes() then delivers them later.
    MapPanel *makePanel()
    {
        auto *panel = new MapPanel(m_owner ? m_owner->session()->pulses() : nullptr, false, this);
        if (!m_owner)
            return panel;
        QPointer<SideOverview> owner(m_owner);
        panel->setShapes(m_owner->shapes());
        panel->setRange(m_owner->range());
        panel->setSelected(m_owner->selected());
        panel->setPulseSource(m_owner->session().get());
        // User choices go to the owner, not straight into the panel's state: the owner stores
        // them, restarts the loader if needed and sets the panel in turn.
        panel->setRangeHandler([owner](const QString &range) {
            if (owner)
                owner->setRange(range);
        });
        panel->setSelectionHandler([owner](const QString &code) {
            if (owner)
                owner->selectCountry(code);
        });
        return panel;
    }

    SideOverview *m_owner;
    ScrollColumn *m_scroll;
    QPointer<MapPanel> m_panel;
    std::optional<OverviewData> m_last;
};

}  // namespace

// ---- PollView

PollView::PollView(Poll::Load load, Factory factory, Poll::ErrorSink onError, std::chrono::milliseconds period,
                   QWidget *parent)
    : QWidget(parent), m_factory(std::move(factory))
{
    setProperty("dunmarelRefreshable", true);
    m_stack = new QStackedLayout(this);
    m_placeholder = new Placeholder(this);
    m_stack->addWidget(m_placeholder);
    m_poll = new Poll(std::move(load), std::move(onError), period, this);
    connect(m_poll, &Poll::changed, this, &PollView::sync);
    // Started on the next turn, so that subclasses can set their key first.
    QMetaObject::invokeMethod(m_poll, &Poll::start, Qt::QueuedConnection);
}

PollView::~PollView() = default;

// The names cross over: this starts the poll's reload() and returns at once, while reload() below
// returns the task of the poll's refresh(), which can be awaited.
void PollView::refresh() { m_poll->reload(); }

QCoro::Task<void> PollView::reload() { return m_poll->refresh(); }

// The handler captures the poll rather than the view, and guards it, so the scroll area may call
// it at any time. The task is dropped on purpose, as `done` reports the end.
ScrollArea::RefreshHandler PollView::refreshHandler()
{
    QPointer<Poll> poll(m_poll);
    return [poll](std::function<void()> done) { refreshThen(poll, std::move(done)); };
}

void PollView::setKey(const QString &key, Poll::Load load) { m_poll->setKey(key, std::move(load)); }

// Brings the stack in line with the poll's state, and is called on each of its changes. Waiting
// and Failed only switch to the placeholder; the content, once made, stays in the stack with its
// widgets intact.
void PollView::sync()
{
    switch (m_poll->display()) {
    case Poll::Display::Waiting:
        m_placeholder->showSpinner();
        m_stack->setCurrentWidget(m_placeholder);
        break;
    case Poll::Display::Failed:
        m_placeholder->showMessage(QString::fromUtf16(shieldSilent));
        m_stack->setCurrentWidget(m_placeholder);
        break;
    case Poll::Display::Value:
        // The content is made on the first value only, so a view that never loads never builds
        // one.
        if (!m_content) {
            m_content = m_factory(this);
            m_stack->addWidget(m_content);
        }
        // A change signal does not have to mean a new value; the serial keeps the same value from
        // being handed over twice. `m_shownSerial` starts at 0, so the serial of a first value
        // must differ from 0 or the content would stay empty.
        if (m_shownSerial != m_poll->valueSerial()) {
            m_shownSerial = m_poll->valueSerial();
            m_content->setValue(m_poll->value());
        }
        // Comes after setValue(), so the content is already filled when it first becomes visible.
        m_stack->setCurrentWidget(m_content);
        break;
    }
}

QWidget *sentenceView(const QString &text, QWidget *parent)
{
    auto *view = new Placeholder(text, parent);
    view->setObjectName(u"sentenceView"_s);
    return view;
}

// ---- ModeBadge

namespace {
// Shared by sizeHint() and paintEvent(), so the measured and the painted text agree. The text
// takes the background colour on the filled badge and ink on the outlined one.
TextStyle modeStyle(bool enforce)
{
    TextStyle s = mono(10, 600, enforce ? Tint(Role::Background) : Tint(Role::Ink));
    s.letterSpacing = 0.8;
    return s;
}
}  // namespace

ModeBadge::ModeBadge(const QString &mode, QWidget *parent) : QWidget(parent)
{
    markStaticText(this);
    setMode(mode);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ModeBadge::setMode(const QString &mode)
{
    // The match is exact and case-sensitive; an empty or unknown mode shows as observation.
    m_enforce = mode == u"enforce"_s;
    setAccessibleName(text());
    // The two words differ in width, so the layout has to ask for the size hint again.
    updateGeometry();
    update();
}

QString ModeBadge::text() const { return m_enforce ? u"PROTECTION"_s : u"OBSERVATION"_s; }

QSize ModeBadge::sizeHint() const
{
    const TextStyle s = modeStyle(m_enforce);
    return {int(std::ceil(TextLayout::naturalWidth(text(), s))) + 18, int(std::ceil(s.lineSpacing())) + 8};
}

void ModeBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, which keeps it sharp and
    // inside the widget. A badge 22 high gives a shape 21 high with a radius of 10.5, hence fully
    // round ends.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    if (m_enforce) {
        p.setPen(Qt::NoPen);
        p.setBrush(color(Role::Ink));
    } else {
        p.setPen(QPen(color(Role::Line), 1));
        p.setBrush(Qt::NoBrush);
    }
    p.drawRoundedRect(r, radius, radius);
    TextLayout::paint(p, text(), modeStyle(m_enforce), QRectF(rect()), 1, Qt::AlignCenter);
}

// ---- TileGrid

namespace {
constexpr TileMetrics kSummaryTiles{TileGrid::maxTileWidth, TileGrid::tileHeight, TileGrid::gap};
}  // namespace

TileGrid::TileGrid(QWidget *parent) : TileFlow(kSummaryTiles, parent) {}

int TileGrid::columnsFor(int width) { return kSummaryTiles.columns(width); }

// Prefers the width of three columns, with the height that this width needs.
QSize TileGrid::sizeHint() const { return {kSummaryTiles.widthFor(3), heightForWidth(kSummaryTiles.widthFor(3))}; }

QSize TileGrid::minimumSizeHint() const { return {120, heightForWidth(120)}; }

// The height depends on how many columns fit, so a new width can make the current height wrong.
// The layout is asked again only on a mismatch; once the height fits, the requests stop.
void TileGrid::resizeEvent(QResizeEvent *event)
{
    TileFlow::resizeEvent(event);
    if (height() != heightForWidth(width()))
        updateGeometry();
}

// ---- RowButton

RowButton::RowButton(const QString &leading, const QString &title, const QString &subtitle, QWidget *parent)
    : Pressable(parent), m_title(title)
{
    setText(title);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 10, 12, 10);
    m_row->setSpacing(14);
    auto *lead = new Text(leading, Ost::text(TextRole::BodyLarge).withColor(Role::Muted), this);
    lead->setMaxLines(1);
    lead->setFixedWidth(24);
    lead->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The texts let the mouse through so that hover and clicks reach the row itself; the same goes
    // for the title, the subtitle and the trailing widget.
    lead->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_row->addWidget(lead, 0, Qt::AlignVCenter);
    auto *col = new QVBoxLayout;
    col->setSpacing(3);
    auto *t = new Text(title, mono(13.5, 500), this);
    t->setMaxLines(1);
    // Ignoring the width hint keeps a long title from widening the row; the text gets whatever the
    // stretch leaves between the leading and trailing pieces.
    t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    t->setAttribute(Qt::WA_TransparentForMouseEvents);
    col->addWidget(t);
    auto *s = new Text(subtitle, Ost::text(TextRole::BodySmall), this);
    s->setMaxLines(2);
    s->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    s->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A hidden widget takes no room in a layout, so without a subtitle the title is centred alone
    // in the row.
    s->setVisible(!subtitle.isEmpty());
    col->addWidget(s);
    m_row->addLayout(col, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumHeight(60);
}

// The row takes ownership of `trailing`. Each call appends another piece on the right; earlier
// ones are not replaced.
void RowButton::setTrailing(QWidget *trailing)
{
    trailing->setParent(this);
    trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_row->addWidget(trailing, 0, Qt::AlignVCenter);
}

void RowButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 12, 12);
    // The fill follows the interaction state at 60 percent strength: a state opacity of 0.1 paints
    // ink at 0.06, and at 0 nothing is filled.
    if (const qreal o = stateOpacity(); o > 0) {
        QColor c = color(Role::Ink);
        c.setAlphaF(float(o * 0.6));
        p.fillPath(shape, c);
    }
    paintFocusRing(p, shape);
}

// ---- Summary

QString summaryHeadline(const Overview &overview)
{
    return overview.enforcing() ? u"Protection active."_s : u"Mode observation : rien n’est bloqué."_s;
}

QString summarySince(const Overview &overview)
{
    return (u"Depuis "_s + overview.uptime() + u" · "_s + overview.version()).toUpper();
}

// Filters without sorting, so the result holds the most active countries only if `geo` lists them
// in descending order. Totals of 9, 0, 4 and 2 with a limit of 2 give 9 and 4.
QList<CountryCount> activeCountries(const GeoData &geo, int limit)
{
    QList<CountryCount> out;
    for (const CountryCount &c : geo.countries()) {
        // Tested before appending, so a limit of 0 gives an empty list.
        if (out.size() >= limit)
            break;
        if (c.total() > 0)
            out.append(c);
    }
    return out;
}

// The loader and the factory each hold their own reference to the session, which is why it is
// copied into both lambdas and not moved.
SummaryView::SummaryView(std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
                         std::chrono::milliseconds period, QWidget *parent, DeviceAuth *auth)
    : PollView(Poll::typed<SummaryData>([session] { return session->summary(); }),
               [session, auth](PollView *view) { return new SummaryContent(view, session, auth); },
               std::move(onError), period, parent)
{
    setObjectName(u"summaryView"_s);
}

// ---- Wide overview

QString overviewSentence(const Overview &overview)
{
    return overview.enforcing() ? u"Protection active · depuis "_s + overview.uptime()
                                : u"Mode observation : rien n’est bloqué · depuis "_s + overview.uptime();
}

namespace {
// The range is fixed inside the returned loader. Changing `m_range` alone therefore has no effect
// on what is loaded; a new loader has to be passed to setKey().
Poll::Load overviewLoad(std::shared_ptr<ShieldSession> session, QString range)
{
    return Poll::typed<OverviewData>([session, range] { return session->overviewWithGeo(range); });
}
}  // namespace

// The base class is initialised before the members, so its loader copies `session` before the move
// into `m_session` empties the parameter.
SideOverview::SideOverview(std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
                           std::chrono::milliseconds period, QWidget *parent)
    : PollView(overviewLoad(session, QString::fromUtf16(defaultRange)),
               [](PollView *view) { return new OverviewContent(view); }, std::move(onError), period, parent),
      m_session(std::move(session)),
      m_range(QString::fromUtf16(defaultRange))
{
    setObjectName(u"sideOverview"_s);
    setKey(m_range, overviewLoad(m_session, m_range));  // before the first load starts
    loadShapes();
}

// Choosing the current range again returns early and spares a restart of the loader. The range is
// stored even without a panel, since makePanel() reads it later.
void SideOverview::setRange(const QString &range)
{
    if (range == m_range)
        return;
    m_range = range;
    setKey(range, overviewLoad(m_session, range));
    if (MapPanel *panel = mapPanel())
        panel->setRange(range);
}

// Selecting a country changes the panel only; the loader and its key are left alone.
void SideOverview::selectCountry(const QString &code)
{
    m_selected = code;
    if (MapPanel *panel = mapPanel())
        panel->setSelected(code);
}

// Null before the first value and until a panel has been made. The cast is dynamic_cast because
// OverviewContent does not declare Q_OBJECT, which qobject_cast requires.
MapPanel *SideOverview::mapPanel() const
{
    auto *content = dynamic_cast<OverviewContent *>(this->content());
    return content ? content->panel() : nullptr;
}

// Runs once, from the constructor, without anyone awaiting it. It must therefore handle its own
// failures and check that the view still exists after the suspension.
QCoro::Task<void> SideOverview::loadShapes()
{
    QPointer<SideOverview> self(this);
    // A local reference keeps the session alive through the download even if the view, and
    // `m_session` with it, is destroyed meanwhile.
    const std::shared_ptr<ShieldSession> session = m_session;
    std::shared_ptr<const MapGeometry> shapes;
    try {
        const QString svg = co_await session->worldMap();
        // Past the co_await `this` may be gone, so no member may be touched before this test.
        if (!self)
            co_return;
        shapes = parseWorldMap(svg);
    } catch (...) {
        co_return;  // the panel goes on without country shapes
    }
    if (!self)
        co_return;
    // Stored before looking for a panel: if there is none yet, makePanel() picks the shapes up
    // from here.
    m_shapes = std::move(shapes);
    if (MapPanel *panel = mapPanel())
        panel->setShapes(m_shapes);
}
