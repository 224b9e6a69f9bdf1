/*
 * Takes screenshots through the desktop portal over D-Bus. probe asks once whether the portal is
 * there and reports it by signal. take sends a request and then waits for a separate Response
 * signal on that request's object path, since the method reply only hands back the path. An
 * _Answer object collects either that signal or the news that the portal left the bus, whichever
 * comes first. A picture that passes madeForRequest is marked temporary, meaning that it looks
 * like a file created for this request and not one the user already had.
 */
#include "platform/screenshot_portal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QtDebug>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>

#include <memory>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

// One request's answer: the Request.Response signal, or the portal leaving the bus.
class _Answer : public QObject {
    Q_OBJECT
public:
    bool done = false;
    // Uses the portal's response codes: 0 is success, 1 is cancelled by the user, 2 is ended in
    // some other way. Starting at 2 means that nothing counts as success until an answer says so.
    uint code = 2;
    QVariantMap results;

    void finish(uint c, QVariantMap r = {})
    {
        // The first outcome wins: a portal that answers and then quits must not turn its success
        // into a failure.
        if (done)
            return;
        done = true;
        code = c;
        results = std::move(r);
        Q_EMIT finished();
    }

public Q_SLOTS:
    void response(uint c, const QVariantMap &r) { finish(c, r); }

Q_SIGNALS:
    void finished();
};

// The moment before a request that a file it made may carry: file systems keep coarse times.
constexpr qint64 kClockSlackMs = 2000;

}  // namespace

ScreenshotPortal::ScreenshotPortal(QDBusConnection bus, QString service, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_service(std::move(service))
{
}

ScreenshotPortal::~ScreenshotPortal() = default;

void ScreenshotPortal::probe()
{
    // Calls made while the question is pending or after it is settled do nothing, so
    // availabilityKnown is emitted once and a late caller has to read the stored availability.
    if (m_probing || m_availability != Availability::Unknown)
        return;
    m_probing = true;
    const auto settle = [this](bool available) {
        m_availability = available ? Availability::Available : Availability::Absent;
        Q_EMIT availabilityKnown(available);
    };
    if (!m_bus.isConnected()) {
        // Queued so that the signal is not emitted from inside probe, which gives the caller time
        // to connect after calling it, as with a real reply.
        QMetaObject::invokeMethod(this, [settle] { settle(false); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(m_service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interfaceName << QStringLiteral("version");
    // Not started for us when nothing provides it: a missing portal answers at once.
    get.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [settle](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        bool ok = false;
        // Properties.Get wraps its value in a variant, hence the two steps of unpacking. The
        // version number itself is not compared; being readable as a number is enough.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt(&ok);
        if (!ok)
            qInfo("qr: no screen capture from the desktop portal (%s)", qPrintable(reply.errorName()));
        settle(ok);
    });
}

QString ScreenshotPortal::requestPath(const QString &token) const
{
    // The portal derives the path from the caller's unique bus name: ":1.42" becomes "1_42",
    // giving ".../request/1_42/<token>". Knowing it beforehand lets take subscribe before it asks.
    QString sender = m_bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QCoro::Task<Screenshot> ScreenshotPortal::take(QString parentWindow)
{
    Screenshot out;
    if (!m_bus.isConnected())
        co_return out;
    // Nothing of this object is used past the first wait: the portal's answer may come late.
    QDBusConnection bus = m_bus;
    const QString service = m_service;
    // The counter separates requests of this object and the random part those of others on the
    // same connection. A first request that draws 48879 gets "dunmarel1_0000beef".
    const QString token = QStringLiteral("dunmarel%1_%2").arg(++m_requests).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    QString path = requestPath(token);
    // Noted before the request is sent, because madeForRequest compares the picture's modification
    // time with it.
    const QDateTime asked = QDateTime::currentDateTimeUtc();

    auto answer = std::make_unique<_Answer>();
    const auto follow = [&](const QString &at) {
        return bus.connect(service, at, requestInterface, QStringLiteral("Response"), answer.get(),
                           SLOT(response(uint,QVariantMap)));
    };
    const auto unfollow = [&](const QString &at) {
        bus.disconnect(service, at, requestInterface, QStringLiteral("Response"), answer.get(),
                       SLOT(response(uint,QVariantMap)));
    };
    // Subscribed before asking, so an answer that comes at once is not missed.
    if (!follow(path)) {
        qWarning("qr: cannot follow the portal's answer (%s)", qPrintable(bus.lastError().message()));
        co_return out;
    }
    // If the portal crashes while its dialog is open, no Response will ever come; this watcher
    // ends the wait with code 2.
    QDBusServiceWatcher gone(service, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, answer.get(), [a = answer.get()] { a->finish(2); });

    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, QStringLiteral("Screenshot"));
    call.setAutoStartService(false);
    call << parentWindow
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), true},
                        {QStringLiteral("modal"), true}};
    // The 30 seconds cover only the reply carrying the request path. The wait for the user further
    // down has no time limit.
    QDBusPendingCall pending = bus.asyncCall(call, 30000);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qWarning("qr: the portal refused the screen capture (%s)", qPrintable(reply.errorName()));
        unfollow(path);
        co_return out;
    }
    // Portals before version 0.9 made their own path.
    const QString handle = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != path) {
        unfollow(path);
        path = handle;
        follow(path);
    }
    // The response may already have arrived during the wait for the reply. Its signal would not be
    // repeated, so waiting for it then would never end.
    if (!answer->done) {
        auto finished = qCoro(answer.get(), &_Answer::finished);
        co_await std::move(finished);
    }
    unfollow(path);

    switch (answer->code) {
    case 0: {
        const QUrl uri(answer->results.value(QStringLiteral("uri")).toString());
        if (!uri.isLocalFile()) {
            qWarning("qr: the portal gave no local picture");
            break;
        }
        out.status = Screenshot::Status::Taken;
        out.path = uri.toLocalFile();
        out.temporary = madeForRequest(out.path, asked);
        break;
    }
    case 1:
        out.status = Screenshot::Status::Cancelled;
        break;
    default:
        qInfo("qr: the screen capture was refused (%u)", answer->code);
        break;
    }
    co_return out;
}

