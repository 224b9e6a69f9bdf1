// The cloud project screen, against a scripted cloud service on a
// loopback HTTPS server, with the answers of a small agency's account.
// With DUNMAREL_RENDER_DIR set, the screen is also written there as PNG pictures.

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include <memory>

#include "a11y_check.h"
#include "base/app_events.h"
#include "base/lang.h"
#include "cloud/cloud_session.h"
#include "cloud_fixtures.h"
#include "https_server.h"
#include "net/transport.h"
#include "shield_fakes.h"
#include "ui/cloud/cloud_brand.h"
#include "ui/cloud/cloud_cards.h"
#include "ui/cloud/cloud_open.h"
#include "ui/cloud/cloud_project.h"
#include "ui/incidents/incident_card.h"
#include "ui/kit/kit.h"
#include "ui/navigation.h"

using namespace std::chrono_literals;
using namespace Ost;
using namespace Qt::Literals::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;
using testnet::ReceivedRequest;
using namespace cloudfix;

namespace {

// The cloud service of the account: one project, its activity and its register, and the
// answers given to the project's actions.
struct Service {
    HttpsServer server;
    // The handler reads these three documents afresh for each request, so a test can change one
    // after the screen is open and the next load gets the new content.
    QJsonObject project;
    QJsonObject activity;
    QJsonObject reg;
    // Any status but 200 makes the handler answer the register request with a short error object
    // in place of `reg`.
    int registerStatus = 200;
    int projectStatus = 200;
    // Sent only while projectStatus is not 200; with 200 the project document itself goes out.
    QByteArray projectBody;
    // Status and body for whatever the handler has no branch of its own for. That covers the
    // project's actions, but also GETs on other paths, such as the "/ci" one of the code section,
    // which by default gets 200 with "{}".
    int actionStatus = 200;
    QByteArray actionBody = "{}";
    // Wins over actionStatus and actionBody: the connection is dropped with no answer.
    bool dropActions = false;
    // Counts the GETs on the project's own path. It goes up before the status is looked at, so
    // failed loads count too.
    int projectLoads = 0;

    Service()
    {
        // The handler captures `this`, so a Service must stay where it was built; the helpers and
        // tests pass it by reference.
        server.setHandler([this](Exchange &ex) {
            const ReceivedRequest &r = ex.request();
            const QByteArray path = r.path();
            // Built per request from the current project's id, so a test may swap in another
            // project before opening the screen, as runningScan() does, and the paths follow.
            const QByteArray base = "/api/projects/" + project.value("id"_L1).toString().toUtf8();
            if (r.method == "GET" && path == base) {
                ++projectLoads;
                if (projectStatus != 200)
                    ex.json(projectStatus, projectBody);
                else
                    ex.json(200, QJsonDocument(project).toJson());
            } else if (r.method == "GET" && path == base + "/activity") {
                ex.json(200, QJsonDocument(activity).toJson());
            } else if (r.method == "GET" && path == base + "/incidents") {
                // The three GET branches come before the dropActions check, so a test that drops
                // actions still lets the screen load and reload.
                ex.json(registerStatus, registerStatus == 200 ? QJsonDocument(reg).toJson() : "{\"error\":\"non\"}");
            } else if (dropActions) {
                ex.drop();
            } else {
                ex.json(actionStatus, actionBody);
            }
        });
    }

    // Picks out the requests that change something, in the order of the server's list, by leaving
    // out the GETs. Loads therefore never disturb a test's count of actions.
    QList<ReceivedRequest> actions() const
    {
        QList<ReceivedRequest> out;
        for (const ReceivedRequest &r : server.requests()) {
            if (r.method != "GET")
                out << r;
        }
        return out;
    }
};

// The root window as the program builds it: page stack, navigator, messenger.
struct Root {
    QWidget window;
    // Belongs to `window` through Qt parenting, so Root only keeps a plain pointer and deletes
    // nothing itself.
    QStackedWidget *stack;
    Navigator *navigator;

    Root()
    {
        window.resize(1180, 900);
        auto *col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        stack = new QStackedWidget(&window);
        col->addWidget(stack);
        // A plain page at the bottom of the stack; the screens under test are pushed above it.
        stack->addWidget(new Surface(Role::Background));
        navigator = new Navigator(stack, &window);
        // No pointer is kept, as the window is its parent. Its messages are read back through
        // snack().
        new Messenger(&window, &window);
        // The window has to be shown: isVisible() is true for a child only when its ancestors are
        // shown too, and buttonNamed() and shownIn() both rely on it.
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the root window was not exposed");
    }

    // Text of the snack bar on show, or an empty string when there is none. A bar that is already
    // closing counts as none.
    QString snack() const
    {
        SnackBar *bar = currentSnackBar(&window);
        return bar && !bar->isClosing() ? bar->text() : QString();
    }
};

// The visible button showing `text` under `root`.
QAbstractButton *buttonNamed(QWidget *root, const QString &text)
{
    // Searches the whole tree below `root` and stops at the first match. Hidden buttons are
    // skipped, so a control the screen has built but does not show gives null, like one that does
    // not exist.
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        if (b->isVisible() && b->text() == text)
            return b;
    }
    return nullptr;
}

// The widgets of type T below `root` that are shown, at any depth. A widget scrolled out of the
// window still counts, since Qt calls it visible as long as neither it nor an ancestor is hidden.
template <typename T>
QList<T *> shownIn(QWidget *root)
{
    QList<T *> out;
    for (T *w : root->findChildren<T *>()) {
        if (w->isVisible())
            out << w;
    }
    return out;
}

}  // namespace

