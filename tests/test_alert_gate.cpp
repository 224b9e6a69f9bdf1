/*
 * Checks which alerts reach the user and what becomes of the others: repeated, folded into a
 * summary, held back by quiet hours, or not made at all. AlertGate is driven directly for its
 * rules on repeats and rate; ShieldAlerts, CloudAlerts and OutageWatch are fed events, polls,
 * notices and answers as the application would. Times are passed in as offsets from t0, so no test
 * waits. The helpers build the JSON inputs and shorten the results to strings. The first poll of a
 * ShieldAlerts only primes it, so tests that look at what a later poll gives make one beforehand.
 */
#include "alerts/alert_gate.h"
#include "alerts/alert_wording.h"
#include "json_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

using fixtures::utc;

// Noon UTC; quietHours() needs it to lie between 11:00 and 13:00.
const QDateTime t0 = utc(2026, 3, 14, 12, 0);

// Approvals have no switch here: filteredLevelsGiveNothing() gets one through with a plain Prefs.
Prefs allOn()
{
    Prefs p;
    p.throttle = p.challenge = p.block = p.ban = p.money = true;
    return p;
}

// The action becomes the level of the alert, so a "block" shows up as "alert:block" in kinds().
ShieldEvent decision(const QString &action, const QString &ip, const QString &country = u"FR"_s)
{
    return ShieldEvent(QJsonObject{{u"kind"_s, u"decision"_s}, {u"action"_s, action}, {u"ip"_s, ip},
                                   {u"country"_s, country}, {u"enforced"_s, true}});
}

// The approval's short id is read out of `detail`, so callers write it there as "(request
// 9f3c2a1b)".
ShieldEvent approvalEvent(const QString &detail)
{
    return ShieldEvent(QJsonObject{{u"kind"_s, u"signal"_s}, {u"rule"_s, u"ADMIN-MONEY-APPROVAL"_s},
                                   {u"severity"_s, u"critical"_s}, {u"ip"_s, u"198.51.100.7"_s}, {u"detail"_s, detail}});
}

Approvals approvals(std::initializer_list<const char *> ids)
{
    QJsonArray items;
    for (const char *id : ids)
        items.append(QJsonObject{{u"id"_s, QString::fromLatin1(id)}, {u"status"_s, u"pending"_s},
                                 {u"detail"_s, u"Virement 1 200 €"_s}, {u"ip"_s, u"198.51.100.7"_s}});
    return Approvals(QJsonObject{{u"enabled"_s, true}, {u"items"_s, items}});
}

// Takes pairs of id and status. The title, the 42 events and the severity are the same for each
// incident, and primingAndNewIncidents() compares against them.
IncidentRegister reg(std::initializer_list<std::pair<const char *, const char *>> incidents)
{
    QJsonArray items;
    for (const auto &[id, status] : incidents)
        items.append(QJsonObject{{u"id"_s, QString::fromLatin1(id)}, {u"status"_s, QString::fromLatin1(status)},
                                 {u"title"_s, u"Bourrage d’identifiants"_s}, {u"events"_s, 42}, {u"severity"_s, u"major"_s}});
    return IncidentRegister(QJsonObject{{u"enabled"_s, true}, {u"incidents"_s, items}});
}

// The alerts the gate let through.
QList<Alert> delivered(const QList<GatedAlert> &seen)
{
    QList<Alert> out;
    for (const GatedAlert &g : seen)
        if (g.outcome == AlertOutcome::Delivered)
            out << g.alert;
    return out;
}

// "kind:level" of the delivered alerts only, separated by spaces. A held-back alert leaves no
// trace here; fates() shows those.
QString kinds(const QList<GatedAlert> &seen)
{
    QStringList out;
    for (const Alert &a : delivered(seen))
        out << a.kind + u':' + a.level;
    return out.join(u' ');
}

// Everything the gate saw, with what it made of it: "outcome:kind".
QString fates(const QList<GatedAlert> &seen)
{
    QStringList out;
    for (const GatedAlert &g : seen)
        out << outcomeName(g.outcome) + u':' + g.alert.kind;
    return out.join(u' ');
}

