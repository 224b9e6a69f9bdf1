// The control cards against a loopback HTTPS shield: approve and reject with the device's
// confirmation (scripted, and through a scripted polkit authority for the demo shield and a real
// one), the internal-network actions, the administration view's load, the decisions a
// notification asks for, and the pictures.
// With DUNMAREL_RENDER_DIR set, the cards and views are also written there as PNG pictures.

#include <QAccessible>
#include <QBoxLayout>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "base/errors.h"
#include "demo/demo.h"
#include "https_server.h"
#include "platform/device_auth.h"
#ifndef Q_OS_WIN
#include "platform/device_auth_polkit.h"
#endif
#include "scripted_polkit.h"
#include "shield/approvals.h"
#include "shield/shield_api.h"
#include "shield/shield_controls.h"
#include "shield_fakes.h"
#include "task_wait.h"
#include "ui/kit/kit.h"
#include "ui/navigation.h"
#include "ui/shield/controls_cards.h"
#include "ui/shield/shield_screen.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace Ost;

namespace {

// The device's own authentication, as the test scripts it.
class ScriptedAuth : public DeviceAuth {
public:
    // check() hands this back unchanged, so a test sets it before the click. Left at Available,
    // the approval goes through the question and then the prompt.
    DeviceAuthState state = DeviceAuthState::Available;
    bool answer = true;
    bool throwOnPrompt = false;
    // Counts calls to authenticate(), not confirmations: a cancelled or failing prompt counts as
    // well.
    int prompts = 0;
    QString reason;
    QCoro::Task<DeviceAuthCheck> check() override
    {
        // The action's id goes along with NotInstalled only; every other state carries an empty
        // string, so a message that names the action has something to name just in that case.
        co_return DeviceAuthCheck{state, u"scripted"_s,
                                  state == DeviceAuthState::NotInstalled ? QString::fromLatin1(deviceAuthActionId) : QString()};
    }
    QCoro::Task<bool> authenticate(const QString &why) override
    {
        // Counted and recorded before the throw, which is why the "prompt failed" row still
        // expects one prompt.
        ++prompts;
        reason = why;
        if (throwOnPrompt)
            throw PlatformError(u"agent gone"_s);
        co_return answer;
    }
};

// The demo's own answers, with the decisions that reached it.
class RecordingDemo : public Transport {
public:
    // The transport ends up owned by a ShieldApi, out of the test's reach. The list is shared so
    // that the test can still read it afterwards.
    explicit RecordingDemo(std::shared_ptr<QStringList> posts) : m_inner(newDemoTransport()), m_posts(std::move(posts)) {}
    std::unique_ptr<HttpReply> start(const HttpRequest &request, bool streaming) override
    {
        // Only POST requests are written down. The loads pass through unrecorded, so a test can
        // compare the whole list with the one decision it expects. Recorded requests are still
        // forwarded, and the demo's real answer comes back.
        if (request.method == "POST")
            m_posts->append(QString::fromLatin1(request.method) + u' ' + request.url.path());
        return m_inner->start(request, streaming);
    }
    void close() override { m_inner->close(); }

private:
    std::unique_ptr<Transport> m_inner;
    std::shared_ptr<QStringList> m_posts;
};

// Builds one item as the shield would send it. The path takes the first four characters of the id
// and the detail the first eight: "d0-0000" gives "/admin/d0-0", which approvalsCardLists() looks
// for in the titles. Only a "done" item has a result status of 200; the others have 0.
QJsonObject approval(const QString &id, const QString &status, double amount, const QString &by = {})
{
    return {{"id", id},       {"status", status},          {"method", "POST"},
            {"path", u"/admin/"_s + id.left(4)}, {"detail", u"Opération "_s + id.left(8)},
            {"user", "claire@shop"}, {"ip", "192.0.2.12"}, {"amount", amount},
            {"created", "2026-03-14T15:41:08Z"}, {"expires", "2026-03-14T17:24:08Z"},
            {"decided_by", by}, {"result_status", status == u"done"_s ? 200 : 0}};
}

// The answer to GET /api/approvals. It never changes, so a reload after a decision shows the same
// two pending items again.
QByteArray approvalsJson()
{
    // The order matters: button 0 on the card belongs to 7f3a9c21 and button 1 to c41d0e6b, and
    // the tests pick by index. Both amounts have decimals to show the rounding: 249.9 is displayed
    // as 250 and 1234.5 as 1 235.
    QJsonArray items{approval(u"7f3a9c21-5b0e"_s, u"pending"_s, 249.9), approval(u"c41d0e6b-2f77"_s, u"pending"_s, 1234.5)};
    // Seven items, two more than the card lists, covering each decided status at least once. Ids
    // run from d0-0000 to d6-0000 and amounts from 10 to 70, so the five shown are those from 10
    // to 50.
    const QStringList decided{u"done"_s, u"rejected"_s, u"expired"_s, u"failed"_s, u"approved"_s, u"done"_s, u"done"_s};
    for (qsizetype i = 0; i < decided.size(); ++i)
        items.append(approval(u"d%1-0000"_s.arg(i), decided[i], 10.0 * double(i + 1), u"dashboard"_s));
    return shieldfakes::json(QJsonObject{{"enabled", true}, {"items", items}});
}

QByteArray netsJson()
{
    // Six client families where the card names four: the line expected in approvalsCardLists()
    // ends at Edge, without curl and Opera.
    const QJsonArray six{QJsonObject{{"value", "Firefox"}, {"count", 9120}}, QJsonObject{{"value", "Chrome"}, {"count", 7310}},
                         QJsonObject{{"value", "Safari"}, {"count", 1480}}, QJsonObject{{"value", "Edge"}, {"count", 330}},
                         QJsonObject{{"value", "curl"}, {"count", 12}},     QJsonObject{{"value", "Opera"}, {"count", 3}}};
    // One network in each state. bureau-lyon is not learning and gets the relearn button; entrepot
    // is learning and gets the validate button. entrepot also has no families or path prefixes, so
    // the parser and the card have to cope with those keys being absent.
    return shieldfakes::json(QJsonArray{
        QJsonObject{{"name", "bureau-lyon"}, {"cidrs", QJsonArray{"192.0.2.0/27", "2001:db8::/48"}}, {"learning", false},
                    {"on_deviation", "challenge"}, {"requests", 18240}, {"ua_families", six},
                    {"path_prefixes", QJsonArray{QJsonObject{{"value", "/admin"}, {"count", 11200}}}}},
        QJsonObject{{"name", "entrepot"}, {"cidrs", QJsonArray{"192.0.2.128/28"}}, {"learning", true},
                    {"on_deviation", "alert"}, {"requests", 2315}}});
}

// A shield with approvals, an issuer and two networks; decisions answer as told.
struct ControlsShield {
    // These fields are read when a request arrives, not when the server starts. A test can set
    // them after construction, but before the load or the click they are meant for.
    int decideStatus = 200;
    QByteArray decideBody = "{}";
    bool dropDecisions = false;
    int issuerStatus = 200;
    // Declared after the fields its handler reads: members are built in order and destroyed in
    // reverse, so the handler's data is there for as long as the server is. The handler holds
    // `this`, so the struct must stay where it was created.
    testnet::HttpsServer server{[this](testnet::Exchange &ex) { handle(ex); }};

