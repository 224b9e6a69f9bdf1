// The secure store against a real Secret Service (gnome-keyring on the session bus), and the
// fallback to memory on machines that have none, checked in child processes on private buses.

#include "alerts/seal.h"
#include "base/errors.h"
#include "log_lines.h"
#include "platform/keychain_store.h"
#include "platform/memory_store.h"
#include "platform/secret_service_store.h"
#include "platform/secure_store.h"
#include "store/shield_store.h"
#include "store/store_migration.h"
#include "task_wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <exception>

using namespace std::chrono_literals;

// The enum is used as the type of a data column in sharesEntriesWithQtKeychain, which requires a
// metatype declared at global scope.
Q_DECLARE_METATYPE(SecretServiceStore::Transfer)

namespace {
// A secret as the Secret Service takes and gives it: (session, parameters, value, content type).
struct RawSecret {
    // Path of the transfer session the secret belongs to. The helpers below use the session opened
    // by plainSession().
    QDBusObjectPath session;
    // Stays empty in the secrets sent here, since they go over a plain session.
    QByteArray parameters;
    // The secret's raw bytes; the helpers convert them from and to UTF-8.
    QByteArray value;
    QString contentType = QStringLiteral("text/plain");
};
}  // namespace
// The anonymous namespace is closed just for this macro, which must stand at global scope and come
// before the type is first put into a QVariant.
Q_DECLARE_METATYPE(RawSecret)

