#include "platform/secure_store.h"

#include <QDebug>

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD) || defined(Q_OS_OPENBSD) || defined(Q_OS_NETBSD)
#define DUNMAREL_DBUS_KEYRING 1
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#endif

#include "platform/chunked_store.h"
#include "platform/keychain_store.h"
#include "platform/memory_store.h"
#include "platform/secret_service_store.h"

namespace {

OpenedSecureStore inMemory(QString reason)
{
    qWarning().noquote() << "secure store unavailable, pairings are kept for this run only:" << reason;
    return OpenedSecureStore{std::make_shared<MemoryStore>(), true, std::move(reason)};
}

#if defined(DUNMAREL_DBUS_KEYRING)
// False when the Secret Service runs and its default collection is locked (or missing): asking
// it would raise a prompt, again at every check.
QCoro::Task<bool> secretServiceOpen()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.interface() || !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
        co_return true;  // nothing that could prompt: the probe tells the rest
    const bool open = co_await SecretServiceStore::unlockedNow();
    co_return open;
}
#endif

struct Candidate {
    std::shared_ptr<SecureKeyValue> store;
    StoreProbe probe;
};

#if defined(DUNMAREL_DBUS_KEYRING)
// On a KDE desktop QtKeychain keeps the entries in KWallet, which offers no Secret Service
// there: those desktops keep it, so what earlier runs stored stays where it is.
bool desktopUsesKWallet()
{
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    for (const QString &name : desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return true;
    const QString session = qEnvironmentVariable("DESKTOP_SESSION");
    return session == QLatin1String("kde") || session == QLatin1String("kde-plasma")
           || session == QLatin1String("plasma");
}
#endif

// The platform's store, asked once (and once more after the retry delay when that may help).
QCoro::Task<Candidate> askPlatformStore(SecureStoreOptions options)
{
#if defined(DUNMAREL_DBUS_KEYRING)
    if (!desktopUsesKWallet()) {
        // Spoken to directly: no client library to load, and one short key agreement.
        auto store = std::make_shared<SecretServiceStore>(options.service, options.retryDelay);
        const StoreProbe probe = co_await store->probe();
        co_return Candidate{store, probe};
    }
#endif
    auto keychain = std::make_shared<KeychainStore>(options.service, options.retryDelay);
    const StoreProbe probe = co_await keychain->probe();
#if defined(Q_OS_WIN)
    // Credential Manager limits an entry's size: long values are stored in pieces.
    co_return Candidate{std::make_shared<ChunkedStore>(keychain), probe};
#else
    co_return Candidate{keychain, probe};
#endif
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
    const Candidate found = co_await askPlatformStore(options);
    if (found.probe.availability != StoreProbe::Availability::Ready)
        co_return inMemory(found.probe.reason);
    co_return OpenedSecureStore{found.store, false, {}};
}

QCoro::Task<std::shared_ptr<SecureKeyValue>> reopenSecureStore(SecureStoreOptions options)
{
    std::shared_ptr<SecureKeyValue> none;
#if defined(DUNMAREL_DBUS_KEYRING)
    if (!QDBusConnection::sessionBus().isConnected())
        co_return none;
    const bool open = co_await secretServiceOpen();
    if (!open)
        co_return none;
#endif
    const Candidate found = co_await askPlatformStore(options);
    if (found.probe.availability != StoreProbe::Availability::Ready)
        co_return none;
    co_return found.store;
}
