/*
 * Checks the application's language switch together with the texts, numbers, country names, flags,
 * colours and platform labels shown to the user. Most tests are table-driven: a _data slot lists
 * inputs with exact expected results, and the slot of the same name runs once per row and
 * compares. The language is process-wide state held behind appLang(), so a test that changes it
 * would affect the following ones; cleanup() puts French back after each run. Expected texts are
 * written out literally, since the exact characters (accents, typographic apostrophes, narrow
 * spaces) are part of what is checked.
 */
#include "base/countries.h"
#include "base/lang.h"
#include "platform/labels.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <limits>

namespace {

// Expected numbers are written with '_' where the narrow no-break space goes.
QString grouped(const char *text)
{
    return QString::fromUtf8(text).replace(u'_', QChar(0x202F));
}

// Flag letters lie above U+FFFF, so each takes two UTF-16 units in a QString. Giving whole code
// points here avoids writing surrogate pairs by hand; a two-letter flag comes out as four units.
QString ucs4(std::initializer_list<char32_t> points)
{
    return QString::fromUcs4(points.begin(), qsizetype(points.size()));
}

// A fixed "now" in UTC makes the rows of ago_data() independent of the machine's clock and time
// zone.
const QDateTime kNow = QDateTime(QDate(2024, 3, 15), QTime(12, 0, 0), Qt::UTC);

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each x() from x_data()
// when that slot exists.
class TestLang : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Has to stay the first test: it looks at the language the program starts with, and once
    // cleanup() has run French would be found here whatever the initial value was.
    void startsInFrench();
    // Runs after each test function and after each data row, even when a comparison failed and
    // returned early, so "en" set by one row can't leak into the next.
    void cleanup() { appLang().set(QStringLiteral("fr")); }

    void pickText_data();
    void pickText();
    void languageChanges();

    void fmt_data();
    void fmt();

    void ago_data();
    void ago();
    void agoAbsentOrInvalid();
    void agoUsesTheClock();

    void countryName_data();
    void countryName();
    void countryNameOptional();
    void countryTableShape();

    void flag_data();
    void flag();

    void level_data();
    void level();
    void levelFr_data();
    void levelFr();
    void severityFr_data();
    void severityFr();

    void platformLabels_data();
    void platformLabels();
};

void TestLang::startsInFrench()
{
    QCOMPARE(appLang().value(), QStringLiteral("fr"));
    QVERIFY(!isEn());
    // Compares addresses, not values: both ways of reaching the object must give the same one, or
    // a listener on one would miss changes made through the other.
    QCOMPARE(&appLang(), &AppLang::instance());
}

void TestLang::pickText_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("fr");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("english");

    QTest::newRow("fr") << "fr" << "Fermer" << "Close" << "Fermer" << false;
    QTest::newRow("en") << "en" << "Fermer" << "Close" << "Close" << true;
    // An empty English text is returned as it is; there is no fallback to the French one.
    QTest::newRow("en, empty english") << "en" << "Fermer" << "" << "" << true;
    QTest::newRow("fr, accents kept") << "fr" << QString::fromUtf8("Réessayer") << "Retry"
                                      << QString::fromUtf8("Réessayer") << false;
    // The language "de" is refused by set(), so the one in force stays. That is French here
    // because cleanup() restored it after the "en" rows.
    QTest::newRow("unknown language keeps french") << "de" << "Fermer" << "Close" << "Fermer" << false;
}

void TestLang::pickText()
{
    QFETCH(QString, lang);
    QFETCH(QString, fr);
    QFETCH(QString, en);
    QFETCH(QString, expected);
    QFETCH(bool, english);

    // The result is not checked because the "de" row expects a refusal; languageChanges() covers
    // the return value.
    appLang().set(lang);
    QCOMPARE(isEn(), english);
    QCOMPARE(langText(fr, en), expected);
}

void TestLang::languageChanges()
{
    // The spy only records signals sent after it is built, so it has to exist before the first
    // set().
    QSignalSpy spy(&appLang(), &AppLang::changed);

    QVERIFY(appLang().set(QStringLiteral("en")));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("en"));
    QCOMPARE(appLang().value(), QStringLiteral("en"));

    // Same value again: nothing to announce.
    QVERIFY(appLang().set(QStringLiteral("en")));
    // The repeated set() returned true without a signal: the result says that the language is
    // accepted, not that it changed.
    QCOMPARE(spy.count(), 1);

    // Only the two known languages are taken.
    for (const char *bad : {"", "EN", "de", "english"}) {
        // The rejected word doubles as the failure message, which tells the loop's cases apart.
        QVERIFY2(!appLang().set(QString::fromUtf8(bad)), bad);
        QCOMPARE(appLang().value(), QStringLiteral("en"));
    }
    QCOMPARE(spy.count(), 1);

    // Going back to French is a real change, so it is announced, with the new language as the
    // signal's argument.
    QVERIFY(appLang().set(QStringLiteral("fr")));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("fr"));
    QVERIFY(!isEn());
}

