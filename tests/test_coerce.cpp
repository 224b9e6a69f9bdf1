/*
 * Table-driven checks of the coerce functions, which turn loosely typed JSON values into integers,
 * doubles, local times, duration texts, count lists and strings. QtTest calls a slot ending in
 * _data first to fill a table, then runs the slot of the same base name once per row, and QFETCH
 * picks the columns by name. The rows pin a lenient rule: a value of the wrong type gives zero,
 * nothing or an empty list. Strings are the exception, where a wrong type throws TypeError. The
 * time zone is set for the whole run, because the time tests compare with local clock values.
 */
#include "base/errors.h"
#include "json_fixtures.h"
#include "shield/shield_models.h"

#include <QJsonDocument>
#include <QTest>

#include <ctime>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

using fixtures::parse;
using fixtures::utc;

// Flattens the entries to "text=count" strings in their given order, so that QCOMPARE can compare
// and print plain string lists.
QStringList describe(const QList<CountEntry> &entries)
{
    QStringList out;
    for (const CountEntry &e : entries)
        out << u"%1=%2"_s.arg(e.text).arg(e.count);
    return out;
}

} // namespace

class TestCoerce : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void integers_data();
    void integers();
    void reals_data();
    void reals();
    void times_data();
    void times();
    void timesAreLocal_data();
    void timesAreLocal();
    void durations_data();
    void durations();
    void countLists_data();
    void countLists();
    void strings_data();
    void strings();

private:
    // Means something only when m_hadTz is true: qgetenv gives an empty array both for an unset
    // variable and for an empty one.
    QByteArray m_savedTz;
    bool m_hadTz = false;
};

void TestCoerce::initTestCase()
{
    // A zone away from UTC, with summer time, so local conversion shows.
    m_hadTz = qEnvironmentVariableIsSet("TZ");
    m_savedTz = qgetenv("TZ");
#ifdef Q_OS_WIN
    // The C runtime's own form: Paris's offsets (its summer dates are the US ones, which no row meets).
    qputenv("TZ", "CET-1CEST");
#else
    qputenv("TZ", "Europe/Paris");
#endif
    // Makes the C runtime read TZ again; without it a zone taken up earlier could stay in force.
    tzset();
}

void TestCoerce::cleanupTestCase()
{
    // A variable that was not set is removed again, not left behind as an empty one.
    if (m_hadTz)
        qputenv("TZ", m_savedTz);
    else
        qunsetenv("TZ");
    tzset();
}

void TestCoerce::integers_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("positive fraction truncates") << parse("12.9") << qint64(12);
    // Truncation and rounding down differ only below zero: -3.7 must give -3, where a floor would
    // give -4.
    QTest::newRow("negative fraction toward zero") << parse("-3.7") << qint64(-3);
    QTest::newRow("small negative fraction") << parse("-0.5") << qint64(0);
    QTest::newRow("integer") << parse("42") << qint64(42);
    QTest::newRow("exponent") << parse("1e3") << qint64(1000);
    // This is 2^60 + 1. A double has 53 significant bits and would turn it into
    // 1152921504606846976, so the value must not pass through one.
    QTest::newRow("beyond double precision") << parse("1152921504606846977") << qint64(1152921504606846977);
    // Casting a double outside the range of qint64 is undefined in C++, so the limits have to be
    // checked before the conversion.
    QTest::newRow("too large saturates") << parse("1e300") << std::numeric_limits<qint64>::max();
    QTest::newRow("too small saturates") << parse("-1e300") << std::numeric_limits<qint64>::min();
    QTest::newRow("numeric string") << parse("\"12\"") << qint64(0);
    QTest::newRow("true") << parse("true") << qint64(0);
    QTest::newRow("null") << parse("null") << qint64(0);
    QTest::newRow("array") << parse("[3]") << qint64(0);
    QTest::newRow("object") << parse("{\"n\":3}") << qint64(0);
    // Undefined is what QJsonObject returns for a missing key. JSON text cannot express it, so the
    // row builds it directly.
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << qint64(0);
}

void TestCoerce::integers()
{
    QFETCH(QJsonValue, value);
    QFETCH(qint64, expected);
    QCOMPARE(coerce::toInt(value), expected);
}

void TestCoerce::reals_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<double>("expected");

    // The fractions in this table are exact in binary, so no rounding blurs the comparison.
    QTest::newRow("fraction") << parse("12.75") << 12.75;
    QTest::newRow("negative") << parse("-0.5") << -0.5;
    QTest::newRow("integer") << parse("3") << 3.0;
    QTest::newRow("numeric string") << parse("\"1.5\"") << 0.0;
    QTest::newRow("true") << parse("true") << 0.0;
    QTest::newRow("null") << parse("null") << 0.0;
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << 0.0;
}

