/*
 * Asks the user-consent verifier of Windows whether it can confirm the user, and has it prompt
 * over a window. check() and authenticate() take the same path: verifierFactory() gets the class's
 * factory, a call on it starts an asynchronous operation, and finished() suspends the coroutine
 * until that operation ends. The outcome arrives through CompletedHandler, which posts it to the
 * application's thread, where a Completion stores it and wakes the coroutine. A missing verifier
 * is an ordinary answer for check() but an error for authenticate().
 */
#include "platform/device_auth_windows.h"

#ifdef Q_OS_WIN

#include "base/errors.h"
#include "platform/winrt_abi.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <memory>

using Microsoft::WRL::ComPtr;
using namespace Qt::StringLiterals;
using namespace winrt_abi;

namespace {

[[noreturn]] void fail(const QString &step, HRESULT hr)
{
    throw PlatformError(u"Windows Hello: %1 failed (%2)"_s.arg(step, hresultText(hr)));
}

// Carries a completion from the runtime's thread back to the event loop.
class Completion : public QObject {
    Q_OBJECT
public:
    // The queued call fills these fields before it emits done(), and finished() reads them only
    // after that signal.
    AsyncStatus status = AsyncStatus::Started;
    INT32 value = -1;
    HRESULT error = S_OK;
Q_SIGNALS:
    void done();
};

// The runtime may call Invoke() on another thread, even after the waiting coroutine is gone, so
// the guarded pointer is tested only inside the queued call.
template <typename Result>
class CompletedHandler : public AgileHandler<AsyncOperationCompletedHandler<Result>> {
public:
    explicit CompletedHandler(QPointer<Completion> completion) : m_completion(std::move(completion)) {}

    HRESULT STDMETHODCALLTYPE Invoke(AsyncOperation<Result> *operation, AsyncStatus status) override
    {
        Result result{};
        HRESULT error = S_OK;
        // Only a completed operation has results. Otherwise `result` stays zero, and finished()
        // throws on the status before it looks at the value.
        if (status == AsyncStatus::Completed)
            error = operation->GetResults(&result);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [completion = m_completion, status, value = INT32(result), error] {
                // Null when the coroutine was destroyed during its wait, since its frame owns the
                // Completion; the late outcome is then dropped.
                if (!completion)
                    return;
                completion->status = status;
                completion->value = value;
                completion->error = error;
                Q_EMIT completion->done();
            },
            Qt::QueuedConnection);
        return S_OK;
    }

private:
    QPointer<Completion> m_completion;
};

// Waits on the event loop for `operation` to finish; throws unless it completed.
template <typename Result>
QCoro::Task<Result> finished(ComPtr<AsyncOperation<Result>> operation, QString step)
{
    auto completion = std::make_unique<Completion>();
    auto *handler = new CompletedHandler<Result>(QPointer<Completion>(completion.get()));
    const HRESULT hr = operation->put_Completed(handler);
    // Gives up the reference from `new`, whether or not put_Completed() succeeded; the operation
    // keeps one of its own for as long as it needs the handler.
    handler->Release();
    if (FAILED(hr))
        fail(step, hr);
    // An operation that is already over is not missed: its outcome is posted, not delivered at
    // once, so on the application's thread done() comes only after this wait has begun.
    co_await qCoro(completion.get(), &Completion::done);
    if (completion->status != AsyncStatus::Completed)
        fail(step, completion->status == AsyncStatus::Canceled ? E_ABORT : E_FAIL);
    if (FAILED(completion->error))
        fail(step, completion->error);
    // The value travelled as an INT32, so `Result` must convert to and from one, as the enums used
    // here do.
    co_return Result(completion->value);
}

