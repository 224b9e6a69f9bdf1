#pragma once

// The few Windows Runtime interfaces our toasts and Windows Hello call, declared at the ABI level
// with their published IIDs. MinGW-w64 ships the runtime's base (roapi.h, winstring.h,
// inspectable.h, asyncinfo.h, eventtoken.h, wrl/client.h) but neither C++/WinRT nor the
// notification, XML and user-consent headers; its windows.foundation.h does not compile as C++
// (an enum used before it is declared), so the generic async interfaces are declared here too.
// Each declaration covers the vtable up to the last method we call, in the published order.

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <windows.h>

#include <asyncinfo.h>
#include <eventtoken.h>
#include <inspectable.h>
#include <objidl.h>
#include <roapi.h>
#include <winstring.h>
#include <wrl/client.h>

#include <QString>

#include <atomic>

namespace winrt_abi {

// ---- Windows.Foundation: the generic async operation, for the two results we wait for.
template <typename Result>
struct AsyncOperation;

template <typename Result>
struct AsyncOperationCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(AsyncOperation<Result> *operation, AsyncStatus status) = 0;
};

template <typename Result>
struct AsyncOperation : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Completed(AsyncOperationCompletedHandler<Result> *handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(AsyncOperationCompletedHandler<Result> **handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults(Result *results) = 0;
};

// ---- Windows.Security.Credentials.UI
enum class UserConsentVerifierAvailability : INT32 {
    Available = 0,
    DeviceNotPresent = 1,
    NotConfiguredForUser = 2,
    DisabledByPolicy = 3,
    DeviceBusy = 4,
};

enum class UserConsentVerificationResult : INT32 {
    Verified = 0,
    DeviceNotPresent = 1,
    NotConfiguredForUser = 2,
    DisabledByPolicy = 3,
    DeviceBusy = 4,
    RetriesExhausted = 5,
    Canceled = 6,
};

struct IUserConsentVerifierStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CheckAvailabilityAsync(AsyncOperation<UserConsentVerifierAvailability> **operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestVerificationAsync(HSTRING message,
                                                               AsyncOperation<UserConsentVerificationResult> **operation) = 0;
};

// The desktop variant that parents the prompt to a window (userconsentverifierinterop.h).
struct IUserConsentVerifierInterop : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE RequestVerificationForWindowAsync(HWND appWindow, HSTRING message, REFIID riid,
                                                                        void **asyncOperation) = 0;
};

// ---- Windows.Data.Xml.Dom: only loaded and handed on.
struct IXmlDocument : IInspectable {};

struct IXmlDocumentIO : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

// ---- Windows.UI.Notifications
struct IToastNotification;

// TypedEventHandler<ToastNotification, Object>: the type of ToastNotification.Activated.
struct IToastActivatedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification *sender, IInspectable *args) = 0;
};

struct IToastNotification : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument **value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable **value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown *handler, EventRegistrationToken *token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler *handler, EventRegistrationToken *token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) = 0;
};

struct IToastNotificationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument *content, IToastNotification **value) = 0;
};

struct IToastActivatedEventArgs : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING *value) = 0;
};

struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification *notification) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier **value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId, IToastNotifier **value) = 0;
};

// Runtime class names.
inline constexpr wchar_t userConsentVerifierClass[] = L"Windows.Security.Credentials.UI.UserConsentVerifier";
inline constexpr wchar_t xmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t toastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t toastNotificationManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";

// An owned HSTRING.
class HString {
public:
    HString() = default;
    explicit HString(const QString &text) { set(text); }
    explicit HString(const wchar_t *text) { set(QString::fromWCharArray(text)); }
    HString(const HString &) = delete;
    HString &operator=(const HString &) = delete;
    ~HString() { reset(); }

    HRESULT set(const QString &text)
    {
        reset();
        m_status = WindowsCreateString(reinterpret_cast<const wchar_t *>(text.utf16()), UINT32(text.size()), &m_value);
        return m_status;
    }
    void reset()
    {
        if (m_value)
            WindowsDeleteString(m_value);
        m_value = nullptr;
    }
    HSTRING get() const { return m_value; }
    HSTRING *put()
    {
        reset();
        return &m_value;
    }
    HRESULT status() const { return m_status; }
    QString text() const
    {
        UINT32 length = 0;
        const wchar_t *raw = WindowsGetStringRawBuffer(m_value, &length);
        return QString::fromWCharArray(raw, int(length));
    }

private:
    HSTRING m_value = nullptr;
    HRESULT m_status = S_OK;
};

