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
#include "ui/kit/paint.h"
#include "ui/kit/text.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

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
        // A separator is dropped only when an "s" follows it. "HH:mm:ss" becomes "HH:mm" and
        // "h:mm:ss AP" becomes "h:mm AP"; the ":" before "mm" stays.
        if ((written[i] == u':' || written[i] == u'.') && i + 1 < written.size() && written[i + 1] == u's') {
            // Skips the seconds letters, two or one. The loop's own ++i then steps past the last
            // of them.
            i += (i + 2 < written.size() && written[i + 2] == u's') ? 2 : 1;
            continue;
        }
        format += written[i];
    }
    return locale.toString(time.toLocalTime().time(), format);
}

// The dot stands in for an empty flag, so that a row without one still has something in its
// leading column.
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
            // Half the side of the square inscribed in the ring, so that the bar ends on the
            // circle. The box of 22 leaves a ring of 17, its radius is 8.5 and d is about 6.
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

// Asks the shield to lift the ban when `duration` is empty, and to ban for that duration
// otherwise. The parameters are taken by value because the coroutine outlives the click that
// started it; references could dangle after the first co_await.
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
    // The error sink runs before `done`, and `done` runs after a failure too, so the reload
    // follows either outcome.
    if (failure && onError)
        onError(failure);
    if (done)
        done();
}

// A section of the attackers view: caption, then its rows or a sentence. Made once; each new
// value goes to the same list, so the keyboard's row and the focus stay across reloads.
class AttackerSection : public QWidget {
public:
    AttackerSection(const QString &rowsName, const QString &title, const QString &empty, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        m_caption = new Eyebrow(QString(), nullptr, this);
        col->addWidget(m_caption);
        col->addSpacing(8);
        m_none = new Text(empty, Ost::text(TextRole::BodyMedium).withColor(Role::Muted), this);
        m_none->setContentsMargins(0, 8, 0, 8);
        col->addWidget(m_none);
        m_rows = new AttackerRows(this);
        m_rows->setObjectName(rowsName);
        m_rows->setAccessibleName(title);
        col->addWidget(m_rows);
    }

    void setRows(const QString &caption, QList<AttackerRows::Row> rows)
    {
        m_caption->setText(caption);
        m_none->setVisible(rows.isEmpty());
        m_rows->setVisible(!rows.isEmpty());
        m_rows->setRows(std::move(rows));
    }

    AttackerRows *rows() const { return m_rows; }

private:
    Eyebrow *m_caption;
    Text *m_none;
    AttackerRows *m_rows;
};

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
        m_suspects = new AttackerSection(u"actorRows"_s, u"Suspects en ce moment"_s,
                                         u"Rien de suspect pour l’instant."_s, this);
        m_bans = new AttackerSection(u"banRows"_s, u"Bannissements actifs"_s, u"Aucun bannissement actif."_s, this);
        for (AttackerSection *section : {m_suspects, m_bans}) {
            connect(section->rows(), &RowList::activated, this, [this, section](int row) {
                const AttackerRows::Row &r = section->rows()->row(row);
                openSheet(r.actor, r.banned);
            });
        }
        arrange(false, true);
    }

    void setValue(const std::any &value) override
    {
        // The pointer form of any_cast gives null for another type instead of throwing, and such a
        // value is ignored.
        const auto *data = std::any_cast<ActorsData>(&value);
        if (!data)
            return;
        // An equal reload leaves the existing row widgets alone; only changed data pays for a
        // rebuild. m_last is empty before the first value, so that one is built even when both
        // lists are empty.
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
        // The breakpoint is tested against the window's width, not this widget's own: 900 gives
        // two columns, 899 gives one.
        arrange(window()->width() >= ActorsView::twoColumnsFrom);
    }

