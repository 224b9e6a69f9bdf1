#include "platform/notifier_freedesktop.h"

#include "base/errors.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <QCoro/QCoroDBusPendingCall>

using namespace Qt::StringLiterals;

namespace {

// `text` as a markup-reading service shows it as typed. Only the five named entities: several
// services let those through and escape every other `&`, so &#39; would show as typed.
QString escapedForMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += u"&amp;"_s; break;
        case u'<': out += u"&lt;"_s; break;
        case u'>': out += u"&gt;"_s; break;
        case u'"': out += u"&quot;"_s; break;
        case u'\'': out += u"&apos;"_s; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, Identity identity, QObject *parent)
    : LocalNotifier(parent), m_bus(std::move(bus)), m_identity(std::move(identity))
{
}

QCoro::Task<void> FreedesktopNotifier::init()
{
    if (m_ready)
        co_return;
    if (!m_bus.isConnected())
        throw PlatformError(u"no session bus"_s);
    if (!m_asking) {
        m_asking = std::make_shared<const QDBusPendingCall>(m_bus.asyncCall(
            QDBusMessage::createMethodCall(service, path, interface, u"GetCapabilities"_s), 5000));
    }
    const std::shared_ptr<const QDBusPendingCall> asking = m_asking;
    QPointer<FreedesktopNotifier> self(this);
    const QDBusMessage caps = co_await *asking;
    if (!self || m_ready)
        co_return;  // gone, or another waiter took the same answer first
    if (m_asking == asking)
        m_asking.reset();  // a failure is asked again by the next init
    if (caps.type() != QDBusMessage::ReplyMessage)
        throw PlatformError(caps.errorName() + u": "_s + caps.errorMessage());
    const QStringList capabilities = caps.arguments().value(0).toStringList();
    m_actions = capabilities.contains(u"actions"_s);
    m_bodyMarkup = capabilities.contains(u"body-markup"_s);
    m_bus.connect(service, path, interface, u"ActionInvoked"_s, this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, u"NotificationClosed"_s, this, SLOT(onClosed(uint, uint)));
    m_ready = true;
}

QCoro::Task<void> FreedesktopNotifier::post(LocalNotification n)
{
    if (!m_ready)
        co_await init();
    QStringList actions;
    // The body click always arrives as "default"; other buttons only where the desktop has them.
    QString defaultLabel;
    for (const NotificationAction &a : n.actions) {
        if (a.key == u"default"_s)
            defaultLabel = a.label;
    }
    actions << u"default"_s << defaultLabel;
    if (m_actions) {
        for (const NotificationAction &a : n.actions) {
            if (a.key != u"default"_s)
                actions << a.key << a.label;
        }
    }
    const QVariantMap hints{{u"desktop-entry"_s, m_identity.desktopEntry}, {u"category"_s, u"network"_s}};
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, u"Notify"_s);
    // The summary is plain text everywhere; the body carries what an attacker's request said
    // (its path, its detail), which must never become a link or markup.
    const QString body = m_bodyMarkup ? escapedForMarkup(n.body) : n.body;
    call << m_identity.appName << uint(0) << m_identity.icon << n.title << body << actions << hints << int(-1);
    QPointer<FreedesktopNotifier> self(this);
    const QDBusMessage reply = co_await m_bus.asyncCall(call, 5000);
    if (!self)
        co_return;
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw PlatformError(reply.errorName() + u": "_s + reply.errorMessage());
    const uint id = reply.arguments().value(0).toUInt();
    m_posted.insert(id, n.payload);
}

void FreedesktopNotifier::onActionInvoked(uint id, const QString &actionKey)
{
    const auto it = m_posted.constFind(id);
    if (it == m_posted.cend())
        return;  // another program's notification
    // The entry stays after a click; dropping it is left to onClosed().
    Q_EMIT activated(*it, actionKey);
}

void FreedesktopNotifier::onClosed(uint id, uint)
{
    if (!m_posted.contains(id))
        return;
    // Some servers report the close before the click that caused it.
    QTimer::singleShot(1000, this, [this, id] { m_posted.remove(id); });
}