namespace {

// These variables make the test program act as a child: main() looks for them before it starts any
// test. The parent sets one of them when it runs its own executable again.
const char kChildMarker[] = "DUNMAREL_STORE_PROBE_CHILD";
const char kLockChildMarker[] = "DUNMAREL_STORE_LOCK_CHILD";
// Known to both sides: the child passes it to its stores, and fallsBackWithoutStore compares the
// measured time with it to see whether a retry took place.
constexpr auto kChildRetryDelay = 200ms;

QString testService()
{
    // The process id keeps runs apart, so entries left by one run do not disturb another. A child
    // has a different id and must therefore get its parent's name through the environment instead
    // of calling this.
    return QStringLiteral("Dunmarel-test-%1").arg(QCoreApplication::applicationPid());
}

// What secret-tool finds for one of our entries; nothing when absent.
std::optional<QString> lookUpDirectly(const QString &service, const QString &key)
{
    QProcess tool;
    // A separate program does the reading, so the result does not depend on the store being
    // tested. The type attribute is part of the query, so an entry stored under another type is
    // not found.
    tool.start(QStringLiteral("secret-tool"), {"lookup", "user", key, "server", service, "type", "plaintext"});
    // A timeout, a crash or a missing tool also end up as "nothing", so callers check that
    // secret-tool exists before they trust an absence.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    // The output is not trimmed, because the caller compares the value exactly.
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// How many entries the keyring holds for one of our keys, whatever their type.
int entriesFor(const QString &service, const QString &key)
{
    QProcess tool;
    // The type is left out of the query on purpose: a second entry that differs only in type has
    // to be counted too.
    tool.start(QStringLiteral("secret-tool"), {"search", "--all", "user", key, "server", service});
    // -1 matches neither of the counts the tests expect, so a hanging tool shows up as a failure.
    if (!tool.waitForFinished(10000))
        return -1;
    // Every entry found is printed under a heading with its object path, a line that starts with
    // "[/". Both output streams are searched, so it does not matter which of them carries the
    // headings.
    return int(QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError())
                   .split('\n')
                   .filter(QRegularExpression(QStringLiteral("^\\[/"))).size());
}

// The order of the four fields fixes the D-Bus signature (oayays) that the Secret Service expects;
// reordering them would break every call that sends a secret.
QDBusArgument &operator<<(QDBusArgument &out, const RawSecret &secret)
{
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

// Must read the fields in the same order in which the operator above writes them.
const QDBusArgument &operator>>(const QDBusArgument &in, RawSecret &secret)
{
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

using Attributes = QMap<QString, QString>;
// The collection used as "somewhere other than the default": entriesElsewhereNeverServed plants
// its stale entries here.
const QString kSessionCollection = QStringLiteral("/org/freedesktop/secrets/collection/session");

// The attributes every entry of ours carries, as earlier versions wrote them too.
Attributes entryAttributes(const QString &service, const QString &key)
{
    // The key goes into "user" and the service into "server". Tests that plant entries use this
    // layout so that the store cannot tell them from its own by their attributes.
    return {{"user", key}, {"server", service}, {"type", "plaintext"}, {"xdg:schema", "org.qt.keychain"}};
}

// Common path of the direct calls: builds a method call to the Secret Service and waits for the
// answer. A failure does not throw; it comes back as an error message, so callers that use the
// result look at its type or its arguments.
QDBusMessage secretCall(const QString &path, const QString &interface, const QString &member, const QVariantList &args)
{
    QDBusMessage message = QDBusMessage::createMethodCall("org.freedesktop.secrets", path, interface, member);
    message.setArguments(args);
    // Blocks for at most ten seconds.
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

// A plain transfer session of this process's own, opened once.
QDBusObjectPath plainSession()
{
    // A local static, so the lambda runs on the first call and later calls reuse the session.
    static const QDBusObjectPath session = [] {
        // Both types must be registered before they are sent over D-Bus. putEntry and entryValue
        // get this by calling plainSession(); entriesIn does not call it, so a test has to plant
        // or read an entry before it searches.
        qDBusRegisterMetaType<RawSecret>();
        qDBusRegisterMetaType<Attributes>();
        const QDBusMessage reply = secretCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                              {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        // The reply holds the algorithm's output and then the session path, so the second argument
        // is the one needed. Any other count gives an empty path.
        return reply.arguments().size() == 2 ? qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)) : QDBusObjectPath();
    }();
    return session;
}

// The collection the keyring's "default" alias names.
QString defaultCollectionPath()
{
    // The alias has to be resolved at run time, since the collection behind it depends on the
    // keyring. The path "/" means that the alias names nothing, which the caller checks for.
    const QDBusMessage reply = secretCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                                          {QStringLiteral("default")});
    return reply.arguments().isEmpty() ? QString() : qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
}

// Puts an entry straight into one collection of the keyring (replacing one with the same
// attributes there); gives its path, or "" when the keyring refused.
QString putEntry(const QString &collection, const Attributes &attributes, const QString &value, const QString &label)
{
    RawSecret secret;
    // Fetching the session first also registers the D-Bus types used a few lines further down.
    secret.session = plainSession();
    secret.value = value.toUtf8();
    const QVariantMap properties{{"org.freedesktop.Secret.Item.Label", label},
                                 {"org.freedesktop.Secret.Item.Attributes", QVariant::fromValue(attributes)}};
    // The last argument asks the keyring to replace an entry with the same attributes in this
    // collection. Other collections are not touched, which is what lets a test hold two look-alike
    // entries.
    const QDBusMessage reply = secretCall(collection, "org.freedesktop.Secret.Collection", "CreateItem",
                                          {properties, QVariant::fromValue(secret), true});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
}

// An entry's value read straight from the keyring; nothing when it is gone.
std::optional<QString> entryValue(const QString &item)
{
    // Asks for the secret over the plain session, so the bytes arrive unencrypted and can be
    // decoded directly as UTF-8.
    const QDBusMessage reply = secretCall(item, "org.freedesktop.Secret.Item", "GetSecret",
                                          {QVariant::fromValue(plainSession())});
    // An entry that was deleted answers with an error message, which is reported as nothing.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return QString::fromUtf8(qdbus_cast<RawSecret>(reply.arguments().first()).value);
}

// Reads the attributes back from the keyring itself, so a test can see whether a write changed an
// entry's layout. The map is empty when the call fails.
Attributes entryAttributesOf(const QString &item)
{
    const QDBusMessage reply = secretCall(item, "org.freedesktop.DBus.Properties", "Get",
                                          {QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Attributes")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps its result in a variant, so there are two layers to undo: first the
    // variant, then the map inside it.
    return qdbus_cast<Attributes>(qdbus_cast<QDBusVariant>(reply.arguments().first()).variant());
}

// Searches one collection for entries that have the given attributes. Leaving some out widens the
// search: with just user and server, an entry with a different type or schema is found as well.
QList<QDBusObjectPath> entriesIn(const QString &collection, const Attributes &attributes)
{
    const QDBusMessage reply = secretCall(collection, "org.freedesktop.Secret.Collection", "SearchItems",
                                          {QVariant::fromValue(attributes)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first());
}

void deleteEntry(const QString &item)
{
    // The reply is ignored: this serves cleanup, where the entry may already be gone.
    secretCall(item, "org.freedesktop.Secret.Item", "Delete", {});
}

// The child: opens the store the way the app does and reports on one line.
int probeChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Comes from the parent, because testService() would use this process's own id.
    const QString service = qEnvironmentVariable("DUNMAREL_STORE_PROBE_SERVICE");

    QElapsedTimer timer;
    timer.start();
    // The retry delay is copied from a default options object, so the opening is timed with the
    // delay an ordinary caller gets and not with the shorter one of this test.
    const OpenedSecureStore opened = testnet::await(openSecureStore({service, SecureStoreOptions{}.retryDelay}));
    const qint64 openMs = timer.elapsed();

    // Tells whether the opened store, whatever its kind, gives back what was written. It stays
    // false if the write or the read throws; a failing remove no longer changes it.
    bool keeps = false;
    try {
        testnet::await(opened.store->write(QStringLiteral("k"), QStringLiteral("v")));
        keeps = testnet::await(opened.store->read(QStringLiteral("k"))) == std::optional<QString>(QStringLiteral("v"));
        testnet::await(opened.store->remove(QStringLiteral("k")));
    } catch (...) {
    }

    // The store itself, asked directly: it must fail, and only after its one retry.
    SecretServiceStore keychain(service, kChildRetryDelay);
    // "none" means that the write went through. The other two values tell the expected
    // PlatformError from anything else.
    QString opError = QStringLiteral("none");
    // Restarted so that op_ms covers the direct write alone and not the opening before it.
    timer.restart();
    try {
        testnet::await(keychain.write(QStringLiteral("k"), QStringLiteral("v")));
    } catch (const PlatformError &) {
        opError = QStringLiteral("PlatformError");
    } catch (...) {
        opError = QStringLiteral("other");
    }
    const qint64 opMs = timer.elapsed();

    // Asked again later in the run, it still finds nothing (and prompts for nothing).
    const bool reopened = testnet::await(reopenSecureStore({service, kChildRetryDelay})) != nullptr;

    // The parent splits this line at spaces, so the reason, which contains spaces itself, has to
    // come last. simplified() turns line breaks into spaces to keep the report on one line.
    std::printf("ephemeral=%d open_ms=%lld keeps=%d op_error=%s op_ms=%lld reopened=%d reason=%s\n",
                opened.ephemeral ? 1 : 0, static_cast<long long>(openMs), keeps ? 1 : 0, qPrintable(opError),
                static_cast<long long>(opMs), reopened ? 1 : 0, qPrintable(opened.reason.simplified()));
    std::fflush(stdout);
    // Success here means that the report was written. Whether its contents are right is for the
    // parent to judge.
    return 0;
}

// Locks or unlocks the keyring's default collection; true when the call succeeded.
bool setDefaultLocked(bool locked)
{
    // Works in two steps, because Lock and Unlock take object paths: the alias "default" is
    // resolved first, then the call is made with a list of that one collection.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage alias = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                        "org.freedesktop.Secret.Service", "ReadAlias");
    alias << QStringLiteral("default");
    const QDBusMessage path = bus.call(alias, QDBus::Block, 5000);
    if (path.type() != QDBusMessage::ReplyMessage || path.arguments().isEmpty())
        return false;
    const QDBusObjectPath collection = qdbus_cast<QDBusObjectPath>(path.arguments().first());
    QDBusMessage lock = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                       "org.freedesktop.Secret.Service", locked ? "Lock" : "Unlock");
    lock << QVariant::fromValue(QList<QDBusObjectPath>{collection});
    // Reports on the call and not on the resulting state. lockChild shows that the lock took hold
    // by the prompt a direct write raises afterwards.
    return bus.call(lock, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// Stands in for the desktop's password prompter: counts every call the keyring makes to it,
// and refuses each one (no person is there to answer).
class PromptCounter : public QDBusVirtualObject {
public:
    // Runs on over the whole child and is never reset. lockChild notes it between steps and
    // reports the differences.
    int calls = 0;
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Counts before answering, whichever method was called. Returning true tells Qt that the
        // message was dealt with, so it sends no error reply of its own.
        ++calls;
        connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("no one to ask")));
        return true;
    }
};

// The child on a keyring of its own: once its collection is locked, asking again finds
// nothing and raises no prompt.
int lockChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PromptCounter prompter;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Both names are claimed before anything is locked, so that a prompt raised later reaches the
    // counter instead of going unanswered.
    for (const char *name : {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"})
        bus.registerService(QString::fromLatin1(name));
    // SubPath passes on calls to objects below this path as well, so they are counted too.
    bus.registerVirtualObject(QStringLiteral("/org/gnome/keyring/Prompter"), &prompter,
                              QDBusConnection::SubPath);
    const SecureStoreOptions options{qEnvironmentVariable("DUNMAREL_STORE_PROBE_SERVICE"), kChildRetryDelay};
    // The baseline: the keyring can be used before the lock. Without it, finding nothing later
    // would prove little.
    const bool before = testnet::await(reopenSecureStore(options)) != nullptr;
    // Has to happen while the collection is unlocked; the read at the end needs an entry that
    // really exists.
    testnet::await(SecretServiceStore(options.service, kChildRetryDelay).write(QStringLiteral("kept"), QStringLiteral("v")));
    const bool locked = setDefaultLocked(true);
    QElapsedTimer timer;
    timer.start();
    const bool whileLocked = testnet::await(reopenSecureStore(options)) != nullptr;
    // Noted at once, because the direct write below is expected to raise the count.
    const int prompts = prompter.calls;
    // The same store asked directly does raise one: the prompter above is the one it reaches.
    try {
        // Expected to fail, since the prompter refuses. The exception is dropped because the
        // number of prompts is what counts.
        testnet::await(SecretServiceStore(options.service, kChildRetryDelay).write(QStringLiteral("k"), QStringLiteral("v")));
    } catch (...) {
    }
    // Running total after the write; subtracting the earlier count leaves the prompts of the write
    // alone.
    const int written = prompter.calls;
    // And a read of an entry it holds asks for the unlock too, rather than finding nothing.
    QString read = QStringLiteral("none");
    // Three results can be told apart: the stored value, "absent" when the store finds nothing,
    // and "refused" when it throws a PlatformError. Silently reporting a locked entry as absent
    // would show up here.
    try {
        read = testnet::await(SecretServiceStore(options.service, kChildRetryDelay).read(QStringLiteral("kept"))).value_or(QStringLiteral("absent"));
    } catch (const PlatformError &) {
        read = QStringLiteral("refused");
    }
    // The prompt counts of the write and of the read are printed as differences of the running
    // total. No field contains a space, so the parent can split the line at spaces.
    std::printf("before=%d locked=%d while_locked=%d prompts=%d direct_prompts=%d read=%s read_prompts=%d ms=%lld\n",
                before ? 1 : 0, locked ? 1 : 0, whileLocked ? 1 : 0, prompts, written - prompts, qPrintable(read),
                prompter.calls - written, static_cast<long long>(timer.elapsed()));
    std::fflush(stdout);
    return 0;
}

// Why the real Secret Service cannot be used here; empty when it can.
QString missingSecretService()
{
    // Checked before the lambda below, which uses the bus interface and therefore needs a
    // connection.
    if (!QDBusConnection::sessionBus().isConnected())
        return QStringLiteral("no D-Bus session bus: run the tests through scripts/test.sh, which starts one with gnome-keyring");
    // A keyring daemon started just before the tests may not own its name yet.
    static const bool registered = [] {
        // Sits in a static initialiser, so the wait of up to five seconds happens once in a
        // process. Tests that follow reuse the answer, and a missing service does not delay each
        // of them again.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QElapsedTimer waited;
        waited.start();
        while (!bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))) {
            if (waited.elapsed() > 5000)
                return false;
            QTest::qWait(100);
        }
        return true;
    }();
    if (!registered)
        return QStringLiteral("no Secret Service on the session bus: run the tests through scripts/test.sh, which starts gnome-keyring");
    return {};
}

// QSKIP leaves the function it is written in, so this has to be a macro.
#define REQUIRE_SECRET_SERVICE()                                   \
    do {                                                           \
        if (const QString why = missingSecretService(); !why.isEmpty()) \
            QSKIP(qPrintable(why));                                \
    } while (false)

}  // namespace

