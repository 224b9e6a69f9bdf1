/*
 * Answers the requests made to the demo shield inside the process, from bundled assets and a
 * little mutable state. DemoClient::start() turns a request into a reply object that delivers its
 * result on a later event-loop turn, and errors thrown while answering become failed replies.
 * DemoData supplies the assets, with their timestamps moved towards the present, and keeps the
 * bans and preferences that requests change. The event stream is a longer-lived reply that a timer
 * feeds, and the client tracks it by weak pointer so that close() can end it.
 */
#include "demo/demo.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QResource>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

#include "base/errors.h"

using namespace std::chrono_literals;

QString demoOrigin() { return QStringLiteral("https://demo.dunmarel.invalid"); }

Shield demoShield()
{
    return Shield(demoOrigin() + QStringLiteral("#demo"), demoOrigin(),
                  QString::fromUtf8(u8"Boutique de démonstration"), QStringLiteral("demo"),
                  QStringLiteral("demo"), QStringLiteral("mnpq"), QStringLiteral("shield"));
}

bool isDemoUrl(const QString &url)
{
    // QUrl lower-cases the host while parsing, so case does not matter. Text without a scheme,
    // such as "demo.dunmarel.invalid/x", parses as a bare path with an empty host and is refused.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    return parsed.host() == QUrl(demoOrigin()).host();
}

// The conversion to UTC comes first so that the text ends in "Z" and not in an offset;
// timestampAt() accepts no other ending.
QString demoIso(const QDateTime &time) { return time.toUTC().toString(Qt::ISODateWithMs); }

// ---------------------------------------------------------------------------------------------
// Timestamps

namespace {

// A timestamp inside double quotes ("2024-05-01T10:00:00Z", with or without a fraction of a
// second); the quotes belong to it, so that only whole JSON strings are moved, never a date
// quoted inside a longer text. Read by hand: the demo data is scanned at every start, and a
// pattern engine would be loaded (and compiled to machine code) for this alone.
struct QuotedTimestamp {
    qsizetype start = 0;  // the opening quote
    qsizetype end = 0;    // just past the closing quote
    std::optional<QDateTime> instant;
};

bool digitsAt(QByteArrayView text, qsizetype at, qsizetype count, int &value)
{
    // Checked before any character is read, so callers may probe near the end of the text. `value`
    // is meaningful only when the result is true.
    if (at + count > text.size())
        return false;
    value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The timestamp whose opening quote is at `at`, if one is.
std::optional<QuotedTimestamp> timestampAt(QByteArrayView text, qsizetype at)
{
    int year, month, day, hour, minute, second;
    const auto is = [&](qsizetype i, char c) { return i < text.size() && text[i] == c; };
    // Offsets count from the opening quote: year at 1, month at 6, day at 9, hour at 12, minute at
    // 15, second at 18. What follows the seconds, a fraction or the "Z", therefore starts at 20.
    // The chain stops at the first mismatch, and the numbers are used only when all of it matched.
    if (!is(at, '"') || !digitsAt(text, at + 1, 4, year) || !is(at + 5, '-') || !digitsAt(text, at + 6, 2, month)
        || !is(at + 8, '-') || !digitsAt(text, at + 9, 2, day) || !is(at + 11, 'T')
        || !digitsAt(text, at + 12, 2, hour) || !is(at + 14, ':') || !digitsAt(text, at + 15, 2, minute)
        || !is(at + 17, ':') || !digitsAt(text, at + 18, 2, second))
        return std::nullopt;
    qsizetype i = at + 20;
    int ms = 0;
    if (is(i, '.')) {
        const qsizetype first = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Digits past the third are skipped, not rounded: ".123987" gives 123 ms.
            if (i - first < 3)
                ms = ms * 10 + (text[i] - '0');
            ++i;
        }
        // A dot needs at least one digit after it; "10:00:00.Z" is no timestamp.
        if (i == first)
            return std::nullopt;
        // Scales a short fraction up to milliseconds: ".5" has read 5 after one digit, and two
        // more rounds make it 500.
        for (qsizetype n = std::min<qsizetype>(i - first, 3); n < 3; ++n)
            ms *= 10;
    }
    if (!is(i, 'Z') || !is(i + 1, '"'))
        return std::nullopt;
    // The end lies past both the "Z" and the closing quote. A text of the right shape is reported
    // even when its date is unusable, with `instant` left empty, so callers must test it.
    QuotedTimestamp found{at, i + 2, std::nullopt};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, ms);
    // Not a real date, or the zero time that stands for "no time": left as written.
    if (date.isValid() && time.isValid() && date.year() > 1)
        found.instant = QDateTime(date, time, Qt::UTC);
    return found;
}

