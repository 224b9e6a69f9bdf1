/*
 * Reads the light/dark choice from the registry, and again whenever Windows announces a change.
 * The constructor takes the first value and then installs a native event filter, which calls
 * reread(). The filter holds a plain pointer to its owner, so the destructor takes it out of the
 * application first.
 */
#include "platform/color_scheme.h"

#ifdef Q_OS_WIN

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QSettings>

#include <windows.h>

namespace {
const QString personalizeKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
}

// Windows broadcasts WM_SETTINGCHANGE with "ImmersiveColorSet" when the app mode changes.
class WindowsColorScheme::Filter : public QAbstractNativeEventFilter {
public:
    explicit Filter(WindowsColorScheme *owner) : m_owner(owner) {}
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        // lParam can be null for this message, so it is tested before being read as text.
        if (msg->message == WM_SETTINGCHANGE && msg->lParam &&
            QString::fromWCharArray(reinterpret_cast<const wchar_t *>(msg->lParam)) == QLatin1String("ImmersiveColorSet"))
            m_owner->reread();
        // False lets the message travel on; this filter only listens.
        return false;
    }

private:
    WindowsColorScheme *m_owner;
};

WindowsColorScheme::WindowsColorScheme(QObject *parent) : ColorScheme(parent), m_filter(std::make_unique<Filter>(this))
{
    reread();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(m_filter.get());
}

WindowsColorScheme::~WindowsColorScheme()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_filter.get());
}

void WindowsColorScheme::reread()
{
    const QSettings settings(personalizeKey, QSettings::NativeFormat);
    const QVariant light = settings.value(QStringLiteral("AppsUseLightTheme"));
    // The validity test is needed because toInt() of a missing value is 0 too, which would read as
    // dark.
    setScheme(light.isValid() && light.toInt() == 0 ? Scheme::Dark : Scheme::Light);
}

#endif
