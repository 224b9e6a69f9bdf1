#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "cloud/cloud_models.h"
#include "net/line_reader.h"

// One server-sent event: the block's name ("message" when it named none) and its data lines
// joined by "\n".
struct SseEvent {
    QByteArray name;
    QByteArray data;
    bool operator==(const SseEvent &) const = default;
};

// The event-stream format of the cloud's live feed: blocks of "event:" and "data:" lines
// closed by an empty line. Comments, other fields and blocks without data give nothing; a block
// still open when the body ends is dropped. Lines come from the same reader as the shield
// stream, with its bounds; a block's data is bounded as well, so a stream that never closes
// its block cannot grow without end.
class SseReader {
public:
    static constexpr qsizetype kMaxData = LineReader::kMaxLine;

    // Appends the events the chunk completes to `out` and returns how many. Throws
    // FormatError for malformed UTF-8 or an over-long line or block; the events of the blocks
    // before it are in `out` by then.
    qsizetype feed(QByteArrayView chunk, std::deque<SseEvent> &out);
    // The body ended: whatever is not closed is dropped.
    void finish();

    // Bytes held for a line or a block still waiting for its end.
    qsizetype buffered() const { return m_lines.buffered() + m_data.size() + m_name.size(); }

private:
    void line(QByteArrayView text, std::deque<SseEvent> &out, qsizetype &emitted);

    LineReader m_lines;
    QByteArray m_name;
    QByteArray m_data;
    qsizetype m_dataLines = 0;
};

// An event of the live stream: one of the service's five, or a state of the connection.
class LiveEvent {
public:
    enum class Kind { Hello, Tick, Attack, Action, Notice, Status };

    virtual ~LiveEvent() = default;
    Kind kind() const { return m_kind; }

    // The service's event for a server-sent event; nothing for an unknown name or data that
    // is not a JSON object.
    static std::unique_ptr<LiveEvent> parse(const SseEvent &event);

protected:
    explicit LiveEvent(Kind kind) : m_kind(kind) {}
    LiveEvent(const LiveEvent &) = default;
    LiveEvent &operator=(const LiveEvent &) = default;

private:
    Kind m_kind;
};

class LiveHello final : public LiveEvent, public CloudView {
public:
    explicit LiveHello(QJsonObject o = {}) : LiveEvent(Kind::Hello), CloudView(std::move(o)) {}
};

// One application's share of a tick.
class LiveTickApp : public CloudView {
public:
    using CloudView::CloudView;
    QString id() const;
    QString host() const;
    qint64 requests() const;
    // Attempts on this project during the tick that came as no attack event of their own.
    qint64 skipped() const;
};

// The periodic traffic figures of the account.
class LiveTick final : public LiveEvent, public CloudView {
public:
    explicit LiveTick(QJsonObject o = {}) : LiveEvent(Kind::Tick), CloudView(std::move(o)) {}
    std::optional<QDateTime> at() const;
    std::optional<qint64> atSeconds() const;  // the same time, as seconds since the epoch
    qint64 requests() const;
    qint64 blocked() const;
    QList<LiveTickApp> apps() const;  // those with a non-empty string id
};

class LiveAttack final : public LiveEvent, public CloudView {
public:
    explicit LiveAttack(QJsonObject o = {}) : LiveEvent(Kind::Attack), CloudView(std::move(o)) {}
    QString app() const;  // project id
    QString host() const;
    std::optional<QDateTime> at() const;
    std::optional<qint64> atSeconds() const;  // the same time, as seconds since the epoch
    QString ip() const;
    QString path() const;
    QString rule() const;
    QString code() const;
    QString en() const;
    QString fr() const;
    QString country() const;  // two-letter code
    bool enforced() const;    // unless exactly false
    // The wording to show: the label in the language, the other one, the code, the rule.
    QString label(bool english) const;
};

// A later decision on an attacker already shown.
class LiveAction final : public LiveEvent, public CloudView {
public:
    explicit LiveAction(QJsonObject o = {}) : LiveEvent(Kind::Action), CloudView(std::move(o)) {}
    QString ip() const;
    QString app() const;
    QString outcome() const;  // "blocked", "stopped", "slowed", "observed" or another word
};

// An incident or a quota warning, worded by the service.
class LiveNotice final : public LiveEvent, public CloudView {
public:
    explicit LiveNotice(QJsonObject o = {}) : LiveEvent(Kind::Notice), CloudView(std::move(o)) {}
    QString kind() const;  // "incident" or "quota"
    QString app() const;
    QString host() const;
    QString level() const;
    qint64 count() const;
    QString ip() const;
    QString country() const;
    QString title() const;
    QString body() const;
    // The notice as an alert message, the shape push alerts have.
    QJsonObject push() const;
};

// A state of the connection: "open", "retry" and "busy" (with the wait before the next
// attempt), and the final "unauthorized" and "unsupported".
class LiveStatus final : public LiveEvent {
public:
    LiveStatus(QString state, std::optional<std::chrono::milliseconds> delay = {})
        : LiveEvent(Kind::Status), m_state(std::move(state)), m_delay(delay)
    {
    }
    const QString &state() const { return m_state; }
    std::optional<std::chrono::milliseconds> delay() const { return m_delay; }
    bool final() const;

private:
    QString m_state;
    std::optional<std::chrono::milliseconds> m_delay;
};
