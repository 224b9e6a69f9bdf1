#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

// One HTTP request as the clients build it. Header names are sent as given.
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;  // absent: nothing is sent

    QByteArray header(QByteArrayView name) const;  // case-insensitive; "" when absent
};

// One exchange as it streams in. Owned by whoever started it; deleting it ends the exchange and
// closes its connection. Every state change emits changed(), so waiting code has one signal.
class HttpReply : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool headReceived() const = 0;
    virtual int status() const = 0;                            // valid once headReceived()
    virtual QByteArray header(QByteArrayView name) const = 0;  // case-insensitive; "" when absent
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray read(qint64 max) = 0;  // takes up to max buffered body bytes
    virtual bool isFinished() const = 0;      // the body ended, or the exchange failed
    virtual std::exception_ptr error() const = 0;  // the failure once finished, else null
    virtual void abort() = 0;                 // ends the exchange; error() becomes a NetworkError

    QByteArray readAll() { return read(bytesAvailable()); }

Q_SIGNALS:
    void changed();
};

// What ShieldApi and CloudApi send through: the network, or the in-process demo.
class Transport {
public:
    virtual ~Transport() = default;
    // Starts one exchange. `streaming` asks for a bounded read buffer: the exchange then stops
    // reading from the network while its buffer is full and nobody reads.
    virtual std::unique_ptr<HttpReply> start(const HttpRequest &request, bool streaming = false) = 0;
    // Ends every exchange still open; the transport is not used afterwards.
    virtual void close() = 0;
};

// The platform HTTP client: QtNetwork over one process-wide QNetworkAccessManager (its
// connection pool), with TLS checked against the system's trusted certificates. A request with
// an Authorization header to an address that is not https fails with InsecureAddressError
// before any connection is made.
class NetworkTransport final : public Transport {
public:
    // Read buffer of a streaming exchange: what the network may put ahead of the reader.
    static constexpr qint64 kStreamReadBuffer = 64 * 1024;

    NetworkTransport();
    ~NetworkTransport() override;
    std::unique_ptr<HttpReply> start(const HttpRequest &request, bool streaming = false) override;
    void close() override;

private:
    QList<QPointer<HttpReply>> m_open;
    bool m_closed = false;
};

std::unique_ptr<Transport> newNetworkTransport();

// Waiting helpers shared by the clients. Each throws the exchange's own error when it failed.
namespace http {

// Waits for the response head; throws TimeoutError after `limit` (negative: no limit).
QCoro::Task<void> waitHead(HttpReply &reply, std::chrono::milliseconds limit);

// Waits for the whole body and returns it; throws TimeoutError after `limit` (negative: none).
QCoro::Task<QByteArray> readBody(HttpReply &reply,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds{-1});

// Waits until some body bytes are buffered or the body ended. Returns false when the body
// ended with nothing left. Throws TimeoutError after `idle` (negative: none).
QCoro::Task<bool> waitData(HttpReply &reply,
                           std::chrono::milliseconds idle = std::chrono::milliseconds{-1});

// Decodes text strictly as UTF-8; throws FormatError on a malformed byte.
QString decodeUtf8(const QByteArray &bytes);

// Decodes a body with the charset its Content-Type names (UTF-8 when none, or one we do not
// know). Nothing when the bytes are malformed in that charset.
std::optional<QString> decodeText(const QByteArray &bytes, QByteArrayView contentType);

// JSON text of any kind (object, array or a bare value) as one value; nothing when it is not
// JSON. A JSON null gives a null value.
std::optional<QJsonValue> parseJson(QByteArrayView utf8);

}  // namespace http
