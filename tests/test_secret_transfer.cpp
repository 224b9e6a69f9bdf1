// The encryption of secrets between us and a Secret Service: both sides agree on one key, every
// length travels whole, and whatever the other side sends that is not in the group or not a
// well-formed secret is refused rather than used.
#include "alerts/seal.h"
#include "base/errors.h"
#include "platform/secret_transfer.h"

#include <QtTest>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace {

QByteArray primeBytes(int delta)
{
    BIGNUM *p = BN_get_rfc2409_prime_1024(nullptr);
    if (delta < 0)
        BN_sub_word(p, unsigned(-delta));
    else
        BN_add_word(p, unsigned(delta));
    QByteArray out(BN_num_bytes(p), Qt::Uninitialized);
    BN_bn2bin(p, reinterpret_cast<uchar *>(out.data()));
    BN_free(p);
    return out;
}

// AES-128-CBC without padding, straight from OpenSSL: builds blocks our side must refuse.
QByteArray rawCbc(const QByteArray &key, const QByteArray &iv, const QByteArray &blocks)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(blocks.size() + 16, Qt::Uninitialized);
    int n = 0, last = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const uchar *>(key.constData()),
                       reinterpret_cast<const uchar *>(iv.constData()));
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<uchar *>(out.data()), &n,
                      reinterpret_cast<const uchar *>(blocks.constData()), int(blocks.size()));
    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<uchar *>(out.data()) + n, &last);
    out.resize(n + last);
    return out;
}

template <typename F>
bool refuses(F &&step)
{
    try {
        step();
    } catch (const CryptoError &) {
        return true;
    }
    return false;
}

}  // namespace

class TestSecretTransfer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bothSidesAgree();
    void secretsTravelWhole_data();
    void secretsTravelWhole();
    void foreignValuesRefused_data();
    void foreignValuesRefused();
    void malformedSecretsRefused();
    void preparedPairIsUsedOnce();
    void keyDerivationKnownAnswer();
    void wipeReachesEveryCopy();
    void wipeLeavesBytesItDoesNotOwn();
    void keyWipedWhenTransferEnds_data();
    void keyWipedWhenTransferEnds();
};

void TestSecretTransfer::bothSidesAgree()
{
    SecretTransfer ours, theirs;
    QCOMPARE(ours.publicKey().size(), 128);
    QVERIFY(ours.publicKey() != theirs.publicKey());
    QVERIFY(!ours.agreed());
    ours.agree(theirs.publicKey());
    theirs.agree(ours.publicKey());
    QCOMPARE(ours.key().size(), 16);
    QCOMPARE(ours.key(), theirs.key());
    // A fresh pair agrees on another key.
    SecretTransfer other;
    other.agree(theirs.publicKey());
    QVERIFY(other.key() != ours.key());
}

void TestSecretTransfer::secretsTravelWhole_data()
{
    QTest::addColumn<int>("length");
    for (const int length : {0, 1, 15, 16, 17, 4096})
        QTest::addRow("%d bytes", length) << length;
}

