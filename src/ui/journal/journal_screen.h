#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

#include "base/app_api.h"
#include "journal/alert_journal.h"
#include "journal/journal_entry.h"
#include "ui/journal/journal_rows.h"
#include "ui/kit/text.h"

class SessionRegistry;
class ShieldStore;

namespace Ost {
class Chip;
class IconButton;
class Placeholder;
class ScrollArea;
class SegmentedButton;
class TextField;
class TopBar;
}  // namespace Ost

// Where an entry goes when it is opened: where its notification would have gone.
using JournalOpener = std::function<void(const JournalEntry &entry)>;

// "Journal des alertes": every alert the gate saw, newest first, for all pairings or one, with a
// search field (words of the title, body or address, case and accents aside), filters by
// pairing, kind and period, and the export of what is shown as CSV. Rows are painted; more
// are read from the journal as the list is scrolled.
class APP_API JournalScreen : public Ost::Surface {
    Q_OBJECT
public:
    // `only`: the pairing the screen is opened for (from its shield or cloud screen); the
    // pairing filter is then fixed.
    JournalScreen(AlertJournal &journal, ShieldStore &store, SessionRegistry &sessions,
                  std::optional<JournalPairing> only = {}, QWidget *parent = nullptr);
    ~JournalScreen() override;

    // What opening an entry does; openJournalEntry by default.
    void setOpener(JournalOpener opener) { m_opener = std::move(opener); }

    void setSearch(const QString &text);
    void setKind(std::optional<JournalKind> kind);
    void setPeriod(JournalPeriod period);
    // Empty: every pairing (ignored when the screen is for one pairing).
    void setPairing(const QString &pairingId);
    // The filters and words in force.
    const JournalQuery &query() const { return m_query; }
    // Saves the entries shown (all that pass the filters, not only those read so far) as CSV.
    void exportCsv();
    void openEntry(int row);

    // A read of the first page for the filters in force has not answered yet.
    bool searching() const { return m_searching; }
    bool exporting() const { return m_exporting; }
    bool more() const { return m_more; }
    QList<JournalPairing> knownPairings() const { return m_pairings; }

    JournalRows *rows() const { return m_rows; }
    Ost::TextField *searchField() const { return m_search; }
    Ost::SegmentedButton *periodControl() const { return m_period; }
    QList<Ost::Chip *> kindChips() const { return m_kindChips; }
    Ost::Chip *pairingChip() const { return m_pairingChip; }  // null for one pairing
    Ost::IconButton *exportButton() const { return m_export; }
    Ost::Text *emptyText() const { return m_empty; }
    Ost::Text *noticeText() const { return m_notice; }
    Ost::TopBar *topBar() const { return m_bar; }
    QWidget *filters() const { return m_filters; }

Q_SIGNALS:
    // The rows shown changed (a page read, a filter applied, new entries on top).
    void rowsShown();
    void exported();

private:
    void reload();
    QCoro::Task<> readFirst(int serial, JournalQuery query);
    QCoro::Task<> readMore(int serial, JournalQuery query, qint64 before);
    QCoro::Task<> readNewer(int serial, JournalQuery query, qint64 after);
    QCoro::Task<> readPairings();
    QCoro::Task<> exportTask(JournalQuery query);
    void showState();
    void pickPairing();
    void updatePairingChip();

    QPointer<AlertJournal> m_journal;
    ShieldStore &m_store;
    SessionRegistry &m_sessions;
    std::optional<JournalPairing> m_only;
    JournalOpener m_opener;
    JournalQuery m_query;
    QList<JournalPairing> m_pairings;
    int m_serial = 0;
    bool m_searching = false;
    bool m_readingMore = false;
    bool m_readingNewer = false;
    bool m_newerAgain = false;
    bool m_more = false;
    bool m_exporting = false;

    Ost::TopBar *m_bar;
    Ost::IconButton *m_export;
    Ost::ScrollArea *m_scroll;
    QWidget *m_filters;
    Ost::TextField *m_search;
    Ost::SegmentedButton *m_period;
    QList<Ost::Chip *> m_kindChips;
    Ost::Chip *m_pairingChip = nullptr;
    Ost::Text *m_notice;
    Ost::Placeholder *m_progress;
    JournalRows *m_rows;
    Ost::Text *m_empty;
};

// Opens `entry` where its notification would have gone: its pairing's screen on the attackers
// tab (a cloud account on the entry's project), and for an approval the approval flow with its
// device confirmation. A pairing removed meanwhile says so.
QCoro::Task<void> openJournalEntry(JournalEntry entry, ShieldStore &store, SessionRegistry &sessions);

// Pushes the journal screen of the run's journal over the root navigator, for every pairing or
// only `only`; says so in a snack bar when the run has no journal.
void openJournal(ShieldStore &store, SessionRegistry &sessions, std::optional<JournalPairing> only = {});

// "Pendant votre absence": when the window shows again after it was hidden, or the quiet hours
// end, one banner sums up what arrived unseen ("12 alertes pendant votre absence, dont 2
// validations en attente") and opens the journal. Those entries are then seen. Nothing is shown
// (nor marked) while the window does not show or nothing is unseen. Gives whether it showed.
QCoro::Task<bool> announceAbsence(AlertJournal *journal, ShieldStore &store, SessionRegistry &sessions);

// The window's side of it, for the run's journal: shown (after it was hidden or closed to the
// status icon, or when the quiet hours end) marks the user present and sums up what arrived;
// hidden marks them away.
void journalWindowShown(ShieldStore &store, SessionRegistry &sessions);
void journalWindowHidden();
