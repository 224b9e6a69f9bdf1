/*
 * Hands alerts and queries from the interface to one thread that alone holds the database. Entries
 * and jobs go into two queues under one mutex; the thread's loop takes both at once, writes the
 * entries, then runs the jobs. Query results come back through a promise that the caller awaits,
 * while state, notices and signals come back as events queued to the journal object, so those
 * members change only on its thread. A fault either costs one statement, replaces the file, or
 * leaves the journal without a database for good; in that last case entries are counted as lost
 * and queries give their fallback.
 */
#include "journal/alert_journal.h"

#include <QDebug>
#include <QDir>
#include <QFuture>
#include <QPromise>
#include <QStandardPaths>

#include <QCoro/QCoroFuture>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "alerts/notifications.h"
#include "journal/journal_wording.h"

using namespace Qt::StringLiterals;

namespace {

// The future is taken by value so that the coroutine's frame owns it while suspended; a reference
// into ask() would dangle once ask() returns.
template<typename T>
QCoro::Task<T> awaitFuture(QFuture<T> future)
{
    co_return co_await future;
}

QCoro::Task<void> awaitVoid(QFuture<void> future) { co_await future; }

QString faultText(JournalFaultKind kind)
{
    // Query can get here although handleFault() stops it early: a fault thrown while opening goes
    // to becomeUnavailable() whatever its kind.
    switch (kind) {
    case JournalFaultKind::Full: return QString::fromUtf16(journalFullText);
    case JournalFaultKind::Absent: return QString::fromUtf16(journalAbsentText);
    case JournalFaultKind::Damaged:
    case JournalFaultKind::Unwritable:
    case JournalFaultKind::Query: return QString::fromUtf16(journalReadOnlyText);
    }
    return QString();
}

AlertJournal *&journalSlot()
{
    static AlertJournal *journal = nullptr;
    return journal;
}

}  // namespace

AlertJournal *alertJournal() { return journalSlot(); }
void setAlertJournal(AlertJournal *journal) { journalSlot() = journal; }

void recordAlert(const AlertReport &report, const QDateTime &time)
{
    if (AlertJournal *journal = alertJournal())
        journal->record(journalEntry(report, time.isValid() ? time : QDateTime::currentDateTimeUtc()));
}

// What both threads share. The mutex guards waiting, jobs, due and stop; usable and lost are
// atomic so that they can be read without it.
struct AlertJournal::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    QList<JournalRecord> waiting;
    std::deque<std::function<void(JournalDb *)>> jobs;
    // When the oldest waiting entry must be written. Set by the entry that finds the queue empty;
    // later ones do not push it back, so a steady stream cannot delay a write forever.
    std::chrono::steady_clock::time_point due;
    bool stop = false;
    // False once no journal can take entries: record() drops them at once.
    std::atomic<bool> usable{true};
    std::atomic<qint64> lost{0};
    // The journal thread's own.
    std::unique_ptr<JournalDb> db;
    bool faultLogged = false;
    std::thread thread;
};

AlertJournal::AlertJournal(QString folder, AlertJournalOptions options, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_options(std::move(options)), m_worker(std::make_unique<Worker>())
{
    // Started in the body, once the folder, the options and the Worker exist, since run() uses
    // them at once.
    m_worker->thread = std::thread([this] { run(); });
}

AlertJournal::~AlertJournal()
{
    {
        const std::lock_guard lock(m_worker->mutex);
        // Set under the lock: otherwise it could fall between the thread's check and its wait, and
        // the wake-up would be missed.
        m_worker->stop = true;
    }
    m_worker->wake.notify_one();
    m_worker->thread.join();
}

QString AlertJournal::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(u"dunmarel"_s);
}

// Called on the caller's thread by queries and on the journal's thread by opening and writing, so
// a clock given in the options must bear both.
QDateTime AlertJournal::now() const
{
    // In UTC: a local time asks the system's zone at every use.
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

qint64 AlertJournal::lost() const { return m_worker->lost.load(); }

QString AlertJournal::takeNotice()
{
    if (m_noticeTaken)
        return QString();
    m_noticeTaken = true;
    return m_notice;
}

void AlertJournal::record(JournalEntry entry)
{
    Worker &w = *m_worker;
    // A shortcut without the lock. An entry that passes just before the flag drops is still
    // counted, by becomeUnavailable() or writeBatch().
    if (!w.usable.load(std::memory_order_relaxed)) {
        ++w.lost;
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(w.mutex);
        if (w.waiting.size() >= m_options.maxWaiting) {
            ++w.lost;
            return;
        }
        // Presence is stored with the entry now, so a window shown or hidden before the batch is
        // written does not change it.
        w.waiting.append({std::move(entry), m_present});
        if (w.waiting.size() == 1) {
            w.due = std::chrono::steady_clock::now() + m_options.batchDelay;
            // The thread is woken only when its wait must change. With a batchSize of 500, the 1st
            // entry starts the delay and the 500th ends it early; those between and after need no
            // wake-up.
            wake = true;
        } else if (w.waiting.size() == m_options.batchSize) {
            wake = true;
        }
    }
    if (wake)
        w.wake.notify_one();
}

void AlertJournal::enqueue(std::function<void(JournalDb *)> job)
{
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->jobs.push_back(std::move(job));
    }
    m_worker->wake.notify_one();
}