void TestLang::fmt_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("expected");

    QTest::newRow("0") << qint64(0) << grouped("0");
    QTest::newRow("7") << qint64(7) << grouped("7");
    QTest::newRow("100") << qint64(100) << grouped("100");
    QTest::newRow("999") << qint64(999) << grouped("999");
    QTest::newRow("1000") << qint64(1000) << grouped("1_000");
    QTest::newRow("12345") << qint64(12345) << grouped("12_345");
    QTest::newRow("123456") << qint64(123456) << grouped("123_456");
    QTest::newRow("1234567") << qint64(1234567) << grouped("1_234_567");
    QTest::newRow("-1") << qint64(-1) << grouped("-1");
    QTest::newRow("-12") << qint64(-12) << grouped("-12");
    // The sign counts as a digit when grouping.
    QTest::newRow("-123") << qint64(-123) << grouped("-_123");
    // Groups of three are cut from the right over the whole text, sign included: "-1234" gives
    // "234" and then "-1", so no separator follows the sign here, while "-123456" leaves the sign
    // alone in its group.
    QTest::newRow("-1234") << qint64(-1234) << grouped("-1_234");
    QTest::newRow("-123456") << qint64(-123456) << grouped("-_123_456");
    QTest::newRow("max") << std::numeric_limits<qint64>::max() << grouped("9_223_372_036_854_775_807");
    // The smallest qint64 has no positive counterpart in the type, so a formatter that negates its
    // argument first would overflow on this row.
    QTest::newRow("min") << std::numeric_limits<qint64>::min() << grouped("-9_223_372_036_854_775_808");
}

void TestLang::fmt()
{
    QFETCH(qint64, n);
    QFETCH(QString, expected);
    // The leading :: is needed: inside the class, plain fmt names the test slot. The same holds
    // for ago, countryName and flag below.
    QCOMPARE(::fmt(n), expected);
}

void TestLang::ago_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");

    // Builds a time the given number of milliseconds before kNow; a larger argument is further in
    // the past.
    const auto before = [](qint64 ms) { return kNow.addMSecs(-ms); };
    QTest::newRow("same instant") << kNow << kNow << "il y a 0 s";
    QTest::newRow("59 s") << before(59000) << kNow << "il y a 59 s";
    // Units are cut, never rounded: 59 999 ms is still 59 s, and the minute starts at exactly 60
    // 000 ms. The pairs around 3600 s and 86400 s pin the other two switches in the same way.
    QTest::newRow("59.999 s") << before(59999) << kNow << "il y a 59 s";
    QTest::newRow("60 s") << before(60000) << kNow << "il y a 1 min";
    QTest::newRow("119.999 s") << before(119999) << kNow << "il y a 1 min";
    QTest::newRow("3599 s") << before(3599000) << kNow << "il y a 59 min";
    QTest::newRow("3599.999 s") << before(3599999) << kNow << "il y a 59 min";
    QTest::newRow("3600 s") << before(3600000) << kNow << "il y a 1 h";
    QTest::newRow("90 min") << before(90 * 60000) << kNow << "il y a 1 h";
    QTest::newRow("86399 s") << before(86399000) << kNow << "il y a 23 h";
    QTest::newRow("86399.999 s") << before(86399999) << kNow << "il y a 23 h";
    QTest::newRow("86400 s") << before(86400000) << kNow << "il y a 1 j";
    QTest::newRow("36 h") << before(36 * 3600000LL) << kNow << "il y a 1 j";
    // Days are the largest unit, so 400 days are not turned into months or years. The LL suffix
    // matters: 400 * 86400000 is 34 560 000 000, too large for a 32-bit int.
    QTest::newRow("400 days") << before(400 * 86400000LL) << kNow << "il y a 400 j";
    // A time ahead of "now" reads as 0 s, whether by a millisecond or by hours, so no negative age
    // is shown.
    QTest::newRow("1 ms ahead") << kNow.addMSecs(1) << kNow << "il y a 0 s";
    QTest::newRow("2 h ahead") << kNow.addSecs(7200) << kNow << "il y a 0 s";
    // The same instant written in another zone: only the instants count, not the wall clocks.
    QTest::newRow("other zone") << before(300000).toOffsetFromUtc(5 * 3600) << kNow.toLocalTime()
                                << "il y a 5 min";
    // Dates so far apart that the difference does not fit: the far past saturates, no wrap-around.
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min(), Qt::UTC);
    // The distance between these two ends is 2^64 - 1 ms, about twice what a qint64 holds.
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max(), Qt::UTC);
    // The age stops at the largest qint64, which is 106751991167 whole days. A wrapped difference
    // would be -1 ms and would read as "il y a 0 s" instead.
    QTest::newRow("overflow past") << first << last
                                   << QStringLiteral("il y a %1 j").arg(std::numeric_limits<qint64>::max() / 86400000);
    QTest::newRow("overflow future") << last << first << "il y a 0 s";
}

