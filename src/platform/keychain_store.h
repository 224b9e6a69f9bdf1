#pragma once

#include <QString>

#include <chrono>

#include "platform/store_probe.h"
#include "store/shield_store.h"

// The platform secure store through QtKeychain: the keychain on macOS, the Credential Manager
// on Windows, and on KDE desktops KWallet (elsewhere on Linux, SecretServiceStore speaks to the
// Secret Service itself). Values are stored as given, as UTF-8
// text; write() refuses one that has no UTF-8 form (a lone surrogate) with FormatError.
class KeychainStore : public SecureKeyValue {
public:
    static constexpr std::chrono::milliseconds kDefaultRetryDelay{500};

    // A keyring that is locked or still starting gets one more try after `retryDelay`.
    explicit KeychainStore(QString service = QStringLiteral("Dunmarel"),
                           std::chrono::milliseconds retryDelay = kDefaultRetryDelay);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    using Availability = StoreProbe::Availability;
    using Probe = StoreProbe;
    // Never throws. Writes "ok" under the entry "store-check" of this service and leaves it
    // there (one fixed entry, the same for every run); a failure is asked once more after the
    // retry delay (a refusal by the user is not).
    QCoro::Task<Probe> probe();

    const QString &service() const { return m_service; }

private:
    QString storedKey(const QString &key) const;

    QString m_service;
    std::chrono::milliseconds m_retryDelay;
};
