/*
 * Shows the projects of one paired cloud account and keeps them current from two sources: periodic
 * loads over the session and a live feed of events. A load fills the projects, overview and
 * settings, then rebuild() makes the widgets again from those members; feed events update rates in
 * place and may bring the next load forward. The feed runs only while the application is active
 * and no project page is open above, and its state decides the polling pace. Requests are
 * coroutines that can outlast the screen, so they hold the session themselves and check that the
 * screen is still there after waiting.
 */
#include "ui/cloud/cloud_screen.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QShortcut>

#include <algorithm>

#include "base/app_events.h"
#include "base/errors.h"
#include "cloud/cloud_session.h"
#include "cloud/cloud_wording.h"
#include "journal/alert_journal.h"
#include "journal/journal_wording.h"
#include "platform/labels.h"
#include "ui/banner.h"
#include "ui/cloud/cloud_open.h"
#include "ui/cloud/cloud_overview_cards.h"
#include "ui/cloud/live_card.h"
#include "ui/journal/journal_screen.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/nav.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace {

// Past 1132 px the content stops growing at 1100 px and is centred. The two values meet: at 1132
// the side margin is 16, and at 1133 it is (1133 - 1100) / 2, again 16, so nothing jumps while
// resizing.
constexpr int kContentWidth = 1100;
constexpr int kCentredFrom = 1132;
constexpr int kGap = 12;
// Compared with the width left after both side margins, not with the window: with margins of 16,
// two columns start at a viewport of 632 px.
constexpr int kTwoColumnsFrom = 600;

// The load error: a removed device says so; any other failure reads as no connection.
QString loadErrorText(const CloudFailure &failure)
{
    if (failure.kind == CloudFailureKind::Revoked)
        return thisDevice() + u" a été retiré de votre espace."_s;
    return u"Injoignable. Vérifiez votre connexion."_s;
}

// Prefers the application-wide messenger and falls back to the window of `from`; with neither, the
// message is dropped silently.
void cloudSnack(QWidget *from, const QString &text)
{
    if (Messenger *m = Messenger::root()) {
        m->showSnack(text, snackBarMs);
        return;
    }
    if (from && from->window())
        showSnackBar(from->window(), text, snackBarMs);
}

}  // namespace

// Delay before an early load: what is left of the spacing since the last one, but at least
// `soonest`. With a spacing of 10 s and a soonest of 1 s, a load begun 4 s ago gives 6 s; one
// begun 12 s ago gives -2 s, raised to 1 s.
milliseconds soonWait(milliseconds sinceLastLoad, milliseconds spacing, milliseconds soonest)
{
    const milliseconds wait = spacing - sinceLastLoad;
    return wait >= soonest ? wait : soonest;
}

int CloudScreen::sideMargin(int width)
{
    return width > kCentredFrom ? (width - kContentWidth) / 2 : 16;
}

// Takes its lease from the registry, so the session can be shared with other holders. Passing the
// registry on is also what gives the screen its journal button.
CloudScreen::CloudScreen(SessionRegistry &sessions, const Shield &pairing, ShieldStore &store,
                         std::optional<QString> app, CloudScreenTiming timing, QWidget *parent)
    : CloudScreen(sessions.cloud(pairing, CloudNeed::loads()), &sessions, pairing, store, std::move(app),
                  std::move(timing), parent)
{
}

// Wraps a session supplied by the caller in a lease of its own. There is no registry here, hence
// no journal button.
CloudScreen::CloudScreen(const Shield &pairing, ShieldStore &store, std::optional<QString> app,
                         std::shared_ptr<CloudSession> session, CloudScreenTiming timing, QWidget *parent)
    : CloudScreen(CloudLease(std::move(session), CloudNeed::loads()), nullptr, pairing, store, std::move(app),
                  std::move(timing), parent)
{
}

