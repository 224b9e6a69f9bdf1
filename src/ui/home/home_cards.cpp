/*
 * Shows the protected sites as a grid of cards and loads the figures of those in view. A CardLoad
 * takes a session lease, makes one call and ends Loaded or Failed with settled(), upon which its
 * HomeCard redraws itself. HomeGrid builds cards just for the rows near the viewport and starts
 * their loads in small bursts once the first frame is drawn. A card scrolled away is deleted, but
 * its CardLoad stays in the grid's list, so a card built again for it shows the result at once.
 * setLoads() must come first, as it fills the list and index that the rest works from.
 */
#include "ui/home/home_cards.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QUrl>
#include <QtDebug>

#include <cmath>

#include "base/errors.h"
#include "base/failures.h"
#include "base/lang.h"
#include "cloud/cloud_session.h"
#include "shield/shield_session.h"
#include "ui/kit/feedback.h"
#include "ui/kit/frames.h"
#include "ui/kit/icons.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/shield/shield_views.h"

using namespace Ost;
using namespace Qt::StringLiterals;

// Turns a failure into the line shown on a shield card. Revoked access is recognised by
// classifyFailure(); the error is then rethrown just to test its type, and the catch-all keeps it
// from leaving the function.
QString cardErrorText(std::exception_ptr error)
{
    if (classifyFailure(error).kind == FailureKind::Revoked)
        return QString::fromUtf16(cardRevoked);
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, so a null one goes on to the
        // unreachable text.
        if (error)
            std::rethrow_exception(error);
    } catch (const InsecureAddressError &e) {
        return e.message();  // nothing was sent: "Injoignable" would send the user looking elsewhere
    } catch (...) {
    }
    return QString::fromUtf16(cardUnreachable);
}

// The same steps for a cloud account, with the cloud classifier and its own wording for revoked
// access.
QString hostedErrorText(std::exception_ptr error)
{
    if (classifyCloudFailure(error).kind == CloudFailureKind::Revoked)
        return QString::fromUtf16(hostedRevoked);
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const InsecureAddressError &e) {
        return e.message();
    } catch (...) {
    }
    return QString::fromUtf16(cardUnreachable);
}

HostedFigures HostedFigures::of(const QList<CloudProject> &projects)
{
    HostedFigures f;
    f.apps = projects.size();
    for (const CloudProject &p : projects) {
        f.requests += p.requests();
        f.blocked += p.blocked();
        // A project over its quota does not count as protected, though its requests still enter
        // the sums. Of three projects, one protected, one protected but over quota and one
        // unprotected, apps is 3 and protectedApps is 1.
        if (p.isProtected() && !p.overQuota())
            ++f.protectedApps;
    }
    return f;
}

namespace {
// Column count, height and tile positions are all worked out from this one set of metrics, so they
// cannot disagree about where a row starts.
constexpr Ost::TileMetrics kHomeGrid{HomeGridMetrics::maxTileWidth, HomeGridMetrics::tileHeight, HomeGridMetrics::gap,
                                     HomeGridMetrics::padding};
}  // namespace

int homeGridColumns(int width) { return kHomeGrid.columns(width); }

int homeGridHeight(int count, int width) { return kHomeGrid.height(count, width); }

// ---- CardLoad

CardLoad::CardLoad(Shield shield, SessionRegistry &sessions, QObject *parent)
    : QObject(parent), m_shield(std::move(shield)), m_sessions(&sessions)
{
}

CardLoad::~CardLoad()
{
    // Set first: closing the client may fail its pending call right here, and the load must
    // not touch this half-destroyed object then.
    m_gone = true;
    m_shieldLease.release();
    m_cloudLease.release();
}

void CardLoad::start()
{
    // Only an Idle load starts: a call while Loading, or after Loaded or Failed, does nothing.
    // With a null m_sessions the state stays Idle.
    if (m_state != State::Idle || !m_sessions)
        return;
    // No signal goes with this change, because a card shows Idle and Loading alike.
    m_state = State::Loading;
    // Taking a lease can throw. The load then fails right here, so settled() may be emitted before
    // start() returns.
    try {
        if (m_shield.cloud())
            m_cloudLease = m_sessions->cloud(m_shield, CloudNeed::loads());
        else
            m_shieldLease = m_sessions->shield(m_shield, ShieldNeed::loads());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        fail(m_shield.cloud() ? hostedErrorText(error) : cardErrorText(error));
        return;
    }
    // A QCoro task starts at once and runs on after the returned Task is dropped. The coroutine
    // therefore has to check for itself, after each wait, that this object still exists.
    if (m_shield.cloud())
        fetchHosted();
    else
        fetch();
}

