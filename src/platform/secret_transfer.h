#pragma once

#include <QByteArray>

#include <memory>

// The encryption of secrets on their way to and from a Secret Service
// ("dh-ietf1024-sha256-aes128-cbc-pkcs7"): a Diffie-Hellman agreement in the 1024-bit MODP group
// of RFC 2409, HKDF-SHA-256 without salt or info down to a 16-byte key, then AES-128-CBC with
// PKCS#7 padding and a fresh IV for each secret. The agreement and the key need nothing of the
// crypto library but its big numbers; the cipher loads the rest when a secret first travels.
// Everything that refuses its input throws CryptoError; nothing here touches D-Bus.
class SecretTransfer {
public:
    static constexpr const char *kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

    // A new key pair of our side.
    SecretTransfer();
    // The first key pair costs loading the crypto library (a few milliseconds): this makes one
    // on a thread of its own, and the next take() hands it over. Called once secrets are known to
    // be about to travel, so a run that moves none never loads the library.
    static void prepare();
    // The key pair prepare() made (waiting for it if need be), else a new one.
    static SecretTransfer take();
    // The cipher's first use loads the crypto library's algorithms (milliseconds, and megabytes
    // that a run without secrets to move never needs): this does it on a thread of its own,
    // once, when a secret is about to travel.
    static void prepareCipher();
    // The session key from the shared value (HKDF-SHA-256, no salt, no info, 16 bytes).
    static QByteArray deriveKey(const QByteArray &shared);
    // Overwrites the bytes `bytes` holds where they lie, in every copy that shares them (a copy
    // detached to be wiped would leave the original behind), then empties it. For buffers that
    // held a secret; never throws.
    static void wipe(QByteArray &bytes) noexcept;
    ~SecretTransfer();
    SecretTransfer(SecretTransfer &&) noexcept;
    SecretTransfer &operator=(SecretTransfer &&) noexcept;

    // Our public value, big-endian, as the service expects it in OpenSession.
    QByteArray publicKey() const;
    // Takes the service's public value and derives the session key; throws CryptoError for a
    // value outside the group.
    void agree(const QByteArray &peerPublicKey);
    bool agreed() const { return !m_key.isEmpty(); }

    struct Sealed {
        QByteArray iv;
        QByteArray ciphertext;
    };
    Sealed encrypt(const QByteArray &plaintext) const;
    // Throws CryptoError for a wrong IV length, a length that is not whole blocks, or bad padding.
    QByteArray decrypt(const QByteArray &iv, const QByteArray &ciphertext) const;

    // The key once agreed: for tests that play the service's side. Wiped when this transfer ends.
    const QByteArray &key() const { return m_key; }

private:
    struct KeyPair;
    std::unique_ptr<KeyPair> m_own;
    QByteArray m_key;
};
