// Cost of opening one push envelope against the bare cryptography it is made of.
//   bench_seal [calls]      (default 20000 of each, in 20 interleaved rounds)
// "raw" runs the same X25519 agreement, HKDF-SHA-256 and AES-256-GCM decryption on bytes decoded
// beforehand, with the same OpenSSL calls as openSealed; "textbook raw" is the plain EVP sequence
// (private key imported alone, HKDF through EVP_PKEY_HKDF, cipher looked up by EVP_aes_256_gcm).
#include "alerts/seal.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads through constData(), which never detaches, so viewing a shared QByteArray as OpenSSL input
// costs no copy.
const unsigned char *u(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}
// Picked for non-const arrays: data() detaches first if the bytes are shared, so what OpenSSL
// writes here cannot show up in another QByteArray.
unsigned char *u(QByteArray &b)
{
    return reinterpret_cast<unsigned char *>(b.data());
}
// Ends the run with status 1 at the first failed step, so a path that fails early is never timed
// as a fast one.
[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "bench_seal: %s\n", what);
    std::exit(1);
}

// The free function is a template argument, not a stored pointer, so the deleter holds no state
// and each handle below frees its object on every return path.
template <typename T, void (*F)(T *)>
struct Del {
    void operator()(T *p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Del<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Del<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Del<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Del<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

// One message in both forms: the envelope text for seal::open and openSealed, and its decoded
// fields for the raw paths. `c` is the ciphertext with the 16-byte GCM tag at its end; `plaintext`
// is what every path must give back.
struct Input {
    QString envelope;
    QByteArray epk, n, c;
    QByteArray plaintext;
};

// Plays the sender: a fresh key pair per message, agreement with the device's public key, then
// HKDF salted with the ephemeral public key followed by the device's. The raw paths must join the
// two in the same order, or they derive another key and the tag check fails.
Input makeInput(const DeviceKeyPair &device, const QByteArray &plain)
{
    const DeviceKeyPair eph = seal::generate();
    const QByteArray key = seal::hkdfSha256(seal::x25519(eph.seed, device.publicKey), eph.publicKey + device.publicKey,
                                            QByteArray(kSealContextLabel), 32);
    QByteArray nonce(12, Qt::Uninitialized);
    RAND_bytes(u(nonce), 12);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Leaves room for the tag behind the ciphertext, which GCM keeps as long as the plaintext: 100
    // bytes in give 116 here.
    QByteArray c(plain.size() + 16, Qt::Uninitialized);
    int len = 0;
    // An update with no output buffer feeds the label in as associated data: authenticated but not
    // encrypted. The tag exists only after the final call, so it is fetched last and written right
    // behind the ciphertext.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(kSealContextLabel), 18) != 1
        || EVP_EncryptUpdate(ctx.get(), u(c), &len, u(plain), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), u(c) + plain.size(), &len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, u(c) + plain.size()) != 1)
        die("sealing failed");
    // URL-safe alphabet without padding: a 32-byte key becomes 43 characters, the 12-byte nonce
    // 16.
    const auto b64 = [](const QByteArray &b) {
        return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    const QJsonObject o{{QStringLiteral("v"), 1}, {QStringLiteral("epk"), b64(eph.publicKey)},
                        {QStringLiteral("n"), b64(nonce)}, {QStringLiteral("c"), b64(c)}};
    return {QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)), eph.publicKey, nonce, c, plain};
}

// X25519 agreement shared by both raw paths. `shared` must have room for 32 bytes. The peer key is
// built on each call, since every envelope brings its own.
void derive(EVP_PKEY *own, const QByteArray &epk, unsigned char *shared)
{
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(epk), 32));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    // Buffer size going in, number of bytes written coming out.
    size_t len = 32;
    if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0
        || EVP_PKEY_derive(ctx.get(), shared, &len) <= 0)
        die("derive failed");
}

