// The screen capture through the desktop portal, against a scripted Screenshot service on the
// test's private session bus: whether it is there, what each answer gives, and which pictures
// count as the portal's own temporary files.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "platform/screenshot_portal.h"

#include "scripted_portal.h"
#include "task_wait.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Given both to the scripted portal's start() and to the clients under test, so the two ends meet
// under one bus name.
const QString kService = u"app.dunmarel.test.Portal"_s;
// In milliseconds. The waits below return as soon as their condition holds, so this bounds only a
// failing run.
constexpr int kWait = 8000;

// A portal's own connection, apart from the client's, as on a desktop.
QDBusConnection portalBus(const QString &name = u"scripted-portal"_s)
{
    // Qt hands back the existing connection when the name is already in use, so a second portal in
    // the same process has to pass a name of its own, as portalLeaves() does.
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// True only when the file opened and took all 7 bytes. The file is closed on return, so a test may
// then reopen it to change its date.
bool write(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("picture") == 7;
}

}  // namespace

class TestScreenshotPortal : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;          // stands in for the system's temporary directory
    QTemporaryDir m_pictures;     // the user's own folder
    // One portal for the whole run, as on a desktop: a name that comes and goes is another story
    // (portalLeaves).
    std::unique_ptr<ScriptedScreenshotPortal> m_owned = std::make_unique<ScriptedScreenshotPortal>();
    // Plain alias for the object held by m_owned. It must stay declared after m_owned, because
    // members are initialised in the order of their declaration.
    ScriptedScreenshotPortal *m_p = m_owned.get();

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void availability_data();
    void availability();
    void answers_data();
    void answers();
    void answerLater();
    void portalLeaves();
    void absentPortalRefuses();
    void madeForRequest_data();
    void madeForRequest();
};

void TestScreenshotPortal::initTestCase()
{
#ifdef Q_OS_WIN
    // A skip in initTestCase() skips the whole class, not just this function.
    QSKIP("Windows: the screenshot portal is a D-Bus service of the Linux desktop, which Windows has not");
#endif
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(m_tmp.isValid() && m_pictures.isValid());
    // Set before the first client exists, because QDir::tempPath() reads TMPDIR and "temporary" is
    // judged against that directory. The next check compares canonical paths, as either side may
    // be reached through a link.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(m_tmp.path()).canonicalPath());
    QVERIFY(m_p->start(portalBus(), kService));
}

void TestScreenshotPortal::init()
{
    // QTest calls init() before each data row as well, so the later checks that exactly one call
    // was recorded count from zero.
    m_p->reset();
}

void TestScreenshotPortal::cleanup() {}

void TestScreenshotPortal::availability_data()
{
    QTest::addColumn<int>("script");  // 0 a portal with Screenshot, 1 a portal without, 2 nobody
    QTest::addColumn<bool>("available");
    QTest::newRow("portal with screenshots") << 0 << true;
    QTest::newRow("portal without them") << 1 << false;
    QTest::newRow("no portal") << 2 << false;
}

void TestScreenshotPortal::availability()
{
    QFETCH(int, script);
    QFETCH(bool, available);
    // For script 2 the portal is left without screenshots too, but that plays no part: the client
    // is aimed at a name that nobody owns.
    m_p->hasScreenshot = script == 0;
    ScreenshotPortal portal(QDBusConnection::sessionBus(), script == 2 ? u"app.dunmarel.test.Nobody"_s : kService);
    QCOMPARE(portal.availability(), ScreenshotPortal::Availability::Unknown);
    // The spy is attached before probe(), so an early signal cannot be missed.
    QSignalSpy known(&portal, &ScreenshotPortal::availabilityKnown);
    portal.probe();
    portal.probe();  // asked once
    QTRY_COMPARE_WITH_TIMEOUT(known.count(), 1, kWait);
    QCOMPARE(known.first().first().toBool(), available);
    QCOMPARE(portal.availability(),
             available ? ScreenshotPortal::Availability::Available : ScreenshotPortal::Availability::Absent);
    // Leaves time for a second signal from the second probe(); counting right after the first one
    // would not notice it.
    testnet::spin(50ms);
    QCOMPARE(known.count(), 1);
}

