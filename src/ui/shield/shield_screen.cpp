/*
 * Draws the dashboard of one paired shield in a narrow, wide or revoked frame and keeps it in step
 * with the shield's session. The free functions at the top decide layout, labels, badges and
 * hidden items from plain values, and the class applies their answers. Resizing, showing and
 * revocation lead to applyLayout, which swaps the frame when its kind changes and then calls
 * rebuild. Live batches and side panel loads store their data in members and go through
 * scheduleRebuild, so that several of them end in one rebuild. No frame exists before the first
 * show or resize, and the destructor must delete it before it releases the session lease.
 */
#include "ui/shield/shield_screen.h"

#include <QBoxLayout>
#include <QShortcut>
#include <QStackedWidget>

#include <algorithm>
#include <utility>

#include "base/analytics.h"
#include "base/app_events.h"
#include "base/failures.h"
#include "base/lang.h"
#include "journal/journal_wording.h"
#include "shield/approvals.h"
#include "ui/alerts/alerts_view.h"
#include "ui/incidents/incidents_screen.h"
#include "ui/journal/journal_screen.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/icons.h"
#include "ui/navigation.h"
#include "ui/shield/controls_cards.h"
#include "ui/shield/map_views.h"
#include "ui/shield/revoked_view.h"
#include "ui/shield/shield_views.h"

using namespace Ost;
using namespace Qt::StringLiterals;

// ---- Pure rules

ShieldLayoutChoice shieldLayoutFor(int width, bool revoked)
{
    // Revocation wins over the width: all three flags stay false, so no navigation is shown even
    // in a large window.
    if (revoked)
        return {};
    // The widest limit is tested first and each limit is inclusive: 840 gives the wide layout, 839
    // the rail, 600 still the rail and 599 the bottom bar.
    if (width >= shieldWideFrom)
        return {true, false, false};
    if (width >= shieldRailFrom)
        return {false, true, false};
    return {false, false, true};
}

int clampShieldTab(int tab) { return std::clamp(tab, 0, shieldTabCount - 1); }

// Tabs and side items are numbered differently, so an index must pass through here when moving
// from narrow to wide. Tab 3 (live) becomes item 1; an out-of-range 9 is clamped to tab 4 and
// becomes item 5.
int sideItemForTab(int tab)
{
    // summary -> overview, map -> overview, attackers -> attackers, live -> live, alerts -> alerts
    static constexpr int items[shieldTabCount] = {0, 0, 2, 1, 5};
    return items[clampShieldTab(tab)];
}

QString tabScreenName(int tab)
{
    // Same order as shieldTabItems. QStringList::value gives an empty string for an index outside
    // the list instead of asserting.
    static const QStringList names{u"resume"_s, u"carte"_s, u"attaquants"_s, u"direct"_s, u"alertes"_s};
    return names.value(tab);
}

QString sideScreenName(int item)
{
    // Same order as shieldSideItems and the cases of makeSideView; this differs from the tab order
    // above.
    static const QStringList names{u"resume"_s, u"direct"_s, u"attaquants"_s, u"incidents"_s, u"admin"_s,
                                   u"alertes"_s};
    return names.value(item);
}

QString shieldStatusText(bool demo, bool live)
{
    // Demo mode is tested first, so a demo session shows its notice whether or not its stream is
    // live.
    if (demo)
        return u"démonstration · données fictives"_s;
    return live ? u"en direct"_s : u"connexion…"_s;
}

QList<NavItem> shieldTabItems()
{
    // The position in this list is the tab index used by select, m_tab and the pages of m_tabs.
    // Reordering it means reordering the pages in buildNarrow, the names in tabScreenName and the
    // table in sideItemForTab.
    return {
        {u"Résumé"_s, Icon::Dashboard},
        {u"Carte"_s, Icon::Public},
        {u"Attaquants"_s, Icon::GppMaybe},
        {u"En direct"_s, Icon::Bolt},
        {u"Alertes"_s, Icon::Notifications},
    };
}

