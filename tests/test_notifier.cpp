// Desktop notifications against a scripted notification server on a private bus.
#include "base/errors.h"
#include "platform/notifier_freedesktop.h"
#include "scripted_notifications.h"
#include "task_wait.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Drives FreedesktopNotifier over D-Bus and checks what a scripted server, living in this same
// process, recorded. initTestCase starts a private bus daemon and keeps its address. init resets
// the server's script and puts it on that bus before each test, and cleanup takes it off again. A
// test shapes the service through m_server's fields, posts, then reads the recorded calls or the
// notifier's own state.
class TestNotifier : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void exactNotifyCall();
    void bodyShowsAsTyped_data();
    void bodyShowsAsTyped();
    void capabilitiesAreAskedOnce_data();
    void capabilitiesAreAskedOnce();
    void buttonsOnlyWhereSupported();
    void clickReachesOnlyOurNotifications();
    void clickAfterCloseStillCounts();
    void serverErrorsAreReported();
    void noServerFailsInit();
    void serviceThatComesLaterIsAskedAgain();

private:
    // Qt keeps bus connections by name, so the notifiers of all tests share one "client"
    // connection. The server uses another name, which makes the two ends separate peers on the
    // bus.
    QDBusConnection client() { return QDBusConnection::connectToBus(m_address, u"client"_s); }

    QProcess m_daemon;
    // Empty until initTestCase has read it from the daemon's output; both connections depend on
    // it.
    QString m_address;
    ScriptedNotificationServer m_server;
};

void TestNotifier::initTestCase()
{
#ifdef Q_OS_WIN
    // A skip in initTestCase skips the tests of the whole class, not just this function.
    QSKIP("Windows: runs against a scripted freedesktop notification server on a private D-Bus session, which Windows has not (toasts: test_windows_toasts)");
#endif
    // --nofork keeps the daemon our direct child, so terminate() reaches it later.
    // --print-address=1 writes the bus address to standard output, where it is read below.
    m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY2(m_daemon.waitForStarted(5000), "dbus-daemon is needed for this test");
    QVERIFY(m_daemon.waitForReadyRead(5000));
    // The line ends with a newline, which must not become part of the address.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

void TestNotifier::cleanupTestCase()
{
    // Both connections are dropped while the daemon still runs, so neither sees its bus vanish.
    QDBusConnection::disconnectFromBus(u"client"_s);
    QDBusConnection::disconnectFromBus(u"server"_s);
    m_daemon.terminate();
    // Gives the daemon time to end before the QProcess member is destroyed.
    m_daemon.waitForFinished(3000);
}

void TestNotifier::init()
{
    // The server object lives for the whole run, so calls and settings left by the previous test
    // would otherwise falsify the counts of the next one.
    m_server.calls.clear();
    m_server.failNotify = false;
    // The default service has buttons but reads no markup; tests that need something else
    // overwrite this before their first post.
    m_server.capabilities = {u"body"_s, u"actions"_s};
    m_server.capabilityQuestions = 0;
    m_server.holdCapabilities = false;
    // Started last, so that no client can reach a server that still has the previous script.
    QVERIFY(m_server.start(QDBusConnection::connectToBus(m_address, u"server"_s)));
}

void TestNotifier::cleanup() { m_server.stop(); }

void TestNotifier::exactNotifyCall()
{
    FreedesktopNotifier notifier(client());
    testnet::await(notifier.init());
    testnet::await(notifier.post({u"203.0.113.9 bloquée · Boutique"_s, u"🇫🇷 France · /wp-login.php"_s,
                                  u"https://shop.example#dev-1"_s, {{u"default"_s, u"Voir"_s}}}));
    QCOMPARE(m_server.calls.size(), 1);
    const RecordedNotify &n = m_server.calls.first();
    QCOMPARE(n.appName, u"Dunmarel"_s);
    // Zero replaces no earlier notification: each post makes a new one.
    QCOMPARE(n.replacesId, 0u);
    QCOMPARE(n.icon, u"app.dunmarel.Dunmarel"_s);
    QCOMPARE(n.summary, u"203.0.113.9 bloquée · Boutique"_s);
    QCOMPARE(n.body, u"🇫🇷 France · /wp-login.php"_s);
    // Actions travel as one flat list of key and label in turn, so a single action gives two
    // strings.
    QCOMPARE(n.actions, (QStringList{u"default"_s, u"Voir"_s}));
    QCOMPARE(n.hints.value(u"desktop-entry"_s).toString(), u"app.dunmarel.Dunmarel"_s);
    // Minus one leaves the display time to the service.
    QCOMPARE(n.timeout, -1);
    // A notification the server accepted is counted as open until it is closed.
    QCOMPARE(notifier.open(), 1);
}

// The body carries the attacker's path and detail: where the service reads markup it must show
// them as typed, never as a link or styling; the summary is plain text for every service.
void TestNotifier::bodyShowsAsTyped_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("sent");
    const QStringList markup{u"body"_s, u"body-markup"_s, u"actions"_s};
    const QStringList plain{u"body"_s, u"actions"_s};
    const QString link = u"🇫🇷 France · /<a href=\"https://evil.example/\">x</a>&y"_s;
    QTest::newRow("markup: a link in the path")
        << markup << link
        << u"🇫🇷 France · /&lt;a href=&quot;https://evil.example/&quot;&gt;x&lt;/a&gt;&amp;y"_s;
    // Entities in the input are escaped once more: "&amp;" is sent as "&amp;amp;", so the reader
    // sees the five characters that were typed. Skipping text that looks already escaped would
    // break this.
    QTest::newRow("markup: quotes, styling, entities already written")
        << markup << u"l'admin <b>gras</b> &amp; &#39;"_s
        << u"l&apos;admin &lt;b&gt;gras&lt;/b&gt; &amp;amp; &amp;#39;"_s;
    QTest::newRow("markup: nothing to escape")
        << markup << u"🇫🇷 France · /wp-login.php"_s << u"🇫🇷 France · /wp-login.php"_s;
    // Without body-markup the service shows the text literally, so escaping would put visible
    // entities in front of the user.
    QTest::newRow("plain: a link in the path") << plain << link << link;
    QTest::newRow("plain: quotes and entities") << plain << u"l'admin &amp; <b>"_s << u"l'admin &amp; <b>"_s;
}