private:
    ScrollArea *makeScroll()
    {
        auto *scroll = new ScrollArea(nullptr, this);
        scroll->setRefreshHandler(m_view->refreshHandler());
        return scroll;
    }

    // Compares the JSON pair by pair, so the same entries in another order count as a change. The
    // size test comes first because the loops index `b` with the bounds of `a`.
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
        // The hosts are made children of this widget again before this point. A holder deletes its
        // children with it, so a host still inside would be lost along with its rows.
        for (ScrollArea *s : {m_first, m_second})
            delete s->takeWidget();
        const auto holder = [](const QList<QWidget *> &pieces) {
            auto *box = new QWidget;
            auto *col = new QVBoxLayout(box);
            col->setContentsMargins(16, 12, 16, 28);
            col->setSpacing(0);
            for (QWidget *piece : pieces) {
                // The rule goes between pieces only. For two pieces the column reads: first piece,
                // 16, divider, 20, second piece.
                if (!col->isEmpty()) {
                    col->addSpacing(16);
                    col->addWidget(new Divider(Qt::Horizontal, box));
                    col->addSpacing(20);
                }
                col->addWidget(piece);
                // Changing a widget's parent hides it, so a moved host must be shown again. It
                // also matters to the isEmpty() test above, since a layout holding only hidden
                // widgets counts as empty and the next piece would get no divider.
                piece->show();
            }
            // Takes the spare height, so that short sections stay at the top.
            col->addStretch(1);
            return box;
        };
        if (two) {
            m_first->setWidget(holder({m_suspects}));
            m_second->setWidget(holder({m_bans}));
        } else {
            m_first->setWidget(holder({m_suspects, m_bans}));
        }
        // With one column both hosts sit in m_first, so the divider and the second scroll area
        // would only take up room.
        m_divider->setVisible(two);
        m_second->setVisible(two);
    }

    void openSheet(const QString &actor, bool banned)
    {
        // The request may end after the view is gone. The guarded pointer turns the reload into
        // nothing in that case.
        QPointer<PollView> view(m_view);
        openActorSheet(this, actor, banned, m_session, m_onError, [view] {
            if (view)
                view->refresh();
        });
    }

    void build(const ActorsData &data)
    {
        const QDateTime now = QDateTime::currentDateTime();
        QList<AttackerRows::Row> rows;
        rows.reserve(data.actors.size());
        for (const Actor &a : data.actors)
            rows.append(AttackerRows::actorRow(a, now));
        m_suspects->setRows(u"Suspects en ce moment · "_s + QString::number(data.actors.size()), std::move(rows));
        rows.clear();
        for (const Ban &b : data.bans)
            rows.append(AttackerRows::banRow(b));
        m_bans->setRows(u"Bannissements actifs · "_s + QString::number(data.bans.size()), std::move(rows));
    }

    PollView *m_view;
    std::shared_ptr<ShieldSession> m_session;
    Poll::ErrorSink m_onError;
    QHBoxLayout *m_row;
    ScrollArea *m_first;
    ScrollArea *m_second;
    Divider *m_divider;
    AttackerSection *m_suspects;
    AttackerSection *m_bans;
    bool m_two = false;
    std::optional<ActorsData> m_last;
};

}  // namespace

// ---- Attackers

QString actorSubtitle(const Actor &actor, const QDateTime &now)
{
    // The request count is the one part that is always there. The country before it and the age
    // after it each bring their own separator, so leaving one out leaves no stray dot.
    QString out;
    const QString country = actor.country();
    if (!country.isEmpty())
        out += countryName(country) + u" · "_s;
    out += fmt(actor.requests()) + u" req"_s;
    if (const QString since = ago(actor.lastSeen(), now); !since.isEmpty())
        out += u" · "_s + since;  // no dangling separator for an actor never seen
    return out;
}

// The ban is tested first, so a banned actor's level is not shown.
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

// openActorSheet() pairs these labels with its durations by index, so a change of order or number
// here must be made there too.
QStringList actorActions(bool banned)
{
    if (banned)
        return {u"Débannir"_s};
    return {u"Bannir 1 heure"_s, u"Bannir 24 heures"_s};
}

// ---- Attacker rows

