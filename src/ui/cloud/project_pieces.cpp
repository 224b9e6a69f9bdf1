/*
 * Builds the cards of a cloud project's screen from the project's data, all in the constructors,
 * so a card shows the project as it was when built. The wording functions choose the sentences and
 * buttons that apply, and the code here lays out what they return. A click on an origin button
 * hands its action to the callback given by the owner. Chips and buttons are placed by one flow
 * routine that both measures and moves them.
 */
#include "ui/cloud/project_pieces.h"

#include <QBoxLayout>
#include <QResizeEvent>

#include <algorithm>

using namespace Ost;
using namespace Qt::StringLiterals;
namespace W = ProjectWording;

namespace projectui {

Tint signal(quint32 argb) { return Tint(QRgb(argb)); }

// The Ignored policy makes layouts disregard the text's own width, so a long address cannot push a
// card wider than its column. The text then wraps at the width it is given.
Text *line(const QString &text, const TextStyle &style, QWidget *parent, int maxLines)
{
    auto *t = new Text(text, style, parent);
    t->setMaxLines(maxLines);
    t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return t;
}

TextStyle prose() { return Ost::text(TextRole::BodyMedium); }

TextStyle numbers(TextStyle style)
{
    style.tabularFigures = true;
    return style;
}

TextStyle address() { return mono(12.5); }

void ChipFlow::resizeEvent(QResizeEvent *e) { place(e->size().width(), true); }

// Measuring and placing share this pass, so the height promised by heightForWidth() is the height
// resizeEvent() fills. With width 200 and chips 90, 90 and 60 wide and 30 high, the first two sit
// at x 0 and 98. The third would end at 256, so it starts a row at y 38, and the result is 68.
int ChipFlow::place(int width, bool apply) const
{
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget *chip : m_chips) {
        // The bound stays at least 1 wide, as a layout may ask about a width of 0.
        const QSize s = chip->sizeHint().boundedTo(QSize(std::max(width, 1), 1000));
        // The first chip of a row stays where it is. At width 0 it is still 1 wide, and wrapping
        // it would leave an empty gap of 8 above.
        if (x > 0 && x + s.width() > width) {
            x = 0;
            y += rowHeight + gap;
            rowHeight = 0;
        }
        if (apply)
            chip->setGeometry(x, y, s.width(), s.height());
        x += s.width() + gap;
        rowHeight = std::max(rowHeight, s.height());
    }
    return m_chips.isEmpty() ? 0 : y + rowHeight;
}

Card *countryChip(const QString &text, QWidget *parent)
{
    auto *chip = new Card(parent, {12, 6, 12, 6});
    CardStyle style = CardStyle::standard();
    style.radius = 16;
    chip->setStyle(style);
    auto *t = new Text(text, numbers(Ost::text(TextRole::BodySmall).withColor(Role::Ink)), chip);
    t->setMaxLines(1);
    chip->body()->addWidget(t);
    chip->setObjectName(u"countryChip"_s);
    return chip;
}

}  // namespace projectui

using namespace projectui;

// ---- ProjectOriginCard

