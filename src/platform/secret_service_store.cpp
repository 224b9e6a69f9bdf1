#include "platform/secret_service_store.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMap>
#include <QScopeGuard>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>

#include <coroutine>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/timing.h"
#include "platform/secret_transfer.h"

namespace {

// One secret as the service hands it over: (session, parameters, value, content type).
struct WireSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

}  // namespace

Q_DECLARE_METATYPE(WireSecret)

namespace {

QDBusArgument &operator<<(QDBusArgument &out, const WireSecret &secret)
{
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, WireSecret &secret)
{
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

using Attributes = QMap<QString, QString>;

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<WireSecret>();
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        // A prompt's answer is delivered through the meta-type system: without this no match
        // rule is ever sent for it.
        qRegisterMetaType<QDBusVariant>();
    });
}

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
// QtKeychain's schema: entries either of us writes are the same entries.
const QString kSchema = QStringLiteral("org.qt.keychain");
const QString kNoPath = QStringLiteral("/");
// A service that does not answer a call within this is not going to.
constexpr int kCallTimeoutMs = 10000;

enum class Outcome { NoStore, Refused, Failed };

// A failed step, with the service's own words.
class Failure : public PlatformError {
public:
    Failure(Outcome outcome, QString errorName, QString message)
        : PlatformError(std::move(message)), outcome(outcome), errorName(std::move(errorName))
    {
    }
    Outcome outcome;
    QString errorName;  // the D-Bus error, when the failure is one
};

Outcome outcomeOf(const QString &errorName)
{
    // No service on the bus, or one that could not be started: nothing to ask on this machine.
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || errorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."))
        || errorName == QLatin1String("org.freedesktop.DBus.Error.NoServer")
        || errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return Outcome::NoStore;
    return Outcome::Failed;
}

QDBusMessage method(const QString &path, const QString &interface, const QString &name)
{
    return QDBusMessage::createMethodCall(kBusName, path, interface, name);
}

// The reply of one call; an error reply throws Failure.
QCoro::Task<QDBusMessage> call(QDBusMessage message)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw Failure(Outcome::NoStore, {}, QStringLiteral("no D-Bus session bus: ") + bus.lastError().message());
    const QDBusPendingCall pending = bus.asyncCall(message, kCallTimeoutMs);
    QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw Failure(outcomeOf(reply.errorName()), reply.errorName(),
                      reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw Failure(Outcome::Failed, {}, QStringLiteral("no answer from the Secret Service"));
    co_return reply;
}

QVariant argument(const QDBusMessage &reply, int index)
{
    const QList<QVariant> args = reply.arguments();
    if (index >= args.size())
        throw Failure(Outcome::Failed, {}, QStringLiteral("the Secret Service answered with too few values"));
    return args.at(index);
}

QDBusObjectPath pathArgument(const QDBusMessage &reply, int index)
{
    return qdbus_cast<QDBusObjectPath>(argument(reply, index));
}

QList<QDBusObjectPath> pathsArgument(const QDBusMessage &reply, int index)
{
    return qdbus_cast<QList<QDBusObjectPath>>(argument(reply, index));
}

bool isNone(const QDBusObjectPath &path) { return path.path().isEmpty() || path.path() == kNoPath; }

// Hears a prompt's end. Connected before the prompt is shown, so its answer cannot pass unheard.
class PromptWatch : public QObject {
    Q_OBJECT
public:
    bool done = false;
    bool dismissed = true;
    QVariant result;

Q_SIGNALS:
    void finished();

public Q_SLOTS:
    void completed(bool wasDismissed, const QDBusVariant &value)
    {
        if (done)
            return;
        done = true;
        dismissed = wasDismissed;
        result = value.variant();
        Q_EMIT finished();
    }
};

