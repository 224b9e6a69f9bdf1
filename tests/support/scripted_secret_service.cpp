/*
 * Plays the whole service from one message handler: the path and member of a call decide the
 * answer, so sessions, items and the collection need no D-Bus objects of their own. OpenSession
 * gives out a session path and, for the encrypted algorithm, keeps the agreed state under it.
 * CreateItem and GetSecret look that path up to learn whether a value must be decrypted or
 * encrypted. Entries hold the plain value, so what one session stored another can read. start()
 * comes first, because the handler's casts need the types it registers.
 */
#include "scripted_secret_service.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>

#include <mutex>

#include "base/errors.h"

namespace {

// (session, parameters, value, content type), as the service takes and gives a secret.
struct ScriptedSecret {
    QDBusObjectPath session;
    // The IV when the session encrypts; GetSecret leaves it empty for a plain one.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

}  // namespace

// Specializes a Qt template, so it has to stand at global scope: the unnamed namespace closes
// before it and opens again after it.
Q_DECLARE_METATYPE(ScriptedSecret)

namespace {

// The order of the fields is the wire format, signature (oayays); operator>> below must read them
// in the same order.
QDBusArgument &operator<<(QDBusArgument &out, const ScriptedSecret &secret)
{
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, ScriptedSecret &secret)
{
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

using Attributes = QMap<QString, QString>;

const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kDefaultAlias = QStringLiteral("/org/freedesktop/secrets/aliases/default");
// An object path cannot be empty on D-Bus, so "/" says "none": no collection, no item, or no
// prompt to wait for.
const QString kNoPath = QStringLiteral("/");

QVariant path(const QString &p) { return QVariant::fromValue(QDBusObjectPath(p)); }

}  // namespace

bool ScriptedSecretService::start(QDBusConnection bus)
{
    static std::once_flag once;
    // The type registry belongs to the process, so one registration serves every instance a test
    // program starts.
    std::call_once(once, [] {
        qDBusRegisterMetaType<ScriptedSecret>();
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    });
    m_bus = bus;
    // SubPath brings in the calls to paths below this one too, which is how sessions and items are
    // reached. The object goes up before the name, so a client that sees the name finds somebody
    // answering.
    if (!m_bus.registerVirtualObject(kServicePath, this, QDBusConnection::SubPath))
        return false;
    return m_bus.registerService(service);
}

void ScriptedSecretService::stop()
{
    if (!m_bus.isConnected())
        return;
    // The reverse of start(): the name goes first, then the object with its whole tree.
    m_bus.unregisterService(service);
    m_bus.unregisterObject(kServicePath, QDBusConnection::UnregisterTree);
}

// m_next keeps counting, so a path given out before a reset is not given to a new session or item
// after it.
void ScriptedSecretService::reset()
{
    offersEncrypted = true;
    createsNothing = false;
    failingReads = 0;
    calls.clear();
    entries.clear();
    m_encrypted.clear();
}

// An entry matches when it has all the attributes asked for; any further ones it has are ignored,
// and an empty query matches every entry. Results come in the order of the path strings, so
// ".../10" stands before ".../2".
QList<QDBusObjectPath> ScriptedSecretService::matching(const Attributes &attributes) const
{
    QList<QDBusObjectPath> found;
    for (const auto &[p, entry] : entries) {
        bool all = true;
        // value() gives an empty string for a missing key, so contains() is needed to keep an
        // entry without the key from matching an empty value.
        for (auto it = attributes.begin(); it != attributes.end() && all; ++it)
            all = entry.attributes.value(it.key()) == it.value() && entry.attributes.contains(it.key());
        if (all)
            found.append(QDBusObjectPath(p));
    }
    return found;
}

// Returns true on every way out, unknown calls included, so Qt adds no error reply of its own.
bool ScriptedSecretService::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QString member = message.member();
    const QString at = message.path();
    const QList<QVariant> args = message.arguments();
    // Logged before anything is decided, so refused and unknown calls are in the list as well.
    calls.append(member);
    // As a service does: no answer to a call that asked for none.
    const auto reply = [&](const QVariantList &values) {
        if (message.isReplyRequired())
            connection.send(message.createReply(values));
    };
    const auto error = [&](const char *name, const char *text) {
        connection.send(message.createErrorReply(QString::fromLatin1(name), QString::fromLatin1(text)));
    };
    // Clients may address the collection by its own path or through the alias; both lead to the
    // same entries.
    const bool atCollection = at == collection || at == kDefaultAlias;

