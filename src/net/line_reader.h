#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>
#include <utility>

// The line splitter under both event streams: body bytes in, whole lines out. Lines end at
// "\n", "\r\n" or "\r", also when the pair is cut between two chunks. Every line must be valid
// UTF-8, and a line is never buffered past kMaxLine: either throws FormatError.
class LineReader {
public:
    // A line longer than this is refused rather than buffered without end.
    static constexpr qsizetype kMaxLine = 4 * 1024 * 1024;
    // Body bytes a stream takes from its exchange per step: few lines decoded ahead of the
    // reader, so a reader that stops also stops the connection.
    static constexpr qint64 kReadStep = 4 * 1024;

    // Reads a chunk of the body and calls `onLine(QByteArrayView)` for each line it completes,
    // in order; returns how many. On a malformed or over-long line it throws after the lines
    // before it were handed out.
    template <class OnLine>
    qsizetype feed(QByteArrayView chunk, OnLine &&onLine)
    {
        const char *p = chunk.data();
        const char *const end = p + chunk.size();
        if (m_skipLf && p < end) {
            m_skipLf = false;
            if (*p == '\n')
                ++p;
        }
        qsizetype lines = 0;
        while (p < end) {
            const char *e = lineEnd(p, end);
            if (e == end) {
                keep(QByteArrayView(p, end));
                break;
            }
            if (m_partial.isEmpty()) {
                const QByteArrayView text(p, e);
                check(text);
                onLine(text);
            } else {
                keep(QByteArrayView(p, e));
                const QByteArray whole = std::exchange(m_partial, {});
                check(whole);
                onLine(QByteArrayView(whole));
            }
            ++lines;
            if (*e == '\r') {
                if (e + 1 == end)
                    m_skipLf = true;
                else if (e[1] == '\n')
                    ++e;
            }
            p = e + 1;
        }
        return lines;
    }

    // The body ended: a last line without its line end is handed out too; returns 0 or 1.
    template <class OnLine>
    qsizetype finish(OnLine &&onLine)
    {
        m_skipLf = false;
        if (m_partial.isEmpty())
            return 0;
        const QByteArray last = std::exchange(m_partial, {});
        check(last);
        onLine(QByteArrayView(last));
        return 1;
    }

    // Forgets a line still waiting for its end.
    void reset()
    {
        m_partial.clear();
        m_skipLf = false;
    }

    // Bytes of a line still waiting for its end.
    qsizetype buffered() const { return m_partial.size(); }

    // Strict UTF-8, fast over the leading ASCII that most event lines are.
    static bool validUtf8(QByteArrayView text);

private:
    // The end of the line starting at p: the first "\n" or "\r", or `end`.
    static const char *lineEnd(const char *p, const char *end)
    {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *stop = lf ? lf : end;
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(stop - p)));
        return cr ? cr : stop;
    }
    static void check(QByteArrayView line);
    void keep(QByteArrayView part);

    QByteArray m_partial;
    bool m_skipLf = false;  // the last chunk ended with "\r": a leading "\n" belongs to it
};
