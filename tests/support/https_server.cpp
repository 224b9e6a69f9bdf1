/*
 * Runs a scripted HTTPS server on a loopback address and turns task failures into comparable text.
 * incomingConnection() wraps each accepted socket in an Exchange, which gathers decrypted bytes,
 * parses one request and emits requestReady(); the server records the request and lets the handler
 * answer with respond(), or with begin(), chunk() and end(). answerWritten() then closes the
 * connection or readies it for the next request. The servers share one private key and one test
 * authority, so a single trust() call, made before clients connect, covers them.
 */
#include "https_server.h"
#include "task_wait.h"

#include "base/errors.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// The servers make certificates with the crypto library before the program's code loads it: it
// is set up here the program's way, without its exit handler (see crypto_library.cpp).
static const bool g_cryptoSetUp = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

namespace testnet {

namespace {

struct Identity {
    QSslCertificate certificate;
    QSslKey key;
};

// Copies the bytes, because the pointer leads into the BIO's own memory and dies with BIO_free().
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

// `cert` serves as both issuer and subject in the context. A "hash" key identifier is computed
// from its public key, so the key must be set first. X509_add_ext() stores a copy, which is why
// `ext` is freed here.
void addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        qFatal("cannot make certificate extension %d", nid);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A self-signed P-256 certificate for localhost and 127.0.0.1, valid for a day around now. It
// may sign certificates (servers on other loopback addresses get one of those).
Identity makeIdentity()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    if (!key || !cert)
        qFatal("cannot make the test certificate");
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the DER integer needs no leading zero byte: a first byte of 0xC3
    // becomes 0x43.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert, NID_ext_key_usage, "serverAuth");
    addExtension(cert, NID_subject_key_identifier, "hash");
    addExtension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    if (!X509_sign(cert, key, EVP_sha256()))
        qFatal("cannot sign the test certificate");

    BIO *certBio = BIO_new(BIO_s_mem());
    BIO *keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, cert);
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    Identity id{QSslCertificate(bioText(certBio), QSsl::Pem),
                QSslKey(bioText(keyBio), QSsl::Ec, QSsl::Pem)};
    BIO_free(certBio);
    BIO_free(keyBio);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (id.certificate.isNull() || id.key.isNull())
        qFatal("Qt refused the test certificate");
    return id;
}

// Made at the first call and kept for the process, so that certificates issued later chain to the
// one trust() installed.
const Identity &identity()
{
    static const Identity id = makeIdentity();
    return id;
}

// A certificate for `address` alone, issued by the identity above (and using its key).
QSslCertificate certificateFor(const QHostAddress &address)
{
    const QByteArray caPem = identity().certificate.toPem();
    const QByteArray keyPem = identity().key.toPem();
    // BIO_new_mem_buf() reads in place, so both PEM arrays must outlive the BIOs.
    BIO *caBio = BIO_new_mem_buf(caPem.constData(), int(caPem.size()));
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    X509 *ca = PEM_read_bio_X509(caBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(caBio);
    BIO_free(keyBio);
    X509 *cert = X509_new();
    if (!ca || !key || !cert)
        qFatal("cannot make a server certificate");
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    // The server certificate carries the authority's own public key; that lets
    // incomingConnection() use privateKey() with either certificate.
    X509_set_pubkey(cert, key);
    const QByteArray ip = address.toString().toLatin1();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(ip.constData()), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    addExtension(cert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, NID_ext_key_usage, "serverAuth");
    addExtension(cert, NID_subject_alt_name, ("IP:" + ip).constData());
    if (!X509_sign(cert, key, EVP_sha256()))
        qFatal("cannot sign a server certificate");
    BIO *out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    QSslCertificate made(bioText(out), QSsl::Pem);
    BIO_free(out);
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    return made;
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

// `framing` states how the body's end is found: Content-Length from respond(), chunked coding from
// begin(). `close` must match what answerWritten() does, so both take it from keepsAlive().
QByteArray head(int status, const QList<Header> &headers, const QList<Header> &framing, bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto &[k, v] : headers)
        out += k + ": " + v + "\r\n";
    for (const auto &[k, v] : framing)
        out += k + ": " + v + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

}  // namespace

QByteArray ReceivedRequest::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

// The first match wins, and a missing header gives the same empty value as an empty one;
// hasHeader() tells them apart.
QByteArray ReceivedRequest::header(QByteArrayView name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

bool ReceivedRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Takes ownership of the socket. The encrypted signal also leads to onReadyRead(), which picks up
// whatever is readable once the handshake ends.
Exchange::Exchange(QSslSocket *socket, bool keepAlive, QObject *parent)
    : QObject(parent), m_socket(socket), m_keepAlive(keepAlive)
{
    socket->setParent(this);
    connect(socket, &QSslSocket::readyRead, this, &Exchange::onReadyRead);
    connect(socket, &QSslSocket::disconnected, this, &Exchange::onDisconnected);
    connect(socket, &QSslSocket::encrypted, this, &Exchange::onReadyRead);
}

void Exchange::onReadyRead()
{
    if (m_parsed && !m_keepAlive) {
        m_socket->readAll();
        return;
    }
    m_buffer += m_socket->readAll();
    if (!m_parsed)
        parseRequest();
    // Otherwise a next request waits in the buffer until this answer is complete.
}

// Tries to take one whole request from the buffer. If head or body is incomplete it returns with
// the buffer untouched, and the next onReadyRead() parses again from the start.
void Exchange::parseRequest()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    ReceivedRequest r;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = first.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        Header h{line.left(colon).trimmed(), line.mid(colon + 1).trimmed()};
        if (h.first.compare("content-length", Qt::CaseInsensitive) == 0)
            length = h.second.toLongLong();
        r.headers.append(h);
    }
    // The 4 is the blank-line separator: with `end` at 100 and a Content-Length of 12, at least
    // 116 bytes must be there. Bytes past that belong to the next request and stay buffered.
    if (m_buffer.size() < end + 4 + length)
        return;
    r.body = m_buffer.mid(end + 4, length);
    m_buffer.remove(0, end + 4 + length);
    m_request = r;
    m_parsed = true;
    m_waiting = false;
    ++m_requestCount;
    // Emitted last: the handler may answer at once, and answerWritten() may then reset m_parsed
    // for the next request.
    Q_EMIT requestReady();
}

