/*
 * Plays the desktop notification service on a test's bus. Method calls arrive in handleMessage(),
 * which answers them from the public fields, while invoke() and close() send signals the other
 * way. start() must come first, because it stores the connection that the signals and the held
 * answers go out on. The id given to a Notify call is kept in `calls`, where a test finds it to
 * click or close that notification.
 */
#include "scripted_notifications.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>

#include <utility>

bool ScriptedNotificationServer::start(QDBusConnection bus)
{
    m_bus = bus;
    // The object goes on the bus before the name does, so a client that sees the name appear
    // already finds something at the path.
    if (!m_bus.registerVirtualObject(path, this))
        return false;
    return m_bus.registerService(service);
}

void ScriptedNotificationServer::stop()
{
    if (!m_bus.isConnected())
        return;
    m_bus.unregisterService(service);
    m_bus.unregisterObject(path);
}

void ScriptedNotificationServer::answerHeld()
{
    // The list is emptied before the replies go out, so a second call answers no question twice.
    // `capabilities` is read now, not when the question came, so a change made in between shows in
    // the reply.
    for (const QDBusMessage &question : std::exchange(m_held, {}))
        m_bus.send(question.createReply(capabilities));
}

void ScriptedNotificationServer::invoke(uint id, const QString &actionKey)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    m_bus.send(signal);
}

void ScriptedNotificationServer::close(uint id, uint reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    m_bus.send(signal);
}

bool ScriptedNotificationServer::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    // Returning false leaves the message to QtDBus as not handled.
    if (message.interface() != interface)
        return false;
    const QString member = message.member();
    if (member == QLatin1String("GetCapabilities")) {
        ++capabilityQuestions;
        // The whole message is kept because the reply is built from it; until answerHeld() the
        // caller gets no answer.
        if (holdCapabilities)
            m_held.append(message);
        else
            connection.send(message.createReply(capabilities));
        return true;
    }
    if (member == QLatin1String("GetServerInformation")) {
        connection.send(message.createReply(
            QVariantList{QStringLiteral("scripted"), QStringLiteral("tests"), QStringLiteral("1"), QStringLiteral("1.2")}));
        return true;
    }
    if (member == QLatin1String("Notify")) {
        const QVariantList a = message.arguments();
        RecordedNotify n;
        n.appName = a.value(0).toString();
        n.replacesId = a.value(1).toUInt();
        n.icon = a.value(2).toString();
        n.summary = a.value(3).toString();
        n.body = a.value(4).toString();
        n.actions = a.value(5).toStringList();
        // QtDBus hands over a map inside a message still marshalled, so it has to be streamed out
        // rather than converted like the arguments around it.
        a.value(6).value<QDBusArgument>() >> n.hints;
        n.timeout = a.value(7).toInt();
        // A refused call is recorded with id 0 and uses up no number: after one failure the first
        // success still gets 41.
        if (failNotify) {
            calls.append(n);
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                     QStringLiteral("scripted failure")));
            return true;
        }
        n.id = m_next++;
        calls.append(n);
        connection.send(message.createReply(n.id));
        return true;
    }
    if (member == QLatin1String("CloseNotification")) {
        connection.send(message.createReply());
        return true;
    }
    return false;
}
