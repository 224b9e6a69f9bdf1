// Device confirmation against a scripted polkit authority on a private bus started here, and
// (where the machine has one) a question to the real authority on the system bus.
#include "errors.h"
#include "platform/device_auth.h"
#include "platform/device_auth_polkit.h"
#include "task_wait.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using StringMap = QMap<QString, QString>;

// One entry of EnumerateActions: (ssssssuuua{ss}).
struct ActionDescription {
    // Only the id differs between the scripted actions. The other nine members of the structure
    // are filled with constants on writing and dropped on reading.
    QString id;
};

// Writes six strings, three quint32 and a string map, in the order of the signature above. Qt
// works out the D-Bus signature of a registered type by running this operator, so a member added,
// dropped or given another width changes the type that goes over the bus.
QDBusArgument &operator<<(QDBusArgument &arg, const ActionDescription &a)
{
    arg.beginStructure();
    arg << a.id << u"description"_s << u"message"_s << u"vendor"_s << u"https://example.org"_s << u"icon"_s
        << quint32(0) << quint32(0) << quint32(2) << StringMap{};
    arg.endStructure();
    return arg;
}

// The mirror of the writer. D-Bus arguments can only be read in sequence, so the unwanted members
// are still extracted, each overwriting the last in `s` and `u`, until the map ends the structure.
const QDBusArgument &operator>>(const QDBusArgument &arg, ActionDescription &a)
{
    QString s;
    quint32 u = 0;
    StringMap m;
    arg.beginStructure();
    arg >> a.id >> s >> s >> s >> s >> s >> u >> u >> u >> m;
    arg.endStructure();
    return arg;
}

}  // namespace

// The macro specialises a Qt template and has to stand at global scope, which is why the unnamed
// namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(ActionDescription)

namespace {

// One request as the authority received it. An EnumerateActions entry fills in only `method`; the
// remaining members keep their defaults.
struct RecordedCall {
    QString method;
    QString subjectKind;
    QVariantMap subject;
    QString actionId;
    StringMap details;
    quint32 flags = 0;
    QString cancellationId;
};

// Answers CheckAuthorization and EnumerateActions the way it is told to.
class ScriptedAuthority : public QDBusVirtualObject {
public:
    // NotAuthorised and Dismissed both reply with a false first member and differ only in the
    // details map. Error sends a D-Bus error in place of a result.
    enum class Answer { Authorised, NotAuthorised, Dismissed, Error };
    Answer answer = Answer::Authorised;
    // The second id is an action other than ours, so a list that is merely not empty proves
    // nothing about our action being known.
    QStringList actions{QString::fromLatin1(deviceAuthActionId), u"org.freedesktop.login1.reboot"_s};
    QList<RecordedCall> calls;

    QString introspect(const QString &) const override { return {}; }

    // Returning false tells QtDBus that the message was not handled, and the caller then gets an
    // error reply. Both known methods record the call before they answer, so tests can check the
    // order and number of requests.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != PolkitDeviceAuth::interface)
            return false;
        if (message.member() == u"EnumerateActions"_s) {
            calls.append({message.member()});
            QList<ActionDescription> list;
            for (const QString &id : actions)
                list.append({id});
            connection.send(message.createReply(QVariant::fromValue(list)));
            return true;
        }
        if (message.member() == u"CheckAuthorization"_s) {
            RecordedCall call{message.member()};
            const auto args = message.arguments();
            // The subject arrives as a still encoded structure: a kind string followed by a map of
            // variants. It has to be read in that order, between beginStructure and endStructure.
            const QDBusArgument subject = args.value(0).value<QDBusArgument>();
            subject.beginStructure();
            subject >> call.subjectKind >> call.subject;
            subject.endStructure();
            call.actionId = args.value(1).toString();
            args.value(2).value<QDBusArgument>() >> call.details;
            call.flags = args.value(3).toUInt();
            call.cancellationId = args.value(4).toString();
            // Recorded ahead of the choice of answer, so a scripted error leaves the same trace as
            // a normal reply.
            calls.append(call);
            if (answer == Answer::Error) {
                connection.send(message.createErrorReply(u"org.freedesktop.PolicyKit1.Error.Failed"_s, u"scripted failure"_s));
                return true;
            }
            // Builds the reply by hand as a boolean, a second boolean that stays false, and a
            // string map. A dismissed prompt gives false, false and one entry in the map.
            QDBusArgument result;
            result.beginStructure();
            result << (answer == Answer::Authorised) << false
                   << (answer == Answer::Dismissed ? StringMap{{u"polkit.dismissed"_s, u"true"_s}} : StringMap{});
            result.endStructure();
            connection.send(message.createReply(QVariant::fromValue(result)));
            return true;
        }
        return false;
    }
};

}  // namespace

