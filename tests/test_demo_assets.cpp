// The demo data shipped with the application, read through the real resources.
#include "base/errors.h"
#include "demo/demo.h"
#include "demo_requests.h"
#include "json_fixtures.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>

using fixtures::Answer;
using fixtures::parseJson;
using fixtures::send;

// Checks the demo data at two levels: the raw files as DemoData::resourceLoader returns them, and
// the answers a DemoClient gives once it is built over a DemoData. The raw checks prove that each
// document parses and carries its keys, while the client checks compare times, totals and bans
// across several answers. Tests that need a client build their own DemoData, so nothing is carried
// from one to the next; processWideData alone goes through the shared instance and
// newDemoTransport.
class TestDemoAssets : public QObject {
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void looksCurrent();
    void seeding();
    void worldMap();
    void processWideData();
};

void TestDemoAssets::parses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("list");
    QTest::addColumn<QStringList>("keys");  // keys every element (list) or the object carries
    QTest::newRow("overview") << "overview.json" << false
                              << QStringList{"requests", "blocked", "challenged", "throttled", "rate_limited",
                                             "money", "actors", "mode", "version", "network"};
    QTest::newRow("actors") << "actors.json" << true
                            << QStringList{"actor", "kind", "country", "requests", "last_seen", "banned_for",
                                           "level", "score"};
    QTest::newRow("events") << "events.json" << true
                            << QStringList{"time", "kind", "action", "title", "rule", "severity", "actor",
                                           "ip", "country", "path", "method", "enforced"};
    QTest::newRow("geo") << "geo.json" << false << QStringList{"enabled", "release", "countries"};
    QTest::newRow("approvals") << "approvals.json" << false << QStringList{"enabled", "items"};
    QTest::newRow("issuer") << "issuer.json" << false
                            << QStringList{"enabled", "enforcing", "users", "checks", "failed", "last_push"};
    QTest::newRow("internal") << "internal.json" << true
                              << QStringList{"name", "cidrs", "learning", "on_deviation", "requests",
                                             "ua_families", "path_prefixes"};
    QTest::newRow("incidents") << "incidents.json" << false
                               << QStringList{"enabled", "auto", "incidents", "open", "late", "integrity"};
}

void TestDemoAssets::parses()
{
    QFETCH(QString, name);
    QFETCH(bool, list);
    QFETCH(QStringList, keys);
    // A failed check leaves the function at once, so a name missing from the resources is reported
    // here, before the loader is asked for it.
    QVERIFY(QDir(":/assets/demo").entryList().contains(name));
    const QByteArray text = DemoData::resourceLoader(name);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // The shape is settled first because doc.object() on an array gives an empty object, which
    // would then fail on a missing key and hide the real cause.
    QCOMPARE(doc.isArray(), list);
    QList<QJsonObject> objects;
    if (list) {
        for (const QJsonValue &v : doc.array()) {
            QVERIFY(v.isObject());
            objects << v.toObject();
        }
        // An empty list would go through the key loop below without a single check.
        QVERIFY(!objects.isEmpty());
    } else {
        objects << doc.object();
    }
    // Only presence is tested: a key whose value is null still passes.
    for (const QJsonObject &o : objects)
        for (const QString &key : keys)
            QVERIFY2(o.contains(key), qPrintable(name + ": " + key));
}

