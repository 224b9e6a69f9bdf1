/*
 * Checks, row by row, the French texts built from approval, internal network and token issuer
 * JSON, and two functions that select approvals from a list. Qt Test runs each _data method first
 * to fill a table, then the method it belongs to once per row. That method parses the row's JSON
 * into a model object, calls the free function under test and compares the whole string, so an
 * accent, a separator or a narrow space that differs is a failure. Issuer ages are measured
 * against a fixed clock, and expected hours come from hm and dayHm instead of being written out.
 */
#include "json_fixtures.h"
#include "shield/approvals.h"
#include "shield/shield_controls.h"

#include <QJsonArray>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

using fixtures::parse;
using fixtures::utc;

// Passed to issuerReason and issuerSubtitle as the current time. A last_push at 12:00 UTC is
// therefore three hours old, whatever day the test runs.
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
    void decidedCap_data();
    void decidedCap();
    void dialogTexts_data();
    void dialogTexts();
    void approvalForReference_data();
    void approvalForReference();
};

void TestControlTexts::approvalTexts_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    // Taken from hm instead of a literal "15:42", so the row only requires the text to end with
    // what hm gives for that instant.
    const QString expires = hm(QDateTime(QDate(2026, 3, 14), QTime(15, 42), Qt::UTC));
    QTest::newRow("pending") << uR"({"status":"pending","expires":"2026-03-14T15:42:00Z"})"_s
                             << u"En attente · expire à "_s + expires;
    // With no expiry the hour part is empty and the text stops right after its last space.
    QTest::newRow("pending without end") << uR"({"status":"pending"})"_s << u"En attente · expire à "_s;
    QTest::newRow("approved") << uR"({"status":"approved","decided_by":"dashboard"})"_s
                              << u"Validée par le tableau de bord, envoi en cours"_s;
    QTest::newRow("done") << uR"({"status":"done","decided_by":"dashboard","result_status":200})"_s
                          << u"Validée par le tableau de bord · réponse 200"_s;
    // A failed item was approved first, so the text still names the decider before it reports the
    // failed sending. The stored "phone Pixel de Léa" goes through the same wording as in
    // deciders().
    QTest::newRow("failed") << uR"({"status":"failed","decided_by":"phone Pixel de Léa"})"_s
                            << u"Validée par le téléphone Pixel de Léa · échec de l’envoi"_s;
    QTest::newRow("rejected") << uR"({"status":"rejected","decided_by":"alice@shop"})"_s << u"Refusée par alice@shop"_s;
    // Expiry has no decider, so none is named.
    QTest::newRow("expired") << uR"({"status":"expired"})"_s << u"Expirée sans réponse"_s;
    // A status outside the known ones is shown as received, so a new server status stays visible
    // instead of giving a blank line.
    QTest::newRow("unknown") << uR"({"status":"on_hold"})"_s << u"on_hold"_s;
    QTest::newRow("no status") << u"{}"_s << u""_s;
}

void TestControlTexts::approvalTexts()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    // The temporary byte array behind constData() lives until the end of the full expression, so
    // the pointer stays valid while parse() reads it.
    QCOMPARE(approvalStatus(Approval(parse(json.toUtf8().constData()).toObject())), expected);
}

void TestControlTexts::deciders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("dashboard") << u"dashboard"_s << u"le tableau de bord"_s;
    QTest::newRow("phone") << u"phone Pixel 8"_s << u"le téléphone Pixel 8"_s;
    // The space belongs to the prefix. With nothing after it the phone wording is still used,
    // whereas the bare word "phone" in the next row is returned unchanged.
    QTest::newRow("phone without a name") << u"phone "_s << u"le téléphone "_s;
    QTest::newRow("phone without the space") << u"phone"_s << u"phone"_s;
    // The match is case-sensitive: only the exact lower-case word becomes "le tableau de bord".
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
    // 1234.5 is exact in binary, so this is a true half. Rounding halves to even would give 1234;
    // the expected result is 1235, with U+202F, a narrow no-break space, between the thousands.
    QTest::newRow("1234.5 rounds up") << 1234.5 << u"1\u202F235"_s;
    // Negative halves mirror positive ones. Adding 0.5 and taking the floor would give -1234 here.
    QTest::newRow("-1234.5 rounds away from zero") << -1234.5 << u"-1\u202F235"_s;
    QTest::newRow("0.49") << 0.49 << u"0"_s;
    // Infinity has no digits to group, so it is shown as 0.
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
    // Counts are grouped like amounts: 1200 is shown with a narrow no-break space after the 1.
    QTest::newRow("learning until")
        << uR"({"learning":true,"learn_until":"2026-03-15T09:00:00Z","ua_families":[{"value":"curl","count":1200}]})"_s
        << u"Apprentissage jusqu’au "_s + until << u"Clients : curl (1\u202F200)"_s;
    // Six families come in and four are shown, in the order received. The cut ignores the counts:
    // e and f have the highest ones and are still dropped.
    QTest::newRow("blocks deviations")
        << uR"({"on_deviation":"block","ua_families":[{"value":"a","count":1},{"value":"b","count":2},{"value":"c","count":3},{"value":"d","count":4},{"value":"e","count":5},{"value":"f","count":6}]})"_s
        << u"Profil actif · tout écart est bloqué"_s << u"Clients : a (1), b (2), c (3), d (4)"_s;
    QTest::newRow("challenges deviations") << uR"({"on_deviation":"challenge"})"_s
                                           << u"Profil actif · tout écart reçoit un défi"_s << u"Clients : —"_s;
    // Alerting is the fallback wording: "block" and "challenge" have their own, and a value that
    // is not recognised ends here.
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
    // The label is the caller's; the function adds the colon, the entries and the dash that stands
    // for an empty list.
    QCOMPARE(internalNetCounts(u"Clients"_s, net.uaFamilies()), clients);
}

