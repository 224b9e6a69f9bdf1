/*
 * Opens sealed envelopes with a device's X25519 key pair. The JSON text is parsed and its base64
 * fields decoded, the device key and the envelope's ephemeral key agree on a secret, HKDF-SHA-256
 * turns that into a content key, and AES-256-GCM checks and decrypts the body, which must be valid
 * UTF-8. A malformed envelope raises FormatError or TypeError, while keys, sizes and cryptographic
 * refusals raise CryptoError. The single primitives are also exposed on byte arrays, through the
 * same helpers. The coroutines at the end await nothing themselves.
 */
#include "alerts/seal.h"

#include "base/errors.h"
#include "platform/crypto_library.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringDecoder>


#include <array>
#include <climits>
#include <memory>

namespace {

const CryptoLibrary &ossl() { return cryptoLibrary(); }

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// The terminating zero is left out, so it enters neither the HKDF info nor the associated data.
constexpr size_t kLabelBytes = sizeof(kSealContextLabel) - 1;

const unsigned char *label()
{
    return reinterpret_cast<const unsigned char *>(kSealContextLabel);
}

// One deleter with an overload for each OpenSSL type, so Owned<T> picks the matching free function
// at compile time.
struct OpenSslFree {
    void operator()(EVP_PKEY *p) const { ossl().EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX *p) const { ossl().EVP_PKEY_CTX_free(p); }
    void operator()(EVP_KDF *p) const { ossl().EVP_KDF_free(p); }
    void operator()(EVP_KDF_CTX *p) const { ossl().EVP_KDF_CTX_free(p); }
    void operator()(EVP_CIPHER *p) const { ossl().EVP_CIPHER_free(p); }
    void operator()(EVP_CIPHER_CTX *p) const { ossl().EVP_CIPHER_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

// Key material on the stack, wiped when it goes out of scope.
template <size_t N>
struct Secret {
    std::array<unsigned char, N> bytes{};
    // A plain memset on a dying object may be optimised away; OPENSSL_cleanse is not. The
    // destructor also runs while an exception unwinds, so a failed opening wipes its keys too.
    ~Secret() { ossl().OPENSSL_cleanse(bytes.data(), bytes.size()); }
    unsigned char *data() { return bytes.data(); }
};

// The thread's OpenSSL error queue is left empty: a refusal here must not surface in unrelated code.
[[noreturn]] void cryptoFail(const char *what)
{
    ossl().ERR_clear_error();
    throw CryptoError(QString::fromLatin1(what));
}

// Borrows the array's storage without detaching it: the pointer holds only while the array lives
// unchanged, and it carries no length, so callers check sizes first where a fixed count is read.
const uchar *bytes(const QByteArray &b)
{
    return reinterpret_cast<const uchar *>(b.constData());
}

// Fetched algorithms are immutable and may be shared between threads; fetching once saves a
// name lookup under a lock on every envelope.
const EVP_KDF *hkdfAlgorithm()
{
    // The static is initialised once, even when threads race to it, and its outcome, null
    // included, stands for the rest of the process.
    static const Owned<EVP_KDF> kdf(ossl().EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        cryptoFail("HKDF is not available");
    return kdf.get();
}

const EVP_CIPHER *aesGcmAlgorithm()
{
    static const Owned<EVP_CIPHER> cipher(ossl().EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    if (!cipher)
        cryptoFail("AES-256-GCM is not available");
    return cipher.get();
}

// For callers that hold only the private half: OpenSSL computes the public half from the seed.
// Reads exactly 32 bytes.
Owned<EVP_PKEY> x25519PrivateKey(const uchar *seed)
{
    Owned<EVP_PKEY> key(ossl().EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, seed, kKeyBytes));
    if (!key)
        cryptoFail("X25519 refused the private key");
    return key;
}

// With the public half supplied OpenSSL skips deriving it, which would cost a second scalar
// multiplication per envelope. Only the private half takes part in the agreement.
Owned<EVP_PKEY> x25519KeyPair(const uchar *seed, const uchar *publicKey)
{
    Owned<EVP_PKEY_CTX> ctx(ossl().EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
    if (!ctx || ossl().EVP_PKEY_fromdata_init(ctx.get()) <= 0)
        cryptoFail("X25519 is not available");
    // The parameter constructors take mutable pointers, hence the casts; the key bytes are only
    // read. The end marker is what tells OpenSSL where the list stops.
    OSSL_PARAM params[] = {
        ossl().OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY, const_cast<uchar *>(seed), kKeyBytes),
        ossl().OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uchar *>(publicKey), kKeyBytes),
        ossl().OSSL_PARAM_construct_end(),
    };
    // OpenSSL allocates the key into this pointer, and the caller must free it, so it goes
    // straight into an Owned on success.
    EVP_PKEY *raw = nullptr;
    if (ossl().EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params) <= 0)
        cryptoFail("X25519 refused the device key");
    return Owned<EVP_PKEY>(raw);
}

void rawPublicKey(EVP_PKEY *key, uchar *out)
{
    // The length goes in as the room in `out` and comes back as the bytes written, hence the
    // second check after the call.
    size_t len = kKeyBytes;
    if (ossl().EVP_PKEY_get_raw_public_key(key, out, &len) <= 0 || len != kKeyBytes)
        cryptoFail("X25519 public key unavailable");
}

// X25519 agreement; OpenSSL refuses a peer whose result is all zeros (a small-order point).
void agree(EVP_PKEY *own, const uchar *peerPublic, uchar *shared)
{
    Owned<EVP_PKEY> peer(ossl().EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic, kKeyBytes));
    if (!peer)
        cryptoFail("X25519 refused the ephemeral key");
    Owned<EVP_PKEY_CTX> ctx(ossl().EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    size_t len = kKeyBytes;
    // The order is fixed: initialise, set the peer, derive. The chain stops at the first failure,
    // so a null context never reaches a later call, and every refusal gives the same error.
    if (!ctx || ossl().EVP_PKEY_derive_init(ctx.get()) <= 0 || ossl().EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0
        || ossl().EVP_PKEY_derive(ctx.get(), shared, &len) <= 0 || len != kKeyBytes)
        cryptoFail("X25519 refused the ephemeral key");
}

// Runs both HKDF steps, extract and expand, which is OpenSSL's default mode, and fills exactly
// `outLen` bytes or throws.
void hkdf(const uchar *ikm, size_t ikmLen, const uchar *salt, size_t saltLen, const uchar *info, size_t infoLen,
          uchar *out, size_t outLen)
{
    Owned<EVP_KDF_CTX> ctx(ossl().EVP_KDF_CTX_new(const_cast<EVP_KDF *>(hkdfAlgorithm())));
    if (!ctx)
        cryptoFail("HKDF is not available");
    // A mutable array because the constructor takes a char pointer; the length 0 passed with it
    // makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    // Room for the most entries there can be: digest, key, salt, info and the end marker. `p`
    // moves on only for entries really added, so an omitted one leaves no gap.
    OSSL_PARAM params[5];
    OSSL_PARAM *p = params;
    *p++ = ossl().OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    *p++ = ossl().OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uchar *>(ikm), ikmLen);
    // An absent salt is HKDF's default of zero bytes; OpenSSL wants it left out rather than empty.
    if (saltLen > 0)
        *p++ = ossl().OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uchar *>(salt), saltLen);
    if (infoLen > 0)
        *p++ = ossl().OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uchar *>(info), infoLen);
    *p = ossl().OSSL_PARAM_construct_end();
    if (ossl().EVP_KDF_derive(ctx.get(), out, outLen, params) <= 0)
        cryptoFail("HKDF refused its input");
}

