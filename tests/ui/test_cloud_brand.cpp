// The brand-watch section against a scripted cloud service on a loopback HTTPS server.
// With DUNMAREL_RENDER_DIR set, the section is also written there as PNG pictures.

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>

#include "a11y_check.h"
#include "base/lang.h"
#include "cloud/cloud_session.h"
#include "cloud_fixtures.h"
#include "https_server.h"
#include "net/transport.h"
#include "ui/cloud/cloud_brand.h"
#include "ui/kit/kit.h"

using namespace std::chrono_literals;
using namespace Ost;
using namespace Qt::Literals::StringLiterals;
using testnet::Exchange;
using testnet::HttpsServer;
using testnet::ReceivedRequest;
using namespace cloudfix;

namespace {

// `Service` serves the watch itself at this path; `actions()` counts a request to any other path
// as an action. The data tables build expected paths from it, such as `base + "/11"` for finding
// 11.
const QByteArray base = "/api/projects/boutique-lumen/brand";

// The brand watch of one project and the answers to its actions.
struct Service {
    HttpsServer server;
    // Body of the next successful GET of `base`. The handler reads this at request time, so a test
    // scripts a change between two loads by assigning it.
    QJsonObject brand;
    int brandStatus = 200;
    // Sent in place of `brand` when `brandStatus` is not 200. A test may put something other than
    // JSON here.
    QByteArray brandError = "{\"error\":\"Surveillance indisponible.\"}";
    // Status for every request but the watch. With a value other than 200 an evidence request gets
    // `actionBody` too, so these two fields script a refusal for decisions and evidence alike.
    int actionStatus = 200;
    QByteArray actionBody = "{}";
    // Tested before the evidence and decision branches, so it wins over `actionStatus`. Loads of
    // the watch still get their answer.
    bool dropActions = false;
    QByteArray evidence = R"({"to":"abuse@registrar.example","subject":"Faux domaine b0utique-lumen.fr",
        "text":"Bonjour,\nce domaine imite boutique-lumen.fr."})";

    // The handler captures `this`: a `Service` has to stay at its address while its server can
    // take requests. Tests keep it as a local and hand it to `open()` by reference.
    Service()
    {
        server.setHandler([this](Exchange &ex) {
            const ReceivedRequest &r = ex.request();
            if (r.method == "GET" && r.path() == base) {
                if (brandStatus == 200)
                    ex.json(200, QJsonDocument(brand).toJson());
                else
                    ex.json(brandStatus, brandError);
            } else if (dropActions) {
                ex.drop();
            } else if (r.method == "GET" && r.path().endsWith("/evidence")) {
                // The success body comes from `evidence` and the failure body from `actionBody`,
                // so a test can script a failure without touching the letter.
                ex.json(actionStatus, actionStatus == 200 ? evidence : actionBody);
            } else {
                ex.json(actionStatus, actionBody);
            }
        });
    }

    // The recorded requests minus the loads of the watch, in the order the server lists them.
    // Evidence GETs are included, so "action" here means whatever a button sends. Polls and
    // reloads never disturb the count.
    QList<ReceivedRequest> actions() const
    {
        QList<ReceivedRequest> out;
        for (const ReceivedRequest &r : server.requests()) {
            if (r.path() != base)
                out << r;
        }
        return out;
    }
};

// `more` is parsed first and `id`, `risk` and `state` are written over it, so the arguments win
// over the same keys in `more`.
QJsonObject hitJson(qint64 id, const char *risk, const char *state, const char *more = "{}")
{
    QJsonObject o = obj(more);
    o.insert("id"_L1, id);
    o.insert("risk"_L1, QString::fromLatin1(risk));
    o.insert("state"_L1, QString::fromLatin1(state));
    // Without a domain of its own a finding gets one made from its id: 11 gives
    // "b0utique-lumen11.fr". The names stay distinct, which lets `cardButton()` pick a card by
    // name.
    if (!o.contains("domain"_L1))
        o.insert("domain"_L1, u"b0utique-lumen%1.fr"_s.arg(id));
    return o;
}

