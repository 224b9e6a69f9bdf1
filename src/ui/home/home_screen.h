#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "base/app_api.h"
#include "platform/gui/camera.h"
#include "sessions/pairing_overview.h"
#include "store/shield_store.h"
#include "ui/kit/feedback.h"
#include "ui/kit/text.h"

struct FlowContext;
class AlertJournal;
class CardLoad;
class HomeCard;
class HomeGrid;
class HomeToolbar;
class QuickSwitcher;
class QShortcut;
class QrSheet;
class ScanScreen;
class ScreenshotPortal;
class SecureStoreRecovery;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class SessionRegistry;
class QAbstractButton;
class QStackedLayout;
class QVBoxLayout;

namespace Ost {
class BottomSheet;
class Placeholder;
class ScrollArea;
class TopBar;
}

inline constexpr auto ephemeralNotice =
    u"Aucun coffre sécurisé n’est disponible sur cet ordinateur : vos associations ne seront pas "
    u"conservées après la fermeture.";
inline constexpr auto addTooltip = u"Ajouter un bouclier";
inline constexpr auto damagedListNotice =
    u"Certaines associations enregistrées sont illisibles : elles ont été laissées telles quelles.";
inline constexpr auto storeBackNotice = u"Le coffre sécurisé est de nouveau disponible.";
inline constexpr auto storeBackAction = u"Y enregistrer mes associations";
inline constexpr auto storeMovedSnack = u"Vos associations sont maintenant enregistrées dans le coffre sécurisé.";
inline constexpr auto storeMoveFailedSnack =
    u"Le coffre sécurisé n’a pas pu les recevoir : vos associations restent en mémoire pour cette session.";

// The first screen: the pairings as cards, and the ways of adding one (paste a pairing code,
// read its QR code, or start the demo). Ctrl+V starts the paste flow; F5 reloads the list. A
// picture dropped on the screen (or on its add sheet) is read for a pairing code.
// From toolbarAt pairings on, a line above the cards sums up what the sessions of the run
// know of them (each part filters the list), with a search field and a sort. Ctrl+K, anywhere
// in the window, opens the quick switcher over whatever shows.
class APP_API HomeScreen : public Ost::Surface {
    Q_OBJECT
public:
    // `ephemeralStore`: the pairings live in memory only (no platform store); said once, under
    // the top bar.
    // The cards and the screens opened from here take their sessions from `sessions`.
    HomeScreen(ShieldStore &store, SessionRegistry &sessions, bool ephemeralStore, QWidget *parent = nullptr);
    ~HomeScreen() override;

    enum class Body { Loading, Welcome, Grid };
    Body body() const;
    // The pairings shown, in stored order; nothing before the first successful read.
    const std::optional<QList<Shield>> &shields() const { return m_shields; }

    QAbstractButton *addButton() const { return m_add; }
    // "Journal des alertes": every pairing's alerts.
    QAbstractButton *journalButton() const { return m_journalButton; }
    QAbstractButton *settingsButton() const { return m_settings; }
    // The welcome panel's "Lire le QR code"; null until the panel is built.
    QAbstractButton *qrButton() const { return m_qrButton; }
    QWidget *welcomePanel() const { return m_welcome; }  // null until a list turned out empty
    QWidget *notice() const { return m_notice; }
    // Says that some stored pairings cannot be read; null until a read finds some.
    QWidget *damagedNotice() const { return m_damaged; }
    // What the alert journal says of itself (a damaged file moved aside, a full disk), once;
    // null until it says something.
    QWidget *journalNotice() const { return m_journalNotice; }
    // Offers to move the pairings kept in memory into the secure store once it answers.
    QWidget *storeOffer() const { return m_offer; }
    QAbstractButton *storeOfferButton() const { return m_offerButton; }
    HomeGrid *grid() const { return m_grid; }
    // The cards built now (those in view), in the grid's order.
    QList<HomeCard *> cards() const;
    HomeCard *card(const QString &pairingId) const;
    bool flowRunning() const { return m_flowRunning; }

    // ---- Many pairings
    static constexpr int toolbarAt = 4;
    // The summary line, search and sort; null until the list first had toolbarAt pairings.
    HomeToolbar *toolbar() const { return m_toolbar; }
    // Says that the filter and the search leave nothing.
    QWidget *noMatch() const { return m_noMatch; }
    PairingFilter filter() const { return m_filter; }
    const QString &query() const { return m_query; }
    PairingSort sortOrder() const { return m_sort; }
    void setFilter(PairingFilter filter);
    void setQuery(const QString &query);
    void setSortOrder(PairingSort sort);
    // The pairings the grid shows, in its order.
    QList<Shield> shownOrder() const;
    const PairingOverview &overview() const { return m_overview; }
    // Ctrl+K: the quick switcher over the window; nothing while the list is empty or another
    // overlay is open.
    void openSwitcher();
    QuickSwitcher *switcher() const;