    // Routes on method and exact path, with prefixes for the two families of POST. Anything else
    // gets a 404 with a JSON error, so a mistyped endpoint shows up as a failure and not as a
    // silent wait.
    void handle(testnet::Exchange &ex)
    {
        const QByteArray path = ex.request().path();
        const bool get = ex.request().method == "GET";
        if (get && path == "/api/approvals")
            ex.json(200, approvalsJson());
        else if (get && path == "/api/issuer")
            ex.json(issuerStatus, issuerStatus == 200
                                      ? QByteArray(R"({"enabled":true,"enforcing":false,"reason_key":"waiting","users":1842,"checks":311,"failed":4})")
                                      : QByteArray(R"({"error":"appareil retiré"})"));
        else if (get && path == "/api/internal")
            ex.json(200, netsJson());
        else if (get && path == "/api/events")
            ex.json(200, "[]");
        else if (get && path == "/api/stream")
            ex.begin(200, {{"Content-Type", "text/event-stream"}});  // stays open
        else if (ex.request().method == "POST" && path.startsWith("/api/approvals/")) {
            // The exchange is left open. The "shield silent" row still expects the POST in the
            // server's record, because the request did arrive.
            if (dropDecisions)
                return;  // never answers: the client's head limit ends the wait
            else
                ex.json(decideStatus, decideBody);
        } else if (ex.request().method == "POST" && path.startsWith("/api/internal/"))
            ex.json(200, "{}");
        else
            ex.json(404, R"({"error":"introuvable"})");
    }

    // "POST /api/approvals/…/approve" and the like, in order.
    QStringList posts() const
    {
        QStringList out;
        // Takes POSTs to the networks as well as decisions. Comparing the whole list with one
        // entry therefore also proves that nothing was sent twice and nothing else was sent.
        for (const testnet::ReceivedRequest &r : server.requests()) {
            if (r.method == "POST")
                out << QString::fromLatin1(r.method + ' ' + r.path());
        }
        return out;
    }
    QByteArray lastPostBody() const
    {
        // Walks from the newest request back, since loads may have followed the POST. Without any
        // POST the result is an empty array.
        for (auto it = server.requests().crbegin(); it != server.requests().crend(); ++it) {
            if (it->method == "POST")
                return it->body;
        }
        return {};
    }
    // Each comparison adds 0 or 1. The path has to match entirely: "/api/approvals" does not count
    // the decisions below it.
    int count(const QByteArray &method, const QByteArray &path) const
    {
        int n = 0;
        for (const testnet::ReceivedRequest &r : server.requests())
            n += r.method == method && r.path() == path;
        return n;
    }
    Shield shield() const { return shieldfakes::plainShield(server.base()); }
    // Every call makes a new session with its own client. The 1.5 s limit is well below the 10 s
    // the tests wait for a message, so a shield that stays silent is reported in time.
    std::shared_ptr<ShieldSession> session() const
    {
        const Shield s = shield();
        ShieldLimits limits;
        limits.head = 1500ms;  // a silent shield, in a test's time
        return std::make_shared<ShieldSession>(s, std::make_shared<ShieldApi>(s.url(), s.key(), limits));
    }
};

// Finds an open dialog by object name. One that is already closing is passed over, so a dialog
// just answered is not taken for a new one. The result is null until the dialog appears, which is
// why callers poll it.
Dialog *openDialog(const QWidget *window, const QString &name)
{
    for (Overlay *o : Overlay::openIn(window)) {
        if (o->objectName() == name && !o->isClosing())
            return qobject_cast<Dialog *>(o);
    }
    return nullptr;
}

// Matches the button's whole label and returns null when there is none. Most callers click the
// result directly, so the label must be exactly the one on the dialog.
Button *action(const Dialog *d, const QString &label)
{
    for (Button *b : d->findChildren<Button *>()) {
        if (b->text() == label)
            return b;
    }
    return nullptr;
}

// A bar on its way out reads as empty, like no bar at all, so a test does not match a message that
// is already leaving.
QString snackText(const QWidget *host)
{
    SnackBar *s = currentSnackBar(host);
    return s && !s->isClosing() ? s->text() : QString();
}

// Does nothing unless the directory is set, so ordinary runs write no files. A failed QVERIFY in
// here marks the test as failed but returns only from this helper; the caller goes on.
void savePicture(const QImage &shot, const QString &name)
{
    if (const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        QVERIFY(shot.save(QString::fromLocal8Bit(dir) + u"/"_s + name + u".png"_s));
    }
}

}  // namespace

// Drives the real views and cards against scripted ends: a shield on one side, the device's
// authentication on the other. Most tests build a fresh shield and panel, click as a person would,
// then compare the message shown, the requests received and the number of prompts. The store, the
// bus and the polkit authority are shared by all tests, so scriptAuthority() resets the authority
// and cleanup() drops the client's connection between rows.
class TestControls : public QObject {
    Q_OBJECT

    std::shared_ptr<shieldfakes::MemoryStore> m_secure = std::make_shared<shieldfakes::MemoryStore>();
    // Built from m_secure, so it has to stay declared after it.
    ShieldStore m_store{m_secure};
    PrivateBus m_bus;
    ScriptedPolkitAuthority m_authority;

    // The authority as a row wants it: absent, or present with our action or without it.
    void scriptAuthority(bool present, bool knowsOurs, bool granted)
    {
        // The authority outlives a row, and its call counts are later compared with exact numbers,
        // so the previous row has to be cleared away before the new script is set.
        m_authority.stop();
        m_authority.reset();
        if (present)
            QVERIFY(m_authority.start(m_bus.connect(u"authority"_s)));
        // The list is replaced by one unrelated action. The authority is then present and
        // answering but does not know the action the approval needs, which is a different case
        // from having no authority at all.
        if (!knowsOurs)
            m_authority.actions = {u"org.freedesktop.login1.reboot"_s};
        m_authority.answer = granted ? ScriptedPolkitAuthority::Answer::Authorised
                                     : ScriptedPolkitAuthority::Answer::NotAuthorised;
    }
    // The demo shield, with the decisions that reach its built-in answers.
    static std::shared_ptr<ShieldSession> demoSession(std::shared_ptr<QStringList> posts)
    {
        // Uses the demo's own address and key, with RecordingDemo as the transport: its answers
        // are built in, and no ControlsShield takes part.
        const Shield s = demoShield();
        return std::make_shared<ShieldSession>(
            s, std::make_shared<ShieldApi>(s.url(), s.key(), std::make_unique<RecordingDemo>(std::move(posts))));
    }