QList<NavItem> shieldSideItems(qsizetype eventCount, const std::optional<Overview> &overview,
                               const std::optional<ShieldControls> &controls)
{
    // The positions are fixed: unavailable items are flagged hidden, not left out, so that an
    // index means the same destination here, in makeSideView, in sideScreenName and in the literal
    // 4 of decideNow.
    QList<NavItem> items{
        {u"Vue d’ensemble"_s, Icon::Dashboard},
        {u"En direct"_s, Icon::Bolt},
        {u"Attaquants"_s, Icon::GppMaybe},
        {u"Incidents"_s, Icon::Incident},
        {u"Admin et argent"_s, Icon::Admin},
        {u"Alertes"_s, Icon::Notifications},
    };
    // A zero count leaves the badge empty, as does an overview that has not been loaded yet.
    if (eventCount != 0)
        items[1].badge = fmt(eventCount);
    if (overview && overview->actors() != 0)
        items[2].badge = fmt(overview->actors());

    // Missing controls, a missing register and a disabled one all hide the item, so it stays
    // hidden until the first side panel load has answered.
    const bool hasRegister = controls && controls->incidents && controls->incidents->enabled();
    items[3].hidden = !hasRegister;
    if (hasRegister) {
        const IncidentRegister &reg = *controls->incidents;
        // The plural starts at two: 0 gives "0 ouvert", 1 gives "1 ouvert" and 2 gives "2
        // ouverts". The alert colouring depends on late incidents, not on how many are open.
        items[3].badge = QString::number(reg.open()) + u" ouvert"_s + (reg.open() >= 2 ? u"s"_s : QString());
        items[3].badgeAlert = reg.late() > 0;
    }

    // One of the three sources is enough: a shield with no approvals and no issuer still gets this
    // item when its list of internal networks is not empty.
    const bool admin = controls
        && ((controls->approvals && controls->approvals->enabled()) || (controls->issuer && controls->issuer->enabled())
            || !controls->internalNets.isEmpty());
    items[4].hidden = !admin;
    const qsizetype pending = controls && controls->approvals ? controls->approvals->pending().size() : 0;
    if (pending >= 1) {
        items[4].badge = QString::number(pending) + u" à valider"_s;
        items[4].badgeAlert = true;
    }
    return items;
}

// ---- ShieldScreen

namespace {

QColor liveDot(bool live) { return QColor::fromRgba(live ? Signal::green : Signal::neutral); }

}  // namespace

namespace {

// Carries over the three delays a session of the screen's own needs; the side and poll delays stay
// with the screen, for its timer and its views.
ShieldSessionPolicy policyFor(const ShieldScreenTiming &timing)
{
    ShieldSessionPolicy policy;
    policy.retry = ShieldSessionPolicy::every(timing.retry);
    policy.batch = timing.batch;
    policy.clock = timing.clock;
    return policy;
}

// The screen's need over a session whose delays are the caller's.
ShieldNeed ownDelays()
{
    // Starts from the usual needs of a screen and clears the retry, so that the lease does not ask
    // for a delay over the one the session was made with.
    ShieldNeed need = ShieldNeed::screen();
    need.retry = {};
    return need;
}

}  // namespace

ShieldScreen::ShieldScreen(SessionRegistry &sessions, Shield shield, ShieldStore &store, int initialTab,
                           ShieldScreenTiming timing, QWidget *parent)
    : ShieldScreen(sessions.shield(shield, ShieldNeed::screen(timing.retry)), store, initialTab, timing, parent)
{
    // Set only after the delegated constructor has finished, which is early enough because the
    // journal buttons are made with the frames, at the first show or resize.
    m_sessions = &sessions;
}

ShieldScreen::ShieldScreen(Shield shield, ShieldStore &store, int initialTab, std::shared_ptr<ShieldApi> api,
                           ShieldScreenTiming timing, QWidget *parent)
    : ShieldScreen(std::make_shared<ShieldSession>(shield, std::move(api), policyFor(timing)), store, initialTab,
                   timing, parent)
{
}

// Shared by the constructor that takes a client: both end here without a registry, so m_sessions
// stays null and no journal button is made.
ShieldScreen::ShieldScreen(std::shared_ptr<ShieldSession> session, ShieldStore &store, int initialTab,
                           ShieldScreenTiming timing, QWidget *parent)
    : ShieldScreen(ShieldLease(std::move(session), ownDelays()), store, initialTab, std::move(timing), parent)
{
}