CloudScreen::CloudScreen(CloudLease lease, SessionRegistry *sessions, const Shield &pairing, ShieldStore &store,
                         std::optional<QString> app, CloudScreenTiming timing, QWidget *parent)
    : Surface(Role::Background, parent), m_pairing(pairing), m_store(store), m_sessions(sessions), m_app(std::move(app)),
      m_lease(std::move(lease)), m_session(m_lease.session()), m_timing(std::move(timing))
{
    setObjectName(u"cloudScreen"_s);
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, [this] { load(); });
    // Single shot: soon() arms it for one early load, while m_poll goes on repeating on its own
    // schedule.
    m_soon.setSingleShot(true);
    m_soon.setTimerType(Qt::PreciseTimer);
    connect(&m_soon, &QTimer::timeout, this, [this] { load(); });

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_bar = new TopBar(u"Mes apps"_s, this);
    m_bar->setBackVisible(true);
    connect(m_bar, &TopBar::back, this, &CloudScreen::closeScreen);
    // Opening the journal needs the registry, so without one the button is not made and
    // m_journalButton is not set here.
    if (m_sessions) {
        auto *journal = new IconButton(Icon::Notifications, QString::fromUtf16(journalTitle), m_bar);
        journal->setObjectName(u"journalButton"_s);
        connect(journal, &QAbstractButton::clicked, this, &CloudScreen::openJournal);
        m_bar->addAction(journal);
        m_journalButton = journal;
    }
    auto *more = new IconButton(Icon::More, u"Menu"_s, m_bar);
    connect(more, &QAbstractButton::clicked, this, &CloudScreen::openMenu);
    m_bar->addAction(more);
    col->addWidget(m_bar);

    m_content = new QWidget;
    m_col = new QVBoxLayout(m_content);
    m_col->setSpacing(12);
    m_scroll = new ScrollArea(m_content, this);
    m_scroll->setRefreshHandler([this](std::function<void()> done) {
        QPointer<CloudScreen> self(this);
        // The coroutine gets its data as parameters, which are copied into its frame; captures
        // would die with this temporary lambda at the first suspension. done() is called even when
        // the screen has gone, so the refresh indicator is released in either case.
        [](QPointer<CloudScreen> self, std::function<void()> done) -> QCoro::Task<void> {
            if (self)
                co_await self->load();
            done();
        }(self, std::move(done));
    });
    col->addWidget(m_scroll, 1);
    auto *back = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(back, &QShortcut::activated, this, &CloudScreen::closeScreen);

    // Made once and kept for the life of the screen, unlike the widgets that rebuild() replaces.
    // It stays hidden until liveCardShown() holds.
    m_live = new LiveCard(
        m_session->board(), [this](const LiveRow &row) { openProject(row.app(), row.host()); }, m_content);
    m_live->hide();
    // The cards' live rates follow the board at the card's pace: one refresh a frame at most,
    // not one for each event of a fast stream.
    connect(m_live, &LiveCard::refreshed, this, &CloudScreen::refreshRates);

    connect(m_session.get(), &CloudSession::liveStateChanged, this, &CloudScreen::onState);
    connect(m_session.get(), &CloudSession::notice, this, &CloudScreen::onNotice);
    connect(m_session.get(), &CloudSession::boardChanged, this, &CloudScreen::onBoard);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &CloudScreen::lifecycle);
    connect(&refreshNow(), &RefreshNow::changed, this, [this] { load(); });
    connect(m_session.get(), &CloudSession::refreshRequested, this, [this] { load(); });  // news of this account

    // The first rebuild has neither projects nor an error, so it shows the progress bar while the
    // load runs.
    rebuild();
    load();
    // The ordinary pace has to be set before startLive(): when the feed is already open,
    // startLive() switches to the live pace at once, and the reverse order would undo that.
    poll(m_timing.poll);
    startLive();
}

CloudScreen::~CloudScreen()
{
    // Set before anything is released. A QPointer to this screen is cleared only later, in the
    // base class destructors, so a coroutine resumed by the release below can still see a non-null
    // pointer and relies on this flag.
    m_gone = true;
    m_poll.stop();
    m_soon.stop();
    // Cut before the lease goes, so that signals the session sends while closing its feed do not
    // reach a half-destroyed screen.
    disconnect(m_session.get(), nullptr, this, nullptr);
    // Pages above this one closed first. The feed goes on only for the watcher; once nobody
    // observes the session its client closes, and a load still waiting fails and finds the
    // screen gone.
    m_lease.release();
}

