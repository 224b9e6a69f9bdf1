// A shield under heavy attack, seen from the live view: a loopback server in a child process
// streams a burst of events at a fixed rate to the real shield screen in a real window.
// Measures the program's CPU over the burst, the worst wait of a posted call and of an
// accessibility query made every 50 ms, whether the newest events are all held, and the
// resident memory before and after.
//
// Usage: bench_burst [events [rate [narrow]]]   (5000 events at 500 per second, wide layout)
// Needs a display: xvfb-run -a build/bench/bench_burst

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

#include "https_server.h"
#include "platform/memory_store.h"
#include "shield/shield_api.h"
#include "store/shield_store.h"
#include "ui/shield/shield_screen.h"

using namespace std::chrono_literals;

namespace {

// Two processes share the work: the parent forks before any Qt application exists, the child
// serves and sends its port back through a pipe, and the parent points a ShieldScreen at that
// port. Each event carries its index in its title, "n0", "n1" and so on, which lets the parent
// tell how far the burst has got. A prober thread only posts calls; these run on the window's
// thread, so the figures are written there without a lock. The loop must end and the prober be
// joined before the screen is deleted.
QByteArray eventLine(int i)
{
    static const char *const countries[] = {"DE", "FR", "US", "CN", "BR", "SN", "CI"};
    static const char *const severities[] = {"low", "medium", "high", "critical"};
    const QJsonObject e{{"time", "2025-03-01T10:12:13.123Z"},
                        {"kind", i % 9 == 0 ? "ban" : "signal"},
                        {"action", "block"},
                        {"title", QStringLiteral("n%1").arg(i)},
                        {"rule", "sqli-union"},
                        {"severity", severities[i % 4]},
                        {"actor", QStringLiteral("203.0.113.%1").arg(i % 250)},
                        {"ip", QStringLiteral("203.0.113.%1").arg(i % 250)},
                        {"country", countries[i % 7]},
                        {"path", "/api/login?user=admin"},
                        {"method", "POST"},
                        {"enforced", true},
                        {"detail", QString::fromUtf8("UNION SELECT (paramètre q)")}};
    return "data: " + QJsonDocument(e).toJson(QJsonDocument::Compact) + "\n";
}

// The child: one stream that stays quiet for `quiet`, sends `count` events at `rate` per second,
// then stays open. Everything else is a 404.
int serve(int portPipe, int count, int rate, std::chrono::milliseconds quiet)
{
    // QCoreApplication keeps references to argc and argv, so these locals have to live as long as
    // app does.
    int argc = 1;
    char name[] = "bench_burst_server";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    testnet::HttpsServer server([&](testnet::Exchange &ex) {
        if (ex.request().path() == "/api/events") {
            // The history is empty, so the events this server gives the screen are the streamed
            // ones.
            ex.json(200, "[]");
            return;
        }
        if (ex.request().path() != "/api/stream") {
            ex.json(404, "{\"error\":\"introuvable\"}");
            return;
        }
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.after(quiet, [&ex, count, rate] {
            // The clock and counter are shared pointers because the timer's slot outlives this
            // lambda. Each stream request gets its own pair and so starts again at n0. The timer
            // is a child of the exchange and goes away with it.
            auto clock = std::make_shared<QElapsedTimer>();
            clock->start();
            auto sent = std::make_shared<int>(0);
            auto *tick = new QTimer(&ex);
            tick->setTimerType(Qt::PreciseTimer);
            tick->setInterval(4);
            QObject::connect(tick, &QTimer::timeout, &ex, [&ex, tick, clock, sent, count, rate] {
                // The number due comes from elapsed time, not from counting ticks, so a late tick
                // catches up. At 500 per second, 4 ms gives 4 * 500 / 1000 + 1 = 3 events and 100
                // ms gives 51; the + 1 lets the first tick send n0 at any rate.
                const int due = std::min<qint64>(count, clock->elapsed() * rate / 1000 + 1);
                QByteArray out;
                for (; *sent < due; ++*sent)
                    out += eventLine(*sent);
                if (!out.isEmpty())
                    ex.chunk(out);
                // Only the timer stops. The response stays open and the child keeps running until
                // the parent sends SIGTERM.
                if (*sent >= count)
                    tick->stop();
            });
            tick->start();
        });
    });
    const quint16 port = server.serverPort();
    // The port crosses as raw bytes, which is enough between two processes of the same program.
    // The parent blocks in its read until this write.
    if (write(portPipe, &port, sizeof port) != sizeof port)
        return 1;
    close(portPipe);
    return app.exec();
}

// User plus system time of all threads of this process, so the prober and the accessibility walks
// count too. The server's work does not, as it runs in the child.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The second field of statm is the resident size in pages: 25600 pages of 4096 bytes make 100 MiB.
// The result is 0 when the file can't be opened or parsed.
double rssMiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Walks the accessible tree under `root` the way a screen reader's first query does.
int walk(QAccessibleInterface *node, int depth)
{
    // A null child counts as nothing, and the depth limit bounds the recursion to 13 levels, the
    // root being level 0.
    if (!node || depth > 12)
        return 0;
    int n = 1;
    (void)node->text(QAccessible::Name);
    for (int i = 0; i < node->childCount(); ++i)
        n += walk(node->child(i), depth + 1);
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is no number, and the clamp makes that 1. The rate needs the
    // clamp as well because the time limit divides by it.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    const int rate = argc > 2 ? std::max(1, atoi(argv[2])) : 500;
    const auto quiet = 3000ms;  // the window settles before the burst

    (void)testnet::HttpsServer::certificate();  // made once, before the child takes a copy
    int fds[2];
    if (pipe(fds) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        return serve(fds[1], count, rate, quiet);
    }
    // With the parent's copy of the write end closed, the read below returns 0 instead of blocking
    // for ever if the child ends before sending its port.
    close(fds[1]);
    quint16 port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port)
        return 1;
    close(fds[0]);