    if (at == kServicePath && member == QLatin1String("OpenSession")) {
        const QString algorithm = args.value(0).toString();
        // Sessions and items share one counter: after a first session "s1", the first new item
        // ends in "/2".
        const QString session = QStringLiteral("/org/freedesktop/secrets/session/s%1").arg(m_next++);
        if (algorithm == QLatin1String("plain")) {
            reply({QVariant::fromValue(QDBusVariant(QString())), path(session)});
        } else if (algorithm == QLatin1String(SecretTransfer::kAlgorithm) && offersEncrypted) {
            SecretTransfer ours;
            try {
                ours.agree(qdbus_cast<QDBusVariant>(args.value(1)).variant().toByteArray());
            } catch (const CryptoError &) {
                error("org.freedesktop.DBus.Error.InvalidArgs", "not a public value of the group");
                return true;
            }
            // The public key is read before the next line moves `ours` into the map.
            reply({QVariant::fromValue(QDBusVariant(ours.publicKey())), path(session)});
            m_encrypted.emplace(session, std::move(ours));
        } else {
            error("org.freedesktop.DBus.Error.NotSupported", "algorithm not supported");
        }
        return true;
    }
    if (at == kServicePath && member == QLatin1String("ReadAlias")) {
        reply({path(args.value(0).toString() == QLatin1String("default") ? collection : kNoPath)});
        return true;
    }
    if (at == kServicePath && member == QLatin1String("SearchItems")) {
        // The service answers with two lists, unlocked and locked items; nothing is locked here,
        // so the second stays empty. The collection's SearchItems below gives one list.
        reply({QVariant::fromValue(matching(qdbus_cast<Attributes>(args.value(0)))),
               QVariant::fromValue(QList<QDBusObjectPath>())});
        return true;
    }
    if (at == kServicePath && member == QLatin1String("Unlock")) {
        reply({args.value(0), path(kNoPath)});
        return true;
    }
    if (atCollection && member == QLatin1String("Get")) {
        reply({QVariant::fromValue(QDBusVariant(false))});  // Locked: never
        return true;
    }
    if (atCollection && member == QLatin1String("SearchItems")) {
        reply({QVariant::fromValue(matching(qdbus_cast<Attributes>(args.value(0))))});
        return true;
    }
    if (atCollection && member == QLatin1String("CreateItem")) {
        if (createsNothing) {
            reply({path(kNoPath), path(kNoPath)});
            return true;
        }
        const QVariantMap properties = qdbus_cast<QVariantMap>(args.value(0));
        const Attributes attributes =
            qdbus_cast<Attributes>(properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes")));
        const ScriptedSecret secret = qdbus_cast<ScriptedSecret>(args.value(1));
        QByteArray value = secret.value;
        // A session that is not in the map counts as plain, and its value is kept as it came.
        if (const auto it = m_encrypted.find(secret.session.path()); it != m_encrypted.end()) {
            try {
                value = it->second.decrypt(secret.parameters, secret.value);
            } catch (const CryptoError &) {
                error("org.freedesktop.DBus.Error.InvalidArgs", "the secret does not decrypt");
                return true;
            }
        }
        const QList<QDBusObjectPath> same = matching(attributes);
        // With the replace flag, the first match is overwritten and keeps its path. Matching
        // follows the rule above: a new {a=1} also replaces an entry {a=1, b=2}.
        const QString item = args.value(2).toBool() && !same.isEmpty()
                                 ? same.first().path()
                                 : collection + QStringLiteral("/%1").arg(m_next++);
        entries[item] = Entry{attributes, value};
        reply({path(item), path(kNoPath)});
        return true;
    }
    if (entries.count(at) && member == QLatin1String("GetSecret")) {
        // Counts down per read: with 2, two reads fail and the third succeeds.
        if (failingReads > 0) {
            --failingReads;
            error("org.freedesktop.DBus.Error.Failed", "scripted failure");
            return true;
        }
        const QString session = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
        ScriptedSecret secret{QDBusObjectPath(session), {}, entries[at].value, QStringLiteral("text/plain")};
        if (const auto it = m_encrypted.find(session); it != m_encrypted.end()) {
            const SecretTransfer::Sealed sealed = it->second.encrypt(secret.value);
            secret.parameters = sealed.iv;
            secret.value = sealed.ciphertext;
        }
        reply({QVariant::fromValue(secret)});
        return true;
    }
    if (entries.count(at) && member == QLatin1String("Delete")) {
        entries.erase(at);
        reply({path(kNoPath)});
        return true;
    }
    // Plain sessions are not in the map; erasing their path changes nothing and the call still
    // succeeds.
    if (member == QLatin1String("Close")) {
        m_encrypted.erase(at);
        reply({});
        return true;
    }
    error("org.freedesktop.DBus.Error.UnknownMethod", "not scripted");
    return true;
}
