#pragma once

// What crosses between the program's library and the QR module: plain C only, so nothing of Qt
// or of the reader's C++ types does.

extern "C" {
// Called by the module for each code found: its text in UTF-8 and its bounding box.
typedef void (*QrFoundFn)(void *context, const char *utf8, int size, int left, int top, int right, int bottom);
// Reads every QR code of a grey picture (one byte a pixel, rows `stride` bytes apart), calling
// `found` for each. 0 when the picture was read (whatever it held), non-zero when the reader
// failed. The version in the name refuses a module of another build.
int dunmarel_qr_read_v1(const unsigned char *grey, int width, int height, int stride, QrFoundFn found,
                        void *context);
}

inline constexpr char kQrReadSymbol[] = "dunmarel_qr_read_v1";
