/*
 * Shows the camera's frames and looks for a QR code in them, one frame at a time, until a code is
 * read, the user goes back or the camera fails. Frames come by signal to onFrame(), which shows
 * them and starts readPending() when no other read is running; that coroutine decodes in the
 * background and emits scanned(). m_finished and m_failed end the flow: they are set before the
 * source is stopped, and showEvent() and onFrame() check both. The camera starts when the screen
 * is shown, not when it is built.
 */
#include "ui/home/scan_screen.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>

#include <utility>

#include "platform/gui/camera.h"
#include "qr/qr_decode.h"
#include "ui/home/qr_images.h"
#include "ui/kit/nav.h"
#include "ui/kit/theme.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

// The aiming hint's box: black at 54 %, corner radius 12, padding 12.
class AimBox : public QWidget {
public:
    explicit AimBox(QWidget *parent) : QWidget(parent)
    {
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(12, 12, 12, 12);
        auto *text = new Text(QString::fromUtf16(scanAim), Ost::text(TextRole::BodyMedium).withColor(Tint(Qt::white)), this);
        text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        box->addWidget(text);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        // 255 * 0.54 is 137.7, which rounds to an alpha of 138.
        p.fillPath(shape, QColor(0, 0, 0, qRound(255 * 0.54)));
    }
};

}  // namespace

// The latest frame, scaled to cover the whole area (cut at the sides that overflow), with the
// aiming box over its bottom.
class ScanScreen::Preview : public QWidget {
public:
    explicit Preview(QWidget *parent) : QWidget(parent)
    {
        m_aim = new AimBox(this);
        // This promises Qt that paintEvent() covers every pixel, so the black fill there must
        // stay: it paints what the frame leaves free, and the whole area before the first frame.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QWidget *aim() const { return m_aim; }
    void setFrame(const QImage &frame)
    {
        m_frame = frame;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (m_frame.isNull())
            return;
        // The larger of the two scale factors wins. A 640x480 frame in a 400x600 area is scaled by
        // 1.25 to 800x600, and its left edge lands at (400 - 800) / 2 = -200, so 200 pixels are
        // cut on both sides.
        const QSizeF shown = QSizeF(m_frame.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_frame);
    }
    void resizeEvent(QResizeEvent *) override
    {
        const int margin = 24;
        const int w = std::max(0, width() - 2 * margin);
        // The height follows from the wrapped text: a preview 400 wide gives a box 352 wide, and a
        // narrower one makes the box grow upwards from the bottom margin.
        const int h = m_aim->layout()->heightForWidth(w);
        m_aim->setGeometry(margin, height() - margin - h, w, h);
    }

private:
    QImage m_frame;
    AimBox *m_aim;
};

ScanScreen::ScanScreen(FrameSource *source, QWidget *parent) : Surface(Role::Background, parent), m_source(source)
{
    setObjectName(u"scanScreen"_s);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_bar = new TopBar(QString::fromUtf16(scanTitle), this);
    m_bar->setBackVisible(true);
    connect(m_bar, &TopBar::back, this, [this] {
        finish();
        Q_EMIT closeRequested();
    });
    col->addWidget(m_bar);

    auto *stackHost = new QWidget(this);
    auto *stack = new QStackedLayout(stackHost);
    m_preview = new Preview(stackHost);
    m_aim = m_preview->aim();
    stack->addWidget(m_preview);
    auto *unavailable = new QWidget(stackHost);
    auto *centre = new QVBoxLayout(unavailable);
    centre->setContentsMargins(24, 24, 24, 24);
    centre->addStretch(1);
    auto *text = new Text(QString::fromUtf16(scanUnavailable), TextRole::BodyLarge, unavailable);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    centre->addWidget(text);
    centre->addStretch(1);
    m_unavailable = unavailable;
    stack->addWidget(unavailable);
    col->addWidget(stackHost, 1);

    if (m_source) {
        // As a child the source is deleted with the screen; the QPointer turns null should it go
        // earlier.
        m_source->setParent(this);
        connect(m_source, &FrameSource::frame, this, &ScanScreen::onFrame);
        connect(m_source, &FrameSource::failed, this, &ScanScreen::showUnavailable);
    } else {
        showUnavailable();
    }
}

ScanScreen::~ScanScreen()
{
    // Child objects are deleted after this body, so the camera stops while the source still
    // exists.
    if (m_source)
        m_source->stop();
}

void ScanScreen::showEvent(QShowEvent *event)
{
    Surface::showEvent(event);
    // Show events can come again, for instance when a minimised window returns, so a running
    // source is left alone and an ended one stays off.
    if (m_source && !m_failed && !m_finished && !m_source->active())
        m_source->start();
}

void ScanScreen::showUnavailable()
{
    // Set before stop(), so that a frame still delivered meanwhile is ignored.
    m_failed = true;
    if (m_source)
        m_source->stop();
    if (auto *stack = qobject_cast<QStackedLayout *>(m_unavailable->parentWidget()->layout()))
        stack->setCurrentWidget(m_unavailable);
}

void ScanScreen::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_source)
        m_source->stop();
}

void ScanScreen::onFrame(const QImage &frame)
{
    if (m_finished || m_failed)
        return;
    m_preview->setFrame(frame);
    if (m_reading)
        return;  // frames that come meanwhile are only shown
    // If frame 1 is being read when 2 and 3 arrive, those two are never read; the first frame
    // after the read ends is next.
    m_reading = true;
    m_pending = frame;
    readPending();
}

QCoro::Task<void> ScanScreen::readPending()
{
    // The screen can be destroyed during the wait, so after it members are reached through this
    // pointer alone.
    QPointer<ScanScreen> self(this);
    const QImage frame = std::exchange(m_pending, QImage());
    QrScan scan;
    try {
        // Made before the wait, not inside its expression: GCC 12 destroys some temporaries of a
        // co_await operand twice, and the frame's shared data would go with the extra release.
        auto reading = scanInBackground([frame] {
            QImage keep;
            QrScan out;
            out.text = firstQrText(pixelsOf(frame, keep));
            out.outcome = out.text.isEmpty() ? QrScan::Outcome::NoPairingCode : QrScan::Outcome::Found;
            return out;
        });
        scan = co_await std::move(reading);
    } catch (...) {
    }
    if (!self)
        co_return;
    // Cleared after a read that threw as well, or no later frame would be read.
    self->m_reading = false;
    if (!scan.found() || self->m_finished)
        co_return;
    // Ends the flow before the signal, so the camera is already stopped when receivers run and no
    // second code can follow.
    self->finish();
    Q_EMIT self->scanned(scan.text);
}
