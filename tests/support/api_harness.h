#pragma once

// What the client tests share over the scripted HTTPS server: results and requests as text a
// table can name, the request one endpoint must send, answers written in stages, and calls
// left running while the test closes their client.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>

#include "https_server.h"

namespace testnet {

// One line of JSON text.
QString compactJson(const QJsonObject &object);
// Any value, inside brackets so that bare values print; "nothing" for an undefined one.
QString compactValue(const QJsonValue &value);
// A list of views over objects, as one JSON array.
template <class View>
QString compactViews(const QList<View> &views)
{
    QStringList parts;
    for (const View &v : views)
        parts << compactJson(v.json());
    return u'[' + parts.join(u',') + u']';
}

// What one call must have sent.
struct ExpectedRequest {
    QByteArray method;
    QByteArray target;         // path and query
    QByteArray body;           // "" for none, and then no Content-Type either
    QByteArray authorization;  // the whole header value
    QList<Header> headers;     // further headers with their exact values
};

// Fails the running test unless `request` is `expected`: method, target, body, authorization,
// each further header, and Content-Type "application/json" exactly when a body was sent.
void checkRequest(const ReceivedRequest &request, const ExpectedRequest &expected);
// The same for the one request `server` received (and fails when it got another number).
void checkOnlyRequest(const HttpsServer &server, const ExpectedRequest &expected);

// An answer written over time: the head after `headDelay`, then one part every `step`, then
// the end one more step later.
struct Staging {
    int status = 200;
    QByteArray contentType = "application/json";
    std::chrono::milliseconds headDelay{0};
    QList<QByteArray> parts;
    std::chrono::milliseconds step{0};
};
HttpsServer::Handler stagedAnswer(Staging staging);

// A call left running: `failure` reads "none" or describeFailure() once `done`.
struct Pending {
    bool done = false;
    QString failure;
};

template <typename T>
std::shared_ptr<Pending> leaveRunning(QCoro::Task<T> task)
{
    auto pending = std::make_shared<Pending>();
    [](QCoro::Task<T> t, std::shared_ptr<Pending> p) -> QCoro::Task<void> {
        try {
            co_await t;
            p->failure = QStringLiteral("none");
        } catch (...) {
            p->failure = describeFailure(std::current_exception());
        }
        p->done = true;
    }(std::move(task), pending);
    return pending;
}

}  // namespace testnet
