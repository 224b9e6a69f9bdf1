#pragma once

#include <QCoro/QCoroTask>

#include "ui/home/pairing_flow.h"
#include "ui/home/qr_images.h"

class ScreenshotPortal;
class QMimeData;

// The ways of adding a pairing from its QR code: a picture read for a pairing code, whose text
// then takes the paste flow's own path (pairingFlow: the checks and their messages, the name
// dialog, the request). Each catches everything.

// A picture already in hand (a drop, the clipboard): read, then paired.
QCoro::Task<void> pictureFlow(FlowContext context, OfferedPicture picture);
// The clipboard's image; a clipboard without one says so.
QCoro::Task<void> clipboardPictureFlow(FlowContext context);
// The desktop's file dialog, then the chosen image.
QCoro::Task<void> imageFileFlow(FlowContext context);
// The desktop portal's interactive capture, then its picture; the file is deleted once read
// when the portal made it for us.
QCoro::Task<void> captureFlow(FlowContext context, ScreenshotPortal *portal);

// The portal's identifier of the window of `widget` ("x11:<hex>" on X11, "" elsewhere).
QString portalWindowId(const QWidget *widget);

// What a drop brings, taken at once (the data goes with the drop event); nothing when it holds
// no picture.
std::optional<OfferedPicture> droppedPicture(const QMimeData *data);