namespace {

// The row as the attackers view always laid it out: 12 by 10 of padding, the flag in a column
// of 24, 14 between the pieces, the actor over its subtitle (3 apart), the trailing lines (2
// apart) on the right, at least 60 high; the flag and the trailing lines centred on the height.
constexpr int rowPadH = 12;
constexpr int rowPadV = 10;
constexpr int rowSpacing = 14;
constexpr int leadWidth = 24;
constexpr int titleGap = 3;
constexpr int trailGap = 2;
constexpr int rowMinHeight = 60;

TextStyle leadStyle() { return Ost::text(TextRole::BodyLarge).withColor(Role::Muted); }
TextStyle actorStyle() { return mono(13.5, 500); }
TextStyle subtitleStyle() { return Ost::text(TextRole::BodySmall); }

struct RowBoxes {
    QRect lead, title, subtitle, top, bottom;
    int height = 0;
};

// Where each piece of `r` goes in a row `width` wide, from the row's top left. The pieces
// take the whole pixels a box layout gives them, so the texts fall where they always did.
RowBoxes rowBoxes(const AttackerRows::Row &r, int width)
{
    const auto lineHeight = [](const TextStyle &s) { return int(std::ceil(s.lineSpacing())); };
    const auto lineWidth = [](const QString &t, const TextStyle &s) {
        return int(std::ceil(TextLayout::measure(t, s, 0, 1).width()));
    };
    RowBoxes b;
    const int topW = r.trailing ? lineWidth(r.top, r.topStyle) : 0;
    const int bottomW = r.trailing ? lineWidth(r.bottom, r.bottomStyle) : 0;
    const int trailW = std::max(topW, bottomW);
    const int textLeft = rowPadH + leadWidth + rowSpacing;
    const int textW = std::max(0, width - textLeft - rowPadH - (r.trailing ? rowSpacing + trailW : 0));
    const int leadH = lineHeight(leadStyle());
    const int titleH = lineHeight(actorStyle());
    const bool sub = !r.subtitle.isEmpty();
    const int subH =
        sub ? int(std::ceil(TextLayout::measure(r.subtitle, subtitleStyle(), std::max(1, textW), 2).height())) : 0;
    const int topH = lineHeight(r.topStyle);
    const int bottomH = lineHeight(r.bottomStyle);
    const int trailH = r.trailing ? topH + trailGap + bottomH : 0;
    const int content = std::max({leadH, titleH + (sub ? titleGap + subH : 0), trailH});
    b.height = std::max(rowMinHeight, content + 2 * rowPadV);
    const int inner = b.height - 2 * rowPadV;
    b.lead = QRect(rowPadH, rowPadV + (inner - leadH) / 2, leadWidth, leadH);
    if (sub) {
        // The spare height goes half to the actor, half to the subtitle (the first half rounded
        // up), each keeping at least what it needs.
        const int space = inner - titleGap;
        int first = (space + 1) / 2;
        if (first < titleH)
            first = titleH;
        else if (space - first < subH)
            first = space - subH;
        b.title = QRect(textLeft, rowPadV, textW, first);
        b.subtitle = QRect(textLeft, rowPadV + first + titleGap, textW, space - first);
    } else {
        b.title = QRect(textLeft, rowPadV, textW, inner);
    }
    if (r.trailing) {
        const int right = textLeft + textW + rowSpacing + trailW;
        const int top = rowPadV + (inner - trailH) / 2;
        b.top = QRect(right - topW, top, topW, topH);
        b.bottom = QRect(right - bottomW, top + topH + trailGap, bottomW, bottomH);
    }
    return b;
}

QString oneLine(QString s)
{
    s.replace(QChar::LineSeparator, u' ');
    s.replace(u'\n', u' ');
    return s.trimmed();
}

}  // namespace

QStringList AttackerRows::Row::texts() const
{
    QStringList out;
    for (const QString *t : {&lead, &title, &subtitle}) {
        if (!oneLine(*t).isEmpty())
            out << oneLine(*t);
    }
    if (trailing) {
        for (const QString *t : {&top, &bottom}) {
            if (!oneLine(*t).isEmpty())
                out << oneLine(*t);
        }
    }
    return out;
}

AttackerRows::Row AttackerRows::actorRow(const Actor &a, const QDateTime &now)
{
    Row r;
    r.lead = leadingFlag(a.country());
    r.title = a.actor();
    r.subtitle = actorSubtitle(a, now);
    r.trailing = true;
    const auto [mark, tint] = actorMark(a);
    r.top = mark;
    r.topStyle = label(tint, 10.5);
    r.bottom = QString::number(std::llround(a.score()));
    r.bottomStyle = figure(std::nullopt, 22);
    r.actor = a.actor();
    r.banned = a.banned();
    return r;
}

AttackerRows::Row AttackerRows::banRow(const Ban &b)
{
    Row r;
    r.lead = leadingFlag(b.country());
    r.title = b.actor();
    r.subtitle = banSubtitle(b);
    if (const auto until = b.until()) {
        r.trailing = true;
        r.top = u"jusqu’à"_s;
        r.topStyle = label(std::nullopt, 10.5);
        r.bottom = timeOfDay(*until);
        r.bottomStyle = mono(13, 500);
    }
    r.actor = b.actor();
    r.banned = true;
    return r;
}

