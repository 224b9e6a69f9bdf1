// Windows toasts: the XML we hand the shell and the click arguments it hands back (checked
// everywhere the program runs), the registration of our application id, and, where the system
// has a toast notifier, a real toast. Wine has none: that part says so and is skipped.
#include <QDomDocument>
#include <QSettings>
#include <QTest>

#include "base/errors.h"
#include "platform/notifier_windows.h"
#include "task_wait.h"

using namespace Qt::StringLiterals;

class TestWindowsToasts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void xmlCarriesTheTextsAndClicks_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QStringList>("actions");  // key, label, key, label...
        QTest::newRow("plain") << u"Adresse bannie"_s << u"203.0.113.7 · FR"_s << u"https://a.example#d1"_s
                               << QStringList{};
        QTest::newRow("markup in the texts")
            << u"<b>&amp; \"quoted\" 'single'</b>"_s << u"a < b > c & d"_s << u"https://a.example#d1"_s << QStringList{};
        QTest::newRow("placeholders in the texts") << u"%1 %2"_s << u"%3 100 %"_s << u"%1"_s << QStringList{};
        QTest::newRow("payload with separators")
            << u"t"_s << u"b"_s << u"https://a.example:8443/x?y=1&z=2#dévice=é&more"_s << QStringList{};
        QTest::newRow("buttons") << u"Validation"_s << u"1 235 €"_s << u"p"_s
                                 << QStringList{u"default"_s, u"Ouvrir"_s, u"open"_s, u"Voir « l’alerte »"_s,
                                                u"mute&x"_s, u"Silence"_s};
    }
    void xmlCarriesTheTextsAndClicks()
    {
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, payload);
        QFETCH(QStringList, actions);
        LocalNotification n{title, body, payload, {}};
        for (qsizetype i = 0; i + 1 < actions.size(); i += 2)
            n.actions.append({actions[i], actions[i + 1]});

        QDomDocument doc;
        const QString xml = toastXml(n);
        QVERIFY2(doc.setContent(xml), qPrintable(xml));  // well-formed whatever the texts hold
        const QDomElement toast = doc.documentElement();
        QCOMPARE(toast.tagName(), u"toast"_s);
        const QDomNodeList texts = toast.elementsByTagName(u"text"_s);
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.at(0).toElement().text(), title);
        QCOMPARE(texts.at(1).toElement().text(), body);
        // The body's click names the pairing.
        const ToastClick click = toastClick(toast.attribute(u"launch"_s));
        QCOMPARE(click.payload, payload);
        QCOMPARE(click.action, u"default"_s);
        // One button per action but the body, each naming its key.
        const QDomNodeList buttons = toast.elementsByTagName(u"action"_s);
        QStringList shown;
        for (int i = 0; i < buttons.size(); ++i) {
            const QDomElement b = buttons.at(i).toElement();
            const ToastClick c = toastClick(b.attribute(u"arguments"_s));
            QCOMPARE(c.payload, payload);
            shown << c.action << b.attribute(u"content"_s);
        }
        QStringList expected;
        for (const NotificationAction &a : n.actions)
            if (a.key != u"default"_s)
                expected << a.key << a.label;
        QCOMPARE(shown, expected);
        QCOMPARE(toast.elementsByTagName(u"actions"_s).size(), expected.isEmpty() ? 0 : 1);
    }

    void foreignArgumentsNameNoPairing_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::newRow("empty") << QString();
        QTest::newRow("someone else's") << u"action=open"_s;
        QTest::newRow("not a query") << u"%%%"_s;
    }
    void foreignArgumentsNameNoPairing()
    {
        QFETCH(QString, arguments);
        QVERIFY(toastClick(arguments).payload.isEmpty());
    }

    void initRegistersTheApplicationId()
    {
        WindowsToastNotifier notifier;
        std::exception_ptr failure = testnet::failure(notifier.init());
        // Registered before the toast notifier is asked for, so it is there either way.
        const QSettings ids(u"HKEY_CURRENT_USER\\Software\\Classes\\AppUserModelId\\"_s +
                                QString::fromWCharArray(toastAppUserModelId),
                            QSettings::NativeFormat);
        QCOMPARE(ids.value(u"DisplayName"_s).toString(), u"Dunmarel"_s);
        QCOMPARE(ids.value(u"CustomActivator"_s).toString(), QString::fromWCharArray(toastActivatorClsid));
        if (failure) {
            const QString why = describeException(failure);
            // The one failure a system without toasts may give: the notifier's class is unknown.
            QVERIFY2(why.contains(u"Windows.UI.Notifications.ToastNotificationManager"_s), qPrintable(why));
            QSKIP(qPrintable(u"this system has no toast notifier (Wine has none): "_s + why));
        }
        const LocalNotification n{u"Dunmarel"_s, u"Test"_s, u"https://a.example#d1"_s, {}};
        QVERIFY2(!testnet::failure(notifier.post(n)), "a toast could not be shown");
    }
};

QTEST_MAIN(TestWindowsToasts)
#include "test_windows_toasts.moc"
