/*
 * Sorts a caught exception by rethrowing it: an ApiException supplies status, kind and text, and
 * whatever else is thrown keeps the unreachable defaults.
 */
#include "base/failures.h"

#include "base/errors.h"

Failure classifyFailure(std::exception_ptr error)
{
    Failure f;
    f.text = QString::fromUtf16(shieldSilent);
    if (!error)
        return f;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        f.status = e.status();
        f.kind = e.status() == 401 ? FailureKind::Revoked : FailureKind::Message;
        // An empty message would leave nothing to show.
        if (!e.message().isEmpty())
            f.text = e.message();
    } catch (...) {
    }
    return f;
}

bool isRevocation(std::exception_ptr error) { return classifyFailure(error).kind == FailureKind::Revoked; }
