#include "platform/secure_store.h"

#include <QDebug>

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD) || defined(Q_OS_OPENBSD) || defined(Q_OS_NETBSD)
#define DUNMAREL_DBUS_KEYRING 1
#include <QDBusConnection>
#include <QDBusError>
#endif

#include "platform/chunked_store.h"
#include "platform/keychain_store.h"
#include "platform/memory_store.h"

namespace {

OpenedSecureStore inMemory(QString reason)
{
    qWarning().noquote() << "secure store unavailable, pairings are kept for this run only:" << reason;
    return OpenedSecureStore{std::make_shared<MemoryStore>(), true, std::move(reason)};
}

}  // namespace

QCoro::Task<OpenedSecureStore> openSecureStore(SecureStoreOptions options)
{
#if defined(DUNMAREL_DBUS_KEYRING)
    // Every keyring here is reached over the session bus; without one there is nothing to ask.
    if (!QDBusConnection::sessionBus().isConnected())
        co_return inMemory(QStringLiteral("no D-Bus session bus: ")
                           + QDBusConnection::sessionBus().lastError().message());
#endif
    auto keychain = std::make_shared<KeychainStore>(options.service, options.retryDelay);
    const KeychainStore::Probe probe = co_await keychain->probe();
    if (probe.availability != KeychainStore::Availability::Ready)
        co_return inMemory(probe.reason);
#if defined(Q_OS_WIN)
    co_return OpenedSecureStore{std::make_shared<ChunkedStore>(keychain), false, {}};
#else
    // Stored whole elsewhere, so the entries stay plain text in the user's keyring.
    co_return OpenedSecureStore{keychain, false, {}};
#endif
}
