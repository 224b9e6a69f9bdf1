#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

// The crypto library, loaded when something first needs it rather than with the program: loading
// and relocating it costs about 1.7 MB and milliseconds at start, and a run that seals, opens and
// moves no secret (a first start, the demo) never needs it. Only the functions listed here are
// used; each is called as cryptoLibrary().NAME(...), with the library's own declaration.
#define DUNMAREL_CRYPTO_FUNCTIONS(X)                                                                  \
    X(OpenSSL_version_num)                                                                            \
    X(OPENSSL_init_crypto)                                                                            \
    X(ERR_clear_error)                                                                                \
    X(OPENSSL_cleanse)                                                                                \
    X(RAND_bytes)                                                                                     \
    X(BN_new) X(BN_dup) X(BN_clear_free) X(BN_CTX_new) X(BN_CTX_free) X(BN_bin2bn) X(BN_bn2binpad)   \
    X(BN_cmp) X(BN_is_one) X(BN_is_zero) X(BN_set_flags) X(BN_set_word) X(BN_sub_word)               \
    X(BN_value_one) X(BN_get_rfc2409_prime_1024) X(BN_mod_exp_mont_consttime)                        \
    X(EVP_aes_128_cbc) X(EVP_CIPHER_fetch) X(EVP_CIPHER_free)                                         \
    X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_ctrl)                               \
    X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) X(EVP_EncryptFinal_ex)                                 \
    X(EVP_DecryptInit_ex) X(EVP_DecryptInit_ex2) X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex)          \
    X(EVP_KDF_fetch) X(EVP_KDF_free) X(EVP_KDF_CTX_new) X(EVP_KDF_CTX_free) X(EVP_KDF_derive)         \
    X(EVP_PKEY_free) X(EVP_PKEY_CTX_new_from_name) X(EVP_PKEY_CTX_new_from_pkey) X(EVP_PKEY_CTX_free) \
    X(EVP_PKEY_derive) X(EVP_PKEY_derive_init) X(EVP_PKEY_derive_set_peer)                            \
    X(EVP_PKEY_fromdata) X(EVP_PKEY_fromdata_init) X(EVP_PKEY_get_raw_public_key)                     \
    X(EVP_PKEY_new_raw_private_key) X(EVP_PKEY_new_raw_public_key)                                    \
    X(OSSL_PARAM_construct_end) X(OSSL_PARAM_construct_octet_string) X(OSSL_PARAM_construct_utf8_string)

struct CryptoLibrary {
#define DUNMAREL_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    DUNMAREL_CRYPTO_FUNCTIONS(DUNMAREL_CRYPTO_MEMBER)
#undef DUNMAREL_CRYPTO_MEMBER
};

// The library, loaded on the first call (from any thread; later calls return at once) and set up
// without its exit-time clean-up (see crypto_library.cpp). Throws
// CryptoError when it cannot be loaded, is older than the headers built against, or lacks one of
// the functions; the next call tries again.
const CryptoLibrary &cryptoLibrary();
