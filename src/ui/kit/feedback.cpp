/*
 * Lays short-lived surfaces over a window and draws the signs of work in progress. An Overlay
 * covers its window, and the derived classes build m_panel in their constructors and give its
 * resting place through panelRect(). open() and close() both run one animation whose value m_t,
 * from 0 to 1, feeds placePanel() and the barrier; when a closing run ends, finished() carries the
 * result out and the overlay deletes itself. Snack bars live as direct children of their host and
 * follow it through an event filter, a new one replacing the old. The progress bar and spinner
 * repaint from looping animations that stop while they are hidden.
 */
#include "ui/kit/feedback.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

#include "ui/kit/paint.h"

namespace Ost {

namespace {

// The surface of dialogs and sheets: card colour, rounded (all corners or the top two only).
class Sheet : public QWidget {
public:
    // With `filled` false the sheet paints nothing and serves just as a container that can be
    // placed and faded.
    Sheet(QWidget *parent, qreal radius, bool topOnly, bool filled = true)
        : QWidget(parent), m_radius(radius), m_topOnly(topOnly), m_filled(filled)
    {
    }
    Sheet(QWidget *parent, const SheetStyle &style, bool topOnly) : Sheet(parent, style.radius, topOnly) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_filled)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const QRectF r = rect();
        if (m_topOnly) {
            // The shape is made m_radius taller than the widget, so its lower curves fall below
            // the bottom edge and the intersection cuts them off. At radius 20 and height 300 the
            // rounded rectangle is 320 tall, its lower corners lie between 300 and 320, and the
            // visible bottom edge is square.
            shape.addRoundedRect(r.adjusted(0, 0, 0, m_radius), m_radius, m_radius);
            shape = shape.intersected([&] {
                QPainterPath clip;
                clip.addRect(r);
                return clip;
            }());
        } else {
            shape.addRoundedRect(r, m_radius, m_radius);
        }
        p.fillPath(shape, color(Role::Card));
        // A hairline keeps the surface apart from a dimmed dark screen.
        QPainterPath edge;
        // Half a pixel inwards puts the centre of the 1-px pen on pixel centres, so the line stays
        // one pixel wide. With m_topOnly the lower edge is pushed past the widget, where the clip
        // removes it, so no line runs along the bottom.
        const QRectF e = r.adjusted(0.5, 0.5, -0.5, m_topOnly ? m_radius : -0.5);
        edge.addRoundedRect(e, m_radius, m_radius);
        p.setClipRect(r);
        p.setPen(QPen(color(Role::Line), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(edge);
    }

private:
    qreal m_radius;
    bool m_topOnly;
    bool m_filled;
};

// Climbs the parent chain from `w` itself, so a widget counts as inside itself; a null `w` gives
// false.
bool isInside(const QWidget *w, const QWidget *ancestor)
{
    for (; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}

// Searches in the order of the child tree, not in a tab order set elsewhere. isVisibleTo(root)
// ignores whether the root itself is on screen, so the search also works on a panel not yet shown.
// Null when nothing accepts focus by Tab.
QWidget *firstFocusable(QWidget *root)
{
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (w->isVisibleTo(root) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            return w;
    }
    return nullptr;
}

}  // namespace

// ---- Overlay

Overlay::Overlay(QWidget *context) : QWidget(context ? context->window() : nullptr), m_window(context ? context->window() : nullptr)
{
    // Mouse events the overlay leaves unhandled stop here instead of travelling on to the window
    // underneath.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    m_panel = nullptr;
    m_animation = new QVariantAnimation(this);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toReal();
        placePanel(m_t);
        update();
    });
    // The animation also finishes after opening, hence the test: just a closing run reports its
    // result. deleteLater() lets the slots of finished() return before the object goes.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        if (!m_closing)
            return;
        Q_EMIT finished(m_result);
        deleteLater();
    });
    if (m_window) {
        setGeometry(m_window->rect());
        m_window->installEventFilter(this);
    }
    // Focus events go to the widget gaining focus, anywhere in the application, so watching the
    // window alone would miss them.
    qApp->installEventFilter(this);
    hide();
}

Overlay::~Overlay()
{
    // Destruction may come after the application object is gone, when qApp is null.
    if (qApp)
        qApp->removeEventFilter(this);
}

void Overlay::setBarrierOpacity(qreal opacity)
{
    m_barrier = opacity;
    update();
}

