#include "journal/journal_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <limits>

#ifdef DUNMAREL_HAVE_SQLITE
#include <sqlite3.h>
#endif
#ifdef Q_OS_WIN
#include <winerror.h>
#endif

using namespace Qt::StringLiterals;

JournalFault::JournalFault(JournalFaultKind kind, QString detail)
    : m_kind(kind), m_detail(std::move(detail)), m_what(m_detail.toUtf8())
{
}

namespace {

const QStringList sideFiles{u""_s, u"-wal"_s, u"-shm"_s, u"-journal"_s};

}  // namespace

QString JournalDb::moveAside(const QString &folder, const QDateTime &now)
{
    const QDir dir(folder);
    const QString stamp = now.toLocalTime().toString(u"yyyyMMdd-HHmmss"_s);
    QString name;
    for (int n = 1;; ++n) {
        name = u"journal.damaged-"_s + stamp + (n > 1 ? u'-' + QString::number(n) : QString()) + u".db"_s;
        bool taken = false;
        for (const QString &side : sideFiles)
            taken = taken || QFileInfo::exists(dir.filePath(name + side));
        if (!taken)
            break;
    }
    // The database first: once it is gone, a -wal left behind could not be replayed into a new
    // file by mistake, since a new file never reads a -wal it did not write.
    for (const QString &side : sideFiles) {
        const QString from = dir.filePath(fileName + side);
        if (!QFileInfo::exists(from))
            continue;
        if (!QFile::rename(from, dir.filePath(name + side)))
            throw JournalFault(JournalFaultKind::Unwritable, u"cannot move "_s + from + u" aside"_s);
    }
    return name;
}

qint64 JournalDb::sizeOnDisk(const QString &folder)
{
    const QDir dir(folder);
    return QFileInfo(dir.filePath(fileName)).size() + QFileInfo(dir.filePath(fileName + u"-wal"_s)).size();
}

#ifndef DUNMAREL_HAVE_SQLITE

// ---- A build without SQLite: no journal.

struct JournalDb::Impl {};

bool JournalDb::built() { return false; }

std::unique_ptr<JournalDb> JournalDb::open(const QString &, JournalLimits, const QDateTime &, QString *)
{
    throw JournalFault(JournalFaultKind::Absent, u"built without SQLite"_s);
}

