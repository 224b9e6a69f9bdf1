// Kit pieces take their sizes and variants from style values: what a style says is what the
// piece measures, paints and does, and the theme's named styles are what pieces start with.
#include "ui/kit/kit.h"

#include <QBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace Ost;

// QFETCH and addColumn carry values through QVariant, which needs the enum known as a metatype.
// The macro specialises a Qt template, so it stays at global scope and ahead of the first use of
// the type.
Q_DECLARE_METATYPE(Ost::Button::Kind)

namespace {

// A style that differs from every theme value, to see each field reach the piece.
ButtonStyle oddButton()
{
    // Starting from the standard style keeps the fields not set below at valid theme values, so a
    // button built with this one is complete.
    ButtonStyle s = ButtonStyle::standard();
    s.height = 44;
    s.paddingX = 31;
    s.minWidth = 150;
    s.label = s.label.withSize(19);
    s.iconSize = 23;
    s.iconGap = 11;
    return s;
}

// Works out the width from the style alone, apart from the button's own code. With `oddButton` the
// padding takes 2 * 31 = 62 and an icon adds 23 + 11 = 34. The sum is rounded up once at the end,
// then raised to the style's minimum; callers cast the result to int to compare it with a size
// hint.
qreal expectedButtonWidth(const QString &text, const ButtonStyle &st, bool icon)
{
    qreal w = TextLayout::naturalWidth(text, st.label) + 2 * st.paddingX;
    if (icon)
        w += st.iconSize + st.iconGap;
    return std::max(int(std::ceil(w)), st.minWidth);
}

// Renders a widget into an image of its own size, so that pixel (x, y) of the image is point (x,
// y) of the widget. The widget need not be shown first, as `render` also works on a hidden one.
QImage grab(QWidget *w)
{
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    // A fresh QImage holds undefined pixels. Clearing it means that a pixel the widget leaves
    // unpainted reads as alpha 0, which the rounded card test depends on.
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Passing DrawChildren alone leaves out DrawWindowBackground. With that flag the palette's
    // background would fill the corners and hide where the piece itself paints nothing.
    w->render(&p, {}, {}, QWidget::DrawChildren);
    return img;
}

}  // namespace

// Qt Test runs the private slots one by one, and a slot with a `_data` twin runs once for each row
// that the twin adds. Tests build their own pieces and share nothing but the theme, so a new test
// needs its declaration here and no particular place in the order.
class TestKitStyles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other slots. Expected sizes and colours are read from the theme at run
    // time, so it has to be in place before the first of them.
    void initTestCase() { initThemeFixed(Brightness::Light); }

    void buttonSizeFollowsStyle_data();
    void buttonSizeFollowsStyle();
    void buttonDefaultFollowsKind_data();
    void buttonDefaultFollowsKind();
    void segmentsFollowStyle_data();
    void segmentsFollowStyle();
    void smallPiecesFollowStyle_data();
    void smallPiecesFollowStyle();
    void pressableStyleMakesCardsClickable_data();
    void pressableStyleMakesCardsClickable();
    void pressableStyleMakesRowsClickable_data();
    void pressableStyleMakesRowsClickable();
    void cardPaintsItsStyle_data();
    void cardPaintsItsStyle();
    void rowLayoutFollowsStyle();
    void navExtentFollowsStyle_data();
    void navExtentFollowsStyle();
    void fieldFontFollowsStyle_data();
    void fieldFontFollowsStyle();
    void dialogWidthFollowsStyle_data();
    void dialogWidthFollowsStyle();
    void progressFollowsStyle();
    void headingsFollowStyle_data();
    void headingsFollowStyle();
    void statSpacingFollowsStyle_data();
    void statSpacingFollowsStyle();
    void panelSpacingFollowsStyle();
};

