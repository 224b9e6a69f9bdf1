// The order-keeping reader of JSON objects: members come in the order written, values as the
// JSON decoder gives them, and text that is not JSON is refused with a clear error.

#include "base/errors.h"
#include "base/json_order.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Reduces the members to their keys in the order given, so that comparing two lists also compares
// the order.
QStringList keysOf(const JsonMembers &members)
{
    QStringList keys;
    for (const JsonMember &m : members)
        keys << m.key;
    return keys;
}

// What went wrong, by kind: "format", "type", or "" when nothing did.
QString failureOf(const std::function<void()> &read)
{
    // Exceptions of another type are not caught here; they leave the function and reach the test
    // itself instead of passing for one of the two known kinds.
    try {
        read();
    } catch (const FormatError &) {
        return u"format"_s;
    } catch (const TypeError &) {
        return u"type"_s;
    }
    // An empty string stands for success, so a row that expects "format" or "type" fails when the
    // reader accepts the text.
    return QString();
}

}  // namespace

// Most checks measure jsonorder against QJsonDocument: the decoder is the reference for values,
// while the rows spell out the order, which QJsonObject does not keep because it sorts its keys.
class TestJsonOrder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Keys in the order written, whatever their sort order; values as the decoder reads them.
    void keepsTheWrittenOrder_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("keys");
        // Sorted, these keys would be auth.brute, rate, waf.sqli, so a reader that went through
        // QJsonObject would fail here.
        QTest::newRow("reverse sort order") << QByteArray(R"({"waf.sqli":12,"rate":3,"auth.brute":1})")
                                            << QStringList{"waf.sqli", "rate", "auth.brute"};
        QTest::newRow("empty") << QByteArray("{}") << QStringList{};
        // Uses all four white space characters JSON allows, between tokens as well as around the
        // object.
        QTest::newRow("white space everywhere") << QByteArray(" \r\n\t{ \"b\" : 1 ,\n\"a\"\t:\r2 } \n")
                                                << QStringList{"b", "a"};
        // The first place and the last value: z is listed before a, and the comparison with the
        // decoder below expects its value to be 3.
        QTest::newRow("a key twice keeps its first place") << QByteArray(R"({"z":1,"a":2,"z":3})")
                                                           << QStringList{"z", "a"};
        QTest::newRow("escaped keys") << QByteArray("{\"\\u00e9t\\u00e9\":1,\"\\\"q\\\"\":2,\"\\ud83d\\ude00\":3,\"a\\/b\":4}")
                                      << QStringList{u"été"_s, u"\"q\""_s, u"\U0001F600"_s, u"a/b"_s};
        QTest::newRow("keys in UTF-8") << QByteArray("{\"\xC3\xA9\":1,\"\xE2\x82\xAC\":2,\"a\":3}")
                                       << QStringList{u"é"_s, u"€"_s, u"a"_s};
        // Only the keys of the top object are listed. Those of nested objects, such as y and x,
        // belong to the values and are checked through the decoder.
        QTest::newRow("every kind of value")
            << QByteArray(R"({"s":"x","n":-1.5e3,"i":9007199254740993,"t":true,"f":false,"z":null,)"
                          R"("a":[1,{"y":1,"x":2},[]],"o":{"q":[],"p":{}}})")
            << QStringList{"s", "n", "i", "t", "f", "z", "a", "o"};
    }
    void keepsTheWrittenOrder()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, keys);
        const JsonMembers got = jsonorder::members(json);
        QCOMPARE(keysOf(got), keys);
        // Each value is the one the decoder keeps for its key (the last, for a key written twice).
        const QJsonObject decoded = QJsonDocument::fromJson(json).object();
        // The loop below visits just the members that were returned, so without this comparison a
        // missing one would go unnoticed. A key written twice counts once on both sides.
        QCOMPARE(qsizetype(decoded.size()), got.size());
        for (const JsonMember &m : got)
            QCOMPARE(m.value, decoded.value(m.key));
    }

    // Numbers: integers stay exact while they fit, the rest are reals.
    void numbers_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("zero") << QByteArray("0") << QJsonValue(0);
        QTest::newRow("negative zero") << QByteArray("-0") << QJsonValue(0);
        // This is 2^53 + 1, which a double cannot hold; going through one would give
        // 9007199254740992.
        QTest::newRow("past 2^53") << QByteArray("9007199254740993") << QJsonValue(qint64(9007199254740993LL));
        QTest::newRow("largest integer") << QByteArray("9223372036854775807")
                                         << QJsonValue(std::numeric_limits<qint64>::max());
        // One more than the largest qint64, so the value turns into a real instead of wrapping
        // round to a negative number.
        QTest::newRow("past the integers") << QByteArray("9223372036854775808") << QJsonValue(9223372036854775808.0);
        QTest::newRow("fraction") << QByteArray("2.8") << QJsonValue(2.8);
        QTest::newRow("exponent") << QByteArray("-12E-2") << QJsonValue(-0.12);
        // Written with an exponent, yet whole and within range: 92233720368547 times 100 is
        // 9223372036854700, and it is expected as an integer.
        QTest::newRow("whole number as a real") << QByteArray("92233720368547E+2")
                                                << QJsonValue(qint64(9223372036854700LL));
        QTest::newRow("whole number with a fraction part") << QByteArray("3.0") << QJsonValue(3);
    }
    void numbers()
    {
        QFETCH(QByteArray, number);
        QFETCH(QJsonValue, value);
        // A bare number is not an object, so it is wrapped as the single member n.
        const JsonMembers got = jsonorder::members("{\"n\":" + number + "}");
        // Guards the first() calls that follow, which need a list that is not empty.
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().value, value);
        QCOMPARE(got.first().value, QJsonDocument::fromJson("{\"n\":" + number + "}").object().value("n"));
        // Alike in kind too: an array of each compares as the decoder's arrays do.
        const QJsonArray decoded = QJsonDocument::fromJson("[" + number + "]").array();
        QCOMPARE(QJsonArray{got.first().value}, decoded);
    }

    // Text that is not JSON is a format error; JSON that is not an object a type error.
    void refusesWhatIsNotAnObject_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("failure");
        // Empty input is not JSON at all, so it counts as a format error and not as a value of the
        // wrong type.
        QTest::newRow("nothing") << QByteArray() << u"format"_s;
        QTest::newRow("blank") << QByteArray(" \n") << u"format"_s;
        // This row and the next two hold valid JSON whose top value is no object; that is what
        // tells "type" from "format".
        QTest::newRow("array") << QByteArray("[1,2]") << u"type"_s;
        QTest::newRow("string") << QByteArray(R"("x")") << u"type"_s;
        QTest::newRow("null") << QByteArray("null") << u"type"_s;
        QTest::newRow("cut short") << QByteArray(R"({"a":1)") << u"format"_s;
        QTest::newRow("cut inside a string") << QByteArray("{\"a\":\"x") << u"format"_s;
        QTest::newRow("cut after a backslash") << QByteArray("{\"a\":\"\\") << u"format"_s;
        QTest::newRow("cut inside an escape") << QByteArray("{\"a\":\"\\u12") << u"format"_s;
        QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})") << u"format"_s;
        QTest::newRow("comma in an array") << QByteArray(R"({"a":[1,]})") << u"format"_s;
        QTest::newRow("key not a string") << QByteArray("{a:1}") << u"format"_s;
        QTest::newRow("no colon") << QByteArray(R"({"a" 1})") << u"format"_s;
        QTest::newRow("text after") << QByteArray(R"({"a":1} {})") << u"format"_s;
        QTest::newRow("bare word") << QByteArray(R"({"a":nul})") << u"format"_s;
        QTest::newRow("single quotes") << QByteArray("{'a':1}") << u"format"_s;
        QTest::newRow("comment") << QByteArray("{/* x */}") << u"format"_s;
        // The next rows follow JSON's number grammar, which is stricter than that of C: no leading
        // zero, a digit after the dot, no plus sign, a digit in the exponent.
        QTest::newRow("leading zero") << QByteArray(R"({"a":01})") << u"format"_s;
        QTest::newRow("bare dot") << QByteArray(R"({"a":1.})") << u"format"_s;
        QTest::newRow("plus sign") << QByteArray(R"({"a":+1})") << u"format"_s;
        QTest::newRow("empty exponent") << QByteArray(R"({"a":1e})") << u"format"_s;
        // The syntax is fine but the value exceeds a double. It is refused rather than read as
        // infinity.
        QTest::newRow("number too large") << QByteArray(R"({"a":1e999})") << u"format"_s;
        // A real tab character sits in the string; JSON wants it written as \t.
        QTest::newRow("control character") << QByteArray("{\"a\":\"x\ty\"}") << u"format"_s;
        // In the raw literal the reader sees a backslash followed by x, which is an escape in C
        // but not in JSON.
        QTest::newRow("unknown escape") << QByteArray(R"({"a":"\x41"})") << u"format"_s;
        QTest::newRow("lone high surrogate") << QByteArray(R"({"a":"\ud83d"})") << u"format"_s;
        QTest::newRow("lone low surrogate") << QByteArray(R"({"a":"\ude00x"})") << u"format"_s;
        // The escape after the high surrogate is the letter A, so the pair is never completed.
        QTest::newRow("bad low surrogate") << QByteArray(R"({"a":"\ud83d\u0041"})") << u"format"_s;
        // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
        QTest::newRow("not UTF-8") << QByteArray("{\"a\":\"\xC3\x28\"}") << u"format"_s;
        // 0xC0 0xAF would be a slash spread over two bytes; UTF-8 allows the shortest form only.
        QTest::newRow("overlong UTF-8") << QByteArray("{\"a\":\"\xC0\xAF\"}") << u"format"_s;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << u"format"_s;
        // The object plus maxDepth arrays makes maxDepth + 1 levels, one beyond what the constant
        // names. The brackets are balanced, so depth is the sole reason to refuse.
        QTest::newRow("nested too deep") << QByteArray("{\"a\":") + QByteArray(jsonorder::maxDepth, '[')
                                                + QByteArray(jsonorder::maxDepth, ']') + "}"
                                         << u"format"_s;
    }
    // Runs each text through the three readers. members and membersAt must fail in the same way,
    // whereas keysAt reports no error and gives an empty list.
    void refusesWhatIsNotAnObject()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, failure);
        QCOMPARE(failureOf([&] { (void)jsonorder::members(json); }), failure);
        QCOMPARE(failureOf([&] { (void)jsonorder::membersAt(json, {u"a"_s}); }), failure);
        QCOMPARE(jsonorder::keysAt(json, {u"a"_s}), QStringList());
    }

    // A format error says where the text went wrong.
    void errorsSayWhere()
    {
        try {
            (void)jsonorder::members(R"({"a":1,"b":tru})");
            // Reached only if the reader accepted the text; without it a missing exception would
            // let the test pass.
            QFAIL("no error");
        } catch (const FormatError &e) {
            // Bytes are counted from 0: in {"a":1,"b":tru} the opening brace is byte 0 and the t
            // of the broken word is byte 11.
            QVERIFY2(e.message().contains(u"at byte 11"_s), qPrintable(e.message()));
        }
    }

    // Deep, but within the bound: read.
    void deepWithinTheBound()
    {
        // The object counts as one level, so levels - 1 arrays are put inside it and the total is
        // maxDepth - 1.
        const int levels = jsonorder::maxDepth - 1;
        const QByteArray json = "{\"a\":" + QByteArray(levels - 1, '[') + QByteArray(levels - 1, ']') + "}";
        QCOMPARE(keysOf(jsonorder::members(json)), QStringList{u"a"_s});
    }

    // Down a path of keys: the object there, in order, or nothing.
    void membersAlongAPath_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("keys");
        // Contains "rules" three times: inside an array element, at the top and inside z. Only the
        // one reached by the path from the top may be returned, even though another comes first in
        // the text.
        const QByteArray incident =
            R"({"id":"INC-7","notes":[{"rules":{"x":1}}],"rules":{"waf.sqli":12,"rate":3},"z":{"rules":{"y":1}}})";
        QTest::newRow("top key") << incident << QStringList{"rules"} << true << QStringList{"waf.sqli", "rate"};
        QTest::newRow("two levels") << QByteArray(R"({"a":{"b":{"k2":1,"k1":2}}})") << QStringList{"a", "b"} << true
                                    << QStringList{"k2", "k1"};
        QTest::newRow("absent") << QByteArray(R"({"id":"x"})") << QStringList{"rules"} << false << QStringList{};
        QTest::newRow("not an object") << QByteArray(R"({"rules":["a"]})") << QStringList{"rules"} << false
                                       << QStringList{};
        // A null is treated like any other value that is no object: nothing is found.
        QTest::newRow("null") << QByteArray(R"({"rules":null})") << QStringList{"rules"} << false << QStringList{};
        // Found but empty, which differs from absent. membersAt can tell the two apart; keysAt
        // gives an empty list for both.
        QTest::newRow("empty object") << QByteArray(R"({"rules":{}})") << QStringList{"rules"} << true
                                      << QStringList{};
        // The later object replaces the earlier one completely, as in the decoder; their members
        // are not merged.
        QTest::newRow("the last of a key twice decides")
            << QByteArray(R"({"rules":{"a":1},"rules":{"c":1,"b":2}})") << QStringList{"rules"} << true
            << QStringList{"c", "b"};
        // The earlier object must not serve as a fallback once a later value has replaced it.
        QTest::newRow("a key twice, the last not an object")
            << QByteArray(R"({"rules":{"a":1},"rules":3})") << QStringList{"rules"} << false << QStringList{};
        QTest::newRow("empty path: the top object") << QByteArray(R"({"b":1,"a":2})") << QStringList{} << true
                                                    << QStringList{"b", "a"};
    }
    void membersAlongAPath()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, path);
        QFETCH(bool, found);
        QFETCH(QStringList, keys);
        const std::optional<JsonMembers> got = jsonorder::membersAt(json, path);
        QCOMPARE(got.has_value(), found);
        // The optional may be dereferenced only when something was found; keysAt below is compared
        // in both cases.
        if (got)
            QCOMPARE(keysOf(*got), keys);
        QCOMPARE(jsonorder::keysAt(json, path), keys);
    }

    // The rest of the text is checked even once the object looked for was read.
    void wholeTextChecked()
    {
        // The object under "rules" is complete before the broken array begins, so a reader that
        // stopped there would wrongly succeed.
        QCOMPARE(failureOf([] { (void)jsonorder::membersAt(R"({"rules":{"a":1},"x":[1,})", {u"rules"_s}); }),
                 u"format"_s);
    }
};

// Needs no display: the test runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TestJsonOrder)
#include "test_json_order.moc"
