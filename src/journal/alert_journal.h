#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "base/app_api.h"
#include "journal/journal_db.h"
#include "journal/journal_entry.h"

// Timings and seams of the journal; tests shorten the delay and bring their clock.
struct AlertJournalOptions {
    JournalLimits limits;
    // An entry waits at most this long before it is written, or until this many wait.
    std::chrono::milliseconds batchDelay{1000};
    int batchSize = 500;
    // Entries kept in memory while the file is slow or still opening; past it they are lost.
    int maxWaiting = 100'000;
    std::function<QDateTime()> clock;  // now; the system clock when unset
};

// Every alert the gate saw, with what became of it, kept in the user's data folder.
//
// The file is opened, written and read on the journal's own thread: nothing here waits for the
// disk. record() only queues the entry; queued entries are written together, at most
// batchDelay later. Queries run on that thread too, after every entry recorded before them.
//
// A file that is damaged is moved aside whole and a new one started; a full disk or a folder
// that cannot be written leaves the app without a journal (state Unavailable), and notice()
// says so.
class APP_API AlertJournal : public QObject {
    Q_OBJECT
public:
    enum class State { Opening, Ready, Unavailable };

    // Starts opening the journal in `folder` and returns at once.
    explicit AlertJournal(QString folder, AlertJournalOptions options = {}, QObject *parent = nullptr);
    // Writes what waits, then closes the file.
    ~AlertJournal() override;

    // $XDG_DATA_HOME/dunmarel.
    static QString defaultFolder();

    // Queues one entry. Cheap: a lock and an append; never blocks on the disk.
    void record(JournalEntry entry);
    // Removes every entry of a pairing removed from the app.
    void forget(const QString &pairingId);
    // Removes the entries of every pairing but these (the stored pairings, at start).
    void keepOnly(QSet<QString> pairingIds);

    // While the user is present (the window shows), entries recorded are seen as they come,
    // but for those the quiet hours held back.
    void setPresent(bool present) { m_present = present; }
    bool present() const { return m_present; }

    // Entries that pass `query`, newest first, older than the entry `before` (0: the newest).
    QCoro::Task<JournalPage> page(JournalQuery query, qint64 before = 0, int limit = 100);
    // Entries that pass `query` and are newer than the entry `after`, newest first.
    QCoro::Task<QList<JournalEntry>> newer(JournalQuery query, qint64 after, int limit = 500);
    // Every entry that passes `query`, as CSV (journalCsv).
    QCoro::Task<QString> csv(JournalQuery query);
    // The pairings that have entries, by label.
    QCoro::Task<QList<JournalPairing>> pairings();
    // What the user has not seen yet; markSeen then marks it seen, up to the entry `upTo`.
    QCoro::Task<JournalAbsence> unseen();
    void markSeen(qint64 upTo = std::numeric_limits<qint64>::max());
    // Returns once every entry recorded so far is written (or lost for want of a journal).
    QCoro::Task<void> flush();

    State state() const { return m_state; }
    std::optional<JournalFaultKind> fault() const { return m_fault; }
    // What the app says about its journal now: moved aside, full disk, unwritable folder, none
    // in this build; empty while all is well.
    QString notice() const { return m_notice; }
    // The same, once: later calls give "" until something else happens.
    QString takeNotice();
    // The name a damaged file was given when it was moved aside, empty when none was.
    QString movedTo() const { return m_movedTo; }
    QString folder() const { return m_folder; }
    // Entries lost because no journal could take them.
    qint64 lost() const;

Q_SIGNALS:
    void stateChanged();
    // Entries recorded earlier are now on disk.
    void entriesWritten();

private:
    struct Worker;
    template<typename T>
    QCoro::Task<T> ask(std::function<T(JournalDb &)> work, T fallback);
    void enqueue(std::function<void(JournalDb *)> job);
    QDateTime now() const;
    void run();
    void openFile();
    void writeBatch(QList<JournalRecord> &batch);
    void handleFault(const JournalFault &fault, QList<JournalRecord> *batch);
    void becomeUnavailable(const JournalFault &fault);
    void post(std::function<void()> onUiThread);

    QString m_folder;
    AlertJournalOptions m_options;
    std::unique_ptr<Worker> m_worker;
    bool m_present = false;
    State m_state = State::Opening;
    std::optional<JournalFaultKind> m_fault;
    QString m_notice;
    bool m_noticeTaken = false;
    QString m_movedTo;
};

// The run's journal, set by the shell once the first frame is out; null before (and in tests
// that do not set one).
AlertJournal *alertJournal();
void setAlertJournal(AlertJournal *journal);

struct AlertReport;
// One alert the routes handled (Push::alertHandled: every alert a watch's gate saw, held back
// or not, and each push opened), into the run's journal; nothing without one. `time`: now when
// not given.
void recordAlert(const AlertReport &report, const QDateTime &time = {});
