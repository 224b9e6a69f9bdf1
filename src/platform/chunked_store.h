#pragma once

#include <QString>

#include <memory>

#include "store/shield_store.h"

// Splits values too long for the store beneath into numbered parts. A value that fits is
// stored whole, as given; a longer one is written as parts "<key>~<generation>.<n>" first,
// then "<key>" becomes an index naming them, so a write cut short leaves the old value
// readable. Made for the Windows Credential Manager, which refuses values over 2,560 bytes.
class ChunkedStore : public SecureKeyValue {
public:
    static constexpr int kCredentialManagerCap = 2560;  // bytes of UTF-8
    static constexpr int kMinimumCap = 48;             // room for the index itself

    // `maxBytes` below kMinimumCap is raised to it.
    explicit ChunkedStore(std::shared_ptr<SecureKeyValue> inner, int maxBytes = kCredentialManagerCap);

    // FormatError when an index is damaged or one of its parts is missing.
    QCoro::Task<std::optional<QString>> read(QString key) override;
    // FormatError for a value with a lone surrogate (it has no UTF-8 form).
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    int maxBytes() const { return m_maxBytes; }

private:
    struct Index {
        QChar generation;
        int parts = 0;
        qsizetype bytes = 0;
    };
    static std::optional<Index> parseIndex(const QString &stored);
    static QString partKey(const QString &key, QChar generation, int n);
    QCoro::Task<std::optional<Index>> currentIndex(const QString &key);
    QCoro::Task<void> removeParts(const QString &key, Index index);

    std::shared_ptr<SecureKeyValue> m_inner;
    int m_maxBytes;
};
