// Pasted or scanned pairing codes: arbitrary text through the same calls the pairing screen
// makes. Nothing but a FormatError may come out, and an accepted code must hold what the
// pairing request relies on.
#include "base/errors.h"
#include "pairing/pairing.h"

#include <QUrl>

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
    // Scanned codes arrive as UTF-8; a byte of 0xFF first reads the rest as UTF-16, where
    // lone surrogates and the typographic quotes are one unit each.
    QString text;
    if (size > 0 && data[0] == 0xFF)
        text = QString(reinterpret_cast<const QChar *>(data + 1), qsizetype((size - 1) / 2));
    else
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString inner = pairText(text);
    check(pairText(inner) == inner);
    const bool looks = looksLikePairCode(text);
    check(looksLikePairCode(inner) == looks);
    (void)allowedUrl(QUrl(text.trimmed()));

    PairPayload payload;
    try {
        payload = parsePairPayload(text);
    } catch (const FormatError &e) {
        check(!e.message().isEmpty());
        return 0;
    }
    // What the pairing request is built from.
    check(looks);
    check(payload.code.size() == 32);
    check(!payload.url.isEmpty() && !payload.url.endsWith(QLatin1Char('/')));
    check(allowedUrl(QUrl(payload.url)));
    check(payload.kind == QLatin1String("shield") || payload.kind == QLatin1String("cloud"));
    const QUrl endpoint(payload.url + QStringLiteral("/api/pair"));
    check(endpoint.isValid() && endpoint.scheme() == QLatin1String("https"));
    check(endpoint.host() == QUrl(payload.url).host());
    check(endpoint.path().endsWith(QLatin1String("/api/pair")) && !endpoint.hasQuery()
          && !endpoint.hasFragment());
    return 0;
}