// The initialisers follow the declaration order in the header: m_shield reads the lease before
// m_lease takes it over, and m_session is read from m_lease afterwards. Moving these members in
// the class would change what is read from a moved lease.
ShieldScreen::ShieldScreen(ShieldLease lease, ShieldStore &store, int initialTab, ShieldScreenTiming timing,
                           QWidget *parent)
    : Surface(Role::Background, parent),
      m_shield(lease->shield()),
      m_store(store),
      m_lease(std::move(lease)),
      m_session(m_lease.session()),
      m_timing(std::move(timing)),
      m_tab(clampShieldTab(initialTab))
{
    setObjectName(u"shieldScreen"_s);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // A single-shot timer of zero delay fires once control is back in the event loop, so repeated
    // starts within one turn cost one rebuild.
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &ShieldScreen::rebuild);
    m_sideTimer.setInterval(m_timing.side);
    connect(&m_sideTimer, &QTimer::timeout, this, &ShieldScreen::loadSide);

    // Alt+Left goes back like "Mes boucliers"; Ctrl+1 … Ctrl+9 pick the destinations in order.
    auto *back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, &ShieldScreen::closeScreen);
    // Key n asks for position n - 1. There are more shortcuts than destinations, and selectShown
    // does nothing for a position past the last one.
    for (int n = 1; n <= 9; ++n) {
        auto *pick = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + n)), this);
        pick->setContext(Qt::WidgetWithChildrenShortcut);
        connect(pick, &QShortcut::activated, this, [this, n] { selectShown(n - 1); });
    }

    // The session can outlive this screen because others may share it, hence the explicit
    // disconnect in the destructor.
    ShieldSession *s = m_session.get();
    connect(s, &ShieldSession::liveChanged, this, &ShieldScreen::scheduleRebuild);
    connect(s, &ShieldSession::eventsAdded, this,
            [this](const QList<ShieldEvent> &batch) { eventsAdded(batch.size()); });
    connect(s, &ShieldSession::pairingRevoked, this, &ShieldScreen::revokedNow);
    connect(s, &ShieldSession::refreshRequested, this, &ShieldScreen::reloadViews);
    m_shownEvents = m_session->events();  // a session that another screen showed has its feed
    // The timer runs in the narrow layout too; loadSideNow returns at once there, so no request is
    // made until the layout is wide.
    m_sideTimer.start();
    connect(&refreshNow(), &RefreshNow::changed, this, &ShieldScreen::loadSide);
}

ShieldScreen::~ShieldScreen()
{
    // Set first, so that callbacks and coroutines resumed during the teardown see gone() and leave
    // the half-destroyed screen alone. A QPointer to the screen is not yet null at this point.
    m_closing = true;
    m_sideTimer.stop();
    m_rebuildTimer.stop();
    // Cuts the session's signals before the views go, so that nothing emitted during their
    // deletion can start a rebuild.
    disconnect(m_session.get(), nullptr, this, nullptr);
    delete m_frame.data();  // views and their loaders go before the client closes
    m_lease.release();
}

// The search covers the whole widget tree under the screen, and a loader that has not been started
// is skipped.
void ShieldScreen::reloadViews()
{
    // Every view of this screen reloads through its loader; other screens are left alone.
    for (Poll *poll : findChildren<Poll *>())
        if (poll->started())
            poll->reload();
    loadSide();
}

Poll::ErrorSink ShieldScreen::errorSink() { return m_session->errorSink(); }

// An error that arrives during the teardown is dropped; otherwise the session judges it, and a
// revocation comes back through pairingRevoked.
void ShieldScreen::fail(std::exception_ptr error)
{
    if (!gone())
        m_session->fail(error);
}

// The delayed call is bound to this screen and is dropped if the screen is deleted first. When it
// runs, applyLayout reads revoked() and replaces the frame.
void ShieldScreen::revokedNow()
{
    // The failing view may be deep in its own callback: change frames on the next turn.
    QTimer::singleShot(0, this, &ShieldScreen::applyLayout);
}

void ShieldScreen::eventsAdded(qsizetype count)
{
    // The feed as it stands with this batch at its front: events that arrive before the
    // rebuild belong to the next batch.
    m_shownEvents = m_session->events();
    // Adds up rather than assigns, because several batches may come before one rebuild: 3 events
    // and then 2 make 5 new ones at the front of the feed.
    m_added += count;
    scheduleRebuild();
}