QDateTime CloudScreen::now() const
{
    return m_timing.clock ? m_timing.clock() : QDateTime::currentDateTimeUtc();
}

// States after which the feed is not started again by this screen: startLive() refuses them and
// stopLive() leaves them in place.
bool CloudScreen::liveDead() const
{
    return m_liveState == u"unsupported"_s || m_liveState == u"unauthorized"_s;
}

// Until the first lifecycle change arrives, m_lifecycle is empty and the application counts as
// active; otherwise the constructor could not start the feed.
bool CloudScreen::visibleNow() const
{
    return !m_inApp && (!m_lifecycle || *m_lifecycle == Qt::ApplicationActive);
}

// An inactive application, for instance one that lost the focus, matches neither branch: a running
// feed goes on, and only suspending or hiding stops it. On return startLive() does nothing if the
// feed is still up, but a load runs anyway.
void CloudScreen::lifecycle(Qt::ApplicationState state)
{
    m_lifecycle = state;
    if (state == Qt::ApplicationActive) {
        startLive();
        load();
    } else if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) {
        stopLive();
    }
}

// Awaits projects, account and overview in turn and stores them only once all three are settled,
// so a failure midway leaves the previous data whole. After each wait the screen may be gone,
// hence the repeated check before touching members.
QCoro::Task<void> CloudScreen::load()
{
    QPointer<CloudScreen> self(this);
    // Taken at the start, so the spacing kept by soon() runs from start to start and a failed load
    // counts too.
    m_lastLoad = now();
    ++m_loads;
    const std::shared_ptr<CloudSession> session = m_session;  // the call keeps the client alive
    try {
        QList<CloudProject> projects = co_await session->projects();
        if (!self || self->m_gone)
            co_return;
        const QJsonObject me = co_await session->me();
        if (!self || self->m_gone)
            co_return;
        // A failing call keeps the totals shown; a service without an overview (404, 405, an
        // answer that is not an object) has none.
        std::optional<CloudOverview> overview = m_overview;
        // The inner try keeps an overview failure out of the outer one: the projects are still
        // stored and shown, without an error line.
        try {
            overview = co_await session->overview();
        } catch (...) {
            session->fail(std::current_exception(), CloudFeature::Optional);
        }
        if (!self || self->m_gone)
            co_return;
        m_projects = listedProjects(projects);
        m_overview = std::move(overview);
        m_error.reset();
        // A missing or mistyped value reads as false, which disables the test alert in the menu.
        m_pushOn = me.value("device"_L1).toObject().value("push"_L1).toBool(false);
        const QJsonValue weekly = me.value("weekly"_L1);
        // Three states: on, off, or not a boolean in the answer. In the last case rebuild() leaves
        // the settings section out.
        m_weekly = weekly.isBool() ? std::optional<bool>(weekly.toBool()) : std::nullopt;
        rebuild();
        Q_EMIT loaded();
        // The app asked for at construction is opened once, after the first load that succeeds.
        // The flag is set even when the id is not in the list, so a project that appears later
        // does not pull the user into its page.
        if (m_app && !m_initialDone && !m_app->isEmpty()) {
            m_initialDone = true;
            const QString id = *m_app;
            const bool known = std::any_of(m_projects->begin(), m_projects->end(),
                                           [&](const CloudProject &p) { return p.id() == id; });
            if (known)
                openProject(id, QString());
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || self->m_gone)
            co_return;
        // Only the error changes; projects from an earlier load stay in place, and rebuild() shows
        // them under the message.
        m_error = loadErrorText(session->fail(error));
        rebuild();
        Q_EMIT loaded();
    }
}

// Restarting a QTimer begins its period again, so asking for the pace already in force must do
// nothing; repeated state changes would otherwise keep pushing the next load back.
void CloudScreen::poll(milliseconds period)
{
    if (period == m_period && m_poll.isActive())
        return;
    m_period = period;
    m_poll.start(period);
}

