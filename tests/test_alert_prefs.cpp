// What the alert preferences tab sends and says: the save body with its UTC offset, the quiet
// times, the status card and the device answer.

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "alerts/alert_prefs.h"
#include "alerts/quiet_hours.h"
#include "base/errors.h"

using namespace Qt::Literals::StringLiterals;

// QtTest runs each slot once per row of the function with the same name plus _data. QFETCH and
// QTEST find a column by its text name and type, so a QByteArray column needs an explicit
// QByteArray: a bare char literal would be stored as a QString.
class TestAlertPrefs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void offsets_data()
    {
        // Seconds east of UTC go in and whole minutes come out, sign kept: -(3 * 3600 + 1800) is
        // -12600 s, and divided by 60 that is -210; 5 h 45 min is 20700 s, so 345.
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("minutes");
        QTest::newRow("UTC+02:00") << 2 * 3600 << 120;
        QTest::newRow("UTC-03:30") << -(3 * 3600 + 1800) << -210;
        QTest::newRow("UTC") << 0 << 0;
        QTest::newRow("UTC+05:45") << 5 * 3600 + 45 * 60 << 345;
        QTest::newRow("UTC+14:00") << 14 * 3600 << 840;
    }
    // Every save carries the offset of the moment, whatever the preferences held before.
    void offsets()
    {
        QFETCH(int, seconds);
        QFETCH(int, minutes);
        const QDateTime at(QDate(2026, 7, 1), QTime(12, 0), Qt::OffsetFromUTC, seconds);
        QCOMPARE(utcOffsetMinutesAt(at), minutes);
        Prefs prefs;
        // 999 matches no row, so a stale offset passed through would show. ban is set to prove
        // that replacing the offset leaves another field as it was.
        prefs.utcOffsetMinutes = 999;
        prefs.ban = true;
        QCOMPARE(prefsForSave(prefs, at).utcOffsetMinutes, minutes);
        const QJsonObject body = QJsonDocument::fromJson(prefsSaveBody(prefs, at)).object();
        // toInt(-1) turns a missing or non-numeric key into -1, which no row expects; with a
        // default of 0 the UTC row would pass even without the key.
        QCOMPARE(body.value("utc_offset_minutes").toInt(-1), minutes);
        QCOMPARE(body.value("ban").toBool(), true);
    }

    void saveBody_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QByteArray>("body");
        // The bytes are compared as they stand, so the key order is part of the expectation. A
        // QJsonObject would sort its keys, which puts ban first and would not match.
        QTest::newRow("quiet hours")
            << u"23:15"_s << u"06:30"_s
            << QByteArray(R"({"throttle":false,"challenge":true,"block":false,"ban":true,"money":true,"quiet_from":"23:15","quiet_to":"06:30","utc_offset_minutes":-210})");
        // Empty times leave both quiet_ keys out of the body instead of sending empty strings.
        QTest::newRow("none")
            << u""_s << u""_s
            << QByteArray(R"({"throttle":false,"challenge":true,"block":false,"ban":true,"money":true,"utc_offset_minutes":-210})");
    }
    void saveBody()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        Prefs prefs;
        prefs.challenge = prefs.ban = prefs.money = true;
        prefs.quietFrom = from;
        prefs.quietTo = to;
        const QDateTime at(QDate(2026, 1, 10), QTime(8, 0), Qt::OffsetFromUTC, -(3 * 3600 + 1800));
        QTEST(prefsSaveBody(prefs, at), "body");
    }

    // A text that is not accepted falls back to the default hour as a whole; no valid part is
    // kept. So 06:30:00 with default 7 gives 07:00, not 06:30, and 24:00 with default 22 gives
    // 22:00, not midnight.
    void quietTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("defaultHour");
        QTest::addColumn<QTime>("time");
        QTest::newRow("unset start") << u""_s << 22 << QTime(22, 0);
        QTest::newRow("unset end") << u""_s << 7 << QTime(7, 0);
        QTest::newRow("stored") << u"23:15"_s << 22 << QTime(23, 15);
        QTest::newRow("one digit") << u"6:5"_s << 7 << QTime(6, 5);
        QTest::newRow("three parts") << u"06:30:00"_s << 7 << QTime(7, 0);
        QTest::newRow("not numbers") << u"ab:cd"_s << 22 << QTime(22, 0);
        QTest::newRow("hour 24") << u"24:00"_s << 22 << QTime(22, 0);
    }
    void quietTimes()
    {
        QFETCH(QString, text);
        QFETCH(int, defaultHour);
        QTEST(parseQuietTime(text, defaultHour), "time");
    }

    void quietTexts()
    {
        QCOMPARE(quietTimeText(QTime(23, 15)), u"23:15"_s);
        QCOMPARE(quietTimeText(QTime(6, 30)), u"06:30"_s);
        Prefs p;
        QCOMPARE(quietHoursText(p), u"Aucune : alertes à toute heure"_s);
        p.quietFrom = u"22:00"_s;
        p.quietTo = u"07:00"_s;
        QCOMPARE(quietHoursText(p), u"Pas d’alerte de 22:00 à 07:00, sauf les demandes de validation"_s);
    }

    void status_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("green");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("test");
        QTest::newRow("this computer shows them") << true << false << true << u"Alertes affichées par cet ordinateur"_s << false;
        // When this computer shows the alerts itself, push readiness changes nothing: same title,
        // and no test alert on offer. The test column is true only in the row with push and no
        // local display.
        QTest::newRow("local wins over ready") << true << true << true << u"Alertes affichées par cet ordinateur"_s << false;
        QTest::newRow("push ready") << false << true << true << u"Notifications prêtes côté bouclier"_s << true;
        QTest::newRow("nothing yet") << false << false << false
                                     << u"Ce bouclier ne peut pas encore envoyer de notifications"_s << false;
    }
    void status()
    {
        QFETCH(bool, local);
        QFETCH(bool, ready);
        const AlertStatus s = alertStatus(local, ready, u"ce téléphone"_s);
        QTEST(s.ready, "green");
        QTEST(s.title, "title");
        QTEST(testAlertAvailable(local, ready), "test");
        // The subtitle names the device through the third argument and is checked only in the push
        // case.
        if (!local && ready)
            QCOMPARE(s.subtitle, u"Elles arriveront sur ce téléphone dès que la réception sera activée dans l’application."_s);
    }

    void removeSubtitle()
    {
        QCOMPARE(removeShieldSubtitle(u"Poste de Léa"_s), u"Cet ordinateur (Poste de Léa) perd l’accès et ne reçoit plus rien."_s);
        // A null name drops the parentheses too, not just the text between them.
        QCOMPARE(removeShieldSubtitle(QString()), u"Cet ordinateur perd l’accès et ne reçoit plus rien."_s);
    }

    void deviceAnswer_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ban");
        QTest::addColumn<QString>("from");
        QTest::newRow("full") << QByteArray(R"({"device":{"name":"Poste","prefs":{"ban":true,"quiet_from":"22:00","quiet_to":"07:00"}},"notifications":true})")
                              << true << u"Poste"_s << true << u"22:00"_s;
        // Only the JSON boolean true counts; the string "true" leaves the shield not ready.
        QTest::newRow("notifications must be exactly true")
            << QByteArray(R"({"device":{"prefs":{}},"notifications":"true"})") << false << u""_s << false << u""_s;
        QTest::newRow("no device") << QByteArray(R"({})") << false << u""_s << false << u""_s;
        // A name that is not a string is read as empty and raises nothing, unlike a mistyped quiet
        // time, which throws TypeError.
        QTest::newRow("name of another type") << QByteArray(R"({"device":{"name":7}})") << false << u""_s << false << u""_s;
    }
    void deviceAnswer()
    {
        QFETCH(QByteArray, json);
        const DeviceInfo info = DeviceInfo::fromJson(QJsonDocument::fromJson(json).object());
        QTEST(info.notificationsReady, "ready");
        QTEST(info.name, "name");
        QTEST(info.prefs.ban, "ban");
        QTEST(info.prefs.quietFrom, "from");
    }

    void mistypedQuietTimeIsAnError()
    {
        const auto me = QJsonDocument::fromJson(R"({"device":{"prefs":{"quiet_from":7}}})").object();
        QVERIFY_THROWS_EXCEPTION(TypeError, DeviceInfo::fromJson(me));
    }

    void switchesInOrder()
    {
        QStringList titles;
        for (const AlertSwitch &s : alertSwitches())
            titles << s.title;
        QCOMPARE(titles, (QStringList{u"Bannie"_s, u"Bloquée"_s, u"Fraude au paiement"_s, u"Mise au défi"_s, u"Ralentie"_s}));
        // Each switch points at its Prefs member, so the position ties a title to a field: index 2
        // is Fraude au paiement with money, index 4 is Ralentie with throttle. Reordering the list
        // means changing these indexes as well.
        QCOMPARE(alertSwitches()[2].pref, &Prefs::money);
        QCOMPARE(alertSwitches()[4].pref, &Prefs::throttle);
    }
};

QTEST_GUILESS_MAIN(TestAlertPrefs)
#include "test_alert_prefs.moc"