void TestKitStyles::buttonSizeFollowsStyle_data()
{
    // The column holds a key rather than a style; the test turns it into one. A key that is not
    // standard, text or compact gives `oddButton`.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("icon");
    QTest::newRow("standard") << "standard" << "Enregistrer" << false;
    QTest::newRow("standard, icon") << "standard" << "Copier" << true;
    QTest::newRow("text") << "text" << "Annuler" << false;
    QTest::newRow("compact") << "compact" << "Tout voir" << false;
    QTest::newRow("compact, icon") << "compact" << "Nouvel incident" << true;
    QTest::newRow("own style") << "odd" << "Envoyer" << false;
    QTest::newRow("own style, icon") << "odd" << "Envoyer" << true;
    // The padding of 62 leaves 88 of the 150 pixels for the text. "OK" is narrower than that, so
    // the minimum and not the text decides the expected width.
    QTest::newRow("own style, short text reaches the minimum") << "odd" << "OK" << false;
}

void TestKitStyles::buttonSizeFollowsStyle()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, icon);
    const ButtonStyle st = name == QLatin1String("standard") ? ButtonStyle::standard()
                           : name == QLatin1String("text")   ? ButtonStyle::text()
                           : name == QLatin1String("compact") ? ButtonStyle::compact()
                                                              : oddButton();
    Button b(text, Button::Kind::Outlined);
    if (icon)
        b.setLeadingIcon(Icon::Copy);
    // The style comes after the icon on purpose: the hint has to count an icon that was already
    // there with the new style's icon size and gap.
    b.setStyle(st);
    QCOMPARE(b.sizeHint().height(), st.height);
    QCOMPARE(b.sizeHint().width(), int(expectedButtonWidth(text, st, icon)));
    // With both hints equal, a layout that respects minimum sizes cannot squeeze the button below
    // what its style asks for.
    QCOMPARE(b.minimumSizeHint(), b.sizeHint());
    QCOMPARE(b.style().label, st.label);
}

void TestKitStyles::buttonDefaultFollowsKind_data()
{
    QTest::addColumn<Button::Kind>("kind");
    // Says which theme style the kind is expected to start with: `ButtonStyle::text()` when true,
    // `ButtonStyle::standard()` when false. Of the four kinds, Text is the one that differs.
    QTest::addColumn<bool>("textStyle");
    QTest::newRow("filled") << Button::Kind::Filled << false;
    QTest::newRow("outlined") << Button::Kind::Outlined << false;
    QTest::newRow("text") << Button::Kind::Text << true;
    QTest::newRow("tonal") << Button::Kind::Tonal << false;
}

void TestKitStyles::buttonDefaultFollowsKind()
{
    QFETCH(Button::Kind, kind);
    QFETCH(bool, textStyle);
    const ButtonStyle &theme = textStyle ? ButtonStyle::text() : ButtonStyle::standard();
    const QString label = QStringLiteral("Valider");

    Button b(label, kind);
    QCOMPARE(b.sizeHint().height(), theme.height);
    QCOMPARE(b.sizeHint().width(), int(expectedButtonWidth(label, theme, false)));

    // Without a style of its own the button follows a change of kind ...
    Button other(label, Button::Kind::Filled);
    // The button starts as Filled, so the Text row makes it move from the standard style to the
    // text style. Its hint must then match that of a button built with the kind directly.
    other.setKind(kind);
    QCOMPARE(other.sizeHint(), b.sizeHint());

    // ... with one it keeps it whatever the kind.
    Button picked(label, kind);
    picked.setStyle(ButtonStyle::compact());
    // The new kind is chosen from the other side of the default: Text becomes Filled and the other
    // kinds become Text. A button that went back to its kind's default would therefore take a
    // style other than compact.
    picked.setKind(kind == Button::Kind::Text ? Button::Kind::Filled : Button::Kind::Text);
    QCOMPARE(picked.sizeHint().height(), ButtonStyle::compact().height);
    QCOMPARE(picked.sizeHint().width(), int(expectedButtonWidth(label, ButtonStyle::compact(), false)));
}