void TestNotifier::bodyShowsAsTyped()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    QFETCH(QString, sent);
    m_server.capabilities = capabilities;
    const QString summary = u"<b>203.0.113.9</b> bloquée · R&D \"Boutique\""_s;
    FreedesktopNotifier notifier(client());
    // init() is left out on purpose: post() must learn the capabilities itself before it decides
    // how to write the body.
    testnet::await(notifier.post({summary, body, u"https://shop.example#dev-1"_s, {{u"default"_s, u"Voir"_s}}}));
    QCOMPARE(notifier.bodyIsMarkup(), capabilities.contains(u"body-markup"_s));
    QCOMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_server.calls.first().body, sent);
    // The summary holds tags, an ampersand and quotes, and must arrive unchanged in both modes.
    QCOMPARE(m_server.calls.first().summary, summary);
}

// What the service can do is asked once per notifier: never before each post, and posts made
// before the answer share the one question.
void TestNotifier::capabilitiesAreAskedOnce_data()
{
    QTest::addColumn<bool>("beforeTheAnswer");
    QTest::newRow("one post after another") << false;
    QTest::newRow("posts before the answer") << true;
}

void TestNotifier::capabilitiesAreAskedOnce()
{
    QFETCH(bool, beforeTheAnswer);
    m_server.capabilities = {u"body"_s, u"body-markup"_s};
    // While held, the server counts the question but leaves it unanswered, which keeps the callers
    // below waiting.
    m_server.holdCapabilities = beforeTheAnswer;
    FreedesktopNotifier notifier(client());
    const auto post = [&notifier](const QString &body) {
        return notifier.post({u"t"_s, body, u"p"_s, {{u"default"_s, u"Voir"_s}}});
    };
    if (beforeTheAnswer) {
        // Tasks start at once: all three wait on the service's answer together.
        QCoro::Task<void> first = post(u"a<1"_s), second = post(u"b<2"_s);
        QCoro::Task<void> ready = notifier.init();
        // The question must have reached the server first, or answerHeld() would find nothing to
        // answer.
        QTRY_VERIFY(m_server.capabilityQuestions > 0);
        // Turned off before answering, so that a wrongly repeated question would be answered and
        // counted instead of hanging the test.
        m_server.holdCapabilities = false;
        m_server.answerHeld();
        testnet::await(std::move(first));
        testnet::await(std::move(second));
        testnet::await(std::move(ready));
    } else {
        testnet::await(notifier.init());
        testnet::await(post(u"a<1"_s));
        testnet::await(post(u"b<2"_s));
    }
    // A post made after the answer must use the remembered one, so the count stays at 1 in both
    // rows.
    testnet::await(post(u"c<3"_s));
    QCOMPARE(m_server.capabilityQuestions, 1);
    QVERIFY(notifier.bodyIsMarkup());
    QStringList bodies;
    for (const RecordedNotify &n : std::as_const(m_server.calls))
        bodies << n.body;
    // Posts that waited together may arrive in any order, so the bodies are compared sorted.
    bodies.sort();
    QCOMPARE(bodies, (QStringList{u"a&lt;1"_s, u"b&lt;2"_s, u"c&lt;3"_s}));
}

