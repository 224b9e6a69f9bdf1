/*
 * Builds the cards of a project's activity from data that is already loaded. Each constructor does
 * the whole job once: it gets sentences and colours from the wording functions, makes the widgets
 * and keeps pointers to the ones its accessors hand out, which the widget tree owns. Nothing here
 * loads or updates, so new data needs a new card. The helpers first in the file give the cards the
 * same text lines, rows and digit style, and two small widgets draw what the kit's bar chart does
 * not: a share bar and an hour axis.
 */
#include "ui/cloud/cloud_cards.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <numeric>

#include "base/lang.h"
#include "cloud/cloud_project_wording.h"

using namespace Ost;
using namespace Qt::StringLiterals;
namespace W = ProjectWording;

namespace {

Tint signal(quint32 argb) { return Tint(QRgb(argb)); }

// The qint64 start value sets the type of the sum; a plain 0 would add in int and overflow past
// 2,147,483,647. An empty list gives 0.
qint64 total(const QList<qint64> &values) { return std::accumulate(values.cbegin(), values.cend(), qint64(0)); }

// Works on its own copy of the style, so a caller's shared style keeps its digits. Equal digit
// widths let figures in successive rows line up.
TextStyle numbers(TextStyle style)
{
    style.tabularFigures = true;
    return style;
}

Text *line(const QString &text, const TextStyle &style, QWidget *parent, int maxLines = 0)
{
    auto *t = new Text(text, style, parent);
    t->setMaxLines(maxLines);
    // Ignored makes the layout disregard the text's natural width: a long label takes the room it
    // is given and cannot push its card wider.
    t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return t;
}

// A row: `left` taking the width, `right` at its natural width.
QHBoxLayout *spread(QWidget *left, QWidget *right)
{
    // The row has no parent yet; the caller must add it to a layout, which then owns it. Both
    // widgets already have the parent they were built with.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(left, 1);
    row->addWidget(right, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

// A thin bar of `fraction` of the width over a faint track; it paints no text.
class ShareBar : public QWidget {
public:
    ShareBar(qreal fraction, Tint color, QWidget *parent)
        : QWidget(parent), m_fraction(std::clamp(fraction, 0.0, 1.0)), m_color(color)
    {
        setFixedHeight(CloudRankCard::barHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Half the height as radius gives fully round ends: 3 px for the 6 px bar.
        const qreal r = height() / 2.0;
        QColor track = Ost::color(Role::Raised);
        p.setBrush(track);
        p.drawRoundedRect(QRectF(rect()), r, r);
        // A share above 0 is at least as wide as the bar is high, so that it stays visible with
        // round ends: 1 % of 200 px would be 2 px and is drawn as 6. A share of 0 leaves the bare
        // track.
        if (m_fraction > 0) {
            p.setBrush(m_color.resolve());
            p.drawRoundedRect(QRectF(0, 0, std::max(qreal(height()), width() * m_fraction), height()), r, r);
        }
    }

private:
    qreal m_fraction;
    Tint m_color;
};

// Hour labels under a 24-bar chart, each centred under its bar.
class HourAxis : public QWidget {
public:
    // resizeEvent() pairs these with m_labels by index, so the labels must be created in this
    // order, one for each entry.
    static constexpr int hours[] = {0, 6, 12, 18, 23};

    explicit HourAxis(QWidget *parent) : QWidget(parent)
    {
        for (int h : hours) {
            auto *t = new Text(QString::number(h) + u" h"_s, label(std::nullopt, 10), this);
            t->setMaxLines(1);
            m_labels.append(t);
        }
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The labels share one style, so the first gives the height for all. The list must not be
        // empty here.
        setFixedHeight(m_labels.first()->sizeHint().height());
    }
    QList<Text *> labels() const { return m_labels; }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        // Positions are set by hand, as no layout centres on 24 slots. At 480 px a slot is 20, so
        // hour 6 has its centre at 20 × 6.5 = 130 and a 24 px label starts at 118.
        const qreal slot = e->size().width() / 24.0;
        for (int i = 0; i < m_labels.size(); ++i) {
            Text *t = m_labels[i];
            const int w = t->sizeHint().width();
            const int centre = int(slot * (hours[i] + 0.5));
            // Keeps the end labels inside the widget: at 480 px, hour 0 would start at -2 and
            // moves to 0, hour 23 would start at 458 and moves to 456. The inner max matters when
            // the widget is narrower than a label, since std::clamp is undefined with an upper
            // bound below the lower one.
            const int x = std::clamp(centre - w / 2, 0, std::max(0, e->size().width() - w));
            t->setGeometry(x, 0, w, height());
        }
    }

private:
    QList<Text *> m_labels;
};

}  // namespace

// ---- CloudChart

CloudChart::CloudChart(QList<qint64> days, qint64 total, std::optional<qint64> previous, QWidget *parent)
    : Card(parent)
{
    setObjectName(u"cloudChart"_s);
    body()->setSpacing(8);
    m_caption = line(W::chartCaption(days).toUpper(), label(), this, 1);
    body()->addWidget(m_caption);
    // `total` is the constructor's parameter here and hides the helper of that name: the figure is
    // the caller's and is not added up from `days`. Without a sentence no widget is made and
    // m_comparison stays null.
    if (const auto sentence = W::compareFr(total, previous)) {
        m_comparison = line(*sentence,
                            Ost::text(TextRole::BodyMedium).withWeight(600).withColor(signal(W::compareColor(total, previous))),
                            this, 2);
        body()->addWidget(m_comparison);
    }
    // Side by side with a taller card, the bars keep to the bottom and the words to the top.
    body()->addStretch(1);
    body()->addSpacing(4);
    // Worked out first because the next line moves `days` away; nothing after it may read the
    // list.
    const QString name = W::chartLabel(days);
    m_bars = new Bars(std::move(days), Tint(QRgb(Signal::orange)), chartHeight, name, this);
    body()->addWidget(m_bars);
}

// ---- CloudTrafficCard

CloudTrafficCard::CloudTrafficCard(const QList<TrafficDay> &days, QWidget *parent)
    : Panel(u"Trafic · 30 jours"_s, parent)
{
    setObjectName(u"trafficCard"_s);
    // Three parallel series in the order of `days`: the same index is the same day in each.
    QList<qint64> requests, blocked, errors;
    for (const TrafficDay &d : days) {
        requests << d.requests();
        blocked << d.blocked();
        errors << d.errors();
    }
    const struct {
        QString label;
        QList<qint64> series;
        Tint color;
    } blocks[] = {
        {u"Visites de votre app"_s, requests, Tint(Role::Muted).withOpacity(0.6)},
        {u"Attaques arrêtées"_s, blocked, Tint(QRgb(Signal::orange))},
        {u"Erreurs de votre app"_s, errors, Tint(QRgb(Signal::red))},
    };
    // The first block has neither a divider nor a top margin, as the panel's title is right above
    // it; the later ones get both.
    bool first = true;
    for (const auto &block : blocks) {
        if (!first)
            addWidget(new Divider(Qt::Horizontal, this));
        auto *box = new QWidget(this);
        auto *col = new QVBoxLayout(box);
        col->setContentsMargins(0, first ? 0 : 8, 0, 8);
        col->setSpacing(6);
        first = false;
        auto *name = line(block.label, Ost::text(TextRole::BodyMedium), box, 1);
        auto *sum = new Text(fmt(total(block.series)), numbers(Ost::text(TextRole::BodyMedium).withWeight(600)), box);
        sum->setMaxLines(1);
        // Sums and bars are appended once per block, so sums()[i] and bars()[i] belong to the same
        // series: visits, then attacks stopped, then errors.
        m_sums << sum;
        col->addLayout(spread(name, sum));
        auto *bars = new Bars(block.series, block.color, chartHeight, block.label, box);
        m_bars << bars;
        col->addWidget(bars);
        addWidget(box);
    }
    body()->addStretch(1);
}

// ---- CloudHealthCard

CloudHealthCard::CloudHealthCard(const CloudHealth &health, const QString &upstream, QWidget *parent)
    : Card(parent)
{
    setObjectName(u"healthCard"_s);
    // The code decides the colour of the dot and, unless it is "ok", of the sentence too; a
    // healthy project keeps the style's own text colour.
    const QString code = health.code();
    const Tint status = signal(W::healthColor(code));
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_dot = new Dot(status, 10, this);
    auto *dotBox = new QVBoxLayout;
    // The 7 px on top and the stretch below hold the dot near the sentence's first line, even when
    // the sentence wraps to several.
    dotBox->setContentsMargins(0, 7, 0, 0);
    dotBox->addWidget(m_dot);
    dotBox->addStretch(1);
    row->addLayout(dotBox);
    TextStyle style = Ost::text(TextRole::TitleMedium).withWeight(600);
    if (code != u"ok")
        style = style.withColor(status);
    m_sentence = line(W::healthSentence(health, upstream), style, this);
    m_sentence->setObjectName(u"healthSentence"_s);
    row->addWidget(m_sentence, 1);
    body()->addLayout(row);
    // Without loaded figures the card ends after the sentence and figures() is empty, so callers
    // must not index it blindly.
    if (!health.loaded())
        return;
    body()->addSpacing(14);
    auto *figures = new QHBoxLayout;
    figures->setSpacing(12);
    // A single error in the hour is enough to turn the third figure amber; 0 keeps the normal ink.
    const qint64 errors = health.errors1h();
    const struct {
        QString label;
        QString value;
        Tint color;
    } items[] = {
        {u"Réponse habituelle"_s, fmt(health.p50()) + u" ms"_s, Role::Ink},
        {u"Réponses les plus lentes"_s, fmt(health.p95()) + u" ms"_s, Role::Ink},
        {u"Erreurs (1 h)"_s, fmt(errors), errors >= 1 ? Tint(QRgb(Signal::amber)) : Tint(Role::Ink)},
    };
    // Equal stretch shares the width among the figures, however long their labels are.
    for (const auto &item : items) {
        auto *f = new Figure(item.label, item.value, item.color, this);
        m_figures << f;
        figures->addWidget(f, 1);
    }
    body()->addLayout(figures);
    body()->addStretch(1);
}

// ---- CloudHoursCard

CloudHoursCard::CloudHoursCard(const QList<qint64> &hours, QWidget *parent) : Panel(u"Heures des attaques"_s, parent)
{
    setObjectName(u"hoursCard"_s);
    // Abidjan is on UTC all year, so the hours can be labelled as local time without any
    // conversion.
    addWidget(line(u"Heure d’Abidjan (UTC)"_s, Ost::text(TextRole::BodySmall).withColor(Role::Muted), this, 1));
    // An empty widget of fixed height serves as spacing between the panel's widgets; another one
    // separates the chart from its axis.
    auto *gap = new QWidget(this);
    gap->setFixedHeight(8);
    addWidget(gap);
    m_bars = new Bars(hours, Tint(QRgb(Signal::orange)), chartHeight, u"Tentatives par heure"_s, this);
    addWidget(m_bars);
    auto *axisGap = new QWidget(this);
    axisGap->setFixedHeight(4);
    addWidget(axisGap);
    auto *axis = new HourAxis(this);
    // The labels stay children of the axis, which moves them on each resize; the card only keeps
    // the pointers.
    m_axis = axis->labels();
    addWidget(axis);
    // No peak sentence means no widget, and peak() then returns null.
    if (const auto peak = W::hoursPeak(hours)) {
        m_peak = line(*peak, Ost::text(TextRole::BodyMedium), this, 2);
        m_peak->setObjectName(u"hoursPeak"_s);
        m_peak->setContentsMargins(0, 8, 0, 0);
        addWidget(m_peak);
    }
    body()->addStretch(1);
}

// ---- CloudRankCard

CloudRankCard::CloudRankCard(const QString &title, const QList<CountEntry> &entries, bool monospace, Tint color,
                             QWidget *parent)
    : Panel(title, parent)
{
    setObjectName(u"rankCard"_s);
    // Starts at 1 so that the division below never meets 0: for an empty list, or counts that are
    // all 0, each share is simply 0. The whole list is scanned, so the entries need not come
    // sorted.
    qint64 largest = 1;
    for (const CountEntry &e : entries)
        largest = std::max(largest, e.count);
    const TextStyle labelStyle = monospace ? mono(12.5) : Ost::text(TextRole::BodyMedium);
    for (int i = 0; i < entries.size(); ++i) {
        const CountEntry &e = entries[i];
        auto *row = new QWidget(this);
        auto *col = new QVBoxLayout(row);
        col->setContentsMargins(0, i == 0 ? 0 : 6, 0, 4);
        col->setSpacing(5);
        auto *name = line(e.text, labelStyle, row, 1);
        auto *count = new Text(fmt(e.count), numbers(Ost::text(TextRole::BodyMedium).withWeight(600)), row);
        count->setMaxLines(1);
        col->addLayout(spread(name, count));
        // Counts of 40 and 10 give 1.0 and 0.25. A negative count is raised to 0, and none exceeds
        // the largest, so the value kept for fractions() is the very one the bar draws.
        const qreal fraction = qreal(std::max<qint64>(e.count, 0)) / qreal(largest);
        col->addWidget(new ShareBar(fraction, color, row));
        // The three lists grow together, so one index means the same row in labels(), counts() and
        // fractions().
        m_labels << name;
        m_counts << count;
        m_fractions << fraction;
        addWidget(row);
    }
    body()->addStretch(1);
}

// ---- CloudIpsCard

CloudIpsCard::CloudIpsCard(const QList<TopIp> &ips, QDateTime now, QWidget *parent)
    : Panel(u"Principaux attaquants"_s, parent)
{
    setObjectName(u"ipsCard"_s);
    // Read once before the loop, so all rows measure their age from the same moment.
    if (!now.isValid())
        now = QDateTime::currentDateTime();
    for (int i = 0; i < ips.size(); ++i) {
        const TopIp &ip = ips[i];
        // Dividers go between rows only: three attackers get two.
        if (i > 0)
            addWidget(new Divider(Qt::Horizontal, this));
        auto *row = new QWidget(this);
        auto *box = new QHBoxLayout(row);
        box->setContentsMargins(0, 8, 0, 8);
        box->setSpacing(10);
        auto *col = new QVBoxLayout;
        col->setSpacing(2);
        Row r;
        r.first = line(W::attackerLine(ip), numbers(Ost::text(TextRole::BodyMedium).withWeight(600)), row, 1);
        r.second = line(W::attackerDetail(ip, now), numbers(Ost::text(TextRole::BodySmall).withColor(Role::Muted)), row,
                        1);
        col->addWidget(r.first);
        col->addWidget(r.second);
        box->addLayout(col, 1);
        // Row has no default values, so the pointer must be set to null by hand for an attacker
        // without an outcome; rows() would otherwise hand out an undefined pointer.
        r.badge = nullptr;
        if (const QString outcome = ip.outcome(); !outcome.isEmpty()) {
            r.badge = new Pill(W::outcomeText(outcome), signal(W::outcomeColor(outcome)), row);
            box->addWidget(r.badge, 0, Qt::AlignVCenter);
        }
        // Stores a copy, so this has to come after the badge is settled.
        m_rows << r;
        addWidget(row);
    }
    body()->addStretch(1);
}

// ---- CloudIncidentTile

CloudIncidentTile::CloudIncidentTile(const Incident &incident, QDateTime now, QWidget *parent) : Card(parent)
{
    setObjectName(u"activityIncident"_s);
    // The default argument is an invalid date; the age in the detail line is then measured from
    // the system clock.
    if (!now.isValid())
        now = QDateTime::currentDateTime();
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *col = new QVBoxLayout;
    col->setSpacing(4);
    m_title = line(incident.text(), Ost::text(TextRole::TitleMedium).withWeight(600), this, 2);
    m_detail = line(W::incidentDetail(incident, now), numbers(Ost::text(TextRole::BodySmall).withColor(Role::Muted)),
                    this, 2);
    col->addWidget(m_title);
    col->addWidget(m_detail);
    row->addLayout(col, 1);
    const QString outcome = incident.outcome();
    // Made for any outcome, even an empty one, unlike in the attacker rows, so badge() is never
    // null here.
    m_badge = new Pill(W::outcomeText(outcome), signal(W::outcomeColor(outcome)), this);
    // Aligned to the top, so the badge stays level with the title's first line when the text
    // beside it wraps.
    row->addWidget(m_badge, 0, Qt::AlignTop);
    body()->addLayout(row);
}
