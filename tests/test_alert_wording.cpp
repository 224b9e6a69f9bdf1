/*
 * Checks how alerts are decided and worded. The tables feed JSON text through obj(): classify()
 * turns a shield event into a level or an empty text, and describe() turns a message into a title
 * and a body. Further slots test whether a level is wanted and whether a moment falls into quiet
 * hours, both of which depend on a Prefs value. Another slot follows one event into an Alert and
 * checks that the text stored in it agrees with what describe() gives for its wire form.
 */
#include <QJsonDocument>
#include <QTest>

#include "alerts/alert_wording.h"
#include "alerts/quiet_hours.h"
#include "base/countries.h"

namespace {
// Text that is not valid JSON yields an empty object without an error, so a typo in a row shows up
// as a wrong title or level.
QJsonObject obj(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }
const QString dot = QStringLiteral(" \u00B7 ");
}  // namespace

class AlertWordingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void describeTable_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        const QString cn = flag(QStringLiteral("CN")) + QLatin1Char(' ') + countryName(QStringLiteral("CN"));
        const QString fr = flag(QStringLiteral("FR"));
        // One attempt is singular, three are plural. The + binds tighter than <<, so a text joined
        // with dot fills one column.
        QTest::newRow("incident count 1") << R"({"t":"incident","level":"blocked","count":1,"install":"prod"})"
                                          << "Attaque bloquée" + dot + "prod" << "1 essai";
        QTest::newRow("incident count 3") << R"({"t":"incident","level":"blocked","count":3,"install":"prod"})"
                                          << "Attaque bloquée" + dot + "prod" << "3 essais";
        // A count of 0 drops the attempts part instead of saying 0, and without an install the
        // title has no suffix.
        QTest::newRow("incident count 0 keeps title and ip")
            << R"({"t":"incident","level":"observed","count":0,"title":"SQLi","ip":"1.2.3.4"})"
            << "Attaque observée, pas bloquée" << "SQLi" + dot + "1.2.3.4";
        QTest::newRow("incident other level") << R"({"t":"incident","level":"x"})" << "Attaque notée" << "";
        QTest::newRow("quota over") << R"({"t":"quota","level":"over","install":"shop"})"
                                    << "Quota gratuit atteint" + dot + "shop"
                                    << QStringLiteral("Votre app marche toujours, mais sans protection jusqu\u2019au 1er du mois prochain.");
        QTest::newRow("quota 80") << R"({"t":"quota","level":"near","count":80000})"
                                  << "80 % du quota gratuit utilisé" << "80000 requêtes ce mois-ci.";
        QTest::newRow("quota without count") << R"({"t":"quota"})" << "80 % du quota gratuit utilisé"
                                             << " requêtes ce mois-ci.";
        // An absent title gets a default wording, while an empty one is kept as empty: the two
        // cases must stay distinct.
        QTest::newRow("brand absent title") << R"({"t":"brand","detail":"d"})" << "Faux domaine ou fuite à regarder"
                                            << "d";
        QTest::newRow("brand empty title stays empty") << R"({"t":"brand","title":""})" << "" << "";
        QTest::newRow("register") << R"({"t":"register","title":"Fuite","count":2,"install":"a"})"
                                  << "Nouvel incident ouvert" + dot + "a" << "Fuite" + dot + "2 événements";
        QTest::newRow("test") << R"({"t":"test","install":"a"})" << "Dunmarel" << "Les alertes fonctionnent" + dot + "a";
        // The levels add up to the count, 5 + 2 = 7. Only the leading country is named: CN with 4
        // before RU with 3.
        QTest::newRow("summary")
            << R"({"t":"summary","count":7,"levels":{"block":5,"ban":2},"countries":{"CN":4,"RU":3}})"
            << "7 autres alertes en 1 min" << "5 bloquées, 2 bannies" + dot + "surtout " + cn;
        // The approval level decides the wording even though the type is alert.
        QTest::newRow("approval under alert") << R"({"t":"alert","level":"approval","detail":"Virement","path":"/pay","ip":"9.9.9.9"})"
                                              << "Validation demandée" << "Virement" + dot + "/pay" + dot + "9.9.9.9";
        // The flag goes in the title and the country name in the body; enforced false adds the
        // word observation.
        QTest::newRow("ban observed")
            << R"({"t":"alert","level":"ban","ip":"5.6.7.8","country":"FR","enforced":false})"
            << fr + " 5.6.7.8 bannie" << "France" + dot + "observation";
        // With no type and no ip, the actor takes the place of the address and the rule fills the
        // body.
        QTest::newRow("actor when no ip") << R"({"level":"challenge","actor":"bot-7","rule":"R1"})"
                                          << "bot-7 mise au défi" << "R1";
        QTest::newRow("unknown type worded as alert") << R"({"t":"weird","level":"money","ip":"1.1.1.1","install":"x"})"
                                                      << "1.1.1.1 fraude au paiement" << "x";
    }
    void describeTable()
    {
        QFETCH(QString, message);
        QFETCH(QString, title);
        QFETCH(QString, body);
        const AlertText text = describe(obj(message.toUtf8().constData()));
        QCOMPARE(text.title, title);
        QCOMPARE(text.body, body);
    }

    // An empty level means no alert. For the money approval rule the severity chooses: critical
    // gives approval, high gives money. Severity alone is not enough, as a critical SQLI signal
    // gives nothing.
    void classifyTable_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("level");
        QTest::newRow("block") << R"({"kind":"decision","action":"block"})" << "block";
        QTest::newRow("allow") << R"({"kind":"decision","action":"allow"})" << "";
        QTest::newRow("ban") << R"({"kind":"ban","action":"block"})" << "ban";
        QTest::newRow("unban") << R"({"kind":"ban","action":"allow"})" << "";
        QTest::newRow("approval critical") << R"({"kind":"signal","rule":"ADMIN-MONEY-APPROVAL","severity":"critical"})" << "approval";
        QTest::newRow("approval high is money") << R"({"kind":"signal","rule":"ADMIN-MONEY-APPROVAL","severity":"high"})" << "money";
        QTest::newRow("pay medium") << R"({"kind":"signal","rule":"PAY-CARD","severity":"medium"})" << "";
        QTest::newRow("other signal") << R"({"kind":"signal","rule":"SQLI","severity":"critical"})" << "";
        QTest::newRow("other kind") << R"({"kind":"x","action":"block"})" << "";
    }
    void classifyTable()
    {
        QFETCH(QString, event);
        QFETCH(QString, level);
        QCOMPARE(classify(ShieldEvent(obj(event.toUtf8().constData()))), level);
    }

    // The end of the window is outside it: 06:59 is quiet and 07:00 is not. A start later than the
    // end runs over midnight. Equal, empty or out-of-range bounds mean no quiet time, so 24:00 is
    // not read as 00:00.
    void quietHours_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("utc");
        QTest::addColumn<bool>("expected");
        QTest::newRow("23:30 inside") << "22:00" << "07:00" << 0 << "23:30" << true;
        QTest::newRow("06:59 inside") << "22:00" << "07:00" << 0 << "06:59" << true;
        QTest::newRow("07:00 outside") << "22:00" << "07:00" << 0 << "07:00" << false;
        QTest::newRow("21:59 outside") << "22:00" << "07:00" << 0 << "21:59" << false;
        QTest::newRow("same bounds never") << "07:00" << "07:00" << 0 << "07:00" << false;
        QTest::newRow("hour 24 invalid") << "24:00" << "07:00" << 0 << "03:00" << false;
        QTest::newRow("day window") << "09:00" << "17:00" << 0 << "12:00" << true;
        QTest::newRow("offset decides") << "22:00" << "23:00" << 60 << "21:30" << true;
        // 00:30 UTC less 120 minutes is 30 - 120 = -90, which wraps to 1350 minutes, or 22:30 on
        // the day before, inside 22:00 to 23:00.
        QTest::newRow("negative offset") << "22:00" << "23:00" << -120 << "00:30" << true;
        QTest::newRow("unset") << "" << "" << 0 << "03:00" << false;
    }
    void quietHours()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, offset);
        QFETCH(QString, utc);
        QFETCH(bool, expected);
        Prefs prefs;
        prefs.quietFrom = from;
        prefs.quietTo = to;
        prefs.utcOffsetMinutes = offset;
        const QDateTime now(QDate(2026, 3, 1), QTime::fromString(utc, QStringLiteral("HH:mm")), Qt::UTC);
        // toLocalTime() keeps the instant and changes only how it is shown, in the zone of the
        // machine running the test. The result must rest on utcOffsetMinutes, so it has to hold
        // whatever that zone is.
        QCOMPARE(quiet(prefs, now.toLocalTime()), expected);
    }

    void minutesParsing()
    {
        // Hours times 60 plus minutes, 7 * 60 + 30 = 450; -1 marks a text that is not a time, such
        // as minute 60.
        QCOMPARE(quietMinutes(QStringLiteral("07:30")), 450);
        QCOMPARE(quietMinutes(QStringLiteral("7:5")), 425);
        QCOMPARE(quietMinutes(QStringLiteral("23:60")), -1);
        QCOMPARE(quietMinutes(QStringLiteral("1:2:3")), -1);
        QCOMPARE(quietMinutes(QStringLiteral("ab:00")), -1);
    }

    void wantsFollowsPrefs()
    {
        Prefs prefs;
        prefs.block = true;
        QVERIFY(wants(prefs, QStringLiteral("block")));
        QVERIFY(!wants(prefs, QStringLiteral("ban")));
        // approval is wanted although only block was switched on; a level without a known name is
        // not wanted.
        QVERIFY(wants(prefs, QStringLiteral("approval")));
        QVERIFY(!wants(prefs, QStringLiteral("other")));
    }

    void approvalReference()
    {
        QCOMPARE(approvalRef(QStringLiteral("Virement 300 € (request 1a2b-3c4) à valider")), QStringLiteral("1a2b-3c4"));
        // Without the hyphen the same characters are no reference, so the result is empty.
        QCOMPARE(approvalRef(QStringLiteral("(request 1a2b3c4)")), std::nullopt);
        QCOMPARE(approvalRef(QStringLiteral("no ref")), std::nullopt);
    }

    void messagesClipAndCarryFields()
    {
        const QString longTitle(201, QLatin1Char('x'));
        // enforced is the text yes, not a boolean, and must come out as false, not as absent.
        const ShieldEvent event(QJsonObject{{QStringLiteral("ip"), QStringLiteral("1.2.3.4")},
                                            {QStringLiteral("title"), longTitle},
                                            {QStringLiteral("enforced"), QStringLiteral("yes")}});
        const Alert m = alertMessage(event, QStringLiteral("block"), QStringLiteral("prod"));
        // An event without an actor gets one made from its address with an ip: prefix. The
        // approval further down uses the bare address as its actor.
        QCOMPARE(m.actor, QStringLiteral("ip:1.2.3.4"));
        QCOMPARE(m.address, QStringLiteral("1.2.3.4"));
        QCOMPARE(m.title.value_or(QString()).size(), 200);
        QCOMPARE(m.enforced, std::optional<bool>(false));
        QCOMPARE(m.text, describe(m.toMessage()));  // worded when made, as the wire form reads
        QCOMPARE(clipText(longTitle), longTitle.left(200));

        const Approval approval(QJsonObject{{QStringLiteral("ip"), QStringLiteral("9.9.9.9")},
                                            {QStringLiteral("path"), QStringLiteral("/pay")}});
        const Alert a = approvalMessage(approval, QStringLiteral("shop"));
        QCOMPARE(a.level, QStringLiteral("approval"));
        QCOMPARE(a.actor, QStringLiteral("9.9.9.9"));
        QCOMPARE(a.detail, QString());
        QCOMPARE(a.text.title, QStringLiteral("Validation demandée") + dot + "shop");
        QCOMPARE(describe(a).title, QStringLiteral("Validation demandée") + dot + "shop");
    }

    void ranks()
    {
        // An unknown level ranks 0, below the known ones compared here.
        QCOMPARE(alertLevelRank(QStringLiteral("throttle")), 1);
        QCOMPARE(alertLevelRank(QStringLiteral("approval")), 6);
        QCOMPARE(alertLevelRank(QStringLiteral("zzz")), 0);
    }
};

QTEST_GUILESS_MAIN(AlertWordingTest)
#include "test_alert_wording.moc"
