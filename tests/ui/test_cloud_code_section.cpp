// The code-scanning section of a project, against a scripted cloud service on a loopback HTTPS
// server: the CI key's life, the reports and the marks of their findings.
// With DUNMAREL_RENDER_DIR set, the section is also written there as PNG pictures.

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

#include "a11y_check.h"
#include "base/lang.h"
#include "cloud/cloud_session.h"
#include "cloud_fixtures.h"
#include "https_server.h"
#include "net/transport.h"
#include "ui/cloud/cloud_code.h"
#include "ui/kit/kit.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::Literals::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;
using testnet::ReceivedRequest;
using cloudfix::fixtureNow;
using cloudfix::showsText;

namespace {

// The whole key that a POST answers with. keyLifecycle() expects it in the dialog's field and on
// the clipboard, and in no Text of the window. The key line there spells out its last four
// characters, so a change to the end of this value changes that expected text too.
const QString secret = u"ctk_live_7f3a9c2e51d84b06aa19"_s;

// The service of one project: its CI view, the key calls and the earlier reports.
struct Service {
    // The handler captures `this`, so a Service must stay at the address where it was built: don't
    // copy or move one.
    HttpsServer server;
    // The body of the CI view. The key calls edit it, so a load after a successful POST or DELETE
    // sees the new state.
    QJsonObject ci;
    // Earlier reports by id, served under the CI path. An id that is not in the map gets a 404
    // with its own message.
    QMap<qint64, QJsonObject> reports;
    // Read at each request, so a test can change it between two loads. It touches the CI view
    // alone: key calls and earlier reports still answer.
    int ciStatus = 200;
    // Shared by POST and DELETE, and checked before `ci` is edited: a refused call leaves the
    // stored key as it was.
    int keyStatus = 200;
    QByteArray keyError = "{\"error\":\"Quota de clés atteint\"}";

    Service()
    {
        // Routes by method and exact path. The two exact paths are tested before the prefix match
        // on reports, and whatever is left gets an empty 404.
        server.setHandler([this](Exchange &ex) {
            const ReceivedRequest &r = ex.request();
            const QByteArray path = r.path();
            const QByteArray base = "/api/projects/p1/ci";
            if (r.method == "GET" && path == base) {
                if (ciStatus != 200)
                    ex.json(ciStatus, "{\"error\":\"Service en maintenance\"}");
                else
                    ex.json(200, QJsonDocument(ci).toJson());
            } else if (r.method == "POST" && path == base + "/key") {
                if (keyStatus != 200)
                    return ex.json(keyStatus, keyError);
                // insert() replaces a key already there, as a renewal does. The creation time lies
                // 5 s before the section's fixed clock, which gives the "il y a 5 s" of the key
                // line.
                ci.insert("key"_L1, QJsonObject{{"hint"_L1, secret.right(4)}, {"created"_L1, fixtureNow.toSecsSinceEpoch() - 5}});
                // The full key goes out in this answer alone; the CI view carries just the
                // four-character hint.
                ex.json(200, QJsonDocument(QJsonObject{{"key"_L1, secret}}).toJson());
            } else if (r.method == "DELETE" && path == base + "/key") {
                if (keyStatus != 200)
                    return ex.json(keyStatus, keyError);
                ci.remove("key"_L1);
                ex.json(200, "{}");
            } else if (r.method == "GET" && path.startsWith(base + "/")) {
                // For "/api/projects/p1/ci/3" this takes "3" and gives 3. Text that is not a
                // number gives 0, which falls to the 404 unless a test has stored a report 0.
                const qint64 id = path.mid(base.size() + 1).toLongLong();
                if (reports.contains(id))
                    ex.json(200, QJsonDocument(reports.value(id)).toJson());
                else
                    ex.json(404, "{\"error\":\"Rapport introuvable\"}");
            } else {
                ex.json(404, "{}");
            }
        });
    }