void Exchange::onDisconnected()
{
    // drop() calls this directly and the socket's signal may lead here too; gone() must go out
    // once, as the server counts down on it.
    if (m_gone)
        return;
    m_gone = true;
    // A kept-alive connection that the client closes between two requests lost nothing.
    m_peerClosed = !m_done && !m_waiting;
    Q_EMIT gone();
}

// An absent Connection header compares unequal to "close", so the server's setting decides, as
// HTTP/1.1 connections persist by default.
bool Exchange::keepsAlive() const
{
    return m_keepAlive && m_request.header("Connection").compare("close", Qt::CaseInsensitive) != 0;
}

// Ends the current answer. Resetting m_parsed lets parseRequest() accept another request, and
// m_waiting marks the idle time in which a disconnect is no loss.
void Exchange::answerWritten()
{
    m_done = true;
    if (!keepsAlive()) {
        m_socket->disconnectFromHost();  // writes what is pending first
        return;
    }
    m_socket->flush();
    m_parsed = false;
    m_done = false;
    m_waiting = true;
    // A request that came in while this one was answered: its turn, after this handler returns.
    QMetaObject::invokeMethod(this, [this] {
        if (!m_gone && !m_parsed)
            parseRequest();
    }, Qt::QueuedConnection);
}

// Writes nothing when the connection is gone, the answer is done or no request has been parsed;
// begin(), chunk() and end() keep the same rule.
void Exchange::respond(int status, const QByteArray &body, const QList<Header> &headers)
{
    if (m_gone || m_done || !m_parsed)
        return;
    m_socket->write(head(status, headers, {{"Content-Length", QByteArray::number(body.size())}}, !keepsAlive()));
    m_socket->write(body);
    answerWritten();
}

void Exchange::json(int status, const QByteArray &jsonText)
{
    respond(status, jsonText, {{"Content-Type", "application/json"}});
}

void Exchange::begin(int status, const QList<Header> &headers)
{
    if (m_gone || m_done || !m_parsed)
        return;
    m_socket->write(head(status, headers, {{"Transfer-Encoding", "chunked"}}, !keepsAlive()));
    m_socket->flush();
}

// Sizes are hexadecimal: 16 bytes go out under "10". An empty chunk is skipped because size 0 is
// what end() sends to finish the body.
void Exchange::chunk(const QByteArray &bytes)
{
    if (m_gone || m_done || !m_parsed || bytes.isEmpty())
        return;
    m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    m_socket->flush();
}

void Exchange::end()
{
    if (m_gone || m_done || !m_parsed)
        return;
    m_socket->write("0\r\n\r\n");
    answerWritten();
}

void Exchange::drop()
{
    if (m_gone)
        return;
    // Set before the abort, so that onDisconnected() does not count this as closed by the peer.
    m_done = true;
    m_socket->abort();
    onDisconnected();
}

