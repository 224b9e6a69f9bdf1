// Device confirmation against a scripted polkit authority on a private bus started here, and
// (where the machine has one) a question to the real authority on the system bus; how an
// approval is confirmed for each answer, for the demo shield and a real one; what the log says.
#include "base/errors.h"
#include "platform/device_auth.h"
#ifndef Q_OS_WIN
#include "platform/device_auth_polkit.h"
#endif
#include "scripted_polkit.h"
#include "shield/approvals.h"
#include "shield/shield_controls.h"
#include "task_wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

using StringMap = QMap<QString, QString>;
using Answer = ScriptedPolkitAuthority::Answer;
using Plan = ApprovalPlan::Kind;

// The warnings written while it lives.
class WarningLog {
public:
    // The message handler is one per process, so the one in force is kept in m_previous and put
    // back at the end. Until `current` is set, handle() drops what arrives. While the object
    // lives, nothing is passed on to the earlier handler: warnings go to `lines`, and messages of
    // other types are lost.
    WarningLog() : m_previous(qInstallMessageHandler(&WarningLog::handle)) { current = this; }
    ~WarningLog()
    {
        // The old handler goes back first, so no new message is sent to handle() once `current` is
        // null.
        qInstallMessageHandler(m_previous);
        current = nullptr;
    }
    QStringList lines;

private:
    // Qt takes a plain function pointer here, so the object is reached through the static
    // `current`. That allows one WarningLog at a time: the end of a nested one would leave
    // `current` null and the outer one would record nothing more.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (current && type == QtWarningMsg)
            current->lines << message;
    }
    static inline WarningLog *current = nullptr;
    QtMessageHandler m_previous;
};

}  // namespace

// A backend that says what it is told and counts prompts, for the confirmation rules.
class ScriptedBackend : public DeviceAuth {
public:
    // The defaults describe a device that confirms at its first prompt; a test changes just what
    // its row needs.
    DeviceAuthState state = DeviceAuthState::Available;
    bool answer = true;
    bool throwOnPrompt = false;
    int prompts = 0;
    QCoro::Task<DeviceAuthCheck> check() override
    {
        DeviceAuthCheck c;
        c.state = state;
        c.why = u"scripted"_s;
        // The action id goes with NotInstalled alone, the same rule polkitStates checks on the
        // polkit backend.
        if (state == DeviceAuthState::NotInstalled)
            c.action = QString::fromLatin1(deviceAuthActionId);
        co_return c;
    }
    QCoro::Task<bool> authenticate(const QString &) override
    {
        // Counted before the throw, so a prompt that fails still counts as one: the "facility
        // error" row expects 1.
        ++prompts;
        // This is a coroutine because of the co_return below, so the exception is kept in the task
        // and comes out where the task is awaited, not at the call.
        if (throwOnPrompt)
            throw PlatformError(u"agent gone"_s);
        co_return answer;
    }
};

class TestDeviceAuth : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void confirmationRules_data();
    void confirmationRules();
    void polkitStates_data();
    void polkitStates();
    void polkitExactCall();
    void logSaysWhyOnce_data();
    void logSaysWhyOnce();
    void realAuthorityKnowsOurAction();

private:
    // Declared before the authority, so it is destroyed after it: the authority's connection lives
    // on this bus.
    PrivateBus m_bus;
    ScriptedPolkitAuthority m_authority;
};

void TestDeviceAuth::initTestCase()
{
#ifndef Q_OS_WIN
    // A failure here makes Qt Test give up the whole run, the confirmationRules rows included,
    // although those use no bus.
    QVERIFY2(m_bus.start(), "dbus-daemon is needed for this test");
    QVERIFY(m_authority.start(m_bus.connect(u"authority"_s)));
#endif
}

void TestDeviceAuth::init()
{
#ifndef Q_OS_WIN
    // Qt Test calls init() before each data row. The rows change only what differs for them (the
    // list of actions, the answer, a stopped authority) and rely on this to bring the rest back.
    m_authority.reset();
    m_authority.stop();  // a row may have left it stopped, or not
    QVERIFY(m_authority.start(m_bus.connect(u"authority"_s)));
#endif
    // The reasons are logged once in a run, so a row that expects a line needs the notes left by
    // earlier rows forgotten.
    forgetDeviceAuthNotes();
}

void TestDeviceAuth::cleanup()
{
    // connectToBus() hands back the existing connection when a name is already in use, so a
    // "client" left open would give the next row the bus of this one.
    QDBusConnection::disconnectFromBus(u"client"_s);
}

