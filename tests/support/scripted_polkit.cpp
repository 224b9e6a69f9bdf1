/*
 * Plays the polkit authority on a bus and can supply that bus from a private daemon. A test starts
 * PrivateBus, passes one of its connections to ScriptedPolkitAuthority::start(), and from then on
 * handleMessage() answers from `answer`, `failEnumerate` and `actions`. The two methods it knows
 * are recorded in `calls` before their reply is sent, so whoever has the reply can already count
 * the call.
 */
#include "scripted_polkit.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include "platform/device_auth.h"
#include "platform/device_auth_polkit.h"

using namespace Qt::StringLiterals;

namespace {

using StringMap = QMap<QString, QString>;

// One entry of EnumerateActions: (ssssssuuua{ss}).
struct ActionDescription {
    // The one field that varies; the operators below write fixed values for the other nine and
    // drop them when reading.
    QString id;
};

// The order and the types written here make the D-Bus signature, so the quint32 casts and the
// empty map must stay even though their values carry nothing for a test.
QDBusArgument &operator<<(QDBusArgument &arg, const ActionDescription &a)
{
    arg.beginStructure();
    arg << a.id << u"description"_s << u"message"_s << u"vendor"_s << u"https://example.org"_s << u"icon"_s
        << quint32(0) << quint32(0) << quint32(2) << StringMap{};
    arg.endStructure();
    return arg;
}

// Registering the type with QtDBus takes both directions. The reads must follow the written order
// exactly; s, u and m are overwritten again and again just to move past the unused values.
const QDBusArgument &operator>>(const QDBusArgument &arg, ActionDescription &a)
{
    QString s;
    quint32 u = 0;
    StringMap m;
    arg.beginStructure();
    arg >> a.id >> s >> s >> s >> s >> s >> u >> u >> u >> m;
    arg.endStructure();
    return arg;
}

}  // namespace

Q_DECLARE_METATYPE(ActionDescription)

ScriptedPolkitAuthority::ScriptedPolkitAuthority()
{
    // QtDBus can only marshal types it has been told of, so this happens before the object can be
    // put on a bus.
    qDBusRegisterMetaType<StringMap>();
    qDBusRegisterMetaType<ActionDescription>();
    qDBusRegisterMetaType<QList<ActionDescription>>();
    reset();
}

// Leaves the bus registration alone, so it can be called between tests while the authority keeps
// serving.
void ScriptedPolkitAuthority::reset()
{
    answer = Answer::Authorised;
    failEnumerate = false;
    actions = {QString::fromLatin1(deviceAuthActionId), u"org.freedesktop.login1.reboot"_s};
    calls.clear();
}

int ScriptedPolkitAuthority::count(const QString &method) const
{
    int n = 0;
    for (const RecordedPolkitCall &c : calls)
        n += c.method == method;
    return n;
}

bool ScriptedPolkitAuthority::start(QDBusConnection bus)
{
    m_bus = bus;
    if (!m_bus.registerVirtualObject(PolkitDeviceAuth::path, this))
        return false;
    return m_bus.registerService(PolkitDeviceAuth::service);
}

void ScriptedPolkitAuthority::stop()
{
    if (!m_bus.isConnected())
        return;
    m_bus.unregisterService(PolkitDeviceAuth::service);
    m_bus.unregisterObject(PolkitDeviceAuth::path);
}

bool ScriptedPolkitAuthority::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.interface() != PolkitDeviceAuth::interface)
        return false;
    if (message.member() == u"EnumerateActions"_s) {
        calls.append({message.member()});
        if (failEnumerate) {
            connection.send(message.createErrorReply(u"org.freedesktop.PolicyKit1.Error.Failed"_s, u"scripted failure"_s));
            return true;
        }
        QList<ActionDescription> list;
        // An empty `actions` still gives a reply of the right type, an array with no entries.
        for (const QString &id : actions)
            list.append({id});
        connection.send(message.createReply(QVariant::fromValue(list)));
        return true;
    }
    if (message.member() == u"CheckAuthorization"_s) {
        RecordedPolkitCall call{message.member()};
        const auto args = message.arguments();
        // The const matters: on a const QDBusArgument beginStructure() opens the structure for
        // reading, on a non-const one it starts writing.
        const QDBusArgument subject = args.value(0).value<QDBusArgument>();
        subject.beginStructure();
        subject >> call.subjectKind >> call.subject;
        subject.endStructure();
        call.actionId = args.value(1).toString();
        args.value(2).value<QDBusArgument>() >> call.details;
        call.flags = args.value(3).toUInt();
        call.cancellationId = args.value(4).toString();
        calls.append(call);
        // A real authority fails a check for an action it does not know.
        if (answer == Answer::Error || !actions.contains(call.actionId)) {
            // The scripted error wins over an unknown action. With any other `answer`, an id "x"
            // that is not in `actions` fails with "Action x is not registered".
            const QString why = answer == Answer::Error ? u"scripted failure"_s
                                                        : u"Action "_s + call.actionId + u" is not registered"_s;
            connection.send(message.createErrorReply(u"org.freedesktop.PolicyKit1.Error.Failed"_s, why));
            return true;
        }
        // The reply is one structure (bba{ss}), not three arguments. Dismissed gives false, false
        // and polkit.dismissed = "true"; NotAuthorised gives the same two flags with an empty map.
        QDBusArgument result;
        result.beginStructure();
        result << (answer == Answer::Authorised) << false
               << (answer == Answer::Dismissed ? StringMap{{u"polkit.dismissed"_s, u"true"_s}} : StringMap{});
        result.endStructure();
        connection.send(message.createReply(QVariant::fromValue(result)));
        return true;
    }
    return false;
}

PrivateBus::~PrivateBus()
{
    // The names are dropped before the daemon ends; a connection that a QDBusConnection copy still
    // holds stays open until that copy goes.
    for (const QString &name : std::as_const(m_names))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }
}

bool PrivateBus::start()
{
    // With --nofork the daemon stays our direct child, so the state and terminate() of m_daemon
    // apply to it. It prints its address on standard output, which is why start() waits for output
    // as well, up to five seconds for each step.
    m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000))
        return false;
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return !m_address.isEmpty();
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    if (!m_names.contains(name))
        m_names << name;
    return QDBusConnection::connectToBus(m_address, name);
}