// Decrypts and authenticates one input. The caller chooses where `cipher` comes from, which is one
// of the differences between the two raw paths.
QByteArray gcm(const EVP_CIPHER *cipher, const unsigned char *key, const Input &in)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The part before the tag: 116 bytes of `c` leave a body of 100.
    const int body = int(in.c.size()) - 16;
    QByteArray out(body, Qt::Uninitialized);
    // Copied out because the control call that sets the tag takes a non-const pointer.
    QByteArray tag = in.c.right(16);
    int len = 0;
    // Associated data has to precede the ciphertext, and the tag must be set before the final
    // call, which does the comparison. Until that succeeds, the bytes in `out` are
    // unauthenticated.
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, u(in.n)) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(kSealContextLabel), 18) != 1
        || EVP_DecryptUpdate(ctx.get(), u(out), &len, u(in.c), body) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), u(out) + len, &len) != 1)
        die("decrypt failed");
    return out;
}

// Same OpenSSL calls as openSealed, on bytes decoded beforehand.
QByteArray rawTuned(const DeviceKeyPair &device, const Input &in, const EVP_KDF *kdf, const EVP_CIPHER *cipher)
{
    PkeyCtx kctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
    // Passing the stored public key along with the private one spares OpenSSL from computing it,
    // which would take another scalar multiplication.
    OSSL_PARAM kp[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY, const_cast<char *>(device.seed.constData()), 32),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char *>(device.publicKey.constData()), 32),
        OSSL_PARAM_construct_end()};
    EVP_PKEY *raw = nullptr;
    if (!kctx || EVP_PKEY_fromdata_init(kctx.get()) <= 0 || EVP_PKEY_fromdata(kctx.get(), &raw, EVP_PKEY_KEYPAIR, kp) <= 0)
        die("key import failed");
    // Takes ownership of the key that fromdata allocated, so it is freed on return.
    Pkey own(raw);
    unsigned char shared[32];
    derive(own.get(), in.epk, shared);
    // The sender's salt, ephemeral key then device key, put together on the stack without an
    // allocation.
    unsigned char salt[64];
    std::copy_n(u(in.epk), 32, salt);
    std::copy_n(u(device.publicKey), 32, salt + 32);
    KdfCtx hctx(EVP_KDF_CTX_new(const_cast<EVP_KDF *>(kdf)));
    // A writable array because the parameter constructor takes a non-const char pointer; the
    // length 0 passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM hp[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared, 32),
                       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, 64),
                       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(kSealContextLabel), 18),
                       OSSL_PARAM_construct_end()};
    unsigned char key[32];
    // The parameters go in with the derive call itself, so no separate call is needed to set them.
    if (!hctx || EVP_KDF_derive(hctx.get(), key, 32, hp) <= 0)
        die("hkdf failed");
    return gcm(cipher, key, in);
}

QByteArray rawTextbook(const DeviceKeyPair &device, const Input &in)
{
    // Only the private half is given, so OpenSSL works out the public half on every call.
    Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(device.seed), 32));
    if (!own)
        die("key import failed");
    unsigned char shared[32];
    derive(own.get(), in.epk, shared);
    const QByteArray salt = in.epk + device.publicKey;
    PkeyCtx hctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    unsigned char key[32];
    size_t keyLen = 32;
    // The context must be initialised for derivation before it accepts the digest, salt, key and
    // info.
    if (!hctx || EVP_PKEY_derive_init(hctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(hctx.get(), EVP_sha256()) <= 0
        || EVP_PKEY_CTX_set1_hkdf_salt(hctx.get(), u(salt), 64) <= 0
        || EVP_PKEY_CTX_set1_hkdf_key(hctx.get(), shared, 32) <= 0
        || EVP_PKEY_CTX_add1_hkdf_info(hctx.get(), reinterpret_cast<const unsigned char *>(kSealContextLabel), 18) <= 0
        || EVP_PKEY_derive(hctx.get(), key, &keyLen) <= 0)
        die("hkdf failed");
    return gcm(EVP_aes_256_gcm(), key, in);
}

