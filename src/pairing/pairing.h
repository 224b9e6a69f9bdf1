#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>

#include "alerts/seal.h"
#include "store/shield_store.h"

// A decoded pairing code.
struct PairPayload {
    QString url;      // https base address, without trailing "/"
    QString code;     // the one-time secret, 32 characters
    QString name;     // proposed by the server, "" when none
    QString install;  // installation id, "" when none
    QString kind = QStringLiteral("shield");  // "shield" or "cloud"

    bool cloud() const { return kind == QLatin1StringView("cloud"); }
    bool operator==(const PairPayload &) const = default;
};

// The JSON object inside a pasted or scanned text (typographic quotes made plain, the
// text around the outermost braces dropped); the trimmed text when it holds none.
QString pairText(const QString &text);

// True when the text plainly holds a pairing code. Never fails.
bool looksLikePairCode(const QString &text);

// Decodes a pairing code; throws FormatError with a message to show the user.
PairPayload parsePairPayload(const QString &text);

// An https address with a host.
bool allowedUrl(const QUrl &address);

// Registers this device at the server of `payload` with the public key of `keyPair`, over a
// network client of its own (never the demo one). Gives the server's answer object; throws
// ApiException for a refusal, FormatError for an answer that is not JSON, TypeError for a
// success that is not an object, and the transport's errors (TimeoutError past `limit`).
QCoro::Task<QJsonObject> pair(PairPayload payload, DeviceKeyPair keyPair, QString deviceName,
                              QString platform, QString pushToken,
                              std::chrono::milliseconds limit = std::chrono::seconds(15));

// The pairing record made from a successful answer. Throws TypeError when the answer lacks
// the device id or the key.
Shield shieldFromPairing(const PairPayload &payload, const QJsonObject &answer);
