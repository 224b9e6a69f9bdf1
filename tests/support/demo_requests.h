#pragma once

// Requests to the demo transport from a test body, waiting for each answer in full.

#include <QByteArray>
#include <QString>
#include <QTest>
#include <QUrl>

#include <exception>
#include <optional>
#include <utility>

#include "demo/demo.h"
#include "net/transport.h"

namespace fixtures {

struct Answer {
    bool finished = false;     // within 5 s; nothing below is filled when it was not
    std::exception_ptr error;
    int status = 0;
    QByteArray type;
    QByteArray body;
};

inline HttpRequest request(const QByteArray &method, const QString &path,
                           std::optional<QByteArray> body = std::nullopt)
{
    HttpRequest r;
    r.method = method;
    r.url = QUrl(demoOrigin() + path);  // built as the shield client builds it: text, then parsed
    r.body = std::move(body);
    return r;
}

inline Answer send(Transport &transport, const QByteArray &method, const QString &path,
                   std::optional<QByteArray> body = std::nullopt)
{
    auto reply = transport.start(request(method, path, std::move(body)));
    Answer a;
    a.finished = QTest::qWaitFor([&] { return reply->isFinished(); }, 5000);
    if (!a.finished)
        return a;
    a.error = reply->error();
    if (reply->headReceived()) {
        a.status = reply->status();
        a.type = reply->header("Content-Type");
        a.body = reply->readAll();
    }
    return a;
}

}  // namespace fixtures
