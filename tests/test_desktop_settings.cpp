// The desktop program's own settings in the secure store, and its login entry on disk.
#include "base/desktop_settings.h"
#include "base/errors.h"
#include "platform/autostart_xdg.h"
#include "platform/memory_store.h"
#include "task_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Follows the desktop settings through three layers, then the login entry on disk. DesktopSettings
// is first converted from and to JSON text, then saved and loaded through a MemoryStore with
// testnet::await finishing each task, and last held in a shared state object that signals changes.
// The XdgAutostart tests write into temporary folders, apart from checks that only compute text or
// a path. The metatype declared here lets QTest carry DesktopSettings values in its data columns.
Q_DECLARE_METATYPE(DesktopSettings)

namespace {

// A file that cannot be opened and an empty one both give an empty string, so callers that must
// tell them apart check existence separately.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The Exec value after the key file's own unescaping (\\ → \), as a launcher reads it.
QString unescapedExec(const QString &entry)
{
    // The first line beginning with "Exec=" wins; an entry without one gives an empty string,
    // which matches no expected row.
    for (const QString &line : entry.split(u'\n')) {
        if (line.startsWith(u"Exec="_s)) {
            QString v = line.mid(5);
            // The replacement goes once from left to right, so four backslashes in the file become
            // two. Quotes and the escapes within them stay, as they belong to the next layer of
            // reading.
            v.replace(u"\\\\"_s, u"\\"_s);
            return v;
        }
    }
    return {};
}

}  // namespace

class TestDesktopSettings : public QObject {
    Q_OBJECT

private slots:
    void readsWhatItCan_data();
    void readsWhatItCan();
    void writingKeepsOtherKeys();
    void storeRoundTrip();
    void stateSignalsChangesOnly();
    void execArgument_data();
    void execArgument();
    void entryWrittenAndRemoved();
    void entryWholeOrNothing();
};

void TestDesktopSettings::readsWhatItCan_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<DesktopSettings>("expected");
    QTest::newRow("nothing stored") << QString() << DesktopSettings{};
    QTest::newRow("both on") << u"{\"keep_watching\":true,\"launch_at_login\":true}"_s << DesktopSettings{true, true};
    // The braces give keep_watching first and launch_at_login second; the key missing from the
    // text reads as false.
    QTest::newRow("one on") << u"{\"launch_at_login\":true}"_s << DesktopSettings{false, true};
    // Values of the wrong type are not converted: the setting falls back to its default.
    QTest::newRow("a string is not a truth value") << u"{\"keep_watching\":\"true\"}"_s << DesktopSettings{};
    QTest::newRow("a number neither") << u"{\"keep_watching\":1}"_s << DesktopSettings{};
    QTest::newRow("not an object") << u"[true,true]"_s << DesktopSettings{};
    QTest::newRow("not JSON") << u"keep_watching=true"_s << DesktopSettings{};
}

void TestDesktopSettings::readsWhatItCan()
{
    QFETCH(QString, text);
    QFETCH(DesktopSettings, expected);
    QCOMPARE(DesktopSettings::fromJsonText(text), expected);
}

void TestDesktopSettings::writingKeepsOtherKeys()
{
    const DesktopSettings on{true, false};
    // The earlier text is the base for the new one: "theme" must survive, while the old false for
    // keep_watching gives way to true.
    const QString written = on.toJsonText(u"{\"theme\":\"dark\",\"keep_watching\":false}"_s);
    const QJsonObject o = QJsonDocument::fromJson(written.toUtf8()).object();
    QCOMPARE(o.value("theme"_L1).toString(), u"dark"_s);
    QCOMPARE(o.value("keep_watching"_L1), QJsonValue(true));
    // This key was not in the earlier text, so a setting that is off must still be written out; a
    // missing key would compare as undefined, not false.
    QCOMPARE(o.value("launch_at_login"_L1), QJsonValue(false));
    QVERIFY(!written.contains(u'\n'));  // compact
    // Damaged text before is replaced by a readable object.
    QCOMPARE(DesktopSettings::fromJsonText(on.toJsonText(u"{oops"_s)), on);
}

void TestDesktopSettings::storeRoundTrip()
{
    MemoryStore store;
    // A store without an entry yields the defaults, not an error.
    QCOMPARE(testnet::await(loadDesktopSettings(store)), DesktopSettings{});
    testnet::await(saveDesktopSettings(store, DesktopSettings{false, true}));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(testnet::await(loadDesktopSettings(store)), (DesktopSettings{false, true}));
    QVERIFY(store.entries().contains(u"settings"_s));
    testnet::await(saveDesktopSettings(store, DesktopSettings{true, true}));
    QCOMPARE(testnet::await(loadDesktopSettings(store)), (DesktopSettings{true, true}));
    // Unreadable text gives the defaults and says so once.
    testnet::await(store.write(u"settings"_s, u"\u00ff\u00fe"_s));
    // Must be announced before the load that logs it. The test also fails if the message never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, "settings unreadable: the defaults apply");
    QCOMPARE(testnet::await(loadDesktopSettings(store)), DesktopSettings{});
}

void TestDesktopSettings::stateSignalsChangesOnly()
{
    DesktopSettingsState &state = desktopSettings();
    // The state is shared and may hold values from elsewhere, so it is reset before the spy is
    // attached and that reset is not counted.
    state.set({});
    QSignalSpy changed(&state, &DesktopSettingsState::changed);
    // Setting an equal value must stay silent.
    state.set({});
    QCOMPARE(changed.size(), 0);
    state.set({true, false});
    QCOMPARE(changed.size(), 1);
    QVERIFY(state.current().keepWatching);
    // Puts the defaults back for whatever uses the shared state next.
    state.set({});
}

