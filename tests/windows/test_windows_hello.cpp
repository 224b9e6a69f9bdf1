// Windows Hello through the runtime's ABI: the interface ids we declared (the parameterized ones
// derived again here from their signatures, as the runtime derives them), and the verifier as
// this system has it. Wine has none: the device then counts as one without confirmation, which
// is checked, and the prompt itself is skipped saying so.
#include <QCryptographicHash>
#include <QTest>
#include <QUuid>

#include "platform/device_auth.h"
#include "platform/device_auth_windows.h"
#include "platform/winrt_abi.h"
#include "task_wait.h"

using namespace Qt::StringLiterals;
using namespace winrt_abi;

namespace {

// The runtime's id of a parameterized interface: UUID version 5 (SHA-1) of its signature in the
// namespace 11f47ad5-7b73-42c0-abae-878b1e16adee.
QUuid parameterizedId(const QByteArray &signature)
{
    const QUuid space(u"{11f47ad5-7b73-42c0-abae-878b1e16adee}"_s);
    QByteArray hash = QCryptographicHash::hash(space.toRfc4122() + signature, QCryptographicHash::Sha1).left(16);
    hash[6] = char((hash[6] & 0x0f) | 0x50);
    hash[8] = char((hash[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(hash);
}

QUuid idOf(const GUID &g) { return QUuid(g); }

}  // namespace

Q_DECLARE_METATYPE(QUuid)

class TestWindowsHello : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parameterizedIdsMatchTheirSignatures_data()
    {
        QTest::addColumn<QUuid>("declared");
        QTest::addColumn<QByteArray>("signature");
        const QByteArray operation = "pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};";
        const QByteArray completed = "pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};";
        const QByteArray availability = "enum(Windows.Security.Credentials.UI.UserConsentVerifierAvailability;i4))";
        const QByteArray result = "enum(Windows.Security.Credentials.UI.UserConsentVerificationResult;i4))";
        // A known one first, from MinGW's own header: IAsyncOperation<bool>.
        QTest::newRow("operation of bool (the derivation itself)")
            << QUuid(u"{cdb5efb3-5788-509d-9be1-71ccb8a3362a}"_s) << operation + "b1)";
        QTest::newRow("availability check") << idOf(__uuidof(AsyncOperation<UserConsentVerifierAvailability>))
                                            << operation + availability;
        QTest::newRow("availability handler")
            << idOf(__uuidof(AsyncOperationCompletedHandler<UserConsentVerifierAvailability>)) << completed + availability;
        QTest::newRow("verification") << idOf(__uuidof(AsyncOperation<UserConsentVerificationResult>))
                                      << operation + result;
        QTest::newRow("verification handler")
            << idOf(__uuidof(AsyncOperationCompletedHandler<UserConsentVerificationResult>)) << completed + result;
        QTest::newRow("toast clicked")
            << idOf(__uuidof(IToastActivatedHandler))
            << QByteArray("pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};rc(Windows.UI.Notifications.ToastNotification;"
                          "{997e2675-059e-4e60-8b06-1760917c8b80});cinterface(IInspectable))");
    }
    void parameterizedIdsMatchTheirSignatures()
    {
        QFETCH(QUuid, declared);
        QFETCH(QByteArray, signature);
        QCOMPARE(parameterizedId(signature), declared);
    }

    void deviceStandsAsTheSystemSays()
    {
        forgetDeviceAuthNotes();
        WindowsHelloDeviceAuth hello;
        const DeviceAuthCheck check = testnet::await(hello.check());
        if (check.state == DeviceAuthState::Available) {
            QVERIFY(check.why.isEmpty());
            return;
        }
        QCOMPARE(check.state, DeviceAuthState::Unavailable);  // never "not installed": nothing to install
        QVERIFY2(check.why.startsWith(u"Windows Hello: "_s), qPrintable(check.why));
        // A device without confirmation approves without a prompt.
        QVERIFY(testnet::await(confirmWithDevice(u"Confirmer la validation de 1\u202F235"_s, &hello)));
    }

    void promptNeedsWindowsHello()
    {
        WindowsHelloDeviceAuth hello;
        const DeviceAuthCheck check = testnet::await(hello.check());
        if (check.state != DeviceAuthState::Available)
            QSKIP(qPrintable(u"no Windows Hello here (Wine has none): "_s + check.why));
        QSKIP("Windows Hello is here, but its prompt needs a person at the device");
    }
};

QTEST_MAIN(TestWindowsHello)
#include "test_windows_hello.moc"
