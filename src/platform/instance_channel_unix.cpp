#include "platform/instance_channel_unix.h"

#if defined(Q_OS_UNIX)

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/poll.h>  // <poll.h> would find the core's own poll.h
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // where it is missing, SO_NOSIGPIPE is set on the socket instead
#endif

using namespace std::chrono_literals;

namespace unixsocket {
namespace {

// Longest answer a later launch waits for; the running one sends three bytes.
constexpr qsizetype kMaxAnswer = 64;

QString reason(int code) { return qt_error_string(code); }

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    // close() releases the descriptor even when interrupted: it is never retried.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// `fd` non-blocking and closed on exec (from the start where the system can, set right after
// otherwise), or -1 with errno kept when the call failed or the setting did (`fd` then closed).
int prepared(int fd)
{
    if (fd < 0)
        return -1;
#if !defined(SOCK_CLOEXEC)
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
#endif
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

int newSocket()
{
#if defined(SOCK_CLOEXEC)
    return prepared(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
#else
    return prepared(::socket(AF_UNIX, SOCK_STREAM, 0));
#endif
}

int acceptOne(int listening)
{
#if defined(SOCK_CLOEXEC)
    return prepared(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
#else
    return prepared(::accept(listening, nullptr, nullptr));
#endif
}

bool addressFor(const QByteArray &path, sockaddr_un *address, QString *error)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.isEmpty() || path.size() >= qsizetype(sizeof address->sun_path)) {
        *error = QStringLiteral("the socket path %1 is too long").arg(QFile::decodeName(path));
        return false;
    }
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Sends all of `data` unless the socket refuses; interruptions are retried. Never raises
// SIGPIPE: a peer that left is a failed send, not the end of the process.
bool sendAll(int fd, QByteArrayView data, const QDeadlineTimer &until, int *failure);

// Waits until `fd` is ready for `events` or `until` passes; an interruption only shortens the
// wait. False with `failure` set (ETIMEDOUT when the time ran out).
bool waitFor(int fd, short events, const QDeadlineTimer &until, int *failure)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const qint64 left = until.remainingTime();
        const int r = ::poll(&p, 1, left < 0 ? -1 : int(std::min<qint64>(left, INT_MAX)));
        if (r > 0)
            return true;  // an error or hang-up shows in the next call
        if (r == 0) {
            *failure = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) {
            *failure = errno;
            return false;
        }
    }
}

bool sendAll(int fd, QByteArrayView data, const QDeadlineTimer &until, int *failure)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            *failure = errno;
            return false;
        }
        if (!waitFor(fd, POLLOUT, until, failure))
            return false;
    }
    return true;
}

void pause(std::chrono::milliseconds length)
{
    timespec left{0, long(std::chrono::nanoseconds(length).count())};
    while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

// Whether the process at the other end of `fd` runs as this user, as the system saw it when
// that process connected or began to listen. False when the system cannot say.
bool peerIsThisUser(int fd)
{
#if defined(Q_OS_LINUX)
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) < 0 || size != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
#elif defined(Q_OS_DARWIN) || defined(Q_OS_FREEBSD) || defined(Q_OS_NETBSD) || defined(Q_OS_OPENBSD)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) < 0)
        return false;
    return uid == ::geteuid();
#else
    Q_UNUSED(fd);
    return true;  // the private folder alone keeps others out
#endif
}