void TestDeviceAuth::confirmationRules_data()
{
    QTest::addColumn<DeviceAuthState>("state");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("prompts");
    // The answer is false although confirmation is expected, which shows that the result does not
    // come from a prompt.
    QTest::newRow("no device authentication confirms without a prompt")
        << DeviceAuthState::Unavailable << false << false << true << 0;
    // The reverse case: the backend would say yes, but it must not be asked.
    QTest::newRow("our action missing never confirms") << DeviceAuthState::NotInstalled << true << false << false << 0;
    QTest::newRow("authenticated") << DeviceAuthState::Available << true << false << true << 1;
    QTest::newRow("cancelled or failed") << DeviceAuthState::Available << false << false << false << 1;
    // The answer is true here, so the refusal can only come from the exception.
    QTest::newRow("facility error") << DeviceAuthState::Available << true << true << false << 1;
}

void TestDeviceAuth::confirmationRules()
{
    QFETCH(DeviceAuthState, state);
    QFETCH(bool, answer);
    QFETCH(bool, throws);
    QFETCH(bool, confirmed);
    QFETCH(int, prompts);
    ScriptedBackend backend;
    backend.state = state;
    backend.answer = answer;
    backend.throwOnPrompt = throws;
    WarningLog log;  // the reasons stay out of the output: logSaysWhyOnce reads them
    // In the "facility error" row the exception has to end as false inside confirmWithDevice; if
    // it came through, await would raise it and the test would fail.
    QCOMPARE(testnet::await(confirmWithDevice(u"Confirmer la validation de 1 235"_s, &backend)), confirmed);
    QCOMPARE(backend.prompts, prompts);
}

// Each answer of the authority: where the device stands, what confirmWithDevice gives, how many
// prompts were asked for, and how an approval goes for a real shield and for the demo.
void TestDeviceAuth::polkitStates_data()
{
    QTest::addColumn<bool>("bus");        // a system bus at all
    QTest::addColumn<bool>("authority");  // someone owns the authority's name
    QTest::addColumn<bool>("knowsOurs");  // our action among those it lists
    QTest::addColumn<bool>("listFails");  // the list of actions answers an error
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("state");  // -1: the check fails
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<Plan>("real");
    QTest::addColumn<Plan>("demo");
    // A filler for the rows whose authority is stopped and cannot answer.
    const int none = int(Answer::Authorised);
    const int unavailable = int(DeviceAuthState::Unavailable);
    const int available = int(DeviceAuthState::Available);
    QTest::newRow("no system bus") << false << false << false << false << none << unavailable << true << 0
                                   << Plan::Without << Plan::Without;
    QTest::newRow("no authority on the bus") << true << false << false << false << none << unavailable << true << 0
                                             << Plan::Without << Plan::Without;
    QTest::newRow("knows our action, authorised") << true << true << true << false << int(Answer::Authorised)
                                                  << available << true << 1 << Plan::Prompt << Plan::Prompt;
    QTest::newRow("knows our action, not authorised") << true << true << true << false << int(Answer::NotAuthorised)
                                                      << available << false << 1 << Plan::Prompt << Plan::Prompt;
    QTest::newRow("knows our action, dismissed") << true << true << true << false << int(Answer::Dismissed)
                                                 << available << false << 1 << Plan::Prompt << Plan::Prompt;
    // An error at the prompt is treated as a refusal: the device still counts as available, one
    // prompt was made, and nothing is confirmed.
    QTest::newRow("knows our action, check fails") << true << true << true << false << int(Answer::Error) << available
                                                   << false << 1 << Plan::Prompt << Plan::Prompt;
    // The one case where the two shields differ: a real approval is refused, while the demo goes
    // on without confirmation.
    QTest::newRow("does not know our action") << true << true << false << false << int(Answer::Authorised)
                                              << int(DeviceAuthState::NotInstalled) << false << 0 << Plan::Refused
                                              << Plan::Without;
    // Not knowing is stricter than knowing the action is missing: the demo is refused too.
    QTest::newRow("the list of actions fails") << true << true << true << true << int(Answer::Authorised) << -1
                                               << false << 0 << Plan::Refused << Plan::Refused;
}

