// The live session of one shield over loopback HTTPS: events in batches, reconnects with the
// retry policy, revocation on 401, the capped feed, pulses and the one failure classifier.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

#include <memory>

#include "base/errors.h"
#include "base/failures.h"
#include "demo/demo.h"
#include "https_server.h"
#include "shield/shield_api.h"
#include "shield/shield_session.h"

using namespace std::chrono_literals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

QJsonObject shieldEvent(int i, const QString &country = QStringLiteral("FR"), const QString &severity = QStringLiteral("low"),
                  const QString &kind = QStringLiteral("signal"))
{
    return {{"kind", kind},      {"action", "block"},     {"severity", severity},
            {"title", QStringLiteral("n%1").arg(i)}, {"country", country}, {"ip", "192.0.2.1"}};
}

QByteArray line(const QJsonObject &o) { return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n"; }

QByteArray lines(int from, int count)
{
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += line(shieldEvent(i));
    return out;
}

QStringList titles(const QList<ShieldEvent> &events)
{
    QStringList out;
    for (const ShieldEvent &e : events)
        out << e.title();
    return out;
}

QStringList range(int newest, int oldest)
{
    QStringList out;
    for (int i = newest; i >= oldest; --i)
        out << QStringLiteral("n%1").arg(i);
    return out;
}

Shield record(const QString &url)
{
    return Shield(url + QStringLiteral("#dev1"), url, QStringLiteral("Boutique"), QStringLiteral("inst"),
                  QStringLiteral("dev1"), QStringLiteral("k"));
}

ShieldSessionPolicy fast(std::chrono::milliseconds retry = 80ms)
{
    ShieldSessionPolicy p;
    p.retry = ShieldSessionPolicy::every(retry);
    return p;
}

// Every batch the observers were handed, in order.
struct Batches {
    QList<QList<ShieldEvent>> all;
    QStringList flat() const
    {
        QStringList out;
        for (const auto &b : all)
            out += titles(b);
        return out;
    }
};

void observe(ShieldSession &session, Batches &batches)
{
    QObject::connect(&session, &ShieldSession::eventsAdded, &session,
                     [&batches](const QList<ShieldEvent> &b) { batches.all << b; });
}

// A server whose stream requests are answered by `stream` and whose /api/events answers
// `recent`; every other path is a 404. Stream request times are kept.
struct Rig {
    std::function<void(Exchange &)> stream = [](Exchange &ex) { ex.begin(200, {{"Content-Type", "text/event-stream"}}); };
    QByteArray recent = "[]";
    int recentStatus = 200;
    QList<qint64> streamAt;  // ms since the rig started
    QElapsedTimer clock;
    HttpsServer server;

    Rig()
    {
        clock.start();
        server.setHandler([this](Exchange &ex) {
            const QByteArray path = ex.request().path();
            if (path == "/api/stream") {
                streamAt << clock.elapsed();
                stream(ex);
            } else if (path == "/api/events") {
                ex.json(recentStatus, recent);
            } else {
                ex.json(404, "{\"error\":\"introuvable\"}");
            }
        });
    }
    int streams() const { return int(streamAt.size()); }
};

}  // namespace

class TestShieldSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { HttpsServer::trust(); }

    void classify_data();
    void classify();

    void eventsArriveInBatches();
    void burstLosesNothing();
    void recentEventsUncapped();
    void retryAfterEnd_data();
    void retryAfterEnd();
    void retryPolicySeesFailures();
    void revokedStopsForGood_data();
    void revokedStopsForGood();
    void pulses();
    void closeEndsStream();
    void loadsAndActions();
    void demoRecordAnswersFromBuiltInData();
};

