#pragma once

// A scripted HTTPS server on 127.0.0.1 for network tests, with a certificate made at start
// and trusted through the process's default SSL configuration (never by ignoring errors).
// One request per connection and every response closes it, unless the server keeps connections
// alive (setKeepAlive): then one connection answers requests one after another, as a real
// shield's does, and closes only when the client asks ("Connection: close") or goes.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "task_wait.h"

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

// One connection and the answer being written on it. On a kept-alive connection the same
// object carries the next request once the answer is complete (requestReady again).
class Exchange : public QObject {
    Q_OBJECT
public:
    Exchange(QSslSocket *socket, bool keepAlive, QObject *parent);

    const ReceivedRequest &request() const { return m_request; }
    // Requests this connection has carried so far.
    int requestCount() const { return m_requestCount; }

    // A whole answer with Content-Length; the connection closes once it is written (stays
    // open for the next request when kept alive).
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
    void parseRequest();
    // This answer leaves the connection open: kept alive, and the client did not ask to close.
    bool keepsAlive() const;
    void answerWritten();

    QSslSocket *m_socket;
    QByteArray m_buffer;
    ReceivedRequest m_request;
    const bool m_keepAlive;
    bool m_parsed = false;
    bool m_done = false;       // the answer is complete
    bool m_waiting = false;    // kept alive between two requests
    bool m_peerClosed = false;
    bool m_gone = false;
    int m_requestCount = 0;
};

class HttpsServer : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(Exchange &)>;

    // Listens on 127.0.0.1 on a free port; without a handler every request gets a 404.
    explicit HttpsServer(Handler handler = {}, QObject *parent = nullptr);
    // Listens on another loopback address (127.x.y.z) with a certificate for it alone, issued by
    // the one trust() adds. Many streams of one network manager reach many servers at once only
    // through distinct hosts (HTTP/1.1 allows six connections per host).
    HttpsServer(Handler handler, const QHostAddress &address, QObject *parent = nullptr);
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Connections accepted from now on answer several requests (HTTP/1.1 persistent).
    void setKeepAlive(bool on) { m_keepAlive = on; }

    QString base() const;  // "https://127.0.0.1:<port>"
    const QList<ReceivedRequest> &requests() const { return m_requests; }
    QList<QPointer<Exchange>> exchanges() const { return m_exchanges; }
    int peerClosures() const { return m_peerClosures; }
    // TCP connections accepted so far, and those open now.
    int connections() const { return m_connections; }
    int openConnections() const { return m_openConnections; }
    // The most connections that were open at once since the last resetPeak().
    int peakConnections() const { return m_peakConnections; }
    void resetPeak() { m_peakConnections = m_openConnections; }

    // The certificate of every server of this process (CN and SAN "localhost", IP 127.0.0.1).
    static const QSslCertificate &certificate();
    static const QSslKey &privateKey();
    // Adds the certificate to the default SSL configuration; call before the first request.
    static void trust();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Handler m_handler;
    QSslCertificate m_certificate;  // null: the shared one
    QList<ReceivedRequest> m_requests;
    QList<QPointer<Exchange>> m_exchanges;
    int m_peerClosures = 0;
    int m_connections = 0;
    int m_openConnections = 0;
    int m_peakConnections = 0;
    bool m_keepAlive = false;
};

// "ApiException 404 <message>", "TimeoutError", "NetworkError", "FormatError", "TypeError",
// "CryptoError", "none" — one word for the class (and the status and message of an ApiException) so a
// table can name the failure it expects.
QString describeFailure(std::exception_ptr e);

// A handler that answers every request with one fixed response.
HttpsServer::Handler fixedAnswer(int status, QByteArray body, QByteArray contentType = "application/json");

// What a call that gives text ended in: the text, or describeFailure() of its failure.
QString textOrFailure(QCoro::Task<QString> task);

}  // namespace testnet
