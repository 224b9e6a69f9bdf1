/*
 * Shows an alert as a banner that slides down over the top of a host widget, one at a time. A call
 * with a host takes the next number from a process-wide counter, drops the banners still on that
 * host, builds the widget and arms its closing timer. The timer and the handlers of the widget's
 * two signals start the slide out only while the number they captured is still the newest. The
 * widget takes its position from one animation, run forward to show and back to 0 to hide, and
 * deletes itself when the way out ends.
 */
#include "ui/banner.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include "base/lang.h"
#include "ui/kit/accessible.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/paint.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"

namespace {

// A plain int without a lock: banners are widgets, so they are shown from the GUI thread alone.
int g_counter = 0;

// Includes banners already sliding out or waiting for deletion; current() filters those. Each
// banner is made a direct child of its host, so no deeper search is needed.
QList<InAppBanner *> bannersOf(const QWidget *host)
{
    return host ? host->findChildren<InAppBanner *>(Qt::FindDirectChildrenOnly) : QList<InAppBanner *>{};
}

// Hides the banner the host shows now, with its animation.
void hideShown(QWidget *host)
{
    if (auto *shown = qobject_cast<InAppBanner *>(banner::current(host)))
        shown->hideAnimated();
}

constexpr QRgb kOrange = 0xFFFF5A24;
constexpr QRgb kGrey = 0xFF9E9E9E;
constexpr QRgb kCloudBlue = 0xFF3AA0FF;
constexpr QRgb kShieldRed = 0xFFE5484D;

constexpr int slideMs = 220;
constexpr int shadow = 10;  // soft shade under the banner, inside its own rectangle

}  // namespace

namespace banner {

int counter() { return g_counter; }

QWidget *current(const QWidget *host)
{
    // A banner sliding out is still a child and still on screen, so the property rules it out;
    // where it was never set it reads as false. isHidden() asks about the banner itself, so one
    // shown inside a hidden window still counts.
    for (InAppBanner *b : bannersOf(host))
        if (b->property("hiding").toBool() == false && !b->isHidden())
            return b;
    return nullptr;
}

QColor levelColor(const Alert &alert)
{
    return QColor::fromRgba(alert.level == QLatin1String("observed") ? kGrey : kOrange);
}

QColor sourceColor(const Shield &pairing) { return QColor::fromRgba(pairing.cloud() ? kCloudBlue : kShieldRed); }

}  // namespace banner

void showInAppBanner(QWidget *host, const QString &title, const QString &body, const QColor &dot,
                     const QColor &source, std::function<void()> onTap, std::chrono::milliseconds duration)
{
    if (!host)
        return;
    // From here on the timers and buttons of older banners fail their number check.
    const int n = ++g_counter;
    // The host may be destroyed before the timer fires; the pointer is null then and the handlers
    // leave it alone.
    const QPointer<QWidget> messenger(host);
    {
        // The banner shown goes at once, without animation.
        for (InAppBanner *old : bannersOf(host)) {
            // deleteLater() only acts once control is back in the event loop. Until then the old
            // banner is still found among the host's children, and the mark keeps current() from
            // returning it.
            old->setProperty("hiding", true);
            old->hide();
            old->deleteLater();
        }
        auto *shown = new InAppBanner(host, n, title, body, dot, source, bool(onTap));
        // The number check guards only the hiding; the tap action runs either way. Hiding starts
        // an animation and deletes nothing here, so the banner outlives the signal it is emitting.
        QObject::connect(shown, &InAppBanner::viewRequested, qApp, [n, messenger, onTap] {
            if (n == g_counter && messenger)
                hideShown(messenger);
            if (onTap)
                onTap();
        });
        QObject::connect(shown, &InAppBanner::closeRequested, qApp, [n, messenger] {
            if (n == g_counter && messenger)
                hideShown(messenger);
        });
        shown->show();
    }
    // Not cancelled by a newer banner: the number check makes an old timer harmless. Precise,
    // because a coarse timer of several seconds may fire up to 5 % early.
    QTimer::singleShot(duration, Qt::PreciseTimer, qApp, [n, messenger] {
        // Banner 4 is shown, banner 5 three seconds later: at 8 s the timer of 4 finds the counter
        // at 5 and does nothing, and banner 5 stays until its own timer at 11 s.
        if (n == g_counter && messenger)
            hideShown(messenger);
    });
}

void showInAppBanner(Messenger *messenger, const QString &title, const QString &body, const QColor &dot,
                     const QColor &source, std::function<void()> onTap, std::chrono::milliseconds duration)
{
    // A null messenger becomes a null host, which returns before the counter moves.
    showInAppBanner(messenger ? messenger->host() : nullptr, title, body, dot, source, std::move(onTap), duration);
}