QString ShieldScreen::statusText() const { return shieldStatusText(m_session->demo(), m_session->live()); }

void ShieldScreen::select(int index)
{
    // Out-of-range indexes are ignored, not clamped: Ctrl+7 in the narrow frame arrives here as 6
    // and changes nothing.
    if (index < 0 || index >= shieldTabCount)
        return;
    // Kept even when no tabs exist, since buildNarrow opens the next narrow frame on this tab.
    m_tab = index;
    if (m_tabs)
        m_tabs->setCurrentIndex(index);
    for (NavGroup *nav : {m_rail.data(), m_bar.data()}) {
        if (nav)
            nav->setCurrent(index);
    }
    Analytics::instance().screen(tabScreenName(index));
}

void ShieldScreen::selectSide(int index)
{
    if (index < 0 || index >= shieldSideCount)
        return;
    // This is the wish, not what is shown: rebuild falls back to the overview while the item is
    // hidden and keeps this value for later.
    m_sideTab = index;
    Analytics::instance().screen(sideScreenName(index));
    rebuild();
}

void ShieldScreen::selectShown(int position)
{
    // Counts visible items only. With Incidents (item 3) hidden, Ctrl+4 gives position 3, the
    // visible items are 0, 1, 2 and 4, and item 4 is selected. The revoked frame matches neither
    // branch, so the shortcut has no effect there.
    if (m_frameKind == Frame::Wide && m_sideNav) {
        int seen = 0;
        for (int i = 0; i < m_sideNav->count(); ++i) {
            if (m_sideNav->item(i).hidden)
                continue;
            if (seen++ == position) {
                selectSide(i);
                return;
            }
        }
    } else if (m_frameKind == Frame::Narrow) {
        select(position);
    }
}

RevokedView *ShieldScreen::revokedView() const { return m_revokedView; }

QWidget *ShieldScreen::currentView() const
{
    if (m_frameKind == Frame::Wide)
        return m_sideView;
    if (m_frameKind == Frame::Revoked)
        return m_revokedView;
    return m_tabs ? m_tabs->currentWidget() : nullptr;
}

// ---- Layout

void ShieldScreen::resizeEvent(QResizeEvent *e)
{
    Surface::resizeEvent(e);
    applyLayout();
}

void ShieldScreen::showEvent(QShowEvent *e)
{
    Surface::showEvent(e);
    applyLayout();
}

void ShieldScreen::applyLayout()
{
    if (gone())
        return;
    const ShieldLayoutChoice choice = shieldLayoutFor(width(), revoked());
    // True at each passage into the wide layout, including a return from the narrow one, because
    // m_wide follows the current choice.
    const bool firstWide = choice.wide && !m_wide;
    // The narrow tab decides the side item only while none was chosen; later returns to wide find
    // the last side selection again.
    if (choice.wide && !m_sideTab)
        m_sideTab = sideItemForTab(m_tab);
    m_wide = choice.wide;
    m_choice = choice;

    const Frame kind = revoked() ? Frame::Revoked : (choice.wide ? Frame::Wide : Frame::Narrow);
    // Frames are replaced only when the kind changes, so a resize within one kind keeps the views
    // and their state. The old frame is hidden now and deleted by the event loop, since code of
    // one of its widgets may still be on the stack.
    if (kind != m_frameKind) {
        if (m_frame) {
            layout()->removeWidget(m_frame);
            m_frame->hide();
            m_frame->deleteLater();
        }
        m_frameKind = kind;
        // No item has index -1, so the rebuild below makes a new side view even if m_sideView
        // still points at one of the old frame that awaits deletion.
        m_shownSide = -1;
        if (kind == Frame::Wide)
            buildWide();
        else
            buildNarrow(kind == Frame::Revoked);
        layout()->addWidget(m_frame);
        m_frame->show();
    }
    // The rail and the bottom bar both exist in this frame, so crossing 600 only changes which one
    // is visible and the tabs stay as they are. The pointers are set because only the revoked
    // variant of buildNarrow returns before making them.
    if (kind == Frame::Narrow) {
        m_rail->setVisible(choice.rail);
        m_railDivider->setVisible(choice.rail);
        m_bar->setVisible(choice.bottomBar);
    }
    rebuild();
    if (firstWide)
        QTimer::singleShot(0, this, &ShieldScreen::loadSide);  // badges fill in at once
}

