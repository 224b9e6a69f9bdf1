/*
 * Exercises SingleInstance from inside one test process: a first instance claims a fresh name on
 * the test thread, then a second claim or a raw socket client tries the same name, and the
 * resulting role, the `received` signal and the bytes on the wire are compared. The first instance
 * answers only while this thread's event loop runs, so later claims that need its answer run in a
 * LaterLaunch thread while the test waits with QTRY macros. On Linux, Places redirects the folders
 * through the environment and Process plays another user through a forked child. Environment
 * variables are shared by the whole process, so each test that changes them puts them back and
 * sets them before the claim that reads them.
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
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/single_instance.h"

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

// A new random name for each test keeps its lock and socket apart from those of other tests and of
// a program really running for this user.
QString freshName() { return QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128); }

// `connect` limits how long a claim keeps trying, so tests shorten it when they expect a failure
// and lengthen it when the claim has to wait. The idle limit is a short 200 ms, so that the rows
// with a silent or unfinished message end quickly.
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
    // The frame is 18 bytes, so `size` must be at least 18. Index 15 (18 - 3) falls between the
    // two quotes of the empty argument: for a size of 20, two x's go in there and the result is
    // {"arguments":["xx"]}.
    const QByteArray frame = QByteArrayLiteral("{\"arguments\":[\"\"]}");
    QByteArray out = frame;
    out.insert(frame.size() - 3, QByteArray(size - frame.size(), 'x'));
    return out;
}

// A later launch: claims from a thread of its own (its calls block, as they do at start-up)
// while this thread's event loop serves the first one.
class LaterLaunch {
public:
    // The options and arguments are copied into the thread, so the caller may pass temporaries.
    // The thread starts in the constructor's body, once the atomics it writes have been
    // initialised.
    LaterLaunch(SingleInstance::Options o, QStringList arguments)
    {
        m_thread.reset(QThread::create([this, o, arguments] {
            // The instance is built, used and destroyed inside the thread. If it became the
            // primary one, it is therefore gone by the time the thread ends.
            SingleInstance instance(o);
            m_role = int(instance.claim(arguments));
            // Set after the role, so that a reader who sees done() return true also sees the final
            // role.
            m_done = true;
        }));
        m_thread->start();
    }
    // Joins the thread, since its lambda writes to this object. This blocks the event loop, so a
    // test waits for done() first: a claim still expecting an answer from this thread could not
    // get one here and would hold up the destructor.
    ~LaterLaunch() { m_thread->wait(); }
    bool done() const { return m_done; }
    // Meaningful only once done() is true; until then the stored value is -1, which stands for no
    // result yet.
    SingleInstance::Role role() const { return SingleInstance::Role(int(m_role)); }

private:
    std::unique_ptr<QThread> m_thread;
    std::atomic<int> m_role{-1};
    std::atomic<bool> m_done{false};
};

// Used as both the user id and the group id of the child process. Handing folders to this user or
// becoming it needs root, so the cases that use it are skipped otherwise.
constexpr int kOtherUser = 65534;  // nobody: the other local user of these tests

#if defined(Q_OS_LINUX)

// Where the lock and the socket may go, set for one test: the runtime and cache folders (and
// the home folder), each left unset when empty. The old values come back at the end.
class Places {
public:
    // Declare it after the temporary folder and before the instances under test: locals are
    // destroyed in reverse, so the instances go first, then the variables come back, then the
    // folder is removed.
    Places(const QString &runtime, const QString &cache, const QString &home)
    {
        set("XDG_RUNTIME_DIR", runtime);
        set("XDG_CACHE_HOME", cache);
        set("HOME", home);
    }
    ~Places()
    {
        for (const auto &[name, value] : m_saved) {
            // A null value means the variable was not set at all; one set to an empty string comes
            // back from qgetenv as empty but not null, and is restored as such.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

private:
    void set(const char *name, const QString &value)
    {
        // The old value is saved before anything changes. Only the pointer to the name is kept,
        // which holds because the names passed in are string literals.
        m_saved.emplace_back(name, qgetenv(name));
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    // One entry per variable changed, with its former value.
    std::vector<std::pair<const char *, QByteArray>> m_saved;
};

// The mode is set with chmod because a mode given at creation would be narrowed by the umask. A
// folder that already exists is accepted and adjusted; parents are created as needed but keep
// their default mode. The group id of -1 leaves the group as it is.
bool makeFolder(const QString &path, mode_t mode, uid_t owner = ::geteuid())
{
    const QByteArray p = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chmod(p.constData(), mode) == 0 && ::chown(p.constData(), owner, -1) == 0;
}

// What the system says of a folder: a directory itself, ours, for us alone.
bool isOursAlone(const QString &path)
{
    // lstat does not follow a link, so a link to a private folder does not pass. The mode must be
    // exactly 0700: a mode of 0500 or 0750 fails as well.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
           && (st.st_mode & 0777) == 0700;
}

// Whether the shared temporary folder holds nothing named after `instance`.
bool nothingInTheSharedFolder(const QString &instance)
{
    // Hidden takes in dot files and System takes in sockets, which QDir would otherwise leave out
    // of the list. The listing is not recursive, so what a test keeps inside its own QTemporaryDir
    // does not count.
    const QStringList named{QStringLiteral("*") + instance + QStringLiteral("*")};
    return QDir(QDir::tempPath()).entryList(named, QDir::AllEntries | QDir::System | QDir::Hidden).isEmpty();
}

// Starts zeroed and copies at most one byte less than sun_path holds, so the path stays
// terminated. A longer path is cut short, not written past the end.
sockaddr_un addressOf(const QString &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    std::memcpy(a.sun_path, p.constData(), std::min<size_t>(size_t(p.size()), sizeof a.sun_path - 1));
    return a;
}

// A process of its own running `body` as `uid` (the tests run as root, which may become anyone);
// what `body` writes to the descriptor it is given comes back through report(). Only system
// calls run in it: it is a fork of a process with threads.
class Process {
public:
    // When the pipe or the fork fails, m_pid stays at -1 and started() is false; callers check
    // that before relying on a report. The child leaves through _exit, so it runs none of the exit
    // handlers or destructors it inherited from the test process.
    Process(uid_t uid, std::function<void(int report)> body)
    {
        // pipes[0] is the parent's reading end, pipes[1] the child's writing end.
        int pipes[2];
        if (::pipe2(pipes, O_CLOEXEC) < 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(pipes[0]);
            // The order matters: groups first, then the group id, then the user id, because once
            // the user id has changed the process may no longer change its groups. For the current
            // user nothing is changed, so that case works without root. A failure ends the child
            // with no report, which next() shows as 0.
            if (uid != ::geteuid()
                && (::setgroups(0, nullptr) < 0 || ::setresgid(uid, uid, uid) < 0 || ::setresuid(uid, uid, uid) < 0))
                ::_exit(3);
            body(pipes[1]);
            ::_exit(0);
        }
        ::close(pipes[1]);
        // The parent has closed its own writing end, so reading here reaches the end of the report
        // once the child is gone instead of waiting forever.
        m_report = pipes[0];
    }
    ~Process()
    {
        // The child is killed and reaped before the pipe is closed, so no test leaves a listener
        // or a zombie behind.
        stop();
        if (m_report >= 0)
            ::close(m_report);
    }
    // Holds only until the child has been reaped: after ended() returns true, or after report(),
    // m_pid is -1 and this is false.
    bool started() const { return m_pid > 0; }
    bool ended()
    {
        // WNOHANG makes this a poll, so QTRY can call it repeatedly while the event loop runs. A
        // reaped child's id may be reused by the system, so it is forgotten at once and stop()
        // cannot signal a stranger's process.
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid <= 0;
    }
    // One byte of its report, waiting for it; 0 when it ended without one.
    char next()
    {
        // The read has no time limit and blocks the event loop, so use it only for a step the
        // child can complete without an answer from this thread.
        char c = 0;
        return ::read(m_report, &c, 1) == 1 ? c : 0;
    }
    // Ends it, and gives the rest of its report.
    QByteArray report()
    {
        // The child is stopped first because a listener loops without end and would keep the pipe
        // open. Bytes it has already written stay in the pipe and are still read below.
        stop();
        QByteArray out;
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(m_report, chunk, sizeof chunk)) > 0)
            out.append(chunk, n);
        return out;
    }

private:
    // Does nothing when the child was never started or is already reaped, so report() and the
    // destructor can both call it. The blocking waitpid returns once the child is really gone.
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);  // our own child, by its id
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    pid_t m_pid = -1;
    int m_report = -1;
};

// Listens at `path` as `uid` and answers "ok\n" to every line, as a running launch does; its
// report is 'r' once it listens, then every byte it heard. The socket is bound here: the
// credentials a launch reads are those of whoever listens.
std::unique_ptr<Process> listenAs(uid_t uid, const QString &path)
{
    // `path` must not exist yet, since bind fails on an existing file and the caller then gets
    // null. Binding happens before the change of user because the socket goes into a folder which
    // the other user could not enter.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
        return nullptr;
    // The descriptor is captured by value; the fork gives the child its own copy, so the parent
    // can close its copy below while the child goes on listening.
    auto process = std::make_unique<Process>(uid, [fd](int report) {
        if (::listen(fd, 8) < 0 || ::write(report, "r", 1) != 1)
            return;
        // Serves one connection at a time until the process is killed or accept fails.
        for (;;) {
            const int peer = ::accept(fd, nullptr, nullptr);
            if (peer < 0)
                return;
            char chunk[4096];
            ssize_t n = 0;
            bool line = false;
            // A line may arrive in several pieces, so reading goes on until a chunk contains the
            // newline. Each piece is reported as it comes, so even an unfinished message shows up
            // in the report; a peer that leaves before its newline gets no answer.
            while (!line && (n = ::read(peer, chunk, sizeof chunk)) > 0) {
                (void)!::write(report, chunk, size_t(n));
                line = std::memchr(chunk, '\n', size_t(n)) != nullptr;
            }
            if (line)
                (void)!::write(peer, "ok\n", 3);
            ::close(peer);
        }
    });
    ::close(fd);
    // The process may have failed to start, so the caller checks started() as well as the pointer.
    return process;
}

#endif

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

        // Arguments that a careless encoding would damage: a space, an empty string, characters
        // outside ASCII, and text that looks like a message itself and ends in a newline. Since a
        // newline ends a message on the wire, that last one must travel escaped.
        const QStringList arguments{QStringLiteral("--open"), QStringLiteral("deux mots"), QString(),
                                    QStringLiteral("é\u202F€"), QStringLiteral("{\"arguments\":[]}\n")};
        LaterLaunch later(options(name), arguments);
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 5000);
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
        // The later launch finishing and the signal arriving are events of two threads, so the
        // signal is waited for as well.
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), arguments);
        QCOMPARE(received.at(0).at(1).toString(), QString());  // this launch had no token
    }

    // When both variables are set, the Wayland token must win over the X11 one.
    void desktopTokenOfTheLaterLaunchComesAlong_data()
    {
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("x11");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wayland") << QByteArray("wl-token-1") << QByteArray() << QStringLiteral("wl-token-1");
        QTest::newRow("x11") << QByteArray() << QByteArray("menu_TIME42") << QStringLiteral("menu_TIME42");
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
        // Both values are saved because each row sets or clears both variables: a token inherited
        // from the desktop running the tests would otherwise spoil the expected result.
        const QByteArray savedWayland = qgetenv("XDG_ACTIVATION_TOKEN"), savedX11 = qgetenv("DESKTOP_STARTUP_ID");
        auto set = [](const char *var, const QByteArray &value) {
            if (value.isEmpty())
                qunsetenv(var);
            else
                qputenv(var, value);
        };
        set("XDG_ACTIVATION_TOKEN", wayland);
        set("DESKTOP_STARTUP_ID", x11);
        {
            // The inner block joins the thread before the variables are put back, so the
            // environment does not change while the later launch may still be reading it.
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
        // Gives the event loop time to deliver a message that went to the wrong instance; without
        // it the count would be 0 whatever happened.
        QTest::qWait(50);
        QCOMPARE(received.count(), 0);
    }

    void nextLaunchRunsOnceTheFirstIsGone()
    {
        const QString name = freshName();
        auto first = std::make_unique<SingleInstance>(options(name));
        QCOMPARE(first->claim({}), SingleInstance::Role::Primary);
        // Destroying the instance has to release both the lock and the socket. The next claim can
        // be made directly on this thread because it has nobody to wait for.
        first.reset();
        SingleInstance next(options(name));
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

        // The 5000 ms limit has to outlast the 200 ms wait below by far, so that the launch is
        // still trying when the first instance goes away.
        LaterLaunch later(options(name, 5000ms), {QStringLiteral("x")});
        QTest::qWait(200);
        QVERIFY(!later.done());  // waits for the lock rather than handing off to a run that ends
        QCOMPARE(received.count(), 0);
        // Only this frees the lock. retire() stops the answers but keeps the name taken, which is
        // why the launch was still waiting above.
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
        // Claiming on this thread blocks its event loop, which does no harm here because the
        // retired instance is not going to answer anyway. The claim gives up after its 150 ms: the
        // name is taken and nobody takes the arguments, so it may neither run nor report a
        // hand-off.
        SingleInstance later(options(name, 150ms));
        QCOMPARE(later.claim({}), SingleInstance::Role::Failed);
        QVERIFY(!later.error().isEmpty());
    }

    // The rows cover complete lines with the wrong content, messages over the size limit, and
    // messages whose newline never comes, with the client either staying connected or leaving.
    void badMessagesAreDroppedAndServingGoesOn_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("hangUp");  // the launch leaves right after writing
        QTest::newRow("not JSON") << QByteArray("not json at all\n") << false;
        QTest::newRow("array") << QByteArray("[\"a\"]\n") << false;
        QTest::newRow("number argument") << QByteArray("{\"arguments\":[1]}\n") << false;
        QTest::newRow("no arguments") << QByteArray("{\"args\":[]}\n") << false;
        QTest::newRow("token not text") << QByteArray("{\"arguments\":[],\"activation_token\":5}\n") << false;
        // No newline follows, so the limit has to apply to what has come in so far and not just to
        // finished lines.
        QTest::newRow("too long") << QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a') << false;
        // A well-formed message, one byte over the limit, complete with its newline.
        QTest::newRow("too long, ended") << messageOfSize(SingleInstance::kMaxMessageBytes + 1) + '\n' << false;
        QTest::newRow("silent") << QByteArray() << false;
        QTest::newRow("cut short") << QByteArray("{\"arguments\":[\"a\"") << false;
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
        // The client and the server share this thread. Connecting succeeds because the system
        // queues the connection; the instance accepts it later, when QTRY runs the event loop.
        QVERIFY(socket.waitForConnected(2000));
        socket.write(message);
        if (hangUp) {
            // Pushes the bytes out before the connection closes, so that the instance finds a
            // partial message followed by a hang-up.
            socket.flush();
            socket.disconnectFromServer();
        }
        // After a hang-up the socket may already be disconnected before this spy exists, so the
        // wait below accepts the unconnected state as well as the signal.
        QSignalSpy gone(&socket, &QLocalSocket::disconnected);
        // A silent or unfinished message is dropped at the idle limit.
        QTRY_VERIFY_WITH_TIMEOUT(gone.count() > 0 || socket.state() == QLocalSocket::UnconnectedState, 5000);
        QVERIFY(!socket.readAll().contains("ok"));
        QCOMPARE(received.count(), 0);

        // An ordinary launch must still be served. The count of exactly 1 also shows that the bad
        // message did not come through late.
        LaterLaunch later(options(name), {QStringLiteral("after")});
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 5000);
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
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
        socket.write(message + '\n');
        QTRY_COMPARE(received.count(), 1);
        const QStringList arguments = received.at(0).at(0).toStringList();
        QCOMPARE(arguments.size(), 1);
        // 18 is the length of the frame around the argument in messageOfSize; a limit of 100 would
        // leave 82 x's.
        QCOMPARE(arguments.first(), QString(SingleInstance::kMaxMessageBytes - 18, u'x'));
        // The answer "ok\n" is three bytes and can arrive in pieces, so it is read only once all
        // three are there or the other side has closed.
        QTRY_VERIFY(socket.bytesAvailable() >= 3 || socket.state() == QLocalSocket::UnconnectedState);
        QCOMPARE(socket.readAll(), QByteArray("ok\n"));
    }

    void handsOffToARunningLocalServer()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows: the pipe has no path to put the lock beside (the hand-off itself: laterLaunchHandsItsArgumentsOver)");
#endif
        // A running launch of a build that listens with QLocalServer: same lock, same socket.
        const QString name = freshName();
        // On Unix the server name is a full path ending in .socket, and the lock stands beside it
        // under the same name ending in .lock.
        const QString socketPath = SingleInstance::serverNameFor(name);
        QString lockPath = socketPath;
        lockPath.replace(QStringLiteral(".socket"), QStringLiteral(".lock"));
        QLockFile lock(lockPath);
        // The lock is what tells a later launch that the name is taken. Without it, the launch
        // would become the primary one instead of connecting.
        QVERIFY(lock.tryLock(0));
        QLocalServer server;
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server.listen(socketPath));
        QByteArray heard;
        connect(&server, &QLocalServer::newConnection, &server, [&server, &heard] {
            QLocalSocket *peer = server.nextPendingConnection();
            connect(peer, &QLocalSocket::readyRead, peer, [peer, &heard] {
                // One message may cause several readyRead signals, so the pieces are collected and
                // the answer waits for the final newline.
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
        // Fixes the exact bytes of the protocol: compact JSON, arguments in order, no
        // activation_token key when there is no token, and one newline at the end. Changing this
        // format would break hand-offs between different builds.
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
        // Long enough for the instance to accept the connection, yet well under the 200 ms idle
        // limit that would close it.
        QTest::qWait(20);

        QProcess child;
        // The shell prints what each of its own open descriptors points to; on Linux a socket
        // reads as "socket:[number]". Both the listening socket and the accepted connection must
        // be closed when another program is executed.
        child.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
        // Waits without running this thread's event loop, so the idle limit cannot close the quiet
        // connection in the meantime.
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
        // The runtime folder of the real session is used here, so this test needs one that is
        // private; otherwise the socket would go elsewhere and the comparison of folders would
        // fail.
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        SingleInstance first(options(freshName()));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        const QFileInfo socket(first.serverName());
        QCOMPARE(socket.absolutePath(), QDir(runtime).absolutePath());
        QVERIFY(socket.exists());
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // Keeps only the group and other bits, so the check passes whatever the owner's own bits
        // are.
        QCOMPARE(socket.permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(runtime).permissions() & others, QFile::Permissions());
#else
        QSKIP("sockets in the runtime directory are the Unix form");
#endif
    }

    // The lock and the socket go to a folder only this user may enter: the runtime folder when
    // it is such a one, else ours under the cache folder, never the shared temporary folder.
    void lockAndSocketStayInAPrivateFolder_data()
    {
        QTest::addColumn<QString>("runtime");  // "run" is made with `mode` and `owner`
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("owner");        // -1: ours
        QTest::addColumn<QString>("cache");    // XDG_CACHE_HOME, empty for ~/.cache
        QTest::addColumn<QString>("expected");
        const int ours = -1;
        // The other rows each spoil the runtime folder in one way and expect the fallback, a
        // "dunmarel" folder under the cache folder.
        QTest::newRow("private runtime folder") << "run" << 0700 << ours << "cache" << "run";
        QTest::newRow("runtime folder unset") << "" << 0700 << ours << "cache" << "cache/dunmarel";
        QTest::newRow("runtime folder missing") << "gone" << 0700 << ours << "cache" << "cache/dunmarel";
        QTest::newRow("runtime folder relative") << "relative" << 0700 << ours << "cache" << "cache/dunmarel";
        QTest::newRow("runtime folder group-writable") << "run" << 0770 << ours << "cache" << "cache/dunmarel";
        QTest::newRow("runtime folder open to others") << "run" << 0705 << ours << "cache" << "cache/dunmarel";
        const int other = kOtherUser;
        QTest::newRow("runtime folder of another user") << "run" << 0700 << other << "cache" << "cache/dunmarel";
        // The link leads to "run", which is private and ours in this row, so being a link is the
        // only reason to refuse it.
        QTest::newRow("runtime folder is a link") << "link" << 0700 << ours << "cache" << "cache/dunmarel";
        QTest::newRow("runtime folder is a file") << "file" << 0700 << ours << "cache" << "cache/dunmarel";
        // Nothing exists at "new/cache" beforehand, so the program has to create the whole chain
        // of folders itself.
        QTest::newRow("cache folder made") << "" << 0700 << ours << "new/cache" << "new/cache/dunmarel";
        QTest::newRow("cache folder in the home") << "" << 0700 << ours << "" << "home/.cache/dunmarel";
    }
    void lockAndSocketStayInAPrivateFolder()
    {
#if defined(Q_OS_LINUX)
        QFETCH(QString, runtime);
        QFETCH(int, mode);
        QFETCH(int, owner);
        QFETCH(QString, cache);
        QFETCH(QString, expected);
        if (owner >= 0 && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(makeFolder(root.filePath(QStringLiteral("run")), mode_t(mode), owner < 0 ? ::geteuid() : uid_t(owner)));
        // The cache folder may be readable by others, as 0755 is; what has to be private is the
        // program's own folder inside it.
        QVERIFY(makeFolder(root.filePath(QStringLiteral("cache")), 0755));
        QVERIFY(makeFolder(root.filePath(QStringLiteral("home")), 0755));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("run")), root.filePath(QStringLiteral("link"))));
        QFile file(root.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The file gets the mode a private folder would have, so that only its kind can rule it
        // out.
        QVERIFY(::chmod(QFile::encodeName(file.fileName()).constData(), 0700) == 0);
        // Turns the row's word into the variable's value: "relative" becomes the bare "run", empty
        // leaves the variable unset, and "link" or "gone" becomes a path inside the temporary
        // folder. "gone" is never created.
        const QString runtimePath = runtime == QLatin1String("relative") ? QStringLiteral("run")
                                    : runtime.isEmpty()                 ? QString()
                                                                        : root.filePath(runtime);
        Places places(runtimePath, cache.isEmpty() ? QString() : root.filePath(cache),
                      root.filePath(QStringLiteral("home")));

        const QString name = freshName();
        SingleInstance first(options(name));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        const QString folder = root.filePath(expected);
        // The folder chosen is read from the server name, then checked on disk for owner and mode,
        // since the program may just have created it.
        QCOMPARE(QFileInfo(first.serverName()).absolutePath(), folder);
        QVERIFY(isOursAlone(folder));
        QVERIFY(QFileInfo::exists(first.serverName()));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/dunmarel-") + name + QStringLiteral(".lock")));
        QVERIFY(nothingInTheSharedFolder(name));
        // And the folder serves: a later launch hands over through it.
        QSignalSpy received(&first, &SingleInstance::received);
        LaterLaunch later(options(name), {QStringLiteral("x")});
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 5000);
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
        QTRY_COMPARE(received.count(), 1);
#else
        QSKIP("the folders of a Unix desktop");
#endif
    }

    // Without a folder only this user may enter, no lock and no socket: every launch runs.
    void noPrivateFolderMeansEachLaunchRunsAlone_data()
    {
        QTest::addColumn<QString>("cache");   // XDG_CACHE_HOME under the test's folder, empty: unset
        QTest::addColumn<int>("cacheMode");   // of that cache folder
        QTest::addColumn<int>("cacheOwner");  // -1: ours
        QTest::addColumn<QString>("ours");    // what stands at cache/dunmarel: "", "folder", "link"
        QTest::addColumn<int>("oursMode");
        QTest::addColumn<int>("oursOwner");
        const int ours = -1, other = kOtherUser;
        QTest::newRow("our folder of another user") << "cache" << 0700 << ours << "folder" << 0700 << other;
        QTest::newRow("our folder open to others") << "cache" << 0700 << ours << "folder" << 0755 << ours;
        QTest::newRow("our folder group-writable") << "cache" << 0700 << ours << "folder" << 0770 << ours;
        QTest::newRow("our folder is a link") << "cache" << 0700 << ours << "link" << 0700 << ours;
        // Anyone who can write to the parent could rename or replace a folder inside it, so a
        // private folder below would not be enough.
        QTest::newRow("cache folder writable by all") << "cache" << 0777 << ours << "" << 0700 << ours;
        QTest::newRow("cache folder of another user") << "cache" << 0755 << other << "" << 0700 << ours;
        QTest::newRow("no cache folder, no home") << "" << 0700 << ours << "" << 0700 << ours;
    }
    void noPrivateFolderMeansEachLaunchRunsAlone()
    {
#if defined(Q_OS_LINUX)
        QFETCH(QString, cache);
        QFETCH(int, cacheMode);
        QFETCH(int, cacheOwner);
        QFETCH(QString, ours);
        QFETCH(int, oursMode);
        QFETCH(int, oursOwner);
        if ((cacheOwner >= 0 || oursOwner >= 0) && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        const auto uid = [](int owner) { return owner < 0 ? ::geteuid() : uid_t(owner); };
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString cachePath = root.filePath(QStringLiteral("cache"));
        // The link row points here. The folder is itself private and ours, so the link alone is
        // the reason for refusal, and it must stay empty to show that the link was not followed.
        const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(makeFolder(cachePath, mode_t(cacheMode), uid(cacheOwner)));
        QVERIFY(makeFolder(elsewhere, 0700));
        const QString target = cachePath + QStringLiteral("/dunmarel");
        if (ours == QLatin1String("folder"))
            QVERIFY(makeFolder(target, mode_t(oursMode), uid(oursOwner)));
        else if (ours == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere, target));
        Places places(root.filePath(QStringLiteral("gone")), cache.isEmpty() ? QString() : root.filePath(cache),
                      QString());

        const QString name = freshName();
        SingleInstance first(options(name));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        // Running alone shows as the Primary role with an empty server name and a text in error().
        // A non-empty error therefore does not by itself mean that the claim failed.
        QCOMPARE(first.serverName(), QString());
        QVERIFY(first.error().contains(QStringLiteral("no private folder")));
        // The first instance is still alive under the same name; with no lock between them, the
        // second must also run instead of failing or waiting for it.
        SingleInstance second(options(name, 300ms));
        QCOMPARE(second.claim({}), SingleInstance::Role::Primary);
        // Nothing was left where others could reach it.
        QVERIFY(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot));
        // The refused folder is checked too: the program must not have written into it before
        // turning it down.
        if (ours == QLatin1String("folder"))
            QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(nothingInTheSharedFolder(name));
#else
        QSKIP("the folders of a Unix desktop");
#endif
    }

    // A launch checks who listens before it says anything: this user's run takes its
    // arguments; another user's socket in the way hears nothing, and the launch runs alone.
    void launchSpeaksOnlyToThisUser_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("this user listens") << false;
        QTest::newRow("another user listens") << true;
    }
    void launchSpeaksOnlyToThisUser()
    {
#if defined(Q_OS_LINUX)
        QFETCH(bool, otherUser);
        if (otherUser && ::geteuid() != 0)
            QSKIP("playing another user needs root");
        const QString name = freshName();
        const QString socketPath = SingleInstance::serverNameFor(name);
        QString lockPath = socketPath;
        lockPath.replace(QStringLiteral(".socket"), QStringLiteral(".lock"));
        QLockFile lock(lockPath);
        // The test plays the running launch in two halves: it holds the lock itself, while a
        // separate process listens on the socket.
        QVERIFY(lock.tryLock(0));
        // Since the listener is another process, the claim below can block this thread and still
        // get its answer.
        const std::unique_ptr<Process> listener = listenAs(otherUser ? uid_t(kOtherUser) : ::geteuid(), socketPath);
        QVERIFY(listener && listener->started());
        // Waits until the socket is really listening, so the claim cannot be refused merely for
        // coming too early. It also takes the 'r' out of the report, which then holds only what
        // the launch said.
        QCOMPARE(listener->next(), 'r');

        const QByteArray savedToken = qgetenv("XDG_ACTIVATION_TOKEN");
        // A token is set so that the exact comparison below covers it too: another user must hear
        // neither the arguments nor the token.
        qputenv("XDG_ACTIVATION_TOKEN", "token-of-this-launch");
        SingleInstance later(options(name, 1000ms));
        const SingleInstance::Role role = later.claim({QStringLiteral("--open")});
        // Restored before the checks, because a failing QCOMPARE leaves the function at once.
        if (savedToken.isNull())
            qunsetenv("XDG_ACTIVATION_TOKEN");
        else
            qputenv("XDG_ACTIVATION_TOKEN", savedToken);
        // This kills the listener, but its socket file stays behind, which is why it is unlinked
        // at the end.
        const QByteArray heard = listener->report();
        if (otherUser) {
            // The name is blocked by someone who cannot be trusted with the arguments, so the
            // launch runs on its own and keeps the reason in error().
            QCOMPARE(role, SingleInstance::Role::Primary);
            QVERIFY(later.error().contains(QStringLiteral("another user")));
            QCOMPARE(heard, QByteArray());
        } else {
            QCOMPARE(role, SingleInstance::Role::HandedOff);
            QCOMPARE(heard, QByteArray("{\"activation_token\":\"token-of-this-launch\",\"arguments\":[\"--open\"]}\n"));
        }
        ::unlink(QFile::encodeName(socketPath).constData());
#else
        QSKIP("reads the credentials of a Unix socket");
#endif
    }

    // The running one checks who connects before it reads a word: another user's launch that
    // reached the socket is dropped unanswered, and serving goes on.
    void runningLaunchHearsOnlyThisUser()
    {
#if defined(Q_OS_LINUX)
        if (::geteuid() != 0)
            QSKIP("playing another user needs root");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString run = root.filePath(QStringLiteral("run"));
        QVERIFY(makeFolder(run, 0700));
        Places places(run, QString(), QString());
        const QString name = freshName();
        SingleInstance first(options(name));
        QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&first, &SingleInstance::received);
        // Opened up behind the program's back, so that only the check of who connects is left.
        for (const QString &path : {root.path(), run})
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0711) == 0);
        // Connecting to a Unix socket needs write permission on the socket file and search
        // permission on every folder above it, which the 0711 modes just gave.
        QVERIFY(::chmod(QFile::encodeName(first.serverName()).constData(), 0777) == 0);

        // Worked out before the fork and captured by value, so the child has only system calls
        // left to make.
        const sockaddr_un address = addressOf(first.serverName());
        Process stranger(uid_t(kOtherUser), [address](int report) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
                return;
            (void)!::write(report, "c", 1);
            // The message is well formed, so only the sender's identity can be the reason to drop
            // it. The size minus one leaves out the terminating zero.
            const char message[] = "{\"arguments\":[\"from another user\"]}\n";
            if (::write(fd, message, sizeof message - 1) != ssize_t(sizeof message - 1))
                return;
            char chunk[64];
            ssize_t n = 0;
            // Any answer would be copied into the report. The loop ends when the running instance
            // closes the connection, and the process then ends by itself.
            while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
                (void)!::write(report, chunk, size_t(n));
        });
        QVERIFY(stranger.started());
        // The connection is queued by the system, so it completes even though this thread is
        // blocked here. The 'c' shows that the stranger did reach the socket, without which the
        // empty report below would prove nothing.
        QCOMPARE(stranger.next(), 'c');
        // Runs the event loop, which the instance needs to accept the connection and drop it.
        QTRY_VERIFY_WITH_TIMEOUT(stranger.ended(), 5000);
        QCOMPARE(stranger.report(), QByteArray());  // no answer
        QCOMPARE(received.count(), 0);

        // Closed again: a launch would not use an open folder.
        QVERIFY(::chmod(QFile::encodeName(run).constData(), 0700) == 0);
        LaterLaunch later(options(name), {QStringLiteral("after")});
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 5000);
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
        QTRY_COMPARE(received.count(), 1);
        // The spy holds just this one message, so the stranger's words did not arrive late either.
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("after")});
#else
        QSKIP("reads the credentials of a Unix socket");
#endif
    }

    // The name can come from outside, such as the environment, and becomes part of a file name, so
    // neither kind of slash may survive in it.
    void namesCannotLeaveTheDirectory_data()
    {
        QTest::addColumn<QString>("instance");
        QTest::newRow("parent") << QStringLiteral("../../etc/x");
        QTest::newRow("absolute") << QStringLiteral("/tmp/elsewhere");
        QTest::newRow("separator") << QStringLiteral("a\\b/c");
    }
    void namesCannotLeaveTheDirectory()
    {
        QFETCH(QString, instance);
        const QString name = SingleInstance::serverNameFor(instance);
        const QString plain = SingleInstance::serverNameFor(QString());
        QCOMPARE(QFileInfo(name).absolutePath(), QFileInfo(plain).absolutePath());
        QVERIFY(!QFileInfo(name).fileName().contains(u'/'));
        QVERIFY(!QFileInfo(name).fileName().contains(u'\\'));
        // A name with separators must still give an instance of its own instead of falling back to
        // the one used for no name.
        QVERIFY(name != plain);
    }

    void environmentNamesTheInstance()
    {
        const QByteArray saved = qgetenv("DUNMAREL_INSTANCE");
        qputenv("DUNMAREL_INSTANCE", "from-env");
        QCOMPARE(SingleInstance::instanceName(), QStringLiteral("from-env"));
        // A name passed in explicitly wins over the environment.
        QCOMPARE(SingleInstance::instanceName(QStringLiteral("given")), QStringLiteral("given"));
        // An instance built without options takes its name from the environment, and its server
        // name is known before any claim.
        QCOMPARE(SingleInstance().serverName(), SingleInstance::serverNameFor(QStringLiteral("from-env")));
        if (saved.isNull())
            qunsetenv("DUNMAREL_INSTANCE");
        else
            qputenv("DUNMAREL_INSTANCE", saved);
    }
};

// The tests need an event loop for sockets and timers but no display, so the application object is
// created without a GUI.
QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
