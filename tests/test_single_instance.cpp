/*
 * Checks how launches that share a name settle which one keeps running, and how the others pass it
 * their arguments and desktop token. The running instance usually lives in the test's own thread,
 * so it answers only while a wait there turns the event loop; later launches block inside their
 * claim and therefore get a thread of their own. A message is one line of JSON ended by a newline,
 * and a served one is answered with "ok" and a newline. Some tests speak this protocol over a bare
 * local socket, to send broken messages or to stand in for the running side. Tests that claim a
 * name use a random one, so they cannot meet another run's lock or socket.
 */
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>

#include "single_instance.h"

using namespace std::chrono_literals;

namespace {

// Id128 leaves out braces and dashes, so the name is "test-" followed by 32 hex digits.
QString freshName() { return QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128); }

// The short idle limit of 200 ms lets the cases with a silent or unfinished message end well
// inside their 5 s waits. The connect limit is a parameter because some tests need a claim that
// gives up quickly or one that holds out longer.
SingleInstance::Options options(const QString &name, std::chrono::milliseconds connect = 3000ms)
{
    SingleInstance::Options o;
    o.name = name;
    o.connectLimit = connect;
    o.idleLimit = 200ms;
    return o;
}

// A message as a later launch sends it, padded with one argument to exactly `size` bytes
// (newline left out).
QByteArray messageOfSize(qsizetype size)
{
    // The empty frame is 18 bytes, so that is the smallest size this can produce.
    const QByteArray frame = QByteArrayLiteral("{\"arguments\":[\"\"]}");
    QByteArray out = frame;
    // Three bytes from the end is the gap between the two quotes, so the padding becomes the text
    // of the single argument. For a size of 100, 82 x's go in and 18 + 82 gives 100. The letter x
    // needs no JSON escape, so one character stays one byte.
    out.insert(frame.size() - 3, QByteArray(size - frame.size(), 'x'));
    return out;
}

// A later launch: claims from a thread of its own (its calls block, as they do at start-up)
// while this thread's event loop serves the first one.
class LaterLaunch {
public:
    // The options and arguments are captured by value, because the caller's temporaries may be
    // gone before the thread reads them. The thread starts in the constructor body, after both
    // atomics have their initial values.
    LaterLaunch(SingleInstance::Options o, QStringList arguments)
    {
        m_thread.reset(QThread::create([this, o, arguments] {
            SingleInstance instance(o);
            m_role = int(instance.claim(arguments));
            // Set after the role, so a reader who sees done() return true also sees the final
            // role. The instance itself may still be closing down at that moment; only the
            // destructor's wait covers that.
            m_done = true;
        }));
        m_thread->start();
    }
    // The thread writes to members of this object, so it must have finished before they are
    // destroyed.
    ~LaterLaunch() { m_thread->wait(); }
    bool done() const { return m_done; }
    // Meaningful only once done() is true; until then it casts the initial -1, which stands for no
    // result.
    SingleInstance::Role role() const { return SingleInstance::Role(int(m_role)); }

private:
    std::unique_ptr<QThread> m_thread;
    std::atomic<int> m_role{-1};
    std::atomic<bool> m_done{false};
};

}  // namespace