void TestControlTexts::issuerTexts_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("subtitle");
    // While forged tokens are not being blocked, the subtitle starts with the full reason and then
    // adds the counters. Both ages come from 12:00 against 15:00, hence 3 h twice.
    QTest::newRow("silent for three hours")
        << uR"({"enforcing":false,"reason_key":"silent","last_push":"2026-03-14T12:00:00Z","users":40,"failed":0,"checks":10})"_s
        << u"L’application n’envoie plus ses connexions depuis 3 h : les jetons forgés sont seulement notés."_s
        << u"L’application n’envoie plus ses connexions depuis 3 h : les jetons forgés sont seulement notés. · "
           "40 utilisateurs connus · dernière connexion reçue il y a 3 h · 0 inconnus sur 10 contrôlés en 10 min"_s;
    // Counters absent from the JSON read as 0, and an absent last_push gives "aucune connexion
    // reçue" instead of an age.
    QTest::newRow("waiting")
        << uR"({"enforcing":false,"reason_key":"waiting"})"_s
        << u"Aucune connexion reçue de l’application pour l’instant : les jetons forgés sont seulement notés."_s
        << u"Aucune connexion reçue de l’application pour l’instant : les jetons forgés sont seulement notés. · "
           "0 utilisateurs connus · aucune connexion reçue · 0 inconnus sur 0 contrôlés en 10 min"_s;
    // A last_push in year 1 means that no time is set, so it is worded like an absent one; taken
    // literally it would give an age of about two thousand years. Both counters are grouped
    // wherever they appear.
    QTest::newRow("ratio")
        << uR"({"enforcing":false,"reason_key":"ratio","failed":1500,"checks":2000,"last_push":"0001-01-01T00:00:00Z"})"_s
        << u"1\u202F500 jetons inconnus sur 2\u202F000 en 10 min : vérifiez le hook et l’heure des serveurs. En attendant, rien n’est bloqué."_s
        << u"1\u202F500 jetons inconnus sur 2\u202F000 en 10 min : vérifiez le hook et l’heure des serveurs. En attendant, "
           "rien n’est bloqué. · 0 utilisateurs connus · aucune connexion reçue · 1\u202F500 inconnus sur 2\u202F000 contrôlés en 10 min"_s;
    // A key without its own sentence falls back to the reason text sent by the server.
    QTest::newRow("other key gives the server's reason") << uR"({"enforcing":false,"reason_key":"x","reason":"Hook absent"})"_s
                                                         << u"Hook absent"_s
                                                         << u"Hook absent · 0 utilisateurs connus · aucune connexion reçue · 0 inconnus sur 0 contrôlés en 10 min"_s;
    // issuerReason does not look at the enforcing flag and still returns the sentence. It is
    // issuerSubtitle that leaves it out when enforcing is true.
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

namespace {

// Items with the given statuses, ids "i0", "i1" … in order.
Approvals approvalsOf(const QStringList &statuses)
{
    QJsonArray items;
    // The index gives both the id and the amount, so the expected lists can name items by their
    // position in the input.
    for (qsizetype i = 0; i < statuses.size(); ++i)
        items.append(QJsonObject{{"id", u"i"_s + QString::number(i)}, {"status", statuses[i]}, {"amount", double(i)}});
    return Approvals(QJsonObject{{"enabled", true}, {"items", items}});
}

// Reduces approvals to their ids, so one comparison checks membership, order and length, and a
// failure prints readable names.
QStringList ids(const QList<Approval> &list)
{
    QStringList out;
    for (const Approval &a : list)
        out << a.id();
    return out;
}

}  // namespace

// The card lists at most five decided items, the first ones in the order received, whatever
// the pending ones around them.
void TestControlTexts::decidedCap_data()
{
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("seven decided") << QStringList{"done", "rejected", "expired", "failed", "approved", "done", "done"}
                                   << QStringList{"i0", "i1", "i2", "i3", "i4"};
    // The pending items are i0, i2 and i5. The decided ones are i1, i3, i4, i6, i7 and i8, and the
    // cap drops i8. The limit thus counts decided items, not positions in the list.
    QTest::newRow("pending ones are skipped")
        << QStringList{"pending", "done", "pending", "rejected", "expired", "pending", "failed", "done", "done"}
        << QStringList{"i1", "i3", "i4", "i6", "i7"};
    QTest::newRow("fewer than five") << QStringList{"done", "pending", "expired"} << QStringList{"i0", "i2"};
    QTest::newRow("only pending") << QStringList{"pending", "pending"} << QStringList{};
    // Decided means any status other than "pending", so an unfamiliar one is listed instead of
    // vanishing.
    QTest::newRow("an unknown status counts as decided") << QStringList{"on_hold"} << QStringList{"i0"};
}