void TestCoerce::reals()
{
    QFETCH(QJsonValue, value);
    QFETCH(double, expected);
    QCOMPARE(coerce::toDouble(value), expected);
}

void TestCoerce::times_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QDateTime>("expected"); // invalid: nothing
    QTest::addColumn<bool>("zeroTime");      // nothing from the zero-aware variant

    // An invalid QDateTime marks the rows where no time may come back.
    const QDateTime none;
    QTest::newRow("utc") << parse("\"2025-03-01T10:00:00Z\"") << utc(2025, 3, 1, 10, 0) << false;
    QTest::newRow("milliseconds") << parse("\"2025-03-01T10:00:00.250Z\"") << utc(2025, 3, 1, 10, 0, 0, 250)
                                  << false;
    // QDateTime holds milliseconds, so the further digits are dropped: .123456789 becomes 123 ms.
    QTest::newRow("nanoseconds") << parse("\"2025-03-01T10:00:00.123456789Z\"")
                                 << utc(2025, 3, 1, 10, 0, 0, 123) << false;
    QTest::newRow("positive offset") << parse("\"2025-03-01T12:00:00+02:00\"") << utc(2025, 3, 1, 10, 0) << false;
    // 05:30 at four and a half hours behind UTC is 10:00 UTC.
    QTest::newRow("negative offset") << parse("\"2025-03-01T05:30:00-04:30\"") << utc(2025, 3, 1, 10, 0) << false;
    QTest::newRow("no offset is local")
        << parse("\"2025-03-01T11:00:00\"") << QDateTime(QDate(2025, 3, 1), QTime(11, 0)) << false;
    QTest::newRow("zero time") << parse("\"0001-01-01T00:00:00Z\"") << utc(1, 1, 1, 0, 0) << true;
    // 06:00 at +08:00 is 22:00 UTC on the day before year 1 begins. QDate has no year 0, so the
    // expected time is reached by subtracting two hours instead of naming a date.
    QTest::newRow("offset into year 0") << parse("\"0001-01-01T06:00:00+08:00\"")
                                        << utc(1, 1, 1, 0, 0).addSecs(-2 * 3600) << true;
    // The whole of year 1 counts as zero time. Five minutes before its end in UTC, a zone further
    // ahead already shows year 2, so a test on the local year would miss this row.
    QTest::newRow("late in year 1") << parse("\"0001-12-31T23:55:00Z\"") << utc(1, 12, 31, 23, 55) << true;
    QTest::newRow("year 2") << parse("\"0002-01-01T00:00:00Z\"") << utc(2, 1, 1, 0, 0) << false;
    // An impossible date is refused, not rolled over into March.
    QTest::newRow("impossible day") << parse("\"2025-02-30T10:00:00Z\"") << none << true;
    QTest::newRow("trailing text") << parse("\"2025-03-01T10:00:00Zjunk\"") << none << true;
    QTest::newRow("not a date") << parse("\"yesterday\"") << none << true;
    QTest::newRow("empty") << parse("\"\"") << none << true;
    QTest::newRow("epoch number") << parse("1740823200") << none << true;
    QTest::newRow("true") << parse("true") << none << true;
    QTest::newRow("null") << parse("null") << none << true;
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << none << true;
}

void TestCoerce::times()
{
    QFETCH(QJsonValue, value);
    QFETCH(QDateTime, expected);
    QFETCH(bool, zeroTime);

    // A result must exist exactly when the expected time is valid. Comparing in UTC proves the
    // same instant, but not the zone it is held in, hence the separate check of timeSpec.
    const auto plain = coerce::toTime(value);
    QCOMPARE(plain.has_value(), expected.isValid());
    if (plain) {
        QCOMPARE(plain->toUTC(), expected.toUTC());
        QCOMPARE(plain->timeSpec(), Qt::LocalTime);
    }

    // The zeroTime column is also true in the rows without a plain result, so this one flag covers
    // both reasons for getting nothing.
    const auto zeroAware = coerce::toTimeUnlessZero(value);
    QCOMPARE(zeroAware.has_value(), !zeroTime);
    if (zeroAware)
        QCOMPARE(zeroAware->toUTC(), expected.toUTC());
}

void TestCoerce::timesAreLocal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("clock");

    // Paris is one hour ahead of UTC in winter and two in summer, so 10:00Z shows as 11:00 here
    // and as 12:00 in the next row.
    QTest::newRow("winter") << u"2025-03-01T10:00:00Z"_s << QDate(2025, 3, 1) << QTime(11, 0);
    QTest::newRow("summer") << u"2025-07-01T10:00:00Z"_s << QDate(2025, 7, 1) << QTime(12, 0);
    // 23:30 at -02:00 is 01:30 UTC on the next day, and 02:30 in Paris.
    QTest::newRow("offset crosses midnight") << u"2025-03-01T23:30:00-02:00"_s << QDate(2025, 3, 2)
                                              << QTime(2, 30);
}

