/*
 * Shows Windows toasts and turns clicks on them back into the activated signal. The pairing id and
 * action key travel as launch arguments: toastXml writes them into the toast, Windows returns them
 * on a click, and toastClick parses them. These two functions build on every platform, the WinRT
 * part only on Windows. init registers the application id that post later shows toasts under; post
 * does not call init itself, so the caller must have done so. Each WinRT step goes through check,
 * which turns a failed HRESULT into a PlatformError naming the step.
 */
#include "platform/notifier_windows.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Text and attribute values alike: quotes are escaped too.
QString xmlEscaped(const QString &text) { return text.toHtmlEscaped(); }

// Both values percent-encoded whole, so any pairing id ('#', '&', '=', non-ASCII) comes back as it was.
QString launchArguments(const QString &payload, const QString &action)
{
    // For example, payload "a&b" with action "open" gives "payload=a%26b&action=open", which
    // toastClick can still split at the one real "&".
    return u"payload="_s + QString::fromLatin1(QUrl::toPercentEncoding(payload)) + u"&action="_s +
           QString::fromLatin1(QUrl::toPercentEncoding(action));
}

}  // namespace

QString toastXml(const LocalNotification &n)
{
    // The three values go through a single arg call, which substitutes them in one pass. Chained
    // calls would replace a "%2" that happened to stand in the title.
    QString xml = u"<toast launch=\"%1\"><visual><binding template=\"ToastGeneric\"><text>%2</text><text>%3</text>"
                  "</binding></visual>"_s.arg(xmlEscaped(launchArguments(n.payload, u"default"_s)), xmlEscaped(n.title),
                                               xmlEscaped(n.body));
    QString buttons;
    for (const NotificationAction &a : n.actions) {
        // The body click is already covered by the launch attribute, so "default" gets no button.
        if (a.key != QLatin1String("default"))
            buttons += u"<action content=\"%1\" arguments=\"%2\"/>"_s.arg(xmlEscaped(a.label),
                                                                          xmlEscaped(launchArguments(n.payload, a.key)));
    }
    if (!buttons.isEmpty())
        xml += u"<actions>"_s + buttons + u"</actions>"_s;
    xml += u"</toast>"_s;
    return xml;
}

ToastClick toastClick(const QString &arguments)
{
    ToastClick click;
    bool named = false;
    for (const QString &item : arguments.split(u'&')) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = item.left(eq);
        // Decoding comes after the splitting, so an encoded "&" or "=" inside a value is not taken
        // for a separator.
        const QString value = QUrl::fromPercentEncoding(item.mid(eq + 1).toLatin1());
        if (key == QLatin1String("payload")) {
            click.payload = value;
            named = true;
        } else if (key == QLatin1String("action")) {
            click.action = value;
        }
    }
    // Without a payload item the whole click is dropped, even if an action was found; Invoke
    // relies on the empty payload to fall back.
    if (!named)
        return {};
    if (click.action.isEmpty())
        click.action = u"default"_s;
    return click;
}

#ifdef Q_OS_WIN

#include "base/errors.h"
#include "platform/winrt_abi.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <shobjidl.h>

using Microsoft::WRL::ComPtr;
using namespace winrt_abi;

namespace {

[[noreturn]] void fail(const QString &step, HRESULT hr)
{
    throw PlatformError(u"Windows toasts: %1 failed (%2)"_s.arg(step, hresultText(hr)));
}

void check(const QString &step, HRESULT hr)
{
    if (FAILED(hr))
        fail(step, hr);
}

// Fetches the activation factory of a WinRT class, through which its static methods and
// constructors are reached. A class this system lacks ends in a PlatformError carrying the class
// name.
template <typename Interface>
ComPtr<Interface> factory(const wchar_t *className)
{
    HString name(className);
    check(u"naming "_s + QString::fromWCharArray(className), name.status());
    ComPtr<Interface> out;
    check(QString::fromWCharArray(className), RoGetActivationFactory(name.get(), __uuidof(Interface),
                                                                      reinterpret_cast<void **>(out.GetAddressOf())));
    return out;
}

// The user's classes name our id, so the shell shows its toasts under our name and knows which
// activator they belong to.
void registerAppUserModelId()
{
    const QString key = u"Software\\Classes\\AppUserModelId\\"_s + QString::fromWCharArray(toastAppUserModelId);
    auto set = [&](const wchar_t *name, const wchar_t *value) {
        // RegSetKeyValueW creates the key if it is missing. The size is in bytes and includes the
        // terminating null: "Dunmarel" is (8 + 1) * 2 = 18.
        const LSTATUS status =
            RegSetKeyValueW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t *>(key.utf16()), name, REG_SZ, value,
                            DWORD((wcslen(value) + 1) * sizeof(wchar_t)));
        // Registry calls return a plain Win32 code, which must be converted before fail can
        // describe it as an HRESULT.
        if (status != ERROR_SUCCESS)
            fail(u"registering "_s + QString::fromWCharArray(name), HRESULT_FROM_WIN32(status));
    };
    set(L"DisplayName", toastDisplayName);
    set(L"CustomActivator", toastActivatorClsid);
}

