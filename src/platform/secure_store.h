#pragma once

#include <QString>

#include <chrono>
#include <memory>

#include "storage.h"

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
