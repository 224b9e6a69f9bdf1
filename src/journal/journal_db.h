#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <memory>

#include "journal/journal_entry.h"

// The journal's file: one SQLite database in WAL mode, one writer. Used from one thread only
// (the journal's own); every call may block on the disk. This and its .cpp are the only code
// that talks to SQLite; a build without it has a journal that never opens.

// Why the journal cannot be used.
enum class JournalFaultKind {
    Damaged,     // not a journal, or damaged: moved aside by open(), abandoned by later calls
    Full,        // no room left on the disk
    Unwritable,  // a folder or file that cannot be written (read-only, in the way, refused)
    Absent,      // this build has no SQLite
    Query,       // one request the file could not answer: the journal goes on
};

class JournalFault : public std::exception {
public:
    JournalFault(JournalFaultKind kind, QString detail);
    JournalFaultKind kind() const noexcept { return m_kind; }
    const QString &detail() const noexcept { return m_detail; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    JournalFaultKind m_kind;
    QString m_detail;
    QByteArray m_what;
};

struct JournalLimits {
    qint64 maxEntries = 200'000;
    int maxAgeDays = 90;
};

// One entry to write, and whether the user already saw it as it came.
struct JournalRecord {
    JournalEntry entry;
    bool seen = false;
};

class JournalDb {
public:
    static inline const QString fileName = QStringLiteral("journal.db");

    // Opens the journal of `folder` (made when missing), or starts one. A file that is not a
    // journal or is damaged is moved aside whole, with its -wal and -shm files, as
    // "journal.damaged-<date>-<time>.db" and a new one is started; `movedTo` then receives that
    // name. Throws JournalFault (Full, Unwritable, Absent) when no journal can be used.
    static std::unique_ptr<JournalDb> open(const QString &folder, JournalLimits limits, const QDateTime &now,
                                           QString *movedTo = nullptr);
    // Moves the journal of `folder` aside as open() does (after a fault seen while in use; the
    // JournalDb must be gone first) and gives the name it now has. Throws Unwritable.
    static QString moveAside(const QString &folder, const QDateTime &now);
    // The file's size with its -wal, in bytes.
    static qint64 sizeOnDisk(const QString &folder);
    static bool built();  // false in a build without SQLite

    ~JournalDb();
    JournalDb(const JournalDb &) = delete;
    JournalDb &operator=(const JournalDb &) = delete;

    // Writes `records` in one transaction, giving each entry its id, then drops what is past the
    // limits. Throws JournalFault.
    void write(QList<JournalRecord> &records, const QDateTime &now);
    // Drops entries older than the age limit, then the oldest past the count limit.
    void prune(const QDateTime &now);

    // Entries that pass `query`, newest first, older than the entry `before` (0: from the
    // newest), at most `limit`.
    JournalPage page(const JournalQuery &query, const QDateTime &now, qint64 before, int limit);
    // Entries that pass `query` and are newer than the entry `after`, newest first, at most `limit`.
    QList<JournalEntry> newer(const JournalQuery &query, const QDateTime &now, qint64 after, int limit);
    // Every entry that passes `query`, newest first.
    QList<JournalEntry> all(const JournalQuery &query, const QDateTime &now);
    QList<JournalPairing> pairings() const;

    // Removes the entries of a pairing (removed from the app), and every pairing but `ids`.
    void forget(const QString &pairingId);
    void keepOnly(const QSet<QString> &ids);

    // What the user has not seen yet, and marking it seen.
    JournalAbsence unseen();
    void markSeen(qint64 upTo);

    qint64 count() const;
    QString path() const;

private:
    struct Impl;
    explicit JournalDb(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};
