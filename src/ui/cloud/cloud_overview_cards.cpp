/*
 * Builds the cards of the cloud account overview: the totals row and one card per project.
 * TotalsCard turns its row of tiles into a column when a resize crosses its width limit.
 * ProjectCard turns a project, and its overview row if there is one, into texts, badges and bars
 * once, in its constructor; after that only the live rate changes, through setLiveRate(). The
 * static helpers hold the rules for the findings line, the status line and the quota fraction, so
 * they can be used without making a card.
 */
#include "ui/cloud/cloud_overview_cards.h"

#include <QBoxLayout>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <numeric>

#include "base/lang.h"
#include "cloud/cloud_wording.h"
#include "ui/cloud/live_card.h"
#include "ui/kit/bars.h"

using namespace Ost;
using namespace Qt::StringLiterals;

// ---- TotalsCard

TotalsCard::TotalsCard(const CloudOverview &overview, QWidget *parent) : QWidget(parent)
{
    // Left to right matches the initial m_stacked of false; arrange() relies on the two agreeing,
    // because it does nothing when the flag is unchanged.
    m_box = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(12);
    m_tiles << new Stat(u"Requêtes"_s, fmt(overview.requests()), Role::Ink, std::nullopt, this)
            << new Stat(u"Attaques arrêtées"_s, fmt(overview.blocked()), Tint(Signal::orange), std::nullopt, this)
            << new Stat(u"Tentatives d’attaque"_s, fmt(overview.attempts()), Role::Ink,
                        compareFr(overview.attempts(), overview.previous()), this);
    for (Stat *s : std::as_const(m_tiles)) {
        m_box->addWidget(s, 1);
    }
    // The Maximum policy caps the height at the size hint, so spare vertical room goes elsewhere
    // in the page.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// Switches direction only when the limit is crossed: 600 keeps the row and 599 stacks it. The
// early return avoids setting the layout direction again on every resize.
void TotalsCard::arrange(int width)
{
    const bool stacked = width < rowFrom;
    if (stacked == m_stacked)
        return;
    m_stacked = stacked;
    m_box->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

void TotalsCard::resizeEvent(QResizeEvent *event)
{
    arrange(event->size().width());
    QWidget::resizeEvent(event);
}

// ---- ProjectCard

namespace {

// A 6-px rounded bar, filled to its fraction.
class QuotaBar : public QWidget {
public:
    QuotaBar(qreal fraction, bool over, QWidget *parent) : QWidget(parent), m_fraction(fraction), m_over(over)
    {
        setFixedHeight(6);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color(Role::Raised));
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        // Nothing is drawn over the track at zero. Otherwise the fill is a share of the width:
        // 0.25 of a 200 px bar gives 50 px.
        if (m_fraction <= 0)
            return;
        QRectF fill(0, 0, width() * m_fraction, height());
        p.setBrush(m_over ? QColor::fromRgba(Signal::red) : color(Role::Ink));
        p.drawRoundedRect(fill, 3, 3);
    }

private:
    qreal m_fraction;
    bool m_over;
};

}  // namespace

// Counts come before the scan state, so known findings stay listed even while a scan is in another
// state. Zero counts are left out: 2 critical, 0 high and 1 medium give two parts joined by a dot.
// With no counts and a scan that is not done, the line is blank.
QString ProjectCard::findingsLine(const CloudProject &project)
{
    const CloudScan scan = project.scan();
    QStringList parts;
    if (scan.critical() != 0)
        parts << plural(scan.critical(), u"critique"_s, u"critiques"_s);
    if (scan.high() != 0)
        parts << plural(scan.high(), u"élevé"_s, u"élevés"_s);
    if (scan.medium() != 0)
        parts << plural(scan.medium(), u"moyen"_s, u"moyens"_s);
    if (!parts.isEmpty())
        return parts.join(u" · "_s);
    if (scan.state() == u"done"_s)
        return project.noSupabase() ? u"Pas de Supabase : contrôles généraux faits"_s : u"Aucun problème trouvé"_s;
    return u" "_s;
}

// A reached quota is tested first and hides the protected state and its mode. Any mode other than
// "enforce" reads as "Observer".
QString ProjectCard::statusLine(const CloudProject &project)
{
    if (project.overQuota())
        return u"Quota atteint · protection en pause"_s;
    if (project.isProtected())
        return u"Protégée · "_s + (project.mode() == u"enforce"_s ? u"Bloquer"_s : u"Observer"_s);
    return u"Protection pas encore activée"_s;
}

// Share of the quota for the bar, kept between 0 and 1: 2,500 of 10,000 gives 0.25, and 15,000 of
// 10,000 gives 1. A quota of zero or less gives 0, which also avoids the division.
qreal ProjectCard::fraction(qint64 requests, qint64 quota)
{
    if (quota <= 0)
        return 0;
    return std::clamp(qreal(requests) / qreal(quota), 0.0, 1.0);
}

ProjectCard::ProjectCard(const CloudProject &project, const std::optional<OverviewApp> &app,
                         std::optional<double> liveRate, QWidget *parent)
    : Card(parent), m_project(project)
{
    // Whatever may find a member of the wrong type is read before a widget is made: a card
    // that cannot be drawn then leaves nothing behind.
    const QString host = project.host();
    const CloudScan scan = project.scan();
    const QString verdict = verdictFr(scan);
    const quint32 verdictTint = verdictColor(scan);
    const QString findings = findingsLine(project);
    const QString status = statusLine(project);
    const bool over = project.overQuota();
    const qint64 requests = project.requests();
    const qint64 quota = project.quota();

    setStyle(CardStyle::clickable());
    auto *col = body();
    col->setSpacing(6);

    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    m_host = new Text(host, TextRole::TitleLarge, this);
    m_host->setMaxLines(1);
    // Ignoring the size hint lets a long host name shrink to the room left by the badge instead of
    // widening the card. The status text below does the same beside the usage figures.
    m_host->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    head->addWidget(m_host, 1, Qt::AlignVCenter);
    m_verdict = new Pill(verdict, Tint(QRgb(verdictTint)), this);
    head->addWidget(m_verdict, 0, Qt::AlignVCenter);
    col->addLayout(head);

    m_findings = new Text(findings, text(TextRole::BodySmall).withColor(Role::Muted), this);
    m_findings->setMaxLines(1);
    col->addWidget(m_findings);

    // Must come after the findings text is in the layout, since setLiveRate() finds its place from
    // that text.
    setLiveRate(liveRate);

    auto *usage = new QHBoxLayout;
    usage->setSpacing(10);
    m_status = new Text(status, text(TextRole::BodyMedium).withColor(over ? Tint(Signal::red) : Tint(Role::Ink)), this);
    m_status->setMaxLines(1);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    usage->addWidget(m_status, 1);
    m_usage = new Text(fmt(requests) + u" / "_s + fmt(quota), text(TextRole::BodySmall).withColor(Role::Muted), this);
    m_usage->setMaxLines(1);
    m_usage->setAlignment(Qt::AlignRight | Qt::AlignTop);
    usage->addWidget(m_usage, 0);
    col->addLayout(usage);
    m_fraction = fraction(requests, quota);
    col->addWidget(new QuotaBar(m_fraction, over, this));

    // Without an overview row for the project, the card ends at the quota bar.
    if (app) {
        if (const auto forecast = forecastFr(app->quota(), app->quotaDate())) {
            // A non-empty date is what turns the forecast amber; any other forecast stays muted.
            const bool runsOut = app->quotaDate() && !app->quotaDate()->isEmpty();
            m_forecast = new Text(*forecast,
                                  text(TextRole::BodySmall).withColor(runsOut ? Tint(Signal::amber) : Tint(Role::Muted)),
                                  this);
            col->addWidget(m_forecast);
        }
        const QString word = healthWord(app->health());
        const QList<qint64> spark = app->spark();
        // The trend needs a health word or daily figures; the comparison line below belongs to the
        // same block and is left out with it.
        if (!word.isEmpty() || !spark.isEmpty()) {
            col->addSpacing(4);
            auto *trendRow = new QHBoxLayout;
            trendRow->setSpacing(8);
            // The start value is a qint64 so that the sum is kept in 64 bits; days of 3, 0 and 4
            // add up to 7.
            const qint64 sum = std::accumulate(spark.begin(), spark.end(), qint64(0));
            m_trend = new Text((u"Attaques · 14 jours · "_s + fmt(sum)).toUpper(), label(std::nullopt, 10.5), this);
            m_trend->setMaxLines(1);
            trendRow->addWidget(m_trend, 1, Qt::AlignVCenter);
            if (!word.isEmpty()) {
                m_health = new Pill(word, Tint(QRgb(healthColor(app->health()))), this);
                trendRow->addWidget(m_health, 0, Qt::AlignVCenter);
            }
            col->addLayout(trendRow);
            if (!spark.isEmpty()) {
                m_spark = new Bars(spark, Tint(Signal::orange), 28, u"Attaques sur 14 jours"_s, this);
                col->addWidget(m_spark);
            }
            if (const auto cmp = compareFr(app->attempts(), app->previous())) {
                // More attempts than before turn the line amber and fewer turn it green: 14
                // against 10 is amber. An equal count, or no previous figure, stays neutral.
                Tint tone = Tint(Signal::neutral);
                if (app->previous() && app->attempts() > *app->previous())
                    tone = Tint(Signal::amber);
                else if (app->previous() && app->attempts() < *app->previous())
                    tone = Tint(Signal::green);
                m_compare = new Text(*cmp, text(TextRole::BodySmall).withColor(tone), this);
                col->addWidget(m_compare);
            }
        }
    }
    // Takes up spare height at the bottom, so the rows stay together at the top of a taller card.
    col->addStretch(1);
    setAccessibleName(host);
    connect(this, &Card::clicked, this, [this, host] { Q_EMIT openRequested(m_project.id(), host); });
}

void ProjectCard::setLiveRate(std::optional<double> rate)
{
    if (!rate) {
        // Deleting the line clears the QPointer and removes it from the layout, so a later rate
        // makes a new one. Deleting null is harmless when there was no line.
        delete m_rate.data();
        return;
    }
    if (m_rate) {
        m_rate->setRate(*rate);
        return;
    }
    // Its place is under the findings line, whatever came after it.
    m_rate = new LiveRate(*rate, this);
    body()->insertWidget(body()->indexOf(m_findings) + 1, m_rate);
    // A child added to a card that is already on screen stays hidden until it is shown.
    m_rate->show();
}
