/*
 * Checks how a run of the desktop program starts, meets a second launch and ends, partly inside
 * the test process and partly on a real program. The in-process tests build the window, the stores
 * and AppExit themselves, with a quit callback that records the status instead of ending the
 * process. A write there goes from ShieldStore through TrackedStore to SlowStore, and AppExit is
 * handed the tracked layer so that it can wait for it. The other tests launch the program named by
 * DUNMAREL_APP and judge it by its exit status, its standard error and its instance socket; they
 * skip when that variable is empty. Programs that are meant to meet must be given the same
 * instance name.
 */
#include <QFileInfo>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

#include <signal.h>

#include "demo/demo.h"
#include "incident_server.h"
#include "platform/exit_signals.h"
#include "platform/single_instance.h"
#include "slow_store.h"
#include "store/shield_store.h"
#include "store/tracked_store.h"
#include "ui/app_exit.h"
#include "ui/app_root.h"
#include "ui/incidents/incident_editor.h"
#include "ui/incidents/notice_drafts.h"
#include "ui/kit/fields.h"
#include "ui/kit/nav.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"
#include "ui/shield/shield_screen.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A new name at each call, so a test keeps the value and passes it to each launch that should
// meet. Id128 prints the UUID as 32 hex digits without braces or dashes, which keeps the name
// plain enough for a socket name.
QString freshName() { return QStringLiteral("lifecycle-") + QUuid::createUuid().toString(QUuid::Id128); }

// Empty when the variable is not set, which the launching tests take as their cue to skip.
QString program() { return qEnvironmentVariable("DUNMAREL_APP"); }

// The real program, started under its own instance name so that tests running side by side
// never meet.
std::unique_ptr<QProcess> startProgram(const QString &instance, const QStringList &arguments = {},
                                       bool sessionBus = true)
{
    // The caller owns the process, and QProcess kills a program that still runs when it is
    // destroyed, so a test that stops at a failed check leaves none behind.
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DUNMAREL_INSTANCE"), instance);
    if (!sessionBus)  // a bus address that leads nowhere, and no way to start one
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    // A platform chosen by the caller's environment wins; offscreen is the fallback that lets the
    // tests run without a display.
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(env);
    // start() returns at once, before the program is known to run. Callers wait with
    // waitListening() or for the end of the process.
    process->start(program(), arguments);
    return process;
}

// True once a program answers on the instance's socket (a leftover file of a dead run does not).
bool listening(const QString &instance)
{
    QLocalSocket probe;
    probe.connectToServer(SingleInstance::serverNameFor(instance));
    // 200 ms bounds a single try; waitListening() does the repeating.
    if (!probe.waitForConnected(200))
        return false;
    probe.disconnectFromServer();
    return true;
}

bool waitListening(const QString &instance, QProcess &process)
{
    // The condition is simply tried again until it holds, so a program that dies during start-up
    // makes this fail after the full 20 s, not at once.
    return QTest::qWaitFor([&] { return process.state() == QProcess::Running && listening(instance); }, 20000);
}

// Starts a change and lets it run on the event loop, as a screen's button does.
void start(QCoro::Task<void> task)
{
    // The task is handed over as a parameter, not captured: parameters live in the coroutine's own
    // frame, while captures would die with this temporary lambda at the first suspension.
    [](QCoro::Task<void> task) -> QCoro::Task<void> {
        // Nobody awaits the outer task, so an exception ends here and a failed change shows only
        // in what the test checks afterwards.
        try {
            co_await std::move(task);
        } catch (...) {
        }
    }(std::move(task));
}

}  // namespace

