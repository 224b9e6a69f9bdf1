// The summary of many pairings and the arrangement of the home list: the counts and their
// words, the filters, the three orders and the search (case and accents aside); and where the
// figures come from: what the sessions of the run already follow (a scripted shield on
// loopback HTTPS streaming to a watcher's session, the watcher's own poll), with no request of
// their own.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "alerts/desktop_watch.h"
#include "alerts/seal.h"
#include "base/lang.h"
#include "https_server.h"
#include "incidents/incident_routes.h"
#include "platform/memory_store.h"
#include "sessions/pairing_overview.h"
#include "sessions/session_registry.h"
#include "store/shield_store.h"
#include "task_wait.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;

// Two levels of checks share this suite. The line and list cases hand made-up statuses straight to
// PairingSummary and PairingOverview, with no network. The others start a Scripted server, take a
// lease from a SessionRegistry and read the status back by the shield's id. There a stream event
// or poll result enters the session and comes out through status() and statusChanged; the last
// case carries it on into an overview and its text. The lease must be held while figures are read,
// and the stream must be open before an event is sent.
Q_DECLARE_METATYPE(PairingFilter)
Q_DECLARE_METATYPE(PairingStatus)
Q_DECLARE_METATYPE(PairingSort)

namespace {

using Statuses = QList<PairingStatus>;

// The leading true is what tells these statuses from a default PairingStatus(): a shield that was
// heard from, even when all its figures are zero.
PairingStatus st(bool attack, qint64 approvals, qint64 incidents, bool unreachable)
{
    return PairingStatus{true, attack, approvals, incidents, unreachable};
}

// Six pairings of an agency, in the order they were added.
QList<Shield> agency()
{
    // The first argument joins the address and "#d", so it differs from pairing to pairing
    // although the other placeholder values are shared.
    const auto s = [](const QString &url, const QString &name, const QString &kind = u"shield"_s) {
        return Shield(url + u"#d"_s, url, name, u"i"_s, u"d"_s, u"k"_s, kind);
    };
    return {s(u"https://zebre.example"_s, u"Zèbre"_s),
            s(u"https://boutique-lumen.fr"_s, u"boutique Lumen"_s),
            s(u"https://elan.example:8443"_s, u"Élan Boutique"_s),
            s(u"https://cafe-noir.example"_s, u"Café Noir"_s),
            s(u"https://api.corvel.example"_s, u"Bureau"_s, u"cloud"_s),
            s(u"https://atelier.example"_s, u"atelier Brise"_s)};
}

// arrange() answers with indexes into pairings(); turning them into labels lets a failed
// comparison show names in order rather than bare numbers.
QStringList labels(const PairingOverview &o, const QList<int> &order)
{
    QStringList out;
    for (int i : order)
        out << o.pairings().at(i).label();
    return out;
}

// Compact JSON has no line breaks, which matters because a newline inside the payload would cut
// the "data:" field short.
QByteArray line(const QJsonObject &o) { return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n"; }

// Only kind and severity vary between rows; the action is "block" throughout and the ip belongs to
// a range reserved for documentation.
QJsonObject streamEvent(const QString &kind, const QString &severity)
{
    return {{u"kind"_s, kind}, {u"action"_s, u"block"_s}, {u"severity"_s, severity}, {u"title"_s, u"t"_s},
            {u"country"_s, u"FR"_s}, {u"ip"_s, u"192.0.2.1"_s}};
}

// One shield: its stream for the test to write on, and what the watcher polls.
struct Scripted {
    // Read afresh by the handler at each request, so a test can set or change it after the server
    // has started.
    QJsonArray approvals;
    qint64 open = 0;
    bool silent = false;  // every connection dropped, as an unreachable host would
    // Guarded pointers: an exchange that is destroyed turns null here instead of leaving a
    // dangling pointer for stream() to return.
    QList<QPointer<Exchange>> streams;
    QHash<QByteArray, int> counts;
    // Declared last and so destroyed first, while the fields its handler uses still exist.
    HttpsServer server;

    Scripted()
    {
        // The handler captures this, so a Scripted must stay where it was built; a copy or a move
        // would leave the handler writing to the old object.
        server.setHandler([this](Exchange &ex) {
            const QByteArray path = ex.request().path();
            // Counted before the silent check, so a dropped request is in the figures too.
            ++counts[path];
            if (silent) {
                ex.drop();
            } else if (path == "/api/stream") {
                // Only the head of the response is sent and the exchange stays open, which is what
                // lets send() push events later.
                ex.begin(200, {{"Content-Type", "text/event-stream"}});
                streams << &ex;
            } else if (path == "/api/approvals") {
                ex.json(200, QJsonDocument(QJsonObject{{u"enabled"_s, true}, {u"items"_s, approvals}}).toJson());
            } else if (path == "/api/incidents") {
                ex.json(200, QJsonDocument(QJsonObject{{u"enabled"_s, true}, {u"open"_s, open},
                                                       {u"incidents"_s, QJsonArray()}})
                                 .toJson());
            } else if (path == "/api/me") {
                ex.json(200, R"({"device":{"prefs":{}}})");
            } else {
                ex.json(404, R"({"error":"introuvable"})");
            }
        });
    }
    // The newest stream wins after a reconnection. The result is null when none was opened or when
    // the last one is gone.
    Exchange *stream() const { return streams.isEmpty() ? nullptr : streams.last().data(); }
    // Without a stream the event is silently lost, so callers first wait until stream() is set.
    void send(const QJsonObject &e)
    {
        if (Exchange *s = stream())
            s->chunk(line(e));
    }
    Shield shield() const
    {
        return Shield(server.base() + u"#dev1"_s, server.base(), u"Boutique"_s, u"inst"_s, u"dev1"_s, u"k"_s);
    }
};

// Only "pending" items count as waiting approvals; pollNews puts an "approved" one beside two of
// these and still expects 2.
QJsonObject pendingApproval(const QString &id) { return {{u"id"_s, id}, {u"status"_s, u"pending"_s}}; }

// Gives 40 seconds whatever the argument, well beyond the few seconds a case here waits.
std::chrono::milliseconds never(int) { return 40s; }

}  // namespace

class TestPairingOverview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase once before the first case, so this call precedes every server
    // started below.
    void initTestCase() { HttpsServer::trust(); }

