#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "net/line_reader.h"
#include "net/transport.h"
#include "shield/shield_models.h"

// The line reader of a shield's event stream: body bytes in, the objects of its data lines
// out. Lines end at "\n", "\r\n" or "\r", also when the pair is cut between two chunks. Only
// lines starting with "data:" count; the rest of such a line, trimmed, must be a JSON object,
// otherwise the line is skipped. Every line must be valid UTF-8.
class StreamParser {
public:
    // A line longer than this is refused rather than buffered without end.
    static constexpr qsizetype kMaxLine = LineReader::kMaxLine;

    // Reads a chunk of the body. Appends one object per data line to `out` and returns the
    // number of lines the chunk completed. Throws FormatError for malformed UTF-8 or an
    // over-long line; the objects of earlier lines are in `out` by then.
    qsizetype feed(QByteArrayView chunk, std::deque<QJsonObject> &out);
    // The body ended: a last line without its line end still counts.
    qsizetype finish(std::deque<QJsonObject> &out);

    // Bytes of a line still waiting for its end.
    qsizetype buffered() const { return m_lines.buffered(); }

private:
    LineReader m_lines;
};

// One subscription to a shield's event stream. Nothing is sent before the first next();
// destroying the object or cancel() closes the connection. One reader at a time.
class ShieldStream {
public:
    // Body bytes taken from the exchange per step: few events decoded ahead of the reader.
    static constexpr qint64 kReadStep = LineReader::kReadStep;

    ShieldStream(std::shared_ptr<Transport> transport, HttpRequest request,
                 std::function<void()> onOpen, std::optional<std::chrono::milliseconds> idle);
    ~ShieldStream();
    ShieldStream(const ShieldStream &) = delete;
    ShieldStream &operator=(const ShieldStream &) = delete;

    // The next event; nothing when the stream ended (the server closed it, or cancel()).
    // Throws ApiException(status, "Flux indisponible") when the server refuses the stream,
    // TimeoutError past the idle limit, and the transport's or the decoder's error.
    QCoro::Task<std::optional<ShieldEvent>> next();
    void cancel();

    // Body bytes held on this side: the exchange's buffer and a line waiting for its end.
    qint64 bufferedBytes() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