void TestKitStyles::segmentsFollowStyle_data()
{
    QTest::addColumn<bool>("compact");
    QTest::newRow("standard") << false;
    QTest::newRow("compact") << true;
}

void TestKitStyles::segmentsFollowStyle()
{
    QFETCH(bool, compact);
    const SegmentedStyle &st = compact ? SegmentedStyle::compact() : SegmentedStyle::standard();
    const QStringList labels = {QStringLiteral("1 h"), QStringLiteral("24 h"), QStringLiteral("sept jours")};
    SegmentedButton group(labels);
    // The standard row never calls `setStyle`, so it also shows that a new group starts with the
    // standard style.
    if (compact)
        group.setStyle(st);
    for (int i = 0; i < group.count(); ++i) {
        const QSize hint = group.segment(i)->sizeHint();
        QCOMPARE(hint.height(), st.height);
        // The text is rounded up first and the padding added after, for each segment from its own
        // label. A short label such as "1 h" may come out below `minSegmentWidth`, and then the
        // minimum counts.
        const int natural = int(std::ceil(TextLayout::naturalWidth(labels[i], st.label))) + 2 * st.paddingX;
        QCOMPARE(hint.width(), std::max(natural, st.minSegmentWidth));
    }
    // The group grows with its segments.
    QCOMPARE(group.sizeHint().height(), st.height);
}

void TestKitStyles::smallPiecesFollowStyle_data()
{
    QTest::addColumn<QString>("piece");
    QTest::newRow("chip") << "chip";
    QTest::newRow("chip with dot and icon") << "chip+";
    QTest::newRow("pill") << "pill";
    QTest::newRow("count badge") << "badge";
    QTest::newRow("switch") << "switch";
    QTest::newRow("icon button") << "icon";
    QTest::newRow("expand button") << "expand";
}

void TestKitStyles::smallPiecesFollowStyle()
{
    QFETCH(QString, piece);
    const QString text = QStringLiteral("bloqué");
    // Holds whichever piece the row names. The pieces have no parent, so this pointer is what
    // deletes them, also when a failing QCOMPARE returns early.
    std::unique_ptr<QWidget> w;
    QSize expected;
    // Matches both "chip" and "chip+"; the plus sign then adds the dot and the icon.
    if (piece.startsWith(QLatin1String("chip"))) {
        ChipStyle st = ChipStyle::standard();
        st.height = 38;
        st.paddingX = 17;
        st.label = mono(14);
        st.iconSize = 19;
        st.iconGap = 9;
        st.dotDiameter = 9;
        st.dotGap = 5;
        auto *chip = new Chip(text);
        qreal width = TextLayout::naturalWidth(text, st.label) + 2 * st.paddingX;
        if (piece.endsWith(QLatin1Char('+'))) {
            chip->setDot(Tint(Signal::red));
            chip->setLeadingIcon(Icon::Lock);
            // With the values above, the dot takes 9 + 5 and the icon 19 + 9, so this chip is 42
            // pixels wider than the plain one.
            width += st.dotDiameter + st.dotGap + st.iconSize + st.iconGap;
        }
        chip->setStyle(st);
        w.reset(chip);
        expected = {int(std::ceil(width)), st.height};
    } else if (piece == QLatin1String("pill")) {
        PillStyle st = PillStyle::standard();
        st.paddingX = 13;
        st.paddingY = 7;
        auto *pill = new Pill(text, Signal::red);
        pill->setStyle(st);
        w.reset(pill);
        // The pill shows its text in capitals, so the capitals are what must be measured. The 26
        // is twice the padding of 13, and the 14 below is twice 7.
        expected = {int(std::ceil(TextLayout::naturalWidth(text.toUpper(), st.label))) + 26,
                    int(std::ceil(st.label.lineSpacing())) + 14};
    } else if (piece == QLatin1String("badge")) {
        CountBadgeStyle st = CountBadgeStyle::standard();
        st.height = 26;
        st.paddingX = 9;
        // The separator is a narrow no-break space, and the expected width has to measure the same
        // character. The 18 added below is twice the padding of 9.
        auto *badge = new CountBadge(QStringLiteral("1\u202F204"));
        badge->setStyle(st);
        w.reset(badge);
        expected = {std::max(int(std::ceil(TextLayout::naturalWidth(QStringLiteral("1\u202F204"), st.label))) + 18,
                             st.minWidth),
                    26};
    } else if (piece == QLatin1String("switch")) {
        SwitchStyle st = SwitchStyle::standard();
        st.track = {60, 36};
        auto *sw = new Switch(QStringLiteral("Alertes"));
        sw->setStyle(st);
        w.reset(sw);
        // The hint is the track alone: the name given to the switch adds no width.
        expected = st.track;
    } else if (piece == QLatin1String("icon")) {
        IconButtonStyle st = IconButtonStyle::standard();
        st.size = 48;
        auto *b = new IconButton(Icon::Close, QStringLiteral("Fermer"));
        b->setStyle(st);
        w.reset(b);
        expected = {48, 48};
        QCOMPARE(b->minimumSize(), expected);  // fixed at the style's size
        QCOMPARE(b->maximumSize(), expected);
    } else {
        ExpandButtonStyle st = ExpandButtonStyle::standard();
        st.paddingX = 15;
        st.paddingY = 6;
        auto *b = new ExpandButton(true);
        b->setStyle(st);
        w.reset(b);
        // The label is asked of the button itself, so the test does not depend on its wording. The
        // 30 is twice the padding of 15.
        const qreal width = TextLayout::naturalWidth(b->text(), st.label) + 30 + st.iconSize + st.iconGap;
        // Each direction comes out 2 pixels larger than text, padding and icon add up to. The 12
        // is twice the vertical padding of 6.
        expected = {int(std::ceil(width)) + 2, int(std::ceil(st.label.lineSpacing())) + 12 + 2};
    }
    QCOMPARE(w->sizeHint(), expected);
}

