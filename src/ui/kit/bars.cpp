/*
 * Draws one bar per value, scaled to the largest value, which is looked up again on each paint, so
 * a change of data or colour only has to store it and ask for a repaint. The height is fixed at
 * construction, while the width comes from the layout and is shared equally among the values.
 */
#include "ui/kit/bars.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "ui/kit/accessible.h"

namespace Ost {

Bars::Bars(QList<qint64> values, Tint color, int height, const QString &label, QWidget *parent)
    : QWidget(parent), m_values(std::move(values)), m_color(color), m_height(height)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label);
    markStaticText(this);
}

void Bars::setValues(QList<qint64> values)
{
    if (values == m_values)
        return;
    m_values = std::move(values);
    update();
}

void Bars::setColor(Tint color)
{
    m_color = color;
    update();
}

// Raising the largest value to at least 1 keeps the division defined when all values are zero.
// With height 40 and largest 10, a value of 5 gives 5 × 36 / 10 + 4 = 22 and 10 gives the full 40.
qreal Bars::barHeight(qint64 value, qint64 largest, int height)
{
    const qint64 m = std::max<qint64>(largest, 1);
    if (value <= 0)
        return 2;
    return qreal(std::min(value, m)) * (height - 4) / qreal(m) + 4;
}

QSize Bars::sizeHint() const { return {int(std::max<qsizetype>(m_values.size(), 1)) * 4, m_height}; }
QSize Bars::minimumSizeHint() const { return {int(m_values.size()) * 3, m_height}; }

void Bars::paintEvent(QPaintEvent *)
{
    if (m_values.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qint64 largest = *std::max_element(m_values.cbegin(), m_values.cend());
    const qreal slot = qreal(width()) / m_values.size();
    const QColor bar = m_color.resolve();
    QColor empty = QColor::fromRgba(Signal::neutral);
    empty.setAlphaF(0.3);
    for (qsizetype i = 0; i < m_values.size(); ++i) {
        const qint64 v = m_values[i];
        const qreal h = barHeight(v, largest, m_height);
        // A bar never gets narrower than 0.5, even when the margins would use up its slot.
        const QRectF r(i * slot + 1, m_height - h, std::max<qreal>(slot - 2, 0.5), h);
        QPainterPath path;
        // Rounded top corners only: a rounded rectangle whose bottom half is squared off.
        const qreal radius = std::min<qreal>(2, std::min(r.width(), r.height()) / 2);
        path.addRoundedRect(r, radius, radius);
        path.addRect(r.adjusted(0, r.height() / 2, 0, 0));
        // The default odd-even rule would leave a hole where the two shapes overlap.
        path.setFillRule(Qt::WindingFill);
        p.fillPath(path, v > 0 ? bar : empty);
    }
}

}  // namespace Ost
