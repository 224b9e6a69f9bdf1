/*
 * Reads JSON text with its own parser so that the members of one object keep the order they have
 * in the text. The Reader makes one pass with a cursor: object() follows the path down to the
 * wanted object, and value() reads everything else, recursing into nested containers. Reading goes
 * on to the end of the text even after the object is found, so malformed text later on still
 * fails. The functions at the end start a new Reader for each call; keysAt() goes through
 * membersAt() and turns failures into an empty list.
 */
#include "base/json_order.h"

#include "base/errors.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A strict reader of JSON text (RFC 8259): no comments, no trailing commas, no bare words,
// UTF-8 only, no lone surrogates. One pass, bounded depth; every failure is a FormatError
// that says at which byte.
class Reader {
public:
    explicit Reader(QByteArrayView text) : m_p(text.data()), m_begin(text.data()), m_end(text.data() + text.size()) {}

    // The top object, member by member, descending along `path`.
    std::optional<JsonMembers> top(const QStringList &path)
    {
        space();
        if (peek() != '{') {
            (void)value(0);  // malformed text is a format error before it is a type error
            end();
            throw TypeError(u"the JSON text is not an object"_s);
        }
        std::optional<JsonMembers> found = object(path, 0, 0);
        end();
        return found;
    }

private:
    // The byte reported is the cursor's offset from the start, counted from 0, which is why some
    // callers move the cursor back before failing.
    [[noreturn]] void fail(const char *what) const
    {
        throw FormatError(u"not JSON: %1 at byte %2"_s.arg(QLatin1StringView(what)).arg(m_p - m_begin));
    }

    // The end of the text reads as a null byte, so callers can compare without a bounds test. No
    // rule accepts that byte; where the difference matters, atEnd() is asked.
    char peek() const { return m_p < m_end ? *m_p : '\0'; }
    bool atEnd() const { return m_p >= m_end; }

    void space()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    void expect(char c, const char *what)
    {
        space();
        if (atEnd() || *m_p != c)
            fail(what);
        ++m_p;
    }

    void end()
    {
        space();
        if (!atEnd())
            fail("text after the value");
    }

    // Called with the depth of the container about to open, 0 for the outermost, so maxDepth
    // levels pass and the next one fails. This keeps the recursion, and with it the stack,
    // bounded.
    void deeper(int depth) const
    {
        if (depth >= jsonorder::maxDepth)
            fail("nested too deep");
    }

    // An object whose members are wanted when `level` has reached the end of `path`, else the
    // object under the key path[level], when there is one. Every other value is read and
    // dropped, so the whole text is checked.
    std::optional<JsonMembers> object(const QStringList &path, qsizetype level, int depth)
    {
        deeper(depth);
        expect('{', "an object expected");
        // With the path "a" and the text {"b":1,"a":{"x":2,"y":3}}, level 0 is not wanted: 1 is
        // read and dropped, then level 1 collects x and y.
        const bool wanted = level >= path.size();
        JsonMembers members;
        QHash<QString, qsizetype> places;
        std::optional<JsonMembers> found;
        space();
        if (peek() == '}') {
            ++m_p;
            // An empty object that is wanted gives an empty list; nullopt is kept for a path that
            // leads nowhere.
            return wanted ? std::optional(members) : std::nullopt;
        }
        for (;;) {
            space();
            if (peek() != '"')
                fail("a key expected");
            QString key = string();
            expect(':', "a colon expected");
            space();
            if (wanted) {
                QJsonValue v = value(depth + 1);
                // Twice the same key: the first place, the last value.
                if (const auto it = places.constFind(key); it != places.cend()) {
                    // {"x":1,"y":2,"x":3} thus gives x = 3, then y = 2.
                    members[*it].value = std::move(v);
                } else {
                    places.insert(key, members.size());
                    members.append({std::move(key), std::move(v)});
                }
            } else if (key == path[level]) {
                // The last of the same key decides, as for the decoded object.
                if (peek() == '{')
                    found = object(path, level + 1, depth + 1);
                else {
                    (void)value(depth + 1);
                    // {"a":{"x":1},"a":5} ends with nothing found, as the later 5 replaces the
                    // object.
                    found.reset();
                }
            } else {
                (void)value(depth + 1);
            }
            space();
            if (peek() == ',') {
                ++m_p;
                continue;
            }
            if (peek() == '}') {
                ++m_p;
                break;
            }
            fail("a comma or the end of the object expected");
        }
        return wanted ? std::optional(members) : found;
    }