void ShieldScreen::scheduleRebuild()
{
    if (!gone())
        m_rebuildTimer.start();
}

// Fills the caller's pointers so that rebuild can update the row later; being QPointers, they turn
// null when the frame that holds the row is deleted.
QWidget *ShieldScreen::statusRow(QPointer<Dot> &dot, QPointer<Text> &text, QWidget *parent, bool compact)
{
    auto *row = new QWidget(parent);
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(7);
    dot = new Dot(liveDot(live()), 7, row);
    if (compact) {
        // Level with the first line when the text wraps.
        auto *holder = new QVBoxLayout;
        holder->setContentsMargins(0, 6, 0, 0);
        holder->addWidget(dot);
        holder->addStretch(1);
        box->addLayout(holder);
    } else {
        box->addWidget(dot, 0, Qt::AlignVCenter);
    }
    text = new Text(statusText(), compact ? Ost::text(TextRole::BodySmall) : mono(11.5, 400, Role::Muted), row);
    text->setMaxLines(compact ? 2 : 1);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    text->setObjectName(u"statusText"_s);
    box->addWidget(text, 1, Qt::AlignVCenter);
    return row;
}

QWidget *ShieldScreen::makeAlertsView()
{
    // The callback may run after the screen has gone, so it holds a guarded pointer instead of a
    // bare one.
    QPointer<ShieldScreen> self(this);
    return new AlertsView(m_session, m_store, errorSink(), [self] {
        if (self && !self->gone())
            self->closeScreen();
    });
}

QAbstractButton *ShieldScreen::makeJournalButton(QWidget *parent)
{
    // Callers must accept null: without a registry there is nothing to open the journal from, and
    // the header then simply gets no button.
    if (!m_sessions)
        return nullptr;
    auto *button = new IconButton(Icon::Notifications, QString::fromUtf16(journalTitle), parent);
    button->setObjectName(u"journalButton"_s);
    connect(button, &QAbstractButton::clicked, this, &ShieldScreen::openJournal);
    m_journalButton = button;
    return button;
}

QAbstractButton *ShieldScreen::journalButton() const
{
    return m_journalButton;
}

void ShieldScreen::openJournal()
{
    if (m_sessions && !gone())
        ::openJournal(m_store, *m_sessions, JournalPairing{m_shield.id(), m_shield.label()});
}

void ShieldScreen::requestDecision(const QString &approvalRef, bool approve)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // being awaited.
    decideNow(approvalRef, approve);
}

// The reference is taken by value because the coroutine outlives the caller's string once it
// suspends.
QCoro::Task<void> ShieldScreen::decideNow(QString ref, bool approve)
{
    QPointer<ShieldScreen> self(this);
    // A copy of its own keeps the session alive across the wait, even if the screen is deleted
    // meanwhile.
    const std::shared_ptr<ShieldSession> session = m_session;
    // The approvals are part of the administration view, and of the summary's controls.
    if (m_frameKind == Frame::Wide)
        selectSide(4);
    else
        select(0);
    std::optional<ShieldControls> controls;
    std::exception_ptr failure;
    try {
        controls = co_await session->controls();
    } catch (...) {
        failure = std::current_exception();
    }
    // The order matters: gone() reads a member, so the guarded pointer has to be tested before it.
    if (!self || gone())
        co_return;
    if (failure) {
        // The session hears of the error first because that may mark the pairing revoked; the
        // revoked frame then tells the user, and a snack bar would only repeat it.
        fail(failure);
        if (!revoked())
            snack(classifyFailure(failure).text);
        co_return;
    }
    // The frame is tested again because a resize may have changed it during the wait. When item 4
    // was hidden, the earlier selectSide fell back to the overview, and this rebuild now brings up
    // the administration view.
    if (m_frameKind == Frame::Wide) {
        m_sideControls = controls;  // shows "Admin et argent" if it was hidden for want of figures
        rebuild();
    }
    std::optional<Approval> item;
    // Absent or disabled approvals leave the item empty and end in the same message as a reference
    // that matches nothing.
    if (controls->approvals && controls->approvals->enabled())
        item = pendingApprovalFor(*controls->approvals, ref);
    if (!item) {
        snack(QString::fromUtf16(noApprovalToDecide));
        co_return;
    }
    ControlsContext ctx{session,
                        [self]() -> QCoro::Task<void> {
                            if (!self)
                                co_return;
                            // The view is looked up when the reload is asked, not when the flow
                            // starts, so a change of tab in between reloads the one then showing.
                            // The cast gives null for views that are not polled.
                            if (auto *view = qobject_cast<PollView *>(self->currentView()))
                                co_await view->reload();
                        },
                        m_auth, QPointer<QWidget>(this)};
    if (approve)
        approveFlow(this, ctx, *item);
    else
        rejectFlow(this, ctx, *item);
}

