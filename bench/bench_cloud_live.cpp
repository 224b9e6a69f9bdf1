// A hosted account under attack, seen from its overview: a loopback server in a child process
// serves the account and streams live events at a fixed rate to the real cloud overview in a
// real window. Measures how often the live card repaints (overall and in the busiest second)
// and the program's CPU share of one core while the stream runs.
//
// Usage: bench_cloud_live [seconds [rate]]   (20 s at 50 events per second)
// Needs a display: xvfb-run -a build/bench/bench_cloud_live

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>

#include "cloud/cloud_session.h"
#include "https_server.h"
#include "platform/memory_store.h"
#include "store/shield_store.h"
#include "ui/cloud/cloud_screen.h"
#include "ui/cloud/live_card.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"

using namespace std::chrono_literals;

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(DUNMAREL_BENCH_DATA "/cloud/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(file.fileName()));
    return file.readAll();
}

// One second of the feed starts with a tick naming every project; the rest are attacks.
QByteArray eventBlock(int i, int rate, qint64 at)
{
    static const char *const apps[][2] = {{"boutique-lumen", "boutique-lumen.fr"},
                                          {"cabinet-vasseur", "cabinet-vasseur.fr"},
                                          {"api-ribot", "api.transports-ribot.fr"}};
    static const char *const countries[] = {"RU", "CN", "NL", "US", "BR", "VN"};
    static const char *const paths[] = {"/wp-login.php", "/xmlrpc.php", "/contact?q=' OR 1=1--", "/.env"};
    if (i % rate == 0) {
        QJsonObject tick{{"at", at}, {"requests", 160}, {"blocked", 12}};
        QJsonArray list;
        for (const auto &a : apps)
            list.append(QJsonObject{{"id", a[0]}, {"host", a[1]}, {"requests", 50}, {"skipped", i % 3}});
        tick.insert("apps", list);
        return "event: tick\ndata: " + QJsonDocument(tick).toJson(QJsonDocument::Compact) + "\n\n";
    }
    const auto &a = apps[i % 3];
    const QJsonObject attack{{"app", a[0]},
                             {"host", a[1]},
                             {"at", at},
                             {"ip", QStringLiteral("203.0.113.%1").arg(i % 250)},
                             {"path", paths[i % 4]},
                             {"rule", "bruteforce"},
                             {"code", "login-bruteforce"},
                             {"fr", "Force brute sur la connexion"},
                             {"en", "Login brute force"},
                             {"country", countries[i % 6]},
                             {"enforced", i % 5 != 0}};
    return "event: attack\ndata: " + QJsonDocument(attack).toJson(QJsonDocument::Compact) + "\n\n";
}

// The child: the account's routes, and one live feed at `rate` events per second for ever.
int serve(int portPipe, int rate)
{
    int argc = 1;
    char name[] = "bench_cloud_live_server";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QByteArray projects = fixture("projects.json"), me = fixture("me.json"), overview = fixture("overview.json");
    testnet::HttpsServer server([&](testnet::Exchange &ex) {
        const QByteArray path = ex.request().path();
        if (path == "/api/projects")
            return ex.json(200, projects);
        if (path == "/api/me")
            return ex.json(200, me);
        if (path == "/api/overview")
            return ex.json(200, overview);
        if (path != "/api/live")
            return ex.json(404, "{}");
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.chunk("event: hello\ndata: {\"account\":\"Atelier Brise\"}\n\n");
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        auto sent = std::make_shared<int>(0);
        auto *tick = new QTimer(&ex);
        tick->setTimerType(Qt::PreciseTimer);
        tick->setInterval(5);
        QObject::connect(tick, &QTimer::timeout, &ex, [&ex, clock, sent, rate] {
            const qint64 due = clock->elapsed() * rate / 1000 + 1;
            QByteArray out;
            for (; *sent < due; ++*sent)
                out += eventBlock(*sent, rate, QDateTime::currentSecsSinceEpoch());
            if (!out.isEmpty())
                ex.chunk(out);
        });
        tick->start();
    });
    const quint16 port = server.serverPort();
    if (write(portPipe, &port, sizeof port) != sizeof port)
        return 1;
    close(portPipe);
    return app.exec();
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 20;
    const int rate = argc > 2 ? std::max(1, atoi(argv[2])) : 50;

    (void)testnet::HttpsServer::certificate();  // made once, before the child takes a copy
    int fds[2];
    if (pipe(fds) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        return serve(fds[1], rate);
    }
    close(fds[1]);
    quint16 port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port)
        return 1;
    close(fds[0]);

    QApplication app(argc, argv);
    Ost::initThemeFixed(Ost::Brightness::Light);
    testnet::HttpsServer::trust();
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(port);
    const Shield pairing(base + QStringLiteral("#dev-3"), base, QStringLiteral("Atelier Brise"), QStringLiteral("acct-1"),
                         QStringLiteral("dev-3"), QStringLiteral("ctok-3"), QStringLiteral("cloud"));
    ShieldStore store(std::make_shared<MemoryStore>());

    QWidget window;
    window.resize(1280, 900);
    auto *col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    auto *stack = new QStackedWidget(&window);
    col->addWidget(stack);
    stack->addWidget(new QWidget);
    Navigator navigator(stack, &window);
    Messenger messenger(&window, &window);
    auto *screen = new CloudScreen(pairing, store, std::nullopt, std::make_shared<CloudSession>(pairing));
    navigator.push(screen);
    window.show();

    QElapsedTimer wall;
    wall.start();
    std::deque<qint64> refreshes;  // wall times of live card refreshes once the stream is open
    double cpuStart = 0;
    qint64 wallStart = -1;
    QMetaObject::Connection counting;
    // Start counting at the first row on the card, when the feed is in full flow.
    QTimer starter;
    starter.setInterval(20);
    QObject::connect(&starter, &QTimer::timeout, [&] {
        LiveCard *card = screen->liveCard();
        if (!card || card->tiles().isEmpty())
            return;
        starter.stop();
        wallStart = wall.elapsed();
        cpuStart = cpuSeconds();
        counting = QObject::connect(card, &LiveCard::refreshed, [&] { refreshes.push_back(wall.elapsed()); });
        QTimer::singleShot(seconds * 1000, qApp, [] { qApp->quit(); });
    });
    starter.start();
    QTimer::singleShot(seconds * 1000 + 20000, qApp, [] { qApp->quit(); });
    app.exec();
    const double cpuEnd = cpuSeconds();
    const qint64 wallEnd = wall.elapsed();
    QObject::disconnect(counting);
    const qint64 rows = screen->liveCard() ? qint64(screen->session()->board().rows().size()) : 0;
    delete screen;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);

    if (wallStart < 0) {
        std::printf("the live card never showed a row\n");
        return 1;
    }
    // The busiest second: most refreshes inside any window of 1000 ms.
    size_t busiest = 0;
    for (size_t i = 0, j = 0; i < refreshes.size(); ++i) {
        while (refreshes[i] - refreshes[j] >= 1000)
            ++j;
        busiest = std::max(busiest, i - j + 1);
    }
    const double span = double(wallEnd - wallStart) / 1000.0;
    std::printf("stream: %d events per second for %.1f s, %lld rows on the board\n", rate, span,
                static_cast<long long>(rows));
    std::printf("live card refreshes: %.1f per second on average, %zu in the busiest second\n",
                double(refreshes.size()) / span, busiest);
    std::printf("cpu of the program: %.1f %% of one core\n", 100.0 * (cpuEnd - cpuStart) / span);
    return busiest <= 10 ? 0 : 1;
}
