// The live board: a recorded feed folded in, then each folding rule on its own.

#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include "cloud/live_board.h"
#include "cloud/live_events.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The moment the board is told it is, for rows of events without a time.
const QDateTime kNow = QDateTime(QDate(2025, 12, 22), QTime(10, 41, 30), Qt::UTC);

// The board takes its clock as a function. A fixed one makes the fallback time predictable: a row
// whose event has no usable time shows 10:41:30.
LiveBoard board() { return LiveBoard([] { return kNow; }); }

// Turns a fixture into a JSON object. Text that fails to parse gives a document that is not an
// object, and the program then stops at once, so a typo in a fixture can't pass for an event with
// missing fields.
QJsonObject object(const char *json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        qFatal("bad fixture %s", json);
    return doc.object();
}

// These three build events straight from JSON, without the stream reader or LiveEvent::parse(), so
// each rule can be tested with the smallest possible input.
LiveTick tick(const char *json) { return LiveTick(object(json)); }
LiveAttack attack(const char *json) { return LiveAttack(object(json)); }
LiveAction action(const char *json) { return LiveAction(object(json)); }

// "A|O app host hh:mm:ss outcome [count]" per row, newest first.
QStringList describe(const LiveBoard &b)
{
    QStringList out;
    for (const LiveRow &r : b.rows()) {
        // Whether attack() is null tells the two kinds of row apart: set for a single attack, null
        // for a row that sums up other attempts. Only the second kind gets its count printed.
        QString line = (r.attack() ? u"A "_s : u"O "_s) + r.app() + u' ' + r.host() + u' '
            + r.at().toUTC().toString(u"HH:mm:ss"_s) + u' ' + r.outcome();
        if (!r.attack())
            line += u" +"_s + QString::number(r.count());
        // Empty fields leave double spaces behind; simplified() folds them, so a row without host
        // or outcome reads "O b 10:40:00 +2".
        out << line.simplified();
    }
    return out;
}

// Copies a deque into a QList so that it can be compared with a literal list.
QList<qint64> list(const std::deque<qint64> &d) { return QList<qint64>(d.begin(), d.end()); }

// The events of a recorded feed, as the stream hands them out.
std::vector<std::unique_ptr<LiveEvent>> recording(const QString &name)
{
    // The data directory comes from the environment. When the variable is unset or wrong the file
    // can't be opened, and the run stops there instead of testing an empty feed.
    QFile file(qEnvironmentVariable("DUNMAREL_TEST_DATA") + u"/cloud/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(file.fileName()));
    SseReader reader;
    std::deque<SseEvent> blocks;
    // The whole file is fed in one go; the reader appends the blocks it completes to the queue.
    reader.feed(file.readAll(), blocks);
    reader.finish();
    std::vector<std::unique_ptr<LiveEvent>> events;
    for (const SseEvent &b : blocks) {
        // parse() returns null for a block it can't turn into an event. Those are dropped here,
        // which is why the recording yields fewer events than blocks.
        if (auto e = LiveEvent::parse(b))
            events.push_back(std::move(e));
    }
    return events;
}

}  // namespace

// Tests that need a board build their own, so no rows, series or totals carry over from one slot
// or data row to the next. apply() is the way in; the rows, series and histories are then read
// back.
class TestLiveBoard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordedFeed();
    void rowsAreBounded();
    void otherAttempts_data();
    void otherAttempts();
    void histories();
    void historiesAreBounded();
    void actions_data();
    void actions();
    void rowTimes_data();
    void rowTimes();
    void seriesAndRates_data();
    void seriesAndRates();
    void clearKeepsTheTotal();
    void rowsAreEachTheirOwn();
    void labels_data();
    void labels();
};

