/*
 * Tests the color scheme sources: one that asks the desktop's settings portal over D-Bus and then
 * follows its change signal, and one with a fixed value. Fake portal objects answer the calls, on
 * a private bus daemon for most tests and on the session bus for one. That one starts this same
 * executable again with a flag; main then runs the watcher instead of the tests, and the parent
 * reads its answers line by line from standard output. Tests that need a bus are skipped when
 * there is none. The portal set up by startPortal lives for one test run and is taken down by
 * cleanup.
 */
#include "platform/color_scheme.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using Scheme = ColorScheme::Scheme;

// Used on both sides: the parent passes it to the child, and main looks for it before QtTest
// parses the arguments.
constexpr char followSchemeFlag[] = "--follow-scheme";

namespace {

// The settings portal as a test serves it on a private bus. `answer` is the value of
// org.freedesktop.appearance / color-scheme; other settings do not exist.
class FakeSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Held as uint, the type the portal sends. A test sets it before the client asks.
    QVariant answer = QVariant::fromValue(uint(0));
    // Counts the calls to Read, including those for a setting that does not exist.
    int reads = 0;

public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        ++reads;
        // The error reply has already gone out through known(), so the empty value returned here
        // is not sent.
        if (!known(ns, key))
            return {};
        // The older call wraps the value in one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(answer)));
    }

protected:
    // Returns true for the one setting served and otherwise sends the error reply itself. It may
    // only run while a D-Bus call is being handled, since the reply needs that call's message. It
    // is not a slot, so ExportAllSlots does not put it on the bus.
    bool known(const QString &ns, const QString &key)
    {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return true;
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
        return false;
    }
};

// A newer portal: ReadOne as well.
class FakeSettingsV2 : public FakeSettings {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    int readOnes = 0;
    // By caller: on the session bus, other programs starting beside the test read it too.
    QHash<QString, int> readOnesBy;

public Q_SLOTS:
    // Wraps the answer in one variant where Read uses two. Read is inherited, so this portal
    // offers both calls and a test can see which one the client chose.
    QDBusVariant ReadOne(const QString &ns, const QString &key)
    {
        ++readOnes;
        // message() is only valid inside a D-Bus call. Its service() is the caller's unique bus
        // name, so the count is kept per connection.
        if (calledFromDBus())
            ++readOnesBy[message().service()];
        if (!known(ns, key))
            return {};
        return QDBusVariant(answer);
    }
};

}  // namespace

class TestColorScheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void portalValue_data();
    void portalValue();

    void readsPortal_data();
    void readsPortal();
    void followsSettingChanged();
    void followsPortalOnSessionBus();
    void noPortalStaysLight();
    void fixedScheme();

private:
    // Returns false when no portal could be put on the private bus; the callers then skip their
    // test.
    bool startPortal(bool readOne, const QVariant &value);

    QProcess m_daemon;
    // Empty means that there is no private bus, which is what the tests check before they skip.
    QString m_address;
    // Makes connection names unique. QtDBus returns the existing connection when a name is used
    // twice, so a repeated name could hand one test the connection of another.
    int m_connections = 0;
    // Must outlive its registration on the bus, so cleanup unregisters it before deleting it.
    std::unique_ptr<FakeSettings> m_portal;
    // Name of the portal's connection, set by startPortal and emptied by cleanup. The signal test
    // looks the connection up by it.
    QString m_serverName;
};

// Starts the daemon and reads the address it prints. A missing program, a failed start or no
// output leaves the address empty, and no test fails for it here.
void TestColorScheme::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        return;
    // A bus of our own: the real portal of the desktop is never touched.
    m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(5000))
        return;
    // Waits for a whole line, at most 50 times 100 ms, so that half an address is never used.
    for (int i = 0; i < 50 && !m_daemon.canReadLine(); ++i)
        m_daemon.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

void TestColorScheme::cleanupTestCase()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        // Asks the daemon to end and gives it three seconds; the destructor of QProcess kills one
        // that is still running.
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }
}

// QtTest calls this after each data row as well as after each plain test, also when the test
// failed or was skipped.
void TestColorScheme::cleanup()
{
    if (!m_serverName.isEmpty()) {
        QDBusConnection server(m_serverName);
        // The object leaves the bus before m_portal is deleted below, so no call can reach a dead
        // object.
        server.unregisterObject(PortalColorScheme::objectPath);
        server.unregisterService(PortalColorScheme::defaultService);
        QDBusConnection::disconnectFromBus(m_serverName);
        m_serverName.clear();
    }
    m_portal.reset();
}

