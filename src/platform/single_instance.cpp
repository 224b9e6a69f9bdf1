#include "platform/single_instance.h"

#include "platform/instance_channel.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <optional>

namespace {

const QByteArray kAnswer = QByteArrayLiteral("ok\n");

// Only characters that are safe in a file name and a pipe name.
QString tidy(const QString &instance)
{
    QString out;
    for (const QChar c : instance.left(64))
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_' || c == u'.' ? c : QChar(u'_');
    return out;
}

QString baseName(const QString &instance)
{
    const QString tidied = tidy(instance);
    return tidied.isEmpty() ? QStringLiteral("dunmarel") : QStringLiteral("dunmarel-") + tidied;
}

QString lockPathIn(const QString &folder, const QString &instance)
{
    return folder + QLatin1Char('/') + baseName(instance) + QStringLiteral(".lock");
}

struct Message {
    QStringList arguments;
    QString activationToken;
};

QString launchToken()
{
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : wayland;
}

QByteArray messageFor(const QStringList &arguments)
{
    QJsonObject o;
    o.insert(QLatin1String("arguments"), QJsonArray::fromStringList(arguments));
    const QString token = launchToken();
    if (!token.isEmpty())
        o.insert(QLatin1String("activation_token"), token);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// One message, or nothing when it is not the shape we send.
std::optional<Message> parseMessage(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue value = object.value(QLatin1String("arguments"));
    const QJsonValue token = object.value(QLatin1String("activation_token"));
    if (!value.isArray() || !(token.isUndefined() || token.isString()))
        return std::nullopt;
    Message out;
    out.activationToken = token.toString();
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out.arguments.append(item.toString());
    }
    return out;
}

}  // namespace

SingleInstance::SingleInstance() : SingleInstance(Options{}) {}

SingleInstance::SingleInstance(Options options) : m_options(std::move(options))
{
    m_options.name = instanceName(m_options.name);
    QString why;
    m_folder = privateInstanceFolder(&why);
    if (m_folder.isEmpty())
        m_error = QStringLiteral("no private folder for the lock (%1)").arg(why);
    m_serverName = serverNameIn(m_folder, m_options.name);
}

SingleInstance::~SingleInstance()
{
    m_listener.reset();  // removes the socket file before the lock goes
}

QString SingleInstance::instanceName(const QString &option)
{
    return option.isEmpty() ? qEnvironmentVariable("DUNMAREL_INSTANCE") : option;
}

QString SingleInstance::serverNameFor(const QString &instance)
{
    QString ignored;
    return serverNameIn(privateInstanceFolder(&ignored), instance);
}

QString SingleInstance::serverNameIn(const QString &folder, const QString &instance)
{
#if defined(Q_OS_WIN)
    // Pipe names are machine-wide: the user's name keeps each user's apart.
    Q_UNUSED(folder);
    return baseName(instance) + QLatin1Char('-') + tidy(qEnvironmentVariable("USERNAME"));
#else
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + baseName(instance) + QStringLiteral(".socket");
#endif
}

SingleInstance::Role SingleInstance::claim(const QStringList &arguments)
{
    if (m_folder.isEmpty()) {
        // A lock or a socket where others may reach them would let them pose as the running
        // launch: this one runs on its own instead.
        qWarning("single instance: %s; this launch runs on its own", qPrintable(m_error));
        m_role = Role::Primary;
        return m_role;
    }
    m_lock = std::make_unique<QLockFile>(lockPathIn(m_folder, m_options.name));
    // Only a dead owner makes the lock stale, never its age: a run lasts for days.
    m_lock->setStaleLockTime(0);

    const QDeadlineTimer deadline(m_options.connectLimit);
    for (;;) {
        if (m_lock->tryLock(0)) {
            m_role = Role::Primary;
            if (!listen())
                qWarning("single instance: later launches cannot reach this one: %s", qPrintable(m_error));
            return m_role;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            // The directory refuses the lock: run alone rather than not at all.
            m_error = QStringLiteral("cannot create %1").arg(m_lock->fileName());
            qWarning("single instance: %s", qPrintable(m_error));
            m_role = Role::Primary;
            return m_role;
        }
        // Another launch holds the lock. It may not listen yet, or be on its way out (then the
        // lock frees soon and this launch becomes the one that runs).
        const Role handed = handOff(arguments, deadline);
        if (handed != Role::Failed) {
            m_role = handed;
            return m_role;
        }
        if (deadline.hasExpired()) {
            m_role = Role::Failed;
            return m_role;
        }
        QThread::msleep(25);
    }
}

void SingleInstance::retire() { m_listener.reset(); }

bool SingleInstance::listen()
{
    const InstanceListener::Limits limits{kMaxMessageBytes, m_options.idleLimit};
    m_listener = listenForLaunches(
        m_serverName, kAnswer, limits,
        [this](const QByteArray &line) -> std::function<void()> {
            std::optional<Message> message = parseMessage(line);
            if (!message)
                return {};
            return [this, message = std::move(*message)] {
                Q_EMIT received(message.arguments, message.activationToken);
            };
        },
        &m_error);
    return m_listener != nullptr;
}

SingleInstance::Role SingleInstance::handOff(const QStringList &arguments, const QDeadlineTimer &deadline)
{
    // At least a moment for each step, so that a limit reached while sleeping still asks once.
    bool stranger = false;
    const std::optional<QByteArray> answer = askRunningLaunch(
        m_serverName, messageFor(arguments), deadline, std::chrono::milliseconds(50), &m_error, &stranger);
    if (stranger) {
        // Not ours to hand over to, and not ours to wait for either.
        qWarning("single instance: %s; this launch runs on its own", qPrintable(m_error));
        return Role::Primary;
    }
    if (!answer)
        return Role::Failed;
    return *answer == kAnswer ? Role::HandedOff : Role::Failed;
}