ProjectOriginCard::ProjectOriginCard(const CloudProject &project, std::function<void(W::OriginAction)> onAction,
                                     QWidget *parent)
    : Card(parent)
{
    setObjectName(u"originCard"_s);
    QVBoxLayout *col = body();
    col->setSpacing(8);
    const QString origin = project.origin();
    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    // The title takes the spare width and may wrap to two lines, which leaves the badge its own
    // width.
    head->addWidget(line(u"Ce que Corvel protège"_s, Ost::text(TextRole::TitleMedium).withWeight(600), this, 2), 1);
    head->addWidget(new Pill(W::originBadge(origin), Tint(QRgb(Signal::green)), this), 0, Qt::AlignVCenter);
    col->addLayout(head);
    col->addWidget(line(W::originDescription(project), prose(), this));
    const QString upstream = project.upstream();
    if (!upstream.isEmpty())
        col->addWidget(line(upstream, address(), this));
    // An empty optional means the sentence does not apply. The domain and CNAME lines below work
    // the same way.
    if (const auto intro = W::edgeIntro(project)) {
        col->addWidget(line(*intro, prose(), this));
        col->addWidget(line(project.edgeUrl(), address(), this));
    }
    if (W::showsProof(project)) {
        col->addWidget(line(u"Prouvez que cette adresse est à vous : publiez un fichier à cette adresse, avec ce "
                            u"contenu exact, puis vérifiez."_s,
                            prose(), this));
        col->addWidget(line(project.proofUrl(), address(), this));
        col->addWidget(line(project.proofValue(), address(), this));
        col->addWidget(line(u"Ou ajoutez un enregistrement TXT :"_s, prose(), this));
        col->addWidget(line(W::proofTxtLine(project), address(), this));
        col->addWidget(line(u"Cette étape empêche quiconque de faire passer par Corvel un site qui n’est pas le sien."_s,
                            Ost::text(TextRole::BodySmall).withColor(Role::Muted), this));
    }
    if (W::showsVerified(project))
        col->addWidget(line(u"Adresse vérifiée : elle est bien à vous."_s, prose().withColor(QRgb(Signal::green)), this));
    if (const auto domain = W::domainLine(project)) {
        const quint32 c = W::domainColor(project.domainState());
        // Grey stands for no particular signal here, so the line keeps the normal prose colour.
        col->addWidget(line(*domain, c == W::grey ? prose() : prose().withColor(signal(c)), this));
    }
    if (const auto cname = W::cnameLine(project))
        col->addWidget(line(*cname, address(), this));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The order of originButtons() matters: its first entry becomes the filled button and the
    // others are outlined.
    bool first = true;
    for (const W::OriginButton &b : W::originButtons(project)) {
        auto *button = new Button(b.label, first ? Button::Kind::Filled : Button::Kind::Outlined, this);
        button->setStyle(ButtonStyle::compact());
        first = false;
        // The click comes long after this loop, so the action is captured as a copy and not
        // through b.
        const W::OriginAction action = b.action;
        connect(button, &QAbstractButton::clicked, this, [onAction, action] {
            if (onAction)
                onAction(action);
        });
        m_buttons << button;
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    col->addSpacing(4);
    // Four buttons do not fit a narrow card on one row: they wrap in a flow.
    auto *flow = new ChipFlow(this);
    for (Button *b : std::as_const(m_buttons)) {
        b->setParent(flow);
        flow->add(b);
    }
    // Deleting a layout frees its items but not the widgets, which now belong to the flow. This
    // row was never added to the column, so nothing else would free it.
    delete buttons;
    col->addWidget(flow);
}

QStringList ProjectOriginCard::lines() const
{
    QStringList out;
    for (const QWidget *w : findChildren<QWidget *>()) {
        // isHidden() is used rather than !isVisible(): children of a card that is not on screen
        // yet are not hidden, so their text can be read before the first show.
        if (w->isHidden())
            continue;
        if (const auto *t = qobject_cast<const Text *>(w))
            out << t->text();
        else if (const auto *p = qobject_cast<const Pill *>(w))
            out << p->text();
    }
    return out;
}

// ---- ProjectFindingTile

ProjectFindingTile::ProjectFindingTile(const Finding &finding, QWidget *parent) : Card(parent)
{
    setObjectName(u"findingTile"_s);
    body()->setSpacing(6);
    // One severity gives both the label and the colour of the badge, so the two agree.
    const QString severity = finding.severity();
    m_badge = new Pill(W::findingLabel(severity), signal(W::findingColor(severity)), this);
    body()->addWidget(m_badge, 0, Qt::AlignLeft);
    body()->addWidget(line(finding.title(), Ost::text(TextRole::BodyLarge).withWeight(700), this));
    body()->addWidget(line(finding.detail(), Ost::text(TextRole::BodyMedium), this));
    // Without this test a finding that has no fix would show a lone arrow.
    if (const QString fix = finding.fix(); !fix.isEmpty())
        body()->addWidget(line(u"→ "_s + fix, Ost::text(TextRole::BodySmall).withColor(Role::Muted), this));
}
