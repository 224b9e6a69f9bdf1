/*
 * Builds a title bar and a group of navigation entries that appears as a bottom bar, a rail or a
 * side list. NavGroup owns the state: the items, the current index and the style. Its NavButtons
 * keep only a pointer to the group and an index, and read that state whenever they measure or
 * paint, so a change to the group needs just an update() or updateGeometry() on them. Clicks and
 * outside toggles both go through setCurrent(), after which the group emits selected(); a direct
 * call of setCurrent() emits nothing.
 */
#include "ui/kit/nav.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/kit/buttons.h"
#include "ui/kit/paint.h"

namespace Ost {

namespace {

TextStyle navLabel(const NavStyle &st, bool selected)
{
    return selected ? st.label.withWeight(600).withColor(Role::Ink) : st.label;
}

// `leftCentre` is the middle of the badge's left edge, so longer text grows to the right. The
// width is at least the height: with height 16 and padding 8, text 5 wide gives 16 rather than 13,
// and text 20 wide gives 28.
void paintSmallBadge(QPainter &p, const NavStyle &st, const QString &text, bool alert, const QPointF &leftCentre)
{
    const TextStyle &s = st.badge;
    const qreal h = st.badgeHeight;
    const qreal w = std::max<qreal>(h, TextLayout::naturalWidth(text, s) + st.badgePadding);
    const QRectF r(leftCentre.x(), leftCentre.y() - h / 2, w, h);
    p.fillPath(stadium(r), alert ? QColor::fromRgba(Signal::red) : color(Role::Accent));
    TextLayout::paint(p, text, s, r.adjusted(0.5, 0, 0.5, 0), 1, Qt::AlignCenter);
}

}  // namespace

// ---- TopBar

TopBar::TopBar(const QString &title, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(m_style.padding);
    row->setSpacing(m_style.spacing);
    auto *back = new IconButton(Icon::ArrowBack, QStringLiteral("Retour"), this);
    back->setVisible(false);
    // Signal to signal: the bar only reports the click, and going back is up to whoever listens.
    connect(back, &QAbstractButton::clicked, this, &TopBar::back);
    m_back = back;
    row->addWidget(back, 0, Qt::AlignVCenter);
    m_titles = new QVBoxLayout;
    m_titles->setContentsMargins(m_style.titleIndent, 0, 0, 0);
    m_titles->setSpacing(m_style.titleGap);
    m_title = new Text(title, TextRole::TitleLarge, this);
    m_title->setMaxLines(1);
    // Ignoring the title's width hint lets a long title shrink to the space left over instead of
    // pushing the actions out of the bar.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_titles->addWidget(m_title);
    row->addLayout(m_titles, 1);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(m_style.actionSpacing);
    row->addLayout(m_actions);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMinimumHeight(m_style.minHeight);
}

void TopBar::setTitle(const QString &title) { m_title->setText(title); }

// The bar takes over `subtitle` and deletes the one it replaces, so callers must not keep using
// the old widget. Null just removes it.
void TopBar::setSubtitle(QWidget *subtitle)
{
    if (m_subtitle) {
        m_titles->removeWidget(m_subtitle);
        // Deferred, so the old subtitle may itself be the sender of the event that led here.
        m_subtitle->deleteLater();
    }
    m_subtitle = subtitle;
    if (subtitle)
        m_titles->addWidget(subtitle);
    updateGeometry();
}

void TopBar::setBackVisible(bool visible) { m_back->setVisible(visible); }

QAbstractButton *TopBar::backButton() const { return m_back; }

void TopBar::addAction(QWidget *action) { m_actions->addWidget(action, 0, Qt::AlignVCenter); }

// Repeats what the constructor set from the style, because the layouts hold copies of those
// numbers. A new layout measure in the style has to be applied in both places; the divider is read
// at paint time and needs only the update().
void TopBar::setStyle(const TopBarStyle &style)
{
    m_style = style;
    if (auto *row = qobject_cast<QBoxLayout *>(layout())) {
        row->setContentsMargins(style.padding);
        row->setSpacing(style.spacing);
    }
    m_titles->setContentsMargins(style.titleIndent, 0, 0, 0);
    m_titles->setSpacing(style.titleGap);
    m_actions->setSpacing(style.actionSpacing);
    setMinimumHeight(style.minHeight);
    updateGeometry();
    update();
}

QSize TopBar::sizeHint() const
{
    const QSize s = QWidget::sizeHint();
    // The vertical policy is Fixed, so this hint is the height a layout gives the bar: the style's
    // minimum, or more when the contents need it.
    return {s.width(), std::max(m_style.minHeight, s.height())};
}

void TopBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), color(Role::Background));
    const int line = m_style.dividerWidth;
    p.fillRect(QRect(0, height() - line, width(), line), color(Role::Line));
}