// Brings a load forward after news from the feed. While one is already scheduled further calls are
// absorbed, so a burst of events costs a single load.
void CloudScreen::soon()
{
    if (m_soon.isActive())
        return;
    const auto since = milliseconds(m_lastLoad.msecsTo(now()));
    m_soon.start(soonWait(since, m_timing.spacing, m_timing.soonest));
}

// Safe to call repeatedly: it returns if the feed is already wanted, has ended for good, or the
// screen is not in view.
void CloudScreen::startLive()
{
    if (m_gone || m_feed || liveDead() || !visibleNow())
        return;
    // Set before the lease asks for the feed, because onState() ignores states while this is
    // false.
    m_feed = true;
    m_liveState = u"connecting"_s;
    m_lease.need(CloudNeed::screen());  // a new feed clears the board; the watcher's may run already
    // A feed already running for the watcher may have no state change left to announce, so its
    // present state is read and handled as if it had just arrived.
    const QString state = m_session->liveState();
    if (state != u"off"_s && state != u"connecting"_s)
        onState(state);
    refreshLive();
}

// Gives up this screen's need for the feed and returns to the ordinary polling pace; the periodic
// loads themselves go on. m_feed is cleared first, so states reported during the stop are ignored.
void CloudScreen::stopLive()
{
    m_feed = false;
    m_lease.need(CloudNeed::loads());  // the watcher may keep the feed
    if (!liveDead())
        m_liveState = u"off"_s;
    poll(m_timing.poll);
    refreshLive();
}

void CloudScreen::onState(const QString &state)
{
    // "off" is our own stop; "connecting" the start we already showed.
    if (m_gone || !m_feed || state == u"off"_s || state == u"connecting"_s)
        return;
    m_liveState = state;
    // An open feed moves polling to its live period. Any other state handled here, such as a lost
    // connection, goes back to the ordinary one.
    if (state == u"open"_s) {
        m_everOpen = true;
        poll(m_timing.livePoll);
    } else {
        poll(m_timing.poll);
    }
    if (liveDead())
        m_feed = false;  // the feed ended for good
    refreshLive();
}

void CloudScreen::onNotice(const LiveNotice &notice)
{
    if (m_gone)
        return;
    const AlertText text = noticeText(notice);
    // Stays empty when the notice names no app, so its banner leads nowhere. Otherwise it holds a
    // guarded pointer, since the banner can still be tapped after the screen has closed.
    std::function<void()> tap;
    if (!notice.app().isEmpty()) {
        QPointer<CloudScreen> self(this);
        tap = [self, id = notice.app(), host = notice.host()] {
            if (self)
                self->openProject(id, host);
        };
    }
    const QColor dot = QColor::fromRgba(noticeColor(notice));
    const QColor source = QColor::fromRgba(Signal::blue);
    if (Messenger *m = Messenger::root())
        showInAppBanner(m, text.title, text.body, dot, source, std::move(tap));
    else
        showInAppBanner(window(), text.title, text.body, dot, source, std::move(tap));
    soon();
}

// A visible live card sets the pace, and its refreshed signal updates the rates. When it is hidden
// that signal cannot be counted on, so the rates are updated here directly.
void CloudScreen::onBoard(bool attackAdded)
{
    if (m_gone)
        return;
    if (attackAdded)
        soon();
    if (m_live && m_live->isVisible())
        m_live->boardChanged();  // the rates follow when it refreshes
    else
        refreshRates();
}

void CloudScreen::refreshRates()
{
    for (ProjectCard *card : std::as_const(m_cards))
        card->setLiveRate(rateFor(card->project().id()));
}

// No value unless the feed is open and the live card is shown: an average over a board that has
// stopped receiving would pass for a current rate.
std::optional<double> CloudScreen::rateFor(const QString &id) const
{
    if (!liveCardShown() || m_liveState != u"open"_s)
        return std::nullopt;
    const QList<qint64> history = m_session->board().history(id);
    return LiveBoard::average(std::deque<qint64>(history.begin(), history.end()));
}

