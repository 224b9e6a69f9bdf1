#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

#include "cloud/cloud_models.h"
#include "ui/kit/bars.h"
#include "ui/kit/cards.h"

// The read-only cards of a cloud project's activity: they only format what they are given.
// Every chart is the kit's bar chart in the theme's colours; figures use tabular digits.

// Attempts per day over 30 days, with the comparison to the 30 days before.
class CloudChart : public Ost::Card {
    Q_OBJECT
public:
    static constexpr int chartHeight = 70;
    CloudChart(QList<qint64> days, qint64 total, std::optional<qint64> previous, QWidget *parent = nullptr);
    Ost::Text *caption() const { return m_caption; }
    Ost::Text *comparison() const { return m_comparison; }  // null without a comparison
    Ost::Bars *bars() const { return m_bars; }

private:
    Ost::Text *m_caption;
    Ost::Text *m_comparison = nullptr;
    Ost::Bars *m_bars;
};

// Visits, attacks stopped and errors per day, each with its sum.
class CloudTrafficCard : public Ost::Panel {
    Q_OBJECT
public:
    static constexpr int chartHeight = 36;
    explicit CloudTrafficCard(const QList<TrafficDay> &days, QWidget *parent = nullptr);
    QList<Ost::Bars *> bars() const { return m_bars; }
    QList<Ost::Text *> sums() const { return m_sums; }

private:
    QList<Ost::Bars *> m_bars;
    QList<Ost::Text *> m_sums;
};

// A coloured dot, the health sentence and, when the project had traffic, three figures.
class CloudHealthCard : public Ost::Card {
    Q_OBJECT
public:
    CloudHealthCard(const CloudHealth &health, const QString &upstream, QWidget *parent = nullptr);
    Ost::Dot *dot() const { return m_dot; }
    Ost::Text *sentence() const { return m_sentence; }
    QList<Ost::Figure *> figures() const { return m_figures; }

private:
    Ost::Dot *m_dot;
    Ost::Text *m_sentence;
    QList<Ost::Figure *> m_figures;
};

// Attempts per hour of the day (UTC) and the busiest hour.
class CloudHoursCard : public Ost::Panel {
    Q_OBJECT
public:
    static constexpr int chartHeight = 60;
    explicit CloudHoursCard(const QList<qint64> &hours, QWidget *parent = nullptr);
    Ost::Bars *bars() const { return m_bars; }
    Ost::Text *peak() const { return m_peak; }  // null when every hour is 0
    QList<Ost::Text *> axis() const { return m_axis; }

private:
    Ost::Bars *m_bars;
    Ost::Text *m_peak = nullptr;
    QList<Ost::Text *> m_axis;
};

// A ranked list: label and count per row over a 6-px bar of count ÷ the largest count.
class CloudRankCard : public Ost::Panel {
    Q_OBJECT
public:
    static constexpr int barHeight = 6;
    CloudRankCard(const QString &title, const QList<CountEntry> &entries, bool monospace, Ost::Tint color,
                  QWidget *parent = nullptr);
    // The share of the largest count drawn for each row, in order.
    QList<qreal> fractions() const { return m_fractions; }
    QList<Ost::Text *> labels() const { return m_labels; }
    QList<Ost::Text *> counts() const { return m_counts; }

private:
    QList<qreal> m_fractions;
    QList<Ost::Text *> m_labels;
    QList<Ost::Text *> m_counts;
};

// The main attackers, one row each.
class CloudIpsCard : public Ost::Panel {
    Q_OBJECT
public:
    // `now` dates "vu il y a …"; the system clock when invalid.
    explicit CloudIpsCard(const QList<TopIp> &ips, QDateTime now = {}, QWidget *parent = nullptr);
    struct Row {
        Ost::Text *first;
        Ost::Text *second;
        Ost::Pill *badge;  // null without an outcome
    };
    QList<Row> rows() const { return m_rows; }

private:
    QList<Row> m_rows;
};

// One recent incident of the activity report.
class CloudIncidentTile : public Ost::Card {
    Q_OBJECT
public:
    explicit CloudIncidentTile(const Incident &incident, QDateTime now = {}, QWidget *parent = nullptr);
    Ost::Text *title() const { return m_title; }
    Ost::Text *detail() const { return m_detail; }
    Ost::Pill *badge() const { return m_badge; }

private:
    Ost::Text *m_title;
    Ost::Text *m_detail;
    Ost::Pill *m_badge;
};