void TestKitStyles::pressableStyleMakesCardsClickable_data()
{
    QTest::addColumn<bool>("pressable");
    QTest::newRow("standard card") << false;
    QTest::newRow("clickable card") << true;
}

void TestKitStyles::pressableStyleMakesCardsClickable()
{
    QFETCH(bool, pressable);
    Card card;
    card.resize(200, 100);
    card.setStyle(pressable ? CardStyle::clickable() : CardStyle::standard());
    card.show();
    // The click below is sent to a window that is really on screen, so the test waits until it is
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QSignalSpy clicks(&card, &Card::clicked);
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(100, 50));
    QCOMPARE(clicks.count(), pressable ? 1 : 0);
    // StrongFocus takes focus by Tab and by click. A card that cannot be pressed must stay out of
    // the Tab order, hence NoFocus.
    QCOMPARE(card.focusPolicy(), pressable ? Qt::StrongFocus : Qt::NoFocus);

    // Picking the other style turns it back.
    card.setStyle(pressable ? CardStyle::standard() : CardStyle::clickable());
    // Drops the first click from the spy so that the next count stands for the second style alone:
    // a card that began clickable goes from 1 to 0, a standard one from 0 to 1.
    clicks.clear();
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(100, 50));
    QCOMPARE(clicks.count(), pressable ? 0 : 1);
}

void TestKitStyles::pressableStyleMakesRowsClickable_data()
{
    QTest::addColumn<bool>("pressable");
    QTest::newRow("standard row") << false;
    QTest::newRow("clickable row") << true;
}