// Tests of the real keyring start with REQUIRE_SECRET_SERVICE and are skipped where there is none.
// The last two build an environment of their own and run this executable again as a child inside
// it, so they do not depend on the surrounding session.
class TestKeychain : public QObject {
    Q_OBJECT

private:
    // Holds keys written under testService() only. A test that uses a service name with a suffix
    // has to remove its entries itself.
    QStringList m_written;  // keys to clean up

private Q_SLOTS:
    void cleanupTestCase();

    void probeFindsWorkingStore();
    void keyValueRoundTrip_data();
    void keyValueRoundTrip();
    void absentEntries();
    void sharesEntriesWithQtKeychain_data();
    void sharesEntriesWithQtKeychain();
    void kdeDesktopKeepsQtKeychain();
    void valuesStayPlainUnderOurService();
    void shieldStoreRoundTrip();
    void entriesElsewhereNeverServed();
    void earlierEntriesStillRead();
    void loneSurrogateRefused_data();
    void loneSurrogateRefused();
    void damagedListKeptInKeyring();
    void moveFromMemoryIntoKeyring();

    void fallsBackWithoutStore_data();
    void fallsBackWithoutStore();
    void lockedKeyringNotAskedAgain();
};

// Qt Test calls this once after the last test, also when some have failed, so entries left by an
// aborted test go too. Errors are ignored, because a key may already have been removed.
void TestKeychain::cleanupTestCase()
{
    // Without a bus no test can have written anything from this process.
    if (!QDBusConnection::sessionBus().isConnected())
        return;
    SecretServiceStore store(testService());
    for (const QString &key : std::as_const(m_written)) {
        try {
            testnet::await(store.remove(key));
        } catch (...) {
        }
    }
}

