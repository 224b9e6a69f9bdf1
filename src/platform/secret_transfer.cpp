#include "platform/secret_transfer.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "platform/crypto_library.h"

namespace {

const CryptoLibrary &ossl() { return cryptoLibrary(); }

// Also the fixed width of the secret exponent, the public value and the shared value as bytes.
constexpr int kGroupBytes = 128;  // the 1024-bit prime
constexpr int kBlockBytes = 16;
constexpr int kKeyBytes = 16;

[[noreturn]] void fail(const char *what)
{
    throw CryptoError(QStringLiteral("secret transfer: %1").arg(QLatin1String(what)));
}

// One deleter for the three OpenSSL types, so a throw from fail() leaks nothing. Numbers go
// through BN_clear_free, which wipes them before release, because some hold secrets.
struct Free {
    void operator()(EVP_CIPHER_CTX *p) const { ossl().EVP_CIPHER_CTX_free(p); }
    void operator()(BIGNUM *p) const { ossl().BN_clear_free(p); }
    void operator()(BN_CTX *p) const { ossl().BN_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

const uchar *bytes(const QByteArray &b) { return reinterpret_cast<const uchar *>(b.constData()); }

void cleanse(void *p, size_t n) noexcept
{
    if (n == 0)
        return;
    try {
        ossl().OPENSSL_cleanse(p, n);
        return;
    } catch (...) {
        // No crypto library (a plain transfer needs none): stores the compiler cannot drop.
    }
    for (volatile unsigned char *v = static_cast<unsigned char *>(p); n > 0; --n)
        *v++ = 0;
}

// Bytes from the system's random source. (OpenSSL's own generator would start its whole
// provider machinery, megabytes of it, for a few bytes: the cipher alone needs it, and only
// once a secret travels.)
QByteArray randomBytes(int n)
{
    std::vector<quint32> words(size_t(n + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    QByteArray out(reinterpret_cast<const char *>(words.data()), n);
    cleanse(words.data(), words.size() * sizeof(quint32));
    return out;
}

const BIGNUM *prime()
{
    // Built on first use; C++ makes that initialisation thread-safe, which matters because
    // prepare() constructs pairs on another thread. Callers borrow the pointer and must not free
    // or change it.
    static const Owned<BIGNUM> p(ossl().BN_get_rfc2409_prime_1024(nullptr));
    return p.get();
}

// base^exponent mod p, in constant time for the secret exponent.
Owned<BIGNUM> power(const BIGNUM *base, const BIGNUM *exponent)
{
    Owned<BN_CTX> ctx(ossl().BN_CTX_new());
    Owned<BIGNUM> out(ossl().BN_new());
    if (!ctx || !out || !ossl().BN_mod_exp_mont_consttime(out.get(), base, exponent, prime(), ctx.get(), nullptr))
        fail("cannot compute in the group");
    return out;
}

}  // namespace

// `open` is 2^secret mod p. Only `open` leaves the object, through publicKey().
struct SecretTransfer::KeyPair {
    Owned<BIGNUM> secret;
    Owned<BIGNUM> open;
};

SecretTransfer::SecretTransfer() : m_own(std::make_unique<KeyPair>())
{
    // A secret exponent below the prime (its top bit cleared), never 0 or 1.
    for (;;) {
        QByteArray x = randomBytes(kGroupBytes);
        x[0] = char(uchar(x[0]) & 0x7f);
        m_own->secret.reset(ossl().BN_bin2bn(bytes(x), int(x.size()), nullptr));
        wipe(x);
        if (!m_own->secret)
            fail("cannot make a key pair");
        if (!ossl().BN_is_zero(m_own->secret.get()) && !ossl().BN_is_one(m_own->secret.get()))
            break;
    }
    ossl().BN_set_flags(m_own->secret.get(), BN_FLG_CONSTTIME);
    Owned<BIGNUM> two(ossl().BN_new());
    if (!two || !ossl().BN_set_word(two.get(), 2))
        fail("cannot make a key pair");
    m_own->open = power(two.get(), m_own->secret.get());
}

namespace {
std::mutex g_preparedMutex;
// Holds a value from prepare() until the next take(); touched only under g_preparedMutex.
std::optional<std::future<SecretTransfer>> g_prepared;
std::once_flag g_cipherWarmed;
// Kept at namespace scope because the future of std::async waits in its destructor: as a local it
// would make prepareCipher() block until the warming is done.
std::optional<std::future<void>> g_cipherWarming;
}  // namespace

void SecretTransfer::prepare()
{
    const std::lock_guard lock(g_preparedMutex);
    // A second call before take() changes nothing; after take() has emptied the slot, a call
    // starts a new pair.
    if (!g_prepared)
        g_prepared = std::async(std::launch::async, [] { return SecretTransfer(); });
}

SecretTransfer SecretTransfer::take()
{
    std::optional<std::future<SecretTransfer>> prepared;
    {
        const std::lock_guard lock(g_preparedMutex);
        // std::exchange empties the slot, where a plain move would leave the optional engaged with
        // a spent future. Each pair thus goes to one caller, and the wait in get() happens after
        // the lock is released.
        prepared = std::exchange(g_prepared, std::nullopt);
    }
    if (prepared)
        return prepared->get();  // rethrows what the preparation threw
    return SecretTransfer();
}

void SecretTransfer::prepareCipher()
{
    std::call_once(g_cipherWarmed, [] {
        g_cipherWarming = std::async(std::launch::async, [] {
            // The first use of a cipher loads the library's algorithms; later ones find them.
            const Owned<EVP_CIPHER_CTX> ctx(ossl().EVP_CIPHER_CTX_new());
            const uchar zeros[kBlockBytes] = {};
            // A failure here is ignored: encrypt() and decrypt() set up their own contexts and
            // report errors themselves.
            if (ctx)
                ossl().EVP_EncryptInit_ex(ctx.get(), ossl().EVP_aes_128_cbc(), nullptr, zeros, zeros);
        });
    });
}

SecretTransfer::~SecretTransfer() { wipe(m_key); }
// (A moved-from QByteArray is left empty: the key then lives in one place only.)
SecretTransfer::SecretTransfer(SecretTransfer &&) noexcept = default;

SecretTransfer &SecretTransfer::operator=(SecretTransfer &&other) noexcept
{
    if (this != &other) {
        wipe(m_key);
        m_own = std::move(other.m_own);
        m_key = std::move(other.m_key);
    }
    return *this;
}

void SecretTransfer::wipe(QByteArray &bytes) noexcept
{
    // Written through the shared buffer rather than data(), which would detach first. Data the
    // array does not own (raw or static) holds nothing of ours. The free space after the end is
    // wiped too: a shrunk buffer keeps what it held there.
    QByteArray::DataPointer &d = bytes.data_ptr();
    if (d.isMutable())
        cleanse(const_cast<char *>(bytes.constData()), size_t(bytes.size() + d.freeSpaceAtEnd()));
    bytes.clear();
}

QByteArray SecretTransfer::publicKey() const
{
    QByteArray out(kGroupBytes, Qt::Uninitialized);
    // Pads with leading zeros to the full width: a value of 5 becomes 127 zero bytes and then
    // 0x05.
    if (ossl().BN_bn2binpad(m_own->open.get(), reinterpret_cast<uchar *>(out.data()), kGroupBytes) != kGroupBytes)
        fail("public value too long");
    return out;
}

QByteArray SecretTransfer::deriveKey(const QByteArray &shared)
{
    // HKDF-SHA-256 (RFC 5869) without salt or info: the salt is then a hash's length of zeros,
    // and one block of the expansion is more than the 16 bytes wanted.
    QByteArray prk = QMessageAuthenticationCode::hash(shared, QByteArray(32, '\0'), QCryptographicHash::Sha256);
    QByteArray block = QMessageAuthenticationCode::hash(QByteArray(1, '\x01'), prk, QCryptographicHash::Sha256);
    wipe(prk);
    QByteArray key(block.constData(), kKeyBytes);
    wipe(block);
    return key;
}

void SecretTransfer::agree(const QByteArray &peerPublicKey)
{
    if (peerPublicKey.isEmpty() || peerPublicKey.size() > kGroupBytes)
        fail("the service's public value is not in the group");
    Owned<BIGNUM> value(ossl().BN_bin2bn(bytes(peerPublicKey), int(peerPublicKey.size()), nullptr));
    Owned<BIGNUM> top(ossl().BN_dup(prime()));
    if (!value || !top || !ossl().BN_sub_word(top.get(), 1))
        fail("cannot read the service's public value");
    // 1 and p − 1 (and anything outside 1 … p − 1) would give a key anyone can guess.
    if (ossl().BN_cmp(value.get(), ossl().BN_value_one()) <= 0 || ossl().BN_cmp(value.get(), top.get()) >= 0)
        fail("the service's public value is not in the group");
    const Owned<BIGNUM> shared = power(value.get(), m_own->secret.get());
    // The shared value keeps its leading zeros (padded to the prime's size), as the service has it.
    QByteArray padded(kGroupBytes, Qt::Uninitialized);
    if (ossl().BN_bn2binpad(shared.get(), reinterpret_cast<uchar *>(padded.data()), kGroupBytes) != kGroupBytes) {
        wipe(padded);
        fail("no shared value");
    }
    wipe(m_key);
    m_key = deriveKey(padded);
    wipe(padded);
}

SecretTransfer::Sealed SecretTransfer::encrypt(const QByteArray &plaintext) const
{
    if (!agreed())
        fail("no session key yet");
    Sealed out;
    out.iv = randomBytes(kBlockBytes);
    Owned<EVP_CIPHER_CTX> ctx(ossl().EVP_CIPHER_CTX_new());
    // PKCS#7 adds 1 to 16 bytes, a full block when the length already fits: 5 bytes become 16, and
    // 16 become 32.
    out.ciphertext.resize(plaintext.size() + kBlockBytes);
    int written = 0, last = 0;
    if (!ctx || ossl().EVP_EncryptInit_ex(ctx.get(), ossl().EVP_aes_128_cbc(), nullptr, bytes(m_key), bytes(out.iv)) != 1
        || ossl().EVP_EncryptUpdate(ctx.get(), reinterpret_cast<uchar *>(out.ciphertext.data()), &written,
                             bytes(plaintext), int(plaintext.size())) != 1
        || ossl().EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<uchar *>(out.ciphertext.data()) + written, &last) != 1)
        fail("cannot encrypt");
    // For 20 bytes of plaintext the buffer is 36, the update writes 16 and the final step 16,
    // leaving 32.
    out.ciphertext.resize(written + last);
    return out;
}

QByteArray SecretTransfer::decrypt(const QByteArray &iv, const QByteArray &ciphertext) const
{
    if (!agreed())
        fail("no session key yet");
    if (iv.size() != kBlockBytes)
        fail("the secret's IV is not 16 bytes");
    if (ciphertext.isEmpty() || ciphertext.size() % kBlockBytes != 0)
        fail("the secret is not whole blocks");
    Owned<EVP_CIPHER_CTX> ctx(ossl().EVP_CIPHER_CTX_new());
    QByteArray out(ciphertext.size(), Qt::Uninitialized);
    int written = 0, last = 0;
    if (!ctx || ossl().EVP_DecryptInit_ex(ctx.get(), ossl().EVP_aes_128_cbc(), nullptr, bytes(m_key), bytes(iv)) != 1
        || ossl().EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uchar *>(out.data()), &written, bytes(ciphertext),
                             int(ciphertext.size())) != 1) {
        wipe(out);
        fail("cannot decrypt");
    }
    if (ossl().EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uchar *>(out.data()) + written, &last) != 1) {
        wipe(out);  // what was decrypted before the bad padding
        fail("the secret's padding is wrong");
    }
    out.resize(written + last);
    return out;
}
