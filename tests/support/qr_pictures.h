#pragma once

// QR codes made in the test with ZXing's own writer, painted into grey pictures. The tests that
// include this link ZXing themselves; the program reaches it only through its module.

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QString>

#include <string>

#include "qr/qr_decode.h"

namespace qrpics {

// The modules of a code for `text`, without quiet zone.
inline ZXing::BitMatrix modules(const QString &text)
{
    return ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text.toStdString(), 0, 0);
}

inline GreyImage canvas(int width, int height, uchar fill = 255)
{
    GreyImage g;
    g.width = width;
    g.height = height;
    g.pixels = QByteArray(qsizetype(width) * height, char(fill));
    return g;
}

// Paints the code of `text` with its top-left module at (x, y), `module` pixels a module, its
// quiet zone of four modules in `light`.
inline void paint(GreyImage &into, const QString &text, int x, int y, int module, uchar dark = 0, uchar light = 255)
{
    const ZXing::BitMatrix m = modules(text);
    for (int py = -4 * module; py < (m.height() + 4) * module; ++py) {
        for (int px = -4 * module; px < (m.width() + 4) * module; ++px) {
            const int X = x + px, Y = y + py;
            if (X < 0 || Y < 0 || X >= into.width || Y >= into.height)
                continue;
            const int mx = px / module, my = py / module;
            const bool on = px >= 0 && py >= 0 && mx < m.width() && my < m.height() && m.get(mx, my);
            into.pixels[qsizetype(Y) * into.width + X] = char(on ? dark : light);
        }
    }
}

// The side in pixels of the code of `text` with its quiet zone.
inline int side(const QString &text, int module) { return (modules(text).width() + 8) * module; }

// A page of a desktop: a pale background with dark blocks and lines of "text" over it, so the
// reader meets edges and finder-like corners that are no code.
inline GreyImage desktop(int width, int height)
{
    GreyImage g = canvas(width, height, 236);
    quint32 seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int y = 24; y + 14 < height; y += 22) {
        int x = 16 + int(next() % 40);
        while (x < width - 40) {
            const int w = 8 + int(next() % 70);
            for (int dy = 0; dy < 10; ++dy)
                for (int dx = 0; dx < w && x + dx < width; ++dx)
                    g.pixels[qsizetype(y + dy) * width + x + dx] = char(40 + next() % 60);
            x += w + 6 + int(next() % 10);
        }
    }
    return g;
}

inline QString pairingCode(const QString &base = QStringLiteral("https://shield.example.test"))
{
    return QStringLiteral("{\"v\":1,\"u\":\"%1\",\"c\":\"0123456789abcdefghijklmnopqrstuv\",\"n\":\"Boutique\"}").arg(base);
}

}  // namespace qrpics
