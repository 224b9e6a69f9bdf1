/*
 * Builds the text inputs, the refreshable scroll area and the popup menu out of Qt widgets, and
 * paints their surfaces by hand from style structs. In both text fields the outer widget draws the
 * box with paintFieldBox() and lays a transparent editor over it, so an event filter on the editor
 * has to trigger the repaint when the focus changes. The scroll area leads wheel pulls and keys
 * into refresh(), which hands its handler a callback that ends the refresh. The menu is filled
 * with addItem() before popup() measures and places it, and it deletes itself once closed.
 */
#include "ui/kit/fields.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

#include "ui/kit/buttons.h"
#include "ui/kit/feedback.h"
#include "ui/kit/paint.h"

namespace Ost {

namespace {

// Text inputs draw no background of their own: the field's box shows through.
void makeTransparent(QWidget *w)
{
    // Base is the palette role Qt's editors fill their background with. Only that role changes, so
    // the text and selection colours stay as they were.
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    w->setPalette(pal);
    w->setAutoFillBackground(false);
}

}  // namespace

// The pen is centred on the path, so the path moves in by half the pen's width to keep the whole
// stroke inside `box`: a width of 1.5 gives an inset of 0.75, and the stroke covers 0 to 1.5. The
// antialiasing hint and the pen stay set on the painter after the call.
void paintFieldBox(QPainter &p, const FieldStyle &st, const QRectF &box, bool focused)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const qreal width = focused ? st.focusWidth : st.borderWidth;
    const qreal inset = width / 2;
    shape.addRoundedRect(box.adjusted(inset, inset, -inset, -inset), st.radius, st.radius);
    p.fillPath(shape, color(Role::Card));
    p.setPen(QPen(focused ? color(Role::Ink) : color(Role::Line), width));
    p.drawPath(shape);
}

// ---- TextField

TextField::TextField(const QString &label, QWidget *parent) : QWidget(parent)
{
    // Member initialisers have run by now, so m_style holds its default and the layouts can take
    // their sizes from it. setStyle() has to repeat whatever is copied out of the style here.
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(m_style.errorGap);
    m_box = new QWidget(this);
    auto *inner = new QVBoxLayout(m_box);
    inner->setContentsMargins(m_style.padding);
    inner->setSpacing(m_style.labelGap);
    m_label = new Text(label, m_style.label, m_box);
    m_label->setMaxLines(1);
    // A hidden widget takes no room in a box layout, so a field without a label loses the line and
    // the gap below it.
    m_label->setVisible(!label.isEmpty());
    m_edit = new QLineEdit(m_box);
    m_edit->setFrame(false);
    m_edit->setFont(m_style.text.font());
    m_edit->setAccessibleName(label);
    m_edit->setMinimumHeight(m_style.editMinHeight);
    m_edit->setTextMargins(0, 0, 0, 0);
    makeTransparent(m_edit);
    inner->addWidget(m_label);
    inner->addWidget(m_edit);
    col->addWidget(m_box);
    m_error = new Text(QString(), m_style.error, this);
    m_error->setContentsMargins(m_style.padding.left(), 0, m_style.padding.right(), 0);
    m_error->hide();
    col->addWidget(m_error);
    // The editor is watched for focus changes, the box for presses beside the editor; both are
    // handled in eventFilter().
    m_edit->installEventFilter(this);
    m_box->installEventFilter(this);
    m_box->setCursor(Qt::IBeamCursor);
    // Focus given to the field, by code or by Tab, lands in the editor.
    setFocusProxy(m_edit);
    connect(m_edit, &QLineEdit::textChanged, this, &TextField::textChanged);
    connect(m_edit, &QLineEdit::returnPressed, this, &TextField::submitted);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString TextField::text() const { return m_edit->text(); }

// The editor's textChanged is forwarded, so setting a different text from code emits the field's
// signal too, not just typing.
void TextField::setText(const QString &text) { m_edit->setText(text); }

void TextField::setPlaceholder(const QString &text) { m_edit->setPlaceholderText(text); }

// Margins, gaps, fonts and the minimum height were copied into the children, so each is set again;
// the radius and line widths are read from m_style while painting and only need the update().
void TextField::setStyle(const FieldStyle &style)
{
    m_style = style;
    if (auto *col = qobject_cast<QBoxLayout *>(layout()))
        col->setSpacing(style.errorGap);
    if (auto *inner = qobject_cast<QBoxLayout *>(m_box->layout())) {
        inner->setContentsMargins(style.padding);
        inner->setSpacing(style.labelGap);
    }
    m_label->setStyle(style.label);
    m_edit->setFont(style.text.font());
    m_edit->setMinimumHeight(style.editMinHeight);
    m_error->setStyle(style.error);
    m_error->setContentsMargins(style.padding.left(), 0, style.padding.right(), 0);
    update();
}

void TextField::setError(const QString &error)
{
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    update();
}

// isHidden() reports the explicit hide, whereas isVisible() is also false while a parent is not
// shown. The error can therefore be read before the window opens.
QString TextField::error() const { return m_error->isHidden() ? QString() : m_error->text(); }

bool TextField::eventFilter(QObject *watched, QEvent *event)
{
    // The outline belongs to this widget, and the editor's own repaint on a focus change would not
    // redraw it.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    // A press on the padding around the editor puts the cursor in the text, so the whole box acts
    // as the input.
    if (watched == m_box && event->type() == QEvent::MouseButtonPress)
        m_edit->setFocus(Qt::MouseFocusReason);
    return QWidget::eventFilter(watched, event);
}

void TextField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintFieldBox(p, m_style, QRectF(m_box->geometry()), m_edit->hasFocus());
    // Drawn after the box so that the red lies over the normal outline, focused or not. It relies
    // on the antialiasing that paintFieldBox() switched on.
    if (!m_error->isHidden()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(m_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), m_style.radius, m_style.radius);
        p.setPen(QPen(QColor::fromRgba(Signal::red), m_style.errorWidth));
        p.drawPath(shape);
    }
}