    // The line
    void summaryLine_data();
    void summaryLine();

    // The list
    void arrange_data();
    void arrange();
    void statusesFollowTheList();

    // Where the figures come from
    void pollNews_data();
    void pollNews();
    void attackFromTheStream_data();
    void attackFromTheStream();
    void droppedSessionIsForgotten();
    void watcherPollFeedsTheSummary();
};

// ---- The line

void TestPairingOverview::summaryLine_data()
{
    QTest::addColumn<Statuses>("statuses");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<PairingFilter>>("parts");
    using F = PairingFilter;
    // Two default statuses give an empty text, unlike the next row, where a single shield heard
    // from is enough to say that there is nothing to report.
    QTest::newRow("nothing heard yet") << Statuses{PairingStatus(), PairingStatus()} << QString()
                                       << QList<F>{};
    QTest::newRow("heard, nothing to say") << Statuses{st(false, 0, 0, false), PairingStatus()}
                                           << u"Rien à signaler"_s << QList<F>{};
    QTest::newRow("one of each, singular")
        << Statuses{st(true, 1, 1, false), st(false, 0, 0, true)}
        << u"1 sous attaque · 1 validation en attente · 1 incident ouvert · 1 injoignable"_s
        << QList<F>{F::UnderAttack, F::Approvals, F::Incidents, F::Unreachable};
    // The sums run over the four statuses: attacks 1+1+1 = 3, approvals 2, incidents 3+2 = 5,
    // unreachable 1. Attacks and unreachable count pairings, while approvals and incidents add up
    // their figures.
    QTest::newRow("the issue's line")
        << Statuses{st(true, 2, 0, false), st(true, 0, 3, false), st(true, 0, 2, false), st(false, 0, 0, true)}
        << u"3 sous attaque · 2 validations en attente · 5 incidents ouverts · 1 injoignable"_s
        << QList<F>{F::UnderAttack, F::Approvals, F::Incidents, F::Unreachable};
    // The first pairing counts twice, for its 4 approvals and as unreachable: being out of reach
    // does not hide the figures last known.
    QTest::newRow("zero parts left out") << Statuses{st(false, 4, 0, true), st(false, 0, 0, true)}
                                         << u"4 validations en attente · 2 injoignables"_s
                                         << QList<F>{F::Approvals, F::Unreachable};
    QTest::newRow("thousands grouped") << Statuses{st(false, 0, 1234, false)}
                                       << u"1\u202F234 incidents ouverts"_s << QList<F>{F::Incidents};
    // The -3 is taken as 0, so the total is 0+1 = 1 and the singular form is used; a plain sum
    // would give -2.
    QTest::newRow("a negative count counts for nothing")
        << Statuses{st(false, -3, 0, false), st(false, 1, 0, false)} << u"1 validation en attente"_s
        << QList<F>{F::Approvals};
}