QStringList ScreenshotPortal::temporaryDirectories()
{
    QStringList dirs{QDir::tempPath()};
#if defined(Q_OS_UNIX)
    // The portal is a separate process and may not share our TMPDIR, so /tmp counts even when
    // tempPath points elsewhere.
    dirs.append(QStringLiteral("/tmp"));
#endif
    dirs.removeDuplicates();
    return dirs;
}

bool ScreenshotPortal::madeForRequest(const QString &path, const QDateTime &asked, const QStringList &directories)
{
    const QFileInfo file(path);
    // A symbolic link is refused even if its target is a regular file, since the target may be
    // something the user keeps elsewhere.
    if (path.isEmpty() || file.isSymLink() || !file.isFile())
        return false;
#if defined(Q_OS_UNIX)
    if (file.ownerId() != uint(::getuid()))
        return false;
#endif
    const QString parent = QFileInfo(file.absolutePath()).canonicalFilePath();
    bool inside = false;
    for (const QString &dir : directories) {
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        // The file must sit directly in a listed directory: /tmp/a.png passes, /tmp/x/a.png does
        // not. A directory that does not exist has an empty canonical path, which must not match
        // an equally empty parent.
        inside = inside || (!canonical.isEmpty() && canonical == parent);
    }
    if (!inside)
        return false;
    // For a request at 12:00:05.300 the limit is 12:00:03.300, so a file stamped 12:00:05.000 by a
    // file system with whole-second times still passes.
    return file.lastModified().toUTC() >= asked.addMSecs(-kClockSlackMs);
}

ScreenshotPortal *screenshotPortal()
{
    // Created on the first call and never deleted, so it is not torn down among the static objects
    // at exit.
    static ScreenshotPortal *portal = new ScreenshotPortal();  // for the whole run
    return portal;
}

#include "screenshot_portal.moc"