void TestDeviceAuth::polkitStates()
{
#ifdef Q_OS_WIN
    QSKIP("Windows: polkit and the private D-Bus session its authority is scripted on are Linux only (Windows Hello is checked by test_windows_hello)");
#else
    QFETCH(bool, bus);
    QFETCH(bool, authority);
    QFETCH(bool, knowsOurs);
    QFETCH(bool, listFails);
    QFETCH(int, answer);
    QFETCH(int, state);
    QFETCH(bool, confirmed);
    QFETCH(int, prompts);
    QFETCH(Plan, real);
    QFETCH(Plan, demo);
    // The private bus keeps running, so the client still connects but finds no owner for the
    // authority's name.
    if (!authority)
        m_authority.stop();
    // The list stays non-empty, so the authority answers normally and only our action is lacking.
    if (!knowsOurs)
        m_authority.actions = {u"org.freedesktop.login1.reboot"_s};
    m_authority.failEnumerate = listFails;
    m_authority.answer = Answer(answer);
    // A socket path that does not exist gives a connection that never opens, without going near
    // the machine's own system bus.
    PolkitDeviceAuth auth(bus ? m_bus.connect(u"client"_s)
                              : QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"client"_s));
    WarningLog log;

    // This keeps only the exception, null when the check succeeds, so the check is run a second
    // time below to get its value.
    const std::exception_ptr failure = testnet::failure(checkDeviceAuth(&auth));
    if (state < 0) {
        QVERIFY(failure);
    } else {
        QVERIFY2(!failure, qPrintable(describeException(failure)));
        const DeviceAuthCheck check = testnet::await(checkDeviceAuth(&auth));
        QCOMPARE(int(check.state), state);
        QCOMPARE(check.action, state == int(DeviceAuthState::NotInstalled) ? QString::fromLatin1(deviceAuthActionId)
                                                                           : QString());
        // A reason is given exactly when the device cannot confirm.
        QCOMPARE(check.why.isEmpty(), state == int(DeviceAuthState::Available));
    }

    QCOMPARE(testnet::await(confirmWithDevice(u"Confirmer la validation de 1 235"_s, &auth)), confirmed);
    // The count runs from the reset in init(). Two or more checks have been made by now and a
    // single confirmWithDevice, so equality also shows that checking a device prompts nobody.
    QCOMPARE(m_authority.count(u"CheckAuthorization"_s), prompts);

    const ApprovalPlan forReal = testnet::await(planApproval(&auth, false));
    const ApprovalPlan forDemo = testnet::await(planApproval(&auth, true));
    QCOMPARE(forReal.kind, real);
    QCOMPARE(forDemo.kind, demo);
    if (real == Plan::Refused) {
        // Two refusals with different texts: a failed check (-1) reads as a cancelled approval, a
        // missing action is named in the message.
        QCOMPARE(forReal.refusal, state < 0 ? QString::fromUtf16(approvalCancelled)
                                            : approvalNotInstalled(QString::fromLatin1(deviceAuthActionId)));
    }
    // After "Valider": sent at once without confirmation, after the prompt with one, never when refused.
    const int before = m_authority.count(u"CheckAuthorization"_s);
    // For "not authorised" the plan is Prompt and confirmed is false, so mayGo is false, yet one
    // more prompt is expected. For "does not know our action" the plan is Refused: mayGo is false
    // and no prompt is made.
    const bool mayGo = real == Plan::Without || (real == Plan::Prompt && confirmed);
    QCOMPARE(testnet::await(confirmApproval(forReal, u"x"_s, &auth)), mayGo);
    // Only the difference counts, as confirmWithDevice has already prompted above: in the
    // "authorised" row the total goes from 1 to 2.
    QCOMPARE(m_authority.count(u"CheckAuthorization"_s) - before, real == Plan::Prompt ? 1 : 0);
#endif
}

