#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "ui/kit/theme.h"

namespace Ost {

// A small bar chart: one bar per value, equal widths with 1 pixel of margin on each side, from
// the bottom. With m the largest value (at least 1), a value v > 0 is v × (height − 4) / m + 4
// high in the bar colour, a zero is a 2-pixel grey bar at 30 % opacity; tops are rounded by 2.
// Exactly `height` high; assistive technology reads its label.
class Bars : public QWidget {
    Q_OBJECT
public:
    Bars(QList<qint64> values, Tint color, int height, const QString &label, QWidget *parent = nullptr);

    void setValues(QList<qint64> values);
    const QList<qint64> &values() const { return m_values; }
    void setColor(Tint color);

    // Height of a bar for `value` in a chart of `height` whose largest value is `largest`.
    static qreal barHeight(qint64 value, qint64 largest, int height);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QList<qint64> m_values;
    Tint m_color;
    int m_height;
};

}  // namespace Ost
