#include "host_windows.h"

#ifdef _WIN32

#include <windows.h>

#include <dwmapi.h>
#include <objbase.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <iostream>

#include "ui/app_main.h"

namespace {

constexpr DWORD kCloak = 13;  // DWMWA_CLOAK

void setCloaked(HWND window, bool cloaked)
{
    const BOOL value = cloaked ? TRUE : FALSE;
    DwmSetWindowAttribute(window, kCloak, &value, sizeof value);
}

// A top-level window stays cloaked (there for the system, not drawn on the screen) from the
// moment its native window exists until its first frame is painted: it never shows empty. The
// uncloaking waits for the turn after that paint, once the frame has been copied to the window.
class FirstFrameCloak final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::WinIdChange) {
            // Its first native window only: a window going away changes its id too.
            const WId id = widget->internalWinId();
            if (id && widget->isWindow() && !widget->isVisible() && !m_seen.contains(widget)) {
                m_seen.insert(widget);
                m_cloaked.insert(widget);
                setCloaked(reinterpret_cast<HWND>(id), true);
                connect(widget, &QObject::destroyed, this, [this, widget] {
                    m_seen.remove(widget);
                    m_cloaked.remove(widget);
                });
            }
        } else if (event->type() == QEvent::Paint) {
            QWidget *window = widget->window();
            if (m_cloaked.remove(window)) {
                QTimer::singleShot(0, window, [window = QPointer<QWidget>(window)] {
                    if (window && window->internalWinId())
                        setCloaked(reinterpret_cast<HWND>(window->internalWinId()), false);
                });
            }
        }
        return false;
    }

private:
    QSet<QWidget *> m_seen;
    QSet<QWidget *> m_cloaked;
};

// Runs as the application object comes up, before any window exists.
void installWindowSetUp() { qApp->installEventFilter(new FirstFrameCloak(qApp)); }

}  // namespace

int hostMain()
{
    // Started from a console, we write there; started by a debugger without one, we get our own.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent() && AllocConsole()) {
        std::FILE *ignored = nullptr;
        freopen_s(&ignored, "CONOUT$", "w", stdout);
        freopen_s(&ignored, "CONOUT$", "w", stderr);
        std::ios::sync_with_stdio();
    }
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qAddPreRoutine(installWindowSetUp);
    // The C runtime's own argument vector, untouched: handed exactly that, Qt reads the arguments
    // from the wide command line (UTF-16, so nothing outside the ANSI code page is lost) and the
    // logic gets them in order, the program path first.
    const int status = runApp(__argc, __argv);
    if (SUCCEEDED(com))
        CoUninitialize();
    return status;
}

#endif