void ShieldScreen::closeScreen()
{
    // The signal goes out whether or not a root navigator exists, so a screen hosted elsewhere can
    // still be closed by its owner.
    Q_EMIT closeRequested();
    if (Navigator *nav = Navigator::root())
        nav->close(this);
}

void ShieldScreen::buildNarrow(bool revoked)
{
    auto *frame = new QWidget(this);
    m_frame = frame;
    auto *col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *bar = new TopBar(m_shield.label(), frame);
    bar->title()->setStyle(Ost::text(TextRole::TitleLarge).withWeight(600));
    bar->setBackVisible(true);
    connect(bar, &TopBar::back, this, &ShieldScreen::closeScreen);
    bar->setSubtitle(statusRow(m_barDot, m_barStatus, bar));
    col->addWidget(bar);

    // Returns before the journal button, the tabs and the navigation are made; code that uses
    // those pointers must therefore expect null in a revoked frame.
    if (revoked) {
        m_revokedView = new RevokedView(m_shield, m_store, [this] { closeScreen(); }, frame);
        col->addWidget(m_revokedView, 1);
        return;
    }
    if (QAbstractButton *journal = makeJournalButton(bar))
        bar->addAction(journal);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    const QList<NavItem> items = shieldTabItems();
    m_rail = new NavRail(items, frame);
    body->addWidget(m_rail);
    m_railDivider = new Divider(Qt::Vertical, frame);
    body->addWidget(m_railDivider);

    m_tabs = new QStackedWidget(frame);
    const Poll::ErrorSink sink = errorSink();
    // The pages are added in the order of shieldTabItems, because the same index selects a page
    // and a navigation entry.
    m_tabs->addWidget(new SummaryView(m_session, sink, m_timing.poll, nullptr, m_auth));
    m_tabs->addWidget(new MapTab(m_session, sink, m_timing.poll));
    m_tabs->addWidget(new ActorsView(m_session, sink, m_timing.poll));
    m_narrowLive = new LiveView;
    m_tabs->addWidget(m_narrowLive);
    m_tabs->addWidget(makeAlertsView());
    m_tabs->setCurrentIndex(m_tab);
    body->addWidget(m_tabs, 1);
    col->addLayout(body, 1);

    m_bar = new NavBar(items, frame);
    col->addWidget(m_bar);
    for (NavGroup *nav : {m_rail.data(), m_bar.data()}) {
        // The current entry is set before the connection, so restoring a tab does not pass through
        // select and is not counted as a visit in analytics.
        nav->setCurrent(m_tab);
        connect(nav, &NavGroup::selected, this, &ShieldScreen::select);
    }
}

