// The alert journal on file systems that refuse it: a read-only one (with and without a journal
// already there) and a full one. Tests run as root, whom file permissions do not stop, so the
// refusals come from real file systems: small tmpfs mounts, read-only or full, made in a mount
// namespace of this process alone (they go with it).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>

#include "journal/alert_journal.h"
#include "journal/journal_db.h"
#include "journal/journal_wording.h"
#include "task_wait.h"

using namespace Qt::StringLiterals;

namespace {

bool g_mounts = false;
QString g_whyNoMounts;

const QDateTime now0(QDate(2026, 3, 21), QTime(12, 0));

JournalEntry entry(int n)
{
    JournalEntry e;
    e.time = now0.addSecs(n - 100000);
    e.pairingId = u"https://shop.example#dev1"_s;
    e.pairingLabel = u"Boutique"_s;
    e.kind = JournalKind::Attack;
    e.rank = 3;
    e.title = u"203.0.113.%1 bloquée n%2"_s.arg(n % 250).arg(n);
    // Long enough to fill a small disk soon.
    e.body = u"Boutique · France · sqli-union · /api/login?user=admin · "_s + QString(400, QChar(u'a' + n % 26));
    e.address = u"203.0.113.%1"_s.arg(n % 250);
    return e;
}

#ifdef Q_OS_LINUX
// A tmpfs at `dir`, of `size` (e.g. "512k"); read-only when asked.
bool mountTmpfs(const QString &dir, const char *size, bool readOnly = false)
{
    const QByteArray options = QByteArray("size=") + size + ",mode=0755";
    return mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", readOnly ? MS_RDONLY : 0,
                 options.constData())
           == 0;
}

bool remount(const QString &dir, const char *size, bool readOnly)
{
    const QByteArray options = QByteArray("size=") + size;
    return mount(nullptr, QFile::encodeName(dir).constData(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                 options.constData())
           == 0;
}

void unmount(const QString &dir) { umount2(QFile::encodeName(dir).constData(), MNT_DETACH); }
#else
// Never called: without mount namespaces every test skips.
bool mountTmpfs(const QString &, const char *, bool = false) { return false; }
bool remount(const QString &, const char *, bool) { return false; }
void unmount(const QString &) {}
#endif

struct Mounted {
    QTemporaryDir tmp;
    QString point = tmp.path() + u"/fs"_s;
    bool ok = false;
    Mounted(const char *size, bool readOnly = false)
    {
        QDir().mkpath(point);
        ok = mountTmpfs(point, size, readOnly);
    }
    ~Mounted()
    {
        if (ok)
            unmount(point);
    }
    QString folder() const { return point + u"/dunmarel"_s; }
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestJournalDisk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!JournalDb::built())
            QSKIP("built without SQLite: the journal never opens");
        if (!g_mounts)
            QSKIP(qPrintable(u"no mount namespace of our own: "_s + g_whyNoMounts));
    }

    void readOnlyFolder_data()
    {
        QTest::addColumn<bool>("journalThere");
        QTest::newRow("no journal yet") << false;
        QTest::newRow("a journal there") << true;
    }
    void readOnlyFolder()
    {
        QFETCH(bool, journalThere);
        Mounted fs("1m");
        QVERIFY2(fs.ok, strerror(errno));
        QVERIFY(QDir().mkpath(fs.folder()));
        if (journalThere) {
            auto db = JournalDb::open(fs.folder(), {}, now0);
            QList<JournalRecord> records;
            for (int i = 0; i < 20; ++i)
                records.append({entry(i), false});
            db->write(records, now0);
        }
        QVERIFY2(remount(fs.point, "1m", true), strerror(errno));
        const QStringList before = QDir(fs.folder()).entryList(QDir::Files);
        const QByteArray bytes = readAll(QDir(fs.folder()).filePath(JournalDb::fileName));

        try {
            JournalDb::open(fs.folder(), {}, now0);
            QFAIL("a journal opened on a read-only file system");
        } catch (const JournalFault &fault) {
            QCOMPARE(fault.kind(), JournalFaultKind::Unwritable);
        }
        // Left as it was: not moved aside, since nothing new could be started beside it.
        QCOMPARE(QDir(fs.folder()).entryList(QDir::Files), before);
        QCOMPARE(readAll(QDir(fs.folder()).filePath(JournalDb::fileName)), bytes);

        // The app goes on without a journal, and says so.
        AlertJournal journal(fs.folder());
        QTRY_COMPARE(journal.state(), AlertJournal::State::Unavailable);
        QCOMPARE(journal.fault(), JournalFaultKind::Unwritable);
        QCOMPARE(journal.takeNotice(), QString::fromUtf16(journalReadOnlyText));
        QCOMPARE(journal.takeNotice(), QString());
        journal.record(entry(1));
        QCOMPARE(journal.lost(), 1);
        QVERIFY(testnet::await(journal.page({})).entries.isEmpty());
    }

    // The disk fills while entries come in: the journal stops, the app does not, and what was
    // written before is still a sound journal once there is room again.
    void fullDisk()
    {
        Mounted fs("384k");
        QVERIFY2(fs.ok, strerror(errno));
        AlertJournalOptions o;
        o.clock = [] { return now0; };
        o.batchDelay = std::chrono::milliseconds(1);
        o.batchSize = 50;
        qint64 written = 0;
        {
            AlertJournal journal(fs.folder(), o);
            QTRY_VERIFY(journal.state() != AlertJournal::State::Opening);
            QCOMPARE(journal.state(), AlertJournal::State::Ready);
            int n = 0;
            while (journal.state() == AlertJournal::State::Ready && n < 20000) {
                for (int i = 0; i < 50; ++i)
                    journal.record(entry(n++));
                testnet::await(journal.flush());
            }
            QCOMPARE(journal.state(), AlertJournal::State::Unavailable);
            QCOMPARE(journal.fault(), JournalFaultKind::Full);
            QCOMPARE(journal.notice(), QString::fromUtf16(journalFullText));
            QVERIFY(journal.lost() > 0);
            const qint64 lostBefore = journal.lost();
            journal.record(entry(n));
            QCOMPARE(journal.lost(), lostBefore + 1);
            written = n - journal.lost() + 1;
            QVERIFY(written > 0);
        }
        // Room again: the journal opens, whole, with what it had taken.
        QVERIFY2(remount(fs.point, "8m", false), strerror(errno));
        QString moved;
        auto db = JournalDb::open(fs.folder(), {}, now0, &moved);
        QVERIFY(moved.isEmpty());
        QCOMPARE(db->count(), written);
        const QList<JournalEntry> kept = db->all({}, now0);
        QCOMPARE(kept.last().title, entry(0).title);
        JournalQuery q;
        q.words = u"n0"_s;
        QCOMPARE(db->all(q, now0).size(), 1);
    }
};

int main(int argc, char **argv)
{
#ifdef Q_OS_LINUX
    // Made while the process has a single thread, as the kernel requires.
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        g_mounts = true;
    else
        g_whyNoMounts = QString::fromLocal8Bit(strerror(errno));
#else
    g_whyNoMounts = u"mount namespaces and tmpfs are Linux's"_s;
#endif
    QCoreApplication app(argc, argv);
    TestJournalDisk test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_journal_disk.moc"