void TestKeychain::probeFindsWorkingStore()
{
    REQUIRE_SECRET_SERVICE();
    const OpenedSecureStore opened = testnet::await(openSecureStore({testService()}));
    QVERIFY2(!opened.ephemeral, qPrintable(opened.reason));
    QVERIFY(opened.reason.isEmpty());
    // The type tells which store was chosen; a fallback to memory or to QtKeychain would satisfy
    // plain reads and writes too.
    QVERIFY(dynamic_cast<SecretServiceStore *>(opened.store.get()) != nullptr);

    // The probe asks without writing: nothing of this service is in the keyring.
    if (!QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        QCOMPARE(entriesFor(testService(), QStringLiteral("store-check")), 0);
    // And what it found ready does keep things.
    const QString key = QStringLiteral("probe-then-write");
    // Noted before the write, so the entry is cleaned up even if a later check fails.
    m_written.append(key);
    testnet::await(opened.store->write(key, QStringLiteral("kept")));
    // Read through a second store object, which shows that the value is in the keyring and not
    // merely held by the first.
    QCOMPARE(testnet::await(SecretServiceStore(testService()).read(key)), std::optional<QString>(QStringLiteral("kept")));
}

void TestKeychain::keyValueRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("consent") << "on";
    // A freshly generated seed as Base64 text, the form in which entriesElsewhereNeverServed
    // plants its seed too.
    QTest::newRow("seed") << QString::fromLatin1(seal::generate().seed.toBase64());
    // Contains a character beyond U+FFFF, a surrogate pair in QString and four bytes in UTF-8,
    // besides accents and a narrow no-break space.
    QTest::newRow("unicode") << QString::fromUtf8(u8"Boutique d\u2019\u00e9t\u00e9 \U0001F6E1 \u202f\u2026");
    // 120 pairings with keys of 64 characters each: the keys alone come to 7680 characters.
    QTest::newRow("long list") << QString::fromUtf8(ShieldStore::listText(QList<Shield>(120, Shield("https://a#b", "https://a", "Shop", "i", "b", QString(64, 'k')))));
    // Line feed, tab and 0x1F must come back as they are, neither trimmed nor taken as the end of
    // the value.
    QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x1f");
}

void TestKeychain::keyValueRoundTrip()
{
    REQUIRE_SECRET_SERVICE();
    QFETCH(QString, value);
    SecretServiceStore store(testService());
    // The row's tag is part of the key, so rows do not read each other's entries.
    const QString key = QStringLiteral("round:") + QTest::currentDataTag();
    m_written.append(key);

    // Written twice under one key, so the read below also shows that the second write replaced the
    // first.
    testnet::await(store.write(key, QStringLiteral("first")));
    testnet::await(store.write(key, value));
    QCOMPARE(testnet::await(store.read(key)), std::optional<QString>(value));

    testnet::await(store.remove(key));
    // After a removal the read gives an empty optional; it does not throw.
    QVERIFY(!testnet::await(store.read(key)).has_value());
}

// Absence is an ordinary answer: reading gives nothing and removing succeeds. Only a failing
// service is an error.
void TestKeychain::absentEntries()
{
    REQUIRE_SECRET_SERVICE();
    SecretServiceStore store(testService());
    QVERIFY(!testnet::await(store.read(QStringLiteral("never-written"))).has_value());
    testnet::await(store.remove(QStringLiteral("never-written")));  // succeeds

    // Another service's entries are not ours.
    SecretServiceStore other(testService() + QStringLiteral("-other"));
    testnet::await(other.write(QStringLiteral("shared-name"), QStringLiteral("theirs")));
    // Same key, same keyring, different service: the service name alone keeps the entries apart.
    QVERIFY(!testnet::await(store.read(QStringLiteral("shared-name"))).has_value());
    testnet::await(other.remove(QStringLiteral("shared-name")));
}

void TestKeychain::sharesEntriesWithQtKeychain_data()
{
    // The enum is the column type, which is why it is declared as a metatype at the top.
    QTest::addColumn<SecretServiceStore::Transfer>("transfer");
    QTest::newRow("encrypted transfer") << SecretServiceStore::Transfer::Encrypted;
    QTest::newRow("plain transfer") << SecretServiceStore::Transfer::Plain;
}

// Two stores work on the same entry: one goes through QtKeychain, the other talks to the Secret
// Service itself. Each must read and remove what the other wrote, with both ways of transferring
// the secret.
void TestKeychain::sharesEntriesWithQtKeychain()
{
    REQUIRE_SECRET_SERVICE();
    QFETCH(SecretServiceStore::Transfer, transfer);
    const QString service = testService() + QStringLiteral("-shared");
    const QString key = QStringLiteral("shared:") + QTest::currentDataTag();
    KeychainStore theirs(service);
    SecretServiceStore ours(service, SecretServiceStore::kDefaultRetryDelay, transfer);
    // A failed comparison returns from the test at once, so the removal is tied to the scope
    // rather than placed at the end.
    const auto cleanup = qScopeGuard([&] { testnet::failure(theirs.remove(key)); });
    const QString earlier = QString::fromUtf8(u8"stored by an earlier version \u2019\u202f\u2026");
    // 5000 letters followed by a character that needs a surrogate pair, so length and non-Latin
    // text are tested together.
    const QString later = QString(5000, QLatin1Char('s')) + QStringLiteral("\U0001F6E1");

    // What an earlier version stored through QtKeychain reads back unchanged.
    testnet::await(theirs.write(key, earlier));
    // The two stores must agree on attributes and encoding for this to work; otherwise pairings
    // stored earlier would seem to be lost.
    QCOMPARE(testnet::await(ours.read(key)), std::optional<QString>(earlier));
    // Asked after a read has gone through. It makes sure that the row really tested the transfer
    // it names.
    QCOMPARE(ours.encrypts(), transfer == SecretServiceStore::Transfer::Encrypted);

    // A write replaces that entry rather than adding a second one beside it.
    testnet::await(ours.write(key, later));
    QCOMPARE(testnet::await(theirs.read(key)), std::optional<QString>(later));
    if (!QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        QCOMPARE(entriesFor(service, key), 1);

    testnet::await(ours.remove(key));
    // Removing through one store has to be visible to the other, otherwise a deleted secret would
    // live on in the keyring.
    QVERIFY(!testnet::await(theirs.read(key)).has_value());
    QVERIFY(!testnet::await(ours.read(key)).has_value());
}

// The choice of store depends on XDG_CURRENT_DESKTOP: KDE gets the QtKeychain store, GNOME the
// direct one. Both are opened here by changing the variable of this very process.
void TestKeychain::kdeDesktopKeepsQtKeychain()
{
    REQUIRE_SECRET_SERVICE();
    const QByteArray before = qgetenv("XDG_CURRENT_DESKTOP");
    // Kept beside the value because qgetenv gives an empty array both for an unset variable and
    // for an empty one.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP");
    // The variable belongs to the whole process. If it stayed at KDE after a failed check, later
    // tests would open the other store.
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("XDG_CURRENT_DESKTOP", before);
        else
            qunsetenv("XDG_CURRENT_DESKTOP");
    });
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    const OpenedSecureStore onKde = testnet::await(openSecureStore({testService()}));
    QVERIFY2(!onKde.ephemeral, qPrintable(onKde.reason));
    QVERIFY(dynamic_cast<KeychainStore *>(onKde.store.get()) != nullptr);
    // The variable can list several names separated by colons; GNOME is the second one here.
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    const OpenedSecureStore onGnome = testnet::await(openSecureStore({testService()}));
    QVERIFY(dynamic_cast<SecretServiceStore *>(onGnome.store.get()) != nullptr);
}

