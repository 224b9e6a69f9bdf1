#include "ui/home/home_filter.h"

#include <QBoxLayout>
#include <QSignalBlocker>

#include "ui/home/home_cards.h"
#include "ui/kit/buttons.h"
#include "ui/kit/fields.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

constexpr PairingFilter kParts[] = {PairingFilter::UnderAttack, PairingFilter::Approvals, PairingFilter::Incidents,
                                    PairingFilter::Unreachable};
constexpr PairingSort kSorts[] = {PairingSort::Name, PairingSort::Activity, PairingSort::Added};

// What each part's dot means, in the signal colours.
Tint partColor(PairingFilter part)
{
    switch (part) {
    case PairingFilter::UnderAttack:
        return Signal::red;
    case PairingFilter::Approvals:
    case PairingFilter::Unreachable:
        return Signal::amber;
    case PairingFilter::Incidents:
        return Signal::violet;
    case PairingFilter::All:
        break;
    }
    return Signal::neutral;
}

}  // namespace

QStringList homeSortLabels() { return {u"Nom"_s, u"Activité"_s, u"Ajout"_s}; }

PairingSort homeSortAt(int index) { return index >= 0 && index < 3 ? kSorts[index] : PairingSort::Added; }

int homeSortIndex(PairingSort sort)
{
    for (int i = 0; i < 3; ++i)
        if (kSorts[i] == sort)
            return i;
    return 2;
}

HomeToolbar::HomeToolbar(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"homeToolbar"_s);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(HomeGridMetrics::padding, 12, HomeGridMetrics::padding, 0);
    col->setSpacing(10);

    m_line = new QWidget(this);
    auto *line = new QHBoxLayout(m_line);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    const TextStyle dotStyle = Ost::text(TextRole::BodyMedium).withColor(Role::Muted);
    bool firstPart = true;
    for (PairingFilter p : kParts) {
        if (!firstPart) {
            auto *dot = new Text(u"·"_s, dotStyle, m_line);
            dot->hide();
            m_dots.append(dot);
            line->addWidget(dot, 0, Qt::AlignVCenter);
        }
        firstPart = false;
        auto *chip = new Chip(QString(), true, m_line);
        chip->setDot(partColor(p));
        chip->hide();
        m_parts.insert(p, chip);
        line->addWidget(chip, 0, Qt::AlignVCenter);
        connect(chip, &QAbstractButton::toggled, this,
                [this, p](bool on) { Q_EMIT filterChosen(on ? p : PairingFilter::All); });
    }
    m_calm = new Text(QString::fromUtf16(summaryCalm), dotStyle, m_line);
    m_calm->hide();
    line->addWidget(m_calm, 0, Qt::AlignVCenter);
    line->addStretch(1);
    col->addWidget(m_line);

    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(16);
    m_search = new TextField(QString::fromUtf16(searchLabel), this);
    m_search->setPlaceholder(QString::fromUtf16(searchHint));
    m_search->setMaximumWidth(520);
    connect(m_search, &TextField::textChanged, this, &HomeToolbar::queryChanged);
    controls->addWidget(m_search, 1, Qt::AlignBottom);
    m_sort = new SegmentedButton(homeSortLabels(), this);
    m_sort->setAccessibleName(QString::fromUtf16(sortLabel));
    m_sort->setCurrent(homeSortIndex(PairingSort::Added));
    connect(m_sort, &SegmentedButton::currentChanged, this, [this](int i) { Q_EMIT sortChosen(homeSortAt(i)); });
    controls->addStretch(0);
    controls->addWidget(m_sort, 0, Qt::AlignBottom);
    col->addLayout(controls);
}

void HomeToolbar::setSummary(const PairingSummary &summary, PairingFilter active)
{
    bool any = false;
    int shown = 0;
    for (int i = 0; i < 4; ++i) {
        const PairingFilter p = kParts[i];
        Chip *chip = m_parts.value(p);
        const qint64 n = summary.count(p);
        const bool visible = n > 0 || p == active;
        if (visible) {
            chip->setText(summaryPartText(p, n));
            const QSignalBlocker quiet(chip);
            chip->setChecked(p == active);
        }
        if (i > 0)
            m_dots[i - 1]->setVisible(visible && shown > 0);
        chip->setVisible(visible);
        shown += visible;
        any = any || visible;
    }
    m_calm->setVisible(!any && summary.heard > 0);
    m_line->setVisible(any || summary.heard > 0);
}

QString HomeToolbar::lineText() const
{
    if (!m_line->isVisibleTo(this))
        return {};
    if (m_calm->isVisibleTo(this))
        return m_calm->text();
    QStringList words;
    for (PairingFilter p : kParts)
        if (Chip *chip = m_parts.value(p); chip->isVisibleTo(this))
            words << chip->text();
    return words.join(QString::fromUtf16(summarySeparator));
}

void HomeToolbar::setSort(PairingSort sort) { m_sort->setCurrent(homeSortIndex(sort)); }
