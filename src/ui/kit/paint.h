#pragma once

// Drawing helpers the kit's widgets share.

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <algorithm>

namespace Ost {

// `c` with its opacity multiplied by `a`.
inline QColor withAlpha(QColor c, qreal a)
{
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}

// A rounded rectangle whose ends are half circles.
inline QPainterPath stadium(const QRectF &r)
{
    QPainterPath p;
    const qreal radius = std::min(r.width(), r.height()) / 2;
    p.addRoundedRect(r, radius, radius);
    return p;
}

}  // namespace Ost