// ---- Navigation entries

class NavButton : public Pressable {
public:
    // The group must have filled m_items before it creates its buttons, since the label is read
    // here. It is copied once into the button's text, unlike the badge and icon, which are looked
    // up at each paint.
    NavButton(NavGroup *group, int index) : Pressable(group), m_group(group), m_index(index)
    {
        setText(group->m_items[index].label);
        setCheckable(true);
    }

    const NavItem &item() const { return m_group->m_items[m_index]; }
    // Painting follows the group's index rather than isChecked(), which can differ for a moment
    // while the check marks move.
    bool selected() const { return m_group->m_current == m_index; }

    QSize sizeHint() const override
    {
        const NavStyle &st = m_group->m_style;
        switch (m_group->m_shape) {
        case NavGroup::Shape::Bar:
            // Measured with the selected, heavier label whatever the state, so picking an entry
            // does not change its hint and shift its neighbours.
            return {int(std::ceil(std::max<qreal>(st.item.width(), TextLayout::naturalWidth(text(), navLabel(st, true)) +
                                                                       st.labelPadding))),
                    st.item.height()};
        case NavGroup::Shape::Rail:
        case NavGroup::Shape::Side:
            return st.item;
        }
        return {};
    }
    QSize minimumSizeHint() const override
    {
        const QSize s = sizeHint();
        // Entries in a bar may be squeezed below their label's width down to minItemWidth; those
        // in a rail or side list keep their full size.
        return {m_group->m_shape == NavGroup::Shape::Bar ? m_group->m_style.minItemWidth : s.width(), s.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_group->m_shape == NavGroup::Shape::Side)
            paintSide(p);
        else
            paintStacked(p);
    }

private:
    // Icon in a stadium indicator over the label (bar and rail).
    void paintStacked(QPainter &p)
    {
        const NavStyle &st = m_group->m_style;
        const bool on = selected();
        const qreal top = st.indicatorTop;
        const QRectF indicator(width() / 2.0 - st.indicator.width() / 2, top, st.indicator.width(), st.indicator.height());
        const QPainterPath pill = stadium(indicator);
        if (on)
            p.fillPath(pill, color(Role::Ink));
        // State feedback lies over the selection fill and under the icon, so the order of these
        // calls matters.
        if (const qreal o = stateOpacity(); o > 0)
            p.fillPath(pill, withAlpha(color(Role::Ink), o));
        paintFocusRing(p, stadium(indicator.adjusted(-2, -2, 2, 2)));
        const qreal icon = st.iconSize;
        paintIcon(p, item().icon, QRectF(indicator.center().x() - icon / 2, indicator.center().y() - icon / 2, icon, icon),
                  on ? color(Role::Background) : color(Role::Muted), on);
        // Painted after the icon because the badge may overlap it. Its offset counts from the
        // indicator's top centre, not from the button's corner.
        if (!item().badge.isEmpty())
            paintSmallBadge(p, st, item().badge, item().badgeAlert,
                            {indicator.center().x() + st.badgeOffset.x(), indicator.top() + st.badgeOffset.y()});
        TextLayout::paint(p, text(), navLabel(st, on), QRectF(2, indicator.bottom() + st.labelGap, width() - 4, st.labelHeight), 1,
                          Qt::AlignHCenter | Qt::AlignTop);
    }

