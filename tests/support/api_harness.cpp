/*
 * Turns JSON results into text, compares a recorded request with the expected one, and builds
 * handlers that write an answer over time. The checks read what an HttpsServer has recorded, so
 * they belong after the call has finished. Handlers from stagedAnswer() queue each later write on
 * the exchange itself.
 */
#include "api_harness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace testnet {

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString compactValue(const QJsonValue &value)
{
    if (value.isUndefined())
        return QStringLiteral("nothing");
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

void checkRequest(const ReceivedRequest &request, const ExpectedRequest &expected)
{
    QCOMPARE(request.method, expected.method);
    QCOMPARE(request.target, expected.target);
    QCOMPARE(request.body, expected.body);
    QCOMPARE(request.header("Authorization"), expected.authorization);
    for (const Header &h : expected.headers) {
        // header() gives an empty value for an absent header, so presence is checked first;
        // otherwise an expected empty value would pass without it.
        QVERIFY2(request.hasHeader(h.first), h.first.constData());
        QCOMPARE(request.header(h.first), h.second);
    }
    QCOMPARE(request.hasHeader("Content-Type"), !expected.body.isEmpty());
    if (!expected.body.isEmpty())
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
}

void checkOnlyRequest(const HttpsServer &server, const ExpectedRequest &expected)
{
    QCOMPARE(server.requests().size(), 1);
    checkRequest(server.requests().first(), expected);
}

HttpsServer::Handler stagedAnswer(Staging staging)
{
    return [staging](Exchange &ex) {
        Exchange *exchange = &ex;
        auto head = [exchange, staging] {
            QList<Header> headers;
            if (!staging.contentType.isEmpty())
                headers.append({"Content-Type", staging.contentType});
            exchange->begin(staging.status, headers);
            const qsizetype n = staging.parts.size();
            // Delays count from the head, not from the previous part: three parts with a 10 ms
            // step go out at 10, 20 and 30 ms, and the end at 40.
            for (qsizetype i = 0; i < n; ++i)
                exchange->after(staging.step * (i + 1), [exchange, part = staging.parts[i]] { exchange->chunk(part); });
            exchange->after(staging.step * (n + 1), [exchange] { exchange->end(); });
        };
        if (staging.headDelay.count() > 0)
            ex.after(staging.headDelay, head);
        else
            head();
    };
}

}  // namespace testnet
