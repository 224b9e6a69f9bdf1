/*
 * Puts a frameless QTimeEdit and a one-line label in an inner box and paints the field's surface
 * behind them. The edit holds the only copy of the time: reads, writes and the change signal all
 * go through it. An event filter on the edit and the box turns focus changes into repaints, and
 * presses beside the edit into focus.
 */
#include "ui/kit/time_field.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimeEdit>

#include "ui/kit/fields.h"

namespace Ost {

TimeField::TimeField(const QString &label, QTime time, QWidget *parent) : QWidget(parent)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    m_box = new QWidget(this);
    auto *inner = new QVBoxLayout(m_box);
    inner->setContentsMargins(m_style.padding);
    inner->setSpacing(m_style.labelGap);
    m_label = new Text(label, m_style.label, m_box);
    m_label->setMaxLines(1);
    // A hidden label takes no room in the layout, so an empty one leaves neither a blank line nor
    // the label gap.
    m_label->setVisible(!label.isEmpty());
    // An invalid time starts as midnight here, whereas setTime() ignores one and keeps the current
    // value.
    m_edit = new QTimeEdit(time.isValid() ? time : QTime(0, 0), m_box);
    m_edit->setDisplayFormat(QStringLiteral("HH:mm"));
    m_edit->setFrame(false);
    m_edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_edit->setWrapping(true);  // 23:59 steps on to 00:00, as a clock does
    m_edit->setFont(m_style.text.font());
    m_edit->setAccessibleName(label);
    m_edit->setMinimumHeight(m_style.editMinHeight);
    // The box shows through: no background of the edit's own.
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(pal);
    m_edit->setAutoFillBackground(false);
    inner->addWidget(m_label);
    inner->addWidget(m_edit);
    col->addWidget(m_box);
    m_edit->installEventFilter(this);
    m_box->installEventFilter(this);
    setFocusProxy(m_edit);
    // This also fires when setTime() changes the value, not only on user input.
    connect(m_edit, &QTimeEdit::timeChanged, this, &TimeField::timeChanged);
}

QTime TimeField::time() const { return m_edit->time(); }

void TimeField::setTime(const QTime &time)
{
    if (time.isValid())
        m_edit->setTime(time);
}

void TimeField::setStyle(const FieldStyle &style)
{
    m_style = style;
    if (auto *inner = qobject_cast<QVBoxLayout *>(m_box->layout())) {
        inner->setContentsMargins(style.padding);
        inner->setSpacing(style.labelGap);
    }
    m_label->setStyle(style.label);
    m_edit->setFont(style.text.font());
    m_edit->setMinimumHeight(style.editMinHeight);
    update();
}

bool TimeField::eventFilter(QObject *watched, QEvent *event)
{
    // The outline is drawn by this widget, not by the edit, so a focus change in the edit has to
    // ask for a repaint here.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    if (watched == m_box && event->type() == QEvent::MouseButtonPress)
        m_edit->setFocus(Qt::MouseFocusReason);
    // The base filter returns false, so the events still reach the edit and the box.
    return QWidget::eventFilter(watched, event);
}

void TimeField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintFieldBox(p, m_style, QRectF(m_box->geometry()), m_edit->hasFocus());
}

}  // namespace Ost
