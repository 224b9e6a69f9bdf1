// The attackers view with its actions sheet, and the live list.

#include "ui/shield/shield_views.h"

#include <QBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/countries.h"
#include "base/lang.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/icons.h"
#include "ui/kit/text.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

// Hours and minutes in the platform's own form (12 or 24 hours); some locales' short form
// carries seconds, which a list of events does not need.
QString timeOfDay(const QDateTime &time)
{
    const QLocale locale = QLocale::system();
    const QString written = locale.timeFormat(QLocale::ShortFormat);
    // Without ":ss", ".ss" (or one "s") wherever the form has them.
    QString format;
    format.reserve(written.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        if ((written[i] == u':' || written[i] == u'.') && i + 1 < written.size() && written[i + 1] == u's') {
            i += (i + 2 < written.size() && written[i + 2] == u's') ? 2 : 1;
            continue;
        }
        format += written[i];
    }
    return locale.toString(time.toLocalTime().time(), format);
}

QString leadingFlag(const QString &country)
{
    const QString f = flag(country);
    return f.isEmpty() ? u"·"_s : f;
}

// One action of the actor sheet: an icon and its label on a full-width row.
class SheetAction : public Pressable {
public:
    enum class Glyph { Unlock, Block };
    SheetAction(const QString &label, Glyph glyph, QWidget *parent) : Pressable(parent), m_glyph(glyph)
    {
        setText(label);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {280, 52}; }
    QSize minimumSizeHint() const override { return {160, 52}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        if (const qreal o = stateOpacity(); o > 0) {
            QColor c = color(Role::Ink);
            c.setAlphaF(float(o * 0.7));
            p.fillPath(shape, c);
        }
        paintFocusRing(p, shape);
        const QRectF box(14, height() / 2.0 - 11, 22, 22);
        if (m_glyph == Glyph::Unlock) {
            paintIcon(p, Icon::Lock, box, color(Role::Ink));
        } else {
            // A no-entry sign: a ring crossed from corner to corner.
            const QColor red = QColor::fromRgba(Signal::red);
            p.setPen(QPen(red, 2));
            p.setBrush(Qt::NoBrush);
            const QRectF ring = box.adjusted(2.5, 2.5, -2.5, -2.5);
            p.drawEllipse(ring);
            const qreal d = ring.width() / 2 * std::sqrt(0.5);
            p.drawLine(QPointF(ring.center().x() - d, ring.center().y() - d),
                       QPointF(ring.center().x() + d, ring.center().y() + d));
        }
        TextLayout::paint(p, text(), Ost::text(TextRole::BodyLarge), QRectF(52, 0, width() - 60, height()), 1,
                          Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    Glyph m_glyph;
};

QCoro::Task<void> actOn(std::shared_ptr<ShieldSession> session, QString actor, QString duration,
                        Poll::ErrorSink onError, std::function<void()> done)
{
    std::exception_ptr failure;
    try {
        if (duration.isEmpty())
            co_await session->unban(actor);
        else
            co_await session->ban(actor, duration);
    } catch (...) {
        failure = std::current_exception();  // not shown: the next load shows the shield's state
    }
    if (failure && onError)
        onError(failure);
    if (done)
        done();
}

// A section of the attackers view: caption, then rows or a sentence.
QWidget *section(const QString &caption, const QList<QWidget *> &rows, const QString &empty)
{
    auto *box = new QWidget;
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new Eyebrow(caption));
    col->addSpacing(8);
    if (rows.isEmpty()) {
        auto *none = new Text(empty, Ost::text(TextRole::BodyMedium).withColor(Role::Muted));
        none->setContentsMargins(0, 8, 0, 8);
        col->addWidget(none);
    }
    for (QWidget *row : rows)
        col->addWidget(row);
    return box;
}

class ActorsContent : public PollContent {
public:
    ActorsContent(PollView *view, std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError)
        : PollContent(view), m_view(view), m_session(std::move(session)), m_onError(std::move(onError))
    {
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(0, 0, 0, 0);
        m_row->setSpacing(0);
        m_first = makeScroll();
        m_divider = new Divider(Qt::Vertical, this);
        m_second = makeScroll();
        m_row->addWidget(m_first, 1);
        m_row->addWidget(m_divider);
        m_row->addWidget(m_second, 1);
        m_suspects = new QWidget(this);
        new QVBoxLayout(m_suspects);
        m_bans = new QWidget(this);
        new QVBoxLayout(m_bans);
        for (QWidget *w : {m_suspects, m_bans})
            w->layout()->setContentsMargins(0, 0, 0, 0);
        arrange(false, true);
    }

