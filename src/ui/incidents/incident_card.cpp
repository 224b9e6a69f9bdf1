/*
 * Turns an incident register into a card: a count, an integrity line, a few incident tiles and two
 * buttons. The text functions build the strings, and incidentsToShow() picks the incidents that
 * become tiles. Tiles and buttons get their page from the registered IncidentScreens and pass it
 * to IncidentsCard::open(), which pushes it and calls the reload callback once it closes. The card
 * keeps no register of its own, so its content stays as built.
 */
#include "ui/incidents/incident_card.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>

#include "shield/shield_controls.h"
#include "ui/kit/icons.h"
#include "ui/kit/text.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

// The one shared registration. It is looked up at each click, so screens registered after a card
// was built still work in that card.
IncidentScreens &screens()
{
    static IncidentScreens registered;
    return registered;
}

QString notReady() { return u"Cette vue n’est pas encore disponible."_s; }

}  // namespace

void setIncidentScreens(IncidentScreens s) { screens() = std::move(s); }

// The plural "s" starts at two, so an empty register gives "0 ouvert"; the late part is left out
// at zero. Two open with one late gives "2 ouverts · 1 en retard".
QString incidentCountText(const IncidentRegister &reg)
{
    QString out = QString::number(reg.open()) + u" ouvert"_s;
    if (reg.open() >= 2)
        out += u"s"_s;
    if (reg.late() >= 1)
        out += u" · "_s + QString::number(reg.late()) + u" en retard"_s;
    return out;
}

// Two passes keep register order within both groups. With A closed, B open, C closed, D and E open
// and a limit of 4, the result is B, D, E, A. A negative limit gives an empty list.
QList<CyberIncident> incidentsToShow(const IncidentRegister &reg, int limit)
{
    const QList<CyberIncident> all = reg.incidents();
    QList<CyberIncident> out;
    for (const CyberIncident &i : all) {
        if (i.open())
            out.append(i);
    }
    for (const CyberIncident &i : all) {
        if (!i.open())
            out.append(i);
    }
    if (out.size() > limit)
        out.resize(std::max(0, limit));
    return out;
}

QString incidentTileLine(const CyberIncident &incident)
{
    // Optional parts are appended to a list rather than to the text, so an absent one leaves no
    // stray separator.
    QStringList parts{incident.id(), dayHm(incident.detectedAt()), incident.open() ? u"ouvert"_s : u"clos"_s};
    if (!incident.engagement().isEmpty())
        parts << u"mission "_s + incident.engagement();
    if (incident.offPerimeter())
        parts << u"hors périmètre"_s;
    return parts.join(u" · "_s);
}

// The empty result matters to IncidentTile, which then adds no notice row.
QString incidentNoticeLine(const CyberIncident &incident)
{
    const auto next = incident.nextNotice();
    if (!next)
        return {};
    return (next->late() ? u"EN RETARD · "_s : QString()) + noticeStageLabel(next->stage()) + u" avant "_s
        + dayHm(next->due());
}

// ---- IncidentTile