void TestShieldSession::classify_data()
{
    QTest::addColumn<int>("kind");  // 0 api, 1 network, 2 timeout, 3 format, 4 none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("text");
    const QString silent = QString::fromUtf16(shieldSilent);
    QTest::newRow("401") << 0 << 401 << QStringLiteral("appareil retiré") << int(FailureKind::Revoked)
                         << QStringLiteral("appareil retiré");
    QTest::newRow("404 with its message") << 0 << 404 << QStringLiteral("introuvable") << int(FailureKind::Message)
                                          << QStringLiteral("introuvable");
    QTest::newRow("502 default wording") << 0 << 502 << QStringLiteral("Erreur 502") << int(FailureKind::Message)
                                         << QStringLiteral("Erreur 502");
    QTest::newRow("network") << 1 << 0 << QString() << int(FailureKind::Unreachable) << silent;
    QTest::newRow("time-out") << 2 << 0 << QString() << int(FailureKind::Unreachable) << silent;
    QTest::newRow("bad body") << 3 << 0 << QString() << int(FailureKind::Unreachable) << silent;
    QTest::newRow("no error at all") << 4 << 0 << QString() << int(FailureKind::Unreachable) << silent;
}

void TestShieldSession::classify()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(int, expected);
    QFETCH(QString, text);
    std::exception_ptr error;
    switch (kind) {
    case 0: error = std::make_exception_ptr(ApiException(status, message)); break;
    case 1: error = std::make_exception_ptr(NetworkError(QStringLiteral("refused"))); break;
    case 2: error = std::make_exception_ptr(TimeoutError(QStringLiteral("head"))); break;
    case 3: error = std::make_exception_ptr(FormatError(QStringLiteral("not JSON"))); break;
    default: break;
    }
    const Failure f = classifyFailure(error);
    QCOMPARE(int(f.kind), expected);
    QCOMPARE(f.text, text);
    QCOMPARE(f.status, status);
    QCOMPARE(isRevocation(error), expected == int(FailureKind::Revoked));

    // The session gives the same reading, and only a 401 revokes it.
    Rig rig;
    ShieldSession session(record(rig.server.base()), fast());
    QSignalSpy revoked(&session, &ShieldSession::pairingRevoked);
    const Failure seen = session.fail(error);
    QCOMPARE(int(seen.kind), expected);
    QCOMPARE(seen.text, text);
    QCOMPARE(session.revoked(), expected == int(FailureKind::Revoked));
    QCOMPARE(revoked.size(), expected == int(FailureKind::Revoked) ? 1 : 0);
}

// Events come out newest first, several to a batch, once the stream is open.
void TestShieldSession::eventsArriveInBatches()
{
    Rig rig;
    rig.stream = [](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.after(20ms, [&ex] { ex.chunk(lines(0, 3)); });
        ex.after(150ms, [&ex] { ex.chunk(lines(3, 2)); });
    };
    ShieldSessionPolicy policy = fast();
    policy.batch = 40ms;
    ShieldSession session(record(rig.server.base()), policy);
    Batches batches;
    observe(session, batches);
    QSignalSpy live(&session, &ShieldSession::liveChanged);
    QVERIFY(!session.live());
    session.start();
    QTRY_VERIFY(session.live());
    QCOMPARE(live.first().first().toBool(), true);
    QTRY_COMPARE(batches.flat().size(), 5);
    QCOMPARE(batches.all.size(), 2);  // the two chunks, each one batch
    QCOMPARE(titles(batches.all[0]), range(2, 0));
    QCOMPARE(titles(batches.all[1]), range(4, 3));
    QCOMPARE(titles(session.events()), range(4, 0));
    QCOMPARE(session.pendingEvents(), 0);
    QCOMPARE(session.connects(), 1);
}

// A burst larger than the cap in one go: observers get every event once, in order, and the feed
// keeps exactly the 300 newest.
void TestShieldSession::burstLosesNothing()
{
    Rig rig;
    rig.stream = [](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.after(20ms, [&ex] { ex.chunk(lines(0, 350)); });
        ex.after(200ms, [&ex] { ex.chunk(lines(350, 100)); });
    };
    ShieldSession session(record(rig.server.base()), fast());
    Batches batches;
    observe(session, batches);
    session.start();
    QTRY_COMPARE(batches.flat().size(), 450);
    QVERIFY(batches.all.size() < 450);  // handed over in batches, not one by one
    QStringList expected;
    for (const auto &b : batches.all) {
        QVERIFY(!b.isEmpty());
        // Within a batch newest first; batches themselves in arrival order.
        QCOMPARE(titles(b).first().mid(1).toInt() - titles(b).last().mid(1).toInt(), int(b.size()) - 1);
    }
    QStringList arrival;
    for (auto it = batches.all.cbegin(); it != batches.all.cend(); ++it) {
        QStringList t = titles(*it);
        std::reverse(t.begin(), t.end());
        arrival += t;
    }
    QStringList all = range(449, 0);
    std::reverse(all.begin(), all.end());
    QCOMPARE(arrival, all);
    QCOMPARE(titles(session.events()), range(449, 150));
}

