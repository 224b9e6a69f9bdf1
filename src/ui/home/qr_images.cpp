#include "ui/home/qr_images.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

using namespace Qt::StringLiterals;

QString imageFileFilter() { return u"Images (*.png *.jpg *.jpeg *.webp *.bmp)"_s; }

bool isImageFileName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"png"_s || suffix == u"jpg"_s || suffix == u"jpeg"_s || suffix == u"webp"_s || suffix == u"bmp"_s;
}

PixelView pixelsOf(const QImage &image, QImage &keep)
{
    if (image.isNull())
        return {};
    PixelFormat format;
    const QImage *source = &image;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        format = PixelFormat::Grey8;
        break;
    case QImage::Format_RGB32:
        format = PixelFormat::Rgb32;
        break;
    case QImage::Format_ARGB32:
        format = PixelFormat::Argb32;
        break;
    case QImage::Format_ARGB32_Premultiplied:
        format = PixelFormat::Argb32Premul;
        break;
    default:
        // Palettes, 16-bit and 24-bit pixels, other byte orders: one copy the reader can take.
        keep = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
        source = &keep;
        format = image.hasAlphaChannel() ? PixelFormat::Argb32Premul : PixelFormat::Rgb32;
        break;
    }
    if (source->isNull())
        return {};
    return {source->constBits(), source->width(), source->height(), source->bytesPerLine(), format};
}

QrScan scanPicture(const QImage &image, const QrScanLimits &limits)
{
    QImage keep;
    return scanForPairingCode(pixelsOf(image, keep), limits);
}

// Screenshots of large screens pass Qt's default limit (128 MB in 6.4): a 7680 x 6400 picture
// takes 188 MiB in memory. Up to 80 million pixels at 32 bits are read; larger is unreadable.
constexpr int kPictureLimitMb = 320;

QrScan scanPictureFile(const QString &path, const QrScanLimits &limits)
{
    // The limit is the process's: raised once, never lowered under what someone else set.
    static const bool raised = [] {
        if (QImageReader::allocationLimit() < kPictureLimitMb)
            QImageReader::setAllocationLimit(kPictureLimitMb);
        return true;
    }();
    Q_UNUSED(raised);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image;
    if (!reader.read(&image)) {
        qInfo("qr: cannot read the picture %s: %s", qPrintable(path), qPrintable(reader.errorString()));
        return QrScan{};
    }
    return scanPicture(image, limits);
}

QCoro::Task<QrScan> readPicture(QImage image)
{
    return scanInBackground([image = std::move(image)] { return scanPicture(image); });
}

QCoro::Task<QrScan> readPictureFile(QString path)
{
    return scanInBackground([path = std::move(path)] { return scanPictureFile(path); });
}

namespace {

QString firstImageFile(const QMimeData *data)
{
    if (!data->hasUrls())
        return {};
    for (const QUrl &url : data->urls())
        if (url.isLocalFile() && isImageFileName(url.toLocalFile()))
            return url.toLocalFile();
    return {};
}

}  // namespace

bool offersPicture(const QMimeData *data)
{
    return data && (data->hasImage() || !firstImageFile(data).isEmpty());
}

std::optional<OfferedPicture> pictureIn(const QMimeData *data)
{
    if (!data)
        return std::nullopt;
    if (const QString file = firstImageFile(data); !file.isEmpty())
        return OfferedPicture(file);
    if (data->hasImage()) {
        // Decoded here, on this thread: the data belongs to the clipboard or the drag.
        const QImage image = qvariant_cast<QImage>(data->imageData());
        return OfferedPicture(image);
    }
    return std::nullopt;
}

QCoro::Task<QrScan> readOffered(OfferedPicture picture)
{
    if (const QString *file = std::get_if<QString>(&picture))
        return readPictureFile(*file);
    return readPicture(std::get<QImage>(std::move(picture)));
}