// Shows a prompt of the service (an unlock or a new keyring's password) and waits for the person
// to answer it, as long as that takes. Gives the prompt's result; a dismissed prompt is a
// refusal, thrown with `refusal` as its words.
QCoro::Task<QVariant> runPrompt(QDBusObjectPath prompt, QString refusal)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto watch = std::make_unique<PromptWatch>();
    if (!bus.connect(kBusName, prompt.path(), kPromptInterface, QStringLiteral("Completed"), watch.get(),
                     SLOT(completed(bool,QDBusVariant))))
        throw Failure(Outcome::Failed, {}, QStringLiteral("cannot follow the Secret Service's prompt"));
    const auto disconnect = [&] {
        bus.disconnect(kBusName, prompt.path(), kPromptInterface, QStringLiteral("Completed"), watch.get(),
                       SLOT(completed(bool,QDBusVariant)));
    };
    try {
        QDBusMessage show = method(prompt.path(), kPromptInterface, QStringLiteral("Prompt"));
        show << QString();  // no window to attach to
        co_await call(show);
        if (!watch->done) {
            auto finished = qCoro(watch.get(), &PromptWatch::finished);
            co_await std::move(finished);
        }
    } catch (...) {
        disconnect();
        throw;
    }
    disconnect();
    if (watch->dismissed)
        throw Failure(Outcome::Refused, {}, refusal);
    QVariant result = watch->result;
    co_return result;
}

// What one entry of ours carries: written with these, and found by them.
Attributes entryAttributes(const QString &service, const QString &key)
{
    return {{QStringLiteral("user"), key},
            {QStringLiteral("server"), service},
            {QStringLiteral("type"), QStringLiteral("plaintext")},
            {QStringLiteral("xdg:schema"), kSchema}};
}

}  // namespace

// An open transfer session with the service.
struct OpenedSession {
    QDBusObjectPath path;
    std::optional<SecretTransfer> crypto;  // none for a plain session
};

struct SecretServiceStore::Session {
    Transfer transfer = Transfer::Encrypted;
    std::shared_ptr<const OpenedSession> current;
    QDBusObjectPath collection;  // the default collection once found
    bool opening = false;        // a session is being opened: others wait for it
    bool saidPlain = false;      // the fallback to plain transfer was logged
    bool lookedElsewhere = false;  // entries of ours in other collections were looked for
    std::vector<std::coroutine_handle<>> waiting;

    // Once an opening ended, well or not: the calls that waited go on, each from the event
    // loop of this thread.
    void wake()
    {
        opening = false;
        for (const std::coroutine_handle<> h : std::exchange(waiting, {}))
            QTimer::singleShot(0, [h] { h.resume(); });
    }

    // After a failure: the service may have restarted, so nothing it gave is trusted again.
    void forget()
    {
        current.reset();
        collection = {};
    }
};