void TestLang::ago()
{
    QFETCH(QDateTime, time);
    QFETCH(QDateTime, now);
    QFETCH(QString, expected);
    QCOMPARE(::ago(time, now), expected);
}

// A missing time, or an invalid one on either side, gives an empty text rather than an age of
// zero.
void TestLang::agoAbsentOrInvalid()
{
    QCOMPARE(::ago(std::nullopt), QString());
    QCOMPARE(::ago(std::nullopt, kNow), QString());
    QCOMPARE(::ago(QDateTime(), kNow), QString());
    QCOMPARE(::ago(kNow, QDateTime()), QString());
}

void TestLang::agoUsesTheClock()
{
    // Two minutes back stays "2 min" however slowly this runs (short of a minute).
    QCOMPARE(::ago(QDateTime::currentDateTime().addSecs(-120)), QStringLiteral("il y a 2 min"));
    // In UTC, three days are exactly 3 * 86400 s. Counted in local time, a clock change in between
    // could leave 71 hours and the text would say 2 days.
    QCOMPARE(::ago(QDateTime::currentDateTimeUtc().addDays(-3)), QStringLiteral("il y a 3 j"));
}

// The lookup takes the code exactly as written, with no trimming or change of case, and hands an
// unknown code back unchanged, so the caller still has something to show.
void TestLang::countryName_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");

    QTest::newRow("FR") << "FR" << "France";
    QTest::newRow("lower case is not found") << "fr" << "fr";
    QTest::newRow("mixed case is not found") << "Fr" << "Fr";
    QTest::newRow("unknown code") << "ZZ" << "ZZ";
    QTest::newRow("three letters") << "FRA" << "FRA";
    QTest::newRow("padded") << " FR" << " FR";
    QTest::newRow("empty") << "" << "";
    // AC and ZW are the two ends in code order; a search that stops one short would return the
    // bare code for one of them.
    QTest::newRow("first") << "AC" << QString::fromUtf8("\u00CEle de l\u2019Ascension");
    QTest::newRow("last") << "ZW" << "Zimbabwe";
    QTest::newRow("CI apostrophe") << "CI" << QString::fromUtf8("C\u00F4te d\u2019Ivoire");
    // The name keeps its lower-case first letter: nothing is capitalised on the way out.
    QTest::newRow("QO lower-case name") << "QO" << QString::fromUtf8("r\u00E9gions \u00E9loign\u00E9es de l\u2019Oc\u00E9anie");
    QTest::newRow("UM abbreviation") << "UM" << QString::fromUtf8("\u00CEles mineures \u00E9loign\u00E9es des \u00C9.-U.");
    QTest::newRow("AX ring") << "AX" << QString::fromUtf8("\u00CEles \u00C5land");
    QTest::newRow("CW cedilla") << "CW" << QString::fromUtf8("Cura\u00E7ao");
    QTest::newRow("MM brackets") << "MM" << "Myanmar (Birmanie)";
    QTest::newRow("VA") << "VA" << QString::fromUtf8("\u00C9tat de la Cit\u00E9 du Vatican");
    QTest::newRow("GS long") << "GS" << QString::fromUtf8("G\u00E9orgie du Sud-et-les \u00CEles Sandwich du Sud");
    QTest::newRow("EZ") << "EZ" << "zone euro";
    QTest::newRow("XK") << "XK" << "Kosovo";
    QTest::newRow("US") << "US" << QString::fromUtf8("\u00C9tats-Unis");
    QTest::newRow("SX") << "SX" << QString::fromUtf8("Saint-Martin (partie n\u00E9erlandaise)");
}