// The timer has this object as its context, so destroying the exchange cancels the step; the
// m_gone check covers the time between disconnect and deletion.
void Exchange::after(std::chrono::milliseconds delay, std::function<void()> step)
{
    QTimer::singleShot(delay, this, [this, step = std::move(step)] {
        if (!m_gone)
            step();
    });
}

qint64 Exchange::pendingBytes() const
{
    if (m_gone)
        return 0;
    return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
}

HttpsServer::HttpsServer(Handler handler, QObject *parent)
    : QTcpServer(parent), m_handler(std::move(handler))
{
    identity();
    if (!listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on 127.0.0.1: %s", qPrintable(errorString()));
}

HttpsServer::HttpsServer(Handler handler, const QHostAddress &address, QObject *parent)
    : QTcpServer(parent), m_handler(std::move(handler))
{
    if (!address.isLoopback())
        qFatal("test servers listen on loopback only");
    if (address != QHostAddress(QHostAddress::LocalHost))
        m_certificate = certificateFor(address);
    if (!listen(address, 0))
        qFatal("cannot listen on %s: %s", qPrintable(address.toString()), qPrintable(errorString()));
}

QString HttpsServer::base() const
{
    return QStringLiteral("https://%1:%2").arg(serverAddress().toString()).arg(serverPort());
}

const QSslCertificate &HttpsServer::certificate()
{
    return identity().certificate;
}

const QSslKey &HttpsServer::privateKey()
{
    return identity().key;
}

// Changes Qt's process-wide default TLS configuration, so it has to run before client sockets take
// theirs; a repeated call adds nothing.
void HttpsServer::trust()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (config.caCertificates().contains(certificate()))
        return;
    config.addCaCertificate(certificate());
    QSslConfiguration::setDefaultConfiguration(config);
}

void HttpsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate.isNull() ? certificate() : m_certificate);
    socket->setPrivateKey(privateKey());
    socket->setProtocol(QSsl::TlsV1_2OrLater);
    auto *exchange = new Exchange(socket, m_keepAlive, this);
    m_exchanges.append(exchange);
    ++m_connections;
    m_peakConnections = std::max(m_peakConnections, ++m_openConnections);
    connect(exchange, &Exchange::requestReady, this, [this, exchange] {
        m_requests.append(exchange->request());
        if (m_handler)
            m_handler(*exchange);
        else
            exchange->json(404, R"({"error":"not found"})");
    });
    connect(exchange, &Exchange::gone, this, [this, exchange] {
        --m_openConnections;
        if (exchange->peerClosed())
            ++m_peerClosures;
        // Deferred, because gone() is emitted from inside the exchange's own method.
        exchange->deleteLater();
    });
    socket->startServerEncryption();
}

// The first matching handler wins, so the named types must stay above AppError and std::exception;
// a base type higher up would hide them. An ApiException reads, for example, "ApiException 404 not
// found"; a null pointer reads "none".
QString describeFailure(std::exception_ptr e)
{
    if (!e)
        return QStringLiteral("none");
    try {
        std::rethrow_exception(e);
    } catch (const ApiException &ex) {
        return QStringLiteral("ApiException %1 %2").arg(ex.status()).arg(ex.message());
    } catch (const TimeoutError &) {
        return QStringLiteral("TimeoutError");
    } catch (const NetworkError &) {
        return QStringLiteral("NetworkError");
    } catch (const FormatError &) {
        return QStringLiteral("FormatError");
    } catch (const TypeError &) {
        return QStringLiteral("TypeError");
    } catch (const CryptoError &) {
        return QStringLiteral("CryptoError");
    } catch (const AppError &ex) {
        return QStringLiteral("AppError ") + ex.message();
    } catch (const std::exception &ex) {
        return QStringLiteral("std::exception ") + QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// The values are captured by copy, so the handler can outlive the caller's arguments and answer
// any number of requests alike.
HttpsServer::Handler fixedAnswer(int status, QByteArray body, QByteArray contentType)
{
    return [=](Exchange &ex) {
        QList<Header> headers;
        if (!contentType.isEmpty())
            headers.append({"Content-Type", contentType});
        ex.respond(status, body, headers);
    };
}

QString textOrFailure(QCoro::Task<QString> task)
{
    QString result;
    // The lambda captures nothing: parameters live in the coroutine's frame, while captures would
    // die with the temporary closure. `out` refers to `result`, which therefore must outlive the
    // wrapper.
    auto wrapper = [](QCoro::Task<QString> t, QString &out) -> QCoro::Task<void> {
        out = co_await std::move(t);
    }(std::move(task), result);
    const std::exception_ptr e = failure(std::move(wrapper));
    return e ? describeFailure(e) : result;
}

}  // namespace testnet
