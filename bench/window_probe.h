#pragma once
// Measurement hook shared by the start-up probes: installed as soon as the application object
// exists, it reports the first painted frame and the first frame that shows the window's
// content (CLOCK_MONOTONIC, comparable with the driver's clock) and, in "hold" mode, the peak
// resident memory and CPU share after a quiet period.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/resource.h>

namespace probe {

inline qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline qint64 cpuNs()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (qint64(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000000000 +
           (qint64(ru.ru_utime.tv_usec) + ru.ru_stime.tv_usec) * 1000;
}

inline qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// What to do once the content is out; set by the probe's main before the app starts.
inline std::function<void()> &onFirstFrame()
{
    static std::function<void()> action;
    return action;
}

// True once the window holds its real content (for Dunmarel: the home screen past its
// spinner). Unset means the first frame is the content.
inline std::function<bool()> &contentReady()
{
    static std::function<bool()> ready;
    return ready;
}

class FirstFrame : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_content || event->type() != QEvent::Paint || !watched->isWidgetType() ||
            !static_cast<QWidget *>(watched)->window()->isVisible())
            return false;
        if (!m_first) {
            m_first = true;
            report("first-frame");
        }
        if (!contentReady() || contentReady()()) {
            m_content = true;
            report("content-frame", true);
        }
        return false;
    }

private:
    static void report(const char *what, bool last = false)
    {
        // The backing store is flushed before control returns to the event loop.
        QTimer::singleShot(0, qApp, [what, last] {
            std::printf("%s %lld\n", what, static_cast<long long>(monotonicNs()));
            std::fflush(stdout);
            if (!last)
                return;
            if (onFirstFrame())
                onFirstFrame()();
            else
                QCoreApplication::exit(0);
        });
    }

    bool m_first = false;
    bool m_content = false;
};

inline void install() { qApp->installEventFilter(new FirstFrame); }

// After the first frame: wait `settleMs`, measure CPU over `measureMs`, report, exit.
inline void holdThenReport(int settleMs, int measureMs)
{
    QTimer::singleShot(settleMs, qApp, [measureMs] {
        const qint64 cpu0 = cpuNs(), wall0 = monotonicNs();
        QTimer::singleShot(measureMs, qApp, [cpu0, wall0] {
            const double share = double(cpuNs() - cpu0) / double(monotonicNs() - wall0);
            std::printf("peak-rss-kb %lld\ncpu-share %.5f\n", static_cast<long long>(peakRssKb()), share);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
}

}  // namespace probe
