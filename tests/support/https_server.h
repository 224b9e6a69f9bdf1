#pragma once

// A scripted HTTPS server on 127.0.0.1 for network tests, with a certificate made at start
// and trusted through the process's default SSL configuration (never by ignoring errors).
// One request per connection; every response closes its connection.

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class QSslSocket;

namespace testnet {

using Header = std::pair<QByteArray, QByteArray>;

struct ReceivedRequest {
    QByteArray method;
    QByteArray target;  // path and query, as sent
    QList<Header> headers;
    QByteArray body;

    QByteArray path() const;  // target without the query
    QByteArray header(QByteArrayView name) const;  // case-insensitive; "" when absent
    bool hasHeader(QByteArrayView name) const;
};

// One connection and the answer being written on it.
class Exchange : public QObject {
    Q_OBJECT
public:
    Exchange(QSslSocket *socket, QObject *parent);

    const ReceivedRequest &request() const { return m_request; }

    // A whole answer with Content-Length; the connection closes once it is written.
    void respond(int status, const QByteArray &body = {}, const QList<Header> &headers = {});
    void json(int status, const QByteArray &jsonText);
    // A chunked answer written over time: begin(), chunk()..., end().
    void begin(int status, const QList<Header> &headers = {});
    void chunk(const QByteArray &bytes);
    void end();
    // Closes the connection at once, whatever was written.
    void drop();
    // Runs `step` after `delay` unless the connection is gone by then.
    void after(std::chrono::milliseconds delay, std::function<void()> step);

    // Bytes written by the handler that the client has not taken yet (plain and encrypted).
    qint64 pendingBytes() const;
    // The client closed the connection before the answer was complete.
    bool peerClosed() const { return m_peerClosed; }
    bool connected() const { return !m_gone; }

Q_SIGNALS:
    void requestReady();
    void gone();

private:
    void onReadyRead();
    void onDisconnected();
    void closeWhenWritten();

    QSslSocket *m_socket;
    QByteArray m_buffer;
    ReceivedRequest m_request;
    bool m_parsed = false;
    bool m_done = false;       // the answer is complete
    bool m_peerClosed = false;
    bool m_gone = false;
};

class HttpsServer : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(Exchange &)>;

    // Listens on 127.0.0.1 on a free port; without a handler every request gets a 404.
    explicit HttpsServer(Handler handler = {}, QObject *parent = nullptr);
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    QString base() const;  // "https://127.0.0.1:<port>"
    const QList<ReceivedRequest> &requests() const { return m_requests; }
    QList<QPointer<Exchange>> exchanges() const { return m_exchanges; }
    int peerClosures() const { return m_peerClosures; }

    // The certificate of every server of this process (CN and SAN "localhost", IP 127.0.0.1).
    static const QSslCertificate &certificate();
    static const QSslKey &privateKey();
    // Adds the certificate to the default SSL configuration; call before the first request.
    static void trust();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Handler m_handler;
    QList<ReceivedRequest> m_requests;
    QList<QPointer<Exchange>> m_exchanges;
    int m_peerClosures = 0;
};

// ---- Running coroutines from a test body

template <typename T>
struct TaskState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template <typename T>
QCoro::Task<void> driveTask(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->value.emplace(true);
        } else {
            state->value.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

// Runs the event loop until `task` ends; gives its result or throws its exception.
// Throws std::runtime_error when it does not end within `limit`.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto state = std::make_shared<TaskState<T>>();
    driveTask(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw std::runtime_error("the task did not end in time");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// The failure of a task, or null when it succeeded.
template <typename T>
std::exception_ptr failure(QCoro::Task<T> task,
                           std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    try {
        await(std::move(task), limit);
    } catch (const std::runtime_error &e) {
        if (QByteArrayView(e.what()) == "the task did not end in time")
            throw;
        return std::current_exception();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// "ApiException 404 <message>", "TimeoutError", "NetworkError", "FormatError", "TypeError",
// "CryptoError", "none" — one word for the class (and the status and message of an ApiException) so a
// table can name the failure it expects.
QString describeFailure(std::exception_ptr e);

// Runs the event loop for `time`.
void spin(std::chrono::milliseconds time);

}  // namespace testnet