void TestDesktopSettings::execArgument_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");  // as a launcher reads it, after the key file's unescaping
    QTest::newRow("plain") << u"/usr/bin/ostrevane"_s << u"/usr/bin/ostrevane"_s;
    QTest::newRow("space") << u"/opt/Dunmarel app/ostrevane"_s << u"\"/opt/Dunmarel app/ostrevane\""_s;
    // A percent sign starts a field code in an Exec value, so a literal one is doubled; it does
    // not call for quotes.
    QTest::newRow("percent") << u"/opt/100%/ostrevane"_s << u"/opt/100%%/ostrevane"_s;
    // The whole path is quoted, and the quote and the dollar inside it each get a backslash.
    QTest::newRow("quote and dollar") << u"/opt/a\"b$c/ostrevane"_s << u"\"/opt/a\\\"b\\$c/ostrevane\""_s;
    // One backslash in the path is two after the key file's unescaping, so the entry itself holds
    // four.
    QTest::newRow("backslash") << u"/opt/a\\b/ostrevane"_s << u"\"/opt/a\\\\b/ostrevane\""_s;
}

void TestDesktopSettings::execArgument()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(unescapedExec(XdgAutostart::entryFor(program, u"app.dunmarel.Dunmarel"_s)), exec);
}

void TestDesktopSettings::entryWrittenAndRemoved()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    XdgAutostart autostart(u"app.dunmarel.Dunmarel"_s, home.path());
    QCOMPARE(autostart.path(), home.path() + u"/autostart/app.dunmarel.Dunmarel.desktop"_s);
    QVERIFY(!autostart.enabled());
    autostart.disable();  // nothing there: nothing to do
    autostart.enable(u"/usr/bin/ostrevane"_s);
    QVERIFY(autostart.enabled());
    const QString text = readAll(autostart.path());
    // Whole lines are compared below, so a key that merely appears inside another line does not
    // count.
    const QStringList lines = text.split(u'\n');
    QCOMPARE(lines.first(), u"[Desktop Entry]"_s);
    for (const QString &l : {u"Type=Application"_s, u"Name=Dunmarel"_s, u"Exec=/usr/bin/ostrevane"_s,
                             u"Icon=app.dunmarel.Dunmarel"_s})
        QVERIFY2(lines.contains(l), qPrintable(text));
    // Enabling again replaces the program path (the program moved).
    autostart.enable(u"/opt/dunmarel/ostrevane"_s);
    // The line breaks on both sides pin the complete line, so nothing may follow the program path.
    QVERIFY(readAll(autostart.path()).contains(u"\nExec=/opt/dunmarel/ostrevane\n"_s));
    autostart.disable();
    QVERIFY(!autostart.enabled());
    QVERIFY(!QFileInfo::exists(autostart.path()));

    // $XDG_CONFIG_HOME decides where, when absolute.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    // A new object is built after each change of the variable, so the check holds whether the
    // folder is worked out on construction or on request.
    QCOMPARE(XdgAutostart().path(), home.path() + u"/autostart/app.dunmarel.Dunmarel.desktop"_s);
    // A relative value is ignored and the path falls back to .config in the home folder.
    qputenv("XDG_CONFIG_HOME", "relative/path");
    QCOMPARE(XdgAutostart().path(), QDir::homePath() + u"/.config/autostart/app.dunmarel.Dunmarel.desktop"_s);
    qputenv("XDG_CONFIG_HOME", saved);
}

void TestDesktopSettings::entryWholeOrNothing()
{
    QTemporaryDir home;
    XdgAutostart autostart(u"app.dunmarel.Dunmarel"_s, home.path());
    // A good entry comes first, so that the refused calls have something they could damage.
    autostart.enable(u"/usr/bin/ostrevane"_s);
    const QString before = readAll(autostart.path());
    // A bad program path is refused and the entry there stays as it was.
    for (const QString &bad : {QString(), u"/usr/bin/a\nExec=/tmp/other"_s}) {
        // The second path holds a line break, which would add an Exec line of its own to the entry
        // if it were written as given.
        QVERIFY_THROWS_EXCEPTION(PlatformError, autostart.enable(bad));
        QCOMPARE(readAll(autostart.path()), before);
    }
    // The folder cannot be written: an error, and no partial file anywhere.
    QTemporaryDir blocked;
    // A plain file takes the name the folder needs, so the folder cannot be created. Unlike
    // removed permissions, this also stops a run as root.
    QFile stone(blocked.path() + u"/autostart"_s);
    QVERIFY(stone.open(QIODevice::WriteOnly));
    stone.close();
    XdgAutostart nowhere(u"app.dunmarel.Dunmarel"_s, blocked.path());
    QVERIFY_THROWS_EXCEPTION(PlatformError, nowhere.enable(u"/usr/bin/ostrevane"_s));
    QVERIFY(!nowhere.enabled());
    // The blocking file must be all that is left, which rules out a temporary file next to it.
    QCOMPARE(QDir(blocked.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"autostart"_s});
}

QTEST_GUILESS_MAIN(TestDesktopSettings)
#include "test_desktop_settings.moc"
