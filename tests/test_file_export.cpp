// Files the user saves: names and bytes of the register export, whole-or-nothing saving on a
// real folder (read-only, and full through a file-size limit), and the list's filters.
#include "base/errors.h"
#include "incidents/file_export.h"
#include "json_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

using fixtures::parse;

#ifndef Q_OS_WIN
// Runs `work` in a child process (so limits and identities stay there) and gives its exit code.
int inChild(const std::function<int()> &work)
{
    // The child works on a copy of the parent's memory, so `work` can report only through its exit
    // code. _exit() leaves without running exit handlers or flushing output buffers copied from
    // the parent.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(work());
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal gives 100 plus its number, for example 109 for SIGKILL (9), which cannot
    // be taken for the 0, 1 or 3 the tests return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}
#endif

// Hidden files are listed too, so a temporary file whose name starts with a dot would be seen.
QStringList entries(const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System); }

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // The marker tells a file that cannot be opened from one that is empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

IncidentRegister sampleRegister()
{
    // The ids are single letters so that a filter's result can be written as one word. "e" has
    // both an engagement and the off-perimeter mark, so it must turn up under both kinds; "c" has
    // neither.
    return IncidentRegister(parse(R"({"enabled":true,"incidents":[
        {"id":"a","status":"open","engagement":"rt-7"},
        {"id":"b","status":"closed","off_perimeter":true},
        {"id":"c","status":"closed"},
        {"id":"d","status":"open","off_perimeter":true},
        {"id":"e","status":"closed","engagement":"rt-8","off_perimeter":true}]})").toObject());
}

}  // namespace

class TestFileExport : public QObject {
    Q_OBJECT

private slots:
    void exportNames_data();
    void exportNames();
    void exportBytesStartWithTheMark();
    void savesWholeFiles();
    void readOnlyFolderLeavesNothing();
    void fullDiskLeavesTheOldFile();
    void filters_data();
    void filters();
};

void TestFileExport::exportNames_data()
{
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("name");
    QTest::newRow("21 March 09:05") << QDateTime(QDate(2026, 3, 21), QTime(9, 5)) << u"ostrevane-incidents-20260321-0905.csv"_s;
    // The seconds are cut, not rounded: 23:59:59 stays 2359 on the same day.
    QTest::newRow("31 December 23:59") << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59))
                                       << u"ostrevane-incidents-20251231-2359.csv"_s;
    // The year 987 keeps its three digits while month and day are padded, giving 9870102.
    QTest::newRow("year not padded") << QDateTime(QDate(987, 1, 2), QTime(0, 0)) << u"ostrevane-incidents-9870102-0000.csv"_s;
}

void TestFileExport::exportNames()
{
    QFETCH(QDateTime, at);
    QFETCH(QString, name);
    QCOMPARE(incidentExportName(at), name);
}

void TestFileExport::exportBytesStartWithTheMark()
{
    // The curly apostrophe takes three bytes in UTF-8, so a wrong encoding would show in the
    // comparison. The three bytes ahead of the text are the UTF-8 byte order mark, present even
    // when the text is empty.
    const QByteArray bytes = incidentExportBytes(u"id;titre\n1;Bourrage d’identifiants\n"_s);
    QCOMPARE(bytes.left(3), QByteArray("\xEF\xBB\xBF"));
    QCOMPARE(bytes.mid(3), u"id;titre\n1;Bourrage d’identifiants\n"_s.toUtf8());
    QCOMPARE(incidentExportBytes({}), QByteArray("\xEF\xBB\xBF"));
}

void TestFileExport::savesWholeFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"export.csv"_s);
    saveFileAtomically(path, "first");
    QCOMPARE(readAll(path), QByteArray("first"));
    const QByteArray big(3 * 1024 * 1024, 'x');
    // Saves over the existing file: 5 bytes are replaced by 3 MiB, with nothing of the old content
    // left.
    saveFileAtomically(path, big);
    QCOMPARE(readAll(path), big);
    QCOMPARE(entries(dir.path()), QStringList{u"export.csv"_s});  // no temporary left over
}

