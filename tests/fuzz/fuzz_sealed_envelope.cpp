// Sealed alert envelopes opened with a fixed device key. The first byte picks the form of the
// rest: an envelope text as received; a plaintext the harness seals for the device itself (it
// must open to exactly that text, or be refused when the bytes are not UTF-8); such an envelope
// with one bit flipped (always refused); or base64url text, whose decoding must invert encoding.
#include "alerts/seal.h"
#include "base/errors.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The device of most committed seal vectors, so their envelopes seed the corpus.
const DeviceKeyPair &device()
{
    static const DeviceKeyPair pair = seal::fromSeed(
        QByteArray::fromHex("3accbefae2fbfb49161e722b612d6c48b0f1b404c01dd0e5e8487c451d71c4c2"));
    return pair;
}

// The sender's side on OpenSSL directly, with a fixed ephemeral key and nonce so every input
// reproduces.
QByteArray gcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto u = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    check(ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) == 1
          && EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad), int(aad.size())) == 1
          && (plain.isEmpty() || EVP_EncryptUpdate(ctx.get(), dst, &len, u(plain), int(plain.size())) == 1)
          && EVP_EncryptFinal_ex(ctx.get(), dst + plain.size(), &len) == 1
          && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, dst + plain.size()) == 1);
    return out;
}

QString b64u(const QByteArray &b)
{
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString sealedFor(const QByteArray &plain, qsizetype flipBit = -1)
{
    static const DeviceKeyPair eph = seal::fromSeed(QByteArray(32, '\x42'));
    const QByteArray label(kSealContextLabel);
    const QByteArray shared = seal::x25519(eph.seed, device().publicKey);
    const QByteArray key = seal::hkdfSha256(shared, eph.publicKey + device().publicKey, label, 32);
    const QByteArray nonce(12, '\x07');
    QByteArray c = gcmSeal(key, nonce, label, plain);
    if (flipBit >= 0) {
        const qsizetype at = (flipBit / 8) % c.size();
        c[at] = char(c[at] ^ (1 << (flipBit % 8)));
    }
    const QJsonObject o{{QStringLiteral("v"), 1}, {QStringLiteral("epk"), b64u(eph.publicKey)},
                        {QStringLiteral("n"), b64u(nonce)}, {QStringLiteral("c"), b64u(c)}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Opening may refuse in the documented ways only; anything else escapes and is a crash.
std::optional<QString> open(const QString &envelope)
{
    try {
        return seal::open(device(), envelope);
    } catch (const FormatError &) {
    } catch (const TypeError &) {
    } catch (const CryptoError &) {
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0:
        (void)open(QString::fromUtf8(rest));
        break;
    case 1: {
        const auto opened = open(sealedFor(rest));
        if (rest.isValidUtf8())
            check(opened && opened->toUtf8() == rest);
        else
            check(!opened);
        break;
    }
    case 2: {
        const qsizetype bit = rest.isEmpty() ? 0 : qsizetype(uint8_t(rest[0])) * 131 + rest.size();
        check(!open(sealedFor(rest, bit)));
        break;
    }
    case 3: {
        for (const QByteArray::Base64Options options :
             {QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals,
              QByteArray::Base64Options(QByteArray::Base64UrlEncoding),
              QByteArray::Base64Options(QByteArray::Base64Encoding)}) {
            check(seal::b64url(QString::fromLatin1(rest.toBase64(options))) == rest);
        }
        try {
            (void)seal::b64url(QString::fromUtf8(rest));
        } catch (const FormatError &) {
        }
        break;
    }
    }
    return 0;
}
