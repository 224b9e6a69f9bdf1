#pragma once

#include <QList>
#include <QString>

#include <exception>

#include "base/errors.h"
#include "qr/module/qr_abi.h"

struct GreyImage;
struct QrSymbol;

// The QR reader (ZXing) is a module of its own, libapp-qr.so beside this library, loaded the
// first time a picture is read: a run that never reads one never maps the reader. The module
// speaks plain C (qr/qr_abi.h).

// The module is missing, not loadable, or lacks the entry point this build expects.
class QrModuleError : public AppError {
public:
    using AppError::AppError;
};

class QrModule {
public:
    static QString fileName();
    // Loads the module from `directory` (absolute; nothing is searched). Never throws: a
    // failure is kept for error() and thrown by every read().
    static QrModule load(const QString &directory);

    bool loaded() const { return m_read != nullptr; }
    const QString &path() const { return m_path; }
    std::exception_ptr error() const { return m_error; }
    // Every code of `image`; throws the load's error, or QrModuleError when the reader failed.
    QList<QrSymbol> read(const GreyImage &image) const;

private:
    using ReadFn = decltype(&dunmarel_qr_read_v1);
    QString m_path;
    ReadFn m_read = nullptr;
    std::exception_ptr m_error;
};

// The process's module, loaded beside this library by the first call and kept for the run.
// Safe from any thread.
const QrModule &qrModule();