void TestKeychain::valuesStayPlainUnderOurService()
{
    REQUIRE_SECRET_SERVICE();
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        QSKIP("secret-tool (libsecret-tools) is not installed");
    SecretServiceStore store(testService());
    const QString key = QStringLiteral("plain-check");
    m_written.append(key);
    const QString value = QString::fromUtf8(ShieldStore::listText(QList<Shield>(60, Shield("https://x#y", "https://x", {}, {}, "y", "token"))));
    // Checks the test's own value: should the list text ever become shorter than this, the
    // comparison below would no longer cover a long value.
    QVERIFY(value.toUtf8().size() > 2560);
    testnet::await(store.write(key, value));
    // The tool must find the complete text in one entry under our service, neither split up nor
    // encoded.
    QCOMPARE(lookUpDirectly(testService(), key), std::optional<QString>(value));
    testnet::await(store.remove(key));
    QVERIFY(!lookUpDirectly(testService(), key).has_value());
}

void TestKeychain::shieldStoreRoundTrip()
{
    REQUIRE_SECRET_SERVICE();
    // Shared, so the test can act on the same store beneath the ShieldStore.
    auto secure = std::make_shared<SecretServiceStore>(testService());
    ShieldStore store(secure);
    // The list lives under "shields" and each seed under "seed:" followed by the pairing's id. The
    // ids here must match those of a and b below, or their seeds would be left behind.
    for (const QString &key : {QStringLiteral("shields"), QStringLiteral("seed:https://a.example#d1"),
                               QStringLiteral("seed:https://b.example#d2")})
        m_written.append(key);
    // The test expects exactly the two pairings it adds, so it has to begin without a list.
    testnet::await(secure->remove(QStringLiteral("shields")));

    // The pairings differ in shape: a has a label, b has none and carries "cloud" as a seventh
    // argument. Both forms have to survive storage.
    const Shield a("https://a.example#d1", "https://a.example", "A", "ia", "d1", "ka");
    const Shield b("https://b.example#d2", "https://b.example", {}, "ib", "d2", "kb", "cloud");
    const DeviceKeyPair keyA = seal::generate();
    const DeviceKeyPair keyB = seal::generate();
    testnet::await(store.add(a, keyA));
    testnet::await(store.add(b, keyB));
    // The order is part of the check: pairings come back in the order in which they were added.
    QCOMPARE(testnet::await(store.all()), (QList<Shield>{a, b}));

    const auto readA = testnet::await(store.keyFor(a.id()));
    QVERIFY(readA.has_value());
    QCOMPARE(readA->seed, keyA.seed);
    QCOMPARE(readA->publicKey, keyA.publicKey);

    testnet::await(store.remove(a.id()));
    QCOMPARE(testnet::await(store.all()), QList<Shield>{b});
    // Removing a pairing takes its seed along, while the other pairing keeps both its place in the
    // list and its seed.
    QVERIFY(!testnet::await(store.keyFor(a.id())).has_value());
    QVERIFY(testnet::await(store.keyFor(b.id())).has_value());

    // A second store over the same service sees the same data: nothing is cached.
    ShieldStore again(std::make_shared<SecretServiceStore>(testService()));
    QCOMPARE(testnet::await(again.all()), QList<Shield>{b});
    testnet::await(again.remove(b.id()));
    // The removal was made through the second store, so the first sees it only because it reads
    // the keyring again.
    QVERIFY(testnet::await(store.all()).isEmpty());
}

// The Secret Service can hold entries with the same attributes in several collections. The store
// must use the default one alone, on reads, writes and removals, however often it is asked.
void TestKeychain::entriesElsewhereNeverServed()
{
    REQUIRE_SECRET_SERVICE();
    const QString service = testService() + QStringLiteral("-elsewhere");
    auto secure = std::make_shared<SecretServiceStore>(service);
    ShieldStore store(secure);
    const auto pairing = [](int n) {
        return Shield(QStringLiteral("https://s%1.example#d%1").arg(n), QStringLiteral("https://s%1.example").arg(n),
                      QStringLiteral("Shop %1").arg(n), {}, QStringLiteral("d%1").arg(n), QStringLiteral("k%1").arg(n));
    };
    // Repeated so that a wrong choice between the look-alike entries has several occasions to
    // show.
    constexpr int kRounds = 6;

    // Entries with our very attributes in the keyring's other collection (as a second keyring or
    // an earlier default would hold): a list with one pairing of its own, and a seed of the
    // first pairing this test adds.
    const QString staleList = QString::fromUtf8(ShieldStore::listText({Shield("https://old.example#d9", "https://old.example", "Old", {}, "d9", "k9")}));
    // Random, and so different from the seed that pairing(0) is given in the first round.
    const QString staleSeed = QString::fromLatin1(seal::generate().seed.toBase64());
    const QString listElsewhere = putEntry(kSessionCollection, entryAttributes(service, securekeys::shields), staleList, service);
    const QString seedElsewhere = putEntry(kSessionCollection, entryAttributes(service, securekeys::seed(pairing(0).id())), staleSeed, service);
    // If the keyring had refused them there would be nothing to confuse, and the test would pass
    // without proving anything.
    QVERIFY(!listElsewhere.isEmpty() && !seedElsewhere.isEmpty());
    // Deletes the planted entries by path, since the store is expected not to touch them, and its
    // own entries by key.
    const auto cleanup = qScopeGuard([&] {
        deleteEntry(listElsewhere);
        deleteEntry(seedElsewhere);
        testnet::failure(secure->remove(securekeys::shields));
        for (int n = 0; n < kRounds; ++n)
            testnet::failure(secure->remove(securekeys::seed(pairing(n).id())));
    });

    // Set up before the store is used for the first time, so a message logged on the first access
    // is caught too.
    LogLines log(QStringLiteral("secure store:"));
    QList<Shield> expected;
    for (int n = 0; n < kRounds; ++n) {
        const DeviceKeyPair key = seal::generate();
        testnet::await(store.add(pairing(n), key));
        expected.append(pairing(n));
        // The list is read after every addition. If the stale one were served, "Old" would turn up
        // or a newly added pairing would be missing.
        QCOMPARE(testnet::await(store.all()), expected);
        const std::optional<DeviceKeyPair> read = testnet::await(store.keyFor(pairing(n).id()));
        QVERIFY(read.has_value());
        // Round 0 is the critical one: its seed has a stale twin in the other collection.
        QCOMPARE(read->seed, key.seed);
    }
    testnet::await(store.remove(pairing(0).id()));
    expected.removeFirst();
    QCOMPARE(testnet::await(store.all()), expected);
    // With the real seed gone, the stale one still matches the query; returning it would bring a
    // removed pairing's key back.
    QVERIFY(!testnet::await(store.keyFor(pairing(0).id())).has_value());

    // Those entries are left as they were, and said once, by where they are.
    QCOMPARE(entryValue(listElsewhere), std::optional<QString>(staleList));
    QCOMPARE(entryValue(seedElsewhere), std::optional<QString>(staleSeed));
    const QStringList said = log.containing(QStringLiteral("outside the default keyring"));
    // One message for the whole run, although the store has been used many times by now.
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(listElsewhere) && said.first().contains(seedElsewhere), qPrintable(said.first()));
}

