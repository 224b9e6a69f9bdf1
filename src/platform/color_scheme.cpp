/*
 * Holds the compare, store and notify step that the backends share, and creates the process-wide
 * backend on the first call.
 */
#include "platform/color_scheme.h"

void ColorScheme::setScheme(Scheme scheme)
{
    if (scheme == m_scheme)
        return;
    // Stored before the signal, so a slot calling scheme() already sees the new value.
    m_scheme = scheme;
    Q_EMIT changed(scheme);
}

FixedColorScheme::FixedColorScheme(Scheme scheme, QObject *parent) : ColorScheme(parent) { setScheme(scheme); }

// The one place that picks the platform's backend.
ColorScheme *systemColorScheme()
{
    static ColorScheme *scheme = [] () -> ColorScheme * {
#if defined(Q_OS_WIN)
        return new WindowsColorScheme;
#elif defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
        return new PortalColorScheme;
#else
        return new FixedColorScheme;
#endif
    }();
    return scheme;
}