// "none" means that no alert was made, which is not the same as one made and then held back.
QString fate(const std::optional<GatedAlert> &seen) { return seen ? outcomeName(seen->outcome) : u"none"_s; }

// A bare alert with the two fields that the summary tallies, for tests that call room() directly.
Alert levelled(const QString &level, const QString &country = {})
{
    Alert a;
    a.level = level;
    a.country = country;
    return a;
}

const QString shopId = u"https://shop.example#d1"_s;

}  // namespace

// Each test makes its own gates and watches, so no state passes from one to the next and each can
// be run alone.
class TestAlertGate : public QObject {
    Q_OBJECT

private slots:
    void freshRanks_data();
    void freshRanks();
    void capFoldsTheExcessIntoOneSummary();
    void summaryKeepsFirstCountedOrderOnTies();
    void rateWindowSlides();
    void approvalSeenOnStreamThenPolledAlertsOnce();
    void quietHours();
    void primingAndNewIncidents();
    void unreadableFirstPollStillPrimes();
    void filteredLevelsGiveNothing();
    void cloudNoticesOncePerSubject();
    void outageAlertsOncePerOutage();
};

// Inside the window a second alert on the same key passes only if its level ranks higher. The
// window is 600 seconds with its end excluded: a repeat at 599 is held back, one at 600 passes.
void TestAlertGate::freshRanks_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<bool>("passes");
    QTest::newRow("throttle then block") << u"throttle"_s << u"block"_s << 30 << true;
    QTest::newRow("block then throttle") << u"block"_s << u"throttle"_s << 30 << false;
    QTest::newRow("same level repeat") << u"block"_s << u"block"_s << 599 << false;
    QTest::newRow("same level after the window") << u"block"_s << u"block"_s << 600 << true;
    // A level the ranking does not know still passes the first time and is held back when it
    // repeats.
    QTest::newRow("unknown level repeat") << u"weird"_s << u"weird"_s << 1 << false;
    QTest::newRow("approval over ban") << u"ban"_s << u"approval"_s << 1 << true;
}

void TestAlertGate::freshRanks()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, secondsLater);
    QFETCH(bool, passes);
    AlertGate gate;
    // These calls are not only checks: fresh() records the level and time that the last comparison
    // is measured against.
    QVERIFY(gate.fresh(u"ip:203.0.113.9"_s, first, t0));
    QVERIFY(gate.fresh(u"ip:203.0.113.10"_s, first, t0));  // another key is unaffected
    QCOMPARE(gate.fresh(u"ip:203.0.113.9"_s, second, t0.addSecs(secondsLater)), passes);
}

