#pragma once

#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <variant>

#include "qr/qr_decode.h"

class QMimeData;

// Pictures the home screen reads pairing codes from: an image in memory (the clipboard, image
// data dropped) or an image file (chosen, dropped, or the portal's capture). The reading runs on
// a worker thread; these functions resume on the caller's.

// The file types offered and accepted: PNG, JPEG, WebP and BMP.
QString imageFileFilter();
bool isImageFileName(const QString &path);

// What a picture's pixels look like to the reader, converting only formats it cannot take.
// `keep` holds the converted copy, if one was needed, for as long as the view is used.
PixelView pixelsOf(const QImage &image, QImage &keep);

// Reads now, on this thread.
QrScan scanPicture(const QImage &image, const QrScanLimits &limits = {});
// Reads the file (turned as its EXIF data says), refusing pictures past the reader's allocation
// limit as unreadable.
QrScan scanPictureFile(const QString &path, const QrScanLimits &limits = {});

// The same, on a worker thread.
QCoro::Task<QrScan> readPicture(QImage image);
QCoro::Task<QrScan> readPictureFile(QString path);

// A picture offered by the clipboard or a drop: image data, or the first local image file.
using OfferedPicture = std::variant<QImage, QString>;
std::optional<OfferedPicture> pictureIn(const QMimeData *data);
// Whether `data` carries something pictureIn() takes (checked while dragging, cheaply).
bool offersPicture(const QMimeData *data);
QCoro::Task<QrScan> readOffered(OfferedPicture picture);