void TestKitStyles::pressableStyleMakesRowsClickable()
{
    QFETCH(bool, pressable);
    ListTile row(QStringLiteral("Heures calmes"), QStringLiteral("22:00 – 07:00"), Icon::Notifications);
    row.resize(320, 64);
    // The row is picked through the style alone; no other call makes it clickable, so signal and
    // focus policy must both come from `pressable`.
    row.setStyle(pressable ? ListTileStyle::clickable() : ListTileStyle::standard());
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QSignalSpy clicks(&row, &ListTile::clicked);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(160, 32));
    QCOMPARE(clicks.count(), pressable ? 1 : 0);
    QCOMPARE(row.focusPolicy(), pressable ? Qt::StrongFocus : Qt::NoFocus);

    // A switch row is a clickable row whose click toggles the switch.
    SwitchRow toggleRow(QStringLiteral("Blocages"));
    QVERIFY(toggleRow.style().pressable);
}

void TestKitStyles::cardPaintsItsStyle_data()
{
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<bool>("border");
    QTest::newRow("square, no border") << 0.0 << false;
    QTest::newRow("square, border") << 0.0 << true;
    QTest::newRow("rounded, no border") << 30.0 << false;
}

void TestKitStyles::cardPaintsItsStyle()
{
    QFETCH(qreal, radius);
    QFETCH(bool, border);
    CardStyle st = CardStyle::standard();
    st.fill = Role::Accent;
    st.radius = radius;
    st.border = border ? std::optional<Tint>(Tint(Signal::green)) : std::nullopt;
    st.borderWidth = 3;
    Card card;
    card.setStyle(st);
    card.resize(120, 80);
    // The style is applied and the card resized before the grab, as the image takes its size from
    // the widget. The card is never shown.
    const QImage img = grab(&card);
    const QColor accent = color(Role::Accent);
    // The centre is the fill, whatever the shape.
    QCOMPARE(img.pixelColor(60, 40), accent);
    // A corner is filled only when the card is square.
    const QColor corner = img.pixelColor(2, 2);
    // With a radius of 30 the corner's arc is centred on (30, 30). Pixel (2, 2) lies about 39
    // pixels from there, outside the arc, so it must stay transparent. The square card with a
    // border is left out, because that pixel belongs to the 3-pixel border.
    if (radius > 0)
        QCOMPARE(corner.alpha(), 0);
    else if (!border)
        QCOMPARE(corner, accent);
    // The edge shows the border when there is one.
    const QColor edge = img.pixelColor(60, 1);
    // Row 1 is inside the border, which covers rows 0 to 2. The check asks for green to be the
    // strongest channel instead of one exact colour.
    if (border)
        QVERIFY2(edge.green() > edge.red() && edge.green() > edge.blue(), qPrintable(edge.name()));
    else
        QCOMPARE(edge.rgb(), accent.rgb());
}

void TestKitStyles::rowLayoutFollowsStyle()
{
    ListTileStyle st = ListTileStyle::standard();
    // The order is left, top, right, bottom, as in QMargins.
    st.padding = {30, 20, 30, 20};
    st.minHeight = 90;
    st.leadingIconSize = 30;
    ListTile row(QStringLiteral("Heures calmes"), QString(), Icon::Notifications);
    row.setStyle(st);
    // The height is asked for after `setStyle`, since the answer depends on the new padding and
    // minimum.
    row.resize(400, row.heightForWidth(400));
    row.show();
    // Positions of the children are settled by the layout when the row is shown; reading `x()`
    // earlier could give a stale value.
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QCOMPARE(row.minimumHeight(), 90);
    QCOMPARE(row.layout()->contentsMargins(), st.padding);
    auto *icon = row.findChild<IconView *>();
    QVERIFY(icon);
    QCOMPARE(icon->size(), QSize(30, 30));
    QCOMPARE(icon->x(), st.padding.left());
    QCOMPARE(row.titleText()->maxLines(), st.titleMaxLines);
}

void TestKitStyles::navExtentFollowsStyle_data()
{
    QTest::addColumn<bool>("rail");
    QTest::newRow("bar") << false;
    QTest::newRow("rail") << true;
}