// The opening batch is not capped; the first live event cuts the list to 300.
void TestShieldSession::recentEventsUncapped()
{
    Rig rig;
    QJsonArray recent;
    for (int i = 0; i < 400; ++i)
        recent.append(shieldEvent(i));
    rig.recent = QJsonDocument(recent).toJson(QJsonDocument::Compact);
    QPointer<Exchange> stream;
    rig.stream = [&](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        stream = &ex;
    };
    ShieldSession session(record(rig.server.base()), fast());
    Batches batches;
    observe(session, batches);
    session.start();
    QTRY_COMPARE(session.events().size(), 400);
    QCOMPARE(titles(session.events()).first(), QStringLiteral("n399"));  // the answer's last comes first
    QCOMPARE(titles(session.events()).last(), QStringLiteral("n0"));
    QCOMPARE(batches.all.size(), 1);
    QCOMPARE(titles(batches.all.first()), range(399, 0));
    QTRY_VERIFY(stream);
    stream->chunk(line(shieldEvent(1000)));
    QTRY_COMPARE(batches.all.size(), 2);
    QCOMPARE(session.events().size(), ShieldFeed::liveCap);
    QCOMPARE(titles(session.events()).first(), QStringLiteral("n1000"));
    QCOMPARE(titles(session.events()).last(), QStringLiteral("n101"));
}

// However the stream stops, it is opened again after the retry delay, with the live flag down
// in between.
void TestShieldSession::retryAfterEnd_data()
{
    QTest::addColumn<int>("how");  // 0 normal end, 1 dropped connection, 2 refused 503, 3 idle
    QTest::newRow("server ends it") << 0;
    QTest::newRow("connection dropped") << 1;
    QTest::newRow("refused with 503") << 2;
    QTest::newRow("silent past the idle limit") << 3;
}

void TestShieldSession::retryAfterEnd()
{
    QFETCH(int, how);
    constexpr auto retry = 250ms;
    Rig rig;
    rig.stream = [how](Exchange &ex) {
        if (how == 2) {
            ex.json(503, "{\"error\":\"occupé\"}");
            return;
        }
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.chunk(line(shieldEvent(1)));
        if (how == 0)
            ex.after(30ms, [&ex] { ex.end(); });
        else if (how == 1)
            ex.after(30ms, [&ex] { ex.drop(); });
    };
    ShieldSessionPolicy policy = fast(retry);
    if (how == 3)
        policy.idle = 60ms;
    ShieldSession session(record(rig.server.base()), policy);
    session.start();
    QTRY_COMPARE(rig.streams(), 1);
    QTRY_VERIFY(session.retryPending());
    QVERIFY(!session.live());
    QCOMPARE(session.nextRetry(), retry);
    QTRY_COMPARE(rig.streams(), 2);
    // Not before the delay (timers may fire a little early, never much).
    QVERIFY2(rig.streamAt[1] - rig.streamAt[0] >= retry.count() - 20,
             qPrintable(QString::number(rig.streamAt[1] - rig.streamAt[0])));
    QVERIFY(!session.revoked());
    QCOMPARE(session.connects(), 2);
}

