#include "platform/library_loader.h"

#include <QDir>
#include <QFile>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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
    out.m_handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!out.m_handle) {
        const char *why = ::dlerror();
        out.m_error = why ? QString::fromLocal8Bit(why) : QStringLiteral("not a loadable library");
    }
    return out;
}

void *RuntimeLibrary::resolve(const char *symbol) const { return m_handle ? ::dlsym(m_handle, symbol) : nullptr; }

#endif
