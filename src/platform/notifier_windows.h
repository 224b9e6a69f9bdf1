#pragma once

#include "platform/notifier.h"

#ifdef Q_OS_WIN

// Windows toasts. They need an application user model id, and a Start-menu shortcut that
// carries it and the activator's class id, for clicks to come back to the program. These
// values must never change from one release to the next.
inline constexpr wchar_t toastDisplayName[] = L"Dunmarel";
inline constexpr wchar_t toastAppUserModelId[] = L"app.dunmarel.Dunmarel";
// {6F4B1C2E-8D3A-4E57-9B21-3C5D7A9E0F14}
inline constexpr wchar_t toastActivatorClsid[] = L"{6F4B1C2E-8D3A-4E57-9B21-3C5D7A9E0F14}";

class WindowsToastNotifier : public LocalNotifier {
    Q_OBJECT
public:
    using LocalNotifier::LocalNotifier;
    QCoro::Task<void> init() override;
    QCoro::Task<void> post(LocalNotification notification) override;
    bool supportsActions() const override { return true; }
};

#endif
