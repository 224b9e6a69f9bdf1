// Cost of folding a recorded cloud live feed into the live board, and the board's memory over
// the run.
//
// Usage: bench_live_board [events]   (100000 by default)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cloud/live_board.h"
#include "cloud/live_events.h"

namespace {

// Resident memory of the process in kB (Linux), 0 when unknown.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests for a prefix without searching the rest of the line. The
        // substring skips the six characters of the label, and stol skips the blanks and stops at
        // the unit: "VmRSS:   5124 kB" gives 5124.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// A busy agency account: six projects, a tick every second, attacks and actions in between,
// the odd notice.
std::vector<std::unique_ptr<LiveEvent>> record(int count)
{
    static const char *const apps[] = {"boutique-lumen", "cabinet-vasseur", "api-ribot",
                                       "mairie-saint-aubin", "atelier-kern", "clinique-veto-orme"};
    static const char *const rules[] = {"sqli", "xss", "bruteforce", "path-traversal", "scanner"};
    static const char *const countries[] = {"RU", "CN", "US", "BR", "NL", "FR", "VN"};
    static const char *const outcomes[] = {"blocked", "stopped", "slowed", "observed"};
    // The fixed seed gives the same feed for the same count, so runs can be compared.
    QRandomGenerator rng(7);
    std::vector<std::unique_ptr<LiveEvent>> events;
    events.reserve(count);
    qint64 at = 1766400000;
    for (int i = 0; i < count; ++i) {
        const int app = int(rng.bounded(6));
        const QByteArray ip = "203.0.113." + QByteArray::number(rng.bounded(64));
        QByteArray name, data;
        const quint32 pick = rng.bounded(100);
        // Every twentieth event is a tick, and the remaining ones split 70, 27 and 3 % into
        // attacks, actions and notices. For 100,000 events that is 5,000 ticks and about 66,500
        // attacks, 25,650 actions and 2,850 notices. The time advances with ticks alone, so the 19
        // events after a tick share its second.
        if (i % 20 == 0) {
            ++at;
            name = "tick";
            // The JSON is joined by hand without escaping, which holds as long as the tables above
            // contain no quotes or backslashes.
            data = "{\"at\":" + QByteArray::number(at) + ",\"requests\":" + QByteArray::number(rng.bounded(400))
                + ",\"blocked\":" + QByteArray::number(rng.bounded(30)) + ",\"apps\":[";
            for (int a = 0; a < 6; ++a) {
                data += (a ? ",{\"id\":\"" : "{\"id\":\"") + QByteArray(apps[a]) + "\",\"host\":\""
                    + apps[a] + ".fr\",\"requests\":" + QByteArray::number(rng.bounded(80))
                    + ",\"skipped\":" + QByteArray::number(rng.bounded(3)) + "}";
            }
            data += "]}";
        } else if (pick < 70) {
            // One draw serves both rule and code, so the two fields agree.
            const int r = int(rng.bounded(5));
            name = "attack";
            data = "{\"app\":\"" + QByteArray(apps[app]) + "\",\"host\":\"" + apps[app]
                + ".fr\",\"at\":" + QByteArray::number(at) + ",\"ip\":\"" + ip
                + "\",\"path\":\"/wp-login.php\",\"rule\":\"" + rules[r] + "\",\"code\":\"" + rules[r]
                + "\",\"fr\":\"Attaque\",\"en\":\"Attack\",\"country\":\"" + countries[rng.bounded(7)]
                + "\",\"enforced\":" + (rng.bounded(4) ? "true" : "false") + "}";
        } else if (pick < 97) {
            name = "action";
            data = "{\"ip\":\"" + ip + "\"" + (rng.bounded(2) ? ",\"app\":\"" + QByteArray(apps[app]) + "\"" : "")
                + ",\"outcome\":\"" + outcomes[rng.bounded(4)] + "\"}";
        } else {
            name = "notice";
            data = "{\"kind\":\"incident\",\"app\":\"" + QByteArray(apps[app]) + "\",\"level\":\"blocked\",\"count\":12}";
        }
        // parse() gives null for an event it does not accept, and qFatal then ends the program.
        // The loops in main can therefore dereference each pointer without a test.
        events.push_back(LiveEvent::parse({name, data}));
        if (!events.back())
            qFatal("bad recorded event %s", data.constData());
    }
    return events;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    // The feed is parsed before any clock starts, so the result covers apply() and not the
    // decoding.
    const auto events = record(count);

    const QDateTime now = QDateTime::currentDateTime();
    // Keeps the fastest round, because other load on the machine can only add time. The start
    // value is larger than any real measurement.
    double best = 1e300;
    long before = 0, after = 0;
    size_t rows = 0, series = 0;
    for (int round = 0; round < 7; ++round) {
        // Each round starts with an empty board whose clock stands still at one captured instant.
        // Up to 2,000 events fill it untimed, then the timed loop runs the whole feed from the
        // first event again.
        LiveBoard board([now] { return now; });
        // Memory once the board is full, then after the whole feed: flat when bounded.
        for (int i = 0; i < std::min(count, 2000); ++i)
            board.apply(*events[i]);
        // This is the memory of the whole process, the recorded feed included, so the difference
        // between the two readings tells more than either value. The printed pair comes from the
        // last round.
        before = residentKb();
        QElapsedTimer t;
        t.start();
        for (const auto &e : events)
            board.apply(*e);
        best = std::min(best, double(t.nsecsElapsed()));
        after = residentKb();
        rows = board.rows().size();
        series = board.requestSeries().size();
    }
    std::printf("events: %d\n", count);
    // Nanoseconds to microseconds, then shared among the events: 150,000,000 ns for 100,000 events
    // is 1.5 us.
    std::printf("LiveBoard::apply: %.3f us per event (best of 7; target <= 2)\n", best / 1000.0 / count);
    std::printf("resident memory: %ld kB with the board full, %ld kB after the feed (%+ld kB)\n",
                before, after, after - before);
    std::printf("rows %zu, series %zu\n", rows, series);
    return 0;
}
