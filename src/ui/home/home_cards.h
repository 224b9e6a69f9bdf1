#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "base/app_api.h"
#include "cloud/cloud_models.h"
#include "sessions/session_registry.h"
#include "shield/shield_models.h"
#include "store/shield_store.h"
#include "ui/kit/cards.h"

class ModeBadge;
class QHBoxLayout;
class QScrollArea;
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

// What the home screen knows of one listed pairing's figures, whether or not a card shows it:
// a shield's overview, a hosted space's project list, or the failure. Loaded once, when asked
// (the grid asks for the pairings in view, a few at a time). It holds the pairing's session in
// `sessions` for that one call only, asking for loads alone (no stream): once nobody else
// observes the session, its client goes, and a late answer is dropped.
class APP_API CardLoad : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Loading, Loaded, Failed };

    CardLoad(Shield shield, SessionRegistry &sessions, QObject *parent = nullptr);
    ~CardLoad() override;

    const Shield &shield() const { return m_shield; }
    State state() const { return m_state; }
    const std::optional<Overview> &overview() const { return m_overview; }
    const std::optional<QList<CloudProject>> &projects() const { return m_projects; }
    const QString &errorText() const { return m_error; }

    // Starts the load unless it already started.
    void start();

Q_SIGNALS:
    // The figures or the error text are in.
    void settled();

private:
    QCoro::Task<void> fetch();
    QCoro::Task<void> fetchHosted();
    void fail(const QString &text);

    Shield m_shield;
    QPointer<SessionRegistry> m_sessions;
    ShieldLease m_shieldLease;  // while the overview loads
    CloudLease m_cloudLease;    // while the project list loads
    State m_state = State::Idle;
    std::optional<Overview> m_overview;
    std::optional<QList<CloudProject>> m_projects;
    QString m_error;
    bool m_gone = false;
};

// One pairing on the home screen, showing its CardLoad: the label, the host and the product,
// then a thin bar until the figures or the error are in. Tapping it asks to open the pairing.
class APP_API HomeCard : public Ost::Card {
    Q_OBJECT
public:
    using State = CardLoad::State;

    explicit HomeCard(CardLoad *load, QWidget *parent = nullptr);
    ~HomeCard() override;

    CardLoad *cardLoad() const { return m_load; }
    const Shield &shield() const { return m_shield; }
    State state() const { return m_load ? m_load->state() : State::Idle; }
    const std::optional<Overview> &overview() const;
    const std::optional<QList<CloudProject>> &projects() const;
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

    // Starts the load unless it already started.
    void load();

Q_SIGNALS:
    // The card was tapped.
    void openRequested(const Shield &shield);
    // The figures or the error text are in place.
    void settled();

private:
    void build();
    void present(const CardLoad &load);

    QPointer<CardLoad> m_load;
    Shield m_shield;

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

// The cards laid out as a grid (HomeGridMetrics), filling rows from the left, as tall as all
// its pairings; inside a scroll area it builds only the cards in view and a row on each side
// (and the card with the focus), so a thousand pairings cost what a screenful costs. It asks
// the loads of the cards it shows, once their window has drawn, at most fetchBurst at a time
// every fetchTick: a quick scroll past a card does not load it.
// Arrows, Page Up/Down, Home and End move the focus among all the pairings, and Tab goes on
// to the next one even when its card is not built yet.
class APP_API HomeGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int fetchBurst = 8;
    static constexpr std::chrono::milliseconds fetchTick{100};

    explicit HomeGrid(QWidget *parent = nullptr);
    ~HomeGrid() override;

    // The pairings to show, in this order (not owned). Cards of loads no longer listed go.
    void setLoads(const QList<CardLoad *> &loads);
    const QList<CardLoad *> &loads() const { return m_loads; }
    qsizetype count() const { return m_loads.size(); }
    // The cards built now, in the grid's order.
    QList<HomeCard *> cards() const;
    HomeCard *cardOf(const CardLoad *load) const { return m_built.value(load); }
    // Brings the pairing at `index` into view and gives its card the focus.
    void focusIndex(int index);
    // Where the tile of `index` goes.
    QRect tileRect(int index) const;
    int columns() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void openRequested(const Shield &shield);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateBuilt();
    QScrollArea *scrollArea() const;
    void fetchSome();
    bool moveFocus(HomeCard *from, int key, Qt::KeyboardModifiers modifiers);

    QList<CardLoad *> m_loads;
    QHash<const CardLoad *, int> m_index;
    QHash<const CardLoad *, HomeCard *> m_built;
    QTimer m_fetch;
    bool m_drawn = false;
    bool m_updating = false;
};
