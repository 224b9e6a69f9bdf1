/*
 * Forwards the three instance-channel calls to the backend chosen at compile time through the
 * `backend` alias. Each backend namespace must therefore offer listen(), ask() and folder()
 * callable with the same arguments. The fallback, nochannel, reports an error from each, so
 * callers need no platform checks of their own.
 */
#include "platform/instance_channel.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include "platform/instance_channel_local.h"
#elif defined(Q_OS_UNIX)
#include "platform/instance_channel_unix.h"
#endif

namespace {

// Where there is neither: every launch runs on its own.
namespace nochannel {

// Compiled on every platform but called only where the alias selects it, hence maybe_unused.
// `error` is written without a test, so it must not be null.
[[maybe_unused]] std::unique_ptr<InstanceListener> listen(const QString &, const QByteArray &,
                                                          InstanceListener::Limits,
                                                          InstanceListener::Handler, QString *error)
{
    *error = QStringLiteral("this platform has no local sockets");
    return nullptr;
}

[[maybe_unused]] std::optional<QByteArray> ask(const QString &, const QByteArray &, const QDeadlineTimer &,
                                               std::chrono::milliseconds, QString *error, bool *)
{
    *error = QStringLiteral("this platform has no local sockets");
    // The last parameter is left alone: with nobody reached, there is no stranger to report.
    return std::nullopt;
}

[[maybe_unused]] QString folder(QString *error)
{
    *error = QStringLiteral("this platform has no local sockets");
    return {};
}

}  // namespace nochannel

#if defined(Q_OS_WIN)
namespace backend = localpipe;
#elif defined(Q_OS_UNIX)
namespace backend = unixsocket;
#else
namespace backend = nochannel;
#endif

}  // namespace

std::unique_ptr<InstanceListener> listenForLaunches(const QString &name, const QByteArray &answer,
                                                    InstanceListener::Limits limits,
                                                    InstanceListener::Handler handler, QString *error)
{
    return backend::listen(name, answer, limits, std::move(handler), error);
}

std::optional<QByteArray> askRunningLaunch(const QString &name, const QByteArray &message,
                                           const QDeadlineTimer &deadline,
                                           std::chrono::milliseconds minStep, QString *error,
                                           bool *stranger)
{
    *stranger = false;
    // `stranger` was cleared first, so a backend has to touch it only to report another user, and
    // a caller's old value cannot survive.
    return backend::ask(name, message, deadline, minStep, error, stranger);
}

QString privateInstanceFolder(QString *error) { return backend::folder(error); }
