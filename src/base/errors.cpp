/*
 * Builds the exception texts and turns a caught exception of any type into one line for logs.
 */
#include "base/errors.h"

// m_what converts the member, as the parameter has already been moved from; this relies on
// m_message being declared first.
ApiException::ApiException(int status, QString message)
    : m_status(status), m_message(std::move(message)), m_what(m_message.toUtf8())
{
}

AppError::AppError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

InsecureAddressError::InsecureAddressError()
    : NetworkError(QString::fromUtf8(u8"Adresse sans HTTPS : rien n’a été envoyé."))
{
}

QString describeException(std::exception_ptr e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const ApiException &ex) {
        return QStringLiteral("%1 %2").arg(ex.status()).arg(ex.message());
    } catch (const AppError &ex) {
        return ex.message();
    } catch (const std::exception &ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    // Reached only for a null pointer.
    return {};
}
