// A code-scanning report of 5,000 findings on the painted findings list, in a real 900x800
// window. Measures, as medians over the rounds: decoding the report's JSON; from the decoded
// report to the list painted; one scroll step of a screen's height (and how many rows it
// paints); and the accessibility query of a row deep in the list.
//
// Usage: bench_ci_findings [findings [rounds]]   (5000 findings, 15 rounds)
// Works offscreen: QT_QPA_PLATFORM=offscreen build/bench/bench_ci_findings

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cloud/cloud_models.h"
#include "ui/cloud/cloud_code.h"
#include "ui/kit/kit.h"

namespace {

// Builds one synthetic report as JSON bytes, then has each round decode it afresh and show it in a
// new scroll area, so no round reuses the widgets of the one before. Within a round the steps
// depend on each other: the decoded findings become rows, the rows are scrolled, and the same list
// then answers the accessibility query. Each round adds one sample to the decode, open and query
// series and twenty to the scroll series. A wrong row count or an empty accessible name ends the
// run with 1, so timings are printed only for a list that was really filled.
QByteArray reportBody(int n)
{
    static const char *const levels[] = {"critique", "élevé", "moyen", "faible", "info"};
    QJsonArray findings;
    for (int i = 0; i < n; ++i) {
        QJsonObject o{{"severity", QString::fromUtf8(levels[i % 5])},
                      {"title", QStringLiteral("Secret exposé dans le bundle n° %1").arg(i)},
                      {"detail", QStringLiteral("Une clé de service est lisible par tout visiteur du site.")},
                      {"fix", QStringLiteral("Retirez la clé et régénérez-la.")},
                      {"file", QStringLiteral("src/pages/checkout/step%1.tsx").arg(i)},
                      {"line", i % 400},
                      {"route", "/api/checkout"},
                      {"code", "SECRET-KEY"}};
        // One finding in ten carries an attack, 500 of 5000, so both kinds of row are built and
        // painted.
        if (i % 10 == 0)
            o.insert("attack", QJsonObject{{"count", 120}, {"days", 3}, {"ips", 7}, {"last", 1766399000},
                                           {"fr", "vol de clé"}, {"en", "key theft"}, {"path", "/_next/static"}});
        findings.append(o);
    }
    return QJsonDocument(QJsonObject{{"id", 1}, {"verdict", "BLOQUÉ"}, {"findings", findings}})
        .toJson(QJsonDocument::Compact);
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values:
// of four samples, the third.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 15;
    Ost::initThemeFixed(Ost::Brightness::Light);
    // A fixed time, 1000 s after the "last" of the attacks above, keeps what rowOf derives from it
    // the same on every run.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1766400000);

    const QByteArray body = reportBody(n);
    std::vector<double> decode, open, scroll, query;
    int painted = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const CiReport report(QJsonDocument::fromJson(body).object());
        decode.push_back(ms(t));

        QScrollArea area;
        area.resize(900, 800);
        area.setWidgetResizable(true);
        area.show();
        // Lets the empty window show itself before the clock restarts, so that cost stays out of
        // the "rows built+painted" figure.
        QCoreApplication::processEvents();
        t.restart();
        auto *rows = new CiFindingRows;
        QList<CiFindingRows::Row> list;
        for (const CiFinding &f : report.findings())
            list.append(CiFindingRows::rowOf(f, now));
        rows->setRows(std::move(list));
        // The scroll area takes ownership of the list and deletes it when the round ends.
        area.setWidget(rows);
        QCoreApplication::processEvents();
        // repaint() paints at once instead of queuing an update, so the sample surely includes a
        // paint.
        rows->repaint();
        open.push_back(ms(t));
        if (rows->count() != n) {
            std::fprintf(stderr, "list shows %d of %d findings\n", rows->count(), n);
            return 1;
        }
        QScrollBar *bar = area.verticalScrollBar();
        for (int i = 1; i <= 20; ++i) {
            t.restart();
            // Starts a third of the way down and moves 800 px, the window's height, each time. The
            // bar clamps values past its maximum, so a short list may stop moving before the
            // twentieth step.
            bar->setValue(bar->maximum() / 3 + i * 800);
            QCoreApplication::processEvents();
            rows->repaint();
            scroll.push_back(ms(t));
            painted = std::max(painted, rows->lastPaintedRows());
        }
        t.restart();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(rows);
        // With 5000 findings this asks for child 4993, far below the rows last scrolled to.
        const QString name = iface && iface->child(n - 7) ? iface->child(n - 7)->text(QAccessible::Name) : QString();
        query.push_back(ms(t));
        if (name.isEmpty()) {
            std::fprintf(stderr, "row %d has no accessible name\n", n - 7);
            return 1;
        }
    }
    std::printf("findings %d, rounds %d\n", n, rounds);
    std::printf("decode JSON       %8.2f ms\n", median(decode));
    std::printf("rows built+painted%8.2f ms\n", median(open));
    std::printf("scroll step       %8.2f ms (at most %d rows painted)\n", median(scroll), painted);
    std::printf("accessible row    %8.3f ms\n", median(query));
    return 0;
}