    // An administration view over `shield` in a host with its snack bars.
    struct Panel {
        // The host comes first so that it is destroyed last, after the messenger that was given a
        // pointer to it. `view` does not own anything: the host's layout makes the view a child of
        // the host, which deletes it.
        std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
        std::unique_ptr<Messenger> messenger;
        AdminMoneyView *view = nullptr;
        std::exception_ptr lastError;
    };
    std::unique_ptr<Panel> panel(ControlsShield &shield, DeviceAuth *auth) { return panel(shield.session(), auth); }
    std::unique_ptr<Panel> panel(std::shared_ptr<ShieldSession> session, DeviceAuth *auth)
    {
        auto p = std::make_unique<Panel>();
        p->messenger = std::make_unique<Messenger>(p->host.get());
        auto *col = new QVBoxLayout(p->host.get());
        col->setContentsMargins(0, 0, 0, 0);
        // The callback needs an address that stays valid after `p` is handed to the caller. The
        // Panel itself is on the heap and does not move with its unique_ptr. `lastError` remains
        // null as long as the view reports no failure.
        Panel *raw = p.get();
        p->view = new AdminMoneyView(std::move(session), [raw](std::exception_ptr e) { raw->lastError = e; }, 60s, auth);
        col->addWidget(p->view);
        p->host->resize(760, 900);
        p->host->show();
        return p;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A known light theme is needed because several tests compare pixels with theme colours.
        // render() switches the brightness and sets it back to light at its end.
        initThemeFixed(Brightness::Light);
        testnet::HttpsServer::trust();
#ifndef Q_OS_WIN
        // The bus is started once and kept for all tests. On Windows it is not started, and the
        // two tests that depend on it skip themselves.
        QVERIFY2(m_bus.start(), "dbus-daemon is needed for this test");
#endif
    }

    // Runs after each data row. Qt keeps bus connections by name, and each polkit row asks for one
    // called "client", so the old one has to go for the next row to begin with its own. Rows that
    // never opened it are unaffected.
    void cleanup() { QDBusConnection::disconnectFromBus(u"client"_s); }

    // ---- Approve and reject

