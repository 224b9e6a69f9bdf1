#pragma once

// Drawing helpers the kit's widgets share.

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <algorithm>

#include "ui/kit/theme.h"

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

// The keyboard focus ring every pressable surface draws around its shape: 2 px of accent.
inline void paintFocusRing(QPainter &p, const QPainterPath &shape)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color(Role::Accent), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

}  // namespace Ost
