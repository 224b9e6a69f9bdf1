/*
 * Scroll bars and focus frames get their own look here, and the rest is passed on to Fusion.
 * subControlRect() decides where the handle and the page areas lie, with the minimum length taken
 * from pixelMetric(). drawComplexControl() asks the same function for the handle, so the drawn
 * handle and the one Qt tests for clicks stay in step. Changes to the geometry belong there and
 * not in the drawing code.
 */
#include "ui/kit/style.h"

#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include "ui/kit/theme.h"

namespace Ost {

namespace {

class KitStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the base style it is given.
    KitStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_ScrollBarExtent:
            return 10;
        case PM_ScrollBarSliderMin:
            return 32;
        case PM_ScrollView_ScrollBarSpacing:
        case PM_ScrollView_ScrollBarOverlap:
            return 0;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override
    {
        // Non-transient bars stay visible and take up layout space instead of fading over the
        // content.
        if (hint == SH_ScrollBar_Transient)
            return 0;
        // A click in the groove moves the handle to that point rather than by one page.
        if (hint == SH_ScrollBar_LeftClickAbsolutePosition)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }

    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex *option, SubControl sc,
                         const QWidget *widget) const override
    {
        if (cc == CC_ScrollBar) {
            if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option)) {
                const QRect r = bar->rect;
                const bool horizontal = bar->orientation == Qt::Horizontal;
                const int length = horizontal ? r.width() : r.height();
                switch (sc) {
                case SC_ScrollBarAddLine:
                case SC_ScrollBarSubLine:
                    // Empty rectangles remove the arrow buttons, which leaves the whole length to
                    // the groove.
                    return {};
                case SC_ScrollBarGroove:
                    return r;
                case SC_ScrollBarSlider: {
                    const int range = bar->maximum - bar->minimum;
                    const int minLen = pixelMetric(PM_ScrollBarSliderMin, option, widget);
                    // The handle's share of the bar is the page's share of the content: a 200 px
                    // bar with range 300 and page step 100 gives 200 * 100 / 400 = 50. The 64-bit
                    // product keeps long documents from overflowing int.
                    int len = range > 0 ? int(qint64(length) * bar->pageStep / (range + bar->pageStep)) : length;
                    // std::clamp needs its lower bound not to exceed the upper one, so the minimum
                    // is itself capped: a 20 px bar gets a 20 px handle, not 32.
                    len = std::clamp(len, std::min(minLen, length), length);
                    // The handle travels over what its own length leaves free: 200 - 50 = 150 px,
                    // so halfway through the range it sits at 75.
                    const int pos = range > 0 ? sliderPositionFromValue(bar->minimum, bar->maximum,
                                                                       bar->sliderPosition, length - len,
                                                                       bar->upsideDown)
                                              : 0;
                    return horizontal ? QRect(r.x() + pos, r.y(), len, r.height())
                                      : QRect(r.x(), r.y() + pos, r.width(), len);
                }
                case SC_ScrollBarAddPage:
                case SC_ScrollBarSubPage: {
                    // The page areas are what remains on both sides of the handle. QRect::right()
                    // and bottom() name the last pixel inside, hence the + 1: a handle at 75 with
                    // length 50 ends at 124, and the area after it starts at 125.
                    const QRect s = subControlRect(cc, option, SC_ScrollBarSlider, widget);
                    if (horizontal)
                        return sc == SC_ScrollBarSubPage ? QRect(r.x(), r.y(), s.x() - r.x(), r.height())
                                                         : QRect(s.right() + 1, r.y(), r.right() - s.right(), r.height());
                    return sc == SC_ScrollBarSubPage ? QRect(r.x(), r.y(), r.width(), s.y() - r.y())
                                                     : QRect(r.x(), s.bottom() + 1, r.width(), r.bottom() - s.bottom());
                }
                default:
                    break;
                }
            }
        }
        return QProxyStyle::subControlRect(cc, option, sc, widget);
    }

    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (cc != CC_ScrollBar)
            return QProxyStyle::drawComplexControl(cc, option, painter, widget);
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillRect(bar->rect, color(Role::Background));
        // With nothing to scroll, just the background is painted, although subControlRect() would
        // return a full-length handle.
        if (bar->maximum > bar->minimum) {
            // The inset affects the drawing alone: a 10 px bar shows a 5 px handle but can be
            // grabbed over its full thickness.
            const QRectF s = QRectF(subControlRect(cc, option, SC_ScrollBarSlider, widget)).adjusted(2.5, 2.5, -2.5, -2.5);
            QColor handle = color(Role::Muted);
            const bool active = (bar->state & State_MouseOver) || (bar->activeSubControls & SC_ScrollBarSlider);
            handle.setAlphaF(active ? 0.75f : 0.45f);
            const qreal radius = std::min(s.width(), s.height()) / 2;
            painter->setPen(Qt::NoPen);
            painter->setBrush(handle);
            painter->drawRoundedRect(s, radius, radius);
        }
        painter->restore();
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_FrameFocusRect)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

}  // namespace

// The object has no parent, so it belongs to the caller until handed on, for instance to
// QApplication::setStyle().
QStyle *makeStyle() { return new KitStyle; }

}  // namespace Ost