// Overlays of the window in stacking order, bottom first: raise() moves a widget to the end of its
// parent's children, which is the order findChildren() follows. Closing ones are left out, so the
// one below becomes top-most as soon as a close begins.
QList<Overlay *> Overlay::openIn(const QWidget *window)
{
    QList<Overlay *> out;
    if (!window)
        return out;
    for (Overlay *o : window->findChildren<Overlay *>(Qt::FindDirectChildrenOnly))
        if (o->isVisible() && !o->m_closing)
            out.append(o);
    return out;
}

void Overlay::open()
{
    if (m_window)
        setGeometry(m_window->rect());
    // Must be read before the focus moves into the panel below, or close() would have nothing
    // useful to go back to.
    m_focusBefore = QApplication::focusWidget();
    show();
    raise();
    // Puts the panel in its starting state before the first paint, so it does not flash up at its
    // final place.
    placePanel(0);
    if (m_panel) {
        m_panel->show();
        if (QWidget *first = firstFocusable(m_panel))
            first->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    } else {
        setFocus(Qt::OtherFocusReason);
    }
    animateTo(1);
}

// The first call wins: later ones return early and cannot change the result. Nothing is reported
// yet; finished() follows once the animation has run back to 0.
void Overlay::close(int result)
{
    if (m_closing)
        return;
    // Set before the focus is handed back, because eventFilter() would otherwise see focus leave
    // the overlay and pull it in again.
    m_closing = true;
    m_result = result;
    if (m_focusBefore && m_focusBefore->isVisible())
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    animateTo(0);
}

// Starts from the present m_t, so closing during the opening turns back without a jump.
void Overlay::animateTo(qreal target)
{
    m_animation->stop();
    m_animation->setStartValue(m_t);
    m_animation->setEndValue(target);
    // The time shrinks with the distance left: with m_animationMs at 200, closing from m_t 0.4
    // takes 80 ms. The floor of 1 ms covers a close while m_t is still 0, which has no distance to
    // run but must still reach finished().
    m_animation->setDuration(std::max(1, int(m_animationMs * std::abs(target - m_t))));
    m_animation->start();
}

void Overlay::placePanel(qreal t)
{
    if (!m_panel)
        return;
    m_panel->setGeometry(panelRect());
    if (t >= 1) {
        // Setting null deletes the effect, so a panel at rest is painted directly rather than
        // through an offscreen image. That is why the effect is looked up afresh below and not
        // kept in a member.
        m_panel->setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_panel->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_panel);
        m_panel->setGraphicsEffect(effect);
    }
    effect->setOpacity(t);
}

// Watches the window and the whole application, and passes events on through the base class
// instead of swallowing them.
bool Overlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize) {
        // The new size leads to resizeEvent(), which places the panel again.
        setGeometry(m_window->rect());
    } else if (event->type() == QEvent::FocusIn && !m_closing && isVisible()) {
        // Keep the keyboard inside the top-most open overlay of this window.
        auto *w = qobject_cast<QWidget *>(watched);
        const QList<Overlay *> open = openIn(m_window);
        // Widgets in another top-level window, such as a popup menu, may take the focus. Just the
        // last open overlay acts, so stacked ones do not fight over it.
        if (w && w->window() == m_window && !open.isEmpty() && open.last() == this && !isInside(w, this)) {
            QWidget *target = m_panel ? firstFocusable(m_panel) : nullptr;
            // Moved to the next turn of the event loop, so the focus change under way can finish
            // first. The QPointer covers a target deleted in the meantime; the overlay then takes
            // the focus itself.
            QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(target)] {
                if (target)
                    target->setFocus(Qt::TabFocusReason);
                else
                    setFocus(Qt::OtherFocusReason);
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Overlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The barrier darkens with the animation: opacity 0.6 at m_t 0.5 gives black at 0.3.
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(m_barrier * std::clamp(m_t, 0.0, 1.0))));
}

void Overlay::mousePressEvent(QMouseEvent *event)
{
    // A press that nothing in the panel accepted also climbs up to here, so the position is
    // checked to keep clicks on bare panel surface from closing it. The panel is a direct child,
    // so its geometry is in the overlay's own coordinates.
    if (m_dismissible && (!m_panel || !m_panel->geometry().contains(event->position().toPoint())))
        close(0);
    event->accept();
}