    // One row: icon, label, badge at the end.
    void paintSide(QPainter &p)
    {
        const NavStyle &st = m_group->m_style;
        const bool on = selected();
        // The half-pixel inset centres the 1-wide outline on pixel rows; on whole coordinates
        // antialiasing would smear it over two.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(r, st.rowRadius, st.rowRadius);
        if (on) {
            p.fillPath(shape, color(Role::Raised));
            p.setPen(QPen(color(Role::Line), 1));
            p.drawPath(shape);
        }
        if (const qreal o = stateOpacity(); o > 0)
            p.fillPath(shape, withAlpha(color(Role::Ink), o * 0.6));
        paintFocusRing(p, shape);
        const qreal icon = st.rowIconSize, textX = st.rowTextX, gap = st.rowBadgeGap;
        paintIcon(p, item().icon, QRectF(st.rowIconX, height() / 2.0 - icon / 2, icon, icon),
                  on ? QColor::fromRgba(Signal::orange) : color(Role::Muted), on);
        const qreal right = width() - st.rowPaddingRight;
        const TextStyle ls = text(TextRole::BodyMedium).withWeight(on ? 600 : 400).withColor(on ? Role::Ink : Role::StrongLine);
        if (item().badge.isEmpty()) {
            TextLayout::paint(p, text(), ls, QRectF(textX, 0, right - textX, height()), 1, Qt::AlignLeft | Qt::AlignVCenter);
            return;
        }
        const TextStyle bs = item().badgeAlert ? st.rowBadge.withColor(Signal::red) : st.rowBadge;
        const qreal bw = TextLayout::naturalWidth(item().badge, bs);
        const qreal lw = TextLayout::naturalWidth(text(), ls);
        // Badge and label share a line only if both fit uncut. With textX 48, a label 90 wide, gap
        // 8 and right edge 180, a badge of 30 ends at 176 and fits; one of 40 would reach 186 and
        // goes below.
        if (textX + lw + gap + bw <= right) {
            TextLayout::paint(p, item().badge, bs, QRectF(right - bw, 0, bw + 1, height()), 1,
                              Qt::AlignRight | Qt::AlignVCenter);
            // The test above guarantees that this box is at least as wide as the label.
            TextLayout::paint(p, text(), ls, QRectF(textX, 0, right - bw - gap - textX, height()), 1,
                              Qt::AlignLeft | Qt::AlignVCenter);
            return;
        }
        // Too long for one line: the badge goes under the label rather than cutting either.
        const qreal mid = height() / 2.0;
        // The two boxes meet one pixel below the middle, with the label resting on that line and
        // the badge hanging from it: in a row 48 high they cover 0 to 25 and 25 to 48.
        TextLayout::paint(p, text(), ls, QRectF(textX, 0, right - textX, mid + 1), 1, Qt::AlignLeft | Qt::AlignBottom);
        TextLayout::paint(p, item().badge, bs, QRectF(textX, mid + 1, right - textX, mid - 1), 1,
                          Qt::AlignLeft | Qt::AlignTop);
    }

    using Pressable::text;
    // A member named text hides both the inherited text() and the namespace's text(TextRole). The
    // using line brings back the first and this overload forwards to the second.
    static TextStyle text(TextRole role) { return Ost::text(role); }

protected:
    // A click never flips the check mark itself: the group checks the current entry.
    void nextCheckState() override {}

private:
    NavGroup *m_group;
    // Indexes m_items and m_buttons alike. Both are in the same order and entries are hidden
    // rather than removed, so it stays valid.
    int m_index;
};

