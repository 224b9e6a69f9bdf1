/*
 * Drives the in-app banner through showInAppBanner on a real host window, then looks up what is on
 * screen with banner::current(). init() builds a fresh host before each test or data row and
 * cleanup() destroys it, so no banner carries over. The tests cover replacement by a newer banner,
 * timed closing, button and content clicks, text, dots, language and missing hosts. Counter checks
 * are relative to a value read beforehand, so the order of the tests does not matter. Expected
 * labels are French unless a test switches the language.
 */
#include "base/lang.h"
#include "ui/banner.h"
#include "ui/kit/cards.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// fromRgba keeps the alpha byte, which the QColor(QRgb) constructor would drop, so the comparisons
// in dots() cover alpha too.
const QColor orange = QColor::fromRgba(Ost::Signal::orange);
const QColor grey = QColor::fromRgba(Ost::Signal::neutral);
const QColor blue = QColor::fromRgba(Ost::Signal::blue);
const QColor red = QColor::fromRgba(Ost::Signal::red);

// Null when the host has no current banner, and also when the current one is not an InAppBanner,
// so the tests read !shown(host) as "nothing on screen".
InAppBanner *shown(const QWidget *host) { return qobject_cast<InAppBanner *>(banner::current(host)); }

// isVisibleTo(w) asks whether a button would show if w itself were shown, so the result does not
// depend on w being on screen. Callers compare the whole list, which makes the order of the
// buttons count as well as their texts.
QStringList buttonTexts(const QWidget *w)
{
    QStringList out;
    for (const QAbstractButton *b : w->findChildren<QAbstractButton *>())
        if (b->isVisibleTo(w))
            out << b->text();
    return out;
}

}  // namespace

class TestBanner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void counterAndName();
    void newestReplacesAtOnce();
    void closesAfterItsDuration();
    void olderTimerLeavesNewerAlone();
    void actions_data();
    void actions();
    void tapOnContent_data();
    void tapOnContent();
    void viewAndClose_data();
    void viewAndClose();
    void staleBannerActions_data();
    void staleBannerActions();
    void bodyLines_data();
    void bodyLines();
    void dots_data();
    void dots();
    void englishLabels();
    void goneHostIsHarmless();
    void messengerOverload();

private:
    // Owns the host window. Banners are its descendants, so resetting it deletes any that a test
    // left open.
    std::unique_ptr<QWidget> m_host;
};

void TestBanner::initTestCase() { Ost::initThemeFixed(Ost::Brightness::Light); }

void TestBanner::init()
{
    m_host = std::make_unique<QWidget>();
    m_host->resize(900, 600);
    m_host->show();
    // A failure here makes QTest skip the test function, so no test runs against a window that
    // never appeared.
    QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
}

void TestBanner::cleanup()
{
    // QTest calls cleanup() even when a test stopped at a failed check, so the language set by
    // englishLabels() is undone here and not at the end of that test.
    m_host.reset();
    appLang().set(QStringLiteral("fr"));
}

// The counter goes up by one for a banner shown, and the banner takes the new value as its number:
// from 4, the next is number 5 and is named in-app-banner-5.
void TestBanner::counterAndName()
{
    const int before = banner::counter();
    showInAppBanner(m_host.get(), QStringLiteral("Un"), QString(), orange, red);
    QCOMPARE(banner::counter(), before + 1);
    InAppBanner *b = shown(m_host.get());
    QVERIFY(b);
    QCOMPARE(b->number(), before + 1);
    QCOMPARE(b->objectName(), QStringLiteral("in-app-banner-%1").arg(before + 1));
    QVERIFY(b->isCurrent());
    // At the top of the host, across its width.
    QTRY_COMPARE(b->y(), 0);
    QCOMPARE(b->width(), m_host->width());
}