QCoro::Task<void> CardLoad::fetch()
{
    QPointer<CardLoad> self(this);
    // The call keeps the client alive even if the card goes first.
    const std::shared_ptr<ShieldSession> session = m_shieldLease.session();
    try {
        const Overview overview = co_await session->overview();
        // Both tests are needed: a QPointer turns null only when ~QObject runs, so while ~CardLoad
        // is still releasing the leases, m_gone is what stops the coroutine from touching members.
        if (!self || self->m_gone)
            co_return;
        // The lease is released and the result stored before settled(), since listeners read the
        // state and the figures from inside the signal.
        m_shieldLease.release();
        m_overview = overview;
        m_state = State::Loaded;
        Q_EMIT settled();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || self->m_gone)
            co_return;
        m_shieldLease.release();
        fail(cardErrorText(error));
    }
}

// Takes the same course as fetch() over the cloud lease, but fills m_projects instead of
// m_overview. present() tells the two kinds of result apart by which optional is set.
QCoro::Task<void> CardLoad::fetchHosted()
{
    QPointer<CardLoad> self(this);
    // One call, then the lease goes whatever the answer.
    const std::shared_ptr<CloudSession> session = m_cloudLease.session();
    try {
        const QList<CloudProject> projects = co_await session->projects();
        if (!self || self->m_gone)
            co_return;
        m_cloudLease.release();
        m_projects = projects;
        m_state = State::Loaded;
        Q_EMIT settled();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || self->m_gone)
            co_return;
        m_cloudLease.release();
        fail(hostedErrorText(error));
    }
}

// State and text are set before the signal, because HomeCard reads both while handling it.
void CardLoad::fail(const QString &text)
{
    m_state = State::Failed;
    m_error = text;
    Q_EMIT settled();
}

// ---- HomeCard

namespace {

TextStyle tagStyle()
{
    TextStyle s = mono(10.5, 600, Tint(Signal::orange));
    s.letterSpacing = 0.8;
    return s;
}

// Empty optionals with static lifetime, so that overview() and projects() can return a reference
// even when m_load is null.
const std::optional<Overview> noOverview;
const std::optional<QList<CloudProject>> noProjects;

}  // namespace

// `load` must not be null: its shield is read in the initialiser list. build() has to run before
// present(), which uses the widgets it makes.
HomeCard::HomeCard(CardLoad *load, QWidget *parent)
    : Card(parent, {20, 18, 20, 16}), m_load(load), m_shield(load->shield())
{
    build();
    setAccessibleName(m_shield.label());
    setStyle(CardStyle::clickable());
    connect(this, &Card::clicked, this, [this] { Q_EMIT openRequested(m_shield); });
    connect(load, &CardLoad::settled, this, [this] {
        if (m_load)
            present(*m_load);
        // Passed on after the card has redrawn, so a listener finds the new figures in place.
        Q_EMIT settled();
    });
    // The load may have settled before this card existed, and then no signal would follow; showing
    // its present state covers a card rebuilt after scrolling.
    present(*load);
}

HomeCard::~HomeCard() = default;

const std::optional<Overview> &HomeCard::overview() const { return m_load ? m_load->overview() : noOverview; }

const std::optional<QList<CloudProject>> &HomeCard::projects() const
{
    return m_load ? m_load->projects() : noProjects;
}

