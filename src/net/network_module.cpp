#include "net/network_module.h"

#include "platform/crypto_library.h"
#include "platform/library_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef DUNMAREL_NETWORK_MODULE
#error "DUNMAREL_NETWORK_MODULE names the module file (set by the build)"
#endif

namespace {

// A transport with no module behind it: each exchange fails at once, through the clients'
// usual error path, so a screen shows its message instead of the run ending.
class UnavailableTransport final : public Transport {
public:
    explicit UnavailableTransport(std::exception_ptr error) : m_error(std::move(error)) {}
    std::unique_ptr<HttpReply> start(const HttpRequest &, bool) override
    {
        return std::make_unique<FailedReply>(m_error);
    }
    void close() override {}

private:
    std::exception_ptr m_error;
};

[[noreturn]] void fail(const QString &path, const QString &why)
{
    throw NetworkModuleError(QStringLiteral("cannot load the network module %1: %2").arg(path, why));
}

#if defined(Q_OS_WIN)

QString thisLibraryPath()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&NetworkModule::libraryDirectory), &self))
        return {};
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(self, buffer.data(), DWORD(buffer.size()));
    if (n == 0 || n >= buffer.size())
        return {};
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(n)));
}

#else

QString thisLibraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&NetworkModule::libraryDirectory), &info) == 0 || !info.dli_fname)
        return {};
    return QFile::decodeName(info.dli_fname);
}

#endif

}  // namespace

QString NetworkModule::fileName() { return QStringLiteral(DUNMAREL_NETWORK_MODULE); }

QString NetworkModule::libraryDirectory()
{
    const QString path = thisLibraryPath();
    // A name the loader took relative to the working directory of that moment cannot be
    // trusted now; nothing is ever looked up from the working directory.
    if (path.isEmpty() || QDir::isRelativePath(path))
        return {};
    return QFileInfo(path).absolutePath();
}

NetworkModule NetworkModule::load(const QString &directory)
{
    NetworkModule out;
    out.m_path = directory.isEmpty() ? fileName() : QDir(directory).filePath(fileName());
    try {
        if (directory.isEmpty() || QDir::isRelativePath(directory))
            fail(out.m_path, QStringLiteral("the directory of the application library is unknown"));
        if (!QFileInfo(out.m_path).isFile())
            fail(out.m_path, QStringLiteral("no such file"));
        const RuntimeLibrary module = RuntimeLibrary::open(out.m_path);
        if (!module.loaded())
            fail(out.m_path, module.error());
        out.m_factory = reinterpret_cast<Factory>(module.resolve(kNetworkFactorySymbol));
        if (!out.m_factory)
            fail(out.m_path, QStringLiteral("it has no %1 (a module of another build?)")
                                 .arg(QLatin1String(kNetworkFactorySymbol)));
    } catch (const NetworkModuleError &) {
        out.m_error = std::current_exception();
    }
    return out;
}

std::unique_ptr<Transport> NetworkModule::newTransport() const
{
    if (!m_factory)
        return std::make_unique<UnavailableTransport>(m_error);
    return std::unique_ptr<Transport>(m_factory());
}

const NetworkModule &networkModule()
{
    static const NetworkModule module = [] {
        // TLS uses the crypto library: it is set up first, our way (see crypto_library.cpp).
        try {
            cryptoLibrary();
        } catch (const AppError &error) {
            qWarning("network: %s", qPrintable(error.message()));
        }
        NetworkModule loaded = NetworkModule::load(NetworkModule::libraryDirectory());
        if (!loaded.loaded())
            qWarning("network: %s", qPrintable(describeException(loaded.error())));
        return loaded;
    }();
    return module;
}

std::unique_ptr<Transport> newNetworkTransport() { return networkModule().newTransport(); }
