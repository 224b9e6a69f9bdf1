#pragma once

#include <QDateTime>
#include <QHash>
#include <QPixmap>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/failures.h"
#include "shield/poll.h"
#include "shield/shield_controls.h"
#include "shield/shield_models.h"
#include "shield/shield_session.h"
#include "ui/kit/accessible.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/fields.h"
#include "ui/kit/row_list.h"
#include "ui/kit/theme.h"
#include "ui/shield/map_views.h"

class QHBoxLayout;
class QPainter;
class QStackedLayout;

namespace Ost {
class BottomSheet;
class Placeholder;
}

// The views of the shield screen. Each periodically reloaded one is a PollView: a spinner until
// the first value, "Le bouclier ne répond pas." when only failures came so far, and its content
// once a value exists. Contents are made once and handed every new value, so that scroll
// positions and open sheets survive the 5-second reloads.

inline constexpr auto viewNotReady = u"Cette vue n’est pas encore disponible.";

// What a PollView shows once its loader has a value.
class PollContent : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Called with every new value (never with an empty one).
    virtual void setValue(const std::any &value) = 0;
};

// A periodically reloaded view. The root window's F5 finds every visible widget whose
// "dunmarelRefreshable" property is true and calls its refresh().
class PollView : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<PollContent *(PollView *view)>;

    PollView(Poll::Load load, Factory factory, Poll::ErrorSink onError,
             std::chrono::milliseconds period = Poll::defaultPeriod, QWidget *parent = nullptr);
    ~PollView() override;

    Poll *poll() const { return m_poll; }
    PollContent *content() const { return m_content; }
    Ost::Placeholder *placeholder() const { return m_placeholder; }

    // One reload now (F5).
    Q_INVOKABLE void refresh();
    // One reload; ends when it finished.
    QCoro::Task<void> reload();
    // Pull-to-refresh handler for a content's scroll area.
    Ost::ScrollArea::RefreshHandler refreshHandler();
    // A new key restarts the loader with `load` (the content stays, waiting for a value).
    void setKey(const QString &key, Poll::Load load);

private:
    void sync();

    Poll *m_poll;
    Factory m_factory;
    QStackedLayout *m_stack;
    Ost::Placeholder *m_placeholder;
    PollContent *m_content = nullptr;
    quint64 m_shownSerial = 0;
};

// A view that shows one plain sentence, centred.
QWidget *sentenceView(const QString &text, QWidget *parent = nullptr);

// ---- Small pieces

// "PROTECTION" (ink fill) for mode "enforce", "OBSERVATION" (line border) for anything else.
class ModeBadge : public QWidget {
    Q_OBJECT
public:
    explicit ModeBadge(const QString &mode, QWidget *parent = nullptr);
    void setMode(const QString &mode);
    QString text() const;
    bool enforcing() const { return m_enforce; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_enforce = false;
};

// Six counters in a grid of tiles at most 280 wide and 104 high, 10 apart.
class TileGrid : public Ost::TileFlow {
    Q_OBJECT
public:
    static constexpr int maxTileWidth = 280;
    static constexpr int tileHeight = 104;
    static constexpr int gap = 10;
    explicit TileGrid(QWidget *parent = nullptr);
    void addTile(QWidget *tile) { appendTile(tile); }
    static int columnsFor(int width);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;
};

// A tappable row of the attackers view: a leading text, title over subtitle, trailing piece.
class RowButton : public Ost::Pressable {
    Q_OBJECT
public:
    RowButton(const QString &leading, const QString &title, const QString &subtitle,
              QWidget *parent = nullptr);
    void setTrailing(QWidget *trailing);
    QString title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_title;
    QHBoxLayout *m_row;
};

// ---- Summary ("Résumé")

QString summaryHeadline(const Overview &overview);
QString summarySince(const Overview &overview);  // "DEPUIS 6J 4H · 1.8.2"
// The first `limit` countries with something counted, in the order received.
QList<CountryCount> activeCountries(const GeoData &geo, int limit);

class DeviceAuth;

// `auth`: the device authentication the approvals ask (null: the platform's own).
class SummaryView : public PollView {
    Q_OBJECT
public:
    SummaryView(std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
                std::chrono::milliseconds period = Poll::defaultPeriod, QWidget *parent = nullptr,
                DeviceAuth *auth = nullptr);
};

// ---- Wide overview ("Vue d’ensemble")

QString overviewSentence(const Overview &overview);

class SideOverview : public PollView {
    Q_OBJECT
public:
    static constexpr auto defaultRange = defaultMapRange;
    SideOverview(std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
                 std::chrono::milliseconds period = Poll::defaultPeriod, QWidget *parent = nullptr);
    const QString &range() const { return m_range; }
    // Another range restarts the loader.
    void setRange(const QString &range);
    // The map panel's selection.
    const QString &selected() const { return m_selected; }
    void selectCountry(const QString &code);
    // The world map, once downloaded and parsed; a failure leaves the panel without it.
    const std::shared_ptr<const MapGeometry> &shapes() const { return m_shapes; }
    const std::shared_ptr<ShieldSession> &session() const { return m_session; }
    // The map panel, while the geography is enabled.
    MapPanel *mapPanel() const;

private:
    QCoro::Task<void> loadShapes();