void TestPairingOverview::summaryLine()
{
    QFETCH(Statuses, statuses);
    QFETCH(QString, text);
    QFETCH(QList<PairingFilter>, parts);
    const PairingSummary summary = PairingSummary::of(statuses);
    QCOMPARE(summaryText(summary), text);
    // The parts follow the order of the words in the text and skip the same zeros.
    QCOMPARE(summary.parts(), parts);
}

// ---- The list

void TestPairingOverview::arrange_data()
{
    QTest::addColumn<PairingFilter>("filter");
    QTest::addColumn<QString>("query");
    QTest::addColumn<PairingSort>("sort");
    QTest::addColumn<QStringList>("shown");
    using F = PairingFilter;
    using S = PairingSort;
    const QString zebre = u"Zèbre"_s, lumen = u"boutique Lumen"_s, elan = u"Élan Boutique"_s, cafe = u"Café Noir"_s,
                  bureau = u"Bureau"_s, brise = u"atelier Brise"_s;

    QTest::newRow("added: stored order") << F::All << QString() << S::Added
                                         << QStringList{zebre, lumen, elan, cafe, bureau, brise};
    // Folded, the keys run atelier, boutique, bureau, cafe, elan, zebre. A raw comparison would
    // put capitals before small letters and É after Z.
    QTest::newRow("name: case and accents aside")
        << F::All << QString() << S::Name << QStringList{brise, lumen, bureau, cafe, elan, zebre};
    // Under attack first (the one with approvals before the other), then approvals waiting,
    // then open incidents, then the rest by name.
    QTest::newRow("activity") << F::All << QString() << S::Activity
                              << QStringList{cafe, zebre, elan, bureau, brise, lumen};
    QTest::newRow("filter: under attack") << F::UnderAttack << QString() << S::Added << QStringList{zebre, cafe};
    // By name Café comes before Élan, the reverse of the stored order, so this row shows that the
    // sort also applies to a filtered list.
    QTest::newRow("filter: approvals") << F::Approvals << QString() << S::Name << QStringList{cafe, elan};
    QTest::newRow("filter: incidents") << F::Incidents << QString() << S::Added << QStringList{zebre, bureau};
    QTest::newRow("filter: unreachable") << F::Unreachable << QString() << S::Added << QStringList{brise};
    QTest::newRow("search: no accent typed") << F::All << u"elan"_s << S::Added << QStringList{elan};
    QTest::newRow("search: accent and capitals typed") << F::All << u"CAFÉ"_s << S::Added << QStringList{cafe};
    // The query has é where the name has è; both sides lose their accents before they are
    // compared.
    QTest::newRow("search: an accent finds the plain letter too") << F::All << u"zébre"_s << S::Added
                                                                   << QStringList{zebre};
    // The match may start anywhere: "bout" opens one name and begins the second word of the other.
    QTest::newRow("search: part of a word, two matches") << F::All << u"bout"_s << S::Name
                                                         << QStringList{lumen, elan};
    // No name contains "corvel"; the match can only come from the pairing's address.
    QTest::newRow("search: the address") << F::All << u"corvel"_s << S::Added << QStringList{bureau};
    QTest::newRow("search: the port of the address") << F::All << u"8443"_s << S::Added << QStringList{elan};
    // Words are looked up one by one; the query as a single string is not in the name "boutique
    // Lumen".
    QTest::newRow("search: every word, in any order") << F::All << u"lumen boutique"_s << S::Added
                                                      << QStringList{lumen};
    QTest::newRow("search: spaces alone keep all") << F::All << u"   "_s << S::Added
                                                   << QStringList{zebre, lumen, elan, cafe, bureau, brise};
    QTest::newRow("search: nothing matches") << F::All << u"inconnu"_s << S::Added << QStringList{};
    QTest::newRow("search and filter together") << F::UnderAttack << u"noir"_s << S::Added << QStringList{cafe};
}