void showInAppBanner(Messenger *messenger, const Shield &pairing, const Alert &alert, std::function<void()> onTap,
                     std::chrono::milliseconds duration)
{
    showInAppBanner(messenger, alert.text.title, alert.text.body, banner::levelColor(alert),
                    banner::sourceColor(pairing), std::move(onTap), duration);
}

InAppBanner::InAppBanner(QWidget *host, int number, const QString &title, const QString &body, const QColor &dot,
                         const QColor &source, bool tappable)
    : QWidget(host), m_number(number), m_tappable(tappable), m_host(host)
{
    using namespace Ost;
    setObjectName(QStringLiteral("in-app-banner-%1").arg(number));
    setAccessibleName(title);
    setAccessibleDescription(body);
    // Mouse events that the banner and its children leave unhandled stop here instead of going up
    // to the host.
    setAttribute(Qt::WA_NoMousePropagation);

    // Both dots sit on the middle of the title's first line.
    const int firstLine = int(Ost::text(TextRole::BodyLarge).lineSpacing());
    // Pushes a dot down with a top margin and leaves the rest of the height to the stretch. With a
    // first line of 24 px, the 10 px dot starts at (24 - 10) / 2 = 7 and the 7 px dot at 17 / 2 =
    // 8.
    auto dotColumn = [](QWidget *parent, QWidget *dotWidget, int top) {
        auto *column = new QWidget(parent);
        auto *v = new QVBoxLayout(column);
        v->setContentsMargins(0, top, 0, 0);
        v->setSpacing(0);
        dotWidget->setParent(column);
        v->addWidget(dotWidget);
        v->addStretch(1);
        return column;
    };

    auto *outer = new QHBoxLayout(this);
    // The bottom margin includes the shade, which paintEvent draws in the last 10 px of the
    // widget.
    outer->setContentsMargins(16, 12, 8, 4 + shadow);
    outer->setSpacing(16);
    auto *lead = new Dot(dot, 10);
    lead->setObjectName(QStringLiteral("banner-dot"));
    outer->addWidget(dotColumn(this, lead, (firstLine - 10) / 2));

    // place() turns this box from a row into a column on a narrow host. It must stay the second
    // item of the outer layout, where place() looks it up by index.
    auto *split = new QBoxLayout(QBoxLayout::LeftToRight);
    split->setSpacing(8);
    outer->addLayout(split, 1);

    m_content = new QWidget(this);
    auto *text = new QHBoxLayout(m_content);
    text->setContentsMargins(0, 0, 0, 8);
    text->setSpacing(7);
    auto *sourceDot = new Dot(source, 7);
    sourceDot->setObjectName(QStringLiteral("banner-source"));
    text->addWidget(dotColumn(m_content, sourceDot, (firstLine - 7) / 2));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto *titleText = new Text(title, Ost::text(TextRole::BodyLarge).withWeight(600), m_content);
    titleText->setObjectName(QStringLiteral("banner-title"));
    titleText->setMaxLines(2);
    lines->addWidget(titleText);
    if (!body.isEmpty()) {
        auto *bodyText = new Text(body, TextRole::BodySmall, m_content);
        bodyText->setObjectName(QStringLiteral("banner-body"));
        bodyText->setMaxLines(3);
        lines->addWidget(bodyText);
    }
    text->addLayout(lines, 1);
    split->addWidget(m_content, 1);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(4);
    actions->addStretch(1);
    if (tappable) {
        auto *view = new Button(langText(QStringLiteral("Voir"), QStringLiteral("View")), Button::Kind::Text, this);
        view->setObjectName(QStringLiteral("banner-view"));
        connect(view, &QAbstractButton::clicked, this, &InAppBanner::viewRequested);
        m_view = view;
        actions->addWidget(view);
    }
    auto *close = new Button(langText(QStringLiteral("Fermer"), QStringLiteral("Close")), Button::Kind::Text, this);
    close->setObjectName(QStringLiteral("banner-close"));
    connect(close, &QAbstractButton::clicked, this, &InAppBanner::closeRequested);
    m_close = close;
    actions->addWidget(close);
    auto *bar = new QWidget(this);
    bar->setLayout(actions);
    bar->setMinimumHeight(52);
    actions->setContentsMargins(0, 0, 0, 0);
    split->addWidget(bar, 0, Qt::AlignVCenter);
    // Measured once the buttons are in and the margins are zeroed, since both count in the hint.
    // place() reads it back to choose the direction.
    split->setProperty("actionsWidth", bar->sizeHint().width());

    if (tappable) {
        m_content->setCursor(Qt::PointingHandCursor);
        // The keyboard and assistive technology reach what the click reaches.
        m_content->setFocusPolicy(Qt::TabFocus);
        Ost::markPressable(m_content);
        // The content is a plain QWidget, so its key presses and focus changes are handled in
        // eventFilter().
        m_content->installEventFilter(this);
    }

    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(slideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this] { place(); });
    // The slide in ends with the same signal, so m_hiding decides whether the banner goes.
    // Stopping the animation early does not emit it.
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        if (m_hiding)
            deleteLater();
    });
    // The banner is in no layout of the host, so it has to follow the host's width itself.
    host->installEventFilter(this);
    m_slide->setStartValue(0.0);
    m_slide->setEndValue(1.0);
    // Puts the banner just above the host's top edge before the first animation step; m_slide must
    // exist by now, because place() reads it.
    place();
    raise();
    m_slide->start();
}