namespace {

using Session = SecretServiceStore::Session;
using Transfer = SecretServiceStore::Transfer;

// Sent without asking for an answer: nothing waits for one.
void closeSession(const QDBusObjectPath &path)
{
    QDBusConnection::sessionBus().send(method(path.path(), kSessionInterface, QStringLiteral("Close")));
}

// Waits for the opening under way.
struct OpeningDone {
    std::shared_ptr<Session> session;
    bool await_ready() const noexcept { return !session->opening; }
    void await_suspend(std::coroutine_handle<> h) { session->waiting.push_back(h); }
    void await_resume() const noexcept {}
};

QCoro::Task<std::shared_ptr<const OpenedSession>> openOnce(std::shared_ptr<Session> session);

// The open session, opened now if there is none; calls that come while one is being opened
// take that one rather than agreeing a key of their own.
QCoro::Task<std::shared_ptr<const OpenedSession>> openedSession(std::shared_ptr<Session> session)
{
    // (GCC 12 moves from a member named in co_return: every answer is a local copy.)
    if (std::shared_ptr<const OpenedSession> current = session->current)
        co_return current;
    if (session->opening) {
        co_await OpeningDone{session};
        if (std::shared_ptr<const OpenedSession> current = session->current)
            co_return current;
        // That opening failed: this call tries for itself.
    }
    session->opening = true;
    std::shared_ptr<const OpenedSession> opened;
    try {
        opened = co_await openOnce(session);
    } catch (...) {
        session->wake();
        throw;
    }
    session->wake();
    co_return opened;
}

QCoro::Task<std::shared_ptr<const OpenedSession>> openOnce(std::shared_ptr<Session> session)
{
    auto opened = std::make_shared<OpenedSession>();
    bool plain = session->transfer == Transfer::Plain;
    if (!plain) {
        SecretTransfer crypto = SecretTransfer::take();
        QDBusMessage open = method(kServicePath, kServiceInterface, QStringLiteral("OpenSession"));
        open << QString::fromLatin1(SecretTransfer::kAlgorithm) << QVariant::fromValue(QDBusVariant(crypto.publicKey()));
        QDBusMessage reply;
        try {
            reply = co_await call(open);
        } catch (const Failure &failure) {
            // A service without encrypted transfer still keeps secrets; it gets them plain.
            if (failure.errorName != QLatin1String("org.freedesktop.DBus.Error.NotSupported"))
                throw;
            plain = true;
            if (!std::exchange(session->saidPlain, true))
                qWarning("secure store: the keyring offers no encrypted transfer");
        }
        if (!plain) {
            crypto.agree(qdbus_cast<QDBusVariant>(argument(reply, 0)).variant().toByteArray());
            opened->path = pathArgument(reply, 1);
            opened->crypto = std::move(crypto);
        }
    }
    if (plain) {
        QDBusMessage open = method(kServicePath, kServiceInterface, QStringLiteral("OpenSession"));
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage reply = co_await call(open);
        opened->path = pathArgument(reply, 1);
    }
    if (isNone(opened->path))
        throw Failure(Outcome::Failed, {}, QStringLiteral("the Secret Service opened no session"));
    if (session->current) {
        // Another call opened one meanwhile: keep that, close ours.
        closeSession(opened->path);
        std::shared_ptr<const OpenedSession> current = session->current;
        co_return current;
    }
    session->current = opened;
    co_return opened;
}

QCoro::Task<QList<QDBusObjectPath>> unlock(QList<QDBusObjectPath> objects)
{
    QDBusMessage ask = method(kServicePath, kServiceInterface, QStringLiteral("Unlock"));
    ask << QVariant::fromValue(objects);
    const QDBusMessage reply = co_await call(ask);
    QList<QDBusObjectPath> unlocked = pathsArgument(reply, 0);
    const QDBusObjectPath prompt = pathArgument(reply, 1);
    if (isNone(prompt))
        co_return unlocked;
    const QVariant result = co_await runPrompt(prompt, QStringLiteral("the keyring stayed locked: its prompt was dismissed"));
    co_return qdbus_cast<QList<QDBusObjectPath>>(result);
}

// The collection the alias "default" names ("/" when there is none).
QCoro::Task<QDBusObjectPath> readDefaultAlias()
{
    QDBusMessage alias = method(kServicePath, kServiceInterface, QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage reply = co_await call(alias);
    co_return pathArgument(reply, 0);
}

QCoro::Task<bool> isLocked(QDBusObjectPath collection)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kBusName, collection.path(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kCollectionInterface << QStringLiteral("Locked");
    const QDBusMessage reply = co_await call(get);
    co_return qdbus_cast<QDBusVariant>(argument(reply, 0)).variant().toBool();
}

// Whether the default collection is locked, asked at its alias path: one call, where reading the
// alias and then asking its collection takes two. Nothing when the service does not answer
// there (no default collection, or a service that serves no alias paths).
QCoro::Task<std::optional<bool>> defaultLockedAtAlias()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kBusName, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kCollectionInterface << QStringLiteral("Locked");
    std::optional<bool> locked;
    try {
        const QDBusMessage reply = co_await call(get);
        locked = qdbus_cast<QDBusVariant>(argument(reply, 0)).variant().toBool();
    } catch (const Failure &) {
        // Asked the longer way by the caller, which also reports what went wrong.
    }
    co_return locked;
}

// The collection entries are kept in ("default"): writes go there, reads and removals look
// only there. A write makes it when there is none yet, as other programs of the desktop do;
// a read or removal then gets "/".
QCoro::Task<QDBusObjectPath> defaultCollection(std::shared_ptr<Session> session, bool make = true)
{
    if (const QDBusObjectPath known = session->collection; !isNone(known))
        co_return known;
    QDBusObjectPath collection = co_await readDefaultAlias();
    if (isNone(collection) && !make)
        co_return collection;
    if (isNone(collection)) {
        QDBusMessage create = method(kServicePath, kServiceInterface, QStringLiteral("CreateCollection"));
        create << QVariantMap{{QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Default keyring")}}
               << QStringLiteral("default");
        const QDBusMessage made = co_await call(create);
        collection = pathArgument(made, 0);
        const QDBusObjectPath prompt = pathArgument(made, 1);
        if (isNone(collection) && !isNone(prompt)) {
            const QVariant result = co_await runPrompt(prompt, QStringLiteral("no keyring was made: its prompt was dismissed"));
            collection = qdbus_cast<QDBusObjectPath>(result);
        }
        if (isNone(collection))
            throw Failure(Outcome::Failed, {}, QStringLiteral("the Secret Service has no default keyring"));
    }
    session->collection = collection;
    co_return collection;
}

struct Found {
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
};

QCoro::Task<Found> search(Attributes attributes)
{
    QDBusMessage ask = method(kServicePath, kServiceInterface, QStringLiteral("SearchItems"));
    ask << QVariant::fromValue(attributes);
    const QDBusMessage reply = co_await call(ask);
    co_return Found{pathsArgument(reply, 0), pathsArgument(reply, 1)};
}

// The items of one collection with these attributes (locked ones included).
QCoro::Task<QList<QDBusObjectPath>> searchIn(QDBusObjectPath collection, Attributes attributes)
{
    QDBusMessage ask = method(collection.path(), kCollectionInterface, QStringLiteral("SearchItems"));
    ask << QVariant::fromValue(attributes);
    const QDBusMessage reply = co_await call(ask);
    co_return pathsArgument(reply, 0);
}

// A call on something locked is answered IsLocked: `locked` is unlocked (through the service's
// prompt) and the call made once more.
QCoro::Task<QDBusMessage> callUnlocking(QDBusMessage message, QDBusObjectPath locked)
{
    QDBusMessage reply;
    bool wasLocked = false;
    try {
        reply = co_await call(message);
    } catch (const Failure &failure) {
        if (failure.errorName != QLatin1String("org.freedesktop.Secret.Error.IsLocked"))
            throw;
        wasLocked = true;
    }
    if (wasLocked) {
        const QList<QDBusObjectPath> objects{locked};
        co_await unlock(objects);
        reply = co_await call(message);
    }
    co_return reply;
}

// Entries of ours in another collection (a second keyring, an earlier default) are never read,
// replaced or removed: the first read or removal of a session looks for them, beside its own
// search, and says once where they are. Never throws.
QCoro::Task<void> noteEntriesElsewhere(std::shared_ptr<Session> session, QString service, QDBusObjectPath collection)
{
    if (std::exchange(session->lookedElsewhere, true))
        co_return;
    try {
        Attributes ours{{QStringLiteral("server"), service}, {QStringLiteral("xdg:schema"), kSchema}};
        const Found found = co_await search(std::move(ours));
        const QString inside = collection.path() + QLatin1Char('/');
        QStringList elsewhere;
        for (const QDBusObjectPath &item : found.unlocked + found.locked)
            if (isNone(collection) || !item.path().startsWith(inside))
                elsewhere.append(item.path());
        if (!elsewhere.isEmpty())
            qWarning("secure store: entries of ours outside the default keyring are left alone: %s",
                     qPrintable(elsewhere.join(QStringLiteral(", "))));
    } catch (...) {
        // Only a note: the call it runs beside reports its own failures.
    }
}

// The items of the default collection with these attributes; none when there is no such
// collection (nothing is made for a read).
QCoro::Task<QList<QDBusObjectPath>> itemsKept(std::shared_ptr<Session> session, QString service, Attributes attributes)
{
    const QDBusObjectPath collection = co_await defaultCollection(session, false);
    QCoro::Task<void> elsewhere = noteEntriesElsewhere(session, service, collection);
    QList<QDBusObjectPath> items;
    if (!isNone(collection))
        items = co_await searchIn(collection, std::move(attributes));
    co_await std::move(elsewhere);
    co_return items;
}

QCoro::Task<std::optional<QString>> readOnce(std::shared_ptr<Session> session, QString service, QString key)
{
    // An entry that is not there needs no session, and a run that finds none of ours never loads
    // the crypto library. When there are entries, the probe's head start is already opening one.
    const QList<QDBusObjectPath> items = co_await itemsKept(session, service, entryAttributes(service, key));
    if (items.isEmpty())
        co_return std::nullopt;
    const QDBusObjectPath item = items.first();
    if (session->transfer == Transfer::Encrypted)
        SecretTransfer::prepareCipher();  // while the session and the secret are on their way
    const std::shared_ptr<const OpenedSession> opened = co_await openedSession(session);
    QDBusMessage get = method(item.path(), kItemInterface, QStringLiteral("GetSecret"));
    get << QVariant::fromValue(opened->path);
    const QDBusMessage reply = co_await callUnlocking(get, item);
    WireSecret secret = qdbus_cast<WireSecret>(argument(reply, 0));
    // A plain transfer hands the value itself: wiping it wipes both (they share one buffer).
    QByteArray value = opened->crypto ? opened->crypto->decrypt(secret.parameters, secret.value) : secret.value;
    const QString text = QString::fromUtf8(value);
    SecretTransfer::wipe(value);
    SecretTransfer::wipe(secret.value);
    co_return text;
}

QCoro::Task<void> writeOnce(std::shared_ptr<Session> session, QString service, QString key, QString value)
{
    if (session->transfer == Transfer::Encrypted)
        SecretTransfer::prepareCipher();
    // The collection is asked for while the session's key is agreed (tasks start at once).
    QCoro::Task<QDBusObjectPath> finding = defaultCollection(session);
    const std::shared_ptr<const OpenedSession> opened = co_await openedSession(session);
    const QDBusObjectPath collection = co_await std::move(finding);
    QByteArray plaintext = value.toUtf8();
    // Wiped once the call is over, whichever way it ends. A plain transfer sends this very
    // buffer: the message's copy shares it and is wiped with it.
    const auto wipePlaintext = qScopeGuard([&plaintext] { SecretTransfer::wipe(plaintext); });
    WireSecret secret{opened->path, {}, plaintext, QStringLiteral("text/plain")};
    if (opened->crypto) {
        SecretTransfer::Sealed sealed = opened->crypto->encrypt(plaintext);
        SecretTransfer::wipe(plaintext);
        secret.parameters = std::move(sealed.iv);
        secret.value = std::move(sealed.ciphertext);
    }
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Item.Label"), service},
        {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(entryAttributes(service, key))},
    };
    QDBusMessage create = method(collection.path(), kCollectionInterface, QStringLiteral("CreateItem"));
    create << properties << QVariant::fromValue(secret) << true;  // replaces the entry with these attributes
    const QDBusMessage reply = co_await callUnlocking(create, collection);
    const QDBusObjectPath item = pathArgument(reply, 0);
    const QDBusObjectPath prompt = pathArgument(reply, 1);
    if (isNone(item) && isNone(prompt))
        throw Failure(Outcome::Failed, {}, QStringLiteral("the Secret Service stored nothing and asked nothing"));
    if (isNone(item))
        co_await runPrompt(prompt, QStringLiteral("nothing was stored: the prompt was dismissed"));
}

QCoro::Task<void> removeOnce(std::shared_ptr<Session> session, QString service, QString key)
{
    // Every entry of the key in the default collection, whatever its type, as QtKeychain removes
    // them.
    Attributes attributes = entryAttributes(service, key);
    attributes.remove(QStringLiteral("type"));
    const QList<QDBusObjectPath> items = co_await itemsKept(session, service, std::move(attributes));
    for (const QDBusObjectPath &item : items) {
        QDBusMessage reply;
        bool gone = false;
        try {
            const QDBusMessage remove = method(item.path(), kItemInterface, QStringLiteral("Delete"));
            reply = co_await callUnlocking(remove, item);
        } catch (const Failure &failure) {
            // Removed meanwhile by someone else: what was asked holds.
            if (failure.errorName != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
                && failure.errorName != QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
                && failure.errorName != QLatin1String("org.freedesktop.Secret.Error.NoSuchObject"))
                throw;
            gone = true;
        }
        if (gone)
            continue;
        const QDBusObjectPath prompt = pathArgument(reply, 0);
        if (!isNone(prompt))
            co_await runPrompt(prompt, QStringLiteral("nothing was removed: the prompt was dismissed"));
    }
}

// The default collection exists (made now if need be) and is unlocked (through the service's
// prompt if need be): what a write needs, asked without writing anything.
QCoro::Task<void> readyToKeep(std::shared_ptr<Session> session)
{
    // Asked beside the collection's path (which writes need), so the answer comes in one round
    // trip instead of two.
    QCoro::Task<std::optional<bool>> lockedAtAlias = defaultLockedAtAlias();
    const QDBusObjectPath collection = co_await defaultCollection(session);
    std::optional<bool> atAlias = co_await std::move(lockedAtAlias);
    bool locked = false;
    if (atAlias)
        locked = *atAlias;
    else
        locked = co_await isLocked(collection);
    if (!locked)
        co_return;
    const QList<QDBusObjectPath> objects{collection};
    const QList<QDBusObjectPath> unlocked = co_await unlock(objects);
    if (!unlocked.contains(collection))
        throw Failure(Outcome::Refused, {}, QStringLiteral("the keyring stayed locked"));
}

// When the service keeps entries of ours, secrets are about to travel: the key pair and the
// cipher are made ready on threads of their own, and the session is opened, while the probe and
// the first searches are under way. A run without any leaves the crypto library unloaded.
QCoro::Task<void> headStartIfStored(std::shared_ptr<Session> session, QString service)
{
    try {
        Attributes ours{{QStringLiteral("server"), service}};
        const Found found = co_await search(std::move(ours));
        if (found.unlocked.isEmpty() && found.locked.isEmpty())
            co_return;
        SecretTransfer::prepare();
        SecretTransfer::prepareCipher();
        co_await openedSession(session);
    } catch (...) {
        // Only a head start: the calls that need a session open one themselves.
    }
}

// A service still starting, or one that failed once, gets a second try; a refusal is final.
bool worthRetry(Outcome outcome) { return outcome == Outcome::Failed || outcome == Outcome::NoStore; }

PlatformError storeError(const char *action, const QString &key, const QString &why)
{
    return PlatformError(QStringLiteral("secure store: cannot %1 \"%2\": %3").arg(QLatin1String(action), key, why));
}

// Runs one step, and once more after `delay` when that may help. Anything that is not a
// Failure (a transfer that cannot be decrypted) is final at once.
template <typename T>
QCoro::Task<T> withRetry(std::shared_ptr<Session> session, std::chrono::milliseconds delay, const char *action,
                         QString key, std::function<QCoro::Task<T>()> step)
{
    for (int attempt = 0;; ++attempt) {
        std::optional<Failure> failed;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await step();
                co_return;
            } else {
                T value = co_await step();
                co_return value;
            }
        } catch (const Failure &failure) {
            failed = failure;
        } catch (const CryptoError &error) {
            session->forget();
            throw storeError(action, key, error.message());
        }
        session->forget();
        if (attempt > 0 || !worthRetry(failed->outcome))
            throw Failure(failed->outcome, failed->errorName,
                          storeError(action, key, failed->message()).message());
        co_await sleepAtLeast(delay);
    }
}

}  // namespace

