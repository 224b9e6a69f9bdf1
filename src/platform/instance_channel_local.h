#pragma once

#include "platform/instance_channel.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)

// Both ends over QLocalServer/QLocalSocket: a named pipe that only this user can open.
namespace localpipe {

std::unique_ptr<InstanceListener> listen(const QString &name, const QByteArray &answer,
                                         InstanceListener::Limits limits,
                                         InstanceListener::Handler handler, QString *error);

std::optional<QByteArray> ask(const QString &name, const QByteArray &message,
                              const QDeadlineTimer &deadline, std::chrono::milliseconds minStep,
                              QString *error);

}  // namespace localpipe

#endif
