/*
 * Turns the body of one long HTTP reply into events that a coroutine pulls one at a time. next()
 * sends the request on its first call, then hands out queued objects and reads another chunk only
 * when the queue is empty. StreamParser cuts each chunk into lines and appends the objects it
 * finds to that queue. Everything that must survive a suspension sits in a shared State, because
 * cancel() or the destructor may run while next() is waiting.
 */
#include "shield/shield_stream.h"

#include "base/errors.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

#include <cstring>
#include <stdexcept>

namespace {

// Unlike std::isspace, independent of the locale and defined for negative char values, which UTF-8
// bytes become where char is signed.
bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the payload of one data line when it is a JSON object.
void readData(QByteArrayView text, std::deque<QJsonObject> &out)
{
    qsizetype from = 0, to = text.size();
    while (from < to && isAsciiSpace(text[from]))
        ++from;
    while (to > from && isAsciiSpace(text[to - 1]))
        --to;
    text = text.sliced(from, to - from);
    // Declared outside the branch because `text` may view these bytes until the parse is over.
    QByteArray slow;
    // A no-break space is the bytes C2 A0, so the ASCII loops stop at it and leave an edge byte of
    // 0x80 or more.
    if (!text.isEmpty() && (uchar(text.front()) >= 0x80 || uchar(text.back()) >= 0x80)) {
        // Unicode white space around the payload: rare enough to go through QString.
        slow = QString::fromUtf8(text).trimmed().toUtf8();
        text = slow;
    }
    if (text.isEmpty() || text.front() != '{')
        return;
    QJsonParseError err{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &err);
    if (err.error == QJsonParseError::NoError && doc.isObject())
        out.push_back(doc.object());
}

// Only lines starting with "data:" exactly count.
void readLine(QByteArrayView text, std::deque<QJsonObject> &out)
{
    // The size test comes first: memcmp would read past the end of a shorter line.
    if (text.size() >= 5 && std::memcmp(text.data(), "data:", 5) == 0)
        readData(text.sliced(5), out);
}

}  // namespace

qsizetype StreamParser::feed(QByteArrayView chunk, std::deque<QJsonObject> &out)
{
    return m_lines.feed(chunk, [&out](QByteArrayView line) { readLine(line, out); });
}

qsizetype StreamParser::finish(std::deque<QJsonObject> &out)
{
    return m_lines.finish([&out](QByteArrayView line) { readLine(line, out); });
}

struct ShieldStream::State {
    std::shared_ptr<Transport> transport;
    HttpRequest request;
    std::function<void()> onOpen;
    std::optional<std::chrono::milliseconds> idle;

    std::unique_ptr<HttpReply> reply;
    StreamParser parser;
    std::deque<QJsonObject> queue;
    std::exception_ptr failure;  // raised once the events before it are delivered
    std::chrono::milliseconds waited{0};  // time spent waiting since the last line
    bool started = false;
    // Set by close(); once the queue is drained, next() then returns nothing instead of reading.
    bool ended = false;
    bool cancelled = false;
    // True while a next() runs or is suspended; tells cancel() that the reply is still in use.
    bool reading = false;

    void close()
    {
        ended = true;
        reply.reset();
    }

    // Idle budget left for the next wait; negative: no limit.
    std::chrono::milliseconds budget() const
    {
        if (!idle)
            return std::chrono::milliseconds{-1};
        // With a limit of 30000 ms and 12000 ms waited, 18000 ms remain. At 31000 ms waited the
        // result is 0, since -1000 would read as "no limit".
        return std::max(*idle - waited, std::chrono::milliseconds{0});
    }
};

ShieldStream::ShieldStream(std::shared_ptr<Transport> transport, HttpRequest request,
                           std::function<void()> onOpen,
                           std::optional<std::chrono::milliseconds> idle)
    : m_state(std::make_shared<State>())
{
    m_state->transport = std::move(transport);
    m_state->request = std::move(request);
    m_state->onOpen = std::move(onOpen);
    m_state->idle = idle;
}