// A backend that says what it is told and counts prompts, for the confirmation rules.
class ScriptedBackend : public DeviceAuth {
public:
    bool isSupported = true;
    bool answer = true;
    bool throwOnPrompt = false;
    int prompts = 0;
    QCoro::Task<bool> supported() override { co_return isSupported; }
    // Counts the prompt before it may throw, so a failing prompt still counts as one. As this is a
    // coroutine, the exception reaches the caller when the task is awaited, not at the call
    // itself.
    QCoro::Task<bool> authenticate(const QString &) override
    {
        ++prompts;
        if (throwOnPrompt)
            throw PlatformError(u"agent gone"_s);
        co_return answer;
    }
};

// The bus and the authority are set up once and shared by all tests, while init() resets the
// script before each test and each data row.
class TestDeviceAuth : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void confirmationRules_data();
    void confirmationRules();
    void polkitAnswers_data();
    void polkitAnswers();
    void polkitExactCall();
    void unknownActionIsNotSupported();
    void noAuthorityIsNotSupported();
    void realAuthorityKnowsOurAction();

private:
    // The private bus runs as a child process from initTestCase() to cleanupTestCase(), and
    // `m_address` is the first line it prints.
    QProcess m_daemon;
    QString m_address;
    ScriptedAuthority m_authority;
};

// Registers the marshalled types, starts the bus, then puts the authority on it. The order
// matters: a connection needs the address, and the address exists only once the daemon has printed
// it.
void TestDeviceAuth::initTestCase()
{
    qDBusRegisterMetaType<StringMap>();
    qDBusRegisterMetaType<ActionDescription>();
    qDBusRegisterMetaType<QList<ActionDescription>>();
    m_daemon.setProgram(u"dbus-daemon"_s);
    // Without forking, the daemon stays the process that QProcess started, so terminate() reaches
    // it. The address goes to standard output, where readLine() picks it up.
    m_daemon.setArguments({u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    m_daemon.start();
    QVERIFY2(m_daemon.waitForStarted(5000), "dbus-daemon is needed for this test");
    QVERIFY(m_daemon.waitForReadyRead(5000));
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());

    QDBusConnection server = QDBusConnection::connectToBus(m_address, u"authority"_s);
    QVERIFY(server.isConnected());
    // The object is in place before the service name is claimed, so a client that finds the name
    // also finds something answering at the path.
    QVERIFY(server.registerVirtualObject(PolkitDeviceAuth::path, &m_authority));
    QVERIFY(server.registerService(PolkitDeviceAuth::service));
}

void TestDeviceAuth::cleanupTestCase()
{
    // Connections are closed by the names they were opened under, and before the daemon they talk
    // to is stopped.
    QDBusConnection::disconnectFromBus(u"authority"_s);
    QDBusConnection::disconnectFromBus(u"client"_s);
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}

// Undoes what earlier tests changed, such as the shortened action list or an Error answer, and
// empties the record so that call counts start from zero.
void TestDeviceAuth::init()
{
    m_authority.calls.clear();
    m_authority.answer = ScriptedAuthority::Answer::Authorised;
    m_authority.actions = {QString::fromLatin1(deviceAuthActionId), u"org.freedesktop.login1.reboot"_s};
}

void TestDeviceAuth::confirmationRules_data()
{
    QTest::addColumn<bool>("supported");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("prompts");
    // Here `answer` is false and the result is still true: without device authentication the
    // backend is never asked, hence zero prompts.
    QTest::newRow("no device authentication confirms without a prompt") << false << false << false << true << 0;
    QTest::newRow("authenticated") << true << true << false << true << 1;
    QTest::newRow("cancelled or failed") << true << false << false << false << 1;
    // `answer` is true, yet the exception wins: a prompt that breaks counts as a refusal.
    QTest::newRow("facility error") << true << true << true << false << 1;
}

void TestDeviceAuth::confirmationRules()
{
    QFETCH(bool, supported);
    QFETCH(bool, answer);
    QFETCH(bool, throws);
    QFETCH(bool, confirmed);
    QFETCH(int, prompts);
    ScriptedBackend backend;
    backend.isSupported = supported;
    backend.answer = answer;
    backend.throwOnPrompt = throws;
    QCOMPARE(testnet::await(confirmWithDevice(u"Confirmer la validation de 1 235"_s, &backend)), confirmed);
    QCOMPARE(backend.prompts, prompts);
}

// The enum travels as an int column and is cast back in the test. Only Authorised confirms; an
// error reply ends as a plain false, not as an exception.
void TestDeviceAuth::polkitAnswers_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("authorised") << int(ScriptedAuthority::Answer::Authorised) << true;
    QTest::newRow("not authorised") << int(ScriptedAuthority::Answer::NotAuthorised) << false;
    QTest::newRow("dismissed") << int(ScriptedAuthority::Answer::Dismissed) << false;
    QTest::newRow("error") << int(ScriptedAuthority::Answer::Error) << false;
}