void AlertJournal::post(std::function<void()> onUiThread)
{
    // The thread is joined before this object goes, and events posted to an object that goes
    // are dropped with it.
    QMetaObject::invokeMethod(this, std::move(onUiThread), Qt::QueuedConnection);
}

// Queues `work` and returns a task for its result. The promise is finished with the fallback when
// there is no database or the work throws, or the caller would wait forever. It is held by a
// shared_ptr because std::function needs a copyable callable and QPromise can only be moved.
template<typename T>
QCoro::Task<T> AlertJournal::ask(std::function<T(JournalDb &)> work, T fallback)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    enqueue([this, promise, work = std::move(work), fallback = std::move(fallback)](JournalDb *db) {
        T result = fallback;
        if (db) {
            try {
                result = work(*db);
            } catch (const JournalFault &fault) {
                handleFault(fault, nullptr);
            } catch (const std::exception &e) {
                qWarning("alert journal: %s", e.what());
            }
        }
        promise->addResult(std::move(result));
        promise->finish();
    });
    return awaitFuture(std::move(future));
}

QCoro::Task<JournalPage> AlertJournal::page(JournalQuery query, qint64 before, int limit)
{
    // Taken when asked, not when the job runs, so a period in the query is counted from the call.
    const QDateTime at = now();
    return ask<JournalPage>(
        [query = std::move(query), at, before, limit](JournalDb &db) { return db.page(query, at, before, limit); }, {});
}

QCoro::Task<QList<JournalEntry>> AlertJournal::newer(JournalQuery query, qint64 after, int limit)
{
    const QDateTime at = now();
    return ask<QList<JournalEntry>>(
        [query = std::move(query), at, after, limit](JournalDb &db) { return db.newer(query, at, after, limit); },
        {});
}

QCoro::Task<QString> AlertJournal::csv(JournalQuery query)
{
    const QDateTime at = now();
    // Made on the journal's thread: a large export costs the interface nothing.
    return ask<QString>([query = std::move(query), at](JournalDb &db) { return journalCsv(db.all(query, at)); },
                        journalCsv({}));
}

QCoro::Task<QList<JournalPairing>> AlertJournal::pairings()
{
    return ask<QList<JournalPairing>>([](JournalDb &db) { return db.pairings(); }, {});
}

QCoro::Task<JournalAbsence> AlertJournal::unseen()
{
    return ask<JournalAbsence>([](JournalDb &db) { return db.unseen(); }, {});
}

void AlertJournal::markSeen(qint64 upTo)
{
    enqueue([this, upTo](JournalDb *db) {
        if (!db)
            return;
        try {
            db->markSeen(upTo);
        } catch (const JournalFault &fault) {
            // Caught inside the job: an exception that left the thread's function would end the
            // program.
            handleFault(fault, nullptr);
        }
    });
}

void AlertJournal::forget(const QString &pairingId)
{
    enqueue([this, pairingId](JournalDb *db) {
        if (!db)
            return;
        try {
            db->forget(pairingId);
        } catch (const JournalFault &fault) {
            handleFault(fault, nullptr);
        }
    });
}

void AlertJournal::keepOnly(QSet<QString> pairingIds)
{
    enqueue([this, ids = std::move(pairingIds)](JournalDb *db) {
        if (!db)
            return;
        try {
            db->keepOnly(ids);
        } catch (const JournalFault &fault) {
            handleFault(fault, nullptr);
        }
    });
}

QCoro::Task<void> AlertJournal::flush()
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // Jobs run after the entries that waited when they were queued.
    enqueue([promise](JournalDb *) { promise->finish(); });
    return awaitVoid(std::move(future));
}

// ---- The journal's thread