JournalDb::JournalDb(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
JournalDb::~JournalDb() = default;
void JournalDb::write(QList<JournalRecord> &, const QDateTime &) {}
void JournalDb::prune(const QDateTime &) {}
JournalPage JournalDb::page(const JournalQuery &, const QDateTime &, qint64, int) { return {}; }
QList<JournalEntry> JournalDb::newer(const JournalQuery &, const QDateTime &, qint64, int) { return {}; }
QList<JournalEntry> JournalDb::all(const JournalQuery &, const QDateTime &) { return {}; }
QList<JournalPairing> JournalDb::pairings() const { return {}; }
void JournalDb::forget(const QString &) {}
void JournalDb::keepOnly(const QSet<QString> &) {}
JournalAbsence JournalDb::unseen() { return {}; }
void JournalDb::markSeen(qint64) {}
qint64 JournalDb::count() const { return 0; }
QString JournalDb::path() const { return QString(); }

#else

namespace {

// "DJRN": tells our file from any other SQLite database.
constexpr int applicationId = 0x444A524E;
constexpr int schemaVersion = 1;

// An entry's id is its time in milliseconds shifted left by 20 bits, plus a sequence within the
// millisecond: the primary key's order is the time order, so the newest first, a period and a
// page boundary are all ranges of the key, and the search index returns its rows in that order.
constexpr int seqBits = 20;
constexpr qint64 seqMask = (qint64(1) << seqBits) - 1;
constexpr qint64 maxMs = (qint64(1) << 42) - 1;  // year 2109

qint64 idFloor(qint64 ms) { return std::clamp<qint64>(ms, 0, maxMs) << seqBits; }

const char *const schema = R"sql(
CREATE TABLE pairings(no INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, label TEXT NOT NULL);
CREATE TABLE entries(
  id INTEGER PRIMARY KEY,
  pairing INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  rank INTEGER NOT NULL,
  outcome INTEGER NOT NULL,
  summary INTEGER NOT NULL,
  seen INTEGER NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  address TEXT NOT NULL,
  reference TEXT NOT NULL,
  project TEXT NOT NULL,
  seek TEXT NOT NULL,
  tags TEXT NOT NULL);
CREATE INDEX entries_unseen ON entries(id) WHERE seen = 0;
CREATE VIRTUAL TABLE search USING fts5(title, body, seek, tags, content='entries', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2', columnsize=0);
INSERT INTO search(search, rank) VALUES ('automerge', 16);
CREATE TRIGGER entries_in AFTER INSERT ON entries BEGIN
  INSERT INTO search(rowid, title, body, seek, tags) VALUES (new.id, new.title, new.body, new.seek, new.tags);
END;
CREATE TRIGGER entries_out AFTER DELETE ON entries BEGIN
  INSERT INTO search(search, rowid, title, body, seek, tags)
    VALUES ('delete', old.id, old.title, old.body, old.seek, old.tags);
END;
)sql";

const char *const entryColumns = "e.id, e.pairing, e.kind, e.rank, e.outcome, e.summary, e.title, e.body, e.address, "
                                 "e.reference, e.project";

// SQLite's file layer gives errno on POSIX and GetLastError() on Windows.
bool diskFull(int systemError)
{
#ifdef Q_OS_WIN
    return systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL;
#else
    return systemError == ENOSPC || systemError == EDQUOT;
#endif
}

JournalFaultKind kindOf(int rc, int systemErrno)
{
    if (diskFull(systemErrno))
        return JournalFaultKind::Full;
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return JournalFaultKind::Damaged;
    case SQLITE_FULL:
        return JournalFaultKind::Full;
    case SQLITE_ERROR:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
        return JournalFaultKind::Query;
    default:
        return JournalFaultKind::Unwritable;
    }
}

[[noreturn]] void fail(sqlite3 *db, int rc, const char *what)
{
    const int err = db ? sqlite3_system_errno(db) : 0;
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    throw JournalFault(kindOf(rc, err), QString::fromLatin1(what) + u": "_s + message);
}

// A prepared statement, reset when it goes out of use.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3 *db, const QByteArray &sql, bool persistent = false) : m_db(db)
    {
        const int rc = sqlite3_prepare_v3(db, sql.constData(), int(sql.size()),
                                          persistent ? SQLITE_PREPARE_PERSISTENT : 0, &m_stmt, nullptr);
        if (rc != SQLITE_OK)
            fail(db, rc, "prepare");
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(Statement &&o) noexcept : m_db(o.m_db), m_stmt(std::exchange(o.m_stmt, nullptr)) {}
    Statement &operator=(Statement &&o) noexcept
    {
        std::swap(m_db, o.m_db);
        std::swap(m_stmt, o.m_stmt);
        return *this;
    }

    void bind(int i, qint64 v) { check(sqlite3_bind_int64(m_stmt, i, v)); }
    void bind(int i, const QString &v)
    {
        const QByteArray utf8 = v.toUtf8();
        check(sqlite3_bind_text(m_stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
    }
    // True while there is a row.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        sqlite3_reset(m_stmt);
        fail(m_db, rc, "step");
    }
    void run()
    {
        while (step()) {
        }
        reset();
    }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    qint64 integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    QString text(int col) const
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col)) : QString();
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            fail(m_db, rc, "bind");
    }
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};

void exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK)
        fail(db, rc, "exec");
}

qint64 scalar(sqlite3 *db, const char *sql)
{
    Statement s(db, sql);
    return s.step() ? s.integer(0) : 0;
}

QString scalarText(sqlite3 *db, const char *sql)
{
    Statement s(db, sql);
    return s.step() ? s.text(0) : QString();
}

// One typed word as a prefix phrase of the search index: its tokens in order, the last one a
// prefix ("203.0.11" finds 203.0.113.7, "bloq" finds bloquée). Words without a letter or digit
// are no words.
QString phraseOf(const QString &word)
{
    if (std::none_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
        return QString();
    QString quoted = word;
    quoted.replace(u'"', u"\"\""_s);
    return u"{title body seek} : \""_s + quoted + u"\"*"_s;
}

}  // namespace