void TestLiveBoard::recordedFeed()
{
    const auto events = recording(u"live_recording.sse"_s);
    LiveBoard b = board();
    // Collects what apply() returns for each event: true for an attack, false for the rest,
    // including ticks that do add rows.
    QList<bool> added;
    for (const auto &e : events)
        added << b.apply(*e);
    // hello, tick, three attacks, two actions, a notice, two ticks; the broken blocks are gone.
    QCOMPARE(added, (QList<bool>{false, false, true, true, true, false, false, false, false, false}));

    // A tick's row lands above the attacks that came before it. The bottom row is from the first
    // tick, then come the three attacks, then the rows of the two later ticks.
    QCOMPARE(describe(b), (QStringList{
                              "O boutique-lumen 10:41:30 +1",
                              "O cabinet-vasseur 10:40:01 +2",
                              "A boutique-lumen boutique-lumen.fr 10:41:30 blocked",
                              "A cabinet-vasseur cabinet-vasseur.fr 10:40:01 observed",
                              "A boutique-lumen boutique-lumen.fr 10:40:01 blocked",
                              "O cabinet-vasseur cabinet-vasseur.fr 10:40:00 +5",
                          }));
    // The action on the unenforced attack is kept, only not shown.
    QCOMPARE(b.rows()[3].storedOutcome(), std::optional<QString>(u"stopped"_s));
    // Series hold one value per tick, oldest first.
    QCOMPARE(list(b.requestSeries()), (QList<qint64>{120, 0, 130}));
    QCOMPARE(list(b.blockedSeries()), (QList<qint64>{4, 6, 2}));
    // A tick's attempts are the attacks received since the previous tick plus the skipped ones it
    // reports: 0 + 5, then 3 + 2, then 0 + 1, which makes the 11 below.
    QCOMPARE(list(b.attemptSeries()), (QList<qint64>{5, 5, 1}));
    QCOMPARE(b.attempts60(), 11);
    QCOMPARE(b.totalAttempts(), 11);
    QCOMPARE(b.pendingAttacks(), 0);
    // With only three ticks the mean is taken over three: (120 + 0 + 130) / 3. Likewise (4 + 6 +
    // 2) / 3 is 4 for the blocked ones.
    QCOMPARE(b.rate(), 250.0 / 3);
    QCOMPARE(b.blockedRate(), 4.0);
    QCOMPARE(b.historyApps(), (QList<QString>{"api-ribot", "boutique-lumen", "cabinet-vasseur"}));
    QCOMPARE(b.history(u"boutique-lumen"_s), (QList<qint64>{80, 70, 130}));
    QCOMPARE(b.history(u"cabinet-vasseur"_s), (QList<qint64>{30, 25, 0}));
    // An application that a later tick doesn't mention gets a zero for it, which keeps the
    // histories aligned tick by tick.
    QCOMPARE(b.history(u"api-ribot"_s), (QList<qint64>{10, 0, 0}));
    // Asking for an application never seen gives an empty list, not zeros.
    QCOMPARE(b.history(u"inconnu"_s), QList<qint64>{});
}

void TestLiveBoard::rowsAreBounded()
{
    LiveBoard b = board();
    for (int i = 0; i < 70; ++i) {
        // The last part of the address carries the loop number, which later shows exactly which
        // attacks survived.
        const QByteArray json = "{\"app\":\"boutique-lumen\",\"ip\":\"203.0.113." + QByteArray::number(i)
            + "\",\"at\":" + QByteArray::number(1766400000 + i) + "}";
        QVERIFY(b.apply(attack(json.constData())));
    }
    QCOMPARE(qsizetype(b.rows().size()), LiveBoard::kRows);
    // Newest first: the 70th attack on top, the 21st at the bottom.
    QCOMPARE(b.rows().front().attack()->ip(), u"203.0.113.69"_s);
    // Addresses 20 to 69 remain, fifty rows; the twenty oldest were dropped.
    QCOMPARE(b.rows().back().attack()->ip(), u"203.0.113.20"_s);
    QCOMPARE(b.attempts60(), 0);  // counted at the next tick
    QCOMPARE(b.pendingAttacks(), 70);
    // The tick moves the 70 waiting attacks into the attempt series. The count includes the 20
    // whose rows are already gone: dropping a row doesn't undo its attempt.
    b.apply(tick(R"({"at":1766400100,"requests":900,"blocked":70})"));
    QCOMPARE(b.attempts60(), 70);
    QCOMPARE(b.pendingAttacks(), 0);

    // Each of these ticks adds a row and 2 attempts, enough of them to overrun both the row limit
    // and the series limit.
    for (int i = 0; i < 130; ++i)
        b.apply(tick(R"({"requests":1,"blocked":0,"apps":[{"id":"boutique-lumen","skipped":2}]})"));
    QCOMPARE(qsizetype(b.rows().size()), LiveBoard::kRows);
    QCOMPARE(qsizetype(b.requestSeries().size()), LiveBoard::kSeries);
    QCOMPARE(qsizetype(b.attemptSeries().size()), LiveBoard::kSeries);
    // Sixty ticks of 2 attempts each.
    QCOMPARE(b.attempts60(), 120);  // the attacks' tick has scrolled out
    // The total is not tied to the window: the 70 attacks still count, plus 130 * 2 skipped
    // attempts.
    QCOMPARE(b.totalAttempts(), 70 + 260);
}