// The policy is asked with the number of failures in a row; an accepted stream resets it.
void TestShieldSession::retryPolicySeesFailures()
{
    Rig rig;
    int refusals = 2;
    rig.stream = [&refusals](Exchange &ex) {
        if (refusals-- > 0) {
            ex.json(503, "{}");
            return;
        }
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        ex.after(20ms, [&ex] { ex.end(); });
    };
    QList<int> asked;
    ShieldSessionPolicy policy;
    policy.retry = [&asked](int failures) {
        asked << failures;
        return std::chrono::milliseconds(30 * failures);
    };
    ShieldSession session(record(rig.server.base()), policy);
    session.start();
    QTRY_VERIFY(rig.streams() >= 4);
    // Two refusals, then an accepted stream that ended: the count restarts at one.
    QCOMPARE(asked.mid(0, 3), (QList<int>{1, 2, 1}));
    QVERIFY(rig.streamAt[2] - rig.streamAt[1] >= 60 - 20);
}

// A 401 from anywhere revokes the pairing: the stream is cancelled and never reopened.
void TestShieldSession::revokedStopsForGood_data()
{
    QTest::addColumn<int>("where");  // 0 stream refused, 1 recent events, 2 a view's load
    QTest::newRow("stream") << 0;
    QTest::newRow("recent events") << 1;
    QTest::newRow("a view's load") << 2;
}