void TestKitStyles::navExtentFollowsStyle()
{
    QFETCH(bool, rail);
    const QList<NavItem> items = {{QStringLiteral("Accueil"), Icon::Bolt}, {QStringLiteral("Alertes"), Icon::Notifications}};
    std::unique_ptr<NavGroup> nav;
    if (rail)
        nav = std::make_unique<NavRail>(items);
    else
        nav = std::make_unique<NavBar>(items);
    // A rail has a fixed width and a bar a fixed height, so each check of the extent below picks
    // its direction by `rail`.
    const NavStyle &theme = rail ? NavStyle::rail() : NavStyle::bar();
    QCOMPARE(rail ? nav->maximumWidth() : nav->maximumHeight(), theme.fixedExtent);
    QCOMPARE(nav->button(0)->sizeHint().height(), theme.item.height());

    NavStyle st = theme;
    st.fixedExtent += 20;
    st.item = {theme.item.width() + 10, theme.item.height() + 12};
    // Four different values, so that two swapped sides would make the comparison fail.
    st.margins = {3, 5, 7, 9};
    nav->setStyle(st);
    QCOMPARE(rail ? nav->maximumWidth() : nav->maximumHeight(), st.fixedExtent);
    // The minimum is compared as well as the maximum: the extent is fixed only when both have
    // moved to the new value.
    QCOMPARE(rail ? nav->minimumWidth() : nav->minimumHeight(), st.fixedExtent);
    QCOMPARE(nav->button(1)->sizeHint().height(), st.item.height());
    QCOMPARE(nav->layout()->contentsMargins(), st.margins);
    if (rail)
        QCOMPARE(nav->button(1)->sizeHint().width(), st.item.width());
}

void TestKitStyles::fieldFontFollowsStyle_data()
{
    QTest::addColumn<bool>("code");
    QTest::newRow("standard") << false;
    QTest::newRow("code") << true;
}

void TestKitStyles::fieldFontFollowsStyle()
{
    QFETCH(bool, code);
    const FieldStyle &st = code ? FieldStyle::code() : FieldStyle::standard();
    const FieldStyle &other = code ? FieldStyle::standard() : FieldStyle::code();
    TextField field(QStringLiteral("Code d’association"));
    // Applying the other style first forces a real change. Otherwise the standard row would pass
    // on the field's initial look, even if `setStyle` did nothing.
    field.setStyle(other);
    field.setStyle(st);
    QCOMPARE(field.edit()->font().family(), st.text.font().family());
    QCOMPARE(field.edit()->font().pixelSize(), st.text.font().pixelSize());
    // Guards the test itself: if both styles had the same font family, the comparison above would
    // prove nothing.
    QVERIFY(field.edit()->font().family() != other.text.font().family());
    QCOMPARE(field.edit()->minimumHeight(), st.editMinHeight);
}

void TestKitStyles::dialogWidthFollowsStyle_data()
{
    // Zero stands for keeping the theme's own maximum width.
    QTest::addColumn<int>("maxWidth");
    QTest::addColumn<int>("windowWidth");
    QTest::newRow("theme, wide window") << 0 << 900;
    QTest::newRow("theme, narrow window") << 0 << 400;
    QTest::newRow("narrow style, wide window") << 320 << 900;
    QTest::newRow("narrow style, narrower window") << 320 << 300;
}

