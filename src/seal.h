#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

// The 18-byte label shared with the servers that seal alerts: HKDF info and AES-GCM associated data.
inline constexpr char kSealContextLabel[] = "ostrevane-alert-v1";

// A device's X25519 key pair for one pairing. The seed is the 32 private-key bytes.
struct DeviceKeyPair {
    QByteArray seed;       // 32 bytes
    QByteArray publicKey;  // 32 bytes
};

// A new random key pair (OpenSSL's random source).
QCoro::Task<DeviceKeyPair> newDeviceKey();
// The key pair whose private seed is `seed` (32 bytes); throws CryptoError otherwise.
QCoro::Task<DeviceKeyPair> deviceKeyFromSeed(QByteArray seed);
// Opens one sealed envelope; throws for anything that is not an envelope for this key pair.
QCoro::Task<QString> openSealed(DeviceKeyPair keyPair, QString envelope);

namespace seal {
// Synchronous cores of the above (the awaitable forms wrap these).
DeviceKeyPair generate();
DeviceKeyPair fromSeed(const QByteArray &seed);
QString open(const DeviceKeyPair &keyPair, const QString &envelope);
// Base64url with or without padding; "+" and "/" accepted too. Throws FormatError.
QByteArray b64url(const QString &text);
}  // namespace seal
