// What a Secret Service sends back during a transfer: its public value for the key agreement,
// and secrets (an IV and AES-CBC blocks). The first byte picks the form of the rest: a public
// value (refused or agreed, never anything else); an IV and ciphertext opened with a session
// agreed once per run (refused, or at most a block shorter than given); or a plaintext, which
// must travel to the other side unchanged.
#include "base/errors.h"
#include "platform/secret_transfer.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Pair {
    SecretTransfer ours, theirs;
    Pair()
    {
        ours.agree(theirs.publicKey());
        theirs.agree(ours.publicKey());
    }
};

Pair &session()
{
    static Pair pair;
    return pair;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: {
        SecretTransfer ours;
        try {
            ours.agree(rest);
            check(ours.agreed() && ours.key().size() == 16);
        } catch (const CryptoError &) {
            check(!ours.agreed());
        }
        break;
    }
    case 1: {
        const QByteArray iv = rest.left(16);
        const QByteArray ciphertext = rest.mid(16);
        try {
            const QByteArray plain = session().ours.decrypt(iv, ciphertext);
            check(iv.size() == 16 && ciphertext.size() % 16 == 0 && plain.size() < ciphertext.size()
                  && plain.size() >= ciphertext.size() - 16);
        } catch (const CryptoError &) {
        }
        break;
    }
    default: {
        const SecretTransfer::Sealed sealed = session().ours.encrypt(rest);
        check(session().theirs.decrypt(sealed.iv, sealed.ciphertext) == rest);
        break;
    }
    }
    return 0;
}
