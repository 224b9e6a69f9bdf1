/*
 * Turns a scanned or pasted code into a paired Shield in three steps. parsePairPayload() cleans
 * and checks the text, pair() posts the one-time code with the device's public key, and
 * shieldFromPairing() merges the payload with the server's answer. Payload errors carry French
 * text meant for the screen, while malformed answers throw plain English diagnostics. The address
 * check happens in parsing, so pair() relies on a payload that came through it.
 */
#include "pairing/pairing.h"

#include "base/errors.h"
#include "net/transport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>

namespace {

QString notACode()
{
    return QStringLiteral("Ce n'est pas un code Ostrevane.");
}

QString notHttps()
{
    return QStringLiteral("Ce tableau de bord n'est pas joignable en HTTPS. Ouvrez-le sur son "
                          "adresse publique (https://\u2026) avant d'afficher le code.");
}

QString expiredCode()
{
    return QStringLiteral("Ce code a expir\u00e9 ou a d\u00e9j\u00e0 servi. Affichez-en un "
                          "nouveau sur le tableau de bord.");
}

std::optional<QJsonObject> decodeObject(const QString &text)
{
    // Bare values and arrays are refused along with broken JSON, so callers only deal with an
    // object or nothing.
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(pairText(text).toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool isOne(const QJsonValue &v)
{
    // Accepts 1 and 1.0, which JSON does not tell apart, but neither the string "1" nor true.
    return v.isDouble() && v.toDouble() == 1.0;
}

// A member read as a string: "" when absent or null, nothing for another type.
std::optional<QString> member(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// One JSON string literal.
QByteArray quoted(const QString &text)
{
    // Qt does the escaping: the text a"b becomes ["a\"b"], and cutting the first and last byte
    // leaves the literal with its own quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The lenient counterpart of member(): a value of the wrong type reads as "" instead of being
// refused, which suits optional fields.
QString text(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

}  // namespace

QString pairText(const QString &input)
{
    // Typographic quotes, as messaging apps may insert, would break the JSON parser, so they
    // become plain ones before the braces are sought.
    QString t = input;
    t.replace(QChar(0x201C), QLatin1Char('"'))
        .replace(QChar(0x201D), QLatin1Char('"'))
        .replace(QChar(0x201E), QLatin1Char('"'));
    t = t.trimmed();
    const qsizetype a = t.indexOf(QLatin1Char('{'));
    const qsizetype b = t.lastIndexOf(QLatin1Char('}'));
    // With no brace pair in the right order, the trimmed text goes back whole and the JSON parser
    // decides.
    if (a < 0 || a >= b)
        return t;
    // Drops whatever surrounds the object: 'Code: {"v":1} merci' gives '{"v":1}'. First and last
    // brace are used, so nested objects stay whole.
    return t.mid(a, b - a + 1);
}

bool looksLikePairCode(const QString &text)
{
    // A cheap recognition test: it checks neither the length of the code nor the address, so
    // parsePairPayload() may still refuse a text accepted here.
    const auto o = decodeObject(text);
    return o && isOne(o->value(QLatin1StringView("v"))) && o->value(QLatin1StringView("c")).isString();
}

bool allowedUrl(const QUrl &address)
{
    return address.isValid() && address.scheme() == QLatin1StringView("https")
        && !address.host().isEmpty();
}

PairPayload parsePairPayload(const QString &text)
{
    const auto o = decodeObject(text);
    if (!o)
        throw FormatError(notACode());
    const auto u = member(*o, QLatin1StringView("u"));
    const auto c = member(*o, QLatin1StringView("c"));
    const auto n = member(*o, QLatin1StringView("n"));
    const auto i = member(*o, QLatin1StringView("i"));
    // Only a wrong type fails here. Absent members come back as "", which is acceptable for n and
    // i, while u and c are checked for content next.
    if (!u || !c || !n || !i)
        throw FormatError(notACode());
    if (!isOne(o->value(QLatin1StringView("v"))) || u->isEmpty() || c->size() != 32)
        throw FormatError(notACode());
    // A control character (a newline left by the copy) is no part of an address: QUrl would
    // quietly percent-encode it and the pairing would be stored with it.
    const bool control =
        std::any_of(u->cbegin(), u->cend(), [](QChar ch) { return ch.category() == QChar::Other_Control; });
    const QUrl address(*u);
    if (control || !allowedUrl(address))
        throw FormatError(notHttps());
    // A base address: every request appends its path, which a query or fragment would take in.
    if (address.hasQuery() || address.hasFragment())
        throw FormatError(notACode());

    // \z, not $: "$" also matches before a final newline.
    static const QRegularExpression trailingSlashes(QStringLiteral("/+\\z"));
    PairPayload p;
    p.url = QString(*u).remove(trailingSlashes);
    p.code = *c;
    p.name = *n;
    p.install = *i;
    // Anything but the exact string "cloud", including an absent or non-string k, means a shield.
    p.kind = o->value(QLatin1StringView("k")) == QJsonValue(QStringLiteral("cloud"))
        ? QStringLiteral("cloud")
        : QStringLiteral("shield");
    return p;
}

// Arguments are taken by value because the coroutine suspends while it waits for the answer:
// references could outlive the caller's objects.
QCoro::Task<QJsonObject> pair(PairPayload payload, DeviceKeyPair keyPair, QString deviceName,
                              QString platform, QString pushToken, std::chrono::milliseconds limit)
{
    if (keyPair.publicKey.size() != 32)
        throw CryptoError(QStringLiteral("the device public key must be 32 bytes"));

    // Members in this order; QJsonObject would sort them.
    const QByteArray body = "{\"code\":" + quoted(payload.code) + ",\"name\":" + quoted(deviceName)
        + ",\"platform\":" + quoted(platform) + ",\"push_token\":" + quoted(pushToken)
        + ",\"public_key\":" + quoted(QString::fromLatin1(keyPair.publicKey.toBase64())) + "}";

    HttpRequest request;
    // The network transport treats POST as non-idempotent and gives it a body readable once, so a
    // dropped connection is reported instead of the one-time code being sent twice.
    request.method = "POST";
    request.url = QUrl(payload.url + QStringLiteral("/api/pair"));
    request.headers.emplaceBack("Content-Type", "application/json");
    request.body = body;

    // A client for this request only; closed whatever happens.
    const std::unique_ptr<Transport> transport = newNetworkTransport();
    // Declared after the transport, so it is destroyed first, on return as well as on a throw.
    const std::unique_ptr<HttpReply> reply = transport->start(request);
    // Throws on a network failure or when the limit runs out. An HTTP error status is not a
    // failure here: it arrives with its body and is judged below.
    const QByteArray raw = co_await http::readBody(*reply, limit);
    const int status = reply->status();

    // Stays Undefined for an empty body. toObject() then gives an empty object, so an error status
    // falls back to the generic message, and a 201 is refused as not being an object.
    QJsonValue answer(QJsonValue::Undefined);
    if (!raw.isEmpty()) {
        const auto decoded = http::decodeText(raw, reply->header("Content-Type"));
        // parseJson() takes UTF-8, so text that arrived in another charset is encoded again first.
        const auto value = decoded ? http::parseJson(decoded->toUtf8()) : std::nullopt;
        if (!value)
            throw FormatError(QStringLiteral("the pairing answer is not JSON"));
        answer = *value;
    }
    if (status == 403)
        throw ApiException(403, expiredCode());
    if (status != 201) {
        const QJsonValue error = answer.toObject().value(QLatin1StringView("error"));
        throw ApiException(status, error.isString()
                                       ? error.toString()
                                       : QStringLiteral("Association impossible (%1)").arg(status));
    }
    if (!answer.isObject())
        throw TypeError(QStringLiteral("the pairing answer is not a JSON object"));
    co_return answer.toObject();
}

Shield shieldFromPairing(const PairPayload &payload, const QJsonObject &answer)
{
    const QJsonValue device = answer.value(QLatin1StringView("device"));
    const QJsonValue deviceId = device.toObject().value(QLatin1StringView("id"));
    const QJsonValue key = answer.value(QLatin1StringView("key"));
    // The device id and key have no fallback in the payload, so their absence ends the pairing.
    // The install block below is optional.
    if (!device.isObject() || !deviceId.isString())
        throw TypeError(QStringLiteral("the pairing answer has no device id"));
    if (!key.isString())
        throw TypeError(QStringLiteral("the pairing answer has no key"));

    const QJsonObject install = answer.value(QLatin1StringView("install")).toObject();
    const QString installName = text(install, QLatin1StringView("name"));
    const QString installId = text(install, QLatin1StringView("id"));

    QString name = payload.name;
    // For a shield, the name the server reports wins over the one in the code. A cloud pairing
    // keeps the payload's name.
    if (!payload.cloud() && !installName.isEmpty())
        name = installName;
    return Shield(payload.url + QLatin1Char('#') + deviceId.toString(), payload.url, name,
                  installId.isEmpty() ? payload.install : installId, deviceId.toString(),
                  key.toString(), payload.kind);
}
