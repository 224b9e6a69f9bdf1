// Renders every piece of the widget kit, in light and dark, and checks the pixels that matter.
// With DUNMAREL_RENDER_DIR set, the pictures are also written there as PNG files.

#include "ui/banner.h"
#include "ui/kit/kit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QTest>

using namespace Ost;


namespace {

// Lays the pieces out left to right, centred vertically. The layout is already installed on the
// new widget, so each addWidget call makes that widget the piece's parent, even for pieces created
// with another parent or with none; deleting the row deletes them too.
QWidget *row(QWidget *parent, std::initializer_list<QWidget *> pieces, int spacing = 12)
{
    auto *w = new QWidget(parent);
    auto *l = new QHBoxLayout(w);
    // A fresh layout takes its margins from the style, which would push the pieces away from the
    // edges of the row.
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    for (QWidget *p : pieces)
        l->addWidget(p, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the pieces stay packed on the left instead of
    // spreading out when the row is wider than they need.
    l->addStretch(1);
    return w;
}

// One list feeds the rail and the bottom bar in the gallery and the bottom bar in the narrow
// window, so a changed tab shows up in all three places.
QList<NavItem> shieldTabs()
{
    return {{QStringLiteral("Résumé"), Icon::Dashboard},
            {QStringLiteral("Carte"), Icon::Public},
            {QStringLiteral("Attaquants"), Icon::GppMaybe, QStringLiteral("12")},
            {QStringLiteral("En direct"), Icon::Bolt},
            {QStringLiteral("Alertes"), Icon::Notifications}};
}

// Named pieces the checks look at.
struct Gallery {
    // Top of the widget tree. The other pointers refer to widgets inside it, so they dangle once
    // it is deleted. The struct itself frees nothing; the tests hand this pointer to a unique_ptr.
    QWidget *window = nullptr;
    // The first tile of the counts row, the one with the longest number.
    Stat *stat = nullptr;
    Button *filled = nullptr;
    Button *outlined = nullptr;
    Text *headline = nullptr;
    Card *card = nullptr;
    Switch *on = nullptr;
    QWidget *root = nullptr;
};

// Builds the whole tree without showing it, and leaves both showing and deleting to the caller.
// Colours come from the theme in use, so the tests that check pixels set the brightness before
// they call this.
Gallery buildGallery()
{
    Gallery g;
    auto *window = new Surface(Role::Background);
    // The checks sample points relative to this size and to the margins below, so a change here
    // can move a sample onto a different widget.
    window->resize(1280, 1640);
    g.window = window;
    auto *outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new TopBar(QStringLiteral("Bouclier de production"), window);
    bar->setBackVisible(true);
    auto *status = row(bar, {new Dot(Signal::green, 7), new Text(QStringLiteral("en direct"), label(std::nullopt, 11))}, 6);
    bar->setSubtitle(status);
    bar->addAction(new IconButton(Icon::Refresh, QStringLiteral("Actualiser"), bar));
    bar->addAction(new IconButton(Icon::More, QStringLiteral("Plus"), bar));
    outer->addWidget(bar);

    auto *body = new QWidget(window);
    g.root = body;
    auto *main = new QHBoxLayout(body);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    auto *side = new QWidget(body);
    // With side margins of 16 px, the column has 232 - 32 = 200 px left for its widgets.
    side->setFixedWidth(232);
    auto *sideCol = new QVBoxLayout(side);
    sideCol->setContentsMargins(16, 20, 16, 20);
    sideCol->setSpacing(14);
    sideCol->addWidget(new Logo(18, side));
    sideCol->addWidget(new Text(QStringLiteral("NAVIGATION"), label(std::nullopt, 10.5), side));
    // The entries differ on purpose in how much they fill in: icon only, an extra string, or an
    // extra string with a flag. U+202F is the narrow no-break space that groups thousands in
    // French, so "1 204" can't break across lines.
    auto *sideNav = new SideNav({{QStringLiteral("Vue d’ensemble"), Icon::Dashboard},
                                 {QStringLiteral("En direct"), Icon::Bolt, QStringLiteral("1\u202F204")},
                                 {QStringLiteral("Attaquants"), Icon::GppMaybe, QStringLiteral("38")},
                                 {QStringLiteral("Incidents"), Icon::Incident, QStringLiteral("2 ouverts"), true},
                                 {QStringLiteral("Admin et argent"), Icon::Admin, QStringLiteral("1 à valider"), true},
                                 {QStringLiteral("Alertes"), Icon::Notifications}},
                                side);
    sideNav->setCurrent(0);
    sideCol->addWidget(sideNav);
    auto *statusBox = new Card(side, {14, 14, 14, 14});
    statusBox->setStyle(CardStyle::inset());
    auto *protection = new Pill(QStringLiteral("Protection"), Role::Ink, statusBox);
    protection->setLook(Pill::Look::Filled);
    statusBox->body()->setSpacing(8);
    statusBox->body()->addWidget(protection, 0, Qt::AlignLeft);
    statusBox->body()->addWidget(row(statusBox, {new Dot(Signal::green, 7), new Text(QStringLiteral("en direct"), label(std::nullopt, 11))}, 6));
    statusBox->body()->addWidget(new Text(QStringLiteral("Boutique — production"), Ost::text(TextRole::TitleSmall), statusBox));
    auto *since = new Text(QStringLiteral("depuis 3 j · 2.8.1"), TextRole::BodySmall, statusBox);
    since->setMaxLines(2);
    statusBox->body()->addWidget(since);
    auto *back = new Button(QStringLiteral("Mes boucliers"), Button::Kind::Outlined, statusBox);
    back->setLeadingIcon(Icon::ArrowBack);
    back->setStyle(ButtonStyle::compact());
    statusBox->body()->addWidget(back, 0, Qt::AlignLeft);
    sideCol->addWidget(statusBox);
    // Takes the spare height, which holds the rail at the bottom of the column and the items above
    // it at the top.
    sideCol->addStretch(1);
    sideCol->addWidget(new NavRail(shieldTabs(), side), 0, Qt::AlignHCenter);
    main->addWidget(side);
    main->addWidget(new Divider(Qt::Vertical, body));

    auto *content = new QWidget(body);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(28, 24, 28, 24);
    col->setSpacing(18);
    // Sits straight on the window background rather than on a card, which is why the ink check
    // compares this text with Role::Background.
    g.headline = new Text(QStringLiteral("Vue d’ensemble"), figure(std::nullopt, 26), content);
    col->addWidget(g.headline);

    auto *tiles = new QGridLayout;
    tiles->setSpacing(10);
    // The labels are plain char strings so the table can be a constant array; they are turned into
    // QString when each tile is made.
    const struct {
        const char *label;
        qint64 value;
        Tint color;
    } counts[] = {{"Requêtes", 1234567, Role::Ink},       {"Bloquées", 4821, Signal::red},
                  {"Défis", 312, Signal::amber},          {"Ralenties", 95, Signal::violet},
                  {"Bannis", 38, Signal::red},            {"Fraude paiement", 3, Signal::red}};
    int i = 0;
    for (const auto &c : counts) {
        // The labels hold accented letters in UTF-8. Reading them as Latin-1 would turn each
        // accented letter into two characters.
        Stat *s = Stat::tile(QString::fromUtf8(c.label), c.value, c.color, content);
        s->setMinimumHeight(104);
        // Must run before the i++ in the next call. Only the first tile is kept for the checks:
        // 1234567 has seven digits, enough drawn pixels to pass the threshold comfortably.
        if (i == 0)
            g.stat = s;
        // The index is used as the column and then advanced, so the six tiles fill columns 0 to 5
        // of a single row.
        tiles->addWidget(s, 0, i++);
    }
    col->addLayout(tiles);
    col->addWidget(new Text(QStringLiteral("Protection active · depuis 3 j"), TextRole::BodyMedium, content));

    auto *eyebrowTrail = new ExpandButton(false, content);
    col->addWidget(new Eyebrow(QStringLiteral("Trafic et santé"), eyebrowTrail, content));

    auto *panels = new QHBoxLayout;
    panels->setSpacing(16);
    auto *panel = new Panel(QStringLiteral("Trafic · 24 h"), content);
    panel->setTrailing(new ExpandButton(true, panel));
    // This layout has no parent yet, so the widgets added to it have none either. Qt gives them
    // one when the layout joins another that is already installed on a widget.
    auto *minis = new QHBoxLayout;
    minis->addWidget(new Mini(QStringLiteral("Requêtes"), QStringLiteral("182\u202F400")), 1);
    minis->addWidget(new Mini(QStringLiteral("Bloquées"), QStringLiteral("1\u202F204"), Tint(Signal::red)), 1);
    minis->addWidget(new Mini(QStringLiteral("Latence"), QStringLiteral("38 ms"), Tint(Signal::green)), 1);
    panel->addLayout(minis);
    panel->addWidget(new Divider(Qt::Horizontal, panel));
    auto *figs = new QHBoxLayout;
    figs->setContentsMargins(0, 10, 0, 0);
    figs->addWidget(new Figure(QStringLiteral("Quota utilisé"), QStringLiteral("62 %"), Tint(Signal::amber)), 1);
    figs->addWidget(new Figure(QStringLiteral("Certificat"), QStringLiteral("81 j"), Tint(Signal::green)), 1);
    panel->addLayout(figs);
    auto *quota = new ProgressBar(panel);
    // The same quota that the figure above shows as "62 %", given here as a fraction.
    quota->setValue(0.62);
    panel->body()->addSpacing(12);
    panel->addWidget(quota);
    panels->addWidget(panel, 1);

    auto *noted = new Stat(QStringLiteral("Score de sécurité"), QStringLiteral("A+"), Signal::green,
                           QStringLiteral("Dernière analyse il y a 2 h · 0 vulnérabilité critique, 2 avertissements"), content);
    panels->addWidget(noted, 1);

    // The checks sample this card 8 px in from its bottom left corner and at the middle of its top
    // edge. Content reaching either point would break the surface or border comparison.
    g.card = new Card(content);
    g.card->body()->setSpacing(10);
    g.card->body()->addWidget(new Eyebrow(QStringLiteral("Incident"), new SeverityChip(QStringLiteral("major")), g.card));
    g.card->body()->addWidget(new Text(QStringLiteral("Injection SQL sur /api/checkout"), TextRole::TitleMedium, g.card));
    auto *desc = new Text(QStringLiteral("Une série de requêtes a visé le paiement depuis trois pays. Notification à "
                                         "l’autorité attendue avant demain 18 h."),
                          Ost::text(TextRole::BodyMedium).withColor(Role::StrongLine), g.card);
    desc->setMaxLines(3);
    g.card->body()->addWidget(desc);
    // Together with the "major" chip above, four severity strings end up in the picture, "unknown"
    // among them.
    g.card->body()->addWidget(row(g.card, {new SeverityChip(QStringLiteral("significant")), new SeverityChip(QStringLiteral("minor")),
                                           new SeverityChip(QStringLiteral("unknown"))}));
    panels->addWidget(g.card, 1);
    col->addLayout(panels);

    col->addWidget(new Eyebrow(QStringLiteral("Actions"), nullptr, content));
    // Sampled 10 px from its left edge at mid height, which has to land on the fill and not on the
    // label.
    g.filled = new Button(QStringLiteral("Bannir l’adresse"), Button::Kind::Filled, content);
    g.outlined = new Button(QStringLiteral("Exporter"), Button::Kind::Outlined, content);
    // The check on this button samples 4 px below the top edge at mid width: inside the ring, yet
    // above the icon and label.
    g.outlined->setLeadingIcon(Icon::Download);
    auto *text = new Button(QStringLiteral("Annuler"), Button::Kind::Text, content);
    auto *reject = new Button(QStringLiteral("Refuser"), Button::Kind::Filled, content);
    reject->setColor(Signal::red);
    auto *busy = new Button(QStringLiteral("Envoi"), Button::Kind::Filled, content);
    busy->setBusy(true);
    auto *disabled = new Button(QStringLiteral("Indisponible"), Button::Kind::Filled, content);
    disabled->setEnabled(false);
    auto *compact = new Button(QStringLiteral("Copier"), Button::Kind::Outlined, content);
    compact->setStyle(ButtonStyle::compact());
    compact->setLeadingIcon(Icon::Copy);
    col->addWidget(row(content, {g.filled, g.outlined, text, reject, busy, disabled, compact}));

    auto *range = new SegmentedButton({QStringLiteral("1 h"), QStringLiteral("24 h"), QStringLiteral("7 j"), QStringLiteral("30 j")}, content);
    range->setCurrent(1);
    auto *chipOn = new Chip(QStringLiteral("bloqué"), true, content);
    // One chip on and one off, side by side, so the picture shows both states.
    chipOn->setChecked(true);
    auto *chipOff = new Chip(QStringLiteral("défi"), true, content);
    auto *chipDot = new Chip(QStringLiteral("FR · France"), false, content);
    chipDot->setDot(Tint(Signal::red));
    auto *chipIcon = new Chip(QStringLiteral("10.0.0.0/8"), false, content);
    chipIcon->setLeadingIcon(Icon::Lock);
    auto *tinted = new Pill(QStringLiteral("bloqué"), Signal::red, content);
    auto *amber = new Pill(QStringLiteral("en attente"), Signal::amber, content);
    auto *observation = new Pill(QStringLiteral("observation"), Role::Ink, content);
    observation->setLook(Pill::Look::Outlined);
    col->addWidget(row(content, {range, chipOn, chipOff, chipDot, chipIcon, tinted, amber, observation,
                                 new CountBadge(QStringLiteral("3"), content), new ProductDot(true, content),
                                 new ProductDot(false, content)}));

    auto *lists = new QHBoxLayout;
    lists->setSpacing(16);
    auto *settings = new Card(content, {4, 8, 4, 8});
    auto *s1 = new SwitchRow(QStringLiteral("Blocages"), QStringLiteral("Une alerte à chaque requête bloquée"), settings);
    s1->setChecked(true);
    // The row is already checked at this point, and the gallery test relies on that: it expects
    // the accent colour 8 px from the left end of this switch.
    g.on = s1->toggle();
    settings->body()->addWidget(s1);
    settings->body()->addWidget(new Divider(Qt::Horizontal, settings));
    settings->body()->addWidget(new SwitchRow(QStringLiteral("Défis"), QString(), settings));
    settings->body()->addWidget(new Divider(Qt::Horizontal, settings));
    auto *tile = new ListTile(QStringLiteral("Heures calmes"), QStringLiteral("22:00 – 07:00"), Icon::Notifications, settings);
    tile->setStyle(ListTileStyle::clickable());
    tile->setTrailing(new IconView(Icon::ChevronRight, Role::Muted, 20));
    settings->body()->addWidget(tile);
    auto *more = new Text(QStringLiteral("Les alertes en double sont regroupées sur dix minutes."), TextRole::BodyMedium);
    more->setContentsMargins(16, 0, 16, 8);
    settings->body()->addWidget(new Expander(QStringLiteral("Regroupement"), more, true, settings));
    lists->addWidget(settings, 1);

    auto *form = new Card(content);
    form->body()->setSpacing(12);
    auto *name = new TextField(QStringLiteral("Nom de l’appareil"), form);
    name->setText(QStringLiteral("Poste de Claire"));
    form->body()->addWidget(name);
    auto *code = new TextField(QStringLiteral("Code d’association"), form);
    code->setStyle(FieldStyle::code());
    code->setText(QStringLiteral("7Q4-XK2"));
    code->setError(QStringLiteral("Ce code a expiré."));
    form->body()->addWidget(code);
    auto *notes = new TextArea(QStringLiteral("Notes"), form);
    notes->setMinimumLines(2);
    notes->setPlaceholder(QStringLiteral("Ce qui s’est passé…"));
    form->body()->addWidget(notes);
    lists->addWidget(form, 1);

    auto *states = new Card(content);
    states->body()->setSpacing(14);
    // Unlike the quota bar, this one gets no setValue call, so it is drawn in its initial state.
    auto *indeterminate = new ProgressBar(states);
    states->body()->addWidget(indeterminate);
    states->body()->addWidget(new Spinner(28, states), 0, Qt::AlignHCenter);
    states->body()->addWidget(new Placeholder(QStringLiteral("Le bouclier ne répond pas."), states));
    auto *icons = new QWidget(states);
    auto *iconRow = new QGridLayout(icons);
    iconRow->setSpacing(10);
    // The list is written by hand, so an icon added to the enum shows up in the picture only when
    // it is added here too.
    const Icon all[] = {Icon::Dashboard, Icon::Public, Icon::GppMaybe, Icon::Bolt, Icon::Notifications, Icon::Close,
                        Icon::ArrowBack, Icon::ChevronRight, Icon::ChevronDown, Icon::Add, Icon::Check, Icon::Refresh,
                        Icon::Copy, Icon::Share, Icon::Download, Icon::Search, Icon::Settings, Icon::Update,
                        Icon::Warning, Icon::Info, Icon::Lock, Icon::Cloud, Icon::Shield, Icon::Qr, Icon::Delete,
                        Icon::Edit, Icon::Open, Icon::Expand, Icon::Incident, Icon::Admin, Icon::More};
    int n = 0;
    for (Icon icon : all) {
        auto *v = new IconView(icon, Role::Ink, 22, icons);
        // True for n = 1, 3, 5, 7 and 9, so five of the first ten icons are filled and sit next to
        // unfilled ones for comparison.
        v->setFilled(n % 2 == 1 && n < 10);
        // Eight icons to a row: the 31 icons run from row 0, column 0 to row 3, column 6.
        iconRow->addWidget(v, n / 8, n % 8);
        ++n;
    }
    states->body()->addWidget(icons);
    lists->addWidget(states, 1);
    col->addLayout(lists);

    auto *pairA = new Card(content);
    pairA->body()->addWidget(new Text(QStringLiteral("Pièce gauche"), TextRole::BodyMedium));
    auto *pairB = new Card(content);
    pairB->body()->addWidget(new Text(QStringLiteral("Pièce droite"), TextRole::BodyMedium));
    col->addWidget(new Pair(pairA, pairB, 0, content));
    // Takes the leftover height, so the sections above keep their natural heights.
    col->addStretch(1);

    main->addWidget(content, 1);
    // Only the body has a stretch factor, so it absorbs the extra height while the top bar and the
    // bottom bar keep theirs.
    outer->addWidget(body, 1);
    outer->addWidget(new NavBar(shieldTabs(), window));
    return g;
}

// Reads the image at a point given in the coordinates of `w`. `window` must be the widget that was
// grabbed and an ancestor of `w`, because mapTo walks up the parents. The image is in device
// pixels, hence the scaling: with `w` at (100, 50) and a ratio of 2, point (8, 10) becomes (108,
// 60), then (216, 120).
QColor pixel(const QImage &image, const QWidget *w, QPoint at, const QWidget *window)
{
    const QPoint p = w->mapTo(window, at) * image.devicePixelRatio();
    return image.pixelColor(p);
}

// Pixels of `w` far from `base` (anti-aliasing aside): how much is drawn on it.
int inkPixels(const QImage &image, const QWidget *w, const QWidget *window, const QColor &base)
{
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    int count = 0;
    // QRect::bottom() and right() name the last row and column inside the rectangle, so the loops
    // need <= to cover it fully.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Adds up the differences of the three channels. A grey 40 steps away from the base
            // gives 120 and is not counted; one 41 steps away gives 123 and is. Faint edge pixels
            // therefore drop out.
            if (qAbs(c.red() - base.red()) + qAbs(c.green() - base.green()) + qAbs(c.blue() - base.blue()) > 120)
                ++count;
        }
    return count;
}

// Does nothing when the variable is unset or empty, so an ordinary test run writes no files.
void save(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("DUNMAREL_RENDER_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // A failed write marks the running test as failed, but QVERIFY returns from this helper only;
    // the calling test carries on with its checks.
    QVERIFY(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

// Used both in the picture file names and in the names of the overlay data rows.
QString suffix(Brightness b) { return b == Brightness::Dark ? QStringLiteral("dark") : QStringLiteral("light"); }

// Keeps the event loop running so that pending layouts, paints and animations can move on before
// the window is grabbed. The wait is a fixed time, not a signal: an animation longer than `ms`
// would be caught halfway.
void settle(int ms = 350)
{
    QTest::qWait(ms);
    QCoreApplication::processEvents();
}

}  // namespace

// Qt Test pairs each slot with the `_data` slot of the same name and runs it once per row.
// accessibleNames has no such slot, so it runs once.
class TestKitRender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other slots, so the theme is set up before any widget is built or
    // ThemeController is used.
    void initTestCase() { initThemeFixed(Brightness::Light); }

    void gallery_data();
    void gallery();
    void overlays_data();
    void overlays();
    void narrow_data();
    void narrow();
    void accessibleNames();
};

// Also called by narrow_data, so a row added here runs in both tests.
void TestKitRender::gallery_data()
{
    QTest::addColumn<Brightness>("brightness");
    QTest::newRow("light") << Brightness::Light;
    QTest::newRow("dark") << Brightness::Dark;
}

void TestKitRender::gallery()
{
    QFETCH(Brightness, brightness);
    // Comes before buildGallery, so the widgets are created under the brightness whose colours `t`
    // supplies for the comparisons.
    ThemeController::instance().setBrightness(brightness, false);
    const Theme t = theme(brightness);
    Gallery g = buildGallery();
    // Takes ownership straight away, because a failing QVERIFY or QCOMPARE returns from the
    // function early and the window has to be deleted on that path too.
    std::unique_ptr<QWidget> owner(g.window);
    g.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(g.window));
    settle();
    // grab() renders the widget and its children into a pixmap, so the result doesn't depend on
    // other windows covering this one.
    const QImage image = g.window->grab().toImage();
    // Saved before the checks, so a failing run still leaves its picture to look at.
    save(image, QStringLiteral("kit-gallery-") + suffix(brightness));

    // 3 px from the right edge is within the 28 px margin of the content column, where nothing
    // else is drawn. Comparing rgb() values reduces both colours to 8 bits per channel, so a
    // difference in how QColor stores them can't fail the test.
    QCOMPARE(pixel(image, g.window, {g.window->width() - 3, g.window->height() / 2}, g.window).rgb(),
             t.color(Role::Background).rgb());
    // Card surface inside a card, line colour on its border.
    QCOMPARE(pixel(image, g.card, {8, g.card->height() - 8}, g.window).rgb(), t.color(Role::Card).rgb());
    // Row 0 is the border itself, and mid width keeps the sample away from the corners.
    QCOMPARE(pixel(image, g.card, {g.card->width() / 2, 0}, g.window).rgb(), t.color(Role::Line).rgb());
    // A filled button is ink, its label background-coloured.
    QCOMPARE(pixel(image, g.filled, {10, g.filled->height() / 2}, g.window).rgb(), t.color(Role::Ink).rgb());
    // The base is the fill colour, so what gets counted is what stands out from it, mainly the
    // label. A button drawn without its text would fall short.
    QVERIFY(inkPixels(image, g.filled, g.window, t.color(Role::Ink)) > 80);
    // An outlined button is background with a ring of ink.
    QCOMPARE(pixel(image, g.outlined, {g.outlined->width() / 2, 4}, g.window).rgb(), t.color(Role::Background).rgb());
    // Text really drawn, in the figure style, on the stat tile and the headline.
    QVERIFY(inkPixels(image, g.stat->valueText(), g.window, t.color(Role::Card)) > 150);
    // The base has to match the surface under the text: Card for the tile, Background here. With
    // the wrong one, the whole area could count as ink and the check would pass on empty text.
    QVERIFY(inkPixels(image, g.headline, g.window, t.color(Role::Background)) > 150);
    // A switch that is on shows the accent track.
    QCOMPARE(pixel(image, g.on, {8, g.on->height() / 2}, g.window).rgb(), t.color(Role::Accent).rgb());
}

void TestKitRender::overlays_data()
{
    QTest::addColumn<Brightness>("brightness");
    QTest::addColumn<QString>("kind");
    // Two brightnesses times five kinds give ten rows, with names such as "dialog dark".
    for (Brightness b : {Brightness::Light, Brightness::Dark})
        for (const char *k : {"dialog", "sheet", "large", "snack", "banner"})
            QTest::addRow("%s %s", k, qPrintable(suffix(b))) << b << QString::fromLatin1(k);
}

// Puts one overlay over a fresh gallery per row. Each branch leaves its widget in `panel`, and the
// checks after the grab are chosen by `kind` again. A new kind therefore needs a branch of its
// own: without one, it would fall into the final else and show a banner.
void TestKitRender::overlays()
{
    QFETCH(Brightness, brightness);
    QFETCH(QString, kind);
    ThemeController::instance().setBrightness(brightness, false);
    const Theme t = theme(brightness);
    Gallery g = buildGallery();
    std::unique_ptr<QWidget> owner(g.window);
    g.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(g.window));