void TestLang::countryName()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QCOMPARE(::countryName(code), expected);
    // The optional form has to agree with the plain one whenever a code is present.
    QCOMPARE(::countryName(std::optional<QString>(code)), expected);
}

void TestLang::countryNameOptional()
{
    // With no code at all there is nothing to echo back, so the result is empty.
    QCOMPARE(::countryName(std::nullopt), QString());
    QCOMPARE(::countryName(std::optional<QString>()), QString());
    QCOMPARE(::countryName("DE"), QStringLiteral("Allemagne"));
}

void TestLang::countryTableShape()
{
    const auto table = countryTable();
    QCOMPARE(table.size(), std::size_t(261));

    // Collects the distinct codes. Their number is compared with the table size after the loop,
    // which is how a code listed twice shows up.
    QSet<QString> codes;
    for (const CountryEntry &e : table) {
        // The length is passed along with the pointer, so the conversion doesn't rely on a
        // terminating zero.
        const QString code = QString::fromUtf16(e.code.data(), qsizetype(e.code.size()));
        const QString name = QString::fromUtf16(e.name.data(), qsizetype(e.name.size()));
        codes.insert(code);
        QVERIFY2(!name.isEmpty() && name.trimmed() == name, qPrintable(code));
        // Names use the typographic apostrophe U+2019; the straight one is refused, with the code
        // and name in the message.
        QVERIFY2(!name.contains(u'\''), qPrintable(code + u' ' + name));
        // QString compares unit by unit, so "é" as one character and as "e" plus a combining
        // accent would differ. Names are held to the composed form.
        QCOMPARE(name.normalized(QString::NormalizationForm_C), name);
        // Looks each entry up again through the public function, which proves that no row of the
        // table is out of the lookup's reach.
        QCOMPARE(::countryName(code), name);
    }
    QCOMPARE(codes.size(), 261);
    // The regions that CLDR lists on top of ISO 3166-1.
    for (const char *extra : {"AC", "CP", "CQ", "DG", "EA", "EU", "EZ", "IC", "QO", "TA", "UN", "XK"})
        QVERIFY2(codes.contains(QString::fromUtf8(extra)), extra);
}

// Each character is upper-cased and moved by its distance from 'A' to U+1F1E6. For "FR", F is 5
// further, giving U+1F1EB, and R is 17 further, giving U+1F1F7. Codes that are not two characters
// long give an empty text.
void TestLang::flag_data()
{
    QTest::addColumn<std::optional<QString>>("code");
    QTest::addColumn<QString>("expected");

    using Opt = std::optional<QString>;
    QTest::newRow("FR") << Opt(u"FR"_qs) << ucs4({0x1F1EB, 0x1F1F7});
    QTest::newRow("fr") << Opt(u"fr"_qs) << ucs4({0x1F1EB, 0x1F1F7});
    QTest::newRow("uS") << Opt(u"uS"_qs) << ucs4({0x1F1FA, 0x1F1F8});
    QTest::newRow("AZ bounds") << Opt(u"az"_qs) << ucs4({0x1F1E6, 0x1F1FF});
    QTest::newRow("three letters") << Opt(u"FRA"_qs) << QString();
    QTest::newRow("one letter") << Opt(u"F"_qs) << QString();
    QTest::newRow("empty") << Opt(QString()) << QString();
    QTest::newRow("absent") << Opt() << QString();
    // Not letters: shifted all the same.
    QTest::newRow("digit") << Opt(u"1a"_qs) << ucs4({0x1F1D6, 0x1F1E6});
    // Worked through: é becomes É, U+00C9, which is 0x88 past 'A', and 0x1F1E6 + 0x88 is 0x1F26E.
    QTest::newRow("accent") << Opt(QString::fromUtf8("\u00E9a")) << ucs4({0x1F26E, 0x1F1E6});
    // Sharp s has no single upper-case letter: still two characters out.
    QTest::newRow("sharp s") << Opt(QString::fromUtf8("\u00DFa")) << ucs4({0x1F284, 0x1F1E6});
}

void TestLang::flag()
{
    QFETCH(std::optional<QString>, code);
    QFETCH(QString, expected);
    QCOMPARE(::flag(code), expected);
    // Dereferencing an empty optional is undefined, so the plain-string call is made only for rows
    // that have a code.
    if (code)
        QCOMPARE(::flag(*code), expected);
}