// Lays out the title row, the host line and a bottom stack of three pages: progress, figures and
// error. The pages are all made here, and present() just picks one.
void HomeCard::build()
{
    auto *col = body();

    m_titleRow = new QHBoxLayout;
    m_titleRow->setContentsMargins(0, 0, 0, 0);
    m_titleRow->setSpacing(10);
    m_titleRow->addWidget(new ProductDot(m_shield.cloud(), this), 0, Qt::AlignVCenter);
    m_label = new Text(m_shield.label(), TextRole::TitleLarge, this);
    m_label->setMaxLines(1);
    // With the Ignored policy the label takes the width left over, so a long name cannot push the
    // card wider.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_titleRow->addWidget(m_label, 1, Qt::AlignVCenter);
    if (m_shield.cloud()) {
        m_tag = new Text(QString::fromUtf16(hostedTag), tagStyle(), this);
        m_tag->setMaxLines(1);
        m_tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        // Rounded up with one pixel to spare, so that a fractional width does not cut the last
        // letter: 41.2 becomes 43. The measuring style has to be the one the text is drawn with.
        m_tag->setMinimumWidth(int(std::ceil(TextLayout::naturalWidth(m_tag->text(), tagStyle()))) + 1);
        m_titleRow->addWidget(m_tag, 0, Qt::AlignVCenter);
    }
    col->addLayout(m_titleRow);
    col->addSpacing(4);

    auto *second = new QHBoxLayout;
    second->setContentsMargins(18, 0, 0, 0);  // under the label, past the dot
    second->setSpacing(10);
    m_host = new Text(QUrl(m_shield.url()).host(), label(), this);
    m_host->setMaxLines(1);
    m_host->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    second->addWidget(m_host, 0, Qt::AlignBaseline);
    m_product = new Text(m_shield.product(), label(std::nullopt, 10.5), this);
    m_product->setMaxLines(1);
    m_product->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_product->setMinimumWidth(int(std::ceil(TextLayout::naturalWidth(m_product->text(), label(std::nullopt, 10.5)))) + 1);
    second->addWidget(m_product, 0, Qt::AlignVCenter);
    second->addStretch(1);
    col->addLayout(second);
    col->addStretch(1);

    // The bottom of a shield card: a thin bar while loading, then the figures or the error.
    auto *bottomHost = new QWidget(this);
    m_bottom = new QStackedLayout(bottomHost);
    m_bottom->setContentsMargins(0, 0, 0, 0);

    auto *barHost = new QWidget(bottomHost);
    auto *barCol = new QVBoxLayout(barHost);
    barCol->setContentsMargins(0, 0, 0, 0);
    barCol->addStretch(1);
    m_progress = new ProgressBar(barHost);
    m_progress->setValue(std::nullopt);
    m_progress->setAccessibleName(u"Chargement"_s);
    barCol->addWidget(m_progress);
    barCol->addStretch(1);
    m_bottom->addWidget(barHost);

    m_figureRow = new QWidget(bottomHost);
    auto *row = new QHBoxLayout(m_figureRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    struct FigureDef {
        const char16_t *label;
        std::optional<Tint> color;
    };
    // The order matters: present() fills the figures by index from an array in this same order, so
    // a change here needs the same change there.
    static const FigureDef shieldFigures[] = {
        {u"Requêtes", std::nullopt},
        {u"Bloquées", Tint(Signal::red)},
        {u"Défis", Tint(Signal::amber)},
        {u"Bannis", Tint(Signal::red)},
    };
    static const FigureDef hostedFigures[] = {
        {u"Apps", std::nullopt},
        {u"Requêtes", std::nullopt},
        {u"Arrêtées", Tint(Signal::red)},
        {u"Protégées", Tint(Signal::green)},
    };
    // Both lists must have the same length, as the conditional needs a single array type.
    for (const auto &f : m_shield.cloud() ? hostedFigures : shieldFigures) {
        auto *mini = new Mini(QString::fromUtf16(f.label), u"–"_s, f.color, m_figureRow);
        m_figures.append(mini);
        row->addWidget(mini, 1);
    }
    m_bottom->addWidget(m_figureRow);

    auto *errorHost = new QWidget(bottomHost);
    auto *errorCol = new QVBoxLayout(errorHost);
    errorCol->setContentsMargins(0, 0, 0, 0);
    errorCol->addStretch(1);
    m_error = new Text(QString(), Ost::text(TextRole::BodyMedium).withColor(Signal::amber), errorHost);
    m_error->setMaxLines(2);
    errorCol->addWidget(m_error);
    errorCol->addStretch(1);
    m_bottom->addWidget(errorHost);

    // The height is fixed, so the card keeps its layout when the bar gives way to figures or to an
    // error.
    bottomHost->setFixedHeight(46);
    col->addWidget(bottomHost);
}

QString HomeCard::errorText() const { return state() == State::Failed && m_error ? m_error->text() : QString(); }

QStringList HomeCard::figureValues() const
{
    QStringList out;
    for (const Mini *m : m_figures)
        out << m->valueText()->text();
    return out;
}

void HomeCard::load()
{
    if (m_load)
        m_load->start();
}

// Brings the bottom of the card in line with the load. It runs at construction and again at each
// settled(), so it must bear being repeated.
void HomeCard::present(const CardLoad &load)
{
    switch (load.state()) {
    case State::Idle:
    case State::Loading:
        // The stack holds the host widgets, not the bar or the error text inside them, hence
        // parentWidget().
        m_bottom->setCurrentWidget(m_progress->parentWidget());
        return;
    case State::Failed:
        m_error->setText(load.errorText());
        m_bottom->setCurrentWidget(m_error->parentWidget());
        return;
    case State::Loaded:
        break;
    }
    if (load.projects()) {
        const HostedFigures f = HostedFigures::of(*load.projects());
        const qint64 values[] = {f.apps, f.requests, f.blocked, f.protectedApps};
        for (int i = 0; i < m_figures.size(); ++i)
            m_figures[i]->setValue(fmt(values[i]));
    } else if (load.overview()) {
        const Overview &o = *load.overview();
        const qint64 values[] = {o.requests(), o.blocked(), o.challenged(), o.bansActive()};
        for (int i = 0; i < m_figures.size(); ++i)
            m_figures[i]->setValue(fmt(values[i]));
        // The mode is unknown until the first overview arrives, so the badge is made then and
        // merely updated afterwards.
        if (!m_badge) {
            m_badge = new ModeBadge(o.mode(), this);
            m_titleRow->addWidget(m_badge, 0, Qt::AlignVCenter);
            // Shown with the figures, not a turn of the event loop later as the layout would.
            m_badge->show();
        } else {
            m_badge->setMode(o.mode());
        }
    }
    m_bottom->setCurrentWidget(m_figureRow);
}

// ---- HomeGrid

HomeGrid::HomeGrid(QWidget *parent) : QWidget(parent)
{
    // A narrower grid has fewer columns and so more rows; the flag makes layouts ask
    // heightForWidth() for the height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(u"Associations"_s);
    // The timer fires once per start; fetchSome() starts it again as long as there was something
    // to load.
    m_fetch.setSingleShot(true);
    m_fetch.setInterval(fetchTick);
    connect(&m_fetch, &QTimer::timeout, this, &HomeGrid::fetchSome);
}

HomeGrid::~HomeGrid() = default;

int HomeGrid::columns() const { return kHomeGrid.columns(width()); }

int HomeGrid::heightForWidth(int width) const { return kHomeGrid.height(int(m_loads.size()), width); }

QSize HomeGrid::sizeHint() const
{
    const int width = kHomeGrid.widthFor(1);
    return {width, heightForWidth(width)};
}

QSize HomeGrid::minimumSizeHint() const { return {2 * HomeGridMetrics::padding + 200, 0}; }

QRect HomeGrid::tileRect(int index) const
{
    const TileMetrics &m = kHomeGrid;
    const int cols = m.columns(width());
    // The tile width stays fractional and both edges are rounded from it, so rounding errors do
    // not add up along a row. With width 330, padding 10, gap 10 and 3 columns, a tile is 96.67
    // wide: the tiles span 10 to 107, 117 to 213 and 223 to 320, which leaves exactly the right
    // padding.
    const double tile = double(width() - 2 * m.padding - (cols - 1) * m.gap) / cols;
    const int r = index / cols;
    const int c = index % cols;
    const int x = m.padding + int(std::round(c * (tile + m.gap)));
    const int right = m.padding + int(std::round(c * (tile + m.gap) + tile));
    const int y = m.padding + r * (m.tileHeight + m.gap);
    return {x, y, right - x, m.tileHeight};
}

// Replaces the list but leaves m_built alone: cards whose load is still listed are kept and moved,
// while updateBuilt() drops the others. The index must be rebuilt before that call. The loads
// should be distinct, since cards are keyed by load and a repeated one keeps just its last
// position.
void HomeGrid::setLoads(const QList<CardLoad *> &loads)
{
    m_loads = loads;
    m_index.clear();
    m_index.reserve(loads.size());
    for (int i = 0; i < loads.size(); ++i)
        m_index.insert(loads[i], i);
    updateGeometry();
    updateBuilt();
}

QList<HomeCard *> HomeGrid::cards() const
{
    QList<HomeCard *> out;
    out.reserve(m_built.size());
    // Walks m_loads rather than m_built to give the cards in grid order; loads without a card are
    // skipped.
    for (CardLoad *load : m_loads)
        if (HomeCard *card = m_built.value(load))
            out.append(card);
    return out;
}

QScrollArea *HomeGrid::scrollArea() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w))
            return area;
    return nullptr;
}

