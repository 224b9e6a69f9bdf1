/*
 * Opens the QR reader's library with the platform's own loader and calls it through a C function
 * pointer. QrModule::load checks the path, resolves the symbol and stores either the pointer or
 * the error; read() then uses whichever is there, gathering codes through the collect callback.
 * qrModule() does this once for the process.
 */
#include "qr_module.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "network_module.h"
#include "qr_decode.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef DUNMAREL_QR_MODULE
#error "DUNMAREL_QR_MODULE names the module file (set by the build)"
#endif

namespace {

[[noreturn]] void fail(const QString &path, const QString &why)
{
    throw QrModuleError(QStringLiteral("cannot load the QR module %1: %2").arg(path, why));
}

// Throws when the library cannot be opened, but returns null when only the symbol is absent;
// load() tests for that. The handle is never closed, so the returned pointer stays valid.
void *openSymbol(const QString &path, const char *symbol)
{
#if defined(Q_OS_WIN)
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // With this flag and an absolute path, Windows looks for the module's own dependencies in the
    // module's directory.
    HMODULE module = LoadLibraryExW(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        fail(path, QStringLiteral("error %1").arg(GetLastError()));
    return reinterpret_cast<void *>(GetProcAddress(module, symbol));
#else
    // Never unloaded: the reader's static tables live as long as the process.
    void *module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        // dlerror() may return null, hence the fallback text.
        const char *why = dlerror();
        fail(path, why ? QString::fromLocal8Bit(why) : QStringLiteral("not a loadable library"));
    }
    return dlsym(module, symbol);
#endif
}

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
        // Checked before opening, because a bare file name would make the system loader search its
        // own directories.
        if (directory.isEmpty() || QDir::isRelativePath(directory))
            fail(out.m_path, QStringLiteral("the directory of the application library is unknown"));
        if (!QFileInfo(out.m_path).isFile())
            fail(out.m_path, QStringLiteral("no such file"));
        out.m_read = reinterpret_cast<ReadFn>(openSymbol(out.m_path, kQrReadSymbol));
        if (!out.m_read)
            fail(out.m_path, QStringLiteral("it has no %1 (a module of another build?)").arg(QLatin1String(kQrReadSymbol)));
    } catch (const QrModuleError &) {
        out.m_error = std::current_exception();
    }
    return out;
}

QList<QrSymbol> QrModule::read(const GreyImage &image) const
{
    // Without a function pointer there is always a stored exception, since load() sets one on each
    // of its failure paths.
    if (!m_read)
        std::rethrow_exception(m_error);
    QList<QrSymbol> found;
    if (image.isNull())
        return found;
    const int status = m_read(reinterpret_cast<const unsigned char *>(image.pixels.constData()), image.width,
                              image.height, image.width, collect, &found);
    if (status != 0)
        throw QrModuleError(QStringLiteral("the QR reader failed on a %1 x %2 picture").arg(image.width).arg(image.height));
    return found;
}

const QrModule &qrModule()
{
    // The first caller loads while others wait; a failure is logged once and then kept for the
    // run.
    static const QrModule module = [] {
        QrModule loaded = QrModule::load(NetworkModule::libraryDirectory());
        if (!loaded.loaded())
            qWarning("qr: %s", qPrintable(describeException(loaded.error())));
        return loaded;
    }();
    return module;
}