// AES-256-GCM decryption of `len` bytes into `out`; false when the tag does not verify.
bool gcmOpen(const uchar *key, const uchar *nonce, const uchar *aad, size_t aadLen, const uchar *ciphertext,
             size_t len, const uchar *tag, uchar *out)
{
    // OpenSSL takes these lengths as int, so a larger size would be cut by the casts below.
    if (len > size_t(INT_MAX) || aadLen > size_t(INT_MAX))
        cryptoFail("AES-GCM input too large");
    Owned<EVP_CIPHER_CTX> ctx(ossl().EVP_CIPHER_CTX_new());
    // Key and nonce are set in one call. The nonce length needs no setting, since 12 bytes is the
    // default for GCM.
    if (!ctx || ossl().EVP_DecryptInit_ex2(ctx.get(), aesGcmAlgorithm(), key, nonce, nullptr) <= 0)
        cryptoFail("AES-256-GCM is not available");
    int outLen = 0;
    // A null output marks the input as associated data: it is authenticated but yields no
    // plaintext. It has to come before the ciphertext.
    if (aadLen > 0 && ossl().EVP_DecryptUpdate(ctx.get(), nullptr, &outLen, aad, int(aadLen)) <= 0)
        cryptoFail("AES-GCM refused the associated data");
    if (len > 0 && ossl().EVP_DecryptUpdate(ctx.get(), out, &outLen, ciphertext, int(len)) <= 0)
        cryptoFail("AES-GCM refused the ciphertext");
    std::array<uchar, kTagBytes> tagCopy;  // the control call takes a mutable pointer
    std::copy(tag, tag + kTagBytes, tagCopy.begin());
    // The expected tag must be in place before the final call, which compares it with the computed
    // one. Until then the decrypted bytes in `out` are unverified.
    if (ossl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, int(kTagBytes), tagCopy.data()) <= 0)
        cryptoFail("AES-GCM refused the tag");
    int finalLen = 0;
    const bool ok = ossl().EVP_DecryptFinal_ex(ctx.get(), out + outLen, &finalLen) > 0;
    if (!ok) {
        ossl().ERR_clear_error();
        ossl().OPENSSL_cleanse(out, len);  // unauthenticated bytes never leave this function
    }
    return ok;
}