// Calls `f` with each quoted timestamp of `text`, in order.
template <typename F>
void forEachTimestamp(QByteArrayView text, F &&f)
{
    qsizetype at = 0;
    while ((at = text.indexOf('"', at)) >= 0) {
        // A match is stepped over whole; otherwise the scan moves one character on and tries the
        // next quote, whether it opens or closes a string. Either way `at` grows, so the loop
        // ends.
        if (const std::optional<QuotedTimestamp> found = timestampAt(text, at)) {
            f(*found);
            at = found->end;
        } else {
            ++at;
        }
    }
}

}  // namespace

std::optional<QDateTime> latestTimestamp(const QByteArray &text)
{
    std::optional<QDateTime> latest;
    forEachTimestamp(text, [&](const QuotedTimestamp &t) {
        // Entries without an instant are passed over; if no usable one exists the result is empty,
        // which shift() turns into zero.
        if (t.instant && (!latest || *t.instant > *latest))
            latest = t.instant;
    });
    return latest;
}

QByteArray shiftTimestamps(const QByteArray &text, std::chrono::milliseconds shift)
{
    QByteArray out;
    out.reserve(text.size());
    // End of the input already dealt with; everything from here to the next moved timestamp is
    // copied unchanged.
    qsizetype last = 0;
    forEachTimestamp(text, [&](const QuotedTimestamp &t) {
        // Returning without moving `last` leaves this timestamp inside the stretch copied next, so
        // it comes out byte for byte.
        if (!t.instant)
            return;
        out += QByteArrayView(text).sliced(last, t.start - last);
        // With a shift of 90000 ms, "2024-05-01T10:00:00Z" becomes "2024-05-01T10:01:30.000Z". The
        // result can be longer than the input, so the reserved size is only a starting point.
        out += '"' + demoIso(t.instant->addMSecs(shift.count())).toLatin1() + '"';
        last = t.end;
    });
    // The tail after the last moved timestamp, or the whole text when none was moved.
    out += QByteArrayView(text).sliced(last);
    return out;
}

// ---------------------------------------------------------------------------------------------
// DemoData

DemoData::DemoData(Loader loader, Clock clock)
    : m_loader(std::move(loader)), m_clock(std::move(clock))
{
    // An empty clock is replaced here, so now() and the streams can call it without a test.
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    m_prefs = QJsonObject{{QStringLiteral("throttle"), false},
                          {QStringLiteral("challenge"), false},
                          {QStringLiteral("block"), true},
                          {QStringLiteral("ban"), true},
                          {QStringLiteral("money"), true}};
}

DemoData &DemoData::instance()
{
    static DemoData data(&DemoData::resourceLoader);
    return data;
}

QByteArray DemoData::resourceLoader(const QString &name)
{
    const QString path = QStringLiteral(":/assets/demo/") + name;
    const QResource resource(path);
    // A resource directory also counts as a valid QResource, hence the second test for a file.
    if (!resource.isValid() || !QFileInfo(path).isFile())
        throw AppError(QStringLiteral("demo asset missing: ") + name);
    // The assets are stored uncompressed: their bytes are used where the library maps them,
    // so the map and the untouched files cost no copy on the heap.
    if (resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size()));
    return resource.uncompressedData();
}

QDateTime DemoData::now() const { return m_clock().toUTC(); }

