#pragma once

#include <QHash>

#include <functional>

#include "base/app_api.h"
#include "ui/kit/feedback.h"

class QMimeData;
class ScreenshotPortal;

namespace Ost {
class ListTile;
}

inline constexpr auto qrReadLabel = u"Lire le QR code";
inline constexpr auto qrCaptureLabel = u"Capturer l’écran";
inline constexpr auto qrOpenImageLabel = u"Ouvrir une image…";
inline constexpr auto qrClipboardLabel = u"Depuis le presse-papiers";
inline constexpr auto qrCameraLabel = u"Scanner avec la caméra";
inline constexpr auto qrNoClipboardImage = u"Le presse-papiers ne contient aucune image.";
inline constexpr auto qrCaptureFailed = u"La capture d’écran n’a pas abouti.";

// "Lire le QR code": the ways of reading a pairing code's QR code that this computer has. The
// screen capture shows once the desktop portal said it has one (and never when it has none); the
// camera only where a camera was found. A picture dropped on the sheet is read too.
class APP_API QrSheet : public Ost::BottomSheet {
    Q_OBJECT
public:
    enum class Way { Capture, ImageFile, Clipboard, Camera };

    // `portal` may be null (no capture); `camera`: a camera was found.
    QrSheet(QWidget *context, ScreenshotPortal *portal, bool camera);

    // The entry for `way`; null for a way this computer lacks. The capture's entry exists
    // hidden until the portal answers.
    Ost::ListTile *entry(Way way) const { return m_entries.value(way); }
    // Called with what was dropped on the sheet, after it closed.
    void setDropHandler(std::function<void(const QMimeData *)> handler) { m_onDrop = std::move(handler); }

Q_SIGNALS:
    // The user picked `way`; the sheet is closing.
    void chosen(QrSheet::Way way);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    Ost::ListTile *addEntry(Way way, const QString &label, Ost::Icon icon);
    void showCapture(bool available);

    QHash<Way, Ost::ListTile *> m_entries;
    std::function<void(const QMimeData *)> m_onDrop;
};