AttackerRows::AttackerRows(QWidget *parent) : RowList(Scroll::Outer, parent) { setModel(this); }

void AttackerRows::setRows(QList<Row> rows)
{
    m_rows = std::move(rows);
    reset();
}

int AttackerRows::rowHeight(int row, int width) const { return rowBoxes(m_rows[row], width).height; }

void AttackerRows::paintRow(QPainter &p, int index, const QRect &rect, const RowState &state) const
{
    const Row &r = m_rows[index];
    const RowBoxes b = rowBoxes(r, rect.width());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect).adjusted(2, 1, -2, -1), 12, 12);
    // The state layer of the kit's pressable rows: pressed, under the pointer, reached by the keyboard.
    const qreal layer = state.pressed ? 0.12 : state.hovered ? 0.08 : state.keyboard ? 0.10 : 0;
    if (layer > 0)
        p.fillPath(shape, withAlpha(color(Role::Ink), layer * 0.6));
    if (state.keyboard)
        paintFocusRing(p, shape);
    const QPoint at = rect.topLeft();
    TextLayout::paint(p, r.lead, leadStyle(), b.lead.translated(at), 1, Qt::AlignHCenter | Qt::AlignTop);
    TextLayout::paint(p, r.title, actorStyle(), b.title.translated(at), 1);
    if (!r.subtitle.isEmpty())
        TextLayout::paint(p, r.subtitle, subtitleStyle(), b.subtitle.translated(at), 2);
    if (r.trailing) {
        TextLayout::paint(p, r.top, r.topStyle, b.top.translated(at), 1, Qt::AlignRight | Qt::AlignTop);
        TextLayout::paint(p, r.bottom, r.bottomStyle, b.bottom.translated(at), 1, Qt::AlignRight | Qt::AlignTop);
    }
}

// Both lambdas hold the session by shared_ptr, which keeps it alive for as long as the view can
// load or make its content.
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
    // Runs parallel to `labels`: "Bannir 1 heure" goes with "1h" and "Bannir 24 heures" with
    // "24h". The single empty string belongs to "Débannir", and actOn() reads it as a request to
    // lift the ban.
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
            // A QCoro task starts at once and carries on after the returned Task is dropped. It
            // has its own copies of the arguments, so it does not depend on the sheet that was
            // just closed.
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

TextStyle titleStyle() { return Ost::text(TextRole::BodyMedium).withWeight(500); }
TextStyle detailStyle() { return mono(12, 400, Role::Muted); }
TextStyle severityStyle(const ShieldEvent &e) { return label(QColor::fromRgba(Ost::level(e.severity())), 10.5); }

}  // namespace

