#pragma once

#include "platform/instance_channel.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)

// Both ends over an AF_UNIX stream socket: non-blocking, closed on exec, served from the event
// loop through QSocketNotifier.
namespace unixsocket {

std::unique_ptr<InstanceListener> listen(const QString &path, const QByteArray &answer,
                                         InstanceListener::Limits limits,
                                         InstanceListener::Handler handler, QString *error);

std::optional<QByteArray> ask(const QString &path, const QByteArray &message,
                              const QDeadlineTimer &deadline, std::chrono::milliseconds minStep,
                              QString *error, bool *stranger);

// $XDG_RUNTIME_DIR when it is a directory of ours that only we may enter, else such a folder
// made under $XDG_CACHE_HOME (or ~/.cache).
QString folder(QString *error);

}  // namespace unixsocket

#endif