// One running program per user and name; later launches hand their arguments over.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void laterLaunchHandsItsArgumentsOver()
    {
        const QString name = freshName();
        SingleInstance first(options(name));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&first, &SingleInstance::received);

        // Each argument tries a different way to get damaged: a space, an empty string, characters
        // outside ASCII, and text that looks like a message and holds a newline. That newline must
        // travel escaped, since a bare one would end the message early.
        const QStringList arguments{QStringLiteral("--open"), QStringLiteral("deux mots"), QString(),
                                    QStringLiteral("é\u202F€"), QStringLiteral("{\"arguments\":[]}\n")};
        LaterLaunch later(options(name), arguments);
        // This wait also turns the event loop that lets the first instance read the message and
        // reply. A plain blocking wait here would leave both sides stuck until the limit.
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 5000);
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
        // Waited for rather than compared at once, so the test does not depend on whether the
        // signal or the end of the later claim comes first.
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), arguments);
        QCOMPARE(received.at(0).at(1).toString(), QString());  // this launch had no token
    }

    void desktopTokenOfTheLaterLaunchComesAlong_data()
    {
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("x11");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wayland") << QByteArray("wl-token-1") << QByteArray() << QStringLiteral("wl-token-1");
        QTest::newRow("x11") << QByteArray() << QByteArray("menu_TIME42") << QStringLiteral("menu_TIME42");
        // With both variables set, the Wayland token is the one expected to arrive.
        QTest::newRow("both") << QByteArray("wl-token-2") << QByteArray("menu_TIME43") << QStringLiteral("wl-token-2");
    }
    void desktopTokenOfTheLaterLaunchComesAlong()
    {
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, x11);
        QFETCH(QString, expected);
        const QString name = freshName();
        SingleInstance first(options(name));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&first, &SingleInstance::received);
        const QByteArray savedWayland = qgetenv("XDG_ACTIVATION_TOKEN"), savedX11 = qgetenv("DESKTOP_STARTUP_ID");
        // An empty value removes the variable instead of setting it to nothing. This gives the
        // rows a truly absent variable and, on restoring, takes away one that was not there
        // before.
        auto set = [](const char *var, const QByteArray &value) {
            if (value.isEmpty())
                qunsetenv(var);
            else
                qputenv(var, value);
        };
        set("XDG_ACTIVATION_TOKEN", wayland);
        set("DESKTOP_STARTUP_ID", x11);
        {
            // The environment belongs to the whole process, so the inner block joins the launch's
            // thread before the saved values go back. Restoring earlier could change the variables
            // while the claim still reads them.
            LaterLaunch later(options(name), {});
            QTRY_VERIFY_WITH_TIMEOUT(later.done(), 5000);
            QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
        }
        set("XDG_ACTIVATION_TOKEN", savedWayland);
        set("DESKTOP_STARTUP_ID", savedX11);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(1).toString(), expected);
    }

    void namesKeepInstancesApart()
    {
        SingleInstance first(options(freshName()));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&first, &SingleInstance::received);
        SingleInstance other(options(freshName()));
        QCOMPARE(other.claim({}), SingleInstance::Role::Primary);
        QVERIFY(first.serverName() != other.serverName());
        // Gives a misdirected message time to turn up before the count is checked.
        QTest::qWait(50);
        QCOMPARE(received.count(), 0);
    }

    void nextLaunchRunsOnceTheFirstIsGone()
    {
        const QString name = freshName();
        // Held by pointer so that the instance can be destroyed in mid-test, which is what frees
        // the name.
        auto first = std::make_unique<SingleInstance>(options(name));
        QCOMPARE(first->claim({}), SingleInstance::Role::Primary);
        first.reset();
        SingleInstance next(options(name));
        // Claiming from the test's own thread is fine here, because no running instance has to
        // answer.
        QCOMPARE(next.claim({}), SingleInstance::Role::Primary);
        // And it answers in turn.
        LaterLaunch later(options(name), {QStringLiteral("x")});
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 5000);
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
    }

    void retiredRunLetsTheLaterLaunchTakeOver()
    {
        const QString name = freshName();
        auto first = std::make_unique<SingleInstance>(options(name));
        QCOMPARE(first->claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(first.get(), &SingleInstance::received);
        first->retire();  // the run is ending: its window is gone

        // The 5 s limit must outlast the 200 ms pause below, or the launch would give up before
        // the first instance is destroyed.
        LaterLaunch later(options(name, 5000ms), {QStringLiteral("x")});
        QTest::qWait(200);
        QVERIFY(!later.done());  // waits for the lock rather than handing off to a run that ends
        QCOMPARE(received.count(), 0);
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 5000);
        QCOMPARE(later.role(), SingleInstance::Role::Primary);
    }

    void runThatDoesNotAnswerFailsTheLaterLaunch()
    {
        const QString name = freshName();
        SingleInstance first(options(name));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        first.retire();
        // The retired instance still exists and keeps the name, so this claim can neither take
        // over nor hand off and ends at its 150 ms limit. It needs no thread of its own, since no
        // reply is expected.
        SingleInstance later(options(name, 150ms));
        QCOMPARE(later.claim({}), SingleInstance::Role::Failed);
        QVERIFY(!later.error().isEmpty());
    }

    void badMessagesAreDroppedAndServingGoesOn_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("hangUp");  // the launch leaves right after writing
        QTest::newRow("not JSON") << QByteArray("not json at all\n") << false;
        QTest::newRow("array") << QByteArray("[\"a\"]\n") << false;
        QTest::newRow("number argument") << QByteArray("{\"arguments\":[1]}\n") << false;
        QTest::newRow("no arguments") << QByteArray("{\"args\":[]}\n") << false;
        QTest::newRow("token not text") << QByteArray("{\"arguments\":[],\"activation_token\":5}\n") << false;
        // No newline ever follows, so this one never becomes a complete message.
        QTest::newRow("too long") << QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a') << false;
        // A well-formed message, one byte over the limit, complete with its newline.
        QTest::newRow("too long, ended") << messageOfSize(SingleInstance::kMaxMessageBytes + 1) + '\n' << false;
        QTest::newRow("silent") << QByteArray() << false;
        QTest::newRow("cut short") << QByteArray("{\"arguments\":[\"a\"") << false;
        // Same bytes as the row above, but here the sender ends the connection, not the receiver.
        QTest::newRow("left mid-message") << QByteArray("{\"arguments\":[\"a\"") << true;
        QTest::newRow("left without a word") << QByteArray() << true;
    }
    void badMessagesAreDroppedAndServingGoesOn()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, hangUp);
        const QString name = freshName();
        SingleInstance first(options(name));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&first, &SingleInstance::received);

        QLocalSocket socket;
        socket.connectToServer(first.serverName());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(message);
        if (hangUp) {
            // Pushes the bytes out before leaving, so the receiver has part of a message in hand
            // when the connection closes.
            socket.flush();
            socket.disconnectFromServer();
        }
        // After a hang-up the socket may already be disconnected before the spy exists, so the
        // wait below also accepts the state itself. In the other rows this side keeps the
        // connection open, so its end shows that the receiver dropped it.
        QSignalSpy gone(&socket, &QLocalSocket::disconnected);
        // A silent or unfinished message is dropped at the idle limit.
        QTRY_VERIFY_WITH_TIMEOUT(gone.count() > 0 || socket.state() == QLocalSocket::UnconnectedState, 5000);
        QVERIFY(!socket.readAll().contains("ok"));
        QCOMPARE(received.count(), 0);

        LaterLaunch later(options(name), {QStringLiteral("after")});
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 5000);
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
        // A count of one covers both launches: the good message was delivered and the bad one
        // added nothing, even late.
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("after")});
    }

    void messageAtTheLimitIsServed()
    {
        const QString name = freshName();
        SingleInstance first(options(name));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&first, &SingleInstance::received);

        // Written from Qt's own local socket, as a launch of a build that uses it would.
        const QByteArray message = messageOfSize(SingleInstance::kMaxMessageBytes);
        QCOMPARE(message.size(), SingleInstance::kMaxMessageBytes);
        QLocalSocket socket;
        socket.connectToServer(first.serverName());
        QVERIFY(socket.waitForConnected(2000));
        // The newline comes on top of the limit: the message without it is exactly the largest
        // size accepted.
        socket.write(message + '\n');
        QTRY_COMPARE(received.count(), 1);
        const QStringList arguments = received.at(0).at(0).toStringList();
        QCOMPARE(arguments.size(), 1);
        // The frame around the argument takes 18 bytes, and the rest of the message is padding.
        QCOMPARE(arguments.first(), QString(SingleInstance::kMaxMessageBytes - 18, u'x'));
        // Three bytes are the whole reply, "ok" and its newline. A closed connection also ends the
        // wait, so the comparison below then shows what did arrive.
        QTRY_VERIFY(socket.bytesAvailable() >= 3 || socket.state() == QLocalSocket::UnconnectedState);
        QCOMPARE(socket.readAll(), QByteArray("ok\n"));
    }

    void handsOffToARunningLocalServer()
    {
        // A running launch of a build that listens with QLocalServer: same lock, same socket.
        const QString name = freshName();
        const QString socketPath = SingleInstance::serverNameFor(name);
        QString lockPath = socketPath;
        lockPath.replace(QStringLiteral(".socket"), QStringLiteral(".lock"));
        // Taken before the later launch starts, so that launch finds the name in use and turns to
        // the socket. The lock file sits beside the socket and differs only in its ending.
        QLockFile lock(lockPath);
        QVERIFY(lock.tryLock(0));
        QLocalServer server;
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server.listen(socketPath));
        QByteArray heard;
        connect(&server, &QLocalServer::newConnection, &server, [&server, &heard] {
            QLocalSocket *peer = server.nextPendingConnection();
            connect(peer, &QLocalSocket::readyRead, peer, [peer, &heard] {
                // A message may arrive in several pieces, so they are gathered and answered only
                // once the closing newline is there.
                heard += peer->readAll();
                if (heard.endsWith('\n')) {
                    peer->write("ok\n");
                    peer->flush();
                    peer->disconnectFromServer();
                }
            });
        });

        LaterLaunch later(options(name), {QStringLiteral("--vers"), QStringLiteral("l'ancien")});
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 5000);
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
        // Pins the exact bytes: compact JSON without spaces, no token member, and one newline at
        // the end.
        QCOMPARE(heard, QByteArray("{\"arguments\":[\"--vers\",\"l'ancien\"]}\n"));
    }

    void socketsStayOutOfLaunchedPrograms()
    {
#if defined(Q_OS_LINUX)
        SingleInstance first(options(freshName()));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        QLocalSocket quiet;  // held open by the running one while it waits for a message
        quiet.connectToServer(first.serverName());
        QVERIFY(quiet.waitForConnected(2000));
        // Lets the running instance accept the connection, so its accepted socket is open too when
        // the child starts, not just the listening one.
        QTest::qWait(20);

        QProcess child;
        // The shell lists its own open descriptors; on Linux the link of a socket reads "socket:"
        // and a number. A socket not marked to close on exec would be inherited and show up here.
        child.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
        QVERIFY(child.waitForFinished(5000));
        const QByteArray open = child.readAllStandardOutput();
        QVERIFY2(!open.contains("socket:"), open.constData());
#else
        QSKIP("reads /proc");
#endif
    }

    void socketIsTheUsersOwn()
    {
#if defined(Q_OS_UNIX)
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        SingleInstance first(options(freshName()));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        const QFileInfo socket(first.serverName());
        QCOMPARE(socket.absolutePath(), QDir(runtime).absolutePath());
        QVERIFY(socket.exists());
        // Every permission bit for group and others; none may be set on the socket or on the
        // directory that holds it.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(socket.permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(runtime).permissions() & others, QFile::Permissions());
#else
        QSKIP("sockets in the runtime directory are the Unix form");
#endif
    }

    void namesCannotLeaveTheDirectory_data()
    {
        QTest::addColumn<QString>("instance");
        QTest::newRow("parent") << QStringLiteral("../../etc/x");
        QTest::newRow("absolute") << QStringLiteral("/tmp/elsewhere");
        QTest::newRow("separator") << QStringLiteral("a\\b/c");
    }
    // Whatever the instance name holds, the result must stay in the usual directory, have no
    // separator of either kind in its file name, and still differ from the name made without an
    // instance.
    void namesCannotLeaveTheDirectory()
    {
        QFETCH(QString, instance);
        const QString name = SingleInstance::serverNameFor(instance);
        const QString plain = SingleInstance::serverNameFor(QString());
        QCOMPARE(QFileInfo(name).absolutePath(), QFileInfo(plain).absolutePath());
        QVERIFY(!QFileInfo(name).fileName().contains(u'/'));
        QVERIFY(!QFileInfo(name).fileName().contains(u'\\'));
        QVERIFY(name != plain);
    }

    void environmentNamesTheInstance()
    {
        const QByteArray saved = qgetenv("DUNMAREL_INSTANCE");
        qputenv("DUNMAREL_INSTANCE", "from-env");
        QCOMPARE(SingleInstance::instanceName(), QStringLiteral("from-env"));
        // A name passed in wins over the environment variable.
        QCOMPARE(SingleInstance::instanceName(QStringLiteral("given")), QStringLiteral("given"));
        QCOMPARE(SingleInstance().serverName(), SingleInstance::serverNameFor(QStringLiteral("from-env")));
        // A null value means the variable was not set at all, which differs from set but empty, so
        // it is removed rather than put back as an empty one.
        if (saved.isNull())
            qunsetenv("DUNMAREL_INSTANCE");
        else
            qputenv("DUNMAREL_INSTANCE", saved);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
