// The views over the shield's and the register's JSON answers, on arbitrary JSON text. Every
// accessor of every view reads the object; a value of the wrong type may only be a TypeError,
// and what the views derive from each other must agree.
#include "base/errors.h"
#include "incidents/incident_routes.h"
#include "net/transport.h"
#include "shield/shield_models.h"
#include "store/shield_store.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// Aborting, not throwing, lets a failed check end the run even inside a read() lambda, where a
// thrown TypeError would be swallowed.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Runs one accessor; a TypeError is a valid answer to a mistyped value, anything else escapes.
template <class F>
void read(F &&accessor)
{
    // The accessor's result is thrown away, so an expression passed here only forces its calls; a
    // disagreement ends the run only where check() is called. The first TypeError abandons the
    // rest of that lambda, which is why unrelated accessors get a read() of their own.
    try {
        (void)accessor();
    } catch (const TypeError &) {
    }
}

// A time read from the answer goes back to the server in the notices' form and must read back
// as the same instant.
void roundTrip(const std::optional<QDateTime> &at)
{
    if (!at)
        return;
    // Formatting comes before the year test, so isoUtc() also runs on instants too far out to be
    // read back.
    const QString iso = isoUtc(*at);
    const QDateTime utc = at->toUTC();
    // The year is taken in UTC because that is the form written out: 9999-12-31T23:30 at offset
    // -01:00 is already year 10000 in UTC and is left out of the comparison.
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return;
    const auto back = coerce::toTime(QJsonValue(iso));
    // Milliseconds since the epoch are compared, so a different offset or time zone in the
    // original does not matter. A text that cannot be read back gives an empty result and fails
    // too.
    check(back && back->toMSecsSinceEpoch() == at->toMSecsSinceEpoch());
}

template <class F>
void readTime(F &&accessor)
{
    try {
        roundTrip(accessor());
    } catch (const TypeError &) {
    }
}

void overview(const Overview &v)
{
    // The zero factors call the other accessors without adding their values, so large counts from
    // the input cannot overflow the signed sum.
    read([&] { return v.requests() + 0 * v.blocked() + 0 * v.challenged(); });
    read([&] { return v.throttled() == v.rateLimited() || v.bansActive() == v.money(); });
    read([&] { return v.actors(); });
    read([&] { return v.enforcing() == (v.mode() == QLatin1String("enforce")); });
    read([&] { return v.uptime() + v.version() + v.latest(); });
    read([&] { return v.network(); });
    read([&] { return v.updateAvailable(); });
}

void event(const ShieldEvent &e)
{
    readTime([&] { return e.time(); });
    read([&] { return e.kind() + e.action() + e.title() + e.rule() + e.severity(); });
    read([&] { return e.actor() + e.ip() + e.country() + e.path() + e.method(); });
    read([&] { return e.engagement() + e.detail(); });
    read([&] { return e.enforced(); });
    read([&] { return e.strong(); });
    read([&] { return eventTitle(e); });
}

void approval(const Approval &a)
{
    read([&] { return a.id() + a.status() + a.method() + a.path() + a.detail(); });
    read([&] { return a.user() + a.ip() + a.decidedBy(); });
    read([&] { return a.amount(); });
    read([&] { return a.resultStatus(); });
    readTime([&] { return a.created(); });
    readTime([&] { return a.expires(); });
    read([&] { return a.pending() == (a.status() == QLatin1String("pending")); });
}

