#include "platform/notifier_windows.h"

#ifdef Q_OS_WIN

#include "base/errors.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QUrlQuery>

#include <shobjidl.h>
#include <winrt/Windows.Data.Xml.Dom.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.UI.Notifications.h>

using namespace winrt::Windows::UI::Notifications;
using winrt::Windows::Data::Xml::Dom::XmlDocument;

namespace {

QString xmlEscaped(const QString &text) { return text.toHtmlEscaped(); }

}  // namespace

QCoro::Task<void> WindowsToastNotifier::init()
{
    // The process must carry the same id as its Start-menu shortcut, which the installer makes.
    const HRESULT hr = SetCurrentProcessExplicitAppUserModelID(toastAppUserModelId);
    if (FAILED(hr))
        throw PlatformError(QStringLiteral("toast registration failed: 0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0')));
    co_return;
}

QCoro::Task<void> WindowsToastNotifier::post(LocalNotification n)
{
    // Clicks come back as the launch argument: the pairing id and the action.
    auto args = [&](const QString &key) {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("payload"), n.payload);
        q.addQueryItem(QStringLiteral("action"), key);
        return xmlEscaped(q.toString(QUrl::FullyEncoded));
    };
    QString xml = QStringLiteral("<toast launch=\"%1\"><visual><binding template=\"ToastGeneric\"><text>%2</text><text>%3</text>"
                                 "</binding></visual><actions>")
                      .arg(args(QStringLiteral("default")), xmlEscaped(n.title), xmlEscaped(n.body));
    for (const NotificationAction &a : n.actions) {
        if (a.key != QLatin1String("default"))
            xml += QStringLiteral("<action content=\"%1\" arguments=\"%2\"/>").arg(xmlEscaped(a.label), args(a.key));
    }
    xml += QStringLiteral("</actions></toast>");
    try {
        XmlDocument doc;
        doc.LoadXml(winrt::hstring(reinterpret_cast<const wchar_t *>(xml.utf16()), uint32_t(xml.size())));
        ToastNotification toast(doc);
        QPointer<WindowsToastNotifier> self(this);
        const QString payload = n.payload;
        toast.Activated([self, payload](const ToastNotification &, const winrt::Windows::Foundation::IInspectable &arg) {
            QString action = QStringLiteral("default");
            if (auto activated = arg.try_as<ToastActivatedEventArgs>()) {
                const QUrlQuery q(QString::fromWCharArray(activated.Arguments().c_str()));
                action = q.queryItemValue(QStringLiteral("action"));
            }
            QMetaObject::invokeMethod(self.data(), [self, payload, action] {
                if (self)
                    Q_EMIT self->activated(payload, action);
            });
        });
        ToastNotificationManager::CreateToastNotifier(toastAppUserModelId).Show(toast);
    } catch (const winrt::hresult_error &e) {
        throw PlatformError(QString::fromWCharArray(e.message().c_str()));
    }
    co_return;
}

#endif  // Q_OS_WIN