IncidentTile::IncidentTile(const CyberIncident &incident, std::function<void()> onTap, QWidget *parent)
    : Pressable(parent), m_incident(incident)
{
    // paintEvent() does not draw the button's own text; the Text child below shows the title.
    setText(incident.title());
    setObjectName(u"incidentTile"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 10, 4, 10);
    row->setSpacing(10);
    auto *col = new QVBoxLayout;
    col->setSpacing(3);
    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    auto *title = new Text(incident.title(), Ost::text(TextRole::BodyLarge).withWeight(500), this);
    title->setMaxLines(2);
    // With the Ignored policy a long title does not widen the tile: it takes the width left beside
    // the chip and wraps to at most two lines.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    head->addWidget(title, 1);
    auto *chip = new SeverityChip(incident.severity(), this);
    head->addWidget(chip, 0, Qt::AlignTop);
    col->addLayout(head);
    auto *line = new Text(incidentTileLine(incident), mono(11.5, 400, Role::Muted), this);
    line->setMaxLines(2);
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->setObjectName(u"incidentLine"_s);
    col->addWidget(line);
    if (const QString notice = noticeLine(); !notice.isEmpty()) {
        const bool late = noticeLate();
        TextStyle s = Ost::text(TextRole::BodySmall);
        if (late)
            s = s.withColor(Signal::red).withWeight(600);
        auto *n = new Text(notice, s, this);
        n->setMaxLines(2);
        n->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        n->setObjectName(u"incidentNotice"_s);
        col->addWidget(n);
    }
    row->addLayout(col, 1);
    row->addWidget(new IconView(Icon::ChevronRight, Role::Muted, 18, this), 0, Qt::AlignVCenter);
    // Lets clicks and hover on the texts, chip and arrow reach the tile itself. It must come after
    // all children are made, as one added later would catch the mouse.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // An empty std::function would throw when called, so without a callback the tile is left
    // unconnected.
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
}

QString IncidentTile::noticeLine() const { return incidentNoticeLine(m_incident); }

bool IncidentTile::noticeLate() const
{
    const auto next = m_incident.nextNotice();
    return next && next->late();
}

void IncidentTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel in on all sides, so that a line one pixel wide drawn along this path stays
    // within the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    if (const qreal o = stateOpacity(); o > 0) {
        QColor c = color(Role::Ink);
        // Weakens the state colour: a state opacity of 0.1 paints the ink at 0.06.
        c.setAlphaF(float(o * 0.6));
        p.fillPath(shape, c);
    }
    paintFocusRing(p, shape);
}

// ---- IncidentsCard