void TestDeviceAuth::polkitExactCall()
{
#ifdef Q_OS_WIN
    QSKIP("Windows: polkit and the private D-Bus session its authority is scripted on are Linux only (Windows Hello is checked by test_windows_hello)");
#else
    PolkitDeviceAuth auth(m_bus.connect(u"client"_s));
    // The narrow no-break space is outside ASCII, so the comparison of the details below also
    // shows that the text crosses the bus unchanged.
    const QString reason = u"Confirmer la validation de 1\u202F235"_s;
    QVERIFY(testnet::await(auth.authenticate(reason)));
    // Checked before first(), which must not be called on an empty list.
    QCOMPARE(m_authority.calls.size(), 1);
    const RecordedPolkitCall &call = m_authority.calls.first();
    QCOMPARE(call.actionId, QString::fromLatin1(deviceAuthActionId));
    QCOMPARE(call.subjectKind, u"unix-process"_s);
    QCOMPARE(call.subject.value(u"pid"_s).toUInt(), quint32(QCoreApplication::applicationPid()));
    // A missing key would convert to 0, so this shows the field is there. Polkit pairs it with the
    // pid because a pid can be reused by another process.
    QVERIFY(call.subject.value(u"start-time"_s).toULongLong() > 0);
    QCOMPARE(call.subject.value(u"uid"_s).toInt(), int(getuid()));
    QCOMPARE(call.flags, PolkitDeviceAuth::allowUserInteraction);
    QCOMPARE(call.details, (StringMap{{u"reason"_s, reason}}));
    // Polkit needs this id to withdraw a check that is still waiting for the user.
    QVERIFY(!call.cancellationId.isEmpty());
#endif
}

// Why approvals go without confirmation, or cannot go, is written once in a run however many
// approvals ask; a device that confirms writes nothing.
void TestDeviceAuth::logSaysWhyOnce_data()
{
    QTest::addColumn<bool>("authority");
    QTest::addColumn<bool>("knowsOurs");
    QTest::addColumn<QString>("line");  // the start of the one line; empty: none
    // Only the start is compared: what follows the error name is the bus's own wording.
    QTest::newRow("no authority") << false << true
                                  << u"device confirmation unavailable: no polkit authority on the system bus "
                                     "(org.freedesktop.DBus.Error.ServiceUnknown: "_s;
    QTest::newRow("our action missing")
        << true << false
        << u"device confirmation not installed: the polkit authority does not know the action "
           "app.dunmarel.Dunmarel.confirm-approval (its file app.dunmarel.Dunmarel.confirm-approval.policy "
           "belongs in /usr/share/polkit-1/actions)"_s;
    QTest::newRow("confirms") << true << true << QString();
}

void TestDeviceAuth::logSaysWhyOnce()
{
#ifdef Q_OS_WIN
    QSKIP("Windows: polkit and the private D-Bus session its authority is scripted on are Linux only (Windows Hello is checked by test_windows_hello)");
#else
    QFETCH(bool, authority);
    QFETCH(bool, knowsOurs);
    QFETCH(QString, line);
    if (!authority)
        m_authority.stop();
    if (!knowsOurs)
        m_authority.actions = {u"org.freedesktop.login1.reboot"_s};
    // In the "confirms" row each prompt is therefore turned down, and the log must still be empty:
    // a refusal by the user is no fault of the device.
    m_authority.answer = Answer::NotAuthorised;
    PolkitDeviceAuth auth(m_bus.connect(u"client"_s));
    WarningLog log;
    // Six questions in all, from both entry points, so a reason written at each one would give
    // more than one line.
    for (int i = 0; i < 3; ++i) {
        testnet::await(planApproval(&auth, false));
        testnet::await(confirmWithDevice(u"x"_s, &auth));
    }
    if (line.isEmpty()) {
        QCOMPARE(log.lines, QStringList{});
    } else {
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().startsWith(line), qPrintable(log.lines.first()));
    }
#endif
}

void TestDeviceAuth::realAuthorityKnowsOurAction()
{
#ifdef Q_OS_WIN
    QSKIP("Windows: polkit and the private D-Bus session its authority is scripted on are Linux only (Windows Hello is checked by test_windows_hello)");
#else
    QDBusConnection system = QDBusConnection::systemBus();
    // The connection is tested first because interface() can be null when the bus was never
    // reached.
    if (!system.isConnected() || !system.interface()->isServiceRegistered(PolkitDeviceAuth::service))
        QSKIP("this machine has no system bus with a polkit authority");
    PolkitDeviceAuth auth(system);
    // Only check() is called, never authenticate(), so no dialog opens on the machine that runs
    // the tests.
    const DeviceAuthCheck check = testnet::await(auth.check());
    if (check.state == DeviceAuthState::NotInstalled)
        QSKIP("the polkit authority answers but our action is not installed on this machine");
    // With the service registered and the action known, Unavailable would be a wrong answer, so it
    // fails here instead of skipping.
    QCOMPARE(check.state, DeviceAuthState::Available);
#endif
}

QTEST_GUILESS_MAIN(TestDeviceAuth)
#include "test_device_auth.moc"
