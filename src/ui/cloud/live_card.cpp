#include "ui/cloud/live_card.h"

#include <QBoxLayout>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "base/countries.h"
#include "base/lang.h"
#include "cloud/cloud_wording.h"
#include "ui/kit/accessible.h"
#include "ui/kit/bars.h"
#include "ui/kit/buttons.h"
#include "ui/kit/layout.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

// The choice rests on exact strings; an empty or unlisted outcome falls through to the neutral
// colour.
QColor outcomeColor(const QString &outcome)
{
    if (outcome == u"blocked"_s || outcome == u"stopped"_s)
        return QColor::fromRgba(Signal::red);
    if (outcome == u"slowed"_s)
        return QColor::fromRgba(Signal::amber);
    return QColor::fromRgba(Signal::neutral);
}

}  // namespace

// ---- The frame clock

namespace {

struct Frames {
    QTimer timer;
    int listeners = 0;
    Frames()
    {
        // A coarse timer may drift by some percent of its interval; the precise type keeps the
        // ticks close to the frame length that `boardChanged` measures against.
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(liveframes::interval);
    }
};

Frames &frames()
{
    static Frames *f = new Frames;  // lives with the process, as the event loop does
    return *f;
}

}  // namespace

// `listeners` counts the steps still running, and only the moves from 0 to 1 and from 1 to 0 touch
// the timer. The step first runs on the next tick, never inside this call, so a caller may finish
// setting its own state after it.
void liveframes::follow(QObject *owner, std::function<bool()> step)
{
    Frames &f = frames();
    auto done = std::make_shared<bool>(false);
    // The connection does not exist yet when `finish` is built, so both share a holder that is
    // filled in just below.
    auto conn = std::make_shared<QMetaObject::Connection>();
    // Can run twice for one step: once when the step returns false, and again when the owner is
    // destroyed, since that second connection stays in place. The flag makes the second run do
    // nothing; without it the count would drop twice and the timer would stop under other views
    // that still move.
    const auto finish = [conn, done] {
        if (*done)
            return;
        *done = true;
        QObject::disconnect(*conn);
        if (--frames().listeners == 0)
            frames().timer.stop();
    };
    *conn = QObject::connect(&f.timer, &QTimer::timeout, owner, [step = std::move(step), finish] {
        if (!step())
            finish();
    });
    // The timer is the context here, not the owner: the owner is already being torn down when this
    // signal comes, while the timer lives on. Without this connection an owner deleted in
    // mid-animation would stay in the count and the timer would tick forever.
    QObject::connect(owner, &QObject::destroyed, &f.timer, [finish] { finish(); });
    if (++f.listeners == 1)
        f.timer.start();
}

// Counts running steps, not owners: an owner that follows twice counts twice.
int liveframes::listeners() { return frames().listeners; }

// ---- LiveDot

LiveDot::LiveDot(bool active, int diameter, QWidget *parent)
    : QWidget(parent), m_active(active), m_diameter(diameter)
{
    // Clicks pass through to whatever the dot lies on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (m_active)
        run();
}

void LiveDot::run()
{
    m_clock.start();
    // Each run carries its own number. If the dot is stopped and started again within one tick,
    // the older step is still connected and `m_active` is true again; only the differing number
    // makes it end, so two steps never drive one dot for longer than that.
    const int run = ++m_run;
    liveframes::follow(this, [this, run] {
        if (run != m_run || !m_active)
            return false;
        // Out in 900 ms, back in 900 ms.
        const qreal t = qreal(m_clock.elapsed() % 1800) / 900.0;
        // A triangle wave from 0 to 1 and back: 450 ms gives t = 0.5 and the value 0.5; 1350 ms
        // gives t = 1.5 and again 0.5, now on the way in.
        m_value = t <= 1 ? t : 2 - t;
        update();
        return true;
    });
}

void LiveDot::setActive(bool active)
{
    if (active == m_active)
        return;
    // Set before `run`, whose step ends itself as soon as it sees an inactive dot.
    m_active = active;
    if (active) {
        m_value = 0;
        run();
    } else {
        // Retires the current step, which then leaves the frame clock on its next tick.
        ++m_run;
        m_value = 1;
    }
    update();
}

// Room for the halo, twice the dot.
QSize LiveDot::sizeHint() const { return {m_diameter * 2, m_diameter * 2}; }

void LiveDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor c = QColor::fromRgba(m_active ? Signal::green : Signal::neutral);
    const QPointF centre = QRectF(rect()).center();
    if (m_active) {
        QColor halo = c;
        // The halo fades as it grows: opacity 0.35 at value 0, none at value 1.
        halo.setAlphaF(float((1 - m_value) * 0.35));
        // From the dot's own radius to twice that: a diameter of 9 gives radii from 4.5 to 9,
        // which just fills the 18-pixel square of `sizeHint`.
        const qreal r = m_diameter * (1 + m_value) / 2;
        p.setBrush(halo);
        p.drawEllipse(centre, r, r);
    }
    p.setBrush(c);
    p.drawEllipse(centre, m_diameter / 2.0, m_diameter / 2.0);
}

// ---- LiveRate

LiveRate::LiveRate(double rate, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // This dot is never switched off, so a LiveRate keeps the frame clock ticking for as long as
    // it exists.
    row->addWidget(new LiveDot(true, 7, this), 0, Qt::AlignVCenter);
    m_text = new Text(QString(), label(), this);
    m_text->setMaxLines(1);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    setRate(rate);
}

void LiveRate::setRate(double rate)
{
    m_text->setText(langText(rateFmt(rate) + u" req/s en direct"_s, rateFmt(rate) + u" req/s live"_s).toUpper());
}

// ---- LiveRowTile

namespace {

// Shows or hides only on a change: rows are set again at every refresh.
void showIf(QWidget *w, bool shown)
{
    if (w->isHidden() == shown)
        w->setVisible(shown);
}

// A flag, drawn once per country and size and then copied: colour emoji are bitmaps that the
// font engine decodes again each time a line holding one is measured or painted.
class FlagView : public QWidget {
public:
    explicit FlagView(QWidget *parent) : QWidget(parent)
    {
        // The flag lies inside a pressable tile; clicks on it must reach the tile.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setCountry(const QString &code)
    {
        if (code == m_code)
            return;
        m_code = code;
        // A code seen before costs only a cache lookup. An empty code gives a null picture, which
        // shrinks the view to 0 x 0 and leaves nothing to paint.
        m_picture = code.isEmpty() ? QPixmap() : picture(code, devicePixelRatioF());
        setFixedSize(m_picture.isNull() ? QSize(0, 0) : (m_picture.deviceIndependentSize().toSize()));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_picture.isNull())
            return;
        QPainter p(this);
        p.drawPixmap(0, 0, m_picture);
    }

private:
    // The scale is part of the cache key, because a picture made for one screen density would look
    // blurred or oversharp on another.
    static QPixmap picture(const QString &code, qreal dpr)
    {
        static QHash<QString, QPixmap> cache;
        const QString key = code + u'@' + QString::number(dpr);
        if (auto it = cache.constFind(key); it != cache.constEnd())
            return *it;
        const TextStyle style = text(TextRole::BodySmall);
        const QString glyph = flag(code);
        const QSizeF size(std::ceil(TextLayout::naturalWidth(glyph, style)), std::ceil(style.lineSpacing()));
        // The pixmap is sized in device pixels: a glyph of 18 x 16 at scale 2 needs 36 x 32.
        // Setting the ratio next lets the painter below work in logical units, and gives
        // `setCountry` the logical size back.
        QPixmap pm((size * dpr).toSize());
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is copied into the cache and
            // returned.
            QPainter p(&pm);
            TextLayout::paint(p, glyph, style, QRectF(QPointF(0, 0), size), 1);
        }
        if (cache.size() > 300)  // a few hundred regions at most; never grows past that
            cache.clear();
        cache.insert(key, pm);
        return pm;
    }

    QString m_code;
    QPixmap m_picture;
};

}  // namespace