    // Reloads the list (F5 from the root window).
    Q_INVOKABLE void refresh();
    // One reload; ends once the list is shown (or the read failed).
    QCoro::Task<void> reload();

    // The flows; each does nothing while another one runs.
    void startPaste();
    void startPairing(const QString &text);
    void startDemo();
    void openAddSheet();
    // "Lire le QR code" and its ways; each does nothing while a flow runs.
    void openQrSheet();
    void startCapture();
    void startImageFile();
    void startClipboardPicture();
    void startCamera();
    // Reads what a drop or paste brings, when it holds a picture.
    void startDropped(const QMimeData *data);
    // The scan screen while it shows.
    ScanScreen *scanScreen() const;
    // The program's own options (status icon on close, start at login).
    void openSettingsSheet();
    Ost::BottomSheet *sheet() const { return m_sheet; }
    // Moves the pairings kept in memory into the secure store (the offer's button).
    void startStoreMove();

    // The run started in memory: watch for the secure store and offer the move. Not owned.
    void setStoreRecovery(SecureStoreRecovery *recovery);
    // The run's alert journal, once it exists (the screen takes the one there is when built):
    // what it has to say shows under the top bar. Not owned.
    void watchJournal(AlertJournal *journal);
    // Pushes the journal screen of every pairing.
    void openJournal();
    // Pushes the pairing's screen; a hosted space has none yet.
    void open(const Shield &shield);

    // The screen capture to offer (the desktop portal unless told; null: none) and the cameras
    // (this computer's unless told; an empty opener: none).
    void setScreenshotPortal(ScreenshotPortal *portal) { m_portal = portal; m_portalSet = true; }
    void setCameraOpener(CameraOpener opener) { m_cameras = std::move(opener); m_camerasSet = true; }

    // Limit on the pairing answer's head (tests shorten it).
    void setPairingLimit(std::chrono::milliseconds limit) { m_pairingLimit = limit; }

Q_SIGNALS:
    // The list was read and shown.
    void listShown();
    // A flow ended, whatever its outcome.
    void flowFinished();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void buildWelcome();
    void arrange();
    void showToolbar();
    void takeStatuses();
    ScreenshotPortal *portal();
    CameraOpener cameras();
    void applyList(const QList<Shield> &list);
    void showDamaged(bool damaged);
    void showJournalNotice();
    void updateOffer();
    QCoro::Task<void> moveFlow();
    void showSnack(const QString &text);
    FlowContext flowContext();
    QCoro::Task<void> runFlow(QCoro::Task<void> flow);

    ShieldStore &m_store;
    SessionRegistry &m_sessions;
    Ost::TopBar *m_bar = nullptr;
    QAbstractButton *m_add = nullptr;
    QAbstractButton *m_journalButton = nullptr;
    QAbstractButton *m_settings = nullptr;
    QWidget *m_notice = nullptr;
    QWidget *m_damaged = nullptr;
    QWidget *m_journalNotice = nullptr;
    QPointer<AlertJournal> m_journal;
    QWidget *m_offer = nullptr;
    QAbstractButton *m_offerButton = nullptr;
    QPointer<SecureStoreRecovery> m_recovery;
    QVBoxLayout *m_column = nullptr;
    QStackedLayout *m_stack = nullptr;
    Ost::Placeholder *m_spinner = nullptr;
    Ost::ScrollArea *m_welcomeScroll = nullptr;
    QWidget *m_welcome = nullptr;
    Ost::ScrollArea *m_gridScroll = nullptr;
    HomeGrid *m_grid = nullptr;
    QWidget *m_gridPage = nullptr;
    QVBoxLayout *m_gridColumn = nullptr;
    QList<CardLoad *> m_loads;  // per pairing of m_shields, owned
    PairingOverview m_overview;
    PairingFilter m_filter = PairingFilter::All;
    QString m_query;
    PairingSort m_sort = PairingSort::Added;
    HomeToolbar *m_toolbar = nullptr;
    QWidget *m_noMatch = nullptr;
    QSet<QString> m_statusNews;  // pairings whose status changed since the last look
    QTimer m_statusTimer;
    QPointer<QuickSwitcher> m_switcher;
    QPointer<QShortcut> m_switchKey;  // on the window
    QPointer<Ost::BottomSheet> m_sheet;
    QPointer<QObject> m_dropSheet;  // the add sheet, whose drops this screen takes
    QAbstractButton *m_qrButton = nullptr;
    QPointer<QWidget> m_scan;  // a ScanScreen
    ScreenshotPortal *m_portal = nullptr;
    bool m_portalSet = false;
    CameraOpener m_cameras;
    bool m_camerasSet = false;

    std::optional<QList<Shield>> m_shields;
    quint64 m_reloads = 0;  // the latest reload started; older answers are dropped
    bool m_reported = false;
    bool m_flowRunning = false;
    std::chrono::milliseconds m_pairingLimit = std::chrono::seconds(15);
};