std::chrono::milliseconds DemoData::shift()
{
    if (!m_shift) {
        // Read through the loader and not through raw(), because raw() calls shift() for ".json"
        // names and would recurse without end. If the loader throws, m_shift stays unset and the
        // next call tries again.
        const auto latest = latestTimestamp(m_loader(QStringLiteral("events.json")));
        // With a latest event at 10:00:00 and a clock at 12:03:00, the target is 12:00:00 and the
        // shift two hours. One value serves every asset, so the distances between timestamps in
        // different files are kept.
        m_shift = latest ? std::chrono::milliseconds(latest->msecsTo(now().addSecs(-180))) : 0ms;
    }
    return *m_shift;
}

QByteArray DemoData::raw(const QString &name)
{
    if (const auto cached = m_cache.constFind(name); cached != m_cache.constEnd())
        return *cached;
    QByteArray text = m_loader(name);
    // The first ".json" read also loads events.json to learn the shift, so a failure there makes
    // this read fail too. Other assets never ask for the shift, and a zero shift leaves the text
    // as loaded.
    if (name.endsWith(QStringLiteral(".json")) && shift() != 0ms)
        text = shiftTimestamps(text, shift());
    m_cache.insert(name, text);
    return text;
}

QJsonValue DemoData::json(const QString &name)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw(name), &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(QStringLiteral("demo asset %1 is not JSON: %2").arg(name, error.errorString()));
    if (doc.isArray())
        return doc.array();
    return doc.object();
}

void DemoData::seedBans()
{
    if (m_seeded)
        return;
    // Reading comes before any change: if it throws, neither m_bans nor m_seeded has been touched.
    const QJsonArray actors = json(QStringLiteral("actors.json")).toArray();
    const QString until = demoIso(now().addSecs(6 * 3600));
    QJsonArray seeded;
    for (const QJsonValue &value : actors) {
        // Counts accepted actors only, so entries skipped below do not use up one of the three
        // places.
        if (seeded.size() == 3)
            break;
        if (!value.isObject())
            continue;
        const QJsonObject actor = value.toObject();
        if (actor.value(QStringLiteral("kind")).toString() == QStringLiteral("fp"))
            continue;
        // Rounded to a whole number for the sentence: 87.5 reads as 88, and a missing score as 0.
        const auto score = std::llround(actor.value(QStringLiteral("score")).toDouble());
        seeded.append(QJsonObject{
            {QStringLiteral("actor"), actor.value(QStringLiteral("actor")).toString()},
            {QStringLiteral("reason"),
             QStringLiteral("Score %1 : scan offensif et injection SQL").arg(score)},
            {QStringLiteral("until"), until},
            {QStringLiteral("manual"), false},
            {QStringLiteral("country"), QStringLiteral("DE")}});
    }
    // Appended, not assigned: when an earlier seeding failed, requests were still answered and may
    // already have added manual bans.
    for (const QJsonValue &ban : std::as_const(seeded))
        m_bans.append(ban);
    m_seeded = true;
}

// ---------------------------------------------------------------------------------------------
// Replies

namespace {

const QByteArray kJson = QByteArrayLiteral("application/json");

NetworkError closedError() { return NetworkError(QStringLiteral("demo exchange closed")); }

// What every demo reply shares: its body is read from a buffer, and it ends once.
class BufferedReply : public HttpReply {
public:
    bool headReceived() const override { return m_head; }
    qint64 bytesAvailable() const override { return m_buffer.size(); }
    QByteArray read(qint64 max) override
    {
        const QByteArray out = m_buffer.left(max);
        // Removes what was handed out, so each byte is read once. The buffer survives the end of
        // the exchange, and a finished reply can still be drained.
        m_buffer.remove(0, out.size());
        return out;
    }
    bool isFinished() const override { return m_finished; }
    std::exception_ptr error() const override { return m_error; }

protected:
    // Ends the exchange, failed when `error` is set; later calls do nothing.
    void finish(std::exception_ptr error)
    {
        // The first ending wins: an abort after a normal end neither replaces the result nor emits
        // a second signal.
        if (m_finished)
            return;
        // State is set before the signal, so a slot already sees the reply finished with its
        // error, and a call made from that slot returns at the test above.
        m_finished = true;
        m_error = std::move(error);
        Q_EMIT changed();
    }