bool InAppBanner::isCurrent() const { return m_number == banner::counter(); }

void InAppBanner::hideAnimated()
{
    if (m_hiding)
        return;
    m_hiding = true;
    // Mirrors m_hiding for banner::current(), which stops returning this banner at once, while it
    // is still sliding.
    setProperty("hiding", true);
    m_slide->stop();
    // Leaves from where the banner stands: closed at 0.6 of its way in, it goes from 0.6 back to 0
    // without jumping to its full height first.
    m_slide->setStartValue(m_slide->currentValue().isValid() ? m_slide->currentValue().toReal() : 1.0);
    m_slide->setEndValue(0.0);
    m_slide->setDuration(slideMs);
    m_slide->start();
}

void InAppBanner::place()
{
    if (!m_host)
        return;
    const int w = m_host->width();
    // Actions share the content's row when the content keeps at least 260 px; else they go below.
    auto *outer = static_cast<QBoxLayout *>(layout());
    auto *split = static_cast<QBoxLayout *>(outer->itemAt(1)->layout());
    const int actionsWidth = split->property("actionsWidth").toInt();
    // Margins, leading dot and spacings take 16 + 10 + 16 + 8 + 8 = 58 px. With actions 140 px
    // wide, they stay beside the text from a host width of 260 + 58 + 140 = 458 px.
    const QBoxLayout::Direction dir = (w - 16 - 10 - 16 - 8 - actionsWidth - 8 >= 260) ? QBoxLayout::LeftToRight
                                                                                      : QBoxLayout::TopToBottom;
    // place() runs on each animation step, so the layout is touched only when the direction
    // changes. This has to come before the height is measured, which depends on it.
    if (split->direction() != dir)
        split->setDirection(dir);
    const int h = std::max(outer->totalHeightForWidth(w), outer->totalMinimumSize().height());
    const qreal t = m_slide->currentValue().isValid() ? m_slide->currentValue().toReal() : 0.0;
    // With h = 100, t = 0.25 gives a top of -75, so the lowest quarter shows; t = 1 gives 0.
    setGeometry(0, int(-h + h * t), w, h);
}

bool InAppBanner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize)
        place();
    if (watched == m_content) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();  // the focus ring
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (Ost::isActivationKey(key) || key->key() == Qt::Key_Space) {
                // A held key asks once; its repeats are still swallowed, so they do not travel on
                // to the host.
                if (!key->isAutoRepeat())
                    Q_EMIT viewRequested();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void InAppBanner::mouseReleaseEvent(QMouseEvent *event)
{
    // The content is a direct child, so its geometry and the event position share the banner's
    // coordinates. A release on the margins or the leading dot does nothing.
    if (m_tappable && m_content->geometry().contains(event->position().toPoint()))
        Q_EMIT viewRequested();
    event->accept();
}

void InAppBanner::paintEvent(QPaintEvent *)
{
    using namespace Ost;
    QPainter p(this);
    // The card ends 10 px above the widget's bottom, and the fading shade fills the rest.
    const int h = height() - shadow;
    p.fillRect(QRect(0, 0, width(), h), color(Role::Card));
    p.fillRect(QRect(0, h - 1, width(), 1), color(Role::Line));
    QLinearGradient shade(0, h, 0, height());
    shade.setColorAt(0, QColor(0, 0, 0, theme().brightness == Brightness::Dark ? 90 : 28));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(QRect(0, h, width(), shadow), shade);
    if (m_tappable && m_content->hasFocus()) {
        QPainterPath ring;
        // Drawn by the banner because the ring reaches outside the content, where the content
        // could not paint. The bottom needs no extra room, as the content's layout already keeps 8
        // px there.
        ring.addRoundedRect(QRectF(m_content->geometry()).adjusted(-6, -4, 6, 0), 10, 10);
        Ost::paintFocusRing(p, ring);
    }
}