// A folder only this user may enter: a directory itself (not a link to one), ours, with no
// permission for anyone else. False with `why` set otherwise.
bool isPrivate(const QByteArray &path, QString *why)
{
    const QString name = QFile::decodeName(path);
    struct stat st {};
    if (::lstat(path.constData(), &st) < 0) {
        *why = QStringLiteral("%1: %2").arg(name, reason(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode))
        *why = QStringLiteral("%1 is a link").arg(name);
    else if (!S_ISDIR(st.st_mode))
        *why = QStringLiteral("%1 is not a directory").arg(name);
    else if (st.st_uid != ::geteuid())
        *why = QStringLiteral("%1 belongs to another user").arg(name);
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
        *why = QStringLiteral("%1 is open to other users").arg(name);
    else
        return true;
    return false;
}

// Makes the folders of `path` that are missing, each for this user alone.
bool makeFolders(const QByteArray &path, QString *why)
{
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path.at(end) != '/')
            continue;
        const QByteArray part = path.left(end);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0)
            continue;
        if (errno != ENOENT || (::mkdir(part.constData(), S_IRWXU) < 0 && errno != EEXIST)) {
            *why = QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(part), reason(errno));
            return false;
        }
    }
    return true;
}

// The folder of ours under the user's cache folder, made when missing. The cache folder may be
// a link and may let the user's group in, but it must be ours (or the system's) and closed to
// others: whoever may write there could swap our folder for theirs.
QByteArray cacheFolder(QString *why)
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home)) {
            *why = QStringLiteral("neither $XDG_CACHE_HOME nor $HOME names a folder");
            return {};
        }
        base = home + QStringLiteral("/.cache");
    }
    const QByteArray parent = QFile::encodeName(QDir::cleanPath(base));
    if (!makeFolders(parent, why))
        return {};
    struct stat st {};
    if (::stat(parent.constData(), &st) < 0 || !S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("%1 is not a directory").arg(QFile::decodeName(parent));
        return {};
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        *why = QStringLiteral("%1 belongs to another user").arg(QFile::decodeName(parent));
        return {};
    }
    if (st.st_mode & S_IWOTH) {
        *why = QStringLiteral("%1 is open to other users").arg(QFile::decodeName(parent));
        return {};
    }
    const QByteArray ours = parent + "/dunmarel";
    if (::mkdir(ours.constData(), S_IRWXU) < 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(ours), reason(errno));
        return {};
    }
    if (!isPrivate(ours, why))
        return {};
    return ours;
}

class Listener;

// One later launch being heard: its line is read as it comes, up to the size limit and within
// the idle limit, then answered once.
class Peer final : public QObject {
public:
    Peer(int fd, Listener *listener);
    ~Peer() override { shut(); }

private:
    void onReadable();
    void drop(const char *why);
    void shut()
    {
        m_notifier.setEnabled(false);
        m_idle.stop();
        m_fd.reset();
    }

    Fd m_fd;
    Listener *m_listener;
    QSocketNotifier m_notifier;
    QTimer m_idle;
    QByteArray m_buffer;
};

class Listener final : public QObject, public InstanceListener {
public:
    Listener(QByteArray answer, Limits limits, Handler handler)
        : m_answer(std::move(answer)), m_limits(limits), m_handler(std::move(handler))
    {
    }

