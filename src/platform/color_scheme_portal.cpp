/*
 * Follows the desktop portal's colour scheme over D-Bus without blocking the event loop. The
 * constructor subscribes to SettingChanged and then sends a first read. Replies and signals both
 * end in take(), which decodes the value with fromPortalValue(), stores it and emits
 * answerTaken().
 */
#include "platform/color_scheme.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QString service, QObject *parent)
    : ColorScheme(parent), m_bus(std::move(bus)), m_service(std::move(service))
{
    if (!m_bus.isConnected()) {
        // Queued, because nothing can be connected to gaveUp() while the constructor is still
        // running.
        QMetaObject::invokeMethod(this, &PortalColorScheme::gaveUp, Qt::QueuedConnection);
        return;
    }
    // QtDBus finds the slot's parameter types by name, and QDBusVariant has none until it is
    // registered: without this the connection fails, and no match rule is ever sent.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the first read, so a change that follows the portal's answer is not
    // missed. A failed subscription only warns; the read still goes out.
    if (!m_bus.connect(m_service, objectPath, interfaceName, QStringLiteral("SettingChanged"), this,
                       SLOT(onSettingChanged(QString, QString, QDBusVariant))))
        qWarning("theme: cannot follow the desktop portal's changes (%s)", qPrintable(m_bus.lastError().message()));
    read(true);
}

ColorScheme::Scheme PortalColorScheme::fromPortalValue(const QVariant &value)
{
    // Read's v(v(1)) takes two rounds to reach the plain 1, which gives Dark. Nesting deeper than
    // the limit stays wrapped and falls to the light default.
    QVariant v = value;
    // Read answers v(v(u)), ReadOne v(u); a signal may carry either.
    for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument arg = v.value<QDBusArgument>();
        if (arg.currentType() == QDBusArgument::VariantType)
            v = qdbus_cast<QDBusVariant>(arg).variant();
    }
    switch (v.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        return v.toLongLong() == 1 ? Scheme::Dark : Scheme::Light;
    default:
        return Scheme::Light;
    }
}

void PortalColorScheme::read(bool readOne)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, objectPath, interfaceName,
                                                       readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
    call << settingsNamespace << settingsKey;
    // The watcher is a child of this object, so a reply still pending at destruction is dropped
    // with it. After 5,000 ms without an answer the call finishes with an error reply.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, readOne](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            take(reply.arguments().constFirst());
            return;
        }
        // Portals older than version 2 have no ReadOne.
        if (readOne && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            // The retry passes false, so a second UnknownMethod ends in gaveUp() instead of
            // looping.
            read(false);
            return;
        }
        qInfo("theme: no colour scheme from the desktop portal (%s); using light",
              qPrintable(reply.errorName()));
        Q_EMIT gaveUp();
    });
}

void PortalColorScheme::take(const QVariant &value)
{
    // Set before either signal goes out, so their slots find answered() true.
    m_answered = true;
    setScheme(fromPortalValue(value));
    Q_EMIT answerTaken();
}

void PortalColorScheme::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    // The signal also reports other settings of the portal; those are dropped here.
    if (ns != settingsNamespace || key != settingsKey)
        return;
    take(value.variant());
}