void TestLang::level_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<uint>("rgba");

    // The values are 0xAARRGGBB with full opacity.
    const uint red = 0xFFE5484D, amber = 0xFFE6A23C, violet = 0xFF8E85F0, grey = 0xFF9E9E9E;
    for (const char *w : {"block", "ban", "banned", "critical", "high"})
        QTest::newRow(w) << QString::fromUtf8(w) << red;
    for (const char *w : {"challenge", "medium"})
        QTest::newRow(w) << QString::fromUtf8(w) << amber;
    QTest::newRow("throttle") << "throttle" << violet;
    // Grey is the answer for anything else: words without a colour of their own, the empty word,
    // and known words in another case or with a space. The quotes in the row name keep "" and "
    // ban" readable in the report.
    for (const char *w : {"allow", "low", "info", "money", "", "Block", "HIGH", " ban"})
        QTest::newRow(qPrintable(u"grey '"_qs + QString::fromUtf8(w) + u'\'')) << QString::fromUtf8(w) << grey;
}

void TestLang::level()
{
    QFETCH(QString, word);
    QFETCH(uint, rgba);
    QCOMPARE(Ost::level(word), quint32(rgba));
}

void TestLang::levelFr_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("expected");

    QTest::newRow("block") << "block" << QString::fromUtf8("bloqu\u00E9");
    QTest::newRow("challenge") << "challenge" << QString::fromUtf8("d\u00E9fi");
    QTest::newRow("throttle") << "throttle" << "ralenti";
    QTest::newRow("allow") << "allow" << QString::fromUtf8("observ\u00E9");
    QTest::newRow("ban") << "ban" << "banni";
    QTest::newRow("money") << "money" << "fraude paiement";
    QTest::newRow("signal") << "signal" << "signal";
    // Differs from level(), which colours "banned" like "ban": here it has no translation and
    // comes back as it is.
    QTest::newRow("banned is not an action") << "banned" << "banned";
    QTest::newRow("case-sensitive") << "Block" << "Block";
    QTest::newRow("empty") << "" << "";
}

void TestLang::levelFr()
{
    QFETCH(QString, word);
    QFETCH(QString, expected);
    QCOMPARE(Ost::levelFr(word), expected);
}

void TestLang::severityFr_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("expected");

    QTest::newRow("critical") << "critical" << "CRITIQUE";
    QTest::newRow("high") << "high" << QString::fromUtf8("\u00C9LEV\u00C9");
    QTest::newRow("medium") << "medium" << "MOYEN";
    QTest::newRow("low") << "low" << "FAIBLE";
    QTest::newRow("info") << "info" << "INFO";
    // An unknown word is upper-cased instead of being returned unchanged, unlike levelFr().
    QTest::newRow("unknown") << "unknown" << "UNKNOWN";
    // "High" misses the translation, which needs lower case, so it gives "HIGH" and not "ÉLEVÉ".
    QTest::newRow("case-sensitive") << "High" << "HIGH";
    QTest::newRow("accented") << QString::fromUtf8("\u00E9lev\u00E9") << QString::fromUtf8("\u00C9LEV\u00C9");
    QTest::newRow("empty") << "" << "";
}

void TestLang::severityFr()
{
    QFETCH(QString, word);
    QFETCH(QString, expected);
    QCOMPARE(Ost::severityFr(word), expected);
}

void TestLang::platformLabels_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

#if defined(Q_OS_LINUX)
    QTest::newRow("deviceLabel") << deviceLabel() << "PC Linux";
    QTest::newRow("deviceNoun") << deviceNoun() << "cet ordinateur";
    QTest::newRow("thisDevice") << thisDevice() << "Cet ordinateur";
    QTest::newRow("pasteLabel") << pasteLabel() << "Coller le code de jumelage";
    QTest::newRow("platformName") << platformName() << "linux";
    // The column holds strings, so the two booleans pass through QVariant, which spells them
    // "true" and "false".
    QTest::newRow("applePush") << QVariant(applePush()).toString() << "false";
    QTest::newRow("localAlerts") << QVariant(localAlerts()).toString() << "true";
#endif
}

void TestLang::platformLabels()
{
#if !defined(Q_OS_LINUX)
    QSKIP("labels are checked on Linux");
#endif
    // Reached on Linux only. Elsewhere the data slot adds no rows, and the skip above returns
    // before anything is fetched.
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
    // Exactly one of the two ways of alerting is in use, whichever row is being run.
    QCOMPARE(localAlerts(), !applePush());
}

// Runs with a core application and no GUI, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLang)
#include "test_lang.moc"
