#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

// The 18-byte label shared with the servers that seal alerts: HKDF info and AES-GCM associated data.
inline constexpr char kSealContextLabel[] = "ostrevane-alert-v1";
static_assert(sizeof(kSealContextLabel) - 1 == 18, "the servers use an 18-byte label");

// A device's X25519 key pair for one pairing. The seed is the 32 private-key bytes.
struct DeviceKeyPair {
    QByteArray seed;       // 32 bytes
    QByteArray publicKey;  // 32 bytes
};

// A new random key pair (OpenSSL's random source).
QCoro::Task<DeviceKeyPair> newDeviceKey();
// The key pair whose private seed is `seed` (32 bytes); throws CryptoError otherwise.
QCoro::Task<DeviceKeyPair> deviceKeyFromSeed(QByteArray seed);
// Opens one sealed envelope; throws for anything that is not an envelope for this key pair:
// FormatError (not JSON, wrong version, bad base64, short ciphertext, plaintext not UTF-8),
// TypeError (not an object, epk/n/c missing or not strings), CryptoError (key refused, tag failed).
QCoro::Task<QString> openSealed(DeviceKeyPair keyPair, QString envelope);

namespace seal {
// Synchronous cores of the above (the awaitable forms wrap these).
DeviceKeyPair generate();
DeviceKeyPair fromSeed(const QByteArray &seed);
QString open(const DeviceKeyPair &keyPair, const QString &envelope);
// Base64url with or without padding; "+" and "/" accepted too. Throws FormatError.
QByteArray b64url(const QString &text);

// The primitives an envelope is made of, each throwing CryptoError when it refuses its input.
// X25519 (RFC 7748): the public key of a 32-byte private key, and the shared secret with a peer.
QByteArray x25519PublicKey(const QByteArray &privateKey);
QByteArray x25519(const QByteArray &privateKey, const QByteArray &peerPublicKey);
// HKDF with HMAC-SHA-256 (RFC 5869); `length` from 1 to 8160 bytes.
QByteArray hkdfSha256(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info, int length);
// AES-256-GCM decryption of ciphertext || 16-byte tag with a 12-byte nonce; the tag is verified.
QByteArray aes256GcmOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad,
                         const QByteArray &ciphertextAndTag);
}  // namespace seal