void TestKeychain::earlierEntriesStillRead()
{
    REQUIRE_SECRET_SERVICE();
    const QString service = testService() + QStringLiteral("-earlier");
    const QString collection = defaultCollectionPath();
    // "/" is the answer when no default collection exists, so it counts as missing too.
    QVERIFY(!collection.isEmpty() && collection != u"/");
    const QString key = QStringLiteral("written-earlier");
    const Attributes layout = entryAttributes(service, key);
    // Planted by a direct D-Bus call and not through the store, so the store meets an entry that
    // it did not write itself.
    const QString earlier = putEntry(collection, layout, QStringLiteral("kept by an earlier version"), service);
    QVERIFY(!earlier.isEmpty());
    SecretServiceStore store(service);
    // Covers both cases: the entry that was planted, by its path, and whatever the store may have
    // put in its place, by key.
    const auto cleanup = qScopeGuard([&] {
        deleteEntry(earlier);
        testnet::failure(store.remove(key));
    });

    QCOMPARE(testnet::await(store.read(key)), std::optional<QString>(QStringLiteral("kept by an earlier version")));
    // A write replaces that entry and keeps its layout: one entry, the same attributes.
    testnet::await(store.write(key, QStringLiteral("now")));
    // Searches by user and server only. An entry added beside the old one with another type or
    // schema would thus be counted.
    const QList<QDBusObjectPath> entries = entriesIn(collection, {{"user", key}, {"server", service}});
    QCOMPARE(entries.size(), 1);
    // The attributes must be exactly those of the planted entry, neither more nor fewer.
    QCOMPARE(entryAttributesOf(entries.first().path()), layout);
    QCOMPARE(entryValue(entries.first().path()), std::optional<QString>(QStringLiteral("now")));
    testnet::await(store.remove(key));
    QVERIFY(entriesIn(collection, {{"user", key}, {"server", service}}).isEmpty());
}

void TestKeychain::loneSurrogateRefused_data()
{
    QTest::addColumn<QString>("value");
    // A surrogate without its partner has no UTF-8 form. Converting it would silently replace it,
    // and the value read back would differ from the one written.
    QTest::newRow("lone high") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    QTest::newRow("lone low at the end") << QStringLiteral("ab") + QChar(0xDC01);
    // The bad character comes last, after 3000 good ones, so checking just the beginning of a
    // value is not enough.
    QTest::newRow("long, past the chunk size") << QString(3000, 'x') + QChar(0xDBFF);
}

void TestKeychain::loneSurrogateRefused()
{
    REQUIRE_SECRET_SERVICE();
    QFETCH(QString, value);
    SecretServiceStore store(testService());
    const QString key = QStringLiteral("surrogate:") + QTest::currentDataTag();
    m_written.append(key);
    // Gives the refused write something to damage; the read further down shows whether it did.
    testnet::await(store.write(key, QStringLiteral("before")));
    // Set by a FormatError only. Another exception would leave the test as a failure.
    bool refused = false;
    try {
        testnet::await(store.write(key, value));
    } catch (const FormatError &) {
        refused = true;
    }
    QVERIFY(refused);
    // The refusal has to come before the keyring is changed, so the former value is still there.
    QCOMPARE(testnet::await(store.read(key)), std::optional<QString>(QStringLiteral("before")));
    // The pairing list escapes the same text, so it comes back whole.
    const Shield s(QStringLiteral("https://a#") + value, QStringLiteral("https://a"), value, {}, {}, QStringLiteral("k"));
    testnet::await(store.write(key, QString::fromUtf8(ShieldStore::listText({s}))));
    // Parsing the stored text gives back an equal pairing, lone surrogate included.
    QCOMPARE(ShieldStore::parseList(testnet::await(store.read(key))->toUtf8()), QList<Shield>{s});
}