void TestLiveBoard::otherAttempts_data()
{
    QTest::addColumn<QByteArray>("tick");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<qint64>("attempts");

    // A count of zero makes no row, so only the first application appears.
    QTest::newRow("two applications skipping 3 and 0")
        << QByteArray(R"({"at":1766400000,"apps":[{"id":"boutique-lumen","host":"boutique-lumen.fr","skipped":3},{"id":"cabinet-vasseur","skipped":0}]})")
        << QStringList{"O boutique-lumen boutique-lumen.fr 10:40:00 +3"} << qint64(3);
    QTest::newRow("in the order of the tick, so the last is on top")
        << QByteArray(R"({"at":1766400000,"apps":[{"id":"a","skipped":1},{"id":"b","skipped":2}]})")
        << QStringList{"O b 10:40:00 +2", "O a 10:40:00 +1"} << qint64(3);
    // Only JSON numbers count, and a fraction is cut: "7" and -4 give nothing while 2.7 gives 2.
    // This tick has no time either, so its row takes the board's clock.
    QTest::newRow("counts as strings or negative make no row")
        << QByteArray(R"({"apps":[{"id":"a","skipped":"7"},{"id":"b","skipped":-4},{"id":"c","skipped":2.7}]})")
        << QStringList{"O c 10:41:30 +2"} << qint64(2);
    // The id has to be a non-empty string, and an entry that is not an object is passed over.
    // Their skipped counts don't reach the totals either.
    QTest::newRow("entries without an id are left out")
        << QByteArray(R"({"apps":[{"skipped":5},{"id":7,"skipped":5},{"id":"","skipped":5},"x"]})")
        << QStringList{} << qint64(0);
    // A bad host costs only the host: the row and its count are kept.
    QTest::newRow("host that is not a string") << QByteArray(R"({"apps":[{"id":"a","host":9,"skipped":1}]})")
                                               << QStringList{"O a 10:41:30 +1"} << qint64(1);
}

void TestLiveBoard::otherAttempts()
{
    QFETCH(QByteArray, tick);
    QFETCH(QStringList, rows);
    QFETCH(qint64, attempts);
    LiveBoard b = board();
    // The fetched variable hides the helper of the same name, hence ::tick. The result is false
    // even when rows were added, since it reports attacks only.
    QCOMPARE(b.apply(::tick(tick.constData())), false);
    QCOMPARE(describe(b), rows);
    // Skipped attempts count as soon as their tick is applied, unlike attacks, which wait for the
    // next one.
    QCOMPARE(b.attempts60(), attempts);
    QCOMPARE(b.totalAttempts(), attempts);
}

void TestLiveBoard::histories()
{
    LiveBoard b = board();
    // Both applications start a history here. Seven more ticks follow, so the first values, 12 and
    // 4, have scrolled out of the five kept by the time of the checks.
    b.apply(tick(R"({"apps":[{"id":"boutique-lumen","requests":12},{"id":"api-ribot","requests":4}]})"));
    for (int i = 0; i < 7; ++i)
        b.apply(tick(R"({"apps":[{"id":"boutique-lumen","requests":10}]})"));
    // The application that left fills with zeros, five at most.
    QCOMPARE(b.history(u"api-ribot"_s), (QList<qint64>{0, 0, 0, 0, 0}));
    QCOMPARE(b.history(u"boutique-lumen"_s), (QList<qint64>{10, 10, 10, 10, 10}));
    // Three cases in one tick: a count given as a string is read as 0, an application left out
    // gets 0, and a new one starts its history.
    b.apply(tick(R"({"apps":[{"id":"api-ribot","requests":"9"},{"id":"cabinet-vasseur","requests":3}]})"));
    QCOMPARE(b.history(u"api-ribot"_s), (QList<qint64>{0, 0, 0, 0, 0}));
    QCOMPARE(b.history(u"boutique-lumen"_s), (QList<qint64>{10, 10, 10, 10, 0}));
    // A new history is not padded back to the earlier ticks: it holds the single value 3.
    QCOMPARE(b.history(u"cabinet-vasseur"_s), (QList<qint64>{3}));
}