void TestPairingOverview::arrange()
{
    QFETCH(PairingFilter, filter);
    QFETCH(QString, query);
    QFETCH(PairingSort, sort);
    QFETCH(QStringList, shown);
    PairingOverview o;
    const QList<Shield> list = agency();
    o.setPairings(list);
    o.setStatus(list[0].id(), st(true, 0, 2, false));   // Zèbre
    o.setStatus(list[2].id(), st(false, 1, 0, false));  // Élan Boutique
    o.setStatus(list[3].id(), st(true, 3, 0, false));   // Café Noir
    o.setStatus(list[4].id(), st(false, 0, 1, false));  // Bureau
    o.setStatus(list[5].id(), st(false, 0, 0, true));   // atelier Brise
    // list[1], boutique Lumen, gets no status. In the activity order it falls among the rest with
    // atelier Brise, since being unreachable gives no rank, and the name decides.
    QCOMPARE(labels(o, o.arrange(filter, query, sort)), shown);
}

void TestPairingOverview::statusesFollowTheList()
{
    PairingOverview o;
    QList<Shield> list = agency();
    o.setPairings(list);
    // setStatus() returns whether the stored status changed, as the identical second call shows.
    QVERIFY(o.setStatus(list[0].id(), st(true, 0, 0, false)));
    QVERIFY(!o.setStatus(list[0].id(), st(true, 0, 0, false)));  // no change
    QVERIFY(o.setStatus(list[1].id(), st(false, 2, 0, false)));
    // The last figure counts the pairings heard from: 2 of the six here, then 1 once the first has
    // left the list.
    QCOMPARE(o.summary(), (PairingSummary{1, 2, 0, 0, 2}));
    // A pairing that leaves the list takes its figures with it; one that stays keeps them.
    list.removeFirst();
    o.setPairings(list);
    QCOMPARE(o.summary(), (PairingSummary{0, 2, 0, 0, 1}));
    list.prepend(agency().first());
    o.setPairings(list);
    // The same id comes back with a default status: its old figures were dropped on removal, not
    // just hidden.
    QCOMPARE(o.status(list[0].id()), PairingStatus());
}

// ---- Where the figures come from

void TestPairingOverview::pollNews_data()
{
    QTest::addColumn<QJsonObject>("approvals");  // empty: the request failed
    QTest::addColumn<QJsonObject>("incidents");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("live");
    QTest::addColumn<PairingStatus>("status");
    const QJsonObject two{{u"enabled"_s, true},
                          {u"items"_s, QJsonArray{pendingApproval(u"a"_s), pendingApproval(u"b"_s),
                                                  QJsonObject{{u"id"_s, u"c"_s}, {u"status"_s, u"approved"_s}}}}};
    // The pending item is there to be ignored: with enabled false the expected count is 0, not 1.
    const QJsonObject off{{u"enabled"_s, false}, {u"items"_s, QJsonArray{pendingApproval(u"a"_s)}}};
    const QJsonObject five{{u"enabled"_s, true}, {u"open"_s, 5}};
    // A string where a number is expected reads as 0 and leaves the approvals of the same poll
    // untouched.
    const QJsonObject mistyped{{u"enabled"_s, true}, {u"open"_s, u"beaucoup"_s}};
    QTest::newRow("counts read") << two << five << true << false << PairingStatus{true, false, 2, 5, false};
    QTest::newRow("approvals switched off") << off << five << true << false << PairingStatus{true, false, 0, 5, false};
    QTest::newRow("nothing answered, stream down")
        << QJsonObject() << QJsonObject() << false << false << PairingStatus{true, false, 0, 0, true};
    // An unanswered poll alone does not make a shield unreachable; a live stream outweighs it.
    QTest::newRow("nothing answered, stream live")
        << QJsonObject() << QJsonObject() << false << true << PairingStatus{true, false, 0, 0, false};
    QTest::newRow("a mistyped count") << two << mistyped << true << false << PairingStatus{true, false, 2, 0, false};
}