    ~Listener() override
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        m_notifier.reset();
        // Only our own socket file: never one that replaced it.
        struct stat st {};
        if (!m_path.isEmpty() && ::lstat(m_path.constData(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
            ::unlink(m_path.constData());
        m_fd.reset();
    }

    bool open(const QString &path, QString *error);

    const QByteArray &answer() const { return m_answer; }
    const Limits &limits() const { return m_limits; }
    const Handler &handler() const { return m_handler; }

private:
    void onAcceptable();

    QByteArray m_answer;
    Limits m_limits;
    Handler m_handler;
    Fd m_fd;
    QByteArray m_path;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

Peer::Peer(int fd, Listener *listener)
    : QObject(listener), m_fd(fd), m_listener(listener), m_notifier(fd, QSocketNotifier::Read)
{
    connect(&m_notifier, &QSocketNotifier::activated, this, [this] { onReadable(); });
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] { drop("a later launch said nothing, dropped"); });
    m_idle.start(listener->limits().idle);
}

void Peer::drop(const char *why)
{
    qWarning("single instance: %s", why);
    shut();
    deleteLater();
}

void Peer::onReadable()
{
    const qint64 limit = m_listener->limits().maxMessage;
    qsizetype end = -1;
    bool ended = false;
    char chunk[16 * 1024];
    while (end < 0 && m_buffer.size() <= limit) {
        const ssize_t n = ::recv(m_fd.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            const qsizetype from = m_buffer.size();
            m_buffer.append(chunk, n);
            end = m_buffer.indexOf('\n', from);
            continue;
        }
        if (n == 0) {
            ended = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        drop("reading from a later launch failed, dropped");
        return;
    }
    if (end > limit || (end < 0 && m_buffer.size() > limit)) {
        drop("message of a later launch too long, dropped");
        return;
    }
    if (end < 0) {
        if (ended)
            drop("a later launch left before its message ended, dropped");
        return;
    }
    const std::function<void()> then = m_listener->handler()(m_buffer.left(end));
    if (!then) {
        drop("unreadable message from a later launch, dropped");
        return;
    }
    // A few bytes into a socket nobody wrote to yet: they fit at once. A launch that left
    // meanwhile just does not read them.
    int failure = 0;
    sendAll(m_fd.get(), m_listener->answer(), QDeadlineTimer(0), &failure);
    shut();
    deleteLater();
    then();  // last: it may end this listener
}

bool Listener::open(const QString &path, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    sockaddr_un address{};
    if (!addressFor(target, &address, error))
        return false;

    // Bound in a private directory first and moved into place once only the user may use it,
    // so the socket is never reachable with the process's umask.
    QByteArray staging = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.dunmarel-XXXXXX";
    if (!::mkdtemp(staging.data())) {
        *error = QStringLiteral("cannot make a directory beside %1: %2").arg(path, reason(errno));
        return false;
    }
    const QByteArray stagingDir = staging;
    staging += "/s";
    const auto cleanup = qScopeGuard([&] {
        ::unlink(staging.constData());
        ::rmdir(stagingDir.constData());
    });
    sockaddr_un stagingAddress{};
    if (!addressFor(staging, &stagingAddress, error))
        return false;

    Fd fd(newSocket());
    if (fd.get() < 0) {
        *error = QStringLiteral("cannot make a socket: %1").arg(reason(errno));
        return false;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&stagingAddress), sizeof stagingAddress) < 0
        || ::chmod(staging.constData(), S_IRWXU) < 0 || ::listen(fd.get(), 16) < 0) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, reason(errno));
        return false;
    }
    // We hold the lock, so a socket left at the path belongs to a run that died: replaced.
    if (::rename(staging.constData(), target.constData()) < 0) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, reason(errno));
        return false;
    }
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0) {
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
    m_path = target;
    m_fd.reset(fd.release());
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { onAcceptable(); });
    return true;
}

void Listener::onAcceptable()
{
    for (;;) {
        const int fd = acceptOne(m_fd.get());
        if (fd >= 0) {
            if (peerIsThisUser(fd)) {
                new Peer(fd, this);
            } else {
                qWarning("single instance: a connection from another user, refused");
                ::close(fd);
            }
            continue;
        }
        const int e = errno;
        if (e == EINTR || e == ECONNABORTED || e == EPROTO)
            continue;
        if (e == EAGAIN || e == EWOULDBLOCK)
            return;
        // Out of descriptors or memory: the socket stays readable, so pause instead of spinning.
        qWarning("single instance: cannot take a later launch: %s", qPrintable(reason(e)));
        m_notifier->setEnabled(false);
        QTimer::singleShot(100ms, this, [this] {
            if (m_notifier)
                m_notifier->setEnabled(true);
        });
        return;
    }
}

}  // namespace

std::unique_ptr<InstanceListener> listen(const QString &path, const QByteArray &answer,
                                         InstanceListener::Limits limits,
                                         InstanceListener::Handler handler, QString *error)
{
    auto listener = std::make_unique<Listener>(answer, limits, std::move(handler));
    if (!listener->open(path, error))
        return nullptr;
    return listener;
}

