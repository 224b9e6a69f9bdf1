#pragma once

#include <QImage>
#include <QObject>

#include <functional>

#include "base/app_api.h"

// Frames of a camera, for the scan screen. The real one comes from the camera module (Qt
// Multimedia, loaded the first time a camera is looked for); tests drive one of their own.
class APP_API FrameSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FrameSource() override = default;

    // Starts the device: frame() follows, or failed() when it cannot start.
    virtual void start() = 0;
    // Releases the device; no frame comes afterwards.
    virtual void stop() = 0;
    virtual bool active() const = 0;

Q_SIGNALS:
    void frame(const QImage &image);
    void failed();
};

// Makes a source for the scan screen, owned by `parent`; null when there is no camera.
using CameraOpener = std::function<FrameSource *(QObject *parent)>;

// This computer's cameras: an opener when the camera module loads and finds at least one,
// otherwise none. Asked when a scan control is about to show; the answer is kept for the run.
CameraOpener systemCameras();
