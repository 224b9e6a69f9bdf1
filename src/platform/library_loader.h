#pragma once

#include <QString>

// A shared library opened when something first needs it rather than with the program, and never
// closed: its code, and whatever it registered with the process (exit routines, objects), live
// as long as the process does. The crypto library and the network module are opened this way.
class RuntimeLibrary {
public:
    // `file` is either an absolute path, or a file name the system's loader searches for as it
    // would for a linked library (on Windows, ".dll" may be left out). Never throws: a library
    // that cannot be opened is not loaded() and says why in error().
    static RuntimeLibrary open(const QString &file);
    // One of our modules: `fileName` in `directory` (absolute; nothing is searched), which must
    // exist. The error then says which of these failed.
    static RuntimeLibrary openModule(const QString &directory, const QString &fileName);

    bool loaded() const { return m_handle != nullptr; }
    const QString &file() const { return m_file; }
    const QString &error() const { return m_error; }
    // The address of `symbol`, or null when the library lacks it (or is not loaded).
    void *resolve(const char *symbol) const;

private:
    void *m_handle = nullptr;
    QString m_file;
    QString m_error;
};

// The directory the application library was loaded from (absolute), where its modules sit; empty
// when that cannot be told.
QString appLibraryDirectory();
