#include "net/module/network_transport.h"

#include "base/errors.h"
#include "net/network_module.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The process's managers, each a connection pool with its own network thread: streams and
// requests apart, and each of them shared out by origin. Every pass of a network thread's loop
// polls every socket it holds, so with a thousand shields on one thread each request paid for
// a thousand sockets; a stream's thread wakes only when a stream speaks. One origin always goes
// to the same manager, so its connections are found again.
enum class Pool { Requests, Streams };

constexpr int kPoolCount = 2;

constexpr int shardCount() { return NetworkTransport::kManagersPerPool; }

QList<QPointer<QNetworkAccessManager>> &managerSlots()
{
    static QList<QPointer<QNetworkAccessManager>> managers(kPoolCount * shardCount());
    return managers;
}

// Made on first use; they go away with the application, first thing, while TLS can still close
// their connections.
QNetworkAccessManager &manager(Pool pool, const QUrl &url)
{
    const QString origin = url.scheme() + u'/' + url.host() + u':' + QString::number(url.port());
    const int shard = int(qHash(origin) % uint(shardCount()));
    auto &nam = managerSlots()[(pool == Pool::Streams ? shardCount() : 0) + shard];
    if (!nam) {
        static const bool cleanUp = [] {
            qAddPostRoutine([] {
                for (auto &m : managerSlots())
                    delete m.data();
            });
            return true;
        }();
        (void)cleanUp;
        nam = new QNetworkAccessManager;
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
    } else {
        // Kept alive for the requests that follow at once (a poll's three), then closed: the
        // manager would keep an idle connection two minutes, past every minute's poll, and with
        // it its buffers and socket, one per shield.
        req.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute,
                         NetworkTransport::kIdleConnectionSeconds);
    }
    auto &nam = manager(streaming ? Pool::Streams : Pool::Requests, request.url);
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

extern "C" Transport *dunmarel_network_transport_v1()
{
    return new NetworkTransport;
}