void Overlay::keyPressEvent(QKeyEvent *event)
{
    // Reached when the focused child leaves the key unhandled. Escape gives result 0, like a press
    // on the barrier, but does not consult m_dismissible.
    if (event->key() == Qt::Key_Escape) {
        close(0);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Overlay::resizeEvent(QResizeEvent *)
{
    // Uses the present m_t, so a resize during the animation keeps its progress. No panel exists
    // until a derived constructor has made one.
    if (m_panel)
        placePanel(m_t);
}

// ---- Dialog

Dialog::Dialog(QWidget *context, const QString &title, const QString &message, const SheetStyle &style)
    : Overlay(context), m_style(style), m_maxWidth(style.maxWidth)
{
    setAnimationMs(style.animationMs);
    m_panel = new Sheet(this, style, false);
    auto *col = new QVBoxLayout(m_panel);
    col->setContentsMargins(style.padding);
    col->setSpacing(0);
    m_title = new Text(title, TextRole::HeadlineSmall, m_panel);
    m_title->setVisible(!title.isEmpty());
    col->addWidget(m_title);
    col->addSpacing(style.titleGap);
    m_message = new Text(message, Ost::text(TextRole::BodyMedium).withColor(Role::StrongLine), m_panel);
    m_message->setVisible(!message.isEmpty());
    col->addWidget(m_message);
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, style.bodyTop, 0, 0);
    m_body->setSpacing(style.bodySpacing);
    col->addLayout(m_body);
    col->addSpacing(style.actionsGap);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(style.actionSpacing);
    // The leading stretch takes the spare width and pushes the buttons to the end of the row.
    m_actions->addStretch(1);
    col->addLayout(m_actions);
    m_panel->setAccessibleName(title);
}

void Dialog::setMessage(const QString &message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    // The new text may need another height, so the panel is measured and centred again at the
    // present progress.
    placePanel(progress());
}

// A click closes the dialog with `result`, which then arrives through finished(). Escape and the
// barrier already use 0, so give 0 to the cancelling button. Buttons stand in the order they are
// added.
Button *Dialog::addAction(const QString &label, Button::Kind kind, int result)
{
    auto *b = new Button(label, kind, m_panel);
    connect(b, &QAbstractButton::clicked, this, [this, result] { close(result); });
    m_actions->addWidget(b);
    return b;
}

// The width is the window's less the margin, held between minWidth and m_maxWidth. In a window 400
// wide with margin 40, minWidth 280 and m_maxWidth 560 it is min(560, 360) = 360, so x is 20.
// minWidth has the last word, even in a window narrower than that.
QRect Dialog::panelRect() const
{
    const int margin = m_style.windowMargin;
    const int w = std::max(m_style.minWidth, std::min(m_maxWidth, width() - margin));
    // heightForWidth() gives -1 when the layout's height does not depend on its width; the size
    // hint stands in then.
    const int natural = m_panel->heightForWidth(w);
    const int h = std::min(natural > 0 ? natural : m_panel->sizeHint().height(), height() - margin);
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void Dialog::placePanel(qreal t)
{
    Overlay::placePanel(t);
    // The base has just set the resting geometry, so the offset does not add up over frames. With
    // slide 24, t 0.25 puts the panel 18 px low and t 1 puts it in place.
    m_panel->move(m_panel->x(), m_panel->y() + int(std::round(m_style.slide * (1 - t))));
}

Dialog *confirm(QWidget *context, const QString &title, const QString &message, const QString &confirmLabel,
                std::function<void(bool)> done, const QString &cancelLabel, bool destructive)
{
    auto *d = new Dialog(context, title, message);
    d->addAction(cancelLabel, Button::Kind::Text, 0);
    Button *ok = d->addAction(confirmLabel, Button::Kind::Filled, 1);
    if (destructive)
        ok->setColor(Signal::red);
    // Every result but 1 counts as a refusal, Escape and the barrier included. `done` runs after
    // the closing animation, not at the click.
    QObject::connect(d, &Overlay::finished, d, [done = std::move(done)](int result) {
        if (done)
            done(result == 1);
    });
    d->open();
    return d;
}

// ---- BottomSheet

namespace {
// Keeps its own copy of the style, because Sheet takes just the radius from it.
class HandleSheet : public Sheet {
public:
    HandleSheet(QWidget *parent, const SheetStyle &style) : Sheet(parent, style, true), m_style(style) {}

protected:
    void paintEvent(QPaintEvent *e) override
    {
        Sheet::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(color(Role::Muted), m_style.handleOpacity));
        const QSizeF handle = m_style.handle;
        const qreal radius = handle.height() / 2;
        // Centred across the sheet: at width 400 a handle 32 wide starts at 184. A radius of half
        // its height rounds the ends fully.
        p.drawRoundedRect(QRectF(width() / 2.0 - handle.width() / 2, m_style.handleTop, handle.width(), handle.height()),
                          radius, radius);
    }

private:
    SheetStyle m_style;
};
}  // namespace

BottomSheet::BottomSheet(QWidget *context, const QString &title, const SheetStyle &style)
    : Overlay(context), m_style(style)
{
    setAnimationMs(style.animationMs);
    m_panel = new HandleSheet(this, style);
    auto *col = new QVBoxLayout(m_panel);
    col->setContentsMargins(style.padding);
    col->setSpacing(0);
    if (!title.isEmpty()) {
        col->addWidget(new Text(title, TextRole::TitleLarge, m_panel));
        col->addSpacing(style.titleGap);
        m_panel->setAccessibleName(title);
    }
    m_body = new QVBoxLayout;
    m_body->setSpacing(style.bodySpacing);
    col->addLayout(m_body);
}

QRect BottomSheet::panelRect() const
{
    const int w = std::min(m_style.maxWidth, width());
    const int natural = m_panel->heightForWidth(w);
    // maxHeight is a share of the overlay's height, not pixels: 0.9 of 800 caps the sheet at 720.
    // Content that needs less keeps its natural height.
    const int h = std::min(natural > 0 ? natural : m_panel->sizeHint().height(), int(height() * m_style.maxHeight));
    return {(width() - w) / 2, height() - h, w, h};
}

void BottomSheet::placePanel(qreal t)
{
    const QRect r = panelRect();
    // Does not call the base, so the sheet slides without fading. It starts a full height down,
    // out of sight below the bottom edge; a sheet 300 tall is still 225 px low at t 0.25.
    m_panel->setGeometry(r.translated(0, int(std::round(r.height() * (1 - t)))));
}

// ---- LargeView

LargeView::LargeView(QWidget *context, QWidget *panel) : Overlay(context), m_content(panel)
{
    setBarrierOpacity(0.6);
    setAnimationMs(100);
    // An unfilled sheet, so the given panel keeps its own look while the container around it takes
    // the fade.
    m_panel = new Sheet(this, 0, false, false);
    auto *col = new QVBoxLayout(m_panel);
    col->setContentsMargins(0, 0, 0, 0);
    // Takes the panel away from its former parent. As a child of the view it is destroyed with it,
    // unless it is given another parent before then.
    panel->setParent(m_panel);
    col->addWidget(panel);
}

QRect LargeView::panelRect() const { return rect().adjusted(inset, inset, -inset, -inset); }

LargeView *openLarge(QWidget *context, QWidget *panel)
{
    auto *view = new LargeView(context, panel);
    view->open();
    return view;
}

// ---- SnackBar

namespace {
const char *const snackProperty = "ost-snack-bar";
const char *const insetProperty = "ost-snack-inset";
}

// The inset is kept on the host, not on a bar, so it also holds for bars shown later. Negative
// values become 0.
void setSnackBarInset(QWidget *host, int bottom)
{
    if (!host)
        return;
    host->setProperty(insetProperty, std::max(0, bottom));
    // The posted event reaches the bar through its filter on the host, and place() then reads the
    // new inset.
    if (currentSnackBar(host))
        QCoreApplication::postEvent(host, new QEvent(QEvent::LayoutRequest));
}

// `host` must not be null, as the event filter is installed on it; showSnackBar() checks this
// first. The bar starts fully transparent and appears once m_fade runs.
SnackBar::SnackBar(QWidget *host, const QString &text, const QString &actionLabel, std::function<void()> action,
                   const SnackBarStyle &style)
    : QWidget(host), m_style(style), m_onAction(std::move(action))
{
    setProperty(snackProperty, true);
    setAttribute(Qt::WA_NoMousePropagation);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(style.padding);
    row->setSpacing(style.spacing);
    m_text = new Text(text, style.text, this);
    m_text->setMaxLines(style.maxLines);
    m_text->setAccessibleName(text);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    if (!actionLabel.isEmpty()) {
        auto *b = new Button(actionLabel, Button::Kind::Text, this);
        b->setColor(style.action);
        connect(b, &QAbstractButton::clicked, this, [this] {
            // Works on a copy, so the call does not depend on the bar's member. The bar is already
            // closing when the action runs.
            auto run = m_onAction;
            close();
            if (run)
                run();
        });
        m_action = b;
        row->addWidget(b, 0, Qt::AlignVCenter);
    } else {
        row->addSpacing(style.endSpace);
    }
    setMinimumHeight(style.minHeight);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(160);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0);
    setGraphicsEffect(effect);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (auto *e = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect()))
            e->setOpacity(v.toReal());
    });
    // One handler for both directions: after fading out the bar reports and deletes itself, after
    // fading in it drops the effect and is painted directly.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_closing) {
            Q_EMIT closed();
            deleteLater();
        } else {
            setGraphicsEffect(nullptr);
        }
    });
    host->installEventFilter(this);
}

