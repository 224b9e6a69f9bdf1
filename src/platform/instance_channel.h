#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// How a later launch reaches the running one: a stream connection to a per-user name, over which
// the later launch sends one line and the running one answers one line. Unix speaks it over an
// AF_UNIX socket with QtCore alone (the socket path is what QLocalSocket connects to, so either
// side may be a build that uses Qt's local sockets); Windows over QLocalSocket's named pipe.
// instance_channel.cpp picks the backend.

// The running launch's end. Destroying it stops listening and removes the socket.
class InstanceListener {
public:
    struct Limits {
        qint64 maxMessage = 0;             // longest line, newline left out; longer is dropped
        std::chrono::milliseconds idle{0}; // a launch whose line is not complete by then is dropped
    };
    // Takes one complete line (without its newline). Gives what to do once the launch has its
    // answer, or an empty function when the line is unreadable: the launch is then dropped
    // unanswered.
    using Handler = std::function<std::function<void()>(const QByteArray &line)>;

    virtual ~InstanceListener() = default;
};

// Listens at `name` (SingleInstance::serverNameFor) and answers each good line with `answer`.
// Only this user can connect. Nothing, with `error` set, when it cannot listen.
std::unique_ptr<InstanceListener> listenForLaunches(const QString &name, const QByteArray &answer,
                                                    InstanceListener::Limits limits,
                                                    InstanceListener::Handler handler, QString *error);

// The later launch's end, blocking: connects to `name`, makes sure this user listens there,
// sends `message` and gives the answer line (newline included). Each step (connect, send, each
// wait for the answer) may take until `deadline`, and at least `minStep`, so that a deadline
// reached while sleeping still asks once. Nothing, with `error` set, on failure; `stranger` is
// set too when another user listens there, and then nothing was sent.
std::optional<QByteArray> askRunningLaunch(const QString &name, const QByteArray &message,
                                           const QDeadlineTimer &deadline,
                                           std::chrono::milliseconds minStep, QString *error,
                                           bool *stranger);

// Where the lock and the socket live: a folder that only this user may enter. On Unix that is
// the runtime folder when it is such a one, else one made for us under the user's cache folder,
// never a shared one. Empty, with `error` set, when none can be had: each launch then runs on
// its own.
QString privateInstanceFolder(QString *error);