    QApplication app(argc, argv);
    testnet::HttpsServer::trust();
    // Turns accessibility on without a screen reader attached, so the updates Qt sends for one are
    // part of the measured cost.
    QAccessible::setActive(true);
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(port);
    const Shield shield(base + QStringLiteral("#dev1"), base, QStringLiteral("Boutique"), QStringLiteral("inst"),
                        QStringLiteral("dev1"), QStringLiteral("k"));
    ShieldStore store(std::make_shared<MemoryStore>());
    ShieldScreenTiming timing;
    auto *screen = new ShieldScreen(shield, store, 3, std::make_shared<ShieldApi>(shield.url(), shield.key()), timing);
    const bool narrow = argc > 3 && QByteArray(argv[3]) == "narrow";
    screen->resize(narrow ? 700 : 1200, 800);  // the live tab, or the wide layout's live item
    screen->show();

    const QString last = QStringLiteral("n%1").arg(count - 1);
    // Memory is in MiB, CPU in seconds, the wall and worst figures in milliseconds. The idle pair
    // covers probes that ran before the screen held an event. An rssMiddle of 0 also means "not
    // taken yet".
    struct Figures {
        double rssBefore = 0, rssMiddle = 0, rssAfter = 0;
        double cpuStart = 0, cpuEnd = 0;
        qint64 wallStart = 0, wallEnd = 0;
        qint64 worstPost = 0, worstA11y = 0, worstPostIdle = 0, worstA11yIdle = 0;
        bool started = false, done = false;
    } fig;
    QElapsedTimer wall;
    wall.start();

