/*
 * Turns the bytes of the event stream into typed events. SseReader::feed() cuts chunks into lines,
 * line() gathers a name and data until an empty line closes the block, and LiveEvent::parse()
 * wraps the block's JSON object in the class its name selects. Fields are looked up when an
 * accessor is called, so parse() does not check them. The reader keeps unfinished input between
 * feeds; finish() has to come before the bytes of another stream.
 */
#include "cloud/live_events.h"

#include "base/errors.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cstring>

using namespace Qt::Literals::StringLiterals;

// ---- SseReader

qsizetype SseReader::feed(QByteArrayView chunk, std::deque<SseEvent> &out)
{
    qsizetype emitted = 0;
    // An event may span several chunks, and one chunk may close several blocks. If line() throws,
    // the count is lost but the events already appended to `out` stay there.
    m_lines.feed(chunk, [&](QByteArrayView text) { line(text, out, emitted); });
    return emitted;
}

void SseReader::finish()
{
    m_lines.reset();
    m_name.clear();
    m_data.clear();
    m_dataLines = 0;
}

void SseReader::line(QByteArrayView text, std::deque<SseEvent> &out, qsizetype &emitted)
{
    if (text.isEmpty()) {
        // Counts lines rather than testing m_data, because a single "data:" line gives an event
        // with empty data. A block with a name but no data line is dropped together with its name.
        if (m_dataLines > 0) {
            out.push_back({m_name.isEmpty() ? "message"_ba : std::exchange(m_name, {}),
                           std::exchange(m_data, {})});
            ++emitted;
        }
        m_name.clear();
        m_data.clear();
        m_dataLines = 0;
        return;
    }
    if (text.front() == ':')
        return;
    const qsizetype colon = text.indexOf(':');
    const QByteArrayView field = colon < 0 ? text : text.first(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : text.sliced(colon + 1);
    // Only one space belongs to the separator; a second one is part of the value.
    if (value.startsWith(' '))
        value = value.sliced(1);
    if (field == "data") {
        // Checked before appending, with the joining newline counted: 3 bytes held and a line of 4
        // make 8. After the throw the open block is still held until finish() clears it.
        const qsizetype grown = m_data.size() + (m_dataLines > 0 ? 1 : 0) + value.size();
        if (grown > kMaxData)
            throw FormatError(u"event data longer than %1 bytes"_s.arg(kMaxData));
        if (m_dataLines > 0)
            m_data.append('\n');
        m_data.append(value);
        ++m_dataLines;
    } else if (field == "event") {
        // Bounded by the line length already.
        m_name = value.toByteArray();
    }
}

// ---- LiveEvent

std::unique_ptr<LiveEvent> LiveEvent::parse(const SseEvent &event)
{
    const QByteArray &name = event.name;
    Kind kind;
    // Unknown names return before the JSON is parsed. "status" is one of them: LiveStatus
    // describes the connection and is not read from the feed.
    if (name == "tick")
        kind = Kind::Tick;
    else if (name == "attack")
        kind = Kind::Attack;
    else if (name == "action")
        kind = Kind::Action;
    else if (name == "notice")
        kind = Kind::Notice;
    else if (name == "hello")
        kind = Kind::Hello;
    else
        return nullptr;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(event.data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return nullptr;
    QJsonObject o = doc.object();
    switch (kind) {
    case Kind::Hello: return std::make_unique<LiveHello>(std::move(o));
    case Kind::Tick: return std::make_unique<LiveTick>(std::move(o));
    case Kind::Attack: return std::make_unique<LiveAttack>(std::move(o));
    case Kind::Action: return std::make_unique<LiveAction>(std::move(o));
    case Kind::Notice: return std::make_unique<LiveNotice>(std::move(o));
    case Kind::Status: break;
    }
    return nullptr;
}

// ---- Tick

QString LiveTickApp::id() const { return lenient("id"_L1); }
QString LiveTickApp::host() const { return lenient("host"_L1); }
qint64 LiveTickApp::requests() const { return integer("requests"_L1); }
qint64 LiveTickApp::skipped() const { return integer("skipped"_L1); }

std::optional<QDateTime> LiveTick::at() const { return seconds("at"_L1); }
std::optional<qint64> LiveTick::atSeconds() const { return epochSeconds("at"_L1); }
qint64 LiveTick::requests() const { return integer("requests"_L1); }
qint64 LiveTick::blocked() const { return integer("blocked"_L1); }

QList<LiveTickApp> LiveTick::apps() const
{
    QList<LiveTickApp> out;
    for (const QJsonObject &o : maps("apps"_L1)) {
        LiveTickApp app(o);
        // The id is the key of LiveBoard's histories, so an entry without one has nowhere to go.
        if (!app.id().isEmpty())
            out.append(app);
    }
    return out;
}

// ---- Attack

QString LiveAttack::app() const { return lenient("app"_L1); }
QString LiveAttack::host() const { return lenient("host"_L1); }
std::optional<QDateTime> LiveAttack::at() const { return seconds("at"_L1); }
std::optional<qint64> LiveAttack::atSeconds() const { return epochSeconds("at"_L1); }
QString LiveAttack::ip() const { return lenient("ip"_L1); }
QString LiveAttack::path() const { return lenient("path"_L1); }
QString LiveAttack::rule() const { return lenient("rule"_L1); }
QString LiveAttack::code() const { return lenient("code"_L1); }
QString LiveAttack::en() const { return lenient("en"_L1); }
QString LiveAttack::fr() const { return lenient("fr"_L1); }
QString LiveAttack::country() const { return lenient("country"_L1); }
bool LiveAttack::enforced() const { return notFalse("enforced"_L1); }

QString LiveAttack::label(bool english) const
{
    const QString e = en(), f = fr();
    // The language asked for comes first: en then fr for English, otherwise fr then en, with the
    // null slot skipped. If `english` is false, fr is empty and en is "Scan", the result is
    // "Scan".
    for (const QString *candidate : {english ? &e : nullptr, &f, english ? nullptr : &e}) {
        if (candidate && !candidate->isEmpty())
            return *candidate;
    }
    if (const QString c = code(); !c.isEmpty())
        return c;
    return rule();
}

// ---- Action, notice, status

QString LiveAction::ip() const { return lenient("ip"_L1); }
QString LiveAction::app() const { return lenient("app"_L1); }
QString LiveAction::outcome() const { return lenient("outcome"_L1); }

QString LiveNotice::kind() const { return lenient("kind"_L1); }
QString LiveNotice::app() const { return lenient("app"_L1); }
QString LiveNotice::host() const { return lenient("host"_L1); }
QString LiveNotice::level() const { return lenient("level"_L1); }
qint64 LiveNotice::count() const { return integer("count"_L1); }
QString LiveNotice::ip() const { return lenient("ip"_L1); }
QString LiveNotice::country() const { return lenient("country"_L1); }
QString LiveNotice::title() const { return lenient("title"_L1); }
QString LiveNotice::body() const { return lenient("body"_L1); }

QJsonObject LiveNotice::push() const
{
    // `install` carries the host and `detail` the application. `enforced` is derived from the
    // level: only "observed" gives false, and an empty level gives true.
    return QJsonObject{
        {u"t"_s, kind()},
        {u"install"_s, host()},
        {u"title"_s, title()},
        {u"level"_s, level()},
        {u"count"_s, count()},
        {u"ip"_s, ip()},
        {u"country"_s, country()},
        {u"enforced"_s, level() != u"observed"_s},
        {u"detail"_s, app()},
    };
}

bool LiveStatus::final() const
{
    // These are the two words LiveStream uses when it ends for good; a further final state has to
    // be added in both places.
    return m_state == u"unauthorized"_s || m_state == u"unsupported"_s;
}