void ShieldScreen::buildWide()
{
    auto *frame = new QWidget(this);
    m_frame = frame;
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *panel = new QWidget(frame);
    panel->setObjectName(u"sidePanel"_s);
    panel->setFixedWidth(232);
    auto *side = new QVBoxLayout(panel);
    side->setContentsMargins(16, 24, 16, 16);
    side->setSpacing(0);
    auto *logo = new Logo(18, panel);
    logo->setContentsMargins(8, 0, 0, 0);
    side->addWidget(logo, 0, Qt::AlignLeft);
    side->addSpacing(30);
    auto *caption = new Text(u"NAVIGATION"_s, label(std::nullopt, 10.5), panel);
    caption->setContentsMargins(12, 0, 0, 0);
    side->addWidget(caption);
    side->addSpacing(10);
    // Starts without figures, which hides Incidents and Admin; rebuild then updates badges and
    // hidden flags in place, with no need to make the panel again.
    m_sideNav = new SideNav(shieldSideItems(0, std::nullopt, std::nullopt), panel);
    connect(m_sideNav, &NavGroup::selected, this, &ShieldScreen::selectSide);
    side->addWidget(m_sideNav);
    side->addStretch(1);

    auto *box = new Card(panel, {14, 14, 14, 10});
    box->setObjectName(u"statusBox"_s);
    box->setStyle(CardStyle::inset());
    // Made without a mode, and kept hidden by rebuild until an overview has been loaded.
    auto *badge = new ModeBadge(QString(), box);
    m_modeBadge = badge;
    box->body()->addWidget(badge, 0, Qt::AlignLeft);
    box->body()->addSpacing(12);
    box->body()->addWidget(statusRow(m_sideDot, m_sideStatus, box, true));
    box->body()->addSpacing(10);
    auto *name = new Text(m_shield.label(), Ost::text(TextRole::BodyMedium).withWeight(600), box);
    name->setMaxLines(2);
    box->body()->addWidget(name);
    m_sideSince = new Text(QString(), Ost::text(TextRole::BodySmall), box);
    m_sideSince->setMaxLines(2);
    m_sideSince->setObjectName(u"sideSince"_s);
    box->body()->addWidget(m_sideSince);
    box->body()->addSpacing(8);
    auto *back = new Button(u"Mes boucliers"_s, Button::Kind::Text, box);
    back->setStyle(ButtonStyle::compact());
    back->setLeadingIcon(Icon::ArrowBack);
    connect(back, &QAbstractButton::clicked, this, &ShieldScreen::closeScreen);
    box->body()->addWidget(back, 0, Qt::AlignLeft);
    side->addWidget(box);
    row->addWidget(panel);
    row->addWidget(new Divider(Qt::Vertical, frame));

    auto *right = new QWidget(frame);
    auto *rcol = new QVBoxLayout(right);
    rcol->setContentsMargins(24, 26, 24, 0);
    rcol->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(12);
    m_titleText = new Text(QString(), figure(std::nullopt, 26), right);
    m_titleText->setMaxLines(1);
    m_titleText->setObjectName(u"viewTitle"_s);
    m_titleText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    header->addWidget(m_titleText, 1, Qt::AlignVCenter);
    if (QAbstractButton *journal = makeJournalButton(right))
        header->addWidget(journal, 0, Qt::AlignVCenter);
    rcol->addLayout(header);
    rcol->addSpacing(20);
    // Left empty here: rebuild puts the selected view in it and fills in the title, so buildWide
    // must be followed by a rebuild, as applyLayout does.
    m_viewHost = new QWidget(right);
    auto *host = new QVBoxLayout(m_viewHost);
    host->setContentsMargins(0, 0, 0, 0);
    rcol->addWidget(m_viewHost, 1);
    row->addWidget(right, 1);
}

// Views are made without a parent; the caller must add the result to a layout, which gives it one
// and so an owner.
QWidget *ShieldScreen::makeSideView(int item)
{
    const Poll::ErrorSink sink = errorSink();
    switch (item) {
    case 0:
        return new SideOverview(m_session, sink, m_timing.poll);
    case 1:
        // Remembered so that rebuild can feed it. The pointer clears itself when another item
        // replaces the view and this one is deleted.
        m_wideLive = new LiveView;
        return m_wideLive;
    case 2:
        return new ActorsView(m_session, sink, m_timing.poll);
    case 3:
        return new IncidentsScreen(m_session->incidents(), true);
    case 4:
        return new AdminMoneyView(m_session, sink, m_timing.poll, m_auth);
    case 5:
        return makeAlertsView();
    default:
        return sentenceView(QString::fromUtf16(viewNotReady));
    }
}