// Words the line in a fixed order: who, request, time, then the marks for an event that was not
// enforced and for an engagement. Empty parts are left out before joining, so separators never
// double. The flag is returned apart because the list draws it as an image.
LiveDetail liveDetailParts(const ShieldEvent &event)
{
    QStringList parts;
    // The actor stands in when the event has no IP, so the line always has a first part, even if
    // that is empty too.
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

LiveList::LiveList(QWidget *parent) : RowList(Scroll::Own, parent)
{
    setObjectName(u"liveList"_s);
    setMaxRowWidth(maxWidth);
    setBackground(Role::Background);
    setRowGap(1, Role::Line);
    // Shaping the texts of every visible row at every frame is what a burst of events cannot
    // afford: each row is drawn once into its own image.
    setRowImages(true);
    setModel(this);
    connect(&ThemeController::instance(), &ThemeController::changed, this, [this] { m_flagImages.clear(); });
}

void LiveList::setEvents(const QList<ShieldEvent> &events, qsizetype added)
{
    // A reader scrolled down keeps the rows they look at in place when new ones arrive on top.
    const int oldValue = verticalScrollBar()->value();
    const QList<ShieldEvent> old = std::exchange(m_events, events);
    const QList<LiveDetail> oldDetails = std::exchange(m_details, {});
    // The rows after the new ones are the previous rows: they keep their heights and images,
    // so a batch costs the measure of its own rows only.
    const bool shifted =
        added >= 0 && !old.isEmpty() && added < m_events.size() && m_events[added].json() == old.first().json();
    m_details.reserve(m_events.size());
    for (qsizetype i = 0; i < m_events.size(); ++i) {
        const qsizetype was = i - (shifted ? added : m_events.size());
        m_details.append(was >= 0 && was < oldDetails.size() ? oldDetails[was] : liveDetailParts(m_events[i]));
    }
    if (shifted) {
        insertAtTop(int(added));
        return;
    }
    reset();
    if (oldValue > 0 && !old.isEmpty()) {
        for (qsizetype k = 0; k < m_events.size() && k <= kAnchorLookahead; ++k) {
            if (m_events[k].json() == old.first().json()) {
                verticalScrollBar()->setValue(oldValue + rowTop(int(k)));
                break;
            }
        }
    }
}

QString LiveList::rowName(int row) const
{
    const ShieldEvent &e = m_events[row];
    return Ost::severityFr(e.severity()) + u", "_s + eventTitle(e) + u", "_s + liveDetail(e);
}

int LiveList::rowHeight(int row, int width) const
{
    const qreal textWidth = std::max(40, width - 2 * kRowPadH - kSeverityColumn);
    const qreal th = TextLayout::measure(eventTitle(m_events[row]), titleStyle(), textWidth, 2).height();
    const LiveDetail &d = m_details[row];
    const qreal indent = flagIndent(d.flag);
    const qreal dh = TextLayout::measure(d.text, detailStyle(), std::max<qreal>(40, textWidth - indent), 2).height();
    return int(std::ceil(kRowPadV + th + 4 + dh + kRowPadV));
}

void LiveList::paintRow(QPainter &p, int index, const QRect &rect, const RowState &state) const
{
    p.translate(rect.topLeft());
    const int width = rect.width();
    const int height = rect.height();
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
    // The rows open nothing: the ring only says where the keyboard is.
    if (state.keyboard) {
        QPainterPath shape;
        shape.addRoundedRect(row.adjusted(2, 2, -2, -2), 10, 10);
        paintFocusRing(p, shape);
    }
}

// A flag is a colour bitmap glyph that the font engine decodes again at every shaping: drawn
// once per country into an image, and set before the text as a column of its own.
qreal LiveList::flagIndent(const QString &flag) const
{
    // Zero without a flag, so the text starts at the column's edge. Otherwise it is the width
    // rounded up plus a gap of 6: 15.3 gives 22. Measuring, painting and the flag's image all use
    // this value, which keeps them in step.
    return flag.isEmpty() ? 0 : std::ceil(TextLayout::naturalWidth(flag, detailStyle())) + 6;
}

// The severity column holds one of a few words: each drawn once.
QPixmap LiveList::severityImage(const ShieldEvent &e, qreal dpr) const
{
    // Words and flags share one hash, and the "~" keeps their keys apart. The pixel ratio is part
    // of the key, so a screen with another ratio gets its own image.
    const QString key = u'~' + e.severity() + u'|' + QString::number(dpr);
    if (const auto it = m_flagImages.constFind(key); it != m_flagImages.constEnd())
        return it.value();
    const QSizeF size(kSeverityColumn - 8, 16);
    // The pixmap is sized in device pixels while the drawing below stays in logical ones: 62 by 16
    // at a ratio of 1.5 gives 93 by 24.
    QPixmap image(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))));
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter sp(&image);
    TextLayout::paint(sp, Ost::severityFr(e.severity()), severityStyle(e), QRectF(QPointF(0, 0), size), 1);
    // Ended before the pixmap is put in the hash, since copying one that is still being painted on
    // would not share its data.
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
    // The width already includes the gap after the flag, which stays transparent. The height is
    // one line, as the flag stands beside the first line of the detail.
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

LiveView::LiveView(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"liveView"_s);
    m_stack = new QStackedLayout(this);
    // The order of these additions matters: setEvents() picks the pages by index, 0 for the
    // sentence and 1 for the list.
    m_stack->addWidget(sentenceView(u"En attente d’événements…"_s, this));
    m_list = new LiveList(this);
    m_stack->addWidget(m_list);
}

void LiveView::setEvents(const QList<ShieldEvent> &events, qsizetype added)
{
    // The list receives an empty set too, so that it drops its old rows and empty() answers
    // correctly.
    m_list->setEvents(events, added);
    m_stack->setCurrentIndex(events.isEmpty() ? 0 : 1);
}

bool LiveView::empty() const { return m_list->events().isEmpty(); }
