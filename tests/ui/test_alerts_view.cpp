// The alert preferences tab against a loopback HTTPS shield: what it shows, every save with
// the device's UTC offset, the quiet-hours pickers from the keyboard, the test alert and the
// removal of the pairing. With DUNMAREL_RENDER_DIR set, the tab is also written there as PNG.

#include <QBoxLayout>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeEdit>

#include <memory>

#include "alerts/alert_prefs.h"
#include "alerts/seal.h"
#include "demo/demo.h"
#include "https_server.h"
#include "shield/shield_api.h"
#include "shield_fakes.h"
#include "task_wait.h"
#include "ui/alerts/alerts_view.h"
#include "ui/kit/kit.h"
#include "ui/kit/time_field.h"
#include "ui/navigation.h"
#include "ui/shield/shield_screen.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace Ost;

namespace {

// A shield that keeps this device's preferences and answers as told.
struct PrefsShield {
    // Two of the five flags start on, and shows() expects exactly this pattern. There are no
    // quiet_from or quiet_to keys, so a freshly loaded tab has no quiet hours.
    QJsonObject prefs{{"ban", true}, {"block", false}, {"money", true}, {"challenge", false}, {"throttle", false}};
    bool notifications = true;
    int saveStatus = 200;     // 0: no answer
    // Above zero, the PUT is answered later from a timer, which gives a test time to look at the
    // tab while the save is still pending.
    int saveDelayMs = 0;
    int testStatus = 200;     // 0: no answer
    int unpairStatus = 200;   // 0: no answer
    // The handler captures this and uses the fields above. Being declared last, the server is
    // destroyed first, so no request can reach fields that are already gone.
    testnet::HttpsServer server{[this](testnet::Exchange &ex) { handle(ex); }};

    // Routes by method and path. A status of 0 returns without replying, which leaves the request
    // open until the client's own limit ends it.
    void handle(testnet::Exchange &ex)
    {
        const QByteArray path = ex.request().path();
        const QByteArray method = ex.request().method;
        if (method == "GET" && path == "/api/me") {
            const QJsonObject device{{"name", "Poste de Léa"}, {"prefs", prefs}};
            ex.json(200, shieldfakes::json(QJsonObject{{"device", device}, {"notifications", notifications}}));
        } else if (method == "PUT" && path == "/api/me/prefs") {
            if (saveStatus == 0)
                return;
            // Body and status are copied because the reply may run after this call has returned,
            // when the request can no longer be read through ex.
            const QByteArray body = ex.request().body;
            const int status = saveStatus;
            // The guarded pointer turns null if the exchange is destroyed during the delay, for
            // instance once the client has given up. The late reply then does nothing.
            QPointer<testnet::Exchange> e(&ex);
            auto answer = [this, e, body, status] {
                if (!e)
                    return;
                // A refused save leaves prefs as they were. The error text is what failingSave()
                // expects to read in the snack bar.
                if (status != 200) {
                    e->json(status, R"({"error":"Disque plein"})");
                    return;
                }
                // The body replaces the stored preferences whole, without merging. A key left out
                // of the PUT is therefore gone afterwards, which is how cleared quiet hours
                // disappear.
                prefs = QJsonDocument::fromJson(body).object();
                e->json(200, shieldfakes::json(prefs));
            };
            if (saveDelayMs > 0)
                ex.after(std::chrono::milliseconds(saveDelayMs), answer);
            else
                answer();
        } else if (method == "POST" && path == "/api/me/test") {
            if (testStatus != 0)
                ex.json(testStatus, testStatus == 200 ? QByteArray("{}") : QByteArray(R"({"error":"Pas de jeton"})"));
        } else if (method == "DELETE" && path == "/api/me") {
            if (unpairStatus != 0)
                ex.json(unpairStatus, "{}");
        } else {
            ex.json(404, R"({"error":"introuvable"})");
        }
    }

    // Bodies of the PUT requests received, refused ones included, since the answer is not looked
    // at. The list is rebuilt on each call, so the polling macros see new requests.
    QList<QJsonObject> saves() const
    {
        QList<QJsonObject> out;
        for (const testnet::ReceivedRequest &r : server.requests()) {
            if (r.method == "PUT")
                out << QJsonDocument::fromJson(r.body).object();
        }
        return out;
    }
    int count(const QByteArray &method, const QByteArray &path) const
    {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const testnet::ReceivedRequest &r : server.requests())
            n += r.method == method && r.path() == path;
        return n;
    }
    // Each call builds a new value from the server's base address. remove() relies on two calls
    // giving the same id.
    Shield shield() const { return shieldfakes::plainShield(server.base()); }
};