// Matches the built cards to the rows in view: works out the range, removes cards outside it, then
// creates and places those inside. It runs after each move, resize or change of the list.
void HomeGrid::updateBuilt()
{
    // A nested call returns at once, so m_built does not change under the loops below.
    if (m_updating)
        return;
    m_updating = true;
    // The rows in view (the viewport's, when in a scroll area), and one more on each side.
    const TileMetrics &m = kHomeGrid;
    const int cols = m.columns(width());
    const int pitch = m.tileHeight + m.gap;
    int top = 0;
    int bottom = height();
    if (QWidget *viewport = parentWidget(); viewport && scrollArea()) {
        // Inside a scroll area the parent is the viewport and y() is minus the scroll offset, so
        // this is the first visible pixel in grid coordinates.
        top = -y();
        bottom = top + viewport->height();
    }
    // With a pitch of 160, padding 20, a scroll of 500 and a viewport 600 high, the rows in view
    // are 3 to 6 and the range becomes 2 to 7. At 3 columns that is index 6 up to, but not
    // including, 24, cut to the number of loads.
    const int firstRow = std::max(0, (top - m.padding) / pitch - 1);
    const int lastRow = std::max(0, (bottom - m.padding) / pitch + 1);
    const int first = std::min<int>(int(m_loads.size()), firstRow * cols);
    const int end = std::min<int>(int(m_loads.size()), (lastRow + 1) * cols);

    // Cards out of that range go, but the one holding the focus stays where it is.
    const QWidget *focused = QApplication::focusWidget();
    for (auto it = m_built.begin(); it != m_built.end();) {
        HomeCard *card = it.value();
        // A load no longer in the list gives -1, which fails both tests below, so its card goes
        // even if it has the focus.
        const int index = m_index.value(it.key(), -1);
        const bool keep = index >= first && index < end;
        const bool focus = index >= 0 && focused && (focused == card || card->isAncestorOf(focused));
        if (!keep && !focus) {
            card->hide();
            // Hidden now but deleted from the event loop, because this can run inside a card's own
            // key event.
            card->deleteLater();
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    bool made = false;
    for (int i = first; i < end; ++i) {
        CardLoad *load = m_loads[i];
        HomeCard *card = m_built.value(load);
        if (!card) {
            card = new HomeCard(load, this);
            connect(card, &HomeCard::openRequested, this, &HomeGrid::openRequested);
            card->installEventFilter(this);
            m_built.insert(load, card);
            made = true;
        }
        card->setGeometry(tileRect(i));
        // A child created after its parent is on screen stays hidden until it is shown explicitly.
        if (!card->isVisible())
            card->show();
    }
    // A focused card kept outside the range still has to move when the column count changes. Its
    // index is valid here, as cards with -1 were removed above.
    for (HomeCard *card : std::as_const(m_built)) {
        const int index = m_index.value(card->cardLoad(), -1);
        if (index < first || index >= end)
            card->setGeometry(tileRect(index));
    }
    if (made) {
        // Children and Tab in the grid's order, as the cards read.
        const QList<HomeCard *> ordered = cards();
        for (qsizetype i = 0; i < ordered.size(); ++i) {
            ordered[i]->raise();
            if (i > 0)
                QWidget::setTabOrder(ordered[i - 1], ordered[i]);
        }
    }
    m_updating = false;
    // Nothing loads before the first frame, and a pending tick is left to do the work itself, so
    // fast scrolling does not speed up the loads.
    if (m_drawn && !m_fetch.isActive())
        fetchSome();
}

// Starts at most fetchBurst idle cards, then sets the timer for the next lot. If fetchBurst were
// 3, eight idle cards would start as 3, 3 and 2, and one last tick would find none and let the
// timer rest.
void HomeGrid::fetchSome()
{
    // In the grid's order: the top of the view loads first.
    int started = 0;
    bool more = false;
    // cards() returns a list of its own, so changes to m_built during a load() do not disturb the
    // loop.
    for (HomeCard *card : cards()) {
        if (card->state() != HomeCard::State::Idle || !card->isVisible())
            continue;
        if (started == fetchBurst) {
            more = true;
            break;
        }
        card->load();
        ++started;
    }
    // The next few wait a tick: a card scrolled past meanwhile is never loaded.
    if (started > 0 || more)
        m_fetch.start();
}

bool HomeGrid::event(QEvent *event)
{
    // Until m_drawn is set, updateBuilt() builds cards without loading them; once it is set, later
    // shows skip this step.
    if (event->type() == QEvent::Show && !m_drawn) {
        // The first frame comes before the first loads (which load the network client).
        whenDrawn(this, [this] {
            m_drawn = true;
            if (!m_fetch.isActive())
                fetchSome();
        });
    }
    return QWidget::event(event);
}

// Scrolling moves the grid within the viewport, so this is where new rows come into view.
void HomeGrid::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    updateBuilt();
}

void HomeGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateBuilt();
}