// ---- TextArea

TextArea::TextArea(const QString &label, QWidget *parent) : QWidget(parent)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    m_box = new QWidget(this);
    auto *inner = new QVBoxLayout(m_box);
    inner->setContentsMargins(m_style.padding);
    inner->setSpacing(m_style.labelGap);
    m_label = new Text(label, m_style.label, m_box);
    m_label->setMaxLines(1);
    m_label->setVisible(!label.isEmpty());
    m_edit = new QPlainTextEdit(m_box);
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->setFont(m_style.text.font());
    m_edit->setAccessibleName(label);
    // Without this the document adds its own margin to the box's padding, and the text would no
    // longer line up with the label.
    m_edit->document()->setDocumentMargin(0);
    // Tab moves on to the next field instead of inserting a tab character.
    m_edit->setTabChangesFocus(true);
    makeTransparent(m_edit);
    // A QPlainTextEdit paints its text in a separate viewport widget, which has to let the box
    // through as well.
    makeTransparent(m_edit->viewport());
    inner->addWidget(m_label);
    inner->addWidget(m_edit, 1);
    col->addWidget(m_box, 1);
    m_edit->installEventFilter(this);
    setFocusProxy(m_edit);
    connect(m_edit, &QPlainTextEdit::textChanged, this, &TextArea::textChanged);
    setMinimumLines(4);
}

QString TextArea::text() const { return m_edit->toPlainText(); }

void TextArea::setText(const QString &text) { m_edit->setPlainText(text); }

void TextArea::setPlaceholder(const QString &text) { m_edit->setPlaceholderText(text); }

void TextArea::setStyle(const FieldStyle &style)
{
    m_style = style;
    if (auto *inner = qobject_cast<QBoxLayout *>(m_box->layout())) {
        inner->setContentsMargins(style.padding);
        inner->setSpacing(style.labelGap);
    }
    m_label->setStyle(style.label);
    m_edit->setFont(style.text.font());
    // The minimum height is derived from the editor's font, so it is worked out again, after
    // setFont().
    setMinimumLines(m_minimumLines);
    update();
}

// Turns lines into pixels with 4 to spare: at a line spacing of 20, 4 lines give 84. Zero or a
// negative count is treated as one line. The count is kept so that setStyle() can redo the sum
// with another font.
void TextArea::setMinimumLines(int lines)
{
    m_minimumLines = lines;
    const int lineHeight = QFontMetrics(m_edit->font()).lineSpacing();
    m_edit->setMinimumHeight(lineHeight * std::max(1, lines) + 4);
}

