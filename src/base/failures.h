#pragma once

#include <QString>

#include <exception>

// What a failure from a shield means to the person looking at it. Every screen, card and
// session words failures through here.
enum class FailureKind {
    Revoked,      // the shield answered 401: this device was removed
    Message,      // the shield answered with a failure worth showing as it is
    Unreachable,  // no answer, a time-out, or an answer we could not read
};

struct Failure {
    FailureKind kind = FailureKind::Unreachable;
    int status = 0;  // the HTTP status when the shield answered, else 0
    QString text;    // one sentence ready to show
};

inline constexpr auto shieldSilent = u"Le bouclier ne répond pas.";

// A null error reads as an unreachable shield.
Failure classifyFailure(std::exception_ptr error);
bool isRevocation(std::exception_ptr error);
