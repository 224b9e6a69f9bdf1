#include "json_fixtures.h"
#include "shield_controls.h"

#include <QJsonArray>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

using fixtures::parse;
using fixtures::utc;

const QDateTime now = utc(2026, 3, 14, 15, 0);

}  // namespace

class TestControlTexts : public QObject {
    Q_OBJECT

private slots:
    void approvalTexts_data();
    void approvalTexts();
    void deciders_data();
    void deciders();
    void moneyRounding_data();
    void moneyRounding();
    void networkTexts_data();
    void networkTexts();
    void issuerTexts_data();
    void issuerTexts();
};

void TestControlTexts::approvalTexts_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    const QString expires = hm(QDateTime(QDate(2026, 3, 14), QTime(15, 42), Qt::UTC));
    QTest::newRow("pending") << uR"({"status":"pending","expires":"2026-03-14T15:42:00Z"})"_s
                             << u"En attente · expire à "_s + expires;
    QTest::newRow("pending without end") << uR"({"status":"pending"})"_s << u"En attente · expire à "_s;
    QTest::newRow("approved") << uR"({"status":"approved","decided_by":"dashboard"})"_s
                              << u"Validée par le tableau de bord, envoi en cours"_s;
    QTest::newRow("done") << uR"({"status":"done","decided_by":"dashboard","result_status":200})"_s
                          << u"Validée par le tableau de bord · réponse 200"_s;
    QTest::newRow("failed") << uR"({"status":"failed","decided_by":"phone Pixel de Léa"})"_s
                            << u"Validée par le téléphone Pixel de Léa · échec de l’envoi"_s;
    QTest::newRow("rejected") << uR"({"status":"rejected","decided_by":"alice@shop"})"_s << u"Refusée par alice@shop"_s;
    QTest::newRow("expired") << uR"({"status":"expired"})"_s << u"Expirée sans réponse"_s;
    QTest::newRow("unknown") << uR"({"status":"on_hold"})"_s << u"on_hold"_s;
    QTest::newRow("no status") << u"{}"_s << u""_s;
}

void TestControlTexts::approvalTexts()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    QCOMPARE(approvalStatus(Approval(parse(json.toUtf8().constData()).toObject())), expected);
}

void TestControlTexts::deciders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("dashboard") << u"dashboard"_s << u"le tableau de bord"_s;
    QTest::newRow("phone") << u"phone Pixel 8"_s << u"le téléphone Pixel 8"_s;
    QTest::newRow("phone without a name") << u"phone "_s << u"le téléphone "_s;
    QTest::newRow("phone without the space") << u"phone"_s << u"phone"_s;
    QTest::newRow("Dashboard is a name") << u"Dashboard"_s << u"Dashboard"_s;
    QTest::newRow("empty") << u""_s << u""_s;
}

void TestControlTexts::deciders()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(decider(text), expected);
}

void TestControlTexts::moneyRounding_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1234.5 rounds up") << 1234.5 << u"1\u202F235"_s;
    QTest::newRow("-1234.5 rounds away from zero") << -1234.5 << u"-1\u202F235"_s;
    QTest::newRow("0.49") << 0.49 << u"0"_s;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << u"0"_s;
}

void TestControlTexts::moneyRounding()
{
    QFETCH(double, amount);
    QFETCH(QString, expected);
    QCOMPARE(money(amount), expected);
}

