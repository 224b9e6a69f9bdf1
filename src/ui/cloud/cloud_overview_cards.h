#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "base/app_api.h"
#include "cloud/cloud_models.h"
#include "ui/kit/cards.h"

class LiveRate;

namespace Ost {
class Bars;
class Pill;
class Stat;
class Text;
}  // namespace Ost

// The account's 30-day totals: requests, attacks stopped, attempts with their comparison.
// One row of equal tiles from 600 px up, stacked below.
class TotalsCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowFrom = 600;
    explicit TotalsCard(const CloudOverview &overview, QWidget *parent = nullptr);
    bool stacked() const { return m_stacked; }
    QList<Ost::Stat *> tiles() const { return m_tiles; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void arrange(int width);
    QList<Ost::Stat *> m_tiles;
    bool m_stacked = false;
    class QBoxLayout *m_box;
};

// One project of the account: scan verdict, findings, protection, quota, and the 14-day trend
// when the overview has a row for it. Tapping it anywhere asks to open the project.
class APP_API ProjectCard : public Ost::Card {
    Q_OBJECT
public:
    ProjectCard(const CloudProject &project, const std::optional<OverviewApp> &app, std::optional<double> liveRate,
                QWidget *parent = nullptr);
    const CloudProject &project() const { return m_project; }
    // The live rate follows the board: a new figure, or nothing to take the line away.
    void setLiveRate(std::optional<double> rate);

    Ost::Text *hostText() const { return m_host; }
    Ost::Pill *verdictBadge() const { return m_verdict; }
    Ost::Text *findingsText() const { return m_findings; }
    Ost::Text *statusText() const { return m_status; }
    Ost::Text *usageText() const { return m_usage; }
    qreal quotaFraction() const { return m_fraction; }
    Ost::Text *forecastText() const { return m_forecast; }   // null when absent
    Ost::Text *trendLabel() const { return m_trend; }        // null when absent
    Ost::Pill *healthBadge() const { return m_health; }      // null when absent
    Ost::Bars *spark() const { return m_spark; }             // null when absent
    Ost::Text *compareText() const { return m_compare; }     // null when absent
    LiveRate *liveRate() const { return m_rate; }            // null when absent

    // The findings line of a scan.
    static QString findingsLine(const CloudProject &project);
    // The protection words on the left of the usage row.
    static QString statusLine(const CloudProject &project);
    static qreal fraction(qint64 requests, qint64 quota);

Q_SIGNALS:
    void openRequested(const QString &id, const QString &host);

private:
    CloudProject m_project;
    Ost::Text *m_host = nullptr;
    Ost::Pill *m_verdict = nullptr;
    Ost::Text *m_findings = nullptr;
    Ost::Text *m_status = nullptr;
    Ost::Text *m_usage = nullptr;
    qreal m_fraction = 0;
    Ost::Text *m_forecast = nullptr;
    Ost::Text *m_trend = nullptr;
    Ost::Pill *m_health = nullptr;
    Ost::Bars *m_spark = nullptr;
    Ost::Text *m_compare = nullptr;
    QPointer<LiveRate> m_rate;
};
