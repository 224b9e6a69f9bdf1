#pragma once

// A polkit authority for tests: owns org.freedesktop.PolicyKit1 on a bus the test gives it,
// lists the actions it is told and answers CheckAuthorization as told, recording every call.
// With a private bus of its own (PrivateBus), so the program's side can be pointed at it.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

struct RecordedPolkitCall {
    QString method;
    QString subjectKind;
    QVariantMap subject;
    QString actionId;
    QMap<QString, QString> details;
    quint32 flags = 0;
    QString cancellationId;
};

class ScriptedPolkitAuthority : public QDBusVirtualObject {
public:
    enum class Answer { Authorised, NotAuthorised, Dismissed, Error };

    // Registers on `bus`; false when the name is taken.
    bool start(QDBusConnection bus);
    // Gives the name up: the bus then answers that nobody provides it.
    void stop();

    Answer answer = Answer::Authorised;
    bool failEnumerate = false;  // answer EnumerateActions with an error
    QStringList actions;         // those EnumerateActions lists; ours and one other unless told
    QList<RecordedPolkitCall> calls;

    // Back to the defaults above, calls forgotten.
    void reset();
    // How many calls of `method` were received.
    int count(const QString &method) const;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    ScriptedPolkitAuthority();

private:
    QDBusConnection m_bus{QString()};
};

// A D-Bus daemon of the test's own, ended with it.
class PrivateBus {
public:
    ~PrivateBus();
    // False when dbus-daemon cannot be started.
    bool start();
    QString address() const { return m_address; }
    // A new connection to this bus under `name`, dropped with disconnect(name) or at the end.
    QDBusConnection connect(const QString &name);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};
