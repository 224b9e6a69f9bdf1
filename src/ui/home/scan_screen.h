#pragma once

#include <QImage>
#include <QPointer>

#include <QCoro/QCoroTask>

#include "base/app_api.h"
#include "ui/kit/text.h"

class FrameSource;

namespace Ost {
class TopBar;
}

inline constexpr auto scanTitle = u"Scanner le code";
inline constexpr auto scanAim = u"Visez le QR code affiché par « Pair a phone » sur le tableau de bord.";
inline constexpr auto scanUnavailable =
    u"La caméra n'est pas disponible. Utilisez « Coller le code de jumelage ».";

// The camera's picture over the whole screen, read for a QR code frame after frame. The first
// code read ends it with its text, whatever the text is (the pairing flow checks it); going back
// ends it with nothing. The camera is released as soon as it ends, and at the latest when the
// screen goes.
class APP_API ScanScreen : public Ost::Surface {
    Q_OBJECT
public:
    // `source` is taken over; null means there is no camera to show.
    explicit ScanScreen(FrameSource *source, QWidget *parent = nullptr);
    ~ScanScreen() override;

    bool cameraShown() const { return m_source && !m_failed; }
    bool finished() const { return m_finished; }
    Ost::TopBar *bar() const { return m_bar; }
    QWidget *aimBox() const { return m_aim; }
    QWidget *unavailableText() const { return m_unavailable; }
    FrameSource *source() const { return m_source; }

Q_SIGNALS:
    // The first code read; emitted once.
    void scanned(const QString &text);
    // Back without a code.
    void closeRequested();

protected:
    void showEvent(QShowEvent *) override;

private:
    void onFrame(const QImage &frame);
    QCoro::Task<void> readPending();
    void showUnavailable();
    void finish();

    class Preview;
    Ost::TopBar *m_bar;
    Preview *m_preview;
    QWidget *m_aim;
    QWidget *m_unavailable;
    QPointer<FrameSource> m_source;
    bool m_failed = false;
    QImage m_pending;         // the frame to read next
    bool m_reading = false;   // a frame is being read on the worker
    bool m_finished = false;
};