LiveRowTile::LiveRowTile(const LiveRow &row, bool showHost, QWidget *parent)
    : QWidget(parent), m_row(row)
{
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(8, 8, 8, 8);
    line->setSpacing(10);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_first = new Text(QString(), text(TextRole::BodyMedium).withWeight(600), this);
    m_first->setMaxLines(1);
    m_time = new Text(QString(), text(TextRole::BodySmall).withColor(Role::Muted), this);
    m_time->setMaxLines(1);
    // The fixed policy goes with the width `setRow` computes from the text, so that the flag
    // follows right after the time.
    m_time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_flag = new FlagView(this);
    m_second = new Text(QString(), text(TextRole::BodySmall).withColor(Role::Muted), this);
    m_second->setMaxLines(1);
    // The text's own width is ignored: this label takes what is left of the line, and a long host
    // name cannot widen the tile.
    m_second->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_path = new Text(QString(), mono(11.5, 400, Tint(Role::Muted)), this);
    m_path->setMaxLines(1);
    // One line each, so the tile's height does not wait for a width.
    for (Text *t : {m_first, m_time, m_second, m_path})
        t->setMinimumHeight(int(std::ceil(t->style().lineSpacing())));
    texts->addWidget(m_first);
    auto *second = new QHBoxLayout;
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(0);
    second->addWidget(m_time);
    second->addWidget(m_flag, 0, Qt::AlignVCenter);
    second->addWidget(m_second, 1);
    texts->addLayout(second);
    texts->addWidget(m_path);
    line->addLayout(texts, 1);
    m_badge = new Pill(QString(), Tint(Signal::neutral), this);
    line->addWidget(m_badge, 0, Qt::AlignVCenter);
    // Before anything asks for the accessible interface; a tile's app never changes, since
    // tiles are matched to rows by it.
    if (!row.app().isEmpty())
        markPressable(this);
    // Comes after every child is made, since `setRow` writes to all of them.
    setRow(row, showHost);

    glow();
}

// The arrival glow fades out over 1600 ms, easing out, on the frames of the live views.
void LiveRowTile::glow()
{
    // Full glow is 0 and 1 means faded out; painting stops at 1.
    m_glow = 0;
    m_shown.start();
    update();
    // A tile reused in mid-fade already has a step running. Resetting the value and the stopwatch
    // above is enough to restart the fade, and a second step would only repaint twice.
    if (m_glowing)
        return;
    m_glowing = true;
    // Every other frame: eight steps are enough for a fade, and each step repaints the row's
    // text, which is most of what a fast stream costs.
    auto odd = std::make_shared<bool>(false);
    liveframes::follow(this, [this, odd] {
        static const QEasingCurve curve(QEasingCurve::OutCubic);
        *odd = !*odd;
        const qreal t = qreal(m_shown.elapsed()) / 1600.0;
        // Skips the first, third and later odd ticks, but not once the time is up, so the last
        // step is not put off by a tick. With 100-ms ticks that leaves a repaint every 200 ms.
        if (*odd && t < 1)
            return true;
        // Easing out drops most of the glow early: at 800 ms t is 0.5, the curve gives 0.875 and
        // the paint opacity is 0.18 x 0.125, about 0.02. Capping t at 1 makes the curve end on
        // exactly 1, which ends the step.
        m_glow = curve.valueForProgress(std::min(1.0, t));
        update();
        m_glowing = m_glow < 1;
        return m_glowing;
    });
}

void LiveRowTile::reuse(const LiveRow &row, bool showHost)
{
    setRow(row, showHost);
    glow();
}

void LiveRowTile::setRow(const LiveRow &row, bool showHost)
{
    m_row = row;
    const auto &attack = m_row.attack();
    if (attack) {
        m_first->setText(attack->label(isEn()));
        m_first->setColor(Role::Ink);
    } else {
        m_first->setText(langText(u"+"_s + fmt(m_row.count()) + u" autres tentatives"_s,
                                  u"+"_s + fmt(m_row.count()) + u" more attempts"_s));
        m_first->setColor(Tint(Signal::amber));
    }
    const QString time = clock(m_row.at());
    const QString country = attack ? attack->country() : QString();
    QStringList rest;
    if (!country.isEmpty())
        rest << (isEn() ? country : countryName(country));
    if (attack && !attack->ip().isEmpty())
        rest << attack->ip();
    if (showHost && !m_row.host().isEmpty())
        rest << m_row.host();
    // The flag is a picture between the time and the country name.
    showIf(m_flag, !country.isEmpty());
    static_cast<FlagView *>(m_flag)->setCountry(country);
    QString head = time;
    QString tail = rest.join(u" · "_s);
    if (!country.isEmpty()) {
        head += u" · "_s;
        tail = u' ' + tail;
    } else if (!tail.isEmpty()) {
        tail = u" · "_s + tail;
    }
    m_time->setText(head);
    m_time->setFixedWidth(int(std::ceil(TextLayout::naturalWidth(head, m_time->style()))) + 1);
    m_second->setText(tail);
    m_secondLine = country.isEmpty() ? head + tail : head + flag(country) + tail;
    const QString path = attack ? attack->path() : QString();
    m_path->setText(path);
    showIf(m_path, !path.isEmpty());
    const QString outcome = m_row.outcome();
    showIf(m_badge, !outcome.isEmpty());
    if (!outcome.isEmpty()) {
        m_badge->setText(liveOutcome(outcome));
        m_badge->setColor(outcomeColor(outcome));
    }
    const bool pressable = clickable();
    setFocusPolicy(pressable ? Qt::StrongFocus : Qt::NoFocus);
    const Qt::CursorShape shape = pressable ? Qt::PointingHandCursor : Qt::ArrowCursor;
    if (!testAttribute(Qt::WA_SetCursor) || cursor().shape() != shape)
        setCursor(shape);
    QStringList said;
    for (const QString &part : {firstLine(), secondLine(), pathLine(), outcome.isEmpty() ? QString() : liveOutcome(outcome)}) {
        // What a line says: anything but line breaks.
        if (std::any_of(part.cbegin(), part.cend(), [](QChar c) { return c != u'\n'; }))
            said << part;
    }
    const QString name = said.join(u", "_s);
    if (name != accessibleName())
        setAccessibleName(name);
}