void SnackBar::close()
{
    if (m_closing)
        return;
    m_closing = true;
    m_fade->stop();
    // The fade-in removed its effect when it finished, so the fade-out needs a new one; an effect
    // still present is replaced and deleted.
    auto *effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    m_fade->start();
}

void SnackBar::place()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    const int maxW = std::min(host->width() - 2 * m_style.sideMargin, m_style.maxWidth);
    const int natural = sizeHint().width();
    // Neither side of the outer max exceeds maxW, so the bar keeps its side margins. On a host
    // 1000 wide with sideMargin 24, maxWidth 600, minWidth 344 and narrowestWidth 200, a natural
    // width of 200 becomes 344; on a host 300 wide, maxW is 252 and so is the bar.
    const int w = std::max(std::min(maxW, std::max(natural, m_style.minWidth)), std::min(maxW, m_style.narrowestWidth));
    const int h = std::max(minimumHeight(), heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height());
    const int inset = host->property(insetProperty).toInt();
    // Measured up from the host's bottom: height 800, inset 56, bar 48 and margin 16 put the top
    // at 680.
    setGeometry((host->width() - w) / 2, host->height() - inset - h - m_style.bottomMargin, w, h);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_style.radius, m_style.radius);
    p.fillPath(shape, m_style.fill.resolve());
}