    std::shared_ptr<ShieldSession> m_session;
    QString m_range;
    QString m_selected;
    std::shared_ptr<const MapGeometry> m_shapes;
};

// ---- Attackers ("Attaquants")

QString actorSubtitle(const Actor &actor, const QDateTime &now);
// "BANNI" in red for a banned actor, else its level in French, upper-cased, in its colour.
std::pair<QString, QColor> actorMark(const Actor &actor);
QString banSubtitle(const Ban &ban);
// The actions the sheet offers, in order.
QStringList actorActions(bool banned);

// The rows of one section of the attackers view (suspects or bans), painted: a leading flag,
// the actor over its subtitle, two trailing lines. Each opens the actions sheet of its actor.
class AttackerRows : public Ost::RowList, private Ost::RowModel {
    Q_OBJECT
public:
    struct Row {
        QString lead;  // the flag, or "·" without a country
        QString title;
        QString subtitle;
        bool trailing = false;  // the two lines on the right
        QString top;
        Ost::TextStyle topStyle;
        QString bottom;
        Ost::TextStyle bottomStyle;
        QString actor;  // whom the sheet acts on
        bool banned = false;
        // What the row shows, in reading order.
        QStringList texts() const;
    };
    static Row actorRow(const Actor &actor, const QDateTime &now);
    static Row banRow(const Ban &ban);

    explicit AttackerRows(QWidget *parent = nullptr);
    void setRows(QList<Row> rows);
    const Row &row(int index) const { return m_rows[index]; }

private:
    int rowCount() const override { return int(m_rows.size()); }
    int rowHeight(int row, int width) const override;
    bool heightFollowsWidth() const override { return true; }
    void paintRow(QPainter &p, int row, const QRect &rect, const Ost::RowState &state) const override;
    QString rowName(int row) const override { return m_rows[row].texts().join(u", "); }
    bool rowsOpen() const override { return true; }

    QList<Row> m_rows;
};

class ActorsView : public PollView {
    Q_OBJECT
public:
    static constexpr int twoColumnsFrom = 900;
    ActorsView(std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
               std::chrono::milliseconds period = Poll::defaultPeriod, QWidget *parent = nullptr);
};

// The actions sheet of one actor over the window of `context`. Each action closes the sheet,
// asks the shield and then runs `done` (a reload); a failed request is not shown (a 401 still
// reaches `onError`).
Ost::BottomSheet *openActorSheet(QWidget *context, const QString &actor, bool banned,
                                 std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
                                 std::function<void()> done);

// ---- Live list ("En direct")

// The detail line of one live row.
QString liveDetail(const ShieldEvent &event);
// The same line as its leading flag ("" without a country) and the text after it.
struct LiveDetail {
    QString flag;
    QString text;
};
LiveDetail liveDetailParts(const ShieldEvent &event);

// The screen's events, newest first, as rows of the kit's list in a scroll area of their own
// (only the visible rows are drawn, each once into an image while it shows). Rows open nothing.
class LiveList : public Ost::RowList, private Ost::RowModel {
    Q_OBJECT
public:
    static constexpr int maxWidth = 1000;
    explicit LiveList(QWidget *parent = nullptr);
    // `added`: how many rows are new at the front since the last call, when the caller knows;
    // the rows after them keep their measured heights.
    void setEvents(const QList<ShieldEvent> &events, qsizetype added = -1);
    const QList<ShieldEvent> &events() const { return m_events; }
    int rowCount() const override { return int(m_events.size()); }

private:
    int rowHeight(int row, int width) const override;
    bool heightFollowsWidth() const override { return true; }
    void paintRow(QPainter &p, int row, const QRect &rect, const Ost::RowState &state) const override;
    QString rowName(int row) const override;
    qreal flagIndent(const QString &flag) const;
    QPixmap flagImage(const QString &flag, qreal dpr) const;
    QPixmap severityImage(const ShieldEvent &event, qreal dpr) const;

    QList<ShieldEvent> m_events;
    QList<LiveDetail> m_details;  // each row's detail line, worded once
    mutable QHash<QString, QPixmap> m_flagImages;  // flags and severity words, drawn once
};

class LiveView : public QWidget {
    Q_OBJECT
public:
    explicit LiveView(QWidget *parent = nullptr);
    void setEvents(const QList<ShieldEvent> &events, qsizetype added = -1);
    LiveList *list() const { return m_list; }
    bool empty() const;

private:
    QStackedLayout *m_stack;
    LiveList *m_list;
};