// How a run begins and ends: one program per user, a later launch raising it, and closing the
// window, SIGTERM and SIGINT all ending it with the store's writes done and status 0.
class AppLifecycleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Ost::initThemeFixed(Ost::Brightness::Light);
        testnet::HttpsServer::trust();
    }

    void endsLikeClosingTheWindow_data()
    {
        QTest::addColumn<int>("how");  // a signal number, or 0 for the window's own close
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("window closed") << 0;
    }
    // Begins saving a pairing, asks for the end by a signal or by closing the window, and copies
    // the store's entries at the moment quit is called. Quitting before the writes are done would
    // fail here even if they landed shortly afterwards.
    void endsLikeClosingTheWindow()
    {
        QFETCH(int, how);
#ifdef Q_OS_WIN
        if (how)
            QSKIP("Windows: no POSIX signal can be sent to a process (the window's close is the first row)");
#endif
        // The delay keeps the writes pending when the end is asked for. ShieldStore writes through
        // the tracked layer, AppExit waits on that same layer, and the slow store at the bottom
        // holds the entries the test reads.
        auto slow = std::make_shared<fixtures::SlowStore>(40ms);
        auto tracked = std::make_shared<TrackedStore>(slow);
        auto store = std::make_shared<ShieldStore>(tracked);
        // The window deletes itself on close, so no owning pointer may hold it; the QPointer turns
        // null when it goes.
        QPointer<OstrevaneApp> root = new OstrevaneApp(store, false);
        root->setAttribute(Qt::WA_DeleteOnClose);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        // A screen with its session open, to see that the end of the window takes both away.
        openShield(demoShield(), *store, root->sessions(), 0);
        QPointer<QWidget> screen = root->navigator()->top();
        QVERIFY(qobject_cast<ShieldScreen *>(screen));

        std::optional<int> status;
        int quits = 0;
        QMap<QString, QString> atQuit;
        AppExit::Options options;
        // Far longer than the delayed writes need, so the run ends because they are done and not
        // because the limit ran out.
        options.writeLimit = 5s;
        // The callback refers to the locals above it, which are declared before appExit and so
        // outlive it.
        options.quit = [&](int s) {
            status = s;
            ++quits;
            atQuit = slow->entries();
        };
        AppExit appExit(options);
        appExit.setStore(tracked);
        appExit.watch(root);
        // Has to exist before the signal is raised: the default action of SIGTERM and SIGINT would
        // end the test process itself.
        ExitSignals exitSignals;
        connect(&exitSignals, &ExitSignals::received, &appExit, &AppExit::request);

        // A pairing being saved when the end comes: seed and list are still to be written.
        const Shield pairing(QStringLiteral("https://shield.example#d9"), QStringLiteral("https://shield.example"),
                             QStringLiteral("Atelier"), QStringLiteral("i9"), QStringLiteral("d9"),
                             QStringLiteral("key"));
        start(store->add(pairing, seal::generate()));
        // Nothing has reached the store yet, which proves that the end below really comes in the
        // middle of the save.
        QVERIFY(slow->entries().isEmpty());
#ifndef Q_OS_WIN
        if (how)
            QCOMPARE(::kill(::getpid(), how), 0);
        else
#endif
            root->close();

        // Waits with the event loop running, which the pending writes and the signal's delivery
        // need.
        QTRY_VERIFY_WITH_TIMEOUT(status.has_value(), 5000);
        QCOMPARE(*status, 0);
        QVERIFY(!root);    // the window went, and with it its screens and their streams
        QVERIFY(!screen);
        // Saving a pairing leaves two entries: its seed under a key made from its id, and the list
        // of pairings under "shields".
        QVERIFY(atQuit.contains(securekeys::seed(pairing.id())));
        QCOMPARE(ShieldStore::parseList(atQuit.value(QStringLiteral("shields")).toUtf8()), QList<Shield>{pairing});

        // Later requests change nothing: the run ends once.
#ifndef Q_OS_WIN
        ::kill(::getpid(), SIGTERM);
#endif
        // A second signal and a direct request together; the 50 ms below give the event loop time
        // to deliver the signal before the count is checked.
        appExit.request();
        QTest::qWait(50);
        QCOMPARE(quits, 1);
    }

    // Closing the window with unsaved edits in the incident editor asks first, as back and
    // Escape do: staying keeps the window and the edits, leaving ends the run. An end asked for
    // (SIGTERM, "Quitter") does not ask.
    void closingWithUnsavedEdits_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("draftOnTop");  // the editor under its draft screen
        QTest::addColumn<QString>("how");      // "user" closes the window, "asked" ends the run
        QTest::addColumn<QString>("answer");   // "" when no question is expected
        QTest::newRow("typed, stays") << true << false << u"user"_s << u"Rester"_s;
        QTest::newRow("typed, leaves") << true << false << u"user"_s << u"Quitter"_s;
        QTest::newRow("typed, under its draft, leaves") << true << true << u"user"_s << u"Quitter"_s;
        QTest::newRow("nothing typed") << false << false << u"user"_s << QString();
        QTest::newRow("typed, an end asked for") << true << false << u"asked"_s << QString();
        // Back has already put up the question when the window is closed, so this row would catch
        // a second question stacked on the first.
        QTest::newRow("typed, back asked, then the window") << true << false << u"back, user"_s << u"Quitter"_s;
    }
    // Puts an editor with a loaded incident on the window, types or not, then closes the window or
    // asks AppExit for the end. Rows with an answer must find one question open first; the others
    // must end straight away.
    void closingWithUnsavedEdits()
    {
        QFETCH(bool, typed);
        QFETCH(bool, draftOnTop);
        QFETCH(QString, how);
        QFETCH(QString, answer);
        incidentfixture::RegisterServer s;
        s.setJson("GET /api/incidents/INC-7", incidentfixture::incidentJson(u"INC-7"_s, u"open"_s));
        // Fetched by the draft screen, which the row with draftOnTop opens over the editor.
        s.set("GET /api/incidents/INC-7/draft", {200, QByteArray("Brouillon"), 0ms, false});
        auto store = std::make_shared<ShieldStore>(std::make_shared<fixtures::SlowStore>(1ms));
        QPointer<OstrevaneApp> root = new OstrevaneApp(store, false);
        root->setAttribute(Qt::WA_DeleteOnClose);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        // A list and not a single status, so that quitting twice would show as a second element.
        QList<int> quits;
        AppExit::Options options;
        options.quit = [&](int status) { quits << status; };
        AppExit appExit(options);
        appExit.watch(root);
        auto *editor = new IncidentScreen(s.api, u"INC-7"_s);
        // The pushed editor belongs to the window from here on; this pointer tells later whether
        // it went with it.
        QPointer<IncidentScreen> alive(editor);
        root->navigator()->push(editor);
        // The incident arrives from the server, so typing has to wait until it is there.
        QTRY_VERIFY(editor->incident().has_value());
        QCOMPARE(Navigator::root(), root->navigator());
        if (typed)
            QTest::keyClicks(editor->titleField()->edit(), u" (carte)"_s);
        // Taken after the typing: it is the text that must still be in the field when the answer
        // is to stay.
        const QString title = editor->titleField()->text();
        // The editor is then no longer the top screen, and its edits must still be found when the
        // window closes.
        if (draftOnTop) {
            editor->openDraft(u"notice"_s);
            QVERIFY(qobject_cast<DraftScreen *>(root->navigator()->top()));
        }

        if (how == u"back, user"_s) {
            editor->bar()->backButton()->click();
            QCOMPARE(Ost::Overlay::openIn(root).size(), 1);
        }
        // Matches both "user" and "back, user"; "asked" goes to AppExit directly.
        if (how.endsWith(u"user"_s))
            root->close();
        else
            appExit.request();
        if (answer.isEmpty()) {
            QTRY_VERIFY(!root);
            QTRY_COMPARE(quits, QList<int>{0});
            return;
        }
        // The close was held back: the window is still there, with the question on it.
        QVERIFY(root && root->isVisible());
        QCOMPARE(Ost::Overlay::openIn(root).size(), 1);  // one question, however it was asked
        QVERIFY(incidentfixture::answerDialog(root, answer));
        // Staying closes the question and leaves the editor on top with its text, still dirty and
        // with no quit recorded. The request that follows must then end the run although the edits
        // are still unsaved.
        if (answer == u"Rester"_s) {
            QTRY_VERIFY(Ost::Overlay::openIn(root).isEmpty());
            QVERIFY(root && root->isVisible());
            QCOMPARE(root->navigator()->top(), editor);
            QCOMPARE(editor->titleField()->text(), title);
            QVERIFY(editor->dirty());
            QVERIFY(quits.isEmpty());
            // The end asked for now goes through without asking.
            appExit.request();
        }
        QTRY_VERIFY(!root);
        QVERIFY(!alive);
        QTRY_COMPARE(quits, QList<int>{0});
        // Leaving drops the edits: the server has been sent no change.
        QCOMPARE(s.changes().size(), 0);
    }

    // With neither a window to watch nor a store to wait for, request() calls quit before it
    // returns; the status is compared without running the event loop in between.
    void endBeforeTheWindowExistsQuitsAtOnce()
    {
        std::optional<int> status;
        AppExit::Options options;
        options.quit = [&](int s) { status = s; };
        AppExit appExit(options);
        appExit.request();
        QVERIFY(appExit.ending());
        QCOMPARE(status, std::optional<int>(0));
    }

    // A write that does not finish holds the end back only until writeLimit, and the status is
    // still 0.
    void hangingStoreDoesNotKeepTheProgramForever()
    {
        auto slow = std::make_shared<fixtures::SlowStore>(10ms);
        auto tracked = std::make_shared<TrackedStore>(slow);
        // Set before the write begins, so that this write is the one that hangs.
        slow->hang = true;
        start(tracked->write(QStringLiteral("shields"), QStringLiteral("[]")));
        std::optional<int> status;
        AppExit::Options options;
        options.writeLimit = 100ms;
        options.quit = [&](int s) { status = s; };
        AppExit appExit(options);
        appExit.setStore(tracked);
        appExit.request();
        // 30 ms is well inside the 100 ms limit, so an empty status here shows that the end did
        // wait for the store.
        QTest::qWait(30);
        QVERIFY(!status);
        QTRY_COMPARE_WITH_TIMEOUT(status, std::optional<int>(0), 5000);
    }

    void bringToFrontRestoresAMinimisedWindow()
    {
        auto store = std::make_shared<ShieldStore>(std::make_shared<fixtures::SlowStore>(1ms));
        // Without WA_DeleteOnClose the window does not delete itself, so a unique_ptr can own it.
        std::unique_ptr<OstrevaneApp> root(new OstrevaneApp(store, false));
        root->showMinimized();
        QTest::qWait(20);
        root->bringToFront();
        QVERIFY(root->isVisible());
        QVERIFY(!(root->windowState() & Qt::WindowMinimized));
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
    }

    // The test process plays the running program: it claims the name, then a real launch under
    // that name must pass its arguments over and exit with 0.
    void laterProgramRaisesThisWindow()
    {
        if (program().isEmpty())
            QSKIP("DUNMAREL_APP names no program");
        const QString name = freshName();
        SingleInstance::Options o;
        o.name = name;
        SingleInstance instance(o);
        // Claimed before the launch; otherwise the launched program would find the name free and
        // keep running.
        QCOMPARE(instance.claim({}), SingleInstance::Role::Primary);
        auto store = std::make_shared<ShieldStore>(std::make_shared<fixtures::SlowStore>(1ms));
        std::unique_ptr<OstrevaneApp> root(new OstrevaneApp(store, false));
        connect(&instance, &SingleInstance::received, root.get(),
                [&root](const QStringList &, const QString &token) { root->bringToFront(token); });
        QSignalSpy received(&instance, &SingleInstance::received);
        root->showMinimized();

        // An argument with a space and one outside ASCII must arrive unsplit and unchanged, in the
        // same order.
        const QStringList arguments{QStringLiteral("--un"), QStringLiteral("deux mots"), QStringLiteral("été")};
        auto later = startProgram(name, arguments);
        // Not waitForFinished(): that would block this thread's event loop, and the launched
        // program needs this process to answer it.
        QVERIFY(QTest::qWaitFor([&] { return later->state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(later->exitStatus(), QProcess::NormalExit);
        QCOMPARE(later->exitCode(), 0);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), arguments);
        QVERIFY(!(root->windowState() & Qt::WindowMinimized));
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
    }

    void secondLaunchRaisesTheRunningProgram_data()
    {
        QTest::addColumn<bool>("sessionBus");
        QTest::newRow("session bus") << true;
        QTest::newRow("no session bus") << false;
    }
    void secondLaunchRaisesTheRunningProgram()
    {
        if (program().isEmpty())
            QSKIP("DUNMAREL_APP names no program");
        QFETCH(bool, sessionBus);
        const QString name = freshName();
        auto first = startProgram(name, {}, sessionBus);
        // Without this wait the second launch could take the name first and be the one that keeps
        // running.
        QVERIFY2(waitListening(name, *first), first->readAllStandardError().constData());

        auto second = startProgram(name, {QStringLiteral("--a"), QStringLiteral("b")}, sessionBus);
        // Blocking is fine here, since the program that answers is a process of its own.
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QByteArray log;
        QVERIFY(QTest::qWaitFor([&] {
            // Each read empties the buffer, so the pieces are joined before searching for a line
            // that may arrive in parts. Its "2 arguments" are "--a" and "b".
            log += first->readAllStandardError();
            return log.contains("brought to the front by a later launch (2 arguments)");
        }, 20000));
        QCOMPARE(first->state(), QProcess::Running);  // still the one that runs

#ifdef Q_OS_WIN
        // terminate() closes the program's windows, and offscreen it has none: the real window's
        // close is checked by the Windows window checks.
        first->kill();
        QVERIFY(first->waitForFinished(20000));
#else
        // On Unix terminate() sends SIGTERM, so this is also an orderly end with status 0.
        first->terminate();
        QVERIFY(first->waitForFinished(20000));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
#endif
    }

    void signalsEndTheProgramWithStatusZero_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    // The same rule as the in-process test above, seen from outside: the exit status is the
    // program's own, and its socket must no longer answer.
    void signalsEndTheProgramWithStatusZero()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows: no POSIX signal can be sent to a process");
#else
        if (program().isEmpty())
            QSKIP("DUNMAREL_APP names no program");
        QFETCH(int, number);
        const QString name = freshName();
        auto app = startProgram(name);
        QVERIFY2(waitListening(name, *app), app->readAllStandardError().constData());
        QTest::qWait(300);  // let start-up go past its first frame
        QCOMPARE(::kill(pid_t(app->processId()), number), 0);
        QVERIFY(app->waitForFinished(20000));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
        // Gone means gone: the next launch runs instead of handing off.
        QVERIFY(!listening(name));
#endif
    }

    // A run killed outright cleans nothing up. The next launch must take the name over despite the
    // leftovers, and a third must then hand off to it as to any running program.
    void crashedRunDoesNotBlockTheNext()
    {
        if (program().isEmpty())
            QSKIP("DUNMAREL_APP names no program");
        const QString name = freshName();
        auto crashed = startProgram(name);
        QVERIFY(waitListening(name, *crashed));
        crashed->kill();  // SIGKILL: lock file and socket stay behind
        QVERIFY(crashed->waitForFinished(10000));
#ifndef Q_OS_WIN
        QVERIFY(QFileInfo::exists(SingleInstance::serverNameFor(name)));  // a pipe is no file
#endif

        auto next = startProgram(name);
        // Being connected to proves more than running: the new program has replaced the dead run's
        // socket.
        QVERIFY2(waitListening(name, *next), next->readAllStandardError().constData());
        auto third = startProgram(name, {QStringLiteral("x")});
        QVERIFY(third->waitForFinished(20000));
        QCOMPARE(third->exitCode(), 0);
        QCOMPARE(next->state(), QProcess::Running);
#ifdef Q_OS_WIN
        next->kill();  // offscreen, no window for terminate() to close
        QVERIFY(next->waitForFinished(20000));
#else
        next->terminate();
        QVERIFY(next->waitForFinished(20000));
        QCOMPARE(next->exitCode(), 0);
#endif
    }
};

// Makes the application object and runs the slots; the .moc include is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(AppLifecycleTest)
#include "test_app_lifecycle.moc"