void TestDemoAssets::looksCurrent()
{
    DemoData data(&DemoData::resourceLoader);
    DemoClient client(data);
    // Read before the first request, this one moment serves as "now" for every time comparison
    // below.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Answer a = send(client, "GET", "/api/events");
    QCOMPARE(a.status, 200);
    const QJsonArray events = parseJson(a.body).toArray();
    QVERIFY(events.size() >= 40 && events.size() <= 80);

    QSet<QString> kinds, actions, countries;
    QDateTime newest, oldest;
    // Starts invalid, so the first event has nothing to be compared with; equal neighbouring times
    // are accepted.
    QDateTime previous;
    for (const QJsonValue &v : events) {
        const QDateTime t = QDateTime::fromString(v["time"].toString(), Qt::ISODateWithMs);
        QVERIFY2(t.isValid(), qPrintable(v["time"].toString()));
        QVERIFY(!previous.isValid() || previous <= t);  // oldest first, as the shield sends them
        previous = t;
        newest = newest.isValid() ? std::max(newest, t) : t;
        oldest = oldest.isValid() ? std::min(oldest, t) : t;
        kinds << v["kind"].toString();
        // Kind and action are joined, as in "ban/allow", so that a combination can be looked up;
        // two separate sets could not tell which action came with which kind.
        actions << v["kind"].toString() + "/" + v["action"].toString();
        countries << v["country"].toString();
        // Only bans that block need this title, with a target free of spaces and a duration
        // spelled out in full, such as "24h0m0s". A "ban/allow" event may be worded otherwise.
        if (v["kind"] == "ban" && v["action"] == "block")
            QVERIFY(QRegularExpression(R"(^(Manual ban|Ban) \S+ for \d+h\d+m\d+s$)").match(v["title"].toString()).hasMatch());
    }
    // secsTo is positive when the newest event lies before the clock reading, and it must be 175
    // to 185 seconds. With an event at 12:00:00 and a reading at 12:03:02, 182 - 180 = 2 passes.
    QVERIFY(qAbs(newest.secsTo(before) - 180) <= 5);
    QVERIFY(oldest.secsTo(newest) <= 24 * 3600);
    QVERIFY(kinds.contains("decision") && kinds.contains("ban") && kinds.contains("signal"));
    for (const char *d : {"decision/block", "decision/challenge", "decision/throttle", "decision/allow", "ban/allow"})
        QVERIFY2(actions.contains(d), d);
    bool manual = false, automatic = false, money = false;
    // Each flag stays true once one event has set it. For money, the rule prefix and the high
    // severity must meet in the same event.
    for (const QJsonValue &v : events) {
        const QString title = v["title"].toString();
        manual = manual || (title.startsWith("Manual ban") && title.endsWith("for 1h0m0s"));
        automatic = automatic || (title.startsWith("Ban ") && title.endsWith("for 24h0m0s"));
        money = money || (v["rule"].toString().startsWith("PAY-") && v["severity"] == "high");
    }
    QVERIFY(manual && automatic && money);

    // Every other dated asset moved by the same amount: nothing lies in the future except
    // deadlines and expiries, and the issuer was heard from recently.
    const QJsonObject issuer = parseJson(send(client, "GET", "/api/issuer").body).toObject();
    const QDateTime push = QDateTime::fromString(issuer["last_push"].toString(), Qt::ISODateWithMs);
    // Both halves are needed: a push in the future gives a negative distance, which would pass the
    // one-hour limit alone.
    QVERIFY(push <= before && push.secsTo(before) < 3600);
    const QJsonObject approvals = parseJson(send(client, "GET", "/api/approvals").body).toObject();
    int pending = 0, decided = 0;
    for (const QJsonValue &item : approvals["items"].toArray()) {
        // isDouble holds for a JSON number only, so an amount written as a string fails.
        QVERIFY(item["amount"].isDouble());
        const QDateTime created = QDateTime::fromString(item["created"].toString(), Qt::ISODateWithMs);
        QVERIFY(created <= before);
        if (item["status"] == "pending") {
            ++pending;
            // A pending item must still have time left; for a decided one the expiry is not looked
            // at.
            QVERIFY(QDateTime::fromString(item["expires"].toString(), Qt::ISODateWithMs) > before);
        } else {
            ++decided;
        }
    }
    QVERIFY(pending >= 1 && decided >= 1);

    // The map counts cover every country the events come from.
    const QJsonObject geo = parseJson(send(client, "GET", "/api/geo").body).toObject();
    QSet<QString> mapped;
    for (const QJsonValue &c : geo["countries"].toArray()) {
        mapped << c["country"].toString();
        // A counter that is absent reads as 0, so a country needs at least one positive count to
        // be listed.
        QVERIFY(c["signals"].toInt() + c["bans"].toInt() + c["actors"].toInt() > 0);
    }
    // subtract changes countries in place and leaves the event countries without a map entry.
    // Countries on the map that no event mentions are accepted.
    QVERIFY(countries.subtract(mapped).isEmpty());

    const QJsonObject reg = parseJson(send(client, "GET", "/api/incidents").body).toObject();
    int open = 0, late = 0;
    QSet<QString> ids;
    for (const QJsonValue &inc : reg["incidents"].toArray()) {
        QVERIFY(!inc["id"].toString().isEmpty());
        ids << inc["id"].toString();
        // The comparison adds 1 or 0, which recounts the open incidents for the check against the
        // reported total below.
        open += inc["status"] == "open";
        for (const QJsonValue &n : inc["notices"].toArray()) {
            QVERIFY(QStringList({"notice", "declaration", "detailed_report", "post_incident"}).contains(n["stage"].toString()));
            late += n["late"] == true;
            // A notice marked late must have its due time in the past. One not marked late passes
            // whatever its due time.
            QVERIFY(n["late"] != true || QDateTime::fromString(n["due"].toString(), Qt::ISODateWithMs) < before);
        }
        // The id becomes one path segment, so it is percent-encoded: a slash inside it would
        // otherwise split the path.
        const Answer one = send(client, "GET", "/api/incidents/" + QString::fromLatin1(QUrl::toPercentEncoding(inc["id"].toString())));
        // The single answer must equal the list element as a whole, nested notices included.
        QCOMPARE(parseJson(one.body).toObject(), inc.toObject());
    }
    // A set drops duplicates, so equal sizes prove that the ids are unique.
    QCOMPARE(ids.size(), reg["incidents"].toArray().size());
    QVERIFY(ids.size() >= 3);
    QCOMPARE(reg["open"].toInt(), open);
    QCOMPARE(reg["late"].toInt(), late);

    const QJsonArray nets = parseJson(send(client, "GET", "/api/internal").body).toArray();
    QVERIFY(nets.size() >= 2 && nets.size() <= 3);
}

