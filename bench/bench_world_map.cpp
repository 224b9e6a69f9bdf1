// The world map: parsing the demo map against QSvgRenderer loading the same file, one paint at
// 1280 pixels wide (the shaded map drawn from scratch, and a frame over the drawn map), a click's
// hit-test, and the CPU share of the demo shield screen on the map tab, idle and while pulses
// land.
//
// Usage: bench_world_map [seconds]   (10 seconds per CPU phase)
// Needs a display for the CPU phases (xvfb-run -a build/bench/bench_world_map); the offscreen
// platform also works.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSvgRenderer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "demo/demo.h"
#include "map/world_shapes.h"
#include "platform/memory_store.h"
#include "store/shield_store.h"
#include "ui/kit/theme.h"
#include "ui/shield/map_views.h"
#include "ui/shield/shield_screen.h"
#include "ui/shield/world_map.h"

using namespace std::chrono_literals;

namespace {

// Median of `rounds` runs of `work`, in milliseconds.
double medianMs(int rounds, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void spin(std::chrono::milliseconds time)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < time.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// CPU share of one core over `time` while the event loop runs (waiting, not spinning).
double cpuShare(std::chrono::milliseconds time)
{
    QEventLoop loop;
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
    return (cpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9) * 100;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    Ost::initThemeFixed(Ost::Brightness::Light);

    QFile file(QStringLiteral(":/assets/demo/world.svg"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no demo world map\n");
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const QString text = QString::fromUtf8(bytes);

    // ---- Parsing
    const double parse = medianMs(41, [&] { (void)WorldShapes::parse(text); });
    const double parseWithPaths = medianMs(41, [&] { (void)parseWorldMap(text); });
    const double svg = medianMs(41, [&] {
        QSvgRenderer renderer;
        renderer.load(bytes);
    });
    std::printf("parse demo map (%lld bytes): %.3f ms; with painter paths %.3f ms; QSvgRenderer::load %.3f ms; "
                "ratio %.2f\n",
                qlonglong(bytes.size()), parse, parseWithPaths, svg, parse / svg);

    // ---- Painting at 1280 wide
    const auto geometry = parseWorldMap(text);
    const double width = 1280;
    const QSize size(1280, int(std::ceil(width * geometry->height() / geometry->width())));
    CountryCounts counts;
    int i = 0;
    for (const WorldShapes::Country &c : geometry->shapes().countries())
        counts.insert(c.code, (i++ % 3) * 17);
    PulseList pulses;
    const QDateTime now = QDateTime::currentDateTime();
    for (const char *code : {"US", "FR", "DE", "CN", "BR", "RU", "IN", "NL"})
        pulses.append({QString::fromLatin1(code), true, now.addMSecs(-400)});
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    const double full = medianMs(61, [&] {
        image.fill(Qt::transparent);
        QPainter p(&image);
        WorldMap::paintMap(p, *geometry, counts, QStringLiteral("FR"), pulses, now, width);
    });
    QImage base(size, QImage::Format_ARGB32_Premultiplied);
    base.fill(Qt::transparent);
    {
        QPainter p(&base);
        WorldMap::paintBase(p, *geometry, counts, QStringLiteral("FR"), width);
    }
    const QPixmap basePixmap = QPixmap::fromImage(base);
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    const double frame = medianMs(201, [&] {
        QPainter p(&target);
        p.drawPixmap(0, 0, basePixmap);
        WorldMap::paintPulses(p, *geometry, pulses, now, width);
    });
    const double cpuBefore = cpuSeconds();
    const double alone = medianMs(61, [&] { (void)WorldMap::renderBase(*geometry, counts, QStringLiteral("FR"), width); });
    // Every thread's time: a large map is drawn in bands on several threads at once.
    const double aloneCpu = (cpuSeconds() - cpuBefore) * 1000 / 61;
    std::printf("renderBase alone %.3f ms (CPU of all threads %.3f ms on average)\n", alone, aloneCpu);
    QImage target2(size, QImage::Format_ARGB32_Premultiplied);
    const double widgetFirst = medianMs(61, [&] {
        const QPixmap drawn = QPixmap::fromImage(WorldMap::renderBase(*geometry, counts, QStringLiteral("FR"), width), Qt::NoFormatConversion);
        QPainter p(&target2);
        p.drawPixmap(0, 0, drawn);
        WorldMap::paintPulses(p, *geometry, pulses, now, width);
    });
    std::printf("paint at 1280 px: one painter over the whole map %.3f ms; the map's first paint (shaded map "
                "drawn, then pulses) %.3f ms; a later frame over the drawn map with 8 pulses %.3f ms\n",
                full, widgetFirst, frame);

    // ---- Hit-testing
    QRandomGenerator random(7);
    std::vector<QPointF> clicks;
    for (int k = 0; k < 2000; ++k)
        clicks.emplace_back(random.bounded(geometry->width()), random.bounded(geometry->height()));
    int hits = 0;
    const double allClicks = medianMs(11, [&] {
        for (const QPointF &c : clicks)
            hits += !geometry->hitTest(c).isEmpty();
    });
    const double franceAt = medianMs(2001, [&] {
        const WorldShapes::Country *fr = geometry->shapes().country(QStringLiteral("FR"));
        hits += !geometry->hitTest({fr->centre.x, fr->centre.y}).isEmpty();
    });
    std::printf("hit-test: %.4f ms per random click (2000 clicks, %d hits), %.4f ms on France's centre\n",
                allClicks / 2000, hits / 11, franceAt);

    // ---- CPU of the demo screen on the map tab
    ShieldStore store(std::make_shared<MemoryStore>());
    SessionRegistry sessions;
    ShieldScreen screen(sessions, demoShield(), store, 1);
    screen.resize(760, 820);
    screen.show();
    auto *tab = qobject_cast<MapTab *>(screen.currentView());
    QElapsedTimer ready;
    ready.start();
    while ((!tab || !tab->map()) && ready.elapsed() < 10000)
        spin(50ms);
    if (!tab || !tab->map()) {
        std::fprintf(stderr, "the map tab did not load\n");
        return 1;
    }
    spin(2000ms);  // the first frames and loads settle
    // Idle: no pulse alive (the demo stream's events and the 5-second loads still come).
    screen.pulses()->clear();
    const double idle = cpuShare(std::chrono::seconds(seconds));
    std::printf("map tab idle: %.2f %% of one core over %d s (frame timer %s)\n", idle, seconds,
                tab->map()->animating() ? "running" : "stopped");

    // Pulses landing all the time: a strong event every 400 ms, so a pulse is always alive.
    QTimer feed;
    int n = 0;
    static const char *const countries[] = {"DE", "FR", "US", "CN", "BR", "RU", "IN"};
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const std::shared_ptr<PulseList> list = screen.pulses();
        const QDateTime at = QDateTime::currentDateTime();
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [&](const Pulse &p) { return p.at.msecsTo(at) > 1700; }),
                    list->end());
        list->append({QString::fromLatin1(countries[n++ % 7]), n % 3 == 0, at});
        tab->map()->wake();
    });
    feed.start(400);
    const double busy = cpuShare(std::chrono::seconds(seconds));
    feed.stop();
    std::printf("map tab with pulses always alive: %.2f %% of one core over %d s\n", busy, seconds);
    return 0;
}