void TestDeviceAuth::polkitAnswers()
{
    QFETCH(int, answer);
    QFETCH(bool, confirmed);
    m_authority.answer = ScriptedAuthority::Answer(answer);
    // Connecting again under the name "client" gives back the connection already open, so the rows
    // share one.
    PolkitDeviceAuth auth(QDBusConnection::connectToBus(m_address, u"client"_s));
    QCOMPARE(testnet::await(confirmWithDevice(u"Confirmer la validation de 1 235"_s, &auth)), confirmed);
    // One question whether our action is known, then one for the authorisation. The size is
    // compared first because at() needs both entries to exist.
    QCOMPARE(m_authority.calls.size(), 2);
    QCOMPARE(m_authority.calls.at(0).method, u"EnumerateActions"_s);
    QCOMPARE(m_authority.calls.at(1).method, u"CheckAuthorization"_s);
}

void TestDeviceAuth::polkitExactCall()
{
    PolkitDeviceAuth auth(QDBusConnection::connectToBus(m_address, u"client"_s));
    // Holds a narrow no-break space, which has to come through the bus unchanged in the details.
    const QString reason = u"Confirmer la validation de 1\u202F235"_s;
    QVERIFY(testnet::await(auth.authenticate(reason)));
    // authenticate() is called directly, without confirmWithDevice(), so there is no
    // EnumerateActions before it.
    QCOMPARE(m_authority.calls.size(), 1);
    const RecordedCall &call = m_authority.calls.first();
    QCOMPARE(call.actionId, QString::fromLatin1(deviceAuthActionId));
    QCOMPARE(call.subjectKind, u"unix-process"_s);
    // The subject is this very process, so pid and uid can be compared exactly. The start time is
    // only required to be above zero.
    QCOMPARE(call.subject.value(u"pid"_s).toUInt(), quint32(QCoreApplication::applicationPid()));
    QVERIFY(call.subject.value(u"start-time"_s).toULongLong() > 0);
    QCOMPARE(call.subject.value(u"uid"_s).toInt(), int(getuid()));
    QCOMPARE(call.flags, PolkitDeviceAuth::allowUserInteraction);
    QCOMPARE(call.details, (StringMap{{u"reason"_s, reason}}));
    QVERIFY(!call.cancellationId.isEmpty());
}

void TestDeviceAuth::unknownActionIsNotSupported()
{
    // Leaves an authority that answers properly but does not list our action.
    m_authority.actions = {u"org.freedesktop.login1.reboot"_s};
    PolkitDeviceAuth auth(QDBusConnection::connectToBus(m_address, u"client"_s));
    QVERIFY(!testnet::await(auth.supported()));
    // So the rule for devices without authentication applies: confirmed, never prompted.
    QVERIFY(testnet::await(confirmWithDevice(u"x"_s, &auth)));
    for (const RecordedCall &c : m_authority.calls)
        QVERIFY(c.method != u"CheckAuthorization"_s);
}

void TestDeviceAuth::noAuthorityIsNotSupported()
{
    // A bus where nobody owns the authority's name.
    QProcess daemon;
    daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY(daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        // The inner scope ends the life of `auth` before its connection is closed and the daemon
        // stopped.
        PolkitDeviceAuth auth(QDBusConnection::connectToBus(address, u"empty"_s));
        QVERIFY(!testnet::await(auth.supported()));
    }
    QDBusConnection::disconnectFromBus(u"empty"_s);
    daemon.terminate();
    daemon.waitForFinished(3000);
}

void TestDeviceAuth::realAuthorityKnowsOurAction()
{
    QDBusConnection system = QDBusConnection::systemBus();
    // interface() is reached only when the connection is up, since there is no bus interface to
    // ask otherwise.
    if (!system.isConnected() || !system.interface()->isServiceRegistered(PolkitDeviceAuth::service))
        QSKIP("this machine has no system bus with a polkit authority");
    PolkitDeviceAuth auth(system);
    // A machine without our action skips the test, so the last check is reached only after a first
    // yes and asks the same question again.
    if (!testnet::await(auth.supported()))
        QSKIP("the polkit authority answers but our action is not installed on this machine");
    QVERIFY(testnet::await(auth.supported()));
}

QTEST_GUILESS_MAIN(TestDeviceAuth)
#include "test_device_auth.moc"
