#pragma once

#include <QString>

#include <chrono>
#include <memory>

#include "store/shield_store.h"

struct SecureStoreOptions {
    QString service = QStringLiteral("Dunmarel");
    std::chrono::milliseconds retryDelay{500};  // before the second try of a failing store
};

struct OpenedSecureStore {
    std::shared_ptr<SecureKeyValue> store;
    // True when there is no usable platform store and `store` keeps everything in memory:
    // nothing written during this run survives it.
    bool ephemeral = false;
    QString reason;  // why the platform store was not used
};

// The one place that chooses the secure store of this platform. Never throws; falls back to
// memory (and logs one line) when the platform store is missing or does not work.
QCoro::Task<OpenedSecureStore> openSecureStore(SecureStoreOptions options = {});

// The platform store when it works now, else null: for a run that started in memory and asks
// again later. Never throws, and does not prompt: a keyring that is locked stays untouched
// until the user unlocks it.
QCoro::Task<std::shared_ptr<SecureKeyValue>> reopenSecureStore(SecureStoreOptions options = {});