// A finished search, with times set against `fixtureNow`, which is 1766400000. `finished` is 3600
// s earlier and reads "il y a 1 h"; `next_manual` is 10000 s earlier, so a manual search is
// allowed unless `more` moves it.
QJsonObject watch(const QJsonArray &hits, const char *more = "{}")
{
    QJsonObject o = with(obj(R"({"target":"boutique-lumen.fr","next_manual":1766390000,
        "run":{"running":false,"finished":1766396400,"checked":412},
        "counts":{"high":1,"medium":1,"low":1,"dismissed":1}})"),
                         obj(more));
    // Inserted last, so the `hits` argument replaces any list given in `more`. `counts` is fixed
    // text and does not follow the number of hits.
    o.insert("hits"_L1, hits);
    return o;
}

// Four findings of every kind: a copy, a watched mailbox, a harmless one and a leaked key.
QJsonArray standardHits()
{
    // Ages against `fixtureNow`: `first_seen` is 10000 s back and reads "il y a 2 h", `changed_at`
    // is 1200 s back and reads "il y a 20 min". Finding 13 is the dismissed one, so the folded
    // section shows three cards, not four.
    return {hitJson(11, "high", "new", R"({"source":"ct","similarity":82,"ips":"185.1.2.3","registrar":"Namecheap",
                "created_on":"2025-12-18","first_seen":1766390000,"change":"ip,mx","changed_at":1766398800,"mx":"mx.b0"})"),
            hitJson(12, "medium", "watch", R"({"mx":"mx.boutique-lumen.shop","domain":"boutique-lumen.shop"})"),
            hitJson(13, "low", "dismissed", R"({"ips":"10.0.0.1"})"),
            hitJson(14, "high", "new", R"({"source":"leak","title":"agence/boutique-front","secret":"stripe_secret",
                "domain":"github.com"})")};
}

// Finds cards by object name and keeps those really on screen. `isVisible()` is false when a
// parent is hidden, so the count depends on the test window being shown.
QList<Card *> cards(QWidget *root)
{
    QList<Card *> out;
    for (Card *c : root->findChildren<Card *>(u"brandHit"_s)) {
        if (c->isVisible())
            out << c;
    }
    return out;
}

// The text must match exactly, in the current language. The first visible match is returned, or
// null, which callers either test with QVERIFY or rely on not getting.
QAbstractButton *buttonNamed(QWidget *root, const QString &text)
{
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        if (b->isVisible() && b->text() == text)
            return b;
    }
    return nullptr;
}

// The buttons named `text` in the card showing `name`.
QAbstractButton *cardButton(QWidget *root, const QString &name, const QString &text)
{
    for (Card *c : cards(root)) {
        // The first card showing `name` decides: if it has no such button the result is null, and
        // later cards are not tried. That is what lets a test prove a button is gone from one
        // card.
        if (showsText(c, name))
            return buttonNamed(c, text);
    }
    return nullptr;
}

}  // namespace

