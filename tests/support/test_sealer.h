/*
 * Builds the envelope a sender would post. sealTo() makes a fresh key pair, agrees on a secret
 * with the device's public key, derives a key from it and encrypts with gcmSeal(); envelopeText()
 * writes the parts as JSON, and sealText() does both. A test that needs a mismatched envelope
 * passes SealOptions to sealTo(). OpenSSL failures end the program through qFatal().
 */
#pragma once

// The sender's side of a sealed alert for tests, written straight on OpenSSL for the cipher so
// a mistake in the opening code is not mirrored here. Agreement and HKDF go through wrappers
// that test_seal checks against RFC vectors.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "alerts/seal.h"

namespace testseal {

struct Sealed {
    QByteArray epk;
    QByteArray n;
    // The ciphertext with the 16-byte GCM tag at its end.
    QByteArray c;
};

struct SealOptions {
    // Used both as HKDF info and as additional data, so another label changes the key and the tag.
    QByteArray label = QByteArray(kSealContextLabel);
    bool swapSalt = false;
};

// `key` must be 32 bytes and `nonce` 12: OpenSSL reads that many from the pointers without knowing
// the arrays' sizes.
inline QByteArray gcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto u = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
    // Room for the tag: 5 bytes of text give 21 bytes.
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    // The order matters: additional data (no output buffer) before the text, and the tag only
    // after the final step, which writes nothing in GCM.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad), int(aad.size())) != 1
        || (!plain.isEmpty() && EVP_EncryptUpdate(ctx.get(), dst, &len, u(plain), int(plain.size())) != 1)
        || EVP_EncryptFinal_ex(ctx.get(), dst + plain.size(), &len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, dst + plain.size()) != 1)
        qFatal("test sealer: AES-GCM failed");
    return out;
}

inline Sealed sealTo(const QByteArray &devicePublic, const QByteArray &plain, const SealOptions &options = {})
{
    const DeviceKeyPair eph = seal::generate();
    const QByteArray shared = seal::x25519(eph.seed, devicePublic);
    // Ephemeral key first, then the device's; the order is part of the derived key.
    const QByteArray salt = options.swapSalt ? devicePublic + eph.publicKey : eph.publicKey + devicePublic;
    const QByteArray key = seal::hkdfSha256(shared, salt, options.label, 32);
    QByteArray nonce(12, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), int(nonce.size())) != 1)
        qFatal("test sealer: no random bytes");
    return {eph.publicKey, nonce, gcmSeal(key, nonce, options.label, plain)};
}

inline QString b64u(const QByteArray &b)
{
    // Without padding, a 12-byte nonce takes 16 characters and a 32-byte key 43.
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

inline QJsonObject envelopeObject(const Sealed &s)
{
    return {{QStringLiteral("v"), 1}, {QStringLiteral("epk"), b64u(s.epk)}, {QStringLiteral("n"), b64u(s.n)},
            {QStringLiteral("c"), b64u(s.c)}};
}

inline QString envelopeText(const Sealed &s)
{
    return QString::fromUtf8(QJsonDocument(envelopeObject(s)).toJson(QJsonDocument::Compact));
}

// An envelope of `plain` sealed to the device whose public key is given.
inline QString sealText(const QByteArray &devicePublic, const QByteArray &plain)
{
    return envelopeText(sealTo(devicePublic, plain));
}

}  // namespace testseal
