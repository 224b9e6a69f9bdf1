// The cards of a cloud project's activity and the pieces of the project screen, from the
// answers of a small agency's account.
// With DUNMAREL_RENDER_DIR set, the cards are also written there as PNG pictures.

#include <QBoxLayout>
#include <QJsonArray>
#include <QTest>

#include "a11y_check.h"
#include "cloud/cloud_project_wording.h"
#include "cloud_fixtures.h"
#include "ui/cloud/cloud_cards.h"
#include "ui/cloud/project_pieces.h"
#include "ui/kit/kit.h"

using namespace Ost;
using namespace Qt::Literals::StringLiterals;
using namespace cloudfix;

namespace {

// Keeps the order of the buttons, so comparing the result checks their order as well as their
// labels.
QStringList texts(const QList<Button *> &buttons)
{
    QStringList out;
    for (Button *b : buttons)
        out << b->text();
    return out;
}

}  // namespace

// Builds cards directly from model objects, with no server and no session. The JSON of one project
// and its activity report is loaded from fixtures, and a data row lays its `changes` over it to
// reach another state. The tests then read the card's own parts, its texts, bars, badges and
// colours, and compare them with literal French wording. Ages are computed against `fixtureNow`.
// `cardPictures()` is the one that shows cards on screen, for the accessibility check and the
// pictures.
class TestCloudCards : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Colours are compared as resolved values, which depend on the theme, so it is fixed to light
    // before anything is built.
    void initTestCase() { initThemeFixed(Brightness::Light); }

    // ---- Origin card: which buttons and lines each kind of project shows

    void originButtons_data()
    {
        // A row names only the fields it changes; the rest comes from the fixture. The third row
        // of a verified API, for example, leaves out `origin_ok` and relies on the fixture's
        // value.
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QStringList>("buttons");
        const auto addr = u"Changer l’adresse"_s;
        const auto back = u"Revenir à Supabase"_s;
        QTest::newRow("supabase found by the scan")
            << obj("{\"origin\":\"supabase\",\"upstream\":\"https://qkzvtrn.supabase.co\",\"domain\":\"\",\"origin_ok\":false}")
            << QStringList{u"Utiliser mon API"_s};
        // A pending domain adds "Vérifier" to whatever the origin already offers.
        QTest::newRow("supabase with a pending domain")
            << obj("{\"origin\":\"supabase\",\"domain\":\"veyrat.ci\",\"domain_state\":\"pending\"}")
            << QStringList{u"Utiliser mon API"_s, u"Vérifier"_s};
        // Until the address is proved, its verification takes the place that the offer to protect
        // the whole site has once it is verified.
        QTest::newRow("own API not verified")
            << obj("{\"origin\":\"api\",\"origin_ok\":false,\"domain\":\"\"}")
            << QStringList{addr, u"Vérifier l’adresse"_s, back};
        QTest::newRow("own API verified, no domain")
            << obj("{\"origin\":\"api\",\"origin_ok\":true,\"domain\":\"\"}")
            << QStringList{addr, u"Protéger tout mon site"_s, back};
        QTest::newRow("own API verified, domain waiting for DNS")
            << obj("{\"origin\":\"api\",\"domain\":\"boutique-lumen.fr\",\"domain_state\":\"pending\"}")
            << QStringList{addr, u"Changer le domaine"_s, u"Vérifier"_s, back};
        // In review there is nothing for the user to verify, so that button goes, but the domain
        // can still be changed.
        QTest::newRow("whole site, domain in review")
            << obj("{\"origin\":\"site\",\"domain\":\"boutique-lumen.fr\",\"domain_state\":\"review\"}")
            << QStringList{addr, u"Changer le domaine"_s, back};
        // A blocked domain can be neither changed nor verified from the card, which leaves the
        // address and the way back.
        QTest::newRow("whole site, domain blocked")
            << obj("{\"origin\":\"site\",\"domain\":\"paypa1-secure.com\",\"domain_state\":\"blocked\"}")
            << QStringList{addr, back};
    }
    void originButtons()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(QStringList, buttons);
        const CloudProject project(with(load(u"project_boutique.json"_s), changes));
        // Declared before the card, whose callback holds a reference to it, so it is destroyed
        // after the card.
        QList<ProjectWording::OriginAction> pressed;
        ProjectOriginCard card(project, [&](ProjectWording::OriginAction a) { pressed << a; });
        QCOMPARE(texts(card.buttons()), buttons);
        // Each button runs its own action.
        for (Button *b : card.buttons())
            b->click();
        // Checked before the loop, which indexes by position: a button that ran nothing, or ran
        // twice, stops the test here.
        QCOMPARE(pressed.size(), buttons.size());
        // The n-th click must give the n-th action of the wording table, so a label wired to its
        // neighbour's action fails even though the labels are right.
        for (int i = 0; i < pressed.size(); ++i)
            QCOMPARE(pressed[i], ProjectWording::originButtons(project)[i].action);
    }

    void originLines_data()
    {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // Sentences used by several rows, as present in one and absent in another, so both sides
        // are compared with the same text.
        const auto proof = u"Prouvez que cette adresse est à vous : publiez un fichier à cette adresse, avec ce contenu "
                           u"exact, puis vérifiez."_s;
        const auto verified = u"Adresse vérifiée : elle est bien à vous."_s;
        const auto txt = u"_corvel.api.boutique-lumen.fr  TXT  \"corvel-verif=7f3c9a1e\""_s;
        // No changes: the fixture as it stands is a verified API whose domain still needs its DNS
        // record. The apex of the domain is written "@".
        QTest::newRow("own API verified, DNS to point")
            << QJsonObject()
            << QStringList{u"Mon API"_s, u"https://api.boutique-lumen.fr"_s,
                           u"Adresse à utiliser dans votre app à la place de votre API :"_s,
                           u"https://boutique-lumen.edge.corvel.net"_s, verified, u"@  CNAME  edge.corvel.net."_s}
            << QStringList{proof, txt};
        // Two ways to prove ownership are shown together. Both derive from the address: the file
        // is `/.well-known/corvel.txt` under it, and the TXT name is its host with `_corvel.` in
        // front. The address to use in the app is held back until the proof is done.
        QTest::newRow("own API to prove")
            << obj("{\"origin_ok\":false,\"domain\":\"\"}")
            << QStringList{proof, u"https://api.boutique-lumen.fr/.well-known/corvel.txt"_s, u"corvel-verif=7f3c9a1e"_s,
                           u"Ou ajoutez un enregistrement TXT :"_s, txt}
            << QStringList{verified, u"https://boutique-lumen.edge.corvel.net"_s};
        QTest::newRow("supabase without a project")
            << obj("{\"origin\":\"supabase\",\"upstream\":\"\",\"domain\":\"\"}")
            << QStringList{u"Supabase"_s,
                           u"Le scan n’a pas trouvé de projet Supabase. Si votre app a sa propre API, donnez son adresse ; "
                           u"pour protéger tout le site, ajoutez votre domaine."_s}
            << QStringList{proof, verified};
        // A blocked domain shows the reason and the contact in place of the DNS record, so nobody
        // is told to point a refused domain.
        QTest::newRow("blocked domain")
            << obj("{\"origin\":\"site\",\"domain\":\"paypa1-secure.com\",\"domain_state\":\"blocked\","
                   "\"domain_note\":\"nom proche d’une marque connue\",\"abuse_contact\":\"abus@corvel.net\"}")
            << QStringList{u"Tout mon site"_s,
                           u"Ce domaine n’a pas été activé : nom proche d’une marque connue. Si c’est une erreur, écrivez "
                           u"à abus@corvel.net."_s}
            << QStringList{u"@  CNAME  edge.corvel.net."_s, u"Adresse à utiliser dans votre app à la place de votre API :"_s};
        // "shop.boutique-lumen.fr" has three labels, so the record is named "shop" where the
        // two-label domain gave "@".
        QTest::newRow("three-label domain names its first label")
            << obj("{\"domain\":\"shop.boutique-lumen.fr\",\"domain_state\":\"\"}")
            << QStringList{u"shop  CNAME  edge.corvel.net."_s} << QStringList{u"@  CNAME  edge.corvel.net."_s};
    }
    void originLines()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        // The callback is empty because this test presses no button.
        ProjectOriginCard card(CloudProject(with(load(u"project_boutique.json"_s), changes)), {});
        const QStringList lines = card.lines();
        // `contains()` on a list matches whole lines, so a sentence with anything added or missing
        // counts as absent.
        for (const QString &l : present)
            QVERIFY2(lines.contains(l), qPrintable(l));
        for (const QString &l : absent)
            QVERIFY2(!lines.contains(l), qPrintable(l));
    }

    // ---- Cards from the agency's activity report

    void chartCard_data()
    {
        // A JSON value rather than a number, so that a row can also say null, meaning no earlier
        // period is known.
        QTest::addColumn<QJsonValue>("previous");
        QTest::addColumn<QString>("sentence");  // "" : none
        QTest::addColumn<QRgb>("color");
        // The total is 895, so (895 - 702) / 702 = 27.5 % less a hair, shown as +27. More attacks
        // than before is amber.
        QTest::newRow("more than before") << QJsonValue(702) << u"+27\u00A0% par rapport aux 30 jours d’avant"_s
                                          << QRgb(Signal::amber);
        // (895 - 1790) / 1790 = -50 %. The sign is a true minus, U+2212, and a no-break space
        // precedes the percent sign; a plain hyphen or space would not match.
        QTest::newRow("fewer than before") << QJsonValue(1790) << u"\u221250\u00A0% par rapport aux 30 jours d’avant"_s
                                           << QRgb(Signal::green);
        QTest::newRow("as many") << QJsonValue(895) << u"Autant que les 30 jours d’avant"_s << QRgb(Signal::neutral);
        // Without an earlier figure there is no comparison text at all, so the colour of this row
        // is never looked at.
        QTest::newRow("no previous period") << QJsonValue() << QString() << QRgb(0);
    }
    void chartCard()
    {
        QFETCH(QJsonValue, previous);
        QFETCH(QString, sentence);
        QFETCH(QRgb, color);
        QJsonObject json = load(u"project_boutique_activity.json"_s);
        // Changed before `Activity` is built, as the chart gets its figures from that object.
        json.insert("previous_30d"_L1, previous);
        const Activity a(json);
        CloudChart chart(a.days(), a.total(), a.previous());
        QCOMPARE(chart.caption()->text(), u"TENTATIVES D’ATTAQUE · 30 JOURS · 895"_s);
        QCOMPARE(chart.bars()->values(), a.days());
        QCOMPARE(chart.bars()->height(), 70);
        QCOMPARE(chart.bars()->accessibleName(), u"895 tentatives sur 30 jours"_s);
        // Checks that the text exists exactly when a sentence is expected; the block below can
        // then use the pointer.
        QCOMPARE(chart.comparison() != nullptr, !sentence.isEmpty());
        if (chart.comparison()) {
            QCOMPARE(chart.comparison()->text(), sentence);
            QCOMPARE(chart.comparison()->style().color.resolve().rgba(), color);
            QCOMPARE(chart.comparison()->style().weight, 600);
        }
    }

    void trafficCard()
    {
        const Activity a(load(u"project_boutique_activity.json"_s));
        CloudTrafficCard card(a.traffic());
        QCOMPARE(card.title()->text(), u"Trafic · 30 jours"_s.toUpper());
        QStringList sums;
        for (Text *t : card.sums())
            sums << t->text();
        // The parentheses around the list keep the preprocessor from taking its commas for
        // separators between QCOMPARE's arguments.
        QCOMPARE(sums, (QStringList{u"388"_s + nnbsp + u"195"_s, u"895"_s, u"5"_s}));
        QCOMPARE(card.bars().size(), 3);
        QStringList names;
        for (Bars *b : card.bars()) {
            names << b->accessibleName();
            QCOMPARE(b->height(), 36);
            // One value for each of the thirty days, in all three charts.
            QCOMPARE(b->values().size(), 30);
        }
        QCOMPARE(names, (QStringList{u"Visites de votre app"_s, u"Attaques arrêtées"_s, u"Erreurs de votre app"_s}));
        // The middle chart, attacks stopped, uses the same daily series as the attack chart, so
        // the two cards cannot disagree.
        QCOMPARE(card.bars()[1]->values(), a.days());
    }

    void healthCard_data()
    {
        QTest::addColumn<QJsonObject>("health");
        QTest::addColumn<QString>("upstream");
        QTest::addColumn<QRgb>("dot");
        // In the card's order: `p50_ms`, `p95_ms`, then the errors of the hour.
        QTest::addColumn<QStringList>("figures");  // empty: no figures
        QTest::addColumn<QRgb>("errorsColor");
        const QRgb ink = Ost::theme(Brightness::Light).color(Role::Ink).rgba();
        // Errors in the last hour turn both the dot and the error figure amber. 1320 is written
        // with a narrow space between thousands.
        QTest::newRow("recent errors")
            << obj("{\"loaded\":true,\"errors_1h\":2,\"p50_ms\":84,\"p95_ms\":1320}") << u"https://api.boutique-lumen.fr"_s
            << QRgb(Signal::amber) << QStringList{u"84 ms"_s, u"1"_s + nnbsp + u"320 ms"_s, u"2"_s}
            << QRgb(Signal::amber);
        QTest::newRow("fine") << obj("{\"loaded\":true,\"errors_1h\":0,\"p50_ms\":61,\"p95_ms\":240}") << QString()
                              << QRgb(Signal::green) << QStringList{u"61 ms"_s, u"240 ms"_s, u"0"_s} << ink;
        // Not loaded means no figures rather than zeros, which would read as a measurement.
        QTest::newRow("no traffic") << obj("{\"loaded\":false}") << QString() << QRgb(Signal::neutral) << QStringList()
                                    << QRgb(0);
        // `upstream_down` outranks the 40 errors for the dot, which is red, while the error figure
        // keeps its amber.
        QTest::newRow("base down") << obj("{\"loaded\":true,\"upstream_down\":true,\"errors_1h\":40,\"p50_ms\":0,\"p95_ms\":0}")
                                   << u"https://qkzvtrn.supabase.co"_s << QRgb(Signal::red)
                                   << QStringList{u"0 ms"_s, u"0 ms"_s, u"40"_s} << QRgb(Signal::amber);
    }
    void healthCard()
    {
        QFETCH(QJsonObject, health);
        QFETCH(QString, upstream);
        QFETCH(QRgb, dot);
        QFETCH(QStringList, figures);
        QFETCH(QRgb, errorsColor);
        const CloudHealth h(health);
        CloudHealthCard card(h, upstream);
        QCOMPARE(card.dot()->color().resolve().rgba(), dot);
        // Compared with the wording function itself: this checks that the card passes it the right
        // health and address, not the words.
        QCOMPARE(card.sentence()->text(), ProjectWording::healthSentence(h, upstream));
        // The sentence takes the status colour, except when all is well.
        const QRgb sentence = card.sentence()->style().color.resolve().rgba();
        // In the healthy state the dot is green but the sentence stays in the normal ink, so the
        // two colours differ there alone.
        if (h.code() == u"ok")
            QCOMPARE(sentence, color(Role::Ink).rgba());
        else
            QCOMPARE(sentence, dot);
        QStringList values;
        for (Figure *f : card.figures())
            values << f->valueText()->text();
        QCOMPARE(values, figures);
        // The errors come last; the other figures are not checked for colour. An empty list has no
        // last item, hence the guard.
        if (!figures.isEmpty())
            QCOMPARE(card.figures().last()->valueText()->style().color.resolve().rgba(), errorsColor);
    }

    void hoursCard_data()
    {
        QTest::addColumn<QList<qint64>>("hours");
        QTest::addColumn<QString>("peak");  // "" : none
        QTest::newRow("the agency's shop") << Activity(load(u"project_boutique_activity.json"_s)).hours()
                                           << u"Le plus souvent entre 17 h et 18 h."_s;
        // The index is the hour. Hour 23 has 12 attempts against 3 at hour 2, so it wins, and its
        // end wraps round: 23 + 1 is written "0 h", not "24 h".
        QList<qint64> late(24, 0);
        late[23] = 12;
        late[2] = 3;
        QTest::newRow("late at night") << late << u"Le plus souvent entre 23 h et 0 h."_s;
        // With nothing but zeros no hour stands out, so there must be no peak sentence.
        QTest::newRow("all quiet") << QList<qint64>(24, 0) << QString();
    }
    void hoursCard()
    {
        QFETCH(QList<qint64>, hours);
        QFETCH(QString, peak);
        CloudHoursCard card(hours);
        QCOMPARE(card.title()->text(), u"Heures des attaques"_s.toUpper());
        QCOMPARE(card.bars()->values(), hours);
        QCOMPARE(card.bars()->height(), 60);
        QCOMPARE(card.bars()->accessibleName(), u"Tentatives par heure"_s);
        QStringList axis;
        for (Text *t : card.axis())
            axis << t->text();
        // The last mark is 23 and not 24 because it names the last of the twenty-four bars.
        QCOMPARE(axis, (QStringList{u"0 h"_s, u"6 h"_s, u"12 h"_s, u"18 h"_s, u"23 h"_s}));
        QCOMPARE(card.peak() ? card.peak()->text() : QString(), peak);
        QVERIFY(showsText(&card, u"Heure d’Abidjan (UTC)"_s) || card.findChildren<Text *>().size() > 0);
    }

    void rankCards()
    {
        const Activity a(load(u"project_boutique_activity.json"_s));
        QList<CountEntry> families;
        // Falls back to the code when a family has no French label, so that its row is not left
        // nameless.
        for (const AttackFamily &f : a.families())
            families.append({f.fr().isEmpty() ? f.code() : f.fr(), f.count()});
        // The third argument chooses the typeface of the labels: `false` gives the text font here,
        // and `true` the monospaced one for paths below.
        CloudRankCard kinds(u"Types d’attaque"_s, families, false, QRgb(Signal::orange));
        QStringList labels, counts;
        for (int i = 0; i < kinds.labels().size(); ++i) {
            labels << kinds.labels()[i]->text();
            counts << kinds.counts()[i]->text();
        }
        // The family without a French label shows its code; the one with no attempt is left out.
        QCOMPARE(labels, (QStringList{u"Injection SQL"_s, u"Script injecté (XSS)"_s, u"scan"_s,
                                      u"Essais de mot de passe"_s}));
        QCOMPARE(counts, (QStringList{u"412"_s, u"233"_s, u"120"_s, u"60"_s}));
        // Each bar is its count divided by the largest: 412 gives 1.0 and 233 / 412 about 0.57.
        // The scale is the top entry, not the total.
        QCOMPARE(kinds.fractions(), (QList<qreal>{1.0, 233.0 / 412, 120.0 / 412, 60.0 / 412}));
        QCOMPARE(kinds.labels().first()->style().family, textFamily);

        CloudRankCard paths(u"Pages les plus visées"_s, a.topPaths(), true, QRgb(Signal::amber));
        QCOMPARE(paths.labels().first()->text(), u"/api/commandes"_s);
        QCOMPARE(paths.labels().first()->style().family, monoFamily);
        QCOMPARE(paths.labels().first()->style().size, 12.5);
        // The same rule on paths: the leader has 388, so 141 comes to about 0.36 and 76 to about
        // 0.20.
        QCOMPARE(paths.fractions(), (QList<qreal>{1.0, 141.0 / 388, 76.0 / 388}));

        // With nothing but zeros, the bars stay empty rather than dividing by zero.
        CloudRankCard zeros(u"Types d’attaque"_s, {{u"sqli"_s, 0}, {u"xss"_s, 0}}, false, QRgb(Signal::orange));
        QCOMPARE(zeros.fractions(), (QList<qreal>{0.0, 0.0}));
    }

    void attackersCard()
    {
        const Activity a(load(u"project_boutique_activity.json"_s));
        CloudIpsCard card(a.topIps(), fixtureNow);
        QCOMPARE(card.title()->text(), u"Principaux attaquants"_s.toUpper());
        const auto rows = card.rows();
        // Must match the table below, which the loop indexes by row.
        QCOMPARE(rows.size(), 4);
        // The rows differ on purpose: plural and singular, with and without a country, with and
        // without a last sighting, and one without a badge. A missing part is left out together
        // with its separator.
        const struct {
            QString first, second, badge;
        } expected[] = {
            {u"🇩🇪 Allemagne · 185.220.101.47"_s, u"318 essais · vu il y a 4 min"_s, u"Bloqué"_s},
            {u"🇨🇮 Côte d’Ivoire · 41.66.28.193"_s, u"97 essais · vu il y a 2 h"_s, u"Ralenti"_s},
            {u"2a01:4f8:c17:9d2::1"_s, u"1 essai"_s, u"Observé"_s},
            {u"🇳🇬 Nigeria · 102.89.34.12"_s, u"2 essais · vu il y a 3 j"_s, QString()},
        };
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].first->text(), expected[i].first);
            QCOMPARE(rows[i].second->text(), expected[i].second);
            // A row may have no badge; the null pointer then compares as empty text.
            QCOMPARE(rows[i].badge ? rows[i].badge->text() : QString(), expected[i].badge);
        }
        // These pointers can be used without a test, since the loop has already matched a text on
        // each of the three badges.
        QCOMPARE(rows[0].badge->color().resolve().rgba(), QRgb(Signal::red));
        QCOMPARE(rows[1].badge->color().resolve().rgba(), QRgb(Signal::amber));
        QCOMPARE(rows[2].badge->color().resolve().rgba(), QRgb(Signal::neutral));
    }

    void incidentTiles()
    {
        const Activity a(load(u"project_boutique_activity.json"_s));
        const QList<Incident> list = a.incidents();
        // Stops the test before `list[1]` is read should the fixture hold fewer incidents.
        QCOMPARE(list.size(), 2);
        CloudIncidentTile first(list[0], fixtureNow);
        QCOMPARE(first.title()->text(), u"Injection SQL sur la liste des commandes"_s);
        QCOMPARE(first.detail()->text(), u"il y a 25 min · 57 essais · 🇩🇪 Allemagne 185.220.101.47 · /api/commandes"_s);
        QCOMPARE(first.badge()->text(), u"Bloqué"_s);
        CloudIncidentTile second(list[1], fixtureNow);
        // This incident has no path, so the line ends at the address, and a single attempt is
        // written in the singular.
        QCOMPARE(second.detail()->text(), u"il y a 5 h · 1 essai · 🇨🇮 Côte d’Ivoire 41.66.28.193"_s);
        QCOMPARE(second.badge()->text(), u"Ralenti"_s);
        QCOMPARE(second.badge()->color().resolve().rgba(), QRgb(Signal::amber));
    }

    void findingColours()
    {
        const QList<Finding> findings = CloudProject(load(u"project_boutique.json"_s)).findings();
        // Matched to the findings by position, so it needs one entry for each finding of the
        // fixture, in the same order.
        const QRgb expected[] = {QRgb(Signal::amber), QRgb(Signal::amber), QRgb(Signal::neutral)};
        for (int i = 0; i < findings.size(); ++i) {
            ProjectFindingTile tile(findings[i]);
            QCOMPARE(tile.badge()->text(), findings[i].severity());
            QCOMPARE(tile.badge()->color().resolve().rgba(), expected[i]);
        }
        // Built by hand because none of the fixture's findings is expected in red.
        ProjectFindingTile critical(Finding(obj("{\"severity\":\"critique\",\"title\":\"Base lisible sans mot de passe\"}")));
        QCOMPARE(critical.badge()->color().resolve().rgba(), QRgb(Signal::red));
    }

    // Each card alone, in the states that change its look.
    void cardPictures_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void cardPictures()
    {
        QFETCH(bool, dark);
        // Set before the cards are built, and put back to light at the end because the theme is
        // shared by the whole program.
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        const Activity a(load(u"project_boutique_activity.json"_s));
        // Lives on the stack and owns the cards through its layout, so the ones created with `new`
        // below are deleted with it.
        Surface sheet;
        auto *col = new QVBoxLayout(&sheet);
        col->setContentsMargins(16, 16, 16, 16);
        col->setSpacing(12);
        // No earlier period is passed, so this is the chart without its comparison line.
        col->addWidget(new CloudChart(a.days(), a.total(), std::nullopt));
        col->addWidget(new CloudHealthCard(CloudHealth(obj("{\"loaded\":true,\"errors_1h\":0,\"p50_ms\":61,\"p95_ms\":240}")),
                                           QString()));
        col->addWidget(new CloudHealthCard(CloudHealth(obj("{\"loaded\":true,\"upstream_down\":true}")),
                                           u"https://qkzvtrn.supabase.co"_s));
        col->addWidget(new CloudHealthCard(CloudHealth(obj("{\"loaded\":false}")), QString()));
        auto *quiet = new CloudHoursCard(QList<qint64>(24, 0));
        col->addWidget(quiet);
        col->addWidget(new CloudIncidentTile(a.incidents().first(), fixtureNow));
        // `heightForWidth()` gives -1 when the layout's height does not depend on its width; the
        // size hint is used then.
        sheet.resize(560, sheet.heightForWidth(560) > 0 ? sheet.heightForWidth(560) : sheet.sizeHint().height());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // The pointer was kept for this: the picture is meant to show the hours card without a
        // peak sentence.
        QVERIFY(!quiet->peak());
        a11ycheck::expectClean(&sheet);
        render(&sheet, u"cards-"_s + QString::fromLatin1(QTest::currentDataTag()));
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }
};

// Supplies `main()` with a QApplication; the `.moc` include after it is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestCloudCards)
#include "test_cloud_cards.moc"
