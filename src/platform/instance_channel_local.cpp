/*
 * Carries one message and one answer between a later launch and the running instance over a Qt
 * local socket, as lines ended by a newline. The serving end passes each line to a handler, which
 * returns an action to run once the answer has been sent; an empty action means the line is
 * dropped. The asking end connects, sends and waits, blocking its thread at each step, while the
 * serving end depends on a running event loop.
 */
#include "platform/instance_channel_local.h"

#if defined(Q_OS_WIN)

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace localpipe {
namespace {

class Listener final : public QObject, public InstanceListener {
public:
    Listener(QByteArray answer, Limits limits, Handler handler)
        : m_answer(std::move(answer)), m_limits(limits), m_handler(std::move(handler))
    {
    }
    ~Listener() override { m_server.close(); }

    bool open(const QString &name, QString *error)
    {
        // Must precede listen(), which creates the pipe with the options set by then.
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        // We hold the lock, so a pipe left there belongs to a run that died.
        QLocalServer::removeServer(name);
        if (!m_server.listen(name)) {
            *error = m_server.errorString();
            return false;
        }
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QLocalSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        return true;
    }

private:
    void serve(QLocalSocket *socket)
    {
        // Shared with the readyRead lambda, so a message that arrives in pieces adds up across
        // calls.
        auto buffer = std::make_shared<QByteArray>();
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [socket] {
            qWarning("single instance: a later launch said nothing, dropped");
            socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            // Reads at most one byte past the limit, room for the newline. With maxMessage 10, ten
            // bytes and a newline at index 10 pass; eleven bytes without a newline are dropped.
            buffer->append(socket->read(m_limits.maxMessage + 1 - buffer->size()));
            const qsizetype end = buffer->indexOf('\n');
            if (end > m_limits.maxMessage || (end < 0 && buffer->size() > m_limits.maxMessage)) {
                qWarning("single instance: message of a later launch too long, dropped");
                socket->abort();
                return;
            }
            if (end < 0)
                return;
            const std::function<void()> then = m_handler(buffer->left(end));
            buffer->clear();
            if (!then) {
                qWarning("single instance: unreadable message from a later launch, dropped");
                socket->abort();
                return;
            }
            socket->write(m_answer);
            socket->flush();
            socket->disconnectFromServer();
            // Last, after the answer is on its way: nothing here uses the listener or the socket
            // afterwards.
            then();
        });
        // Started once and not restarted by incoming data, so it bounds the whole wait for a
        // message, not the gaps between pieces.
        idle->start(m_limits.idle);
    }

    QByteArray m_answer;
    Limits m_limits;
    Handler m_handler;
    QLocalServer m_server;
};

}  // namespace

std::unique_ptr<InstanceListener> listen(const QString &name, const QByteArray &answer,
                                         InstanceListener::Limits limits,
                                         InstanceListener::Handler handler, QString *error)
{
    auto listener = std::make_unique<Listener>(answer, limits, std::move(handler));
    if (!listener->open(name, error))
        return nullptr;
    return listener;
}

std::optional<QByteArray> ask(const QString &name, const QByteArray &message,
                              const QDeadlineTimer &deadline, std::chrono::milliseconds minStep,
                              QString *error, bool *)
{
    // Each wait gets at least minStep, so the total can run past the deadline: with 5 ms left and
    // a minStep of 200, the wait is 200 ms.
    const auto left = [&deadline, minStep] {
        return int(std::max<qint64>(deadline.remainingTime(), minStep.count()));
    };
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(left())) {
        *error = socket.errorString();
        return std::nullopt;
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(left())) {
        *error = socket.errorString();
        return std::nullopt;
    }
    QByteArray answer;
    while (!answer.contains('\n')) {
        // Checked only while no newline has come; more than 64 bytes without one ends the wait.
        if (answer.size() > 64 || !socket.waitForReadyRead(left())) {
            *error = QStringLiteral("the running instance did not answer: ") + socket.errorString();
            return std::nullopt;
        }
        answer += socket.readAll();
    }
    return answer;
}

QString folder(QString *) { return QDir::tempPath(); }

}  // namespace localpipe

#endif
