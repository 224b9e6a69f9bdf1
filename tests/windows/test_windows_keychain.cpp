// The secure store of the Windows program, against the Credential Manager itself (Wine's, in the
// test's own prefix): the store start-up picks, values of every kind and size (past the 2,560
// bytes one credential holds), removal, and what another run of the program reads back.
#include <QTest>
#include <QUuid>

#include "alerts/seal.h"
#include "platform/chunked_store.h"
#include "platform/keychain_store.h"
#include "platform/secure_store.h"
#include "store/shield_store.h"
#include "task_wait.h"

using namespace Qt::StringLiterals;


class TestWindowsKeychain : public QObject {
    Q_OBJECT

    QString m_service = u"Dunmarel-test-"_s + QUuid::createUuid().toString(QUuid::Id128);

private Q_SLOTS:
    void startUpPicksTheCredentialManager()
    {
        const OpenedSecureStore opened = testnet::await(openSecureStore(SecureStoreOptions{m_service}));
        QVERIFY2(!opened.ephemeral, qPrintable(opened.reason));
        QVERIFY(opened.store);
        // Long values go in pieces there, so the whole pairing list always fits.
        QVERIFY(std::dynamic_pointer_cast<ChunkedStore>(opened.store));
    }

    void valuesComeBackAsWritten_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("consent") << u"on"_s;
        QTest::newRow("seed") << u"q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80="_s;
        QTest::newRow("unicode") << u"Atelier « Nord » — é ü 日本 🙂 \u202F"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("one credential's worth") << QString(2560, u'x');
        QTest::newRow("long list, in pieces") << QString(3 * 2560 + 17, u'é');
    }
    void valuesComeBackAsWritten()
    {
        QFETCH(QString, value);
        const OpenedSecureStore opened = testnet::await(openSecureStore(SecureStoreOptions{m_service}));
        QVERIFY(!opened.ephemeral);
        const QString key = u"shields-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        testnet::await(opened.store->write(key, value));
        QCOMPARE(testnet::await(opened.store->read(key)), std::optional<QString>(value));
        // Another run (a store made afresh, holding nothing in memory) reads the same.
        const OpenedSecureStore again = testnet::await(openSecureStore(SecureStoreOptions{m_service}));
        QCOMPARE(testnet::await(again.store->read(key)), std::optional<QString>(value));

        testnet::await(again.store->remove(key));
        QCOMPARE(testnet::await(opened.store->read(key)), std::optional<QString>());
    }

    void absentEntryReadsAsNothing()
    {
        KeychainStore store(m_service);
        QCOMPARE(testnet::await(store.read(u"never-written"_s)), std::optional<QString>());
        testnet::await(store.remove(u"never-written"_s));  // removing nothing is no failure
    }

    void pairingsSurviveTheRun()
    {
        const OpenedSecureStore opened = testnet::await(openSecureStore(SecureStoreOptions{m_service}));
        ShieldStore store(opened.store);
        const Shield a(u"https://a.example#d1"_s, u"https://a.example"_s, u"Atelier"_s, u"i1"_s, u"d1"_s, u"k1"_s);
        testnet::await(store.add(a, seal::generate()));
        ShieldStore later(testnet::await(openSecureStore(SecureStoreOptions{m_service})).store);
        QCOMPARE(testnet::await(later.all()), QList<Shield>{a});
        QVERIFY(testnet::await(later.keyFor(a.id())));
        testnet::await(later.remove(a.id()));
        QCOMPARE(testnet::await(store.all()), QList<Shield>{});
    }
};

QTEST_GUILESS_MAIN(TestWindowsKeychain)
#include "test_windows_keychain.moc"
