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
#include "base/errors.h"
#include "demo/demo.h"
#include "incident_server.h"
#include "incidents/file_export.h"
#include "platform/memory_store.h"
#include "shield/shield_controls.h"
#include "store/shield_store.h"
#include "ui/desktop_share.h"
#include "ui/incidents/incident_card.h"
#include "ui/incidents/incident_editor.h"
#include "ui/incidents/incidents_screen.h"
#include "ui/incidents/notice_drafts.h"
#include "ui/kit/kit.h"
#include "ui/shield/shield_screen.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace Ost;
using namespace incidentfixture;

namespace {

// Exercises the incident list, its export and the notice drafts, each built on a RegisterServer
// with prepared answers and shown in a Shell, and looks at the rows, the requests and the saved
// files. The five incidents built here mix status, mission and perimeter, so a filter can be
// checked by the ids left over. Sharing goes through a global routine, shareFile(), which the
// export and draft tests replace and cleanup resets. Because loads and exports are asynchronous,
// tests wait for a row count, an enabled button or a signal before going on. The last tests check
// accessibility and can save pictures of the screens.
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

// Reads the ids from the rows the list currently holds, in display order, so a comparison checks
// the filtering and the order together.
QStringList shownIds(IncidentsScreen &screen)
{
    QStringList ids;
    for (int i = 0; i < screen.rows()->count(); ++i)
        ids << screen.rows()->row(i).incident.id();
    return ids;
}

// Does nothing unless the variable is set, so normal runs write no files. QVERIFY returns from the
// function it stands in, which is why this helper is void; a picture that cannot be saved marks
// the test as failed but the caller carries on.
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
    // Qt Test runs cleanup after each test function, and after each row of its data. Several tests
    // install lambdas that capture their own local variables by reference; putting back a routine
    // that just returns false keeps such a lambda from being called once those variables are gone.
    void cleanup() { shareFile() = [](const QString &, const QString &, const QString &) { return false; }; }

    // ---- List

    void disabledRegister_data()
    {
        // Four different answers that must all read as a disabled register: two error statuses, an
        // explicit "enabled": false, and a valid JSON answer that is a list instead of an object.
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
        // With no register there is nothing to filter, list or create, so these parts are hidden
        // and the message stands alone.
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
        // The answer is swapped after the first load has succeeded, so the second load fails on a
        // screen that already has rows to lose.
        s.set("GET /api/incidents", {500, R"({"error":"panne"})"});
        // The spy is created after the first load, so the single signal it waits for belongs to
        // the failed reload; loaded is therefore emitted on failure too.
        QSignalSpy loaded(screen, &IncidentsScreen::loaded);
        screen->load();
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(!screen->error().isEmpty());
        QCOMPARE(screen->rows()->count(), 5);
        QVERIFY(screen->rows()->isVisible());
    }