void TestKitStyles::dialogWidthFollowsStyle()
{
    QFETCH(int, maxWidth);
    QFETCH(int, windowWidth);
    SheetStyle st = SheetStyle::dialog();
    if (maxWidth > 0)
        st.maxWidth = maxWidth;
    Surface window;
    window.resize(windowWidth, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *d = new Dialog(&window, QStringLiteral("Supprimer ?"), QStringLiteral("Cette action est définitive."), st);
    // A one-millisecond animation lets the panel reach its final place almost at once.
    d->setAnimationMs(1);
    d->addAction(QStringLiteral("Annuler"), Button::Kind::Text, 0);
    d->open();
    QWidget *panel = nullptr;
    // The panel is found as a visible direct child of the dialog; if there were several, the last
    // would win. A new visible direct child of the dialog could thus change what is measured here.
    for (QWidget *c : d->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (c->isVisible())
            panel = c;
    QVERIFY(panel);
    // The window less its margin limits the width, then the style's maximum, and the minimum wins
    // over both. For a maximum of 320 in a window of 300, the result is 300 less the margin,
    // unless the minimum is larger.
    const int expected = std::max(st.minWidth, std::min(st.maxWidth, windowWidth - st.windowMargin));
    // The width is polled because the panel may only reach it after some turns of the event loop.
    // The position is read afterwards, once the width is right.
    QTRY_COMPARE(panel->width(), expected);
    QCOMPARE(panel->x(), (windowWidth - expected) / 2);
    d->close();
}

void TestKitStyles::progressFollowsStyle()
{
    ProgressStyle st = ProgressStyle::standard();
    st.height = 7;
    st.fill = Signal::green;
    st.track = Role::Background;
    ProgressBar bar;
    bar.setStyle(st);
    bar.setValue(0.5);
    // Passes the bar's own height back, so the check below sees the height that `setStyle` gave it
    // and not one chosen by the test.
    bar.resize(200, bar.height());
    QCOMPARE(bar.height(), 7);
    QCOMPARE(bar.sizeHint().height(), 7);
    const QImage img = grab(&bar);
    // Half of 200 pixels puts the end of the fill at x = 100, so 50 lies in the fill and 150 in
    // the track. Row 3 is the middle of the seven rows, away from the edges.
    QCOMPARE(img.pixelColor(50, 3).rgb(), QColor::fromRgba(Signal::green).rgb());
    QCOMPARE(img.pixelColor(150, 3).rgb(), color(Role::Background).rgb());
}

void TestKitStyles::headingsFollowStyle_data()
{
    QTest::addColumn<QString>("piece");
    QTest::newRow("top bar") << "top";
    QTest::newRow("expander") << "expander";
    QTest::newRow("menu") << "menu";
}

void TestKitStyles::headingsFollowStyle()
{
    QFETCH(QString, piece);
    if (piece == QLatin1String("top")) {
        TopBarStyle st = TopBarStyle::standard();
        st.minHeight = 80;
        st.padding = {20, 6, 20, 6};
        TopBar bar(QStringLiteral("Boutique"));
        bar.setStyle(st);
        QCOMPARE(bar.minimumHeight(), 80);
        // A lower bound only, as the bar's content may ask for more than the minimum.
        QVERIFY(bar.sizeHint().height() >= 80);
        QCOMPARE(bar.layout()->contentsMargins(), st.padding);
        // The bottom border keeps to the style's width.
        st.dividerWidth = 3;
        bar.setStyle(st);
        bar.resize(300, 80);
        const QImage img = grab(&bar);
        const QRgb line = color(Role::Line).rgb(), background = color(Role::Background).rgb();
        // The bar is 80 high, so a border of 3 covers rows 77 to 79. Testing 77 and 76 catches a
        // line that is one pixel too thin or too thick.
        QCOMPARE(img.pixel(150, 79), line);
        QCOMPARE(img.pixel(150, 77), line);
        QCOMPARE(img.pixel(150, 76), background);
    } else if (piece == QLatin1String("expander")) {
        ExpanderStyle st = ExpanderStyle::standard();
        st.height = 60;
        st.paddingX = 24;
        auto *content = new Text(QStringLiteral("dix minutes"), TextRole::BodyMedium);
        Expander ex(QStringLiteral("Regroupement"), content);
        ex.setStyle(st);
        const QSize hint = ex.header()->sizeHint();
        QCOMPARE(hint.height(), 60);
        // The padding counts once here, not twice as in the buttons; the other side is the room
        // for the chevron. The two parts are rounded up separately.
        QCOMPARE(hint.width(), int(std::ceil(TextLayout::naturalWidth(QStringLiteral("Regroupement"), st.title))) +
                                   int(std::ceil(st.paddingX + st.chevronRoom)));
    } else {
        MenuStyle st = MenuStyle::standard();
        st.itemHeight = 52;
        st.itemMinWidth = 240;
        st.padding = {2, 10, 2, 10};
        PopupMenu menu;
        menu.setStyle(st);
        QAbstractButton *item = menu.addItem(QStringLiteral("Copier"), [] {}, Icon::Copy);
        // The icon and the short label need less than 240 pixels, so the hint is exactly the
        // style's minimum width and item height.
        QCOMPARE(item->sizeHint(), QSize(240, 52));
        QCOMPARE(menu.layout()->contentsMargins(), st.padding);
    }
}

void TestKitStyles::statSpacingFollowsStyle_data()
{
    QTest::addColumn<bool>("theme");
    QTest::addColumn<bool>("note");
    QTest::newRow("theme, note") << true << true;
    QTest::newRow("theme, no note") << true << false;
    QTest::newRow("own style, note") << false << true;
    QTest::newRow("own style, no note") << false << false;
}

void TestKitStyles::statSpacingFollowsStyle()
{
    QFETCH(bool, theme);
    QFETCH(bool, note);
    StatStyle st = StatStyle::standard();
    if (!theme) {
        st.padding = {25, 21, 25, 21};
        st.labelGap = 17;
        st.noteGap = 9;
        st.valueSize = 40;
    }
    Stat stat(QStringLiteral("Bloquées"), QStringLiteral("1 204"), Signal::red,
              note ? std::optional<QString>(QStringLiteral("sur 24 h")) : std::nullopt);
    if (!theme)
        stat.setStyle(st);
    // The 40 spare pixels test that extra height does not stretch the gaps between the texts.
    stat.resize(260, stat.sizeHint().height() + 40);
    stat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stat));
    QCOMPARE(stat.labelText()->geometry().topLeft(), QPoint(st.padding.left(), st.padding.top()));
    // QRect's `bottom()` is the last row inside the rectangle, hence the extra 1. A label at y =
    // 21 and 20 high has its bottom at 40; a value at y = 58 then gives 58 - 40 - 1 = 17.
    QCOMPARE(stat.valueText()->y() - stat.labelText()->geometry().bottom() - 1, st.labelGap);
    QCOMPARE(stat.valueText()->style().size, st.valueSize);
    QCOMPARE(stat.valueText()->style().color, Tint(Signal::red));  // the colour stays the stat's
    // The note's text can be asked for even when the stat was given none; it is then hidden.
    QCOMPARE(stat.noteText()->isVisible(), note);
    if (note)
        QCOMPARE(stat.noteText()->y() - stat.valueText()->geometry().bottom() - 1, st.noteGap);
}

