#include "net/transport.h"

#include "base/errors.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QTimer>

#include <coroutine>
#include <map>

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::unique_ptr<HttpReply> DeferredTransport::start(const HttpRequest &request, bool streaming)
{
    if (m_closed)
        return std::make_unique<FailedReply>(std::make_exception_ptr(NetworkError(QStringLiteral("client closed"))));
    if (!m_inner)
        m_inner = m_make();
    return m_inner->start(request, streaming);
}

void DeferredTransport::close()
{
    m_closed = true;
    if (m_inner)
        m_inner->close();
}

namespace {

// Coroutines whose resumption is queued and has not run yet. The event loop can stop with
// some still queued (a stream cancelled while the last window closes): they then run when the
// application object goes away, so each awaiting coroutine finishes and frees its frame instead
// of staying suspended past exit. Waits live on the main thread only.
class Wakeups {
public:
    static void post(std::coroutine_handle<> handle)
    {
        auto &self = instance();
        const quint64 id = ++self.m_last;
        self.m_queued.emplace(id, handle);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [id] { instance().resume(id); }, Qt::QueuedConnection);
    }

private:
    static Wakeups &instance()
    {
        static Wakeups *self = [] {
            qAddPostRoutine([] { instance().drain(); });
            return new Wakeups;  // lives to the end: a last wake can be queued during shutdown
        }();
        return *self;
    }

    void resume(quint64 id)
    {
        const auto it = m_queued.find(id);
        if (it == m_queued.end())
            return;
        const auto handle = it->second;
        m_queued.erase(it);
        handle.resume();
    }

    // In queue order; what a resumed coroutine queues in turn runs here too.
    void drain()
    {
        while (!m_queued.empty())
            resume(m_queued.begin()->first);
    }

    std::map<quint64, std::coroutine_handle<>> m_queued;
    quint64 m_last = 0;
};

// Resumes the awaiting coroutine on the next change of the exchange, or after `limit`
// (negative: none). Resumption is queued so that the coroutine never runs inside a
// signal of the reply it may then delete. Copies share one wait (QCoro may copy awaitables).
class ChangeWait {
public:
    ChangeWait(HttpReply &reply, std::chrono::milliseconds limit)
        : m_wait(std::make_shared<Wait>(reply, limit))
    {
    }

    bool await_ready() const noexcept { return m_wait->limit.count() == 0; }
    void await_suspend(std::coroutine_handle<> h) { m_wait->suspend(h); }
    // True when the exchange changed, false when the limit ran out first.
    bool await_resume() const noexcept { return m_wait->limit.count() != 0 && !m_wait->timedOut; }

private:
    struct Wait {
        Wait(HttpReply &r, std::chrono::milliseconds l) : reply(&r), limit(l) {}
        ~Wait() { QObject::disconnect(conn); }

        void suspend(std::coroutine_handle<> h)
        {
            handle = h;
            conn = QObject::connect(reply, &HttpReply::changed, &timer, [this] { wake(false); });
            if (limit.count() > 0) {
                timer.setSingleShot(true);
                timer.setTimerType(Qt::PreciseTimer);  // a coarse one may fire 5 % early
                QObject::connect(&timer, &QTimer::timeout, &timer, [this] { wake(true); });
                timer.start(limit);
            }
        }
        void wake(bool timeout)
        {
            if (!handle)
                return;
            timedOut = timeout;
            QObject::disconnect(conn);
            timer.stop();
            Wakeups::post(std::exchange(handle, {}));
        }

        HttpReply *reply;
        std::chrono::milliseconds limit;
        QTimer timer;
        QMetaObject::Connection conn;
        std::coroutine_handle<> handle;
        bool timedOut = false;
    };
    std::shared_ptr<Wait> m_wait;
};

