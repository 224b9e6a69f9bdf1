// The desktop watchers at scale: N paired shields served by one loopback HTTPS server process
// (one listening address per shield, 127.0.x.y, so that a network manager is not held to
// HTTP/1.1's six connections per host), each with its event stream open. Its
// servers keep connections alive, as real shields do, and count them. The server process also
// owns org.freedesktop.Notifications on a private session bus.
// Measures, in this process: the first full sync (polls of every shield, streams started),
// the time until every stream is open, a warm sync a minute later and its CPU, the CPU share
// over the minute from its start and while the streams are quiet, and resident memory (at the
// end of that minute, and peak). The server process measures the
// time from writing an event on a stream to receiving the Notify call it causes, and counts
// the TCP connections of each pairing: at rest, while a sync polls, and with a screen's session
// open on one pairing beside its watcher.
//
// Usage: bench_watch [pairings [idle seconds [alerts]]]   (1000 pairings, 30 s (≤ 50), 20 alerts)
//        bench_watch sweep                              (10, 100 and 1000, one process each)

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "alerts/desktop_watch.h"
#include "alerts/notifications.h"
#include "alerts/seal.h"
#include "https_server.h"
#include "platform/memory_store.h"
#include "platform/notifier_freedesktop.h"
#include "scripted_notifications.h"
#include "shield/shield_session.h"
#include "store/shield_store.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // one clock for both processes
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// VmRSS or VmHWM from /proc/self/status, in MiB.
double statusMiB(const char *field)
{
    double kb = 0;
    if (FILE *f = fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t len = strlen(field);
        while (fgets(line, sizeof line, f)) {
            if (strncmp(line, field, len) == 0) {
                kb = atof(line + len + 1);
                break;
            }
        }
        fclose(f);
    }
    return kb / 1024.0;
}

QHostAddress addressOf(int i) { return QHostAddress(u"127.0.%1.%2"_s.arg(1 + i / 250).arg(1 + i % 250)); }

void raiseFileLimit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

bool readFull(int fd, void *buffer, size_t size)
{
    auto *p = static_cast<char *>(buffer);
    while (size > 0) {
        const ssize_t got = read(fd, p, size);
        if (got <= 0)
            return false;
        p += got;
        size -= size_t(got);
    }
    return true;
}

void writeFull(int fd, const void *buffer, size_t size)
{
    auto *p = static_cast<const char *>(buffer);
    while (size > 0) {
        const ssize_t put = write(fd, p, size);
        if (put <= 0)
            return;
        p += put;
        size -= size_t(put);
    }
}

// Records when each Notify arrives.
class TimedNotifications : public ScriptedNotificationServer {
public:
    std::function<void(const QString &summary, double atMs)> onNotify;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const bool handled = ScriptedNotificationServer::handleMessage(message, connection);
        if (message.member() == u"Notify"_s && onNotify)
            onNotify(message.arguments().value(3).toString(), monotonicMs());
        return handled;
    }
};

QByteArray blockLine(const QString &ip)
{
    const QJsonObject e{{u"kind"_s, u"decision"_s}, {u"action"_s, u"block"_s}, {u"ip"_s, ip},
                        {u"country"_s, u"FR"_s}, {u"severity"_s, u"high"_s}, {u"enforced"_s, true},
                        {u"rule"_s, u"sqli-union"_s}, {u"path"_s, u"/login"_s}};
    return "data: " + QJsonDocument(e).toJson(QJsonDocument::Compact) + "\n";
}