bool TestColorScheme::startPortal(bool readOne, const QVariant &value)
{
    if (m_address.isEmpty())
        return false;
    // Stored before anything can fail, so that cleanup also finds a portal that was only half set
    // up.
    m_serverName = QStringLiteral("portal-%1").arg(++m_connections);
    QDBusConnection server = QDBusConnection::connectToBus(m_address, m_serverName);
    if (!server.isConnected())
        return false;
    m_portal.reset(readOne ? new FakeSettingsV2 : new FakeSettings);
    m_portal->answer = value;
    // The object is registered first and the name taken last: a client that finds the name also
    // finds the object behind it.
    return server.registerObject(PortalColorScheme::objectPath, m_portal.get(), QDBusConnection::ExportAllSlots) &&
           server.registerService(PortalColorScheme::defaultService);
}

void TestColorScheme::portalValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<Scheme>("expected");
    QTest::newRow("0 no preference") << QVariant::fromValue(uint(0)) << Scheme::Light;
    QTest::newRow("1 prefer dark") << QVariant::fromValue(uint(1)) << Scheme::Dark;
    QTest::newRow("2 prefer light") << QVariant::fromValue(uint(2)) << Scheme::Light;
    // Only 1 means dark; a value unknown here falls back to light.
    QTest::newRow("unknown 3") << QVariant::fromValue(uint(3)) << Scheme::Light;
    QTest::newRow("signed 1") << QVariant::fromValue(int(1)) << Scheme::Dark;
    QTest::newRow("wrapped once") << QVariant::fromValue(QDBusVariant(uint(1))) << Scheme::Dark;
    // This is the shape in which Read delivers its value, one variant inside another.
    QTest::newRow("wrapped twice") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1)))))
                                   << Scheme::Dark;
    QTest::newRow("wrapped 2") << QVariant::fromValue(QDBusVariant(uint(2))) << Scheme::Light;
    // QVariant would convert both this text and the boolean below to the number 1, so the type has
    // to be checked before the value.
    QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << Scheme::Light;
    QTest::newRow("boolean") << QVariant(true) << Scheme::Light;
    QTest::newRow("nothing") << QVariant() << Scheme::Light;
}

void TestColorScheme::portalValue()
{
    QFETCH(QVariant, value);
    QFETCH(Scheme, expected);
    QCOMPARE(PortalColorScheme::fromPortalValue(value), expected);
}

void TestColorScheme::readsPortal_data()
{
    QTest::addColumn<bool>("readOne");
    QTest::addColumn<uint>("value");
    QTest::addColumn<Scheme>("expected");
    QTest::newRow("ReadOne 0") << true << 0u << Scheme::Light;
    QTest::newRow("ReadOne 1") << true << 1u << Scheme::Dark;
    QTest::newRow("ReadOne 2") << true << 2u << Scheme::Light;
    QTest::newRow("Read only 0") << false << 0u << Scheme::Light;
    QTest::newRow("Read only 1") << false << 1u << Scheme::Dark;
    QTest::newRow("Read only 2") << false << 2u << Scheme::Light;
}

void TestColorScheme::readsPortal()
{
    QFETCH(bool, readOne);
    QFETCH(uint, value);
    QFETCH(Scheme, expected);
    if (!startPortal(readOne, QVariant::fromValue(value)))
        QSKIP("no private D-Bus daemon");
    QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("client-%1").arg(++m_connections));
    PortalColorScheme scheme(client);
    // The dark rows count on the first answer being handled after this line, once QTRY_VERIFY runs
    // the event loop.
    QSignalSpy changed(&scheme, &ColorScheme::changed);
    QTRY_VERIFY(scheme.answered());
    QCOMPARE(scheme.scheme(), expected);
    // The scheme starts out light, so only a dark answer is a change: value 1 gives one signal,
    // values 0 and 2 give none.
    QCOMPARE(changed.count(), expected == Scheme::Dark ? 1 : 0);
    if (readOne) {
        // The cast holds because startPortal(true, ...) creates a FakeSettingsV2.
        QCOMPARE(static_cast<FakeSettingsV2 *>(m_portal.get())->readOnes, 1);
        QCOMPARE(m_portal->reads, 0);
    } else {
        QCOMPARE(m_portal->reads, 1);  // after ReadOne was refused
    }
    QDBusConnection::disconnectFromBus(client.name());
}