void TestBanner::newestReplacesAtOnce()
{
    showInAppBanner(m_host.get(), QStringLiteral("Premier"), QString(), orange, red);
    // A QPointer, because the first banner may be deleted at any point after the second is shown.
    // The checks below accept both outcomes: already gone, or still there but hidden and no longer
    // current.
    QPointer<InAppBanner> first = shown(m_host.get());
    showInAppBanner(m_host.get(), QStringLiteral("Second"), QString(), orange, blue);
    InAppBanner *second = shown(m_host.get());
    QVERIFY(second);
    QVERIFY(second != first);
    QCOMPARE(second->accessibleName(), QStringLiteral("Second"));
    // The first went without waiting for any animation.
    QVERIFY(!first || first->isHidden());
    QVERIFY(!first || !first->isCurrent());
    // Deletion may need the event loop, which this wait runs. Only after it can the host be
    // expected to hold exactly one banner.
    QTRY_VERIFY(!first);
    QCOMPARE(m_host->findChildren<InAppBanner *>().size(), 1);
}

void TestBanner::closesAfterItsDuration()
{
    QElapsedTimer clock;
    // Started before the banner is shown, so the measured time includes the whole display time and
    // a full 1000 ms stay cannot read as less.
    clock.start();
    showInAppBanner(m_host.get(), QStringLiteral("Bref"), QString(), orange, red, {}, 1000ms);
    QPointer<InAppBanner> b = shown(m_host.get());
    QVERIFY(b);
    QTest::qWait(400);
    QCOMPARE(shown(m_host.get()), b.data());
    QTRY_VERIFY_WITH_TIMEOUT(!shown(m_host.get()), 3000);
    QVERIFY(clock.elapsed() >= 1000);
    // Hidden with its animation, then gone.
    QTRY_VERIFY(!b);
}

// Two alerts a little apart: the second stays for its whole duration even though the first
// one's timer fires while it is shown.
void TestBanner::olderTimerLeavesNewerAlone()
{
    showInAppBanner(m_host.get(), QStringLiteral("A"), QString(), orange, red, {}, 2000ms);
    QTest::qWait(600);
    QElapsedTimer clock;
    clock.start();
    showInAppBanner(m_host.get(), QStringLiteral("B"), QString(), orange, red, {}, 2000ms);
    QPointer<InAppBanner> b = shown(m_host.get());
    // 600 + 1700 puts this check 2300 ms after A and 1700 ms after B: 300 ms past the end of A,
    // 300 ms before the end of B. Changing a duration or a wait shifts both margins.
    QTest::qWait(1700);  // A's timer fired about 1400 ms after B came
    QCOMPARE(shown(m_host.get()), b.data());
    QVERIFY(b->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!shown(m_host.get()), 3000);
    QVERIFY(clock.elapsed() >= 2000);
}

void TestBanner::actions_data()
{
    QTest::addColumn<bool>("tappable");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("with tap action") << true << QStringList{QStringLiteral("Voir"), QStringLiteral("Fermer")};
    QTest::newRow("without tap action") << false << QStringList{QStringLiteral("Fermer")};
}

void TestBanner::actions()
{
    QFETCH(bool, tappable);
    QFETCH(QStringList, buttons);
    // Left empty, the std::function means the banner has no tap action; then there is no "Voir"
    // button and viewButton() is null.
    std::function<void()> tap;
    if (tappable)
        tap = [] {};
    showInAppBanner(m_host.get(), QStringLiteral("Alerte"), QString(), orange, red, tap);
    InAppBanner *b = shown(m_host.get());
    QCOMPARE(buttonTexts(b), buttons);
    QCOMPARE(b->viewButton() != nullptr, tappable);
    for (const QAbstractButton *button : b->findChildren<QAbstractButton *>())
        QCOMPARE(button->accessibleName(), button->text());
}

void TestBanner::tapOnContent_data()
{
    QTest::addColumn<bool>("tappable");
    QTest::newRow("with tap action") << true;
    QTest::newRow("without tap action") << false;
}