void TestCoerce::timesAreLocal()
{
    QFETCH(QString, text);
    QFETCH(QDate, date);
    QFETCH(QTime, clock);

    for (const auto &at : {coerce::toTime(text), coerce::toTimeUnlessZero(text)}) {
        QVERIFY(at.has_value());
        QCOMPARE(at->date(), date);
        QCOMPARE(at->time(), clock);
    }
}

void TestCoerce::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("hours only") << u"24h0m0s"_s << u"24 h"_s;
    QTest::newRow("hours and minutes") << u"1h30m0s"_s << u"1 h 30 min"_s;
    QTest::newRow("minutes only") << u"15m0s"_s << u"15 min"_s;
    QTest::newRow("seconds stay") << u"45s"_s << u"45s"_s;
    QTest::newRow("seconds ignored") << u"2h0m59s"_s << u"2 h"_s;
    QTest::newRow("short hours") << u"2h"_s << u"2 h"_s;
    // Minutes are not carried over into hours.
    QTest::newRow("many minutes") << u"90m"_s << u"90 min"_s;
    QTest::newRow("leading zeros") << u"007h05m"_s << u"7 h 5 min"_s;
    // With neither hours nor minutes above zero the text comes back unchanged, seconds included.
    QTest::newRow("all zero") << u"0h0m30s"_s << u"0h0m30s"_s;
    // Twenty nines do not fit into 64 bits, so a conversion to an integer would lose the number.
    QTest::newRow("huge hours") << u"99999999999999999999h"_s << u"99999999999999999999 h"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("wrong order") << u"30m1h"_s << u"30m1h"_s;
    QTest::newRow("days") << u"1d2h"_s << u"1d2h"_s;
    QTest::newRow("spaces") << u"1h 30m"_s << u"1h 30m"_s;
    // In many regular expressions $ also matches before a final newline; this row demands a match
    // up to the very end.
    QTest::newRow("trailing newline") << u"24h\n"_s << u"24h\n"_s;
    QTest::newRow("words") << u"permanent"_s << u"permanent"_s;
    // U+0661 is a digit to Unicode, but only ASCII digits may be rewritten.
    QTest::newRow("non-ascii digits") << u"\u0661h"_s << u"\u0661h"_s;
}

void TestCoerce::durations()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(coerce::duration(text), expected);
}

void TestCoerce::countLists_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("objects in order")
        << parse(R"([{"value":"curl","count":3},{"value":"Firefox","count":12.8}])")
        << QStringList{u"curl=3"_s, u"Firefox=12"_s};
    // The elements 5, "x", null and [1] are skipped. Objects stay even when incomplete: a value of
    // 7 gives an empty text, and a count of "2" or a missing one gives 0.
    QTest::newRow("mixed elements")
        << parse(R"([5,{"value":"/api","count":4},"x",null,[1],{"value":7,"count":"2"},{"count":2},{"value":"b"}])")
        << QStringList{u"/api=4"_s, u"=0"_s, u"=2"_s, u"b=0"_s};
    QTest::newRow("empty array") << parse("[]") << QStringList();
    QTest::newRow("object") << parse(R"({"value":"curl","count":3})") << QStringList();
    QTest::newRow("string") << parse("\"curl\"") << QStringList();
    QTest::newRow("null") << parse("null") << QStringList();
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << QStringList();
}

void TestCoerce::countLists()
{
    QFETCH(QJsonValue, value);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(coerce::counts(value)), expected);
}

void TestCoerce::strings_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("throws");

    QTest::newRow("string") << parse("\"enforce\"") << u"enforce"_s << false;
    QTest::newRow("empty string") << parse("\"\"") << QString() << false;
    QTest::newRow("null") << parse("null") << QString() << false;
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << QString() << false;
    QTest::newRow("number") << parse("3") << QString() << true;
    // False must not pass for an absent value; only null and undefined become an empty string.
    QTest::newRow("truth value") << parse("false") << QString() << true;
    QTest::newRow("array") << parse("[\"a\"]") << QString() << true;
    QTest::newRow("object") << parse("{}") << QString() << true;
}

void TestCoerce::strings()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, expected);
    QFETCH(bool, throws);

    if (throws) {
        try {
            coerce::str(value, "mode"_L1);
            QFAIL("no TypeError");
        } catch (const TypeError &e) {
            // The key handed to str has to appear in the message, so that an error tells which
            // field was wrong.
            QVERIFY2(e.message().contains("mode"_L1), qPrintable(e.message()));
        }
        return;
    }
    QCOMPARE(coerce::str(value, "mode"_L1), expected);
}
// Runs under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCoerce)
#include "test_coerce.moc"