    // Reads one value of any kind and leaves the cursor just after it. Objects met here become a
    // QJsonObject, which does not keep the order of the text; only the list built by object()
    // does.
    QJsonValue value(int depth)
    {
        space();
        switch (peek()) {
        case '{': {
            deeper(depth);
            ++m_p;
            QJsonObject o;
            space();
            if (peek() == '}') {
                ++m_p;
                return o;
            }
            for (;;) {
                space();
                // After a comma the loop comes back here, so {"a":1,} fails on the closing brace.
                if (peek() != '"')
                    fail("a key expected");
                const QString key = string();
                expect(':', "a colon expected");
                o.insert(key, value(depth + 1));
                space();
                if (peek() == ',') {
                    ++m_p;
                    continue;
                }
                if (peek() == '}') {
                    ++m_p;
                    return o;
                }
                fail("a comma or the end of the object expected");
            }
        }
        case '[': {
            deeper(depth);
            ++m_p;
            QJsonArray a;
            space();
            if (peek() == ']') {
                ++m_p;
                return a;
            }
            for (;;) {
                a.append(value(depth + 1));
                space();
                if (peek() == ',') {
                    ++m_p;
                    continue;
                }
                if (peek() == ']') {
                    ++m_p;
                    return a;
                }
                fail("a comma or the end of the array expected");
            }
        }
        case '"':
            return string();
        case 't':
            word("true");
            return true;
        case 'f':
            word("false");
            return false;
        case 'n':
            word("null");
            return QJsonValue(QJsonValue::Null);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return number();
            fail(atEnd() ? "the text ends before a value" : "a value expected");
        }
    }