// The server process: N shields, the notification server, and a small command channel.
int serve(int n, int commands, int answers)
{
    int argc = 1;
    char name[] = "bench_watch_server";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QProcess daemon;
    daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    const QByteArray address = daemon.readLine().trimmed();
    TimedNotifications notifications;
    if (!notifications.start(QDBusConnection::connectToBus(QString::fromUtf8(address), u"server"_s))) {
        std::fprintf(stderr, "cannot own the notification service\n");
        return 1;
    }

    QList<QList<QPointer<testnet::Exchange>>> streams(n);
    std::vector<std::unique_ptr<testnet::HttpsServer>> servers;
    servers.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        servers.push_back(std::make_unique<testnet::HttpsServer>(
            [i, &streams](testnet::Exchange &ex) {
                const QByteArray path = ex.request().path();
                if (path == "/api/stream") {
                    ex.begin(200, {{"Content-Type", "text/event-stream"}});
                    streams[i] << &ex;
                    // A comment line every 20 s, as servers keep quiet streams alive.
                    auto *beat = new QTimer(&ex);
                    QObject::connect(beat, &QTimer::timeout, &ex, [&ex] { ex.chunk(": keep-alive\n"); });
                    beat->start(20000);
                } else if (path == "/api/me") {
                    ex.json(200, R"({"device":{"prefs":{"block":true,"ban":true,"money":true}}})");
                } else if (path == "/api/approvals") {
                    ex.json(200, R"({"enabled":true,"items":[]})");
                } else if (path == "/api/incidents") {
                    ex.json(200, R"({"enabled":true,"incidents":[]})");
                } else if (path == "/api/events" || path == "/api/actors" || path == "/api/bans"
                           || path == "/api/internal") {
                    ex.json(200, "[]");  // what a screen loads besides
                } else if (path == "/api/overview" || path == "/api/geo") {
                    ex.json(200, "{}");
                } else {
                    ex.json(404, R"({"error":"introuvable"})");
                }
            },
            addressOf(i)));
        servers.back()->setKeepAlive(true);
    }
    for (const auto &s : servers) {
        const quint16 port = s->serverPort();
        writeFull(answers, &port, sizeof port);
    }
    // The issuer of every server's certificate, made here: the other process trusts it.
    const QByteArray issuer = testnet::HttpsServer::certificate().toPem();
    const quint32 issuerLen = quint32(issuer.size());
    writeFull(answers, &issuerLen, sizeof issuerLen);
    writeFull(answers, issuer.constData(), issuerLen);
    const quint32 len = quint32(address.size());
    writeFull(answers, &len, sizeof len);
    writeFull(answers, address.constData(), len);

    // Alerts: the time each event was written, by the address it names.
    QHash<QString, double> sent;
    QList<double> latencies;
    int expected = 0;
    auto report = [&] {
        std::sort(latencies.begin(), latencies.end());
        const double median = latencies.isEmpty() ? -1 : latencies.at(latencies.size() / 2);
        const double worst = latencies.isEmpty() ? -1 : latencies.last();
        std::printf("  alerts at the notification server: %lld of %d, event to Notify median %.1f ms, max %.1f ms\n",
                    qlonglong(latencies.size()), expected, median, worst);
        std::fflush(stdout);
        const char done = 'd';
        writeFull(answers, &done, 1);
    };
    notifications.onNotify = [&](const QString &summary, double at) {
        for (auto it = sent.begin(); it != sent.end(); ++it) {
            if (summary.contains(it.key() + u' ')) {
                latencies << at - it.value();
                sent.erase(it);
                break;
            }
        }
        if (latencies.size() == expected)
            report();
    };

    QSocketNotifier commandNotifier(commands, QSocketNotifier::Read);
    QObject::connect(&commandNotifier, &QSocketNotifier::activated, &app, [&] {
        char c = 0;
        if (read(commands, &c, 1) != 1 || c == 'q') {
            QCoreApplication::quit();
            return;
        }
        if (c == 'c') {
            quint32 open = 0;
            for (const auto &list : streams)
                for (const auto &s : list)
                    open += (s && s->connected()) ? 1 : 0;
            writeFull(answers, &open, sizeof open);
        } else if (c == 'n') {
            // Connections: open now in all, most open now at one pairing, the peaks since the
            // last 'n' in all and at one pairing, and pairing 0's open and peak; peaks restart.
            quint32 figures[6] = {};
            for (const auto &s : servers) {
                figures[0] += quint32(s->openConnections());
                figures[1] = std::max(figures[1], quint32(s->openConnections()));
                figures[2] += quint32(s->peakConnections());
                figures[3] = std::max(figures[3], quint32(s->peakConnections()));
            }
            figures[4] = quint32(servers.front()->openConnections());
            figures[5] = quint32(servers.front()->peakConnections());
            for (const auto &s : servers)
                s->resetPeak();
            writeFull(answers, figures, sizeof figures);
        } else if (c == 'g') {
            quint32 count = 0;
            readFull(commands, &count, sizeof count);
            expected = int(count);
            // One event every 250 ms, each on another shield, each from another address.
            for (int j = 0; j < expected; ++j) {
                QTimer::singleShot(250 * j, &app, [&, j] {
                    const int target = int((qint64(j) * 7919 + 13) % n);
                    const QString ip = u"198.18.%1.%2"_s.arg(j / 250).arg(1 + j % 250);
                    // The newest stream: an older one may be one the client gave up.
                    const auto &list = streams[target];
                    for (auto it = list.rbegin(); it != list.rend(); ++it) {
                        if (*it && (*it)->connected()) {
                            sent.insert(ip, monotonicMs());
                            (*it)->chunk(blockLine(ip));
                            break;
                        }
                    }
                });
            }
            QTimer::singleShot(250 * expected + 5000, &app, [&] {
                if (latencies.size() < expected)
                    report();
            });
        }
    });
    const int status = app.exec();
    daemon.terminate();
    daemon.waitForFinished(3000);
    return status;
}