    void filters_data()
    {
        // Segment and chip combine, so a row must pass both. "closed off perimeter" takes B, D and
        // E from the status and keeps B and D, the two with off_perimeter set.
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
        // Matches "prépayée" in the title of E: both case and accents are ignored in the
        // comparison.
        QTest::newRow("typed word, accents folded") << 0 << -1 << u"PREPAYEE"_s << QStringList{"E"};
        // The search also covers the mission id. The chip leaves C with RT-3 and D with RT-4, and
        // the typed word then leaves D.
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
        // The full list must have arrived before a filter is applied; otherwise the row counts
        // would be checked against a list that is still empty.
        QTRY_COMPARE(screen->rows()->count(), 5);
        // As the user does it: the segment, the chip, then typing.
        screen->statusControl()->segment(segment)->click();
        if (chip >= 0)
            screen->kindChips()[chip]->click();
        QTest::keyClicks(screen->searchField()->edit(), word);
        QCOMPARE(shownIds(*screen), ids);
        // Assistive technology has to see the filtered rows, not all five, so its row count must
        // follow each filter.
        QCOMPARE(screen->rows()->accessibleRowCount(), ids.size());
        QCOMPARE(screen->emptyText()->isVisible(), ids.isEmpty());
        if (ids.isEmpty())
            QCOMPARE(screen->emptyText()->text(), u"Aucun incident ne correspond à ce filtre."_s);
        // Deselecting the chip widens to the status filter alone.
        if (chip >= 0) {
            // A second click on the chip turns it off. The segment and the typed word still apply,
            // so the list can stay the same or grow: "closed off perimeter" goes from B and D to
            // B, D and E.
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
        // The filter takes the value of the chip clicked last; the first chip must also lose its
        // checked state, or the display would contradict the filter.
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
        // An empty register has its own text, different from the one shown when a filter matches
        // nothing, and a new incident can still be created from here.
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
        // A widget per row would make 2000 of them here. The list draws its rows itself, so no
        // tile may exist among its children.
        QVERIFY(screen->findChildren<IncidentTile *>().isEmpty());
        // repaint() paints at once instead of waiting for the event loop, so the number of painted
        // rows can be read on the next line.
        screen->rows()->repaint();
        QVERIFY(screen->rows()->lastPaintedRows() > 0);
        // The limit is the number of full rows that fit in 800 pixels, plus two for rows cut at
        // the top and bottom edges. Painting all the rows would go far beyond it.
        QVERIFY(screen->rows()->lastPaintedRows() <= 800 / IncidentRows::rowHeight + 2);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(screen->rows());
        QVERIFY(list);
        QCOMPARE(list->childCount(), 2000);
        // The last row is reachable and has its name even though it is out of view, so the
        // accessible items do not depend on what has been painted.
        QVERIFY(list->child(1999)->text(QAccessible::Name).startsWith(u"Incident INC-1999"_s));
        // Keyboard: End goes to the last row, Enter opens it.
        screen->rows()->setFocus();
        QTest::keyClick(screen->rows(), Qt::Key_End);
        QCOMPARE(screen->rows()->current(), 1999);
        // The answer for the single incident has to be in place before Enter is pressed, since
        // opening the row starts loading it.
        s.setJson("GET /api/incidents/INC-1999", incidentJson(u"INC-1999"_s, u"open"_s));
        QTest::keyClick(screen->rows(), Qt::Key_Return);
        auto *editor = qobject_cast<IncidentScreen *>(shell.nav.top());
        QVERIFY(editor);
        QTRY_VERIFY(editor->incident().has_value());
        QCOMPARE(editor->bar()->title()->text(), u"INC-1999"_s);
    }

    // Assistive technology opens a row as a click does: each row's press action opens its
    // incident, and the list's own opens the row the keyboard is on.
    void rowsOpenByPressAction_data()
    {
        // Rows are pressed either directly through their accessible item or, for -1, through the
        // list, which acts on its current row.
        QTest::addColumn<int>("row");  // the row pressed; -1: the list's own press after Down twice
        QTest::addColumn<QString>("id");
        QTest::newRow("first row") << 0 << u"A"_s;
        QTest::newRow("third row") << 2 << u"C"_s;
        QTest::newRow("last row") << 4 << u"E"_s;
        QTest::newRow("the list, on its current row") << -1 << u"C"_s;
    }
    void rowsOpenByPressAction()
    {
        QFETCH(int, row);
        QFETCH(QString, id);
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        // The id becomes part of the path, so the editor that opens finds an answer just for the
        // expected incident; a wrong row would fail to load.
        s.setJson("GET /api/incidents/" + id.toUtf8(), incidentJson(id, u"open"_s));
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_COMPARE(screen->rows()->count(), 5);
        a11ycheck::expectClean(&shell.stack);
        QAccessibleInterface *list = a11ycheck::element(screen->rows());
        QVERIFY(list->actionInterface());
        QVERIFY(list->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        if (row >= 0) {
            QAccessibleInterface *item = list->child(row);
            QVERIFY(item->actionInterface());
            QVERIFY(item->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            // A row must report that it can take the focus, even though it is a painted item and
            // not a widget.
            QVERIFY(item->state().focusable);
            item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            // Two presses of Down end on C, the row with index 2. The first press therefore moves
            // on from row 0 and does not merely land on it.
            screen->rows()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(screen->rows(), Qt::Key_Down);
            QTest::keyClick(screen->rows(), Qt::Key_Down);
            list->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        // The press action opens the editor at once, so the top of the stack is read without
        // waiting; just the incident itself loads later.
        auto *editor = qobject_cast<IncidentScreen *>(shell.nav.top());
        QVERIFY(editor);
        QTRY_VERIFY(editor->incident().has_value());
        QCOMPARE(editor->bar()->title()->text(), id);
    }

    // ---- Export

    void exportShared()
    {
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        // The accented letter makes the byte comparison below sensitive to a wrong encoding.
        const QString csv = u"id;titre\nA;Fraude à la carte\n"_s;
        s.set("GET /api/incidents/export", {200, csv.toUtf8(), 0ms, false});
        Shell shell;
        auto *screen = new IncidentsScreen(s.api, false);
        shell.nav.push(screen);
        QTRY_VERIFY(screen->shareButton()->isEnabled());
        QTemporaryDir dir;
        QString asked;
        QString savedAs;
        // desktopShare takes a function that picks the path. The lambda stands in for the file
        // dialog: it records the proposed name and filter and answers with a path in the temporary
        // folder.
        shareFile() = desktopShare([&](const QString &name, const QString &filter) {
            asked = name + u'|' + filter;
            savedAs = dir.filePath(name);
            return savedAs;
        });
        QSignalSpy exported(screen, &IncidentsScreen::exported);
        screen->shareButton()->click();
        QTRY_COMPARE(exported.count(), 1);
        QCOMPARE(s.server.requests().last().target, QByteArray("/api/incidents/export?format=csv&lang=fr"));
        // The proposed name must contain eight digits, a dash and four digits, such as
        // 20260321-1530, and the dialog filter must fit the .csv ending. On failure the message
        // shows what was actually asked.
        QVERIFY2(QRegularExpression(u"^ostrevane-incidents-\\d{8}-\\d{4}\\.csv\\|Fichiers CSV \\(\\*\\.csv\\)$"_s)
                     .match(asked)
                     .hasMatch(),
                 qPrintable(asked));
        QFile f(savedAs);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The saved file starts with the three bytes of the UTF-8 byte-order mark, which
        // spreadsheet programs use to recognise the encoding. They are added on saving: what
        // follows must equal the server's bytes exactly.
        QCOMPARE(bytes.left(3), QByteArray("\xEF\xBB\xBF"));
        QCOMPARE(bytes.mid(3), csv.toUtf8());
        // The target must be the one file in the folder, so no temporary file from the writing may
        // stay behind.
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
        // The byte-order mark belongs to the file alone. On the clipboard it would become a stray
        // invisible character in front of the pasted text.
        QVERIFY(!QGuiApplication::clipboard()->text().startsWith(QChar(0xFEFF)));
    }

    void exportFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("server error") << 500 << QByteArray("boom") << u"Export impossible (500)"_s;
        // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it, but
        // 0x28 follows, so the decoding must fail. The status is 200, so the body alone makes this
        // an error.
        QTest::newRow("not UTF-8") << 200 << QByteArray("id\n\xC3\x28\xFF") << u"Réponse illisible du serveur."_s;
        QTest::newRow("empty") << 200 << QByteArray() << QString::fromUtf16(emptyExportText);
        // An export of nothing but spaces and line breaks counts as empty and gives the same
        // message as a body with no bytes.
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
        // The assignment both records the call and returns true, so the flag shows whether a bad
        // export got as far as being shared.
        shareFile() = [&](const QString &, const QString &, const QString &) { return shared = true; };
        QGuiApplication::clipboard()->setText(u"before"_s);
        // Sharing and copying go through the same exportCsv(), so each failure is tried both ways.
        // The spy is new for each pass and waits for one signal.
        for (bool share : {true, false}) {
            QSignalSpy exported(screen, &IncidentsScreen::exported);
            screen->exportCsv(share);
            QTRY_COMPARE(exported.count(), 1);
            QCOMPARE(shell.snackText(), message);
        }
        QVERIFY(!shared);
        // The clipboard was given a known text beforehand; a failed copy must leave it alone
        // instead of clearing it or storing the error body.
        QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_s);
        QCOMPARE(screen->rows()->count(), 5);  // the list stays
    }

    // The desktop routine writes the whole file or nothing, and throws when it could not: the
    // screen that shared says it.
    void desktopSaveFailure()
    {
        Shell shell;
        QTemporaryDir dir;
        // A folder that is not there: the write cannot even start, whoever runs the test.
        const QString folder = dir.filePath(u"gone/away"_s);
        const ShareFile share = desktopShare([&](const QString &name, const QString &) { return folder + u'/' + name; });
        // The "-" is a marker: if it is still there afterwards, the routine showed no message
        // itself and left that to its caller.
        shell.messenger.showSnack(u"-"_s);
        QVERIFY_THROWS_EXCEPTION(PlatformError, share(u"a.csv"_s, u"text/csv"_s, u"x"_s));
        QCOMPARE(shell.snackText(), u"-"_s);
        // Hidden entries and folders are listed too, so this also catches a leftover temporary
        // file or a half-created "gone" folder.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        // Cancelled: nothing written, nothing said.
        shell.messenger.showSnack(u"-"_s);
        // An empty path from the chooser means the user cancelled. The routine then returns false,
        // which keeps a cancelled share apart from a failed one, where it throws.
        const ShareFile cancelled = desktopShare([](const QString &, const QString &) { return QString(); });
        QVERIFY(!cancelled(u"a.csv"_s, u"text/csv"_s, u"x"_s));
        QCOMPARE(shell.snackText(), u"-"_s);
        QCOMPARE(saveFilter(u"text/plain"_s), u"Fichiers texte (*.txt)"_s);
    }

    // A share that fails says "Partage impossible." and keeps what the screen shows, whether the
    // desktop could not write the file or the routine failed otherwise; a cancelled one says
    // nothing.
    void shareFailures_data()
    {
        // Two screens times three ways of failing give six rows. In the cancelled rows the
        // expected text is the "-" marker, which means that nothing new was said.
        QTest::addColumn<QString>("screen");  // "draft" or "export"
        QTest::addColumn<QString>("how");     // "unwritable", "throws", "cancelled"
        QTest::addColumn<QString>("message");
        for (const QString &screen : {u"draft"_s, u"export"_s}) {
            QTest::addRow("%s, the file cannot be written", qPrintable(screen))
                << screen << u"unwritable"_s << u"Partage impossible."_s;
            QTest::addRow("%s, the routine fails", qPrintable(screen)) << screen << u"throws"_s
                                                                       << u"Partage impossible."_s;
            QTest::addRow("%s, cancelled", qPrintable(screen)) << screen << u"cancelled"_s << u"-"_s;
        }
    }
    void shareFailures()
    {
        QFETCH(QString, screen);
        QFETCH(QString, how);
        QFETCH(QString, message);
        RegisterServer s;
        const QString text = u"Objet : incident INC-7\n"_s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        s.set("GET /api/incidents/export", {200, QByteArray("id;titre\nA;x\n"), 0ms, false});
        s.set("GET /api/incidents/INC-7/draft", {200, text.toUtf8(), 0ms, false});
        Shell shell;
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"gone/away"_s);
        if (how == u"unwritable"_s)
            shareFile() = desktopShare([&](const QString &name, const QString &) { return folder + u'/' + name; });
        else if (how == u"throws"_s)
            shareFile() = [](const QString &, const QString &, const QString &) -> bool { throw NetworkError(u"x"_s); };
        else
            shareFile() = desktopShare([](const QString &, const QString &) { return QString(); });
        if (screen == u"draft"_s) {
            auto *draft = new DraftScreen(s.api, u"INC-7"_s, u"notice"_s);
            shell.nav.push(draft);
            QTRY_VERIFY(draft->shareButton()->isEnabled());
            // The marker goes up after the draft has loaded and right before the share, so
            // whatever snack is read next comes from the share itself.
            shell.messenger.showSnack(u"-"_s);
            draft->shareButton()->click();
            // The draft is already in memory, so sharing it finishes within the click and needs no
            // wait. The list below has to fetch its export first and therefore waits for the
            // exported signal.
            QCOMPARE(shell.snackText(), message);
            QCOMPARE(draft->draft().value_or(QString()), text);
            QVERIFY(draft->draftView()->isVisible());
        } else {
            auto *list = new IncidentsScreen(s.api, false);
            shell.nav.push(list);
            QTRY_VERIFY(list->shareButton()->isEnabled());
            shell.messenger.showSnack(u"-"_s);
            QSignalSpy exported(list, &IncidentsScreen::exported);
            list->shareButton()->click();
            QTRY_COMPARE(exported.count(), 1);
            QCOMPARE(shell.snackText(), message);
            QCOMPARE(list->rows()->count(), 5);
        }
        // Neither screen may leave a file or folder behind, whichever way the share ended.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    // ---- Drafts

    // An answer to an earlier language choice is dropped.
    void draftLanguageRace()
    {
        RegisterServer s;
        // The first answer takes 300 ms, long enough for the language to be changed while it is
        // still on its way.
        s.set("GET /api/incidents/INC-7/draft", {200, QByteArray("BILINGUE"), 300ms, false});
        Shell shell;
        auto *draft = new DraftScreen(s.api, u"INC-7"_s, u"notice"_s);
        shell.nav.push(draft);
        QCOMPARE(draft->bar()->title()->text(), u"Notification 10 h"_s);
        QVERIFY(!draft->copyButton()->isEnabled());
        // Waits until the server has the first request before the answer is replaced. Otherwise
        // that request could be given the English text, and there would be no late answer to drop.
        QTRY_COMPARE(s.server.requests().size(), 1);
        s.set("GET /api/incidents/INC-7/draft", {200, QByteArray("ENGLISH ONLY"), 0ms, false});
        draft->languages()->segment(2)->click();
        QTRY_COMPARE(draft->draft().value_or(QString()), u"ENGLISH ONLY"_s);
        // 500 ms is longer than the 300 ms delay, so the late bilingual answer has had time to
        // arrive, and the text must still be the English one.
        testnet::spin(500ms);
        QCOMPARE(draft->draft().value_or(QString()), u"ENGLISH ONLY"_s);
        QCOMPARE(draft->draftView()->toPlainText(), u"ENGLISH ONLY"_s);
        // The two targets show that the screen starts in the bilingual form and that segment 2
        // stands for English.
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
        // The screen may already have asked for its starting language before setLanguage, so the
        // test looks for a French request among all of them and fixes neither their number nor
        // their order.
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
            // The assignment stores the path for the checks below and returns it as the chosen
            // one.
            return path = dir.filePath(name);
        });
        draft->shareButton()->click();
        // The file name is put together from the incident id, the stage and the language, so
        // drafts of different stages or languages do not propose the same name.
        QCOMPARE(QFileInfo(path).fileName(), u"INC-7-notice-fr.txt"_s);
        QCOMPARE(filter, u"Fichiers texte (*.txt)"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), text.toUtf8());  // no byte-order mark