void TestKitStyles::panelSpacingFollowsStyle()
{
    PanelStyle st = PanelStyle::standard();
    st.padding = {22, 19, 22, 19};
    st.titleGap = 23;
    Panel panel(QStringLiteral("Carte"));
    auto *piece = new Text(QStringLiteral("vide"), TextRole::BodyMedium);
    panel.addWidget(piece);
    // The style arrives after the content was added, so the new gap has to reach a layout that is
    // already filled.
    panel.setStyle(st);
    // `heightForWidth` gives a negative number when the height does not depend on the width; the
    // size hint is used then.
    panel.resize(300, panel.heightForWidth(300) > 0 ? panel.heightForWidth(300) : panel.sizeHint().height());
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.title()->geometry().topLeft(), QPoint(22, 19));
    QCOMPARE(piece->y() - panel.title()->geometry().bottom() - 1, 23);
    // The card's own look is still picked apart from the panel's sizes.
    panel.setStyle(CardStyle::inset());
    // `setStyle` takes either kind of style, and `style()` reads back the card's while
    // `panelStyle()` reads the panel's. The gap of 23 must survive the change of card style.
    QCOMPARE(panel.style().radius, CardStyle::inset().radius);
    QCOMPARE(panel.panelStyle().titleGap, 23);
}

QTEST_MAIN(TestKitStyles)
#include "test_kit_styles.moc"
