#include "platform/chunked_store.h"

#include <QList>
#include <QStringList>

#include <algorithm>

#include "base/errors.h"

namespace {

// An index starts with a control character no stored text of ours begins with; a value that
// does is stored through an index too, so a whole value can never be mistaken for one.
constexpr QChar kMarker(u'\x1f');
const QLatin1String kIndexTag("chunks:");

bool startsIndex(const QString &stored)
{
    return stored.startsWith(kMarker) && QStringView(stored).mid(1).startsWith(kIndexTag);
}

// Cuts UTF-8 text into pieces of at most `cap` bytes, never inside a character.
QList<QByteArray> splitUtf8(const QByteArray &utf8, int cap)
{
    QList<QByteArray> parts;
    qsizetype pos = 0;
    while (pos < utf8.size()) {
        qsizetype end = std::min(pos + cap, utf8.size());
        if (end < utf8.size()) {
            // Back off continuation bytes (10xxxxxx) so the cut falls before a lead byte.
            while (end > pos && (static_cast<unsigned char>(utf8.at(end)) & 0xC0) == 0x80)
                --end;
        }
        parts.append(utf8.mid(pos, end - pos));
        pos = end;
    }
    return parts;
}

}  // namespace

ChunkedStore::ChunkedStore(std::shared_ptr<SecureKeyValue> inner, int maxBytes)
    : m_inner(std::move(inner)), m_maxBytes(std::max(maxBytes, kMinimumCap))
{
}

std::optional<ChunkedStore::Index> ChunkedStore::parseIndex(const QString &stored)
{
    // "\x1fchunks:<generation>:<parts>:<bytes>"
    const QStringList fields = stored.mid(1 + kIndexTag.size()).split(QLatin1Char(':'));
    if (fields.size() != 3 || fields.at(0).size() != 1)
        return std::nullopt;
    bool okParts = false, okBytes = false;
    Index index{fields.at(0).at(0), fields.at(1).toInt(&okParts), fields.at(2).toLongLong(&okBytes)};
    if (!okParts || !okBytes || index.parts < 1 || index.bytes < 0
        || (index.generation != u'a' && index.generation != u'b'))
        return std::nullopt;
    return index;
}

QString ChunkedStore::partKey(const QString &key, QChar generation, int n)
{
    return key + QLatin1Char('~') + generation + QLatin1Char('.') + QString::number(n);
}

QCoro::Task<std::optional<ChunkedStore::Index>> ChunkedStore::currentIndex(const QString &key)
{
    const std::optional<QString> stored = co_await m_inner->read(key);
    if (!stored || !startsIndex(*stored))
        co_return std::nullopt;
    co_return parseIndex(*stored);
}

QCoro::Task<void> ChunkedStore::removeParts(const QString &key, Index index)
{
    for (int n = 1; n <= index.parts; ++n)
        co_await m_inner->remove(partKey(key, index.generation, n));
}

QCoro::Task<std::optional<QString>> ChunkedStore::read(QString key)
{
    const std::optional<QString> stored = co_await m_inner->read(key);
    if (!stored || !startsIndex(*stored))
        co_return stored;
    const std::optional<Index> index = parseIndex(*stored);
    if (!index)
        throw FormatError(QStringLiteral("secure store: damaged index for \"%1\"").arg(key));
    QByteArray utf8;
    for (int n = 1; n <= index->parts; ++n) {
        const std::optional<QString> part = co_await m_inner->read(partKey(key, index->generation, n));
        if (!part)
            throw FormatError(QStringLiteral("secure store: part %1 of \"%2\" is missing").arg(n).arg(key));
        utf8 += part->toUtf8();
    }
    if (utf8.size() != index->bytes)
        throw FormatError(QStringLiteral("secure store: \"%1\" has %2 bytes, its index says %3")
                              .arg(key)
                              .arg(utf8.size())
                              .arg(index->bytes));
    co_return QString::fromUtf8(utf8);
}

QCoro::Task<void> ChunkedStore::write(QString key, QString value)
{
    // Parts are cut from UTF-8, where a lone surrogate has no form.
    if (!value.isValidUtf16())
        throw FormatError(QStringLiteral("secure store: the value of \"%1\" holds a lone surrogate").arg(key));
    const std::optional<Index> old = co_await currentIndex(key);
    const QByteArray utf8 = value.toUtf8();
    if (utf8.size() <= m_maxBytes && !value.startsWith(kMarker)) {
        co_await m_inner->write(key, value);
    } else {
        // The new parts go under the other generation, so the old index stays whole until the
        // new one replaces it.
        const QChar generation = old && old->generation == u'a' ? u'b' : u'a';
        const QList<QByteArray> parts = splitUtf8(utf8, m_maxBytes);
        for (qsizetype i = 0; i < parts.size(); ++i)
            co_await m_inner->write(partKey(key, generation, int(i + 1)), QString::fromUtf8(parts.at(i)));
        co_await m_inner->write(key, QString(kMarker) + kIndexTag + generation + QLatin1Char(':')
                                         + QString::number(parts.size()) + QLatin1Char(':')
                                         + QString::number(utf8.size()));
    }
    if (old)
        co_await removeParts(key, *old);
}

QCoro::Task<void> ChunkedStore::remove(QString key)
{
    const std::optional<Index> old = co_await currentIndex(key);
    co_await m_inner->remove(key);
    if (old)
        co_await removeParts(key, *old);
}