ShieldStream::~ShieldStream()
{
    cancel();
}

void ShieldStream::cancel()
{
    auto &s = *m_state;
    if (s.cancelled)
        return;
    s.cancelled = true;
    // Events decoded but not yet delivered are dropped, and a stored error is no longer raised.
    s.queue.clear();
    s.failure = nullptr;
    // Resetting the reply here would destroy the object the suspended wait still refers to.
    if (s.reading) {
        // The pending next() wakes on the abort and closes up after itself.
        if (s.reply)
            s.reply->abort();
    } else {
        s.close();
    }
}

qint64 ShieldStream::bufferedBytes() const
{
    const auto &s = *m_state;
    // Events already decoded into the queue are not counted.
    return (s.reply ? s.reply->bytesAvailable() : 0) + s.parser.buffered();
}

namespace {

// Clears the flag on every way out of next(), exceptions included. When the constructor throws,
// the destructor does not run, so a refused second call leaves the first reader's flag set.
class ReadingGuard {
public:
    explicit ReadingGuard(bool &flag) : m_flag(flag)
    {
        if (m_flag)
            throw std::logic_error("ShieldStream::next() while another next() is pending");
        m_flag = true;
    }
    ~ReadingGuard() { m_flag = false; }
    ReadingGuard(const ReadingGuard &) = delete;
    ReadingGuard &operator=(const ReadingGuard &) = delete;

private:
    bool &m_flag;
};

}  // namespace

QCoro::Task<std::optional<ShieldEvent>> ShieldStream::next()
{
    const std::shared_ptr<State> keep = m_state;  // outlives this object if it goes away
    State &s = *keep;
    // Declared after `keep` and so destroyed before it: the flag it clears still exists.
    ReadingGuard guard(s.reading);
    using clock = std::chrono::steady_clock;

    for (;;) {
        // Tested before `ended`, because the last line may yield an event just before the stream
        // is closed.
        if (!s.queue.empty()) {
            ShieldEvent event(std::move(s.queue.front()));
            s.queue.pop_front();
            co_return event;
        }
        if (s.failure) {
            // Taken out of the state so that it is thrown once; a later call finds the stream
            // ended.
            const auto failure = std::exchange(s.failure, nullptr);
            s.close();
            std::rethrow_exception(failure);
        }
        if (s.cancelled) {
            s.close();
            co_return std::nullopt;
        }
        if (s.ended)
            co_return std::nullopt;

        if (!s.started) {
            s.started = true;
            s.reply = s.transport->start(s.request, true);
            const auto began = clock::now();
            try {
                co_await http::waitHead(*s.reply, s.budget());
            } catch (...) {
                // The abort from cancel() can surface here as an error; it then ends the stream
                // quietly at the top of the loop.
                if (s.cancelled)
                    continue;
                s.close();
                throw;
            }
            // Waiting for the head uses up the same idle budget as waiting for the first line.
            s.waited += std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - began);
            if (s.cancelled)
                continue;
            const int status = s.reply->status();
            if (status != 200) {
                s.close();
                throw ApiException(status, QStringLiteral("Flux indisponible"));
            }
            if (s.onOpen)
                s.onOpen();
            // Back to the checks at the top, since onOpen may have called cancel().
            continue;
        }

        bool more = false;
        const auto began = clock::now();
        try {
            more = co_await http::waitData(*s.reply, s.budget());
        } catch (...) {
            if (s.cancelled)
                continue;
            s.close();
            throw;
        }
        s.waited += std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - began);
        if (s.cancelled)
            continue;
        try {
            if (more) {
                const QByteArray chunk = s.reply->read(kReadStep);
                // Only a completed line restarts the idle count; bytes that trickle in without a
                // line end do not.
                if (s.parser.feed(chunk, s.queue) > 0)
                    s.waited = std::chrono::milliseconds{0};
            } else {
                s.parser.finish(s.queue);
                s.close();
            }
        } catch (...) {
            // Not thrown here: the same chunk may already have put good events in the queue.
            s.failure = std::current_exception();
        }
    }
}
