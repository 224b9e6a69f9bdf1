#pragma once

#include <QString>

#include <chrono>
#include <memory>

#include "platform/store_probe.h"
#include "store/shield_store.h"

// The Secret Service (gnome-keyring, KeePassXC, ...) spoken to directly over the session bus.
// Entries are the ones QtKeychain keeps there (schema "org.qt.keychain", attributes "user" = the
// key, "server" = the service, "type" = "plaintext"), so either reads what the other wrote.
// They live in the default collection: reads and removals look there alone, so an entry with the
// same attributes in another keyring is never served or touched (it is logged once).
// Secrets travel encrypted with a key agreed with the service, unless the service offers only
// plain transfer. Values are UTF-8 text; write() refuses one with a lone surrogate (FormatError).
// Failures are PlatformError; a locked collection is unlocked through the service's prompt.
class SecretServiceStore : public SecureKeyValue {
public:
    static constexpr std::chrono::milliseconds kDefaultRetryDelay{500};
    enum class Transfer { Encrypted, Plain };

    // A service that is still starting or fails once gets one more try after `retryDelay`.
    // `Plain` skips the key agreement (tests use it to check both ways).
    explicit SecretServiceStore(QString service = QStringLiteral("Dunmarel"),
                                std::chrono::milliseconds retryDelay = kDefaultRetryDelay,
                                Transfer transfer = Transfer::Encrypted);
    ~SecretServiceStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    using Availability = StoreProbe::Availability;
    using Probe = StoreProbe;
    // Never throws. Ready when the service has a default keyring that is unlocked, which is what
    // a write needs; a missing one is made and a locked one unlocked, through the service's
    // prompt. Writes nothing. A failure is asked once more after the retry delay (a refusal by
    // the user is not).
    QCoro::Task<Probe> probe();

    // Never throws, never prompts: true when the service's default keyring exists and is
    // unlocked now (a later run of probe() would then not prompt either).
    static QCoro::Task<bool> unlockedNow();

    const QString &service() const { return m_service; }
    // Whether the open session encrypts (false before the first call).
    bool encrypts() const;

    struct Session;

private:
    QString m_service;
    std::chrono::milliseconds m_retryDelay;
    std::shared_ptr<Session> m_session;  // shared with the calls under way
};