    // A thread posts a probe every 50 ms; the probe measures how long it waited in the queue and
    // how long an accessibility walk of the window takes.
    std::atomic<bool> stop{false};
    QThread *prober = QThread::create([&] {
        while (!stop) {
            QThread::msleep(50);
            const qint64 posted = wall.nsecsElapsed();
            // The screen lives on another thread, so the call is queued to its event loop. Posting
            // doesn't wait for the previous probe: during a stall several pile up, and the oldest
            // shows the longest wait.
            QMetaObject::invokeMethod(screen, [&, posted] {
                const qint64 waited = (wall.nsecsElapsed() - posted) / 1000000;
                QElapsedTimer q;
                q.start();
                walk(QAccessible::queryAccessibleInterface(screen), 0);
                // A query from outside would also wait for the event loop, so the wait is added:
                // 12 ms in the queue and 3 ms of walking count as 15.
                const qint64 a11y = waited + q.elapsed();
                const bool held = !screen->events().isEmpty();
                // The burst starts at the first probe that finds an event, and that probe's own
                // wait already counts as burst, not rest.
                if (held && !fig.started) {
                    fig.started = true;
                    fig.cpuStart = cpuSeconds();
                    fig.wallStart = wall.elapsed();
                    fig.rssBefore = rssMiB();
                }
                if (!fig.started) {
                    fig.worstPostIdle = std::max(fig.worstPostIdle, waited);
                    fig.worstA11yIdle = std::max(fig.worstA11yIdle, a11y);
                } else if (!fig.done) {
                    fig.worstPost = std::max(fig.worstPost, waited);
                    fig.worstA11y = std::max(fig.worstA11y, a11y);
                    const QString newest = screen->events().first().title();
                    // Many events can arrive between two probes, so the test is "at least half"
                    // rather than an exact title. mid(1) drops the "n": with 5000 events, "n2500"
                    // is the first title that passes.
                    if (fig.rssMiddle == 0 && newest.mid(1).toInt() >= count / 2)
                        fig.rssMiddle = rssMiB();
                    // Nothing follows the last event, so it is still in front when the next probe
                    // looks.
                    if (newest == last) {
                        fig.done = true;
                        fig.cpuEnd = cpuSeconds();
                        fig.wallEnd = wall.elapsed();
                        QTimer::singleShot(1000, qApp, [&] {
                            fig.rssAfter = rssMiB();
                            qApp->quit();
                        });
                    }
                }
            });
        }
    });
    prober->start();
    // Quiet time, three times the ideal length of the burst, and ten seconds' margin: by default
    // 3000 + 30000 + 10000 = 43000 ms.
    const qint64 limit = quiet.count() + qint64(count) * 1000 / rate * 3 + 10000;
    QTimer::singleShot(limit, qApp, [] { qApp->quit(); });
    app.exec();
    stop = true;
    // The prober's calls capture the screen and locals of this function, so it is joined first.
    // Calls still queued are dropped when the screen is deleted.
    prober->wait();
    delete prober;

    // The list runs from newest to oldest and holds 300 events, or all of them in a shorter run.
    // For 5000 events, index 0 must be n4999 and index 299 must be n4700.
    bool newestHeld = screen->events().size() == 300 || screen->events().size() == count;
    for (int i = 0; newestHeld && i < screen->events().size(); ++i)
        newestHeld = screen->events()[i].title() == QStringLiteral("n%1").arg(count - 1 - i);
    delete screen;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);

    if (!fig.done) {
        std::printf("the burst did not arrive within %lld ms\n", static_cast<long long>(limit));
        return 1;
    }
    const double seconds = double(fig.wallEnd - fig.wallStart) / 1000.0;
    std::printf("burst: %d events at %d/s, seen over %.2f s\n", count, rate, seconds);
    // CPU time over wall time: 2 s of CPU in a 10 s burst prints 20 %. Several busy threads can
    // push it above 100.
    std::printf("cpu of the program during the burst: %.1f %% of one core\n",
                100.0 * (fig.cpuEnd - fig.cpuStart) / seconds);
    std::printf("worst wait of a posted call: %lld ms during the burst (%lld ms at rest)\n",
                static_cast<long long>(fig.worstPost), static_cast<long long>(fig.worstPostIdle));
    std::printf("worst accessibility query: %lld ms during the burst (%lld ms at rest)\n",
                static_cast<long long>(fig.worstA11y), static_cast<long long>(fig.worstA11yIdle));
    std::printf("newest %lld events held in order: %s\n", static_cast<long long>(std::min(count, 300)),
                newestHeld ? "yes" : "NO");
    std::printf("resident memory: %.1f MiB at the first event, %.1f MiB half-way, %.1f MiB after\n",
                fig.rssBefore, fig.rssMiddle, fig.rssAfter);
    return newestHeld ? 0 : 1;
}