struct JournalDb::Impl {
    QString folder;
    QString path;
    JournalLimits limits;
    sqlite3 *db = nullptr;
    QHash<QString, qint64> pairingNos;  // pairing id → its number
    QHash<qint64, JournalPairing> pairingsByNo;
    qint64 lastId = 0;
    qint64 count = 0;
    Statement insertEntry;
    Statement insertPairing;
    Statement relabelPairing;

    ~Impl()
    {
        insertEntry = {};
        insertPairing = {};
        relabelPairing = {};
        if (db)
            sqlite3_close_v2(db);
    }

    void begin() { exec(db, "BEGIN IMMEDIATE"); }
    void commit() { exec(db, "COMMIT"); }
    void rollback() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

    // Runs `work` in one write transaction, rolled back when it throws.
    template<typename F>
    void transaction(F &&work)
    {
        begin();
        try {
            work();
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    }

    void loadPairings()
    {
        pairingNos.clear();
        pairingsByNo.clear();
        Statement s(db, "SELECT no, id, label FROM pairings");
        while (s.step()) {
            pairingNos.insert(s.text(1), s.integer(0));
            pairingsByNo.insert(s.integer(0), {s.text(1), s.text(2)});
        }
    }

    qint64 pairingNo(const QString &id, const QString &label)
    {
        if (const auto it = pairingNos.constFind(id); it != pairingNos.cend()) {
            JournalPairing &known = pairingsByNo[*it];
            if (known.label != label) {
                relabelPairing.bind(1, label);
                relabelPairing.bind(2, *it);
                relabelPairing.run();
                known.label = label;
            }
            return *it;
        }
        insertPairing.bind(1, id);
        insertPairing.bind(2, label);
        insertPairing.run();
        const qint64 no = sqlite3_last_insert_rowid(db);
        pairingNos.insert(id, no);
        pairingsByNo.insert(no, {id, label});
        return no;
    }

    qint64 nextId(qint64 ms)
    {
        const qint64 floor = idFloor(ms);
        if (floor > lastId)
            return floor;
        if ((lastId >> seqBits) == (floor >> seqBits) && (lastId & seqMask) < seqMask)
            return lastId + 1;
        // The clock went back: the next free place in that millisecond.
        Statement s(db, "SELECT max(id) FROM entries WHERE id >= ?1 AND id <= ?2");
        s.bind(1, floor);
        s.bind(2, floor | seqMask);
        if (!s.step() || s.isNull(0))
            return floor;
        const qint64 top = s.integer(0);
        return (top & seqMask) < seqMask ? top + 1 : lastId + 1;
    }

    void create()
    {
        transaction([&] {
            exec(db, schema);
            exec(db, ("PRAGMA application_id = " + QByteArray::number(applicationId)).constData());
            exec(db, ("PRAGMA user_version = " + QByteArray::number(schemaVersion)).constData());
        });
    }

    void check()
    {
        if (scalar(db, "PRAGMA application_id") != applicationId)
            throw JournalFault(JournalFaultKind::Damaged, u"not a journal"_s);
        if (scalar(db, "PRAGMA user_version") != schemaVersion)
            throw JournalFault(JournalFaultKind::Damaged, u"a journal of another version"_s);
        const qint64 objects = scalar(db,
                                      "SELECT count(*) FROM sqlite_schema WHERE name IN ('pairings', 'entries', "
                                      "'entries_unseen', 'search', 'entries_in', 'entries_out')");
        if (objects != 6)
            throw JournalFault(JournalFaultKind::Damaged, u"tables missing"_s);
        const QString verdict = scalarText(db, "PRAGMA quick_check(1)");
        if (verdict != u"ok"_s)
            throw JournalFault(JournalFaultKind::Damaged, verdict);
    }

    // A file in our place that SQLite refuses while the folder takes new files is a file that
    // cannot be opened: it goes aside like a damaged one. A folder that takes nothing is not.
    [[noreturn]] void refused(int rc, const char *what)
    {
        const int primary = rc & 0xff;
        if ((primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_PERM)
            && QFileInfo::exists(path) && folderTakesFiles())
            throw JournalFault(JournalFaultKind::Damaged, QString::fromLatin1(what) + u": cannot be opened"_s);
        fail(db, rc, what);
    }

    bool folderTakesFiles() const
    {
        QFile probe(QDir(folder).filePath(u"journal.probe"_s));
        const bool made = probe.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        if (made) {
            probe.close();
            probe.remove();
        }
        return made;
    }

    void openFile()
    {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
        if (rc != SQLITE_OK)
            refused(rc, "open");
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 2000);
        // Until the file is known to be ours, closing it must change nothing in it: no
        // checkpoint of its log, and the log stays where it is.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        {
            // The first read of the header: a file that is not a database fails here.
            sqlite3_stmt *raw = nullptr;
            const int prc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema", -1, &raw, nullptr);
            sqlite3_finalize(raw);
            if (prc != SQLITE_OK)
                refused(prc, "read");
        }
        const bool fresh = scalar(db, "SELECT count(*) FROM sqlite_schema") == 0;
        if (!fresh)
            check();  // before anything is written to it
        if (scalarText(db, "PRAGMA journal_mode = WAL").toLower() != u"wal"_s)
            throw JournalFault(JournalFaultKind::Unwritable, u"no write-ahead log"_s);
        // 16 MB of pages: the search index's pages stay in memory from one keystroke to the next.
        exec(db, "PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY; PRAGMA journal_size_limit = 8388608;"
                 "PRAGMA cache_size = -16000");
        if (fresh)
            create();
        insertEntry = Statement(db,
                                "INSERT INTO entries(id, pairing, kind, rank, outcome, summary, seen, title, body, "
                                "address, reference, project, seek, tags) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                                "?10, ?11, ?12, ?13, ?14)",
                                true);
        insertPairing = Statement(db, "INSERT INTO pairings(id, label) VALUES (?1, ?2)", true);
        relabelPairing = Statement(db, "UPDATE pairings SET label = ?1 WHERE no = ?2", true);
        loadPairings();
        // Our statements all fit the file: now a write, so that a file we may read but not
        // write says so at once.
        transaction([&] {
            exec(db, ("PRAGMA user_version = " + QByteArray::number(schemaVersion)).constData());
        });
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        lastId = scalar(db, "SELECT coalesce(max(id), 0) FROM entries");
        count = scalar(db, "SELECT count(*) FROM entries");
    }

    JournalEntry entryAt(const Statement &s) const
    {
        JournalEntry e;
        e.id = s.integer(0);
        // In UTC: a local time would ask the system's zone for every row read.
        e.time = QDateTime::fromMSecsSinceEpoch(e.id >> seqBits, Qt::UTC);
        const JournalPairing pairing = pairingsByNo.value(s.integer(1));
        e.pairingId = pairing.id;
        e.pairingLabel = pairing.label;
        e.kind = JournalKind(std::clamp<qint64>(s.integer(2), 0, journalKindCount - 1));
        e.rank = int(s.integer(3));
        e.outcome = JournalOutcome(std::clamp<qint64>(s.integer(4), 0, journalOutcomeCount - 1));
        e.summary = s.integer(5) != 0;
        e.title = s.text(6);
        e.body = s.text(7);
        e.address = s.text(8);
        e.reference = s.text(9);
        e.project = s.text(10);
        return e;
    }

    // The search index's query for the filters and words, empty when only the time matters;
    // nothing when no entry can pass (a pairing never recorded).
    std::optional<QString> match(const JournalQuery &q) const
    {
        QStringList parts;
        if (!q.pairingId.isEmpty()) {
            const auto it = pairingNos.constFind(q.pairingId);
            if (it == pairingNos.cend())
                return std::nullopt;
            parts << u"tags : p"_s + QString::number(*it);
        }
        if (q.kind)
            parts << u"tags : k"_s + QString::number(int(*q.kind));
        // No regular expression here: this runs on the journal's own std::thread, and with MinGW
        // the matching stack Qt keeps per thread is freed through a stale pointer when such a
        // thread ends, a crash on Windows.
        for (const QString &word : q.words.simplified().split(u' ', Qt::SkipEmptyParts)) {
            const QString phrase = phraseOf(word);
            if (!phrase.isEmpty())
                parts << phrase;
        }
        return parts.join(u" AND "_s);
    }

    // Entries in (low, high) of the key that pass `q`, newest first, at most `limit` (-1: all).
    QList<JournalEntry> select(const JournalQuery &q, const QDateTime &now, qint64 low, qint64 high, qint64 limit)
    {
        const std::optional<QString> m = match(q);
        if (!m)
            return {};
        if (const auto start = periodStart(q.period, now))
            low = std::max(low, idFloor(start->toMSecsSinceEpoch()) - 1);
        QByteArray sql;
        if (m->isEmpty())
            sql = QByteArray("SELECT ") + entryColumns
                  + " FROM entries AS e WHERE e.id > ?1 AND e.id < ?2 ORDER BY e.id DESC LIMIT ?3";
        else
            // The index leads: it yields its rows newest first and stops at the limit.
            sql = QByteArray("SELECT ") + entryColumns
                  + " FROM search CROSS JOIN entries AS e ON e.id = search.rowid WHERE search MATCH ?4 "
                    "AND search.rowid > ?1 AND search.rowid < ?2 ORDER BY search.rowid DESC LIMIT ?3";
        Statement s(db, sql);
        s.bind(1, low);
        s.bind(2, high);
        s.bind(3, limit);
        if (!m->isEmpty())
            s.bind(4, *m);
        QList<JournalEntry> out;
        while (s.step())
            out.append(entryAt(s));
        return out;
    }

    void deleteWhere(const char *sql, qint64 value)
    {
        Statement s(db, sql);
        s.bind(1, value);
        s.run();
        count -= sqlite3_changes64(db);
    }

    void pruneNow(const QDateTime &now)
    {
        const qint64 cutoff = idFloor(now.toMSecsSinceEpoch() - qint64(limits.maxAgeDays) * 86'400'000);
        // Nothing to do is one look at the oldest key, at every write.
        Statement oldest(db, "SELECT id FROM entries ORDER BY id LIMIT 1");
        const bool aged = oldest.step() && oldest.integer(0) < cutoff;
        oldest.reset();
        if (!aged && count <= limits.maxEntries)
            return;
        transaction([&] {
            if (aged)
                deleteWhere("DELETE FROM entries WHERE id < ?1", cutoff);
            if (count > limits.maxEntries) {
                Statement bound(db, "SELECT id FROM entries ORDER BY id LIMIT 1 OFFSET ?1");
                bound.bind(1, count - limits.maxEntries - 1);
                if (bound.step()) {
                    const qint64 last = bound.integer(0);
                    bound.reset();
                    deleteWhere("DELETE FROM entries WHERE id <= ?1", last);
                }
            }
        });
    }

    void forgetNo(qint64 no)
    {
        transaction([&] {
            Statement s(db, "DELETE FROM entries WHERE id IN (SELECT rowid FROM search WHERE search MATCH ?1)");
            s.bind(1, u"tags : p"_s + QString::number(no));
            s.run();
            count -= sqlite3_changes64(db);
            Statement p(db, "DELETE FROM pairings WHERE no = ?1");
            p.bind(1, no);
            p.run();
        });
        pairingNos.remove(pairingsByNo.value(no).id);
        pairingsByNo.remove(no);
    }
};