// Empty when there is no snack bar or it is already closing, so a polling comparison goes on until
// the expected text is up.
QString snackText(const QWidget *host)
{
    SnackBar *s = currentSnackBar(host);
    return s && !s->isClosing() ? s->text() : QString();
}

// Finds an open dialog showing the given title, or the first open one when the title is empty.
// Closing dialogs are skipped, so one just confirmed is not taken for its successor. Returns null
// when none fits, which lets callers poll until it appears.
Dialog *openDialog(const QWidget *window, const QString &title = {})
{
    for (Overlay *o : Overlay::openIn(window)) {
        auto *d = qobject_cast<Dialog *>(o);
        if (!d || d->isClosing())
            continue;
        if (title.isEmpty() || shieldfakes::texts(d).contains(title))
            return d;
    }
    return nullptr;
}

// Matches the exact label and returns null when there is none. Callers click the result directly,
// so the label must be one the dialog has.
Button *action(const Dialog *d, const QString &label)
{
    for (Button *b : d->findChildren<Button *>()) {
        if (b->text() == label)
            return b;
    }
    return nullptr;
}

}  // namespace

// Each test builds its own shield first and its tab second, so the tab is destroyed while the
// server still exists. Requests, stored keys and snack bars are not shared between tests; only the
// theme is, and render() puts it back to light.
class TestAlertsView : public QObject {
    Q_OBJECT

    // The tab over `shield`, in a host with its snack bars; the pairing is stored.
    struct Tab {
        // Shared with the store, so remove() can look at the raw keys without going through the
        // store.
        std::shared_ptr<shieldfakes::MemoryStore> secure = std::make_shared<shieldfakes::MemoryStore>();
        // Initialised from secure, so it has to stay declared after it.
        ShieldStore store{secure};
        std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
        std::unique_ptr<Messenger> messenger;
        // Not owned here: the host's layout makes it a child of host, which deletes it. As host is
        // declared after store, the view goes before the store it was given.
        AlertsView *view = nullptr;
        int removed = 0;
        std::exception_ptr lastError;
    };
    std::unique_ptr<Tab> tab(PrefsShield &shield, bool local)
    {
        auto t = std::make_unique<Tab>();
        const Shield s = shield.shield();
        // The pairing is stored before the view exists, with a new device key, so that remove()
        // has something to delete.
        testnet::await(t->store.add(s, testnet::await(newDeviceKey())));
        t->messenger = std::make_unique<Messenger>(t->host.get());
        ShieldLimits limits;
        limits.head = 1500ms;  // a silent shield, in a test's time
        auto session = std::make_shared<ShieldSession>(s, std::make_shared<ShieldApi>(s.url(), s.key(), limits));
        // The callbacks need an address that stays valid after the return. The Tab lives on the
        // heap, so handing the unique_ptr to the caller does not move it.
        Tab *raw = t.get();
        auto *col = new QVBoxLayout(t->host.get());
        col->setContentsMargins(0, 0, 0, 0);
        // The two callbacks only record: the last load error for failedLoad(), and a count for
        // remove(), so a second call would show up as 2.
        t->view = new AlertsView(
            session, t->store, [raw](std::exception_ptr e) { raw->lastError = e; }, [raw] { ++raw->removed; }, local);
        col->addWidget(t->view);
        t->host->resize(720, 1000);
        // The host must be shown for the time pickers to take the keyboard focus that quietHours()
        // waits for.
        t->host->show();
        return t;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A fixed theme keeps the run independent of the desktop's setting.
        initThemeFixed(Brightness::Light);
        // Has to come before the first test, because each tab talks to its shield over HTTPS.
        testnet::HttpsServer::trust();
    }

