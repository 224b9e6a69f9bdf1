#include "shield_controls.h"

#include <cmath>
#include <limits>

#include "api.h"
#include "errors.h"
#include "lang.h"

namespace {

// The outcome of one softened request: the value (or nothing), or the 401 that revoked us.
template <class T>
struct Soft {
    T value{};
    std::exception_ptr revoked;
};

// An exception_ptr does not show its type, so the error is thrown again and sorted by the
// handlers. `e` must not be null; soften meets this by taking it inside a catch block.
bool isRevocation(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const ApiException &api) {
        return api.status() == 401;
    } catch (...) {
        return false;
    }
}

// Never throws: any failure gives the empty value, a 401 is handed back to be rethrown once
// every request has finished.
template <class T>
QCoro::Task<Soft<T>> soften(QCoro::Task<T> task)
{
    Soft<T> out;
    try {
        // When the wait throws, the assignment does not happen and value stays value-initialised.
        out.value = co_await task;
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        // Other errors are dropped here, so the caller cannot tell a failed part from an empty
        // one.
        if (isRevocation(e))
            out.revoked = e;
    }
    co_return out;
}

}  // namespace

bool ShieldControls::any() const
{
    // An optional part counts only when it is both present and enabled; a single internal network
    // is enough by itself.
    return (approvals && approvals->enabled()) || (issuer && issuer->enabled())
        || !internalNets.isEmpty() || (incidents && incidents->enabled());
}

QCoro::Task<ShieldControls> ShieldControls::load(ShieldApi &api)
{
    // Tasks start when made: all four requests are on their way before the first wait.
    auto approvals = soften(api.approvals());
    auto issuer = soften(api.issuer());
    auto internal = soften(api.internal());
    auto incidents = soften(api.incidents());

    // The waits are in sequence but the requests overlap, so the total is about the slowest one.
    // Nothing is thrown between them: a revocation is raised only when no request is left running.
    auto a = co_await approvals;
    auto i = co_await issuer;
    auto n = co_await internal;
    auto r = co_await incidents;

    // With several 401s the first in this order is thrown and the others are dropped.
    for (const std::exception_ptr &e : {a.revoked, i.revoked, n.revoked, r.revoked}) {
        if (e)
            std::rethrow_exception(e);
    }
    ShieldControls out;
    out.approvals = std::move(a.value);
    out.issuer = std::move(i.value);
    out.internalNets = std::move(n.value);
    out.incidents = std::move(r.value);
    co_return out;
}

QString two(qint64 n)
{
    // Pads but never cuts: 123 stays "123", and -5 is already two characters wide.
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

QString hm(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return {};
    const QTime t = time->toLocalTime().time();
    return two(t.hour()) + QLatin1Char(':') + two(t.minute());
}

QString dayHm(const std::optional<QDateTime> &time)
{
    // An absent time and an invalid one are treated alike.
    if (!time || !time->isValid())
        return {};
    const QDate d = time->toLocalTime().date();
    return two(d.day()) + QLatin1Char('/') + two(d.month()) + QLatin1Char(' ') + hm(time);
}

QString money(double amount)
{
    // NaN and infinities show as zero. NaN would also fail both range tests below and reach the
    // integer cast, which is undefined for it.
    if (!std::isfinite(amount))
        return fmt(0);
    const double r = std::round(amount);  // halves away from zero
    // The largest qint64 has no exact double and rounds up to 2^63, one more than fits. That is
    // why the test is >= and not >: a double below top converts without overflow, and -top is
    // exactly the smallest qint64.
    constexpr double top = double(std::numeric_limits<qint64>::max());
    if (r >= top)
        return fmt(std::numeric_limits<qint64>::max());
    if (r <= -top)
        return fmt(std::numeric_limits<qint64>::min());
    return fmt(qint64(r));
}