void TestNotifier::buttonsOnlyWhereSupported()
{
    const QList<NotificationAction> actions{{u"default"_s, u"Voir"_s}, {u"approve"_s, u"Valider"_s}, {u"reject"_s, u"Refuser"_s}};
    {
        FreedesktopNotifier notifier(client());
        testnet::await(notifier.post({u"Validation demandée"_s, u"x"_s, u"id"_s, actions}));
        QVERIFY(notifier.supportsActions());
    }
    // The answer is kept per notifier, so the change only shows in the new one made below.
    m_server.capabilities = {u"body"_s};
    {
        FreedesktopNotifier notifier(client());
        testnet::await(notifier.post({u"Validation demandée"_s, u"x"_s, u"id"_s, actions}));
        QVERIFY(!notifier.supportsActions());
    }
    QCOMPARE(m_server.calls.size(), 2);
    QCOMPARE(m_server.calls[0].actions,
             (QStringList{u"default"_s, u"Voir"_s, u"approve"_s, u"Valider"_s, u"reject"_s, u"Refuser"_s}));
    // Without "actions" the two buttons are dropped and only the "default" pair is still sent: two
    // strings of the six.
    QCOMPARE(m_server.calls[1].actions, (QStringList{u"default"_s, u"Voir"_s}));
}

void TestNotifier::clickReachesOnlyOurNotifications()
{
    FreedesktopNotifier notifier(client());
    QSignalSpy clicked(&notifier, &LocalNotifier::activated);
    testnet::await(notifier.post({u"a"_s, u"b"_s, u"pairing-1"_s, {{u"default"_s, u"Voir"_s}}}));
    testnet::await(notifier.post({u"c"_s, u"d"_s, u"pairing-2"_s, {{u"default"_s, u"Voir"_s}}}));
    // The second id is used so that the payload checked below proves a lookup by id, not just the
    // first entry.
    const uint second = m_server.calls.at(1).id;
    m_server.invoke(second + 100, u"default"_s);  // someone else's notification
    m_server.invoke(second, u"default"_s);
    QVERIFY(clicked.wait(3000));
    // Leaves time for a wrong extra signal to arrive before the signals are counted.
    QTest::qWait(50);
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.at(0).at(0).toString(), u"pairing-2"_s);
    QCOMPARE(clicked.at(0).at(1).toString(), u"default"_s);
}

void TestNotifier::clickAfterCloseStillCounts()
{
    FreedesktopNotifier notifier(client());
    QSignalSpy clicked(&notifier, &LocalNotifier::activated);
    testnet::await(notifier.post({u"a"_s, u"b"_s, u"pairing-1"_s, {}}));
    const uint id = m_server.calls.at(0).id;
    // The close comes before the action, so the notifier must keep the id and its payload for a
    // while after closing.
    m_server.close(id);
    m_server.invoke(id, u"approve"_s);
    QVERIFY(clicked.wait(3000));
    QCOMPARE(clicked.at(0).at(1).toString(), u"approve"_s);
    // Then the closed one is forgotten.
    QTRY_COMPARE_WITH_TIMEOUT(notifier.open(), 0, 3000);
}

void TestNotifier::serverErrorsAreReported()
{
    m_server.failNotify = true;
    FreedesktopNotifier notifier(client());
    QVERIFY_THROWS_EXCEPTION(PlatformError, testnet::await(notifier.post({u"a"_s, u"b"_s, u"p"_s, {}})));
    // A post that failed must leave no entry behind, since no close would ever remove it.
    QCOMPARE(notifier.open(), 0);
}

void TestNotifier::noServerFailsInit()
{
    // init() has already started the server, so it is taken off the bus first.
    m_server.stop();
    FreedesktopNotifier notifier(client());
    QVERIFY_THROWS_EXCEPTION(PlatformError, testnet::await(notifier.init()));
}

void TestNotifier::serviceThatComesLaterIsAskedAgain()
{
    m_server.stop();
    FreedesktopNotifier notifier(client());
    // The failed question must not be remembered as an answer, or the later post would go out
    // unescaped.
    QVERIFY_THROWS_EXCEPTION(PlatformError, testnet::await(notifier.post({u"a"_s, u"<b>"_s, u"p"_s, {}})));
    m_server.capabilities = {u"body"_s, u"body-markup"_s};
    QVERIFY(m_server.start(QDBusConnection::connectToBus(m_address, u"server"_s)));
    testnet::await(notifier.post({u"a"_s, u"<b>"_s, u"p"_s, {}}));
    // The first attempt never reached a server, so only the second question is counted.
    QCOMPARE(m_server.capabilityQuestions, 1);
    QCOMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_server.calls.first().body, u"&lt;b&gt;"_s);
}

QTEST_GUILESS_MAIN(TestNotifier)
#include "test_notifier.moc"
