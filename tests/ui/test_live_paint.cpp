// The live card repainted in parts, as its glows and refreshes repaint it, shows the same pixels
// as the card painted whole: rows on the card's plain fill paint that fill themselves (and say
// they are opaque, so nothing under them is painted again), and a card filling a child's area
// gives what its whole shape would.

#include <QEnterEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "cloud/live_board.h"
#include "cloud/live_events.h"
#include "ui/cloud/live_card.h"
#include "ui/kit/cards.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1735804800);

// Attacks of every kind the rows show (flag or none, path or none, long labels, outcomes) and
// ticks between them.
void feed(LiveBoard &board)
{
    const char *const countries[] = {"RU", "CN", "NL", "US", "BR", "VN", "FR", ""};
    const char *const paths[] = {"/wp-login.php", "/xmlrpc.php", "/contact?q=' OR 1=1--", "/.env", ""};
    for (int i = 0; i < 14; ++i) {
        const qint64 at = kStart.toSecsSinceEpoch() + i;
        if (i % 5 == 4) {
            board.apply(LiveTick(QJsonObject{
                {"at", at}, {"requests", 160 + i}, {"blocked", 12},
                {"apps", QJsonArray{QJsonObject{{"id", "boutique-lumen"}, {"host", "boutique-lumen.fr"}, {"requests", 50},
                                                {"skipped", i % 3 + 1}}}}}));
            continue;
        }
        board.apply(LiveAttack(QJsonObject{
            {"app", i % 2 ? "boutique-lumen" : "api-ribot"},
            {"host", i % 2 ? "boutique-lumen.fr" : "api.transports-ribot.fr"},
            {"at", at},
            {"ip", u"203.0.113.%1"_s.arg(i)},
            {"path", paths[i % 5]},
            {"rule", "bruteforce"},
            {"code", "login-bruteforce"},
            {"fr", i % 3 ? "Force brute sur la connexion" : "Injection SQL dans un paramètre de recherche très long qui déborde"},
            {"en", "Login brute force"},
            {"country", countries[i % 8]},
            {"enforced", i % 4 != 0}}));
    }
}

QImage shown(QWidget &window) { return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace

class TestLivePaint : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void repaintedInPartsAsPaintedWhole_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("light") << Brightness::Light;
        QTest::newRow("dark") << Brightness::Dark;
    }
    void repaintedInPartsAsPaintedWhole()
    {
        QFETCH(Brightness, brightness);
        initThemeFixed(brightness);
        LiveBoard board([] { return kStart; });
        feed(board);
        QWidget window;
        window.resize(1100, 720);
        auto *col = new QVBoxLayout(&window);
        auto *card = new LiveCard(board, {}, &window);
        card->setState(u"off"_s);  // no breathing dot: the picture stays still
        card->setShowHost(true);
        col->addWidget(card);
        col->addStretch(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(card->tiles().size(), LiveCard::collapsedRows);
        // The arrival glows end; then every row and a figure repaint alone.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(card->tiles().cbegin(), card->tiles().cend(),
                                             [](const LiveRowTile *t) { return t->glow() >= 1; }),
                                 5000);
        QCoreApplication::processEvents();
        for (LiveRowTile *t : card->tiles()) {
            // On the panel's plain fill: nothing under the row is painted for it.
            QVERIFY(t->testAttribute(Qt::WA_OpaquePaintEvent));
            t->update();
        }
        card->stateText()->update();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QImage parts = shown(window);
        const QImage whole = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(parts.size(), whole.size());
        QCOMPARE(parts, whole);
    }

    // Only the card's plain fill counts as plain: not its border, not its corners, not a card
    // drawn hovered.
    void plainFill_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<bool>("plain");
        QTest::newRow("the middle") << QRect(100, 100, 80, 40) << true;
        QTest::newRow("inside the padding") << QRect(14, 40, 372, 60) << true;
        QTest::newRow("near a corner, inside the arc") << QRect(14, 14, 30, 30) << true;
        QTest::newRow("on the border") << QRect(0, 100, 30, 30) << false;
        QTest::newRow("in a corner, outside the arc") << QRect(2, 2, 10, 10) << false;
        QTest::newRow("past the bottom right arc") << QRect(380, 280, 18, 18) << false;
        QTest::newRow("nothing") << QRect() << false;
    }
    void plainFill()
    {
        QFETCH(QRect, area);
        QFETCH(bool, plain);
        initThemeFixed(Brightness::Light);
        Card card;
        card.resize(400, 300);
        QCOMPARE(card.plainAt(area), plain);
        // A clickable card drawn hovered has its hover over the fill.
        card.setStyle(CardStyle::clickable());
        QEnterEvent enter(QPointF(200, 150), QPointF(200, 150), QPointF(200, 150));
        QCoreApplication::sendEvent(&card, &enter);
        QVERIFY(!card.plainAt(area));
    }
};

QTEST_MAIN(TestLivePaint)
#include "test_live_paint.moc"