    int count(const QByteArray &method) const
    {
        // Counts by method, whatever the path or the answer, so refused calls count too. The
        // comparison adds 0 or 1.
        int n = 0;
        for (const ReceivedRequest &r : server.requests())
            n += r.method == method;
        return n;
    }
};

QJsonObject finding(int i)
{
    static const char *levels[] = {"critique", "élevé", "moyen", "faible", "note"};
    return QJsonObject{{"severity"_L1, QString::fromUtf8(levels[i % 5])},
                       {"title"_L1, u"Problème %1"_s.arg(i)},
                       {"file"_L1, u"src/f%1.ts"_s.arg(i)},
                       {"line"_L1, i % 3},
                       {"code"_L1, u"R%1"_s.arg(i)}};
}

// Only the list grows with `findings`. The counts are fixed, so report(9, 5000) still announces 2
// critical and 1 low. Tests that need other findings pass 0 and overwrite the empty list. The
// 40-digit commit lets reportAndMarks() check that ten digits are shown.
QJsonObject report(qint64 id, int findings)
{
    QJsonArray list;
    for (int i = 0; i < findings; ++i)
        list.append(finding(i));
    return QJsonObject{{"id"_L1, id},
                       {"verdict"_L1, u"À CORRIGER"_s},
                       {"counts"_L1, QJsonObject{{"critical"_L1, 2}, {"low"_L1, 1}}},
                       {"git"_L1, QJsonObject{{"repo"_L1, u"atelier/boutique"_s}, {"branch"_L1, u"main"_s},
                                              {"commit"_L1, u"0123456789abcdef0123456789abcdef01234567"_s}}},
                       {"created"_L1, fixtureNow.toSecsSinceEpoch() - 3600},
                       {"findings"_L1, list}};
}

// Works on its own copy, so the caller's object is unchanged and `withKey({})` gives a view with a
// key and no report. A "key" already in `ci` is overwritten.
QJsonObject withKey(QJsonObject ci)
{
    ci.insert("key"_L1, QJsonObject{{"hint"_L1, u"9f2c"_s}, {"created"_L1, fixtureNow.toSecsSinceEpoch() - 7200}});
    return ci;
}

}  // namespace

// Each test scripts a Service, builds the section over it with open(), acts on it as a user would,
// then waits on the section's state or on the requests the server has seen. Network answers arrive
// through the event loop, so a check that depends on one needs a qWaitFor() first. Set the
// Service's fields before open() if the first load must see them.
class TestCloudCodeSection : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // Owned by m_window through Qt's parent tree, and set again by each open().
    QScrollArea *m_scroll = nullptr;

    // A section over `service` in a scrolled window with a messenger, loaded once.
    CodeSection *open(Service &s)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(760, 900);
        auto *col = new QVBoxLayout(m_window.get());
        col->setContentsMargins(0, 0, 0, 0);
        m_scroll = new QScrollArea(m_window.get());
        // Gives the page the width of the viewport, so the section wraps its text at the window's
        // width and grows downwards.
        m_scroll->setWidgetResizable(true);
        col->addWidget(m_scroll);
        // Stands on the window before the section exists, so that a message from the section can
        // appear there, where snack() looks for it.
        new Messenger(m_window.get(), m_window.get());
        auto session = std::make_shared<CloudSession>(s.server.base(), u"ctok"_s, newNetworkTransport());
        // The fixed clock keeps the ages in the expected texts stable: a report made 3600 s before
        // fixtureNow reads "il y a 1 h" on any day.
        auto *section = new CodeSection(session, u"p1"_s, [] { return fixtureNow; });
        auto *page = new QWidget;
        auto *pcol = new QVBoxLayout(page);
        pcol->setContentsMargins(16, 16, 16, 16);
        pcol->addWidget(section);
        // Takes up the spare height, so a short section stays at its natural size at the top of
        // the page.
        pcol->addStretch(1);
        m_scroll->setWidget(page);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            qWarning("window not exposed");
        // The section starts its first load by itself. loadsDone() rises after a failed load too,
        // so this wait also ends when the service answers 503. A timeout only warns; the caller's
        // own checks then fail.
        if (!QTest::qWaitFor([&] { return section->loadsDone() >= 1; }, 10000))
            qWarning("the section did not load");
        return section;
    }

    QString snack() const
    {
        // A bar that is on its way out counts as no message, so a wait for a new text can't be met
        // by the old bar.
        SnackBar *bar = currentSnackBar(m_window.get());
        return bar && !bar->isClosing() ? bar->text() : QString();
    }

    static Dialog *openDialog(QWidget *w)
    {
        // Looks at the last overlay of the list. The result is null if there is none, or if that
        // one is not a Dialog.
        const QList<Overlay *> open = Overlay::openIn(w->window());
        return open.isEmpty() ? nullptr : qobject_cast<Dialog *>(open.last());
    }

    static QAbstractButton *buttonIn(QWidget *root, const QString &text)
    {
        // Hidden buttons are passed over, and the text must match exactly, so the French label is
        // part of each call.
        for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
            if (b->isVisible() && b->text() == text)
                return b;
        }
        return nullptr;
    }

    static bool answer(QWidget *w, const QString &button)
    {
        Dialog *d = nullptr;
        // Waits for the button as well as the dialog, since the dialog may come only after a
        // network answer. `d` keeps the dialog found by the last, successful try.
        if (!QTest::qWaitFor([&] { return (d = openDialog(w)) != nullptr && buttonIn(d, button); }, 5000))
            return false;
        buttonIn(d, button)->click();
        // Waits until the window has no overlay left, so that a later openDialog() can't return
        // the dialog just answered. False means a timeout, here or above; callers wrap the call in
        // QVERIFY.
        return QTest::qWaitFor([&] { return Overlay::openIn(w->window()).isEmpty(); }, 5000);
    }

    void render(const QString &name)
    {
        // Draws each state twice, as "code-no-key-light" and "code-no-key-dark" for example. The
        // events are processed in between so that the new theme has reached the widgets before the
        // picture is made.
        for (Brightness b : {Brightness::Light, Brightness::Dark}) {
            initThemeFixed(b);
            m_window->update();
            QApplication::processEvents();
            cloudfix::render(m_window.get(), u"code-"_s + name + (b == Brightness::Dark ? u"-dark"_s : u"-light"_s));
        }
        // Later checks compare exact colours, so the light theme has to be back in place.
        initThemeFixed(Brightness::Light);
    }