    void setValue(const std::any &value) override
    {
        const auto *data = std::any_cast<ActorsData>(&value);
        if (!data)
            return;
        if (m_last && same(*m_last, *data))
            return;
        m_last = *data;
        build(*data);
    }

    bool twoColumns() const { return m_two; }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        PollContent::resizeEvent(e);
        arrange(window()->width() >= ActorsView::twoColumnsFrom);
    }

private:
    ScrollArea *makeScroll()
    {
        auto *scroll = new ScrollArea(nullptr, this);
        scroll->setRefreshHandler(m_view->refreshHandler());
        return scroll;
    }

    static bool same(const ActorsData &a, const ActorsData &b)
    {
        if (a.actors.size() != b.actors.size() || a.bans.size() != b.bans.size())
            return false;
        for (qsizetype i = 0; i < a.actors.size(); ++i) {
            if (a.actors[i].json() != b.actors[i].json())
                return false;
        }
        for (qsizetype i = 0; i < a.bans.size(); ++i) {
            if (a.bans[i].json() != b.bans[i].json())
                return false;
        }
        return true;
    }

    // Both sections side by side in their own scroll columns, or one column with a divider.
    void arrange(bool two, bool force = false)
    {
        if (two == m_two && !force)
            return;
        m_two = two;
        // The sections move; their holders are made again.
        m_suspects->setParent(this);
        m_bans->setParent(this);
        for (ScrollArea *s : {m_first, m_second})
            delete s->takeWidget();
        const auto holder = [](const QList<QWidget *> &pieces) {
            auto *box = new QWidget;
            auto *col = new QVBoxLayout(box);
            col->setContentsMargins(16, 12, 16, 28);
            col->setSpacing(0);
            for (QWidget *piece : pieces) {
                if (!col->isEmpty()) {
                    col->addSpacing(16);
                    col->addWidget(new Divider(Qt::Horizontal, box));
                    col->addSpacing(20);
                }
                col->addWidget(piece);
                piece->show();
            }
            col->addStretch(1);
            return box;
        };
        if (two) {
            m_first->setWidget(holder({m_suspects}));
            m_second->setWidget(holder({m_bans}));
        } else {
            m_first->setWidget(holder({m_suspects, m_bans}));
        }
        m_divider->setVisible(two);
        m_second->setVisible(two);
    }

    void openSheet(const QString &actor, bool banned)
    {
        QPointer<PollView> view(m_view);
        openActorSheet(this, actor, banned, m_session, m_onError, [view] {
            if (view)
                view->refresh();
        });
    }

    void build(const ActorsData &data)
    {
        const QDateTime now = QDateTime::currentDateTime();
        QList<QWidget *> rows;
        for (const Actor &a : data.actors) {
            auto *row = new RowButton(leadingFlag(a.country()), a.actor(), actorSubtitle(a, now));
            auto *trail = new QWidget;
            auto *col = new QVBoxLayout(trail);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(2);
            const auto [mark, tint] = actorMark(a);
            auto *markText = new Text(mark, label(tint, 10.5));
            markText->setMaxLines(1);
            markText->setAlignment(Qt::AlignRight | Qt::AlignTop);
            col->addWidget(markText, 0, Qt::AlignRight);
            auto *score = new Text(QString::number(std::llround(a.score())), figure(std::nullopt, 22));
            score->setMaxLines(1);
            score->setAlignment(Qt::AlignRight | Qt::AlignTop);
            col->addWidget(score, 0, Qt::AlignRight);
            row->setTrailing(trail);
            row->setObjectName(u"actorRow"_s);
            row->setProperty("banned", a.banned());
            const QString id = a.actor();
            const bool banned = a.banned();
            QObject::connect(row, &QAbstractButton::clicked, this, [this, id, banned] { openSheet(id, banned); });
            rows.append(row);
        }
        rebuildSection(m_suspects, u"Suspects en ce moment · "_s + QString::number(data.actors.size()), rows,
                       u"Rien de suspect pour l’instant."_s);

        rows.clear();
        for (const Ban &b : data.bans) {
            auto *row = new RowButton(leadingFlag(b.country()), b.actor(), banSubtitle(b));
            if (const auto until = b.until()) {
                auto *trail = new QWidget;
                auto *col = new QVBoxLayout(trail);
                col->setContentsMargins(0, 0, 0, 0);
                col->setSpacing(2);
                auto *word = new Text(u"jusqu’à"_s, label(std::nullopt, 10.5));
                word->setMaxLines(1);
                word->setAlignment(Qt::AlignRight | Qt::AlignTop);
                col->addWidget(word, 0, Qt::AlignRight);
                auto *at = new Text(timeOfDay(*until), mono(13, 500));
                at->setMaxLines(1);
                at->setAlignment(Qt::AlignRight | Qt::AlignTop);
                col->addWidget(at, 0, Qt::AlignRight);
                row->setTrailing(trail);
            }
            row->setObjectName(u"banRow"_s);
            const QString id = b.actor();
            QObject::connect(row, &QAbstractButton::clicked, this, [this, id] { openSheet(id, true); });
            rows.append(row);
        }
        rebuildSection(m_bans, u"Bannissements actifs · "_s + QString::number(data.bans.size()), rows,
                       u"Aucun bannissement actif."_s);
    }

