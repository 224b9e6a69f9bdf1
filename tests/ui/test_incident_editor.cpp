// The incident editor against a shield's register over loopback HTTPS: validation, saving,
// closing, notes, recording a notice as sent, and leaving with unsaved changes.

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>

#include "incident_server.h"
#include "ui/incidents/incident_editor.h"
#include "ui/kit/kit.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace Ost;
using namespace incidentfixture;

// Drives IncidentScreen the way a user would and checks both what it shows and what the server
// received. A test first gives RegisterServer its prepared answers, keyed by method and path, then
// pushes the screen onto a Shell's navigation stack and, for an existing incident, waits until
// incident() holds a value before touching a field. Requests run asynchronously, so the tests wait
// on the settled signal before they read the last request or the snack text. Server, shell and
// screen are built anew for each test, while the theme and HTTPS trust set in initTestCase are
// shared.
class TestIncidentEditor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Test runs initTestCase once, before the first test function, so the fixed theme and
        // the HTTPS trust are in place before a screen is built or a request leaves.
        initThemeFixed(Brightness::Light);
        testnet::HttpsServer::trust();
    }

    void createValidation()
    {
        RegisterServer s;
        s.setJson("POST /api/incidents", incidentJson(u"INC-9"_s, u"open"_s, {{"title", "Fraude"}}));
        Shell shell;
        auto *editor = new IncidentScreen(s.api, std::nullopt);
        shell.nav.push(editor);
        QVERIFY(editor->isNew());
        QCOMPARE(editor->bar()->title()->text(), u"Nouvel incident"_s);
        QCOMPARE(editor->saveButton()->text(), u"Ouvrir l’incident"_s);
        QVERIFY(!editor->toggleButton()->isVisible());
        // Three typed spaces must count as no title: the check works on the trimmed text, and the
        // same message appears both at the form level and on the field itself.
        QTest::keyClicks(editor->titleField()->edit(), u"   "_s);
        editor->saveButton()->click();
        QCOMPARE(editor->formError()->text(), u"Donnez un titre à l’incident."_s);
        QCOMPARE(editor->titleField()->error(), u"Donnez un titre à l’incident."_s);
        // A request sent by mistake would arrive a little later, so the event loop runs for 50 ms
        // before the list of received requests is checked to be empty.
        testnet::spin(50ms);
        QVERIFY(s.server.requests().isEmpty());

        editor->titleField()->setText(u"  Fraude  "_s);
        // Origins are typed one to a line. These four lines are " botnet ", an empty one, one of
        // two spaces and " VPN "; trimming them and dropping the blank ones must leave just
        // "botnet" and "VPN" in the request.
        editor->originField()->setText(u" botnet \n\n  \n VPN "_s);
        // The entry is looked up by its data, the value that goes to the server, so the test
        // depends neither on the French label nor on the order of the entries.
        editor->severityBox()->setCurrentIndex(editor->severityBox()->findData(u"major"_s));
        editor->offPerimeterRow()->setChecked(true);
        // The spy must exist before the click, otherwise a signal emitted early would be missed.
        // The same spy keeps counting, which is why the second save below waits for a count of 2.
        QSignalSpy settled(editor, &IncidentScreen::settled);
        editor->saveButton()->click();
        QTRY_COMPARE(settled.count(), 1);
        const testnet::ReceivedRequest sent = s.server.requests().last();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path(), QByteArray("/api/incidents"));
        const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
        QCOMPARE(body.value("title").toString(), u"Fraude"_s);
        QCOMPARE(body.value("origin").toArray(), (QJsonArray{"botnet", "VPN"}));
        QCOMPARE(body.value("severity").toString(), u"major"_s);
        QCOMPARE(body.value("off_perimeter").toBool(), true);
        QCOMPARE(shell.snackText(), u"Incident ouvert."_s);
        // The answer to the POST turns the same screen into the editor of INC-9: the title bar
        // takes the id and the button changes its text, with no new screen pushed.
        QVERIFY(!editor->isNew());
        QCOMPARE(editor->bar()->title()->text(), u"INC-9"_s);
        QCOMPARE(editor->saveButton()->text(), u"Enregistrer"_s);

        // Later saves update the created incident.
        s.setJson("PATCH /api/incidents/INC-9", incidentJson(u"INC-9"_s, u"open"_s, {{"title", "Fraude 2"}}));
        // The PATCH answer carries the same title as the one typed here, and after the save the
        // fields must count as unchanged again.
        editor->titleField()->setText(u"Fraude 2"_s);
        editor->saveButton()->click();
        QTRY_COMPARE(settled.count(), 2);
        QCOMPARE(s.server.requests().last().method, QByteArray("PATCH"));
        QCOMPARE(s.server.requests().last().path(), QByteArray("/api/incidents/INC-9"));
        QCOMPARE(shell.snackText(), u"Incident enregistré."_s);
        QVERIFY(!editor->dirty());
    }

    // An incident with fields missing or of the wrong type opens and keeps what it can.
    void oddIncident()
    {
        RegisterServer s;
        // The slash in the id X/1 has to travel as %2F. Left bare, it would split the id into two
        // path segments and the request would not match this answer.
        s.setJson("GET /api/incidents/X%2F1",
                  QJsonObject{{"id", "X/1"}, {"title", 12}, {"severity", "catastrophic"}, {"origin", "not a list"},
                              {"events", "many"}, {"notices", QJsonArray{1, "x", QJsonObject{{"due", "garbage"}}}}});
        Shell shell;
        auto *editor = new IncidentScreen(s.api, u"X/1"_s);
        shell.nav.push(editor);
        QTRY_VERIFY(editor->incident().has_value());
        // A severity outside the known values stays selected as it came, so that opening the
        // incident does not silently replace it with another one.
        QCOMPARE(editor->severityBox()->currentData().toString(), u"catastrophic"_s);
        QCOMPARE(editor->titleField()->text(), QString());
        QCOMPARE(editor->originField()->text(), QString());
        // "events" is a string here, not a list, and counts as zero events instead of making the
        // load fail.
        QVERIFY(editor->headerDetection()->text().contains(u" · 0 événement · "_s));
        // Falling back to empty or unknown values while loading must not count as an edit, or the
        // screen would ask about unsaved changes that nobody made.
        QVERIFY(!editor->dirty());
    }

    // The rules show in the order the server wrote them, after a load and after a save.
    void rulesInServerOrder()
    {
        RegisterServer s;
        // The answer is written as raw text because QJsonObject keeps its keys sorted: built that
        // way, the rules would go out as auth.brute, rate, waf.sqli and the test could not tell
        // the server's order from the alphabetical one.
        const QByteArray written = R"({"id":"INC-7","status":"open","title":"Fraude",)"
                                   R"("rules":{"waf.sqli":12,"rate":3,"auth.brute":1}})";
        s.set("GET /api/incidents/INC-7", {200, written});
        s.set("PATCH /api/incidents/INC-7",
              {200, R"({"id":"INC-7","status":"open","title":"Fraude 2","rules":{"waf.xss":2,"waf.sqli":13}})"});
        Shell shell;
        auto *editor = new IncidentScreen(s.api, u"INC-7"_s);
        shell.nav.push(editor);
        QTRY_VERIFY(editor->incident().has_value());
        QCOMPARE(editor->headerRules()->text(), u"waf.sqli ×12, rate ×3, auth.brute ×1"_s);
        QVERIFY(editor->headerRules()->isVisible());
        QSignalSpy settled(editor, &IncidentScreen::settled);
        editor->titleField()->setText(u"Fraude 2"_s);
        editor->saveButton()->click();
        QTRY_COMPARE(settled.count(), 1);
        // The list is replaced by the one in the PATCH answer, not merged with it: rate and
        // auth.brute are gone, and waf.xss stays ahead of waf.sqli although it sorts after it.
        QCOMPARE(editor->headerRules()->text(), u"waf.xss ×2, waf.sqli ×13"_s);
    }

    void loadFailure()
    {
        RegisterServer s;
        Shell shell;
        // No answer was prepared for this id, so the load fails. The title bar shows the id at
        // once, before the server has replied, and saving stays hidden because there is no
        // incident to update.
        auto *editor = new IncidentScreen(s.api, u"INC-404"_s);
        shell.nav.push(editor);
        QCOMPARE(editor->bar()->title()->text(), u"INC-404"_s);
        QTRY_VERIFY(!editor->error().isEmpty());
        QVERIFY(!editor->incident());
        QVERIFY(!editor->saveButton()->isVisible());
    }

    // A server error in the middle of an edit keeps everything typed and says what the
    // server said.
    void failedRequestsKeepTyping()
    {
        RegisterServer s;
        s.setJson("GET /api/incidents/INC-7", withNotices());
        // Both changing requests are set to fail, with different statuses, so that the save and
        // the note each go through their own failure path on the same screen.
        s.set("PATCH /api/incidents/INC-7", {422, R"({"error":"Titre trop long"})"});
        s.set("POST /api/incidents/INC-7/notes", {500, R"({"error":"Registre verrouillé"})"});
        Shell shell;
        auto *editor = new IncidentScreen(s.api, u"INC-7"_s);
        shell.nav.push(editor);
        QTRY_VERIFY(editor->incident().has_value());
        editor->titleField()->setText(u"Nouveau titre"_s);
        editor->measuresField()->setText(u"Blocage IP\nRotation des clés"_s);
        QSignalSpy settled(editor, &IncidentScreen::settled);
        editor->saveButton()->click();
        QTRY_COMPARE(settled.count(), 1);
        // The exact failure text is left open; it just has to be there and differ from the success
        // message.
        const QString saveMessage = shell.snackText();
        QVERIFY(!saveMessage.isEmpty());
        QVERIFY(saveMessage != u"Incident enregistré."_s);
        QCOMPARE(editor->titleField()->text(), u"Nouveau titre"_s);
        QCOMPARE(editor->measuresField()->text(), u"Blocage IP\nRotation des clés"_s);
        // After a failed save the typed values still differ from the loaded incident, so the
        // screen stays dirty and the save button usable for another try.
        QVERIFY(editor->dirty());
        QVERIFY(editor->saveButton()->isEnabled());

        editor->noteField()->setText(u"Appel à 10 h"_s);
        editor->sendNoteButton()->click();
        QTRY_COMPARE(settled.count(), 2);
        QVERIFY(shell.snackText() != u"Note ajoutée."_s);
        QCOMPARE(editor->noteField()->text(), u"Appel à 10 h"_s);
        QCOMPARE(editor->titleField()->text(), u"Nouveau titre"_s);
        // Whole objects are compared, so an extra key would fail the test: a note is sent with its
        // text alone, without the unsaved title and measures.
        QCOMPARE(QJsonDocument::fromJson(s.server.requests().last().body).object(),
                 (QJsonObject{{"text", "Appel à 10 h"}}));

        // Once the note goes through it is cleared; the typed title still stays.
        QJsonObject noted = withNotices();
        // Replaces the earlier 500 answer. The incident returned here does not hold the typed
        // title, so this checks that taking in the answer to a note does not overwrite fields
        // still being edited.
        s.setJson("POST /api/incidents/INC-7/notes", noted);
        editor->sendNoteButton()->click();
        QTRY_COMPARE(settled.count(), 3);
        QCOMPARE(shell.snackText(), u"Note ajoutée."_s);
        QCOMPARE(editor->noteField()->text(), QString());
        QCOMPARE(editor->titleField()->text(), u"Nouveau titre"_s);
        QVERIFY(editor->dirty());
    }

    // Closing asks; reopening does not; a second tap while a request runs sends nothing.
    void closeAndReopen()
    {
        RegisterServer s;
        s.setJson("GET /api/incidents/INC-7", incidentJson(u"INC-7"_s, u"open"_s));
        // The 150 ms delay keeps the close request running long enough for the checks below to
        // find the editor busy and to try a second action meanwhile.
        s.setJson("POST /api/incidents/INC-7/close",
                  incidentJson(u"INC-7"_s, u"closed"_s, {{"closed_at", "2026-03-21T10:00:00Z"}}), 150ms);
        s.setJson("POST /api/incidents/INC-7/reopen", incidentJson(u"INC-7"_s, u"open"_s));
        Shell shell;
        auto *editor = new IncidentScreen(s.api, u"INC-7"_s);
        shell.nav.push(editor);
        QTRY_VERIFY(editor->incident().has_value());
        QCOMPARE(editor->toggleButton()->text(), u"Clore"_s);

        editor->toggleButton()->click();
        QVERIFY(answerDialog(&shell.stack, u"Annuler"_s));
        // Waits longer than the 150 ms the close answer takes, so a request sent despite "Annuler"
        // would have shown up. The count is 0 even though the incident was loaded, so changes()
        // leaves out that GET.
        testnet::spin(250ms);
        QCOMPARE(s.changes().size(), 0);

        editor->toggleButton()->click();
        QCOMPARE(Overlay::openIn(&shell.stack).last()->findChild<Text *>() != nullptr, true);
        QVERIFY(answerDialog(&shell.stack, u"Clore"_s));
        QTRY_VERIFY(editor->busy());
        QVERIFY(!editor->toggleButton()->isEnabled());
        // Calling the methods directly goes past the disabled button, so this tests that toggle()
        // and save() themselves refuse to start while a request is running. The count of one
        // change below proves it.
        editor->toggle();
        editor->save();
        QSignalSpy settled(editor, &IncidentScreen::settled);
        QTRY_COMPARE(settled.count(), 1);
        QCOMPARE(s.changes().size(), 1);
        QCOMPARE(s.count("POST /api/incidents/INC-7/close"), 1);
        QCOMPARE(shell.snackText(), u"Incident clos."_s);
        QCOMPARE(editor->toggleButton()->text(), u"Rouvrir"_s);

        editor->toggleButton()->click();
        // No question may appear on reopening. The dialog from the earlier close can still be on
        // its way out, so an overlay that is already closing is accepted.
        QVERIFY(Overlay::openIn(&shell.stack).isEmpty() || Overlay::openIn(&shell.stack).last()->isClosing());
        QTRY_COMPARE(settled.count(), 2);
        QCOMPARE(s.count("POST /api/incidents/INC-7/reopen"), 1);
        QCOMPARE(shell.snackText(), u"Incident rouvert."_s);
    }

    // "Envoyée" for each unsent stage: the picked day and time go out in UTC, a time after now
    // becomes now, and the confirmation names the stage.
    void markSent_data()
    {
        // The index counts unsent notices, not all four: the first notice is already sent, so
        // button 0 belongs to the second line.
        QTest::addColumn<int>("button");  // among the unsent notices
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QTime>("picked");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("confirmation");
        // now: 21 March 2026 at 15:30:27 local
        const QDateTime now(QDate(2026, 3, 21), QTime(15, 30, 27), Qt::LocalTime);
        // Expected times are computed from local times with isoUtc, so the rows hold in whatever
        // time zone the test runs.
        auto iso = [](const QDateTime &t) { return isoUtc(t); };
        QTest::newRow("declaration, earlier")
            << 0 << u"declaration"_s << QTime(9, 15)
            << iso(QDateTime(QDate(2026, 3, 21), QTime(9, 15), Qt::LocalTime)) << u"Déclaration 36 h enregistrée."_s;
        // 23:45 lies after the clock's 15:30:27 on the same day, so the request must carry
        // 15:30:27 itself, seconds included, and not the picked time.
        QTest::newRow("detailed report, later is now")
            << 1 << u"detailed_report"_s << QTime(23, 45) << iso(now) << u"Rapport 72 h enregistrée."_s;
        QTest::newRow("post incident")
            << 2 << u"post_incident"_s << QTime(0, 0)
            << iso(QDateTime(QDate(2026, 3, 21), QTime(0, 0), Qt::LocalTime)) << u"Rapport 30 jours enregistrée."_s;
    }
    void markSent()
    {
        QFETCH(int, button);
        QFETCH(QString, stage);
        QFETCH(QTime, picked);
        QFETCH(QString, at);
        QFETCH(QString, confirmation);
        RegisterServer s;
        s.setJson("GET /api/incidents/INC-7", withNotices());
        s.setJson("POST /api/incidents/INC-7/notices", withNotices());
        Shell shell;
        auto *editor = new IncidentScreen(s.api, u"INC-7"_s);
        // The clock is fixed before the screen is pushed, so the late notices and the dialog's
        // preset all rest on the same known moment.
        editor->setClock([] { return QDateTime(QDate(2026, 3, 21), QTime(15, 30, 27), Qt::LocalTime); });
        shell.nav.push(editor);
        QTRY_VERIFY(editor->incident().has_value());
        QCOMPARE(editor->sentButtons().size(), 3);  // the first notice is sent
        QCOMPARE(editor->draftButtons().size(), 4);
        QVERIFY(editor->noticeLines()[1]->text().startsWith(u"EN RETARD · À envoyer avant le "_s));
        editor->sentButtons()[button]->click();
        auto *dialog = qobject_cast<Dialog *>(Overlay::openIn(&shell.stack).last());
        QVERIFY(dialog);
        QDateEdit *date = SendingDialog::dateEdit(dialog);
        QTimeEdit *time = SendingDialog::timeEdit(dialog);
        QVERIFY(date && time);
        QVERIFY(date->calendarPopup());
        QCOMPARE(date->date(), QDate(2026, 3, 21));
        // The dialog opens on the current time cut to the minute, 15:30 for 15:30:27. The day is
        // capped at today, but a later hour today can still be typed.
        QCOMPARE(time->time(), QTime(15, 30));
        QCOMPARE(date->maximumDate(), QDate(2026, 3, 21));
        // Typed at the keyboard.
        testnet::spin(300ms);  // opened
        time->setFocus();
        // Digits typed into a selected section replace it, so for the first row "09" goes to the
        // hours and "15" to the minutes.
        time->setSelectedSection(QDateTimeEdit::HourSection);
        QTest::keyClicks(time, picked.toString(u"HH"_s));
        time->setSelectedSection(QDateTimeEdit::MinuteSection);
        QTest::keyClicks(time, picked.toString(u"mm"_s));
        // The field itself accepts a time after now, such as 23:45; the change to the current time
        // happens on saving, not while typing.
        QCOMPARE(time->time(), picked);
        QSignalSpy settled(editor, &IncidentScreen::settled);
        QVERIFY(answerDialog(&shell.stack, u"Enregistrer"_s));
        QTRY_COMPARE(settled.count(), 1);
        const testnet::ReceivedRequest sent = s.server.requests().last();
        QCOMPARE(sent.path(), QByteArray("/api/incidents/INC-7/notices"));
        QCOMPARE(QJsonDocument::fromJson(sent.body).object(), (QJsonObject{{"stage", stage}, {"at", at}}));
        QCOMPARE(shell.snackText(), confirmation);
    }

    // Without a detection time the sending date may go back 60 days; cancelling sends nothing.
    void markSentRange()
    {
        RegisterServer s;
        QJsonObject inc = withNotices();
        // With no detection time there is no natural earliest date, so the 60-day limit applies:
        // counted back from 21 March 2026, it gives 20 January 2026.
        inc.remove("detected_at");
        s.setJson("GET /api/incidents/INC-7", inc);
        Shell shell;
        auto *editor = new IncidentScreen(s.api, u"INC-7"_s);
        editor->setClock([] { return QDateTime(QDate(2026, 3, 21), QTime(15, 30), Qt::LocalTime); });
        shell.nav.push(editor);
        QTRY_VERIFY(editor->incident().has_value());
        editor->sentButtons()[0]->click();
        auto *dialog = qobject_cast<Dialog *>(Overlay::openIn(&shell.stack).last());
        QVERIFY(dialog);
        QCOMPARE(SendingDialog::dateEdit(dialog)->minimumDate(), QDate(2026, 3, 21).addDays(-60));
        QVERIFY(answerDialog(&shell.stack, u"Annuler"_s));
        testnet::spin(100ms);
        QCOMPARE(s.changes().size(), 0);
    }

    // Leaving with unsaved changes asks first; without changes it just closes.
    void leaveWithChanges_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("asks");
        QTest::newRow("nothing typed") << QString() << false;
        // The field will hold "a", an empty line and one of two spaces. Cleaned up, that is the
        // loaded list with "a" alone, so it must not count as a change.
        QTest::newRow("blank lines only") << u"origin-blank"_s << false;
        QTest::newRow("title") << u"title"_s << true;
        QTest::newRow("severity") << u"severity"_s << true;
        QTest::newRow("switch") << u"switch"_s << true;
        QTest::newRow("note") << u"note"_s << true;
    }
    void leaveWithChanges()
    {
        QFETCH(QString, what);
        QFETCH(bool, asks);
        RegisterServer s;
        s.setJson("GET /api/incidents/INC-7", incidentJson(u"INC-7"_s, u"open"_s, {{"origin", QJsonArray{"a"}}}));
        Shell shell;
        auto *editor = new IncidentScreen(s.api, u"INC-7"_s);
        // A QPointer turns null when its object is deleted. The plain editor pointer would dangle
        // once the screen has closed, so the end of the test checks this one.
        QPointer<IncidentScreen> alive(editor);
        shell.nav.push(editor);
        QTRY_VERIFY(editor->incident().has_value());
        if (what == u"title")
            QTest::keyClicks(editor->titleField()->edit(), u"!"_s);
        else if (what == u"origin-blank")
            editor->originField()->setText(u"a\n\n  "_s);
        else if (what == u"severity")
            editor->severityBox()->setCurrentIndex(editor->severityBox()->findData(u"major"_s));
        else if (what == u"switch")
            editor->offPerimeterRow()->setChecked(true);
        else if (what == u"note")
            editor->noteField()->setText(u"à garder"_s);
        // pop() returns false when the screen holds it back to ask, and true when it closes at
        // once.
        QCOMPARE(shell.nav.pop(), !asks);
        if (!asks) {
            QCOMPARE(shell.nav.depth(), 1);
            return;
        }
        QCOMPARE(shell.nav.top(), editor);
        QVERIFY(answerDialog(&shell.stack, u"Rester"_s));
        // Waits until the first dialog is gone, so that the next answer goes to the newly opened
        // question and not to the one still closing.
        QTRY_VERIFY(Overlay::openIn(&shell.stack).isEmpty());
        QCOMPARE(shell.nav.top(), editor);
        // The back arrow asks too; leaving anyway closes the screen.
        editor->bar()->backButton()->click();
        QVERIFY(answerDialog(&shell.stack, u"Quitter"_s));
        QTRY_COMPARE(shell.nav.depth(), 1);
        // The screen may be deleted some time after it leaves the stack, hence a second wait after
        // the one on the depth.
        QTRY_VERIFY(!alive);
        QCOMPARE(s.changes().size(), 0);
    }

};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestIncidentEditor)
#include "test_incident_editor.moc"