// m_everOpen keeps the card in place while a feed that once worked reconnects. Before the first
// opening only "busy" shows it, so a plain "connecting" does not make it flash up.
bool CloudScreen::liveCardShown() const
{
    return !liveDead() && (m_everOpen || m_liveState == u"busy"_s) && m_projects && !m_projects->isEmpty();
}

// Stops this screen's feed while the project page is on top and resumes it, with a fresh load,
// when that page is destroyed.
void CloudScreen::openProject(const QString &id, const QString &fallbackHost)
{
    if (m_gone)
        return;
    m_inApp = true;
    stopLive();
    QPointer<CloudScreen> self(this);
    Navigator *nav = Navigator::root();
    if (!nav) {
        m_inApp = false;
        return;
    }
    // The project screen pushes itself; we hear of its end through the navigator.
    const int depth = nav->depth();
    openCloudProject(this, m_session, m_pairing, m_store, id, hostOf(id, fallbackHost));
    // The depth has not grown, so no page was pushed and there is no end to wait for; top() would
    // be some other page.
    if (nav->depth() <= depth) {
        m_inApp = false;
        return;
    }
    // Popped pages go with deleteLater: the end of the page is its destruction.
    connect(nav->top(), &QObject::destroyed, this, [this] {
        // Cleared before startLive(), which refuses to run while a page counts as open.
        m_inApp = false;
        if (!m_gone) {
            load();
            startLive();
        }
    });
}

// The loaded project's own address wins; the fallback, such as the host carried by a notice,
// serves when the project is unknown or its address cannot be read.
QString CloudScreen::hostOf(const QString &id, const QString &fallback) const
{
    if (m_projects) {
        for (const CloudProject &p : *m_projects) {
            if (p.id() == id) {
                try {
                    return p.host();
                } catch (const AppError &) {
                    break;  // an address of the wrong type names nothing
                }
            }
        }
    }
    return fallback;
}

void CloudScreen::refreshLive()
{
    if (!m_live)
        return;
    const bool show = liveCardShown();
    m_live->setState(m_liveState);
    m_live->setShowHost(m_projects && m_projects->size() > 1);
    // isVisibleTo() tells whether the card itself is hidden, even when the whole window is not on
    // screen; isVisible() would report a change each time the window was hidden. Only a real
    // change pays for a rebuild.
    if (show != m_live->isVisibleTo(m_content)) {
        m_live->setVisible(show);
        rebuild();
    } else if (show) {
        m_live->refresh();
    }
    refreshRates();
}