    // Matches the letters only: "truex" passes here and fails in the caller at the x. On a
    // mismatch the cursor goes back, so the error names the first byte of the word.
    void word(const char *w)
    {
        const char *start = m_p;
        for (const char *c = w; *c; ++c, ++m_p) {
            if (atEnd() || *m_p != *c) {
                m_p = start;
                fail("a value expected");
            }
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    QJsonValue number()
    {
        const char *start = m_p;
        bool integral = true;
        if (peek() == '-')
            ++m_p;
        if (peek() == '0') {
            // A leading zero stands alone: in "01" the number ends here and the caller fails on
            // the 1.
            ++m_p;
        } else if (digit(peek())) {
            while (digit(peek()))
                ++m_p;
        } else {
            fail("a digit expected");
        }
        if (peek() == '.') {
            integral = false;
            ++m_p;
            if (!digit(peek()))
                fail("a digit expected");
            while (digit(peek()))
                ++m_p;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++m_p;
            if (peek() == '+' || peek() == '-')
                ++m_p;
            if (!digit(peek()))
                fail("a digit expected");
            while (digit(peek()))
                ++m_p;
        }
        const QByteArrayView text(start, m_p - start);
        if (integral) {
            bool ok = false;
            // Digits that do not fit in 64 bits, such as 9223372036854775808, are no error here:
            // they fall through to the double below.
            const qint64 n = text.toLongLong(&ok);
            if (ok)
                return n;
        }
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (!ok || !std::isfinite(d)) {
            m_p = start;
            fail("a number out of range");
        }
        // A whole number written as a real is kept as an integer, as the JSON decoder keeps it.
        constexpr double limit = 9223372036854775808.0;  // 2^63
        // "1e3" becomes the integer 1000 and "2.5" stays a double. The upper bound is exclusive
        // because 2^63 is one more than the largest qint64, and converting it would be undefined;
        // -2^63 fits.
        if (std::trunc(d) == d && d >= -limit && d < limit)
            return qint64(d);
        return d;
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads the four digits after a u escape into one UTF-16 unit: "00e9" gives 14 * 16 + 9 = 233,
    // é. The cursor moves only once all four are good, so an error points at the first digit.
    char16_t unit()
    {
        if (m_end - m_p < 4)
            fail("four hexadecimal digits expected");
        int u = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(m_p[i]);
            if (h < 0)
                fail("four hexadecimal digits expected");
            u = u * 16 + h;
        }
        m_p += 4;
        return char16_t(u);
    }

    // A string, the opening quote under the cursor.
    QString string()
    {
        ++m_p;
        QString out;
        for (;;) {
            // The run up to the next quote, escape or control character goes in one piece.
            const char *run = m_p;
            // The cast matters where char is signed: bytes from 0x80 up would be negative and pass
            // for control characters.
            while (m_p < m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
                ++m_p;
            if (m_p > run) {
                const QByteArrayView bytes(run, m_p - run);
                // The run stops only at an ASCII byte or at the end of the text, so it cannot cut
                // a valid multi-byte character in two. The check is needed because fromUtf8 would
                // quietly put replacement characters for bad bytes.
                if (!bytes.isValidUtf8()) {
                    m_p = run;
                    fail("text that is not UTF-8");
                }
                out += QString::fromUtf8(bytes);
            }
            if (atEnd())
                fail("the text ends inside a string");
            const char c = *m_p;
            if (c == '"') {
                ++m_p;
                return out;
            }
            if (c != '\\')
                fail("a control character inside a string");
            ++m_p;
            if (atEnd())
                fail("the text ends inside a string");
            const char e = *m_p++;
            switch (e) {
            case '"': out += u'"'; break;
            case '\\': out += u'\\'; break;
            case '/': out += u'/'; break;
            case 'b': out += u'\b'; break;
            case 'f': out += u'\f'; break;
            case 'n': out += u'\n'; break;
            case 'r': out += u'\r'; break;
            case 't': out += u'\t'; break;
            case 'u': {
                const char16_t u = unit();
                if (QChar::isLowSurrogate(u))
                    fail("a lone surrogate");
                // A character beyond U+FFFF is written as two escapes: d83d then de00 make
                // U+1F600. Both halves must be there, in that order.
                if (QChar::isHighSurrogate(u)) {
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        fail("a lone surrogate");
                    m_p += 2;
                    const char16_t low = unit();
                    if (!QChar::isLowSurrogate(low))
                        fail("a lone surrogate");
                    out += QChar(u);
                    out += QChar(low);
                } else {
                    out += QChar(u);
                }
                break;
            }
            default:
                // Back onto the unknown letter, so that the error names its byte.
                --m_p;
                fail("an unknown escape");
            }
        }
    }

    const char *m_p;
    const char *m_begin;
    const char *m_end;
};

}  // namespace

namespace jsonorder {

JsonMembers members(QByteArrayView json)
{
    // With an empty path the top object itself is the wanted one, so top() returns a list or
    // throws.
    return Reader(json).top({}).value_or(JsonMembers());
}

std::optional<JsonMembers> membersAt(QByteArrayView json, const QStringList &path)
{
    return Reader(json).top(path);
}

// Malformed text, a top value that is not an object and a path that leads nowhere all give an
// empty list, just as an object without members does. Being noexcept, it would end the program if
// an exception got past the catch.
QStringList keysAt(QByteArrayView json, const QStringList &path) noexcept
{
    QStringList keys;
    try {
        if (const std::optional<JsonMembers> found = membersAt(json, path)) {
            keys.reserve(found->size());
            for (const JsonMember &m : *found)
                keys << m.key;
        }
    } catch (...) {
        keys.clear();
    }
    return keys;
}

}  // namespace jsonorder