void TestScreenshotPortal::answers_data()
{
    QTest::addColumn<uint>("response");
    QTest::addColumn<QString>("where");   // "tmp", "pictures", "old tmp", "remote", "" for none
    QTest::addColumn<bool>("failCall");
    QTest::addColumn<bool>("ownHandle");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("temporary");

    using S = Screenshot::Status;
    QTest::newRow("taken into a temporary file") << 0u << u"tmp"_s << false << false << int(S::Taken) << true;
    QTest::newRow("taken among the user's pictures") << 0u << u"pictures"_s << false << false << int(S::Taken) << false;
    QTest::newRow("an older temporary file") << 0u << u"old tmp"_s << false << false << int(S::Taken) << false;
    QTest::newRow("old portal's own request path") << 0u << u"tmp"_s << false << true << int(S::Taken) << true;
    // The response is 0, success, yet the status is Refused: a picture that cannot be opened as a
    // local file is no use to the caller.
    QTest::newRow("not a local file") << 0u << u"remote"_s << false << false << int(S::Refused) << false;
    QTest::newRow("cancelled") << 1u << QString() << false << false << int(S::Cancelled) << false;
    QTest::newRow("refused") << 2u << QString() << false << false << int(S::Refused) << false;
    QTest::newRow("call refused") << 0u << QString() << true << false << int(S::Refused) << false;
}

void TestScreenshotPortal::answers()
{
    QFETCH(uint, response);
    QFETCH(QString, where);
    QFETCH(bool, failCall);
    QFETCH(bool, ownHandle);
    QFETCH(int, status);
    QFETCH(bool, temporary);

    QString file;
    // The row's name becomes part of the file name, so paths with spaces, and in one row an
    // apostrophe, travel through the URI and must come back unchanged in shot.path.
    if (where == u"tmp"_s || where == u"old tmp"_s)
        file = m_tmp.filePath(u"Screenshot-%1.png"_s.arg(QTest::currentDataTag()));
    else if (where == u"pictures"_s)
        file = m_pictures.filePath(u"Capture.png"_s);
    if (!file.isEmpty()) {
        QVERIFY(write(file));
        if (where == u"old tmp"_s) {
            QFile f(file);
            // ReadWrite keeps the content, and setFileTime() needs an open file. Ten minutes back
            // puts the file well before the request, so it must not count as the portal's own.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
        }
    }
    m_p->response = response;
    m_p->failCall = failCall;
    m_p->ownHandle = ownHandle;
    // Rows without a picture leave file empty, and an empty local path gives an empty URL, so the
    // scripted answer then carries no address.
    m_p->uri = where == u"remote"_s ? u"https://example.test/a.png"_s : QUrl::fromLocalFile(file).toString();
    // A portal with its own paths answers once the user chose, well after its reply, by which
    // time the client follows the path it was given.
    m_p->answerAtOnce = !ownHandle;

    ScreenshotPortal portal(QDBusConnection::sessionBus(), kService);
    auto task = portal.take(u"x11:2a"_s);
    if (ownHandle) {
        // The call has to be on record before the timer starts, otherwise the delayed answer could
        // come before there is a request to answer. The timer itself fires while await() runs the
        // event loop.
        QTRY_COMPARE_WITH_TIMEOUT(m_p->calls.size(), 1, kWait);
        QTimer::singleShot(300, [this] { m_p->answer(m_p->response, m_p->uri); });
    }
    const Screenshot shot = testnet::await(std::move(task));
    QCOMPARE(int(shot.status), status);
    QCOMPARE(shot.temporary, temporary);
    QCOMPARE(shot.path, status == int(Screenshot::Status::Taken) ? file : QString());

    // What was asked: interactive, with our token and window.
    QCOMPARE(m_p->calls.size(), 1);
    const RecordedScreenshot &call = m_p->calls.first();
    QCOMPARE(call.parentWindow, u"x11:2a"_s);
    QCOMPARE(call.options.value(u"interactive"_s).toBool(), true);
    // The client picks the token, and the request path follows from it. With ownHandle the portal
    // uses a different path, so only the token's presence is checked there.
    const QString token = call.options.value(u"handle_token"_s).toString();
    QVERIFY(!token.isEmpty());
    if (!ownHandle)
        QCOMPARE(call.requestPath, portal.requestPath(token));
    // Reading and deleting is the screen's business: the file is untouched here.
    if (!file.isEmpty())
        QVERIFY(QFile::exists(file));
}

void TestScreenshotPortal::answerLater()
{
    // The user takes their time choosing the area; two requests get two tokens.
    m_p->answerAtOnce = false;
    ScreenshotPortal portal(QDBusConnection::sessionBus(), kService);
    const QString file = m_tmp.filePath(u"later.png"_s);
    QVERIFY(write(file));
    auto task = portal.take(QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_p->calls.size(), 1, kWait);
    // Armed before await(), which does not return until the task ends; nothing else would send the
    // answer.
    QTimer::singleShot(200, [this, file] { m_p->answer(0, QUrl::fromLocalFile(file).toString()); });
    const Screenshot shot = testnet::await(std::move(task));
    QCOMPARE(int(shot.status), int(Screenshot::Status::Taken));
    QCOMPARE(shot.path, file);

    auto second = portal.take(QString());
    // Two calls, not one: the record is cleared between tests, not between requests of one test.
    QTRY_COMPARE_WITH_TIMEOUT(m_p->calls.size(), 2, kWait);
    QVERIFY(m_p->calls[0].requestPath != m_p->calls[1].requestPath);
    m_p->answer(1, QString());
    QCOMPARE(int(testnet::await(std::move(second)).status), int(Screenshot::Status::Cancelled));
}