bool JournalDb::built() { return true; }

JournalDb::JournalDb(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
JournalDb::~JournalDb() = default;

std::unique_ptr<JournalDb> JournalDb::open(const QString &folder, JournalLimits limits, const QDateTime &now,
                                           QString *movedTo)
{
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw JournalFault(JournalFaultKind::Unwritable, u"cannot make "_s + folder);
    auto attempt = [&] {
        auto impl = std::make_unique<Impl>();
        impl->folder = folder;
        impl->path = QDir(folder).filePath(fileName);
        impl->limits = limits;
        impl->openFile();
        impl->pruneNow(now);
        return std::unique_ptr<JournalDb>(new JournalDb(std::move(impl)));
    };
    try {
        return attempt();
    } catch (const JournalFault &fault) {
        // A file whose tables our statements cannot use is not the journal we know either.
        if (fault.kind() != JournalFaultKind::Damaged && fault.kind() != JournalFaultKind::Query)
            throw;
        qWarning("alert journal: %s is damaged (%s)", qPrintable(QDir(folder).filePath(fileName)),
                 qPrintable(fault.detail()));
    }
    // The attempt's connection is closed by now: the file can move.
    const QString moved = moveAside(folder, now);
    if (movedTo)
        *movedTo = moved;
    return attempt();
}

void JournalDb::write(QList<JournalRecord> &records, const QDateTime &now)
{
    if (records.isEmpty())
        return;
    Impl &i = *d;
    const qint64 lastBefore = i.lastId;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    try {
        i.transaction([&] {
            for (JournalRecord &r : records) {
                JournalEntry &e = r.entry;
                const qint64 no = i.pairingNo(e.pairingId, e.pairingLabel);
                const qint64 id = i.nextId(e.time.isValid() ? e.time.toMSecsSinceEpoch() : nowMs);
                Statement &s = i.insertEntry;
                s.bind(1, id);
                s.bind(2, no);
                s.bind(3, qint64(e.kind));
                s.bind(4, qint64(e.rank));
                s.bind(5, qint64(e.outcome));
                s.bind(6, qint64(e.summary));
                s.bind(7, qint64(r.seen && e.outcome != JournalOutcome::Held));
                s.bind(8, e.title);
                s.bind(9, e.body);
                s.bind(10, e.address);
                s.bind(11, e.reference);
                s.bind(12, e.project);
                // The address is searched with the words; most titles or bodies name it already.
                const bool named = e.address.isEmpty() || e.title.contains(e.address) || e.body.contains(e.address);
                s.bind(13, named ? QString() : e.address);
                s.bind(14, u"p"_s + QString::number(no) + u" k"_s + QString::number(int(e.kind)));
                s.run();
                e.id = id;
                i.lastId = std::max(i.lastId, id);
            }
        });
    } catch (...) {
        i.lastId = lastBefore;
        // Pairings added in the rolled-back transaction are gone from the file.
        try {
            i.loadPairings();
        } catch (...) {
        }
        throw;
    }
    i.count += records.size();
    i.pruneNow(now);
}

void JournalDb::prune(const QDateTime &now) { d->pruneNow(now); }

JournalPage JournalDb::page(const JournalQuery &query, const QDateTime &now, qint64 before, int limit)
{
    JournalPage page;
    page.entries = d->select(query, now, -1, before > 0 ? before : std::numeric_limits<qint64>::max(),
                             qint64(std::max(limit, 1)) + 1);
    page.more = page.entries.size() > std::max(limit, 1);
    if (page.more)
        page.entries.removeLast();
    return page;
}

QList<JournalEntry> JournalDb::newer(const JournalQuery &query, const QDateTime &now, qint64 after, int limit)
{
    return d->select(query, now, after, std::numeric_limits<qint64>::max(), std::max(limit, 1));
}

QList<JournalEntry> JournalDb::all(const JournalQuery &query, const QDateTime &now)
{
    return d->select(query, now, -1, std::numeric_limits<qint64>::max(), -1);
}

QList<JournalPairing> JournalDb::pairings() const
{
    QList<JournalPairing> out = d->pairingsByNo.values();
    std::sort(out.begin(), out.end(), [](const JournalPairing &a, const JournalPairing &b) {
        const int c = a.label.localeAwareCompare(b.label);
        return c != 0 ? c < 0 : a.id < b.id;
    });
    return out;
}

void JournalDb::forget(const QString &pairingId)
{
    const auto it = d->pairingNos.constFind(pairingId);
    if (it != d->pairingNos.cend())
        d->forgetNo(*it);
}

void JournalDb::keepOnly(const QSet<QString> &ids)
{
    const QList<qint64> nos = d->pairingsByNo.keys();
    for (const qint64 no : nos) {
        if (!ids.contains(d->pairingsByNo.value(no).id))
            d->forgetNo(no);
    }
}

JournalAbsence JournalDb::unseen()
{
    Statement s(d->db,
                "SELECT count(*) FILTER (WHERE outcome != 3 AND summary = 0), "
                "count(*) FILTER (WHERE kind = 0 AND outcome != 3 AND summary = 0), coalesce(max(id), 0) "
                "FROM entries WHERE seen = 0");
    JournalAbsence a;
    if (s.step()) {
        a.alerts = int(s.integer(0));
        a.approvals = int(s.integer(1));
        a.upTo = s.integer(2);
    }
    return a;
}

void JournalDb::markSeen(qint64 upTo)
{
    d->transaction([&] {
        Statement s(d->db, "UPDATE entries SET seen = 1 WHERE seen = 0 AND id <= ?1");
        s.bind(1, upTo);
        s.run();
    });
}

qint64 JournalDb::count() const { return d->count; }
QString JournalDb::path() const { return d->path; }

#endif
