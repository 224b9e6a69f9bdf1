#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

// Reading a pairing code from a picture: a screenshot, an image file, the clipboard, a camera
// frame. The pixels come in as a plain view (the screens turn their images into one), are brought
// down to a bounded size in grey and handed to the QR reader of the QR module (qr_module.h) in a
// few passes, coarse to fine, until one finds a pairing code. A huge picture costs a bounded
// amount of work and memory: only grey copies of at most `tileSide` squared are ever made.

inline constexpr auto noPairingQrText = u"Aucun QR code de jumelage trouvé dans cette image.";
inline constexpr auto unreadableImageText = u"Image illisible.";

// How the pixels of a view are laid out.
enum class PixelFormat {
    Grey8,          // one byte a pixel
    Rgb32,          // 32-bit words 0xffRRGGBB in native order (the top byte is ignored)
    Argb32,         // 32-bit words 0xAARRGGBB, not premultiplied
    Argb32Premul,   // 32-bit words 0xAARRGGBB, premultiplied
};

// Pixels owned by someone else, rows `stride` bytes apart.
struct PixelView {
    const uchar *data = nullptr;
    int width = 0;
    int height = 0;
    qsizetype stride = 0;
    PixelFormat format = PixelFormat::Grey8;

    bool isNull() const { return !data || width <= 0 || height <= 0; }
};

// A grey picture of its own, one byte a pixel, rows packed.
struct GreyImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;

    bool isNull() const { return width <= 0 || height <= 0; }
    uchar at(int x, int y) const { return uchar(pixels[qsizetype(y) * width + x]); }
    PixelView view() const { return {reinterpret_cast<const uchar *>(pixels.constData()), width, height, width}; }
};

// The part `region` of `source` (clipped to it), in grey, brought down by the whole factor
// `factor` (each output pixel the mean of a factor x factor box). Transparent pixels count as
// white, as the picture shows over a light page. Allocates only the output.
GreyImage greyRegion(const PixelView &source, QRect region, int factor);
// Light for dark.
GreyImage inverted(GreyImage image);

// One code the reader found: its text and where it sits in the picture it was given.
struct QrSymbol {
    QString text;
    QRect box;
};

// Reads every QR code of a grey picture. Empty when there is none; throws AppError when the
// reader cannot be had (the module is missing).
using QrReader = std::function<QList<QrSymbol>(const GreyImage &)>;
// The QR module's reader.
QList<QrSymbol> readQrCodes(const GreyImage &image);

// What is tried on a picture, and how much of it.
struct QrScanLimits {
    int tileSide = 2048;        // the side of the largest grey square handed to the reader
    int overlap = 256;          // tiles of a finer pass overlap by this much (in their scale)
    qint64 pixelBudget = 40'000'000;  // grey pixels read at most, all passes together
};

// One pass: the picture brought down by `factor`, cut into `tiles` (in source coordinates),
// each read as it is and then, when `invert`, light for dark.
struct QrPass {
    int factor = 1;
    QList<QRect> tiles;
    bool invert = false;
};

// The passes for a picture of `size`, coarse to fine: the whole picture within one tile, then
// halving the factor down to the original resolution, each pass plain and then inverted; a
// pass that would take the total beyond the budget is left out, and so is every finer one.
QList<QrPass> qrPassesFor(QSize size, const QrScanLimits &limits = {});

// The outcome of a scan.
struct QrScan {
    enum class Outcome { Found, NoPairingCode, Unreadable };
    Outcome outcome = Outcome::Unreadable;
    QString text;           // the pairing code's text when found
    QStringList others;     // codes seen that are not pairing codes

    bool found() const { return outcome == Outcome::Found; }
    // The sentence to show when nothing was found; empty when found.
    QString message() const;
};

// Among codes in reading order, the first one that is a pairing code.
std::optional<QString> firstPairingCode(const QList<QrSymbol> &symbols);
// Orders codes as they read: top to bottom, and left to right along a line.
QList<QrSymbol> inReadingOrder(QList<QrSymbol> symbols);

// Scans `source` pass after pass until one finds a pairing code (the first one in reading
// order wins). A null view is unreadable; a reader that fails makes the picture unreadable.
QrScan scanForPairingCode(const PixelView &source, const QrScanLimits &limits = {},
                          const QrReader &reader = readQrCodes);
// The first QR text of any kind, for a camera frame (whose content the pairing flow checks):
// a pairing code first when the frame holds several. Empty when none.
QString firstQrText(const PixelView &source, const QrScanLimits &limits = {},
                    const QrReader &reader = readQrCodes);

// Runs `work` on a thread of the process's pool and resumes the caller on its own thread
// with the result. `work` must touch nothing of the caller's thread.
QCoro::Task<QrScan> scanInBackground(std::function<QrScan()> work);
