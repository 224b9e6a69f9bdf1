/*
 * Searches a picture for QR codes by cutting it into grey tiles, coarse to fine, and handing them
 * to a reader. scanForPairingCode and firstQrText both drive runPasses with a callback that keeps
 * what it wants and returns true to stop. runPasses takes its plan from qrPassesFor and its pixels
 * from greyRegion and inverted, then moves the boxes back to source coordinates and sorts them
 * before the callback sees them. scanInBackground runs the work it is given on the global thread
 * pool and delivers the result through a future.
 */
#include "qr/qr_decode.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QtDebug>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "pairing/pairing.h"
#include "qr/qr_module.h"

namespace {

// Rec. 601 weights in 1/1024, as the QR reader itself weighs colour.
inline unsigned luma(unsigned r, unsigned g, unsigned b) { return (306 * r + 601 * g + 117 * b + 512) >> 10; }

// The grey value of pixel `x` of a row, transparent parts shown over white.
template <PixelFormat format>
inline unsigned greyAt(const uchar *row, int x)
{
    if constexpr (format == PixelFormat::Grey8) {
        return row[x];
    } else {
        // The row is read as 32-bit words, so `data` and `stride` must keep rows aligned for them.
        const quint32 p = reinterpret_cast<const quint32 *>(row)[x];
        const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if constexpr (format == PixelFormat::Rgb32) {
            return luma(r, g, b);
        } else if constexpr (format == PixelFormat::Argb32) {
            // Straight alpha: blend the grey with white by weight and round to nearest. Black at
            // alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127.
            const unsigned a = p >> 24;
            return (luma(r, g, b) * a + 255 * (255 - a) + 127) / 255;
        } else {
            // Premultiplied colour is already scaled by alpha, so only white's share, 255 - a, is
            // added. The cap matters for pixels whose colour exceeds their alpha, which would
            // otherwise wrap round in the cast to uchar.
            const unsigned a = p >> 24;
            return std::min(255u, luma(r, g, b) + (255 - a));
        }
    }
}

// Needs `region` to lie inside the source and `out` to be sized already; greyRegion sees to both.
// The format is a template parameter so that the choice of layout costs nothing per pixel.
template <PixelFormat format>
void fillGrey(const PixelView &source, const QRect &region, int factor, GreyImage &out)
{
    uchar *dst = reinterpret_cast<uchar *>(out.pixels.data());

    if (factor == 1) {
        for (int y = 0; y < out.height; ++y) {
            const uchar *row = source.data + qsizetype(region.top() + y) * source.stride;
            for (int x = 0; x < out.width; ++x)
                dst[qsizetype(y) * out.width + x] = uchar(greyAt<format>(row, region.left() + x));
        }
        return;
    }

    // Sums of one output row's boxes, filled row by row of the source: the source is read once,
    // in order, and nothing of its size is allocated. The few rows and columns past the last
    // whole box are left out.
    const int cols = std::min(factor, region.width());
    // A region smaller than the factor still gives one output pixel, averaged over what exists: 3
    // columns at factor 8 make a box 3 wide, so no read leaves the region.
    const int rows = std::min(factor, region.height());
    const quint32 area = quint32(cols) * quint32(rows);
    // A box sum plus its rounding half reaches 255.5 * area, which fits 32 bits for square boxes
    // up to factor 4100.
    std::vector<quint32> sums(size_t(out.width));
    for (int y = 0; y < out.height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int y0 = region.top() + y * factor;
        for (int dy = 0; dy < rows; ++dy) {
            const uchar *row = source.data + qsizetype(y0 + dy) * source.stride;
            for (int x = 0; x < out.width; ++x) {
                const int x0 = region.left() + x * factor;
                quint32 s = 0;
                for (int dx = 0; dx < cols; ++dx)
                    s += greyAt<format>(row, x0 + dx);
                sums[size_t(x)] += s;
            }
        }
        // Adding half the area rounds the mean to nearest: a sum of 10 over 4 pixels gives (10 +
        // 2) / 4 = 3.
        for (int x = 0; x < out.width; ++x)
            dst[qsizetype(y) * out.width + x] = uchar((sums[size_t(x)] + area / 2) / area);
    }
}

}  // namespace

// A null view, a factor below 1 or a region wholly outside the picture gives a null image.
// Otherwise the size is rounded down: 1000 x 700 at factor 3 becomes 333 x 233.
GreyImage greyRegion(const PixelView &source, QRect region, int factor)
{
    GreyImage out;
    if (source.isNull() || factor < 1)
        return out;
    region = region.intersected(QRect(0, 0, source.width, source.height));
    if (region.isEmpty())
        return out;
    out.width = std::max(1, region.width() / factor);
    out.height = std::max(1, region.height() / factor);
    out.pixels.resize(qsizetype(out.width) * out.height);
    switch (source.format) {
    case PixelFormat::Grey8:
        fillGrey<PixelFormat::Grey8>(source, region, factor, out);
        break;
    case PixelFormat::Rgb32:
        fillGrey<PixelFormat::Rgb32>(source, region, factor, out);
        break;
    case PixelFormat::Argb32:
        fillGrey<PixelFormat::Argb32>(source, region, factor, out);
        break;
    case PixelFormat::Argb32Premul:
        fillGrey<PixelFormat::Argb32Premul>(source, region, factor, out);
        break;
    }
    return out;
}