    QWidget *panel = nullptr;
    if (kind == QLatin1String("dialog")) {
        auto *d = new Dialog(g.window, QStringLiteral("Révoquer cet appareil ?"),
                             QStringLiteral("Le bouclier n’enverra plus d’alertes à ce poste. Il faudra un nouveau code "
                                            "pour l’associer à nouveau."));
        d->addAction(QStringLiteral("Annuler"), Button::Kind::Text, 0);
        // addAction returns the button it made, which allows it to be coloured right here.
        d->addAction(QStringLiteral("Révoquer"), Button::Kind::Filled, 1)->setColor(Signal::red);
        d->open();
        panel = d;
    } else if (kind == QLatin1String("sheet")) {
        auto *s = new BottomSheet(g.window, QStringLiteral("Bannir 203.0.113.7"));
        s->body()->addWidget(new Text(QStringLiteral("Durée du bannissement"), TextRole::BodyMedium));
        s->body()->addWidget(new SegmentedButton({QStringLiteral("1 h"), QStringLiteral("24 h"), QStringLiteral("7 j")}), 0, Qt::AlignLeft);
        auto *field = new TextField(QStringLiteral("Motif"));
        s->body()->addWidget(field);
        s->body()->addWidget(new Button(QStringLiteral("Bannir"), Button::Kind::Filled), 0, Qt::AlignRight);
        s->open();
        panel = s;
    } else if (kind == QLatin1String("large")) {
        auto *p = new Panel(QStringLiteral("Carte des attaques"));
        p->setTrailing(new ExpandButton(true));
        p->addWidget(new Placeholder(QStringLiteral("Les pays sont désactivés sur ce bouclier (OSTREVANE_GEO=false).")), 1);
        panel = openLarge(g.window, p);
    } else if (kind == QLatin1String("snack")) {
        // The widget is not taken from this call but looked up afterwards through currentSnackBar;
        // the banner branch does the same with banner::current.
        showSnackBar(g.window, QStringLiteral("Le bouclier ne répond pas."), 60000, QStringLiteral("Réessayer"), [] {});
        panel = currentSnackBar(g.window);
    } else {
        // The banner takes plain QColor values, so the signal colours are converted from their
        // packed form. One minute is far longer than the wait below, so the banner is still up
        // when the window is grabbed.
        showInAppBanner(g.window, QStringLiteral("Boutique · 203.0.113.7 banni"),
                        QStringLiteral("12 requêtes bloquées en une minute sur /login (règle SQLi)."),
                        QColor::fromRgba(Signal::orange), QColor::fromRgba(Signal::red), [] {}, std::chrono::minutes(1));
        panel = banner::current(g.window);
    }
    // Stops here if the overlay was not created or not found, before the checks below use the
    // pointer.
    QVERIFY(panel);
    // Longer than the default wait, to give the overlay time to reach its final place and opacity.
    settle(500);
    const QImage image = g.window->grab().toImage();
    save(image, QStringLiteral("kit-%1-%2").arg(kind, suffix(brightness)));