bool TextArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void TextArea::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintFieldBox(p, m_style, QRectF(m_box->geometry()), m_edit->hasFocus());
}

// ---- ScrollArea

ScrollArea::ScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
    // setWidget() makes the scroll area the owner of the content.
    if (content)
        setWidget(content);
    // The bar is a child of the scroll area and not of the content, so it stays at the top while
    // the content scrolls.
    m_bar = new ProgressBar(this);
    m_bar->hide();
}

void ScrollArea::setRefreshHandler(RefreshHandler handler) { m_handler = std::move(handler); }

void ScrollArea::refresh()
{
    if (m_refreshing || !m_handler)
        return;
    // All state is set before the handler runs, because the handler may call `done` right away;
    // setting it afterwards would leave the refresh running for good.
    m_refreshing = true;
    m_pull = 0;
    m_bar->setGeometry(viewport()->geometry().left(), viewport()->geometry().top(), viewport()->width(), 3);
    m_bar->setValue(std::nullopt);
    m_bar->show();
    m_bar->raise();
    // Copies of the callback share this flag, and each refresh has its own. A second call of an
    // old `done` therefore cannot end a newer refresh, and the QPointer makes a call after the
    // scroll area is gone do nothing.
    auto fired = std::make_shared<bool>(false);
    m_handler([self = QPointer<ScrollArea>(this), fired] {
        if (*fired || !self)
            return;
        *fired = true;
        self->m_refreshing = false;
        self->m_bar->hide();
    });
}

bool ScrollArea::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Wheel && m_handler) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const int dy = wheel->angleDelta().y();
        // Only upward steps made while already at the top add up. A step down, or one that still
        // scrolls the content, starts the count again.
        if (dy > 0 && verticalScrollBar()->value() == verticalScrollBar()->minimum()) {
            // Two notches past the top count as a pull.
            m_pull += dy;
            // A usual wheel notch reports 120, so two of them reach 240; finer devices get there
            // in more, smaller steps.
            if (m_pull >= 240)
                refresh();
            // The sum is cleared 700 ms after a step, so the notches must come close together: 120
            // at 0 ms and 120 at 500 ms reach 240, but a second one at 900 ms starts from 0.
            QTimer::singleShot(700, this, [self = QPointer<ScrollArea>(this)] {
                if (self)
                    self->m_pull = 0;
            });
        } else {
            m_pull = 0;
        }
    }
    return QScrollArea::viewportEvent(event);
}