void TestScreenshotPortal::portalLeaves()
{
    // The desktop's portal ends while the user is choosing.
    const QString name = u"app.dunmarel.test.Leaving"_s;
    // A separate portal with its own connection and name, so that stopping it leaves the shared
    // one running for the tests that follow.
    ScriptedScreenshotPortal leaving;
    QVERIFY(leaving.start(portalBus(u"leaving-portal"_s), name));
    leaving.answerAtOnce = false;
    ScreenshotPortal portal(QDBusConnection::sessionBus(), name);
    auto task = portal.take(QString());
    // Stopping before the call arrived would test an absent portal instead, which
    // absentPortalRefuses() covers.
    QTRY_COMPARE_WITH_TIMEOUT(leaving.calls.size(), 1, kWait);
    leaving.stop();
    // No answer is ever sent, so the task must end because the portal went away, and within 5
    // seconds.
    const Screenshot shot = testnet::await(std::move(task), 5s);
    QCOMPARE(int(shot.status), int(Screenshot::Status::Refused));
}

void TestScreenshotPortal::absentPortalRefuses()
{
    ScreenshotPortal portal(QDBusConnection::sessionBus(), u"app.dunmarel.test.Nobody"_s);
    QCOMPARE(int(testnet::await(portal.take(QString()), 5s).status), int(Screenshot::Status::Refused));
    // A QDBusConnection made from an unknown name is simply not connected; take() must still
    // finish with Refused instead of waiting.
    ScreenshotPortal offBus(QDBusConnection(u"not connected"_s), kService);
    QCOMPARE(int(testnet::await(offBus.take(QString()), 5s).status), int(Screenshot::Status::Refused));
}

void TestScreenshotPortal::madeForRequest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("made");
    QTest::newRow("new file in the temporary directory") << u"new"_s << true;
    QTest::newRow("file written before the request") << u"old"_s << false;
    QTest::newRow("file in a folder of the temporary directory") << u"nested"_s << false;
    QTest::newRow("link to a file of the user") << u"link"_s << false;
    QTest::newRow("directory") << u"dir"_s << false;
    QTest::newRow("missing") << u"missing"_s << false;
    QTest::newRow("among the user's pictures") << u"pictures"_s << false;
}

void TestScreenshotPortal::madeForRequest()
{
    QFETCH(QString, kind);
    QFETCH(bool, made);
    // Taken before any file is made, so "new" stands for a file written in answer to the request,
    // while "old" is dated 60 seconds before this same instant.
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    QString path = m_tmp.filePath(tag + u".png"_s);
    if (kind == u"new"_s || kind == u"old"_s) {
        QVERIFY(write(path));
        if (kind == u"old"_s) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(asked.addSecs(-60), QFileDevice::FileModificationTime));
        }
    } else if (kind == u"nested"_s) {
        // The file is as fresh as the "new" one; only its place, one level deeper, makes the
        // answer false.
        QVERIFY(QDir(m_tmp.path()).mkpath(tag));
        path = m_tmp.filePath(tag + u"/a.png"_s);
        QVERIFY(write(path));
    } else if (kind == u"link"_s) {
        // The link sits directly in the temporary directory but its target is in the user's
        // folder. Judging by the link's path alone would take the user's picture for a throwaway
        // file.
        const QString target = m_pictures.filePath(tag + u".png"_s);
        QVERIFY(write(target));
        QVERIFY(QFile::link(target, path));
    } else if (kind == u"dir"_s) {
        QVERIFY(QDir(m_tmp.path()).mkpath(tag + u".png"_s));
    } else if (kind == u"pictures"_s) {
        path = m_pictures.filePath(tag + u".png"_s);
        QVERIFY(write(path));
    }
    // For "missing" none of the branches ran, so the path names nothing and the answer must be
    // false, not an error.
    QCOMPARE(ScreenshotPortal::madeForRequest(path, asked), made);
}

// Creates a QCoreApplication, which gives D-Bus and the timers an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestScreenshotPortal)
#include "test_screenshot_portal.moc"