std::optional<QByteArray> ask(const QString &path, const QByteArray &message,
                              const QDeadlineTimer &deadline, std::chrono::milliseconds minStep,
                              QString *error, bool *stranger)
{
    const auto step = [&deadline, minStep] {
        return deadline.isForever() ? QDeadlineTimer(QDeadlineTimer::Forever)
                                    : QDeadlineTimer(std::max<qint64>(deadline.remainingTime(), minStep.count()));
    };
    sockaddr_un address{};
    if (!addressFor(QFile::encodeName(path), &address, error))
        return std::nullopt;
    Fd fd(newSocket());
    if (fd.get() < 0) {
        *error = QStringLiteral("cannot make a socket: %1").arg(reason(errno));
        return std::nullopt;
    }

    int failure = 0;
    const QDeadlineTimer connecting = step();
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            break;
        int e = errno;
        if (e == EINPROGRESS || e == EINTR) {
            // The connection goes on without us: wait for its outcome.
            if (!waitFor(fd.get(), POLLOUT, connecting, &e)) {
                *error = QStringLiteral("cannot connect to %1: %2").arg(path, reason(e));
                return std::nullopt;
            }
            socklen_t size = sizeof e;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &e, &size) == 0 && e == 0)
                break;
        } else if ((e == EAGAIN || e == EWOULDBLOCK) && !connecting.hasExpired()) {
            // Its queue of connections is full: it is busy with other launches.
            pause(10ms);
            continue;
        }
        *error = QStringLiteral("cannot connect to %1: %2").arg(path, reason(e));
        return std::nullopt;
    }

    // A socket another user put there first hears nothing of ours, not even the launch's token.
    if (!peerIsThisUser(fd.get())) {
        *stranger = true;
        *error = QStringLiteral("another user listens on %1").arg(path);
        return std::nullopt;
    }

    if (!sendAll(fd.get(), message, step(), &failure)) {
        *error = QStringLiteral("cannot send to the running instance: %1").arg(reason(failure));
        return std::nullopt;
    }

    QByteArray answer;
    while (!answer.contains('\n')) {
        const QDeadlineTimer until = step();
        char chunk[kMaxAnswer];
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            answer.append(chunk, n);
            if (answer.size() > kMaxAnswer) {
                *error = QStringLiteral("the running instance did not answer: its answer is too long");
                return std::nullopt;
            }
            continue;
        }
        if (n == 0) {
            *error = QStringLiteral("the running instance did not answer: it closed the connection");
            return std::nullopt;
        }
        if (errno == EINTR)
            continue;
        failure = errno;
        if ((failure == EAGAIN || failure == EWOULDBLOCK) && waitFor(fd.get(), POLLIN, until, &failure))
            continue;
        *error = QStringLiteral("the running instance did not answer: %1").arg(reason(failure));
        return std::nullopt;
    }
    return answer;
}

QString folder(QString *error)
{
    // The runtime folder is made by the session for us alone; when it is missing or not ours,
    // a folder under the shared temporary one would let another user pose as the running
    // launch, so ours under the cache folder stands in.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString runtimeWhy = QStringLiteral("$XDG_RUNTIME_DIR is not set");
    if (QDir::isAbsolutePath(runtime)) {
        const QByteArray path = QFile::encodeName(QDir::cleanPath(runtime));
        if (isPrivate(path, &runtimeWhy))
            return QFile::decodeName(path);
    } else if (!runtime.isEmpty()) {
        runtimeWhy = QStringLiteral("$XDG_RUNTIME_DIR is not an absolute path");
    }
    QString cacheWhy;
    const QByteArray cache = cacheFolder(&cacheWhy);
    if (cache.isEmpty()) {
        *error = runtimeWhy + QStringLiteral("; ") + cacheWhy;
        return {};
    }
    return QFile::decodeName(cache);
}

}  // namespace unixsocket

#endif