    void approve_data()
    {
        // Values in the rows below are streamed in the order of these columns, and approve()
        // fetches them by name and type, so a new column has to be added in all three places.
        QTest::addColumn<DeviceAuthState>("state");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<bool>("yes");        // at the question
        QTest::addColumn<int>("status");      // of the decision; 0: no answer in time
        QTest::addColumn<int>("prompts");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("snack");
        const QString cancelled = QString::fromUtf16(approvalCancelled);
        const auto available = DeviceAuthState::Available;
        QTest::newRow("confirmed and accepted") << available << true << false << true << 200 << 1 << true << u"Opération validée."_s;
        // The scripted answer is "no" here and the decision is still sent, which shows that the
        // answer was never asked for.
        QTest::newRow("no device authentication: no prompt")
            << DeviceAuthState::Unavailable << false << false << true << 200 << 0 << true << u"Opération validée."_s;
        QTest::newRow("prompt cancelled") << available << false << false << true << 200 << 1 << false << cancelled;
        QTest::newRow("prompt failed") << available << true << true << true << 200 << 1 << false << cancelled;
        // No prompt is expected although the device has one: the question comes first, and the
        // device is asked only after a yes.
        QTest::newRow("question declined") << available << true << false << false << 200 << 0 << false << QString();
        QTest::newRow("shield refuses with its message")
            << available << true << false << true << 409 << 1 << true << u"Opération déjà expirée."_s;
        QTest::newRow("shield silent") << available << true << false << true << 0 << 1 << true << u"Le bouclier ne répond pas."_s;
    }
    // Follows one approval from end to end: click on the card, question, device prompt, POST,
    // message, reload. Each row stops it at another point, and the checks after the click show how
    // far it got.
    void approve()
    {
        QFETCH(DeviceAuthState, state);
        QFETCH(bool, answer);
        QFETCH(bool, throws);
        QFETCH(bool, yes);
        QFETCH(int, status);
        QFETCH(int, prompts);
        QFETCH(bool, sent);
        QFETCH(QString, snack);
        ControlsShield shield;
        shield.decideStatus = status;
        // With status 0 the handler returns before it looks at decideStatus or decideBody, so what
        // those two hold for that row does not matter.
        shield.dropDecisions = status == 0;
        shield.decideBody = status == 200 ? QByteArray("{}") : QByteArray(R"({"error":"Opération déjà expirée."})");
        // Declared before the panel, because the view keeps a pointer to it. Locals are destroyed
        // in reverse order, so the view goes first.
        ScriptedAuth auth;
        auth.state = state;
        auth.answer = answer;
        auth.throwOnPrompt = throws;
        auto p = panel(shield, &auth);
        // The section does not exist until the first load has finished, and its approvals card can
        // be missing as well, so both are polled before use.
        QTRY_VERIFY_WITH_TIMEOUT(p->view->section() && p->view->section()->approvals(), 10000);
        ApprovalsCard *card = p->view->section()->approvals();
        QCOMPARE(card->approveButtons().size(), 2);
        // The second pending item, c41d0e6b with an amount of 1234.5. The path and the prompt text
        // expected below belong to it.
        card->approveButtons()[1]->click();

        Dialog *d = nullptr;
        QTRY_VERIFY((d = openDialog(p->host.get(), u"approveDialog"_s)));
        // Taken before the question is answered. If it were taken after the click, a quick reload
        // might already be included and the "greater than" below would wait for one more that
        // never comes.
        const int loadsBefore = shield.count("GET", "/api/approvals");
        action(d, yes ? u"Valider"_s : u"Annuler"_s)->click();
        // A declined question shows no message, so there is nothing to wait for; the pause further
        // down covers that row.
        if (!snack.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(snackText(p->host.get()), snack, 10000);
        if (sent) {
            QTRY_COMPARE(shield.posts(), QStringList{u"POST /api/approvals/c41d0e6b-2f77/approve"_s});
            // Every outcome reloads the controls.
            QTRY_VERIFY_WITH_TIMEOUT(shield.count("GET", "/api/approvals") > loadsBefore, 10000);
        } else {
            // That something was not sent can only be seen by giving it time. The event loop runs
            // for 300 ms so that a POST sent by mistake would reach the server before the list is
            // compared.
            testnet::spin(300ms);
            QCOMPARE(shield.posts(), QStringList{});  // the shield never heard of it
        }
        QCOMPARE(auth.prompts, prompts);
        // The device's prompt names the rounded amount: 1234.5 becomes 1 235, with a narrow
        // no-break space (U+202F) between the thousands. Rows without a prompt leave the reason
        // empty.
        if (prompts > 0)
            QCOMPARE(auth.reason, u"Confirmer la validation de 1\u202F235"_s);
    }

    // For each answer of the device's polkit authority, on a real shield and on the demo: whether
    // the dialog opens, whether it says nothing will confirm, how many prompts, what was sent.
    void approveOnEachDevice_data()
    {
        QTest::addColumn<bool>("demo");
        QTest::addColumn<bool>("authority");  // someone owns polkit's name on the bus
        QTest::addColumn<bool>("knowsOurs");  // our action is installed
        QTest::addColumn<bool>("granted");    // the person authenticates
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<bool>("note");       // the dialog says the approval goes without confirmation
        QTest::addColumn<int>("prompts");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("snack");
        const QString cancelled = QString::fromUtf16(approvalCancelled);
        const QString validated = u"Opération validée."_s;
        // The message has to name the missing action, since installing it is what would make
        // approvals possible on this device.
        const QString refused = u"Validation refusée : l’action polkit « app.dunmarel.Dunmarel.confirm-approval », "
                                "qui confirme votre identité, n’est pas installée sur cet ordinateur."_s;
        // The demo's own answer to a decision: it reached the demo.
        const QString demoAnswer = u"Mode démonstration : cette action n'est pas enregistrée. "
                                   "Associez votre propre bouclier pour l'utiliser."_s;
        // With nobody owning polkit's name, the columns for our action and for the person's answer
        // have no effect. The approval goes ahead, with the note in place of a prompt.
        QTest::newRow("real, no authority") << false << false << true << true << true << true << 0 << true << validated;
        QTest::newRow("real, authorised") << false << true << true << true << true << false << 1 << true << validated;
        QTest::newRow("real, not authorised") << false << true << true << false << true << false << 1 << false << cancelled;
        // A missing action is treated as a broken install: on a real shield the approval is
        // refused before the question. Compare the last row, where the demo in the same state only
        // shows the note and goes on.
        QTest::newRow("real, action not installed")
            << false << true << false << true << false << false << 0 << false << refused;
        QTest::newRow("demo, no authority") << true << false << true << true << true << true << 0 << true << demoAnswer;
        QTest::newRow("demo, authorised") << true << true << true << true << true << false << 1 << true << demoAnswer;
        QTest::newRow("demo, not authorised") << true << true << true << false << true << false << 1 << false << cancelled;
        QTest::newRow("demo, action not installed")
            << true << true << false << true << true << true << 0 << true << demoAnswer;
    }
    void approveOnEachDevice()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows: polkit and the private D-Bus session its authority is scripted on are Linux only (Windows Hello is checked by test_windows_hello)");
#else
        QFETCH(bool, demo);
        QFETCH(bool, authority);
        QFETCH(bool, knowsOurs);
        QFETCH(bool, granted);
        QFETCH(bool, dialog);
        QFETCH(bool, note);
        QFETCH(int, prompts);
        QFETCH(bool, sent);
        QFETCH(QString, snack);
        scriptAuthority(authority, knowsOurs, granted);
        // Uses the connection name that cleanup() drops. The authority is scripted before this
        // client exists, so the client never meets the previous row's answers.
        PolkitDeviceAuth auth(m_bus.connect(u"client"_s));
        ControlsShield shield;
        auto demoPosts = std::make_shared<QStringList>();
        auto p = panel(demo ? demoSession(demoPosts) : shield.session(), &auth);
        // Reads from wherever the decision should have landed, so the checks below are the same
        // for both kinds of shield. The demo's list is shared with its transport and fills in as
        // requests go out.
        const auto posts = [&] { return demo ? *demoPosts : shield.posts(); };
        // The demo's second pending item has the same beginning but a longer id than the one in
        // approvalsJson(). A change to the demo's list or its order has to be followed here.
        const QString post = demo ? u"POST /api/approvals/c41d0e6b-2f77-4a35-b8e0-91f3a6d2c5e4/approve"_s
                                  : u"POST /api/approvals/c41d0e6b-2f77/approve"_s;
        QTRY_VERIFY_WITH_TIMEOUT(p->view->section() && p->view->section()->approvals(), 10000);
        p->view->section()->approvals()->approveButtons()[1]->click();

        if (!dialog) {
            // The message is awaited first. Once the refusal is up, the device's answer has been
            // handled, so the absence of a dialog on the next line means something and is not just
            // a check made too early.
            QTRY_COMPARE_WITH_TIMEOUT(snackText(p->host.get()), snack, 10000);
            QVERIFY(!openDialog(p->host.get(), u"approveDialog"_s));  // no question for what cannot go
        } else {
            Dialog *d = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((d = openDialog(p->host.get(), u"approveDialog"_s)), 10000);
            const QString sentence = QString::fromUtf16(approvalUnconfirmed);
            // Checked in both directions: the sentence has to be there when nothing will confirm,
            // and must be absent when the device does ask.
            QCOMPARE(shieldfakes::texts(d).contains(sentence), note);
            if (note) {
                auto *noteView = d->findChild<QWidget *>(u"approvalUnconfirmed"_s);
                QVERIFY(noteView);
                auto *text = noteView->findChild<Text *>();
                QVERIFY(text);
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(text);
                QVERIFY(iface);
                // Assistive technology must get the whole warning as the text's name, word for
                // word the same as what is shown.
                QCOMPARE(iface->text(QAccessible::Name), sentence);
                // Read, and seen, before the button that sends.
                Button *send = action(d, u"Valider"_s);
                // Positions are compared on the next line, so the note has to be shown and laid
                // out by then.
                QTRY_VERIFY(noteView->isVisible());
                // Both points are in the dialog's coordinates. The bottom of the note may touch
                // the top of the button but not pass it: a note at 100 with a height of 40 ends at
                // 140, and the button may start at 140 or lower.
                QVERIFY(noteView->mapTo(d, QPoint(0, noteView->height())).y() <= send->mapTo(d, QPoint(0, 0)).y());
                const QList<QWidget *> order = d->findChildren<QWidget *>();
                // findChildren() lists widgets in the order of the object tree, which stands here
                // for reading order. Both were found inside the dialog, so neither index can be
                // -1.
                QVERIFY(order.indexOf(text) < order.indexOf(send));
            }
            action(d, u"Valider"_s)->click();
            QTRY_COMPARE_WITH_TIMEOUT(snackText(p->host.get()), snack, 10000);
        }
        if (sent) {
            QTRY_COMPARE(posts(), QStringList{post});
        } else {
            testnet::spin(300ms);
            QCOMPARE(posts(), QStringList{});  // the shield never heard of it
        }
        // Each prompt is one CheckAuthorization call on the bus. Zero therefore means that polkit
        // was not asked to authenticate anyone, whatever the dialog said.
        QCOMPARE(m_authority.count(u"CheckAuthorization"_s), prompts);
#endif
    }