// The tests share one root window. Each builds its own Service, fills it with standard(), adjusts
// it, and only then calls open(), so that the first load already sees the adjusted data. Later
// steps change the service again, trigger a load and wait for loadsDone() to rise. cleanup() then
// takes the screen off the navigator for the next test or data row.
class TestCloudProject : public QObject {
    Q_OBJECT

    std::unique_ptr<Root> m_root;

    // Makes a new session at each call, on the server's own base address. The token given here is
    // the one showsTheProject() expects in the Authorization header.
    std::shared_ptr<CloudSession> sessionFor(Service &service)
    {
        return std::make_shared<CloudSession>(service.server.base(), u"ctok-atelier-brise"_s, newNetworkTransport());
    }

    // A screen on the root navigator over `service`, loaded once.
    CloudAppScreen *open(Service &service, CloudProjectTiming timing = {})
    {
        // Unless the test brings its own clock, time stands still at the fixtures' moment, so
        // texts that depend on the date do not change from one day to the next.
        if (!timing.clock)
            timing.clock = [] { return fixtureNow; };
        // The id comes from the service's project, so the paths the screen asks for match those
        // the handler builds.
        auto *screen = new CloudAppScreen(sessionFor(service), service.project.value("id"_L1).toString(), {},
                                          std::move(timing));
        m_root->navigator->push(screen);
        // A failed load counts as done as well, which lets firstLoadFails() use this helper. A
        // timeout only warns, because QVERIFY returns without a value and cannot be used in a
        // function that returns one; the test's own checks then report the failure.
        if (!QTest::qWaitFor([&] { return screen->loadsDone() >= 1; }, 10000))
            qWarning("the screen did not load");
        return screen;
    }