// Awaits the calls one after another inside a single coroutine, so a round enters waitFor once and
// not once per envelope. The arguments are held by reference and must outlive the task; waitFor
// blocking in main ensures that.
QCoro::Task<qsizetype> openAllAsync(const DeviceKeyPair &device, const std::vector<Input> &inputs, int calls)
{
    qsizetype total = 0;
    for (int i = 0; i < calls; ++i)
        total += (co_await openSealed(device, inputs[size_t(i) % inputs.size()].envelope)).size();
    co_return total;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // At least 100 calls, so that each of the 20 rounds has 5 or more; text that is not a number
    // counts as 0 and ends up at 100 too.
    const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    constexpr int kRounds = 20;
    // The division drops the remainder: 20010 calls give 1000 per round, 20000 in all, which is
    // the figure printed.
    const int perRound = calls / kRounds;

    const DeviceKeyPair device = seal::generate();
    std::vector<Input> inputs;
    for (int i = 0; i < 32; ++i) {
        // arg() replaces every %1 at once, so i = 7 gives inst-7, an address ending in .7 and a
        // count of 7.
        const QByteArray alert = QStringLiteral(R"({"t":"ban","install":"inst-%1","level":"high","ip":"203.0.113.%1",)"
                                                R"("country":"NL","rule":"sqli","path":"/login","enforced":true,"count":%1})")
                                     .arg(i)
                                     .toUtf8();
        inputs.push_back(makeInput(device, alert));
    }

    // Fetched once and used by every rawTuned call, which keeps the algorithm lookup out of its
    // timing.
    const EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    const EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!kdf || !cipher)
        die("algorithms unavailable");
    // Every path must return the original plaintext for all inputs before anything is timed;
    // otherwise the ratios would compare different work.
    for (const Input &in : inputs) {
        if (seal::open(device, in.envelope).toUtf8() != in.plaintext || rawTuned(device, in, kdf, cipher) != in.plaintext
            || rawTextbook(device, in) != in.plaintext)
            die("the three paths disagree");
    }

    // Volatile, so the compiler cannot drop the results as unused.
    volatile qsizetype sink = 0;
    struct Runner {
        const char *name;
        std::function<void(int)> run;
        std::vector<double> perOpUs;
    };
    // The ratios at the end pick entries 0, 2 and 3 by position, so keep this order.
    std::vector<Runner> runners{
        {"openSealed (awaited)",
         [&](int n) { sink = sink + QCoro::waitFor(openAllAsync(device, inputs, n)); }, {}},
        {"seal::open (sync core)",
         [&](int n) {
             for (int i = 0; i < n; ++i)
                 sink = sink + seal::open(device, inputs[size_t(i) % inputs.size()].envelope).size();
         }, {}},
        {"raw, same calls",
         [&](int n) {
             for (int i = 0; i < n; ++i)
                 sink = sink + rawTuned(device, inputs[size_t(i) % inputs.size()], kdf, cipher).size();
         }, {}},
        {"raw, textbook EVP",
         [&](int n) {
             for (int i = 0; i < n; ++i)
                 sink = sink + rawTextbook(device, inputs[size_t(i) % inputs.size()]).size();
         }, {}},
    };
    for (Runner &r : runners)
        r.run(std::max(50, perRound / 10));  // warm-up
    // Rounds interleave the paths so drift in clock speed hits all of them alike.
    for (int round = 0; round < kRounds; ++round) {
        for (Runner &r : runners) {
            const auto start = Clock::now();
            r.run(perRound);
            r.perOpUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perRound);
        }
    }
    // The fastest round is the least disturbed by other load; the median is shown beside it.
    const auto fastest = [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); };
    // Takes its own copy, so sorting leaves the recorded rounds in order. With 20 rounds it
    // returns v[10], the upper of the two middle values.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%d calls of each in %d rounds, per call (fastest round / median round):\n", perRound * kRounds,
                kRounds);
    for (const Runner &r : runners)
        std::printf("  %-24s %8.2f us %8.2f us\n", r.name, fastest(r.perOpUs), median(r.perOpUs));
    const double awaited = fastest(runners[0].perOpUs);
    std::printf("ratio openSealed / raw (same calls):   %.3f (target <= 1.25)\n", awaited / fastest(runners[2].perOpUs));
    std::printf("ratio openSealed / raw (textbook EVP): %.3f\n", awaited / fastest(runners[3].perOpUs));
    EVP_KDF_free(const_cast<EVP_KDF *>(kdf));
    EVP_CIPHER_free(const_cast<EVP_CIPHER *>(cipher));
    return 0;
}
