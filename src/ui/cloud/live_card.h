#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "base/app_api.h"
#include "cloud/live_board.h"
#include "ui/kit/cards.h"

class QVariantAnimation;
class QVBoxLayout;

namespace Ost {
class Bars;
class Button;
class Figure;
class Pill;
class Text;
}  // namespace Ost

// The one frame clock of everything that moves on the live views (dot halos, row glows, board
// refreshes): a 100-ms tick, running only while something listens, so that all of it lands in
// one paint pass and the views repaint at most ten times a second.
namespace liveframes {
inline constexpr std::chrono::milliseconds interval{100};
// Calls `step` on every tick until it returns false; `owner` going ends it too.
void follow(QObject *owner, std::function<bool()> step);
int listeners();
}  // namespace liveframes

// A filled circle, green while active; an active dot breathes a halo every 900 ms.
class LiveDot : public QWidget {
    Q_OBJECT
public:
    explicit LiveDot(bool active, int diameter, QWidget *parent = nullptr);
    void setActive(bool active);
    bool active() const { return m_active; }
    bool running() const { return m_active; }
    qreal phase() const { return m_value; }  // 0..1, 1 when stopped
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void run();

    bool m_active;
    int m_diameter;
    qreal m_value = 1;
    QElapsedTimer m_clock;
    int m_run = 0;  // which run of the pulse follows the frames; a stop ends the current one
};

// "<rate> req/s en direct" beside an active dot, on a project card.
class LiveRate : public QWidget {
    Q_OBJECT
public:
    explicit LiveRate(double rate, QWidget *parent = nullptr);
    void setRate(double rate);
    Ost::Text *text() const { return m_text; }

private:
    Ost::Text *m_text;
};

// One line of the live card: an attack or the attempts of a tick, with its outcome badge. It
// glows orange when it first shows.
class APP_API LiveRowTile : public QWidget {
    Q_OBJECT
public:
    LiveRowTile(const LiveRow &row, bool showHost, QWidget *parent = nullptr);
    void setRow(const LiveRow &row, bool showHost);
    // Shows another row as if the tile were new: it glows again.
    void reuse(const LiveRow &row, bool showHost);
    const LiveRow &row() const { return m_row; }
    bool clickable() const { return !m_row.app().isEmpty(); }
    QString firstLine() const;
    QString secondLine() const;
    QString pathLine() const;  // "" without a path
    Ost::Pill *badge() const { return m_badge; }
    qreal glow() const { return m_glow; }

Q_SIGNALS:
    void openRequested(const LiveRow &row);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void moveEvent(QMoveEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    void findCard();

    LiveRow m_row;
    QPointer<Ost::Card> m_card;  // the plain card fill this row paints itself, if any
    Ost::Text *m_first;
    Ost::Text *m_time;     // the time, then the flag, then the rest of the second line
    QWidget *m_flag;
    Ost::Text *m_second;
    Ost::Text *m_path;
    QString m_secondLine;
    Ost::Pill *m_badge;
    void glow();

    qreal m_glow = 1;
    QElapsedTimer m_shown;
    bool m_glowing = false;
};

// The live card of a cloud account: state, rates and one-minute charts on the left, the latest
// rows on the right. Board changes are folded into at most one refresh per `coalesce`.
class APP_API LiveCard : public QWidget {
    Q_OBJECT
public:
    using OpenRow = std::function<void(const LiveRow &)>;
    static constexpr int collapsedRows = 8;

    LiveCard(const LiveBoard &board, OpenRow onOpen, QWidget *parent = nullptr);

    void setState(const QString &state);
    const QString &state() const { return m_state; }
    void setShowHost(bool show);
    // The board changed: a refresh follows at the next frame.
    void boardChanged();
    // Shows the board as it is now.
    void refresh();
    int refreshes() const { return m_refreshes; }
    bool pending() const { return m_dirty; }

    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    // What the card shows.
    LiveDot *dot() const { return m_dot; }
    Ost::Text *stateText() const { return m_stateText; }
    QStringList figureValues() const;
    Ost::Bars *requestBars() const { return m_requestBars; }
    Ost::Bars *blockedBars() const { return m_blockedBars; }
    QList<LiveRowTile *> tiles() const { return m_tiles; }
    Ost::Text *emptyText() const { return m_empty; }
    Ost::Button *toggleButton() const { return m_toggle; }

Q_SIGNALS:
    void refreshed();

private:
    void build();

    const LiveBoard &m_board;
    OpenRow m_onOpen;
    QString m_state = QStringLiteral("off");
    bool m_showHost = false;
    bool m_expanded = false;
    int m_refreshes = 0;
    bool m_dirty = false;
    QElapsedTimer m_lastRefresh;

    LiveDot *m_dot = nullptr;
    Ost::Text *m_stateText = nullptr;
    QList<Ost::Figure *> m_figures;
    Ost::Bars *m_requestBars = nullptr;
    Ost::Bars *m_blockedBars = nullptr;
    QWidget *m_pair = nullptr;
    QVBoxLayout *m_rowsBox = nullptr;
    Ost::Text *m_empty = nullptr;
    Ost::Button *m_toggle = nullptr;
    QList<LiveRowTile *> m_tiles;
    QList<QWidget *> m_dividers;
};