    QByteArray m_buffer;
    std::exception_ptr m_error;
    bool m_head = false;
    bool m_finished = false;
};

// One finished answer (or failure), handed over on the next event-loop turn so that callers
// see the same asynchronous behaviour as over the network.
class DemoReply final : public BufferedReply {
public:
    DemoReply(int status, QByteArray contentType, QByteArray body)
        : m_status(status), m_contentType(std::move(contentType)), m_pending(std::move(body))
    {
        // The reply is the timer's context object, so destroying it before the next turn cancels
        // the delivery. Callers also get time to connect to changed() first.
        QTimer::singleShot(0, this, [this] { deliver(); });
    }

    explicit DemoReply(std::exception_ptr failure) : m_failure(std::move(failure))
    {
        QTimer::singleShot(0, this, [this] { deliver(); });
    }

    int status() const override { return m_head ? m_status : 0; }
    QByteArray header(QByteArrayView name) const override
    {
        if (m_head && !m_contentType.isEmpty() && name.compare("content-type", Qt::CaseInsensitive) == 0)
            return m_contentType;
        return {};
    }
    void abort() override { finish(std::make_exception_ptr(closedError())); }

private:
    void deliver()
    {
        // abort() may have ended the exchange while the delivery was waiting; the prepared answer
        // is then dropped.
        if (m_finished)
            return;
        m_finished = true;
        // A failure shows neither head nor body: status() stays 0 and the cause is in error(). A
        // success reveals status, type and the whole body together, under one changed().
        if (m_failure) {
            m_error = m_failure;
        } else {
            m_head = true;
            m_buffer = std::move(m_pending);
        }
        Q_EMIT changed();
    }

    int m_status = 0;
    QByteArray m_contentType;
    QByteArray m_pending;
    std::exception_ptr m_failure;
};

std::unique_ptr<HttpReply> answerBytes(int status, const QByteArray &type, QByteArray body)
{
    return std::make_unique<DemoReply>(status, type, std::move(body));
}

std::unique_ptr<HttpReply> answerJson(int status, const QJsonValue &value)
{
    // Anything that is not an array is written as an object, so a plain string or number would
    // come out as {}.
    const QByteArray body = value.isArray()
                                ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return answerBytes(status, kJson, body);
}

std::unique_ptr<HttpReply> answerError(int status, const QString &message)
{
    return answerJson(status, QJsonObject{{QStringLiteral("error"), message}});
}

std::unique_ptr<HttpReply> answerEmpty() { return answerBytes(204, {}, {}); }

QJsonObject objectAsset(DemoData &data, const QString &name)
{
    const QJsonValue value = data.json(name);
    // The FormatError thrown here reaches start(), which turns it into a failed reply.
    if (!value.isObject())
        throw FormatError(QStringLiteral("demo asset %1 is not an object").arg(name));
    return value.toObject();
}

QJsonArray arrayAsset(DemoData &data, const QString &name)
{
    const QJsonValue value = data.json(name);
    if (!value.isArray())
        throw FormatError(QStringLiteral("demo asset %1 is not a list").arg(name));
    return value.toArray();
}

void removeBansOf(DemoData &data, const QString &actor)
{
    // Survivors are gathered in a new array because the loop reads the stored one by reference; it
    // is replaced only after the loop. An actor without a ban leaves the list as it was.
    QJsonArray kept;
    for (const QJsonValue &ban : data.bans())
        if (ban.toObject().value(QStringLiteral("actor")).toString() != actor)
            kept.append(ban);
    data.setBans(kept);
}

}  // namespace

// The demo event stream: 200 at once, then one random demo event per tick, dated now.
class DemoStreamReply final : public BufferedReply {
public:
    // A paused reader must not make the buffer grow without bound.
    static constexpr qint64 kStreamingLimit = 64 * 1024;