void TestLiveBoard::historiesAreBounded()
{
    // A broken feed naming a new application every tick must not grow the board for ever.
    LiveBoard b = board();
    for (int i = 0; i < 5000; ++i) {
        const QByteArray json = "{\"apps\":[{\"id\":\"app-" + QByteArray::number(i) + "\",\"requests\":1}]}";
        b.apply(tick(json.constData()));
    }
    // An upper bound rather than an exact size, so the board's own limit may change below 1000
    // without touching this test.
    QVERIFY2(b.historyApps().size() <= 1000, qPrintable(QString::number(b.historyApps().size())));
    // Trimming must not hit the newest applications: the last one still has its value, and the one
    // before it has its value followed by the zero of the tick it missed.
    QCOMPARE(b.history(u"app-4999"_s), QList<qint64>{1});
    QCOMPARE(b.history(u"app-4998"_s), (QList<qint64>{1, 0}));
}

void TestLiveBoard::actions_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QStringList>("outcomes");  // of the rows below, newest first

    // Rows: 203.0.113.7 on boutique (enforced), 203.0.113.7 on cabinet (enforced),
    // 198.51.100.23 on boutique (observed only), and an other-attempts row.
    QTest::newRow("no row has the address")
        << QByteArray(R"({"ip":"192.0.2.1","outcome":"blocked"})")
        << QStringList{"", "noted", "noted", "observed"};
    // With an application named, both address and application have to match, so the row of the
    // same address on boutique-lumen stays "noted".
    QTest::newRow("naming the application") << QByteArray(R"({"ip":"203.0.113.7","app":"cabinet-vasseur","outcome":"slowed"})")
                                            << QStringList{"", "slowed", "noted", "observed"};
    QTest::newRow("naming none, every row of the address")
        << QByteArray(R"({"ip":"203.0.113.7","outcome":"stopped"})")
        << QStringList{"", "stopped", "stopped", "observed"};
    // The address matches, yet the row goes on showing "observed": for an attack that was not
    // enforced, the action doesn't change what is displayed.
    QTest::newRow("an unenforced attack stays observed")
        << QByteArray(R"({"ip":"198.51.100.23","outcome":"blocked"})")
        << QStringList{"", "noted", "noted", "observed"};
    QTest::newRow("no address changes nothing") << QByteArray(R"({"app":"boutique-lumen","outcome":"blocked"})")
                                                << QStringList{"", "noted", "noted", "observed"};
    QTest::newRow("address that is not a string") << QByteArray(R"({"ip":7,"outcome":"blocked"})")
                                                  << QStringList{"", "noted", "noted", "observed"};
    // Outcomes are not limited to a known list; the word is shown as received.
    QTest::newRow("another word is kept as it is")
        << QByteArray(R"({"ip":"203.0.113.7","app":"boutique-lumen","outcome":"quarantined"})")
        << QStringList{"", "noted", "quarantined", "observed"};
}

void TestLiveBoard::actions()
{
    QFETCH(QByteArray, action);
    QFETCH(QStringList, outcomes);
    LiveBoard b = board();
    b.apply(attack(R"({"app":"boutique-lumen","ip":"198.51.100.23","enforced":false})"));
    // This attack has no "enforced" member and is treated as enforced: it starts as "noted", like
    // the next one, which says so explicitly.
    b.apply(attack(R"({"app":"boutique-lumen","ip":"203.0.113.7"})"));
    b.apply(attack(R"({"app":"cabinet-vasseur","ip":"203.0.113.7","enforced":true})"));
    // Puts a row that is not an attack on top. Its outcome is empty and no action fills it, which
    // is the leading "" in each expected list.
    b.apply(tick(R"({"apps":[{"id":"boutique-lumen","skipped":4}]})"));
    // An action updates rows in place and returns false, even when it changed some.
    QCOMPARE(b.apply(::action(action.constData())), false);
    QStringList seen;
    for (const LiveRow &r : b.rows())
        seen << r.outcome();
    QCOMPARE(seen, outcomes);
}

