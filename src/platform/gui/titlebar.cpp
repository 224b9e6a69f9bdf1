/*
 * Reads the user's light or dark app setting from the registry on each call and passes it to the
 * desktop window manager as a dark-mode flag; on other systems the function is empty.
 */
#include "platform/gui/titlebar.h"

#include <QWindow>

#ifdef Q_OS_WIN
#include <QSettings>
#include <dwmapi.h>
#include <windows.h>

void applyTitleBarTheme(QWindow *window)
{
    if (!window)
        return;
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (!light.isValid())
        return;  // no value: the title bar keeps the system default
    // The setting counts light, the attribute counts dark: a stored 0 gives TRUE, a stored 1 gives
    // FALSE.
    const BOOL dark = light.toInt() == 0 ? TRUE : FALSE;
    constexpr DWORD kImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), kImmersiveDarkMode, &dark, sizeof dark);
}
#else
void applyTitleBarTheme(QWindow *) {}
#endif
