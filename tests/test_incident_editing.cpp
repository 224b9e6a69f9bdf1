/*
 * Tests the helpers behind incident editing: splitting typed text into lists, checking and
 * serialising the form, choosing the sending time, and wording status, notices, file names, search
 * and failures. Expected texts are compared as exact French strings. Slots ending in _data fill a
 * table that Qt Test feeds row by row to the slot of the same name, so column names and types must
 * agree with the QFETCH calls. JSON literals become incidents and notices through obj(), and the
 * current time is passed in as a fixed value, so results do not depend on the clock.
 */
#include "incidents/incident_editing.h"

#include "base/errors.h"
#include "base/lang.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stops the whole run on a bad literal, since a test fed an empty object could pass for the wrong
// reason.
QJsonObject obj(const char *json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json));
    // Malformed text gives a null document, for which isObject() is false, so this one check
    // covers both parse errors and non-object JSON.
    if (!doc.isObject())
        qFatal("bad fixture: %s", json);
    return doc.object();
}

// Goes through the serialised text instead of an object held in memory, so the tests read back
// what would be sent.
QJsonObject bodyOf(const IncidentForm &form) { return QJsonDocument::fromJson(form.fields().toJson()).object(); }

}  // namespace

class TestIncidentEditing : public QObject {
    Q_OBJECT
private slots:
    void lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QString() << QStringList{};
        // Each line is trimmed at both ends and dropped if nothing is left, while inner spaces
        // stay: "  botnet " becomes "botnet" and " VPN partenaire  " keeps its middle space.
        QTest::newRow("blank lines and spaces") << u"  botnet \n\n   \n VPN partenaire  \n"_s
                                                << QStringList{u"botnet"_s, u"VPN partenaire"_s};
        // The \r before each \n must go too, otherwise the first entry would be "a\r".
        QTest::newRow("carriage returns") << u"a\r\nb\r\n"_s << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("one line") << u"core-banking"_s << QStringList{u"core-banking"_s};
    }
    void lines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(fieldLines(text), lines);
    }

    // What the form sends, and what stops it from being sent.
    void formValidation_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("origin");
        // An empty text in this column means the form may be sent.
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("sentTitle");
        QTest::addColumn<QStringList>("sentOrigin");
        const QString noTitle = u"Donnez un titre à l’incident."_s;
        QTest::newRow("empty title") << QString() << QString() << noTitle << QString() << QStringList{};
        // The title is refused, yet origin still comes out as ["x"]: building the body does not
        // depend on the form being valid.
        QTest::newRow("spaces only") << u"   \t "_s << u"x"_s << noTitle << QString() << QStringList{u"x"_s};
        QTest::newRow("line feeds only") << u"\n\n"_s << QString() << noTitle << QString() << QStringList{};
        // Title and list are cleaned alike: " a \n\n b " gives ["a","b"], with the blank line
        // dropped.
        QTest::newRow("trimmed") << u"  Fraude carte  "_s << u" a \n\n b "_s << QString() << u"Fraude carte"_s
                                 << QStringList{u"a"_s, u"b"_s};
    }
    void formValidation()
    {
        QFETCH(QString, title);
        QFETCH(QString, origin);
        QFETCH(QString, problem);
        QFETCH(QString, sentTitle);
        QFETCH(QStringList, sentOrigin);
        IncidentForm form;
        form.title = title;
        form.origin = origin;
        // An absent problem is turned into an empty string so that one column can describe both
        // outcomes.
        QCOMPARE(form.problem().value_or(QString()), problem);
        const QJsonObject body = bodyOf(form);
        QCOMPARE(body.value("title").toString(), sentTitle);
        QStringList got;
        // An element that is not a string would come out of toString() empty and show up as a
        // mismatch in the list.
        for (const QJsonValue &v : body.value("origin").toArray())
            got << v.toString();
        QCOMPARE(got, sentOrigin);
    }

    // Every field goes into the body, in the documented key order.
    void formBody()
    {
        IncidentForm form;
        form.title = u" T "_s;
        form.nature = u" N "_s;
        form.severity = u"major"_s;
        form.origin = u"o1\no2"_s;
        form.systems = u" s1 "_s;
        form.measures = u"\nm1\n"_s;
        form.engagement = u" RT-3 "_s;
        form.offPerimeter = true;
        // The raw bytes are compared because QJsonObject sorts its keys: parsing the text back
        // would hide a change of order. This also pins the compact layout and the trimming, such
        // as "\nm1\n" becoming ["m1"].
        QCOMPARE(form.fields().toJson(),
                 QByteArray(R"({"title":"T","nature":"N","severity":"major","origin":["o1","o2"],"systems":["s1"],)"
                            R"("measures":["m1"],"engagement":"RT-3","off_perimeter":true})"));
    }

    // An incident's form, and when a typed form counts as changed.
    void formOfIncident()
    {
        const CyberIncident inc(obj(R"({"id":"INC-7","title":"Fraude","nature":"n","severity":"minor",
            "origin":["a","b"],"systems":["s"],"measures":[],"engagement":"RT-1","off_perimeter":true})"));
        // Lists become multi-line text, one entry per line, which is the reverse of what
        // fieldLines() does on the way out.
        const IncidentForm form = IncidentForm::of(inc);
        QCOMPARE(form.origin, u"a\nb"_s);
        QCOMPARE(form.severity, u"minor"_s);
        QVERIFY(form.offPerimeter);
        IncidentForm typed = form;
        typed.origin = u"  a \n\n b\n"_s;  // the same once sent
        QVERIFY(typed.sameAs(form));
        // The loosely spaced origin is still in place and was accepted just above, so the title
        // alone causes the difference here.
        typed.title += u"!"_s;
        QVERIFY(!typed.sameAs(form));
        // Starts again from the untouched form, so that only the flag differs.
        IncidentForm flipped = form;
        flipped.offPerimeter = false;
        QVERIFY(!flipped.sameAs(form));
        // A new incident's form has the default severity.
        QCOMPARE(IncidentForm::of(CyberIncident(QJsonObject{})).severity, u"to_qualify"_s);
    }

    void sendingTime_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QDateTime>("expected");
        // Must stay equal to the value in sendingTime(), because several rows expect exactly this
        // moment back.
        const QDateTime now(QDate(2026, 3, 21), QTime(9, 5, 42), Qt::LocalTime);
        // Seconds of the chosen time are dropped: 08:30:17 becomes 08:30:00.
        QTest::newRow("earlier today") << QDate(2026, 3, 21) << QTime(8, 30, 17)
                                       << QDateTime(QDate(2026, 3, 21), QTime(8, 30), Qt::LocalTime);
        // A choice in the future is replaced by now, with its seconds: 23:00 gives 09:05:42.
        QTest::newRow("later today is now") << QDate(2026, 3, 21) << QTime(23, 0) << now;
        // 09:05:00 lies before 09:05:42, so the choice is kept and not replaced by now.
        QTest::newRow("same minute as now") << QDate(2026, 3, 21) << QTime(9, 5)
                                            << QDateTime(QDate(2026, 3, 21), QTime(9, 5), Qt::LocalTime);
        QTest::newRow("tomorrow is now") << QDate(2026, 3, 22) << QTime(1, 0) << now;
        // A valid time does not help when the day is invalid.
        QTest::newRow("invalid day is now") << QDate() << QTime(1, 0) << now;
    }
    void sendingTime()
    {
        QFETCH(QDate, day);
        QFETCH(QTime, time);
        QFETCH(QDateTime, expected);
        const QDateTime now(QDate(2026, 3, 21), QTime(9, 5, 42), Qt::LocalTime);
        const QDateTime at = sendingMoment(day, time, now);
        QCOMPARE(at, expected);
        // The rule behind the rows: a sending time is not in the future. It also catches a row
        // whose expected value breaks that rule.
        QVERIFY(at <= now);
    }

    void earliestDay()
    {
        const QDateTime now(QDate(2026, 3, 21), QTime(9, 5), Qt::LocalTime);
        // Without a detection time the limit falls back to 60 days before now.
        QCOMPARE(earliestSending(CyberIncident(QJsonObject{}), now), now.addDays(-60));
        const CyberIncident detected(obj(R"({"detected_at":"2026-03-20T10:00:00Z"})"));
        // QDateTime equality compares instants, so the UTC value here matches whatever time zone
        // the result is expressed in.
        QCOMPARE(earliestSending(detected, now), QDateTime(QDate(2026, 3, 20), QTime(10, 0), QTimeZone::utc()));
        QCOMPARE(sentConfirmation(u"declaration"_s), u"Déclaration 36 h enregistrée."_s);
        // A stage without a label of its own is put into the sentence as it stands.
        QCOMPARE(sentConfirmation(u"custom"_s), u"custom enregistrée."_s);
    }

    void editorLines()
    {
        const CyberIncident one(obj(R"({"status":"open","events":1,"unblocked":0,"opened_by":"ostrevane",
            "rules":{"waf.sqli":12,"rate":3}})"));
        QCOMPARE(incidentStateText(one), u"Ouvert"_s);
        // The author follows the event count directly, which shows that a zero unblocked count is
        // left out. One event takes the singular.
        QVERIFY(incidentDetectionText(one).endsWith(u" · 1 événement · ouvert par Ostrevane"_s));
        // The object was decoded without its source text, so rules come in key order, "rate"
        // before "waf.sqli", although the literal has them the other way round.
        QCOMPARE(incidentRulesText(one), u"rate ×3, waf.sqli ×12"_s);
        const CyberIncident many(obj(R"({"status":"closed","events":2500,"unblocked":2,"opened_by":"x"})"));
        // The count goes through fmt() so that the test does not repeat its digit grouping.
        QVERIFY(incidentDetectionText(many).contains(u" · "_s + fmt(2500) + u" événements · 2 non bloqués · ouvert par "_s));
        QVERIFY(incidentStateText(many).startsWith(u"Clos · "_s));
        QCOMPARE(incidentRulesText(many), QString());
        const CyberIncident single(obj(R"({"events":3,"unblocked":1})"));
        // Each count takes its own singular or plural: 3 "événements" beside 1 "non bloqué".
        QVERIFY(incidentDetectionText(single).contains(u" · 3 événements · 1 non bloqué · "_s));
    }

    void noticeLines_data()
    {
        QTest::addColumn<QJsonObject>("notice");
        // Only the two ends of the line are compared, as a formatted time stands between them. An
        // empty end matches any line.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("unsent") << obj(R"({"stage":"notice","due":"2026-03-21T10:00:00Z"})") << u"À envoyer avant le "_s
                                << QString();
        // Lateness goes in front while the notice is unsent, and in brackets at the end once it
        // has been sent.
        QTest::newRow("late unsent") << obj(R"({"stage":"notice","due":"2026-03-21T10:00:00Z","late":true})")
                                     << u"EN RETARD · À envoyer avant le "_s << QString();
        QTest::newRow("sent") << obj(R"({"stage":"notice","sent_at":"2026-03-21T10:00:00Z","sent_by":"ostrevane"})")
                              << u"Envoyée le "_s << u" par Ostrevane"_s;
        QTest::newRow("sent late")
            << obj(R"({"stage":"notice","sent_at":"2026-03-21T10:00:00Z","sent_by":"ostrevane","late":true})")
            << u"Envoyée le "_s << u" par Ostrevane (en retard)"_s;
    }
    void noticeLines()
    {
        QFETCH(QJsonObject, notice);
        QFETCH(QString, start);
        QFETCH(QString, end);
        const QString line = noticeStatusText(IncidentNotice(notice));
        QVERIFY2(line.startsWith(start) && line.endsWith(end), qPrintable(line));
    }

    void draftNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("name");
        QTest::newRow("french") << u"INC-7"_s << u"notice"_s << u"fr"_s << u"INC-7-notice-fr.txt"_s;
        QTest::newRow("english") << u"INC-7"_s << u"declaration"_s << u"en"_s << u"INC-7-declaration-en.txt"_s;
        QTest::newRow("both languages") << u"INC-7"_s << u"notice"_s << u"bi"_s << u"INC-7-notice.txt"_s;
        QTest::newRow("slash in id") << u"INC/2026/01"_s << u"notice"_s << u"fr"_s << u"INC_2026_01-notice-fr.txt"_s;
        // The leading dot and the slash are replaced but the second dot stays, so "../x" becomes
        // "_._x" and cannot climb to a parent folder.
        QTest::newRow("parent folder") << u"../x"_s << u"notice"_s << u"bi"_s << u"_._x-notice.txt"_s;
        // Each forbidden character gives one underscore: the six after "c" become six. The line
        // feed in the stage is replaced too.
        QTest::newRow("reserved") << u"a:b*c?\"<>|\\"_s << u"st\nage"_s << u"fr"_s << u"a_b_c______-st_age-fr.txt"_s;
        // An empty id still leaves a placeholder, so the name does not start with the dash.
        QTest::newRow("empty id") << QString() << u"notice"_s << u"fr"_s << u"_-notice-fr.txt"_s;
    }
    void draftNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, stage);
        QFETCH(QString, lang);
        QFETCH(QString, name);
        const QString got = draftFileName(id, stage, lang);
        QCOMPARE(got, name);
        QVERIFY(!got.contains(u'/') && !got.contains(u'\\'));
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        // A query without words asks for nothing, so it keeps the incident.
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("spaces") << u"   "_s << true;
        QTest::newRow("id part") << u"inc-7"_s << true;
        QTest::newRow("accents folded") << u"periMETRE"_s << true;
        // Query and text are folded alike, and words are looked up separately: "hors" stands
        // between these two in the title.
        QTest::newRow("accented query") << u"fraude pérIMètre"_s << true;
        QTest::newRow("mission") << u"rt-3"_s << true;
        // One missing word is enough to reject the incident.
        QTest::newRow("one word missing") << u"fraude absent"_s << false;
        QTest::newRow("nothing") << u"zzz"_s << false;
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(bool, matches);
        const CyberIncident inc(
            obj(R"({"id":"INC-7","title":"Fraude hors périmètre","engagement":"RT-3","nature":"Carte"})"));
        QCOMPARE(searchMatches(incidentSearchText(inc), searchWords(query)), matches);
    }

    void failures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("api") << 0 << u"Export impossible (500)"_s;
        // Format and type errors share one general sentence; their technical message is not shown,
        // whereas an API error's message is shown unchanged.
        QTest::newRow("format") << 1 << u"Réponse illisible du serveur."_s;
        QTest::newRow("type") << 2 << u"Réponse illisible du serveur."_s;
        QTest::newRow("timeout") << 3 << u"Le serveur ne répond pas."_s;
    }
    void failures()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The number stands for the exception type to build; default serves the timeout row, kind
        // 3.
        switch (kind) {
        case 0: QCOMPARE(incidentFailureText(ApiException(500, u"Export impossible (500)"_s)), text); break;
        case 1: QCOMPARE(incidentFailureText(FormatError(u"malformed UTF-8"_s)), text); break;
        case 2: QCOMPARE(incidentFailureText(TypeError(u"not an object"_s)), text); break;
        default: QCOMPARE(incidentFailureText(TimeoutError(u"head"_s)), text); break;
        }
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestIncidentEditing)
#include "test_incident_editing.moc"