void TestLiveBoard::rowTimes_data()
{
    QTest::addColumn<QByteArray>("at");  // JSON value of "at"
    QTest::addColumn<QString>("time");   // UTC, of the row

    QTest::newRow("seconds") << QByteArray("1766400005") << "2025-12-22 10:40:05";
    // The time is cut to whole seconds, not rounded: .999 stays in second 05.
    QTest::newRow("fraction cut") << QByteArray("1766400005.999") << "2025-12-22 10:40:05";
    // From here on the value is absent or unusable, and the row takes the board's clock, 10:41:30,
    // instead of 1970 or a nonsense date.
    QTest::newRow("missing") << QByteArray() << "2025-12-22 10:41:30";
    QTest::newRow("zero") << QByteArray("0") << "2025-12-22 10:41:30";
    QTest::newRow("negative") << QByteArray("-1766400005") << "2025-12-22 10:41:30";
    QTest::newRow("as a string") << QByteArray("\"1766400005\"") << "2025-12-22 10:41:30";
    QTest::newRow("milliseconds by mistake, past year 9999") << QByteArray("1766400005000000")
                                                             << "2025-12-22 10:41:30";
    // Far beyond the range of a 64-bit integer, and it falls back like the others.
    QTest::newRow("absurd") << QByteArray("1e300") << "2025-12-22 10:41:30";
    QTest::newRow("null") << QByteArray("null") << "2025-12-22 10:41:30";
}

void TestLiveBoard::rowTimes()
{
    QFETCH(QByteArray, at);
    QFETCH(QString, time);
    // An empty value leaves the member out altogether, which is a different case from the "null"
    // row.
    const QByteArray member = at.isEmpty() ? QByteArray() : ",\"at\":" + at;
    // Each time is tried on an attack and on a tick's row, since both kinds have to follow the
    // same rule.
    for (const QByteArray &json :
         {"{\"ip\":\"203.0.113.7\"" + member + "}",
          "{\"apps\":[{\"id\":\"a\",\"skipped\":1}]" + member + "}"}) {
        LiveBoard b = board();
        if (json.contains("apps"))
            b.apply(tick(json.constData()));
        else
            b.apply(attack(json.constData()));
        // Checked first, because front() on an empty board would be undefined.
        QCOMPARE(b.rows().size(), size_t(1));
        QCOMPARE(b.rows().front().at().toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s), time);
    }
}

void TestLiveBoard::seriesAndRates_data()
{
    QTest::addColumn<QList<qint64>>("requests");  // one tick each
    QTest::addColumn<double>("rate");

    // With no tick yet the rate is 0, with no division by the number of ticks.
    QTest::newRow("none") << QList<qint64>{} << 0.0;
    QTest::newRow("fewer than five") << QList<qint64>{4, 8} << 6.0;
    // Only the last five count: (1 + 2 + 3 + 4 + 5) / 5 is 3, and the 1000 before them has no
    // effect.
    QTest::newRow("the last five") << QList<qint64>{1000, 1, 2, 3, 4, 5} << 3.0;
}

void TestLiveBoard::seriesAndRates()
{
    QFETCH(QList<qint64>, requests);
    QFETCH(double, rate);
    LiveBoard b = board();
    for (qint64 r : requests) {
        const QByteArray json = "{\"requests\":" + QByteArray::number(r) + ",\"blocked\":"
            + QByteArray::number(r / 2) + "}";
        b.apply(tick(json.constData()));
    }
    QCOMPARE(b.rate(), rate);
    // series() pads a short series to kSeries values with zeros in front, so the newest value
    // stays at the right end: 4, 8 becomes kSeries - 2 zeros, then 4, 8.
    const QList<qint64> padded = LiveBoard::series(b.requestSeries());
    QCOMPARE(padded.size(), LiveBoard::kSeries);
    QCOMPARE(padded.mid(LiveBoard::kSeries - requests.size()), requests);
    QCOMPARE(padded.first(LiveBoard::kSeries - requests.size()),
             QList<qint64>(LiveBoard::kSeries - requests.size(), 0));
    // A full series comes back as it is.
    std::deque<qint64> full;
    // Values start at 1, so none of them could be mistaken for a padding zero.
    for (int i = 0; i < LiveBoard::kSeries; ++i)
        full.push_back(i + 1);
    QCOMPARE(LiveBoard::series(full), list(full));
}