// The shape picks the default style, the layout direction and the fixed side. The buttons read
// m_items, m_shape and m_style, so these have to be set before the loop creates them.
NavGroup::NavGroup(const QList<NavItem> &items, Shape shape, QWidget *parent)
    : QWidget(parent), m_items(items), m_shape(shape),
      m_style(shape == Shape::Bar ? NavStyle::bar() : shape == Shape::Rail ? NavStyle::rail() : NavStyle::side())
{
    QBoxLayout *box = shape == Shape::Bar ? static_cast<QBoxLayout *>(new QHBoxLayout(this))
                                          : static_cast<QBoxLayout *>(new QVBoxLayout(this));
    box->setContentsMargins(m_style.margins);
    box->setSpacing(m_style.spacing);
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new NavButton(this, i);
        b->setVisible(!items[i].hidden);
        // Done before the signals are connected, so the initial check mark does not count as a
        // pick.
        b->setChecked(i == 0);
        if (!items[i].badge.isEmpty())
            b->setAccessibleDescription(items[i].badge);
        connect(b, &QAbstractButton::clicked, this, [this, i] {
            // The state moves first, so listeners of selected() already find the new entry
            // current. A click on the entry that is already current emits too.
            setCurrent(i);
            Q_EMIT selected(i);
        });
        // Checking an entry from outside (assistive technology toggles it) picks it like a
        // click; unchecking the current one is refused.
        connect(b, &QAbstractButton::toggled, this, [this, i, b](bool on) {
            // Neither branch applies to changes made by setCurrent(). Going from 0 to 2, it stores
            // 2 first; then button 0 reports off with 0 != 2, and button 2 reports on with 2 == 2.
            // Only an outside toggle finds m_current still at the old index, and it emits
            // selected() once.
            if (on && i != m_current) {
                setCurrent(i);
                Q_EMIT selected(i);
            } else if (!on && i == m_current) {
                // Toggles again, this time on with i == m_current, which matches no branch and
                // ends the recursion.
                b->setChecked(true);
            }
        });
        m_buttons.append(b);
        // Bar entries share the width by equal stretch. Rail entries keep their own width,
        // centred, and side entries fill the column.
        if (shape == Shape::Bar)
            box->addWidget(b, 1);
        else
            box->addWidget(b, 0, shape == Shape::Rail ? Qt::AlignHCenter : Qt::Alignment());
    }
    // Takes up the spare height, keeping the entries together at the top.
    if (shape != Shape::Bar)
        box->addStretch(1);
    // Only the side across the entries is fixed: height for a bar, width for a rail. A side list
    // gets no fixed extent and leaves its width to the surrounding layout.
    if (shape == Shape::Bar) {
        setFixedHeight(m_style.fixedExtent);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else if (shape == Shape::Rail) {
        setFixedWidth(m_style.fixedExtent);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

// Layout numbers and the fixed extent were copied out of the old style and are set again. The
// buttons hold no copy, but their size hints depend on the style, so each must announce new
// geometry as well as repaint.
void NavGroup::setStyle(const NavStyle &style)
{
    m_style = style;
    if (auto *box = qobject_cast<QBoxLayout *>(layout())) {
        box->setContentsMargins(style.margins);
        box->setSpacing(style.spacing);
    }
    if (m_shape == Shape::Bar)
        setFixedHeight(style.fixedExtent);
    else if (m_shape == Shape::Rail)
        setFixedWidth(style.fixedExtent);
    for (QAbstractButton *b : m_buttons) {
        b->updateGeometry();
        b->update();
    }
    updateGeometry();
}

// Makes `index` current without emitting selected(), so it suits changes that come from the
// program. An index out of range is ignored and the current entry stays. Hidden entries are
// accepted.
void NavGroup::setCurrent(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_current = index;  // before the check marks move, so that their toggled() sees it
    for (int i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setChecked(i == index);
        // Requested even where the check mark did not change, because the look depends on
        // m_current.
        m_buttons[i]->update();
    }
}

// An empty `text` removes the badge. The size hints do not count the badge, so a repaint is enough
// and the layout stays as it is.
void NavGroup::setBadge(int index, const QString &text, bool alert)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items[index].badge = text;
    m_items[index].badgeAlert = alert;
    // The badge is only painted, so assistive technology learns of it through the description.
    m_buttons[index]->setAccessibleDescription(text);
    m_buttons[index]->update();
}

// The entry keeps its index, and the indexes of the others do not shift. Hiding the current entry
// leaves it current; choosing another is up to the caller.
void NavGroup::setHidden(int index, bool hidden)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items[index].hidden = hidden;
    m_buttons[index]->setVisible(!hidden);
}

// Null for an index out of range; a hidden entry's button is still returned.
QAbstractButton *NavGroup::button(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons[index] : nullptr;
}

void NavGroup::paintEvent(QPaintEvent *)
{
    // A side list paints no background, so what lies behind it shows between the rows.
    if (m_shape == Shape::Side)
        return;
    QPainter p(this);
    p.fillRect(rect(), color(Role::Background));
    // Only the bar has a dividing line, along its top edge.
    if (m_shape == Shape::Bar)
        p.fillRect(QRect(0, 0, width(), 1), color(Role::Line));
}

// The subclasses only fix the shape, which decides the layout type at construction; setStyle()
// later changes measures, not the shape.
NavBar::NavBar(const QList<NavItem> &items, QWidget *parent) : NavGroup(items, Shape::Bar, parent) {}

NavRail::NavRail(const QList<NavItem> &items, QWidget *parent) : NavGroup(items, Shape::Rail, parent) {}

SideNav::SideNav(const QList<NavItem> &items, QWidget *parent) : NavGroup(items, Shape::Side, parent) {}

}  // namespace Ost
