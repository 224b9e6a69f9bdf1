// Wording of the cloud project screen and its cards, from the views over realistic answers.

#include <QJsonObject>
#include <QTest>

#include "cloud/cloud_project_wording.h"
#include "json_fixtures.h"

using namespace Qt::Literals::StringLiterals;
using fixtures::parse;
namespace W = ProjectWording;

namespace {
// The narrow no-break space that separates thousands, as in 12 400. Written as an escape because
// it looks like an ordinary space in an editor.
const QString nnbsp = u"\u202F"_s;
// A row value must have exactly the column's type. A bare std::nullopt has a type of its own, so
// this returns an empty optional of the right one.
std::optional<qint64> none() { return std::nullopt; }
}  // namespace

// Most slots build a view from a small JSON answer, pass it to the wording functions and compare
// the sentence and, where there is one, the colour. No state is shared between slots, so rows can
// be added or reordered freely.
class TestCloudProjectWording : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void compare_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<std::optional<qint64>>("previous");
        QTest::addColumn<QString>("text");  // "" : no sentence
        QTest::addColumn<quint32>("color");
        // The change is measured against the previous period: (150 - 100) / 100 gives +50. A rise
        // in attempts is amber, a fall green. The space before the percent sign is a no-break one.
        QTest::newRow("half again") << qint64(150) << std::optional<qint64>(100)
                                    << u"+50\u00A0% par rapport aux 30 jours d’avant"_s << W::amber;
        // A fall is written with the true minus sign U+2212, not the ASCII hyphen, so a comparison
        // typed with a hyphen would fail.
        QTest::newRow("down to nothing") << qint64(0) << std::optional<qint64>(10)
                                         << u"\u2212100\u00A0% par rapport aux 30 jours d’avant"_s << W::green;
        // A previous count of 0 cannot be divided by, so it has a sentence of its own. The next
        // row has another one for when the current count is 0 too.
        QTest::newRow("none before") << qint64(5) << std::optional<qint64>(0)
                                     << u"Aucune tentative les 30 jours d’avant"_s << W::amber;
        QTest::newRow("none at all") << qint64(0) << std::optional<qint64>(0)
                                     << u"Aucune tentative non plus les 30 jours d’avant"_s << W::grey;
        QTest::newRow("same") << qint64(702) << std::optional<qint64>(702) << u"Autant que les 30 jours d’avant"_s
                              << W::grey;
        // The text uses the rounded percentage and the colour the raw counts: 4 more in 1000 is
        // 0.4 %, which rounds to 0 and reads as unchanged, yet the colour is amber.
        QTest::newRow("under half a percent") << qint64(1004) << std::optional<qint64>(1000)
                                              << u"Autant que les 30 jours d’avant"_s << W::amber;
        // Exactly half a percent, 1 in 200, rounds to 1. The next row checks the mirror case: -0.5
        // goes to -1 and not to 0, so rises and falls are treated alike.
        QTest::newRow("a half rounds up") << qint64(201) << std::optional<qint64>(200)
                                          << u"+1\u00A0% par rapport aux 30 jours d’avant"_s << W::amber;
        QTest::newRow("a negative half rounds away from zero")
            << qint64(199) << std::optional<qint64>(200) << u"\u22121\u00A0% par rapport aux 30 jours d’avant"_s
            << W::green;
        // With no previous period there is nothing to compare, so there is neither a sentence nor
        // a colour of alarm.
        QTest::newRow("no previous period") << qint64(12) << none() << QString() << W::grey;
        // A negative count makes no sense as a base, so the sentence is dropped. The colour is
        // still amber.
        QTest::newRow("negative previous") << qint64(12) << std::optional<qint64>(-4) << QString() << W::amber;
    }
    void compare()
    {
        QFETCH(qint64, current);
        QFETCH(std::optional<qint64>, previous);
        QFETCH(QString, text);
        QFETCH(quint32, color);
        QCOMPARE(W::compareFr(current, previous).value_or(QString()), text);
        // The line above treats no sentence and an empty sentence alike. This one tells them
        // apart: when no text is expected, the optional must hold nothing.
        QCOMPARE(W::compareFr(current, previous).has_value(), !text.isEmpty());
        QCOMPARE(W::compareColor(current, previous), color);
    }

    void plural_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        // French uses the singular for 0 as well as 1, so the plural starts at 2, unlike in
        // English.
        QTest::newRow("0 is singular") << qint64(0) << u"0 erreur"_s;
        QTest::newRow("1") << qint64(1) << u"1 erreur"_s;
        QTest::newRow("2") << qint64(2) << u"2 erreurs"_s;
        // The number is grouped inside the plural function itself, so callers pass the raw count.
        QTest::newRow("grouped") << qint64(12400) << u"12"_s + nnbsp + u"400 erreurs"_s;
    }
    void plural()
    {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(W::plural(n, u"erreur"_s, u"erreurs"_s), text);
    }

    void health_data()
    {
        // Rows can stream bare string literals into this column because Qt Test stores a const
        // char * as a QString.
        QTest::addColumn<QString>("json");
        // Only the two rows with a failing origin need it: the address decides whom the sentence
        // names.
        QTest::addColumn<QString>("upstream");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<quint32>("color");
        // The same health answer as in the next row. A supabase.co upstream is called the Supabase
        // database, another address the app's own server.
        QTest::newRow("supabase down") << "{\"loaded\":true,\"upstream_down\":true}" << "https://qkzvtrn.supabase.co"
                                       << u"Votre base Supabase ne répond plus."_s << W::red;
        QTest::newRow("own server down") << "{\"loaded\":true,\"upstream_down\":true}" << "https://api.boutique-lumen.fr"
                                         << u"Le serveur de votre app ne répond plus."_s << W::red;
        // No traffic hides the error count: the 3 errors appear neither in the sentence nor in the
        // colour.
        QTest::newRow("no traffic") << "{\"loaded\":false,\"errors_1h\":3}" << ""
                                    << u"Pas de trafic dans la dernière heure."_s << W::grey;
        QTest::newRow("one error") << "{\"loaded\":true,\"errors_1h\":1}" << ""
                                   << u"Erreurs récentes : 1 erreur dans la dernière heure."_s << W::amber;
        QTest::newRow("errors") << "{\"loaded\":true,\"errors_1h\":14}" << ""
                                << u"Erreurs récentes : 14 erreurs dans la dernière heure."_s << W::amber;
        QTest::newRow("fine") << "{\"loaded\":true,\"errors_1h\":0,\"p50_ms\":84}" << ""
                              << u"Tout va bien : votre app répond normalement."_s << W::green;
    }
    void health()
    {
        QFETCH(QString, json);
        QFETCH(QString, upstream);
        QFETCH(QString, sentence);
        QFETCH(quint32, color);
        // toObject() gives an empty object for other JSON types, so a mistyped fixture would show
        // up here as a wrong sentence and not as a parse failure.
        const CloudHealth h(parse(json.toUtf8().constData()).toObject());
        QCOMPARE(W::healthSentence(h, upstream), sentence);
        // The colour depends on the state code alone, while the sentence above also needs the
        // upstream address.
        QCOMPARE(W::healthColor(h.code()), color);
    }

    void verdict_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("color");
        // Text and colour come from different fields. The running state decides the words, and the
        // verdict of the last scan still decides the colour, so the card does not lose its red
        // while a new scan runs.
        QTest::newRow("running keeps the old verdict's colour")
            << "{\"state\":\"running\",\"verdict\":\"danger\"}" << u"Scan en cours…"_s << W::red;
        // The server's own error message is not used as the verdict: the card says only that the
        // scan was impossible, in grey.
        QTest::newRow("error") << "{\"state\":\"error\",\"error\":\"Site injoignable\"}" << u"Scan impossible"_s << W::grey;
        QTest::newRow("danger") << "{\"state\":\"done\",\"verdict\":\"danger\"}" << u"Danger"_s << W::red;
        QTest::newRow("to fix") << "{\"state\":\"done\",\"verdict\":\"à corriger\"}" << u"À corriger"_s << W::amber;
        // The server's verdict is matched and replaced by a shorter label, so a change in the
        // server's wording would have to be followed in the function.
        QTest::newRow("fine") << "{\"state\":\"done\",\"verdict\":\"rien de grave trouvé\"}" << u"Rien de grave"_s
                              << W::green;
        // An empty scan object is what a project without a scan gives, and it has its own label
        // instead of a blank one.
        QTest::newRow("never scanned") << "{}" << u"Pas encore scanné"_s << W::grey;
    }
    void verdict()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QFETCH(quint32, color);
        const CloudScan scan(parse(json.toUtf8().constData()).toObject());
        QCOMPARE(W::verdictFr(scan), text);
        QCOMPARE(W::verdictColor(scan), color);
    }

    void forecast_data()
    {
        QTest::addColumn<qint64>("quota");
        // Optional, because a missing date and a date that cannot be read are separate cases from
        // a quota that will last.
        QTest::addColumn<std::optional<QString>>("date");
        QTest::addColumn<QString>("text");  // "" : nothing
        // French writes the first of the month as "1er", and the other days as plain numbers, as
        // in the next two rows. The year is left out.
        QTest::newRow("first of March") << qint64(1000) << std::optional<QString>(u"2026-03-01"_s)
                                        << u"À ce rythme, quota atteint le 1er mars"_s;
        QTest::newRow("late January") << qint64(500000) << std::optional<QString>(u"2026-01-27"_s)
                                      << u"À ce rythme, quota atteint le 27 janvier"_s;
        QTest::newRow("August") << qint64(100000) << std::optional<QString>(u"2026-08-15"_s)
                                << u"À ce rythme, quota atteint le 15 août"_s;
        QTest::newRow("lasts the month") << qint64(100000) << std::optional<QString>(u""_s)
                                         << u"Votre quota suffira ce mois-ci"_s;
        // The quota is checked as well as the date: with a quota of 0 there is nothing to reach,
        // so a valid date gives no sentence.
        QTest::newRow("no quota") << qint64(0) << std::optional<QString>(u"2026-03-01"_s) << QString();
        // Without a date nothing is claimed, not even that the quota will last.
        QTest::newRow("no date") << qint64(1000) << std::optional<QString>() << QString();
        // Only year-month-day is read. Another format gives no sentence, so raw text from the
        // server is not shown to the user.
        QTest::newRow("unreadable date") << qint64(1000) << std::optional<QString>(u"27/01/2026"_s) << QString();
    }
    void forecast()
    {
        QFETCH(qint64, quota);
        QFETCH(std::optional<QString>, date);
        QFETCH(QString, text);
        QCOMPARE(W::forecastFr(quota, date).value_or(QString()), text);
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("color");
        QTest::newRow("blocked") << "blocked" << u"Bloqué"_s << W::red;
        QTest::newRow("stopped") << "stopped" << u"Arrêté"_s << W::red;
        QTest::newRow("slowed") << "slowed" << u"Ralenti"_s << W::amber;
        QTest::newRow("observed") << "observed" << u"Observé"_s << W::grey;
        // An outcome outside the four known ones gets a neutral word in grey, so a new value from
        // the server still displays as something readable.
        QTest::newRow("anything else") << "challenged" << u"Noté"_s << W::grey;
        QTest::newRow("empty") << "" << u"Noté"_s << W::grey;
    }
    void outcome()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, text);
        QFETCH(quint32, color);
        QCOMPARE(W::outcomeText(outcome), text);
        QCOMPARE(W::outcomeColor(outcome), color);
    }

    void hoursPeak_data()
    {
        QTest::addColumn<QList<qint64>>("hours");
        QTest::addColumn<QString>("text");
        // Parentheses are needed here: braces would make a list of the two numbers 24 and 0
        // instead of 24 zeros.
        QList<qint64> zeros(24, 0);
        // The index is the hour of the day. Each copy detaches when it is written to, so zeros
        // stays all zero for the last row.
        QList<qint64> evening = zeros;
        evening[17] = 63;
        // A close neighbour, 57 against 63, shows that the busiest single hour wins: the sentence
        // says 17 h to 18 h and does not widen to 16 h.
        evening[16] = 57;
        QList<qint64> late = zeros;
        late[23] = 9;
        QList<qint64> tie = zeros;
        tie[9] = 40;
        tie[15] = 40;
        QTest::newRow("evening") << evening << u"Le plus souvent entre 17 h et 18 h."_s;
        // The end of the range is the next hour modulo 24, so 23 is followed by 0 h and not 24 h.
        QTest::newRow("23 h wraps to 0 h") << late << u"Le plus souvent entre 23 h et 0 h."_s;
        // 9 h and 15 h both hold 40, and the earlier one is named. A search that replaced the best
        // on equal counts would give 15 h.
        QTest::newRow("ties take the earliest") << tie << u"Le plus souvent entre 9 h et 10 h."_s;
        // A day without attempts has no peak, so there is no sentence; otherwise the tie rule
        // would name midnight.
        QTest::newRow("all zero") << zeros << QString();
    }
    void hoursPeak()
    {
        QFETCH(QList<qint64>, hours);
        QFETCH(QString, text);
        QCOMPARE(W::hoursPeak(hours).value_or(QString()), text);
    }

    void attackers_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // The last attempt is 240 seconds before the fixed present, 1766400000 - 1766399760, hence
        // 4 minutes.
        QTest::newRow("with country and time")
            << "{\"ip\":\"185.220.101.47\",\"country\":\"DE\",\"attempts\":318,\"last\":1766399760}"
            << u"🇩🇪 Allemagne · 185.220.101.47"_s << u"318 essais · vu il y a 4 min"_s;
        // Without a country and a last time, both parts go together with their separators, so no
        // stray dot is left at either end.
        QTest::newRow("one attempt") << "{\"ip\":\"2a01:4f8:c17:9d2::1\",\"attempts\":1}" << u"2a01:4f8:c17:9d2::1"_s
                                     << u"1 essai"_s;
        // The difference is 259200 seconds, three days exactly, so the age moves on to days
        // instead of showing 72 hours.
        QTest::newRow("two attempts, days ago")
            << "{\"ip\":\"102.89.34.12\",\"country\":\"NG\",\"attempts\":2,\"last\":1766140800}"
            << u"🇳🇬 Nigeria · 102.89.34.12"_s << u"2 essais · vu il y a 3 j"_s;
        // A code that has no name in the table is shown as it is. The flag still appears, since it
        // is made from the two letters and needs no name. The attempts are grouped, 1 200.
        QTest::newRow("code without a name") << "{\"ip\":\"10.1.2.3\",\"country\":\"AP\",\"attempts\":1200}"
                                             << u"🇦🇵 AP · 10.1.2.3"_s << u"1"_s + nnbsp + u"200 essais"_s;
    }
    void attackers()
    {
        QFETCH(QString, json);
        QFETCH(QString, first);
        QFETCH(QString, second);
        const TopIp ip(parse(json.toUtf8().constData()).toObject());
        // The present is passed in, not read from the clock, so ages such as "il y a 4 min" stay
        // the same whenever the test runs.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1766400000);
        QCOMPARE(W::attackerLine(ip), first);
        QCOMPARE(W::attackerDetail(ip, now), second);
    }

    void incidents_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("detail");
        // The order is age, attempts, country with address, then path. The age is 1766400000 -
        // 1766398500, or 1500 seconds: 25 minutes. Country and address are joined by a plain space
        // here, where the attacker line puts a dot between them.
        QTest::newRow("everything")
            << "{\"time\":1766398500,\"ip\":\"185.220.101.47\",\"country\":\"DE\",\"path\":\"/api/commandes\",\"attempts\":57}"
            << u"il y a 25 min · 57 essais · 🇩🇪 Allemagne 185.220.101.47 · /api/commandes"_s;
        // 18000 seconds make 5 hours. With no path the line ends at the address, without a
        // trailing separator.
        QTest::newRow("one attempt, no path") << "{\"time\":1766382000,\"ip\":\"41.66.28.193\",\"country\":\"CI\",\"attempts\":1}"
                                              << u"il y a 5 h · 1 essai · 🇨🇮 Côte d’Ivoire 41.66.28.193"_s;
        // Ages under a minute are given in seconds. Zero attempts are still written, in the
        // singular.
        QTest::newRow("address only") << "{\"time\":1766399990,\"ip\":\"203.0.113.9\",\"attempts\":0}"
                                      << u"il y a 10 s · 0 essai · 203.0.113.9"_s;
    }
    void incidents()
    {
        QFETCH(QString, json);
        QFETCH(QString, detail);
        const Incident incident(parse(json.toUtf8().constData()).toObject());
        QCOMPARE(W::incidentDetail(incident, QDateTime::fromSecsSinceEpoch(1766400000)), detail);
    }

    void domain_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("line");   // "" : none
        QTest::addColumn<QString>("cname");  // "" : none
        QTest::addColumn<quint32>("color");
        // A domain of two labels is the apex, which DNS panels write as "@". The final dot on the
        // target marks a complete name, so a panel does not append the domain to it.
        QTest::newRow("two labels point the apex")
            << "{\"id\":\"a\",\"domain\":\"boutique-lumen.fr\",\"domain_state\":\"pending\",\"cname\":\"edge.corvel.net\"}"
            << u"Faites pointer boutique-lumen.fr vers Corvel chez votre gestionnaire de domaine, puis vérifiez :"_s
            << u"@  CNAME  edge.corvel.net."_s << W::grey;
        // With three labels the record is named by the first, shop. There is no domain_state here,
        // and the instructions and the grey are the same as for pending.
        QTest::newRow("three labels name the first")
            << "{\"id\":\"a\",\"domain\":\"shop.boutique-lumen.fr\",\"cname\":\"edge.corvel.net\"}"
            << u"Faites pointer shop.boutique-lumen.fr vers Corvel chez votre gestionnaire de domaine, puis vérifiez :"_s
            << u"shop  CNAME  edge.corvel.net."_s << W::grey;
        // Once the domain is active the line gives the site address, and the CNAME line goes
        // because there is nothing left to set up.
        QTest::newRow("active") << "{\"id\":\"a\",\"domain\":\"veyrat.ci\",\"domain_state\":\"active\",\"site_url\":\"https://veyrat.ci\"}"
                                << u"Votre site passe par Corvel : https://veyrat.ci"_s << QString() << W::green;
        QTest::newRow("review") << "{\"id\":\"a\",\"domain\":\"veyrat.ci\",\"domain_state\":\"review\"}"
                                << u"Domaine vérifié. Ostrevane le valide sous 24 heures : vous recevrez un e-mail dès "
                                   u"qu’il est actif."_s
                                << QString() << W::grey;
        // The server's note and contact address are placed inside the sentence, which adds the
        // full stop after the note itself; the note comes without one.
        QTest::newRow("blocked") << "{\"id\":\"a\",\"domain\":\"paypa1-secure.com\",\"domain_state\":\"blocked\","
                                    "\"domain_note\":\"nom proche d’une marque connue\",\"abuse_contact\":\"abus@corvel.net\"}"
                                 << u"Ce domaine n’a pas été activé : nom proche d’une marque connue. Si c’est une erreur, "
                                    u"écrivez à abus@corvel.net."_s
                                 << QString() << W::red;
        // Without a domain neither line is shown, even though the state says pending: the state
        // alone is not enough to write instructions.
        QTest::newRow("no domain") << "{\"id\":\"a\",\"domain_state\":\"pending\"}" << QString() << QString() << W::grey;
    }
    void domain()
    {
        QFETCH(QString, json);
        QFETCH(QString, line);
        QFETCH(QString, cname);
        QFETCH(quint32, color);
        const CloudProject p(parse(json.toUtf8().constData()).toObject());
        QCOMPARE(W::domainLine(p).value_or(QString()), line);
        QCOMPARE(W::cnameLine(p).value_or(QString()), cname);
        // The colour takes the state alone, so it has a value even when there is no line to paint.
        QCOMPARE(W::domainColor(p.domainState()), color);
    }

    void edge_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("intro");  // "" : the edge address is not shown
        // The two fields common to most rows. They are spliced in through %1, so those rows differ
        // only in their origin and its check.
        const char *edge = "\"edge_url\":\"https://x.edge.corvel.net\",\"upstream\":\"https://u.example\"";
        // The row is called verified although origin_ok is missing, because a missing value counts
        // as accepted.
        QTest::newRow("api, verified") << u"{\"id\":\"a\",\"origin\":\"api\",%1}"_s.arg(QLatin1StringView(edge))
                                       << u"Adresse à utiliser dans votre app à la place de votre API :"_s;
        // With no origin given the project counts as Supabase, and the sentence then names
        // createClient, where the address has to go.
        QTest::newRow("supabase") << u"{\"id\":\"a\",%1}"_s.arg(QLatin1StringView(edge))
                                  << u"Adresse à mettre dans createClient(…) :"_s;
        // An explicit false hides the address until the origin is verified, although both
        // addresses are present.
        QTest::newRow("api, not verified")
            << u"{\"id\":\"a\",\"origin\":\"api\",\"origin_ok\":false,%1}"_s.arg(QLatin1StringView(edge)) << QString();
        // A project that covers a whole site has no address to paste into an app, so none is
        // shown.
        QTest::newRow("whole site") << u"{\"id\":\"a\",\"origin\":\"site\",%1}"_s.arg(QLatin1StringView(edge))
                                    << QString();
        // An edge address alone is not enough: without an upstream it has nothing to forward to,
        // so it stays hidden.
        QTest::newRow("no upstream") << "{\"id\":\"a\",\"edge_url\":\"https://x.edge.corvel.net\"}" << QString();
    }
    void edge()
    {
        QFETCH(QString, json);
        QFETCH(QString, intro);
        const CloudProject p(parse(json.toUtf8().constData()).toObject());
        QCOMPARE(W::edgeIntro(p).value_or(QString()), intro);
    }

    void proofLine()
    {
        const CloudProject p(parse("{\"id\":\"a\",\"proof_txt\":\"_corvel.api.boutique-lumen.fr\","
                                   "\"proof_value\":\"corvel-verif=7f3c9a1e\"}")
                                 .toObject());
        // The value is wrapped in double quotes, as TXT records are written, and the name is
        // printed just as the server sent it, with no final dot added, unlike the CNAME target.
        QCOMPARE(W::proofTxtLine(p), u"_corvel.api.boutique-lumen.fr  TXT  \"corvel-verif=7f3c9a1e\""_s);
    }

    void countryChip_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("known") << "CI" << qint64(230) << u"🇨🇮 Côte d’Ivoire · 230"_s;
        // Same fallback as for attackers: the code stands in for the missing name and the flag is
        // kept.
        QTest::newRow("not in the table") << "AP" << qint64(9) << u"🇦🇵 AP · 9"_s;
        // The group after the separator keeps its leading zero: 4020 becomes 4 020, not 4 20.
        QTest::newRow("grouped") << "DE" << qint64(4020) << u"🇩🇪 Allemagne · 4"_s + nnbsp + u"020"_s;
    }
    void countryChip()
    {
        QFETCH(QString, code);
        QFETCH(qint64, count);
        QFETCH(QString, text);
        // The braces build the argument in place, text first and count second, so the order of the
        // two matters.
        QCOMPARE(W::countryChip({code, count}), text);
    }
};

// As in the other test program, no GUI application is created: the wording is plain text and
// colour numbers and needs no display.
QTEST_GUILESS_MAIN(TestCloudProjectWording)
#include "test_cloud_project_wording.moc"