void ScrollArea::keyPressEvent(QKeyEvent *event)
{
    // The platform's refresh shortcut differs between systems, hence the explicit F5 and Ctrl+R.
    // While a refresh runs the key is still consumed; without a handler it goes to the base class.
    if (m_handler && (event->matches(QKeySequence::Refresh) || event->key() == Qt::Key_F5 ||
                      (event->key() == Qt::Key_R && event->modifiers() == Qt::ControlModifier))) {
        refresh();
        event->accept();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

void ScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // No layout manages the bar, so its width has to follow the viewport by hand. A hidden bar is
    // skipped, as refresh() places it before showing it.
    if (m_bar->isVisible())
        m_bar->setGeometry(viewport()->geometry().left(), viewport()->geometry().top(), viewport()->width(), 3);
}

// ---- PopupMenu

namespace {
// One row of the menu. It keeps its own copy of the style, so a later PopupMenu::setStyle() leaves
// it unchanged.
class MenuItem : public Pressable {
public:
    MenuItem(const QString &label, Icon icon, std::optional<Tint> color, const MenuStyle &style, QWidget *parent)
        : Pressable(parent), m_icon(icon), m_color(color), m_style(style)
    {
        setText(label);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // The width is rounded up so that a fraction of a pixel does not cut the text: 80.2 of
        // text, 2 x 16 of padding and 32 for an icon make 144.2, so 145, unless the minimum is
        // larger.
        const qreal w = TextLayout::naturalWidth(text(), m_style.text) + 2 * m_style.itemPaddingX +
                        (m_icon != Icon::None ? m_style.iconAdvance : 0);
        return {std::max(m_style.itemMinWidth, int(std::ceil(w))), m_style.itemHeight};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fg = m_color ? m_color->resolve() : color(Role::Ink);
        QPainterPath shape;
        const QMarginsF &in = m_style.itemInset;
        shape.addRoundedRect(QRectF(rect()).adjusted(in.left(), in.top(), -in.right(), -in.bottom()), m_style.itemRadius,
                             m_style.itemRadius);
        // The stronger of the two opacities wins, they do not add up, so an item that has the
        // focus is marked even without the mouse.
        const qreal o = std::max(stateOpacity(), hasFocus() ? m_style.focusOpacity : 0.0);
        if (o > 0)
            p.fillPath(shape, withAlpha(color(Role::Ink), o));
        qreal x = m_style.itemPaddingX;
        if (m_icon != Icon::None) {
            const qreal size = m_style.iconSize;
            // A given colour tints both icon and text; otherwise the icon is muted and the text is
            // ink.
            paintIcon(p, m_icon, QRectF(x, height() / 2.0 - size / 2, size, size), m_color ? fg : color(Role::Muted));
            x += m_style.iconAdvance;
        }
        TextLayout::paint(p, text(), m_style.text.withColor(fg),
                          QRectF(x, 0, width() - x - m_style.textEnd, height()), 1, Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    Icon m_icon;
    std::optional<Tint> m_color;
    MenuStyle m_style;
};
}  // namespace

PopupMenu::PopupMenu(QWidget *parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The menu is deleted when it closes, so callers must not keep its pointer beyond that. One
    // menu serves one popup().
    setAttribute(Qt::WA_DeleteOnClose);
    m_items = new QVBoxLayout(this);
    m_items->setContentsMargins(m_style.padding);
    m_items->setSpacing(0);
}

void PopupMenu::setStyle(const MenuStyle &style)
{
    m_style = style;
    m_items->setContentsMargins(style.padding);
    update();
}

QAbstractButton *PopupMenu::addItem(const QString &label, std::function<void()> action, Icon icon,
                                    std::optional<Tint> color)
{
    auto *item = new MenuItem(label, icon, color, m_style, this);
    // The menu disappears first, and the action runs from the event loop after this handler
    // returns, so a dialog it opens does not sit inside the click. The timer is bound to qApp
    // because close() leads to the menu's deletion, which would drop a timer bound to the menu. An
    // empty action just closes the menu.
    connect(item, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        hide();
        if (action)
            QTimer::singleShot(0, qApp, action);
        close();
    });
    m_items->addWidget(item);
    return item;
}

void PopupMenu::popup(QWidget *anchor)
{
    // The size must be settled before the tests below, which use width() and height() while the
    // menu is still hidden.
    adjustSize();
    const int gap = m_style.anchorGap;
    QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height() + gap)) : QCursor::pos();
    if (QScreen *screen = anchor ? anchor->screen() : QGuiApplication::screenAt(at)) {
        const QRect avail = screen->availableGeometry();
        // Too far right, the menu's right edge moves to the anchor's: an anchor from 1800 to 1900
        // and a menu 220 wide give x = 1680. Without an anchor the menu stays at the cursor.
        if (at.x() + width() > avail.right() && anchor)
            at.setX(anchor->mapToGlobal(QPoint(anchor->width(), 0)).x() - width());
        // Too low, the menu goes above the anchor: with its top at 900, a menu 200 high and a gap
        // of 4, y becomes 696.
        if (at.y() + height() > avail.bottom() && anchor)
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height() - gap);
    }
    move(at);
    show();
    if (auto *first = findChild<QAbstractButton *>())
        first->setFocus(Qt::PopupFocusReason);
}

void PopupMenu::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // The arrows walk the tab chain, which follows the order in which the items were added.
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopupMenu::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel of inset keeps the 1-px border inside the widget; outside the rounded corners
    // the translucent window shows what lies below.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_style.radius, m_style.radius);
    p.fillPath(shape, color(Role::Card));
    p.setPen(QPen(color(Role::Line), 1));
    p.drawPath(shape);
}

}  // namespace Ost
