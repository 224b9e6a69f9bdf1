#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QGridLayout;

#include "incidents/incident_routes.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"

// The incident register in one card (shield controls, cloud project) and the row of one
// incident (this card, the register list).

// "2 ouverts", "1 ouvert · 1 en retard".
QString incidentCountText(const IncidentRegister &reg);
// Open incidents first, then the others, each in register order; at most `limit`.
QList<CyberIncident> incidentsToShow(const IncidentRegister &reg, int limit = 4);
// Id, detection time, state, mission and perimeter, joined by " · ".
QString incidentTileLine(const CyberIncident &incident);
// "EN RETARD · Déclaration 36 h avant 03/11 14:05"; "" without a next notice.
QString incidentNoticeLine(const CyberIncident &incident);

// Where the card's buttons and rows lead. Until the register screens are registered here,
// they say so in a snack bar.
struct IncidentScreens {
    std::function<QWidget *(std::shared_ptr<IncidentRoutes> routes)> list;
    // No id: a new incident.
    std::function<QWidget *(std::shared_ptr<IncidentRoutes> routes, std::optional<QString> id)> editor;
};
void setIncidentScreens(IncidentScreens screens);

class IncidentTile : public Ost::Pressable {
    Q_OBJECT
public:
    IncidentTile(const CyberIncident &incident, std::function<void()> onTap, QWidget *parent = nullptr);
    const CyberIncident &incident() const { return m_incident; }
    QString noticeLine() const;
    bool noticeLate() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    CyberIncident m_incident;
};

class IncidentsCard : public Ost::Card {
    Q_OBJECT
public:
    static constexpr int shownIncidents = 4;
    IncidentsCard(std::shared_ptr<IncidentRoutes> routes, IncidentRegister reg,
                  std::function<void()> reload, QWidget *parent = nullptr);

    QList<IncidentTile *> tiles() const { return m_tiles; }
    Ost::Button *allButton() const { return m_all; }
    Ost::Button *newButton() const { return m_new; }
    Ost::Text *countText() const { return m_count; }
    Ost::Text *integrity() const { return m_integrity; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    // Pushes the page over the current one and reloads once it closed; a missing screen says so.
    void open(QWidget *page);

    std::shared_ptr<IncidentRoutes> m_routes;
    std::function<void()> m_reload;
    QList<IncidentTile *> m_tiles;
    QGridLayout *m_heading;
    Ost::Eyebrow *m_caption;
    QWidget *m_countBox;
    Ost::Text *m_count;
    Ost::Text *m_integrity;
    bool m_stacked = false;
    Ost::Button *m_all;
    Ost::Button *m_new;
};