// Five alerts pass within a minute. The sixth is folded, and the next poll reports it in a
// summary.
void TestAlertGate::capFoldsTheExcessIntoOneSummary()
{
    ShieldAlerts alerts(u"Boutique"_s, shopId);
    QVERIFY(alerts.poll(std::nullopt, t0, allOn(), std::nullopt).isEmpty());  // primes
    QStringList outcomes;
    // Six different addresses, so none is a repeat and only the cap can stop one. The last alone
    // comes from CN, which shows below that the summary counts folded alerts and not delivered
    // ones.
    for (int i = 0; i < 6; ++i) {
        const QList<GatedAlert> seen = alerts.event(
            decision(u"block"_s, u"203.0.113.%1"_s.arg(i), i == 5 ? u"CN"_s : u"FR"_s), allOn(), t0.addSecs(i));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().alert.address, u"203.0.113.%1"_s.arg(i));
        QCOMPARE(seen.first().alert.pairingId, shopId);
        outcomes << outcomeName(seen.first().outcome);
    }
    QCOMPARE(outcomes, (QStringList{u"delivered"_s, u"delivered"_s, u"delivered"_s, u"delivered"_s, u"delivered"_s,
                                    u"folded"_s}));
    QCOMPARE(alerts.gate().folded(), 1);

    // The summary comes with the next poll, not with the event that was folded.
    const QList<Alert> next = delivered(alerts.poll(std::nullopt, t0.addSecs(60), allOn(), std::nullopt));
    QCOMPARE(next.size(), 1);
    const Alert summary = next.first();
    QCOMPARE(summary.kind, u"summary"_s);
    QCOMPARE(summary.install, u"Boutique"_s);
    QCOMPARE(summary.pairingId, shopId);
    // One, for the sixth event; the five delivered ones are not counted again.
    QCOMPARE(summary.count, std::optional<double>(1));
    QCOMPARE(summary.levels, (QList<AlertTally>{{u"block"_s, 1}}));
    QCOMPARE(summary.countries, (QList<AlertTally>{{u"CN"_s, 1}}));
    // On the wire the counts are pairs, which keep their order.
    QCOMPARE(summary.toMessage().value("levels"_L1).toArray(), (QJsonArray{QJsonArray{u"block"_s, 1}}));
    QCOMPARE(summary.toMessage().value("countries"_L1).toArray(), (QJsonArray{QJsonArray{u"CN"_s, 1}}));
    QCOMPARE(summary.text.title, u"1 autres alertes en 1 min · Boutique"_s);
    // The wire form must carry enough to rebuild the same words, so a count lost in toMessage()
    // would show up here.
    QCOMPARE(describe(summary.toMessage()), summary.text);
    // Counters start again after a flush.
    QVERIFY(alerts.poll(std::nullopt, t0.addSecs(120), allOn(), std::nullopt).isEmpty());
}

void TestAlertGate::summaryKeepsFirstCountedOrderOnTies()
{
    // Challenge and block both held back once, challenge first: ties keep that order, where
    // a JSON object would have put "block" first.
    AlertGate gate;
    // Five bans at the same instant use up the cap, so the three alerts that follow are folded
    // whatever their level.
    for (int i = 0; i < 5; ++i)
        QVERIFY(gate.room(levelled(u"ban"_s), t0));
    QVERIFY(!gate.room(levelled(u"challenge"_s, u"RU"_s), t0));
    QVERIFY(!gate.room(levelled(u"block"_s, u"BR"_s), t0));
    // Without a level or country it still counts: it makes the total 3 and has its own tally, last
    // in the body.
    QVERIFY(!gate.room(levelled({}), t0));
    const auto summary = gate.flush(t0, u"Boutique"_s, false);
    QVERIFY(summary);
    const AlertText text = summary->text;
    // Describing the finished alert again must not change its text.
    QCOMPARE(describe(*summary), text);
    QCOMPARE(text.title, u"3 autres alertes en 1 min · Boutique"_s);
    QVERIFY2(text.body.startsWith(u"1 mises au défi, 1 bloquées, 1 "_s), qPrintable(text.body));
    QVERIFY2(text.body.contains(u"surtout"_s) && text.body.contains(u"Russie"_s), qPrintable(text.body));
}

// The limit looks back over the last 60 seconds; it is not a counter cleared once a minute.
void TestAlertGate::rateWindowSlides()
{
    AlertGate gate;
    const Alert m = levelled(u"block"_s);
    // Passes at 0, 10, 20, 30 and 40 seconds.
    for (int i = 0; i < 5; ++i)
        QVERIFY(gate.room(m, t0.addSecs(i * 10)));
    // All five are still inside the window at 59 s. This refusal takes no place itself; if it did,
    // the call at 60 s would be refused too.
    QVERIFY(!gate.room(m, t0.addSecs(59)));
    // The first pass (at t0) leaves the window exactly 60 s later.
    QVERIFY(gate.room(m, t0.addSecs(60)));
    // The window now holds 10, 20, 30, 40 and 60, so it is full again until the pass at 10 s
    // leaves it.
    QVERIFY(!gate.room(m, t0.addSecs(61)));
}