// Drives a real `BrandSection` through HTTPS against a `Service`. A test fills in the service's
// answers, calls `open()`, which waits for the first load, then clicks buttons and compares the
// cards, the section's counters and the requests the server recorded. One window is shared by the
// whole run; `cleanup()` removes what a test put in it and restores the size and language, so
// tests do not depend on each other. Time comes from an injected clock fixed at `fixtureNow`,
// which keeps ages and waits exact.
class TestCloudBrand : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;

    // Builds the section in the shared window and returns once a load is done. The 5 s default
    // poll is long enough that a short test rarely meets one; tests of polling pass a few
    // milliseconds. The window owns the section, which therefore outlives the test's locals and is
    // deleted in `cleanup()`.
    BrandSection *open(Service &s, std::chrono::milliseconds poll = 5000ms,
                       std::function<QDateTime()> clock = [] { return fixtureNow; })
    {
        auto session = std::make_shared<CloudSession>(s.server.base(), u"ctok-atelier-brise"_s, newNetworkTransport());
        BrandTiming timing;
        timing.poll = poll;
        timing.clock = std::move(clock);
        auto *section = new BrandSection(session, u"boutique-lumen"_s, timing, m_window.get());
        m_window->layout()->addWidget(section);
        section->show();
        // Running the event loop is what lets the load progress. A timeout only warns, and the
        // test goes on to its own checks.
        if (!QTest::qWaitFor([&] { return section->loadsDone() >= 1; }, 10000))
            qWarning("the section did not load");
        return section;
    }

    // A bar already closing counts as none, so a message on its way out is not taken for a new
    // one.
    QString snack() const
    {
        SnackBar *bar = currentSnackBar(m_window.get());
        return bar && !bar->isClosing() ? bar->text() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        initThemeFixed(Brightness::Light);
        HttpsServer::trust();
        // The window must be shown and exposed before the tests run, because the helpers look only
        // at visible widgets.
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 1000);
        auto *col = new QVBoxLayout(m_window.get());
        // Keeps a section at its own height at the top instead of stretching it over the window.
        col->setAlignment(Qt::AlignTop);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Runs after each test and each data row, also when a check failed and returned early. Undoing
    // the language and size here rather than in the tests keeps one failure from spreading.
    void cleanup()
    {
        // Deleted at once, not with `deleteLater()`, so no section is left to poll or react while
        // the next test sets up.
        for (auto *s : m_window->findChildren<BrandSection *>(Qt::FindDirectChildrenOnly))
            delete s;
        for (auto *o : Overlay::openIn(m_window.get()))
            delete o;
        if (SnackBar *bar = currentSnackBar(m_window.get()))
            bar->close();
        QApplication::processEvents();
        m_window->resize(900, 1000);
        appLang().set(u"fr"_s);
    }
    void cleanupTestCase() { m_window.reset(); }

    // ---- Every state of the watch

    void states_data()
    {
        QTest::addColumn<QJsonObject>("brand");
        QTest::addColumn<QStringList>("texts");  // shown, exactly
        QTest::addColumn<int>("search");         // -1 hidden, 0 disabled, 1 enabled
        QTest::addColumn<bool>("progress");
        QTest::addColumn<int>("cards");
        // A shared domain hides the search button and shows no card, even though the answer
        // carries a finding.
        QTest::addRow("shared domain")
            << obj(R"({"target":"boutique.corvel.app","shared":true,"hits":[{"id":1,"risk":"high"}]})")
            << QStringList{u"Votre app est sur un domaine partagé (boutique.corvel.app) : la surveillance des faux "
                           u"domaines a besoin d’un domaine à vous, comme mon-site.fr."_s}
            << -1 << false << 0;
        // With no `run` and no `next_manual`, nothing has been searched yet and nothing forbids a
        // manual search, so the button is enabled.
        QTest::addRow("leak search off, never searched")
            << obj(R"({"target":"boutique-lumen.fr","leaks_off":true})")
            << QStringList{u"Première recherche pour boutique-lumen.fr dans les prochaines heures. Recherche de fuites "
                           u"pas encore activée."_s}
            << 1 << false << 0;
        // `next_manual` is 3600 s ahead, so the button stays visible but disabled. The summary
        // line comes from `counts`, which is why it shows figures although the list of hits is
        // empty.
        QTest::addRow("manual search cooling down")
            << watch({}, R"({"next_manual":1766403600})")
            << QStringList{u"Dernière recherche il y a 1 h : 412 domaines proches de boutique-lumen.fr vérifiés."_s,
                           u"1 urgent(s) · 1 à regarder · 1 sans risque visible · 1 sans danger"_s,
                           u"Rien trouvé : aucun domaine proche du vôtre n’est enregistré."_s}
            << 0 << false << 0;
        // The cool-down is over here, so it is the running search that disables the button.
        // Earlier findings stay on screen meanwhile.
        QTest::addRow("a search running")
            << watch(standardHits(), R"({"run":{"running":true,"ct":"error"}})")
            << QStringList{u"Recherche en cours… Certificats illisibles aujourd’hui (crt.sh indisponible)."_s}
            << 0 << true << 3;
        QTest::addRow("results")
            << watch(standardHits())
            << QStringList{u"URGENT"_s, u"b0utique-lumen11.fr"_s,
                           u"copie votre site (82 %) · peut envoyer et recevoir des e-mails · certificat HTTPS à votre nom"_s,
                           u"IP 185.1.2.3 · MX mx.b0 · enregistré chez Namecheap · créé le 2025-12-18 · vu il y a 2 h"_s,
                           u"Changé il y a 20 min : nouvelle adresse IP, messagerie ajoutée."_s, u"SUIVI"_s,
                           u"pas de site, mais une messagerie · peut envoyer et recevoir des e-mails"_s,
                           u"agence/boutique-front"_s,
                           u"un secret semble être dans ce fichier public (clé secrète Stripe) : changez-le tout de suite"_s}
            << 1 << false << 3;
        // Values of the wrong type fall back instead of failing: a numeric `target` becomes empty
        // text, hence the two spaces in the sentence, and `"yes"` does not count as a shared
        // domain.
        QTest::addRow("unknown states, absent lists, absurd times")
            << obj(R"({"target":7,"shared":"yes","next_manual":-40,"run":"later","counts":[1],"hits":"none"})")
            << QStringList{u"Première recherche pour  dans les prochaines heures."_s} << 1 << false << 0;
        // The number and the null in the list are skipped, leaving one card. An unknown risk reads
        // as no visible risk, and the unknown state does not hide the finding.
        QTest::addRow("odd findings")
            << watch({hitJson(1, "critical", "archived", R"({"first_seen":"hier","similarity":"90","gone":"no"})"), 5,
                      QJsonValue()})
            << QStringList{u"SANS RISQUE VISIBLE"_s, u"b0utique-lumen1.fr"_s} << 1 << false << 1;
    }
    void states()
    {
        QFETCH(QJsonObject, brand);
        QFETCH(QStringList, texts);
        QFETCH(int, search);
        QFETCH(bool, progress);
        QFETCH(int, cards);
        Service s;
        s.brand = brand;
        BrandSection *section = open(s);
        QVERIFY(section->view());
        QCOMPARE(section->title()->text(), u"FAUX DOMAINES ET FUITES"_s);  // a panel title reads in capitals
        for (const QString &t : texts)
            QVERIFY2(showsText(section, t), qPrintable(t));
        QCOMPARE(section->searchButton()->isVisible(), search >= 0);
        if (search >= 0)
            QCOMPARE(section->searchButton()->isEnabled(), search == 1);
        // The bar may not exist at all when nothing runs, so absent and hidden are treated the
        // same.
        const auto *bar = section->findChild<ProgressBar *>(u"brandProgress"_s);
        QCOMPARE(bar && bar->isVisible(), progress);
        // The `::` is needed: the local `cards` fetched from the table hides the helper function
        // of that name.
        QCOMPARE(::cards(section).size(), cards);
        // The section polls exactly in the rows where progress is shown.
        QCOMPARE(section->polling(), progress);
    }

    void english()
    {
        // Set before the section is built, so its first texts are already English. `cleanup()`
        // puts French back.
        appLang().set(u"en"_s);
        Service s;
        s.brand = watch(standardHits());
        BrandSection *section = open(s);
        QCOMPARE(section->title()->text(), u"LOOK-ALIKE DOMAINS AND LEAKS"_s);
        QVERIFY(showsText(section, u"Last search 1 h ago: 412 domains close to boutique-lumen.fr checked."_s));
        QVERIFY(showsText(section, u"IP 185.1.2.3 · MX mx.b0 · registered with Namecheap · created on 2025-12-18 · "
                                   u"seen 2 h ago"_s));
        QVERIFY(showsText(section, u"Changed 20 min ago: new IP address, mailbox added."_s));
        QVERIFY(buttonNamed(section, u"Search"_s));
        QVERIFY(cardButton(section, u"b0utique-lumen11.fr"_s, u"Takedown request"_s));
        QVERIFY(cardButton(section, u"agence/boutique-front"_s, u"Removal request"_s));
        // The one more is finding 13, the dismissed one.
        QVERIFY(buttonNamed(section, u"Show all (1 more)"_s));
    }

    // Forty urgent findings: thirty cards, then all of them, then thirty again.
    void foldsAndExpands()
    {
        QJsonArray hits;
        // None is dismissed, so the limit of thirty cards alone causes the fold: 40 - 30 leaves
        // the ten named on the button.
        for (int i = 0; i < 40; ++i)
            hits.append(hitJson(100 + i, "high", "new"));
        Service s;
        s.brand = watch(hits);
        BrandSection *section = open(s);
        QCOMPARE(cards(section).size(), 30);
        QAbstractButton *more = buttonNamed(section, u"Voir tout (10 de plus)"_s);
        QVERIFY(more);
        more->click();
        // Waits for the redraw rather than expecting it inside the click. The button is then
        // looked up again under its new text.
        QTRY_COMPARE(cards(section).size(), 40);
        QVERIFY(section->expanded());
        QAbstractButton *less = buttonNamed(section, u"Voir seulement ce qui compte"_s);
        QVERIFY(less);
        less->click();
        QTRY_COMPARE(cards(section).size(), 30);
    }

    void enormousReport()
    {
        QJsonArray hits;
        // Far more findings than are worth drawing: 5000 - 30 gives the 4970 on the button,
        // written with a narrow space between thousands.
        for (int i = 0; i < 5000; ++i)
            hits.append(hitJson(i, i % 2 ? "low" : "medium", "new"));
        Service s;
        s.brand = watch(hits);
        BrandSection *section = open(s);
        QCOMPARE(cards(section).size(), 30);
        QVERIFY(buttonNamed(section, u"Voir tout (4"_s + nnbsp + u"970 de plus)"_s));
        section->setExpanded(true);
        // Even expanded, the section draws at most 300 cards, which bounds the number of widgets
        // whatever the service sends.
        QCOMPARE(cards(section).size(), 300);
    }

    // ---- Loading

    void loadFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addRow("the service's message") << 503 << u"Surveillance indisponible."_s;
        // 0 is a marker of this table, not an HTTP status: the service then answers 503 with a
        // body that is not JSON.
        QTest::addRow("no answer") << 0 << u"Impossible de joindre Corvel."_s;
    }
    void loadFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        Service s;
        s.brandStatus = status == 0 ? 503 : status;
        if (status == 0)
            s.brandError = "<html>";  // not the service's JSON
        BrandSection *section = open(s);
        // No load has succeeded yet, so there is no view to show and, further down, no search
        // button either.
        QVERIFY(!section->view());
        if (status != 0) {
            QCOMPARE(section->error().value_or(QString()), error);
            QVERIFY(showsText(section, error));
        }
        QVERIFY(!section->searchButton()->isVisible());
        // A view read before stays shown after a failure.
        s.brandStatus = 200;
        s.brand = watch(standardHits());
        testnet::await(section->load());
        QVERIFY(section->view());
        s.brandStatus = 503;
        testnet::await(section->load());
        // The error and the old view exist side by side: the failed load sets the first and leaves
        // the three cards alone.
        QVERIFY(section->error());
        QCOMPARE(cards(section).size(), 3);
    }

    void unreachable()
    {
        Service s;
        s.brand = watch({});
        BrandSection *section = open(s);
        // Closed after a good first load, so the next one fails to connect instead of getting an
        // error answer. The view must survive that as well.
        s.server.close();
        testnet::await(section->load());
        QCOMPARE(section->error().value_or(QString()), u"Impossible de joindre Corvel."_s);
        QVERIFY(section->view());
    }

    // While a manual search must wait, "Chercher" is disabled and set to wake when the wait
    // ends, however far that is; a search already allowed, or impossible, sets nothing.
    void coolDown_data()
    {
        QTest::addColumn<QByteArray>("more");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("wakesFrom");  // ms; -1: no wake-up set
        QTest::addColumn<qint64>("wakesBy");
        constexpr qint64 hour = 3600 * 1000;
        constexpr qint64 day = 24 * hour;
        // The lower bound is a second short of the full wait, leaving room for real time that
        // passes between setting the wake-up and reading it.
        QTest::addRow("an hour ahead") << QByteArray(R"({"next_manual":1766403600})") << false << hour - 1000 << hour;
        // 1797936000 is 365 days after `fixtureNow`, or 31536000000 ms, more than a 32-bit int can
        // hold. The wake-up expected is one day, not the whole wait.
        QTest::addRow("a year ahead, woken daily to look again")
            << QByteArray(R"({"next_manual":1797936000})") << false << day - 1000 << day;
        // `qint64(-1)` and not `-1`, because QTest requires the streamed type to be that of the
        // column.
        QTest::addRow("over") << QByteArray(R"({"next_manual":1766396400})") << true << qint64(-1) << qint64(-1);
        QTest::addRow("none") << QByteArray(R"({"next_manual":null})") << true << qint64(-1) << qint64(-1);
        QTest::addRow("shared domain")
            << QByteArray(R"({"shared":true,"next_manual":1766403600})") << false << qint64(-1) << qint64(-1);
    }
    void coolDown()
    {
        QFETCH(QByteArray, more);
        QFETCH(bool, enabled);
        QFETCH(qint64, wakesFrom);
        QFETCH(qint64, wakesBy);
        Service s;
        s.brand = watch(standardHits(), more.constData());
        BrandSection *section = open(s);
        QCOMPARE(section->searchButton()->isEnabled(), enabled);
        const auto wakes = section->searchWakesIn();
        // Presence is compared first, so a wake-up set where none belongs fails too, and the range
        // below is checked only when there is one.
        QCOMPARE(wakes.has_value(), wakesFrom >= 0);
        if (wakes) {
            QVERIFY2(wakes->count() >= wakesFrom && wakes->count() <= wakesBy, qPrintable(QString::number(wakes->count())));
        }
    }

    // When the wait ends "Chercher" comes on by itself: no load, no other redraw needed.
    void searchWakesWhenTheWaitEnds()
    {
        Service s;
        s.brand = watch(standardHits(), R"({"next_manual":1766400001})");  // a second after now
        // Shared with the lambda by value, because the section keeps its clock until `cleanup()`,
        // after this function's locals are gone.
        auto clock = std::make_shared<QDateTime>(fixtureNow);
        BrandSection *section = open(s, 5000ms, [clock] { return *clock; });
        QVERIFY(!section->searchButton()->isEnabled());
        const int loads = section->loadsDone();
        const qsizetype requests = s.server.requests().size();
        *clock = fixtureNow.addSecs(1);
        QTRY_VERIFY_WITH_TIMEOUT(section->searchButton()->isEnabled(), 10000);
        // Unchanged loads and requests show the button was enabled by the timer and the clock
        // alone, without asking the service.
        QCOMPARE(section->loadsDone(), loads);
        QCOMPARE(s.server.requests().size(), requests);
        QVERIFY(!section->searchWakesIn());
        // And it runs a search.
        section->searchButton()->click();
        QTRY_COMPARE(s.actions().size(), 1);
        QCOMPARE(s.actions().first().path(), base + "/run");
    }

    // A running search polls until the answer says it stopped.
    void pollsWhileRunning()
    {
        Service s;
        s.brand = watch({}, R"({"run":{"running":true}})");
        BrandSection *section = open(s, 30ms);
        QVERIFY(section->polling());
        // The first load is the one `open()` waited for; reaching three needs at least two polls.
        QTRY_VERIFY(section->loadsDone() >= 3);
        s.brand = watch({});
        // The handler serves the new `brand` on the next poll, so the section learns from an
        // answer, not from the test, that the search ended.
        QTRY_VERIFY(section->view() && !section->view()->running());
        QVERIFY(!section->polling());
        const int loads = section->loadsDone();
        // Four poll intervals of 30 ms, time enough for a poll still active to show up as another
        // load.
        QTest::qWait(120);
        QCOMPARE(section->loadsDone(), loads);
        QVERIFY(showsText(section, u"Dernière recherche il y a 1 h : 412 domaines proches de boutique-lumen.fr vérifiés."_s));
    }

    void pollStopsWithTheSection()
    {
        Service s;
        s.brand = watch({}, R"({"run":{"running":true}})");
        BrandSection *section = open(s, 20ms);
        // Taken before the section goes. One more request is tolerated below, since a poll may
        // already be on its way; 150 ms would otherwise hold about seven.
        const int before = int(s.server.requests().size());
        delete section;
        QTest::qWait(150);
        QVERIFY(s.server.requests().size() <= before + 1);
    }

    // ---- Decisions

    void decisions_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        // An empty card name means the button stands outside the cards and is looked up in the
        // whole section.
        QTest::addRow("search") << QString() << u"Chercher"_s << QByteArray("POST") << base + "/run" << QByteArray();
        QTest::addRow("watch") << u"b0utique-lumen11.fr"_s << u"Suivre"_s << QByteArray("PUT") << base + "/11"
                               << QByteArray(R"({"state":"watch"})");
        QTest::addRow("harmless") << u"boutique-lumen.shop"_s << u"C’est sans danger"_s << QByteArray("PUT")
                                  << base + "/12" << QByteArray(R"({"state":"dismissed"})");
        QTest::addRow("check again") << u"b0utique-lumen13.fr"_s << u"Remettre à regarder"_s << QByteArray("PUT")
                                     << base + "/13" << QByteArray(R"({"state":"new"})");
    }
    void decisions()
    {
        QFETCH(QString, card);
        QFETCH(QString, button);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        Service s;
        s.brand = watch(standardHits());
        BrandSection *section = open(s);
        // Finding 13 is dismissed and has no card while the section is folded, so the "check
        // again" row needs this.
        section->setExpanded(true);
        QAbstractButton *b = card.isEmpty() ? buttonNamed(section, button) : cardButton(section, card, button);
        QVERIFY(b);
        const int loads = section->loadsDone();
        // The service's answer after the change: the finding is watched now.
        QJsonArray after = standardHits();
        // Set before the click, as the section reloads once the action succeeds. The same answer
        // serves each row, whichever decision was sent, so the final checks are about the redraw
        // from the new list.
        after[0] = hitJson(11, "high", "watch");
        s.brand = watch(after);
        b->click();
        // Busy must hold as soon as the click returns, before any answer, so that a second
        // decision cannot be started.
        QVERIFY(section->busy());
        QTRY_VERIFY(section->loadsDone() > loads);
        QVERIFY(!section->busy());
        QCOMPARE(s.actions().size(), 1);
        // A copy, because `actions()` returns a temporary list and a reference into it would
        // dangle.
        const ReceivedRequest r = s.actions().first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path(), path);
        // Compared as parsed objects, so spacing and key order do not matter. The search sends no
        // body, and an empty text parses to an empty object on both sides.
        QCOMPARE(QJsonDocument::fromJson(r.body).object(), QJsonDocument::fromJson(body).object());
        QVERIFY(showsText(section, u"SUIVI"_s));
        // This is the telling check: finding 12 was already "SUIVI", while "Suivre" leaves the
        // card of finding 11 only when the new list is drawn.
        QVERIFY(!cardButton(section, u"b0utique-lumen11.fr"_s, u"Suivre"_s));
        QVERIFY(snack().isEmpty());
    }

    // Busy disables the decisions, not the requests.
    void busyDisablesDecisions()
    {
        Service s;
        s.brand = watch(standardHits());
        BrandSection *section = open(s);
        // Replaced after `open()`, whose load needs an answer. With none coming the section stays
        // busy for the checks below.
        s.server.setHandler([](Exchange &) {});  // every answer hangs
        cardButton(section, u"b0utique-lumen11.fr"_s, u"Suivre"_s)->click();
        QVERIFY(section->busy());
        QApplication::processEvents();
        QVERIFY(!section->searchButton()->isEnabled());
        QVERIFY(!cardButton(section, u"boutique-lumen.shop"_s, u"C’est sans danger"_s)->isEnabled());
        // Preparing a request letter only reads from the service, so it stays available while a
        // decision is pending.
        QVERIFY(cardButton(section, u"b0utique-lumen11.fr"_s, u"Demande de fermeture"_s)->isEnabled());
    }

    void decisionFails_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<bool>("reloads");
        // A refusal shows the service's message and reloads, while a dropped connection does
        // neither.
        QTest::addRow("the service refuses") << false << u"Décision impossible pour l’instant."_s << true;
        QTest::addRow("the connection drops") << true << QString() << false;
    }
    void decisionFails()
    {
        QFETCH(bool, drop);
        QFETCH(QString, snack);
        QFETCH(bool, reloads);
        Service s;
        s.brand = watch(standardHits());
        // Only the actions fail; `brandStatus` stays 200, so the reload after a refusal can
        // succeed.
        s.actionStatus = 409;
        s.actionBody = "{\"error\":\"Décision impossible pour l’instant.\"}";
        s.dropActions = drop;
        BrandSection *section = open(s);
        const int loads = section->loadsDone();
        cardButton(section, u"b0utique-lumen11.fr"_s, u"Suivre"_s)->click();
        QTRY_VERIFY(!section->busy());
        // Gives a late message or reload time to arrive, which matters most for the row expecting
        // neither.
        QTest::qWait(100);
        // `this->` is needed because the fetched `snack` hides the method.
        QCOMPARE(this->snack(), snack);
        QCOMPARE(section->loadsDone() > loads, reloads);
        // Looked up again, since a reload may have rebuilt the cards. The decision has to be
        // possible again after a failure.
        QVERIFY(cardButton(section, u"b0utique-lumen11.fr"_s, u"Suivre"_s)->isEnabled());
    }

    // ---- Evidence

    void evidence_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("path");
        QTest::addRow("takedown with an abuse desk")
            << u"b0utique-lumen11.fr"_s << u"Demande de fermeture"_s << QByteArray()
            << u"Demande de fermeture copiée"_s
            << u"À envoyer à : abuse@registrar.example (le service d’abus du bureau d’enregistrement)."_s
            << base + "/11/evidence";
        // A `to` that is not text counts as no address, so the dialog gives general advice
        // instead.
        QTest::addRow("removal without an address")
            << u"agence/boutique-front"_s << u"Demande de retrait"_s
            << QByteArray(R"({"to":7,"subject":"Fuite","text":"Retirez ce fichier."})") << u"Demande de retrait copiée"_s
            << u"Pas d’adresse d’abus trouvée : envoyez-la au bureau d’enregistrement ou à l’hébergeur."_s
            << base + "/14/evidence";
    }
    void evidence()
    {
        QFETCH(QString, card);
        QFETCH(QString, button);
        QFETCH(QByteArray, answer);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QByteArray, path);
        Service s;
        s.brand = watch(standardHits());
        if (!answer.isEmpty())
            s.evidence = answer;
        BrandSection *section = open(s);
        // Emptied first, so text left by an earlier row cannot pass for this one's.
        QApplication::clipboard()->clear();
        cardButton(section, card, button)->click();
        QTRY_VERIFY(section->evidenceDialog());
        const ReceivedRequest r = s.actions().first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path(), path);
        // The language of the interface goes with the request in this header.
        QCOMPARE(r.header("X-Lang"), QByteArray("fr"));
        const QJsonObject e = QJsonDocument::fromJson(s.evidence).object();
        // The clipboard holds the subject, a blank line, then the text; the default letter starts
        // "Faux domaine b0utique-lumen.fr", blank line, "Bonjour,". The dialog shows the two in
        // separate fields.
        QCOMPARE(QApplication::clipboard()->text(),
                 e.value("subject"_L1).toString() + u"\n\n"_s + e.value("text"_L1).toString());
        Dialog *dialog = section->evidenceDialog();
        QVERIFY(showsText(dialog, title));
        QVERIFY(showsText(dialog, message));
        QCOMPARE(dialog->findChild<QPlainTextEdit *>(u"evidenceText"_s)->toPlainText(), e.value("text"_L1).toString());
        QVERIFY(dialog->findChild<QPlainTextEdit *>(u"evidenceSubject"_s)->isReadOnly());
        QTest::qWait(300);  // the dialog's opening animation
        // Spaces in the row name become hyphens for the picture's name, as in
        // "brand-evidence-takedown-with-an-abuse-desk".
        render(m_window.get(), u"brand-evidence-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QAbstractButton *ok = buttonNamed(dialog, u"OK"_s);
        QVERIFY(ok);
        ok->click();
        QTRY_VERIFY(!section->evidenceDialog());
    }

    void evidenceFails()
    {
        Service s;
        s.brand = watch(standardHits());
        s.actionStatus = 404;
        s.actionBody = "{\"error\":\"Preuve introuvable.\"}";
        BrandSection *section = open(s);
        const int loads = section->loadsDone();
        cardButton(section, u"b0utique-lumen11.fr"_s, u"Demande de fermeture"_s)->click();
        QTRY_COMPARE(snack(), u"Preuve introuvable."_s);
        QVERIFY(!section->evidenceDialog());
        // Unlike a refused decision, failed evidence leads to no reload.
        QCOMPARE(section->loadsDone(), loads);
    }

    // ---- What assistive technology and the eye get

    void accessibleAndPictures_data()
    {
        QTest::addColumn<QJsonObject>("brand");
        QTest::addColumn<bool>("dark");
        QTest::addRow("results-light") << watch(standardHits()) << false;
        QTest::addRow("results-dark") << watch(standardHits()) << true;
        QTest::addRow("running-light") << watch(standardHits(), R"({"run":{"running":true,"ct":"error"},"leaks_off":true})")
                                       << false;
        QTest::addRow("shared-dark") << obj(R"({"target":"boutique.corvel.app","shared":true})") << true;
        QTest::addRow("empty-dark") << watch({}, R"({"next_manual":1766403600})") << true;
    }
    void accessibleAndPictures()
    {
        QFETCH(QJsonObject, brand);
        QFETCH(bool, dark);
        // The theme is shared by the whole program, so it is set before the section is built and
        // put back to light at the end for later tests.
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        Service s;
        s.brand = brand;
        BrandSection *section = open(s);
        // Unfolded so that the dismissed card is checked and drawn as well.
        section->setExpanded(true);
        QTest::qWait(100);
        a11ycheck::expectClean(section);
        render(section, u"brand-"_s + QString::fromLatin1(QTest::currentDataTag()));
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }
};

// Supplies `main()` with a QApplication, which the widgets need. The `.moc` include has to follow
// because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestCloudBrand)
#include "test_cloud_brand.moc"