void TestPairingOverview::pollNews()
{
    QFETCH(QJsonObject, approvals);
    QFETCH(QJsonObject, incidents);
    QFETCH(bool, answered);
    QFETCH(bool, live);
    QFETCH(PairingStatus, status);
    Scripted shield;
    SessionRegistry sessions;
    // The watch need brings up the stream, while loads() leaves it down, which gives the two
    // "nothing answered" rows their different results.
    ShieldLease lease = sessions.shield(shield.shield(), live ? ShieldNeed::watch(&never, 70s) : ShieldNeed::loads());
    if (live)
        QTRY_VERIFY(lease->live());
    // A live stream already counts as having heard the shield; without one the status is still the
    // default.
    const PairingStatus before = live ? PairingStatus{true, false, 0, 0, false} : PairingStatus();
    QCOMPARE(sessions.status(shield.shield().id()), before);

    QSignalSpy changed(&sessions, &SessionRegistry::statusChanged);
    // The view argument only carries the type to build. An empty object becomes nullopt, which is
    // how notePoll() is told that a list failed.
    const auto read = [](const QJsonObject &o, auto view) -> std::optional<decltype(view)> {
        if (o.isEmpty())
            return std::nullopt;
        return decltype(view)(o);
    };
    lease->notePoll(read(approvals, Approvals()), read(incidents, IncidentRegister()), answered);
    QCOMPARE(sessions.status(shield.shield().id()), status);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toString(), shield.shield().id());

    // The same news again is no news; a poll whose lists fail keeps the counts read before.
    lease->notePoll(read(approvals, Approvals()), read(incidents, IncidentRegister()), answered);
    QCOMPARE(changed.size(), 1);
    lease->notePoll(std::nullopt, std::nullopt, true);
    PairingStatus kept = status;
    // The poll answered even though both lists failed, so the shield is reachable again while its
    // counts stay.
    kept.unreachable = false;
    QCOMPARE(sessions.status(shield.shield().id()), kept);
    // notePoll() was handed its data directly, so neither list may have been requested from the
    // server, even with the stream live.
    QCOMPARE(shield.counts.value("/api/approvals") + shield.counts.value("/api/incidents"), 0);
}

void TestPairingOverview::attackFromTheStream_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<bool>("attack");
    QTest::newRow("a low signal is not an attack") << u"signal"_s << u"low"_s << false;
    QTest::newRow("a medium signal") << u"signal"_s << u"medium"_s << true;
    QTest::newRow("a critical signal") << u"signal"_s << u"critical"_s << true;
    // A ban needs no severity to count as an attack, whereas a signal is judged by it.
    QTest::newRow("a blocking ban") << u"ban"_s << QString() << true;
}

void TestPairingOverview::attackFromTheStream()
{
    QFETCH(QString, kind);
    QFETCH(QString, severity);
    QFETCH(bool, attack);
    Scripted shield;
    SessionRegistryOptions options;
    // Shortened so that the end of an attack can be seen within the test.
    options.attackWindow = 300ms;
    SessionRegistry sessions(options);
    const QString id = shield.shield().id();
    ShieldLease watch = sessions.shield(shield.shield(), ShieldNeed::watch(&never, 70s));
    // Both ends are checked: the server must hold the stream for send() to work, and the client
    // must be live before the spies start, so that this change is not counted.
    QTRY_VERIFY(shield.stream() && watch->live());
    QSignalSpy changed(&sessions, &SessionRegistry::statusChanged);
    QSignalSpy events(watch.session().get(), &ShieldSession::liveEventsAdded);

    shield.send(streamEvent(kind, severity));
    // Waiting for the event itself proves it was handled. For a low signal nothing else would,
    // because the status does not move.
    QTRY_COMPARE(events.size(), 1);
    QCOMPARE(sessions.status(id).underAttack, attack);
    QCOMPARE(changed.size(), attack ? 1 : 0);
    if (!attack)
        return;
    // More of it keeps the state without news; once the window passed quiet, it ends.
    shield.send(streamEvent(kind, severity));
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(changed.size(), 1);
    // No further event is sent, so the state has to end by itself; 5 seconds leaves ample margin
    // over the 300 ms window.
    QTRY_VERIFY_WITH_TIMEOUT(!sessions.status(id).underAttack, 5000);
    // One signal for the start and one for the end; the repeated event added none.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(shield.counts.value("/api/overview"), 0);
}

