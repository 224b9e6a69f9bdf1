#include "platform/device_auth_polkit.h"

#if defined(Q_OS_UNIX)

#include "base/errors.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QFile>
#include <QMap>
#include <QUuid>

#include <QCoro/QCoroDBusPendingCall>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using StringMap = QMap<QString, QString>;

// The calling process as polkit identifies it: pid with its start time (so a recycled pid
// is not mistaken for us) and uid.
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};

// The order of the fields is the wire format: polkit expects a subject as (sa{sv}), the kind and
// then its details.
QDBusArgument &operator<<(QDBusArgument &arg, const PolkitSubject &s)
{
    arg.beginStructure();
    arg << s.kind << s.details;
    arg.endStructure();
    return arg;
}

// qDBusRegisterMetaType() needs both directions, so this reader must exist although subjects are
// only sent here.
const QDBusArgument &operator>>(const QDBusArgument &arg, PolkitSubject &s)
{
    arg.beginStructure();
    arg >> s.kind >> s.details;
    arg.endStructure();
    return arg;
}

}  // namespace

// Stands between the two anonymous namespaces because the macro has to be used at global scope.
Q_DECLARE_METATYPE(PolkitSubject)

namespace {

void registerTypes()
{
    // The initialiser of a local static runs once, however many objects are constructed.
    static const bool done = [] {
        qDBusRegisterMetaType<PolkitSubject>();
        qDBusRegisterMetaType<StringMap>();
        return true;
    }();
    Q_UNUSED(done);
}

// Field 22 of /proc/self/stat: clock ticks from boot to the start of this process.
quint64 processStartTime()
{
    QFile stat(u"/proc/self/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or a closing one, hence
    // the last match. In "812 (a b) c) S 1" the fields then start at S, two characters further on.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // After the command name come state (field 3) onwards: field 22 is index 19 here.
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

QString errorText(const QDBusMessage &reply)
{
    return reply.errorName() + u": "_s + reply.errorMessage();
}

// The bus itself says nobody owns the authority's name and nothing can start it.
bool noAuthority(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    return name == u"org.freedesktop.DBus.Error.ServiceUnknown"_s
        || name == u"org.freedesktop.DBus.Error.NameHasNoOwner"_s;
}

}  // namespace

PolkitDeviceAuth::PolkitDeviceAuth(QDBusConnection bus, QString actionId, std::chrono::milliseconds callTimeout)
    : m_bus(std::move(bus)), m_actionId(std::move(actionId)), m_timeout(callTimeout)
{
    registerTypes();
}

QCoro::Task<DeviceAuthCheck> PolkitDeviceAuth::check()
{
    DeviceAuthCheck out;
    if (!m_bus.isConnected()) {
        const QString error = m_bus.lastError().message();
        out.why = error.isEmpty() ? u"no system bus"_s : u"no system bus ("_s + error + u')';
        co_return out;
    }
    // The list of actions says outright whether ours is installed. CheckAuthorization would
    // answer an unknown action with polkit's generic failure, which it also gives for others.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, u"EnumerateActions"_s);
    call << QString();  // locale: the authority's default
    const QDBusMessage reply = co_await m_bus.asyncCall(call, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (noAuthority(reply)) {
            out.why = u"no polkit authority on the system bus ("_s + errorText(reply) + u')';
            co_return out;
        }
        throw PlatformError(u"device authentication: "_s + errorText(reply));
    }
    if (reply.arguments().isEmpty())
        throw PlatformError(u"device authentication: empty list of actions"_s);
    const QDBusArgument actions = reply.arguments().first().value<QDBusArgument>();
    if (actions.currentType() != QDBusArgument::ArrayType)
        throw PlatformError(u"device authentication: unexpected list of actions"_s);
    // a(ssssssuuua{ss}): the action id comes first in each description.
    bool found = false;
    actions.beginArray();
    while (!actions.atEnd()) {
        QString id, description, message, vendor, vendorUrl, icon;
        quint32 anyAuth = 0, inactiveAuth = 0, activeAuth = 0;
        StringMap annotations;
        actions.beginStructure();
        actions >> id >> description >> message >> vendor >> vendorUrl >> icon >> anyAuth >> inactiveAuth >> activeAuth
            >> annotations;
        actions.endStructure();
        if (id == m_actionId)
            found = true;
    }
    actions.endArray();
    if (found) {
        out.state = DeviceAuthState::Available;
        co_return out;
    }
    out.state = DeviceAuthState::NotInstalled;
    out.action = m_actionId;
    out.why = u"the polkit authority does not know the action "_s + m_actionId + u" (its file "_s + m_actionId
        + u".policy belongs in /usr/share/polkit-1/actions)"_s;
    co_return out;
}

QCoro::Task<bool> PolkitDeviceAuth::authenticate(const QString &reason)
{
    if (!m_bus.isConnected())
        throw PlatformError(u"device authentication: no system bus"_s);
    // The casts fix the D-Bus types polkit expects: pid as u, start-time as t, uid as i. Other
    // integer widths would be sent under another type.
    const PolkitSubject subject{
        u"unix-process"_s,
        {{u"pid"_s, QVariant::fromValue(quint32(QCoreApplication::applicationPid()))},
         {u"start-time"_s, QVariant::fromValue(quint64(processStartTime()))},
         {u"uid"_s, QVariant::fromValue(qint32(getuid()))}}};
    // The action's message shows this detail, so the agent tells what is being confirmed.
    const StringMap details{{u"reason"_s, reason}};
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, u"CheckAuthorization"_s);
    // The order follows CheckAuthorization's signature. The last argument is the cancellation id,
    // new for each call because polkit refuses one the same caller still has in use.
    call << QVariant::fromValue(subject) << m_actionId << QVariant::fromValue(details) << allowUserInteraction
         << QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The reply comes only after the prompt is over, so the timeout has to cover the time the user
    // takes. When it runs out, the error reply becomes a PlatformError.
    const QDBusMessage reply = co_await m_bus.asyncCall(call, int(m_timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw PlatformError(u"device authentication: "_s + errorText(reply));
    if (reply.arguments().isEmpty())
        throw PlatformError(u"device authentication: empty answer"_s);
    // (bba{ss}): authorised, a challenge is still needed, details.
    const QDBusArgument result = reply.arguments().first().value<QDBusArgument>();
    if (result.currentType() != QDBusArgument::StructureType)
        throw PlatformError(u"device authentication: unexpected answer"_s);
    bool authorised = false, challenge = false;
    StringMap resultDetails;
    result.beginStructure();
    result >> authorised >> challenge >> resultDetails;
    result.endStructure();
    // A refusal is an ordinary reply with authorised false, so it returns false instead of
    // throwing. The challenge flag is read only to reach the end of the structure.
    co_return authorised;
}

#endif  // Q_OS_UNIX
