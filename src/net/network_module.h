#pragma once

#include "base/errors.h"
#include "net/transport.h"

#include <QString>

#include <exception>
#include <memory>

// The HTTP client over QtNetwork is a module of its own, loaded on first use from the directory
// this library lives in: a run that never talks to a server (first start, the demo) never maps
// QtNetwork and what it pulls in (Kerberos, proxy discovery, the resolver).

// The module is missing, is not a loadable library, or lacks the factory this build expects.
// The message names the path.
class NetworkModuleError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// What the module exports: a new transport, owned by the caller. The version in the name lets a
// module of another build be refused instead of misused.
extern "C" Transport *dunmarel_network_transport_v1();
inline constexpr char kNetworkFactorySymbol[] = "dunmarel_network_transport_v1";

// One load of the module: its factory, or why there is none.
class NetworkModule {
public:
    // The module's file name, the same in every directory.
    static QString fileName();
    // The directory this library was loaded from (absolute), empty when that cannot be told.
    static QString libraryDirectory();
    // Loads the module from `directory` (absolute; nothing is searched) and resolves its
    // factory. Never throws: a failure is kept for error() and for every later exchange.
    static NetworkModule load(const QString &directory);

    bool loaded() const { return m_factory != nullptr; }
    const QString &path() const { return m_path; }
    std::exception_ptr error() const { return m_error; }  // a NetworkModuleError, null when loaded
    // A new transport from the module; when it is not loaded, one whose every exchange fails
    // with error().
    std::unique_ptr<Transport> newTransport() const;

private:
    using Factory = Transport *(*)();
    QString m_path;
    Factory m_factory = nullptr;
    std::exception_ptr m_error;
};

// The process's module, loaded from libraryDirectory() by the first call and kept for the run.
const NetworkModule &networkModule();