void approvals(const Approvals &v)
{
    read([&] { return v.enabled(); });
    read([&] {
        const QList<Approval> items = v.items();
        for (const Approval &a : items)
            approval(a);
        // The pending ones are the items whose status is exactly "pending", in order.
        QList<Approval> want;
        // The expected list is built from items() by hand, independently of pending(): with the
        // first and third of three items pending, it holds those two in that order.
        for (const Approval &a : items) {
            try {
                if (a.pending())
                    want.append(a);
            } catch (const TypeError &) {
                return 0;  // pending() reports the same type error
            }
        }
        const QList<Approval> got = v.pending();
        // Sizes are compared first, so the loop below can index both lists with the same i.
        check(got.size() == want.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            check(got[i].json() == want[i].json());
        return 0;
    });
}

void issuer(const IssuerHealth &v)
{
    read([&] { return v.enabled() || v.enforcing(); });
    read([&] { return v.reason() + v.reasonKey(); });
    read([&] { return v.users() + 0 * v.checks() + 0 * v.failed(); });
    readTime([&] { return v.lastPush(); });
}

void geo(const GeoData &v)
{
    read([&] { return v.enabled(); });
    read([&] { return v.release(); });
    read([&] {
        for (const CountryCount &c : v.countries()) {
            // A mistyped country name is caught here and the loop goes on; a TypeError from the
            // counts below reaches the outer read() and skips the remaining countries.
            read([&] { return c.country(); });
            const qint64 signalCount = c.signalCount(), bans = c.bans();
            (void)c.actors();
            // Counts saturate instead of wrapping around.
            qint64 sum = 0;
            // Two 64-bit values overflow only when they have the same sign, so the sign of one
            // tells which limit applies: maximum plus 1 must give the maximum, minimum plus -1 the
            // minimum.
            if (__builtin_add_overflow(signalCount, bans, &sum))
                sum = signalCount > 0 ? std::numeric_limits<qint64>::max()
                                      : std::numeric_limits<qint64>::min();
            check(c.total() == sum);
        }
        return 0;
    });
}

void internalNet(const InternalNet &v)
{
    read([&] { return v.name() + v.onDeviation(); });
    read([&] { return v.cidrs(); });
    read([&] { return v.learning(); });
    readTime([&] { return v.learnUntil(); });
    read([&] { return v.requests(); });
    read([&] { return v.uaFamilies().size() + v.pathPrefixes().size(); });
}

// Both views wrap the same object, whichever of the two it resembles, so missing and mistyped
// members are exercised along with good ones.
void actorAndBan(const QJsonObject &o)
{
    const Actor a(o);
    read([&] { return a.actor() + a.country() + a.level() + a.kind(); });
    read([&] { return a.requests(); });
    readTime([&] { return a.lastSeen(); });
    read([&] { return a.banned() == !a.bannedFor().isEmpty(); });
    read([&] { return a.score(); });
    const Ban b(o);
    read([&] { return b.actor() + b.country() + b.reason(); });
    read([&] { return b.manual(); });
    readTime([&] { return b.until(); });
}

void incident(const CyberIncident &c)
{
    read([&] { return c.id() + c.title() + c.status() + c.nature() + c.openedBy(); });
    read([&] { return c.severity(); });
    read([&] { return severityLabel(c.severity()); });
    read([&] { return c.open(); });
    readTime([&] { return c.detectedAt(); });
    readTime([&] { return c.lastSeen(); });
    readTime([&] { return c.closedAt(); });
    read([&] { return c.events() + 0 * c.unblocked(); });
    read([&] { return c.rules(); });
    read([&] { return c.origin() + c.systems() + c.measures(); });
    read([&] { return c.engagement(); });
    read([&] { return c.offPerimeter(); });
    // Each filter has its own read(), so a TypeError under one does not keep the others from
    // running.
    for (const char *filter : {"mission", "real", "offp", ""})
        read([&] { return incidentKindMatches(c, QString::fromLatin1(filter)); });
    read([&] {
        for (const IncidentNote &n : c.notes()) {
            readTime([&] { return n.time(); });
            read([&] { return author(n.by()) + n.text(); });
        }
        return 0;
    });
    read([&] {
        const QList<IncidentNotice> notices = c.notices();
        for (const IncidentNotice &n : notices) {
            read([&] { return noticeStageLabel(n.stage()) + noticeStageLongLabel(n.stage()); });
            readTime([&] { return n.due(); });
            readTime([&] { return n.sentAt(); });
            read([&] { return n.sentBy(); });
            read([&] { return n.late(); });
        }
        // The next notice is the first unsent one.
        const auto next = c.nextNotice();
        // With notices sent, unsent, unsent, the second must be the one nextNotice() gave. A
        // TypeError from sent() ends the whole comparison through the outer read().
        for (const IncidentNotice &n : notices) {
            if (!n.sent()) {
                check(next && next->json() == n.json());
                return 0;
            }
        }
        // Reached only when the list is empty or every notice in it is sent, so there must be no
        // next one.
        check(!next);
        return 0;
    });
}

void incidentRegister(const IncidentRegister &r)
{
    read([&] { return r.enabled() || r.autoOpen(); });
    read([&] { return r.open() + 0 * r.late(); });
    read([&] { return r.integrity(); });
    read([&] { return r.intact(); });
    read([&] { return r.entries() + 0 * r.brokenAt(); });
    read([&] { return r.brokenReason(); });
    read([&] { return integrityText(r); });
    read([&] {
        // incident() catches the type errors of its own accessors, so one damaged incident does
        // not stop the loop from reaching the next.
        for (const CyberIncident &c : r.incidents())
            incident(c);
        return 0;
    });
}

// Alert preferences survive their own stored form.
void prefs(const QJsonObject &o)
{
    Prefs p;
    try {
        // Only this first reading may refuse the input. The second one, below, runs outside the
        // try, so a TypeError on text that Prefs wrote itself escapes and ends the run.
        p = Prefs::fromJson(o);
    } catch (const TypeError &) {
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(p.toJsonText());
    // A failed parse leaves a null document whose object() is simply empty; without this check it
    // would be read as if it were the stored form.
    check(doc.isObject());
    check(Prefs::fromJson(doc.object()) == p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto value = http::parseJson(text);
    // The views are built from an object, so text that does not parse, or whose root is an array
    // or a plain value, stops here.
    if (!value || !value->isObject())
        return 0;
    const QJsonObject o = value->toObject();
    // Every view gets the same root object, so a single input reaches them all and a key shared by
    // several is read under each one's rules.
    overview(Overview(o));
    event(ShieldEvent(o));
    approvals(Approvals(o));
    approval(Approval(o));
    issuer(IssuerHealth(o));
    geo(GeoData(o));
    internalNet(InternalNet(o));
    actorAndBan(o);
    incidentRegister(IncidentRegister(o));
    // Reading the root as an incident too reaches those accessors without the input having to nest
    // one inside a register.
    incident(CyberIncident(o));
    prefs(o);
    // These calls are not wrapped in read(), so even a TypeError ends the run: duration() must
    // cope with any string and counts() with a member value of any type.
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it->isString())
            (void)coerce::duration(it->toString());
        (void)coerce::counts(*it);
    }
    return 0;
}
