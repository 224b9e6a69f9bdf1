#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// JSON objects read with their keys in the order the server wrote them. QJsonObject keeps its
// keys sorted, which loses the order of the few answers that list things as an object (an
// incident's rules and their hits, the levels of a folded summary).

// One member of an object: its key and its value. The value is decoded as QJsonValue, so an
// object inside it has its keys sorted again.
struct JsonMember {
    QString key;
    QJsonValue value;
    friend bool operator==(const JsonMember &, const JsonMember &) = default;
};
using JsonMembers = QList<JsonMember>;

// A JSON answer as decoded, with the UTF-8 text it was decoded from (empty when there was none),
// for the readers that need the order of its keys.
struct JsonAnswer {
    QJsonValue value{QJsonValue::Undefined};
    QByteArray text;
};

namespace jsonorder {

// Objects and arrays deeper than this are refused rather than read.
inline constexpr int maxDepth = 512;

// The members of the object that `json` (UTF-8 JSON text) holds, in the order written. A key
// written twice keeps its first place and its last value (the value QJsonObject keeps).
// Throws FormatError for text that is not JSON, saying where; TypeError when it is JSON but not
// an object.
JsonMembers members(QByteArrayView json);

// The members of the object found by following `path` (one key per level) down from the object
// that `json` holds, in the order written; {"rules"} gives the members of its "rules". Nothing
// when a key on the way is absent or holds something else than an object. Throws like
// members(), for the whole text.
std::optional<JsonMembers> membersAt(QByteArrayView json, const QStringList &path);

// The keys of membersAt(), in order; empty when there is no such object or the text cannot
// be read. For answers already decoded: their order is a nicety, never a failure.
QStringList keysAt(QByteArrayView json, const QStringList &path) noexcept;

}  // namespace jsonorder