// Works on its own copy: a caller that moves its image in avoids duplicating the pixels, and one
// that does not keeps its original unchanged.
GreyImage inverted(GreyImage image)
{
    for (char &c : image.pixels)
        c = char(255 - uchar(c));
    return image;
}

QList<QrSymbol> readQrCodes(const GreyImage &image) { return qrModule().read(image); }

// With the default limits, a 4000 x 3000 picture starts at factor 2 with one tile of 2000 x 1500
// grey pixels, 6 million for both readings. Factor 1 would need six tiles of 2048 x 2048, about 50
// million for both, so it is left out.
QList<QrPass> qrPassesFor(QSize size, const QrScanLimits &limits)
{
    QList<QrPass> passes;
    if (size.isEmpty() || limits.tileSide < 64)
        return passes;
    const int longest = std::max(size.width(), size.height());
    // Division rounded up, so that one tile at this factor covers the longest side: 4000 / 2048
    // gives 2, and 2 * 2048 = 4096.
    const int coarsest = std::max(1, (longest + limits.tileSide - 1) / limits.tileSide);
    qint64 spent = 0;
    for (int factor = coarsest;; factor = std::max(1, factor / 2)) {
        // Tiles of tileSide in the pass's scale, overlapping, the last ones against the far edges.
        const int side = limits.tileSide * factor;
        // At least 1, so that the loop below still advances when the overlap is as large as the
        // tile.
        const int step = std::max(1, (limits.tileSide - limits.overlap) * factor);
        // For length 4000, side 2048 and step 1792 this gives 0, 1792, 1952: the last start is
        // pulled back to end on the edge, so it overlaps its neighbour by more than usual. A
        // length within one tile gives just 0.
        const auto starts = [&](int length) {
            QList<int> at{0};
            while (at.last() + side < length)
                at.append(std::min(at.last() + step, length - side));
            return at;
        };
        QList<QRect> tiles;
        qint64 cost = 0;
        for (int y : starts(size.height())) {
            for (int x : starts(size.width())) {
                const QRect tile = QRect(x, y, side, side).intersected(QRect(QPoint(0, 0), size));
                tiles.append(tile);
                cost += qint64(tile.width() / factor) * (tile.height() / factor);
            }
        }
        // The cost counts twice because each tile is read plain and inverted. If even the coarsest
        // pass exceeds the budget, the list stays empty.
        if (spent + 2 * cost > limits.pixelBudget)
            break;
        spent += 2 * cost;
        // The plain pass must come directly before its inverted twin: runPasses recognises the
        // pair by that position.
        passes.append({factor, tiles, false});
        passes.append({factor, tiles, true});
        if (factor == 1)
            break;
    }
    return passes;
}

QString QrScan::message() const
{
    switch (outcome) {
    case Outcome::Found:
        return {};
    case Outcome::NoPairingCode:
        return QString::fromUtf16(noPairingQrText);
    case Outcome::Unreadable:
        break;
    }
    return QString::fromUtf16(unreadableImageText);
}

// The first code of a line alone sets its height, so a slanted row cannot stretch the line
// downwards. With A at rows 10 to 50 on the right, B at 20 to 60 on the left and C at 100 to 140,
// B's middle, 40, falls within A, and the result is B, A, C.
QList<QrSymbol> inReadingOrder(QList<QrSymbol> symbols)
{
    // Lines from the top: a code joins the line of the first code above it whose height its
    // middle falls within; each line then reads left to right.
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const QrSymbol &a, const QrSymbol &b) { return a.box.top() < b.box.top(); });
    QList<QList<QrSymbol>> lines;
    for (const QrSymbol &s : symbols) {
        QList<QrSymbol> *line = nullptr;
        for (QList<QrSymbol> &l : lines) {
            const QRect &head = l.first().box;
            if (s.box.center().y() >= head.top() && s.box.center().y() <= head.bottom()) {
                line = &l;
                break;
            }
        }
        if (line)
            line->append(s);
        else
            lines.append({s});
    }
    QList<QrSymbol> out;
    for (QList<QrSymbol> &l : lines) {
        std::stable_sort(l.begin(), l.end(),
                         [](const QrSymbol &a, const QrSymbol &b) { return a.box.center().x() < b.box.center().x(); });
        out += l;
    }
    return out;
}

