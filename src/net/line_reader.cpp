/*
 * Holds the checks behind the line splitter: keep() refuses a part before the buffered line could
 * pass its limit, and check() turns a failed UTF-8 test into a FormatError.
 */
#include "net/line_reader.h"

#include "base/errors.h"

#include <QString>

bool LineReader::validUtf8(QByteArrayView text)
{
    const char *p = text.data();
    const char *const end = p + text.size();
    while (end - p >= 8) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        // A set top bit marks a non-ASCII byte among these eight; the loop below finds it, and
        // only the rest gets the full check.
        if (word & 0x8080808080808080ull)
            break;
        p += 8;
    }
    while (p < end && uchar(*p) < 0x80)
        ++p;
    return p == end || QByteArrayView(p, end).isValidUtf8();
}

void LineReader::check(QByteArrayView line)
{
    if (!validUtf8(line))
        throw FormatError(QStringLiteral("malformed UTF-8 in the event stream"));
}

void LineReader::keep(QByteArrayView part)
{
    if (m_partial.size() + part.size() > kMaxLine)
        throw FormatError(QStringLiteral("event stream line longer than %1 bytes").arg(kMaxLine));
    m_partial.append(part);
}
