// The command line of ostrevane.exe reaches the logic unchanged and in order: this test is the
// running instance the real program hands its arguments to (the single-instance pipe), so what
// arrives is exactly what the logic took from its command line, after the UTF-8 of the hand-off.
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include "platform/single_instance.h"

using namespace Qt::StringLiterals;

class TestWindowsArguments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void argumentsReachTheLogic_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("plain, in order") << QStringList{u"--une"_s, u"deux"_s, u"trois"_s};
        QTest::newRow("spaces and quotes") << QStringList{u"deux mots"_s, u"l'ancien \"nom\""_s, u""_s};
        QTest::newRow("backslashes") << QStringList{u"C:\\Program Files\\"_s, u"a\\\\b"_s, u"\\\"x\\\""_s};
        QTest::newRow("outside the ANSI code page")
            << QStringList{u"é ü ß"_s, u"日本語"_s, u"Ελληνικά"_s, u"🙂 emoji"_s, u"\u202F"_s};
    }
    void argumentsReachTheLogic()
    {
        const QString program = qEnvironmentVariable("DUNMAREL_APP");
        if (program.isEmpty())
            QSKIP("DUNMAREL_APP names no program");
        QFETCH(QStringList, arguments);
        const QString name = u"arguments-"_s + QUuid::createUuid().toString(QUuid::Id128);
        SingleInstance running(SingleInstance::Options{name});
        QCOMPARE(running.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&running, &SingleInstance::received);

        QProcess later;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DUNMAREL_INSTANCE"_s, name);
        later.setProcessEnvironment(env);
        later.start(program, arguments);
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 60000);
        // A launch that waited long for an answer (a loaded machine) may hand over twice: each
        // time the same.
        for (const QList<QVariant> &handedOver : std::as_const(received))
            QCOMPARE(handedOver.at(0).toStringList(), arguments);
        // A launch that handed off ends with 0.
        if (later.state() != QProcess::NotRunning)
            QVERIFY(later.waitForFinished(60000));
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWindowsArguments)
#include "test_windows_arguments.moc"