void TestPairingOverview::droppedSessionIsForgotten()
{
    Scripted shield;
    SessionRegistry sessions;
    const QString id = shield.shield().id();
    // Held in an optional so that the lease can be given up in the middle of the test.
    std::optional<ShieldLease> watch = sessions.shield(shield.shield(), ShieldNeed::watch(&never, 70s));
    QTRY_VERIFY(shield.stream());
    shield.send(streamEvent(u"ban"_s, QString()));
    QTRY_VERIFY(sessions.status(id).underAttack);
    (*watch)->notePoll(std::nullopt, IncidentRegister(QJsonObject{{u"enabled"_s, true}, {u"open"_s, 2}}), true);
    QCOMPARE(sessions.status(id).incidents, 2);

    QSignalSpy changed(&sessions, &SessionRegistry::statusChanged);
    watch.reset();
    // The session may go some time after its last lease, hence the wait instead of a direct
    // comparison.
    QTRY_COMPARE(sessions.size(), 0);
    QCOMPARE(sessions.status(id), PairingStatus());
    QVERIFY(!changed.isEmpty());
    // Listeners learn which pairing to read again from the id, even though its session is gone.
    QCOMPARE(changed.last().first().toString(), id);
}

// The watcher's one-minute poll leaves its counts on the session, and the summary reads them.
void TestPairingOverview::watcherPollFeedsTheSummary()
{
    Scripted shield;
    shield.approvals = {pendingApproval(u"a"_s), pendingApproval(u"b"_s)};
    shield.open = 3;
    ShieldStore store(std::make_shared<MemoryStore>());
    // The shield must be in the store before the watch starts, since that is where the watch finds
    // what to follow.
    testnet::await(store.add(shield.shield(), testnet::await(newDeviceKey())));
    SessionRegistry sessions;
    DesktopWatchOptions options;
    options.syncPeriod = 1h;  // the test runs each sync itself
    DesktopWatch watch(store, sessions, [](const Shield &, const GatedAlert &) {}, options);
    testnet::await(watch.start());
    const QString id = shield.shield().id();
    // Read without a wait: start() has already finished a first poll, which found two pending
    // approvals and three open incidents.
    QCOMPARE(sessions.status(id), (PairingStatus{true, false, 2, 3, false}));

    // The shield goes silent: the next poll has no answer; with the stream down it is unreachable.
    shield.silent = true;
    // The silent flag acts on new requests only, so the stream already open has to be cut by hand.
    if (Exchange *s = shield.stream())
        s->drop();
    // The session must notice the loss before the sync; if it still counted as live, the failed
    // poll would not mark the shield unreachable.
    QTRY_VERIFY(!sessions.shieldSession(id)->live());
    testnet::await(watch.sync());
    // Only the last field moves: 2 and 3 are kept from the poll that answered.
    QCOMPARE(sessions.status(id), (PairingStatus{true, false, 2, 3, true}));
    PairingOverview overview;
    overview.setPairings({shield.shield()});
    overview.setStatus(id, sessions.status(id));
    QCOMPARE(summaryText(overview.summary()), u"2 validations en attente · 3 incidents ouverts · 1 injoignable"_s);
}

// Runs on a core application: the sockets and timers get their event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestPairingOverview)
#include "test_pairing_overview.moc"