// The stream gives an approval's short id and the pending list its full one. Both come down to the
// first eight characters, so the two sources announce an approval once between them.
void TestAlertGate::approvalSeenOnStreamThenPolledAlertsOnce()
{
    ShieldAlerts alerts(u"Boutique"_s);
    // Without this, the poll at 60 s would be the priming one and would be empty for the wrong
    // reason.
    alerts.poll(std::nullopt, t0, allOn(), std::nullopt);
    const auto first = alerts.event(approvalEvent(u"Virement à valider (request 9f3c2a1b)"_s), allOn(), t0);
    QCOMPARE(kinds(first), u"alert:approval"_s);
    // Each approval alert names the approval its decision buttons act on.
    QCOMPARE(first.first().alert.approvalRef, u"9f3c2a1b"_s);
    // The same approval again on the stream, then in the pending list under its full id.
    QCOMPARE(fates(alerts.event(approvalEvent(u"Virement à valider (request 9f3c2a1b)"_s), allOn(), t0.addSecs(1))),
             u"repeat:alert"_s);
    // Empty, not "repeat": a poll passes over an approval it knows without making an alert, while
    // the stream reports the repeat.
    QVERIFY(alerts.poll(approvals({"9f3c2a1b-77d0-4c1e-a5b3-0c9f7e6d5a41"}), t0.addSecs(60), allOn(), std::nullopt).isEmpty());
    // A different pending approval is announced.
    const auto later = alerts.poll(approvals({"9f3c2a1b-77d0-4c1e-a5b3-0c9f7e6d5a41", "0b1c2d3e-aaaa"}), t0.addSecs(120),
                                   allOn(), std::nullopt);
    // Only the second id is new; the first is still pending and stays silent.
    QCOMPARE(kinds(later), u"alert:approval"_s);
    QCOMPARE(later.first().alert.approvalRef, u"0b1c2d3e"_s);
}

// Quiet hours hold back blocks and summaries but let approvals through.
void TestAlertGate::quietHours()
{
    Prefs prefs = allOn();
    prefs.quietFrom = u"11:00"_s;
    prefs.quietTo = u"13:00"_s;  // t0 is 12:00 UTC, offset 0
    ShieldAlerts alerts(u"Boutique"_s);
    alerts.poll(std::nullopt, t0, prefs, std::nullopt);
    QCOMPARE(fates(alerts.event(decision(u"block"_s, u"203.0.113.1"_s), prefs, t0)), u"quiet:alert"_s);
    QCOMPARE(kinds(alerts.event(approvalEvent(u"Virement (request 11112222)"_s), prefs, t0)), u"alert:approval"_s);
    // Held back by the quiet hours, the block did not take its subject's window.
    prefs.quietFrom.clear();
    // Clearing one end switches the quiet hours off. The same address one second later is
    // delivered; had the held-back alert been recorded, this would be a repeat.
    QCOMPARE(kinds(alerts.event(decision(u"block"_s, u"203.0.113.1"_s), prefs, t0.addSecs(1))), u"alert:block"_s);
    prefs.quietFrom = u"11:00"_s;

    // Alerts held back outside quiet hours, then a summary that would fall in them is dropped.
    ShieldAlerts busy(u"Boutique"_s);
    busy.poll(std::nullopt, t0, allOn(), std::nullopt);
    // These fall from 11:00:00 to 11:00:06, inside the quiet window by the clock; it is allOn(),
    // without quiet hours, that lets them in. Five pass and two are folded.
    for (int i = 0; i < 7; ++i)
        busy.event(decision(u"block"_s, u"203.0.113.%1"_s.arg(i)), allOn(), t0.addSecs(-3600 + i));
    QCOMPARE(busy.gate().folded(), 2);
    const QList<GatedAlert> dropped = busy.poll(std::nullopt, t0, prefs, std::nullopt);
    // The dropped summary is still reported to the caller, with its count.
    QCOMPARE(fates(dropped), u"quiet:summary"_s);
    QCOMPARE(dropped.first().alert.count, std::optional<double>(2));
    // Dropping it clears the counters as well, so these two do not turn up in a later summary.
    QCOMPARE(busy.gate().folded(), 0);

    // An offset moves the quiet hours: 12:00 UTC is 14:00 at +120 minutes, outside 11–13.
    prefs.utcOffsetMinutes = 120;
    ShieldAlerts shifted(u"Boutique"_s);
    // No poll comes first here: events are judged even before priming.
    QCOMPARE(kinds(shifted.event(decision(u"block"_s, u"203.0.113.1"_s), prefs, t0)), u"alert:block"_s);
}

