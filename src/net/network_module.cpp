/*
 * Loads the QtNetwork client at run time and hands out transports made by its exported factory.
 * networkModule() sets up the crypto library, then runs load() once and keeps the result, so a
 * failed load is not retried. newTransport() either calls the factory or falls back to a transport
 * that fails each exchange with the stored load error.
 */
#include "net/network_module.h"

#include "platform/crypto_library.h"
#include "platform/library_loader.h"

#include <QDir>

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
        // The reply is finished from the start and emits no changed(). The http:: wait helpers
        // test isFinished() before they suspend, so the error reaches the caller without a wait.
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

}  // namespace

QString NetworkModule::fileName() { return QStringLiteral(DUNMAREL_NETWORK_MODULE); }

QString NetworkModule::libraryDirectory() { return appLibraryDirectory(); }

NetworkModule NetworkModule::load(const QString &directory)
{
    NetworkModule out;
    out.m_path = directory.isEmpty() ? fileName() : QDir(directory).filePath(fileName());
    try {
        const RuntimeLibrary module = RuntimeLibrary::openModule(directory, fileName());
        if (!module.loaded())
            fail(out.m_path, module.error());
        out.m_factory = reinterpret_cast<Factory>(module.resolve(kNetworkFactorySymbol));
        if (!out.m_factory)
            fail(out.m_path, QStringLiteral("it has no %1 (a module of another build?)")
                                 .arg(QLatin1String(kNetworkFactorySymbol)));
    } catch (const NetworkModuleError &) {
        // m_factory is null on both paths that lead here, so loaded() is false and newTransport()
        // passes this exception on.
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
    // A function-local static: concurrent first callers wait for one load. A crypto setup failure
    // is only logged, and the module is still loaded after it.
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
