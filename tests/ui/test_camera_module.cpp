// The camera module (Qt Multimedia) without a camera: frames shown to its video sink come out as
// pictures, the scan screen reads them, and a source with no device to open says it failed.
#include <QSignalSpy>
#include <QTest>

#ifdef DUNMAREL_CAMERA_MODULE_PATH
#include <dlfcn.h>
#endif

#include "platform/gui/camera.h"
#include "ui/home/scan_screen.h"
#include "ui/kit/theme.h"

#include "qr_pictures.h"

using namespace Qt::StringLiterals;

namespace {

using OpenFn = FrameSource *(*)(QObject *);
using ShowFn = void (*)(FrameSource *, const QImage *);
using CountFn = int (*)();

// Entry points looked up in the camera library. They stay null when the build has no module path,
// when loading fails or when a symbol is absent; initTestCase() requires all three before any test
// uses them.
struct Module {
    OpenFn open = nullptr;
    ShowFn show = nullptr;
    CountFn count = nullptr;
};

Module loadModule()
{
    Module m;
#ifdef DUNMAREL_CAMERA_MODULE_PATH
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a test.
    // RTLD_NODELETE keeps the library mapped, so the pointers below stay valid for the life of the
    // process.
    void *handle = dlopen(DUNMAREL_CAMERA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        qWarning("%s", dlerror());
        return m;
    }
    m.open = reinterpret_cast<OpenFn>(dlsym(handle, "dunmarel_camera_open_v1"));
    m.show = reinterpret_cast<ShowFn>(dlsym(handle, "dunmarel_camera_show_v1"));
    m.count = reinterpret_cast<CountFn>(dlsym(handle, "dunmarel_camera_count_v1"));
#endif
    return m;
}

QImage codeFrame(const QString &text)
{
    GreyImage g = qrpics::canvas(1280, 720, 200);
    qrpics::paint(g, text, 500, 160, 6);
    // This image only borrows the pixels of g, with rows of exactly g.width bytes. The conversion
    // below makes a copy that survives g going out of scope.
    QImage image(reinterpret_cast<const uchar *>(g.pixels.constData()), g.width, g.height, g.width,
                 QImage::Format_Grayscale8);
    return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class TestCameraModule : public QObject {
    Q_OBJECT
    Module m_module;

private Q_SLOTS:
    void initTestCase()
    {
#ifndef DUNMAREL_CAMERA_MODULE_PATH
        // Skipping in initTestCase() skips every test in the class.
        QSKIP("built without Qt Multimedia: there is no camera module");
#endif
        Ost::initThemeFixed(Ost::Brightness::Light);
        m_module = loadModule();
        QVERIFY(m_module.open && m_module.show && m_module.count);
    }

    void framesBecomePictures()
    {
        // Opened without a parent, so the unique_ptr is the owner.
        std::unique_ptr<FrameSource> source(m_module.open(nullptr));
        QVERIFY(source);
        QSignalSpy frames(source.get(), &FrameSource::frame);
        const QImage shown = codeFrame(u"https://example.test/a"_s);
        m_module.show(source.get(), &shown);
        QTRY_COMPARE(frames.count(), 1);
        const QImage got = frames.first().first().value<QImage>();
        QCOMPARE(got.size(), shown.size());
        // The background grey of 200 and the black of the code must both come back unchanged after
        // the trip through the video sink. Pixel (503, 163) lies just inside the code, painted
        // from (500, 160).
        QCOMPARE(qGray(got.pixel(10, 10)), 200);
        QCOMPARE(qGray(got.pixel(500 + 3, 160 + 3)), 0);  // a corner of a finder pattern
    }

    void scanScreenReadsTheModulesFrames()
    {
        const QString code = qrpics::pairingCode();
        FrameSource *source = m_module.open(nullptr);
        ScanScreen screen(source);
        QSignalSpy scanned(&screen, &ScanScreen::scanned);
        const QImage shown = codeFrame(code);
        m_module.show(source, &shown);
        // Polled, since the result may arrive only once the event loop runs.
        QTRY_COMPARE(scanned.count(), 1);
        QCOMPARE(scanned.first().first().toString(), code);
        QVERIFY(!source->active());
    }

    void noDeviceFails()
    {
        // The failure can only be provoked where there is no device to open.
        if (m_module.count() > 0)
            QSKIP("this machine has a camera");
        std::unique_ptr<FrameSource> source(m_module.open(nullptr));
        // Attached before start(), so a failure signalled from inside that call is counted too.
        QSignalSpy failed(source.get(), &FrameSource::failed);
        source->start();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(!source->active());
        // The scan screen says so instead of showing a picture.
        ScanScreen screen(m_module.open(nullptr));
        screen.resize(500, 400);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_VERIFY(screen.unavailableText()->isVisible());
        QVERIFY(!screen.cameraShown());
    }
};

QTEST_MAIN(TestCameraModule)
#include "test_camera_module.moc"