void TestLiveBoard::clearKeepsTheTotal()
{
    LiveBoard b = board();
    b.apply(attack(R"({"ip":"203.0.113.7"})"));
    b.apply(tick(R"({"requests":5,"blocked":1,"apps":[{"id":"a","requests":5,"skipped":2}]})"));
    // This attack comes after the tick and is still waiting when the board is cleared.
    b.apply(attack(R"({"ip":"203.0.113.8"})"));
    b.clear();
    QVERIFY(b.rows().empty());
    QVERIFY(b.requestSeries().empty() && b.blockedSeries().empty() && b.attemptSeries().empty());
    QVERIFY(b.historyApps().isEmpty());
    // The waiting attack is forgotten too; otherwise the first tick after the clear would count
    // it.
    QCOMPARE(b.pendingAttacks(), 0);
    // One attack, 2 skipped attempts and the attack that never met a tick: 1 + 2 + 1.
    QCOMPARE(b.totalAttempts(), 4);
    QCOMPARE(b.rate(), 0.0);
}

// Two attacks alike in every field, in the same second, are two rows; a row stays itself as
// newer ones come above it and older ones fall off the end, and a cleared board never gives a
// row of before its clear to a new one.
void TestLiveBoard::rowsAreEachTheirOwn()
{
    LiveBoard b = board();
    const char *same = R"({"app":"boutique-lumen","ip":"203.0.113.7","path":"/login","at":1766400000})";
    b.apply(attack(same));
    b.apply(attack(same));
    QCOMPARE(b.rows().size(), size_t(2));
    // The two rows read the same in all that is shown, so only the serial can tell them apart.
    QCOMPARE(describe(b)[0], describe(b)[1]);
    // The serials are noted now, while both rows still have a known place: newest at 0, older at
    // 1.
    const quint64 newer = b.rows()[0].serial();
    const quint64 older = b.rows()[1].serial();
    QVERIFY(newer != older);
    // Adds one row on top, so the two attacks move down to places 1 and 2 and have to keep their
    // serials there.
    b.apply(tick(R"({"requests":1,"apps":[{"id":"boutique-lumen","skipped":3}]})"));
    QCOMPARE(b.rows()[1].serial(), newer);
    QCOMPARE(b.rows()[2].serial(), older);
    QSet<quint64> seen;
    // Exactly enough new rows to push out everything that was on the board.
    for (int i = 0; i < LiveBoard::kRows; ++i)
        b.apply(attack(same));
    for (const LiveRow &r : b.rows())
        seen.insert(r.serial());
    // A set drops duplicates, so its full size proves that all the serials on the board differ.
    QCOMPARE(seen.size(), qsizetype(LiveBoard::kRows));
    QVERIFY(!seen.contains(newer) && !seen.contains(older));
    b.clear();
    b.apply(attack(same));
    // Numbering goes on across clear(): starting again would give this row a serial already used
    // before.
    QVERIFY(!seen.contains(b.rows()[0].serial()));
    QVERIFY(b.rows()[0].serial() != newer && b.rows()[0].serial() != older);
}

void TestLiveBoard::labels_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("french");
    QTest::addColumn<QString>("english");

    // The label is the first non-empty string among the wanted language, the other language, the
    // code and the rule, in that order.
    QTest::newRow("both") << QByteArray(R"({"fr":"Injection SQL","en":"SQL injection","code":"sqli","rule":"r1"})")
                          << "Injection SQL" << "SQL injection";
    QTest::newRow("French empty") << QByteArray(R"({"fr":"","en":"SQL injection","code":"sqli"})")
                                  << "SQL injection" << "SQL injection";
    QTest::newRow("English missing") << QByteArray(R"({"fr":"Injection SQL","code":"sqli"})")
                                     << "Injection SQL" << "Injection SQL";
    // A value of the wrong type counts as missing: the 3 is passed over and the code wins over the
    // rule.
    QTest::newRow("code then rule") << QByteArray(R"({"fr":3,"code":"sqli","rule":"r1"})") << "sqli" << "sqli";
    QTest::newRow("rule") << QByteArray(R"({"rule":"crs-942100"})") << "crs-942100" << "crs-942100";
    // With nothing usable the label is empty; no placeholder is made up.
    QTest::newRow("all empty") << QByteArray(R"({"fr":"","en":"","code":"","rule":""})") << "" << "";
}

void TestLiveBoard::labels()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, french);
    QFETCH(QString, english);
    const LiveAttack a = attack(json.constData());
    // The argument says whether English is wanted.
    QCOMPARE(a.label(false), french);
    QCOMPARE(a.label(true), english);
}

QTEST_GUILESS_MAIN(TestLiveBoard)
#include "test_live_board.moc"
