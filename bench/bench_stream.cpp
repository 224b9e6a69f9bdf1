// Cost of reading a recorded shield event stream against the cost of decoding its JSON alone.
//
// Usage: bench_stream [events]   (100000 by default)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <cstdio>
#include <deque>

#include "shield/shield_models.h"
#include "shield/shield_stream.h"

namespace {

// One event of the kind a busy shield sends, about 250 bytes of JSON.
QByteArray eventJson(QRandomGenerator &rng, int i)
{
    // Must hold five entries, matching the bound used for `r`; the literal bounds of 5 and 7 below
    // are tied to the other two tables in the same way.
    static const char *const rules[] = {"sqli-union", "xss-reflected", "path-traversal",
                                        "scanner-ua", "credential-stuffing"};
    static const char *const actions[] = {"block", "challenge", "throttle", "ban", "log"};
    static const char *const countries[] = {"DE", "FR", "US", "CN", "BR", "SN", "CI"};
    const int r = int(rng.bounded(5));
    // Minutes run from 10 to 59 and seconds from 10 to 58, so both stay two digits wide without
    // padding. The escaped bytes near the end are one two-byte UTF-8 character, so the parser also
    // meets non-ASCII text.
    return QByteArray("{\"time\":\"2025-03-01T10:")
        + QByteArray::number(10 + i % 50) + ":" + QByteArray::number(10 + i % 49)
        + ".123Z\",\"kind\":\"signal\",\"action\":\"" + actions[rng.bounded(5)]
        + "\",\"title\":\"Injection SQL\",\"rule\":\"" + rules[r]
        + "\",\"severity\":\"high\",\"actor\":\"203.0.113." + QByteArray::number(rng.bounded(255))
        + "\",\"ip\":\"203.0.113." + QByteArray::number(rng.bounded(255))
        + "\",\"country\":\"" + countries[rng.bounded(7)]
        + "\",\"path\":\"/api/login?user=admin\",\"method\":\"POST\",\"enforced\":true,"
          "\"detail\":\"UNION SELECT (param\xc3\xa8tre q)\"}";
}

template <class F>
double timeMs(F &&f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;

    // A fixed seed gives the same events on every run, so results can be compared.
    QRandomGenerator rng(42);
    QList<QByteArray> lines;
    lines.reserve(count);
    QByteArray stream;
    qsizetype jsonBytes = 0;
    for (int i = 0; i < count; ++i) {
        lines << eventJson(rng, i);
        jsonBytes += lines.last().size();
        // The shield's framing, with the odd keep-alive comment.
        stream += "data: " + lines.last() + "\n\n";
        // Added after events 0, 50, 100 and so on: 2000 comment lines for 100000 events.
        if (i % 50 == 0)
            stream += ": ping\n";
    }

    volatile qsizetype sink = 0;
    // The baseline gets each JSON text already cut out, with no framing to strip or lines to find.
    auto decodeOnly = [&] {
        qsizetype n = 0;
        for (const QByteArray &l : lines)
            n += QJsonDocument::fromJson(l).object().size();
        sink = sink + n;
    };

    constexpr qsizetype chunk = ShieldStream::kReadStep;  // what the stream reads per step
    // A new parser each round, so no state carries over from the one before.
    auto parsed = [&] {
        StreamParser parser;
        std::deque<QJsonObject> out;
        qsizetype n = 0;
        // Cuts fall wherever the step ends, even inside a line or a character, so the parser has
        // to carry the remainder over to the next feed. The last piece is shortened to what is
        // left.
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            parser.feed(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)), out);
            // Emptied after every piece, so the queue holds only the events that piece completed
            // and not the whole stream.
            while (!out.empty()) {
                const ShieldEvent e(std::move(out.front()));
                out.pop_front();
                n += e.json().size();
            }
        }
        parser.finish(out);
        sink = sink + n;
    };

    // Rounds alternate between the two so that a busy machine slows both alike; best of each.
    double bestDecode = 1e300, bestParsed = 1e300;
    for (int round = 0; round < 7; ++round) {
        bestDecode = std::min(bestDecode, timeMs(decodeOnly));
        bestParsed = std::min(bestParsed, timeMs(parsed));
    }

    std::printf("events: %d, average JSON %.0f bytes, stream %.1f MB\n", count,
                double(jsonBytes) / count, double(stream.size()) / 1e6);
    std::printf("QJsonDocument::fromJson alone:            %8.1f ms\n", bestDecode);
    std::printf("StreamParser (split, UTF-8, data:, JSON): %8.1f ms\n", bestParsed);
    // The parser's time includes JSON decoding, so 1.25 means that framing, UTF-8 handling and
    // building the events add a quarter to the baseline.
    std::printf("ratio: %.3f (target <= 1.25)\n", bestParsed / bestDecode);
    return 0;
}