// Covers two degrees of damage: a list with one unusable element, and text that is no JSON at all.
// In both, adding a pairing must work without losing what was there.
void TestKeychain::damagedListKeptInKeyring()
{
    REQUIRE_SECRET_SERVICE();
    const QString service = testService() + QStringLiteral("-damaged");
    auto secure = std::make_shared<SecretServiceStore>(service);
    ShieldStore store(secure);
    const Shield a("https://a.example#d1", "https://a.example", "A", "ia", "d1", "ka");
    // Valid JSON, but the id is a number instead of a string, so no pairing can be made of it.
    const QString bad = QString::fromUtf8(R"({"id":12,"url":"https://b.example","key":"kb"})");
    // Breaks off in the middle of an object, so the whole text is unreadable and not just one
    // element.
    const QString notJson = QStringLiteral("[{\"id\":\"x\",");
    const auto cleanup = qScopeGuard([&] {
        for (const QString &key : {QStringLiteral("shields"), securekeys::seed(a.id()), securekeys::setAside(1)})
            testnet::failure(secure->remove(key));
    });

    testnet::await(secure->write(QStringLiteral("shields"), QStringLiteral("[") + bad + QStringLiteral("]")));
    testnet::await(store.add(a, seal::generate()));
    // The bad element must still be in the list word for word after add() has rewritten it.
    QVERIFY(testnet::await(secure->read(QStringLiteral("shields")))->contains(bad));
    StoredPairings found = testnet::await(store.load());
    // load() skips the element it cannot use and reports it through the flag, rather than failing
    // as a whole.
    QCOMPARE(found.shields, QList<Shield>{a});
    QVERIFY(found.damaged);

    testnet::await(secure->write(QStringLiteral("shields"), notJson));
    testnet::await(store.add(a, seal::generate()));
    // A text that cannot be parsed cannot be extended either. It is copied to the first set-aside
    // key, and a fresh list takes its place.
    QCOMPARE(testnet::await(secure->read(securekeys::setAside(1))), std::optional<QString>(notJson));
    found = testnet::await(store.load());
    QCOMPARE(found.shields, QList<Shield>{a});
    // The flag stays set although the list itself can be read again, so the loss is still
    // reported.
    QVERIFY(found.damaged);
}

// Plays through a run that started on memory and finds the keyring later. What memory holds must
// be merged with what the keyring had, and the stores in use must carry on without being rebuilt.
void TestKeychain::moveFromMemoryIntoKeyring()
{
    REQUIRE_SECRET_SERVICE();
    const QString service = testService() + QStringLiteral("-move");
    SecureStoreOptions options;
    options.service = service;
    // A direct view of the keyring, used to prepare the earlier state, to check results beneath
    // ShieldStore and to clean up.
    auto direct = std::make_shared<SecretServiceStore>(service);
    const Shield earlier("https://old.example#d0", "https://old.example", "Old", "i0", "d0", "k0");
    const Shield a("https://a.example#d1", "https://a.example", "A", "ia", "d1", "ka");
    const Shield b("https://b.example#d2", "https://b.example", {}, "ib", "d2", "kb", "cloud");
    const auto cleanup = qScopeGuard([&] {
        for (const Shield &s : {earlier, a, b})
            testnet::failure(direct->remove(securekeys::seed(s.id())));
        for (const QString &key : {QStringLiteral("shields"), QStringLiteral("store-check"),
                                   securekeys::pushToken(a.id())})
            testnet::failure(direct->remove(key));
    });

    // An earlier run stored one pairing; this run started without the keyring.
    const DeviceKeyPair keyEarlier = seal::generate();
    testnet::await(ShieldStore(direct).add(earlier, keyEarlier));
    auto fallback = std::make_shared<FallbackStore>(std::make_shared<MemoryStore>());
    // Keeps the FallbackStore, not the memory store behind it. That is why the same object writes
    // to the keyring after the move.
    ShieldStore run(fallback);
    const DeviceKeyPair keyA = seal::generate(), keyB = seal::generate();
    testnet::await(run.add(a, keyA));
    testnet::await(run.add(b, keyB));
    // Written past ShieldStore, to show that the move also carries entries that are neither the
    // list nor a seed.
    testnet::await(fallback->write(securekeys::pushToken(a.id()), QStringLiteral("tok-a")));

    const std::shared_ptr<SecureKeyValue> found = testnet::await(reopenSecureStore(options));
    // The pointer is null when no keyring can be used, and moveTo needs a real store.
    QVERIFY(found);
    testnet::await(fallback->moveTo(found));
    QVERIFY(!fallback->onMemory());

    // Read back by a store that knows nothing of the move.
    ShieldStore fresh(std::make_shared<SecretServiceStore>(service));
    // The lists are joined: the pairing the keyring already had comes first, then those from
    // memory in their own order. Overwriting the list would lose "earlier".
    QCOMPARE(testnet::await(fresh.all()), (QList<Shield>{earlier, a, b}));
    QCOMPARE(testnet::await(fresh.keyFor(earlier.id()))->seed, keyEarlier.seed);
    QCOMPARE(testnet::await(fresh.keyFor(a.id()))->seed, keyA.seed);
    QCOMPARE(testnet::await(fresh.keyFor(b.id()))->seed, keyB.seed);
    QCOMPARE(testnet::await(direct->read(securekeys::pushToken(a.id()))), std::optional<QString>(QStringLiteral("tok-a")));
    // What follows goes to the keyring.
    testnet::await(run.remove(a.id()));
    // Removed through "run", seen by "fresh": the change went to the keyring and not to the memory
    // left behind.
    QCOMPARE(testnet::await(fresh.all()), (QList<Shield>{earlier, b}));
}

void TestKeychain::fallsBackWithoutStore_data()
{
    QTest::addColumn<QString>("bus");  // "none", "bare" (no services) or "activating" (standard services)
    QTest::addColumn<QString>("reasonHas");
    QTest::addColumn<bool>("retried");  // a dismissed prompt is an answer: it is not asked again
    // The second column is a piece of the reason the child must report, so each row proves that it
    // failed for its own cause and not for some other one.
    QTest::newRow("no session bus") << "none" << "no D-Bus session bus" << true;
    QTest::newRow("bus without a Secret Service") << "bare" << "not provided by any .service files" << true;
    // The service can be started here but would have to ask a person, and there is no display to
    // ask on. That counts as an answer, so no retry is expected.
    QTest::newRow("Secret Service that cannot store") << "activating" << "prompt was dismissed" << false;
}

// Builds a private environment, starts a bus in it if the row wants one, runs this executable as
// probeChild and checks the line it prints.
void TestKeychain::fallsBackWithoutStore()
{
#ifdef Q_OS_WIN
    QSKIP("Windows: the Credential Manager needs no bus nor service, so there is nothing to fall back from");
#endif
    QFETCH(QString, bus);
    QFETCH(QString, reasonHas);
    QFETCH(bool, retried);
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (bus != QLatin1String("none") && daemon.isEmpty())
        QSKIP("dbus-daemon is not installed");
    if (bus == QLatin1String("activating") && QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        QSKIP("gnome-keyring is not installed");

    // Declared before the processes and the guard, so the directories are deleted last, once the
    // bus that has its socket in them has stopped.
    QTemporaryDir home;
    QTemporaryDir runtime;
    QVERIFY(home.isValid() && runtime.isValid());
    // Restricts the runtime directory to its owner, as is usual for XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Nothing of the surrounding session may leak in: no bus, no display to prompt on.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                             "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK"})
        env.remove(QString::fromLatin1(name));
    // Home and data directories point to the temporary ones, so a keyring started here cannot
    // reach the user's own files.
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_CACHE_HOME", home.filePath(".cache"));

    QProcess busDaemon;
    if (bus != QLatin1String("none")) {
        QFile config(home.filePath("bus.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
                     "<type>session</type>\n");
        // With unix:dir the daemon picks the socket's name itself; the address has to be read from
        // its output further down.
        config.write(QStringLiteral("<listen>unix:dir=%1</listen>\n").arg(runtime.path()).toUtf8());
        // This line is the difference between the two kinds of bus: without service directories
        // the daemon has nothing it could start on demand.
        if (bus == QLatin1String("activating"))
            config.write("<standard_session_servicedirs/>\n");
        config.write("<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n</busconfig>\n");
        config.close();
        // Services started by the bus inherit its environment, so it needs the cleaned one just as
        // the child does.
        busDaemon.setProcessEnvironment(env);
        busDaemon.setProcessChannelMode(QProcess::SeparateChannels);
        busDaemon.start(daemon, {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        QVERIFY(busDaemon.waitForStarted(5000));
        QByteArray address;
        QElapsedTimer wait;
        wait.start();
        // The address may arrive in pieces, so the loop collects output until the line is
        // complete. It gives up after ten seconds or as soon as the daemon has stopped.
        while (!address.contains('\n') && wait.elapsed() < 10000 && busDaemon.state() == QProcess::Running) {
            busDaemon.waitForReadyRead(200);
            address += busDaemon.readAllStandardOutput();
        }
        QVERIFY2(address.contains('\n'), busDaemon.readAllStandardError().constData());
        // Goes into the child's environment only; this process stays on its own session bus.
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address.trimmed()));
    }
    // Runs on every way out of the test, failed checks included. It asks the daemon to stop, kills
    // it after five seconds, and does nothing in the row that started none.
    const auto stopBus = qScopeGuard([&busDaemon] {
        if (busDaemon.state() != QProcess::NotRunning) {
            busDaemon.terminate();
            if (!busDaemon.waitForFinished(5000)) {
                busDaemon.kill();
                busDaemon.waitForFinished(5000);
            }
        }
    });

    // Makes main() of the new process branch into probeChild instead of running the tests again.
    env.insert(QString::fromLatin1(kChildMarker), "1");
    env.insert("DUNMAREL_STORE_PROBE_SERVICE", testService());
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    const QString report = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAllStandardError().constData());

    QMap<QString, QString> fields;
    // The reason is free text with spaces, so it is cut off first and only the part before it is
    // split into fields.
    const qsizetype reasonAt = report.indexOf(QLatin1String(" reason="));
    QVERIFY2(reasonAt > 0, qPrintable(report));
    // Each field is divided at its first equals sign: "keeps=1" is stored as "1" under "keeps".
    for (const QString &field : report.left(reasonAt).split(' '))
        fields.insert(field.section('=', 0, 0), field.section('=', 1));
    // 8 is the length of " reason=" with its leading space.
    const QString reason = report.mid(reasonAt + 8);

    QCOMPARE(fields.value("ephemeral"), QStringLiteral("1"));
    QCOMPARE(fields.value("keeps"), QStringLiteral("1"));  // the memory store serves the run
    // The later attempt must report that there is no store, rather than hand out one that cannot
    // keep anything.
    QCOMPARE(fields.value("reopened"), QStringLiteral("0"));
    QVERIFY2(!reason.isEmpty(), qPrintable(report));
    QVERIFY2(reason.contains(reasonHas), qPrintable(report));
    // Quick: well under the 25-second D-Bus call limit a hanging probe would run into.
    QVERIFY2(fields.value("open_ms").toLongLong() < 5000, qPrintable(report));

    // Asked directly, the store fails with a PlatformError, after its one retry where one helps.
    QCOMPARE(fields.value("op_error"), QStringLiteral("PlatformError"));
    // A retry waits for kChildRetryDelay, so the time shows whether there was one: at least 200 ms
    // with it, less without. Changing the delay in the child moves both limits along.
    if (retried)
        QVERIFY2(fields.value("op_ms").toLongLong() >= kChildRetryDelay.count(), qPrintable(report));
    else
        QVERIFY2(fields.value("op_ms").toLongLong() < kChildRetryDelay.count(), qPrintable(report));
}

// Runs lockChild in a session of its own, since locking the default keyring of the surrounding
// session would disturb the other tests.
void TestKeychain::lockedKeyringNotAskedAgain()
{
    for (const char *tool : {"dbus-run-session", "gnome-keyring-daemon"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    QTemporaryDir home;
    QTemporaryDir runtime;
    QVERIFY(home.isValid() && runtime.isValid());
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these the child cannot reach the surrounding bus, display or keyring.
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"})
        env.remove(QString::fromLatin1(name));
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert(QString::fromLatin1(kLockChildMarker), "1");
    env.insert("DUNMAREL_STORE_PROBE_SERVICE", testService());

    // A session of its own with an unlocked keyring, as the test runner makes one.
    QProcess child;
    child.setProcessEnvironment(env);
    // dbus-run-session provides the bus for as long as the command runs. The shell gives the
    // keyring daemon an empty password line to unlock with, then replaces itself by "$0", which is
    // the path of this executable passed after the script.
    child.start("dbus-run-session",
                {"--", "sh", "-c",
                 "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"$0\"",
                 QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(60000));
    const QString report = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAllStandardError().constData());
    QMap<QString, QString> fields;
    for (const QString &field : report.split(' '))
        fields.insert(field.section('=', 0, 0), field.section('=', 1));
    QCOMPARE(fields.value("before"), QStringLiteral("1"));
    QCOMPARE(fields.value("locked"), QStringLiteral("1"));
    QCOMPARE(fields.value("while_locked"), QStringLiteral("0"));
    // The point of the test: asking again on a locked keyring finds nothing and disturbs nobody.
    QCOMPARE(fields.value("prompts"), QStringLiteral("0"));
    // Proves that the counter is really reached. Without it, the zero above could just mean that
    // prompts went elsewhere.
    QVERIFY2(fields.value("direct_prompts").toInt() > 0, qPrintable(report));
    // A locked entry must give an error and not "absent", which callers would take to mean that
    // nothing was ever stored.
    QCOMPARE(fields.value("read"), QStringLiteral("refused"));
    QVERIFY2(fields.value("read_prompts").toInt() > 0, qPrintable(report));
}

int main(int argc, char *argv[])
{
    // Both checks come before the application object is created, because each child function makes
    // its own and a process may have just one. They also keep a child from running the tests and
    // starting children in turn.
    if (qEnvironmentVariableIsSet(kChildMarker))
        return probeChild(argc, argv);
    if (qEnvironmentVariableIsSet(kLockChildMarker))
        return lockChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestKeychain test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_keychain.moc"
