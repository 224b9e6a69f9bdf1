#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "base/app_api.h"
#include "sessions/session_registry.h"
#include "shield/poll.h"
#include "shield/shield_controls.h"
#include "shield/shield_models.h"
#include "shield/shield_session.h"
#include "store/shield_store.h"
#include "ui/kit/nav.h"
#include "ui/kit/text.h"

class DeviceAuth;
class QAbstractButton;
class QStackedWidget;
class ShieldApi;
class LiveView;
class RevokedView;

namespace Ost {
class Dot;
class Text;
}

// ---- Pure rules of the screen

// Which frame a build uses: the wide layout with its side panel, or the narrow one with a
// navigation rail (from 600 px) or a bottom bar (below 600 px). A revoked pairing gets the
// narrow frame without any navigation.
struct ShieldLayoutChoice {
    bool wide = false;
    bool rail = false;
    bool bottomBar = false;
    bool operator==(const ShieldLayoutChoice &) const = default;
};
inline constexpr int shieldWideFrom = 840;
inline constexpr int shieldRailFrom = 600;
ShieldLayoutChoice shieldLayoutFor(int width, bool revoked);

inline constexpr int shieldTabCount = 5;   // summary, map, attackers, live, alerts
inline constexpr int shieldSideCount = 6;  // overview, live, attackers, incidents, admin, alerts
int clampShieldTab(int tab);
// The wide item shown the first time the wide layout is built, from the narrow tab then.
int sideItemForTab(int tab);
// Analytics screen names, by index.
QString tabScreenName(int tab);
QString sideScreenName(int item);

// "démonstration · données fictives", "en direct" or "connexion…".
QString shieldStatusText(bool demo, bool live);

// The narrow tabs and the wide items with their badges and hidden flags.
QList<Ost::NavItem> shieldTabItems();
QList<Ost::NavItem> shieldSideItems(qsizetype eventCount, const std::optional<Overview> &overview,
                                    const std::optional<ShieldControls> &controls);

// ---- The screen

// Said when a notification asks to decide an approval that is no longer waiting.
inline constexpr auto noApprovalToDecide = u"Cette demande de validation n’est plus en attente.";

struct ShieldScreenTiming {
    // Stream reconnect after an end or error.
    std::chrono::milliseconds retry{ShieldSessionPolicy::defaultRetry};
    std::chrono::milliseconds side{10000};   // side panel figures
    std::chrono::milliseconds poll{5000};    // every view's loader
    // For a session of the screen's own; the registry's sessions batch and date by its options.
    std::chrono::milliseconds batch{16};     // live events coalesced into one update (a frame)
    std::function<QDateTime()> clock;        // now, for pulses; the system clock when empty
};

// The dashboard of one paired shield: one live stream, periodically reloaded views, and the
// revoked state once the shield answered 401.
class APP_API ShieldScreen : public Ost::Surface {
    Q_OBJECT
public:
    // On the pairing's session in `sessions` (shared with its watcher), which the screen asks
    // for its 5-second retry, the shield's recent events and the feed while it is open.
    ShieldScreen(SessionRegistry &sessions, Shield shield, ShieldStore &store, int initialTab = 0,
                 ShieldScreenTiming timing = {}, QWidget *parent = nullptr);
    // Over a client of the caller's, in a session of the screen's own.
    ShieldScreen(Shield shield, ShieldStore &store, int initialTab, std::shared_ptr<ShieldApi> api,
                 ShieldScreenTiming timing = {}, QWidget *parent = nullptr);
    // Over a session made by the caller, which brings its own retry, batch and clock; the screen
    // follows its stream and closes it when it goes, unless someone else still observes it.
    ShieldScreen(std::shared_ptr<ShieldSession> session, ShieldStore &store, int initialTab,
                 ShieldScreenTiming timing = {}, QWidget *parent = nullptr);
    ~ShieldScreen() override;

    // The error sink of every view (the session's): a 401 marks the pairing revoked, the rest
    // is the views' own.
    void fail(std::exception_ptr error);
    Poll::ErrorSink errorSink();

    // Narrow tab and wide item selection (reported to usage analytics).
    void select(int index);
    void selectSide(int index);
    // Ctrl+1, Ctrl+2 …: the position-th (from 0) visible side item, or narrow tab.
    void selectShown(int position);
    // Side panel figures; only while the wide layout shows and the pairing is not revoked.
    void loadSide();
    // Every loaded view of the screen and the side panel load again (the session asked it).
    void reloadViews();
    // From a notification's "Valider" or "Refuser": shows the approvals, then runs the approve
    // flow (question, device confirmation) or the reject flow (question) of the waiting
    // approval whose id starts with `approvalRef`; a snack bar when none does.
    void requestDecision(const QString &approvalRef, bool approve);
    // The device authentication the approvals ask; null (the default) is the platform's own.
    // Views made after the call use it.
    void setDeviceAuth(DeviceAuth *auth) { m_auth = auth; }

