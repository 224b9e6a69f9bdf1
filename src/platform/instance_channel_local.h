#pragma once

#include "platform/instance_channel.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)

// Both ends over QLocalServer/QLocalSocket: a named pipe that only this user can open. Who
// serves the pipe is not asked, so `stranger` is never set.
namespace localpipe {

std::unique_ptr<InstanceListener> listen(const QString &name, const QByteArray &answer,
                                         InstanceListener::Limits limits,
                                         InstanceListener::Handler handler, QString *error);

std::optional<QByteArray> ask(const QString &name, const QByteArray &message,
                              const QDeadlineTimer &deadline, std::chrono::milliseconds minStep,
                              QString *error, bool *stranger);

// The user's temporary folder, under the profile.
QString folder(QString *error);

}  // namespace localpipe

#endif