void CloudScreen::rebuild()
{
    if (m_gone)
        return;
    // Everything but the live card is rebuilt; the card keeps its rows and their glow.
    m_live->setParent(nullptr);
    // The live card has left the layout with its parent, so this loop does not delete it. The
    // others go with deleteLater because a rebuild can run inside a card's own signal: opening a
    // project stops the feed, which may hide the live card and rebuild.
    while (QLayoutItem *item = m_col->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item->layout();
        delete item;
    }
    // These point at widgets now awaiting deletion. They are cleared so that refreshRates() or a
    // late setWeekly() does not touch the old ones.
    m_cards.clear();
    m_errorText = nullptr;
    m_emptyText = nullptr;
    m_progress = nullptr;
    m_totals = nullptr;
    m_weeklyRow = nullptr;
    m_live->setParent(m_content);

    auto *name = new Text(m_pairing.name(), text(TextRole::BodySmall).withColor(Role::Muted), m_content);
    m_col->addWidget(name);
    if (m_error) {
        m_errorText = new Text(*m_error, text(TextRole::BodyMedium).withColor(Signal::amber), m_content);
        m_col->addWidget(m_errorText);
    }
    // Only before the first outcome; later loads run without a progress bar, over the content
    // already shown.
    if (!m_projects && !m_error) {
        m_progress = new ProgressBar(m_content);
        m_progress->setValue(std::nullopt);
        m_progress->setAccessibleName(u"Chargement"_s);
        m_col->addWidget(m_progress);
    }
    if (m_projects && m_projects->isEmpty()) {
        m_emptyText = new Text(u"Aucune app pour l’instant. Ajoutez-en une depuis votre espace sur le web."_s,
                               text(TextRole::BodyMedium).withColor(Role::Muted), m_content);
        m_col->addWidget(m_emptyText);
    }
    const bool liveShown = liveCardShown();
    m_live->setState(m_liveState);
    m_live->setShowHost(m_projects && m_projects->size() > 1);
    // Changing a widget's parent hides it, so the card must be shown again explicitly on each
    // rebuild.
    m_live->setVisible(liveShown);
    m_col->addWidget(m_live);

    const bool any = m_projects && !m_projects->isEmpty();
    if (m_overview && m_overview->hasTotals() && any) {
        m_col->addWidget(new Eyebrow(u"30 derniers jours"_s, nullptr, m_content));
        m_totals = new TotalsCard(*m_overview, m_content);
        m_col->addWidget(m_totals);
        m_col->addWidget(new Eyebrow(u"Mes apps"_s, nullptr, m_content));
    }
    if (any) {
        const QList<OverviewApp> apps = m_overview ? m_overview->apps() : QList<OverviewApp>{};
        auto *gridHost = new QWidget(m_content);
        auto *grid = new QGridLayout(gridHost);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(kGap);
        // The same sum as in resizeEvent(), which must agree on when the columns change. A
        // viewport of 700 leaves 668 and gives two columns; 620 leaves 588 and gives one.
        const int available = m_scroll->viewport()->width() - 2 * sideMargin(m_scroll->viewport()->width());
        const int columns = available >= kTwoColumnsFrom ? 2 : 1;
        // Counts cards placed, not projects seen, so a project left out makes no hole. With two
        // columns, the card at i = 3 lands in row 1, column 1.
        int i = 0;
        for (const CloudProject &p : *m_projects) {
            std::optional<OverviewApp> app;
            for (const OverviewApp &a : apps)
                if (a.id() == p.id()) {
                    app = a;
                    break;
                }
            ProjectCard *card = nullptr;
            try {
                card = new ProjectCard(p, app, rateFor(p.id()), gridHost);
            } catch (const AppError &) {
                continue;  // a member of the wrong type: that card is left out, not the page
            }
            connect(card, &ProjectCard::openRequested, this,
                    [this](const QString &id, const QString &host) { openProject(id, host); });
            grid->addWidget(card, i / columns, i % columns);
            m_cards << card;
            ++i;
        }
        for (int c = 0; c < columns; ++c)
            grid->setColumnStretch(c, 1);
        m_col->addWidget(gridHost);
    }
    if (m_weekly) {
        m_col->addWidget(new Eyebrow(u"Réglages"_s, nullptr, m_content));
        m_weeklyRow = new SwitchRow(u"Résumé chaque lundi par e-mail"_s,
                                    u"Les chiffres de la semaine pour chacune de vos apps : attaques arrêtées, santé, quota."_s,
                                    m_content);
        // Set before the signal is connected, so showing the stored value does not send it back to
        // the service.
        m_weeklyRow->setChecked(*m_weekly);
        connect(m_weeklyRow, &SwitchRow::toggled, this, [this](bool on) {
            if (!m_weekly || *m_weekly != on)
                setWeekly(on);
        });
        m_col->addWidget(m_weeklyRow);
    }
    m_col->addStretch(1);
    const int w = m_scroll->viewport()->width();
    const int side = sideMargin(w);
    m_col->setContentsMargins(side, 16, side, 16);
    Q_EMIT rebuilt();
}

// New margins are enough for most resizes; the cards are rebuilt only when the width crosses the
// two-column threshold, for example from 620 to 640.
void CloudScreen::resizeEvent(QResizeEvent *event)
{
    Surface::resizeEvent(event);
    const int w = m_scroll->viewport()->width();
    const int side = sideMargin(w);
    m_col->setContentsMargins(side, 16, side, 16);
    const bool wasTwo = m_lastWidth - 2 * sideMargin(m_lastWidth) >= kTwoColumnsFrom;
    const bool isTwo = w - 2 * side >= kTwoColumnsFrom;
    m_lastWidth = w;
    if (wasTwo != isTwo && m_projects)
        rebuild();
}