void ShieldScreen::rebuild()
{
    if (gone())
        return;
    // This pass covers what a pending timer would do, so a direct call from a selection or a
    // resize does not cause a second one.
    m_rebuildTimer.stop();
    ++m_rebuilds;
    const QString status = statusText();
    const QList<ShieldEvent> &events = m_shownEvents;
    // Takes the count and resets it in one step, so a batch is announced as new only once. The
    // lists receive the whole feed each time, and this number tells how many entries at its front
    // are new.
    const qsizetype added = std::exchange(m_added, 0);
    const QColor dotColor = liveDot(live());
    for (Dot *dot : {m_barDot.data(), m_sideDot.data()}) {
        if (dot && dot->color().resolve() != dotColor)  // a repaint per batch otherwise
            dot->setColor(dotColor);
    }
    for (Text *text : {m_barStatus.data(), m_sideStatus.data()}) {
        if (text)
            text->setText(status);
    }
    if (m_narrowLive)
        m_narrowLive->setEvents(events, added);

    if (m_frameKind == Frame::Wide && m_sideNav) {
        const QList<NavItem> items = shieldSideItems(events.size(), m_sideOverview, m_sideControls);
        for (int i = 0; i < items.size(); ++i) {
            const NavItem &shown = m_sideNav->item(i);
            if (shown.badge != items[i].badge || shown.badgeAlert != items[i].badgeAlert)
                m_sideNav->setBadge(i, items[i].badge, items[i].badgeAlert);
            if (shown.hidden != items[i].hidden)
                m_sideNav->setHidden(i, items[i].hidden);
        }
        // A hidden item gives way to the overview while m_sideTab keeps the wish. With item 4
        // wanted and no controls loaded, 0 is shown; once the controls enable approvals, the next
        // rebuild shows 4.
        const int wanted = m_sideTab.value_or(0);
        const int shown = items.value(wanted).hidden ? 0 : wanted;
        // The view is kept while its item stays the same, so live batches do not recreate it or
        // interrupt its loading.
        const bool newView = shown != m_shownSide || !m_sideView;
        if (newView) {
            if (m_sideView) {
                m_viewHost->layout()->removeWidget(m_sideView);
                m_sideView->hide();
                m_sideView->deleteLater();
            }
            m_shownSide = shown;
            m_sideView = makeSideView(shown);
            const int inset = shown == 0 ? 0 : 8;
            m_viewHost->layout()->setContentsMargins(inset, 0, inset, 0);
            m_viewHost->layout()->addWidget(m_sideView);
            m_sideView->show();
        }
        // Live batches rebuild up to once a frame: only what changed repaints.
        if (newView || m_sideNav->current() != shown)
            m_sideNav->setCurrent(shown);
        m_titleText->setText(items[shown].label);
        if (m_wideLive)
            m_wideLive->setEvents(events, added);
        // The member is stored as a plain QWidget, hence the cast. The mode is rewritten only when
        // enforcing differs, again to spare repaints.
        if (auto *badge = qobject_cast<ModeBadge *>(m_modeBadge.data())) {
            badge->setVisible(m_sideOverview.has_value());
            if (m_sideOverview && badge->enforcing() != m_sideOverview->enforcing())
                badge->setMode(m_sideOverview->mode());
        }
        if (m_sideSince) {
            m_sideSince->setVisible(m_sideOverview.has_value());
            if (m_sideOverview)
                m_sideSince->setText(u"depuis "_s + m_sideOverview->uptime() + u" · "_s + m_sideOverview->version());
        }
    }
    // Emitted last, in all three frames, so that a listener finds the widgets already up to date.
    Q_EMIT rebuilt();
}

// ---- Side panel

void ShieldScreen::loadSide() { loadSideNow(); }

QCoro::Task<void> ShieldScreen::loadSideNow()
{
    // The timer, the refresh signal and applyLayout all call this freely; the conditions for a
    // request are checked here alone.
    if (gone() || !m_wide || revoked())
        co_return;
    QPointer<ShieldScreen> self(this);
    const std::shared_ptr<ShieldSession> session = m_session;
    std::optional<SidePanelData> data;
    std::exception_ptr failure;
    try {
        data = co_await session->sidePanel();
    } catch (...) {
        failure = std::current_exception();
    }
    // The screen may have been deleted or begun closing during the wait, and the members below
    // must not be touched then.
    if (!self || self->gone())
        co_return;
    if (failure) {
        fail(failure);  // the previous figures stay
        co_return;
    }
    // Both halves are replaced together, so the badges and the status box describe the same load.
    m_sideOverview = std::move(data->overview);
    m_sideControls = std::move(data->controls);
    // Scheduled rather than immediate, so that figures arriving along with a live batch share its
    // rebuild.
    scheduleRebuild();
}