void TestFileExport::readOnlyFolderLeavesNothing()
{
#ifdef Q_OS_WIN
    QSKIP("Windows: a read-only folder is made with POSIX permissions and a child process (fork), both Unix only");
#else
    QTemporaryDir parent;
    // QTemporaryDir makes a folder for its owner alone. Without this the child, once it is another
    // user, would be stopped at the parent and the locked folder would not be tested.
    QVERIFY(QFile::setPermissions(parent.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                     | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString folder = parent.filePath(u"locked"_s);
    QVERIFY(QDir().mkdir(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther);
    const QString path = folder + u"/export.csv"_s;
    // Root writes anywhere: try as an ordinary user then.
    const int code = inChild([&] {
        // Changes the identity of the child only. Code 3 means the change failed, 1 that the save
        // went through, 0 that it was refused as expected.
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0)
            return 3;
        try {
            saveFileAtomically(path, "text");
            return 1;
        } catch (const PlatformError &) {
            return 0;
        }
    });
    QCOMPARE(code, 0);
    QVERIFY(entries(folder).isEmpty());
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
}

void TestFileExport::fullDiskLeavesTheOldFile()
{
#ifdef Q_OS_WIN
    QSKIP("Windows: a full disk is stood in for by a file-size limit (setrlimit) in a child process (fork), both Unix only");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(u"export.csv"_s);
    saveFileAtomically(path, "the old export");
    // A file-size limit stands in for a full disk: writes past 64 KiB fail.
    const int code = inChild([&] {
        // The default action of SIGXFSZ is to kill the process. Ignored, it lets the write fail
        // with an error that saveFileAtomically can raise.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 65536 bytes, and the 1 MiB written below is sixteen times
        // that. The limit ends with the child, so the parent's later writes are not affected.
        const rlimit limit{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        try {
            saveFileAtomically(path, QByteArray(1024 * 1024, 'y'));
            return 1;
        } catch (const PlatformError &) {
            return 0;
        }
    });
    QCOMPARE(code, 0);
    QCOMPARE(readAll(path), QByteArray("the old export"));
    // One entry means that the part written before the limit was removed as well.
    QCOMPARE(entries(dir.path()), QStringList{u"export.csv"_s});
#endif
}

void TestFileExport::filters_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("ids");
    QTest::newRow("all") << u""_s << u""_s << u"abcde"_s;
    QTest::newRow("open") << u"open"_s << u""_s << u"ad"_s;
    QTest::newRow("closed") << u"closed"_s << u""_s << u"bce"_s;
    // "b" and "e" pass both tests; "d" is off perimeter but open, and "c" is closed but not off
    // perimeter.
    QTest::newRow("closed off perimeter") << u"closed"_s << u"offp"_s << u"be"_s;
    QTest::newRow("missions") << u""_s << u"mission"_s << u"ae"_s;
    // "a" is open too, but its engagement makes it a mission.
    QTest::newRow("real ones, open") << u"open"_s << u"real"_s << u"d"_s;
    // The two filters treat an unknown value differently: a kind not recognised does not narrow
    // the list, while an unknown status matches no incident.
    QTest::newRow("unknown kind keeps all") << u"closed"_s << u"zzz"_s << u"bce"_s;
    QTest::newRow("unknown status keeps none") << u"archived"_s << u""_s << u""_s;
}

void TestFileExport::filters()
{
    QFETCH(QString, status);
    QFETCH(QString, kind);
    QFETCH(QString, ids);
    QString got;
    const IncidentRegister reg = sampleRegister();
    for (const CyberIncident &i : filterIncidents(reg, status, kind))
        got += i.id();
    QCOMPARE(got, ids);
    // The text depends on whether the register holds incidents at all, so a filter that finds
    // nothing reads differently from an empty register.
    QCOMPARE(noIncidentText(reg), u"Aucun incident ne correspond à ce filtre."_s);
    QCOMPARE(noIncidentText(IncidentRegister(parse(R"({"enabled":true,"incidents":[]})").toObject())), u"Aucun incident."_s);
}

QTEST_GUILESS_MAIN(TestFileExport)
#include "test_file_export.moc"
