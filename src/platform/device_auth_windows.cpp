#include "platform/device_auth_windows.h"

#ifdef Q_OS_WIN

#include "base/errors.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <windows.h>
#include <UserConsentVerifierInterop.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.Security.Credentials.UI.h>

using namespace winrt::Windows::Security::Credentials::UI;
using winrt::Windows::Foundation::AsyncStatus;
using winrt::Windows::Foundation::IAsyncOperation;

namespace {

// Carries a WinRT completion back to the event loop, where the coroutine resumes.
class Completion : public QObject {
    Q_OBJECT
public:
    int value = -1;
    bool failed = false;
Q_SIGNALS:
    void done();
};

template <typename Result>
QCoro::Task<std::pair<bool, Result>> awaitOperation(IAsyncOperation<Result> operation)
{
    auto completion = std::make_unique<Completion>();
    QPointer<Completion> guard = completion.get();
    operation.Completed([guard](const IAsyncOperation<Result> &op, AsyncStatus status) {
        const bool ok = status == AsyncStatus::Completed;
        const int value = ok ? int(op.GetResults()) : -1;
        QMetaObject::invokeMethod(qApp, [guard, ok, value] {
            if (!guard)
                return;
            guard->failed = !ok;
            guard->value = value;
            Q_EMIT guard->done();
        });
    });
    co_await qCoro(completion.get(), &Completion::done);
    co_return std::pair<bool, Result>{!completion->failed, Result(completion->value)};
}

}  // namespace

QCoro::Task<DeviceAuthCheck> WindowsHelloDeviceAuth::check()
{
    std::pair<bool, UserConsentVerifierAvailability> answer{false, UserConsentVerifierAvailability::DeviceNotPresent};
    try {
        answer = co_await awaitOperation(UserConsentVerifier::CheckAvailabilityAsync());
    } catch (const winrt::hresult_error &e) {
        throw PlatformError(
            QStringLiteral("Windows Hello: error 0x%1").arg(quint32(int32_t(e.code())), 8, 16, QLatin1Char('0')));
    }
    const auto [ok, availability] = answer;
    if (!ok)
        throw PlatformError(QStringLiteral("Windows Hello: the availability check did not complete"));
    DeviceAuthCheck out;
    switch (availability) {
    case UserConsentVerifierAvailability::Available:
    case UserConsentVerifierAvailability::DeviceBusy:  // there, only busy: the prompt says so
        out.state = DeviceAuthState::Available;
        break;
    case UserConsentVerifierAvailability::DeviceNotPresent:
        out.why = QStringLiteral("Windows Hello: no device present");
        break;
    case UserConsentVerifierAvailability::NotConfiguredForUser:
        out.why = QStringLiteral("Windows Hello: not set up for this user");
        break;
    case UserConsentVerifierAvailability::DisabledByPolicy:
        out.why = QStringLiteral("Windows Hello: disabled by policy");
        break;
    default:
        out.why = QStringLiteral("Windows Hello: unavailable (%1)").arg(int(availability));
        break;
    }
    co_return out;
}

QCoro::Task<bool> WindowsHelloDeviceAuth::authenticate(const QString &reason)
{
    // Over our own window, so the prompt is not hidden behind it.
    HWND window = GetActiveWindow();
    if (!window)
        window = GetForegroundWindow();
    auto interop = winrt::get_activation_factory<UserConsentVerifier, IUserConsentVerifierInterop>();
    IAsyncOperation<UserConsentVerificationResult> operation{nullptr};
    const winrt::hstring message(reinterpret_cast<const wchar_t *>(reason.utf16()), uint32_t(reason.size()));
    const HRESULT hr = interop->RequestVerificationForWindowAsync(
        window, reinterpret_cast<HSTRING>(winrt::get_abi(message)),
        winrt::guid_of<IAsyncOperation<UserConsentVerificationResult>>(), winrt::put_abi(operation));
    if (FAILED(hr))
        throw PlatformError(QStringLiteral("Windows Hello: error 0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0')));
    const auto [ok, result] = co_await awaitOperation(operation);
    if (!ok)
        throw PlatformError(QStringLiteral("Windows Hello: the request did not complete"));
    co_return result == UserConsentVerificationResult::Verified;
}

#include "device_auth_windows.moc"

#endif  // Q_OS_WIN