    void shows_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("testable");
        // Local display wins here: the shield reports notifications ready, yet the title speaks of
        // this computer and the test line stays disabled.
        QTest::newRow("this computer") << true << true << u"Alertes affichées par cet ordinateur"_s << false;
        QTest::newRow("push ready") << false << true << u"Notifications prêtes côté bouclier"_s << true;
        QTest::newRow("not yet") << false << false << u"Ce bouclier ne peut pas encore envoyer de notifications"_s << false;
    }
    void shows()
    {
        QFETCH(bool, local);
        QFETCH(bool, ready);
        QFETCH(QString, title);
        QFETCH(bool, testable);
        PrefsShield shield;
        shield.notifications = ready;
        auto t = tab(shield, local);
        QTRY_VERIFY_WITH_TIMEOUT(t->view->loaded(), 10000);
        QCOMPARE(t->view->statusTitle()->text(), title);
        QCOMPARE(t->view->testRow()->isEnabled(), testable);
        QList<bool> on;
        // The order matters beyond this check: switchSaves() takes index 1 for block and
        // failingSave() index 4 for throttle.
        for (Switch *s : t->view->switches())
            on << s->isChecked();
        QCOMPARE(on, (QList<bool>{true, false, true, false, false}));  // ban, block, money, challenge, throttle
        QCOMPARE(t->view->quietText()->text(), u"Aucune : alertes à toute heure"_s);
        QVERIFY(t->view->quietText()->isVisibleTo(t->host.get()));
        QVERIFY(t->view->quietClear()->isHidden());
        QVERIFY(shieldfakes::texts(t->view).contains(u"Cet ordinateur (Poste de Léa) perd l’accès et ne reçoit plus rien."_s));

        // A disabled test line sends nothing.
        t->view->testRow()->click();
        // Lets a request reach the server before counting. Without the wait, a count of 0 would
        // prove nothing.
        testnet::spin(200ms);
        QCOMPARE(shield.count("POST", "/api/me/test"), testable ? 1 : 0);
    }

    // A changed switch saves every preference with the offset of the moment; the switches wait
    // for the shield's answer.
    void switchSaves()
    {
        PrefsShield shield;
        // Holds the answer back for half a second, so the disabled switches can be checked before
        // it comes.
        shield.saveDelayMs = 500;
        auto t = tab(shield, true);
        QTRY_VERIFY_WITH_TIMEOUT(t->view->loaded(), 10000);
        Switch *block = t->view->switches()[1];
        QCOMPARE(block->accessibleName(), u"Bloquée"_s);
        block->click();
        // Checked without polling: the tab must count as saving as soon as the click returns.
        QVERIFY(t->view->saving());
        for (Switch *s : t->view->switches())
            QVERIFY(!s->isEnabled());
        // The request is recorded on arrival, before the delayed answer, so this does not wait for
        // the save to end.
        QTRY_COMPARE_WITH_TIMEOUT(shield.saves().size(), 1, 10000);
        const QJsonObject body = shield.saves().first();
        QCOMPARE(body.value("block").toBool(), true);
        QCOMPARE(body.value("ban").toBool(), true);
        QCOMPARE(body.value("money").toBool(), true);
        // The default of -9999 is no possible offset, so a missing key fails the comparison even
        // where the real offset is 0.
        QCOMPARE(body.value("utc_offset_minutes").toInt(-9999), utcOffsetMinutesAt(QDateTime::currentDateTime()));
        QTRY_VERIFY_WITH_TIMEOUT(!t->view->saving(), 10000);
        for (Switch *s : t->view->switches())
            QVERIFY(s->isEnabled());
        QVERIFY(t->view->prefs()->block);
        QVERIFY(block->isChecked());
    }

    void failingSave_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("snack");
        QTest::newRow("shield's message") << 500 << u"Disque plein"_s;
        // With no reply the client gives up after its 1500 ms limit, and the tab falls back on its
        // own wording.
        QTest::newRow("no answer") << 0 << u"Enregistrement impossible."_s;
    }
    void failingSave()
    {
        QFETCH(int, status);
        QFETCH(QString, snack);
        PrefsShield shield;
        shield.saveStatus = status;
        auto t = tab(shield, true);
        QTRY_VERIFY_WITH_TIMEOUT(t->view->loaded(), 10000);
        Switch *throttle = t->view->switches()[4];
        throttle->click();
        QTRY_COMPARE_WITH_TIMEOUT(snackText(t->host.get()), snack, 10000);
        QVERIFY(!t->view->saving());
        QVERIFY(throttle->isChecked());  // keeps its new position
        for (Switch *s : t->view->switches())
            QVERIFY(s->isEnabled());
    }

    // The pickers start at 22:00 and 07:00 without quiet hours and are driven from the keyboard.
    void quietHours()
    {
        PrefsShield shield;
        auto t = tab(shield, true);
        QTRY_VERIFY_WITH_TIMEOUT(t->view->loaded(), 10000);
        t->view->quietRow()->click();
        Dialog *first = nullptr;
        // The macro evaluates its expression repeatedly, so the assignment inside it leaves first
        // pointing at the dialog found by the successful try.
        QTRY_VERIFY((first = openDialog(t->host.get(), u"DÉBUT DES HEURES CALMES"_s)));
        QTimeEdit *edit = first->findChild<TimeField *>()->edit();
        QCOMPARE(edit->time(), QTime(22, 0));
        QTRY_VERIFY(edit->hasFocus());
        // Up moves 22 to 23, then 15 typed in the minute section gives 23:15.
        QTest::keyClick(edit, Qt::Key_Up);  // the hour is selected
        edit->setSelectedSection(QDateTimeEdit::MinuteSection);
        QTest::keyClicks(edit, u"15"_s);
        QCOMPARE(edit->time(), QTime(23, 15));
        action(first, u"OK"_s)->click();

        Dialog *second = nullptr;
        // The first dialog may still be on its way out, so the second is looked up by its own
        // title.
        QTRY_VERIFY((second = openDialog(t->host.get(), u"FIN DES HEURES CALMES"_s)));
        edit = second->findChild<TimeField *>()->edit();
        QCOMPARE(edit->time(), QTime(7, 0));
        QTRY_VERIFY(edit->hasFocus());
        // Down moves 7 to 6, then 30 typed in the minute section gives 06:30. The resulting range,
        // 23:15 to 06:30, runs across midnight.
        QTest::keyClick(edit, Qt::Key_Down);
        edit->setSelectedSection(QDateTimeEdit::MinuteSection);
        QTest::keyClicks(edit, u"30"_s);
        QCOMPARE(edit->time(), QTime(6, 30));
        QCOMPARE(shield.saves().size(), 0);  // nothing before both are picked
        action(second, u"OK"_s)->click();

        QTRY_COMPARE_WITH_TIMEOUT(shield.saves().size(), 1, 10000);
        QCOMPARE(shield.saves()[0].value("quiet_from").toString(), u"23:15"_s);
        QCOMPARE(shield.saves()[0].value("quiet_to").toString(), u"06:30"_s);
        QTRY_COMPARE(t->view->quietText()->text(), u"Pas d’alerte de 23:15 à 06:30, sauf les demandes de validation"_s);
        QVERIFY(!t->view->quietClear()->isHidden());

        // The pickers start from the stored times; cancelling the second one sends nothing.
        t->view->quietRow()->click();
        QTRY_VERIFY((first = openDialog(t->host.get(), u"DÉBUT DES HEURES CALMES"_s)));
        QCOMPARE(first->findChild<TimeField *>()->time(), QTime(23, 15));
        action(first, u"OK"_s)->click();
        QTRY_VERIFY((second = openDialog(t->host.get(), u"FIN DES HEURES CALMES"_s)));
        QCOMPARE(second->findChild<TimeField *>()->time(), QTime(6, 30));
        action(second, u"Annuler"_s)->click();
        // Gives an unwanted save time to arrive; the count must still be the 1 from the first
        // round.
        testnet::spin(300ms);
        QCOMPARE(shield.saves().size(), 1);

        // "Supprimer" empties both.
        t->view->quietClear()->click();
        QTRY_COMPARE_WITH_TIMEOUT(shield.saves().size(), 2, 10000);
        // The keys must be absent, not empty. The offset is still sent, as with every save.
        QVERIFY(!shield.saves()[1].contains("quiet_from"));
        QVERIFY(!shield.saves()[1].contains("quiet_to"));
        QVERIFY(shield.saves()[1].contains("utc_offset_minutes"));
        QTRY_COMPARE(t->view->quietText()->text(), u"Aucune : alertes à toute heure"_s);
        QTRY_VERIFY(t->view->quietClear()->isHidden());
    }

    void testAlert_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("snack");
        QTest::newRow("sent") << 200 << u"Alerte de test envoyée."_s;
        QTest::newRow("shield's message") << 500 << u"Pas de jeton"_s;
        QTest::newRow("no answer") << 0 << u"Envoi impossible."_s;
    }
    void testAlert()
    {
        QFETCH(int, status);
        QFETCH(QString, snack);
        PrefsShield shield;
        shield.testStatus = status;
        // Not local, and the shield reports notifications ready by default: the combination in
        // which the test line is enabled.
        auto t = tab(shield, false);
        QTRY_VERIFY_WITH_TIMEOUT(t->view->loaded(), 10000);
        QVERIFY(t->view->testRow()->isEnabled());
        t->view->testRow()->click();
        QTRY_COMPARE_WITH_TIMEOUT(snackText(t->host.get()), snack, 10000);
        // Exactly one request, also after an error or a timeout, so a failed test alert is not
        // repeated.
        QCOMPARE(shield.count("POST", "/api/me/test"), 1);
    }

    // The pairing is forgotten here even when the shield does not answer.
    void remove_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("yes");
        QTest::newRow("shield answers") << 200 << true;
        QTest::newRow("shield silent") << 0 << true;
        QTest::newRow("cancelled") << 200 << false;
    }
    void remove()
    {
        QFETCH(int, status);
        QFETCH(bool, yes);
        PrefsShield shield;
        shield.unpairStatus = status;
        auto t = tab(shield, true);
        QTRY_VERIFY_WITH_TIMEOUT(t->view->loaded(), 10000);
        // Taken from a fresh Shield value, whose id must equal that of the one stored by tab().
        const QString id = shield.shield().id();
        // Shows that the key is there beforehand, so its absence at the end really proves a
        // removal.
        QVERIFY(t->secure->values.contains(securekeys::seed(id)));
        t->view->removeRow()->click();
        Dialog *d = nullptr;
        QTRY_VERIFY((d = openDialog(t->host.get(), u"Retirer ce bouclier ?"_s)));
        QVERIFY(shieldfakes::texts(d).contains(u"Il faudra scanner un nouveau code pour l’ajouter à nouveau."_s));
        action(d, yes ? u"Retirer"_s : u"Annuler"_s)->click();
        if (!yes) {
            // After a cancel there is no signal to wait for, so the loop runs for a while before
            // checking that nothing was sent or deleted.
            testnet::spin(300ms);
            QCOMPARE(shield.count("DELETE", "/api/me"), 0);
            QCOMPARE(testnet::await(t->store.all()).size(), 1);
            QCOMPARE(t->removed, 0);
            return;
        }
        // The callback is awaited first, with ample time for the silent row's 1500 ms limit. The
        // store and the keys must already be emptied by then.
        QTRY_COMPARE_WITH_TIMEOUT(t->removed, 1, 10000);
        QCOMPARE(shield.count("DELETE", "/api/me"), 1);
        QCOMPARE(testnet::await(t->store.all()).size(), 0);
        QVERIFY(!t->secure->values.contains(securekeys::seed(id)));
    }

    // A failed load goes to the screen's handler and the tab keeps its progress indicator.
    void failedLoad()
    {
        PrefsShield shield;
        // Replaces the handler for all requests, and before tab() is called, so the very first
        // load already gets the 401.
        shield.server.setHandler([](testnet::Exchange &ex) { ex.json(401, R"({"error":"appareil retiré"})"); });
        auto t = tab(shield, true);
        QTRY_VERIFY_WITH_TIMEOUT(t->lastError, 10000);
        QCOMPARE(testnet::describeFailure(t->lastError), u"ApiException 401 appareil retiré"_s);
        QVERIFY(!t->view->loaded());
        // The switches appear only with loaded preferences, so there is nothing to click after a
        // failed load.
        QVERIFY(t->view->switches().isEmpty());
    }

    void render_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Goes through the whole shield screen with the demo shield, not PrefsShield, so the picture
    // also has the navigation around the tab.
    void render()
    {
        QFETCH(bool, dark);
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        auto secure = std::make_shared<shieldfakes::MemoryStore>();
        ShieldStore store(secure);
        SessionRegistry sessions;
        ShieldScreen screen(sessions, demoShield(), store, 0);
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Side item 5 must be the alerts tab; the cast below fails if the order of the side items
        // changes.
        screen.selectSide(5);
        QTRY_COMPARE(screen.shownSideItem(), 5);
        auto *view = qobject_cast<AlertsView *>(screen.currentView());
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->loaded(), 10000);
        testnet::spin(300ms);
        const QImage shot = screen.grab().toImage();
        // A pixel near the top left corner must have the theme's background colour, which catches
        // a shot taken in the wrong brightness.
        QCOMPARE(shot.pixelColor(2, 2).rgb(), color(Role::Background).rgb());
        // Files are written only when the variable is set. The row name ends up in the file name:
        // alerts-light.png and alerts-dark.png.
        if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            QVERIFY(shot.save(QString::fromLocal8Bit(dir) + u"/alerts-"_s + QTest::currentDataTag() + u".png"_s));
        }
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }
};

// Provides main() with a QApplication and runs the private slots. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAlertsView)
#include "test_alerts_view.moc"