// Hands a click to the event loop, where the notifier (if still there) says it.
class ActivatedHandler : public AgileHandler<IToastActivatedHandler> {
public:
    ActivatedHandler(QPointer<WindowsToastNotifier> notifier, QString payload)
        : m_notifier(std::move(notifier)), m_payload(std::move(payload))
    {
    }

    HRESULT STDMETHODCALLTYPE Invoke(IToastNotification *, IInspectable *args) override
    {
        QString arguments;
        ComPtr<IToastActivatedEventArgs> activated;
        if (args && SUCCEEDED(args->QueryInterface(__uuidof(IToastActivatedEventArgs),
                                                   reinterpret_cast<void **>(activated.GetAddressOf())))) {
            HString text;
            if (SUCCEEDED(activated->get_Arguments(text.put())))
                arguments = text.text();
        }
        // If the arguments are missing or unreadable, the click still counts: it is taken as a
        // click on the body, with the payload remembered when the toast was posted.
        ToastClick click = toastClick(arguments);
        if (click.payload.isEmpty())
            click = {m_payload, u"default"_s};
        // Windows may call Invoke on a thread other than the application's, so the signal is
        // queued to the application object's thread. The notifier is tested there, when the call
        // runs, because it may have been destroyed in between.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [notifier = m_notifier, click] {
                if (notifier)
                    Q_EMIT notifier->activated(click.payload, click.action);
            },
            Qt::QueuedConnection);
        return S_OK;
    }

private:
    QPointer<WindowsToastNotifier> m_notifier;
    QString m_payload;
};

}  // namespace

QCoro::Task<void> WindowsToastNotifier::init()
{
    Apartment apartment;
    registerAppUserModelId();
    // The process must carry the same id as the registry key above and the notifier made in post,
    // or Windows would not connect the toasts with the registered name.
    check(u"setting the process's application id"_s, SetCurrentProcessExplicitAppUserModelID(toastAppUserModelId));
    // A system without toasts says so here, not at the first alert.
    factory<IToastNotificationManagerStatics>(toastNotificationManagerClass);
    co_return;
}

QCoro::Task<void> WindowsToastNotifier::post(LocalNotification n)
{
    // Declared first and therefore destroyed last, after the COM pointers below are released.
    // There is no co_await in this function, so all of it runs on the caller's thread before the
    // task is returned.
    Apartment apartment;
    const QString xml = toastXml(n);

    HString documentClass(xmlDocumentClass);
    ComPtr<IInspectable> instance;
    check(u"making the XML document"_s, RoActivateInstance(documentClass.get(), instance.GetAddressOf()));
    // One document object is used through two interfaces: IXmlDocumentIO parses the text, and
    // IXmlDocument is what the toast factory accepts.
    ComPtr<IXmlDocumentIO> io;
    check(u"reading the XML document"_s, instance.As(&io));
    HString text(xml);
    check(u"loading the toast's XML"_s, io->LoadXml(text.get()));
    ComPtr<IXmlDocument> document;
    check(u"reading the XML document"_s, instance.As(&document));

    ComPtr<IToastNotification> toast;
    check(u"making the toast"_s,
          factory<IToastNotificationFactory>(toastNotificationClass)->CreateToastNotification(document.Get(),
                                                                                               toast.GetAddressOf()));
    auto *handler = new ActivatedHandler(QPointer<WindowsToastNotifier>(this), n.payload);
    EventRegistrationToken token{};
    const HRESULT added = toast->add_Activated(handler, &token);
    // The toast holds its own reference once the handler is added, so ours is released whether or
    // not that worked. This comes before the check, which may throw and would otherwise leak the
    // handler.
    handler->Release();
    check(u"listening for clicks"_s, added);

    HString appId(toastAppUserModelId);
    ComPtr<IToastNotifier> notifier;
    check(u"making the notifier"_s,
          factory<IToastNotificationManagerStatics>(toastNotificationManagerClass)
              ->CreateToastNotifierWithId(appId.get(), notifier.GetAddressOf()));
    // Shown last, once the click handler is attached, so that an immediate click is not lost.
    check(u"showing the toast"_s, notifier->Show(toast.Get()));
    co_return;
}

#endif  // Q_OS_WIN