    DemoStreamReply(QList<QJsonObject> events, DemoData::Clock clock, quint32 seed,
                    std::chrono::milliseconds interval, bool streaming)
        : m_events(std::move(events)),
          m_clock(std::move(clock)),
          m_random(seed),
          m_streaming(streaming)
    {
        // Only set up here. The timer starts in open(), on the next event-loop turn, so the first
        // event comes one interval after the head.
        m_timer.setInterval(interval);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        QTimer::singleShot(0, this, [this] { open(); });
    }

    int status() const override { return m_head ? 200 : 0; }
    QByteArray header(QByteArrayView name) const override
    {
        if (m_head && name.compare("content-type", Qt::CaseInsensitive) == 0)
            return QByteArrayLiteral("text/event-stream");
        return {};
    }
    void abort() override { finish(std::make_exception_ptr(closedError())); }

    // Ends the body normally once the head was out; before that the exchange fails.
    void end() { finish(m_head ? nullptr : std::make_exception_ptr(closedError())); }

    bool running() const { return !m_finished; }

private:
    void open()
    {
        // The stream may have been aborted or closed before its first turn; starting the timer
        // then would leave it running on a finished reply.
        if (m_finished)
            return;
        m_head = true;
        m_timer.start();  // somebody holds the reply: the stream is being listened to
        Q_EMIT changed();
    }

    void tick()
    {
        // Without events the stream stays open and silent; the random pick below also needs a
        // non-empty list.
        if (m_finished || m_events.isEmpty())
            return;
        // Events due while the buffer is full are dropped, not saved up. The test precedes the
        // append, so the buffer can pass the limit by one event. It applies only to replies opened
        // for streaming.
        if (m_streaming && m_buffer.size() >= kStreamingLimit)
            return;
        // The upper bound is exclusive, so the index stays inside the list. This is a copy: the
        // new time does not touch the stored event, which may be picked again.
        QJsonObject event = m_events.at(int(m_random.bounded(quint32(m_events.size()))));
        event.insert(QStringLiteral("time"), demoIso(m_clock()));
        // Server-sent event framing: a blank line ends the event. Compact JSON holds no raw line
        // breaks, so a single "data:" line carries it all.
        m_buffer += "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
        Q_EMIT changed();
    }

    // Hides the base version, which is not virtual, to stop the timer as well. Endings must go
    // through this one; calling the base directly would leave the timer running.
    void finish(std::exception_ptr error)
    {
        m_timer.stop();
        BufferedReply::finish(std::move(error));
    }

    QList<QJsonObject> m_events;
    DemoData::Clock m_clock;
    QRandomGenerator m_random;
    QTimer m_timer;
    bool m_streaming;
};

// ---------------------------------------------------------------------------------------------
// DemoClient

DemoClient::DemoClient(DemoData &data, std::chrono::milliseconds streamInterval)
    : m_data(data), m_interval(streamInterval), m_random(QRandomGenerator::securelySeeded())
{
}

DemoClient::~DemoClient() { close(); }

void DemoClient::close()
{
    // Set before the streams end, because ending them emits changed() and a slot may start a new
    // request; that request must already be refused.
    m_closed = true;
    // The list is emptied first and the loop runs over a local copy, so slots called from end()
    // cannot disturb it. Replies their owners have destroyed show up as null.
    const auto streams = std::exchange(m_streams, {});
    for (const auto &stream : streams)
        if (stream)
            stream->end();
}

int DemoClient::openStreams() const
{
    int n = 0;
    for (const auto &stream : m_streams)
        if (stream && stream->running())
            ++n;
    return n;
}

std::unique_ptr<HttpReply> DemoClient::start(const HttpRequest &request, bool streaming)
{
    // Even this refusal is delivered through a reply, so callers have one path for failures.
    if (m_closed)
        return std::make_unique<DemoReply>(std::make_exception_ptr(closedError()));
    try {
        // Runs ahead of every request, so the automatic bans exist before a request lists or
        // changes them. After the first success it returns at once.
        m_data.seedBans();
    } catch (...) {
        // Unreadable actors: answer anyway and seed on a later request. The actors request
        // itself reports the broken asset.
    }
    try {
        return answer(request, streaming);
    } catch (...) {
        // Carries a missing or malformed asset to the caller as the reply's error instead of
        // letting it escape from start().
        return std::make_unique<DemoReply>(std::current_exception());
    }
}