SnackBar *currentSnackBar(const QWidget *host)
{
    if (!host)
        return nullptr;
    for (SnackBar *s : host->findChildren<SnackBar *>(Qt::FindDirectChildrenOnly))
        if (!s->isClosing())
            return s;
    return nullptr;
}

SnackBar *showSnackBar(QWidget *host, const QString &text, int ms, const QString &actionLabel,
                       std::function<void()> action)
{
    if (!host)
        return nullptr;
    // Newest wins: the one shown goes at once.
    for (SnackBar *old : host->findChildren<SnackBar *>(Qt::FindDirectChildrenOnly)) {
        // Marks the old bar as closing so that its own timer, if it fires before the deletion,
        // finds close() already done. It skips the fade, so closed() is emitted here.
        old->m_closing = true;
        old->hide();
        Q_EMIT old->closed();
        old->deleteLater();
    }
    auto *bar = new SnackBar(host, text, actionLabel, std::move(action), SnackBarStyle::standard());
    bar->place();
    bar->show();
    bar->raise();
    bar->m_fade->start();
    // The bar is the timer's context, so the call is dropped if the bar is destroyed first. The
    // time counts from now and includes the fade-in.
    QTimer::singleShot(std::max(0, ms), bar, &SnackBar::close);
    return bar;
}

// ---- ProgressBar