    const Shield &shield() const { return m_shield; }
    const std::shared_ptr<ShieldSession> &session() const { return m_session; }
    int tab() const { return m_tab; }
    std::optional<int> sideTab() const { return m_sideTab; }
    int shownSideItem() const { return m_shownSide; }
    bool wide() const { return m_wide; }
    bool revoked() const { return m_session->revoked(); }
    bool live() const { return m_session->live(); }
    bool retryPending() const { return m_session->retryPending(); }
    int connects() const { return m_session->connects(); }  // streams opened so far
    ShieldLayoutChoice layoutChoice() const { return m_choice; }
    QString statusText() const;
    const QList<ShieldEvent> &events() const { return m_session->events(); }
    std::shared_ptr<PulseList> pulses() const { return m_session->pulses(); }
    // Rebuilds so far; live events cost at most one per batch.
    int rebuilds() const { return m_rebuilds; }
    const std::optional<Overview> &sideOverview() const { return m_sideOverview; }
    const std::optional<ShieldControls> &sideControls() const { return m_sideControls; }

    // What the current frame holds (null when another frame shows).
    Ost::NavGroup *rail() const { return m_rail; }
    Ost::NavGroup *bottomBar() const { return m_bar; }
    Ost::NavGroup *sideNav() const { return m_sideNav; }
    QWidget *currentView() const;
    RevokedView *revokedView() const;
    Ost::Text *title() const { return m_titleText; }
    // "Journal des alertes" of this pairing, in the header of the frame that shows; null when
    // revoked, and for a screen over a session of its own (it has no registry to open from).
    QAbstractButton *journalButton() const;
    // Pushes the journal screen of this pairing's alerts.
    void openJournal();

Q_SIGNALS:
    // The state was applied to the widgets.
    void rebuilt();
    // "Mes boucliers", the back arrow or the removal of a revoked pairing.
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    enum class Frame { None, Narrow, Wide, Revoked };

    ShieldScreen(ShieldLease lease, ShieldStore &store, int initialTab, ShieldScreenTiming timing, QWidget *parent);

    bool gone() const { return m_closing; }
    void applyLayout();
    void scheduleRebuild();
    void rebuild();
    void buildNarrow(bool revoked);
    void buildWide();
    QWidget *makeSideView(int item);
    QWidget *statusRow(QPointer<Ost::Dot> &dot, QPointer<Ost::Text> &text, QWidget *parent, bool compact = false);
    void closeScreen();
    QWidget *makeAlertsView();
    QAbstractButton *makeJournalButton(QWidget *parent);
    QCoro::Task<void> decideNow(QString ref, bool approve);

    void eventsAdded(qsizetype count);
    void revokedNow();
    QCoro::Task<void> loadSideNow();

    Shield m_shield;
    ShieldStore &m_store;
    QPointer<SessionRegistry> m_sessions;  // the one the session came from, when it did
    ShieldLease m_lease;
    std::shared_ptr<ShieldSession> m_session;
    ShieldScreenTiming m_timing;

    int m_tab = 0;
    std::optional<int> m_sideTab;
    int m_shownSide = -1;
    std::optional<Overview> m_sideOverview;
    std::optional<ShieldControls> m_sideControls;
    bool m_wide = false;
    bool m_closing = false;
    QList<ShieldEvent> m_shownEvents;  // the feed as of the last batch
    qsizetype m_added = 0;  // events at the front of it that the live lists have not seen
    int m_rebuilds = 0;
    DeviceAuth *m_auth = nullptr;

    QTimer m_sideTimer;
    QTimer m_rebuildTimer;

    Frame m_frameKind = Frame::None;
    ShieldLayoutChoice m_choice;
    QPointer<QWidget> m_frame;
    // Narrow frame
    QPointer<QStackedWidget> m_tabs;
    QPointer<Ost::NavGroup> m_rail;
    QPointer<QWidget> m_railDivider;
    QPointer<Ost::NavGroup> m_bar;
    QPointer<LiveView> m_narrowLive;
    QPointer<RevokedView> m_revokedView;
    QPointer<Ost::Dot> m_barDot;
    QPointer<Ost::Text> m_barStatus;
    // Wide frame
    QPointer<Ost::NavGroup> m_sideNav;
    QPointer<Ost::Text> m_titleText;
    QPointer<QWidget> m_viewHost;
    QPointer<QWidget> m_sideView;
    QPointer<LiveView> m_wideLive;
    QPointer<QWidget> m_modeBadge;
    QPointer<Ost::Dot> m_sideDot;
    QPointer<Ost::Text> m_sideStatus;
    QPointer<Ost::Text> m_sideSince;
    QPointer<QAbstractButton> m_journalButton;
};