// What is already pending or open at the first poll is taken as known; only what appears later is
// announced.
void TestAlertGate::primingAndNewIncidents()
{
    ShieldAlerts alerts(u"Boutique"_s);
    QVERIFY(!alerts.primed());
    // Gives nothing although an approval is pending and an incident is open.
    QVERIFY(alerts.poll(approvals({"aaaa1111"}), t0, allOn(), reg({{"inc-1", "open"}, {"inc-0", "closed"}})).isEmpty());
    QVERIFY(alerts.primed());
    // Same lists: nothing new.
    QVERIFY(alerts.poll(approvals({"aaaa1111"}), t0.addSecs(60), allOn(), reg({{"inc-1", "open"}})).isEmpty());
    // A new open incident and a closed one that was never open.
    const auto next = alerts.poll(approvals({"aaaa1111"}), t0.addSecs(120), allOn(),
                                  reg({{"inc-1", "open"}, {"inc-2", "open"}, {"inc-3", "closed"}}));
    // Only inc-2: inc-1 is known from the first poll and inc-3 is already closed when first seen.
    QCOMPARE(next.size(), 1);
    QCOMPARE(next.first().outcome, AlertOutcome::Delivered);
    const Alert opened = next.first().alert;
    QCOMPARE(opened.kind, u"register"_s);
    QCOMPARE(opened.title, std::optional<QString>(u"Bourrage d’identifiants"_s));
    // The incident's number of events, set in reg().
    QCOMPARE(opened.count, std::optional<double>(42));
    QCOMPARE(opened.level, u"major"_s);
    QCOMPARE(opened.incidentId, u"inc-2"_s);
    QCOMPARE(opened.text.title, u"Nouvel incident ouvert · Boutique"_s);
}

// A first poll with neither list counts as the first one all the same. If priming waited for a
// readable list, the two approvals below would be swallowed as already known.
void TestAlertGate::unreadableFirstPollStillPrimes()
{
    ShieldAlerts alerts(u"Boutique"_s);
    QVERIFY(alerts.poll(std::nullopt, t0, allOn(), std::nullopt).isEmpty());
    const auto next = alerts.poll(approvals({"aaaa1111", "bbbb2222"}), t0.addSecs(60), allOn(), std::nullopt);
    // Two alerts of the same kind and level, yet neither is a repeat, since their ids differ.
    QCOMPARE(kinds(next), u"alert:approval alert:approval"_s);
}

// A level switched off gives no alert at all, so there is no outcome to report and nothing to
// fold. "allow" gives none even with everything on.
void TestAlertGate::filteredLevelsGiveNothing()
{
    Prefs prefs;  // only approvals get through
    ShieldAlerts alerts(u"Boutique"_s);
    QVERIFY(alerts.event(decision(u"block"_s, u"203.0.113.1"_s), prefs, t0).isEmpty());
    QVERIFY(alerts.event(decision(u"allow"_s, u"203.0.113.1"_s), allOn(), t0).isEmpty());
    QCOMPARE(alerts.gate().folded(), 0);
    QCOMPARE(kinds(alerts.event(approvalEvent(u"x (request 12345678)"_s), prefs, t0)), u"alert:approval"_s);
}

