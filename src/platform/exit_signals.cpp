/*
 * Hands the system's requests to end the program to the event loop as received(). On Unix the
 * signal handler writes the number into a socket pair, and a notifier on the other end calls
 * drain(), which emits it; on Windows the console handler queues the emission itself. Handlers get
 * no object passed in, so their state is global, and g_current lets one ExitSignals at a time own
 * it.
 */
#include "platform/exit_signals.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

ExitSignals *g_current = nullptr;

#if defined(Q_OS_UNIX)
int g_pair[2] = {-1, -1};  // [0] written by the handler, [1] read on the event loop
struct sigaction g_previousTerm, g_previousInt;

extern "C" void onExitSignal(int number)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pair[0], &byte, 1);
    errno = saved;
}
#elif defined(Q_OS_WIN)
BOOL WINAPI onConsoleEvent(DWORD type)
{
    // FALSE passes the event on to the next handler; TRUE below ends the search, so the default
    // one does not run.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    // Runs on a thread of its own: hand it to the event loop.
    QPointer<ExitSignals> target = g_current;
    const int number = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
    if (target)
        QMetaObject::invokeMethod(target, "received", Qt::QueuedConnection, Q_ARG(int, number));
    return TRUE;
}
#endif

}  // namespace

ExitSignals::ExitSignals(QObject *parent) : QObject(parent)
{
    if (g_current) {
        qWarning("exit signals: already handled by another object");
        return;
    }
#if defined(Q_OS_UNIX)
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pair) != 0) {
        qWarning("exit signals: no socket pair: %s", strerror(errno));
        return;
    }
    for (int fd : g_pair)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // not handed to programs started from here
    // A full pair must not block the handler; a lost byte only repeats a request.
    ::fcntl(g_pair[0], F_SETFL, ::fcntl(g_pair[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ExitSignals::drain);

    // Installed only once the pair and its notifier exist, so the handler never finds g_pair
    // unset.
    struct sigaction action {};
    action.sa_handler = onExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &g_previousTerm);
    ::sigaction(SIGINT, &action, &g_previousInt);
    m_installed = true;
#elif defined(Q_OS_WIN)
    m_installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
#endif
    if (m_installed)
        g_current = this;
}

ExitSignals::~ExitSignals()
{
    // An object that installed nothing must not undo the handlers of the one that did.
    if (g_current != this)
        return;
    // The previous handlers return before the pair is closed, or a signal in between would write
    // to a closed descriptor.
    g_current = nullptr;
#if defined(Q_OS_UNIX)
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    ::sigaction(SIGINT, &g_previousInt, nullptr);
    // Left to the parent, it would outlive the descriptor it watches.
    delete m_notifier;
    ::close(g_pair[0]);
    ::close(g_pair[1]);
    g_pair[0] = g_pair[1] = -1;
#elif defined(Q_OS_WIN)
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
#endif
}

void ExitSignals::drain()
{
#if defined(Q_OS_UNIX)
    // More than 16 waiting bytes are not lost: the notifier fires again while any remain. A failed
    // read gives -1 and emits nothing.
    unsigned char bytes[16];
    const ssize_t n = ::read(g_pair[1], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i)
        Q_EMIT received(bytes[i]);
#endif
}