void TestColorScheme::followsSettingChanged()
{
    if (!startPortal(true, QVariant::fromValue(uint(0))))
        QSKIP("no private D-Bus daemon");
    QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("client-%1").arg(++m_connections));
    PortalColorScheme scheme(client);
    // The first answer is waited for before the spies are attached, so their counts cover the
    // signals sent below and nothing else.
    QTRY_VERIFY(scheme.answered());
    QCOMPARE(scheme.scheme(), Scheme::Light);
    QSignalSpy changed(&scheme, &ColorScheme::changed);
    QSignalSpy taken(&scheme, &PortalColorScheme::answerTaken);

    // Sends from the portal's own connection, so the signal comes from the owner of the portal's
    // name. The value goes inside a variant, as the signal's third argument requires.
    auto emitSetting = [this](const QString &ns, const QString &key, const QVariant &value) {
        QDBusMessage signal = QDBusMessage::createSignal(PortalColorScheme::objectPath, PortalColorScheme::interfaceName,
                                                         QStringLiteral("SettingChanged"));
        signal << ns << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(QDBusConnection(m_serverName).send(signal));
    };

    emitSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(uint(1)));
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<Scheme>(), Scheme::Dark);
    QCOMPARE(scheme.scheme(), Scheme::Dark);

    // Another setting of the same namespace, or the same key elsewhere, changes nothing.
    emitSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), QVariant::fromValue(uint(0)));
    emitSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), QVariant::fromValue(uint(0)));
    emitSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(uint(2)));
    // D-Bus keeps the order of messages from one sender, so once the last signal has been taken,
    // the two foreign ones before it have been dealt with too. The two answers are the values 1
    // and 2.
    QTRY_COMPARE(taken.count(), 2);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).value<Scheme>(), Scheme::Light);
    QDBusConnection::disconnectFromBus(client.name());
}

// As a desktop has it: the portal owns its well-known name on the session bus, the program's
// watcher starts in a fresh process with its defaults (nothing else there has touched QtDBus's
// types), and the desktop changes its mind after the first answer.
void TestColorScheme::followsPortalOnSessionBus()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus");
    const QString portalName = QStringLiteral("session-portal-%1").arg(++m_connections);
    // A connection of its own, apart from the shared sessionBus(), so that the name and the object
    // can be withdrawn together at the end.
    QDBusConnection portal = QDBusConnection::connectToBus(QDBusConnection::SessionBus, portalName);
    QVERIFY(portal.isConnected());
    FakeSettingsV2 settings;
    settings.answer = QVariant::fromValue(uint(1));
    QVERIFY(portal.registerObject(PortalColorScheme::objectPath, &settings, QDBusConnection::ExportAllSlots));
    // Fails when another program on the session bus already owns the name.
    QVERIFY(portal.registerService(PortalColorScheme::defaultService));
    // Scope guards run in reverse order: the watcher is stopped first, then the portal leaves the
    // bus, and only then is settings destroyed.
    auto release = qScopeGuard([&] {
        portal.unregisterService(PortalColorScheme::defaultService);
        portal.unregisterObject(PortalColorScheme::objectPath);
        QDBusConnection::disconnectFromBus(portalName);
    });

    QProcess watcher;
    // The child's warnings show up in the test's own error output, while its standard output stays
    // free for the answer lines.
    watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watcher.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(followSchemeFlag)});
    QVERIFY(watcher.waitForStarted(5000));
    auto stop = qScopeGuard([&] {
        watcher.closeWriteChannel();  // the watcher ends when its input does
        if (!watcher.waitForFinished(5000))
            watcher.kill();
    });
    QStringList seen;
    // Collects complete lines into seen, which is kept from one call to the next, until the wanted
    // one turns up or ten seconds pass. The waiting also runs the event loop, which this process
    // needs to answer the child's D-Bus calls.
    auto waitFor = [&](const QString &line) {
        return QTest::qWaitFor(
            [&] {
                while (watcher.canReadLine())
                    seen << QString::fromUtf8(watcher.readLine()).trimmed();
                return seen.contains(line);
            },
            10000);
    };
    auto emitScheme = [&portal](uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(PortalColorScheme::objectPath, PortalColorScheme::interfaceName,
                                                         QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        QVERIFY(portal.send(signal));
    };

    // Each program reads the setting once and then follows its signal; the watcher is among them.
    const auto eachReadOnce = [&settings] {
        return !settings.readOnesBy.isEmpty() &&
               std::all_of(settings.readOnesBy.cbegin(), settings.readOnesBy.cend(), [](int n) { return n == 1; });
    };
    QVERIFY2(waitFor(QStringLiteral("1 dark")), qPrintable(seen.join(u',')));  // a dark desktop gives a dark window
    QVERIFY(eachReadOnce());
    emitScheme(2);
    QVERIFY2(waitFor(QStringLiteral("2 light")), qPrintable(seen.join(u',')));
    emitScheme(1);
    QVERIFY2(waitFor(QStringLiteral("3 dark")), qPrintable(seen.join(u',')));
    // Comparing the whole list also catches a repeated, extra or misplaced line, which waitFor
    // alone would let through.
    QCOMPARE(seen, QStringList({QStringLiteral("1 dark"), QStringLiteral("2 light"), QStringLiteral("3 dark")}));
    // The counts are still 1 after two changes, so the new values came from the signals and not
    // from another read.
    QVERIFY(eachReadOnce());
}