    static void rebuildSection(QWidget *host, const QString &caption, const QList<QWidget *> &rows,
                               const QString &empty)
    {
        clearLayout(host->layout());
        host->layout()->addWidget(section(caption, rows, empty));
    }

    PollView *m_view;
    std::shared_ptr<ShieldSession> m_session;
    Poll::ErrorSink m_onError;
    QHBoxLayout *m_row;
    ScrollArea *m_first;
    ScrollArea *m_second;
    Divider *m_divider;
    QWidget *m_suspects;
    QWidget *m_bans;
    bool m_two = false;
    std::optional<ActorsData> m_last;
};

}  // namespace

// ---- Attackers

QString actorSubtitle(const Actor &actor, const QDateTime &now)
{
    QString out;
    const QString country = actor.country();
    if (!country.isEmpty())
        out += countryName(country) + u" · "_s;
    out += fmt(actor.requests()) + u" req"_s;
    if (const QString since = ago(actor.lastSeen(), now); !since.isEmpty())
        out += u" · "_s + since;  // no dangling separator for an actor never seen
    return out;
}

std::pair<QString, QColor> actorMark(const Actor &actor)
{
    if (actor.banned())
        return {u"BANNI"_s, QColor::fromRgba(Signal::red)};
    return {Ost::levelFr(actor.level()).toUpper(), QColor::fromRgba(Ost::level(actor.level()))};
}

QString banSubtitle(const Ban &ban)
{
    return (ban.manual() ? u"manuel · "_s : QString()) + ban.reason();
}

QStringList actorActions(bool banned)
{
    if (banned)
        return {u"Débannir"_s};
    return {u"Bannir 1 heure"_s, u"Bannir 24 heures"_s};
}

ActorsView::ActorsView(std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
                       std::chrono::milliseconds period, QWidget *parent)
    : PollView(Poll::typed<ActorsData>([session] { return session->actorsAndBans(); }),
               [session, onError](PollView *view) { return new ActorsContent(view, session, onError); }, onError,
               period, parent)
{
    setObjectName(u"actorsView"_s);
}

BottomSheet *openActorSheet(QWidget *context, const QString &actor, bool banned,
                            std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
                            std::function<void()> done)
{
    auto *sheet = new BottomSheet(context);
    sheet->setObjectName(u"actorSheet"_s);
    sheet->setAccessibleName(actor);  // the sheet reads as the actor it acts on
    auto *title = new Text(actor, mono(16, 600));
    title->setMaxLines(2);
    sheet->body()->addWidget(title);
    sheet->body()->addSpacing(4);
    const QStringList labels = actorActions(banned);
    const QStringList durations = banned ? QStringList{QString()} : QStringList{u"1h"_s, u"24h"_s};
    for (qsizetype i = 0; i < labels.size(); ++i) {
        auto *action = new SheetAction(labels[i], banned ? SheetAction::Glyph::Unlock : SheetAction::Glyph::Block,
                                       nullptr);
        sheet->body()->addWidget(action);
        const QString duration = durations[i];
        QPointer<BottomSheet> guard(sheet);
        QObject::connect(action, &QAbstractButton::clicked, sheet, [guard, session, actor, duration, onError, done] {
            if (guard)
                guard->close(1);
            actOn(session, actor, duration, onError, done);
        });
    }
    sheet->open();
    return sheet;
}