private Q_SLOTS:
    void initTestCase()
    {
        initThemeFixed(Brightness::Light);
        // Runs once, before any test opens a connection to its server.
        HttpsServer::trust();
    }
    void cleanup()
    {
        // cleanup() runs after a failed test too. The window goes first, then the objects waiting
        // in deleteLater(), so nothing of one test is alive in the next. French comes back last,
        // because reportAndMarks() ends in English and the expected texts are French.
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        appLang().set(u"fr"_s);
    }

    // Created, shown once in the dialog, copied, wiped when the dialog closes, then deleted
    // after confirmation.
    void keyLifecycle()
    {
        Service s;
        CodeSection *section = open(s);
        QVERIFY(showsText(section, u"Pas encore de clé CI pour cette app."_s));
        QVERIFY(showsText(section, u"Créez une clé CI, mettez-la dans votre CI, et le prochain scan s’affichera ici."_s));
        QCOMPARE(section->newKeyButton()->text(), u"Créer une clé CI"_s);
        // Without a key the button does not exist at all; it is not merely disabled.
        QVERIFY(!section->deleteKeyButton());
        render(u"no-key"_s);

        section->newKeyButton()->click();  // no key yet: no question
        QVERIFY(QTest::qWaitFor([&] { return section->keyDialog() != nullptr; }, 10000));
        QCOMPARE(s.count("POST"), 1);
        // The section stays busy for as long as the key dialog is open. This keeps the button
        // disabled, so a second key can't be asked for while the first is still on show.
        QVERIFY(section->busy());
        QVERIFY(!section->newKeyButton()->isEnabled());
        // The section loaded again before the dialog: the new key shows in the key line.
        QVERIFY(section->view()->hasKey());
        QVERIFY(showsText(section, u"Clé CI active (…aa19), créée il y a 5 s. Aucun rapport reçu pour l’instant."_s));
        Dialog *d = section->keyDialog();
        auto *field = d->findChild<QLineEdit *>(u"ciKey"_s);
        QVERIFY(field);
        QCOMPARE(field->text(), secret);
        QVERIFY(field->isReadOnly());
        QVERIFY(showsText(d, u"Sur votre machine : OSTREVANE_CI_TOKEN=<la clé> ostrevane ci"_s));
        // The served view has no "cloud_url", and the dialog then leaves out the line about that
        // variable.
        QVERIFY(!showsText(d, u"Ajoutez aussi la variable OSTREVANE_CLOUD_URL="_s));
        // The key is nowhere else on screen.
        for (Text *t : section->window()->findChildren<Text *>())
            QVERIFY2(!t->text().contains(secret), qPrintable(t->text()));
        QTest::qWait(250);  // the dialog has faded in
        render(u"key-dialog"_s);

        // Emptied first, so that the comparison below can be met only by the click.
        QGuiApplication::clipboard()->clear();
        auto *copy = d->findChild<QAbstractButton *>(u"copyKey"_s);
        QVERIFY(copy);
        copy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), secret);
        QVERIFY(QTest::qWaitFor([&] { return snack() == u"Clé copiée"_s; }, 3000));
        QVERIFY(section->keyDialog());  // copying keeps the dialog open

        // Closing the dialog may destroy the field. The QPointer then turns null, so the check
        // below accepts a field that is gone or one that has been emptied, and never reads a dead
        // object.
        QPointer<QLineEdit> held(field);
        QVERIFY(answer(section, u"OK"_s));
        QVERIFY(QTest::qWaitFor([&] { return !section->busy(); }, 3000));
        // Closed: the field no longer holds the key, and the dialog is gone.
        QVERIFY(!held || held->text().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !section->keyDialog(); }, 3000));
        QVERIFY(section->newKeyButton()->isEnabled());
        // The same button has two labels: it offers to create a key when there is none and a new
        // one when there is.
        QCOMPARE(section->newKeyButton()->text(), u"Nouvelle clé"_s);
        QVERIFY(section->deleteKeyButton());
        render(u"key-waiting"_s);

        // Deleting asks first; Annuler sends nothing.
        section->deleteKeyButton()->click();
        QVERIFY(answer(section, u"Annuler"_s));
        QCOMPARE(s.count("DELETE"), 0);
        section->deleteKeyButton()->click();
        QVERIFY(answer(section, u"OK"_s));
        const int loads = section->loadsDone();
        // Both conditions are needed: the DELETE may have arrived while the section still shows
        // the view from before it. The view checked below must come from a later load.
        QVERIFY(QTest::qWaitFor([&] { return s.count("DELETE") == 1 && section->loadsDone() > loads; }, 10000));
        QVERIFY(!section->view()->hasKey());
        QVERIFY(!section->busy());
        QVERIFY(showsText(section, u"Pas encore de clé CI pour cette app."_s));
    }

    // A new key over an existing one asks first: Annuler sends nothing, OK replaces it.
    void replacingAKeyAsks_data()
    {
        QTest::addColumn<QString>("button");
        // The number of POST requests expected at the end.
        QTest::addColumn<int>("posts");
        QTest::newRow("cancel") << u"Annuler"_s << 0;
        QTest::newRow("confirm") << u"OK"_s << 1;
    }
    void replacingAKeyAsks()
    {
        QFETCH(QString, button);
        QFETCH(int, posts);
        Service s;
        s.ci = withKey({});
        CodeSection *section = open(s);
        QCOMPARE(section->newKeyButton()->text(), u"Nouvelle clé"_s);
        section->newKeyButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return openDialog(section) != nullptr; }, 3000));
        QVERIFY(showsText(openDialog(section),
                          u"L’ancienne clé ne marchera plus : il faudra mettre la nouvelle dans votre CI. Continuer ?"_s));
        QVERIFY(answer(section, button));
        // On confirmation there are two dialogs in a row: the first "OK" answers the question, and
        // this branch's "OK" closes the dialog that shows the new key.
        if (posts) {
            QVERIFY(QTest::qWaitFor([&] { return section->keyDialog() != nullptr; }, 10000));
            QVERIFY(answer(section, u"OK"_s));
        } else {
            // A cancelled question leaves no event to wait for. The pause gives a request sent by
            // mistake the time to reach the server before the count.
            QTest::qWait(100);
            QVERIFY(!section->busy());
        }
        QCOMPARE(s.count("POST"), posts);
    }

    // The service's own message shows in a snack; busy ends; a load failure before any view
    // shows its message as the section's only line, and a later one keeps the view.
    void serverErrors()
    {
        Service s;
        // Set before open(), so the very first load fails and the section has no view to fall back
        // on.
        s.ciStatus = 503;
        CodeSection *section = open(s);
        QCOMPARE(section->error().value_or(QString()), u"Service en maintenance"_s);
        QVERIFY(showsText(section, u"Service en maintenance"_s));
        // The key buttons belong to a loaded view, so the failure line stands without them.
        QVERIFY(!section->newKeyButton());
        render(u"load-error"_s);

        s.ciStatus = 200;
        s.ci = withKey({});
        s.ci.insert("latest"_L1, report(7, 1));
        QTest::qWait(0);
        // The lambda takes the section as a parameter, not as a capture: a coroutine keeps its
        // parameters in its own frame, while captures live in the lambda object, which is gone at
        // the end of this statement. The returned task is dropped, so the end of the load is seen
        // through the wait below.
        [](CodeSection *c) -> QCoro::Task<void> { co_await c->load(); }(section);
        QVERIFY(QTest::qWaitFor([&] { return section->view().has_value(); }, 10000));
        QVERIFY(!section->error());

        // The view now has a key, so the click asks first; the refusal can come only after that
        // question is answered.
        s.keyStatus = 429;
        section->newKeyButton()->click();
        QVERIFY(answer(section, u"OK"_s));
        QVERIFY(QTest::qWaitFor([&] { return snack() == u"Quota de clés atteint"_s; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !section->busy(); }, 3000));
        QVERIFY(!section->keyDialog());

        // A failed load keeps the view and its report.
        s.ciStatus = 500;
        // A failed load changes nothing visible here, so the counter is the only sign that it has
        // ended.
        const int loads = section->loadsDone();
        [](CodeSection *c) -> QCoro::Task<void> { co_await c->load(); }(section);
        QVERIFY(QTest::qWaitFor([&] { return section->loadsDone() > loads; }, 10000));
        QVERIFY(section->view()->hasKey());
        QCOMPARE(section->shownReport()->id(), qint64(7));
        QVERIFY(!showsText(section, u"Service en maintenance"_s));

        // An earlier report that is gone: the message, and the shown report stays.
        section->openReport(99);
        // Report 99 was never put in `reports`, so the service answers 404 with this message.
        QVERIFY(QTest::qWaitFor([&] { return snack() == u"Rapport introuvable"_s; }, 10000));
        QCOMPARE(section->shownReport()->id(), qint64(7));
    }

    // The marks of the findings, the report's lines and the earlier reports.
    void reportAndMarks()
    {
        Service s;
        QJsonObject latest = report(7, 0);
        QJsonArray findings{
            QJsonObject{{"severity"_L1, u"critique"_s}, {"raised_from"_L1, u"moyen"_s}, {"title"_L1, u"Injection SQL"_s},
                        {"en"_L1, QJsonObject{{"title"_L1, u"SQL injection"_s}}}, {"file"_L1, u"api/db.ts"_s},
                        {"line"_L1, 42}, {"route"_L1, u"/api/orders"_s}, {"code"_L1, u"SQLI"_s},
                        {"fix"_L1, u"Requêtes préparées."_s},
                        {"attack"_L1, QJsonObject{{"count"_L1, 31}, {"days"_L1, 2}, {"ips"_L1, 3},
                                                  {"last"_L1, fixtureNow.toSecsSinceEpoch() - 600},
                                                  {"fr"_L1, u"injection SQL"_s}, {"en"_L1, u"SQL injection"_s}}}},
            QJsonObject{{"severity"_L1, u"faible"_s}, {"title"_L1, u"En-tête manquant"_s}, {"file"_L1, u"next.config.js"_s},
                        {"line"_L1, 0}},
            QJsonObject{{"severity"_L1, 4}, {"code"_L1, u"DEP-1"_s}},
        };
        latest.insert("findings"_L1, findings);
        // These three fields each have a visible effect checked below: the line about attacks in
        // progress, the line about ignored findings, and the red of the verdict, whose wording
        // does not change.
        latest.insert("attacked_now"_L1, 1);
        latest.insert("ignored"_L1, 2);
        latest.insert("blocked"_L1, true);
        s.ci = withKey({{"latest"_L1, latest}});
        QJsonObject older = report(3, 0);
        older.insert("verdict"_L1, u"OK"_s);
        older.insert("counts"_L1, QJsonObject{});
        // The list has its own summary of each report. Entry 7 says "BLOQUÉ" and has no counts,
        // while the full report says "À CORRIGER" with 3 problems. The row's text "Bloqué · Aucun
        // problème · 1 attaquée(s)" therefore proves that it is built from the entry.
        s.ci.insert("reports"_L1, QJsonArray{QJsonObject{{"id"_L1, 7}, {"verdict"_L1, u"BLOQUÉ"_s}, {"attacked"_L1, 1}},
                                             QJsonObject{{"id"_L1, 3}, {"verdict"_L1, u"OK"_s}}});
        // Report 7 is left out on purpose of this map: a request for it would get a 404, so going
        // back to it has to work from the loaded view.
        s.reports.insert(3, older);
        CodeSection *section = open(s);
        QVERIFY(section->shownReport());
        auto *verdict = section->findChild<Pill *>(u"ciVerdict"_s);
        QCOMPARE(verdict->text(), u"À corriger"_s);
        QCOMPARE(verdict->color().resolve(), QColor::fromRgba(0xFFE5484D));  // blocked
        QVERIFY(showsText(section, u"2 critique · 1 faible"_s));
        QVERIFY(showsText(section, u"atelier/boutique · main · 0123456789 · il y a 1 h"_s));
        QVERIFY(showsText(section, u"1 faille(s) de ce rapport sont visées par des attaques sur votre app en ce moment : corrigez-les en premier."_s));
        QVERIFY(showsText(section, u"2 mis de côté par .ostrevane-ignore."_s));
        // The mark of an older report is absent while the latest one is shown; it appears once
        // report 3 is opened.
        QVERIFY(!section->findChild<Text *>(u"ciOlder"_s));

        CiFindingRows *rows = section->findingRows();
        QVERIFY(rows);
        QCOMPARE(rows->count(), 3);
        const CiFindingRows::Row &hot = rows->row(0);
        QVERIFY(hot.attacked);
        QCOMPARE(hot.location, u"api/db.ts:42 · /api/orders · SQLI"_s);
        // Each number comes from the "attack" object: 31 tries, 2 days, 3 addresses, and a last
        // try 600 s before the fixed clock, hence 10 min. The quoted name is its "fr" text.
        QCOMPARE(hot.attack, u"⚠ Attaquée en ce moment : 31 tentative(s) « injection SQL » en 2 jours depuis 3 adresse(s), la dernière il y a 10 min."_s);
        QCOMPARE(hot.raised, u"Niveau relevé (était « moyen ») parce que la faille est attaquée."_s);
        QCOMPARE(hot.fix, u"→ Requêtes préparées."_s);
        QCOMPARE(hot.color.value_or(0), quint32(0xFFE5484D));
        QVERIFY(!rows->row(1).attacked);
        QCOMPARE(rows->row(1).location, u"next.config.js"_s);
        QVERIFY(!rows->row(1).color);
        // A severity that is not text becomes "info", whatever the number. With no file, the
        // location is the code by itself.
        QCOMPARE(rows->row(2).severity, u"info"_s);
        QCOMPARE(rows->row(2).location, u"DEP-1"_s);
        // The attacked card has a taller row for its attack lines.
        QVERIFY(rows->accessibleRowRect(0).height() > rows->accessibleRowRect(1).height());

        // Both reports in the list; the shown one is highlighted.
        auto *earlier = section->findChild<Expander *>(u"ciEarlierReports"_s);
        QVERIFY(earlier);
        QVERIFY(!earlier->expanded());
        // Opened before the accessibility check and the picture, so that both take in the rows of
        // the list.
        earlier->setExpanded(true);
        auto *shownRow = section->findChild<ListTile *>(u"ciShownReportRow"_s);
        QVERIFY(shownRow);
        QCOMPARE(shownRow->titleText()->text(), u"Bloqué · Aucun problème · 1 attaquée(s)"_s);
        a11ycheck::expectClean(m_window.get());
        render(u"report"_s);

        // Opening the older report asks for it; the latest comes back without a request.
        auto *olderRow = section->findChild<ListTile *>(u"ciReportRow"_s);
        QVERIFY(olderRow);
        olderRow->activate();
        QVERIFY(QTest::qWaitFor([&] { return section->shownReport() && section->shownReport()->id() == 3; }, 10000));
        QVERIFY(section->findChild<Text *>(u"ciOlder"_s));
        QVERIFY(showsText(section, u"Aucun problème dans ce rapport."_s));
        render(u"older-report"_s);
        // openReport(7) is checked straight after the call, with no wait: the latest report
        // returns at once, and the unchanged count of GETs shows that nothing was fetched.
        const int gets = s.count("GET");
        section->openReport(7);
        QCOMPARE(section->shownReport()->id(), qint64(7));
        QCOMPARE(s.count("GET"), gets);

        // In English the English title is shown.
        appLang().set(u"en"_s);
        [](CodeSection *c) -> QCoro::Task<void> { co_await c->load(); }(section);
        // The load may replace the list of findings, so it is looked up again at each try; the
        // `rows` and `hot` from above must not be used past this point.
        QVERIFY(QTest::qWaitFor([&] { return section->findingRows() && section->findingRows()->row(0).title == u"SQL injection"_s; }, 10000));
    }

    // A finding's row shows two lines of its detail; opening it shows the whole finding as
    // text that can be selected. Mouse, keyboard and assistive technology all open it.
    void findingOpens_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("mouse click") << u"click"_s;
        QTest::newRow("Enter") << u"enter"_s;
        QTest::newRow("keypad Enter") << u"keypad"_s;
        QTest::newRow("Space") << u"space"_s;
        QTest::newRow("press action on the row") << u"row press"_s;
        QTest::newRow("press action on the list") << u"list press"_s;
    }
    void findingOpens()
    {
        QFETCH(QString, how);
        QString detail;
        for (int i = 1; i <= 12; ++i)
            detail += u"Étape %1 : la valeur reçue du formulaire arrive telle quelle dans la requête SQL. "_s.arg(i);
        // Each step ends with a space. The last one is cut off because the dialog's text is
        // compared exactly, with a line break right after the detail.
        detail = detail.trimmed();
        const QString fix = u"Passez par des requêtes préparées partout où une valeur du client entre, puis "
                            u"relisez chaque appel de db.raw() : aucun ne doit coller du texte reçu."_s;
        // The finding under test sits between two others, so a test that opened the first or the
        // last row by mistake would show the wrong title.
        QJsonObject latest = report(7, 0);
        latest.insert("findings"_L1,
                      QJsonArray{finding(0),
                                 QJsonObject{{"severity"_L1, u"élevé"_s}, {"title"_L1, u"Injection SQL"_s},
                                             {"file"_L1, u"api/db.ts"_s}, {"line"_L1, 42}, {"code"_L1, u"SQLI"_s},
                                             {"detail"_L1, detail}, {"fix"_L1, fix}},
                                 finding(2)});
        Service s;
        s.ci = withKey({{"latest"_L1, latest}});
        CodeSection *section = open(s);
        CiFindingRows *rows = section->findingRows();
        QVERIFY(rows);
        // The row cannot hold it all.
        QVERIFY(TextLayout::elides(detail, Ost::text(TextRole::BodyMedium), rows->width() - 28, 2));
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(rows);
        QVERIFY(list);
        // Children of the accessible list have the same indexes as the rows, so this is the SQL
        // finding.
        QAccessibleInterface *item = list->child(1);
        QVERIFY(item && item->actionInterface());
        QVERIFY(item->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(list->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QCOMPARE(rows->cursor().shape(), Qt::PointingHandCursor);

        QVERIFY(!rows->openDialog());
        if (how == u"click") {
            QTest::mouseClick(rows, Qt::LeftButton, {}, rows->accessibleRowRect(1).center());
        } else if (how == u"row press") {
            item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            // The keys, and the press action on the list as a whole, act on the current row. One
            // Down in the freshly focused list makes that row 1. The mouse and the row's own
            // action name their row themselves, and the check further down shows that they make it
            // current.
            rows->setFocus();
            QTest::keyClick(rows, Qt::Key_Down);
            QCOMPARE(rows->current(), 1);
            if (how == u"enter")
                QTest::keyClick(rows, Qt::Key_Return);
            else if (how == u"keypad")
                QTest::keyClick(rows, Qt::Key_Enter, Qt::KeypadModifier);
            else if (how == u"space")
                QTest::keyClick(rows, Qt::Key_Space);
            else
                list->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        // Read without a wait: the dialog is expected to exist as soon as the click, key or action
        // returns.
        Dialog *d = rows->openDialog();
        QVERIFY(d);
        QCOMPARE(rows->current(), 1);
        QVERIFY(showsText(d, u"Injection SQL"_s));
        auto *text = d->findChild<CiFindingText *>(u"ciFindingText"_s);
        QVERIFY(text);
        // One line for the location, then the whole detail, then the fix after an arrow. The title
        // is not part of this text; the dialog shows it apart.
        QCOMPARE(text->toPlainText(), u"api/db.ts:42 · SQLI\n"_s + detail + u"\n→ "_s + fix);
        QVERIFY(text->isReadOnly());
        QVERIFY(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        QVERIFY(text->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        QTest::qWait(250);  // the dialog has faded in
        a11ycheck::expectClean(m_window.get());
        // All six ways lead to the same dialog, so one picture is enough.
        if (how == u"click")
            render(u"finding"_s);
        QVERIFY(answer(section, u"OK"_s));
    }

    // Answers of the wrong shape still give a readable section.
    void oddAnswers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("keyLine");
        // Whether a list of findings is expected at all.
        QTest::addColumn<bool>("findings");
        QTest::newRow("everything of the wrong type")
            << QByteArray(R"({"key":"k","latest":7,"reports":"many","cloud_url":false})")
            << u"Pas encore de clé CI pour cette app."_s << false;
        // The null hint leaves just the ellipsis, and the huge creation time leaves the age blank,
        // hence "créée ." in the expected line. Of the three entries in "findings", only the last
        // is an object.
        QTest::newRow("absurd times, unknown verdict")
            << QByteArray(R"({"key":{"hint":null,"created":1e308,"last_used":-1},
                "latest":{"id":"x","verdict":"PEUT-ÊTRE","created":-5,"counts":"lots","git":[],
                "findings":[3,null,{"severity":{},"line":-4,"attack":{"count":"9","last":1e300}}]},
                "reports":[{"verdict":null},{"id":1e300}]})")
            << u"Clé CI active (…), créée . Aucun rapport reçu pour l’instant."_s << true;
    }
    void oddAnswers()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, keyLine);
        QFETCH(bool, findings);
        Service s;
        s.ci = QJsonDocument::fromJson(json).object();
        // Text that doesn't parse gives an empty object, so a typing error in the data above would
        // otherwise pass for an odd answer.
        QVERIFY(!s.ci.isEmpty());
        CodeSection *section = open(s);
        QVERIFY(section->view());
        QVERIFY(showsText(section, keyLine));
        QCOMPARE(section->findingRows() != nullptr, findings);
        if (CiFindingRows *rows = section->findingRows()) {
            QCOMPARE(rows->count(), 1);  // the one object of the list
            // An "attack" object is enough to mark the row, even with a count of the wrong type
            // and an absurd time.
            QVERIFY(rows->row(0).attacked);
            QCOMPARE(rows->row(0).severity, u"info"_s);
            // Paints at once, so the code that draws a row also meets these values.
            rows->repaint();
        }
        a11ycheck::expectClean(m_window.get());
    }

    // 5,000 findings: one painted list, only the rows in view drawn, each row readable.
    void enormousReport()
    {
        Service s;
        s.ci = withKey({{"latest"_L1, report(9, 5000)}});
        CodeSection *section = open(s);
        CiFindingRows *rows = section->findingRows();
        QVERIFY(rows);
        QCOMPARE(rows->count(), 5000);
        // No widget per finding.
        QVERIFY(section->findChildren<QWidget *>().size() < 100);
        // Lets the pending layout settle, so that the forced paint counts rows at their final
        // place.
        QApplication::processEvents();
        rows->repaint();
        // Without this lower bound, a list that painted nothing would pass the limit below.
        QVERIFY(rows->lastPaintedRows() > 0);
        QVERIFY(rows->lastPaintedRows() < 40);
        // The middle of the range checks that the number of painted rows stays small away from the
        // top as well.
        m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum() / 2);
        QApplication::processEvents();
        m_scroll->widget()->repaint();
        QVERIFY(rows->lastPaintedRows() < 40);

        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(rows);
        QVERIFY(iface);
        QCOMPARE(iface->childCount(), 5000);
        // With the list scrolled to its middle, row 4321 is far out of view, yet it must have an
        // accessible child with its full name.
        QCOMPARE(iface->child(4321)->text(QAccessible::Name), rows->accessibleRowName(4321));
        QVERIFY(rows->accessibleRowName(4321).contains(u"Problème 4321"_s));
        // Keyboard moves through the rows.
        rows->setFocus();
        // Indexes start at 0, so End lands on 4999.
        QTest::keyClick(rows, Qt::Key_End);
        QCOMPARE(rows->current(), 4999);
        render(u"enormous"_s);
    }
};

// Supplies main() with an application object and runs the private slots as tests. The .moc file is
// included after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestCloudCodeSection)
#include "test_cloud_code_section.moc"
