/*
 * Offers the ways of reading a QR code as a list of tiles and reports the one picked through
 * chosen(), or hands a dropped picture to the drop handler. The sheet reads nothing itself. Each
 * path closes it first, and isClosing() then turns away further clicks, drops and late portal
 * answers.
 */
#include "ui/home/qr_sheet.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "platform/screenshot_portal.h"
#include "ui/home/qr_images.h"
#include "ui/kit/cards.h"

using namespace Ost;

QrSheet::QrSheet(QWidget *context, ScreenshotPortal *portal, bool camera)
    : BottomSheet(context, QString::fromUtf16(qrReadLabel))
{
    setObjectName(QStringLiteral("qrSheet"));
    setAcceptDrops(true);
    if (portal) {
        // Added first and hidden, so that the entry keeps its place at the top even when the
        // portal answers later.
        ListTile *capture = addEntry(Way::Capture, QString::fromUtf16(qrCaptureLabel), Icon::Expand);
        capture->hide();
        if (portal->availability() == ScreenshotPortal::Availability::Unknown) {
            // Connected before probe(), so an answer given during that call is not missed.
            connect(portal, &ScreenshotPortal::availabilityKnown, this, &QrSheet::showCapture);
            portal->probe();
        } else {
            showCapture(portal->availability() == ScreenshotPortal::Availability::Available);
        }
    }
    addEntry(Way::ImageFile, QString::fromUtf16(qrOpenImageLabel), Icon::Open);
    addEntry(Way::Clipboard, QString::fromUtf16(qrClipboardLabel), Icon::Copy);
    if (camera)
        addEntry(Way::Camera, QString::fromUtf16(qrCameraLabel), Icon::Qr);
}

ListTile *QrSheet::addEntry(Way way, const QString &label, Icon icon)
{
    auto *tile = new ListTile(label, QString(), icon, panelWidget());
    tile->setStyle(ListTileStyle::clickable());
    connect(tile, &ListTile::clicked, this, [this, way] {
        if (isClosing())
            return;
        close();
        Q_EMIT chosen(way);
    });
    body()->addWidget(tile);
    m_entries.insert(way, tile);
    return tile;
}

void QrSheet::showCapture(bool available)
{
    ListTile *capture = entry(Way::Capture);
    if (!capture || !available || isClosing())
        return;
    capture->show();
    // The panel grows by one entry.
    placePanel(progress());
}

void QrSheet::dragEnterEvent(QDragEnterEvent *event)
{
    // Without acceptance here Qt sends the sheet neither the moves nor the drop.
    if (offersPicture(event->mimeData()))
        event->acceptProposedAction();
}

void QrSheet::dragMoveEvent(QDragMoveEvent *event)
{
    if (offersPicture(event->mimeData()))
        event->acceptProposedAction();
}

void QrSheet::dropEvent(QDropEvent *event)
{
    if (!offersPicture(event->mimeData()) || isClosing())
        return;
    event->acceptProposedAction();
    close();
    // Called within the event, while its mime data still exists; the handler must take what it
    // needs before returning.
    if (m_onDrop)
        m_onDrop(event->mimeData());
}
