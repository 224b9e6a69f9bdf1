// The incident register screens against a shield's register over loopback HTTPS: the list,
// its filters and export, the editor and the notice drafts.
// With DUNMAREL_RENDER_DIR set, the screens are also written there as PNG pictures.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimeEdit>

#include "a11y_check.h"
#include "demo.h"
#include "platform/memory_store.h"
#include "storage.h"
#include "ui/shield/shield_screen.h"
#include "file_export.h"
#include "incident_server.h"
#include "shield_controls.h"
#include "ui/desktop_share.h"
#include "ui/incidents/incident_card.h"
#include "ui/incidents/incident_editor.h"
#include "ui/incidents/incidents_screen.h"
#include "ui/incidents/notice_drafts.h"
#include "ui/kit/kit.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace Ost;
using namespace incidentfixture;

namespace {

QJsonArray mixedIncidents()
{
    return QJsonArray{
        incidentJson(u"A"_s, u"open"_s),
        incidentJson(u"B"_s, u"closed"_s, {{"off_perimeter", true}}),
        incidentJson(u"C"_s, u"open"_s, {{"engagement", "RT-3"}}),
        incidentJson(u"D"_s, u"closed"_s, {{"engagement", "RT-4"}, {"off_perimeter", true}}),
        incidentJson(u"E"_s, u"closed"_s, {{"title", "Fraude carte prépayée"}}),
    };
}

QStringList shownIds(IncidentsScreen &screen)
{
    QStringList ids;
    for (int i = 0; i < screen.rows()->count(); ++i)
        ids << screen.rows()->row(i).incident.id();
    return ids;
}

// Clicks the action `label` of the dialog on top of `window`.
bool answerDialog(QWidget *window, const QString &label)
{
    const QList<Overlay *> open = Overlay::openIn(window);
    if (open.isEmpty())
        return false;
    for (auto *b : open.last()->findChildren<Button *>()) {
        if (b->text() == label) {
            b->click();
            return true;
        }
    }
    return false;
}

QJsonObject withNotices()
{
    return incidentJson(u"INC-7"_s, u"open"_s,
                        {{"notices", QJsonArray{QJsonObject{{"stage", "notice"}, {"due", "2026-03-20T18:00:00Z"},
                                                            {"sent_at", "2026-03-20T12:00:00Z"}, {"sent_by", "ostrevane"}},
                                                QJsonObject{{"stage", "declaration"}, {"due", "2026-03-21T20:00:00Z"},
                                                            {"late", true}},
                                                QJsonObject{{"stage", "detailed_report"}, {"due", "2026-03-24T18:00:00Z"}},
                                                QJsonObject{{"stage", "post_incident"}, {"due", "2026-04-23T18:00:00Z"}}}},
                         {"notes", QJsonArray{QJsonObject{{"time", "2026-03-20T09:00:00Z"}, {"by", "ostrevane"},
                                                          {"text", "Appel du prestataire"}}}},
                         {"rules", QJsonObject{{"waf.sqli", 12}}},
                         {"events", 14},
                         {"unblocked", 2},
                         {"opened_by", "ostrevane"}});
}

void saveShot(QWidget *w, const QString &name)
{
    if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        QVERIFY(w->grab().save(QString::fromLocal8Bit(dir) + u"/incidents-"_s + name + u".png"_s));
    }
}

}  // namespace

class TestIncidentsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        initThemeFixed(Brightness::Light);
        testnet::HttpsServer::trust();
    }
    void cleanup() { shareFile() = [](const QString &, const QString &, const QString &) { return false; }; }

    // ---- List

    void disabledRegister_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("404") << 404 << QByteArray(R"({"error":"nope"})");
        QTest::newRow("405") << 405 << QByteArray(R"({"error":"nope"})");
        QTest::newRow("switched off") << 200 << QByteArray(R"({"enabled":false,"incidents":[]})");
        QTest::newRow("not an object") << 200 << QByteArray("[1,2]");
    }
    void disabledRegister()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        RegisterServer s;
        s.set("GET /api/incidents", {status, body});
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_VERIFY(!screen->loading());
        QCOMPARE(screen->error(), u"Le registre est désactivé sur ce bouclier."_s);
        QVERIFY(screen->errorText()->isVisible());
        QVERIFY(!screen->filters()->isVisible());
        QVERIFY(!screen->rows()->isVisible());
        QVERIFY(!screen->newButton()->isVisible());
    }

    // A failed reload keeps the list read before and says why.
    void failedReloadKeepsList()
    {
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_COMPARE(screen->rows()->count(), 5);
        QVERIFY(screen->newButton()->isVisible());
        QCOMPARE(screen->autoLine()->text(), u"Une attaque critique ouvre un incident automatiquement."_s);
        QVERIFY(screen->integrityLine()->text().startsWith(u"Registre intact · "_s));
        s.set("GET /api/incidents", {500, R"({"error":"panne"})"});
        QSignalSpy loaded(screen, &IncidentsScreen::loaded);
        screen->load();
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(!screen->error().isEmpty());
        QCOMPARE(screen->rows()->count(), 5);
        QVERIFY(screen->rows()->isVisible());
    }

    void filters_data()
    {
        QTest::addColumn<int>("segment");  // 0 Tous, 1 Ouverts, 2 Clos
        QTest::addColumn<int>("chip");     // -1 none, 0 missions, 1 hors missions, 2 hors périmètre
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("all") << 0 << -1 << QString() << QStringList{"A", "B", "C", "D", "E"};
        QTest::newRow("open") << 1 << -1 << QString() << QStringList{"A", "C"};
        QTest::newRow("closed") << 2 << -1 << QString() << QStringList{"B", "D", "E"};
        QTest::newRow("closed off perimeter") << 2 << 2 << QString() << QStringList{"B", "D"};
        QTest::newRow("missions") << 0 << 0 << QString() << QStringList{"C", "D"};
        QTest::newRow("real closed") << 2 << 1 << QString() << QStringList{"B", "E"};
        QTest::newRow("open off perimeter: none") << 1 << 2 << QString() << QStringList{};
        QTest::newRow("typed word, accents folded") << 0 << -1 << u"PREPAYEE"_s << QStringList{"E"};
        QTest::newRow("typed mission id") << 0 << 0 << u"rt-4"_s << QStringList{"D"};
        QTest::newRow("typed word, no match") << 0 << -1 << u"absent"_s << QStringList{};
    }
    void filters()
    {
        QFETCH(int, segment);
        QFETCH(int, chip);
        QFETCH(QString, word);
        QFETCH(QStringList, ids);
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_COMPARE(screen->rows()->count(), 5);
        // As the user does it: the segment, the chip, then typing.
        screen->statusControl()->segment(segment)->click();
        if (chip >= 0)
            screen->kindChips()[chip]->click();
        QTest::keyClicks(screen->searchField()->edit(), word);
        QCOMPARE(shownIds(*screen), ids);
        QCOMPARE(screen->rows()->accessibleRowCount(), ids.size());
        QCOMPARE(screen->emptyText()->isVisible(), ids.isEmpty());
        if (ids.isEmpty())
            QCOMPARE(screen->emptyText()->text(), u"Aucun incident ne correspond à ce filtre."_s);
        // Deselecting the chip widens to the status filter alone.
        if (chip >= 0) {
            screen->kindChips()[chip]->click();
            QCOMPARE(screen->kindFilter(), QString());
            QVERIFY(shownIds(*screen).size() >= ids.size());
        }
    }

    // At most one chip is on: choosing another replaces it.
    void chipsExclusive()
    {
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_COMPARE(screen->rows()->count(), 5);
        screen->kindChips()[0]->click();
        screen->kindChips()[2]->click();
        QCOMPARE(screen->kindFilter(), u"offp"_s);
        QVERIFY(!screen->kindChips()[0]->isChecked());
        QVERIFY(screen->kindChips()[2]->isChecked());
        QCOMPARE(shownIds(*screen), (QStringList{"B", "D"}));
    }

    void emptyRegister()
    {
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson({}));
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_VERIFY(!screen->loading());
        QVERIFY(screen->emptyText()->isVisible());
        QCOMPARE(screen->emptyText()->text(), u"Aucun incident."_s);
        QVERIFY(screen->newButton()->isVisible());
    }

    // Rows are painted, not built: a long register paints only what is in view, and the rows
    // are items for assistive technology.
    void paintedRows()
    {
        QJsonArray many;
        for (int i = 0; i < 2000; ++i)
            many.append(incidentJson(u"INC-%1"_s.arg(i), i % 3 ? u"closed"_s : u"open"_s));
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(many));
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_COMPARE(screen->rows()->count(), 2000);
        QVERIFY(screen->findChildren<IncidentTile *>().isEmpty());
        screen->rows()->repaint();
        QVERIFY(screen->rows()->lastPaintedRows() > 0);
        QVERIFY(screen->rows()->lastPaintedRows() <= 800 / IncidentRows::rowHeight + 2);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(screen->rows());
        QVERIFY(list);
        QCOMPARE(list->childCount(), 2000);
        QVERIFY(list->child(1999)->text(QAccessible::Name).startsWith(u"Incident INC-1999"_s));
        // Keyboard: End goes to the last row, Enter opens it.
        screen->rows()->setFocus();
        QTest::keyClick(screen->rows(), Qt::Key_End);
        QCOMPARE(screen->rows()->current(), 1999);
        s.setJson("GET /api/incidents/INC-1999", incidentJson(u"INC-1999"_s, u"open"_s));
        QTest::keyClick(screen->rows(), Qt::Key_Return);
        auto *editor = qobject_cast<IncidentScreen *>(shell.nav.top());
        QVERIFY(editor);
        QTRY_VERIFY(editor->incident().has_value());
        QCOMPARE(editor->bar()->title()->text(), u"INC-1999"_s);
    }

    // ---- Export

    void exportShared()
    {
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        const QString csv = u"id;titre\nA;Fraude à la carte\n"_s;
        s.set("GET /api/incidents/export", {200, csv.toUtf8(), 0ms, false});
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_VERIFY(screen->shareButton()->isEnabled());
        QTemporaryDir dir;
        QString asked;
        QString savedAs;
        shareFile() = desktopShare([&](const QString &name, const QString &filter) {
            asked = name + u'|' + filter;
            savedAs = dir.filePath(name);
            return savedAs;
        });
        QSignalSpy exported(screen, &IncidentsScreen::exported);
        screen->shareButton()->click();
        QTRY_COMPARE(exported.count(), 1);
        QCOMPARE(s.server.requests().last().target, QByteArray("/api/incidents/export?format=csv&lang=fr"));
        QVERIFY2(QRegularExpression(u"^ostrevane-incidents-\\d{8}-\\d{4}\\.csv\\|Fichiers CSV \\(\\*\\.csv\\)$"_s)
                     .match(asked)
                     .hasMatch(),
                 qPrintable(asked));
        QFile f(savedAs);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.left(3), QByteArray("\xEF\xBB\xBF"));
        QCOMPARE(bytes.mid(3), csv.toUtf8());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(savedAs).fileName()});
    }

    void exportCopied()
    {
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        s.set("GET /api/incidents/export", {200, QByteArray("id;titre\nA;é\n"), 0ms, false});
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_VERIFY(screen->copyButton()->isEnabled());
        screen->copyButton()->click();
        QTRY_COMPARE(shell.snackText(), u"Export CSV copié dans le presse-papiers."_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"id;titre\nA;é\n"_s);
        QVERIFY(!QGuiApplication::clipboard()->text().startsWith(QChar(0xFEFF)));
    }

    void exportFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("server error") << 500 << QByteArray("boom") << u"Export impossible (500)"_s;
        QTest::newRow("not UTF-8") << 200 << QByteArray("id\n\xC3\x28\xFF") << u"Réponse illisible du serveur."_s;
        QTest::newRow("empty") << 200 << QByteArray() << QString::fromUtf16(emptyExportText);
        QTest::newRow("blank") << 200 << QByteArray("\n \n") << QString::fromUtf16(emptyExportText);
    }
    void exportFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        s.set("GET /api/incidents/export", {status, body, 0ms, false});
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_VERIFY(screen->shareButton()->isEnabled());
        bool shared = false;
        shareFile() = [&](const QString &, const QString &, const QString &) { return shared = true; };
        QGuiApplication::clipboard()->setText(u"before"_s);
        for (bool share : {true, false}) {
            QSignalSpy exported(screen, &IncidentsScreen::exported);
            screen->exportCsv(share);
            QTRY_COMPARE(exported.count(), 1);
            QCOMPARE(shell.snackText(), message);
        }
        QVERIFY(!shared);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_s);
        QCOMPARE(screen->rows()->count(), 5);  // the list stays
    }

    // The desktop routine writes the whole file or nothing, and says when it could not.
    void desktopSaveFailure()
    {
        Shell shell;
        QTemporaryDir dir;
        // A folder that is not there: the write cannot even start, whoever runs the test.
        const QString folder = dir.filePath(u"gone/away"_s);
        const ShareFile share = desktopShare([&](const QString &name, const QString &) { return folder + u'/' + name; });
        QVERIFY(!share(u"a.csv"_s, u"text/csv"_s, u"x"_s));
        QVERIFY(shell.snackText().startsWith(u"Enregistrement impossible : "_s));
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        // Cancelled: nothing written, nothing said.
        shell.messenger.showSnack(u"-"_s);
        const ShareFile cancelled = desktopShare([](const QString &, const QString &) { return QString(); });
        QVERIFY(!cancelled(u"a.csv"_s, u"text/csv"_s, u"x"_s));
        QCOMPARE(shell.snackText(), u"-"_s);
        QCOMPARE(saveFilter(u"text/plain"_s), u"Fichiers texte (*.txt)"_s);
    }

    // ---- Editor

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
        QTest::keyClicks(editor->titleField()->edit(), u"   "_s);
        editor->saveButton()->click();
        QCOMPARE(editor->formError()->text(), u"Donnez un titre à l’incident."_s);
        QCOMPARE(editor->titleField()->error(), u"Donnez un titre à l’incident."_s);
        testnet::spin(50ms);
        QVERIFY(s.server.requests().isEmpty());

        editor->titleField()->setText(u"  Fraude  "_s);
        editor->originField()->setText(u" botnet \n\n  \n VPN "_s);
        editor->severityBox()->setCurrentIndex(editor->severityBox()->findData(u"major"_s));
        editor->offPerimeterRow()->setChecked(true);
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
        QVERIFY(!editor->isNew());
        QCOMPARE(editor->bar()->title()->text(), u"INC-9"_s);
        QCOMPARE(editor->saveButton()->text(), u"Enregistrer"_s);

        // Later saves update the created incident.
        s.setJson("PATCH /api/incidents/INC-9", incidentJson(u"INC-9"_s, u"open"_s, {{"title", "Fraude 2"}}));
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
        s.setJson("GET /api/incidents/X%2F1",
                  QJsonObject{{"id", "X/1"}, {"title", 12}, {"severity", "catastrophic"}, {"origin", "not a list"},
                              {"events", "many"}, {"notices", QJsonArray{1, "x", QJsonObject{{"due", "garbage"}}}}});
        Shell shell;
        auto *editor = new IncidentScreen(s.api, u"X/1"_s);
        shell.nav.push(editor);
        QTRY_VERIFY(editor->incident().has_value());
        QCOMPARE(editor->severityBox()->currentData().toString(), u"catastrophic"_s);
        QCOMPARE(editor->titleField()->text(), QString());
        QCOMPARE(editor->originField()->text(), QString());
        QVERIFY(editor->headerDetection()->text().contains(u" · 0 événement · "_s));
        QVERIFY(!editor->dirty());
    }

    void loadFailure()
    {
        RegisterServer s;
        Shell shell;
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
        const QString saveMessage = shell.snackText();
        QVERIFY(!saveMessage.isEmpty());
        QVERIFY(saveMessage != u"Incident enregistré."_s);
        QCOMPARE(editor->titleField()->text(), u"Nouveau titre"_s);
        QCOMPARE(editor->measuresField()->text(), u"Blocage IP\nRotation des clés"_s);
        QVERIFY(editor->dirty());
        QVERIFY(editor->saveButton()->isEnabled());

        editor->noteField()->setText(u"Appel à 10 h"_s);
        editor->sendNoteButton()->click();
        QTRY_COMPARE(settled.count(), 2);
        QVERIFY(shell.snackText() != u"Note ajoutée."_s);
        QCOMPARE(editor->noteField()->text(), u"Appel à 10 h"_s);
        QCOMPARE(editor->titleField()->text(), u"Nouveau titre"_s);
        QCOMPARE(QJsonDocument::fromJson(s.server.requests().last().body).object(),
                 (QJsonObject{{"text", "Appel à 10 h"}}));

        // Once the note goes through it is cleared; the typed title still stays.
        QJsonObject noted = withNotices();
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
        testnet::spin(250ms);
        QCOMPARE(s.changes().size(), 0);

        editor->toggleButton()->click();
        QCOMPARE(Overlay::openIn(&shell.stack).last()->findChild<Text *>() != nullptr, true);
        QVERIFY(answerDialog(&shell.stack, u"Clore"_s));
        QTRY_VERIFY(editor->busy());
        QVERIFY(!editor->toggleButton()->isEnabled());
        editor->toggle();
        editor->save();
        QSignalSpy settled(editor, &IncidentScreen::settled);
        QTRY_COMPARE(settled.count(), 1);
        QCOMPARE(s.changes().size(), 1);
        QCOMPARE(s.count("POST /api/incidents/INC-7/close"), 1);
        QCOMPARE(shell.snackText(), u"Incident clos."_s);
        QCOMPARE(editor->toggleButton()->text(), u"Rouvrir"_s);

        editor->toggleButton()->click();
        QVERIFY(Overlay::openIn(&shell.stack).isEmpty() || Overlay::openIn(&shell.stack).last()->isClosing());
        QTRY_COMPARE(settled.count(), 2);
        QCOMPARE(s.count("POST /api/incidents/INC-7/reopen"), 1);
        QCOMPARE(shell.snackText(), u"Incident rouvert."_s);
    }

    // "Envoyée" for each unsent stage: the picked day and time go out in UTC, a time after now
    // becomes now, and the confirmation names the stage.
    void markSent_data()
    {
        QTest::addColumn<int>("button");  // among the unsent notices
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QTime>("picked");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("confirmation");
        // now: 21 March 2026 at 15:30:27 local
        const QDateTime now(QDate(2026, 3, 21), QTime(15, 30, 27), Qt::LocalTime);
        auto iso = [](const QDateTime &t) { return isoUtc(t); };
        QTest::newRow("declaration, earlier")
            << 0 << u"declaration"_s << QTime(9, 15)
            << iso(QDateTime(QDate(2026, 3, 21), QTime(9, 15), Qt::LocalTime)) << u"Déclaration 36 h enregistrée."_s;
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
        QCOMPARE(time->time(), QTime(15, 30));
        QCOMPARE(date->maximumDate(), QDate(2026, 3, 21));
        // Typed at the keyboard.
        testnet::spin(300ms);  // opened
        time->setFocus();
        time->setSelectedSection(QDateTimeEdit::HourSection);
        QTest::keyClicks(time, picked.toString(u"HH"_s));
        time->setSelectedSection(QDateTimeEdit::MinuteSection);
        QTest::keyClicks(time, picked.toString(u"mm"_s));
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
        QCOMPARE(shell.nav.pop(), !asks);
        if (!asks) {
            QCOMPARE(shell.nav.depth(), 1);
            return;
        }
        QCOMPARE(shell.nav.top(), editor);
        QVERIFY(answerDialog(&shell.stack, u"Rester"_s));
        QTRY_VERIFY(Overlay::openIn(&shell.stack).isEmpty());
        QCOMPARE(shell.nav.top(), editor);
        // The back arrow asks too; leaving anyway closes the screen.
        editor->bar()->backButton()->click();
        QVERIFY(answerDialog(&shell.stack, u"Quitter"_s));
        QTRY_COMPARE(shell.nav.depth(), 1);
        QTRY_VERIFY(!alive);
        QCOMPARE(s.changes().size(), 0);
    }

    // ---- Drafts

    // An answer to an earlier language choice is dropped.
    void draftLanguageRace()
    {
        RegisterServer s;
        s.set("GET /api/incidents/INC-7/draft", {200, QByteArray("BILINGUE"), 300ms, false});
        Shell shell;
        auto *draft = new DraftScreen(s.api, u"INC-7"_s, u"notice"_s);
        shell.nav.push(draft);
        QCOMPARE(draft->bar()->title()->text(), u"Notification 10 h"_s);
        QVERIFY(!draft->copyButton()->isEnabled());
        QTRY_COMPARE(s.server.requests().size(), 1);
        s.set("GET /api/incidents/INC-7/draft", {200, QByteArray("ENGLISH ONLY"), 0ms, false});
        draft->languages()->segment(2)->click();
        QTRY_COMPARE(draft->draft().value_or(QString()), u"ENGLISH ONLY"_s);
        testnet::spin(500ms);
        QCOMPARE(draft->draft().value_or(QString()), u"ENGLISH ONLY"_s);
        QCOMPARE(draft->draftView()->toPlainText(), u"ENGLISH ONLY"_s);
        QCOMPARE(s.server.requests()[0].target, QByteArray("/api/incidents/INC-7/draft?stage=notice&lang=bi"));
        QCOMPARE(s.server.requests()[1].target, QByteArray("/api/incidents/INC-7/draft?stage=notice&lang=en"));
    }

    void draftCopyAndSave()
    {
        RegisterServer s;
        const QString text = u"Objet : incident INC-7\n[à compléter] — Notification\n"_s;
        s.set("GET /api/incidents/INC-7/draft", {200, text.toUtf8(), 0ms, false});
        Shell shell;
        auto *draft = new DraftScreen(s.api, u"INC-7"_s, u"notice"_s);
        shell.nav.push(draft);
        draft->setLanguage(u"fr"_s);
        QTRY_COMPARE(draft->draft().value_or(QString()), text);
        QVERIFY(std::any_of(s.server.requests().begin(), s.server.requests().end(),
                            [](const testnet::ReceivedRequest &r) { return r.target.endsWith("lang=fr"); }));
        draft->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QCOMPARE(shell.snackText(), u"Brouillon copié."_s);

        QTemporaryDir dir;
        QString path;
        QString filter;
        shareFile() = desktopShare([&](const QString &name, const QString &f) {
            filter = f;
            return path = dir.filePath(name);
        });
        draft->shareButton()->click();
        QCOMPARE(QFileInfo(path).fileName(), u"INC-7-notice-fr.txt"_s);
        QCOMPARE(filter, u"Fichiers texte (*.txt)"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), text.toUtf8());  // no byte-order mark

        shareFile() = [](const QString &, const QString &, const QString &) -> bool { throw std::runtime_error("x"); };
        draft->shareButton()->click();
        QCOMPARE(shell.snackText(), u"Partage impossible."_s);
        QCOMPARE(draft->draft().value_or(QString()), text);
        QVERIFY(draft->draftView()->isVisible());
    }

    void draftFailure()
    {
        RegisterServer s;
        s.set("GET /api/incidents/INC-7/draft", {503, QByteArray("down"), 0ms, false});
        Shell shell;
        auto *draft = new DraftScreen(s.api, u"INC-7"_s, u"declaration"_s);
        shell.nav.push(draft);
        QTRY_VERIFY(!draft->error().isEmpty());
        QCOMPARE(draft->error(), u"Export impossible (503)"_s);
        QVERIFY(draft->errorText()->isVisible());
        QVERIFY(!draft->shareButton()->isEnabled());
    }

    // ---- Where the screens open from

    void cardOpensScreens()
    {
        installIncidentScreens();
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        s.setJson("GET /api/incidents/A", incidentJson(u"A"_s, u"open"_s));
        Shell shell;
        std::shared_ptr<IncidentRoutes> routes = s.api;
        auto *card = new IncidentsCard(routes, IncidentRegister(registerJson(mixedIncidents())), {}, &shell.home);
        card->show();
        card->allButton()->click();
        QVERIFY(qobject_cast<IncidentsScreen *>(shell.nav.top()));
        shell.nav.pop();
        card->newButton()->click();
        auto *fresh = qobject_cast<IncidentScreen *>(shell.nav.top());
        QVERIFY(fresh && fresh->isNew());
        shell.nav.pop();
        card->tiles().first()->click();
        auto *editor = qobject_cast<IncidentScreen *>(shell.nav.top());
        QVERIFY(editor);
        QTRY_COMPARE(editor->incident().value_or(CyberIncident(QJsonObject{})).id(), u"A"_s);
        shell.nav.pop();
        setIncidentScreens({});
    }

    // The list's "Nouvel incident" and a row open the editor; closing it reloads the list.
    void listOpensEditor()
    {
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, true);
        shell.nav.push(screen);
        QTRY_COMPARE(screen->rows()->count(), 5);
        QVERIFY(screen->newButton()->isVisible());
        QVERIFY(screen->shareButton()->isVisible());
        screen->newButton()->click();
        QVERIFY(qobject_cast<IncidentScreen *>(shell.nav.top()));
        const int before = s.count("GET /api/incidents");
        shell.nav.pop();
        QTRY_COMPARE(s.count("GET /api/incidents"), before + 1);
    }

    // The wide shield screen's "Incidents" item holds the list, embedded: no title bar, the
    // export actions in a row above the list.
    void wideShieldEmbedsList()
    {
        auto secure = std::make_shared<MemoryStore>();
        ShieldStore store{secure};
        ShieldScreen screen(demoShield(), store, 0);
        screen.resize(1280, 820);
        screen.show();
        QTRY_VERIFY(screen.sideNav() && !screen.sideNav()->item(3).hidden);
        screen.selectSide(3);
        auto *list = qobject_cast<IncidentsScreen *>(screen.currentView());
        QVERIFY(list);
        QTRY_VERIFY(list->rows()->count() > 0);
        QVERIFY(!list->findChild<TopBar *>());
        QVERIFY(list->shareButton()->isVisible());
        QVERIFY(list->newButton()->isVisible());
        testnet::spin(200ms);
        saveShot(&screen, u"shield-wide-light"_s);
    }

    // ---- Accessibility and pictures

    void accessible_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("list") << u"list"_s;
        QTest::newRow("editor") << u"editor"_s;
        QTest::newRow("drafts") << u"drafts"_s;
    }
    void accessible()
    {
        QFETCH(QString, screen);
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        s.setJson("GET /api/incidents/INC-7", withNotices());
        s.set("GET /api/incidents/INC-7/draft", {200, QByteArray("Objet : INC-7"), 0ms, false});
        Shell shell;
        QWidget *page = nullptr;
        if (screen == u"list") {
            auto *list = new IncidentsScreen(s.api, false);
            page = list;
            shell.nav.push(page);
            QTRY_COMPARE(list->rows()->count(), 5);
        } else if (screen == u"editor") {
            auto *editor = new IncidentScreen(s.api, u"INC-7"_s);
            page = editor;
            shell.nav.push(page);
            QTRY_VERIFY(editor->incident().has_value());
        } else {
            auto *draft = new DraftScreen(s.api, u"INC-7"_s, u"notice"_s);
            page = draft;
            shell.nav.push(page);
            QTRY_VERIFY(draft->draft().has_value());
        }
        PaintedText::clear();
        PaintedText::setRecording(true);
        page->repaint();
        PaintedText::setRecording(false);
        const QStringList problems = a11ycheck::problems(page);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void render_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dark");
        for (const char *state : {"list-empty", "list-few", "list-many", "editor-new", "editor-open", "editor-closed",
                                  "drafts"}) {
            QTest::newRow((QByteArray(state) + "-light").constData()) << QString::fromLatin1(state) << false;
            QTest::newRow((QByteArray(state) + "-dark").constData()) << QString::fromLatin1(state) << true;
        }
    }
    void render()
    {
        QFETCH(QString, state);
        QFETCH(bool, dark);
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        RegisterServer s;
        QJsonArray many;
        for (int i = 0; i < 300; ++i)
            many.append(incidentJson(u"INC-%1"_s.arg(i, 4, 10, QChar(u'0')), i % 4 ? u"closed"_s : u"open"_s,
                                     {{"severity", QJsonArray{"minor", "major", "significant", "to_qualify"}[i % 4]},
                                      {"engagement", i % 5 == 0 ? "RT-1" : ""}}));
        QJsonArray few = mixedIncidents();
        few.append(withNotices());
        s.setJson("GET /api/incidents", registerJson(state == u"list-empty"_s ? QJsonArray{}
                                                     : state == u"list-many"_s ? many
                                                                               : few));
        s.setJson("GET /api/incidents/INC-7", withNotices());
        s.setJson("GET /api/incidents/B", incidentJson(u"B"_s, u"closed"_s,
                                                       {{"closed_at", "2026-03-21T10:00:00Z"},
                                                        {"nature", "Sortie d’argent chez un opérateur"},
                                                        {"off_perimeter", true}}));
        s.set("GET /api/incidents/INC-7/draft",
              {200, QByteArray("Objet : notification d’incident INC-7\n\nÉtablissement : [nom]\nDate de détection : "
                               "20/03/2026 08:00\n\nSubject: incident notification INC-7\n"),
               0ms, false});
        Shell shell;
        shell.stack.resize(820, state == u"editor-open"_s ? 1900 : 1000);  // the notices and notes too
        QWidget *page = nullptr;
        if (state.startsWith(u"list")) {
            auto *list = new IncidentsScreen(s.api, false);
            page = list;
            shell.nav.push(page);
            QTRY_VERIFY(!list->loading());
        } else if (state == u"editor-new") {
            page = new IncidentScreen(s.api, std::nullopt);
            shell.nav.push(page);
        } else if (state.startsWith(u"editor")) {
            auto *editor = new IncidentScreen(s.api, state == u"editor-open" ? u"INC-7"_s : u"B"_s);
            page = editor;
            shell.nav.push(page);
            QTRY_VERIFY(editor->incident().has_value());
        } else {
            auto *draft = new DraftScreen(s.api, u"INC-7"_s, u"notice"_s);
            page = draft;
            shell.nav.push(page);
            QTRY_VERIFY(draft->draft().has_value());
        }
        testnet::spin(200ms);
        const QImage shot = page->grab().toImage();
        QCOMPARE(shot.pixelColor(2, 2).rgb(), color(Role::Background).rgb());
        saveShot(page, state + (dark ? u"-dark"_s : u"-light"_s));
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }
};

QTEST_MAIN(TestIncidentsScreen)
#include "test_incidents_screen.moc"