// Base64 value of each ASCII character in either alphabet, -1 for the rest.
constexpr std::array<qint8, 128> kB64Values = [] {
    std::array<qint8, 128> t{};
    t.fill(-1);
    for (int i = 0; i < 26; ++i) {
        t[size_t('A' + i)] = qint8(i);
        t[size_t('a' + i)] = qint8(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t[size_t('0' + i)] = qint8(52 + i);
    t[size_t('-')] = t[size_t('+')] = 62;
    t[size_t('_')] = t[size_t('/')] = 63;
    return t;
}();

// Decodes as if the missing "=" had been appended: at most two pad characters in all, only at the
// end. Bits past the last whole byte are ignored, as usual decoders do.
bool decodeB64(QStringView text, QByteArray &out)
{
    // `written` counts the "=" present and `completed` those missing to reach a multiple of four.
    // "QUI" has 0 and 1, "QQ==" has 2 and 0, and both pass.
    const qsizetype n = text.size();
    qsizetype written = 0;
    while (written < n && text[n - 1 - written] == u'=')
        ++written;
    const qsizetype completed = (4 - n % 4) % 4;
    // This also rules out a lone leftover digit, whose 6 bits cannot make a byte: five digits
    // would need three pads. An "=" further inside the text fails later, as it has no value in the
    // table.
    if (written + completed > 2)
        return false;
    const qsizetype digits = n - written;
    // Rounds down to the number of bytes the loop writes: 2 digits give 1, 3 give 2, 4 give 3.
    out.resize(digits * 3 / 4);
    char *dst = out.data();
    quint32 acc = 0;
    int bits = 0;
    for (qsizetype i = 0; i < digits; ++i) {
        const char16_t ch = text[i].unicode();
        // The bound is tested before the lookup, so a character beyond ASCII is refused instead of
        // indexing past the table.
        const int v = ch < kB64Values.size() ? kB64Values[ch] : -1;
        if (v < 0)
            return false;
        // The low `bits` bits of `acc` are those not yet written out; older ones drop off the top
        // harmlessly. For "QUI" the values are 16, 20 and 8: after two digits 1044 >> 4 gives 65,
        // after three 66824 >> 2 gives 66 in its low byte, so "AB", with 2 bits left over.
        acc = (acc << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *dst++ = char((acc >> bits) & 0xff);
        }
    }
    return true;
}

QByteArray field(const QJsonObject &envelope, QLatin1StringView key)
{
    const QJsonValue value = envelope.value(key);
    // An absent key gives an undefined value, which is not a string either, so both cases end
    // here.
    if (!value.isString())
        throw TypeError(QStringLiteral("envelope field %1 is missing or not a string").arg(key));
    QByteArray decoded;
    if (!decodeB64(value.toString(), decoded))
        throw FormatError(QStringLiteral("envelope field %1 is not base64").arg(key));
    return decoded;
}

QJsonObject parseEnvelope(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error == QJsonParseError::NoError) {
        if (!doc.isObject())
            throw TypeError(QStringLiteral("envelope is not a JSON object"));
        return doc.object();
    }
    // The parser takes only arrays and objects at the top; a lone JSON value is valid JSON of the
    // wrong type, not a syntax error. Only failing input pays for this second look.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + utf8 + ']');
    // Exactly one element means the text was a single value, such as 12. Empty text gives no
    // element and "1,2" gives two, so both remain syntax errors.
    if (wrapped.isArray() && wrapped.array().size() == 1)
        throw TypeError(QStringLiteral("envelope is not a JSON object"));
    throw FormatError(QStringLiteral("envelope is not JSON: %1").arg(error.errorString()));
}

QString decodeUtf8Strict(const QByteArray &bytes)
{
    // Stateless: a sequence cut at the end is an error too. A leading BOM is kept as text.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The decoder converts lazily, when its result becomes a QString. Keeping the result as `auto`
    // would put the conversion after the error check below.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("plaintext is not valid UTF-8"));
    return text;
}

}  // namespace