std::unique_ptr<HttpReply> DemoClient::openStream(bool streaming)
{
    // Entries that are not objects are left out here, so tick() can add a time to whichever one it
    // picks.
    QList<QJsonObject> events;
    for (const QJsonValue &value : arrayAsset(m_data, QStringLiteral("events.json")))
        if (value.isObject())
            events.append(value.toObject());
    auto reply = std::make_unique<DemoStreamReply>(std::move(events), m_data.clock(),
                                                   m_random.generate(), m_interval, streaming);
    // Drops the pointers of destroyed replies, so the list does not grow with each reconnect. The
    // caller owns the new reply; the list only watches it.
    m_streams.removeAll(nullptr);
    m_streams.append(reply.get());
    return reply;
}

// Tests run from top to bottom and the first match answers. Exact paths come before prefixes, and
// the refusal at the end takes whatever is left, including a known path with the wrong method.
std::unique_ptr<HttpReply> DemoClient::answer(const HttpRequest &request, bool streaming)
{
    // Kept percent-encoded so that an escaped slash inside an id is not taken for a path
    // separator; ids are decoded only after their prefix is cut off.
    const QString path = request.url.path(QUrl::FullyEncoded);
    const QByteArray &method = request.method;
    const bool get = method == "GET";
    const bool post = method == "POST";
    const bool put = method == "PUT";
    const bool del = method == "DELETE";

    // Stays null when the body is absent, empty or not valid JSON. No error is raised here: each
    // route decides, and toObject() on null gives an empty object.
    QJsonValue body;
    if (request.body && !request.body->isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(*request.body, &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            body = doc.object();
        else if (error.error == QJsonParseError::NoError && doc.isArray())
            body = doc.array();
    }

    const auto is = [&](const char *p) { return path == QLatin1String(p); };
    const QString bansPrefix = QStringLiteral("/api/bans/");
    const QString incidentsPrefix = QStringLiteral("/api/incidents/");

    // This route and the map below answer whatever the method is; the routes after them test it.
    if (is("/api/stream"))
        return openStream(streaming);
    if (is("/assets/world.svg"))
        return answerBytes(200, QByteArrayLiteral("image/svg+xml"),
                           m_data.raw(QStringLiteral("world.svg")));
    if (get && is("/api/overview")) {
        // A fresh object parsed from the cached text, so the inserted values do not alter the
        // asset. The ban count follows the live list, not the file.
        QJsonObject overview = objectAsset(m_data, QStringLiteral("overview.json"));
        overview.insert(QStringLiteral("bans_active"), m_data.bans().size());
        overview.insert(QStringLiteral("uptime"), QStringLiteral("6j 4h"));
        return answerJson(200, overview);
    }
    if (get && is("/api/actors"))
        return answerBytes(200, kJson, m_data.raw(QStringLiteral("actors.json")));
    if (get && is("/api/events"))
        return answerBytes(200, kJson, m_data.raw(QStringLiteral("events.json")));
    if (get && is("/api/geo")) {
        QJsonObject geo = objectAsset(m_data, QStringLiteral("geo.json"));
        const QUrlQuery query(request.url);
        // Only the label follows the query; the figures are the same for every range.
        geo.insert(QStringLiteral("range"),
                   query.hasQueryItem(QStringLiteral("range"))
                       ? query.queryItemValue(QStringLiteral("range"), QUrl::FullyDecoded)
                       : QStringLiteral("24h"));
        return answerJson(200, geo);
    }
    if (get && is("/api/bans"))
        return answerJson(200, m_data.bans());
    if (post && is("/api/bans")) {
        const QString actor = body.toObject().value(QStringLiteral("actor")).toString();
        if (actor.isEmpty())
            return answerError(400, QStringLiteral("actor manquant"));
        // Removing first keeps one ban per actor: a second request for the same actor replaces the
        // ban, automatic or manual, and its 24 hours start again.
        removeBansOf(m_data, actor);
        QJsonArray bans = m_data.bans();
        bans.append(QJsonObject{{QStringLiteral("actor"), actor},
                                {QStringLiteral("reason"), QStringLiteral("Bannissement manuel")},
                                {QStringLiteral("manual"), true},
                                {QStringLiteral("until"), demoIso(m_data.now().addSecs(24 * 3600))}});
        m_data.setBans(bans);
        return answerEmpty();
    }
    if (get && is("/api/approvals"))
        return answerBytes(200, kJson, m_data.raw(QStringLiteral("approvals.json")));
    if (get && is("/api/issuer"))
        return answerBytes(200, kJson, m_data.raw(QStringLiteral("issuer.json")));
    if (get && is("/api/internal"))
        return answerBytes(200, kJson, m_data.raw(QStringLiteral("internal.json")));
    if (get && is("/api/incidents"))
        return answerBytes(200, kJson, m_data.raw(QStringLiteral("incidents.json")));
    if (get && is("/api/me")) {
        const QJsonObject device{{QStringLiteral("id"), QStringLiteral("demo")},
                                 {QStringLiteral("name"), QString::fromUtf8(u8"Démonstration")},
                                 {QStringLiteral("prefs"), m_data.prefs()}};
        return answerJson(200, QJsonObject{{QStringLiteral("device"), device},
                                           {QStringLiteral("notifications"), true}});
    }
    if (put && is("/api/me/prefs")) {
        // The new object replaces the old one whole, without merging: a body of {"ban": false}
        // leaves that single key. Any other body changes nothing, and the reply shows what is
        // stored now.
        if (body.isObject())
            m_data.setPrefs(body.toObject());
        return answerJson(200, m_data.prefs());
    }
    if (put && is("/api/me/push-token"))
        return answerEmpty();
    if (post && is("/api/me/test"))
        return answerEmpty();
    // Acknowledged only: bans and preferences stay as they are.
    if (del && is("/api/me"))
        return answerEmpty();
    if (del && path.startsWith(bansPrefix)) {
        // "/api/bans/a%2Fb" lifts the ban of "a/b". An actor without a ban gets the same 204.
        removeBansOf(m_data, QUrl::fromPercentEncoding(path.mid(bansPrefix.size()).toUtf8()));
        return answerEmpty();
    }
    // Must stand before the next block, which would take "x/draft" as an incident id and answer
    // 404.
    if (get && path.startsWith(incidentsPrefix)
        && (path.endsWith(QStringLiteral("/draft")) || path.endsWith(QStringLiteral("/export")))) {
        return answerBytes(200, QByteArrayLiteral("text/plain"),
                           QString::fromUtf8(u8"Mode démonstration : le brouillon de déclaration "
                                             u8"est généré à partir du registre de votre propre "
                                             u8"bouclier.")
                               .toUtf8());
    }
    if (get && path.startsWith(incidentsPrefix)) {
        const QString id = QUrl::fromPercentEncoding(path.mid(incidentsPrefix.size()).toUtf8());
        const QJsonObject reg = objectAsset(m_data, QStringLiteral("incidents.json"));
        // The first incident with this id is returned; entries that are not objects are skipped,
        // and a missing or wrongly typed list counts as empty.
        for (const QJsonValue &incident : reg.value(QStringLiteral("incidents")).toArray())
            if (incident.isObject() && incident.toObject().value(QStringLiteral("id")).toString() == id)
                return answerJson(200, incident.toObject());
        return answerError(404, QStringLiteral("incident inconnu"));
    }
    return answerError(403, QString::fromUtf8(u8"Mode démonstration : cette action n'est pas "
                                              u8"enregistrée. Associez votre propre bouclier "
                                              u8"pour l'utiliser."));
}

std::unique_ptr<Transport> newDemoTransport()
{
    // Each client only refers to the shared data, so closing or destroying one leaves the bans and
    // preferences in place for the next.
    return std::make_unique<DemoClient>(DemoData::instance());
}