// A handler object the runtime calls back on any of its threads (agile, so it is never
// marshalled to our apartment). Subclasses implement Interface's Invoke.
template <typename Interface>
class AgileHandler : public Interface, public IAgileObject {
public:
    virtual ~AgileHandler() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(Interface))) {
            *object = static_cast<Interface *>(this);
        } else if (IsEqualIID(riid, __uuidof(IAgileObject))) {
            *object = static_cast<IAgileObject *>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// The runtime's calls need the thread in an apartment: Qt's GUI thread already is in one, a
// thread of the core alone may not be. Balanced on the same thread.
class Apartment {
public:
    Apartment() : m_own(SUCCEEDED(RoInitialize(RO_INIT_SINGLETHREADED))) {}
    Apartment(const Apartment &) = delete;
    Apartment &operator=(const Apartment &) = delete;
    ~Apartment()
    {
        if (m_own)
            RoUninitialize();
    }

private:
    bool m_own;
};

// "0x80040154", for messages.
inline QString hresultText(HRESULT hr) { return QStringLiteral("0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0')); }

}  // namespace winrt_abi

// Interface ids. The generic instances are the runtime's parameterized ids, derived (UUID
// version 5, SHA-1) from the signatures beside them.
__CRT_UUID_DECL(winrt_abi::IUserConsentVerifierStatics, 0xaf4f3f91, 0x564c, 0x4ddc, 0xb8, 0xb5, 0x97, 0x34, 0x47, 0x62, 0x7c, 0x65)
__CRT_UUID_DECL(winrt_abi::IUserConsentVerifierInterop, 0x39e050c3, 0x4e74, 0x441a, 0x8d, 0xc0, 0xb8, 0x11, 0x04, 0xdf, 0x94, 0x9c)
// pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};enum(Windows.Security.Credentials.UI.UserConsentVerifierAvailability;i4))
__CRT_UUID_DECL(winrt_abi::AsyncOperation<winrt_abi::UserConsentVerifierAvailability>, 0xddd384f3, 0xd818, 0x5d83, 0xab, 0x4b,
                0x32, 0x11, 0x9c, 0x28, 0x58, 0x7c)
// pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};enum(Windows.Security.Credentials.UI.UserConsentVerifierAvailability;i4))
__CRT_UUID_DECL(winrt_abi::AsyncOperationCompletedHandler<winrt_abi::UserConsentVerifierAvailability>, 0x28988174, 0xace2,
                0x5c15, 0xa0, 0xdf, 0x58, 0x0a, 0x26, 0xd9, 0x42, 0x94)
// pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};enum(Windows.Security.Credentials.UI.UserConsentVerificationResult;i4))
__CRT_UUID_DECL(winrt_abi::AsyncOperation<winrt_abi::UserConsentVerificationResult>, 0xfd596ffd, 0x2318, 0x558f, 0x9d, 0xbe,
                0xd2, 0x1d, 0xf4, 0x37, 0x64, 0xa5)
// pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};enum(Windows.Security.Credentials.UI.UserConsentVerificationResult;i4))
__CRT_UUID_DECL(winrt_abi::AsyncOperationCompletedHandler<winrt_abi::UserConsentVerificationResult>, 0x0cffc6c9, 0x4c2b,
                0x5cd4, 0xb3, 0x8c, 0x7b, 0x8d, 0xf3, 0xff, 0x5a, 0xfb)
__CRT_UUID_DECL(winrt_abi::IXmlDocument, 0xf7f3a506, 0x1e87, 0x42d6, 0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94)
__CRT_UUID_DECL(winrt_abi::IXmlDocumentIO, 0x6cd0e74e, 0xee65, 0x4489, 0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37)
__CRT_UUID_DECL(winrt_abi::IToastNotification, 0x997e2675, 0x059e, 0x4e60, 0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80)
// pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};rc(Windows.UI.Notifications.ToastNotification;{997e2675-059e-4e60-8b06-1760917c8b80});cinterface(IInspectable))
__CRT_UUID_DECL(winrt_abi::IToastActivatedHandler, 0xab54de2d, 0x97d9, 0x5528, 0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30)
__CRT_UUID_DECL(winrt_abi::IToastNotificationFactory, 0x04124b20, 0x82c6, 0x4229, 0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53)
__CRT_UUID_DECL(winrt_abi::IToastActivatedEventArgs, 0xe3bf92f3, 0xc197, 0x436f, 0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac)
__CRT_UUID_DECL(winrt_abi::IToastNotifier, 0x75927b93, 0x03f3, 0x41ec, 0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7)
__CRT_UUID_DECL(winrt_abi::IToastNotificationManagerStatics, 0x50ac103f, 0xd235, 0x4598, 0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a,
                0x3a, 0xd4)

#endif  // Q_OS_WIN