IncidentsCard::IncidentsCard(std::shared_ptr<IncidentRoutes> routes, IncidentRegister reg, std::function<void()> reload,
                             QWidget *parent)
    : Card(parent, {10, 16, 10, 14}), m_routes(std::move(routes)), m_reload(std::move(reload))
{
    setObjectName(u"incidentsCard"_s);
    // The rows reach closer to the edge than the rest, so that their hover shape has room.
    auto *head = new QVBoxLayout;
    head->setContentsMargins(8, 0, 8, 0);
    head->setSpacing(0);
    body()->addLayout(head);
    const bool late = reg.late() >= 1;
    m_heading = new QGridLayout;
    m_heading->setContentsMargins(0, 0, 0, 0);
    m_heading->setHorizontalSpacing(12);
    m_heading->setVerticalSpacing(4);
    m_caption = new Eyebrow(u"Registre d’incidents"_s, nullptr, this);
    // The count sits in a box of its own, so that resizeEvent() can move it to another cell and
    // indent it through the box's margins.
    m_countBox = new QWidget(this);
    auto *countRow = new QHBoxLayout(m_countBox);
    countRow->setContentsMargins(0, 0, 0, 0);
    m_count = new Text(incidentCountText(reg), label(late ? Tint(Signal::red) : Tint(Role::Muted), 11), m_countBox);
    m_count->setMaxLines(1);
    m_count->setObjectName(u"incidentCount"_s);
    countRow->addWidget(m_count);
    m_heading->addWidget(m_caption, 0, 0);
    m_heading->addWidget(m_countBox, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    // The caption's column takes the spare width, which pushes the count to the right edge.
    m_heading->setColumnStretch(0, 1);
    head->addLayout(m_heading);
    head->addSpacing(10);

    TextStyle integrityStyle = Ost::text(TextRole::BodySmall);
    integrityStyle = reg.intact() ? integrityStyle.withColor(Signal::green)
                                  : integrityStyle.withColor(Signal::red).withWeight(600);
    m_integrity = new Text(integrityText(reg), integrityStyle, this);
    m_integrity->setObjectName(u"incidentIntegrity"_s);
    head->addWidget(m_integrity);
    head->addSpacing(8);

    // Open incidents come first, so closed ones appear only in places the open ones leave free.
    const QList<CyberIncident> shown = incidentsToShow(reg, shownIncidents);
    if (shown.isEmpty()) {
        auto *none = new Text(u"Aucun incident. Une attaque critique en ouvre un ici ; les tentatives bloquées restent "
                              u"dans l’historique."_s,
                              Ost::text(TextRole::BodyMedium).withColor(Role::Muted), this);
        none->setObjectName(u"incidentNone"_s);
        auto *noneRow = new QHBoxLayout;
        noneRow->setContentsMargins(8, 4, 8, 4);
        noneRow->addWidget(none);
        body()->addLayout(noneRow);
    }
    for (const CyberIncident &incident : shown) {
        // The callback runs long after this constructor, when `shown` and its incidents are gone,
        // so it holds a copy of the id.
        const QString id = incident.id();
        auto *tile = new IncidentTile(
            incident,
            [this, id] {
                auto &s = screens();
                // An unregistered screen gives a null page, which open() answers with the snack
                // bar. The page shares ownership of the routes.
                open(s.editor ? s.editor(m_routes, id) : nullptr);
            },
            this);
        m_tiles.append(tile);
        body()->addWidget(tile);
    }

    body()->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->setSpacing(10);
    m_all = new Button(u"Tout voir"_s, Button::Kind::Outlined, this);
    m_all->setStyle(ButtonStyle::compact());
    m_new = new Button(u"Nouvel incident"_s, Button::Kind::Filled, this);
    m_new->setStyle(ButtonStyle::compact());
    m_new->setLeadingIcon(Icon::Add);
    buttons->addWidget(m_all);
    buttons->addWidget(m_new);
    buttons->addStretch(1);
    body()->addLayout(buttons);
    connect(m_all, &QAbstractButton::clicked, this, [this] {
        auto &s = screens();
        open(s.list ? s.list(m_routes) : nullptr);
    });
    connect(m_new, &QAbstractButton::clicked, this, [this] {
        auto &s = screens();
        // No id asks the editor for a new incident, where a tile passes the id of its own.
        open(s.editor ? s.editor(m_routes, std::nullopt) : nullptr);
    });
}

void IncidentsCard::resizeEvent(QResizeEvent *e)
{
    Card::resizeEvent(e);
    // The count goes under the caption when both do not fit on one line.
    const qreal caption = 17 + TextLayout::naturalWidth(m_caption->caption()->text(), m_caption->caption()->style());
    const qreal count = TextLayout::naturalWidth(m_count->text(), m_count->style());
    // 12 is the grid's column gap, and 36 the side margins of card and heading, 2 * 10 + 2 * 8;
    // these must change together. With a caption of 17 + 150 and a count of 120 the line needs
    // 299, so a card 335 wide still holds it and one 334 wide stacks.
    const bool stacked = caption + 12 + count > e->size().width() - 36;
    // The grid is touched only when the arrangement flips, not at every resize step.
    if (stacked == m_stacked)
        return;
    m_stacked = stacked;
    // Takes the box out of its old cell before it gets a new one; the box stays a child of the
    // card and is not deleted.
    m_heading->removeWidget(m_countBox);
    m_countBox->layout()->setContentsMargins(stacked ? 17 : 0, 0, 0, 0);  // under the caption's text
    if (stacked)
        m_heading->addWidget(m_countBox, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    else
        m_heading->addWidget(m_countBox, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
}

// Takes charge of `page`, which may be null: it is either handed to the navigator or deleted here.
void IncidentsCard::open(QWidget *page)
{
    if (!page) {
        snack(notReady());
        return;
    }
    Navigator *nav = Navigator::root();
    if (!nav) {
        // With no navigator to push it on, nothing else would free the page.
        delete page;
        return;
    }
    // The card may be gone by the time the page closes, for instance if its parent was rebuilt;
    // the reload is then skipped. It runs whether or not the page changed anything.
    QPointer<IncidentsCard> self(this);
    nav->push(page, [self] {
        if (self && self->m_reload)
            self->m_reload();
    });
}
