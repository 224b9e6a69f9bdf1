#include "platform/gui/camera.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/library_loader.h"

// What the camera module exports (src/camera/): how many cameras Qt Multimedia finds, and a
// new source on the default one. Versioned, so a module of another build is refused.
extern "C" int dunmarel_camera_count_v1();
extern "C" FrameSource *dunmarel_camera_open_v1(QObject *parent);

namespace {

#if defined(DUNMAREL_CAMERA_MODULE) && defined(Q_OS_LINUX)

// Video devices the kernel shows. None means no camera: the module (and Qt Multimedia with its
// media back ends) is then never loaded.
bool videoDevicesExist()
{
    return !QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty();
}

CameraOpener loadCameras()
{
    if (!videoDevicesExist())
        return {};
    const QString dir = appLibraryDirectory();
    const QString name = QStringLiteral(DUNMAREL_CAMERA_MODULE);
    if (dir.isEmpty() || !QFileInfo(QDir(dir).filePath(name)).isFile())
        return {};
    const RuntimeLibrary module = RuntimeLibrary::openModule(dir, name);
    const QString path = module.file();
    if (!module.loaded()) {
        qWarning("camera: cannot load %s: %s", qPrintable(path), qPrintable(module.error()));
        return {};
    }
    auto count = reinterpret_cast<decltype(&dunmarel_camera_count_v1)>(module.resolve("dunmarel_camera_count_v1"));
    auto open = reinterpret_cast<decltype(&dunmarel_camera_open_v1)>(module.resolve("dunmarel_camera_open_v1"));
    if (!count || !open) {
        qWarning("camera: %s is not this build's camera module", qPrintable(path));
        return {};
    }
    if (count() <= 0)
        return {};
    return [open](QObject *parent) { return open(parent); };
}

#else

CameraOpener loadCameras() { return {}; }

#endif

}  // namespace

CameraOpener systemCameras()
{
    static const CameraOpener cameras = loadCameras();
    return cameras;
}
