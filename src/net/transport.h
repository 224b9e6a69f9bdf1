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
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/app_api.h"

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
class APP_API HttpReply : public QObject {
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

// An exchange that failed before it began: what a closed or unusable transport hands out.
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

// A transport made at its first exchange: a client that is closed before it sends anything never
// makes one (and so never loads the network client). Closed first, it fails every exchange.
class DeferredTransport final : public Transport {
public:
    using Maker = std::function<std::unique_ptr<Transport>()>;
    explicit DeferredTransport(Maker make) : m_make(std::move(make)) {}
    std::unique_ptr<HttpReply> start(const HttpRequest &request, bool streaming = false) override;
    void close() override;
    bool made() const { return m_inner != nullptr; }

private:
    Maker m_make;
    std::unique_ptr<Transport> m_inner;
    bool m_closed = false;
};

// The platform HTTP client (NetworkTransport, over QtNetwork). It lives in a module of its own
// that the first call loads (see network_module.h); when the module cannot be loaded, every
// exchange of the returned transport fails with NetworkModuleError.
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
