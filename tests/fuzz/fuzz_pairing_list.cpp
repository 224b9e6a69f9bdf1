// The pairing list as read back from the secure store, on arbitrary text. A damaged list is a
// FormatError or a TypeError; a list that reads must survive being written and read again.
#include "base/errors.h"
#include "store/shield_store.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The store hands back a string; the list is read from its UTF-8 form.
    const QByteArray text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).toUtf8();
    QList<Shield> list;
    try {
        list = ShieldStore::parseList(text);
    } catch (const FormatError &) {
        return 0;
    } catch (const TypeError &) {
        return 0;
    }
    const QByteArray stored = ShieldStore::listText(list);
    check(QJsonDocument::fromJson(stored).isArray());
    check(ShieldStore::parseList(stored) == list);
    for (const Shield &s : list) {
        check(Shield::fromJson(s.toJson()) == s);
        (void)s.label();
        check(s.product() == (s.cloud() ? QLatin1String("Corvel") : QLatin1String("Dunmarel")));
    }
    return 0;
}