    // Pops until the navigator refuses, then has the popped screens deleted at once, so none of
    // them is left with its timers and requests when the next test starts.
    void closeAll()
    {
        while (m_root->navigator->pop()) {
        }
        QApplication::processEvents();
        // processEvents() alone does not promise to carry out deleteLater() when no event loop is
        // running; asking for DeferredDelete events by type does, and a null receiver means for
        // every object.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The usual starting point: a project whose scan is finished, with its activity and register.
    // Call it before open(), and make a test's own changes after it, since it replaces all three
    // documents.
    void standard(Service &s)
    {
        s.project = load(u"project_boutique.json"_s);
        s.activity = load(u"project_boutique_activity.json"_s);
        s.reg = load(u"project_register.json"_s);
    }

    // Waits until the service saw `count` actions and the screen loaded after the last one.
    static bool actedAndReloaded(Service &s, CloudAppScreen *screen, int count, int loadsBefore)
    {
        // Both conditions are needed: the action may have arrived while the reload is still under
        // way. `loadsBefore` must be read before the click, or a quick reload could already be
        // counted in it and the wait would run out.
        return QTest::qWaitFor([&] { return s.actions().size() >= count && screen->loadsDone() > loadsBefore; },
                               10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The theme is set before Root builds its widgets. Tests compare exact colours, so
        // pictures(), which switches the theme, puts Light back.
        initThemeFixed(Brightness::Light);
        HttpsServer::trust();
        m_root = std::make_unique<Root>();
    }
    // Qt Test calls this after each data row too, not only after each test function, so each row
    // starts without the screens of the row before.
    void cleanup() { closeAll(); }
    void cleanupTestCase() { m_root.reset(); }

    // ---- The screen over the service

    void showsTheProject()
    {
        Service s;
        standard(s);
        CloudAppScreen *screen = open(s);
        QVERIFY(screen->body());
        QVERIFY(!screen->error());
        QVERIFY(!screen->progress()->isVisible());
        QCOMPARE(screen->topBar()->title()->text(), u"boutique-lumen.fr"_s);
        QWidget *body = screen->body();
        auto *verdict = body->findChild<Pill *>(u"verdict"_s);
        QVERIFY(verdict);
        QCOMPARE(verdict->text(), u"À corriger"_s);
        QVERIFY(showsText(body, u"Plus de 80 % du quota gratuit utilisé ce mois-ci."_s));
        QVERIFY(showsText(body, u"À ce rythme, quota atteint le 27 janvier"_s));
        // French digit grouping, with a narrow no-break space between the thousands. 412870 of
        // 500000 is 82.6 %, in line with the warning checked above, though that warning follows
        // the project's quota flags, as quotaWarnings() shows.
        QVERIFY(showsText(body, u"412"_s + nnbsp + u"870 / 500"_s + nnbsp + u"000"_s));
        QVERIFY(showsText(body, u"Erreurs récentes : 2 erreurs dans la dernière heure."_s));
        QCOMPARE(shownIn<CloudChart>(body).size(), 1);
        QCOMPARE(shownIn<CloudTrafficCard>(body).size(), 1);
        QCOMPARE(shownIn<CloudHoursCard>(body).size(), 1);
        QCOMPARE(shownIn<CloudRankCard>(body).size(), 2);
        QCOMPARE(shownIn<CloudIpsCard>(body).size(), 1);
        QCOMPARE(shownIn<CloudIncidentTile>(body).size(), 2);
        QVERIFY(showsText(body, u"🇨🇮 Côte d’Ivoire · 230"_s));
        // A code without a country name: the code itself is shown where "Côte d’Ivoire" stands in
        // the line before.
        QVERIFY(showsText(body, u"🇦🇵 AP · 9"_s));
        QCOMPARE(shownIn<IncidentsCard>(body).size(), 1);
        QVERIFY(showsText(body, u"Votre app passe par Corvel. Elle est protégée."_s));
        QCOMPARE(shownIn<ProjectFindingTile>(body).size(), 3);
        QVERIFY(showsText(body, u"→ Retirez la clé du code du navigateur et régénérez-la."_s));
        QVERIFY(screen->alertsRow()->isChecked());
        QVERIFY(screen->rescanButton()->isEnabled());
        // The bar is there only while a scan runs; runningScan() checks the opposite case.
        QVERIFY(!body->findChild<ProgressBar *>(u"scanProgress"_s));
        // Code scanning and the brand watch are sections of their own now, not placeholders.
        QVERIFY(!showsText(body, u"Cette vue n’est pas encore disponible."_s));
        QVERIFY(screen->codeSection() && body->isAncestorOf(screen->codeSection()));
        QVERIFY(screen->brandSection() && body->isAncestorOf(screen->brandSection()));
        // A finished scan chains the next load after the long interval.
        QCOMPARE(screen->reloadInterval(), std::optional<std::chrono::milliseconds>(30000ms));
        // The token must be on the very first request, not only on later ones.
        QCOMPARE(s.server.requests().first().header("Authorization"), QByteArray("Bearer ctok-atelier-brise"));
    }

    // What each mode shows, and choosing the other one.
    void modeSwitch_data()
    {
        // `mode` is what the service holds, `selected` the index of its segment (0 observe, 1
        // block), and `sent` the body expected when the other segment is chosen.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<QString>("sent");
        QTest::newRow("observe, then block")
            << "monitor" << 0 << u"Observer : on note tout, on ne bloque rien. Idéal la première semaine."_s
            << "{\"mode\":\"enforce\"}";
        QTest::newRow("block, then observe")
            << "enforce" << 1 << u"Bloquer : les attaques sont arrêtées avant d’atteindre votre base."_s
            << "{\"mode\":\"monitor\"}";
    }
    void modeSwitch()
    {
        QFETCH(QString, mode);
        QFETCH(int, selected);
        QFETCH(QString, explanation);
        QFETCH(QString, sent);
        Service s;
        standard(s);
        // Overrides the fixture's mode before the screen opens, so the switch is right from the
        // first load.
        s.project.insert("mode"_L1, mode);
        CloudAppScreen *screen = open(s);
        QCOMPARE(screen->modeSwitch()->current(), selected);
        auto *text = screen->body()->findChild<Text *>(u"modeText"_s);
        QVERIFY(text);
        QCOMPARE(text->text(), explanation);
        // Choosing the segment already selected sends nothing.
        screen->modeSwitch()->segment(selected)->click();
        // Gives an unwanted request time to arrive; without the pause the list would be empty
        // whether or not one had been sent.
        QTest::qWait(50);
        QVERIFY(s.actions().isEmpty());

        const int loads = screen->loadsDone();
        // The scripted service does not apply the PUT it receives, so the test changes the mode
        // itself. It does so before the click; otherwise the reload would bring back the old mode
        // and the switch would return to it.
        s.project.insert("mode"_L1, mode == u"monitor" ? u"enforce"_s : u"monitor"_s);
        screen->modeSwitch()->segment(1 - selected)->click();
        QVERIFY(actedAndReloaded(s, screen, 1, loads));
        const ReceivedRequest r = s.actions().first();
        QCOMPARE(r.method, QByteArray("PUT"));
        QCOMPARE(r.path(), QByteArray("/api/projects/boutique-lumen/mode"));
        // Compares parsed objects, so spacing and key order in the body do not matter.
        QCOMPARE(QJsonDocument::fromJson(r.body).object(), obj(sent.toUtf8().constData()));
        QTRY_COMPARE(screen->modeSwitch()->current(), 1 - selected);
    }

    // Each control sends its call, then the screen reloads.
    void actions_data()
    {
        // `changes` is laid over the standard project before the screen opens, to bring it into
        // the state the row needs. `control` is the button's text, except for the alerts row,
        // which actions() reaches through its own accessor.
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QJsonObject>("body");  // {} : no body
        QTest::newRow("new scan") << QJsonObject() << u"Relancer"_s << QByteArray("POST")
                                  << QByteArray("/api/projects/boutique-lumen/scan") << QJsonObject();
        QTest::newRow("check the domain") << QJsonObject() << u"Vérifier"_s << QByteArray("POST")
                                          << QByteArray("/api/projects/boutique-lumen/domain/check") << QJsonObject();
        QTest::newRow("check the address") << obj("{\"origin_ok\":false}") << u"Vérifier l’adresse"_s
                                           << QByteArray("POST") << QByteArray("/api/projects/boutique-lumen/origin/check")
                                           << QJsonObject();
        // Going back to Supabase uses the same call as setting an address, with an empty upstream.
        QTest::newRow("back to supabase") << QJsonObject() << u"Revenir à Supabase"_s << QByteArray("PUT")
                                          << QByteArray("/api/projects/boutique-lumen/origin")
                                          << obj("{\"upstream\":\"\"}");
        // The standard project has alerts on, so one click sends false; the next row starts with
        // them off and expects true.
        QTest::newRow("e-mail alerts off") << QJsonObject() << u"Alertes par e-mail"_s << QByteArray("PUT")
                                           << QByteArray("/api/projects/boutique-lumen/alerts") << obj("{\"on\":false}");
        QTest::newRow("e-mail alerts on") << obj("{\"alerts\":false}") << u"Alertes par e-mail"_s << QByteArray("PUT")
                                          << QByteArray("/api/projects/boutique-lumen/alerts") << obj("{\"on\":true}");
    }
    void actions()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(QString, control);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QJsonObject, body);
        Service s;
        standard(s);
        s.project = with(s.project, changes);
        CloudAppScreen *screen = open(s);
        const int loads = screen->loadsDone();
        const int projectLoads = s.projectLoads;
        // The alerts switch is fetched from its row, the other controls by the text on the button.
        QAbstractButton *b = control == u"Alertes par e-mail" ? screen->alertsRow()->toggle()
                                                              : buttonNamed(screen->body(), control);
        QVERIFY2(b, qPrintable(control));
        b->click();
        QVERIFY(actedAndReloaded(s, screen, 1, loads));
        // One click must send one call; actedAndReloaded() would also be content with more.
        QCOMPARE(s.actions().size(), 1);
        const ReceivedRequest r = s.actions().first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path(), path);
        QCOMPARE(QJsonDocument::fromJson(r.body).object(), body);
        // Needed beside the comparison above: an empty body and "{}" both parse to an empty
        // object, so only this line tells "no body" from "an empty object was sent".
        QCOMPARE(r.body.isEmpty(), body.isEmpty());
        // Exactly one reload follows the action. The regular reload interval is far too long to
        // add another in the meantime.
        QCOMPARE(s.projectLoads, projectLoads + 1);
        // A successful action stays silent; only failures show a message, see actionFailures().
        QVERIFY(m_root->snack().isEmpty());
    }

    void dialogs_data()
    {
        // `initial` is what the field holds when the dialog opens and `typed` what the test puts
        // there. A null `typed` cancels, while an empty but non-null one is saved as an empty
        // value, so QString() and u""_s are not interchangeable here.
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("typed");  // null: cancelled
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("new API address, trimmed")
            << obj("{\"domain\":\"\"}") << u"Changer l’adresse"_s << u"Adresse de votre API"_s
            << u"https://api.boutique-lumen.fr"_s << u"  https://api2.boutique-lumen.fr \t"_s
            << QByteArray("/api/projects/boutique-lumen/origin") << obj("{\"upstream\":\"https://api2.boutique-lumen.fr\"}");
        // The same button as in the row before, but with a domain set the dialog asks for the
        // site's direct address, under another title.
        QTest::newRow("site address behind a domain")
            << QJsonObject() << u"Changer l’adresse"_s << u"Adresse directe de votre site"_s
            << u"https://api.boutique-lumen.fr"_s << u"https://boutique-lumen.netlify.app"_s
            << QByteArray("/api/projects/boutique-lumen/origin")
            << obj("{\"upstream\":\"https://boutique-lumen.netlify.app\"}");
        // Three spaces trim to nothing, and the empty address is still sent rather than treated as
        // a cancel.
        QTest::newRow("supabase starts empty, empty address sent")
            << obj("{\"origin\":\"supabase\",\"domain\":\"\"}") << u"Utiliser mon API"_s << u"Adresse de votre API"_s
            << QString() << u"   "_s << QByteArray("/api/projects/boutique-lumen/origin") << obj("{\"upstream\":\"\"}");
        QTest::newRow("removing the domain")
            << QJsonObject() << u"Changer le domaine"_s << u"Votre domaine"_s << u"boutique-lumen.fr"_s << u""_s
            << QByteArray("/api/projects/boutique-lumen/domain") << obj("{\"domain\":\"\"}");
        QTest::newRow("a first domain")
            << obj("{\"domain\":\"\"}") << u"Protéger tout mon site"_s << u"Votre domaine"_s << QString()
            << u"boutique-lumen.ci"_s << QByteArray("/api/projects/boutique-lumen/domain")
            << obj("{\"domain\":\"boutique-lumen.ci\"}");
        // The path and body columns stay empty, as the test returns before it would read them.
        QTest::newRow("cancelled") << QJsonObject() << u"Changer le domaine"_s << u"Votre domaine"_s
                                   << u"boutique-lumen.fr"_s << QString() << QByteArray() << QJsonObject();
    }
    void dialogs()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(QString, control);
        QFETCH(QString, title);
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        QFETCH(QByteArray, path);
        QFETCH(QJsonObject, body);
        Service s;
        standard(s);
        s.project = with(s.project, changes);
        CloudAppScreen *screen = open(s);
        // Looked up inside the origin card, which holds the domain buttons as well as the address
        // ones.
        QAbstractButton *b = buttonNamed(screen->originCard(), control);
        QVERIFY2(b, qPrintable(control));
        b->click();
        // From here on this local list hides the open() helper, which has already been called
        // above.
        QList<Overlay *> open = Overlay::openIn(&m_root->window);
        QCOMPARE(open.size(), 1);
        auto *dialog = qobject_cast<Dialog *>(open.first());
        QVERIFY(dialog);
        QVERIFY(showsText(dialog, title));
        auto *field = dialog->findChild<TextField *>();
        QVERIFY(field);
        QCOMPARE(field->text(), initial);
        // Focus arrives through the event loop, hence the retry. The user must be able to type at
        // once without clicking the field.
        QTRY_VERIFY(field->edit()->hasFocus());
        const int loads = screen->loadsDone();
        if (typed.isNull()) {
            buttonNamed(dialog, u"Annuler"_s)->click();
            QTRY_VERIFY(Overlay::openIn(&m_root->window).isEmpty());
            // Time for a stray request to show up after the dialog has closed; checking at once
            // would prove nothing.
            QTest::qWait(100);
            QVERIFY(s.actions().isEmpty());
            return;
        }
        // Replaces the whole content, so the initial value does not mix with the typed one.
        field->setText(typed);
        buttonNamed(dialog, u"Enregistrer"_s)->click();
        QVERIFY(actedAndReloaded(s, screen, 1, loads));
        const ReceivedRequest r = s.actions().first();
        QCOMPARE(r.method, QByteArray("PUT"));
        QCOMPARE(r.path(), path);
        QCOMPARE(QJsonDocument::fromJson(r.body).object(), body);
    }

    // Enter in the field saves as "Enregistrer" does.
    void dialogEnterSaves()
    {
        Service s;
        standard(s);
        CloudAppScreen *screen = open(s);
        // Opens the domain dialog directly, without its button, and returns it.
        Dialog *dialog = screen->askDomain();
        QVERIFY(dialog);
        auto *field = dialog->findChild<TextField *>();
        QTRY_VERIFY(field->edit()->hasFocus());
        // Selects the current domain so that the typing replaces it instead of being added to it.
        field->edit()->selectAll();
        // The spaces around the domain must be gone from the body checked below, as they are when
        // saving with the button.
        QTest::keyClicks(field->edit(), u" shop.boutique-lumen.fr "_s);
        const int loads = screen->loadsDone();
        QTest::keyClick(field->edit(), Qt::Key_Return);
        QVERIFY(actedAndReloaded(s, screen, 1, loads));
        // Enter must save once only, not once through the field and again through the button.
        QCOMPARE(s.actions().size(), 1);
        QCOMPARE(s.actions().first().path(), QByteArray("/api/projects/boutique-lumen/domain"));
        QCOMPARE(QJsonDocument::fromJson(s.actions().first().body).object(), obj("{\"domain\":\"shop.boutique-lumen.fr\"}"));
    }

    // Pulling the list reloads it; the bar at the top runs until the load ended.
    void pullToRefresh()
    {
        Service s;
        standard(s);
        CloudAppScreen *screen = open(s);
        // The fixture is in block mode (1), so finding 0 at the end proves that the reload brought
        // new data.
        QCOMPARE(screen->modeSwitch()->current(), 1);
        s.project.insert("mode"_L1, u"monitor"_s);
        const int loads = s.projectLoads;
        screen->scrollArea()->refresh();
        // Checked with no wait: the refreshing state has to begin within the call itself.
        QVERIFY(screen->scrollArea()->refreshing());
        QTRY_VERIFY(!screen->scrollArea()->refreshing());
        // One pull gives one request for the project, no more.
        QCOMPARE(s.projectLoads, loads + 1);
        QCOMPARE(screen->modeSwitch()->current(), 0);
        QVERIFY(s.actions().isEmpty());
    }

    // A refused action shows the service's sentence and still reloads.
    void actionFailures_data()
    {
        // `drop` closes the connection without an answer, so the status and body of such a row go
        // unused.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("snack");
        QTest::newRow("refused with a sentence")
            << 409 << QByteArray("{\"error\":\"Un scan tourne déjà pour cette app.\"}") << false
            << u"Un scan tourne déjà pour cette app."_s;
        // With no sentence in the answer, the message falls back to the status number.
        QTest::newRow("refused without one") << 500 << QByteArray("{}") << false << u"Erreur 500"_s;
        QTest::newRow("no answer") << 200 << QByteArray() << true << u"Action impossible."_s;
    }
    void actionFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(bool, drop);
        QFETCH(QString, snack);
        Service s;
        standard(s);
        s.actionStatus = status;
        s.actionBody = answer;
        s.dropActions = drop;
        CloudAppScreen *screen = open(s);
        const int loads = screen->loadsDone();
        screen->rescanButton()->click();
        // The reload must come after a refusal too, since the service's state may differ from what
        // the screen shows.
        QVERIFY(actedAndReloaded(s, screen, 1, loads));
        QTRY_COMPARE(m_root->snack(), snack);
        QVERIFY(screen->body());
    }

    // The code section lives across the screen's rebuilds: an action rebuilds the body, and the
    // section moves into it without asking the service again.
    void codeSectionKeepsItsState()
    {
        Service s;
        standard(s);
        CloudAppScreen *screen = open(s);
        // A QPointer turns null when its object is deleted, so the later check that it is still
        // set proves the section survived the rebuild.
        QPointer<CodeSection> code = screen->codeSection();
        QVERIFY(code);
        QVERIFY(screen->body()->isAncestorOf(code));
        QVERIFY(QTest::qWaitFor([&] { return code->loadsDone() >= 1; }, 10000));
        // Adds up comparisons that give 0 or 1. The section's request ends in "/ci" and is a GET,
        // so actions() would not show it.
        auto ciGets = [&] {
            int n = 0;
            for (const ReceivedRequest &r : s.server.requests())
                n += r.method == "GET" && r.path().endsWith("/ci");
            return n;
        };
        QCOMPARE(ciGets(), 1);
        QWidget *bodyBefore = screen->body();
        const int loads = screen->loadsDone();
        screen->rescanButton()->click();
        QVERIFY(actedAndReloaded(s, screen, 1, loads));
        // Waits for a body other than the first one; without it the checks below could pass on the
        // old body and prove nothing about the move.
        QVERIFY(QTest::qWaitFor([&] { return screen->body() && screen->body() != bodyBefore; }, 10000));
        QVERIFY(code);
        QCOMPARE(screen->codeSection(), code.data());
        QVERIFY(screen->body()->isAncestorOf(code));
        QVERIFY(code->isVisible());
        // Still 1 on both counters: neither the section nor the service saw a second load.
        QCOMPARE(code->loadsDone(), 1);
        QCOMPARE(ciGets(), 1);
    }

    // A failed load keeps what was shown under the error line and ends the reload chain.
    void loadFailures_data()
    {
        // Only the first row is an HTTP error. The others answer 200 with content that is not a
        // valid project, and the screen must treat that as a failed load, with its general
        // connection message.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("the service's sentence")
            << 503 << QByteArray("{\"error\":\"Corvel est en maintenance, revenez dans quelques minutes.\"}")
            << u"Corvel est en maintenance, revenez dans quelques minutes."_s;
        QTest::newRow("an answer that is not a project") << 200 << QByteArray("[1,2]")
                                                         << u"Injoignable. Vérifiez votre connexion."_s;
        QTest::newRow("a mode of the wrong type") << 200 << QByteArray("{\"id\":\"boutique-lumen\",\"mode\":3}")
                                                  << u"Injoignable. Vérifiez votre connexion."_s;
        QTest::newRow("an address of the wrong type")
            << 200 << QByteArray("{\"id\":\"boutique-lumen\",\"app_url\":[\"https://boutique-lumen.fr\"]}")
            << u"Injoignable. Vérifiez votre connexion."_s;
    }
    void loadFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        Service s;
        standard(s);
        CloudAppScreen *screen = open(s);
        QPointer<QWidget> before = screen->body();
        QVERIFY(before);
        // Replaces the whole script after a good first load. projectLoads no longer counts from
        // here on, so the test watches loadsDone(). Everything but the project's own path gets the
        // activity document, which leaves the project as the request that fails.
        s.server.setHandler([&s, status, answer](Exchange &ex) {
            if (ex.request().path() == "/api/projects/boutique-lumen") {
                ex.json(status, answer);
                return;
            }
            ex.json(200, QJsonDocument(s.activity).toJson());
        });
        const int loads = screen->loadsDone();
        requestRefresh();  // the application-wide refresh runs a load
        QTRY_VERIFY(screen->loadsDone() > loads);
        // value_or() turns a missing error into an empty string, so the comparison fails with a
        // readable message instead of reading an empty optional.
        QCOMPARE(screen->error().value_or(QString()), error);
        QVERIFY(screen->errorText()->isVisible());
        QCOMPARE(screen->errorText()->text(), error);
        QCOMPARE(screen->errorText()->style().color.resolve().rgba(), QRgb(Signal::amber));
        QCOMPARE(screen->body(), before.data());  // the last good data stays
        // No interval means no next load is planned; after a failure, a load has to be asked for,
        // as firstLoadFails() shows.
        QVERIFY(!screen->reloadInterval());
    }

    void firstLoadFails()
    {
        Service s;
        standard(s);
        // Set before open(), so no load has succeeded yet and there is no earlier data to keep.
        s.projectStatus = 401;
        s.projectBody = "{\"error\":\"Clé inconnue.\"}";
        CloudAppScreen *screen = open(s);
        QCOMPARE(screen->error().value_or(QString()), u"Clé inconnue."_s);
        // Without any good data there is no body at all, unlike in loadFailures(), where the last
        // one stays.
        QVERIFY(!screen->body());
        QVERIFY(!screen->progress()->isVisible());
        QVERIFY(!screen->reloadInterval());
        // The next load comes from outside: here the refresh signal.
        s.projectStatus = 200;
        requestRefresh();
        QTRY_VERIFY(screen->body());
        QVERIFY(!screen->error());
        QVERIFY(!screen->errorText()->isVisible());
    }

    void registerAnswers_data()
    {
        // The register's status for the first and the second load. -1 is not a status but a mark
        // for a register that answers 200 and says it is disabled.
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("cardAfter");
        QTest::newRow("no register routes") << 404 << 404 << false;
        QTest::newRow("405 hides it too") << 405 << 405 << false;
        // Unlike 404 and 405, which hide the card, a 500 leaves the last good register in place.
        QTest::newRow("a failing register keeps the last one") << 200 << 500 << true;
        QTest::newRow("disabled register") << -1 << -1 << false;
    }
    void registerAnswers()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(bool, cardAfter);
        Service s;
        standard(s);
        if (first == -1) {
            s.reg.insert("enabled"_L1, false);
            first = second = 200;
        }
        s.registerStatus = first;
        CloudAppScreen *screen = open(s);
        // Holds for the disabled register as well: `first` is 200 by now, so the screen has the
        // register but, as checked below, shows no card for it.
        QCOMPARE(screen->incidentRegister().has_value(), first == 200);
        s.registerStatus = second;
        const int loads = screen->loadsDone();
        requestRefresh();
        QTRY_VERIFY(screen->loadsDone() > loads);
        QCOMPARE(shownIn<IncidentsCard>(screen->body()).size(), cardAfter ? 1 : 0);
        if (cardAfter)
            QCOMPARE(shownIn<IncidentsCard>(screen->body()).first()->countText()->text(), u"1 ouvert"_s);
    }

    // While a scan runs, "Relancer" waits and loads come quickly until the scan is done.
    void runningScan()
    {
        Service s;
        standard(s);
        // Another project with another id. It must be in place before open(), which takes the id
        // from it.
        s.project = load(u"project_cabinet.json"_s);
        s.activity = load(u"project_cabinet_activity.json"_s);
        s.registerStatus = 404;
        CloudProjectTiming timing;
        // Far longer than the test runs, so once the scan is done no further load can come from
        // the chain. The 80 ms for a running scan keeps the test short.
        timing.reload = 60000ms;
        timing.scanning = 80ms;
        CloudAppScreen *screen = open(s, timing);
        QVERIFY(!screen->rescanButton()->isEnabled());
        QVERIFY(screen->body()->findChild<ProgressBar *>(u"scanProgress"_s));
        QCOMPARE(screen->reloadInterval(), std::optional<std::chrono::milliseconds>(80ms));
        QCOMPARE(screen->body()->findChild<Pill *>(u"verdict"_s)->text(), u"Scan en cours…"_s);
        // The quick chain runs on its own.
        QVERIFY(QTest::qWaitFor([&] { return s.projectLoads >= 4; }, 5000));
        // Changed under the running chain; the next quick load picks it up without any action on
        // the screen.
        s.project.insert("scan"_L1, obj("{\"state\":\"done\",\"verdict\":\"rien de grave trouvé\"}"));
        // The button is asked for again at each try and checked for null, because a load can
        // rebuild the body it sits in.
        QTRY_VERIFY(screen->rescanButton() && screen->rescanButton()->isEnabled());
        QCOMPARE(screen->reloadInterval(), std::optional<std::chrono::milliseconds>(60000ms));
        const int settled = s.projectLoads;
        // At the quick pace, 300 ms would hold about three more loads (300 / 80 = 3.75), so an
        // unchanged count shows that the chain has slowed down.
        QTest::qWait(300);
        QCOMPARE(s.projectLoads, settled);
        QCOMPARE(screen->body()->findChild<Pill *>(u"verdict"_s)->text(), u"Rien de grave"_s);
        // This project has no activity yet, so the cards show their texts for the empty case.
        QVERIFY(showsText(screen->body(), u"En attente de la première visite de votre app à travers Corvel…"_s));
        QVERIFY(showsText(screen->body(), u"Rien à signaler pour l’instant. Dès qu’une attaque touche votre app, elle "
                                          u"apparaît ici."_s));
        QVERIFY(showsText(screen->body(), u"Pas de trafic dans la dernière heure."_s));
    }

    void scanError()
    {
        Service s;
        standard(s);
        s.project.insert("scan"_L1, obj("{\"state\":\"error\",\"error\":\"Le site ne répond pas sur le port 443.\"}"));
        CloudAppScreen *screen = open(s);
        auto *t = screen->body()->findChild<Text *>(u"scanError"_s);
        QVERIFY(t);
        QCOMPARE(t->text(), u"Le site ne répond pas sur le port 443."_s);
        QCOMPARE(t->style().color.resolve().rgba(), QRgb(Signal::amber));
        // A failed scan can be started again; only a running one holds the button back.
        QVERIFY(screen->rescanButton()->isEnabled());
    }

    void activityEdges_data()
    {
        // `changes` is laid over the activity, not the project; the other columns are the number
        // of cards of each kind expected on screen.
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<int>("hoursCards");
        QTest::addColumn<int>("rankCards");
        QTest::addColumn<int>("ipsCards");
        QTest::addColumn<int>("traffic");
        QJsonArray h23;
        // Gives 0 to 22, which is 23 values, one short of a full day. The hours card must then
        // stay away while the others are unaffected.
        for (int i = 0; i < 23; ++i)
            h23.append(i);
        QTest::newRow("23 hour values show no hours card") << QJsonObject{{"hours", h23}} << 0 << 2 << 1 << 1;
        // Empty lists remove their cards altogether instead of leaving empty ones; the hours, left
        // as they are, keep theirs.
        QTest::newRow("nothing ranked")
            << obj("{\"families\":[],\"top_paths\":[],\"top_ips\":[],\"traffic\":[]}") << 1 << 0 << 0 << 0;
    }
    void activityEdges()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(int, hoursCards);
        QFETCH(int, rankCards);
        QFETCH(int, ipsCards);
        QFETCH(int, traffic);
        Service s;
        standard(s);
        s.activity = with(s.activity, changes);
        CloudAppScreen *screen = open(s);
        QCOMPARE(shownIn<CloudHoursCard>(screen->body()).size(), hoursCards);
        QCOMPARE(shownIn<CloudRankCard>(screen->body()).size(), rankCards);
        QCOMPARE(shownIn<CloudIpsCard>(screen->body()).size(), ipsCards);
        QCOMPARE(shownIn<CloudTrafficCard>(screen->body()).size(), traffic);
        // The chart stays in both cases, as neither row touches its data.
        QCOMPARE(shownIn<CloudChart>(screen->body()).size(), 1);
    }

    void quotaWarnings_data()
    {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QString>("text");  // "" : no warning
        QTest::addColumn<QRgb>("color");
        // Both flags are set, and the stronger message must win.
        QTest::newRow("over") << obj("{\"over_quota\":true,\"near_quota\":true}")
                              << u"Quota gratuit atteint : votre app marche toujours, mais sans protection jusqu’au 1er "
                                 u"du mois prochain."_s
                              << QRgb(Signal::red);
        QTest::newRow("near") << obj("{\"near_quota\":true}") << u"Plus de 80 % du quota gratuit utilisé ce mois-ci."_s
                              << QRgb(Signal::amber);
        // The colour is never compared in this row, because the test returns as soon as there is
        // rightly no card.
        QTest::newRow("fine") << obj("{\"near_quota\":false}") << QString() << QRgb(0);
    }
    void quotaWarnings()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(QString, text);
        QFETCH(QRgb, color);
        Service s;
        standard(s);
        s.project = with(s.project, changes);
        CloudAppScreen *screen = open(s);
        auto *card = screen->body()->findChild<Card *>(u"quotaWarning"_s);
        // Checks both directions at once: no card where no text is expected, and a card where one
        // is.
        QCOMPARE(card != nullptr, !text.isEmpty());
        if (!card)
            return;
        auto *t = card->findChild<Text *>();
        QCOMPARE(t->text(), text);
        QCOMPARE(t->style().color.resolve().rgba(), color);
        QCOMPARE(t->style().weight, 700);
    }

    // The account's screen lends its session: the project screen goes over the current page
    // and loads through it.
    void entryPointPushes()
    {
        Service s;
        standard(s);
        ShieldStore store(std::make_shared<shieldfakes::MemoryStore>());
        // Carries the same server address and token as the session made below.
        const Shield pairing(s.server.base() + u"#dev-7"_s, s.server.base(), u"Atelier Brise"_s, u"inst-1"_s,
                             u"dev-7"_s, u"ctok-atelier-brise"_s, u"cloud"_s);
        auto session = sessionFor(s);
        // Compared with the depth before the call, so the test does not depend on how many pages
        // are already there.
        const int depth = m_root->navigator->depth();
        openCloudProject(&m_root->window, session, pairing, store, u"boutique-lumen"_s);
        QCOMPARE(m_root->navigator->depth(), depth + 1);
        auto *screen = qobject_cast<CloudAppScreen *>(m_root->navigator->top());
        QVERIFY(screen);
        // This test does not go through open(), so it has to wait for the first load itself.
        QTRY_VERIFY(screen->body());
        QCOMPARE(screen->projectId(), u"boutique-lumen"_s);
        QCOMPARE(screen->topBar()->title()->text(), u"boutique-lumen.fr"_s);
        // Going back leaves the borrowed session working.
        QVERIFY(m_root->navigator->pop());
        // Deletes the popped screen now, so the request below runs after the screen has given up
        // the session.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(testnet::await(session->project(u"boutique-lumen"_s)).id(), u"boutique-lumen"_s);
    }

    // The brand watch keeps its own state when the screen draws a new body.
    void brandSectionStaysAcrossBodies()
    {
        Service s;
        standard(s);
        CloudAppScreen *screen = open(s);
        QPointer<BrandSection> brand = screen->brandSection();
        QVERIFY(brand);
        QCOMPARE(brand->objectName(), u"brandSection"_s);
        QTRY_VERIFY(brand->loadsDone() >= 1);
        QVERIFY(screen->body()->isAncestorOf(brand));
        // A state that a newly built section would not have; finding it again at the end shows
        // that the same section was kept.
        brand->setExpanded(true);
        QPointer<QWidget> before = screen->body();
        // Runs an action without a control: act() hands the function its session and project id,
        // and the reload that follows brings the new body.
        testnet::await(screen->act([](CloudSession &session, const QString &id) { return session.setAlerts(id, false); }));
        // The pointer turns null once the old body is deleted. Qt deletes children with their
        // parent, so the section must have moved out before this moment to survive.
        QTRY_VERIFY(!before);
        QCOMPARE(screen->brandSection(), brand.data());
        QVERIFY(screen->body()->isAncestorOf(brand));
        QVERIFY(brand->isVisible());
        QVERIFY(brand->expanded());
    }

    // ---- What assistive technology and the eye get

    void accessible_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("observe") << "monitor";
        QTest::newRow("block") << "enforce";
    }
    void accessible()
    {
        QFETCH(QString, mode);
        Service s;
        standard(s);
        s.project.insert("mode"_L1, mode);
        CloudAppScreen *screen = open(s);
        // Lets the page settle before the accessibility check walks through it.
        QTest::qWait(100);
        a11ycheck::expectClean(screen);
    }

    void pictures_data()
    {
        // Both modes in both themes, one of them in a narrow window of 420 pixels. The row names
        // become part of the picture names, so they must be usable in a file name.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        QTest::newRow("observe-light") << "monitor" << false << 1180;
        QTest::newRow("block-light") << "enforce" << false << 1180;
        QTest::newRow("observe-dark") << "monitor" << true << 1180;
        QTest::newRow("block-dark-narrow") << "enforce" << true << 420;
    }
    void pictures()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dark);
        QFETCH(int, width);
        // Switched before the screen is built, so that it is drawn in the row's theme from the
        // start.
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        Service s;
        standard(s);
        s.project.insert("mode"_L1, mode);
        CloudAppScreen *screen = open(s);
        m_root->window.resize(width, 900);
        QTest::qWait(200);
        // The whole page, not only what the window shows.
        QWidget *page = screen->body()->parentWidget();
        // heightForWidth() is not positive for a widget whose height does not depend on its width;
        // the size hint is used then. Either way the page grows to its full height, so the grab
        // also takes in what would need scrolling.
        page->resize(page->width(), page->heightForWidth(page->width()) > 0 ? page->heightForWidth(page->width())
                                                                               : page->sizeHint().height());
        // Lets the layout follow the new size before the grab.
        QApplication::processEvents();
        const QImage shot = page->grab().toImage();
        QVERIFY(!shot.isNull());
        // A point near the corner, where only the background shows. It catches a page left
        // unpainted or drawn in the wrong theme.
        QCOMPARE(shot.pixelColor(2, 2).rgb(), color(Role::Background).rgb());
        render(page, u"project-"_s + QString::fromLatin1(QTest::currentDataTag()));
        render(screen, u"screen-"_s + QString::fromLatin1(QTest::currentDataTag()));
        // The window and the theme are shared with the other rows and tests, so both go back to
        // their usual state.
        m_root->window.resize(1180, 900);
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included at the end; without it the program would not link.
QTEST_MAIN(TestCloudProject)
#include "test_cloud_project.moc"