SecretServiceStore::SecretServiceStore(QString service, std::chrono::milliseconds retryDelay, Transfer transfer)
    : m_service(std::move(service)), m_retryDelay(retryDelay), m_session(std::make_shared<Session>())
{
    registerTypes();
    m_session->transfer = transfer;
}

SecretServiceStore::~SecretServiceStore()
{
    if (m_session->current && QDBusConnection::sessionBus().isConnected())
        closeSession(m_session->current->path);
}

QCoro::Task<bool> SecretServiceStore::unlockedNow()
{
    registerTypes();
    try {
        const std::optional<bool> atAlias = co_await defaultLockedAtAlias();
        if (atAlias)
            co_return !*atAlias;
        const QDBusObjectPath collection = co_await readDefaultAlias();
        if (isNone(collection))
            co_return false;
        const bool locked = co_await isLocked(collection);
        co_return !locked;
    } catch (...) {
        co_return false;
    }
}

bool SecretServiceStore::encrypts() const { return m_session->current && m_session->current->crypto.has_value(); }

QCoro::Task<std::optional<QString>> SecretServiceStore::read(QString key)
{
    // Copied, so nothing after a wait reads members.
    const std::shared_ptr<Session> session = m_session;
    const QString service = m_service;
    std::function<QCoro::Task<std::optional<QString>>()> step = [session, service, key] {
        return readOnce(session, service, key);
    };
    std::optional<QString> value = co_await withRetry(session, m_retryDelay, "read", key, std::move(step));
    co_return value;
}

