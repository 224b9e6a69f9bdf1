#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A request the server answered with a failure: its status and a message fit to show unchanged.
class ApiException : public std::exception {
public:
    ApiException(int status, QString message);
    int status() const noexcept { return m_status; }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_status;
    QString m_message;
    QByteArray m_what;
};

// Base of every failure that is not an answer from the server. Carries a plain message for logs
// and tests; screens word these failures themselves.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The network failed, or the connection was closed under us.
class NetworkError : public AppError {
public:
    using AppError::AppError;
};

// A request that would carry the bearer token to an address that is not HTTPS: refused before
// anything is sent. Its message is French and fit to show.
class InsecureAddressError : public NetworkError {
public:
    InsecureAddressError();
};

// A time limit ran out (response head, whole response, idle stream).
class TimeoutError : public AppError {
public:
    using AppError::AppError;
};

// Text that does not have the expected format: bad JSON, bad UTF-8, bad Base64, bad pairing code.
class FormatError : public AppError {
public:
    using AppError::AppError;
};

// A JSON value present with the wrong type.
class TypeError : public AppError {
public:
    using AppError::AppError;
};

// A platform service (secure store, notifications, device authentication) failed.
class PlatformError : public AppError {
public:
    using AppError::AppError;
};

// A cryptographic primitive refused its input (bad key, tag that does not verify).
class CryptoError : public AppError {
public:
    using AppError::AppError;
};

// The message of any exception, for log lines.
QString describeException(std::exception_ptr e);
