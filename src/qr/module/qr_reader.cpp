// The QR module: ZXing behind one C entry point (qr_abi.h). Nothing may leave it as an
// exception, and it keeps nothing between calls.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <string>

#include "qr_abi.h"

// ZXing 2 (the Windows SDK's) names the reading options ReaderOptions; DecodeHints is 1.4's name.
#if __has_include(<ZXing/ReaderOptions.h>)
using ReadOptions = ZXing::ReaderOptions;
#else
using ReadOptions = ZXing::DecodeHints;
#endif

#if defined(_WIN32)
#define QR_MODULE_EXPORT __declspec(dllexport)
#else
#define QR_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QR_MODULE_EXPORT int dunmarel_qr_read_v1(
    const unsigned char *grey, int width, int height, int stride, QrFoundFn found, void *context)
{
    if (!grey || width <= 0 || height <= 0 || stride < width || !found)
        return 1;
    try {
        ReadOptions hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        hints.setTryHarder(true);
        // Codes are square: turning the picture finds nothing more. Smaller copies help blurred
        // and large codes.
        hints.setTryRotate(false);
        hints.setTryDownscale(true);
        const ZXing::Results results =
            ZXing::ReadBarcodes(ZXing::ImageView(grey, width, height, ZXing::ImageFormat::Lum, stride), hints);
        for (const ZXing::Result &r : results) {
            if (!r.isValid())
                continue;
            const std::string text = r.text();
            const ZXing::Position &p = r.position();
            int left = width, top = height, right = 0, bottom = 0;
            for (int i = 0; i < 4; ++i) {
                left = std::min(left, p[i].x);
                top = std::min(top, p[i].y);
                right = std::max(right, p[i].x);
                bottom = std::max(bottom, p[i].y);
            }
            found(context, text.data(), int(text.size()), left, top, right, bottom);
        }
        return 0;
    } catch (...) {
        return 2;
    }
}