void TestControlTexts::decidedCap()
{
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, listed);
    QCOMPARE(ids(decidedApprovals(approvalsOf(statuses))), listed);
}

void TestControlTexts::dialogTexts_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("requester");
    QTest::addColumn<QString>("approve");
    QTest::addColumn<QString>("reject");
    QTest::addColumn<QString>("reason");
    const QString created = hm(utc(2026, 3, 14, 14, 41));
    // The amount 249.9 is rounded to 250 in the generated lines, while the detail keeps the cents
    // because it is shown as received.
    QTest::newRow("with detail and user")
        << uR"({"method":"POST","path":"/admin/rembourser","detail":"Remboursement 249,90 €","user":"claire@shop","ip":"192.0.2.12","amount":249.9,"created":"2026-03-14T14:41:00Z"})"_s
        << u"claire@shop · 192.0.2.12 · demandée à "_s + created
        << u"Remboursement 249,90 €\n\nPOST /admin/rembourser\nMontant : 250\nDemandée par claire@shop depuis 192.0.2.12\n\nElle sera envoyée à l’application."_s
        << u"POST /admin/rembourser · 250\nL’application recevra un refus."_s
        << u"Confirmer la validation de 250"_s;
    // Without a detail the question starts directly with the method and path. Without a user the
    // requester line says "compte inconnu" and the sentence says "un compte inconnu". Without a
    // creation time the hour is left empty.
    QTest::newRow("no detail, unknown account, half rounds away from zero")
        << uR"({"method":"POST","path":"/virement","ip":"192.0.2.140","amount":1234.5})"_s
        << u"compte inconnu · 192.0.2.140 · demandée à "_s
        << u"POST /virement\nMontant : 1\u202F235\nDemandée par un compte inconnu depuis 192.0.2.140\n\nElle sera envoyée à l’application."_s
        << u"POST /virement · 1\u202F235\nL’application recevra un refus."_s
        << u"Confirmer la validation de 1\u202F235"_s;
}

void TestControlTexts::dialogTexts()
{
    QFETCH(QString, json);
    const Approval a(parse(json.toUtf8().constData()).toObject());
    // QTEST fetches the expected column by its name, so these columns need no QFETCH of their own.
    QTEST(approvalRequester(a), "requester");
    QTEST(approveQuestion(a), "approve");
    QTEST(rejectQuestion(a), "reject");
    QTEST(approveReason(a), "reason");
}

// A notification names its approval by the first characters of the id: only a single waiting
// match is ever decided.
void TestControlTexts::approvalForReference_data()
{
    QTest::addColumn<QString>("ref");
    QTest::addColumn<QString>("found");  // "" for none
    QTest::newRow("prefix of a pending one") << u"7f3a9c21"_s << u"7f3a9c21-aaaa"_s;
    QTest::newRow("whole id") << u"c41d0e6b-bbbb"_s << u"c41d0e6b-bbbb"_s;
    // The reference does fit an item of the list, a90b3f12-cccc, but that one is done, so the
    // status rules it out.
    QTest::newRow("decided ones are never picked") << u"a90b3f12"_s << u""_s;
    // "5e2c" starts both 5e2c8d47-dddd and 5e2c1111-eeee. Picking either could decide the wrong
    // request, so nothing is returned.
    QTest::newRow("two pending ones share it") << u"5e2c"_s << u""_s;
    QTest::newRow("empty reference") << u""_s << u""_s;
    QTest::newRow("unknown") << u"deadbeef"_s << u""_s;
}

void TestControlTexts::approvalForReference()
{
    QFETCH(QString, ref);
    QFETCH(QString, found);
    QJsonArray items;
    for (const auto &[id, status] : QList<std::pair<QString, QString>>{{u"7f3a9c21-aaaa"_s, u"pending"_s},
                                                                       {u"c41d0e6b-bbbb"_s, u"pending"_s},
                                                                       {u"a90b3f12-cccc"_s, u"done"_s},
                                                                       {u"5e2c8d47-dddd"_s, u"pending"_s},
                                                                       {u"5e2c1111-eeee"_s, u"pending"_s}})
        items.append(QJsonObject{{"id", id}, {"status", status}});
    // The list is a temporary that dies at the end of this statement while match is read in the
    // next one, so the result has to hold its approval itself and not point into the list.
    const auto match = pendingApprovalFor(Approvals(QJsonObject{{"enabled", true}, {"items", items}}), ref);
    // A null QString equals an empty one, so "no match" compares equal to the empty expected
    // column.
    QCOMPARE(match ? match->id() : QString(), found);
}

// Runs with a core application only, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestControlTexts)
#include "test_control_texts.moc"
