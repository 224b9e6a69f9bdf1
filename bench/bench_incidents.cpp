// A register of 10,000 incidents on the incident list, in a real 900x800 window.
// Measures, as medians over the rounds: decoding the answer's JSON; from the decoded answer to
// the list painted on screen; one scroll step of a screen's height (and how many rows it
// paints); typing a word in the filter (the list refiltered and painted); switching the status
// filter; and the accessibility query of a row deep in the list.
//
// Usage: bench_incidents [incidents [rounds]]   (10000 incidents, 15 rounds)
// Works offscreen: QT_QPA_PLATFORM=offscreen build/bench/bench_incidents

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
#include <memory>
#include <vector>

#include "ui/incidents/incidents_screen.h"
#include "ui/kit/kit.h"

namespace {

// Every field follows from the index, so a given n gives the same bytes on each run. Index 21, for
// example, becomes INC-2026-00021: open since 21 % 3 is 0, significant since 21 % 4 is 1, 147
// events, off perimeter since 21 % 7 is 0, and a notice that is not late since 21 % 5 is 1.
QByteArray registerBody(int n)
{
    static const char *const severities[] = {"minor", "significant", "major", "to_qualify"};
    QJsonArray incidents;
    for (int i = 0; i < n; ++i) {
        QJsonObject o{{"id", QStringLiteral("INC-2026-%1").arg(i, 5, 10, QChar(u'0'))},
                      {"title", QStringLiteral("Tentative de fraude sur le paiement mobile n° %1").arg(i)},
                      {"status", i % 3 ? "closed" : "open"},
                      {"severity", severities[i % 4]},
                      {"detected_at", "2026-03-20T08:00:00Z"},
                      {"last_seen", "2026-03-20T09:30:00Z"},
                      {"events", i * 7},
                      {"engagement", i % 10 == 0 ? "RT-9" : ""},
                      {"off_perimeter", i % 7 == 0},
                      {"notices", QJsonArray{QJsonObject{{"stage", "notice"}, {"due", "2026-03-20T18:00:00Z"},
                                                         {"late", i % 5 == 0}}}}};
        incidents.append(o);
    }
    return QJsonDocument(QJsonObject{{"enabled", true}, {"auto", true}, {"incidents", incidents},
                                     {"integrity", QJsonObject{{"ok", true}, {"entries", n * 3}}}})
        .toJson(QJsonDocument::Compact);
}

// Answers at once with the decoded register.
class ReadyRoutes final : public IncidentRoutes {
public:
    explicit ReadyRoutes(QJsonValue answer) : IncidentRoutes(QString(shieldBase)), m_answer(std::move(answer)) {}
    // The coroutine awaits nothing, so it finishes within the call and the timings hold no network
    // wait. The arguments are ignored: whatever is asked for gets the whole register.
    QCoro::Task<JsonAnswer> incidentJson(QByteArray, QString, std::optional<QByteArray>) override
    {
        co_return JsonAnswer{m_answer, {}};
    }
    QCoro::Task<QString> incidentText(QString) override { co_return QString(); }

private:
    QJsonValue m_answer;
};

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: v[10] for the 20 scroll steps.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// repaint() paints before it returns, unlike update(), so a clock read after settle() includes the
// painting. Queued events go first, so that posted work such as layout is done by then.
void settle(QWidget *w)
{
    QCoreApplication::processEvents();
    w->repaint();
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 15;
    Ost::initThemeFixed(Ost::Brightness::Light);

    const QByteArray body = registerBody(n);
    std::vector<double> decode, open, scroll, type, clear, status, query;
    int paintedPerStep = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const QJsonValue answer = QJsonDocument::fromJson(body).object();
        decode.push_back(ms(t));

        // Routes and window are ready before the clock restarts, so the opening time starts with
        // the screen's construction. The window is declared after the routes and so goes first at
        // the end of the round, taking its child screen with it.
        auto routes = std::make_shared<ReadyRoutes>(answer);
        QWidget window;
        window.resize(900, 800);
        window.show();
        QCoreApplication::processEvents();
        t.restart();
        auto *screen = new IncidentsScreen(routes, false, &window);
        screen->resize(window.size());
        screen->show();
        settle(screen);
        open.push_back(ms(t));
        // Timings of a list that holds part of the register would not be comparable, so the run
        // ends here.
        if (screen->rows()->count() != n) {
            std::fprintf(stderr, "list shows %d of %d incidents\n", screen->rows()->count(), n);
            return 1;
        }

        auto *area = screen->findChild<QScrollArea *>();
        QScrollBar *bar = area->verticalScrollBar();
        std::vector<double> steps;
        for (int i = 1; i <= 20; ++i) {
            t.restart();
            // The steps start just past the middle and lie 800 pixels apart, the window's height.
            // QScrollBar holds the value at its maximum, so a short list stops moving once it
            // reaches its end.
            bar->setValue(bar->maximum() / 2 + i * 800);
            settle(screen->rows());
            steps.push_back(ms(t));
        }
        // A round adds one value, the median of its steps, so a single slow step has little
        // weight.
        scroll.push_back(median(steps));
        paintedPerStep = screen->rows()->lastPaintedRows();

        t.restart();
        screen->setSearch(QStringLiteral("n° 9999"));
        settle(screen->rows());
        type.push_back(ms(t));
        t.restart();
        screen->setSearch(QString());
        settle(screen->rows());
        clear.push_back(ms(t));
        t.restart();
        // Indexes divisible by 3 are open, which makes 3,334 of 10,000 incidents.
        screen->setStatusFilter(QStringLiteral("open"));
        settle(screen->rows());
        status.push_back(ms(t));
        // The filter is lifted before the accessibility query, because n - 1 below counts from the
        // full list.
        screen->setStatusFilter(QString());

        // The interface is fetched before the clock restarts, so the query time covers finding the
        // child and reading its name.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(screen->rows());
        t.restart();
        const QString name = list->child(n - 1)->text(QAccessible::Name);
        query.push_back(ms(t));
        if (name.isEmpty())
            return 1;
    }
    std::printf("incidents: %d, rounds: %d (medians)\n", n, rounds);
    std::printf("decode JSON answer:              %8.2f ms\n", median(decode));
    std::printf("answer to list painted:          %8.2f ms\n", median(open));
    std::printf("scroll one screen:               %8.2f ms (%d rows painted)\n", median(scroll), paintedPerStep);
    std::printf("type a word, refilter and paint: %8.2f ms\n", median(type));
    std::printf("clear the word:                  %8.2f ms\n", median(clear));
    std::printf("status filter \"Ouverts\":         %8.2f ms\n", median(status));
    std::printf("accessible name of the last row: %8.3f ms\n", median(query));
    return 0;
}