ProgressBar::ProgressBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(m_style.height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_run = new QVariantAnimation(this);
    m_run->setStartValue(0.0);
    m_run->setEndValue(1.0);
    m_run->setDuration(m_style.runMs);
    m_run->setLoopCount(-1);
    connect(m_run, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// No value means progress of unknown length, shown as a running stretch. A hidden bar does not
// start the animation here; showEvent() does so later. Fractions outside 0 to 1 are clamped, so
// 1.7 fills the bar.
void ProgressBar::setValue(std::optional<qreal> fraction)
{
    m_value = fraction ? std::optional<qreal>(std::clamp(*fraction, 0.0, 1.0)) : std::nullopt;
    if (m_value)
        m_run->stop();
    else if (isVisible())
        m_run->start();
    update();
}

void ProgressBar::setStyle(const ProgressStyle &style)
{
    m_style = style;
    setFixedHeight(style.height);
    m_run->setDuration(style.runMs);
    update();
}

void ProgressBar::showEvent(QShowEvent *)
{
    if (!m_value)
        m_run->start();
}

void ProgressBar::hideEvent(QHideEvent *) { m_run->stop(); }

void ProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const qreal radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(m_style.track.resolve());
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(m_style.fill.resolve());
    if (m_value) {
        p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * *m_value, r.height()), radius, radius);
        return;
    }
    const qreal t = m_run->currentValue().toReal();
    const qreal len = r.width() * m_style.runLength;
    // The stretch enters from beyond the left edge and leaves past the right one, so the restart
    // of the loop is out of sight. At width 200 and runLength 0.4 it is 80 long and x goes from
    // -80 to 200; at t 0.5 x is 60, the exact middle.
    const qreal x = -len + (r.width() + len) * QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(t);
    p.setClipRect(r);
    p.drawRoundedRect(QRectF(x, r.top(), len, r.height()), radius, radius);
}

// ---- Spinner

Spinner::Spinner(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Chargement"));  // what a listener hears while it turns
    m_run = new QVariantAnimation(this);
    m_run->setStartValue(0.0);
    m_run->setEndValue(1.0);
    m_run->setDuration(m_style.spinMs);
    m_run->setLoopCount(-1);
    connect(m_run, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::setColor(Tint color)
{
    m_color = color;
    update();
}

void Spinner::setStyle(const ProgressStyle &style)
{
    m_style = style;
    m_run->setDuration(style.spinMs);
    update();
}

void Spinner::showEvent(QShowEvent *) { m_run->start(); }

void Spinner::hideEvent(QHideEvent *) { m_run->stop(); }

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal t = m_run->currentValue().toReal();
    // The stroke grows with the diameter but not below minStroke: 32 over a divisor of 10 gives
    // 3.2.
    const qreal stroke = std::max(m_style.minStroke, m_diameter / m_style.strokeDivisor);
    // Inset by a whole stroke, since the pen reaches half its width outside the outline and would
    // be cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QPen pen(withAlpha(m_color.resolve(), m_style.trackOpacity), stroke);
    p.setPen(pen);
    p.drawEllipse(r);
    pen.setColor(m_color.resolve());
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The arc grows and shrinks while it turns.
    const qreal sweep = 40 + 220 * (0.5 - 0.5 * std::cos(t * 2 * M_PI));
    // Two whole turns per cycle, so the angle at t 1 matches the one at t 0 and the loop has no
    // jump. The sweep goes from 40 degrees to 260 at t 0.5 and back.
    const qreal start = -t * 720;
    // drawArc() counts in sixteenths of a degree, and negative angles run clockwise. At t 0.25 the
    // start is -180 and the sweep 150, passed as -2880 and -2400.
    p.drawArc(r, int(start * 16), int(-sweep * 16));
}

// ---- Placeholder

Placeholder::Placeholder(QWidget *parent) : QWidget(parent)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    // With the matching stretch at the end this centres vertically whichever of the two pieces is
    // shown.
    col->addStretch(1);
    m_spinner = new Spinner(32, this);
    col->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_text = new Text(QString(), Ost::text(TextRole::BodyMedium).withColor(Role::Muted), this);
    m_text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    col->addWidget(m_text);
    col->addStretch(1);
    showSpinner();
}

Placeholder::Placeholder(const QString &message, QWidget *parent) : Placeholder(parent) { showMessage(message); }

void Placeholder::showSpinner()
{
    m_text->hide();
    m_spinner->show();
}

void Placeholder::showMessage(const QString &message)
{
    // Hiding a visible spinner also stops its animation, through its hideEvent().
    m_spinner->hide();
    m_text->setText(message);
    m_text->show();
}

// isHidden() tells what was asked of the spinner itself, so the answer holds even while the
// placeholder's parent is not on screen; isVisible() would be false then.
bool Placeholder::spinning() const { return !m_spinner->isHidden(); }

// Empty while the spinner shows, even if an earlier message is still held in m_text.
QString Placeholder::message() const { return m_text->isHidden() ? QString() : m_text->text(); }

}  // namespace Ost
