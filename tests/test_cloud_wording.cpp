// Words of the cloud cards: comparisons, forecasts, plurals, rates, states, notices, verdicts.

#include <QJsonObject>
#include <QTest>

#include "base/lang.h"
#include "cloud/cloud_wording.h"

using namespace Qt::StringLiterals;

namespace {
// Shared tail of the percentage sentences. The space before the percent sign is a no-break one
// (U+00A0) and the apostrophe is typographic; the comparison is exact, so plain characters would
// fail it.
const QString kAgo = u"\u00A0% par rapport aux 30 jours d’avant"_s;

// A scan with just the two fields that the verdict wording is tested on.
CloudScan scanOf(const QString &state, const QString &verdict)
{
    return CloudScan(QJsonObject{{u"state"_s, state}, {u"verdict"_s, verdict}});
}

// Switches the application's language for one scope. The language is global, so it has to be put
// back even when a QCOMPARE fails and returns early; the destructor sees to that.
struct LangGuard {
    explicit LangGuard(const QString &lang) { appLang().set(lang); }
    // Goes back to French and not to the language found at the start, so guards should not be
    // nested. Tests without a guard count on French.
    ~LangGuard() { appLang().set(u"fr"_s); }
};
}  // namespace

// Checks the wording functions as plain input and output, without a server or session. Each data
// function lists the rows for the test of the same name, and optional values travel through the
// table as marker values that the test turns back into std::nullopt. Texts are compared in French
// unless a LangGuard is alive, so where a test checks both languages the position of the guard
// decides which one is being read.
class TestCloudWording : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void compare_data()
    {
        QTest::addColumn<qint64>("current");
        // The marker is -2 so that -1 can still reach the function as a real, negative count.
        QTest::addColumn<qint64>("previous");  // -2: absent
        QTest::addColumn<QString>("expected");  // "-": absent
        // (150 - 100) / 100 gives +50.
        QTest::newRow("rise") << qint64(150) << qint64(100) << u"+50"_s + kAgo;
        // (0 - 10) / 10 gives -100, written with the true minus sign U+2212 and not a hyphen.
        QTest::newRow("to zero") << qint64(0) << qint64(10) << u"\u2212100"_s + kAgo;
        // No percentage can be taken of zero, so a previous count of 0 has sentences of its own,
        // one with attempts now and one without.
        QTest::newRow("from zero") << qint64(5) << qint64(0) << u"Aucune tentative les 30 jours d’avant"_s;
        QTest::newRow("zero both") << qint64(0) << qint64(0) << u"Aucune tentative non plus les 30 jours d’avant"_s;
        QTest::newRow("same") << qint64(100) << qint64(100) << u"Autant que les 30 jours d’avant"_s;
        // A change of 0.1% rounds to 0 and must read as equal, not as "+0".
        QTest::newRow("tiny change rounds to same") << qint64(1001) << qint64(1000) << u"Autant que les 30 jours d’avant"_s;
        QTest::newRow("half up away from zero") << qint64(201) << qint64(200) << u"+1"_s + kAgo;  // 0.5
        QTest::newRow("half down away from zero") << qint64(199) << qint64(200) << u"\u22121"_s + kAgo;  // -0.5
        QTest::newRow("absent previous") << qint64(3) << qint64(-2) << u"-"_s;
        // A negative count makes no sense as a base, so it gives no sentence, just like a missing
        // one.
        QTest::newRow("negative previous") << qint64(3) << qint64(-1) << u"-"_s;
    }
    void compare()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, previous);
        QFETCH(QString, expected);
        // Only the marker becomes nullopt; the other values are passed on as they are.
        const auto got = compareFr(current, previous == -2 ? std::nullopt : std::optional<qint64>(previous));
        QCOMPARE(got.value_or(u"-"_s), expected);
    }

    // Rows for the sentence that tells when the quota runs out, with the French way of writing the
    // day.
    void forecast_data()
    {
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<QString>("date");  // "-": absent
        QTest::addColumn<QString>("expected");
        // The first of a month is written "1er"; the other days, as in the next rows, stay plain
        // numbers.
        QTest::newRow("first of march") << qint64(1000) << u"2027-03-01"_s << u"À ce rythme, quota atteint le 1er mars"_s;
        QTest::newRow("plain day") << qint64(1000) << u"2027-08-17"_s << u"À ce rythme, quota atteint le 17 août"_s;
        QTest::newRow("december") << qint64(5) << u"2026-12-31"_s << u"À ce rythme, quota atteint le 31 décembre"_s;
        QTest::newRow("lasts") << qint64(1000) << u""_s << u"Votre quota suffira ce mois-ci"_s;
        // A readable date is not enough: without a quota there is nothing to reach, so no sentence
        // comes back.
        QTest::newRow("no quota") << qint64(0) << u"2027-03-01"_s << u"-"_s;
        QTest::newRow("no date") << qint64(1000) << u"-"_s << u"-"_s;
        // A date that cannot be parsed gives no sentence; the raw text must not show through.
        QTest::newRow("unreadable") << qint64(1000) << u"bientôt"_s << u"-"_s;
    }
    void forecast()
    {
        QFETCH(qint64, quota);
        QFETCH(QString, date);
        QFETCH(QString, expected);
        // The "-" of the date column becomes nullopt here, and value_or() below turns an absent
        // result back into "-", so both absences can be written in the table.
        const auto got = forecastFr(quota, date == u"-"_s ? std::nullopt : std::optional<QString>(date));
        QCOMPARE(got.value_or(u"-"_s), expected);
    }

    void pluralAndRate_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("expected");
        // Below ten the rate has one decimal, with a comma in French and a point in English. 0.04
        // rounds to 0,0 and is not shortened to a bare 0.
        QTest::newRow("fr small") << u"fr"_s << 0.04 << u"0,0"_s;
        QTest::newRow("en small") << u"en"_s << 0.04 << u"0.0"_s;
        // The number of decimals is chosen before rounding: 9.96 is below ten, so it keeps its
        // decimal and reads 10,0 instead of 10.
        QTest::newRow("fr near ten") << u"fr"_s << 9.96 << u"10,0"_s;
        // From ten on there are no decimals, and the half goes up: 12.5 reads 13.
        QTest::newRow("fr above ten") << u"fr"_s << 12.5 << u"13"_s;
        // The expected text is built together with the rows, before the guard sets English, so the
        // row holds only while fmt() groups digits alike at both moments.
        QTest::newRow("grouped") << u"en"_s << 12345.4 << fmt(12345);
        // An exact zero is a bare 0, unlike the small rate of 0.04 above.
        QTest::newRow("zero") << u"fr"_s << 0.0 << u"0"_s;
        // Negative rates are shown as 0.
        QTest::newRow("negative") << u"fr"_s << -3.0 << u"0"_s;
    }
    void pluralAndRate()
    {
        QFETCH(QString, lang);
        QFETCH(double, rate);
        QFETCH(QString, expected);
        LangGuard guard(lang);
        QCOMPARE(rateFmt(rate), expected);
    }

    void plurals_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("expected");
        // French uses the singular for zero as well as for one; the plural starts at two.
        QTest::newRow("zero") << qint64(0) << u"0 erreur"_s;
        QTest::newRow("one") << qint64(1) << u"1 erreur"_s;
        QTest::newRow("two") << qint64(2) << u"2 erreurs"_s;
        // The number goes through fmt(), so the expected text does too and does not depend on the
        // grouping sign.
        QTest::newRow("grouped") << qint64(1500) << fmt(1500) + u" erreurs"_s;
    }
    void plurals()
    {
        QFETCH(qint64, n);
        QFETCH(QString, expected);
        QCOMPARE(plural(n, u"erreur"_s, u"erreurs"_s), expected);
    }

    void health_data()
    {
        QTest::addColumn<QJsonObject>("health");
        QTest::addColumn<QString>("upstream");
        QTest::addColumn<QString>("expected");
        QTest::newRow("down supabase") << QJsonObject{{u"loaded"_s, true}, {u"upstream_down"_s, true}}
                                       << u"https://abc.supabase.co"_s << u"Votre base Supabase ne répond plus."_s;
        // Same health as the row above; only the upstream address differs, and it alone decides
        // whether Supabase or the user's own server is named.
        QTest::newRow("down own server") << QJsonObject{{u"loaded"_s, true}, {u"upstream_down"_s, true}}
                                         << u"https://origin.exemple.fr"_s << u"Le serveur de votre app ne répond plus."_s;
        // Nothing loaded reads as no traffic, not as good health.
        QTest::newRow("idle") << QJsonObject{{u"loaded"_s, false}} << u""_s << u"Pas de trafic dans la dernière heure."_s;
        // One error takes the singular inside the sentence, the next row the plural.
        QTest::newRow("one error") << QJsonObject{{u"loaded"_s, true}, {u"errors_1h"_s, 1}} << u""_s
                                   << u"Erreurs récentes : 1 erreur dans la dernière heure."_s;
        QTest::newRow("errors") << QJsonObject{{u"loaded"_s, true}, {u"errors_1h"_s, 12}} << u""_s
                                << u"Erreurs récentes : 12 erreurs dans la dernière heure."_s;
        QTest::newRow("ok") << QJsonObject{{u"loaded"_s, true}, {u"errors_1h"_s, 0}} << u"https://abc.supabase.co"_s
                            << u"Tout va bien : votre app répond normalement."_s;
    }
    void health()
    {
        QFETCH(QJsonObject, health);
        QFETCH(QString, upstream);
        QFETCH(QString, expected);
        QCOMPARE(healthSentence(CloudHealth(health), upstream), expected);
    }

    void liveTexts_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("open fr") << u"fr"_s << u"open"_s << u"En direct"_s;
        QTest::newRow("open en") << u"en"_s << u"open"_s << u"Live"_s;
        QTest::newRow("connecting") << u"fr"_s << u"connecting"_s << u"Connexion…"_s;
        QTest::newRow("retry en") << u"en"_s << u"retry"_s << u"Paused · reconnecting…"_s;
        // The 30 s are part of the fixed sentence; the function is given the state and no delay.
        QTest::newRow("busy") << u"fr"_s << u"busy"_s << u"En pause · trop d’écrans ouverts, reprise dans 30 s"_s;
        QTest::newRow("off") << u"fr"_s << u"off"_s << u"En pause"_s;
        // "unsupported" gets the same word as "off": the reader sees a pause and not the reason
        // for it.
        QTest::newRow("unsupported en") << u"en"_s << u"unsupported"_s << u"Paused"_s;
    }
    void liveTexts()
    {
        QFETCH(QString, lang);
        QFETCH(QString, state);
        QFETCH(QString, expected);
        LangGuard guard(lang);
        QCOMPARE(liveStateText(state), expected);
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("fr");
        QTest::addColumn<QString>("en");
        QTest::newRow("blocked") << u"blocked"_s << u"Bloquée"_s << u"Blocked"_s;
        QTest::newRow("stopped") << u"stopped"_s << u"Arrêtée"_s << u"Stopped"_s;
        QTest::newRow("slowed") << u"slowed"_s << u"Ralentie"_s << u"Slowed"_s;
        QTest::newRow("observed") << u"observed"_s << u"Observée"_s << u"Observed"_s;
        // A level without a word of its own falls back to a neutral one instead of showing the raw
        // value.
        QTest::newRow("other") << u"banned"_s << u"Notée"_s << u"Noted"_s;
    }
    void outcomes()
    {
        QFETCH(QString, level);
        QFETCH(QString, fr);
        QFETCH(QString, en);
        // Must come before the guard, while the language is still French.
        QCOMPARE(liveOutcome(level), fr);
        LangGuard guard(u"en"_s);
        QCOMPARE(liveOutcome(level), en);
    }

    void verdicts_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("color");
        // The text and the colour follow different rules here: a running scan replaces the
        // verdict's words but keeps its colour, so this row expects the same value as the "danger"
        // row.
        QTest::newRow("running beats verdict") << u"running"_s << u"danger"_s << u"Scan en cours…"_s << quint32(0xFFE5484D);
        // A failed scan shares its colour with one that never ran; only the text tells them apart.
        QTest::newRow("error") << u"error"_s << u""_s << u"Scan impossible"_s << quint32(0xFF9E9E9E);
        QTest::newRow("danger") << u"done"_s << u"danger"_s << u"Danger"_s << quint32(0xFFE5484D);
        QTest::newRow("to fix") << u"done"_s << u"à corriger"_s << u"À corriger"_s << quint32(0xFFE6A23C);
        // The long verdict is cut down to a short label, so the text is not just the verdict with
        // a capital letter.
        QTest::newRow("fine") << u"done"_s << u"rien de grave trouvé"_s << u"Rien de grave"_s << quint32(0xFF4CC38A);
        QTest::newRow("never") << u""_s << u""_s << u"Pas encore scanné"_s << quint32(0xFF9E9E9E);
    }
    void verdicts()
    {
        QFETCH(QString, state);
        QFETCH(QString, verdict);
        QFETCH(QString, text);
        QFETCH(quint32, color);
        // Text and colour come from two functions that each read the scan; checking both on the
        // same row keeps them in step.
        QCOMPARE(verdictFr(scanOf(state, verdict)), text);
        QCOMPARE(verdictColor(scanOf(state, verdict)), color);
    }

    // Title and body are the English texts; the French ones have no columns because the test
    // compares them with the push wording.
    void notices_data()
    {
        QTest::addColumn<QJsonObject>("notice");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<quint32>("color");
        QTest::newRow("quota over") << QJsonObject{{u"kind"_s, u"quota"_s}, {u"level"_s, u"over"_s}, {u"host"_s, u"api.transports-ribot.fr"_s}}
                                    << u"Free quota reached · api.transports-ribot.fr"_s
                                    << u"Your app still works, but without protection until the 1st of next month."_s
                                    << quint32(0xFFE5484D);
        // Without a host the title ends after its sentence, with no separator left hanging.
        QTest::newRow("quota near") << QJsonObject{{u"kind"_s, u"quota"_s}, {u"level"_s, u"near"_s}, {u"count"_s, 80412}}
                                    << u"80% of the free quota used"_s << fmt(80412) + u" requests this month."_s
                                    << quint32(0xFFE6A23C);
        // The body joins its parts in a fixed order: title, attempts, country, address. The
        // country code becomes a flag by turning each letter into its regional indicator, counted
        // from U+1F1E6 for A: N is 13 further, U+1F1F3, and L is 11 further, U+1F1F1.
        QTest::newRow("attack full") << QJsonObject{{u"kind"_s, u"incident"_s}, {u"level"_s, u"blocked"_s}, {u"host"_s, u"boutique-lumen.fr"_s},
                                                    {u"title"_s, u"Brute force"_s}, {u"count"_s, 31}, {u"country"_s, u"NL"_s}, {u"ip"_s, u"203.0.113.7"_s}}
                                     << u"Attack blocked · boutique-lumen.fr"_s
                                     << u"Brute force · 31 attempts · \U0001F1F3\U0001F1F1 NL · 203.0.113.7"_s << quint32(0xFFE5484D);
        // When the notice has a body it takes the place of the title in the text, and a count of 1
        // takes the singular.
        QTest::newRow("one attempt observed") << QJsonObject{{u"kind"_s, u"incident"_s}, {u"level"_s, u"observed"_s}, {u"body"_s, u"SQL injection"_s},
                                                             {u"title"_s, u"ignored"_s}, {u"count"_s, 1}}
                                              << u"Attack observed, not blocked"_s << u"SQL injection · 1 attempt"_s << quint32(0xFF9E9E9E);
        // With no title, count, country or address there is nothing to join, and the body stays
        // empty.
        QTest::newRow("slowed") << QJsonObject{{u"kind"_s, u"incident"_s}, {u"level"_s, u"slowed"_s}}
                                << u"Attack slowed"_s << u""_s << quint32(0xFFE6A23C);
        // An unknown level still gives a title, and a colour that no other row uses.
        QTest::newRow("unknown level") << QJsonObject{{u"kind"_s, u"incident"_s}, {u"level"_s, u"weird"_s}}
                                       << u"Attack noted"_s << u""_s << quint32(0xFFFF5A24);
    }
    void notices()
    {
        QFETCH(QJsonObject, notice);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(quint32, color);
        const LiveNotice n(notice);
        QCOMPARE(noticeColor(n), color);
        {
            // The inner block ends the guard before the French comparison below; without it both
            // texts there would be made in English.
            LangGuard guard(u"en"_s);
            const AlertText t = noticeText(n);
            QCOMPARE(t.title, title);
            QCOMPARE(t.body, body);
        }
        // French goes through the alert wording of push messages.
        const AlertText fr = noticeText(n);
        // Comparing with describe() instead of fixed strings ties the two together: a notice must
        // read the same in the app as when it is pushed.
        const AlertText pushed = describe(n.push());
        QCOMPARE(fr.title, pushed.title);
        QCOMPARE(fr.body, pushed.body);
    }

    // The relative time of the bilingual lines: the French steps, in English words in English;
    // 59 s against 60 s, 3599 s against 3600 s, 86399 s against 86400 s.
    void relativeTimes_data()
    {
        // The marker is -1000 because small negative values are real input: -30 means a time 30 s
        // ahead.
        QTest::addColumn<qint64>("secondsAgo");  // -1000: absent
        QTest::addColumn<QString>("fr");
        QTest::addColumn<QString>("en");
        QTest::newRow("absent") << qint64(-1000) << QString() << QString();
        QTest::newRow("now") << qint64(0) << u"il y a 0 s"_s << u"0 s ago"_s;
        // Times ahead of now, as a clock that is slightly off can give, count as 0 s and never
        // show a minus.
        QTest::newRow("in the future") << qint64(-30) << u"il y a 0 s"_s << u"0 s ago"_s;
        QTest::newRow("59 s") << qint64(59) << u"il y a 59 s"_s << u"59 s ago"_s;
        QTest::newRow("60 s") << qint64(60) << u"il y a 1 min"_s << u"1 min ago"_s;
        QTest::newRow("3599 s") << qint64(3599) << u"il y a 59 min"_s << u"59 min ago"_s;
        QTest::newRow("3600 s") << qint64(3600) << u"il y a 1 h"_s << u"1 h ago"_s;
        // Units are cut, not rounded: 5400 s is 1.5 h and reads 1 h. In the same way 129600 s is
        // 1.5 days and reads 1 day.
        QTest::newRow("90 min") << qint64(5400) << u"il y a 1 h"_s << u"1 h ago"_s;
        QTest::newRow("86399 s") << qint64(86399) << u"il y a 23 h"_s << u"23 h ago"_s;
        QTest::newRow("86400 s") << qint64(86400) << u"il y a 1 j"_s << u"1 d ago"_s;
        QTest::newRow("36 h") << qint64(129600) << u"il y a 1 j"_s << u"1 d ago"_s;
        // Days are the largest step, so a year is not turned into months or years.
        QTest::newRow("a year") << qint64(365 * 86400) << u"il y a 365 j"_s << u"365 d ago"_s;
    }
    void relativeTimes()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, fr);
        QFETCH(QString, en);
        // A fixed now keeps the rows on the edge of a step exact; with the real clock 59 s could
        // turn into 60 s.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1766400000);
        const std::optional<QDateTime> time =
            secondsAgo == -1000 ? std::nullopt : std::optional<QDateTime>(now.addSecs(-secondsAgo));
        QCOMPARE(relativeTime(time, now), fr);
        // In French the result must match ago() itself, so the two cannot drift apart in their
        // steps or words.
        QCOMPARE(relativeTime(time, now), ago(time, now));
        // Placed after the French checks because it stays in force until the function ends.
        LangGuard english(u"en"_s);
        QCOMPARE(relativeTime(time, now), en);
    }

    // The time is built in local time, so the expected hour holds in whatever zone the test runs.
    // Single digits are padded, 7:4:9 to 07:04:09.
    void clockText()
    {
        const QDateTime t(QDate(2026, 12, 22), QTime(7, 4, 9), Qt::LocalTime);
        QCOMPARE(clock(t), u"07:04:09"_s);
        QCOMPARE(clock(t.toUTC()), u"07:04:09"_s);  // shown in local time whatever it came in
    }
};

QTEST_GUILESS_MAIN(TestCloudWording)
#include "test_cloud_wording.moc"
