// The kit's text is shaped once per text, style and width: painting it again draws the glyphs it
// already has, and what it draws is what shaping it afresh would draw. A new text, style or width
// is shaped again; the shaped text kept is bounded. A one-line text whose size stays tells no
// layout above it.

#include <QBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <tuple>

#include "ui/kit/text.h"
#include "ui/kit/theme.h"

using namespace Ost;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Ost::TextStyle)

namespace {

QImage paintedAt(const QString &text, const TextStyle &style, const QRectF &box, int maxLines,
                 Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop)
{
    QImage image(QSize(int(std::ceil(box.right())) + 8, int(std::ceil(box.bottom())) + 8), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    TextLayout::paint(p, text, style, box, maxLines, align);
    return image;
}

// What a painter draws for one line at the baseline the kit places it on, shaping it then.
QImage drawnDirectly(const QString &text, const TextStyle &style, const QRectF &box, qreal width)
{
    QImage image(QSize(int(std::ceil(box.right())) + 8, int(std::ceil(box.bottom())) + 8), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = style.font();
    const QFontMetricsF fm(font);
    const qreal ls = style.lineSpacing();
    p.setFont(font);
    p.setPen(style.color.resolve());
    const qreal baseline = box.top() + (ls - fm.ascent() - fm.descent()) / 2 + fm.ascent();
    p.drawText(QPointF(box.left() + (box.width() - width), baseline), text);
    return image;
}

int layoutRequests(QWidget *w)
{
    struct Count : QObject {
        int n = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::LayoutRequest)
                ++n;
            return false;
        }
    } count;
    w->installEventFilter(&count);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    w->removeEventFilter(&count);
    return count.n;
}

}  // namespace

class TestTextLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initThemeFixed(Brightness::Light); }

    void paintedAgainShapesNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("maxLines");
        const QString paragraph = u"Aucune attaque pour l’instant. Elles s’affichent ici dès qu’elles arrivent, la plus récente en haut."_s;
        QTest::newRow("a line that fits") << u"Force brute sur la connexion"_s << text(TextRole::BodyMedium) << 400.0 << 1;
        QTest::newRow("an elided line") << u"Injection SQL dans un paramètre de recherche très long"_s << text(TextRole::BodySmall) << 120.0 << 1;
        QTest::newRow("tabular figures") << u"1\u202F234,5"_s << figure(Tint(Role::Ink), 20) << 200.0 << 1;
        QTest::newRow("a monospace label") << u"/contact?q=' OR 1=1--"_s << mono(11.5, 400, Tint(Role::Muted)) << 300.0 << 1;
        QTest::newRow("wrapped lines") << paragraph << text(TextRole::BodyMedium) << 180.0 << 0;
        QTest::newRow("wrapped and cut") << paragraph << text(TextRole::BodyMedium) << 180.0 << 2;
        QTest::newRow("written line breaks") << u"Première ligne\nseconde ligne"_s << text(TextRole::BodySmall) << 300.0 << 0;
    }
    // The second paint of the same text shapes nothing and draws the same pixels.
    void paintedAgainShapesNothing()
    {
        QFETCH(QString, text);
        QFETCH(TextStyle, style);
        QFETCH(qreal, width);
        QFETCH(int, maxLines);
        const QRectF box(3.5, 2.25, width, 200);
        // What a layout pass and a paint ask for.
        const auto use = [&] {
            const QSizeF size = TextLayout::measure(text, style, width, maxLines);
            const bool cut = TextLayout::elides(text, style, width, maxLines);
            const QStringList lines = TextLayout::lines(text, style, width, maxLines);
            return std::make_tuple(size, cut, lines, paintedAt(text, style, box, maxLines));
        };
        const auto first = use();
        const quint64 shaped = TextLayout::shapings();
        const auto again = use();
        QCOMPARE(TextLayout::shapings(), shaped);
        QCOMPARE(std::get<0>(again), std::get<0>(first));
        QCOMPARE(std::get<1>(again), std::get<1>(first));
        QCOMPARE(std::get<2>(again), std::get<2>(first));
        QCOMPARE(std::get<3>(again), std::get<3>(first));
    }

    void oneLineAsDrawnDirectly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<QRectF>("box");
        QTest::addColumn<bool>("right");
        QTest::newRow("body text") << u"Force brute sur la connexion"_s << text(TextRole::BodyMedium).withWeight(600)
                                   << QRectF(8, 4, 400, 40) << false;
        QTest::newRow("letter-spaced label") << u"REQUÊTES / S"_s << label(std::nullopt, 10) << QRectF(2.5, 1.75, 300, 30)
                                             << false;
        QTest::newRow("monospace") << u"203.0.113.7 · boutique-lumen.fr"_s << mono(12, 500, Tint(Role::Ink))
                                   << QRectF(0.3, 0, 400, 30) << false;
        QTest::newRow("a flag and a name") << u"\U0001F1EB\U0001F1F7 France"_s << text(TextRole::BodySmall)
                                           << QRectF(4, 4, 200, 30) << false;
        QTest::newRow("right-aligned at a fraction") << u"il y a 3 min"_s << text(TextRole::BodySmall)
                                                     << QRectF(1.37, 0.61, 180.5, 24) << true;
    }
    // A line drawn from the shaped text is, pixel for pixel, the line a painter draws there.
    void oneLineAsDrawnDirectly()
    {
        QFETCH(QString, text);
        QFETCH(TextStyle, style);
        QFETCH(QRectF, box);
        QFETCH(bool, right);
        const qreal natural = TextLayout::naturalWidth(text, style);
        QVERIFY(natural < box.width());
        for (int round = 0; round < 2; ++round) {  // shaped, then from what was shaped
            const QImage cached = paintedAt(text, style, box, 1, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
            QCOMPARE(cached, drawnDirectly(text, style, box, right ? natural : box.width()));
        }
    }

    // What shaping depends on changes: the text is shaped again and drawn as it now is. The
    // colour is not part of shaping.
    void changesShapeAgain()
    {
        Text t(u"Force brute sur la connexion"_s, TextRole::BodyMedium);
        t.setMaxLines(2);
        t.resize(220, 60);
        const QImage first = t.grab().toImage();
        quint64 shaped = TextLayout::shapings();
        QCOMPARE(t.grab().toImage(), first);
        QCOMPARE(TextLayout::shapings(), shaped);

        t.setText(u"Injection SQL dans un paramètre"_s);
        const QImage newText = t.grab().toImage();
        QVERIFY(TextLayout::shapings() > shaped);
        QVERIFY(newText != first);
        shaped = TextLayout::shapings();

        t.setStyle(text(TextRole::BodyMedium).withSize(17));
        const QImage newStyle = t.grab().toImage();
        QVERIFY(TextLayout::shapings() > shaped);
        QVERIFY(newStyle != newText);
        shaped = TextLayout::shapings();

        t.resize(90, 60);  // wraps elsewhere
        const QImage newWidth = t.grab().toImage();
        QVERIFY(TextLayout::shapings() > shaped);
        QVERIFY(newWidth != newStyle);
        shaped = TextLayout::shapings();

        t.setColor(Tint(Signal::red));
        const QImage newColour = t.grab().toImage();
        QCOMPARE(TextLayout::shapings(), shaped);
        QVERIFY(newColour != newWidth);
    }

    // The shaped text kept is bounded: after many other texts, the first is shaped again.
    void keptTextIsBounded()
    {
        const TextStyle style = text(TextRole::BodySmall);
        const QString first = u"Le premier de beaucoup de textes"_s;
        paintedAt(first, style, QRectF(0, 0, 400, 30), 1);
        quint64 shaped = TextLayout::shapings();
        paintedAt(first, style, QRectF(0, 0, 400, 30), 1);
        QCOMPARE(TextLayout::shapings(), shaped);
        for (int i = 0; i < 4000; ++i) {
            QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
            QPainter p(&image);
            TextLayout::paint(p, u"Texte numéro %1 d’une longue série"_s.arg(i), style, QRectF(0, 0, 400, 30), 1);
        }
        shaped = TextLayout::shapings();
        paintedAt(first, style, QRectF(0, 0, 400, 30), 1);
        QVERIFY(TextLayout::shapings() > shaped);
    }

    // A one-line text given a text of the same size leaves the layouts above alone; one whose
    // size changes tells them.
    void sameSizeTellsNoLayout()
    {
        QWidget host;
        auto *row = new QHBoxLayout(&host);
        auto *fixed = new Text(u"12:04:33"_s, TextRole::BodySmall, &host);
        fixed->setMaxLines(1);
        fixed->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto *natural = new Text(u"Force brute"_s, TextRole::BodySmall, &host);
        natural->setMaxLines(1);
        row->addWidget(fixed, 1);
        row->addWidget(natural);
        host.resize(400, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        layoutRequests(&host);

        fixed->setText(u"Une autre heure, plus longue"_s);  // its width is ignored by the row
        QCOMPARE(layoutRequests(&host), 0);
        QCOMPARE(fixed->text(), u"Une autre heure, plus longue"_s);
        natural->setText(u"Injection SQL"_s);  // a wider text: the row must know
        QVERIFY(layoutRequests(&host) > 0);
        natural->setMaxLines(0);  // wraps: its height follows the width
        layoutRequests(&host);
        natural->setText(u"Force brute, encore"_s);
        QVERIFY(layoutRequests(&host) > 0);
    }
};

QTEST_MAIN(TestTextLayout)
#include "test_text_layout.moc"