QString LiveRowTile::firstLine() const { return m_first->text(); }
QString LiveRowTile::secondLine() const { return m_secondLine; }
QString LiveRowTile::pathLine() const { return m_path->text(); }

namespace {

// The card a row sits on, when the row lies on its plain fill.
Card *plainCardUnder(const QWidget *w)
{
    for (QWidget *up = w->parentWidget(); up; up = up->parentWidget()) {
        if (auto *card = qobject_cast<Card *>(up))
            return card->plainAt(QRect(w->mapTo(card, QPoint(0, 0)), w->size())) ? card : nullptr;
    }
    return nullptr;
}

}  // namespace

// On its card's plain fill, the row paints that fill itself and says it is opaque: the card, the
// screen and the window under it are then not painted again at each frame of its glow.
void LiveRowTile::findCard()
{
    m_card = plainCardUnder(this);
    setAttribute(Qt::WA_OpaquePaintEvent, m_card != nullptr);
}

void LiveRowTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    findCard();
}

void LiveRowTile::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    findCard();
}

void LiveRowTile::paintEvent(QPaintEvent *event)
{
    if (m_card && !m_card->isAncestorOf(this))
        findCard();
    if (m_glow >= 1 && !m_card)
        return;
    QPainter p(this);
    QColor under;
    if (m_card) {
        // The same colour the card fills with, so the pixels are the card's.
        under = m_card->style().fill.resolve();
        for (const QRect &r : event->region())
            p.fillRect(r, under);
    }
    if (m_glow >= 1)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = QColor::fromRgba(Signal::orange);
    const double opacity = 0.18 * (1 - m_glow);
    c.setAlphaF(float(opacity));
    // Mixed here over the card, as an opaque colour: the same pixels within a level, and the
    // raster engine fills it on the spot instead of handing a translucent fill of this size to
    // its worker threads, which cost more than the row's text at each frame.
    if (under.isValid())
        c = QColor::fromRgbF(float(under.redF() * (1 - opacity) + c.redF() * opacity),
                             float(under.greenF() * (1 - opacity) + c.greenF() * opacity),
                             float(under.blueF() * (1 - opacity) + c.blueF() * opacity));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

void LiveRowTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // dragging off the tile before letting go cancels the opening.
    if (event->button() == Qt::LeftButton && clickable() && rect().contains(event->position().toPoint()))
        Q_EMIT openRequested(m_row);
    QWidget::mouseReleaseEvent(event);
}

