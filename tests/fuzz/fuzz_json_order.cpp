// The order-keeping reader on arbitrary text: members, or a FormatError or TypeError, never
// anything else. What it reads must agree with the JSON decoder: the same keys, the same values.
#include "base/errors.h"
#include "base/json_order.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Members read in order name each key of the decoded object once, with its value.
void agrees(const JsonMembers &members, const QJsonObject &decoded)
{
    check(members.size() == decoded.size());
    QSet<QString> seen;
    for (const JsonMember &m : members) {
        check(!seen.contains(m.key));
        seen.insert(m.key);
        check(decoded.contains(m.key));
        check(decoded.value(m.key) == m.value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray bytes = text.toByteArray();
    try {
        const JsonMembers members = jsonorder::members(text);
        // Whatever the strict reader takes, the decoder takes as the same object.
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        check(error.error == QJsonParseError::NoError && doc.isObject());
        const QJsonObject decoded = doc.object();
        agrees(members, decoded);
        // One level down, under the first key that holds an object.
        for (const JsonMember &m : members) {
            if (!m.value.isObject())
                continue;
            const std::optional<JsonMembers> inner = jsonorder::membersAt(text, {m.key});
            check(inner.has_value());
            agrees(*inner, decoded.value(m.key).toObject());
            break;
        }
        check(jsonorder::keysAt(text, {u"rules"_s}).size() == decoded.value(u"rules"_s).toObject().size());
    } catch (const FormatError &) {
        check(jsonorder::keysAt(text, {u"rules"_s}).isEmpty());
    } catch (const TypeError &) {
    }
    return 0;
}
