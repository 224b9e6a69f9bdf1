// The views of the shield screen and the incident card: what they say, from scripted answers;
// and the control data they load.

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "base/errors.h"
#include "base/lang.h"
#include "demo/demo.h"
#include "https_server.h"
#include "shield/shield_api.h"
#include "shield/shield_controls.h"
#include "shield_fakes.h"
#include "ui/incidents/incident_card.h"
#include "ui/kit/kit.h"
#include "ui/navigation.h"
#include "ui/shield/revoked_view.h"
#include "ui/shield/shield_screen.h"
#include "ui/shield/shield_views.h"

using namespace std::chrono_literals;
using namespace Ost;
using namespace shieldfakes;

// Checks the shield views and the incident card by running real widgets against a fake transport.
// A slot with a matching "_data" slot runs once per row of that table. Tests that need a server
// build a Rig, put canned status and body pairs under a path in the transport's answers, build the
// view over session(r), then poll with the QTRY macros, because answers arrive through the event
// loop. Requests are counted afterwards by verb and path. Pure text helpers are compared directly.
// The theme is shared by the whole process, so a test that changes it has to put it back.
class TestShieldViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test, so widgets are built under a known brightness
    // and the colour checks don't depend on the desktop's setting.
    void initTestCase() { initThemeFixed(Brightness::Light); }

    // ---- Controls

    // Four requests at once, each softened; a 401 on any of them fails the whole load.
    void controlsLoad_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        // An empty path means no answer is replaced, so the status 0 is not used in this row.
        QTest::newRow("all answer") << "" << 0 << "approvals issuer 1 nets register";
        // The outcome lists what survived, in the order controlsLoad appends it: the issuer is
        // missing, and "1 nets" is the single network "bureau" from the scripted list.
        QTest::newRow("issuer 500") << "/api/issuer" << 500 << "approvals 1 nets register";
        // A failed network list becomes an empty list, not a missing part, so "0 nets" still
        // appears where the other three would vanish.
        QTest::newRow("internal 503") << "/api/internal" << 503 << "approvals issuer 0 nets register";
        QTest::newRow("register 404") << "/api/incidents" << 404 << "approvals issuer 1 nets";
        // With a 401 nothing partial is kept: the expected text is the first two words of the
        // described exception, whichever request it came from.
        QTest::newRow("approvals 401") << "/api/approvals" << 401 << "ApiException 401";
        QTest::newRow("register 401") << "/api/incidents" << 401 << "ApiException 401";
        QTest::newRow("internal 401") << "/api/internal" << 401 << "ApiException 401";
    }
    // Scripts four good answers, replaces at most one with a failure, and turns the loaded
    // controls or the exception into one string to compare with the row's outcome.
    void controlsLoad()
    {
        QFETCH(QString, failing);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        Rig r = rig();
        auto &a = r.transport->answers;
        // The four good answers go in first, so that the insert for the failing path replaces one
        // of them; the other order would hide the failure.
        a.insert(QStringLiteral("/api/approvals"), {200, "{\"enabled\":true,\"items\":[]}"});
        a.insert(QStringLiteral("/api/issuer"), {200, "{\"enabled\":true}"});
        a.insert(QStringLiteral("/api/internal"), {200, "[{\"name\":\"bureau\"}]"});
        a.insert(QStringLiteral("/api/incidents"), {200, "{\"enabled\":true}"});
        if (!failing.isEmpty())
            a.insert(failing, {status, "{\"error\":\"non\"}"});

        // The task is kept without awaiting it, so the count below sees what load() sent by
        // itself, before await gives the answers a chance to come in.
        auto task = ShieldControls::load(*r.api);
        QCOMPARE(r.transport->requests.size(), 4);  // all sent before any answer
        QString got;
        try {
            const ShieldControls c = testnet::await(std::move(task));
            QStringList parts;
            if (c.approvals)
                parts << "approvals";
            if (c.issuer)
                parts << "issuer";
            // Written even when the list is empty, since a list has no absent state; the optional
            // parts add their word only when they hold a value.
            parts << QString::number(c.internalNets.size()) + " nets";
            if (c.incidents)
                parts << "register";
            got = parts.join(' ');
            QVERIFY(c.any());
        } catch (...) {
            // Keeps the first two words, as in "ApiException 401", so the rest of the message can
            // change without breaking the rows.
            got = testnet::describeFailure(std::current_exception()).section(' ', 0, 1);
        }
        QCOMPARE(got, outcome);
    }

    // Being present is not enough: approvals or a register that answer "enabled": false count for
    // nothing, while a single internal network is enough by itself.
    void controlsAny_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("any");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("approvals off") << "approvals-off" << false;
        QTest::newRow("approvals on") << "approvals-on" << true;
        QTest::newRow("issuer on") << "issuer-on" << true;
        QTest::newRow("register off") << "register-off" << false;
        QTest::newRow("register on") << "register-on" << true;
        QTest::newRow("one network") << "net" << true;
    }
    // Builds controls by hand with at most one part filled, so each row shows what that part alone
    // does to any(). The empty name leaves them default-built.
    void controlsAny()
    {
        QFETCH(QString, which);
        QFETCH(bool, any);
        ShieldControls c;
        // The suffix of the row's name picks between these two objects: "register-on" ends with
        // "on", "register-off" does not.
        const QJsonObject on{{"enabled", true}}, off{{"enabled", false}};
        if (which.startsWith("approvals"))
            c.approvals = Approvals(which.endsWith("on") ? on : off);
        if (which == "issuer-on")
            c.issuer = IssuerHealth(on);
        if (which.startsWith("register"))
            c.incidents = IncidentRegister(which.endsWith("on") ? on : off);
        if (which == "net")
            c.internalNets << InternalNet(QJsonObject{{"name", "bureau"}});
        QCOMPARE(c.any(), any);
    }

    // The helpers are called here, while the table is built, so the "what" column already holds
    // the result and timeTexts only has to compare two strings.
    void timeTexts_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two pads") << two(7) << "07";
        // Two digits is a minimum width, not a limit: 123 is kept whole.
        QTest::newRow("two keeps") << two(123) << "123";
        QTest::newRow("hm none") << hm(std::nullopt) << "";
        QTest::newRow("hm") << hm(QDateTime(QDate(2025, 3, 4), QTime(9, 5))) << "09:05";
        QTest::newRow("dayHm") << dayHm(QDateTime(QDate(2025, 3, 4), QTime(9, 5))) << "04/03 09:05";
        QTest::newRow("dayHm none") << dayHm(std::nullopt) << "";
        // Together with the next row this pins down ties: 2.5 gives 3 and -2.5 gives -3, so
        // rounding to the nearest even number would fail here.
        QTest::newRow("money half up") << money(2.5) << "3";
        QTest::newRow("money half away from zero") << money(-2.5) << "-3";
        // The decimals are rounded off first, 1234567.4 to 1234567, and the groups are split by
        // U+202F, the narrow no-break space, not by a plain one.
        QTest::newRow("money groups") << money(1234567.4) << QString::fromUtf8("1\u202F234\u202F567");
        QTest::newRow("money not a number") << money(std::nan("")) << "0";
    }
    void timeTexts()
    {
        QFETCH(QString, what);
        QFETCH(QString, expected);
        QCOMPARE(what, expected);
    }

    // ---- Views

    void summaryTexts_data()
    {
        QTest::addColumn<QByteArray>("overview");
        QTest::addColumn<QByteArray>("geo");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<int>("countries");  // 0: the "none" sentence
        // France has two actors but no signal and no ban. Actors alone don't make a country
        // attacked, so the list gives way to the sentence.
        QTest::newRow("observation, no located attack")
            << QByteArray("{\"mode\":\"observe\",\"uptime\":\"2h\",\"version\":\"1.8.2\",\"requests\":5}")
            << QByteArray("{\"enabled\":true,\"countries\":[{\"country\":\"FR\",\"signals\":0,\"bans\":0,\"actors\":2}]}")
            << QString::fromUtf8("Mode observation : rien n’est bloqué.") << 0;
        // Seven countries come in. FR has neither signals nor bans and drops out, which leaves
        // six, and the list shows five of them. DE with 3 signals leads; US gets in on a ban
        // alone.
        QTest::newRow("protection, seven countries")
            << QByteArray("{\"mode\":\"enforce\",\"uptime\":\"2h\",\"version\":\"1.8.2\"}")
            << QByteArray("{\"enabled\":true,\"countries\":[{\"country\":\"DE\",\"signals\":3},{\"country\":\"US\",\"bans\":"
                          "1},{\"country\":\"FR\"},{\"country\":\"NL\",\"signals\":1},{\"country\":\"RU\",\"signals\":1},{"
                          "\"country\":\"BR\",\"signals\":1},{\"country\":\"CN\",\"signals\":1}]}")
            << QStringLiteral("Protection active.") << 5;
    }
    // Loads the summary from a scripted overview and geo answer, then looks up its parts by object
    // name. Those names are part of what the test relies on, so renaming one in the view breaks
    // it.
    void summaryTexts()
    {
        QFETCH(QByteArray, overview);
        QFETCH(QByteArray, geo);
        QFETCH(QString, headline);
        QFETCH(int, countries);
        Rig r = rig();
        r.transport->answers.insert(QStringLiteral("/api/overview"), {200, overview});
        r.transport->answers.insert(QStringLiteral("/api/geo"), {200, geo});
        SummaryView view(session(r), {}, 60'000ms);
        view.resize(800, 900);
        view.show();
        QTRY_VERIFY(view.content());
        QTRY_VERIFY(visibleChild<Text>(&view, QStringLiteral("summaryHeadline")));
        QCOMPARE(visibleChild<Text>(&view, QStringLiteral("summaryHeadline"))->text(), headline);
        // The uptime "2h" from the answer is shown in capitals. Both rows send the same uptime and
        // version, so one expected text serves both.
        QCOMPARE(visibleChild<Text>(&view, QStringLiteral("summarySince"))->text(), QStringLiteral("DEPUIS 2H · 1.8.2"));
        auto *tiles = visibleChild<TileGrid>(&view, QStringLiteral("summaryTiles"));
        QVERIFY(tiles);
        QCOMPARE(tiles->findChildren<Stat *>().size(), 6);  // all six counters in both modes
        auto *list = visibleChild<CountryList>(&view, QStringLiteral("summaryCountries"));
        auto *none = visibleChild<Text>(&view, QStringLiteral("summaryNoCountry"));
        // The list and the sentence exclude each other, so each branch also checks that the other
        // one is not visible.
        if (countries == 0) {
            QVERIFY(!list);
            QVERIFY(none);
            QCOMPARE(none->text(), QString::fromUtf8("Aucune attaque localisée."));
        } else {
            QVERIFY(list && !none);
            QCOMPARE(list->entries().size(), countries);
            QCOMPARE(list->entries().first().country(), QStringLiteral("DE"));
            QCOMPARE(list->entries()[1].country(), QStringLiteral("US"));  // FR counted nothing
        }
        QVERIFY(!visibleChild<IncidentsCard>(&view));  // no controls to show

        // F5 of the root window: the view says it can reload and reloads when asked.
        QVERIFY(view.property("dunmarelRefreshable").toBool());
        // The first load has already been counted, so the reload is measured against this figure
        // and not against zero.
        const int loads = r.transport->count(QStringLiteral("GET /api/overview"));
        // Called by name through the meta-object, so refresh has to stay a slot or an invokable
        // method with that name; otherwise invokeMethod returns false.
        QVERIFY(QMetaObject::invokeMethod(&view, "refresh"));
        QTRY_COMPARE(r.transport->count(QStringLiteral("GET /api/overview")), loads + 1);
    }

    // A first load that fails leaves the placeholder in place: it stops at a message, no content
    // is built, and the error reaches the callback once.
    void summaryFailsWithoutValue()
    {
        Rig r = rig();  // every request: 404
        int sunk = 0;
        SummaryView view(session(r), [&](std::exception_ptr) { ++sunk; }, 60'000ms);
        view.show();
        // Checked straight after show(), before the event loop has run, so no answer can have
        // replaced the spinner yet.
        QVERIFY(view.placeholder()->spinning());
        QTRY_COMPARE(view.placeholder()->message(), QString::fromUtf16(shieldSilent));
        QCOMPARE(sunk, 1);
        QVERIFY(!view.content());
    }

    void countryText_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("text");
        // Signals and bans are added up before formatting: 1200 + 34 = 1234, grouped with the
        // narrow space. With no actors, the second half is left out.
        QTest::newRow("no actor") << QJsonObject{{"signals", 1200}, {"bans", 34}} << QString::fromUtf8("1\u202F234");
        QTest::newRow("one actor is plural too")
            << QJsonObject{{"signals", 5}, {"actors", 1}} << QString::fromUtf8("5 · 1 actifs");
    }
    void countryText()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, text);
        QCOMPARE(CountryList::countText(CountryCount(entry)), text);
    }

    // Covers the three texts an actor's row and sheet are made of: subtitle, mark and the list of
    // actions.
    void actorTexts_data()
    {
        QTest::addColumn<QJsonObject>("actor");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QStringList>("actions");
        // The level is "block", yet the mark reads BANNI: a running ban wins over the level. The
        // five minutes run from 15:55 to the 16:00 that actorTexts passes as now.
        QTest::newRow("banned")
            << QJsonObject{{"actor", "ip:1"}, {"country", "DE"}, {"requests", 4214}, {"banned_for", "24h0m0s"},
                           {"last_seen", "2025-03-14T15:55:00Z"},
                           {"level", "block"}}
            << QString::fromUtf8("Allemagne · 4\u202F214 req · il y a 5 min") << "BANNI" << QStringList{QString::fromUtf8("Débannir")};
        // Without a country or a last sighting, those parts disappear together with their
        // separators, which leaves just "3 req".
        QTest::newRow("suspect without country")
            << QJsonObject{{"actor", "fp:2"}, {"requests", 3}, {"level", "challenge"}} << "3 req"
            << QString::fromUtf8("DÉFI") << QStringList{"Bannir 1 heure", "Bannir 24 heures"};
        // A code with no known country name is shown as it came, so ZZ stays ZZ instead of leaving
        // a gap.
        QTest::newRow("unknown country code")
            << QJsonObject{{"actor", "ip:3"}, {"country", "ZZ"}, {"requests", 1}, {"level", "throttle"}}
            << QString::fromUtf8("ZZ · 1 req") << "RALENTI" << QStringList{"Bannir 1 heure", "Bannir 24 heures"};
    }
    void actorTexts()
    {
        QFETCH(QJsonObject, actor);
        QFETCH(QString, subtitle);
        QFETCH(QString, mark);
        QFETCH(QStringList, actions);
        const Actor a(actor);
        // The current time is handed in, not read from the clock, which keeps "il y a 5 min" true
        // on every run.
        const QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(16, 0), Qt::UTC);
        QCOMPARE(actorSubtitle(a, now), subtitle);
        QCOMPARE(actorMark(a).first, mark);
        // The actions depend on the ban alone: a banned actor can be released, any other can be
        // banned for one hour or for 24.
        QCOMPARE(actorActions(a.banned()), actions);
    }

    // A banned actor reads BANNI, its sheet offers only "Débannir", which unbans and reloads.
    void bannedActorSheet()
    {
        Rig r = rig();
        // The first actor has a ban and the second only has the level "block". The pair shows that
        // the two states are told apart on screen.
        r.transport->answers.insert(
            QStringLiteral("/api/actors"),
            {200, "[{\"actor\":\"ip:203.0.113.45\",\"country\":\"DE\",\"banned_for\":\"24h0m0s\",\"score\":97.6},"
                  "{\"actor\":\"fp:7c1e\",\"level\":\"block\",\"score\":91.2}]"});
        r.transport->answers.insert(QStringLiteral("/api/bans"),
                                    {200, "[{\"actor\":\"ip:203.0.113.45\",\"manual\":true,\"reason\":\"test\"}]"});
        // Answers are found by path alone, while count() is asked with the verb as well. That is
        // how the DELETE is told from other requests further down.
        r.transport->answers.insert(QStringLiteral("/api/bans/ip:203.0.113.45"), {204, ""});
        QWidget window;
        window.resize(700, 800);
        auto *view = new ActorsView(session(r), {}, 60'000ms, &window);
        view->resize(700, 800);
        window.show();
        QTRY_VERIFY(view->content());
        AttackerRows *rows = nullptr;
        // The rows are built some time after the content appears, so the lookup is repeated inside
        // the polled condition, and the null test guards the call to count().
        QTRY_VERIFY((rows = view->findChild<AttackerRows *>(QStringLiteral("actorRows"))) && rows->count() == 2);
        QVERIFY(rows->row(0).texts().contains(QStringLiteral("BANNI")));
        QVERIFY(rows->row(0).texts().contains(QStringLiteral("98")));  // the score, rounded
        QVERIFY(!rows->row(1).texts().contains(QStringLiteral("BANNI")));
        QVERIFY(rows->row(1).texts().contains(QString::fromUtf8("BLOQUÉ")));
        QCOMPARE(rows->row(0).actor, QStringLiteral("ip:203.0.113.45"));
        auto *bans = view->findChild<AttackerRows *>(QStringLiteral("banRows"));
        QVERIFY(bans && bans->count() == 1);
        QVERIFY(bans->row(0).texts().contains(QStringLiteral("manuel · test")));

        // The click is sent to the viewport, which is the child that receives the mouse in a
        // scroll area, at the centre of row 0.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->rowRect(0).center());
        QTRY_COMPARE(Overlay::openIn(&window).size(), 1);
        Overlay *sheet = Overlay::openIn(&window).first();
        // Every button in the sheet is collected, so an extra action would fail the comparison
        // just as a missing one would.
        QStringList actions;
        for (auto *b : sheet->findChildren<QAbstractButton *>())
            actions << b->accessibleName();
        QCOMPARE(actions, QStringList{QString::fromUtf8("Débannir")});
        // Taken before the click, so that the load which filled the list is not mistaken for the
        // reload after the ban is lifted.
        const int actorLoads = r.transport->count(QStringLiteral("GET /api/actors"));
        sheet->findChildren<QAbstractButton *>().first()->click();
        QTRY_COMPARE(r.transport->count(QStringLiteral("DELETE /api/bans/ip:203.0.113.45")), 1);
        QTRY_COMPARE(r.transport->count(QStringLiteral("GET /api/actors")), actorLoads + 1);
        QTRY_VERIFY(Overlay::openIn(&window).isEmpty());
    }

    // The live list and the attackers from fixed data, in both themes, one and two columns.
    // With DUNMAREL_RENDER_DIR set, written there as PNG pictures.
    void renderLists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        // Two themes times four layouts give eight rows. The row's name also ends up in the
        // picture's file name, so it has to stay unique and fit for a path.
        for (bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("live-%s", theme) << "live" << 700 << dark;
            QTest::addRow("live-centred-%s", theme) << "live" << 1200 << dark;
            QTest::addRow("attackers-%s", theme) << "attackers" << 700 << dark;
            QTest::addRow("attackers-two-columns-%s", theme) << "attackers" << 1000 << dark;
        }
    }
    // Fills one of the two lists with varied data, grabs the window as an image and checks two
    // simple things: the background reaches the bottom edge, and there is text on it.
    void renderLists()
    {
        QFETCH(QString, list);
        QFETCH(int, width);
        QFETCH(bool, dark);
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        Rig r = rig();
        // The last sightings are shown relative to the present, so they are built from the real
        // clock; the other times are fixed by the helper below.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto at = [](int h, int m) {
            return QDateTime(QDate(2025, 3, 14), QTime(h, m), Qt::UTC).toString(Qt::ISODate);
        };
        QJsonArray actors;
        const char *const levels[] = {"block", "challenge", "throttle", "block"};
        // Nine actors, with scores from 97.6 down to 47.2 and requests from 4214 down to 1198. The
        // remainders of i vary the rest: rows 2, 5 and 8 have no country, and rows 0, 4 and 8 are
        // banned.
        for (int i = 0; i < 9; ++i) {
            QJsonObject a{{"actor", QStringLiteral("ip:203.0.113.%1").arg(10 + i * 7)},
                          {"requests", 4214 - i * 377},
                          {"level", levels[i % 4]},
                          {"score", 97.6 - i * 6.3},
                          {"last_seen", now.addSecs(-60 * (3 + i * 11)).toString(Qt::ISODate)}};
            if (i % 3 != 2)
                a.insert("country", QJsonArray{"DE", "FR", "NL", "US"}[i % 4]);
            if (i % 4 == 0)
                a.insert("banned_for", "24h0m0s");
            // Inserting an existing key replaces its value, so row 5 trades its address for an
            // identifier too long for one line.
            if (i == 5)
                a.insert("actor", "fp:7c1e9a04b2d3-un-identifiant-très-long-qui-ne-tient-pas-sur-une-seule-ligne");
            actors.append(a);
        }
        // One entry has every field and a short reason; the other has no country, no end time and
        // a long reason. The addresses match actors 0 and 4 above.
        const QJsonArray bans{
            QJsonObject{{"actor", "ip:203.0.113.10"}, {"country", "DE"}, {"manual", true}, {"reason", "test"},
                        {"until", at(18, 40)}},
            QJsonObject{{"actor", "ip:203.0.113.38"}, {"reason", "sqli.union · 12 tentatives sur /panier/ajouter "
                                                                 "depuis trois adresses du même réseau"}},
        };
        r.transport->answers.insert(QStringLiteral("/api/actors"), {200, QJsonDocument(actors).toJson()});
        r.transport->answers.insert(QStringLiteral("/api/bans"), {200, QJsonDocument(bans).toJson()});
        // This surface paints the theme's background under the list, which the corner pixel check
        // below depends on.
        Surface window(Role::Background);
        window.resize(width, 760);
        auto *col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        if (list == "live") {
            auto *live = new LiveView(&window);
            col->addWidget(live);
            QList<ShieldEvent> events;
            const char *const severities[] = {"high", "low", "medium", "critical", "info"};
            // Remainders by different numbers mix the cases: long titles, missing paths, missing
            // countries, observed events, missions. The times run backwards from 08:59 to 08:36,
            // newest first; with more than 60 events the minute would go below zero and the time
            // would be invalid.
            for (int i = 0; i < 24; ++i) {
                QJsonObject e{{"title", i % 5 == 1 ? QStringLiteral("Lecture de robots.txt puis des chemins interdits "
                                                                    "sur plusieurs pages du catalogue · SCAN-ROBOTS")
                                                   : QStringLiteral("Injection SQL dans le panier n° %1").arg(i)},
                              {"severity", severities[i % 5]},
                              {"ip", QStringLiteral("198.51.100.%1").arg(i * 9)},
                              {"method", i % 2 ? "GET" : "POST"},
                              {"path", i % 4 == 3 ? "" : "/panier/ajouter"},
                              {"time", at(8, 59 - i)},
                              {"enforced", i % 6 != 4},
                              {"engagement", i % 7 == 6 ? "RT-7" : ""}};
                if (i % 3 != 1)
                    e.insert("country", QJsonArray{"FR", "DE", "BR"}[i % 3]);
                events.append(ShieldEvent(e));
            }
            live->setEvents(events);
        } else {
            auto *view = new ActorsView(session(r), {}, 60'000ms, &window);
            col->addWidget(view);
            // The live list is filled directly, but the attackers come from the scripted answers,
            // so the window must not be grabbed before they have arrived.
            QTRY_VERIFY(view->content());
        }
        window.show();
        // Grabbing waits until the window is on screen, and then a little longer so that pending
        // layout and painting can finish.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        testnet::spin(100ms);
        const QImage shot = window.grab().toImage();
        // A pixel near the bottom left corner, where no text is expected: another colour there
        // means that something left the area unpainted or in the wrong theme.
        QCOMPARE(shot.pixelColor(2, shot.height() - 3).rgb(), color(Role::Background).rgb());
        // Something was written in ink.
        const QRgb ink = color(Role::Ink).rgb();
        // Looks at every second pixel in both directions and counts exact matches only. The
        // softened edges of letters don't count, hence a low threshold of 20.
        int inked = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                inked += shot.pixel(x, y) == ink;
        QVERIFY(inked > 20);
        // The pictures are for people to look at; without the variable nothing is written. A row
        // gives a name such as lists-live-centred-dark.png.
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            QVERIFY(shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/lists-") + QTest::currentDataTag()
                              + QStringLiteral(".png")));
        }
        // Later tests share this theme, so the brightness set in initTestCase is put back.
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }

    // A reload that brings new figures keeps the keyboard where it was: the same list has the
    // focus, on the same row.
    void attackersKeepFocusAcrossReloads()
    {
        Rig r = rig();
        // Only the first score varies. Both 90 and 97 stay above 50 and 40, so the order doesn't
        // change and row 1 is the same actor before and after the reload.
        const auto actors = [](int score) {
            return QJsonDocument(QJsonArray{QJsonObject{{"actor", "ip:203.0.113.1"}, {"score", score}},
                                            QJsonObject{{"actor", "ip:203.0.113.2"}, {"score", 50}},
                                            QJsonObject{{"actor", "ip:203.0.113.3"}, {"score", 40}}})
                .toJson();
        };
        r.transport->answers.insert(QStringLiteral("/api/actors"), {200, actors(90)});
        r.transport->answers.insert(QStringLiteral("/api/bans"), {200, "[]"});
        QWidget window;
        window.resize(700, 800);
        auto *view = new ActorsView(session(r), {}, 60'000ms, &window);
        view->resize(700, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A widget reports focus only in the active window, so without this step the focus checks
        // could fail for reasons that have nothing to do with the view.
        QApplication::setActiveWindow(&window);
        // Looked up again on each call, because a reload may rebuild the list and a stored pointer
        // could then outlive its widget.
        const auto suspects = [&] { return view->findChild<AttackerRows *>(QStringLiteral("actorRows")); };
        QTRY_VERIFY(suspects() && suspects()->count() == 3);
        suspects()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(suspects()->hasFocus());
        QTest::keyClick(suspects(), Qt::Key_Down);
        QCOMPARE(suspects()->current(), 1);
        r.transport->answers.insert(QStringLiteral("/api/actors"), {200, actors(97)});
        view->refresh();
        // Waits until the new score is shown; otherwise the two checks below could pass on the old
        // rows, before the reload has done anything.
        QTRY_VERIFY(suspects() && suspects()->row(0).texts().contains(QStringLiteral("97")));
        QVERIFY(suspects()->hasFocus());
        QCOMPARE(suspects()->current(), 1);
    }

    void liveDetail_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QString>("detail");
        // An event that was not enforced is marked "observation". The next row has "enforced":
        // true, and the word is gone along with the missing parts.
        QTest::newRow("address, path, observation, mission")
            << QJsonObject{{"country", "FR"}, {"ip", "192.0.2.1"}, {"method", "GET"}, {"path", "/x"},
                           {"enforced", false}, {"engagement", "RT-7"}}
            << QString::fromUtf8("🇫🇷 192.0.2.1  ·  GET /x  ·  observation  ·  mission RT-7");
        QTest::newRow("actor when no address, no flag without country")
            << QJsonObject{{"actor", "fp:aa"}, {"enforced", true}} << "fp:aa";
    }
    void liveDetail()
    {
        QFETCH(QJsonObject, event);
        QFETCH(QString, detail);
        // The leading colons are needed: inside the class the plain name means this test slot,
        // which hides the free function.
        QCOMPARE(::liveDetail(ShieldEvent(event)), detail);
    }

    // New rows at the front keep the measured rows below them: the list laid out batch by batch
    // ends up exactly as one laid out at once, and a reader scrolled down keeps their rows.
    void liveListBatches_data()
    {
        QTest::addColumn<QList<int>>("batches");
        QTest::newRow("one at a time") << QList<int>{1, 1, 1, 1, 1, 1};
        QTest::newRow("mixed sizes") << QList<int>{7, 1, 40, 3};
        QTest::newRow("past the cap") << QList<int>{200, 150, 90};
        QTest::newRow("a batch larger than the list") << QList<int>{5, 400};
    }
    // Feeds the same events to one list in batches and to another in a single call, then compares
    // row count, scroll range and first event. A third list checks the reader's position.
    void liveListBatches()
    {
        QFETCH(QList<int>, batches);
        ShieldFeed feed;
        QWidget window;
        window.resize(700, 600);
        auto *incremental = new LiveList(&window);
        incremental->resize(700, 600);
        window.show();
        // Runs on across the batches, so titles stay distinct, every third one is long, and at the
        // end it holds the number of events fed in total.
        int next = 0;
        std::optional<QList<ShieldEvent>> atScroll;
        for (int size : batches) {
            for (int i = 0; i < size; ++i, ++next) {
                // Long titles wrap, short ones do not: rows differ in height.
                const QString title = QStringLiteral("n%1").arg(next) + (next % 3 ? QString() : QString(120, u'x'));
                feed.addLive(ShieldEvent(QJsonObject{{"title", title}, {"country", next % 2 ? "FR" : ""},
                                                     {"ip", "192.0.2.1"}, {"severity", "high"}}),
                             QDateTime::currentDateTimeUtc());
            }
            // The second argument says how many rows at the front are new, so the list can keep
            // the heights it has already measured for the others.
            incremental->setEvents(feed.events(), size);
            // Scrolls once, and only when there is a range of more than 200, so that 100 lies well
            // away from both ends. The events of that moment are kept to replay the same steps
            // later.
            if (!atScroll && incremental->verticalScrollBar()->maximum() > 200) {
                incremental->verticalScrollBar()->setValue(100);
                atScroll = feed.events();
            }
        }
        LiveList whole(&window);
        whole.resize(700, 600);
        whole.show();
        whole.setEvents(feed.events());
        QCOMPARE(incremental->rowCount(), whole.rowCount());
        // The scroll range depends on the heights of all rows together, so one wrongly kept or
        // misplaced height shows up here.
        QCOMPARE(incremental->verticalScrollBar()->maximum(), whole.verticalScrollBar()->maximum());
        QCOMPARE(incremental->events().first().title(), feed.events().first().title());
        // Skipped when the list never grew long enough to scroll, as there is no reader's position
        // to compare then.
        if (atScroll) {
            // The reader's rows stayed put: the same place as a list told everything at once.
            LiveList reference(&window);
            reference.resize(700, 600);
            reference.show();
            reference.setEvents(*atScroll);
            reference.verticalScrollBar()->setValue(100);
            // The reference was scrolled at the same events and now gets everything since in one
            // step. Both lists must end at the same offset, however the rows arrived.
            reference.setEvents(feed.events());
            QCOMPARE(incremental->verticalScrollBar()->value(), reference.verticalScrollBar()->value());
            // Rows added above push the offset past 100. A new table row that stays within the cap
            // therefore needs another batch after the one that first makes the list scroll, or the
            // value is still exactly 100 here.
            if (next <= ShieldFeed::liveCap)  // nothing the reader saw was cut
                QVERIFY(incremental->verticalScrollBar()->value() > 100);
        }
    }

    // ---- Incident card

    void incidentCard_data()
    {
        QTest::addColumn<QJsonObject>("reg");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QString>("count");
        QTest::addColumn<bool>("countRed");
        QTest::addColumn<QString>("firstNotice");

        // O1 is inserted at index 2 and O2 goes last: C1, C2, O1, C3, C4, C5, O2. The expected
        // tiles put the open incidents first, keep the register's order within each group and stop
        // at four.
        QJsonArray seven;
        for (int i = 1; i <= 5; ++i)
            seven << incident(QStringLiteral("C%1").arg(i), "closed");
        seven.insert(2, incident("O1", "open"));
        seven << incident("O2", "open");
        QTest::newRow("2 open, 5 closed") << QJsonObject{{"enabled", true}, {"open", 2}, {"incidents", seven}}
                                          << QStringList{"O1", "O2", "C1", "C2"} << "2 ouverts" << false << "";

        // The deadline is ten hours after 02:40:08, the time incidentTileLine_data expects for
        // these incidents. Being late adds a prefix to the notice line, a second part to the
        // count, and turns the count red.
        const QJsonArray lateNotice{QJsonObject{{"stage", "notice"}, {"due", "2025-03-14T12:40:08Z"}, {"late", true}}};
        QTest::newRow("one late notice")
            << QJsonObject{{"enabled", true}, {"open", 1}, {"late", 1}, {"incidents", QJsonArray{incident("L", "open", lateNotice)}}}
            << QStringList{"L"} << QString::fromUtf8("1 ouvert · 1 en retard") << true
            << QString::fromUtf8("EN RETARD · Notification 10 h avant ")
                   + dayHm(QDateTime(QDate(2025, 3, 14), QTime(12, 40, 8), Qt::UTC));

        // The notice has been sent, so it is passed over and the declaration becomes the next
        // deadline: 14:40:08 on the following day, 36 hours after 02:40:08.
        const QJsonArray declaration{
            QJsonObject{{"stage", "notice"}, {"due", "2025-03-14T12:40:08Z"}, {"sent_at", "2025-03-14T10:00:00Z"}},
            QJsonObject{{"stage", "declaration"}, {"due", "2025-03-15T14:40:08Z"}}};
        QTest::newRow("declaration next")
            << QJsonObject{{"enabled", true}, {"open", 1}, {"incidents", QJsonArray{incident("D", "open", declaration)}}}
            << QStringList{"D"} << "1 ouvert" << false
            << QString::fromUtf8("Déclaration 36 h avant ")
                   + dayHm(QDateTime(QDate(2025, 3, 15), QTime(14, 40, 8), Qt::UTC));
        // Neither a count nor a list is given. The count falls back to zero, which takes the
        // singular as French does, and a sentence stands in for the tiles.
        QTest::newRow("empty register") << QJsonObject{{"enabled", true}} << QStringList{} << "0 ouvert" << false << "";
    }
    // The card gets its register directly, so no answer is scripted and nothing has to be waited
    // for.
    void incidentCard()
    {
        QFETCH(QJsonObject, reg);
        QFETCH(QStringList, tiles);
        QFETCH(QString, count);
        QFETCH(bool, countRed);
        QFETCH(QString, firstNotice);
        Rig r = rig();
        IncidentsCard card(r.api, IncidentRegister(reg), {});
        QStringList ids;
        for (IncidentTile *t : card.tiles())
            ids << t->incident().id();
        QCOMPARE(ids, tiles);
        QCOMPARE(card.countText()->text(), count);
        QCOMPARE(card.countText()->style().color == Tint(Signal::red), countRed);
        if (!tiles.isEmpty())
            QCOMPARE(card.tiles().first()->noticeLine(), firstNotice);
        else
            QVERIFY(card.findChild<Text *>(QStringLiteral("incidentNone")));
        // The expected text comes from the same helper, so this checks that the card shows the
        // text for its own register, not how it is worded.
        QCOMPARE(card.integrity()->text(), integrityText(IncidentRegister(reg)));
        QCOMPARE(card.allButton()->accessibleName(), QStringLiteral("Tout voir"));
        QCOMPARE(card.newButton()->accessibleName(), QStringLiteral("Nouvel incident"));
    }

    void incidentTileLine_data()
    {
        QTest::addColumn<QJsonObject>("incident");
        QTest::addColumn<QString>("line");
        // Built with dayHm as the card's own text is, so the expected line follows the same rules
        // for format and time zone.
        const QString when = dayHm(QDateTime(QDate(2025, 3, 14), QTime(2, 40, 8), Qt::UTC));
        QTest::newRow("open") << incident("A", "open") << QStringLiteral("A · ") + when + QStringLiteral(" · ouvert");
        QJsonObject mission = incident("B", "closed");
        mission.insert("engagement", "RT-3");
        mission.insert("off_perimeter", true);
        // Fixes the order of the optional parts: mission first, then the perimeter note, both
        // after the state. The open incident above has neither, and its line ends at the state.
        QTest::newRow("closed mission off perimeter")
            << mission << QStringLiteral("B · ") + when + QString::fromUtf8(" · clos · mission RT-3 · hors périmètre");
    }
    void incidentTileLine()
    {
        QFETCH(QJsonObject, incident);
        QFETCH(QString, line);
        // As in liveDetail, the colons reach the free function behind the slot of the same name.
        QCOMPARE(::incidentTileLine(CyberIncident(incident)), line);
    }

    // Until the register screens exist, the card's actions say so in a snack bar.
    void incidentCardActionsNotReady()
    {
        QWidget host;
        host.resize(600, 600);
        // Creating the messenger makes it the root one, which is checked at once, since the card
        // is given no messenger of its own.
        Messenger messenger(&host);
        QCOMPARE(Messenger::root(), &messenger);
        host.show();
        Rig r = rig();
        auto *card = new IncidentsCard(r.api, IncidentRegister(QJsonObject{{"enabled", true}, {"incidents", QJsonArray{incident("A", "open")}}}), {}, &host);
        card->show();
        // The tile is a button too, so a single loop covers the three kinds of action.
        for (QAbstractButton *b : QList<QAbstractButton *>{card->allButton(), card->newButton(), card->tiles().first()}) {
            // All three clicks give the same text, so a bar left from the previous click could
            // pass for a new one. It is closed first, and the wait below ignores a bar that is
            // still closing.
            if (auto *old = currentSnackBar(&host))
                old->close();
            b->click();
            QTRY_VERIFY(currentSnackBar(&host) && !currentSnackBar(&host)->isClosing());
            QCOMPARE(currentSnackBar(&host)->text(), QString::fromUtf16(viewNotReady));
        }
    }
};

// Supplies main() with the application object that widgets need and runs the slots above. The moc
// file is included after it because a Q_OBJECT class defined in a source file needs its generated
// code in the same unit.
QTEST_MAIN(TestShieldViews)
#include "test_shield_views.moc"