    if (kind == QLatin1String("dialog") || kind == QLatin1String("sheet")) {
        // The barrier darkens what is below: the window's corner is darker than the background.
        const QColor corner = image.pixelColor(2, image.height() - 2);
        // Strictly darker, so this works only while the theme's background has a lightness above
        // 0, in dark mode too.
        QVERIFY(corner.lightness() < t.color(Role::Background).lightness());
    }
    if (kind == QLatin1String("large")) {
        // Half the inset from the left edge at mid height falls in the strip beside the large
        // view, not on the view itself.
        const QColor inset = image.pixelColor(LargeView::inset / 2, image.height() / 2);
        // Asks for less than about half the background's lightness; the + 1 leaves room for
        // rounding. A background of 250 needs a value under 126, and one of 18 needs a value under
        // 10.
        QVERIFY(inset.lightness() < t.color(Role::Background).lightness() * 0.5 + 1);
    }
    if (kind == QLatin1String("snack")) {
        // Ink background near its left edge, below the text line.
        const QPoint at = panel->mapTo(g.window, QPoint(6, panel->height() / 2)) * image.devicePixelRatio();
        QCOMPARE(image.pixelColor(at).rgb(), t.color(Role::Ink).rgb());
        // geometry() is relative to the parent widget, so this comparison with the window's
        // height, and the centring check after it, hold only for a direct child of the window.
        QVERIFY(panel->geometry().bottom() < g.window->height());
        // One pixel is allowed because integer centres round down. A 400 px bar at x = 440 in a
        // 1280 px window spans 440 to 839, so its centre is 639, against 640 for the window.
        QVERIFY(qAbs(panel->geometry().center().x() - g.window->width() / 2) <= 1);
    }
    if (kind == QLatin1String("banner")) {
        // After the wait, the banner must rest exactly at the top edge, not partway there.
        QCOMPARE(panel->y(), 0);
        QCOMPARE(panel->width(), g.window->width());
        // 4 px down at mid width is in the band above the text, so the sample reads the card
        // surface.
        const QPoint at = panel->mapTo(g.window, QPoint(panel->width() / 2, 4)) * image.devicePixelRatio();
        QCOMPARE(image.pixelColor(at).rgb(), t.color(Role::Card).rgb());
    }
}