namespace seal {

DeviceKeyPair fromSeed(const QByteArray &seed)
{
    if (size_t(seed.size()) != kKeyBytes)
        cryptoFail("a device key seed is 32 bytes");
    QByteArray publicKey(qsizetype(kKeyBytes), Qt::Uninitialized);
    // The temporary key lives until the end of this statement, long enough for the borrowed
    // pointer.
    rawPublicKey(x25519PrivateKey(bytes(seed)).get(), reinterpret_cast<uchar *>(publicKey.data()));
    return {seed, publicKey};
}

DeviceKeyPair generate()
{
    QByteArray seed(qsizetype(kKeyBytes), Qt::Uninitialized);
    // RAND_bytes reports success as 1 and failure as 0 or -1, so the test is for 1 exactly. Any 32
    // bytes will do as a seed, because X25519 fixes the required bits itself.
    if (ossl().RAND_bytes(reinterpret_cast<uchar *>(seed.data()), int(kKeyBytes)) != 1)
        cryptoFail("no random bytes for a device key");
    return fromSeed(seed);
}

// Takes the standard alphabet as well as the URL one, padded or not, since it shares the
// envelope's decoder.
QByteArray b64url(const QString &text)
{
    QByteArray out;
    if (!decodeB64(text, out))
        throw FormatError(QStringLiteral("not base64"));
    return out;
}

QString open(const DeviceKeyPair &keyPair, const QString &envelope)
{
    const QJsonObject obj = parseEnvelope(envelope);
    const QJsonValue version = obj.value(QLatin1StringView("v"));
    // Only the JSON number 1 passes; a missing version or the string "1" is refused before any
    // field is decoded.
    if (!version.isDouble() || version.toDouble() != 1.0)
        throw FormatError(QStringLiteral("not an Ostrevane envelope"));

    const QByteArray epk = field(obj, QLatin1StringView("epk"));
    const QByteArray nonce = field(obj, QLatin1StringView("n"));
    const QByteArray sealed = field(obj, QLatin1StringView("c"));
    if (size_t(sealed.size()) < kTagBytes)
        throw FormatError(QStringLiteral("ciphertext too short"));

    // The helpers below read fixed counts through bare pointers, so the sizes of both keys and the
    // nonce must be settled before the first of those calls.
    if (size_t(keyPair.seed.size()) != kKeyBytes || size_t(keyPair.publicKey.size()) != kKeyBytes)
        cryptoFail("malformed device key pair");
    if (size_t(epk.size()) != kKeyBytes)
        cryptoFail("X25519 refused the ephemeral key");
    if (size_t(nonce.size()) != kNonceBytes)
        cryptoFail("AES-GCM nonce is not 12 bytes");

    Secret<kKeyBytes> shared;
    agree(x25519KeyPair(bytes(keyPair.seed), bytes(keyPair.publicKey)).get(), bytes(epk), shared.data());

    // Salt: ephemeral key first, then the device key.
    std::array<uchar, 2 * kKeyBytes> salt;
    // The order must match the sender's, or the derived key differs. The device's public half
    // counts here too: one other than the half the envelope was sealed to makes the tag fail.
    std::copy(bytes(epk), bytes(epk) + kKeyBytes, salt.begin());
    std::copy(bytes(keyPair.publicKey), bytes(keyPair.publicKey) + kKeyBytes, salt.begin() + kKeyBytes);
    Secret<kKeyBytes> contentKey;
    hkdf(shared.data(), kKeyBytes, salt.data(), salt.size(), label(), kLabelBytes, contentKey.data(), kKeyBytes);

    // The tag is the last 16 bytes: 100 sealed bytes are 84 of ciphertext, then the tag.
    const size_t bodyLen = size_t(sealed.size()) - kTagBytes;
    QByteArray plain(qsizetype(bodyLen), Qt::Uninitialized);
    // The label serves twice, as HKDF info above and as associated data here. A false result
    // covers a wrong device key and altered bytes alike; the tag cannot tell them apart.
    if (!gcmOpen(contentKey.data(), bytes(nonce), label(), kLabelBytes, bytes(sealed), bodyLen,
                 bytes(sealed) + bodyLen, reinterpret_cast<uchar *>(plain.data())))
        cryptoFail("envelope does not authenticate with this device key");
    return decodeUtf8Strict(plain);
}

QByteArray x25519PublicKey(const QByteArray &privateKey)
{
    return fromSeed(privateKey).publicKey;
}

// Gives the raw agreement result, without the key derivation that `open` applies to it.
QByteArray x25519(const QByteArray &privateKey, const QByteArray &peerPublicKey)
{
    if (size_t(privateKey.size()) != kKeyBytes)
        cryptoFail("an X25519 private key is 32 bytes");
    if (size_t(peerPublicKey.size()) != kKeyBytes)
        cryptoFail("X25519 refused the peer key");
    QByteArray shared(qsizetype(kKeyBytes), Qt::Uninitialized);
    agree(x25519PrivateKey(bytes(privateKey)).get(), bytes(peerPublicKey), reinterpret_cast<uchar *>(shared.data()));
    return shared;
}

QByteArray hkdfSha256(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info, int length)
{
    // HKDF numbers its output blocks with a single byte, so there are at most 255, of 32 bytes
    // each with SHA-256. The lower bound keeps a negative length from the size conversions below.
    if (length < 1 || length > 255 * 32)
        cryptoFail("HKDF-SHA-256 output is 1 to 8160 bytes");
    QByteArray out(length, Qt::Uninitialized);
    hkdf(bytes(ikm), size_t(ikm.size()), bytes(salt), size_t(salt.size()), bytes(info), size_t(info.size()),
         reinterpret_cast<uchar *>(out.data()), size_t(length));
    return out;
}

// The same decryption as in `open`, with key, nonce and associated data given by the caller; a tag
// that does not verify throws instead of returning partial plaintext.
QByteArray aes256GcmOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad,
                         const QByteArray &ciphertextAndTag)
{
    if (size_t(key.size()) != kKeyBytes)
        cryptoFail("an AES-256 key is 32 bytes");
    if (size_t(nonce.size()) != kNonceBytes)
        cryptoFail("AES-GCM nonce is not 12 bytes");
    if (size_t(ciphertextAndTag.size()) < kTagBytes)
        cryptoFail("AES-GCM input shorter than its tag");
    const size_t bodyLen = size_t(ciphertextAndTag.size()) - kTagBytes;
    QByteArray plain(qsizetype(bodyLen), Qt::Uninitialized);
    if (!gcmOpen(bytes(key), bytes(nonce), bytes(aad), size_t(aad.size()), bytes(ciphertextAndTag), bodyLen,
                 bytes(ciphertextAndTag) + bodyLen, reinterpret_cast<uchar *>(plain.data())))
        cryptoFail("AES-GCM tag does not verify");
    return plain;
}

}  // namespace seal

QCoro::Task<DeviceKeyPair> newDeviceKey()
{
    co_return seal::generate();
}

QCoro::Task<DeviceKeyPair> deviceKeyFromSeed(QByteArray seed)
{
    co_return seal::fromSeed(seed);
}

// Arguments are taken by value, so they live in the coroutine's own frame and not in the caller's.
// An error thrown inside is kept in the task and rethrown to whoever awaits it.
QCoro::Task<QString> openSealed(DeviceKeyPair keyPair, QString envelope)
{
    co_return seal::open(keyPair, envelope);
}
