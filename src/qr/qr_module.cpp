/*
 * Binds the QR reader's C function at run time and turns its callbacks into a list of symbols.
 * QrModule::load keeps either the function pointer or the exception that explains its absence, and
 * read() calls the one or rethrows the other. qrModule() holds the instance shared by the process.
 */
#include "qr/qr_module.h"

#include <QDir>

#include "platform/library_loader.h"
#include "qr/qr_decode.h"

#ifndef DUNMAREL_QR_MODULE
#error "DUNMAREL_QR_MODULE names the module file (set by the build)"
#endif

namespace {

[[noreturn]] void fail(const QString &path, const QString &why)
{
    throw QrModuleError(QStringLiteral("cannot load the QR module %1: %2").arg(path, why));
}

// `context` is the list that read() passes in. The text comes with its length, so no terminator is
// relied on, and normalized() puts swapped corners in order.
void collect(void *context, const char *utf8, int size, int left, int top, int right, int bottom)
{
    auto *out = static_cast<QList<QrSymbol> *>(context);
    out->append({QString::fromUtf8(utf8, size), QRect(QPoint(left, top), QPoint(right, bottom)).normalized()});
}

}  // namespace

QString QrModule::fileName() { return QStringLiteral(DUNMAREL_QR_MODULE); }

QrModule QrModule::load(const QString &directory)
{
    QrModule out;
    out.m_path = directory.isEmpty() ? fileName() : QDir(directory).filePath(fileName());
    try {
        // Never unloaded: the reader's static tables live as long as the process.
        const RuntimeLibrary module = RuntimeLibrary::openModule(directory, fileName());
        if (!module.loaded())
            fail(out.m_path, module.error());
        out.m_read = reinterpret_cast<ReadFn>(module.resolve(kQrReadSymbol));
        if (!out.m_read)
            fail(out.m_path, QStringLiteral("it has no %1 (a module of another build?)").arg(QLatin1String(kQrReadSymbol)));
    } catch (const QrModuleError &) {
        out.m_error = std::current_exception();
    }
    return out;
}

QList<QrSymbol> QrModule::read(const GreyImage &image) const
{
    if (!m_read)
        std::rethrow_exception(m_error);
    QList<QrSymbol> found;
    if (image.isNull())
        return found;
    // Rows of a GreyImage are packed, so the width also serves as the stride.
    const int status = m_read(reinterpret_cast<const unsigned char *>(image.pixels.constData()), image.width,
                              image.height, image.width, collect, &found);
    if (status != 0)
        throw QrModuleError(QStringLiteral("the QR reader failed on a %1 x %2 picture").arg(image.width).arg(image.height));
    return found;
}

const QrModule &qrModule()
{
    // A local static is initialised once even when threads race here. A failed load is kept too:
    // it is logged once and not retried.
    static const QrModule module = [] {
        QrModule loaded = QrModule::load(appLibraryDirectory());
        if (!loaded.loaded())
            qWarning("qr: %s", qPrintable(describeException(loaded.error())));
        return loaded;
    }();
    return module;
}