void TestKitRender::narrow_data() { gallery_data(); }  // both brightnesses

// A phone-sized screen: top bar, cards and the bottom navigation bar, and a banner that has
// to put its actions under its text.
void TestKitRender::narrow()
{
    QFETCH(Brightness, brightness);
    ThemeController::instance().setBrightness(brightness, false);
    auto *window = new Surface(Role::Background);
    std::unique_ptr<QWidget> owner(window);
    // Well under the 600 px limit for stacking; the content margins leave at most 368 px for the
    // cards.
    window->resize(400, 820);
    auto *col = new QVBoxLayout(window);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto *bar = new TopBar(QStringLiteral("Dunmarel"), window);
    bar->addAction(new IconButton(Icon::Add, QStringLiteral("Associer"), bar));
    col->addWidget(bar);
    auto *scroll = new ScrollArea;
    auto *content = new QWidget;
    auto *c = new QVBoxLayout(content);
    c->setContentsMargins(16, 16, 16, 16);
    c->setSpacing(12);
    c->addWidget(new Eyebrow(QStringLiteral("Mes boucliers")));
    // The cards vary by index: the second gets the amber "observation" pill, the other two the
    // green one, and only the third passes true to its dot.
    for (int i = 0; i < 3; ++i) {
        auto *card = new Card(content);
        card->setStyle(CardStyle::clickable());
        // A card has no text of its own for assistive tools to read, so a clickable one gets its
        // name explicitly.
        card->setAccessibleName(QStringLiteral("Boutique %1").arg(i + 1));
        card->body()->setSpacing(6);
        card->body()->addWidget(new QWidget);
        auto *head = new QHBoxLayout;
        head->setSpacing(8);
        head->addWidget(new ProductDot(i == 2), 0, Qt::AlignVCenter);
        head->addWidget(new Text(QStringLiteral("Boutique %1").arg(i + 1), TextRole::TitleMedium), 1);
        head->addWidget(new Pill(i == 1 ? QStringLiteral("observation") : QStringLiteral("protection"),
                                  i == 1 ? Tint(Signal::amber) : Tint(Signal::green)));
        card->body()->addLayout(head);
        auto *url = new Text(QStringLiteral("https://shop%1.example.com").arg(i + 1), mono(12, 400, Tint(Role::Muted)));
        url->setMaxLines(1);
        card->body()->addWidget(url);
        c->addWidget(card);
    }
    auto *pairA = new Stat(QStringLiteral("Bloquées"), QStringLiteral("4\u202F821"), Signal::red);
    auto *pairB = new Stat(QStringLiteral("Bannis"), QStringLiteral("38"), Signal::red);
    auto *pair = new Pair(pairA, pairB, 0);
    c->addWidget(pair);
    c->addStretch(1);
    // Handed over once its layout is filled, as Qt scroll areas expect the layout to be in place
    // before setWidget.
    scroll->setWidget(content);
    col->addWidget(scroll, 1);
    col->addWidget(new NavBar(shieldTabs(), window));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Shown after the window is exposed, so the banner is laid out against the real 400 px width,
    // which forces the buttons under the text.
    showInAppBanner(window, QStringLiteral("Approbation demandée"), QStringLiteral("Virement de 4 200 € vers un nouvel IBAN."),
                    QColor::fromRgba(Signal::orange), QColor::fromRgba(Signal::blue), [] {}, std::chrono::minutes(1));
    settle(500);
    const QImage image = window->grab().toImage();
    save(image, QStringLiteral("kit-narrow-") + suffix(brightness));
    // Under 600 px the pair stacks.
    QCOMPARE(pair->arrangement(), Pair::Arrangement::Stacked);
    // Both positions are relative to the pair. The sum is the first row below the upper tile, so
    // the strict > also demands a gap of at least one pixel.
    QVERIFY(pairB->y() > pairA->y() + pairA->height());
    // The banner's buttons went under its text, inside the banner.
    auto *b = qobject_cast<InAppBanner *>(banner::current(window));
    // The cast gives null both when no banner is up and when the widget is of another type; either
    // way the test stops before using it.
    QVERIFY(b);
    // The button may be nested deeper inside the banner, so its rectangle is mapped to banner
    // coordinates before it is compared with anything else.
    const QRect close(b->closeButton()->mapTo(b, QPoint(0, 0)), b->closeButton()->size());
    const QWidget *title = b->findChild<QWidget *>(QStringLiteral("banner-title"));
    // The point (0, height) of the title is its bottom edge. The button's top may touch that line
    // but not lie above it.
    QVERIFY(close.top() >= title->mapTo(b, QPoint(0, title->height())).y());
    QVERIFY(b->rect().contains(close));
}

