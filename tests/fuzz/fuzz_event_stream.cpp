// The shield event stream's line reader on arbitrary bytes. The first byte picks where the body
// is cut into chunks; whatever the cuts, the reader must give the same objects and fail on the
// same line as a plain reading of the whole body line by line.
#include "base/errors.h"
#include "shield/shield_stream.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <deque>

namespace {

struct Outcome {
    std::deque<QJsonObject> objects;
    qsizetype lines = 0;
    bool failed = false;
};

// The documented rule, written the slow way: split at "\r\n", "\r" or "\n"; every line must be
// UTF-8; a "data:" line counts when its trimmed rest is a JSON object.
Outcome reference(QByteArrayView body)
{
    Outcome o;
    qsizetype i = 0;
    while (i < body.size()) {
        qsizetype j = i;
        while (j < body.size() && body[j] != '\n' && body[j] != '\r')
            ++j;
        const QByteArrayView line = body.sliced(i, j - i);
        if (j < body.size() && body[j] == '\r' && j + 1 < body.size() && body[j + 1] == '\n')
            ++j;
        i = j + 1;
        ++o.lines;
        if (!line.isValidUtf8()) {
            o.failed = true;
            return o;
        }
        if (!line.startsWith("data:"))
            continue;
        const QByteArray payload = QString::fromUtf8(line.sliced(5)).trimmed().toUtf8();
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(payload, &err);
        if (payload.startsWith('{') && err.error == QJsonParseError::NoError && doc.isObject())
            o.objects.push_back(doc.object());
    }
    return o;
}

Outcome chunked(QByteArrayView body, uint8_t cutSeed)
{
    Outcome o;
    StreamParser parser;
    // Chunk sizes cycle through 1..8 scaled by the seed, so "\r" and "\n" land on both sides of
    // a cut, and a seed of 0 reads everything at once.
    qsizetype step = cutSeed == 0 ? body.size() : 0;
    qsizetype at = 0;
    unsigned k = cutSeed;
    try {
        while (at < body.size()) {
            const qsizetype n = step > 0 ? step : qsizetype(1 + (k % 8) * (1 + (cutSeed >> 5)));
            k = k * 31 + 7;
            const QByteArrayView chunk = body.sliced(at, std::min(n, body.size() - at));
            at += chunk.size();
            o.lines += parser.feed(chunk, o.objects);
        }
        o.lines += parser.finish(o.objects);
        if (parser.buffered() != 0)
            std::abort();  // finish() leaves nothing behind
    } catch (const FormatError &) {
        o.failed = true;
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const Outcome want = reference(body);
    const Outcome got = chunked(body, data[0]);
    if (got.failed != want.failed || got.objects != want.objects)
        std::abort();
    if (!want.failed && got.lines != want.lines)
        std::abort();
    return 0;
}