// The order counts: scroll, build, then focus, since the target card may not exist until its row
// is near the view.
void HomeGrid::focusIndex(int index)
{
    if (index < 0 || index >= m_loads.size())
        return;
    const QRect tile = tileRect(index);
    // The vertical margin of half a tile plus the gap, taken from the tile's centre, brings the
    // whole tile into view.
    if (QScrollArea *area = scrollArea())
        area->ensureVisible(tile.center().x(), tile.center().y(), 0, tile.height() / 2 + kHomeGrid.gap);
    // Scrolling already leads here through moveEvent(), but without a scroll area, or with no
    // scroll needed, nothing else would build the card.
    updateBuilt();
    if (HomeCard *card = m_built.value(m_loads[index]))
        card->setFocus(Qt::TabFocusReason);
}

// Returns true when the key is used up, and false to let the card and Qt handle it as usual.
bool HomeGrid::moveFocus(HomeCard *from, int key, Qt::KeyboardModifiers modifiers)
{
    const int index = m_index.value(from->cardLoad(), -1);
    if (index < 0)
        return false;
    const int cols = columns();
    const int last = int(m_loads.size()) - 1;
    int rowsInView = 1;
    if (QScrollArea *area = scrollArea())
        rowsInView = std::max(1, area->viewport()->height() / (HomeGridMetrics::tileHeight + HomeGridMetrics::gap));
    int to = index;
    switch (key) {
    case Qt::Key_Tab:
        if (modifiers & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        to = index + 1;
        break;
    case Qt::Key_Backtab:
        to = index - 1;
        break;
    case Qt::Key_Left:
        to = index - 1;
        break;
    case Qt::Key_Right:
        to = index + 1;
        break;
    case Qt::Key_Up:
        // Up and Down keep the column or do nothing. With 7 cards in 3 columns, Down from index 4
        // aims at 7, past the last index 6, so the focus stays although the row below has a card.
        to = index - cols;
        break;
    case Qt::Key_Down:
        to = index + cols;
        break;
    case Qt::Key_PageUp:
        // Paging up stops at the top row of the same column: with 3 columns and 2 rows in view,
        // index 7 goes to 1, and so does index 4.
        to = std::max(index % cols, index - cols * rowsInView);
        break;
    case Qt::Key_PageDown:
        // Paging down stops at the last card, which may lie in another column: with 9 cards in
        // that same grid, index 4 aims at 10 and lands on 8.
        to = std::min(last, index + cols * rowsInView);
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = last;
        break;
    default:
        return false;
    }
    // Tab past either end leaves the grid as usual; an arrow past an edge stays.
    if (to < 0 || to > last)
        return key != Qt::Key_Tab && key != Qt::Key_Backtab;
    if (to != index)
        focusIndex(to);
    return true;
}

// updateBuilt() installs this filter on each card it makes. It sees a key before the card does, so
// Tab is caught before Qt moves the focus by itself, and returning true ends the event here.
bool HomeGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        if (auto *card = qobject_cast<HomeCard *>(watched)) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (moveFocus(card, key->key(), key->modifiers()))
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
