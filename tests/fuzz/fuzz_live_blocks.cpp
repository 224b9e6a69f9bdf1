// The live feed's block reader, event parser and board on arbitrary bytes: a refused stream
// or a dropped event is fine; a crash, a hang or unbounded memory is not.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/errors.h"
#include "cloud/live_board.h"
#include "cloud/live_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte cuts the rest into chunks, as the network would.
    const qsizetype step = 1 + data[0];
    const QByteArrayView body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1766400000, Qt::UTC);
    LiveBoard board([] { return now; });
    SseReader reader;
    std::deque<SseEvent> events;
    try {
        for (qsizetype at = 0; at < body.size(); at += step) {
            reader.feed(body.sliced(at, std::min(step, body.size() - at)), events);
            while (!events.empty()) {
                if (const auto event = LiveEvent::parse(events.front()))
                    board.apply(*event);
                events.pop_front();
            }
            if (reader.buffered() > SseReader::kMaxData + LineReader::kMaxLine + 64)
                __builtin_trap();
        }
        reader.finish();
    } catch (const FormatError &) {
        // The stream would reconnect.
    }
    if (board.rows().size() > size_t(LiveBoard::kRows)
        || board.requestSeries().size() > size_t(LiveBoard::kSeries))
        __builtin_trap();
    for (const LiveRow &row : board.rows())
        (void)row.outcome();
    (void)board.rate();
    (void)board.attempts60();
    return 0;
}
