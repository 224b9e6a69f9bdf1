#pragma once

#include <QString>
#include <optional>
#include <span>
#include <string_view>

// One row of the French region-name table: two-letter upper-case code and display name.
struct CountryEntry {
    std::u16string_view code;
    std::u16string_view name;
};

// The whole table, sorted by code. There is no English table: English texts show these names.
std::span<const CountryEntry> countryTable();

// French name of a region code, looked up without any change of case; the code itself when the
// table has no entry; "" when absent or empty.
QString countryName(const QString &code);
QString countryName(const std::optional<QString> &code);
inline QString countryName(const char *code) { return countryName(QString::fromUtf8(code)); }

// Flag emoji: each of the two characters shifted to its regional indicator, after upper-casing.
// "" unless the code is exactly two characters long. Other characters are shifted too; the
// result is then no valid flag, which is accepted.
QString flag(const QString &code);
QString flag(const std::optional<QString> &code);
inline QString flag(const char *code) { return flag(QString::fromUtf8(code)); }
