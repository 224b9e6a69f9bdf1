#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include "ui/kit/theme.h"

class QPainter;

// Line icons drawn from vector paths on a 24-unit grid, in an outlined and a filled form
// (navigation shows the filled form when selected). No icon font or image files.
namespace Ost {

enum class Icon {
    None,
    Dashboard,      // summary
    Public,         // globe: map
    GppMaybe,       // shield with an exclamation mark: attackers
    Bolt,           // live
    Notifications,  // bell: alerts
    Close,
    ArrowBack,
    ChevronRight,
    ChevronDown,
    Add,
    Check,
    Refresh,
    Copy,
    Share,
    Download,
    Search,
    Settings,
    Update,
    Warning,
    Info,
    Lock,
    Cloud,
    Shield,
    Qr,
    Delete,
    Edit,
    Open,           // open in new window / external
    Expand,         // four outward corners
    Incident,       // folder with a flag
    Admin,          // tune / sliders
    More,           // three vertical dots
    VerifiedUser,   // shield with a tick
    Visibility,     // eye
};

// Paints `icon` scaled into `box` (kept square, centred) in `color`.
void paintIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color,
               bool filled = false);

// The icon's outline on the 24-unit grid, ready to fill (outlined forms are strokes 1.8 wide
// turned into areas). Empty for Icon::None.
QPainterPath iconPath(Icon icon, bool filled);

// An icon as a widget, `size` logical pixels square.
class IconView : public QWidget {
    Q_OBJECT
public:
    explicit IconView(Icon icon, Tint color = Role::Ink, int size = 20, QWidget *parent = nullptr);
    void setIcon(Icon icon);
    void setColor(Tint color);
    void setFilled(bool filled);
    Icon icon() const { return m_icon; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Icon m_icon;
    Tint m_color;
    int m_size;
    bool m_filled = false;
};

}  // namespace Ost