void TestSecretTransfer::secretsTravelWhole()
{
    QFETCH(int, length);
    SecretTransfer ours, theirs;
    ours.agree(theirs.publicKey());
    theirs.agree(ours.publicKey());
    QByteArray plain(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        plain[i] = char(i * 7 + 3);
    const SecretTransfer::Sealed sealed = ours.encrypt(plain);
    QCOMPARE(sealed.iv.size(), 16);
    QCOMPARE(sealed.ciphertext.size(), (length / 16 + 1) * 16);  // PKCS#7 always pads
    QCOMPARE(theirs.decrypt(sealed.iv, sealed.ciphertext), plain);
    // Each secret has an IV of its own.
    QVERIFY(ours.encrypt(plain).iv != sealed.iv);
}

void TestSecretTransfer::foreignValuesRefused_data()
{
    QTest::addColumn<QByteArray>("peer");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("zero") << QByteArray(128, '\0');
    QTest::newRow("one") << QByteArray(1, '\1');
    QTest::newRow("p - 1") << primeBytes(-1);
    QTest::newRow("p") << primeBytes(0);
    QTest::newRow("p + 1") << primeBytes(1);
    QTest::newRow("longer than the group") << QByteArray(129, '\x7f');
}

void TestSecretTransfer::foreignValuesRefused()
{
    QFETCH(QByteArray, peer);
    SecretTransfer ours;
    QVERIFY(refuses([&] { ours.agree(peer); }));
    QVERIFY(!ours.agreed());
    QVERIFY(refuses([&] { ours.encrypt("x"); }));
}

void TestSecretTransfer::malformedSecretsRefused()
{
    SecretTransfer ours, theirs;
    ours.agree(theirs.publicKey());
    theirs.agree(ours.publicKey());
    const SecretTransfer::Sealed sealed = theirs.encrypt("secret");
    QVERIFY(refuses([&] { ours.decrypt(sealed.iv.left(15), sealed.ciphertext); }));
    QVERIFY(refuses([&] { ours.decrypt(sealed.iv, QByteArray()); }));
    QVERIFY(refuses([&] { ours.decrypt(sealed.iv, sealed.ciphertext.left(15)); }));
    QVERIFY(refuses([&] { ours.decrypt(sealed.iv, sealed.ciphertext + "x"); }));
    // Whole blocks whose last byte is no padding: 0, and more than a block.
    for (const char last : {'\0', '\x11'}) {
        const QByteArray block = QByteArray(15, 'a') + last;
        QVERIFY(refuses([&] { ours.decrypt(sealed.iv, rawCbc(ours.key(), sealed.iv, block)); }));
    }
    // Padding that claims three bytes of which one differs.
    const QByteArray uneven = QByteArray(13, 'a') + "\x03\x02\x03";
    QVERIFY(refuses([&] { ours.decrypt(sealed.iv, rawCbc(ours.key(), sealed.iv, uneven)); }));
    // And a well-formed one built the same way is read.
    const QByteArray even = QByteArray(13, 'a') + "\x03\x03\x03";
    QCOMPARE(ours.decrypt(sealed.iv, rawCbc(ours.key(), sealed.iv, even)), QByteArray(13, 'a'));
}

void TestSecretTransfer::preparedPairIsUsedOnce()
{
    SecretTransfer::prepare();
    SecretTransfer::prepare();  // a second call while one waits changes nothing
    SecretTransfer first = SecretTransfer::take();
    SecretTransfer second = SecretTransfer::take();  // nothing prepared: a new pair
    QVERIFY(first.publicKey() != second.publicKey());
    SecretTransfer service;
    first.agree(service.publicKey());
    service.agree(first.publicKey());
    QCOMPARE(first.key(), service.key());
}

void TestSecretTransfer::keyDerivationKnownAnswer()
{
    // RFC 5869, test case 3 (no salt, no info): the first 16 bytes of its output.
    QCOMPARE(SecretTransfer::deriveKey(QByteArray(22, '\x0b')).toHex(), QByteArray("8da4e775a563c18f715f802a063c5a31"));
    // And the same as the crypto library's own HKDF, on a shared value with leading zeros.
    QByteArray shared(128, '\0');
    for (int i = 3; i < shared.size(); ++i)
        shared[i] = char(i * 13);
    QCOMPARE(SecretTransfer::deriveKey(shared), seal::hkdfSha256(shared, {}, {}, 16));
}

void TestSecretTransfer::wipeReachesEveryCopy()
{
    // A copy shares the buffer: wiping in place reaches it, where detaching first would wipe a
    // fresh copy and leave the secret where it was.
    QByteArray secret(48, 's');
    secret.resize(20);  // shrunk in place: the bytes past the end are still there
    const QByteArray shared = secret;
    SecretTransfer::wipe(secret);
    QVERIFY(secret.isEmpty());
    QCOMPARE(shared, QByteArray(20, '\0'));
    QCOMPARE(QByteArray(shared.constData(), 48), QByteArray(48, '\0'));  // still within its buffer

    QByteArray none;
    SecretTransfer::wipe(none);
    QVERIFY(none.isEmpty());
}

void TestSecretTransfer::wipeLeavesBytesItDoesNotOwn()
{
    static const char text[] = "not ours to overwrite";
    QByteArray raw = QByteArray::fromRawData(text, qsizetype(sizeof text - 1));
    SecretTransfer::wipe(raw);
    QVERIFY(raw.isEmpty());
    QCOMPARE(QByteArray(text), QByteArray("not ours to overwrite"));
}

void TestSecretTransfer::keyWipedWhenTransferEnds_data()
{
    QTest::addColumn<bool>("replaced");  // else destroyed
    QTest::newRow("destroyed") << false;
    QTest::newRow("replaced by another") << true;
}

void TestSecretTransfer::keyWipedWhenTransferEnds()
{
    QFETCH(bool, replaced);
    SecretTransfer theirs;
    auto ours = std::make_unique<SecretTransfer>();
    ours->agree(theirs.publicKey());
    theirs.agree(ours->publicKey());
    const QByteArray held = ours->key();  // shares the key's buffer
    QCOMPARE(held, theirs.key());
    if (replaced)
        *ours = SecretTransfer();
    else
        ours.reset();
    QCOMPARE(held, QByteArray(16, '\0'));
}

QTEST_GUILESS_MAIN(TestSecretTransfer)
#include "test_secret_transfer.moc"