// Takes the order as given, so callers pass symbols already sorted by inReadingOrder.
std::optional<QString> firstPairingCode(const QList<QrSymbol> &symbols)
{
    for (const QrSymbol &s : symbols)
        if (looksLikePairCode(s.text))
            return s.text;
    return std::nullopt;
}

namespace {

// Runs the passes, calling `take` with each tile's codes (in the source's coordinates) until it
// says to stop. False when the reader failed.
bool runPasses(const PixelView &source, const QrScanLimits &limits, const QrReader &reader,
               const std::function<bool(const QList<QrSymbol> &)> &take)
{
    // A pass and its inverted twin share their tiles: each tile's grey copy is made once and
    // read as it is, then light for dark.
    const QList<QrPass> passes = qrPassesFor(QSize(source.width, source.height), limits);
    for (qsizetype i = 0; i < passes.size(); ++i) {
        const QrPass &pass = passes[i];
        // Inverted passes are handled together with the plain pass before them.
        if (pass.invert)
            continue;
        const bool twin = i + 1 < passes.size() && passes[i + 1].invert && passes[i + 1].factor == pass.factor;
        for (const QRect &tile : pass.tiles) {
            GreyImage grey = greyRegion(source, tile, pass.factor);
            for (bool invert : {false, true}) {
                if (invert && !twin)
                    break;
                if (invert)
                    grey = inverted(std::move(grey));
                QList<QrSymbol> found;
                // One failure ends the whole scan, whatever its type; no later tile is tried.
                try {
                    found = reader(grey);
                } catch (...) {
                    qWarning().noquote() << "qr: cannot read the picture:" << describeException(std::current_exception());
                    return false;
                }
                // The reader's box is in reduced pixels relative to the tile. With a tile at
                // (1000, 0) and factor 2, a 40 x 40 box at (100, 50) becomes 80 x 80 at (1200,
                // 100).
                for (QrSymbol &s : found)
                    s.box = QRect(tile.topLeft() + s.box.topLeft() * pass.factor, s.box.size() * pass.factor);
                // Reading order holds within one tile only: across tiles and passes, the first
                // tile that satisfies `take` wins.
                if (!found.isEmpty() && take(inReadingOrder(found)))
                    return true;
            }
        }
    }
    return true;
}

}  // namespace

QrScan scanForPairingCode(const PixelView &source, const QrScanLimits &limits, const QrReader &reader)
{
    // The default outcome is Unreadable, which is what a null view returns.
    QrScan scan;
    if (source.isNull())
        return scan;
    QList<QrSymbol> seen;
    const bool ok = runPasses(source, limits, reader, [&](const QList<QrSymbol> &found) {
        if (const std::optional<QString> code = firstPairingCode(found)) {
            scan.outcome = QrScan::Outcome::Found;
            scan.text = *code;
            return true;
        }
        // Reached only for tiles without a pairing code, so other codes beside the winning one are
        // not listed in `others`.
        seen += found;
        return false;
    });
    if (!ok)
        return QrScan{};
    if (!scan.found())
        scan.outcome = QrScan::Outcome::NoPairingCode;
    // The same code can turn up in several passes and in overlapping tiles, so texts are kept
    // once, in the order first seen.
    for (const QrSymbol &s : seen)
        if (!scan.others.contains(s.text))
            scan.others.append(s.text);
    return scan;
}

QString firstQrText(const PixelView &source, const QrScanLimits &limits, const QrReader &reader)
{
    QString text;
    if (source.isNull())
        return text;
    // The result is ignored on purpose: after a reader failure the text is simply still empty.
    runPasses(source, limits, reader, [&](const QList<QrSymbol> &found) {
        for (const QrSymbol &s : found) {
            if (s.text.isEmpty())
                continue;
            // A pairing code is preferred among this tile's codes only; a plain text here ends the
            // search before later tiles are read.
            text = firstPairingCode(found).value_or(s.text);
            return true;
        }
        return false;
    });
    return text;
}

namespace {

// Takes the future by value so that it lives in the coroutine's frame while suspended.
QCoro::Task<QrScan> awaitScan(QFuture<QrScan> future) { co_return co_await future; }

}  // namespace

QCoro::Task<QrScan> scanInBackground(std::function<QrScan()> work)
{
    // Not a coroutine itself: the work (and the picture it holds) is handed to the pool here,
    // and only the future is awaited.
    auto promise = std::make_shared<QPromise<QrScan>>();
    QFuture<QrScan> future = promise->future();
    promise->start();
    // QPromise can only be moved; sharing it through a pointer keeps this lambda copyable, as
    // std::function requires.
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        QrScan result;
        // An exception leaves the default, unreadable result, so the awaiting caller gets an
        // answer either way.
        try {
            result = work();
        } catch (...) {
            qWarning().noquote() << "qr: reading failed:" << describeException(std::current_exception());
        }
        // The result must be added before finish(), which completes the future; a later one would
        // be ignored.
        promise->addResult(std::move(result));
        promise->finish();
    });
    return awaitScan(std::move(future));
}