void TestShieldSession::revokedStopsForGood()
{
    QFETCH(int, where);
    constexpr auto retry = 40ms;
    Rig rig;
    QPointer<Exchange> open;
    rig.stream = [&](Exchange &ex) {
        if (where == 0) {
            ex.json(401, "{\"error\":\"appareil retiré\"}");
            return;
        }
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        open = &ex;
    };
    if (where == 1) {
        rig.recentStatus = 401;
        rig.recent = "{\"error\":\"appareil retiré\"}";
    }
    ShieldSession session(record(rig.server.base()), fast(retry));
    QSignalSpy revoked(&session, &ShieldSession::pairingRevoked);
    session.start();
    if (where == 2) {
        QTRY_VERIFY(session.live());
        std::exception_ptr failure;
        try {
            testnet::await(session.overview());
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY(failure);
        QCOMPARE(int(session.fail(failure).kind), int(FailureKind::Message));
        QVERIFY(!session.revoked());  // a 404 is the view's business
        rig.server.setHandler([](Exchange &ex) { ex.json(401, "{\"error\":\"appareil retiré\"}"); });
        try {
            testnet::await(session.actors());
        } catch (...) {
            failure = std::current_exception();
        }
        session.errorSink()(failure);
    }
    QTRY_VERIFY(session.revoked());
    QCOMPARE(revoked.size(), 1);
    QVERIFY(!session.retryPending());
    QVERIFY(!session.live());
    if (where != 0)
        QTRY_VERIFY(!open || open->peerClosed() || !open->connected());  // the stream was cancelled
    const int streams = rig.streams();
    testnet::spin(retry * 5);
    QCOMPARE(rig.streams(), streams);
    QCOMPARE(revoked.size(), 1);
}

// Strong events with a country leave a pulse stamped by the session's clock; pulses past 1.7 s
// go when a newer one comes.
void TestShieldSession::pulses()
{
    Rig rig;
    QPointer<Exchange> open;
    rig.stream = [&](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        open = &ex;
    };
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    QDateTime now = t0;
    ShieldSessionPolicy policy = fast();
    policy.clock = [&now] { return now; };
    ShieldSession session(record(rig.server.base()), policy);
    session.start();
    QTRY_VERIFY(open);
    const auto pulses = session.pulses();

    struct Step {
        qint64 at;
        QJsonObject event;
        QStringList countries;  // the pulses after it
        bool hotLast;           // the newest pulse is hot
    };
    const QList<Step> steps{
        {0, shieldEvent(0, "DE", "high"), {"DE"}, false},
        {500, shieldEvent(1, "US", "critical"), {"DE", "US"}, true},
        {900, shieldEvent(2, "", "critical"), {"DE", "US"}, true},              // no country
        {1000, shieldEvent(3, "FR", "low"), {"DE", "US"}, true},                // not strong
        {1700, shieldEvent(4, "BR", "low", "ban"), {"DE", "US", "BR"}, true},   // exactly 1.7 s old stays
        {2300, shieldEvent(5, "CN", "high"), {"BR", "CN"}, false},              // 2.3 s and 1.8 s old go
    };
    int seen = 0;
    for (const Step &s : steps) {
        now = t0.addMSecs(s.at);
        open->chunk(line(s.event));
        ++seen;
        QTRY_COMPARE(session.events().size(), seen);
        QStringList countries;
        for (const Pulse &p : *pulses)
            countries << p.country;
        QVERIFY2(countries == s.countries, qPrintable(countries.join(u',') + QStringLiteral(" at ") + QString::number(s.at)));
        QCOMPARE(pulses->last().hot, s.hotLast);
    }
    QCOMPARE(pulses->first().at, t0.addMSecs(1700));
    QCOMPARE(pulses->last().at, t0.addMSecs(2300));
}

// Closing ends the stream at the server and nothing is tried again.
void TestShieldSession::closeEndsStream()
{
    Rig rig;
    QPointer<Exchange> open;
    rig.stream = [&](Exchange &ex) {
        ex.begin(200, {{"Content-Type", "text/event-stream"}});
        open = &ex;
    };
    auto session = std::make_unique<ShieldSession>(record(rig.server.base()), fast(30ms));
    session->start();
    QTRY_VERIFY(session->live());
    session->close();
    QVERIFY(!session->live());
    QTRY_VERIFY(!open || open->peerClosed() || !open->connected());
    testnet::spin(150ms);
    QCOMPARE(rig.streams(), 1);
    session.reset();
}

// The views' loads and the ban actions go out as the shield expects them.
void TestShieldSession::loadsAndActions()
{
    HttpsServer server([](Exchange &ex) {
        const QByteArray path = ex.request().path();
        if (path == "/api/actors")
            ex.json(200, "[{\"actor\":\"ip:203.0.113.45\",\"score\":90}]");
        else if (path == "/api/bans")
            ex.json(200, "[{\"actor\":\"ip:198.51.100.7\"}]");
        else if (path.startsWith("/api/bans"))
            ex.respond(204);
        else
            ex.json(404, "{\"error\":\"introuvable\"}");
    });
    ShieldSession session(record(server.base()), fast());
    const ActorsData data = testnet::await(session.actorsAndBans());
    QCOMPARE(data.actors.size(), 1);
    QCOMPARE(data.actors.first().actor(), QStringLiteral("ip:203.0.113.45"));
    QCOMPARE(data.bans.size(), 1);
    testnet::await(session.ban(QStringLiteral("ip:203.0.113.45"), QStringLiteral("1h")));
    testnet::await(session.unban(QStringLiteral("ip:2001:db8::1")));
    QStringList sent;
    for (const auto &r : server.requests())
        sent << QString::fromLatin1(r.method + ' ' + r.target);
    QVERIFY(sent.contains(QStringLiteral("POST /api/bans")));
    QVERIFY(sent.contains(QStringLiteral("DELETE /api/bans/ip:2001:db8::1")));
    const auto post = std::find_if(server.requests().cbegin(), server.requests().cend(),
                                   [](const auto &r) { return r.method == "POST"; });
    QCOMPARE(QJsonDocument::fromJson(post->body).object(),
             (QJsonObject{{"actor", "ip:203.0.113.45"}, {"duration", "1h"}}));
    QVERIFY(!session.started());  // loads and actions need no stream
    QCOMPARE(server.requests().size(), 4);
}

// Made from the demo record, the session talks to the built-in demo data, never the network.
void TestShieldSession::demoRecordAnswersFromBuiltInData()
{
    ShieldSession session(demoShield(), fast());
    QVERIFY(session.demo());
    session.start();
    QTRY_VERIFY(!session.events().isEmpty());
    const Overview overview = testnet::await(session.overview());
    QVERIFY(overview.requests() > 0);
    QTRY_VERIFY(session.live());
    QVERIFY(!session.revoked());
}

QTEST_GUILESS_MAIN(TestShieldSession)
#include "test_shield_session.moc"
