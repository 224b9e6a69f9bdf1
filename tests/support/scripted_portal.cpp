/*
 * Plays the screenshot portal, where a call returns only a request path and the result follows as
 * a Response signal on that path. handleMessage() records each Screenshot call with its path, and
 * answer() signals on the path of the latest one. That happens within the call when `answerAtOnce`
 * is set, otherwise when the test calls answer() itself, after start().
 */
#include "scripted_portal.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

bool ScriptedScreenshotPortal::start(QDBusConnection bus, const QString &service)
{
    m_bus = bus;
    // Kept because the caller chooses the name and stop() has to release the same one.
    m_service = service;
    if (!m_bus.registerVirtualObject(path, this))
        return false;
    return m_bus.registerService(service);
}

void ScriptedScreenshotPortal::stop()
{
    if (!m_bus.isConnected())
        return;
    m_bus.unregisterService(m_service);
    m_bus.unregisterObject(path);
}

void ScriptedScreenshotPortal::answer(uint code, const QString &pictureUri)
{
    if (calls.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(calls.last().requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"));
    QVariantMap results;
    // Only code 0 carries a picture; with any other code the results are an empty map and
    // `pictureUri` is ignored.
    if (code == 0)
        results.insert(QStringLiteral("uri"), pictureUri);
    signal << code << results;
    m_bus.send(signal);
}

bool ScriptedScreenshotPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && message.member() == QLatin1String("Get")) {
        const QVariantList a = message.arguments();
        // Without hasScreenshot the version is refused like any unknown property, and the
        // Screenshot call further down goes unhandled too.
        if (hasScreenshot && a.value(0).toString() == QLatin1String("org.freedesktop.portal.Screenshot")
            && a.value(1).toString() == QLatin1String("version")) {
            // Properties.Get returns a variant, so the number is wrapped in QDBusVariant instead
            // of being sent bare.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
        } else {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                     QStringLiteral("no such property")));
        }
        return true;
    }
    if (message.interface() != QLatin1String("org.freedesktop.portal.Screenshot") || !hasScreenshot)
        return false;
    if (message.member() != QLatin1String("Screenshot"))
        return false;
    const QVariantList a = message.arguments();
    RecordedScreenshot call;
    call.parentWindow = a.value(0).toString();
    a.value(1).value<QDBusArgument>() >> call.options;
    // The caller's unique name becomes a path element: ":1.42" turns into "1_42", so with the
    // token "t1" the path ends in "/request/1_42/t1".
    QString sender = message.service();
    sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // With ownHandle the path ignores the client's token, so the client has to follow the returned
    // one. The number is the count of earlier calls, so the first path ends in "own0".
    call.requestPath = ownHandle ? QStringLiteral("/org/freedesktop/portal/desktop/request/%1/own%2").arg(sender).arg(calls.size())
                                 : QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                       .arg(sender, call.options.value(QStringLiteral("handle_token")).toString());
    calls.append(call);
    if (failCall) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                                                 QStringLiteral("scripted refusal")));
        return true;
    }
    // The path is returned before any Response goes out, so the client can learn it first.
    // answer() then finds this call as the last in `calls`, which is why it was appended above.
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(call.requestPath))));
    if (answerAtOnce)
        answer(response, uri);
    return true;
}
