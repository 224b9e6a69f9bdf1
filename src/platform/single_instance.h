#pragma once

#include <QDeadlineTimer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

#include "base/app_api.h"

class InstanceListener;

// One running program per user. The first launch holds a lock file and listens on a local
// socket beside it, in a folder only the user can enter (the runtime directory, else one under
// the user's cache folder; without such a folder each launch runs on its own); a later launch
// checks that the user's own run listens there, hands its arguments over and leaves. A local
// socket needs no session bus, so the same path serves every desktop, with or without one, and
// Windows (a named pipe). The socket itself is spoken by platform/instance_channel.h.
class APP_API SingleInstance : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Names this instance apart from others of the same user; empty takes
        // $DUNMAREL_INSTANCE, which lets tests run side by side.
        QString name;
        std::chrono::milliseconds connectLimit{3000};  // to reach the first one and hear it answer
        std::chrono::milliseconds idleLimit{5000};     // a later launch that connects and says nothing
    };

    enum class Role {
        Primary,   // this launch is the one that runs; `received` tells of later launches, unless
                   // it runs on its own (no private folder, or another user listens in the way)
        HandedOff, // another launch runs and took our arguments: this one should exit 0
        Failed,    // another launch holds the lock but did not answer within the limit
    };

    SingleInstance();
    explicit SingleInstance(Options options);
    ~SingleInstance() override;

    // Blocking, and done once before the window exists: the answer decides whether to start.
    Role claim(const QStringList &arguments);
    Role role() const { return m_role; }
    // Stops answering later launches (the run is ending); they wait for the lock instead and
    // take over once this process is gone.
    void retire();
    // Why the last claim failed or could not listen, for the log.
    const QString &error() const { return m_error; }

    // The socket's name as QLocalServer/QLocalSocket take it.
    const QString &serverName() const { return m_serverName; }
    // The instance name in use (the option, else $DUNMAREL_INSTANCE, else empty).
    static QString instanceName(const QString &option = {});
    // Where the socket lives for `instance`, beside the lock: per user. Empty on Unix when no
    // private folder can be had.
    static QString serverNameFor(const QString &instance);

    // Largest message a later launch may send; anything bigger is dropped with a log line.
    static constexpr qint64 kMaxMessageBytes = 256 * 1024;

Q_SIGNALS:
    // A later launch started with these arguments (the program path left out) and is gone.
    // `activationToken` is the one the desktop gave that launch ($XDG_ACTIVATION_TOKEN, else
    // $DESKTOP_STARTUP_ID), empty when none: a compositor lets the window come forward with it.
    void received(const QStringList &arguments, const QString &activationToken);

private:
    static QString serverNameIn(const QString &folder, const QString &instance);
    bool listen();
    // HandedOff, Failed (no answer), or Primary when another user listens there.
    Role handOff(const QStringList &arguments, const QDeadlineTimer &deadline);

    Options m_options;
    QString m_folder;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<InstanceListener> m_listener;
    Role m_role = Role::Failed;
    QString m_error;
};
