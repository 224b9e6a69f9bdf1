#include "transport.h"

#include "errors.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstring>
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

namespace {

QPointer<QNetworkAccessManager> &managerSlot()
{
    static QPointer<QNetworkAccessManager> nam;
    return nam;
}

// One manager for the process: it is the connection pool. It goes away with the application,
// first thing, while TLS can still close its connections.
QNetworkAccessManager &manager()
{
    auto &nam = managerSlot();
    if (!nam) {
        nam = new QNetworkAccessManager;
        qAddPostRoutine([] { delete managerSlot().data(); });
        // The bearer token must never follow a redirect to another origin.
        nam->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        nam->setAutoDeleteReplies(false);
    }
    return *nam;
}

bool isStatusError(QNetworkReply::NetworkError code)
{
    // Qt reports 4xx/5xx statuses as errors; for us they are answers with a body.
    const int c = code;
    return (c >= 201 && c <= 299 && code != QNetworkReply::ContentReSendError)
        || code == QNetworkReply::ProtocolInvalidOperationError || (c >= 401 && c <= 499);
}

class NetworkReply final : public HttpReply {
public:
    NetworkReply(QNetworkReply *reply, bool streaming) : m_reply(reply)
    {
        if (streaming)
            m_reply->setReadBufferSize(NetworkTransport::kStreamReadBuffer);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { onMetaData(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] {
            m_head = m_head || statusValid();
            Q_EMIT changed();
        });
        connect(m_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
    }

    ~NetworkReply() override
    {
        if (!m_reply)
            return;
        m_reply->disconnect(this);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }

    bool headReceived() const override { return m_head; }
    int status() const override
    {
        return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }
    QByteArray header(QByteArrayView name) const override
    {
        if (!m_reply)
            return {};
        for (const auto &[key, value] : m_reply->rawHeaderPairs()) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    qint64 bytesAvailable() const override { return m_reply ? m_reply->bytesAvailable() : 0; }
    QByteArray read(qint64 max) override
    {
        if (!m_reply || max <= 0)
            return {};
        return m_reply->read(max);
    }
    bool isFinished() const override { return m_finished; }
    std::exception_ptr error() const override { return m_error; }
    void abort() override
    {
        if (m_finished || !m_reply)
            return;
        m_aborted = true;
        m_reply->abort();  // emits finished synchronously
        if (!m_finished)
            onFinished();
    }

private:
    bool statusValid() const
    {
        return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }

    void onMetaData()
    {
        if (!statusValid())
            return;
        // A redirect the manager is about to follow is not our answer yet.
        const int code = status();
        if (code >= 300 && code < 400
            && m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()
            && !m_reply->isFinished())
            return;
        if (!m_head) {
            m_head = true;
            Q_EMIT changed();
        }
    }

    void onFinished()
    {
        if (m_finished)
            return;
        m_finished = true;
        const auto code = m_reply->error();
        if (m_aborted) {
            m_error = std::make_exception_ptr(NetworkError(QStringLiteral("connection closed")));
        } else if (code == QNetworkReply::NoError || (isStatusError(code) && statusValid())) {
            m_head = m_head || statusValid();
        } else if (code == QNetworkReply::TimeoutError) {
            m_error = std::make_exception_ptr(TimeoutError(m_reply->errorString()));
        } else {
            m_error = std::make_exception_ptr(NetworkError(m_reply->errorString()));
        }
        Q_EMIT changed();
    }

    QPointer<QNetworkReply> m_reply;
    bool m_head = false;
    bool m_finished = false;
    bool m_aborted = false;
    std::exception_ptr m_error;
};

// What a closed transport hands out: an exchange that already failed.
class FailedReply final : public HttpReply {
public:
    explicit FailedReply(std::exception_ptr error) : m_error(std::move(error)) {}
    bool headReceived() const override { return false; }
    int status() const override { return 0; }
    QByteArray header(QByteArrayView) const override { return {}; }
    qint64 bytesAvailable() const override { return 0; }
    QByteArray read(qint64) override { return {}; }
    bool isFinished() const override { return true; }
    std::exception_ptr error() const override { return m_error; }
    void abort() override {}

private:
    std::exception_ptr m_error;
};

// A request body that can be read once only. The network layer sends a request again on its
// own when the connection closes before the answer; for a decision (approve, ban) that would
// act twice. It cannot rewind this body, so it reports the failure instead.
class OnceBody : public QIODevice {
public:
    explicit OnceBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }
    bool reset() override { return false; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_data.size() - m_pos);
        if (n <= 0)
            return m_pos >= m_data.size() ? -1 : 0;
        std::memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

bool idempotent(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

QNetworkReply *send(const HttpRequest &request, bool streaming)
{
    QNetworkRequest req(request.url);
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);
    if (streaming) {
        // One plain HTTP/1.1 connection per stream: its read buffer then throttles the socket.
        req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }
    auto &nam = manager();
    const QByteArray &method = request.method;
    if (!idempotent(method)) {
        req.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        const QByteArray data = request.body.value_or(QByteArray());
        req.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
        auto *body = new OnceBody(data);
        QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
        body->setParent(reply);
        return reply;
    }
    if (!request.body) {
        if (method == "GET")
            return nam.get(req);
        if (method == "DELETE")
            return nam.deleteResource(req);
        if (method == "HEAD")
            return nam.head(req);
        return nam.sendCustomRequest(req, method);
    }
    return nam.sendCustomRequest(req, method, *request.body);
}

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

NetworkTransport::NetworkTransport() = default;

NetworkTransport::~NetworkTransport()
{
    close();
}

std::unique_ptr<HttpReply> NetworkTransport::start(const HttpRequest &request, bool streaming)
{
    if (m_closed)
        return std::make_unique<FailedReply>(
            std::make_exception_ptr(NetworkError(QStringLiteral("client closed"))));
    // A damaged or hand-edited pairing may name an http:// address: the token never goes out
    // in clear, whatever asks for it.
    if (!request.header("Authorization").isEmpty() && request.url.scheme() != QLatin1String("https"))
        return std::make_unique<FailedReply>(std::make_exception_ptr(InsecureAddressError()));
    m_open.removeIf([](const QPointer<HttpReply> &r) { return r.isNull() || r->isFinished(); });
    auto reply = std::make_unique<NetworkReply>(send(request, streaming), streaming);
    m_open.append(reply.get());
    return reply;
}

void NetworkTransport::close()
{
    m_closed = true;
    const auto open = std::exchange(m_open, {});
    for (const auto &r : open) {
        if (r)
            r->abort();
    }
}

std::unique_ptr<Transport> newNetworkTransport()
{
    return std::make_unique<NetworkTransport>();
}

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
