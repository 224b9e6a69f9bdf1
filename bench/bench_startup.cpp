// Start-up and footprint of Dunmarel against a minimal Qt Widgets window, side by side:
//   time from spawning the process to its first painted frame, and to the first frame that
//   shows its content (Dunmarel: the home screen past its spinner; the minimal window has no
//   more than its first frame), medians of runs that alternate the two programs;
//   peak resident memory after 30 s (Dunmarel on the demo shield screen);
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
    double contentMs = -1;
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
        else if (parts[0] == "content-frame")
            run.contentMs = double(parts[1].toLongLong() - t0) / 1e6;
        else if (parts[0] == "peak-rss-kb")
            run.peakRssKb = parts[1].toLongLong();
        else if (parts[0] == "cpu-share")
            run.cpuShare = parts[1].toDouble();
    }
    return run;
}

double median(QList<double> v)
{
    v.removeIf([](double x) { return x < 0; });  // runs that never got there
    std::sort(v.begin(), v.end());
    if (v.isEmpty())
        return -1;
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString list(const QList<double> &v)
{
    QStringList parts;
    for (double x : v)
        parts << QString::number(x, 'f', 1);
    return parts.join(QLatin1Char(' '));
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath();
    const QString minimal = QDir(dir).filePath(QStringLiteral("bench_probe_minimal"));
    const QString dunmarel = QDir(dir).filePath(QStringLiteral("bench_probe_app"));
    // Fewer than nine runs leave the median at the mercy of one slow start.
    const int rounds = std::max(9, argc > 1 ? QByteArray(argv[1]).toInt() : 11);
    const bool startOnly = argc > 2 && QByteArray(argv[2]) == "start";

    // One warm-up of each, so neither pays alone for cold file caches.
    runProbe(minimal, {}, 30000);
    runProbe(dunmarel, {}, 30000);

    QList<double> minFirst, appFirst, appContent, pairRatios;
    for (int i = 0; i < rounds; ++i) {
        const bool minimalFirst = i % 2 == 0;  // neither always runs right after the other
        Run m, d;
        if (minimalFirst) {
            m = runProbe(minimal, {}, 30000);
            d = runProbe(dunmarel, {}, 30000);
        } else {
            d = runProbe(dunmarel, {}, 30000);
            m = runProbe(minimal, {}, 30000);
        }
        minFirst << m.contentMs;
        appFirst << d.firstFrameMs;
        appContent << d.contentMs;
        if (m.contentMs > 0 && d.contentMs > 0)
            pairRatios << d.contentMs / m.contentMs;
    }
    const double mm = median(minFirst), mf = median(appFirst), mc = median(appContent);
    std::printf("runs (ms): minimal [%s]\n", qPrintable(list(minFirst)));
    std::printf("           Dunmarel first frame [%s]\n", qPrintable(list(appFirst)));
    std::printf("           Dunmarel home content [%s]\n", qPrintable(list(appContent)));
    std::printf("spawn to first frame, median of %d: minimal %.1f ms, Dunmarel %.1f ms, ratio %.2f\n", rounds, mm,
                mf, mf / mm);
    std::printf("spawn to home content, median of %d: Dunmarel %.1f ms, ratio to the minimal window %.2f\n", rounds,
                mc, mc / mm);
    // The ratio of each pair, taken side by side, follows the machine's drift better than the
    // ratio of two medians does.
    std::printf("spawn to home content, median of the %lld pairs' ratios: %.2f\n",
                static_cast<long long>(pairRatios.size()), median(pairRatios));
    if (startOnly)
        return 0;

    const Run holdA = runProbe(minimal, {QStringLiteral("hold")}, 60000);
    const Run holdB = runProbe(dunmarel, {QStringLiteral("hold")}, 60000);
    std::printf("peak RSS after 30 s: minimal %lld KiB, Dunmarel (demo shield screen) %lld KiB, ratio %.2f\n",
                holdA.peakRssKb, holdB.peakRssKb, double(holdB.peakRssKb) / double(holdA.peakRssKb));
    std::printf("idle CPU over 20 s: minimal %.2f %%, Dunmarel demo shield screen %.2f %% of one core\n",
                holdA.cpuShare * 100, holdB.cpuShare * 100);
    return 0;
}