        // A plain standard exception, not one of the application's own errors: the screen must
        // catch this as well and keep the draft on display.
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
        // A failed draft is reported with the status number, in the same words as a failed CSV
        // export, and with no text there is nothing to share.
        QCOMPARE(draft->error(), u"Export impossible (503)"_s);
        QVERIFY(draft->errorText()->isVisible());
        QVERIFY(!draft->shareButton()->isEnabled());
    }

    // ---- Where the screens open from

    void cardOpensScreens()
    {
        // Sets up globally which screens the card opens. The empty set given to setIncidentScreens
        // at the end undoes this, so later tests do not inherit it.
        installIncidentScreens();
        RegisterServer s;
        s.setJson("GET /api/incidents", registerJson(mixedIncidents()));
        s.setJson("GET /api/incidents/A", incidentJson(u"A"_s, u"open"_s));
        Shell shell;
        std::shared_ptr<IncidentRoutes> routes = s.api;
        // The card is a child of the shell's home widget, which owns and deletes it; the test must
        // not delete it as well.
        auto *card = new IncidentsCard(routes, IncidentRegister(registerJson(mixedIncidents())), {}, &shell.home);
        card->show();
        card->allButton()->click();
        QVERIFY(qobject_cast<IncidentsScreen *>(shell.nav.top()));
        // Each opened screen is popped before the next click, so the top of the stack is always
        // the screen opened by the latest one.
        shell.nav.pop();
        card->newButton()->click();
        auto *fresh = qobject_cast<IncidentScreen *>(shell.nav.top());
        QVERIFY(fresh && fresh->isNew());
        shell.nav.pop();
        card->tiles().first()->click();
        auto *editor = qobject_cast<IncidentScreen *>(shell.nav.top());
        QVERIFY(editor);
        // The comparison is repeated until the load is done, and incident() is empty until then.
        // value_or supplies an incident without data, so the empty optional is never dereferenced.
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
        // Counted while the editor is open, so the loads up to this point do not matter and
        // closing the editor must add exactly one.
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
        SessionRegistry sessions;
        // Declared after the store and the session registry it is given, so it is destroyed before
        // them and cannot outlive what it was built on.
        ShieldScreen screen(sessions, demoShield(), store, 0);
        screen.resize(1280, 820);
        screen.show();
        // The side navigation and its entry at index 3 may show up only after some loading, so
        // both are awaited; selecting the entry while it is hidden would prove nothing.
        QTRY_VERIFY(screen.sideNav() && !screen.sideNav()->item(3).hidden);
        screen.selectSide(3);
        auto *list = qobject_cast<IncidentsScreen *>(screen.currentView());
        QVERIFY(list);
        QTRY_VERIFY(list->rows()->count() > 0);
        // The shield screen around it already provides the frame, so a title bar inside the
        // embedded list would be a second one. The export and creation buttons must still be
        // within reach.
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
        // All three answers are prepared whichever screen the row asks for; the ones not requested
        // do no harm.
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
        // The record of painted text is shared by all widgets. It is emptied first and switched on
        // just for this repaint, so the check sees the text of this page and none from earlier
        // tests.
        PaintedText::clear();
        PaintedText::setRecording(true);
        page->repaint();
        PaintedText::setRecording(false);
        const QStringList problems = a11ycheck::problems(page);
        // The problems are joined into the failure message, one to a line, so a failed run names
        // all of them at once.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void render_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dark");
        // Eight states, each in light and dark, make sixteen rows. The row name is the state plus
        // the theme, the same form as the picture's file name.
        for (const char *state : {"list-empty", "list-few", "list-many", "list-focused", "editor-new", "editor-open",
                                  "editor-closed", "drafts"}) {
            QTest::newRow((QByteArray(state) + "-light").constData()) << QString::fromLatin1(state) << false;
            QTest::newRow((QByteArray(state) + "-dark").constData()) << QString::fromLatin1(state) << true;
        }
    }
    void render()
    {
        QFETCH(QString, state);
        QFETCH(bool, dark);
        // The theme is switched before the screens are built, so they are created in the colours
        // they will be pictured in.
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        RegisterServer s;
        QJsonArray many;
        // Ids are padded to four digits, as in INC-0007. One incident in four is open, which gives
        // 75 of the 300, and one in five carries the mission RT-1, which gives 60, so the picture
        // shows a mixture.
        for (int i = 0; i < 300; ++i)
            many.append(incidentJson(u"INC-%1"_s.arg(i, 4, 10, QChar(u'0')), i % 4 ? u"closed"_s : u"open"_s,
                                     {{"severity", QJsonArray{"minor", "major", "significant", "to_qualify"}[i % 4]},
                                      {"engagement", i % 5 == 0 ? "RT-1" : ""}}));
        QJsonArray few = mixedIncidents();
        few.append(withNotices());
        s.setJson("GET /api/incidents", registerJson(state == u"list-empty"_s ? QJsonArray{}
                                                     : state == u"list-many"_s ? many
                                                                               : few));
        // Its rules in the server's order, which is not the order of their names.
        QByteArray open = QJsonDocument(withNotices()).toJson(QJsonDocument::Compact);
        // The rules are extended in the text itself, because a QJsonObject would sort them by
        // name. The search text has to match the compact form exactly, without spaces.
        open.replace(R"("rules":{"waf.sqli":12})", R"("rules":{"waf.sqli":12,"rate":3,"auth.brute":1})");
        // QByteArray::replace changes nothing and reports nothing when the text is not found, so
        // this line makes sure that the replacement took place.
        QVERIFY(open.contains("auth.brute"));
        s.set("GET /api/incidents/INC-7", {200, open});
        s.setJson("GET /api/incidents/B", incidentJson(u"B"_s, u"closed"_s,
                                                       {{"closed_at", "2026-03-21T10:00:00Z"},
                                                        {"nature", "Sortie d’argent chez un opérateur"},
                                                        {"off_perimeter", true}}));
        s.set("GET /api/incidents/INC-7/draft",
              {200, QByteArray("Objet : notification d’incident INC-7\n\nÉtablissement : [nom]\nDate de détection : "
                               "20/03/2026 08:00\n\nSubject: incident notification INC-7\n"),
               0ms, false});
        Shell shell;
        // The picture covers just what fits the window, so the open editor gets 1900 pixels in
        // height where the other states make do with 1000.
        shell.stack.resize(820, state == u"editor-open"_s ? 1900 : 1000);  // the notices and notes too
        QWidget *page = nullptr;
        if (state.startsWith(u"list")) {
            auto *list = new IncidentsScreen(s.api, false);
            page = list;
            shell.nav.push(page);
            QTRY_VERIFY(!list->loading());
            if (state == u"list-focused") {
                // The keyboard on the third row, the pointer over the fifth.
                QApplication::setActiveWindow(page->window());
                // Focus given with the Tab reason counts as keyboard focus, so the list can be
                // pictured as a keyboard user would see it. Two presses of Down then move from the
                // first row to the third.
                list->rows()->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY(list->rows()->hasFocus());
                QTest::keyClick(list->rows(), Qt::Key_Down);
                QTest::keyClick(list->rows(), Qt::Key_Down);
                // Row indexes start at 0, so the fifth row begins at four row heights; 30 pixels
                // more puts the pointer inside it. The point is then converted from the list's
                // coordinates to the window's.
                const QPoint fifth(200, 4 * IncidentRows::rowHeight + 30);
                QTest::mouseMove(page->window(), list->rows()->mapTo(page->window(), fifth));
            }
        } else if (state == u"editor-new") {
            // This state is tested before the general "editor" prefix below, which would match it
            // too and then wait for an incident that a new editor does not have.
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
        // The pixel near the corner must have the background colour of the theme now in force, so
        // a page painted in the other theme, or not painted at all, is caught even when no
        // pictures are saved.
        QCOMPARE(shot.pixelColor(2, 2).rgb(), color(Role::Background).rgb());
        saveShot(page, state + (dark ? u"-dark"_s : u"-light"_s));
        // Goes back to the light theme that initTestCase set, so whatever runs next does not start
        // in the dark one.
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }
};

// Generates main() with a QApplication and runs the private slots above as tests. The moc output
// is included afterwards because the class with Q_OBJECT lives in this source file.
QTEST_MAIN(TestIncidentsScreen)
#include "test_incidents_screen.moc"