void TestColorScheme::noPortalStaysLight()
{
    if (m_address.isEmpty())
        QSKIP("no private D-Bus daemon");
    QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("client-%1").arg(++m_connections));
    // The bus works, but nobody owns this name, so the calls to it fail.
    PortalColorScheme scheme(client, QStringLiteral("org.dunmarel.NoSuchPortal"));
    QSignalSpy gaveUp(&scheme, &PortalColorScheme::gaveUp);
    QTRY_COMPARE(gaveUp.count(), 1);
    QVERIFY(!scheme.answered());
    QCOMPARE(scheme.scheme(), Scheme::Light);
    QDBusConnection::disconnectFromBus(client.name());

    // No bus at all: the same, without a crash.
    PortalColorScheme offline(QDBusConnection(QStringLiteral("never-connected")));
    // The connection name is unknown to QtDBus, which yields an unconnected object. The spy is
    // attached after construction, so the test passes only if giving up is signaled later, from
    // the event loop.
    QSignalSpy offlineGaveUp(&offline, &PortalColorScheme::gaveUp);
    QTRY_COMPARE(offlineGaveUp.count(), 1);
    QCOMPARE(offline.scheme(), Scheme::Light);
}

void TestColorScheme::fixedScheme()
{
    FixedColorScheme scheme(Scheme::Dark);
    QVERIFY(scheme.dark());
    QSignalSpy changed(&scheme, &ColorScheme::changed);
    // Setting the value already held must not emit a change.
    scheme.set(Scheme::Dark);
    QCOMPARE(changed.count(), 0);
    scheme.set(Scheme::Light);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!scheme.dark());
}

// The child of followsPortalOnSessionBus: the platform's watcher as the program makes it, one
// line per answer taken ("<n> dark" or "<n> light"), until its input closes.
int followScheme(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The cast gives null if the platform's source is of another type; the child then ends with
    // code 3, while giving up ends it with 4.
    auto *scheme = qobject_cast<PortalColorScheme *>(systemColorScheme());
    if (!scheme)
        return 3;
    int answers = 0;
    QObject::connect(scheme, &PortalColorScheme::answerTaken, &app, [scheme, &answers] {
        // Reads the scheme inside the slot, so the new value must be in place before answerTaken
        // is emitted.
        std::printf("%d %s\n", ++answers, scheme->dark() ? "dark" : "light");
        // Output to a pipe is held back in a buffer; without the flush the parent would wait in
        // vain for the line.
        std::fflush(stdout);
    });
    QObject::connect(scheme, &PortalColorScheme::gaveUp, &app, [] { QCoreApplication::exit(4); });
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char byte;
        // Bytes that arrive are thrown away. Zero means the parent has closed its end, and a
        // negative result is an error; both end the program.
        if (::read(0, &byte, 1) <= 0) {
            // A closed input stays readable, so the notifier would otherwise keep firing until the
            // loop ends.
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return app.exec();
}

int main(int argc, char **argv)
{
    // Decided before the application object below is created, because followScheme makes its own
    // and a process may have only one.
    if (argc > 1 && qstrcmp(argv[1], followSchemeFlag) == 0)
        return followScheme(argc, argv);
    QCoreApplication app(argc, argv);
    TestColorScheme test;
    // Tells QtTest where the source lies, as its own main macros do; those cannot be used here
    // because of the flag.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_color_scheme.moc"
