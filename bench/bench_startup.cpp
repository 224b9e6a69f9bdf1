// Start-up and footprint of Dunmarel against a minimal Qt Widgets window, side by side:
//   time from process start to the first painted frame (median of alternating runs),
//   peak resident memory after 30 s (Dunmarel on the demo shield screen),
//   CPU share while that screen sits idle.
// Needs a display (run under xvfb-run) and, for realistic start-up, a session bus with an
// unlocked keyring (see bench/README.md).
#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <algorithm>
#include <cstdio>

#include "window_probe.h"

namespace {

struct Run {
    double firstFrameMs = -1;
    long long peakRssKb = -1;
    double cpuShare = -1;
};

Run runProbe(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 t0 = probe::monotonicNs();
    p.start(program, args);
    Run run;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        if (parts[0] == "first-frame")
            run.firstFrameMs = double(parts[1].toLongLong() - t0) / 1e6;
        else if (parts[0] == "peak-rss-kb")
            run.peakRssKb = parts[1].toLongLong();
        else if (parts[0] == "cpu-share")
            run.cpuShare = parts[1].toDouble();
    }
    return run;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath();
    const QString minimal = QDir(dir).filePath(QStringLiteral("bench_probe_minimal"));
    const QString dunmarel = QDir(dir).filePath(QStringLiteral("bench_probe_app"));
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;

    QList<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a << runProbe(minimal, {}, 30000).firstFrameMs;
        b << runProbe(dunmarel, {}, 30000).firstFrameMs;
    }
    const double ma = median(a), mb = median(b);
    std::printf("first frame, median of %d: minimal %.1f ms, Dunmarel %.1f ms, ratio %.2f\n", rounds, ma, mb,
                mb / ma);

    const Run holdA = runProbe(minimal, {QStringLiteral("hold")}, 60000);
    const Run holdB = runProbe(dunmarel, {QStringLiteral("hold")}, 60000);
    std::printf("peak RSS after 30 s: minimal %lld KiB, Dunmarel (demo shield screen) %lld KiB, ratio %.2f\n",
                holdA.peakRssKb, holdB.peakRssKb, double(holdB.peakRssKb) / double(holdA.peakRssKb));
    std::printf("idle CPU over 20 s: minimal %.2f %%, Dunmarel demo shield screen %.2f %% of one core\n",
                holdA.cpuShare * 100, holdB.cpuShare * 100);
    return 0;
}
