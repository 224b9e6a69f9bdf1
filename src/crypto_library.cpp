/*
 * Loads the OpenSSL crypto library at run time, resolves every function of the
 * DUNMAREL_CRYPTO_FUNCTIONS list into one table and hands that table out by reference. The first
 * successful call of cryptoLibrary() does the work under a mutex, and later calls return the same
 * table. A library that cannot be loaded, lacks a function or has another major version ends in a
 * CryptoError.
 */
#include "crypto_library.h"

#include <QLibrary>
#include <QStringList>

#include <mutex>

#include "errors.h"

namespace {

// The major version the headers describe: its functions keep their signatures for its lifetime.
constexpr unsigned long kMajorVersion = OPENSSL_VERSION_NUMBER >> 28;

QStringList candidates()
{
#if defined(Q_OS_WIN)
    return {QStringLiteral("libcrypto-3-x64"), QStringLiteral("libcrypto-3")};
#else
    // By its versioned name only, the way the dynamic linker would have found it.
    return {QStringLiteral("crypto")};
#endif
}

CryptoLibrary load()
{
    QLibrary library;
    QString why;
    for (const QString &name : candidates()) {
#if defined(Q_OS_WIN)
        library.setFileName(name);
#else
        library.setFileNameAndVersion(name, int(kMajorVersion));
#endif
        if (library.load())
            break;
        // Overwritten by each failed name, so the error below reports the last candidate's reason.
        why = library.errorString();
    }
    if (!library.isLoaded())
        throw CryptoError(QStringLiteral("the crypto library cannot be loaded: %1").arg(why));
    CryptoLibrary functions;
    QStringList missing;
#define DUNMAREL_CRYPTO_RESOLVE(name)                                                              \
    functions.name = reinterpret_cast<decltype(&::name)>(library.resolve(#name));                 \
    if (!functions.name)                                                                           \
        missing << QStringLiteral(#name);
    DUNMAREL_CRYPTO_FUNCTIONS(DUNMAREL_CRYPTO_RESOLVE)
#undef DUNMAREL_CRYPTO_RESOLVE
    if (!missing.isEmpty())
        throw CryptoError(QStringLiteral("the crypto library %1 lacks %2")
                              .arg(library.fileName(), missing.join(QStringLiteral(", "))));
    // The top four bits hold the major version: 0x30000020 >> 28 is 3. This calls through the
    // table, so it must follow the check for missing functions.
    if ((functions.OpenSSL_version_num() >> 28) != kMajorVersion)
        throw CryptoError(QStringLiteral("the crypto library %1 is version %2, not %3")
                              .arg(library.fileName())
                              .arg(functions.OpenSSL_version_num() >> 28)
                              .arg(kMajorVersion));
    // Stays loaded for the rest of the run (QLibrary unloads only when asked).
    return functions;
}

std::mutex g_mutex;
bool g_loaded = false;
CryptoLibrary g_functions;

}  // namespace

const CryptoLibrary &cryptoLibrary()
{
    const std::lock_guard lock(g_mutex);
    if (!g_loaded) {
        g_functions = load();
        // Set only once load() has returned: after a throw it stays false and the next call tries
        // again.
        g_loaded = true;
    }
    return g_functions;
}