// Reads properties and no pixels, so it needs neither a wait for exposure nor a set brightness. In
// a full run it uses the dark theme left by the last narrow row; run alone, it uses the light one.
void TestKitRender::accessibleNames()
{
    Gallery g = buildGallery();
    std::unique_ptr<QWidget> owner(g.window);
    g.window->show();
    int buttons = 0;
    for (QAbstractButton *b : g.window->findChildren<QAbstractButton *>()) {
        // The class name goes into the failure message, because a button without a name is hard to
        // track down otherwise.
        QVERIFY2(!b->accessibleName().isEmpty(), b->metaObject()->className());
        // A button that shows text must be announced with exactly that text. For one without text,
        // such as an icon button, any name that isn't empty will do.
        if (!b->text().isEmpty())
            QCOMPARE(b->accessibleName(), b->text());
        ++buttons;
    }
    // Guards against an empty pass: if the kit's buttons stopped deriving from QAbstractButton,
    // the loop would find few or none and check nothing.
    QVERIFY(buttons > 30);
    // The line edits are found at any depth, so the editors inside composite fields are covered as
    // well.
    for (QLineEdit *e : g.window->findChildren<QLineEdit *>())
        QVERIFY(!e->accessibleName().isEmpty());
}

// Supplies main() with a QApplication, which widgets need. The class with Q_OBJECT is defined in a
// .cpp, so its generated moc code has to be included after it.
QTEST_MAIN(TestKitRender)
#include "test_kit_render.moc"