QCoro::Task<void> SecretServiceStore::write(QString key, QString value)
{
    // The service keeps UTF-8, where a lone surrogate would turn into something else than what
    // was given.
    if (!value.isValidUtf16())
        throw FormatError(QStringLiteral("secure store: the value of \"%1\" holds a lone surrogate").arg(key));
    const std::shared_ptr<Session> session = m_session;
    const QString service = m_service;
    std::function<QCoro::Task<void>()> step = [session, service, key, value] {
        return writeOnce(session, service, key, value);
    };
    co_await withRetry(session, m_retryDelay, "write", key, std::move(step));
}

QCoro::Task<void> SecretServiceStore::remove(QString key)
{
    const std::shared_ptr<Session> session = m_session;
    const QString service = m_service;
    std::function<QCoro::Task<void>()> step = [session, service, key] { return removeOnce(session, service, key); };
    co_await withRetry(session, m_retryDelay, "delete", key, std::move(step));
}

QCoro::Task<SecretServiceStore::Probe> SecretServiceStore::probe()
{
    const std::shared_ptr<Session> session = m_session;
    if (session->transfer == Transfer::Encrypted) {
        // Runs beside the probe and goes on by itself; nothing waits for it.
        QCoro::Task<void> headStart = headStartIfStored(session, m_service);
    }
    try {
        std::function<QCoro::Task<void>()> step = [session] { return readyToKeep(session); };
        co_await withRetry(session, m_retryDelay, "open", QStringLiteral("default keyring"), std::move(step));
    } catch (const Failure &failure) {
        co_return Probe{failure.outcome == Outcome::NoStore ? Availability::Missing : Availability::Failing,
                        failure.message()};
    } catch (const AppError &error) {
        co_return Probe{Availability::Failing, error.message()};
    } catch (const std::exception &error) {
        co_return Probe{Availability::Failing, QString::fromLocal8Bit(error.what())};
    }
    co_return Probe{Availability::Ready, {}};
}

#include "secret_service_store.moc"