// ---- Live list

namespace {

constexpr int kRowPadV = 12;
constexpr int kRowPadH = 16;
constexpr int kSeverityColumn = 70;
// How far down the new list the previous first row is looked for.
constexpr qsizetype kAnchorLookahead = 400;
// Row images kept for reuse once their rows left the view.
constexpr qsizetype kSpareImages = 16;

TextStyle titleStyle() { return Ost::text(TextRole::BodyMedium).withWeight(500); }
TextStyle detailStyle() { return mono(12, 400, Role::Muted); }
TextStyle severityStyle(const ShieldEvent &e) { return label(QColor::fromRgba(Ost::level(e.severity())), 10.5); }

}  // namespace

LiveDetail liveDetailParts(const ShieldEvent &event)
{
    QStringList parts;
    parts << (event.ip().isEmpty() ? event.actor() : event.ip());
    if (!event.path().isEmpty())
        parts << (event.method() + u" "_s + event.path()).trimmed();
    if (const auto t = event.time())
        parts << timeOfDay(*t);
    if (!event.enforced())
        parts << u"observation"_s;
    if (!event.engagement().isEmpty())
        parts << u"mission "_s + event.engagement();
    return {flag(event.country()), parts.join(u"  ·  "_s)};
}

QString liveDetail(const ShieldEvent &event)
{
    const LiveDetail d = liveDetailParts(event);
    return d.flag.isEmpty() ? d.text : d.flag + u" "_s + d.text;
}

LiveList::LiveList(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // The list fills its whole viewport: nothing under it needs painting at every frame.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(u"liveList"_s);
    connect(&ThemeController::instance(), &ThemeController::changed, this, [this] {
        m_rowImages.clear();
        m_spareImages.clear();
        m_flagImages.clear();
        viewport()->update();
    });
}

QRect LiveList::column() const
{
    const int w = std::min(maxWidth, viewport()->width());
    return {(viewport()->width() - w) / 2, 0, w, 0};
}

