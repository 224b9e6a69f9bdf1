// The Secret Service store against a scripted service on a private bus, for answers a keyring
// daemon does not give on request: a refused encrypted transfer, a CreateItem that stores nothing.
#include "base/errors.h"
#include "log_lines.h"
#include "platform/secret_service_store.h"
#include "scripted_secret_service.h"
#include "task_wait.h"

#include <QDBusConnection>
#include <QProcess>
#include <QTest>

using namespace std::chrono_literals;

// Lets the enum travel in a QVariant, which the "transfer" test column and its QFETCH both need.
Q_DECLARE_METATYPE(SecretServiceStore::Transfer)

namespace {

constexpr auto kRetryDelay = 10ms;
const QString kService = QStringLiteral("Dunmarel-scripted");
const QString kPlainLine = QStringLiteral("secure store: the keyring offers no encrypted transfer");

}  // namespace

// One private bus and one scripted service serve the whole run; each data row changes only the
// service's flags and builds a store of its own.
class TestSecretServiceAnswers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void createItemAnswers_data();
    void createItemAnswers();
    void plainFallbackSaidOnce_data();
    void plainFallbackSaidOnce();

private:
    // Declared before the service, so it is destroyed after it.
    QProcess m_daemon;
    ScriptedSecretService m_service;
};

void TestSecretServiceAnswers::initTestCase()
{
    // The store speaks to the session bus: this process's is a private one, where the scripted
    // service owns the name before anything asks for it (the keyring daemon is never started).
    m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    // A skip here, in initTestCase, skips every test of the class instead of failing them.
    if (!m_daemon.waitForStarted(5000))
        QSKIP("dbus-daemon is not installed");
    // The daemon prints its address on standard output (descriptor 1), so the first readable line
    // is the address.
    QVERIFY(m_daemon.waitForReadyRead(5000));
    const QByteArray address = m_daemon.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Must come before the first use of sessionBus(): Qt opens that connection once and keeps it,
    // so a later change of the variable would have no effect.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // The service gets a named connection of its own, apart from the process's session bus
    // connection.
    QVERIFY(m_service.start(QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("scripted-secrets"))));
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void TestSecretServiceAnswers::cleanupTestCase()
{
    // Undoes the setup in reverse: the service stops while its connection is still open, and the
    // bus goes last.
    m_service.stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("scripted-secrets"));
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}

// Runs before every data row, not just every test function; the exact entry and call counts below
// depend on a fresh start.
void TestSecretServiceAnswers::init() { m_service.reset(); }

void TestSecretServiceAnswers::createItemAnswers_data()
{
    QTest::addColumn<bool>("createsNothing");
    QTest::addColumn<SecretServiceStore::Transfer>("transfer");
    QTest::newRow("an item") << false << SecretServiceStore::Transfer::Encrypted;
    QTest::newRow("neither item nor prompt") << true << SecretServiceStore::Transfer::Encrypted;
    QTest::newRow("neither item nor prompt, plain transfer") << true << SecretServiceStore::Transfer::Plain;
}

void TestSecretServiceAnswers::createItemAnswers()
{
    QFETCH(bool, createsNothing);
    QFETCH(SecretServiceStore::Transfer, transfer);
    m_service.createsNothing = createsNothing;
    SecretServiceStore store(kService, kRetryDelay, transfer);

    QString error;
    try {
        // A PlatformError from the write comes out of await, so an error left empty means the
        // write succeeded.
        testnet::await(store.write(QStringLiteral("shields"), QStringLiteral("[]")));
    } catch (const PlatformError &e) {
        error = e.message();
    }
    if (createsNothing) {
        // Not a success: the caller hears that nothing was kept.
        QVERIFY2(error.contains(QLatin1String("cannot write \"shields\"")), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("stored nothing")), qPrintable(error));
        QVERIFY(m_service.entries.empty());
        QVERIFY(!testnet::await(store.read(QStringLiteral("shields"))).has_value());
    } else {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(testnet::await(store.read(QStringLiteral("shields"))), std::optional<QString>(QStringLiteral("[]")));
    }
}

void TestSecretServiceAnswers::plainFallbackSaidOnce_data()
{
    QTest::addColumn<bool>("offersEncrypted");
    QTest::newRow("encrypted transfer offered") << true;
    QTest::newRow("plain transfer only") << false;
}

void TestSecretServiceAnswers::plainFallbackSaidOnce()
{
    QFETCH(bool, offersEncrypted);
    m_service.offersEncrypted = offersEncrypted;
    // Set up before the store exists, so that nothing the store logs is missed.
    LogLines log(QStringLiteral("secure store:"));
    SecretServiceStore store(kService, kRetryDelay);
    // Text beyond Latin-1, with one character that takes a surrogate pair in UTF-16 and four bytes
    // in UTF-8, shows up any lossy conversion.
    const QString value = QString::fromUtf8(u8"Boutique d\u2019\u00e9t\u00e9 \U0001F6E1");

    testnet::await(store.write(QStringLiteral("k"), value));
    QCOMPARE(testnet::await(store.read(QStringLiteral("k"))), std::optional<QString>(value));
    QCOMPARE(store.encrypts(), offersEncrypted);
    // A failed read drops the session; the next one opens another, which falls back again.
    m_service.failingReads = 1;
    // The caller still gets the value: the single failure is absorbed by a retry.
    QCOMPARE(testnet::await(store.read(QStringLiteral("k"))), std::optional<QString>(value));
    // Same key again, so the entry is replaced and the count stays at one.
    testnet::await(store.write(QStringLiteral("k"), value + QStringLiteral("!")));
    QCOMPARE(m_service.entries.size(), size_t(1));
    QCOMPARE(QString::fromUtf8(m_service.entries.begin()->second.value), value + QStringLiteral("!"));

    // Two sessions are opened, one at first and one after the failed read. Each costs one call
    // when encryption is offered, 2 in all; otherwise each takes a refused encrypted attempt and
    // then a plain one, 4 in all.
    QCOMPARE(m_service.calls.count(QStringLiteral("OpenSession")), offersEncrypted ? 2 : 4);
    // Both sessions fall back, yet the line is logged once per store, not once per session.
    QCOMPARE(log.containing(kPlainLine).size(), offersEncrypted ? 0 : 1);
    if (!offersEncrypted)
        QCOMPARE(log.containing(kPlainLine).first(), kPlainLine);
}

QTEST_GUILESS_MAIN(TestSecretServiceAnswers)
#include "test_secret_service_answers.moc"
