#pragma once

#include "platform/notifier.h"

// Windows toasts. The program registers its application user model id under the user's classes
// (display name and the activator's class id) and carries the same id, so its toasts show and
// clicks on them come back while it runs. These values must never change from one release to
// the next.
inline constexpr wchar_t toastDisplayName[] = L"Dunmarel";
inline constexpr wchar_t toastAppUserModelId[] = L"app.dunmarel.Dunmarel";
inline constexpr wchar_t toastActivatorClsid[] = L"{6F4B1C2E-8D3A-4E57-9B21-3C5D7A9E0F14}";

// The toast's XML: the title and body, one button per action other than the body, and for each
// the launch arguments that come back when it is clicked.
QString toastXml(const LocalNotification &notification);

// What a click's launch arguments name: the pairing id and the action's key ("default" for
// the body). Arguments we did not write give an empty payload.
struct ToastClick {
    QString payload;
    QString action;
};
ToastClick toastClick(const QString &arguments);

#ifdef Q_OS_WIN

class WindowsToastNotifier : public LocalNotifier {
    Q_OBJECT
public:
    using LocalNotifier::LocalNotifier;
    // Registers the id and checks that this system has a toast notifier; throws PlatformError
    // naming the step that failed.
    QCoro::Task<void> init() override;
    QCoro::Task<void> post(LocalNotification notification) override;
    bool supportsActions() const override { return true; }
};

#endif
