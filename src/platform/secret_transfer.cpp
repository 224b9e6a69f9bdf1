#include "platform/secret_transfer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <future>
#include <mutex>
#include <optional>

#include "errors.h"
#include "seal.h"

namespace {

constexpr int kGroupBytes = 128;  // the 1024-bit prime
constexpr int kBlockBytes = 16;
constexpr int kKeyBytes = 16;

[[noreturn]] void fail(const char *what)
{
    throw CryptoError(QStringLiteral("secret transfer: %1").arg(QLatin1String(what)));
}

struct Free {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
    void operator()(OSSL_PARAM_BLD *p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

const uchar *bytes(const QByteArray &b) { return reinterpret_cast<const uchar *>(b.constData()); }

// A DH key of the group: the parameters alone, or with a peer's public value.
Owned<EVP_PKEY> groupKey(const BIGNUM *publicValue)
{
    Owned<BIGNUM> p(BN_get_rfc2409_prime_1024(nullptr));
    Owned<BIGNUM> g(BN_new());
    Owned<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
    if (!p || !g || !build || !BN_set_word(g.get(), 2)
        || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, p.get())
        || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, g.get())
        || (publicValue && !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, publicValue)))
        fail("cannot describe the group");
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0
        || EVP_PKEY_fromdata(ctx.get(), &key, publicValue ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS,
                             params.get()) <= 0)
        fail("the group refused the key");
    return Owned<EVP_PKEY>(key);
}

}  // namespace

struct SecretTransfer::KeyPair {
    Owned<EVP_PKEY> key;
};

SecretTransfer::SecretTransfer() : m_own(std::make_unique<KeyPair>())
{
    const Owned<EVP_PKEY> group = groupKey(nullptr);
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, group.get(), nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_generate(ctx.get(), &key) <= 0)
        fail("cannot make a key pair");
    m_own->key.reset(key);
}

namespace {
std::mutex g_preparedMutex;
std::optional<std::future<SecretTransfer>> g_prepared;
}  // namespace

void SecretTransfer::prepare()
{
    const std::lock_guard lock(g_preparedMutex);
    if (!g_prepared)
        g_prepared = std::async(std::launch::async, [] { return SecretTransfer(); });
}

SecretTransfer SecretTransfer::take()
{
    std::optional<std::future<SecretTransfer>> prepared;
    {
        const std::lock_guard lock(g_preparedMutex);
        prepared = std::exchange(g_prepared, std::nullopt);
    }
    if (prepared)
        return prepared->get();  // rethrows what the preparation threw
    return SecretTransfer();
}

SecretTransfer::~SecretTransfer() = default;
SecretTransfer::SecretTransfer(SecretTransfer &&) noexcept = default;
SecretTransfer &SecretTransfer::operator=(SecretTransfer &&) noexcept = default;

QByteArray SecretTransfer::publicKey() const
{
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(m_own->key.get(), OSSL_PKEY_PARAM_PUB_KEY, &raw) <= 0)
        fail("no public value");
    const Owned<BIGNUM> value(raw);
    QByteArray out(kGroupBytes, Qt::Uninitialized);
    if (BN_bn2binpad(value.get(), reinterpret_cast<uchar *>(out.data()), kGroupBytes) != kGroupBytes)
        fail("public value too long");
    return out;
}

void SecretTransfer::agree(const QByteArray &peerPublicKey)
{
    if (peerPublicKey.isEmpty() || peerPublicKey.size() > kGroupBytes)
        fail("the service's public value is not in the group");
    Owned<BIGNUM> value(BN_bin2bn(bytes(peerPublicKey), int(peerPublicKey.size()), nullptr));
    if (!value)
        fail("cannot read the service's public value");
    // 1 and p − 1 would give a key anyone can guess; the derivation's own check refuses them and
    // anything at or past the prime.
    const Owned<EVP_PKEY> peer = groupKey(value.get());
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_own->key.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) <= 0
        || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) <= 0)
        fail("the service's public value is not in the group");
    // The shared value keeps its leading zeros (padded to the prime's size), as the service has it.
    QByteArray shared(kGroupBytes, Qt::Uninitialized);
    size_t length = size_t(shared.size());
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<uchar *>(shared.data()), &length) <= 0
        || length != size_t(kGroupBytes))
        fail("no shared value");
    m_key = seal::hkdfSha256(shared, {}, {}, kKeyBytes);
}

SecretTransfer::Sealed SecretTransfer::encrypt(const QByteArray &plaintext) const
{
    if (!agreed())
        fail("no session key yet");
    Sealed out;
    out.iv.resize(kBlockBytes);
    if (RAND_bytes(reinterpret_cast<uchar *>(out.iv.data()), kBlockBytes) != 1)
        fail("no random bytes");
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    out.ciphertext.resize(plaintext.size() + kBlockBytes);
    int written = 0, last = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(m_key), bytes(out.iv)) != 1
        || EVP_EncryptUpdate(ctx.get(), reinterpret_cast<uchar *>(out.ciphertext.data()), &written,
                             bytes(plaintext), int(plaintext.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<uchar *>(out.ciphertext.data()) + written, &last) != 1)
        fail("cannot encrypt");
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
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    QByteArray out(ciphertext.size(), Qt::Uninitialized);
    int written = 0, last = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(m_key), bytes(iv)) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uchar *>(out.data()), &written, bytes(ciphertext),
                             int(ciphertext.size())) != 1)
        fail("cannot decrypt");
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uchar *>(out.data()) + written, &last) != 1)
        fail("the secret's padding is wrong");
    out.resize(written + last);
    return out;
}
