/*
 * Fetches the optional parts of a shield at the same time and words them as short French texts.
 * load() passes each request through soften(), which absorbs failures but hands back a 401, then
 * either fills a ShieldControls or rethrows that 401. The text functions keep no state: each works
 * from the model or value it is given. The issuer texts also take `now`, so the reason and the
 * last connection in one subtitle are measured from the same moment.
 */
#include "shield/shield_controls.h"

#include <QDebug>

#include <cmath>
#include <limits>

#include "base/errors.h"
#include "base/lang.h"
#include "shield/shield_api.h"

using namespace Qt::StringLiterals;

namespace {

// The outcome of one softened request: the value (or nothing), or the 401 that revoked us.
template <class T>
struct Soft {
    T value{};
    // Null unless the request ended in a 401; `value` then keeps its default.
    std::exception_ptr revoked;
};

bool isRevocation(std::exception_ptr e)
{
    try {
        // An exception_ptr does not reveal its type, so the exception is rethrown here to be
        // sorted by the catch clauses.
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
        out.value = co_await task;
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        if (isRevocation(e))
            out.revoked = e;
    }
    co_return out;
}

}  // namespace

bool ShieldControls::any() const
{
    // An optional part must be present and also report itself enabled; for the networks, one entry
    // is enough.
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

    auto a = co_await approvals;
    auto i = co_await issuer;
    auto n = co_await internal;
    auto r = co_await incidents;

    // Checked after the last wait, so no request still using `api` is running when this throws. If
    // several were revoked, the first in this order is rethrown.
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
    // Pads without cutting: 100 stays "100".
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
    if (!time || !time->isValid())
        return {};
    const QDate d = time->toLocalTime().date();
    return two(d.day()) + QLatin1Char('/') + two(d.month()) + QLatin1Char(' ') + hm(time);
}

QString money(double amount)
{
    // NaN and the infinities have no integer form and are shown as zero.
    if (!std::isfinite(amount))
        return fmt(0);
    const double r = std::round(amount);  // halves away from zero
    // 2^63-1 has no exact double and becomes 2^63 here. The test below must therefore be >=, since
    // casting 2^63 itself to qint64 is undefined.
    constexpr double top = double(std::numeric_limits<qint64>::max());
    if (r >= top)
        return fmt(std::numeric_limits<qint64>::max());
    if (r <= -top)
        return fmt(std::numeric_limits<qint64>::min());
    return fmt(qint64(r));
}

QString internalNetState(const InternalNet &net)
{
    if (net.learning())
        return u"Apprentissage jusqu’au "_s + dayHm(net.learnUntil());
    const QString deviation = net.onDeviation();
    // Also the wording for an empty or unknown deviation value.
    QString what = u"tout écart déclenche une alerte"_s;
    if (deviation == u"block"_s)
        what = u"tout écart est bloqué"_s;
    else if (deviation == u"challenge"_s)
        what = u"tout écart reçoit un défi"_s;
    return u"Profil actif · "_s + what;
}

QString internalNetCounts(const QString &label, const QList<CountEntry> &entries)
{
    QStringList parts;
    // mid() stops at the end of a shorter list; the entries keep the order they came in.
    for (const CountEntry &e : entries.mid(0, 4))
        parts << e.text + u" ("_s + fmt(e.count) + u')';
    return label + u" : "_s + (parts.isEmpty() ? u"—"_s : parts.join(u", "_s));
}

QString issuerReason(const IssuerHealth &h, const QDateTime &now)
{
    const QString key = h.reasonKey();
    if (key == u"waiting"_s)
        return u"Aucune connexion reçue de l’application pour l’instant : les jetons forgés sont seulement notés."_s;
    if (key == u"silent"_s) {
        QString since = ago(h.lastPush(), now);
        // Drops the 7 characters of "il y a ", because "depuis" already introduces the delay: "il
        // y a 5 min" becomes "5 min".
        if (since.startsWith(u"il y a "_s))
            since = since.mid(7);
        return u"L’application n’envoie plus ses connexions depuis "_s + since
               + u" : les jetons forgés sont seulement notés."_s;
    }
    if (key == u"ratio"_s)
        return fmt(h.failed()) + u" jetons inconnus sur "_s + fmt(h.checks())
               + u" en 10 min : vérifiez le hook et l’heure des serveurs. En attendant, rien n’est bloqué."_s;
    // Other keys, or none, fall back to the reason text carried by the data itself.
    return h.reason();
}

QString issuerTitle(const IssuerHealth &h)
{
    return h.enforcing() ? u"Jetons forgés bloqués"_s : u"Jetons forgés : enregistrement seul"_s;
}

QString issuerSubtitle(const IssuerHealth &h, const QDateTime &now)
{
    QStringList parts;
    if (!h.enforcing()) {
        const QString reason = issuerReason(h, now);
        // An empty reason is left out, otherwise the line would begin with a bare separator.
        if (!reason.isEmpty())
            parts << reason;
    }
    parts << fmt(h.users()) + u" utilisateurs connus"_s;
    const auto last = h.lastPush();
    parts << (last ? u"dernière connexion reçue "_s + ago(last, now) : u"aucune connexion reçue"_s);
    parts << fmt(h.failed()) + u" inconnus sur "_s + fmt(h.checks()) + u" contrôlés en 10 min"_s;
    return parts.join(u" · "_s);
}