void CloudScreen::openMenu()
{
    auto *menu = new PopupMenu(window());
    QAbstractButton *test = menu->addItem(u"Envoyer une alerte de test"_s, [this] { sendTest(); });
    // Reflects the last successful load; a menu already open is not updated here.
    test->setEnabled(m_pushOn);
    m_testEntry = test;
    menu->addItem(u"Retirer cet espace"_s, [this] { askRemove(); }, Icon::Delete, Tint(Signal::red));
    menu->popup(m_bar->findChildren<IconButton *>().value(0, nullptr));
}

QCoro::Task<void> CloudScreen::sendTest()
{
    QPointer<CloudScreen> self(this);
    const std::shared_ptr<CloudSession> session = m_session;
    try {
        co_await session->sendTest();
        if (self && !self->m_gone)
            cloudSnack(self, u"Alerte de test envoyée."_s);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self && !self->m_gone)
            cloudSnack(self, session->fail(error).textOr(u"Envoi impossible."_s));
    }
}

// Takes the new value at once and corrects it afterwards: the service's answer wins if it gives
// one, an empty answer keeps the choice, and a failure restores the opposite value with a message.
QCoro::Task<void> CloudScreen::setWeekly(bool on)
{
    QPointer<CloudScreen> self(this);
    m_weekly = on;
    const std::shared_ptr<CloudSession> session = m_session;
    try {
        const std::optional<bool> result = co_await session->setWeekly(on);
        if (!self || self->m_gone)
            co_return;
        if (result)
            m_weekly = *result;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || self->m_gone)
            co_return;
        m_weekly = !on;
        cloudSnack(self, session->fail(error).textOr(u"Réglage impossible pour l’instant."_s));
    }
    // A load may have rebuilt the page during the wait, so this is the current row, not
    // necessarily the one toggled. Signals are blocked so the correction is not taken for a new
    // choice.
    if (m_weeklyRow && m_weekly && m_weeklyRow->isChecked() != *m_weekly) {
        const QSignalBlocker block(m_weeklyRow);
        m_weeklyRow->setChecked(*m_weekly);
    }
}

void CloudScreen::askRemove()
{
    QPointer<CloudScreen> self(this);
    confirm(window(), u"Retirer cet espace ?"_s,
            u"Cet ordinateur perd l’accès et ne reçoit plus d’alertes. Il faudra un nouveau code pour l’ajouter à nouveau."_s,
            u"Retirer"_s,
            [self](bool yes) {
                if (yes && self)
                    self->removeNow();
            },
            u"Annuler"_s, true);
}

// Unpairs at the service, then removes the stored pairing, then its journal entries. If the store
// fails, it stops there: the alerts are kept and the screen stays open.
QCoro::Task<void> CloudScreen::removeNow()
{
    QPointer<CloudScreen> self(this);
    const std::shared_ptr<CloudSession> session = m_session;
    // The store and the id are taken out of the members before the first wait, so the removal is
    // carried through even if the screen closes meanwhile. The store itself must outlive the call.
    ShieldStore &store = m_store;
    const QString id = m_pairing.id();
    try {
        co_await session->unpair();
    } catch (...) {
        // Telling the service is a courtesy: the pairing goes here whatever it answers.
    }
    try {
        co_await store.remove(id);
    } catch (...) {
        if (self)
            cloudSnack(self, u"Impossible de retirer cet espace de l’application."_s);
        co_return;
    }
    // Its alerts go with it.
    if (AlertJournal *journal = alertJournal())
        journal->forget(id);
    if (self)
        self->closeScreen();
}

void CloudScreen::openJournal()
{
    // The leading :: selects the free function; without it the name would resolve to this method.
    if (m_sessions && shown())
        ::openJournal(m_store, *m_sessions, JournalPairing{m_pairing.id(), m_pairing.label()});
}

void CloudScreen::closeScreen()
{
    if (Navigator *nav = Navigator::root())
        nav->close(this);
}
