// Device keys and sealed push envelopes: known-answer vectors for the primitives, envelopes made by
// an independent sealer (tests/data/seal), and every way an envelope can be wrong.
#include "alerts/seal.h"
#include "base/errors.h"
#include "task_wait.h"
#include "test_sealer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <exception>
#include <memory>
#include <optional>

using namespace testseal;

namespace {

QByteArray hex(const char *text)
{
    // fromHex() skips characters that are not hex digits, so a mistyped vector gets shorter or
    // shifts instead of raising an error.
    return QByteArray::fromHex(text);
}

// What a call ended in: "ok" with its result, or the class of the error with its message.
struct Outcome {
    // The tests compare this string, so the names used in the data rows must match those in
    // outcomeOf() letter for letter.
    QString kind;
    QString message;
    // Set only when kind is "ok". It holds whatever the call returned, which in the tests of the
    // primitives is the hex of raw bytes and not a plaintext.
    QString plaintext;
};

// Runs the call and turns its result or exception into a value, so a row can expect an error the
// same way as a result. The call must return something that converts to QString.
template <typename F>
Outcome outcomeOf(F &&call)
{
    // Handlers are tried from top to bottom. The three specific classes must stay above AppError
    // and std::exception, since a base class placed first would catch its derived errors and the
    // kind would be lost.
    try {
        return {QStringLiteral("ok"), {}, call()};
    } catch (const FormatError &e) {
        return {QStringLiteral("format"), e.message(), {}};
    } catch (const TypeError &e) {
        return {QStringLiteral("type"), e.message(), {}};
    } catch (const CryptoError &e) {
        return {QStringLiteral("crypto"), e.message(), {}};
    } catch (const AppError &e) {
        return {QStringLiteral("other AppError"), e.message(), {}};
    } catch (const std::exception &e) {
        return {QStringLiteral("std::exception"), QString::fromUtf8(e.what()), {}};
    } catch (...) {
        return {QStringLiteral("unknown exception"), {}, {}};
    }
}

Outcome openAsync(const DeviceKeyPair &pair, const QString &envelope)
{
    // The await sits inside the lambda so that an error carried by the task is rethrown within
    // outcomeOf() and gets its class there.
    return outcomeOf([&] { return testnet::await(openSealed(pair, envelope)); });
}

QString text(const QJsonObject &o)
{
    // Compact output has no spaces, which opensWhatWasSealed_data() relies on when it searches for
    // the exact text "v":1.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Works on its own copy of the object, so base stays intact from row to row and calls can be
// nested to change two fields.
QJsonObject with(QJsonObject o, const char *key, const QJsonValue &value)
{
    // An undefined value means "leave this key out", which differs from null: null stays in the
    // text as a value.
    if (value.isUndefined())
        o.remove(QLatin1StringView(key));
    else
        o.insert(QLatin1StringView(key), value);
    return o;
}

// Changes the lowest bit of one byte in a copy, for example 0x52 into 0x53. The length stays the
// same, so a failure comes from the content. The index must lie inside the array.
QByteArray flipBit(QByteArray b, qsizetype index)
{
    b[index] = char(b.at(index) ^ 0x01);
    return b;
}

// A fixed device, so failures reproduce.
const QByteArray kDeviceSeed = hex("c8d1a3f0e27b4c5d96e8a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6");

}  // namespace

class TestSeal : public QObject {
    Q_OBJECT

private:
    // Filled once in initTestCase(), which QTest runs before the data functions; several of those
    // already seal to this key while building their rows.
    DeviceKeyPair m_device;

private slots:
    void initTestCase() { m_device = seal::fromSeed(kDeviceSeed); }

    // RFC 7748 section 5.2 scalar multiplications and the section 6.1 Alice/Bob agreement.
    void x25519KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("scalar");
        QTest::addColumn<QByteArray>("u");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("5.2 first") << hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")
                                   << hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")
                                   << hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
        // The u-coordinate has its top bit set, which X25519 must ignore.
        QTest::newRow("5.2 second") << hex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d")
                                    << hex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493")
                                    << hex("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
        // This row and the next expect the same value: each side multiplies its own private scalar
        // by the other's public key, and both must arrive at one shared secret.
        QTest::newRow("6.1 Alice with Bob's key")
            << hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
            << hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")
            << hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
        QTest::newRow("6.1 Bob with Alice's key")
            << hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")
            << hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")
            << hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    }
    void x25519KnownAnswers()
    {
        QFETCH(QByteArray, scalar);
        QFETCH(QByteArray, u);
        QFETCH(QByteArray, expected);
        // Both sides are compared as hex, which keeps a failed comparison readable.
        QCOMPARE(seal::x25519(scalar, u).toHex(), expected.toHex());
    }