void TestBanner::tapOnContent()
{
    QFETCH(bool, tappable);
    int taps = 0;
    std::function<void()> tap;
    if (tappable)
        tap = [&taps] { ++taps; };
    showInAppBanner(m_host.get(), QStringLiteral("Alerte"), QStringLiteral("Détail"), orange, red, tap);
    InAppBanner *b = shown(m_host.get());
    QTRY_COMPARE(b->y(), 0);
    QWidget *title = b->findChild<QWidget *>(QStringLiteral("banner-title"));
    // The click goes to the title near its left edge, halfway down, and not to a button, so it
    // tests the content area on its own.
    QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(10, title->height() / 2));
    QCOMPARE(taps, tappable ? 1 : 0);
    // With a tap action the banner hides like "Voir"; without, the tap changes nothing.
    QCOMPARE(shown(m_host.get()) == b, !tappable);
}

void TestBanner::viewAndClose_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("taps");
    QTest::newRow("Voir") << QStringLiteral("banner-view") << 1;
    QTest::newRow("Fermer") << QStringLiteral("banner-close") << 0;
}

void TestBanner::viewAndClose()
{
    QFETCH(QString, button);
    QFETCH(int, taps);
    int tapped = 0;
    showInAppBanner(m_host.get(), QStringLiteral("Alerte"), QString(), orange, red, [&tapped] { ++tapped; });
    QPointer<InAppBanner> b = shown(m_host.get());
    auto *target = b->findChild<QAbstractButton *>(button);
    QVERIFY(target);
    target->click();
    QCOMPARE(tapped, taps);
    // The banner stops being current within click(), so this is checked directly. The widget
    // itself outlives the click for a while, so its deletion is polled.
    QVERIFY(!shown(m_host.get()));
    QTRY_VERIFY(!b);
}

// A banner that a newer one replaced: "Voir" still runs its tap action but hides nothing;
// "Fermer" does nothing.
void TestBanner::staleBannerActions_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("oldTaps");
    QTest::newRow("Voir") << QStringLiteral("banner-view") << 1;
    QTest::newRow("Fermer") << QStringLiteral("banner-close") << 0;
}

void TestBanner::staleBannerActions()
{
    QFETCH(QString, button);
    QFETCH(int, oldTaps);
    int oldTapped = 0, newTapped = 0;
    showInAppBanner(m_host.get(), QStringLiteral("Ancienne"), QString(), orange, red, [&] { ++oldTapped; });
    // The button has to be fetched while the old banner is still current, since shown() returns
    // the newer one after the next call.
    QPointer<QAbstractButton> old = shown(m_host.get())->findChild<QAbstractButton *>(button);
    showInAppBanner(m_host.get(), QStringLiteral("Nouvelle"), QString(), orange, red, [&] { ++newTapped; });
    InAppBanner *current = shown(m_host.get());
    QVERIFY(old);  // not deleted before the event loop runs
    old->click();
    QCOMPARE(oldTapped, oldTaps);
    QCOMPARE(newTapped, 0);
    QCOMPARE(shown(m_host.get()), current);
    QVERIFY(current->isVisible());
}

void TestBanner::bodyLines_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("hasBody");
    // An empty body must create no body text at all: bodyLines() expects findChild to return null,
    // not a blank widget.
    QTest::newRow("empty body") << QString() << false;
    QTest::newRow("one line") << QStringLiteral("Règle SQLi sur /login") << true;
}