void TestDemoAssets::seeding()
{
    DemoData data(&DemoData::resourceLoader);
    const QJsonArray actors = data.json("actors.json").toArray();
    QVERIFY(actors.size() >= 15 && actors.size() <= 30);
    QStringList expected;
    QStringList reasons;
    int fingerprints = 0;
    for (const QJsonValue &a : actors) {
        QCOMPARE(a["country"].toString().size(), 2);
        QVERIFY(a["score"].isDouble());
        // Entries of kind "fp" get the country and score checks above but are never expected among
        // the bans.
        if (a["kind"] == "fp") {
            ++fingerprints;
            continue;
        }
        // The expected bans are the first three other actors in file order. With kinds ip, fp, ip,
        // ip, ip, the first, third and fourth entries are taken.
        if (expected.size() < 3) {
            expected << a["actor"].toString();
            // The score is rounded to a whole number for the text, so 87.5 reads "Score 88".
            reasons << QStringLiteral("Score %1 : scan offensif et injection SQL").arg(qRound(a["score"].toDouble()));
        }
    }
    QVERIFY(fingerprints >= 1);
    DemoClient client(data);
    QStringList got, gotReasons;
    for (const QJsonValue &b : parseJson(send(client, "GET", "/api/bans").body).toArray()) {
        got << b["actor"].toString();
        gotReasons << b["reason"].toString();
    }
    // List comparison covers order and length too: a fourth ban or a swapped pair fails.
    QCOMPARE(got, expected);
    QCOMPARE(gotReasons, reasons);
    // This matches the raw bytes, so it also relies on the answer having no space after the colon.
    // The 3 goes with the limit used above.
    QVERIFY(send(client, "GET", "/api/overview").body.contains(R"("bans_active":3)"));
}

void TestDemoAssets::worldMap()
{
    DemoData data(&DemoData::resourceLoader);
    DemoClient client(data);
    const Answer a = send(client, "GET", "/assets/world.svg");
    QCOMPARE(a.status, 200);
    QCOMPARE(a.type, QByteArray("image/svg+xml"));
    QVERIFY(a.body.size() < 300 * 1024);

    QXmlStreamReader xml(a.body);
    // Both stay 0 until the svg element is read, which comes first as the root; the coordinate
    // checks on the paths depend on that order.
    double width = 0, height = 0;
    int coded = 0;
    QSet<QString> codes;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attrs = xml.attributes();
        if (xml.name() == QLatin1String("svg")) {
            // "0 0 1000 500" splits into four parts, of which the last two give width 1000 and
            // height 500. Single spaces are required, since commas or double spaces change the
            // count.
            const QStringList box = attrs.value("viewBox").toString().split(' ');
            QCOMPARE(box.size(), 4);
            width = box[2].toDouble();
            height = box[3].toDouble();
        } else if (xml.name() == QLatin1String("path")) {
            QVERIFY(!attrs.value("d").isEmpty());
            // Shapes without a country code are allowed and need only their outline.
            if (!attrs.hasAttribute("data-cc"))
                continue;
            const QString cc = attrs.value("data-cc").toString();
            QVERIFY2(QRegularExpression("^[A-Z]{2}$").match(cc).hasMatch(), qPrintable(cc));
            // One path per country: a repeated code fails here.
            QVERIFY2(!codes.contains(cc), qPrintable(cc));
            codes << cc;
            bool okX = false, okY = false;
            const double x = attrs.value("data-x").toDouble(&okX);
            const double y = attrs.value("data-y").toDouble(&okY);
            QVERIFY(okX && okY);
            QVERIFY(x >= 0 && x <= width && y >= 0 && y <= height);
            ++coded;
        }
    }
    // The loop also ends when the reader meets malformed XML, so only this check tells a complete
    // document from a broken one.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(width > 0 && height > 0);
    QVERIFY(coded >= 150);
    for (const char *cc : {"FR", "DE", "US", "CN", "RU", "BR", "NL", "GB", "IN"})
        QVERIFY2(codes.contains(cc), cc);

    // The map reader matches the attributes by their written order, on self-closing elements.
    const QRegularExpression written(
        R"re(<path [^>]*d="[^"]+" data-cc="(\w\w)" data-x="([\d.]+)" data-y="([\d.]+)"[^>]*/>)re");
    // Counts what the pattern finds, to be held against the parser's count. A path with swapped
    // attributes, a separate closing tag or a negative coordinate is parsed as XML but not matched
    // here, so the two numbers would differ.
    int matched = 0;
    for (auto it = written.globalMatch(QString::fromUtf8(a.body)); it.hasNext(); it.next())
        ++matched;
    QCOMPARE(matched, coded);
}

void TestDemoAssets::processWideData()
{
    // Compares addresses: both calls must return the same object, not equal copies.
    QCOMPARE(&DemoData::instance(), &DemoData::instance());
    auto transport = newDemoTransport();
    const Answer a = send(*transport, "GET", "/api/me");
    QCOMPARE(a.status, 200);
    QCOMPARE(parseJson(a.body)["device"]["name"].toString(), QString::fromUtf8(u8"Démonstration"));
    transport->close();
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDemoAssets)
#include "test_demo_assets.moc"