void TestControlTexts::networkTexts_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("clients");
    const QString until = dayHm(QDateTime(QDate(2026, 3, 15), QTime(9, 0), Qt::UTC));
    QTest::newRow("learning without end") << uR"({"learning":true})"_s << u"Apprentissage jusqu’au "_s
                                          << u"Clients : —"_s;
    QTest::newRow("learning until")
        << uR"({"learning":true,"learn_until":"2026-03-15T09:00:00Z","ua_families":[{"value":"curl","count":1200}]})"_s
        << u"Apprentissage jusqu’au "_s + until << u"Clients : curl (1\u202F200)"_s;
    QTest::newRow("blocks deviations")
        << uR"({"on_deviation":"block","ua_families":[{"value":"a","count":1},{"value":"b","count":2},{"value":"c","count":3},{"value":"d","count":4},{"value":"e","count":5},{"value":"f","count":6}]})"_s
        << u"Profil actif · tout écart est bloqué"_s << u"Clients : a (1), b (2), c (3), d (4)"_s;
    QTest::newRow("challenges deviations") << uR"({"on_deviation":"challenge"})"_s
                                           << u"Profil actif · tout écart reçoit un défi"_s << u"Clients : —"_s;
    QTest::newRow("anything else alerts") << uR"({"on_deviation":"shrug"})"_s
                                          << u"Profil actif · tout écart déclenche une alerte"_s << u"Clients : —"_s;
}

void TestControlTexts::networkTexts()
{
    QFETCH(QString, json);
    QFETCH(QString, state);
    QFETCH(QString, clients);
    const InternalNet net(parse(json.toUtf8().constData()).toObject());
    QCOMPARE(internalNetState(net), state);
    QCOMPARE(internalNetCounts(u"Clients"_s, net.uaFamilies()), clients);
}

void TestControlTexts::issuerTexts_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("silent for three hours")
        << uR"({"enforcing":false,"reason_key":"silent","last_push":"2026-03-14T12:00:00Z","users":40,"failed":0,"checks":10})"_s
        << u"L’application n’envoie plus ses connexions depuis 3 h : les jetons forgés sont seulement notés."_s
        << u"L’application n’envoie plus ses connexions depuis 3 h : les jetons forgés sont seulement notés. · "
           "40 utilisateurs connus · dernière connexion reçue il y a 3 h · 0 inconnus sur 10 contrôlés en 10 min"_s;
    QTest::newRow("waiting")
        << uR"({"enforcing":false,"reason_key":"waiting"})"_s
        << u"Aucune connexion reçue de l’application pour l’instant : les jetons forgés sont seulement notés."_s
        << u"Aucune connexion reçue de l’application pour l’instant : les jetons forgés sont seulement notés. · "
           "0 utilisateurs connus · aucune connexion reçue · 0 inconnus sur 0 contrôlés en 10 min"_s;
    QTest::newRow("ratio")
        << uR"({"enforcing":false,"reason_key":"ratio","failed":1500,"checks":2000,"last_push":"0001-01-01T00:00:00Z"})"_s
        << u"1\u202F500 jetons inconnus sur 2\u202F000 en 10 min : vérifiez le hook et l’heure des serveurs. En attendant, rien n’est bloqué."_s
        << u"1\u202F500 jetons inconnus sur 2\u202F000 en 10 min : vérifiez le hook et l’heure des serveurs. En attendant, "
           "rien n’est bloqué. · 0 utilisateurs connus · aucune connexion reçue · 1\u202F500 inconnus sur 2\u202F000 contrôlés en 10 min"_s;
    QTest::newRow("other key gives the server's reason") << uR"({"enforcing":false,"reason_key":"x","reason":"Hook absent"})"_s
                                                         << u"Hook absent"_s
                                                         << u"Hook absent · 0 utilisateurs connus · aucune connexion reçue · 0 inconnus sur 0 contrôlés en 10 min"_s;
    QTest::newRow("enforcing never shows its reason")
        << uR"({"enforcing":true,"reason_key":"waiting","users":3})"_s
        << u"Aucune connexion reçue de l’application pour l’instant : les jetons forgés sont seulement notés."_s
        << u"3 utilisateurs connus · aucune connexion reçue · 0 inconnus sur 0 contrôlés en 10 min"_s;
}

void TestControlTexts::issuerTexts()
{
    QFETCH(QString, json);
    QFETCH(QString, reason);
    QFETCH(QString, subtitle);
    const IssuerHealth health(parse(json.toUtf8().constData()).toObject());
    QCOMPARE(issuerReason(health, now), reason);
    QCOMPARE(issuerSubtitle(health, now), subtitle);
}

QTEST_GUILESS_MAIN(TestControlTexts)
#include "test_control_texts.moc"