void TestBanner::bodyLines()
{
    QFETCH(QString, body);
    QFETCH(bool, hasBody);
    const QString title = QStringLiteral("Boutique · 203.0.113.7 banni");
    showInAppBanner(m_host.get(), title, body, orange, red);
    InAppBanner *b = shown(m_host.get());
    auto *titleText = b->findChild<Ost::Text *>(QStringLiteral("banner-title"));
    QVERIFY(titleText);
    QCOMPARE(titleText->text(), title);
    // The title may take two lines and the body three.
    QCOMPARE(titleText->maxLines(), 2);
    QCOMPARE(titleText->style().weight, 600);
    auto *bodyText = b->findChild<Ost::Text *>(QStringLiteral("banner-body"));
    QCOMPARE(bodyText != nullptr, hasBody);
    if (bodyText) {
        QCOMPARE(bodyText->text(), body);
        QCOMPARE(bodyText->maxLines(), 3);
    }
}

void TestBanner::dots_data()
{
    QTest::addColumn<QColor>("dot");
    QTest::addColumn<QColor>("source");
    QTest::newRow("alert from a shield") << orange << red;
    QTest::newRow("observed, from the cloud") << grey << blue;
}

void TestBanner::dots()
{
    QFETCH(QColor, dot);
    QFETCH(QColor, source);
    showInAppBanner(m_host.get(), QStringLiteral("Alerte"), QString(), dot, source);
    InAppBanner *b = shown(m_host.get());
    auto *lead = b->findChild<Ost::Dot *>(QStringLiteral("banner-dot"));
    auto *src = b->findChild<Ost::Dot *>(QStringLiteral("banner-source"));
    QVERIFY(lead && src);
    // The colour held by a dot is resolved to a plain QColor before it is compared with the one
    // passed in.
    QCOMPARE(lead->color().resolve(), dot);
    QCOMPARE(src->color().resolve(), source);
    QCOMPARE(lead->width(), 10);
    QCOMPARE(src->width(), 7);
}

void TestBanner::englishLabels()
{
    // Set before the banner is shown, so that its buttons are created under English.
    appLang().set(QStringLiteral("en"));
    showInAppBanner(m_host.get(), QStringLiteral("Alert"), QString(), orange, red, [] {});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(buttonTexts(shown(m_host.get())), (QStringList{QStringLiteral("View"), QStringLiteral("Close")}));
}

void TestBanner::goneHostIsHarmless()
{
    const int before = banner::counter();
    // The cast picks the QWidget overload, as a bare nullptr would fit the Messenger one too. With
    // no host the counter must stay put.
    showInAppBanner(static_cast<QWidget *>(nullptr), QStringLiteral("Perdue"), QString(), orange, red);
    QCOMPARE(banner::counter(), before);
    // A host destroyed while its banner's timer runs: the timer finds nothing to hide.
    auto *host = new QWidget;
    host->resize(400, 300);
    host->show();
    showInAppBanner(host, QStringLiteral("Éphémère"), QString(), orange, red, {}, 50ms);
    delete host;
    // 120 ms outlasts the 50 ms duration, so the banner's time runs out after its host is gone.
    // Getting past this wait without a crash is the main check.
    QTest::qWait(120);
    QCOMPARE(banner::counter(), before + 1);
}

void TestBanner::messengerOverload()
{
    Messenger messenger(m_host.get());
    showInAppBanner(&messenger, QStringLiteral("Par le messager"), QString(), orange, blue);
    QVERIFY(shown(m_host.get()));
    QCOMPARE(shown(m_host.get())->accessibleName(), QStringLiteral("Par le messager"));
    // Without a messenger nothing is shown, and the banner on screen stays the newest, so its
    // own timer and "Fermer" still close it.
    const int before = banner::counter();
    showInAppBanner(static_cast<Messenger *>(nullptr), QStringLiteral("Sans messager"), QString(), orange, blue);
    QCOMPARE(banner::counter(), before);
    QVERIFY(shown(m_host.get())->isCurrent());
    // "Fermer" does nothing on a banner that is no longer current, so this click closing it
    // confirms that the call without a messenger did not take its place.
    shown(m_host.get())->closeButton()->click();
    QVERIFY(!shown(m_host.get()));
}

QTEST_MAIN(TestBanner)
#include "test_banner.moc"