void LiveRowTile::keyPressEvent(QKeyEvent *event)
{
    if (clickable() && (isActivationKey(event) || event->key() == Qt::Key_Space)) {
        Q_EMIT openRequested(m_row);
        // Returning here keeps the key from the base class, which would pass it on to the parent
        // widget.
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- LiveCard

LiveCard::LiveCard(const LiveBoard &board, OpenRow onOpen, QWidget *parent)
    : QWidget(parent), m_board(board), m_onOpen(std::move(onOpen))
{
    // `refresh` writes to the widgets without null checks, so they must be built first. The card
    // keeps a reference to the board, which has to outlive it.
    build();
    refresh();
}

void LiveCard::build()
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addWidget(new Eyebrow(langText(u"En direct"_s, u"Live"_s), nullptr, this));

    auto *left = new Card(nullptr);
    auto *stateRow = new QHBoxLayout;
    stateRow->setSpacing(6);
    // Starts inactive to agree with the initial state, "off".
    m_dot = new LiveDot(false, 9, left);
    stateRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_stateText = new Text(QString(), text(TextRole::BodyMedium), left);
    m_stateText->setMaxLines(2);
    stateRow->addWidget(m_stateText, 1, Qt::AlignVCenter);
    left->body()->addLayout(stateRow);
    left->body()->addSpacing(12);

    auto *figures = new QHBoxLayout;
    figures->setSpacing(12);
    // `refresh` fills the figures by position, so this order must stay in step with the indices 0,
    // 1 and 2 there.
    const struct {
        QString label;
        Tint color;
    } defs[] = {
        {langText(u"Requêtes / s"_s, u"Requests / s"_s), Role::Ink},
        {langText(u"Bloquées / s"_s, u"Blocked / s"_s), Tint(Signal::orange)},
        {langText(u"Tentatives · 60 s"_s, u"Attempts · 60 s"_s), Role::Ink},
    };
    for (const auto &d : defs) {
        auto *f = new Figure(d.label, u"–"_s, d.color, left);
        m_figures << f;
        figures->addWidget(f, 1);
    }
    left->body()->addLayout(figures);
    left->body()->addSpacing(12);
    m_requestBars = new Bars(LiveBoard::series({}), Tint(Role::Muted).withOpacity(0.6), 40,
                             langText(u"Requêtes par seconde, 60 s"_s, u"Requests per second, 60 s"_s), left);
    left->body()->addWidget(m_requestBars);
    left->body()->addSpacing(4);
    m_blockedBars = new Bars(LiveBoard::series({}), Tint(Signal::orange), 18,
                             langText(u"Bloquées par seconde, 60 s"_s, u"Blocked per second, 60 s"_s), left);
    left->body()->addWidget(m_blockedBars);
    auto *scale = new QHBoxLayout;
    scale->addWidget(new Text(u"\u221260 s"_s, label(std::nullopt, 10), left));
    scale->addStretch(1);
    scale->addWidget(new Text(langText(u"maintenant"_s, u"now"_s), label(std::nullopt, 10), left));
    left->body()->addLayout(scale);
    left->body()->addStretch(1);

    auto *right = new Panel(langText(u"Attaques en direct"_s, u"Live attacks"_s));
    m_empty = new Text(langText(u"Aucune attaque pour l’instant. Elles s’affichent ici dès qu’elles arrivent."_s,
                                u"No attacks right now. They show up here as they happen."_s),
                       text(TextRole::BodyMedium).withColor(Role::Muted), right);
    right->addWidget(m_empty);
    // The rows have a host widget of their own: tiles and dividers are created under it, and
    // `refresh` hides them all at once by hiding it.
    auto *rowsHost = new QWidget(right);
    m_rowsBox = new QVBoxLayout(rowsHost);
    m_rowsBox->setContentsMargins(0, 0, 0, 0);
    m_rowsBox->setSpacing(0);
    right->addWidget(rowsHost);
    m_toggle = new Button(QString(), Button::Kind::Text, right);
    m_toggle->setStyle(ButtonStyle::text());
    connect(m_toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    right->addWidget(m_toggle, 0);
    right->body()->addStretch(1);

    auto *pair = new Pair(left, right, 0, this);
    m_pair = pair;
    col->addWidget(pair);
}

void LiveCard::setState(const QString &state)
{
    if (state == m_state)
        return;
    // Stored before the refresh, which reads it to choose the dot, the text and whether rates
    // show.
    m_state = state;
    refresh();
}

void LiveCard::setShowHost(bool show)
{
    if (show == m_showHost)
        return;
    m_showHost = show;
    refresh();
}

void LiveCard::boardChanged()
{
    // A burst of changes costs one refresh: the first call starts a step, the others find the flag
    // set and return.
    if (m_dirty)
        return;
    m_dirty = true;
    // On a frame, and never sooner than a frame after the last refresh, so that any second
    // holds ten refreshes at most even when the clock's ticks bunch up.
    liveframes::follow(this, [this] {
        // A direct refresh, from `setState` for one, clears the flag in the meantime; the step
        // then has nothing left to do and ends.
        if (!m_dirty)
            return false;
        // If a direct refresh took place 40 ms before this tick, the step waits for the next one,
        // some 140 ms after that refresh.
        if (m_lastRefresh.isValid() && m_lastRefresh.elapsed() < liveframes::interval.count())
            return true;
        refresh();
        return false;
    });
}

void LiveCard::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    refresh();
}

QStringList LiveCard::figureValues() const
{
    QStringList out;
    for (const Figure *f : m_figures)
        out << f->valueText()->text();
    return out;
}

void LiveCard::refresh()
{
    m_dirty = false;
    m_lastRefresh.start();
    ++m_refreshes;
    const bool open = m_state == u"open"_s;
    m_dot->setActive(open);
    m_stateText->setText(liveStateText(m_state));
    m_figures[0]->setValue(open ? rateFmt(m_board.rate()) : u"–"_s);
    m_figures[1]->setValue(open ? rateFmt(m_board.blockedRate()) : u"–"_s);
    const qint64 attempts = m_board.attempts60();
    m_figures[2]->setValue(fmt(attempts));
    m_figures[2]->valueText()->setColor(attempts >= 1 ? Tint(Signal::amber) : Tint(Role::Ink));
    m_requestBars->setValues(LiveBoard::series(m_board.requestSeries()));
    m_blockedBars->setValues(LiveBoard::series(m_board.blockedSeries()));

    const auto &rows = m_board.rows();
    const qsizetype shown = m_expanded ? qsizetype(rows.size()) : std::min<qsizetype>(collapsedRows, rows.size());
    // Tiles follow their rows: a row already shown keeps its tile (and its glow) when newer
    // rows arrive above it. Tiles of rows gone show the new rows: making widgets is the costly
    // part under a fast stream.
    // A row is known by the board's serial, not by what it says: two attacks alike in the same
    // second are two rows, each with its own glow.
    QHash<quint64, LiveRowTile *> old;
    for (LiveRowTile *t : std::as_const(m_tiles))
        old.insert(t->row().serial(), t);
    QList<LiveRowTile *> tiles(shown, nullptr);
    for (qsizetype i = 0; i < shown; ++i) {
        if (LiveRowTile *kept = old.take(rows[size_t(i)].serial())) {
            tiles[i] = kept;
            tiles[i]->setRow(rows[size_t(i)], m_showHost);
        }
    }
    QList<LiveRowTile *> spare;
    // In the order they were shown, so the reuse below does not depend on the hash.
    for (LiveRowTile *t : std::as_const(m_tiles))
        if (old.contains(t->row().serial()))
            spare << t;
    for (qsizetype i = 0; i < shown; ++i) {
        if (tiles[i])
            continue;
        const LiveRow &row = rows[size_t(i)];
        // Pressable tiles stay pressable: assistive technology was told once.
        auto same = std::find_if(spare.begin(), spare.end(),
                                 [&](LiveRowTile *t) { return t->clickable() == !row.app().isEmpty(); });
        if (same != spare.end()) {
            tiles[i] = *same;
            spare.erase(same);
            tiles[i]->reuse(row, m_showHost);
            continue;
        }
        auto *tile = new LiveRowTile(row, m_showHost, m_rowsBox->parentWidget());
        connect(tile, &LiveRowTile::openRequested, this, [this](const LiveRow &r) {
            if (m_onOpen && !r.app().isEmpty())
                m_onOpen(r);
        });
        tiles[i] = tile;
    }
    for (LiveRowTile *t : std::as_const(spare))
        delete t;
    const bool sameOrder = tiles == m_tiles;
    if (!sameOrder) {
        while (m_rowsBox->count() > 0)
            delete m_rowsBox->takeAt(0);
        while (m_dividers.size() < std::max<qsizetype>(0, tiles.size() - 1))
            m_dividers << new Divider(Qt::Horizontal, m_rowsBox->parentWidget());
        while (m_dividers.size() > std::max<qsizetype>(0, tiles.size() - 1))
            delete m_dividers.takeLast();
        for (qsizetype i = 0; i < tiles.size(); ++i) {
            if (i > 0)
                m_rowsBox->addWidget(m_dividers[i - 1]);
            m_rowsBox->addWidget(tiles[i]);
            tiles[i]->show();
        }
    }
    m_tiles = tiles;
    m_empty->setVisible(rows.empty());
    m_rowsBox->parentWidget()->setVisible(!rows.empty());
    const bool many = rows.size() > size_t(collapsedRows);
    m_toggle->setVisible(many);
    if (many)
        m_toggle->setText(m_expanded ? langText(u"Réduire"_s, u"Show less"_s)
                                     : langText(u"Tout voir ("_s + fmt(qint64(rows.size())) + u')',
                                                u"Show all ("_s + fmt(qint64(rows.size())) + u')'));
    // The pair lays its panes out by hand: tell it when their heights changed, and only then,
    // since that lays out the whole screen around the card again.
    if (m_pair->heightForWidth(m_pair->width()) != m_pair->height())
        m_pair->updateGeometry();
    Q_EMIT refreshed();
}
