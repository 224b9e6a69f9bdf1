#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/app_api.h"
#include "cloud/cloud_models.h"
#include "cloud/live_events.h"
#include "sessions/session_registry.h"
#include "store/shield_store.h"
#include "ui/cloud/cloud_overview_cards.h"
#include "ui/cloud/live_card.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/text.h"

class CloudSession;
class LiveCard;
class LiveRow;
class ProjectCard;
class QAbstractButton;
class QVBoxLayout;
class TotalsCard;

namespace Ost {
class ProgressBar;
class ScrollArea;
class SwitchRow;
class Text;
class TopBar;
}  // namespace Ost

// Waits of the overview; tests shorten them.
struct CloudScreenTiming {
    std::chrono::milliseconds poll{std::chrono::seconds(30)};       // while the stream is not open
    std::chrono::milliseconds livePoll{std::chrono::seconds(120)};  // while it is open
    std::chrono::milliseconds spacing{std::chrono::seconds(30)};    // reloads after live attacks
    std::chrono::milliseconds soonest{std::chrono::seconds(2)};
    std::function<QDateTime()> clock;        // the system clock when empty
};

// Where the reload after a live attack falls: `spacing` after the last load started, never
// sooner than `soonest` from now.
std::chrono::milliseconds soonWait(std::chrono::milliseconds sinceLastLoad, std::chrono::milliseconds spacing,
                                   std::chrono::milliseconds soonest);

// The screen of one hosted account: its projects, its 30-day totals, the live card and the
// account settings. It lends its session to the project screens it opens.
class APP_API CloudScreen : public Ost::Surface {
    Q_OBJECT
public:
    // On the pairing's session in `sessions`, whose live feed it shares with the watcher.
    CloudScreen(SessionRegistry &sessions, const Shield &pairing, ShieldStore &store,
                std::optional<QString> app = std::nullopt, CloudScreenTiming timing = {}, QWidget *parent = nullptr);
    // Over a session made by the caller, closed when the screen goes unless someone else
    // still observes it.
    CloudScreen(const Shield &pairing, ShieldStore &store, std::optional<QString> app,
                std::shared_ptr<CloudSession> session, CloudScreenTiming timing = {}, QWidget *parent = nullptr);
    ~CloudScreen() override;

    // Application lifecycle as the platform reports it.
    void lifecycle(Qt::ApplicationState state);

    QCoro::Task<void> load();
    void startLive();
    void stopLive();
    void openProject(const QString &id, const QString &fallbackHost);
    // Menu entries and the settings switch.
    QCoro::Task<void> sendTest();
    QCoro::Task<void> setWeekly(bool on);
    void askRemove();
    // Pushes the journal screen of this account's alerts.
    void openJournal();

    const Shield &pairing() const { return m_pairing; }
    const std::shared_ptr<CloudSession> &session() const { return m_session; }
    const std::optional<QList<CloudProject>> &projects() const { return m_projects; }
    const std::optional<CloudOverview> &overview() const { return m_overview; }
    const std::optional<QString> &error() const { return m_error; }
    bool pushOn() const { return m_pushOn; }
    std::optional<bool> weekly() const { return m_weekly; }
    const QString &liveState() const { return m_liveState; }
    bool liveDead() const;
    bool everOpen() const { return m_everOpen; }
    bool inApp() const { return m_inApp; }
    std::chrono::milliseconds pollPeriod() const { return m_period; }
    bool soonPending() const { return m_soon.isActive(); }
    int loads() const { return m_loads; }
    bool liveCardShown() const;
    // Margins of the page at `width`.
    static int sideMargin(int width);

    // What shows (null when absent).
    Ost::TopBar *topBar() const { return m_bar; }
    // "Journal des alertes" of this account; null for a screen over a session of its own.
    QAbstractButton *journalButton() const { return m_journalButton; }
    Ost::Text *errorText() const { return m_errorText; }
    Ost::Text *emptyText() const { return m_emptyText; }
    Ost::ProgressBar *progress() const { return m_progress; }
    LiveCard *liveCard() const { return m_live; }
    TotalsCard *totals() const { return m_totals; }
    QList<ProjectCard *> cards() const { return m_cards; }
    Ost::SwitchRow *weeklyRow() const { return m_weeklyRow; }
    QWidget *testEntry() const { return m_testEntry; }
    Ost::ScrollArea *scrollArea() const { return m_scroll; }

Q_SIGNALS:
    void loaded();
    void rebuilt();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    CloudScreen(CloudLease lease, SessionRegistry *sessions, const Shield &pairing, ShieldStore &store,
                std::optional<QString> app, CloudScreenTiming timing, QWidget *parent);
    bool shown() const { return !m_gone; }
    bool visibleNow() const;
    QDateTime now() const;
    void poll(std::chrono::milliseconds period);
    void soon();
    void onState(const QString &state);
    void onNotice(const LiveNotice &notice);
    void onBoard(bool attackAdded);
    void rebuild();
    void refreshLive();
    void refreshRates();
    std::optional<double> rateFor(const QString &id) const;
    QString hostOf(const QString &id, const QString &fallback) const;
    void openMenu();
    QCoro::Task<void> removeNow();
    void closeScreen();

    Shield m_pairing;
    ShieldStore &m_store;
    QPointer<SessionRegistry> m_sessions;  // the one the session came from, when it did
    std::optional<QString> m_app;
    CloudLease m_lease;
    std::shared_ptr<CloudSession> m_session;
    CloudScreenTiming m_timing;
    bool m_gone = false;

    std::optional<QList<CloudProject>> m_projects;
    std::optional<CloudOverview> m_overview;
    std::optional<QString> m_error;
    bool m_pushOn = false;
    std::optional<bool> m_weekly;
    QTimer m_poll;
    std::chrono::milliseconds m_period{0};
    QString m_liveState = QStringLiteral("off");
    bool m_feed = false;  // a feed of ours runs
    bool m_everOpen = false;
    bool m_inApp = false;
    bool m_initialDone = false;
    std::optional<Qt::ApplicationState> m_lifecycle;
    QDateTime m_lastLoad = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    QTimer m_soon;
    int m_loads = 0;
    int m_lastWidth = 0;

    Ost::TopBar *m_bar = nullptr;
    QAbstractButton *m_journalButton = nullptr;
    Ost::ScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_col = nullptr;
    QWidget *m_testEntry = nullptr;
    QPointer<Ost::Text> m_errorText;
    QPointer<Ost::Text> m_emptyText;
    QPointer<Ost::ProgressBar> m_progress;
    QPointer<LiveCard> m_live;
    QPointer<TotalsCard> m_totals;
    QList<ProjectCard *> m_cards;
    QPointer<Ost::SwitchRow> m_weeklyRow;
};
