#include "platform/crypto_library.h"

#include <QByteArray>
#include <QStringList>

#include <mutex>

#include "base/errors.h"
#include "platform/library_loader.h"

namespace {

// The major version the headers describe: its functions keep their signatures for its lifetime.
constexpr unsigned long kMajorVersion = OPENSSL_VERSION_NUMBER >> 28;

QStringList candidates()
{
#if defined(Q_OS_WIN)
    // Windows builds of OpenSSL 3 name the library after its major version and the architecture.
    return {QStringLiteral("libcrypto-3-x64.dll"), QStringLiteral("libcrypto-3.dll")};
#else
    // By its versioned name only, the way the dynamic linker would have found it.
    return {QStringLiteral("libcrypto.so.%1").arg(kMajorVersion)};
#endif
}

CryptoLibrary load()
{
    RuntimeLibrary library;
    for (const QString &file : candidates()) {
        library = RuntimeLibrary::open(file);
        if (library.loaded())
            break;
    }
    if (!library.loaded())
        throw CryptoError(QStringLiteral("the crypto library cannot be loaded: %1").arg(library.error()));
    const QString name = library.file();
    const auto resolve = [&library](const char *symbol) { return library.resolve(symbol); };
    CryptoLibrary functions;
    QStringList missing;
#define DUNMAREL_CRYPTO_RESOLVE(function)                                                          \
    functions.function = reinterpret_cast<decltype(&::function)>(resolve(#function));            \
    if (!functions.function)                                                                       \
        missing << QStringLiteral(#function);
    DUNMAREL_CRYPTO_FUNCTIONS(DUNMAREL_CRYPTO_RESOLVE)
#undef DUNMAREL_CRYPTO_RESOLVE
    if (!missing.isEmpty())
        throw CryptoError(QStringLiteral("the crypto library %1 lacks %2").arg(name, missing.join(QStringLiteral(", "))));
    // Without its exit handler: that handler frees every thread's state as the process ends,
    // while a worker thread of the network client (which uses the same library for TLS) may
    // still be freeing its own in its last moments, and the two free the same memory.
    functions.OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if ((functions.OpenSSL_version_num() >> 28) != kMajorVersion)
        throw CryptoError(QStringLiteral("the crypto library %1 is version %2, not %3")
                              .arg(name)
                              .arg(functions.OpenSSL_version_num() >> 28)
                              .arg(kMajorVersion));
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
        g_loaded = true;
    }
    return g_functions;
}
