/*
 * Opens shared libraries at run time through the system loader and finds out where the application
 * library itself was loaded from. appLibraryDirectory asks the loader which module contains that
 * very function and reduces the answer to an absolute directory. Given such a directory,
 * openModule checks it and the file before passing the full path to open. Failures are recorded in
 * the returned RuntimeLibrary, not thrown, and resolve then gives null.
 */
#include "platform/library_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(Q_OS_WIN)

QString thisLibraryPath()
{
    HMODULE self = nullptr;
    // The lookup goes by an address inside this module, so it works whatever the library file is
    // called. The reference count is left unchanged, so no FreeLibrary is owed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&appLibraryDirectory), &self))
        return {};
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(self, buffer.data(), DWORD(buffer.size()));
    // A name too long for the buffer is cut short and reported as the full buffer size, so n equal
    // to 32768 is a failure just as 0 is.
    if (n == 0 || n >= buffer.size())
        return {};
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(n)));
}

#else

QString thisLibraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&appLibraryDirectory), &info) == 0 || !info.dli_fname)
        return {};
    return QFile::decodeName(info.dli_fname);
}

#endif

}  // namespace

QString appLibraryDirectory()
{
    const QString path = thisLibraryPath();
    // A name the loader took relative to the working directory of that moment cannot be
    // trusted now; nothing is ever looked up from the working directory.
    if (path.isEmpty() || QDir::isRelativePath(path))
        return {};
    return QFileInfo(path).absolutePath();
}

RuntimeLibrary RuntimeLibrary::openModule(const QString &directory, const QString &fileName)
{
    // With an empty directory this is the bare file name, kept only so that file() can report it;
    // the check below stops it from reaching the loader's search.
    const QString path = directory.isEmpty() ? fileName : QDir(directory).filePath(fileName);
    RuntimeLibrary out;
    out.m_file = path;
    if (directory.isEmpty() || QDir::isRelativePath(directory))
        out.m_error = QStringLiteral("the directory of the application library is unknown");
    else if (!QFileInfo(path).isFile())
        out.m_error = QStringLiteral("no such file");
    else
        out = open(path);
    return out;
}

#if defined(Q_OS_WIN)

RuntimeLibrary RuntimeLibrary::open(const QString &file)
{
    RuntimeLibrary out;
    out.m_file = file;
    const std::wstring native = QDir::toNativeSeparators(file).toStdWString();
    // By path, the altered search takes the library's own dependencies from its directory first.
    HMODULE module = QDir::isAbsolutePath(file) ? LoadLibraryExW(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                                : LoadLibraryW(native.c_str());
    if (!module)
        out.m_error = QStringLiteral("error %1").arg(GetLastError());
    out.m_handle = reinterpret_cast<void *>(module);
    return out;
}

void *RuntimeLibrary::resolve(const char *symbol) const
{
    if (!m_handle)
        return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(m_handle), symbol));
}

#else

RuntimeLibrary RuntimeLibrary::open(const QString &file)
{
    RuntimeLibrary out;
    out.m_file = file;
    // RTLD_NOW binds every symbol here, so a missing dependency fails now and not at some later
    // call. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded
    // afterwards.
    out.m_handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!out.m_handle) {
        // Reading dlerror also clears it, so the message is fetched once and kept.
        const char *why = ::dlerror();
        out.m_error = why ? QString::fromLocal8Bit(why) : QStringLiteral("not a loadable library");
    }
    return out;
}

void *RuntimeLibrary::resolve(const char *symbol) const { return m_handle ? ::dlsym(m_handle, symbol) : nullptr; }

#endif