void LiveList::setEvents(const QList<ShieldEvent> &events, qsizetype added)
{
    // A reader scrolled down keeps the rows they look at in place when new ones arrive on top.
    const int oldValue = verticalScrollBar()->value();
    const QList<ShieldEvent> old = std::exchange(m_events, events);
    const QList<int> oldTops = std::exchange(m_tops, {});
    const QList<quint64> oldSerials = std::exchange(m_serials, {});
    const QList<LiveDetail> oldDetails = std::exchange(m_details, {});
    const int width = column().width();
    // The rows after the new ones are the previous rows: they keep their heights, so a batch
    // costs the measure of its own rows only.
    const bool sameWidth = width == m_laidOutWidth && oldTops.size() == old.size() + 1;
    const bool shifted = sameWidth && added >= 0 && !old.isEmpty() && added < m_events.size()
        && m_events[added].json() == old.first().json();
    m_serials.reserve(m_events.size());
    m_details.reserve(m_events.size());
    for (qsizetype i = 0; i < m_events.size(); ++i) {
        const qsizetype was = i - (shifted ? added : m_events.size());
        const bool kept = was >= 0 && was < oldSerials.size();
        m_serials.append(kept ? oldSerials[was] : ++m_lastSerial);
        m_details.append(kept ? oldDetails[was] : liveDetailParts(m_events[i]));
    }
    if (!shifted) {
        m_rowImages.clear();
        m_laidOutWidth = -1;
        relayout();
    } else {
        const qreal textWidth = std::max(40, width - 2 * kRowPadH - kSeverityColumn);
        m_tops.reserve(m_events.size() + 1);
        int y = 0;
        for (qsizetype i = 0; i < m_events.size(); ++i) {
            m_tops.append(y);
            const qsizetype was = i - added;
            y += was >= 0 && was + 1 < oldTops.size() ? oldTops[was + 1] - oldTops[was]
                                                      : rowHeight(i, textWidth);
        }
        m_tops.append(y);
        verticalScrollBar()->setRange(0, std::max(0, y - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setSingleStep(40);
    }
    if (oldValue > 0 && !old.isEmpty()) {
        if (shifted) {
            verticalScrollBar()->setValue(oldValue + m_tops[added]);
        } else {
            for (qsizetype k = 0; k < m_events.size() && k <= kAnchorLookahead; ++k) {
                if (m_events[k].json() == old.first().json()) {
                    verticalScrollBar()->setValue(oldValue + m_tops[k]);
                    break;
                }
            }
        }
    }
    viewport()->update();
}

QString LiveList::accessibleRowName(int row) const
{
    if (row < 0 || row >= m_events.size())
        return {};
    const ShieldEvent &e = m_events[row];
    return Ost::severityFr(e.severity()) + u", "_s + eventTitle(e) + u", "_s + liveDetail(e);
}

QRect LiveList::accessibleRowRect(int row) const
{
    if (row < 0 || row + 1 >= m_tops.size())
        return {};
    const QRect col = column();
    const int top = m_tops[row] - verticalScrollBar()->value();
    return QRect(col.left(), top, col.width(), m_tops[row + 1] - m_tops[row]).translated(viewport()->pos());
}

int LiveList::rowHeight(qsizetype row, qreal textWidth) const
{
    const qreal th = TextLayout::measure(eventTitle(m_events[row]), titleStyle(), textWidth, 2).height();
    const LiveDetail &d = m_details[row];
    const qreal indent = flagIndent(d.flag);
    const qreal dh = TextLayout::measure(d.text, detailStyle(), std::max<qreal>(40, textWidth - indent), 2).height();
    return int(std::ceil(kRowPadV + th + 4 + dh + kRowPadV)) + 1;  // one for the divider
}

void LiveList::relayout()
{
    const QRect col = column();
    if (col.width() == m_laidOutWidth && m_tops.size() == m_events.size() + 1)
        return;
    m_laidOutWidth = col.width();
    m_tops.clear();
    m_tops.reserve(m_events.size() + 1);
    const qreal textWidth = std::max(40, col.width() - 2 * kRowPadH - kSeverityColumn);
    int y = 0;
    for (qsizetype i = 0; i < m_events.size(); ++i) {
        m_tops.append(y);
        y += rowHeight(i, textWidth);
    }
    m_tops.append(y);
    verticalScrollBar()->setRange(0, std::max(0, y - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
}

void LiveList::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    relayout();
    const int total = m_tops.isEmpty() ? 0 : m_tops.last();
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
}

void LiveList::scrollContentsBy(int, int) { viewport()->update(); }

void LiveList::paintRow(QPainter &p, qsizetype index, int width, int height) const
{
    const ShieldEvent &e = m_events[index];
    const QRectF row(0, 0, width, height);
    if (e.severity() == u"critical"_s) {
        QColor red = QColor::fromRgba(Signal::red);
        red.setAlphaF(0.08f);
        p.fillRect(row, red);
    }
    const qreal textLeft = kRowPadH + kSeverityColumn;
    const qreal textWidth = std::max(40, width - 2 * kRowPadH - kSeverityColumn);
    p.drawPixmap(QPointF(kRowPadH, kRowPadV + 2), severityImage(e, p.device()->devicePixelRatioF()));
    const QString title = eventTitle(e);
    const TextStyle ts = titleStyle();
    const qreal th = TextLayout::measure(title, ts, textWidth, 2).height();
    TextLayout::paint(p, title, ts, QRectF(textLeft, kRowPadV, textWidth, th + 1), 2);
    const LiveDetail &d = m_details[index];
    const qreal indent = flagIndent(d.flag);
    const qreal detailTop = kRowPadV + th + 4;
    if (!d.flag.isEmpty())
        p.drawPixmap(QPointF(textLeft, detailTop), flagImage(d.flag, p.device()->devicePixelRatioF()));
    TextLayout::paint(p, d.text, detailStyle(), QRectF(textLeft + indent, detailTop, std::max<qreal>(40, textWidth - indent), height), 2);
}

// A flag is a colour bitmap glyph that the font engine decodes again at every shaping: drawn
// once per country into an image, and set before the text as a column of its own.
qreal LiveList::flagIndent(const QString &flag) const
{
    return flag.isEmpty() ? 0 : std::ceil(TextLayout::naturalWidth(flag, detailStyle())) + 6;
}

// The severity column holds one of a few words: each drawn once.
QPixmap LiveList::severityImage(const ShieldEvent &e, qreal dpr) const
{
    const QString key = u'~' + e.severity() + u'|' + QString::number(dpr);
    if (const auto it = m_flagImages.constFind(key); it != m_flagImages.constEnd())
        return it.value();
    const QSizeF size(kSeverityColumn - 8, 16);
    QPixmap image(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))));
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter sp(&image);
    TextLayout::paint(sp, Ost::severityFr(e.severity()), severityStyle(e), QRectF(QPointF(0, 0), size), 1);
    sp.end();
    m_flagImages.insert(key, image);
    return image;
}