// The subject takes in both project and address: changing either one makes a new subject with its
// own window of 600 seconds.
void TestAlertGate::cloudNoticesOncePerSubject()
{
    CloudAlerts alerts;
    auto notice = [](const char *kind, const char *app, const char *ip) {
        return LiveNotice(QJsonObject{{u"kind"_s, QString::fromLatin1(kind)}, {u"app"_s, QString::fromLatin1(app)},
                                      {u"level"_s, u"blocked"_s}, {u"ip"_s, QString::fromLatin1(ip)},
                                      {u"title"_s, u"Injection SQL"_s}});
    };
    QCOMPARE(fate(alerts.notice(notice("incident", "boutique", "203.0.113.4"), t0)), u"delivered"_s);
    QCOMPARE(fate(alerts.notice(notice("incident", "boutique", "203.0.113.4"), t0.addSecs(599))), u"repeat"_s);
    QCOMPARE(fate(alerts.notice(notice("incident", "boutique", "203.0.113.5"), t0.addSecs(1))), u"delivered"_s);
    QCOMPARE(fate(alerts.notice(notice("incident", "blog", "203.0.113.4"), t0.addSecs(1))), u"delivered"_s);
    QCOMPARE(fate(alerts.notice(notice("quota", "boutique", ""), t0)), u"delivered"_s);
    // A kind that makes no alert, hence "none".
    QCOMPARE(fate(alerts.notice(notice("brand", "boutique", ""), t0)), u"none"_s);
    // Measured from the delivery at t0: the repeat held back at 599 s did not extend the window.
    QCOMPARE(fate(alerts.notice(notice("incident", "boutique", "203.0.113.4"), t0.addSecs(600))), u"delivered"_s);
    // Never rate-limited: ten different subjects in one second all pass.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(fate(alerts.notice(notice("incident", "api", qPrintable(u"198.51.100.%1"_s.arg(i))), t0)),
                 u"delivered"_s);

    // The alert names its account and project, and takes the account's label when the notice
    // has no source name.
    CloudAlerts named(u"Corvel"_s, u"https://cloud.example#d2"_s);
    const auto first = named.notice(notice("incident", "boutique", "203.0.113.4"), t0);
    QVERIFY(first);
    QCOMPARE(first->alert.pairingId, u"https://cloud.example#d2"_s);
    QCOMPARE(first->alert.install, u"Corvel"_s);
    QCOMPARE(first->alert.detail, u"boutique"_s);
    QCOMPARE(first->alert.address, u"203.0.113.4"_s);
    QCOMPARE(first->alert.text.title, u"Attaque bloquée · Corvel"_s);
}

// An outage is announced once failures have gone on for ten minutes, and its end only if it was
// announced.
void TestAlertGate::outageAlertsOncePerOutage()
{
    OutageWatch watch(u"Boutique"_s);
    // An answer with no outage before it is no recovery.
    QVERIFY(!watch.answered(t0));
    QVERIFY(!watch.failed(t0));
    // Ten minutes less one second since the first failure.
    QVERIFY(!watch.failed(t0.addSecs(9 * 60 + 59)));
    const auto down = watch.failed(t0.addSecs(10 * 60));
    QVERIFY(down);
    QCOMPARE(down->text.title, u"Boutique ne répond plus"_s);
    QVERIFY(!watch.failed(t0.addSecs(30 * 60)));  // once per outage
    const auto back = watch.answered(t0.addSecs(31 * 60));
    QVERIFY(back);
    QCOMPARE(back->text.title, u"Boutique répond à nouveau"_s);
    // Further answers after the recovery say nothing.
    QVERIFY(!watch.answered(t0.addSecs(32 * 60)));
    // A short blip after that says nothing; a new long outage alerts again.
    QVERIFY(!watch.failed(t0.addSecs(40 * 60)));
    QVERIFY(!watch.answered(t0.addSecs(41 * 60)));
    // Ten minutes after the failure at 40, but the answer at 41 ended that run. Counting starts
    // again here, so the alert is due at 60.
    QVERIFY(!watch.failed(t0.addSecs(50 * 60)));
    QVERIFY(watch.failed(t0.addSecs(60 * 60)));
}

// Runs on a QCoreApplication, so no display is needed. The .moc include below is there because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAlertGate)
#include "test_alert_gate.moc"
