// Reading a pairing code from a screenshot: time and peak memory for a 1920 x 1080 and a
// 7680 x 6400 one, each with a small code in it, with none (every pass runs), from the picture in
// memory (clipboard, drop) and from a PNG file (the portal's capture, an image file).
//   bench_qr [runs]        (default 7; the median is printed)
// Each case runs in a child process of its own, so its peak resident memory is its own: the
// picture's pixels, then what reading adds to them.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "ui/home/qr_images.h"

namespace {

const QString kCode = QStringLiteral(
    "{\"v\":1,\"u\":\"https://shield.example.test\",\"c\":\"0123456789abcdefghijklmnopqrstuv\",\"n\":\"Boutique\"}");

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// The high-water mark of this process's resident memory (unlike getrusage's, not carried over
// from the parent across exec).
long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A desktop of `size`: windows, lines of text, and (when `withCode`) a code at 4 px a module
// (its side about 220 px) near the lower right, as a dashboard in a browser shows it.
QImage screenshot(QSize size, bool withCode)
{
    QImage shot(size, QImage::Format_RGB32);
    shot.fill(QColor(0x2b, 0x2d, 0x31));
    {
        QPainter p(&shot);
        p.fillRect(QRect(QPoint(40, 40), size - QSize(80, 80)), QColor(0xf4, 0xf4, 0xf2));
        QFont font;
        font.setPixelSize(14);
        p.setFont(font);
        p.setPen(QColor(0x33, 0x33, 0x33));
        const QString line = QStringLiteral("Tableau de bord — requêtes 1 234 567, bloquées 3 210, défis 45, bannis 6   ");
        for (int y = 80; y < size.height() - 60; y += 24)
            p.drawText(64, y, line.repeated(1 + size.width() / 600));
        if (withCode) {
            const ZXing::BitMatrix m =
                ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(kCode.toStdString(), 0, 0);
            const int module = 4, quiet = 4 * module;
            const QPoint at(size.width() * 2 / 3, size.height() * 2 / 3);
            p.fillRect(QRect(at, QSize((m.width() + 8) * module, (m.height() + 8) * module)), Qt::white);
            for (int y = 0; y < m.height(); ++y)
                for (int x = 0; x < m.width(); ++x)
                    if (m.get(x, y))
                        p.fillRect(at.x() + quiet + x * module, at.y() + quiet + y * module, module, module, Qt::black);
        }
    }
    return shot;
}

// One case in this process: prints "<median ms> <rss before KiB> <peak KiB> <outcome>".
int runCase(const QString &source, QSize size, bool withCode, int runs, const QString &dir)
{
    const QString file = dir + QStringLiteral("/shot-%1x%2-%3.png").arg(size.width()).arg(size.height()).arg(withCode);
    QImage picture;
    if (source == QLatin1String("memory"))
        picture = screenshot(size, withCode);
    const long before = rssKiB();
    std::vector<double> times;
    QrScan scan;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        scan = source == QLatin1String("memory") ? scanPicture(picture) : scanPictureFile(file);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.1f %ld %ld %s\n", times[times.size() / 2], before, peakKiB(),
                scan.found() ? "found" : qPrintable(scan.message()));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 7 && args[1] == QLatin1String("case"))
        return runCase(args[2], QSize(args[3].toInt(), args[4].toInt()), args[5] == QLatin1String("1"), args[6].toInt(),
                       args.value(7));

    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 7;
    QTemporaryDir dir;
    const QList<QSize> sizes{{1920, 1080}, {7680, 6400}};
    // The files the file cases read, written once.
    for (const QSize &size : sizes)
        for (bool withCode : {true, false})
            screenshot(size, withCode)
                .save(dir.path() + QStringLiteral("/shot-%1x%2-%3.png").arg(size.width()).arg(size.height()).arg(withCode));

    std::printf("%-12s %-8s %-10s %10s %12s %12s  %s\n", "picture", "from", "code", "median ms", "RSS MiB", "peak MiB",
                "outcome");
    for (const QSize &size : sizes) {
        for (const QString source : {QStringLiteral("memory"), QStringLiteral("file")}) {
            for (bool withCode : {true, false}) {
                QProcess child;
                child.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("case"), source, QString::number(size.width()), QString::number(size.height()),
                             withCode ? QStringLiteral("1") : QStringLiteral("0"), QString::number(runs), dir.path()});
                child.waitForFinished(600000);
                const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
                if (f.size() < 4) {
                    std::fprintf(stderr, "case failed: %s\n", child.readAllStandardError().constData());
                    continue;
                }
                const QByteArray outcome = f.mid(3).join(' ');
                std::printf("%-12s %-8s %-10s %10s %12.1f %12.1f  %s\n",
                            qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())), qPrintable(source),
                            withCode ? "small" : "none", f[0].constData(), f[1].toDouble() / 1024, f[2].toDouble() / 1024,
                            outcome.constData());
            }
        }
    }
    return 0;
}