    void x25519PublicKeys_data()
    {
        QTest::addColumn<QByteArray>("privateKey");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::newRow("Alice") << hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
                               << hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
        QTest::newRow("Bob") << hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")
                             << hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    }
    void x25519PublicKeys()
    {
        QFETCH(QByteArray, privateKey);
        QFETCH(QByteArray, publicKey);
        QCOMPARE(seal::x25519PublicKey(privateKey).toHex(), publicKey.toHex());
        // The seed must come back exactly as given. X25519 clamps the scalar while computing,
        // which for Alice would turn the first byte 77 into 70 and the last byte 2a into 6a; a
        // pair that kept the clamped form would no longer match the stored seed.
        const DeviceKeyPair pair = testnet::await(deviceKeyFromSeed(privateKey));
        QCOMPARE(pair.seed.toHex(), privateKey.toHex());
        QCOMPARE(pair.publicKey.toHex(), publicKey.toHex());
    }

    // RFC 7748 section 5.2 iteration: k = X25519(k, u), u = old k, starting from k = u = 9.
    void x25519Iterated_data()
    {
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("1") << 1 << hex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        QTest::newRow("1000") << 1000 << hex("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
    }
    void x25519Iterated()
    {
        QFETCH(int, iterations);
        QFETCH(QByteArray, expected);
        // The number 9 as 32 little-endian bytes, so the 09 comes first.
        QByteArray k = hex("0900000000000000000000000000000000000000000000000000000000000000");
        QByteArray u = k;
        for (int i = 0; i < iterations; ++i) {
            // The new value needs the old k and the old u, so it is computed before either is
            // overwritten. Round 1 gives k1 = X25519(9, 9) and leaves u at 9, round 2 gives
            // X25519(k1, 9), and round 3 takes k2 with u = k1.
            QByteArray next = seal::x25519(k, u);
            u = k;
            k = next;
        }
        QCOMPARE(k.toHex(), expected.toHex());
    }

    // Peers whose agreement is all zeros (small-order points) and malformed lengths are refused.
    void x25519Refusals_data()
    {
        QTest::addColumn<QByteArray>("privateKey");
        QTest::addColumn<QByteArray>("peer");
        // Clamping makes every scalar a multiple of 8, so a point whose order divides 8 always
        // ends in zeros. The shared secret would then not depend on the private key at all, which
        // is why such peers must be an error and not a result.
        QTest::newRow("peer u = 0") << kDeviceSeed << QByteArray(32, '\0');
        QTest::newRow("peer u = 1") << kDeviceSeed << hex("0100000000000000000000000000000000000000000000000000000000000000");
        QTest::newRow("peer of order 8")
            << kDeviceSeed << hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
        QTest::newRow("peer of 31 bytes") << kDeviceSeed << QByteArray(31, '\x09');
        // The peer is a good key here, so only the length of the private key can cause the
        // refusal.
        QTest::newRow("private key of 31 bytes") << kDeviceSeed.left(31) << m_device.publicKey;
    }
    void x25519Refusals()
    {
        QFETCH(QByteArray, privateKey);
        QFETCH(QByteArray, peer);
        // Only the class is checked. The hex conversion just gives outcomeOf() a string to return
        // should the call wrongly succeed.
        QCOMPARE(outcomeOf([&] { return QString::fromLatin1(seal::x25519(privateKey, peer).toHex()); }).kind,
                 QStringLiteral("crypto"));
    }

    // RFC 5869 test cases 1 and 3 (with and without salt and info).
    void hkdfKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("okm");
        QTest::newRow("case 1") << QByteArray(22, '\x0b') << hex("000102030405060708090a0b0c")
                                << hex("f0f1f2f3f4f5f6f7f8f9")
                                << hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
        // Without a salt, HKDF with SHA-256 uses 32 zero bytes in its place, so empty arrays are
        // valid input and must not be refused.
        QTest::newRow("case 3") << QByteArray(22, '\x0b') << QByteArray() << QByteArray()
                                << hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    }
    void hkdfKnownAnswers()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, okm);
        // The length asked for is that of the expected value, 42 bytes. One SHA-256 block gives
        // 32, so the output needs a second block, of which 10 bytes are used.
        QCOMPARE(seal::hkdfSha256(ikm, salt, info, int(okm.size())).toHex(), okm.toHex());
    }

    // McGrew-Viega GCM test case 16 (AES-256, 12-byte IV, associated data), then with each input altered.
    void aesGcmKnownAnswer_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("aad");
        QTest::addColumn<QByteArray>("sealed");
        QTest::addColumn<bool>("opens");
        const QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
        const QByteArray nonce = hex("cafebabefacedbaddecaf888");
        const QByteArray aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
        // The layout that aes256GcmOpen() takes: 60 bytes of ciphertext, here 43 and 17, followed
        // directly by the 16-byte tag, 76 bytes in all.
        const QByteArray sealed = hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b"
                                      "1056828838c5f61e6393ba7a0abcc9f662"
                                      "76fc6ece0f4e1768cddf8853bb2d551b");
        QTest::newRow("intact") << key << nonce << aad << sealed << true;
        // From here on each row changes one bit of one input and leaves the rest intact. In the
        // key the first byte goes from fe to ff, in the nonce the last from 88 to 89, in the
        // associated data the fourth from ce to cf.
        QTest::newRow("other key") << flipBit(key, 0) << nonce << aad << sealed << false;
        QTest::newRow("other nonce") << key << flipBit(nonce, 11) << aad << sealed << false;
        QTest::newRow("other aad") << key << nonce << flipBit(aad, 3) << sealed << false;
        // The sixth byte, 56, becomes 57 and lies in the ciphertext; the next row changes the last
        // byte, 1b to 1a, which belongs to the tag. Both must fail alike.
        QTest::newRow("altered ciphertext") << key << nonce << aad << flipBit(sealed, 5) << false;
        QTest::newRow("altered tag") << key << nonce << aad << flipBit(sealed, sealed.size() - 1) << false;
    }
    void aesGcmKnownAnswer()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, aad);
        QFETCH(QByteArray, sealed);
        QFETCH(bool, opens);
        const QByteArray plain = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e"
                                     "2449a6b525b16aedf5aa0de657ba637b39");
        // The opened bytes are not text, so they travel through the outcome as hex.
        const Outcome out = outcomeOf(
            [&] { return QString::fromLatin1(seal::aes256GcmOpen(key, nonce, aad, sealed).toHex()); });
        if (opens)
            QCOMPARE(out.plaintext, QString::fromLatin1(plain.toHex()));
        else
            QCOMPARE(out.kind, QStringLiteral("crypto"));
    }

    void b64url_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << true << QByteArray();
        QTest::newRow("one byte unpadded") << QStringLiteral("Zg") << true << QByteArray("f");
        QTest::newRow("one byte padded") << QStringLiteral("Zg==") << true << QByteArray("f");
        // Padding may be absent, complete or short by one. Two digits carry 12 bits: 8 make the
        // byte "f" and the remaining 4 are dropped, so Zg, Zg= and Zg== all mean the same.
        QTest::newRow("one byte, padding completed") << QStringLiteral("Zg=") << true << QByteArray("f");
        QTest::newRow("two bytes unpadded") << QStringLiteral("Zm8") << true << QByteArray("fo");
        QTest::newRow("two bytes padded") << QStringLiteral("Zm8=") << true << QByteArray("fo");
        QTest::newRow("three bytes") << QStringLiteral("Zm9v") << true << QByteArray("foo");
        // The digits stand for 62, 63, 62, 63, in bits 111110 111111 111110 111111, which regroup
        // into the bytes fb ff bf. In the standard alphabet the same values are written + and /,
        // and the rows below allow both, even within one text.
        QTest::newRow("url alphabet") << QStringLiteral("-_-_") << true << hex("fbffbf");
        QTest::newRow("standard alphabet") << QStringLiteral("+/8") << true << hex("fbff");
        QTest::newRow("mixed alphabets") << QStringLiteral("_-8A") << true << hex("ffef00");
        QTest::newRow("mixed alphabets 2") << QStringLiteral("AP/_") << true << hex("00ffff");
        // A single digit left over holds 6 bits, too few for a byte, so lengths of 4k+1 digits can
        // never be valid.
        QTest::newRow("one digit in a group") << QStringLiteral("Z") << false << QByteArray();
        QTest::newRow("five digits") << QStringLiteral("Zm9vY") << false << QByteArray();
        // Padding may only fill up a started group of four. Zg has room for two signs, not three,
        // and the rows below show that a full group or no group at all has room for none.
        QTest::newRow("too much padding") << QStringLiteral("Zg===") << false << QByteArray();
        QTest::newRow("padding after a whole group") << QStringLiteral("Zm9v=") << false << QByteArray();
        QTest::newRow("padding only") << QStringLiteral("====") << false << QByteArray();
        QTest::newRow("single pad") << QStringLiteral("=") << false << QByteArray();
        QTest::newRow("padding inside") << QStringLiteral("Z=g=") << false << QByteArray();
        QTest::newRow("padding then data") << QStringLiteral("Zg==Zm9v") << false << QByteArray();
        // Nothing is skipped: a space or a line break is an error even though lenient decoders
        // ignore them.
        QTest::newRow("leading space") << QStringLiteral(" Zg") << false << QByteArray();
        QTest::newRow("newline") << QStringLiteral("Zm9v\nZm9v") << false << QByteArray();
        QTest::newRow("percent-encoded pad") << QStringLiteral("Zg%3D%3D") << false << QByteArray();
        QTest::newRow("non-ASCII letter") << QStringLiteral("Zm\u00e9v") << false << QByteArray();
        // U+FF19 is a 9 to Unicode's character classes but not a base64 digit; a check by "is it a
        // digit" instead of by ASCII range would let it in.
        QTest::newRow("fullwidth digit") << QStringLiteral("Zm\uff19v") << false << QByteArray();
    }
    void b64url()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        // For an invalid input the bytes column is not looked at; only the class of the error
        // counts.
        const Outcome out = outcomeOf([&] { return QString::fromLatin1(seal::b64url(input).toHex()); });
        if (valid)
            QCOMPARE(out.plaintext, QString::fromLatin1(bytes.toHex()));
        else
            QCOMPARE(out.kind, QStringLiteral("format"));
    }

    // Envelopes from the Node sealer: padded, unpadded and standard forms of the same bytes,
    // tag-only, non-ASCII text, other label, swapped salt, plaintext that is not UTF-8.
    void nodeVectors_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QString>("envelope");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("plaintext");
        const QJsonArray vectors = loadVectors();
        // loadVectors() returns an empty array when the file cannot be used. Without this check
        // the test would have no rows from the file and would say nothing about the envelopes.
        QVERIFY2(vectors.size() >= 9, "vectors.json holds too few envelopes");
        for (const QJsonValue &v : vectors) {
            const QJsonObject o = v.toObject();
            // Envelopes that must fail name the class of their error here; without the key the
            // text is empty and the row expects "ok".
            const QString error = o.value(QLatin1StringView("error")).toString();
            QTest::newRow(qPrintable(o.value(QLatin1StringView("name")).toString()))
                << QByteArray::fromBase64(o.value(QLatin1StringView("device_seed")).toString().toLatin1())
                << QByteArray::fromBase64(o.value(QLatin1StringView("device_public")).toString().toLatin1())
                << o.value(QLatin1StringView("envelope")).toString()
                << (error.isEmpty() ? QStringLiteral("ok") : error)
                << o.value(QLatin1StringView("plaintext")).toString();
        }
    }
    void nodeVectors()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QByteArray, publicKey);
        QFETCH(QString, envelope);
        QFETCH(QString, kind);
        QFETCH(QString, plaintext);
        const DeviceKeyPair pair = testnet::await(deviceKeyFromSeed(seed));
        // Checked before opening, since the public key goes into the salt: a wrong derivation
        // would otherwise show up only as an unexplained crypto error.
        QCOMPARE(pair.publicKey.toHex(), publicKey.toHex());
        const Outcome out = openAsync(pair, envelope);
        QCOMPARE(out.kind, kind);
        // Holds for failing rows too: a missing "plaintext" reads as an empty string, and a failed
        // outcome has none either.
        QCOMPARE(out.plaintext, plaintext);
    }

    // Every envelope that opens with its own device fails with every other device's key pair.
    void nodeVectorsWithOtherDevices()
    {
        const QJsonArray vectors = loadVectors();
        QVERIFY2(!vectors.isEmpty(), "no envelopes in seal/vectors.json");
        // Each device once, as several envelopes may be sealed to the same one.
        QList<QByteArray> seeds;
        for (const QJsonValue &v : vectors) {
            const QByteArray seed = QByteArray::fromBase64(v[QLatin1StringView("device_seed")].toString().toLatin1());
            if (!seeds.contains(seed))
                seeds.append(seed);
        }
        // With a single device the inner loop would skip every seed and the test would pass
        // without opening anything.
        QVERIFY(seeds.size() >= 2);
        for (const QJsonValue &v : vectors) {
            // Asks whether the key is there, not whether its text is empty: an envelope that holds
            // only a tag opens to an empty plaintext and must be tried as well.
            if (v[QLatin1StringView("plaintext")].isUndefined())
                continue;
            const QByteArray own = QByteArray::fromBase64(v[QLatin1StringView("device_seed")].toString().toLatin1());
            for (const QByteArray &seed : seeds) {
                if (seed == own)
                    continue;
                const Outcome out = outcomeOf(
                    [&] { return seal::open(seal::fromSeed(seed), v[QLatin1StringView("envelope")].toString()); });
                // The envelope itself is well formed, so the failure has to come from the
                // decryption and not from parsing.
                QVERIFY2(out.kind == QStringLiteral("crypto"), qPrintable(v[QLatin1StringView("name")].toString()));
            }
        }
    }

    void keyAgainstOtherKey()
    {
        const DeviceKeyPair a = testnet::await(newDeviceKey());
        const DeviceKeyPair b = testnet::await(newDeviceKey());
        QVERIFY(a.seed != b.seed);
        QVERIFY(a.publicKey != b.publicKey);
        const QString envelope = envelopeText(sealTo(a.publicKey, "{\"t\":\"ban\"}"));

        QCOMPARE(openAsync(a, envelope).plaintext, QStringLiteral("{\"t\":\"ban\"}"));
        QCOMPARE(openAsync(b, envelope).kind, QStringLiteral("crypto"));
        // The device public key is part of the salt: A's seed with B's public key does not open.
        QCOMPARE(openAsync({a.seed, b.publicKey}, envelope).kind, QStringLiteral("crypto"));
        // The opposite mix: the public key, and with it the salt, is right, but the seed leads to
        // another shared secret. Both halves of the pair therefore matter.
        QCOMPARE(openAsync({b.seed, a.publicKey}, envelope).kind, QStringLiteral("crypto"));
    }

    void newKeysAreFreshAndRebuildFromTheirSeed()
    {
        const DeviceKeyPair pair = testnet::await(newDeviceKey());
        QCOMPARE(pair.seed.size(), 32);
        QCOMPARE(pair.publicKey.size(), 32);
        // Catches a seed buffer that was never filled.
        QVERIFY(pair.seed != QByteArray(32, '\0'));
        // As the store keeps it: standard base64 with padding, read back and rebuilt.
        const QByteArray stored = pair.seed.toBase64();
        // 32 bytes are ten groups of three and two bytes more, so the text has 44 characters and
        // ends in exactly one padding sign.
        QVERIFY(stored.endsWith('='));
        const DeviceKeyPair rebuilt = testnet::await(deviceKeyFromSeed(QByteArray::fromBase64(stored)));
        QCOMPARE(rebuilt.seed.toHex(), pair.seed.toHex());
        QCOMPARE(rebuilt.publicKey.toHex(), pair.publicKey.toHex());
        const QString envelope = envelopeText(sealTo(pair.publicKey, "alert"));
        // Equal bytes are not the whole proof: the rebuilt pair must also open what was sealed to
        // the first one, as after a restart.
        QCOMPARE(openAsync(rebuilt, envelope).plaintext, QStringLiteral("alert"));
    }

    void malformedKeyPairs_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<bool>("fromSeedFails");
        // With a bad seed both steps fail: rebuilding the pair and opening with it.
        QTest::newRow("empty seed") << QByteArray() << m_device.publicKey << true;
        QTest::newRow("31-byte seed") << kDeviceSeed.left(31) << m_device.publicKey << true;
        QTest::newRow("33-byte seed") << kDeviceSeed + '\x01' << m_device.publicKey << true;
        // The seed is good here, so rebuilding works, because it derives the public key itself.
        // Only opening, which takes the pair as handed in, meets the wrong length.
        QTest::newRow("31-byte public key") << kDeviceSeed << m_device.publicKey.left(31) << false;
        QTest::newRow("empty public key") << kDeviceSeed << QByteArray() << false;
    }
    void malformedKeyPairs()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QByteArray, publicKey);
        QFETCH(bool, fromSeedFails);
        const Outcome rebuilt = outcomeOf(
            [&] { return QString::fromLatin1(testnet::await(deviceKeyFromSeed(seed)).publicKey.toHex()); });
        QCOMPARE(rebuilt.kind, fromSeedFails ? QStringLiteral("crypto") : QStringLiteral("ok"));
        // Sealed to the genuine device, so the pair is the only thing wrong.
        const QString envelope = envelopeText(sealTo(m_device.publicKey, "x"));
        QCOMPARE(openAsync({seed, publicKey}, envelope).kind, QStringLiteral("crypto"));
    }

    // Envelopes that open, in the forms the servers or the transport may produce.
    void opensWhatWasSealed_data()
    {
        QTest::addColumn<QString>("envelope");
        QTest::addColumn<QString>("expected");
        const QByteArray alert = R"({"t":"approval","install":"i1","title":"Bannir 203.0.113.9 ?"})";
        const Sealed s = sealTo(m_device.publicKey, alert);
        const QJsonObject base = envelopeObject(s);
        // Standard alphabet with padding. Rows that only change the spelling of c must still open,
        // since the bytes stay the same.
        const QString std = QString::fromLatin1(s.c.toBase64());
        QTest::newRow("compact") << envelopeText(s) << QString::fromUtf8(alert);
        QTest::newRow("indented") << QString::fromUtf8(QJsonDocument(base).toJson(QJsonDocument::Indented))
                                  << QString::fromUtf8(alert);
        QTest::newRow("standard alphabet, padded")
            << text(with(base, "c", std)) << QString::fromUtf8(alert);
        // JSON treats 1, 1.0 and 1e0 as one number, and QJsonDocument would write it as plain 1,
        // so the other spellings are put in by editing the finished text.
        QTest::newRow("v written 1.0")
            << text(base).replace(QStringLiteral("\"v\":1"), QStringLiteral("\"v\":1.0")) << QString::fromUtf8(alert);
        QTest::newRow("v written 1e0")
            << text(base).replace(QStringLiteral("\"v\":1"), QStringLiteral("\"v\":1e0")) << QString::fromUtf8(alert);
        // Keys that the reader does not know must not stop it.
        QTest::newRow("extra keys") << text(with(with(base, "kid", 7), "z", QJsonArray{1, 2}))
                                    << QString::fromUtf8(alert);
        // The shortest valid c, exactly 16 bytes of tag and no ciphertext. It opens to an empty
        // text; one byte less is "too short" in rejectsWhatIsNotAnEnvelope().
        QTest::newRow("tag only") << envelopeText(sealTo(m_device.publicKey, QByteArray())) << QString();
        // The expected text has three characters: U+FEFF and the two braces. It is built from a
        // QChar so that the mark is certainly there, as a decoder that strips a leading mark would
        // return only two.
        QTest::newRow("BOM kept") << envelopeText(sealTo(m_device.publicKey, "\xEF\xBB\xBF{}"))
                                  << QString(QChar(0xFEFF)) + QStringLiteral("{}");
        // The length is given explicitly because a plain C string would end at the NUL and leave
        // just "a".
        QTest::newRow("NUL inside") << envelopeText(sealTo(m_device.publicKey, QByteArray("a\0b", 3)))
                                    << QStringView(u"a\0b", 3).toString();
        // F0 9F 9B A1 is U+1F6E1, beyond 16 bits, so QString holds it as two units; EF B8 8F adds
        // U+FE0F as a third. Seven bytes become three units.
        QTest::newRow("four-byte sequences") << envelopeText(sealTo(m_device.publicKey, "\xF0\x9F\x9B\xA1\xEF\xB8\x8F"))
                                             << QString::fromUtf8("\xF0\x9F\x9B\xA1\xEF\xB8\x8F");
        const QByteArray big(64 * 1024, 'q');
        QTest::newRow("64 KiB") << envelopeText(sealTo(m_device.publicKey, big)) << QString::fromLatin1(big);
    }
    void opensWhatWasSealed()
    {
        QFETCH(QString, envelope);
        QFETCH(QString, expected);
        const Outcome out = openAsync(m_device, envelope);
        // Must be checked before the text: a failed outcome has an empty plaintext too, and the
        // "tag only" row would pass on it.
        QCOMPARE(out.kind, QStringLiteral("ok"));
        QCOMPARE(out.plaintext, expected);
    }

    // Tampered, truncated and malformed envelopes, each with the error class it must end in and,
    // where the wording is fixed, its message.
    void rejectsWhatIsNotAnEnvelope_data()
    {
        QTest::addColumn<QString>("envelope");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // In the rows below, an empty message means that only the class of the error is checked.
        // The bare literals are stored as QString by QTest, which is what the columns are declared
        // as.
        const QString notOurs = QStringLiteral("not an Ostrevane envelope");
        const QString tooShort = QStringLiteral("ciphertext too short");
        const Sealed s = sealTo(m_device.publicKey, R"({"t":"ban","ip":"192.0.2.1"})");
        const QJsonObject base = envelopeObject(s);
        const QString whole = text(base);

        // Text that does not parse as JSON is a format error; from "JSON array" on, the text
        // parses but is no object, and that is a type error.
        QTest::newRow("not JSON") << QStringLiteral("hello") << "format" << QString();
        QTest::newRow("empty text") << QString() << "format" << QString();
        QTest::newRow("cut in half") << whole.left(whole.size() / 2) << "format" << QString();
        QTest::newRow("trailing garbage") << whole + QStringLiteral("x") << "format" << QString();
        QTest::newRow("two values") << QStringLiteral("1,2") << "format" << QString();
        QTest::newRow("JSON array") << QStringLiteral("[") + whole + QStringLiteral("]") << "type" << QString();
        QTest::newRow("JSON number") << QStringLiteral("1") << "type" << QString();
        QTest::newRow("JSON string") << QStringLiteral("\"v\"") << "type" << QString();
        QTest::newRow("JSON null") << QStringLiteral("null") << "type" << QString();

        QTest::newRow("v missing") << text(with(base, "v", QJsonValue::Undefined)) << "format" << notOurs;
        // The version is judged before anything else. With epk and n broken as well, the answer
        // must still be the message about the envelope, so that a later version with other fields
        // is not reported as damaged.
        QTest::newRow("v is 2, other fields broken")
            << text(QJsonObject{{"v", 2}, {"epk", "***"}, {"n", 7}}) << "format" << notOurs;
        QTest::newRow("v is 2, fields intact") << text(with(base, "v", 2)) << "format" << notOurs;
        // Only a number equal to 1 counts. A string, a boolean or an array is not converted, and
        // 1.5 is not cut down to 1.
        QTest::newRow("v is the string 1") << text(with(base, "v", "1")) << "format" << notOurs;
        QTest::newRow("v is true") << text(with(base, "v", true)) << "format" << notOurs;
        QTest::newRow("v is null") << text(with(base, "v", QJsonValue::Null)) << "format" << notOurs;
        QTest::newRow("v is 1.5") << text(with(base, "v", 1.5)) << "format" << notOurs;
        QTest::newRow("v is [1]") << text(with(base, "v", QJsonArray{1})) << "format" << notOurs;

        // A field that is missing or not a string is a type error. The group after this one has
        // strings that cannot be decoded, and those are format errors.
        QTest::newRow("epk missing") << text(with(base, "epk", QJsonValue::Undefined)) << "type" << QString();
        QTest::newRow("n missing") << text(with(base, "n", QJsonValue::Undefined)) << "type" << QString();
        QTest::newRow("c missing") << text(with(base, "c", QJsonValue::Undefined)) << "type" << QString();
        QTest::newRow("epk a number") << text(with(base, "epk", 32)) << "type" << QString();
        QTest::newRow("n null") << text(with(base, "n", QJsonValue::Null)) << "type" << QString();
        QTest::newRow("c an array") << text(with(base, "c", QJsonArray{b64u(s.c)})) << "type" << QString();
        QTest::newRow("c an object") << text(with(base, "c", QJsonObject{})) << "type" << QString();

        QTest::newRow("epk not base64") << text(with(base, "epk", "a*b")) << "format" << QString();
        QTest::newRow("n with inner padding") << text(with(base, "n", "ab=cdefghijklmno")) << "format" << QString();
        QTest::newRow("c with a space") << text(with(base, "c", b64u(s.c).insert(8, u' '))) << "format" << QString();
        // 15 bytes make 20 digits, and the added A makes 21, which is 4 times 5 plus 1.
        QTest::newRow("c of 4k+1 digits") << text(with(base, "c", b64u(s.c.left(15)) + u'A')) << "format"
                                          << QString();

        // Anything below the 16 bytes of the tag is refused as a format error before any
        // decryption; 15 bytes, in the next row, is the largest length that is still too short.
        QTest::newRow("c empty") << text(with(base, "c", "")) << "format" << tooShort;
        QTest::newRow("c of 15 bytes") << text(with(base, "c", b64u(s.c.right(15)))) << "format" << tooShort;
        // Fixes the order of the checks: c has 3 bytes and epk 5, both wrong, and the length of c
        // must be reported first.
        QTest::newRow("c short and epk broken")
            << text(with(with(base, "c", b64u(s.c.left(3))), "epk", b64u(s.epk.left(5)))) << "format" << tooShort;

        // From here the fields decode and c is long enough, so the errors come from the
        // cryptography and share one class.
        QTest::newRow("epk of 31 bytes") << text(with(base, "epk", b64u(s.epk.left(31)))) << "crypto" << QString();
        QTest::newRow("epk of 33 bytes") << text(with(base, "epk", b64u(s.epk + 'x'))) << "crypto" << QString();
        // Decodes to the right length but leads to an all-zero agreement, the case that
        // x25519Refusals() tests on the bare function.
        QTest::newRow("epk all zeros") << text(with(base, "epk", b64u(QByteArray(32, '\0')))) << "crypto" << QString();
        QTest::newRow("epk u = 1")
            << text(with(base, "epk", b64u(hex("0100000000000000000000000000000000000000000000000000000000000000"))))
            << "crypto" << QString();
        // A perfectly good public key, but not the one used for sealing, so the derived key
        // differs and the tag does not match.
        QTest::newRow("other valid epk") << text(with(base, "epk", b64u(seal::generate().publicKey))) << "crypto"
                                         << QString();
        QTest::newRow("epk bit flipped") << text(with(base, "epk", b64u(flipBit(s.epk, 3)))) << "crypto" << QString();
        QTest::newRow("nonce of 11 bytes") << text(with(base, "n", b64u(s.n.left(11)))) << "crypto" << QString();
        // The nonce has 12 bytes; four more make the 16 of the row's name.
        QTest::newRow("nonce of 16 bytes") << text(with(base, "n", b64u(s.n + "abcd"))) << "crypto" << QString();
        QTest::newRow("nonce bit flipped") << text(with(base, "n", b64u(flipBit(s.n, 0)))) << "crypto" << QString();
        QTest::newRow("ciphertext bit flipped") << text(with(base, "c", b64u(flipBit(s.c, 0)))) << "crypto"
                                                << QString();
        QTest::newRow("tag bit flipped") << text(with(base, "c", b64u(flipBit(s.c, s.c.size() - 1)))) << "crypto"
                                         << QString();
        // The last 16 bytes are always read as the tag. With one byte cut, that window slides back
        // over the final ciphertext byte, and with one appended it slides forward, so neither
        // matches.
        QTest::newRow("last byte cut") << text(with(base, "c", b64u(s.c.chopped(1)))) << "crypto" << QString();
        QTest::newRow("byte appended") << text(with(base, "c", b64u(s.c + 'x'))) << "crypto" << QString();
        // The length is fine, but this tag was computed over the whole ciphertext and not over an
        // empty one.
        QTest::newRow("tag only, wrong tag") << text(with(base, "c", b64u(s.c.right(16)))) << "crypto" << QString();

        // The label goes into the key derivation, so an envelope made for another purpose does not
        // open here even though it is sealed to the right device.
        SealOptions otherLabel;
        otherLabel.label = "ostrevane-notice-1";
        QTest::newRow("other label") << envelopeText(sealTo(m_device.publicKey, "{}", otherLabel)) << "crypto"
                                     << QString();
        SealOptions shortLabel;
        // A label that is merely a prefix of the right one must fail too, so the whole of it has
        // to count.
        shortLabel.label = QByteArray(kSealContextLabel).chopped(1);
        QTest::newRow("label cut by one byte") << envelopeText(sealTo(m_device.publicKey, "{}", shortLabel))
                                               << "crypto" << QString();
        SealOptions swapped;
        swapped.swapSalt = true;
        QTest::newRow("salt halves swapped") << envelopeText(sealTo(m_device.publicKey, "{}", swapped)) << "crypto"
                                             << QString();
        QTest::newRow("sealed to another device") << envelopeText(sealTo(seal::generate().publicKey, "{}"))
                                                  << "crypto" << QString();

        // These envelopes decrypt correctly and fail only when the plaintext is read as UTF-8,
        // hence "format" and not "crypto". Loose decoding would turn C0 AF into a slash (2F), ED
        // A0 80 into the surrogate D800 and F4 90 80 80 into 110000, one past the last code point.
        const char *badUtf8[][2] = {
            {"lone continuation byte", "ab\x80"},
            {"overlong slash", "\xC0\xAF"},
            {"encoded surrogate", "\xED\xA0\x80"},
            {"cut sequence at the end", "\xE2\x82"},
            {"byte FF", "x\xFFy"},
            {"above U+10FFFF", "\xF4\x90\x80\x80"},
        };
        // The texts are passed as C strings, so an entry added here must not contain a NUL byte.
        for (const auto &row : badUtf8)
            QTest::newRow(row[0]) << envelopeText(sealTo(m_device.publicKey, row[1])) << "format" << QString();
    }
    void rejectsWhatIsNotAnEnvelope()
    {
        QFETCH(QString, envelope);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const Outcome out = openAsync(m_device, envelope);
        QCOMPARE(out.kind, kind);
        if (!message.isEmpty())
            QCOMPARE(out.message, message);
        QVERIFY(out.plaintext.isEmpty());
    }

    // Random text and random edits of a real envelope: always a clean error of a known class, and
    // an edit that still opens (other alphabet, whitespace) gives back exactly the original text.
    void garbageNeverCrashes()
    {
        // The fixed seed gives the same sequence of random numbers on every run.
        QRandomGenerator rng(20240611);
        const QByteArray plain = R"({"t":"incident","title":"Fuite de données"})";
        const QString original = QString::fromUtf8(plain);
        const QString envelope = envelopeText(sealTo(m_device.publicKey, plain));
        // Mostly characters that occur in JSON, base64 or the field names, so that many candidates
        // get past the first checks, plus two beyond ASCII.
        const QString alphabet = QStringLiteral("{}[]\":,.-+_/= \n0123456789abcdefvnctruelEPK\u00e9\u2019");
        const QStringList keys{QStringLiteral("v"), QStringLiteral("epk"), QStringLiteral("n"), QStringLiteral("c")};
        const QList<QJsonValue> values{QJsonValue(1), QJsonValue(0), QJsonValue(-1e308), QJsonValue(QString()),
                                       QJsonValue(QStringLiteral("AAAA")), QJsonValue(true), QJsonValue(),
                                       QJsonValue(QJsonArray{}), QJsonValue(QJsonObject{})};
        const QJsonObject base = QJsonDocument::fromJson(envelope.toUtf8()).object();

        // The four kinds take turns, 750 rounds each.
        for (int i = 0; i < 3000; ++i) {
            QString candidate;
            switch (i % 4) {
            case 0: {  // random bytes read as Latin-1
                // 0 to 79 bytes, so the empty text occurs as well. The array starts uninitialised
                // and the loop below fills every byte.
                QByteArray raw(int(rng.bounded(80)), Qt::Uninitialized);
                for (char &ch : raw)
                    ch = char(rng.bounded(256));
                candidate = QString::fromLatin1(raw);
                break;
            }
            case 1:  // random JSON-ish text
                for (int k = int(rng.bounded(120)); k > 0; --k)
                    candidate += alphabet.at(int(rng.bounded(alphabet.size())));
                break;
            case 2: {  // one character of the envelope replaced, dropped or doubled
                candidate = envelope;
                // bounded() excludes its limit, so the index is always inside the text.
                const int at = int(rng.bounded(candidate.size()));
                switch (rng.bounded(3)) {
                case 0:
                    candidate[at] = alphabet.at(int(rng.bounded(alphabet.size())));
                    break;
                case 1:
                    candidate.remove(at, 1);
                    break;
                default:
                    // at() returns the character by value, so it is read before the insertion
                    // moves the text.
                    candidate.insert(at, candidate.at(at));
                }
                break;
            }
            default: {  // one field replaced by a value of any type
                QJsonObject o = base;
                // Setting v to 1 puts back what was there, so this kind of edit produces envelopes
                // that still open.
                o.insert(keys.at(int(rng.bounded(keys.size()))), values.at(int(rng.bounded(values.size()))));
                candidate = text(o);
            }
            }
            // Calls the plain function and not the task, so the 3000 rounds run without waiting on
            // an event loop.
            const Outcome out = outcomeOf([&] { return seal::open(m_device, candidate); });
            const bool known = out.kind == QStringLiteral("ok") || out.kind == QStringLiteral("format")
                || out.kind == QStringLiteral("type") || out.kind == QStringLiteral("crypto");
            QVERIFY2(known, qPrintable(out.kind + u' ' + candidate));
            // GCM authenticates the content, so an edit that still opens can only have changed the
            // spelling. Any other text here would mean that altered data was accepted.
            if (out.kind == QStringLiteral("ok"))
                QCOMPARE(out.plaintext, original);
        }
    }

private:
    static QJsonArray loadVectors()
    {
        const QString dir = qEnvironmentVariable("DUNMAREL_TEST_DATA");
        QFile file(dir + QStringLiteral("/seal/vectors.json"));
        // An unset variable is caught first, since the path would otherwise point to /seal at the
        // root of the file system. Both failures give an empty array, which the callers check for.
        if (dir.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            qWarning("cannot read seal/vectors.json under DUNMAREL_TEST_DATA");
            return {};
        }
        const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
        // With another label every envelope would fail as a crypto error, which looks like a fault
        // in the code. Refusing the file here names the actual cause.
        if (doc.value(QLatin1StringView("label")).toString() != QLatin1StringView(kSealContextLabel)) {
            qWarning("seal/vectors.json was made with another label");
            return {};
        }
        return doc.value(QLatin1StringView("vectors")).toArray();
    }
};

// No display is needed, but the awaited tasks need the event loop of the QCoreApplication that
// this macro creates.
QTEST_GUILESS_MAIN(TestSeal)
#include "test_seal.moc"
