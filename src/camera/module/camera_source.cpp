// The camera module: the default camera through Qt Multimedia, as a frame source for the scan
// screen. Loaded only where the kernel shows a video device (platform/gui/camera.cpp), so a run
// without one never maps Qt Multimedia and its media back ends.
#include <QCamera>
#include <QElapsedTimer>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstring>

#include "platform/gui/camera.h"

namespace {

// Frames are handed on at most this often: the reader takes one at a time anyway, and turning
// every frame into a picture costs.
constexpr qint64 kFrameGapMs = 80;

class _CameraSource final : public FrameSource {
public:
    explicit _CameraSource(QObject *parent) : FrameSource(parent)
    {
        QObject::connect(&m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) { take(frame); });
    }
    ~_CameraSource() override { stop(); }

    void start() override
    {
        if (m_camera)
            return;
        const QCameraDevice device = QMediaDevices::defaultVideoInput();
        if (device.isNull()) {
            Q_EMIT failed();
            return;
        }
        m_camera = new QCamera(device, this);
        QObject::connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString &why) {
            if (error == QCamera::NoError)
                return;
            qWarning("camera: %s", qPrintable(why));
            stop();
            Q_EMIT failed();
        });
        m_session.setCamera(m_camera);
        m_session.setVideoSink(&m_sink);
        m_camera->start();
    }

    void stop() override
    {
        if (!m_camera)
            return;
        // Stopped and gone: the device is free for other programs at once.
        m_camera->stop();
        m_session.setCamera(nullptr);
        delete m_camera.data();
        m_camera = nullptr;
    }

    bool active() const override { return m_camera != nullptr; }

    // What the sink shows next (a camera's frames, or a test's).
    QVideoSink *sink() { return &m_sink; }

private:
    void take(const QVideoFrame &frame)
    {
        if (!frame.isValid() || (m_gap.isValid() && m_gap.elapsed() < kFrameGapMs))
            return;
        m_gap.start();
        const QImage image = frame.toImage();
        if (!image.isNull())
            Q_EMIT this->frame(image);
    }

    QMediaCaptureSession m_session;
    QVideoSink m_sink;
    QPointer<QCamera> m_camera;
    QElapsedTimer m_gap;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int dunmarel_camera_count_v1()
{
    return int(QMediaDevices::videoInputs().size());
}

extern "C" __attribute__((visibility("default"))) FrameSource *dunmarel_camera_open_v1(QObject *parent)
{
    return new _CameraSource(parent);
}

// Shows `image` to the source as a frame from its camera (for tests of the frame path without a
// device).
extern "C" __attribute__((visibility("default"))) void dunmarel_camera_show_v1(FrameSource *source, const QImage *image)
{
    auto *camera = dynamic_cast<_CameraSource *>(source);
    if (!camera || !image)
        return;
    // 32-bit pixels in memory order B, G, R, X, as QImage keeps RGB32 on a little-endian machine.
    const QImage rgb = image->convertToFormat(QImage::Format_RGB32);
    QVideoFrame frame(QVideoFrameFormat(rgb.size(), QVideoFrameFormat::Format_BGRX8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return;
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), rgb.constScanLine(y), size_t(rgb.width()) * 4);
    frame.unmap();
    camera->sink()->setVideoFrame(frame);
}
