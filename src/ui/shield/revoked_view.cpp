/*
 * Shows a centred broken-link drawing, a message and one button that removes the shield from the
 * application. A click starts a coroutine that awaits the store's removal, then clears the
 * shield's alerts from the journal and calls the owner's handler. The view can be destroyed during
 * that wait, so what the later steps need is copied out beforehand and the view is checked before
 * its members are used again.
 */
#include "ui/shield/revoked_view.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "journal/alert_journal.h"
#include "ui/kit/buttons.h"
#include "ui/kit/text.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

// A chain link broken in two, with the crack marks between the halves.
class BrokenLink : public QWidget {
public:
    explicit BrokenLink(int size, QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The drawing uses a 24-unit grid, so a 48-pixel widget gets a scale of 2 and the 1.9-unit
        // pen comes out 3.8 pixels wide.
        const qreal s = width() / 24.0;
        p.scale(s, s);
        const QColor amber = QColor::fromRgba(Signal::amber);
        p.setPen(QPen(amber, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.save();
        p.translate(12, 12);
        p.rotate(-45);
        // Two half links, open towards each other.
        QPainterPath left;
        left.moveTo(-2.2, -3.2);
        left.lineTo(-6, -3.2);
        // Half circle around (-6, 0), from the top edge through the far left to the bottom; the
        // right half mirrors it with a sweep of -180.
        left.arcTo(QRectF(-9.2, -3.2, 6.4, 6.4), 90, 180);
        left.lineTo(-2.2, 3.2);
        p.drawPath(left);
        QPainterPath right;
        right.moveTo(2.2, -3.2);
        right.lineTo(6, -3.2);
        right.arcTo(QRectF(2.8, -3.2, 6.4, 6.4), 90, -180);
        right.lineTo(2.2, 3.2);
        p.drawPath(right);
        p.restore();
        // Crack marks.
        p.drawLine(QPointF(8.2, 3.2), QPointF(8.9, 5.3));
        p.drawLine(QPointF(3.2, 8.2), QPointF(5.3, 8.9));
        p.drawLine(QPointF(15.8, 20.8), QPointF(15.1, 18.7));
        p.drawLine(QPointF(20.8, 15.8), QPointF(18.7, 15.1));
    }
};

}  // namespace

RevokedView::RevokedView(Shield shield, ShieldStore &store, std::function<void()> onRemoved, QWidget *parent)
    : QWidget(parent), m_shield(std::move(shield)), m_store(store), m_onRemoved(std::move(onRemoved))
{
    setObjectName(u"revokedView"_s);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(32, 32, 32, 32);
    col->setSpacing(0);
    col->addStretch(1);
    col->addWidget(new BrokenLink(48, this), 0, Qt::AlignHCenter);
    col->addSpacing(16);
    auto *text = new Text(QString::fromUtf16(message), Ost::text(TextRole::BodyLarge), this);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setMaximumWidth(520);
    text->setObjectName(u"revokedText"_s);
    col->addWidget(text, 0, Qt::AlignHCenter);
    col->addSpacing(24);
    m_remove = new Button(u"Retirer de l’application"_s, Button::Kind::Filled, this);
    col->addWidget(m_remove, 0, Qt::AlignHCenter);
    col->addStretch(1);
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle, so
    // remove() deals with failures itself.
    connect(m_remove, &QAbstractButton::clicked, this, [this] { remove(); });
}

QCoro::Task<void> RevokedView::remove()
{
    QPointer<RevokedView> self(this);
    // A second click while a removal is pending ends here, before reaching the store.
    if (m_remove->busy())
        co_return;
    m_remove->setBusy(true);
    // Taken before the wait, since the members are gone if the view is destroyed meanwhile; the
    // store itself must outlive the removal.
    ShieldStore &store = m_store;
    const QString id = m_shield.id();
    bool removed = false;
    try {
        co_await store.remove(id);
        removed = true;
    } catch (...) {
    }
    // Its alerts go with it, whether or not this view still shows.
    if (removed) {
        if (AlertJournal *journal = alertJournal())
            journal->forget(id);
    }
    if (!self)
        co_return;
    // Re-enabled on both outcomes, so a failed removal can be tried again.
    m_remove->setBusy(false);
    if (!removed) {
        snack(u"Impossible de retirer ce bouclier de l’application."_s);
        co_return;
    }
    if (m_onRemoved)
        m_onRemoved();
}
