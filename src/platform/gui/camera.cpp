#include "platform/gui/camera.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "network_module.h"

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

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
    const QString dir = NetworkModule::libraryDirectory();
    if (dir.isEmpty())
        return {};
    const QString path = QDir(dir).filePath(QStringLiteral(DUNMAREL_CAMERA_MODULE));
    if (!QFileInfo(path).isFile())
        return {};
    void *module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        qWarning("camera: cannot load %s: %s", qPrintable(path), dlerror());
        return {};
    }
    auto count = reinterpret_cast<decltype(&dunmarel_camera_count_v1)>(dlsym(module, "dunmarel_camera_count_v1"));
    auto open = reinterpret_cast<decltype(&dunmarel_camera_open_v1)>(dlsym(module, "dunmarel_camera_open_v1"));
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