    // Two clicks while the device is being asked open one question, not two.
    void oneQuestionWhileAsking()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows: polkit and the private D-Bus session its authority is scripted on are Linux only (Windows Hello is checked by test_windows_hello)");
#else
        // The polkit client is used because its check travels over the bus, which leaves a real
        // gap for the second click. ScriptedAuth answers without suspending, so the second click
        // could not fall inside its check.
        scriptAuthority(true, true, true);
        PolkitDeviceAuth auth(m_bus.connect(u"client"_s));
        ControlsShield shield;
        auto p = panel(shield, &auth);
        QTRY_VERIFY_WITH_TIMEOUT(p->view->section() && p->view->section()->approvals(), 10000);
        Button *approve = p->view->section()->approvals()->approveButtons()[1];
        approve->click();
        approve->click();
        QTRY_VERIFY_WITH_TIMEOUT(openDialog(p->host.get(), u"approveDialog"_s), 10000);
        // Time for a second dialog to appear, in case the second click had started one.
        testnet::spin(300ms);
        // Counted by hand because openDialog() returns at the first match and could not tell one
        // dialog from two.
        int open = 0;
        for (Overlay *o : Overlay::openIn(p->host.get()))
            open += o->objectName() == u"approveDialog"_s && !o->isClosing();
        QCOMPARE(open, 1);
        // The second click does not even start a second check: the authority was asked for its
        // actions once.
        QCOMPARE(m_authority.count(u"EnumerateActions"_s), 1);
#endif
    }

    void reject_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("snack");
        QTest::newRow("rejected") << true << 200 << u"Opération refusée."_s;
        QTest::newRow("shield refuses") << true << 409 << u"Opération déjà expirée."_s;
        // The status plays no part in this row, as no request is made.
        QTest::newRow("declined") << false << 200 << QString();
    }
    // Rejecting asks no device confirmation.
    void reject()
    {
        QFETCH(bool, yes);
        QFETCH(int, status);
        QFETCH(QString, snack);
        ControlsShield shield;
        shield.decideStatus = status;
        shield.decideBody = status == 200 ? QByteArray("{}") : QByteArray(R"({"error":"Opération déjà expirée."})");
        ScriptedAuth auth;
        auto p = panel(shield, &auth);
        QTRY_VERIFY_WITH_TIMEOUT(p->view->section() && p->view->section()->approvals(), 10000);
        // The first pending item, 7f3a9c21, which gives the path expected below.
        p->view->section()->approvals()->rejectButtons()[0]->click();
        Dialog *d = nullptr;
        QTRY_VERIFY((d = openDialog(p->host.get(), u"rejectDialog"_s)));
        QVERIFY(action(d, u"Refuser"_s));
        QCOMPARE(action(d, u"Refuser"_s)->kind(), Button::Kind::Filled);
        action(d, yes ? u"Refuser"_s : u"Annuler"_s)->click();
        if (yes) {
            QTRY_COMPARE_WITH_TIMEOUT(snackText(p->host.get()), snack, 10000);
            // No polling needed: the message comes after the shield's answer, so the request is
            // already on record.
            QCOMPARE(shield.posts(), QStringList{u"POST /api/approvals/7f3a9c21-5b0e/reject"_s});
        } else {
            testnet::spin(300ms);
            QCOMPARE(shield.posts(), QStringList{});
        }
        // The scripted device was available and would have confirmed, so zero shows that it was
        // not consulted.
        QCOMPARE(auth.prompts, 0);
    }

    // ---- The card's contents

    void approvalsCardLists()
    {
        ControlsShield shield;
        ScriptedAuth auth;
        auto p = panel(shield, &auth);
        QTRY_VERIFY_WITH_TIMEOUT(p->view->section() && p->view->section()->approvals(), 10000);
        ApprovalsCard *card = p->view->section()->approvals();
        QCOMPARE(card->pendingCount()->text(), u"2 en attente"_s);
        // One button for each pending item; the seven decided ones have none.
        QCOMPARE(card->rejectButtons().size(), 2);
        // Seven decided items: the first five.
        QCOMPARE(card->decidedTitles(), (QStringList{u"10 · POST /admin/d0-0"_s, u"20 · POST /admin/d1-0"_s,
                                                     u"30 · POST /admin/d2-0"_s, u"40 · POST /admin/d3-0"_s,
                                                     u"50 · POST /admin/d4-0"_s}));
        const QStringList shown = shieldfakes::texts(card);
        // 249.9 is rounded to the whole unit, not cut to 249.
        QVERIFY(shown.contains(u"250"_s));
        QVERIFY(shown.contains(u"1\u202F235"_s));
        // The expected hour is made with hm() from the same timestamp, not written out, so the
        // result does not depend on the time zone of the machine.
        QVERIFY(shown.contains(u"claire@shop · 192.0.2.12 · demandée à "_s + hm(QDateTime::fromString(u"2026-03-14T15:41:08Z"_s, Qt::ISODate))));
        // The issuer and the networks stand below.
        QVERIFY(p->view->section()->issuer());
        // The shield's answer has "enforcing" set to false, hence the title for recording only.
        QCOMPARE(p->view->section()->issuer()->titleText()->text(), u"Jetons forgés : enregistrement seul"_s);
        QVERIFY(p->view->section()->internalNets());
        // Four of the six families, in the order received, with counts grouped by a narrow
        // no-break space.
        QVERIFY(shieldfakes::texts(p->view->section()->internalNets())
                    .contains(u"Clients : Firefox (9\u202F120), Chrome (7\u202F310), Safari (1\u202F480), Edge (330)"_s));
    }

    void noApprovalsAtAll()
    {
        // Approvals are enabled but the list is empty. The card then shows a sentence in place of
        // the rows, and pendingCount() is null, so callers have to test it before use.
        const Approvals none(QJsonObject{{"enabled", true}, {"items", QJsonArray{}}});
        ApprovalsCard card({}, none);
        QVERIFY(shieldfakes::texts(&card).contains(u"Aucune opération en attente."_s));
        QVERIFY(!card.pendingCount());
        QVERIFY(card.approveButtons().isEmpty());
    }

    // ---- Loading

    // A 401 on one endpoint fails the whole load, even when the other three answered; any
    // other failure only hides its own card.
    // The issuer's icon: a green shield with a tick while forged tokens are blocked, else an
    // amber eye; the card reads alike narrow and wide.
    void issuerIcon_data()
    {
        QTest::addColumn<bool>("enforcing");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("enforcing, wide") << true << 700 << int(Icon::VerifiedUser) << Signal::green;
        QTest::newRow("enforcing, narrow") << true << 300 << int(Icon::VerifiedUser) << Signal::green;
        QTest::newRow("recording only, wide") << false << 700 << int(Icon::Visibility) << Signal::amber;
        QTest::newRow("recording only, narrow") << false << 300 << int(Icon::Visibility) << Signal::amber;
    }
    void issuerIcon()
    {
        QFETCH(bool, enforcing);
        QFETCH(int, width);
        QFETCH(int, icon);
        QFETCH(QRgb, colour);
        // Only "enforcing" differs between rows. The other values stay the same, so a change of
        // icon or colour can come from nothing else.
        const IssuerHealth health(QJsonObject{{"enabled", true}, {"enforcing", enforcing}, {"reason_key", "waiting"},
                                              {"users", 1842}, {"checks", 311}, {"failed", 4}});
        Surface host;
        auto *col = new QVBoxLayout(&host);
        col->setContentsMargins(16, 16, 16, 16);
        auto *card = new IssuerCard(health);
        col->addWidget(card);
        col->addStretch(1);
        host.resize(width, 200);
        host.show();
        // The layout has to have run in a shown window before the icon has a position and the grab
        // below contains it.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(int(card->icon()->icon()), icon);
        QCOMPARE(card->icon()->isVisible(), true);
        const QImage shot = host.grab().toImage();
        // Something of the icon is drawn in its colour.
        bool tinted = false;
        // The icon's rectangle in the host's coordinates, which are those of the grabbed picture
        // before scaling.
        const QRect r(card->icon()->mapTo(&host, QPoint()), card->icon()->size());
        // Stops at the first pixel of exactly the expected colour. Blended edge pixels do not
        // match, so at least one fully covered pixel is needed. The picture is in device pixels,
        // hence the factor: at a ratio of 2, point (10, 20) is read at (20, 40).
        for (int y = r.top(); y <= r.bottom() && !tinted; ++y)
            for (int x = r.left(); x <= r.right() && !tinted; ++x)
                tinted = shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio()).rgb() == QColor::fromRgba(colour).rgb();
        QVERIFY(tinted);
        // At 300 pixels the subtitle has to stay within the card, not run out at the right.
        QVERIFY(card->subtitleText()->geometry().right() <= card->width());
        // "enforcing, wide" becomes "controls-issuer-enforcing-wide", without comma or space in
        // the file name.
        savePicture(shot, u"controls-issuer-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u", "_s, u"-"_s));
    }

    void issuerFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401 fails everything") << 401;
        QTest::newRow("500 hides the issuer") << 500;
    }
    // Checks the same failure twice: first on the load itself, then through the view, to see both
    // what is thrown and what the person gets.
    void issuerFailures()
    {
        QFETCH(int, status);
        ControlsShield shield;
        shield.issuerStatus = status;
        const Shield s = shield.shield();
        ShieldApi api(s.url(), s.key());
        // Runs the load to its end and keeps what it threw; a null pointer means that it
        // succeeded.
        const std::exception_ptr failure = testnet::failure(ShieldControls::load(api));
        if (status == 401) {
            QCOMPARE(testnet::describeFailure(failure), u"ApiException 401 appareil retiré"_s);
        } else {
            QVERIFY(!failure);
            // Loaded again because the call above tells only about failure and gives no result to
            // inspect.
            const ShieldControls c = testnet::await(ShieldControls::load(api));
            QVERIFY(!c.issuer);
            QVERIFY(c.approvals && c.approvals->enabled());
            // The other cards' data is complete in spite of the failed issuer.
            QCOMPARE(c.internalNets.size(), 2);
        }

        ScriptedAuth auth;
        auto p = panel(shield, &auth);
        if (status == 401) {
            QTRY_VERIFY_WITH_TIMEOUT(p->lastError, 10000);
            // The status has to survive as far as the screen's error callback, where a 401 is told
            // apart from an ordinary outage.
            QCOMPARE(classifyFailure(p->lastError).kind, FailureKind::Revoked);
            QTRY_COMPARE(p->view->placeholder()->message(), u"Le bouclier ne répond pas."_s);
            QVERIFY(!p->view->section());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(p->view->section(), 10000);
            // The section is there, only without its issuer card, so code that uses the section
            // has to allow for null cards.
            QVERIFY(!p->view->section()->issuer());
            QVERIFY(p->view->section()->approvals());
        }
    }

    // ---- Internal networks

    void relearnAndValidate()
    {
        ControlsShield shield;
        ScriptedAuth auth;
        auto p = panel(shield, &auth);
        QTRY_VERIFY_WITH_TIMEOUT(p->view->section() && p->view->section()->internalNets(), 10000);
        InternalNetsCard *card = p->view->section()->internalNets();
        // The label follows the network's state: button 0 is for the settled bureau-lyon, button 1
        // for entrepot, which is still learning.
        QCOMPARE(card->learnButtons()[0]->text(), u"Réapprendre 24 h"_s);
        QCOMPARE(card->learnButtons()[1]->text(), u"Valider le profil"_s);

        card->learnButtons()[0]->click();  // no question
        QTRY_COMPARE_WITH_TIMEOUT(snackText(p->host.get()), u"Nouvel apprentissage de 24 h."_s, 10000);
        QCOMPARE(shield.posts(), QStringList{u"POST /api/internal/bureau-lyon/relearn"_s});
        QCOMPARE(QJsonDocument::fromJson(shield.lastPostBody()).object(), (QJsonObject{{"duration", "24h"}}));

        // The card is looked up afresh instead of through `card`: the view may have reloaded after
        // the first action, and an older pointer should not be relied on after that.
        QTRY_VERIFY(p->view->section() && p->view->section()->internalNets());
        p->view->section()->internalNets()->learnButtons()[1]->click();
        Dialog *d = nullptr;
        QTRY_VERIFY((d = openDialog(p->host.get(), u"validateDialog"_s)));
        action(d, u"Figer"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(snackText(p->host.get()), u"Profil validé."_s, 10000);
        // The list already holds the relearn request, so only its last entry is compared.
        QCOMPARE(shield.posts().last(), u"POST /api/internal/entrepot/validate"_s);
    }

    // The learning network's "Valider le profil" is a tonal button, the rest outlined; the
    // buttons share a row when there is room and wrap when the card is narrow.
    void networkButtons_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wraps");
        QTest::newRow("narrow") << 240 << true;
        QTest::newRow("wide") << 700 << false;
    }
    void networkButtons()
    {
        QFETCH(int, width);
        QFETCH(bool, wraps);
        QList<InternalNet> nets;
        // Parsed from the same bytes the test shield serves, so this card and the ones loaded over
        // the network show the same two networks.
        for (const QJsonValue &v : QJsonDocument::fromJson(netsJson()).array())
            nets << InternalNet(v.toObject());
        Surface host;
        auto *col = new QVBoxLayout(&host);
        col->setContentsMargins(0, 0, 0, 0);
        // Built directly, without a view or a shield. The buttons are only measured and never
        // clicked, so the empty first argument is enough.
        auto *card = new InternalNetsCard({}, nets);
        col->addWidget(card);
        col->addStretch(1);
        host.resize(width, 900);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(card->learnButtons()[0]->kind(), Button::Kind::Outlined);
        QCOMPARE(card->learnButtons()[1]->kind(), Button::Kind::Tonal);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(card->acceptButtons()[i]->kind(), Button::Kind::Outlined);
            const QRect learn(card->learnButtons()[i]->mapTo(&host, QPoint()), card->learnButtons()[i]->size());
            const QRect accept(card->acceptButtons()[i]->mapTo(&host, QPoint()), card->acceptButtons()[i]->size());
            QVERIFY(learn.right() < host.width() && accept.right() < host.width());  // nothing cut
            // On one row the gap is 8 pixels: a button at 16 that is 150 wide puts the next at
            // 174. When wrapped, both start at the same left edge.
            QCOMPARE(accept.left(), learn.left() + (wraps ? 0 : learn.width() + 8));
            // QRect::bottom() is the last row inside the rectangle, hence the 1 before the gap of
            // 8: a button at 100 with a height of 40 has its bottom at 139, and the next starts at
            // 148.
            QCOMPARE(accept.top(), wraps ? learn.bottom() + 1 + 8 : learn.top());
        }
        // Tonal: a tint of ink over the card, lighter than a filled button, unlike the outlined
        // one's card surface.
        const QImage shot = host.grab().toImage();
        // Reads the button's fill 12 pixels in from its left edge and halfway down. The point is
        // scaled to the picture's device pixels.
        const auto inside = [&](Button *b) {
            return shot.pixelColor(b->mapTo(&host, QPoint(12, b->height() / 2)) * shot.devicePixelRatio());
        };
        const QColor tonal = inside(card->learnButtons()[1]);
        const QColor surface = color(Role::Card);
        QCOMPARE(inside(card->acceptButtons()[1]).rgb(), surface.rgb());
        QVERIFY(tonal.rgb() != surface.rgb());
        // Lightness runs from 0 to 255. Together with the line above, this asks for a fill that
        // differs from the card but stays close to it.
        QVERIFY(qAbs(tonal.lightness() - surface.lightness()) < 60);
        savePicture(shot, u"controls-networks-"_s + QString::fromLatin1(QTest::currentDataTag()));
    }

    void accept_data()
    {
        QTest::addColumn<bool>("route");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QByteArray>("body");  // empty: nothing sent
        // The spaces are typed around the value and must be gone from what is sent.
        QTest::newRow("route, trimmed") << true << u"  /hooks  "_s << true << QByteArray(R"({"kind":"route","value":"/hooks"})");
        QTest::newRow("client") << false << u"curl"_s << true << QByteArray(R"({"kind":"ua","value":"curl"})");
        // Confirmed with "Ajouter" and yet nothing goes out: once trimmed, the field is empty.
        QTest::newRow("empty field sends nothing") << true << u"   "_s << true << QByteArray();
        QTest::newRow("cancel sends nothing") << false << u"curl"_s << false << QByteArray();
    }
    void accept()
    {
        QFETCH(bool, route);
        QFETCH(QString, typed);
        QFETCH(bool, yes);
        QFETCH(QByteArray, body);
        ControlsShield shield;
        ScriptedAuth auth;
        auto p = panel(shield, &auth);
        QTRY_VERIFY_WITH_TIMEOUT(p->view->section() && p->view->section()->internalNets(), 10000);
        // The first network, bureau-lyon, whose name is in the path expected below.
        p->view->section()->internalNets()->acceptButtons()[0]->click();
        Dialog *d = nullptr;
        QTRY_VERIFY((d = openDialog(p->host.get(), u"acceptDialog"_s)));
        auto *kind = d->findChild<SegmentedButton *>(u"acceptKind"_s);
        auto *field = d->findChild<TextField *>(u"acceptValue"_s);
        // Client is the kind selected at first, and the hint is an example of one. The "client"
        // row relies on this and does not touch the selector.
        QCOMPARE(kind->current(), 0);
        QCOMPARE(field->edit()->placeholderText(), u"curl"_s);
        // The field takes the focus by itself, so a person can type at once. It is polled because
        // focus arrives through the event loop.
        QTRY_VERIFY(field->edit()->hasFocus());
        if (route) {
            kind->segment(1)->click();
            QCOMPARE(field->edit()->placeholderText(), u"/webhooks"_s);  // the hint follows at once
        }
        QTest::keyClicks(field->edit(), typed);
        action(d, yes ? u"Ajouter"_s : u"Annuler"_s)->click();
        if (body.isEmpty()) {
            // Nothing signals that a request was not made, so the loop is given time for one to
            // show up.
            testnet::spin(400ms);
            QCOMPARE(shield.posts(), QStringList{});
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(snackText(p->host.get()), u"Ajouté au profil."_s, 10000);
        QCOMPARE(shield.posts(), QStringList{u"POST /api/internal/bureau-lyon/accept"_s});
        // Compared as objects, so the order of the keys and the spacing do not matter.
        QCOMPARE(QJsonDocument::fromJson(shield.lastPostBody()).object(), QJsonDocument::fromJson(body).object());
    }

    // ---- Decisions asked by a notification

    void requestDecision_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<bool>("approve");
        QTest::addColumn<QString>("post");  // "" when no dialog may open
        // A notification gives only the first eight characters of the id, while the request has to
        // go out with the full one: c41d0e6b becomes c41d0e6b-2f77.
        QTest::newRow("wide, approve") << 1280 << u"c41d0e6b"_s << true << u"POST /api/approvals/c41d0e6b-2f77/approve"_s;
        QTest::newRow("wide, reject") << 1280 << u"7f3a9c21"_s << false << u"POST /api/approvals/7f3a9c21-5b0e/reject"_s;
        QTest::newRow("narrow, approve") << 700 << u"7f3a9c21"_s << true << u"POST /api/approvals/7f3a9c21-5b0e/approve"_s;
        // This item is in the shield's list, but already done. It has to be treated like an
        // unknown one, although the reference matches.
        QTest::newRow("decided already") << 1280 << u"d0-0000"_s << true << QString();
        QTest::newRow("unknown") << 700 << u"deadbeef"_s << false << QString();
    }
    // The request comes from outside the view: the screen has to go to the right place, find the
    // item there, and open the same question as the card's own button.
    void requestDecision()
    {
        QFETCH(int, width);
        QFETCH(QString, ref);
        QFETCH(bool, approve);
        QFETCH(QString, post);
        ControlsShield shield;
        ScriptedAuth auth;
        const Shield s = shield.shield();
        ShieldScreen screen(s, m_store, 2, std::make_shared<ShieldApi>(s.url(), s.key()), shieldfakes::fast());
        Messenger messenger(&screen);
        screen.setDeviceAuth(&auth);
        screen.resize(width, 860);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Asked for without first waiting for the controls, which may still be loading. The dialog
        // is then awaited for up to 10 s.
        screen.requestDecision(ref, approve);
        // The wide layout reaches the administration view through its side list, at item 4. The
        // narrow one has to be on tab 0 straight away, without polling.
        if (width >= shieldWideFrom) {
            QTRY_COMPARE_WITH_TIMEOUT(screen.shownSideItem(), 4, 10000);
            QCOMPARE(screen.title()->text(), u"Admin et argent"_s);
        } else {
            QCOMPARE(screen.tab(), 0);
        }
        if (post.isEmpty()) {
            // The person is told that there is nothing to decide. Waiting for this message also
            // makes sure that the reference has been looked up before the checks below.
            QTRY_COMPARE_WITH_TIMEOUT(snackText(&screen), QString::fromUtf16(noApprovalToDecide), 10000);
            QVERIFY(Overlay::openIn(&screen).isEmpty());  // never a dialog for another item
            QCOMPARE(shield.posts(), QStringList{});
            return;
        }
        const QString name = approve ? u"approveDialog"_s : u"rejectDialog"_s;
        Dialog *d = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((d = openDialog(&screen, name)), 10000);
        QCOMPARE(shield.posts(), QStringList{});  // nothing before the question is answered
        // The request opens the question but never answers it; only this click sends anything.
        action(d, approve ? u"Valider"_s : u"Refuser"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(shield.posts(), QStringList{post}, 10000);
        // Coming from a notification does not skip the device's confirmation for an approval, and
        // a rejection needs none here either.
        QCOMPARE(auth.prompts, approve ? 1 : 0);
        QTRY_COMPARE_WITH_TIMEOUT(snackText(&screen), approve ? u"Opération validée."_s : u"Opération refusée."_s, 10000);
    }

    // ---- Pictures

    void render_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("dark");
        // Four subjects in two themes give eight rows, and the row's name becomes the picture's
        // name, as in "controls-admin-dark".
        for (const char *what : {"approvals", "admin", "unconfirmed", "refused"}) {
            QTest::newRow(qPrintable(QString::fromLatin1(what) + u"-light"_s)) << QString::fromLatin1(what) << false;
            QTest::newRow(qPrintable(QString::fromLatin1(what) + u"-dark"_s)) << QString::fromLatin1(what) << true;
        }
    }
    void render()
    {
        QFETCH(QString, what);
        QFETCH(bool, dark);
        // Set before any widget of the picture is created, so everything is built in the theme it
        // is drawn in.
        ThemeController::instance().setBrightness(dark ? Brightness::Dark : Brightness::Light, false);
        QImage shot;
        if (what == u"approvals"_s) {
            Surface host;
            auto *col = new QVBoxLayout(&host);
            col->setContentsMargins(16, 16, 16, 16);
            // Made from the same list the test shield serves, with no session behind it, as
            // nothing is clicked.
            auto *card = new ApprovalsCard({}, Approvals(QJsonDocument::fromJson(approvalsJson()).object()));
            col->addWidget(card);
            col->addStretch(1);
            host.resize(560, 980);
            host.show();
            QVERIFY(QTest::qWaitForWindowExposed(&host));
            testnet::spin(200ms);
            // Nothing is cut: the last decided row fits.
            QVERIFY(card->geometry().bottom() < host.height());
            shot = host.grab().toImage();
            // The point (2, 2) lies in the 16-pixel margin around the card, so it shows the page's
            // background in the theme of this row.
            QCOMPARE(shot.pixelColor(2, 2).rgb(), color(Role::Background).rgb());
        } else if (what == u"unconfirmed"_s || what == u"refused"_s) {
            // The question on a device that cannot confirm; the refusal on a broken install.
            ControlsShield shield;
            ScriptedAuth auth;
            // Neither state leads to a prompt. Unavailable still asks the question, with its note;
            // NotInstalled ends in a refusal message and no dialog, so the two are awaited
            // differently below.
            auth.state = what == u"refused"_s ? DeviceAuthState::NotInstalled : DeviceAuthState::Unavailable;
            auto p = panel(shield, &auth);
            p->host->resize(900, 640);
            QVERIFY(QTest::qWaitForWindowExposed(p->host.get()));
            QTRY_VERIFY_WITH_TIMEOUT(p->view->section() && p->view->section()->approvals(), 10000);
            p->view->section()->approvals()->approveButtons()[1]->click();
            if (what == u"refused"_s)
                QTRY_VERIFY_WITH_TIMEOUT(!snackText(p->host.get()).isEmpty(), 10000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(openDialog(p->host.get(), u"approveDialog"_s), 10000);
            // Lets the bar or the dialog settle before it is pictured.
            testnet::spin(400ms);
            shot = p->host->grab().toImage();
        } else {
            SessionRegistry sessions;  // the demo pairing gets the demo client
            ShieldScreen screen(sessions, demoShield(), m_store, 0);
            screen.resize(1280, 900);
            screen.show();
            QVERIFY(QTest::qWaitForWindowExposed(&screen));
            // The side controls have to be loaded before the view is chosen.
            QTRY_VERIFY_WITH_TIMEOUT(screen.sideControls().has_value(), 10000);
            // Item 4 is the one requestDecision() finds under the title "Admin et argent".
            screen.selectSide(4);
            QTRY_COMPARE(screen.shownSideItem(), 4);
            // Null if some other view is current, so this also checks that the right one was
            // opened.
            auto *view = qobject_cast<AdminMoneyView *>(screen.currentView());
            QVERIFY(view);
            QTRY_VERIFY_WITH_TIMEOUT(view->section(), 10000);
            QVERIFY(view->section()->approvals() && view->section()->issuer() && view->section()->internalNets());
            testnet::spin(300ms);
            if (dark) {
                // The dark picture shows the end of the panel: the internal networks.
                auto *scroll = view->findChild<ScrollArea *>();
                QVERIFY(scroll);
                // The range has to be above zero for this to move anything; at zero the whole
                // panel would fit and the picture would show its start.
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
                testnet::spin(100ms);
            }
            shot = screen.grab().toImage();
        }
        savePicture(shot, u"controls-"_s + QString::fromLatin1(QTest::currentDataTag()));
        // Back to the light theme from initTestCase(), which the tests that compare colours
        // expect.
        ThemeController::instance().setBrightness(Brightness::Light, false);
    }
};

// Supplies main() with an application object and runs the slots above. The class is declared in a
// .cpp file, so its generated meta-object code has to be included below, or the test does not
// link.
QTEST_MAIN(TestControls)
#include "test_controls.moc"
