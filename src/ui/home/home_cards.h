#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "cloud/cloud_models.h"
#include "sessions/session_registry.h"
#include "shield/shield_models.h"
#include "store/shield_store.h"
#include "ui/kit/cards.h"

class ModeBadge;
class QStackedLayout;

namespace Ost {
class Mini;
class ProgressBar;
class Text;
}

// Card texts of a shield whose overview failed.
inline constexpr auto cardRevoked = u"Cet ordinateur a été retiré du bouclier";
inline constexpr auto cardUnreachable = u"Injoignable";
inline constexpr auto hostedTag = u"ESPACE HÉBERGÉ";
inline constexpr auto hostedRevoked = u"Cet ordinateur a été retiré de votre espace";

// The card text for a failed overview: 401 means this computer was removed at the shield.
QString cardErrorText(std::exception_ptr error);
// The same for a hosted space whose projects failed to load.
QString hostedErrorText(std::exception_ptr error);

// The four figures of a hosted-space card: apps, requests, attacks stopped, and the apps that
// are protected and within their quota.
struct HostedFigures {
    qint64 apps = 0;
    qint64 requests = 0;
    qint64 blocked = 0;
    qint64 protectedApps = 0;
    static HostedFigures of(const QList<CloudProject> &projects);
    bool operator==(const HostedFigures &) const = default;
};

// Geometry of the home grid: tiles at most 520 wide and 150 high, 12 apart, 16 around.
struct HomeGridMetrics {
    static constexpr int maxTileWidth = 520;
    static constexpr int tileHeight = 150;
    static constexpr int gap = 12;
    static constexpr int padding = 16;
};
// Columns for a grid `width` wide (at least one).
int homeGridColumns(int width);
// Height the grid needs for `count` tiles at `width`.
int homeGridHeight(int count, int width);

// One pairing on the home screen. A shield card loads the shield's overview once, the first
// time it is shown; a hosted-space card loads its project list the same way. Each holds the
// pairing's session in `sessions` for that one call only, asking for loads alone (no stream):
// once nobody else observes the session, its client goes, and a late answer is dropped.
class HomeCard : public Ost::Card {
    Q_OBJECT
public:
    enum class State { Idle, Loading, Loaded, Failed };

    HomeCard(Shield shield, SessionRegistry &sessions, QWidget *parent = nullptr);
    ~HomeCard() override;

    const Shield &shield() const { return m_shield; }
    State state() const { return m_state; }
    const std::optional<Overview> &overview() const { return m_overview; }
    const std::optional<QList<CloudProject>> &projects() const { return m_projects; }
    QString errorText() const;

    // What the card shows (null when absent).
    Ost::Text *labelText() const { return m_label; }
    Ost::Text *hostText() const { return m_host; }
    Ost::Text *productText() const { return m_product; }
    Ost::Text *tagText() const { return m_tag; }
    ModeBadge *modeBadge() const { return m_badge; }
    Ost::ProgressBar *progressBar() const { return m_progress; }
    Ost::Text *errorLine() const { return m_error; }
    QList<Ost::Mini *> figures() const { return m_figures; }
    // Values of the four figures as shown.
    QStringList figureValues() const;

    // Starts the overview load unless it already started (the first show does it).
    void load();

Q_SIGNALS:
    // The card was tapped.
    void openRequested(const Shield &shield);
    // The figures or the error text are in place.
    void settled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    QCoro::Task<void> fetch();
    QCoro::Task<void> fetchHosted();
    void showHosted(const QList<CloudProject> &projects);
    void showFigures(const Overview &overview);
    void showError(const QString &text);

    Shield m_shield;
    QPointer<SessionRegistry> m_sessions;
    ShieldLease m_shieldLease;  // while the overview loads
    CloudLease m_cloudLease;    // while the project list loads
    State m_state = State::Idle;
    std::optional<Overview> m_overview;
    std::optional<QList<CloudProject>> m_projects;
    bool m_gone = false;

    Ost::Text *m_label = nullptr;
    Ost::Text *m_host = nullptr;
    Ost::Text *m_product = nullptr;
    Ost::Text *m_tag = nullptr;
    ModeBadge *m_badge = nullptr;
    QHBoxLayout *m_titleRow = nullptr;
    QStackedLayout *m_bottom = nullptr;
    Ost::ProgressBar *m_progress = nullptr;
    Ost::Text *m_error = nullptr;
    QWidget *m_figureRow = nullptr;
    QList<Ost::Mini *> m_figures;
};

// The cards laid out as a grid (HomeGridMetrics), filling rows from the left.
class HomeGrid : public Ost::TileFlow {
    Q_OBJECT
public:
    explicit HomeGrid(QWidget *parent = nullptr);
    // Replaces the tiles by `cards`, in this order; tiles no longer listed are left to the
    // caller (reparented away or deleted).
    void setCards(const QList<HomeCard *> &cards);
    const QList<HomeCard *> &cards() const { return m_cards; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QList<HomeCard *> m_cards;
};