QPixmap LiveList::flagImage(const QString &flag, qreal dpr) const
{
    const QString key = flag + u'|' + QString::number(dpr);
    if (const auto it = m_flagImages.constFind(key); it != m_flagImages.constEnd())
        return it.value();
    const TextStyle style = detailStyle();
    const QSizeF size(flagIndent(flag), style.lineSpacing());
    QPixmap image(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))));
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter fp(&image);
    TextLayout::paint(fp, flag, style, QRectF(QPointF(0, 0), size), 1);
    fp.end();
    m_flagImages.insert(key, image);
    return image;
}

void LiveList::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    const QColor background = color(Role::Background);
    const QRect col = column();
    // Rows are opaque images: only the sides and what is below the last row need the background.
    const QRect area = viewport()->rect();
    p.fillRect(QRect(area.left(), 0, col.left() - area.left(), area.height()), background);
    p.fillRect(QRect(col.left() + col.width(), 0, area.right() + 1 - col.left() - col.width(), area.height()),
               background);
    int drawnTo = 0;
    const int offset = verticalScrollBar()->value();
    const int bottom = offset + viewport()->height();
    const qreal dpr = viewport()->devicePixelRatioF();
    // Rows are drawn once into their own image and only copied at later frames: shaping the
    // texts of every visible row at every frame is what a burst of events cannot afford. Images
    // of rows that went out of view are reused for new rows rather than freed and allocated again.
    QHash<quint64, QPixmap> previous = std::exchange(m_rowImages, {});
    const QSize rowPixels(int(std::ceil(col.width() * dpr)), 0);
    const auto first = std::upper_bound(m_tops.begin(), m_tops.end(), offset);
    int i = std::max<int>(0, int(first - m_tops.begin()) - 1);
    for (; i < m_events.size() && m_tops[i] < bottom; ++i) {
        const int top = m_tops[i] - offset;
        const int h = m_tops[i + 1] - m_tops[i] - 1;
        const QSize pixels(rowPixels.width(), int(std::ceil(h * dpr)));
        QPixmap image = previous.take(m_serials[i]);
        if (image.isNull() || image.size() != pixels) {
            image = spareImage(pixels, dpr);
            image.fill(background);
            QPainter rp(&image);
            rp.setRenderHint(QPainter::Antialiasing);
            paintRow(rp, i, col.width(), h);
        }
        p.drawPixmap(col.left(), top, image);
        m_rowImages.insert(m_serials[i], image);
        p.fillRect(QRect(col.left(), top + h, col.width(), 1), i + 1 < m_events.size() ? color(Role::Line) : background);
        drawnTo = top + h + 1;
    }
    if (drawnTo < area.height())
        p.fillRect(QRect(col.left(), drawnTo, col.width(), area.height() - drawnTo), background);
    // Only what shows stays, plus a few spares: memory follows the window, not the feed.
    for (auto it = previous.begin(); it != previous.end() && m_spareImages.size() < kSpareImages; ++it)
        m_spareImages.append(std::move(it.value()));
}

QPixmap LiveList::spareImage(const QSize &pixels, qreal dpr)
{
    for (qsizetype k = 0; k < m_spareImages.size(); ++k) {
        if (m_spareImages[k].size() == pixels && m_spareImages[k].devicePixelRatio() == dpr)
            return m_spareImages.takeAt(k);
    }
    QPixmap image(pixels);
    image.setDevicePixelRatio(dpr);
    return image;
}

LiveView::LiveView(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"liveView"_s);
    m_stack = new QStackedLayout(this);
    m_stack->addWidget(sentenceView(u"En attente d’événements…"_s, this));
    m_list = new LiveList(this);
    m_stack->addWidget(m_list);
}

void LiveView::setEvents(const QList<ShieldEvent> &events, qsizetype added)
{
    m_list->setEvents(events, added);
    m_stack->setCurrentIndex(events.isEmpty() ? 0 : 1);
}

bool LiveView::empty() const { return m_list->events().isEmpty(); }