// Time left before a limit that started at construction; negative limits never run out.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : m_limit(limit), m_end(std::chrono::steady_clock::now() + limit)
    {
    }
    // Rounded up, so a wait for what is left never ends before the limit.
    std::chrono::milliseconds remaining() const
    {
        if (m_limit.count() < 0)
            return std::chrono::milliseconds{-1};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
        return std::max(left, std::chrono::milliseconds{0});
    }
    bool passed() const { return m_limit.count() >= 0 && std::chrono::steady_clock::now() >= m_end; }

private:
    std::chrono::milliseconds m_limit;
    std::chrono::steady_clock::time_point m_end;
};

[[noreturn]] void throwFailure(const HttpReply &reply)
{
    if (auto e = reply.error())
        std::rethrow_exception(e);
    throw NetworkError(QStringLiteral("the exchange ended without an answer"));
}

}  // namespace

namespace http {

QCoro::Task<void> waitHead(HttpReply &reply, std::chrono::milliseconds limit)
{
    const Deadline deadline(limit);
    while (!reply.headReceived()) {
        if (reply.isFinished())
            throwFailure(reply);
        ChangeWait change(reply, deadline.remaining());
        if (!co_await change) {
            if (!deadline.passed())
                continue;  // woken before the limit: never give up early
            // Our own limit, told apart from a close of the client by this very branch.
            reply.abort();
            throw TimeoutError(QStringLiteral("no answer within %1 ms").arg(limit.count()));
        }
    }
}

QCoro::Task<QByteArray> readBody(HttpReply &reply, std::chrono::milliseconds limit)
{
    const Deadline deadline(limit);
    QByteArray body;
    for (;;) {
        if (reply.bytesAvailable() > 0)
            body += reply.readAll();
        if (reply.isFinished()) {
            if (reply.error())
                throwFailure(reply);
            body += reply.readAll();
            co_return body;
        }
        ChangeWait change(reply, deadline.remaining());
        if (!co_await change) {
            if (!deadline.passed())
                continue;
            reply.abort();
            throw TimeoutError(QStringLiteral("no complete answer within %1 ms").arg(limit.count()));
        }
    }
}

QCoro::Task<bool> waitData(HttpReply &reply, std::chrono::milliseconds idle)
{
    const Deadline deadline(idle);
    for (;;) {
        if (reply.bytesAvailable() > 0)
            co_return true;
        if (reply.isFinished()) {
            if (reply.error())
                throwFailure(reply);
            co_return false;
        }
        ChangeWait change(reply, deadline.remaining());
        if (!co_await change) {
            if (!deadline.passed())
                continue;
            reply.abort();
            throw TimeoutError(QStringLiteral("nothing received for %1 ms").arg(idle.count()));
        }
    }
}

QString decodeUtf8(const QByteArray &bytes)
{
    if (!bytes.isValidUtf8())
        throw FormatError(QStringLiteral("malformed UTF-8"));
    return QString::fromUtf8(bytes);
}

namespace {

// The charset parameter of a Content-Type value, lower-cased; "" when none.
QByteArray charsetOf(QByteArrayView contentType)
{
    const QList<QByteArray> parts = contentType.toByteArray().split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

}  // namespace

std::optional<QString> decodeText(const QByteArray &bytes, QByteArrayView contentType)
{
    const QByteArray charset = charsetOf(contentType);
    const auto encoding = charset.isEmpty() ? std::nullopt
                                            : QStringConverter::encodingForName(charset.constData());
    if (!encoding || *encoding == QStringConverter::Utf8) {
        if (!bytes.isValidUtf8())
            return std::nullopt;
        return QString::fromUtf8(bytes);
    }
    QStringDecoder decoder(*encoding);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QJsonValue> parseJson(QByteArrayView utf8)
{
    const QByteArray bytes = QByteArray::fromRawData(utf8.data(), utf8.size());
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error == QJsonParseError::NoError) {
        if (doc.isObject())
            return QJsonValue(doc.object());
        return QJsonValue(doc.array());
    }
    // A bare value at the top: read it as the only element of an array.
    const QByteArray trimmed = bytes.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('{') || trimmed.startsWith('['))
        return std::nullopt;
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + trimmed + "]", &err);
    if (err.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().first();
}

}  // namespace http