// Runs the event loop until `task` ends.
void runUntilDone(QCoro::Task<void> task)
{
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<void> t, bool &finished, QEventLoop &l) -> QCoro::Task<void> {
        co_await std::move(t);
        finished = true;
        l.quit();
    }(std::move(task), done, loop);
    if (!done)
        loop.exec();
}

// Runs the event loop for `ms`.
void idle(std::chrono::milliseconds ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int runOne(int n, int idleSeconds, int alerts)
{
    raiseFileLimit();
    QList<QHostAddress> addresses;
    for (int i = 0; i < n; ++i)
        addresses << addressOf(i);

    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return 1;
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        _exit(serve(n, toChild[0], fromChild[1]));
    }
    close(toChild[0]);
    close(fromChild[1]);
    const int commands = toChild[1];
    const int answers = fromChild[0];

    QList<quint16> ports;
    for (int i = 0; i < n; ++i) {
        quint16 port = 0;
        if (!readFull(answers, &port, sizeof port))
            return 1;
        ports << port;
    }
    quint32 len = 0;
    readFull(answers, &len, sizeof len);
    QByteArray issuerPem(int(len), '\0');
    readFull(answers, issuerPem.data(), len);
    readFull(answers, &len, sizeof len);
    QByteArray bus(int(len), '\0');
    readFull(answers, bus.data(), len);

    int argc = 1;
    char name[] = "bench_watch";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        // Only the servers' issuer, as on-demand system roots would cost no more: the test
        // helper's trust() loads every system root into each TLS context. Read only now: TLS
        // set up before the application object exists wires its clean-up to no object.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates({QSslCertificate(issuerPem, QSsl::Pem)});
        QSslConfiguration::setDefaultConfiguration(config);
    }
    const double rssStart = statusMiB("VmRSS:");

    auto memory = std::make_shared<MemoryStore>();
    ShieldStore store(memory);
    QList<Shield> shields;
    {
        // Written at once: adding one by one rewrites the whole list each time.
        for (int i = 0; i < n; ++i) {
            const QString base = u"https://%1:%2"_s.arg(addresses.at(i).toString()).arg(ports.at(i));
            shields << Shield(base + u"#dev"_s, base, u"Bouclier %1"_s.arg(i), {}, u"dev"_s, u"key-%1"_s.arg(i));
        }
        runUntilDone([](ShieldStore &s, QList<Shield> all) -> QCoro::Task<void> {
            for (const Shield &shield : all)
                co_await s.add(shield, seal::generate());
        }(store, shields));
    }

    PushPlatform platform;
    platform.notifier = std::make_unique<FreedesktopNotifier>(QDBusConnection::connectToBus(QString::fromUtf8(bus), u"client"_s));
    platform.foreground = [] { return false; };
    DesktopWatchOptions options;
    options.syncPeriod = 1h;  // the syncs are run and measured here
    SessionRegistry sessions;
    platform.watch = [options, &sessions](ShieldStore &s, AlertSink sink) -> std::unique_ptr<AlertWatch> {
        return std::make_unique<DesktopWatch>(s, sessions, std::move(sink), options);
    };
    Push push(std::move(platform));

    QElapsedTimer clock;
    clock.start();
    double cpu0 = cpuSeconds();
    runUntilDone(push.init(store, {}, {}));
    const double firstSync = double(clock.elapsed()) / 1000.0;
    const double firstSyncCpu = cpuSeconds() - cpu0;

    quint32 open = 0;
    while (clock.elapsed() < 120000) {
        const char c = 'c';
        writeFull(commands, &c, 1);
        readFull(answers, &open, sizeof open);
        if (int(open) >= n)
            break;
        idle(100ms);
    }
    const double allOpen = double(clock.elapsed()) / 1000.0;

    const auto connectionFigures = [&] {
        const char c = 'n';
        writeFull(commands, &c, 1);
        std::array<quint32, 6> figures{};
        readFull(answers, figures.data(), sizeof figures);
        return figures;
    };

    // The syncs keep the watcher's own rhythm: the warm one a minute after the first ended, and
    // the minute after it is what it costs.
    auto *watch = static_cast<DesktopWatch *>(push.watch());
    // From `from`, idle until `before` ahead of the minute's end.
    const auto untilMinute = [&](const QElapsedTimer &from, qint64 startMs, std::chrono::seconds before) {
        const qint64 left = startMs + 60000 - std::chrono::milliseconds(before).count() - from.elapsed();
        if (left > 0)
            idle(std::chrono::milliseconds(left));
    };
    const qint64 firstEnd = qint64(firstSync * 1000.0);
    untilMinute(clock, firstEnd, std::chrono::seconds(idleSeconds));
    cpu0 = cpuSeconds();
    QElapsedTimer quiet;
    quiet.start();
    untilMinute(clock, firstEnd, 0s);
    const double idleShare = (cpuSeconds() - cpu0) / (double(quiet.elapsed()) / 1000.0) * 100.0;

    connectionFigures();  // peaks from here on
    QElapsedTimer minute;
    minute.start();
    clock.restart();
    const double minuteCpu0 = cpuSeconds();
    runUntilDone(watch->sync());
    const double warmSync = double(clock.elapsed()) / 1000.0;
    const double warmSyncCpu = cpuSeconds() - minuteCpu0;
    const auto duringSync = connectionFigures();
    untilMinute(minute, 0, 0s);
    const double minuteShare = (cpuSeconds() - minuteCpu0) / (double(minute.elapsed()) / 1000.0) * 100.0;
    const auto atRest = connectionFigures();
    const double rssIdle = statusMiB("VmRSS:");
    malloc_trim(0);  // what of it is freed memory the allocator kept
    const double rssTrimmed = statusMiB("VmRSS:");

    std::printf("%d pairings: first sync %.2f s (CPU %.2f s), all %u streams open after %.2f s; warm sync a minute "
                "later %.2f s (CPU %.2f s), %.2f %% of a core over the minute from its start\n",
                n, firstSync, firstSyncCpu, open, allOpen, warmSync, warmSyncCpu, minuteShare);
    std::printf("  idle with the streams quiet: %.2f %% of a core over %d s; resident %.1f MiB at start, %.1f MiB "
                "watching (%.1f MiB once the allocator returns what is free)\n",
                idleShare, idleSeconds, rssStart, rssIdle, rssTrimmed);
    std::printf("  TCP connections per pairing: %.2f at rest (at most %u at one), during the warm sync at most %u "
                "at one (%.2f on average at their peaks)\n",
                double(atRest[0]) / n, atRest[1], duringSync[3], double(duringSync[2]) / n);
    std::fflush(stdout);

    // Alerts from the server's streams to the notification server.
    const char go = 'g';
    const quint32 count = quint32(alerts);
    writeFull(commands, &go, 1);
    writeFull(commands, &count, sizeof count);
    QSocketNotifier doneNotifier(answers, QSocketNotifier::Read);
    QEventLoop wait;
    QObject::connect(&doneNotifier, &QSocketNotifier::activated, &wait, [&] {
        char c = 0;
        if (read(answers, &c, 1) == 1)
            wait.quit();
    });
    QTimer::singleShot(250 * alerts + 15000, &wait, &QEventLoop::quit);
    wait.exec();
    std::printf("  peak resident memory of the watching process: %.1f MiB\n", statusMiB("VmHWM:"));
    std::fflush(stdout);

    // A shield screen open on the first pairing beside its watcher: its own session, as the
    // screen makes it, and two views loading at once every 5 seconds.
    {
        ShieldSession screen(shields.first());
        screen.start();
        std::array<quint32, 6> rest{}, loading{};
        for (int round = 0; round < 3; ++round) {
            connectionFigures();
            runUntilDone([](ShieldSession &s) -> QCoro::Task<void> {
                auto summary = s.summary();
                auto actors = s.actorsAndBans();
                try {
                    co_await std::move(summary);
                } catch (...) {
                }
                try {
                    co_await std::move(actors);
                } catch (...) {
                }
            }(screen));
            idle(4900ms);
            loading = connectionFigures();  // the peak covers the loads
            rest = loading;                 // open now: just before the next round
        }
        std::printf("  with a shield screen open on one pairing: %u TCP connections at rest, %u while its views "
                    "load\n",
                    rest[4], loading[5]);
        std::fflush(stdout);
    }

    push.stopWatch();
    const char quit = 'q';
    writeFull(commands, &quit, 1);
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "sweep") == 0) {
        for (const char *n : {"10", "100", "1000"}) {
            const pid_t pid = fork();
            if (pid == 0) {
                execl("/proc/self/exe", argv[0], n, static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(pid, &status, 0);
        }
        return 0;
    }
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int idleSeconds = argc > 2 ? std::clamp(atoi(argv[2]), 1, 50) : 30;
    const int alerts = argc > 3 ? std::max(1, atoi(argv[3])) : 20;
    if (n > 250 * 250) {
        std::fprintf(stderr, "at most %d pairings\n", 250 * 250);
        return 2;
    }
    return runOne(n, idleSeconds, alerts);
}