// The verifier's factory as `Interface`; null when this system has no such class.
template <typename Interface>
ComPtr<Interface> verifierFactory(HRESULT *missing)
{
    HString name(userConsentVerifierClass);
    if (FAILED(name.status()))
        fail(u"naming the verifier"_s, name.status());
    ComPtr<Interface> out;
    const HRESULT hr =
        RoGetActivationFactory(name.get(), __uuidof(Interface), reinterpret_cast<void **>(out.GetAddressOf()));
    // These codes mean absence, which goes out through `missing` for the caller to judge; any
    // other failure throws.
    if (hr == REGDB_E_CLASSNOTREG || hr == E_NOTIMPL || hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
        *missing = hr;
        return nullptr;
    }
    if (FAILED(hr))
        fail(u"reaching the verifier"_s, hr);
    return out;
}

}  // namespace

QCoro::Task<DeviceAuthCheck> WindowsHelloDeviceAuth::check()
{
    // Declared before the interface pointers, so that they are released before it is destroyed.
    Apartment apartment;
    DeviceAuthCheck out;
    HRESULT missing = S_OK;
    ComPtr<IUserConsentVerifierStatics> statics = verifierFactory<IUserConsentVerifierStatics>(&missing);
    if (!statics) {
        out.why = u"Windows Hello: this system has no user-consent verifier (%1)"_s.arg(hresultText(missing));
        co_return out;
    }
    ComPtr<AsyncOperation<UserConsentVerifierAvailability>> operation;
    const HRESULT hr = statics->CheckAvailabilityAsync(operation.GetAddressOf());
    if (FAILED(hr))
        fail(u"the availability check"_s, hr);
    const UserConsentVerifierAvailability availability = co_await finished(operation, u"the availability check"_s);
    // `out` starts as Unavailable, so the cases that set only `why` leave it there.
    switch (availability) {
    case UserConsentVerifierAvailability::Available:
    case UserConsentVerifierAvailability::DeviceBusy:  // there, only busy: the prompt says so
        out.state = DeviceAuthState::Available;
        break;
    case UserConsentVerifierAvailability::DeviceNotPresent:
        out.why = u"Windows Hello: no device present"_s;
        break;
    case UserConsentVerifierAvailability::NotConfiguredForUser:
        out.why = u"Windows Hello: not set up for this user"_s;
        break;
    case UserConsentVerifierAvailability::DisabledByPolicy:
        out.why = u"Windows Hello: disabled by policy"_s;
        break;
    default:
        out.why = u"Windows Hello: unavailable (%1)"_s.arg(int(availability));
        break;
    }
    co_return out;
}

QCoro::Task<bool> WindowsHelloDeviceAuth::authenticate(const QString &reason)
{
    Apartment apartment;
    HRESULT missing = S_OK;
    ComPtr<IUserConsentVerifierInterop> interop = verifierFactory<IUserConsentVerifierInterop>(&missing);
    if (!interop)
        fail(u"reaching the verifier"_s, missing);
    // Over our own window, so the prompt is not hidden behind it.
    HWND window = GetActiveWindow();
    // GetActiveWindow() knows only the calling thread's windows and gives null when none of them
    // is active.
    if (!window)
        window = GetForegroundWindow();
    HString message(reason);
    if (FAILED(message.status()))
        fail(u"the prompt's text"_s, message.status());
    ComPtr<AsyncOperation<UserConsentVerificationResult>> operation;
    const HRESULT hr = interop->RequestVerificationForWindowAsync(
        window, message.get(), __uuidof(AsyncOperation<UserConsentVerificationResult>),
        reinterpret_cast<void **>(operation.GetAddressOf()));
    if (FAILED(hr))
        fail(u"the request"_s, hr);
    const UserConsentVerificationResult result = co_await finished(operation, u"the request"_s);
    // A user who cancels the prompt still completes the operation, with a result other than
    // Verified, and gives false. An operation that is itself cancelled throws in finished()
    // instead.
    co_return result == UserConsentVerificationResult::Verified;
}

#include "device_auth_windows.moc"

#endif  // Q_OS_WIN