void AlertJournal::run()
{
    Worker &w = *m_worker;
    // Callers may queue entries and jobs meanwhile; they are served once this returns, whether or
    // not it gave a database.
    openFile();
    for (;;) {
        QList<JournalRecord> batch;
        std::deque<std::function<void(JournalDb *)>> jobs;
        bool stopping = false;
        {
            std::unique_lock lock(w.mutex);
            for (;;) {
                // A job ends the batch delay early: the waiting entries are written at once so
                // that the job can see them.
                if (w.stop || !w.jobs.empty())
                    break;
                if (w.waiting.isEmpty()) {
                    w.wake.wait(lock);
                    continue;
                }
                if (w.waiting.size() >= m_options.batchSize || std::chrono::steady_clock::now() >= w.due)
                    break;
                w.wake.wait_until(lock, w.due);
            }
            // Swapped out under the lock and handled after it is released, so record() never waits
            // for a write.
            batch.swap(w.waiting);
            jobs.swap(w.jobs);
            // Stopping needs a round that took nothing. With 3 entries waiting at stop, one round
            // writes them and the next finds both queues empty and leaves.
            stopping = w.stop && batch.isEmpty() && jobs.empty();
        }
        if (stopping)
            break;
        // Entries first: a query sees every entry recorded before it was asked.
        if (!batch.isEmpty())
            writeBatch(batch);
        for (auto &job : jobs)
            job(w.db.get());
    }
    w.db.reset();
}

void AlertJournal::openFile()
{
    Worker &w = *m_worker;
    QString moved;
    try {
        w.db = JournalDb::open(m_folder, m_options.limits, now(), &moved);
    } catch (const JournalFault &fault) {
        becomeUnavailable(fault);
        return;
    }
    post([this, moved] {
        m_state = State::Ready;
        if (!moved.isEmpty()) {
            m_movedTo = moved;
            m_notice = journalMovedText(moved);
            m_noticeTaken = false;
        }
        Q_EMIT stateChanged();
    });
}

void AlertJournal::writeBatch(QList<JournalRecord> &batch)
{
    Worker &w = *m_worker;
    if (!w.db) {
        w.lost += batch.size();
        return;
    }
    try {
        w.db->write(batch, now());
    } catch (const JournalFault &fault) {
        handleFault(fault, &batch);
        // No entriesWritten() from here: handleFault() emits it itself if a new file took the
        // batch.
        return;
    }
    post([this] { Q_EMIT entriesWritten(); });
}

// Runs on the journal's thread. `batch` holds the entries whose write failed, to be written again
// or counted as lost; it is null when a job failed.
void AlertJournal::handleFault(const JournalFault &fault, QList<JournalRecord> *batch)
{
    Worker &w = *m_worker;
    // Only the statement failed, so the database stays open for the next one.
    if (fault.kind() == JournalFaultKind::Query) {
        qWarning().noquote() << u"alert journal: "_s + fault.detail();
        if (batch)
            w.lost += batch->size();
        return;
    }
    // Closed before anything else: the file is about to be moved, or later jobs must find null.
    w.db.reset();
    if (fault.kind() != JournalFaultKind::Damaged) {
        if (batch)
            w.lost += batch->size();
        becomeUnavailable(fault);
        return;
    }
    // Found damaged while in use: moved aside like at opening, and the entries go to a new one.
    qWarning("alert journal: damaged while in use (%s)", qPrintable(fault.detail()));
    try {
        const QString moved = JournalDb::moveAside(m_folder, now());
        w.db = JournalDb::open(m_folder, m_options.limits, now());
        if (batch)
            w.db->write(*batch, now());
        post([this, moved] {
            m_state = State::Ready;
            m_movedTo = moved;
            m_notice = journalMovedText(moved);
            m_noticeTaken = false;
            Q_EMIT stateChanged();
            Q_EMIT entriesWritten();
        });
    } catch (const JournalFault &again) {
        // The new file may have opened and then failed on the write, so there can be a database to
        // close again.
        w.db.reset();
        if (batch)
            w.lost += batch->size();
        becomeUnavailable(again);
    }
}

void AlertJournal::becomeUnavailable(const JournalFault &fault)
{
    Worker &w = *m_worker;
    // Nothing sets this back to true: the journal stays unavailable for the rest of this object's
    // life.
    w.usable = false;
    {
        // What waits now has nowhere to go.
        const std::lock_guard lock(w.mutex);
        w.lost += w.waiting.size();
        w.waiting.clear();
    }
    if (!w.faultLogged) {
        w.faultLogged = true;
        qWarning().noquote() << u"alert journal: running without a journal: "_s + fault.detail();
    }
    // Copied out, because `fault` is gone by the time the posted call runs.
    const JournalFaultKind kind = fault.kind();
    post([this, kind] {
        m_state = State::Unavailable;
        m_fault = kind;
        m_notice = faultText(kind);
        m_noticeTaken = false;
        Q_EMIT stateChanged();
    });
}
