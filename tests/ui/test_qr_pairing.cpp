// Pairing from a pairing code's QR code: pictures made in the test (clean, turned, blurred, small
// in a large screenshot, light on dark, beside another code), image files, the clipboard, drops,
// the desktop portal's capture and the camera's scan screen, each against a scripted HTTPS shield
// through the paste flow's own path.
#include "pairing/pairing.h"
#include "platform/gui/camera.h"
#include "platform/labels.h"
#include "platform/memory_store.h"
#include "platform/screenshot_portal.h"
#include "sessions/session_registry.h"
#include "store/shield_store.h"
#include "ui/home/home_screen.h"
#include "ui/home/pairing_flow.h"
#include "ui/home/qr_images.h"
#include "ui/home/qr_sheet.h"
#include "ui/home/scan_screen.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/nav.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"

#include "a11y_check.h"
#include "https_server.h"
#include "qr_pictures.h"
#include "scripted_portal.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using a11ycheck::visibleButton;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// In milliseconds, for the QTRY waits. It is an upper bound: a wait ends as soon as its condition
// holds, so a large value only slows a failing run. It stays above the 3000 ms pairing limit that
// Root sets.
constexpr int kWait = 10000;
// The bus name shared by both sides: the scripted portal is started under it and each
// ScreenshotPortal client is built with it, so the desktop's real portal is not the one asked.
const QString kPortal = u"app.dunmarel.test.QrPortal"_s;
// What the pairing request must carry as its "code" field. The codes made by codeFor() have to
// hold this same value, or pairFrom() fails on the body it reads back.
const QString kSecret = u"0123456789abcdefghijklmnopqrstuv"_s;
// These messages are compared as whole strings, both with QrScan::message() and with the snack
// bar's text, so a change of wording in the program has to be made here too.
const QString kNoCode = u"Aucun QR code de jumelage trouvé dans cette image."_s;
const QString kUnreadable = u"Image illisible."_s;
const QString kHttps =
    u"Ce tableau de bord n'est pas joignable en HTTPS. Ouvrez-le sur son adresse publique (https://…) avant d'afficher le code."_s;

// `base` is the address the code leads to: a fixed host where only the reading is tested, the
// scripted server's own address where a request must arrive.
QString codeFor(const QString &base) { return qrpics::pairingCode(base); }

// ---- Pictures

// The code of `text` as a picture, `module` pixels a module, black on white with its quiet zone.
QImage qrImage(const QString &text, int module)
{
    const ZXing::BitMatrix m = qrpics::modules(text);
    // Four modules of white on each side make the quiet zone, hence 8 more than the code's width
    // and the shift by 4 below. A code 25 modules wide at 6 pixels a module gives (25 + 8) * 6 =
    // 198 pixels.
    const int side = (m.width() + 8) * module;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x)
            if (m.get(x, y))
                p.fillRect((x + 4) * module, (y + 4) * module, module, module, Qt::black);
    return image;
}

// A desktop of `size` with windows and lines of text, `code` drawn at `at`.
QImage screenshot(QSize size, const QImage &code, QPoint at)
{
    // A null `code` draws nothing, which is how the tests get a busy picture without any code in
    // it.
    QImage shot(size, QImage::Format_RGB32);
    shot.fill(QColor(0x2b, 0x2d, 0x31));
    QPainter p(&shot);
    // The light window leaves 40 pixels of dark desktop on each side: 1840 x 1000 in a 1920 x 1080
    // picture.
    p.fillRect(QRect(QPoint(40, 40), size - QSize(80, 80)), QColor(0xf4, 0xf4, 0xf2));
    QFont font;
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(QColor(0x33, 0x33, 0x33));
    // A line of text every 24 pixels gives the reader plenty of dark and light edges that are no
    // code. The sentence is repeated to fill the width: 1 + 1920 / 700 = 3 times in full HD, 11
    // times at 7680 pixels.
    for (int y = 80; y < size.height() - 60; y += 24)
        p.drawText(64, y, u"Tableau de bord — requêtes 1 234 567, bloquées 3 210, défis 45, bannis 6"_s.repeated(1 + size.width() / 700));
    // Drawn last, so the code and its white quiet zone cover the text instead of being crossed by
    // it.
    p.drawImage(at, code);
    return shot;
}

// The ways a picture can be made by picture(). Data rows carry the value as an int and the test
// functions cast it back.
enum class Shape { Clean, Turned, Perspective, Blurred, SmallInFullHd, SmallInHuge, Inverted, WithAddress, AddressOnly,
                   Transparent, Indexed, Empty };

// Draws `code` in the given shape. Most shapes start from the same clean picture at 6 pixels a
// module; the two small ones draw their own with fewer pixels a module, and AddressOnly leaves
// `code` out. Empty gives a null image.
QImage picture(Shape shape, const QString &code)
{
    const QImage clean = qrImage(code, 6);
    switch (shape) {
    case Shape::Clean:
        return clean;
    case Shape::Turned: {
        // Room for the turned square: at 23 degrees a square of side s spans s * (cos 23 + sin
        // 23), about 1.31 s, so at 1.6 no corner is cut off.
        QImage out(clean.size() * 1.6, QImage::Format_RGB32);
        out.fill(Qt::white);
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // With the origin moved to the middle before the turn, and the picture drawn from minus
        // half its size, the code turns about its own centre. The other order would swing it out
        // of the picture.
        p.translate(out.width() / 2.0, out.height() / 2.0);
        p.rotate(23);
        p.drawImage(-clean.width() / 2, -clean.height() / 2, clean);
        return out;
    }
    case Shape::Perspective: {
        // The farthest target corners below lie at 1.35 of the width and 1.40 of the height, so
        // 1.5 holds the whole slanted picture.
        QImage out(clean.size() * 1.5, QImage::Format_RGB32);
        out.fill(Qt::white);
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QTransform t;
        QPolygonF from(QRectF(clean.rect()));
        QPolygonF to;
        const qreal w = clean.width(), h = clean.height();
        // Target corners in the order of the rectangle's own: top left, top right, bottom right,
        // bottom left. Another order would fold or mirror the code.
        to << QPointF(w * 0.10, h * 0.05) << QPointF(w * 1.35, h * 0.20) << QPointF(w * 1.25, h * 1.30) << QPointF(w * 0.05, h * 1.40);
        // A polygon made from a rectangle is closed: its first corner comes again as a fifth
        // point. quadToQuad() takes exactly four points and returns false otherwise.
        from.removeLast();
        if (!QTransform::quadToQuad(from, to, t))
            return {};
        p.setTransform(t);
        p.drawImage(0, 0, clean);
        return out;
    }
    case Shape::Blurred: {
        // Down to a third and back, smoothly: every edge spreads over several pixels.
        const QImage small = clean.scaled(clean.size() / 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // A module of 6 pixels is only 2 wide in the small picture, and stretching that back
        // cannot restore the sharp edges.
        return small.scaled(clean.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    case Shape::SmallInFullHd:
        // At 3 pixels a module the code covers a small part of the screen, low and to the right,
        // so it has to be searched for among the lines of text.
        return screenshot(QSize(1920, 1080), qrImage(code, 3), QPoint(1500, 700));
    case Shape::SmallInHuge:
        // 7680 x 6400 pixels at 4 bytes each are 196,608,000 bytes. The code is a tiny part of
        // that, far from the top left corner.
        return screenshot(QSize(7680, 6400), qrImage(code, 5), QPoint(5200, 4100));
    case Shape::Inverted: {
        // The whole screenshot is inverted, not the code alone: light modules on a dark quiet
        // zone, inside a window that has turned dark as well.
        QImage out = screenshot(QSize(900, 700), clean, QPoint(200, 100));
        out.invertPixels();
        return out;
    }
    case Shape::WithAddress: {
        QImage out(1300, 600, QImage::Format_RGB32);
        out.fill(Qt::white);
        QPainter p(&out);
        // The other code comes first from the left and has the larger modules (7 pixels against
        // 6), so a reader that stops at the first code it meets may return the address instead of
        // the pairing code.
        p.drawImage(20, 20, qrImage(u"https://example.test/autre-chose"_s, 7));
        p.drawImage(640, 30, clean);
        return out;
    }
    case Shape::AddressOnly:
        return qrImage(u"https://example.test/autre-chose"_s, 7);
    case Shape::Transparent: {
        // Dark modules on nothing, as a page's image with a transparent ground.
        QImage out(clean.size(), QImage::Format_ARGB32);
        // The transparent ground is black with alpha 0 and the modules are black with alpha 255:
        // only the alpha tells them apart. A reader that drops the alpha sees a black square.
        out.fill(Qt::transparent);
        for (int y = 0; y < clean.height(); ++y)
            for (int x = 0; x < clean.width(); ++x)
                if (qGray(clean.pixel(x, y)) < 128)
                    out.setPixel(x, y, qRgba(0, 0, 0, 255));
        return out;
    }
    case Shape::Indexed:
        // Here a pixel holds an index into a colour table, not a colour, so its raw bytes cannot
        // be taken as brightness.
        return clean.convertToFormat(QImage::Format_Indexed8);
    case Shape::Empty:
        return {};
    }
    // Each shape above returns from its own case; only an int that is no Shape, cast by a caller,
    // comes this far.
    return {};
}

// ---- A camera of the test

class TestFrames : public FrameSource {
public:
    using FrameSource::FrameSource;
    // Counts each call, even on a source already running, so `starts` equal to 1 shows that the
    // screen asked only once.
    void start() override
    {
        ++starts;
        m_active = true;
    }
    // Counts only a change from running to stopped. A second stop(), for instance from a
    // destructor after the back button, leaves `stops` as it was.
    void stop() override
    {
        if (m_active)
            ++stops;
        m_active = false;
    }
    bool active() const override { return m_active; }
    // Sends the frame whether or not the source is active, as a camera may still deliver a late
    // one after it is told to stop. scanFirstCode() relies on this.
    void push(const QImage &image) { Q_EMIT frame(image); }
    // Reports the failure without touching m_active: only stop() clears that, so a source found
    // inactive after a failure was stopped by the screen.
    void fail() { Q_EMIT failed(); }
    int starts = 0;
    int stops = 0;

private:
    bool m_active = false;
};

// ---- The root window, as in the home screen's tests

struct Root {
    SessionRegistry sessions;  // outlives the window's screens
    QWidget window;
    // Plain pointers, owned through Qt's parents: the stack is a child of the window, and the home
    // screen becomes a child of the stack when it is added to it.
    QStackedWidget *stack;
    HomeScreen *home;
    Navigator *navigator;

    // A null `portal` or an empty `cameras` stands for a desktop without that way of reading a
    // code. Tests declare their store before the Root, so that it is destroyed after the screens
    // built on it.
    Root(ShieldStore &store, ScreenshotPortal *portal, CameraOpener cameras)
    {
        window.resize(1100, 760);
        auto *col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        stack = new QStackedWidget(&window);
        col->addWidget(stack);
        home = new HomeScreen(store, sessions, false);
        // Shorter than kWait, so the limit can run out inside a test's wait and does not outlast
        // it.
        home->setPairingLimit(3000ms);
        home->setScreenshotPortal(portal);
        home->setCameraOpener(std::move(cameras));
        stack->addWidget(home);
        navigator = new Navigator(stack, &window);
        new Messenger(&window, &window);
        window.show();
        // Keyboard tests need an active window: without one, focus and key presses may not reach
        // the widgets.
        window.activateWindow();
        // Only a warning, so the test goes on and its own checks decide the result.
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the root window was not exposed");
    }

    // Gives the last of the open overlays if it is a T, otherwise null, also when none is open. An
    // overlay of type T with another one opened after it is therefore not found; waiting on
    // top<T>() waits until T is the last.
    template <typename T>
    T *top() const
    {
        const QList<Ost::Overlay *> open = Ost::Overlay::openIn(&window);
        return open.isEmpty() ? nullptr : qobject_cast<T *>(open.last());
    }
    // Looks for overlay objects still living under the window rather than for those listed as
    // open, so it turns false only once they have been destroyed.
    bool anyOverlay() const { return !window.findChildren<Ost::Overlay *>().isEmpty(); }
    // Empty when there is no snack bar and also when the one there is already closing. The rows of
    // refused() that expect silence compare with this empty string.
    QString snack() const
    {
        Ost::SnackBar *bar = Ost::currentSnackBar(&window);
        return bar && !bar->isClosing() ? bar->text() : QString();
    }
};

// Matches the whole title and returns the first tile that has it, or null. Hidden tiles are found
// too, so callers check visibility themselves.
Ost::ListTile *tile(QWidget *root, const QString &title)
{
    for (Ost::ListTile *t : root->findChildren<Ost::ListTile *>())
        if (t->titleText()->text() == title)
            return t;
    return nullptr;
}

// Plays a drag by sending the two events straight to `target`. `data` stays the caller's, and
// callers keep it on the stack of a short block: the target has to take what it needs before the
// drop event returns. A QVERIFY that fails here marks the test as failed but returns only from
// this helper, not from the test.
void drop(QWidget *target, QMimeData *data)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    QVERIFY(dropped.isAccepted());
}

// The picture as PNG bytes in memory, which lets files_data() cut a valid file short.
QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Pictures for a person to look at, compared with nothing. Without the variable in the environment
// it does nothing, so an ordinary run writes no file.
void saveRender(QWidget *widget, const QString &name)
{
    const QByteArray dir = qgetenv("DUNMAREL_RENDER_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    widget->grab().save(QString::fromLocal8Bit(dir) + u"/"_s + name + u".png"_s);
}

}  // namespace

// The screenshot portal is a D-Bus service of the Linux desktop: on Windows the rows that need it
// skip, the others run without a portal, as the program does there.
#ifdef Q_OS_WIN
constexpr bool kHasPortal = false;
#else
// A constant rather than more #ifdef: the portal's code is compiled on each platform and merely
// not run on Windows.
constexpr bool kHasPortal = true;
#endif
// QSKIP returns from the function it stands in, so this works only directly in a test function,
// not in a helper or a lambda. It expands to an `if` without braces: an `else` written after it
// would belong to that `if`, not to the caller's.
#define NEED_PORTAL()                                                                                            \
    if (!kHasPortal)                                                                                             \
    QSKIP("Windows: the screenshot portal is a D-Bus service of the Linux desktop, which Windows has not")

// The directory and the scripted portal last for the whole run, while the client is made anew for
// each data row. Members are destroyed in reverse order, so the client goes before the portal it
// talks to and the directory goes last.
class TestQrPairing : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    ScriptedScreenshotPortal m_portal;
    std::unique_ptr<ScreenshotPortal> m_client;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // What a picture gives
    void pictures_data();
    void pictures();
    void files_data();
    void files();
    void mimeData_data();
    void mimeData();

    // Pairing through each way
    void pairFrom_data();
    void pairFrom();
    void refused_data();
    void refused();

    // The sheet and the welcome panel
    void sheetWays_data();
    void sheetWays();
    void welcomeButton_data();
    void welcomeButton();

    // The scan screen
    void scanFirstCode();
    void scanBack();
    void scanUnavailable_data();
    void scanUnavailable();
};

// Runs once, before the first test: what is set here holds for the whole run.
void TestQrPairing::initTestCase()
{
    HttpsServer::trust();
    Ost::initThemeFixed(Ost::Brightness::Light);
    QVERIFY(m_tmp.isValid());
    // On Unix, Qt takes its temporary directory from TMPDIR. The captures handed out by the
    // scripted portal thus lie in the temporary directory as the program sees it, and what is left
    // there goes away with m_tmp.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    // The portal gets a bus connection of its own, while the client uses the shared session one.
    // Calls and answers therefore cross the bus, as they do between two programs.
    if (kHasPortal)
        QVERIFY(m_portal.start(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"qr-portal"_s), kPortal));
}

// Runs before each data row. The portal is reset first, then the row sets `uri`, `response` or
// `hasScreenshot` as it needs; set any earlier, they would not survive.
void TestQrPairing::init()
{
    m_portal.reset();
    // On Windows m_client stays null, and m_client.get() then hands the home screen a null portal.
    if (kHasPortal)
        m_client = std::make_unique<ScreenshotPortal>(QDBusConnection::sessionBus(), kPortal);
}

// Undoes what outlives a row: the clipboard and the theme are shared by the whole program, so a
// picture left by one row could be read by the next, and a dark row would leave the following ones
// dark.
void TestQrPairing::cleanup()
{
    QGuiApplication::clipboard()->clear();
    m_client.reset();
    Ost::ThemeController::instance().setBrightness(Ost::Brightness::Light, false);
    // One short turn of the event loop lets pending events and deleteLater() calls run before the
    // next row starts.
    QTest::qWait(1);
}

// ---- What a picture gives

void TestQrPairing::pictures_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("message");

    QTest::newRow("clean") << int(Shape::Clean) << true << QString();
    QTest::newRow("turned by 23 degrees") << int(Shape::Turned) << true << QString();
    QTest::newRow("seen in perspective") << int(Shape::Perspective) << true << QString();
    QTest::newRow("blurred") << int(Shape::Blurred) << true << QString();
    QTest::newRow("small in a full HD screenshot") << int(Shape::SmallInFullHd) << true << QString();
    QTest::newRow("small in a 7680 x 6400 screenshot") << int(Shape::SmallInHuge) << true << QString();
    QTest::newRow("light on dark") << int(Shape::Inverted) << true << QString();
    QTest::newRow("beside an address code") << int(Shape::WithAddress) << true << QString();
    QTest::newRow("transparent ground") << int(Shape::Transparent) << true << QString();
    QTest::newRow("palette picture") << int(Shape::Indexed) << true << QString();
    // A code that can be read but is not for pairing counts as no code, with kNoCode; the null
    // image in the next row gives kUnreadable. The two failures must stay apart.
    QTest::newRow("an address code alone") << int(Shape::AddressOnly) << false << kNoCode;
    QTest::newRow("no picture") << int(Shape::Empty) << false << kUnreadable;
}

// Calls scanPicture() directly, without a window or a file, so a failure here lies in the reading
// itself.
void TestQrPairing::pictures()
{
    QFETCH(int, shape);
    QFETCH(bool, found);
    QFETCH(QString, message);
    const QString code = codeFor(u"https://shield.example.test"_s);
    const QrScan scan = scanPicture(picture(Shape(shape), code));
    QCOMPARE(scan.found(), found);
    // Without a pairing code the text must be empty: the address that was read in the AddressOnly
    // row must not leak out through it.
    QCOMPARE(scan.text, found ? code : QString());
    QCOMPARE(scan.message(), message);
}

// A row with a `format` has picture() draw `shape` and saves it so; a row with only `bytes` writes
// those and ignores the shape; a row with neither writes no file at all, which is the "missing"
// case.
void TestQrPairing::files_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");  // empty: write `bytes` as they are
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");    // empty: found
    QTest::addColumn<int>("shape");

    QTest::newRow("PNG") << u"code.png"_s << QByteArray("PNG") << QByteArray() << QString() << int(Shape::Turned);
    // 188 MiB once read: past Qt's own limit for a picture.
    QTest::newRow("7680 x 6400 PNG screenshot") << u"huge.png"_s << QByteArray("PNG") << QByteArray() << QString()
                                                << int(Shape::SmallInHuge);
    QTest::newRow("JPEG") << u"code.jpg"_s << QByteArray("JPEG") << QByteArray() << QString() << int(Shape::Turned);
    QTest::newRow("WebP") << u"code.webp"_s << QByteArray("WEBP") << QByteArray() << QString() << int(Shape::Turned);
    QTest::newRow("BMP") << u"code.bmp"_s << QByteArray("BMP") << QByteArray() << QString() << int(Shape::Turned);
    // The file is written as PNG whatever its name says, so the reader has to go by the content
    // and not by the suffix.
    QTest::newRow("PNG named .jpg") << u"really-png.jpg"_s << QByteArray("PNG") << QByteArray() << QString() << int(Shape::Turned);
    QTest::newRow("text named .png") << u"notes.png"_s << QByteArray() << QByteArray("pas une image") << kUnreadable << int(Shape::Turned);
    // 60 bytes keep the PNG signature and the header chunk (8 + 25 = 33 bytes) whole, but not the
    // pixels. The picture's size can still be read, and the failure comes only when the pixels
    // are.
    QTest::newRow("cut PNG") << u"cut.png"_s << QByteArray() << pngOf(qrImage(u"x"_s, 4)).left(60) << kUnreadable << int(Shape::Turned);
    QTest::newRow("missing") << u"missing.png"_s << QByteArray() << QByteArray() << kUnreadable << int(Shape::Turned);
}

void TestQrPairing::files()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(int, shape);
    const QString code = codeFor(u"https://shield.example.test"_s);
    const QString path = m_tmp.filePath(name);
#ifdef Q_OS_WIN
    // Qt lists its formats in lower case, while the rows name them in capitals.
    if (!format.isEmpty() && !QImageWriter::supportedImageFormats().contains(format.toLower()))
        QSKIP("Windows: the SDK's Qt has no image plugin for this format");
#endif
    if (!format.isEmpty()) {
        // Quality 95 keeps the edges of the modules clear in the lossy formats. For the huge
        // picture, -1 leaves the choice to Qt's default; PNG loses nothing at either setting.
        QVERIFY(picture(Shape(shape), code).save(path, format.constData(), shape == int(Shape::SmallInHuge) ? -1 : 95));
    } else if (!bytes.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The file is read asynchronously, so the test waits for the result before it compares.
    const QrScan scan = testnet::await(readPictureFile(path));
    QCOMPARE(scan.message(), message);
    QCOMPARE(scan.text, message.isEmpty() ? code : QString());
}

void TestQrPairing::mimeData_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("offered");
    QTest::newRow("image data") << u"image"_s << true;
    QTest::newRow("image file") << u"file"_s << true;
    QTest::newRow("a text file, then an image file") << u"files"_s << true;
    QTest::newRow("a text file") << u"text file"_s << false;
    QTest::newRow("remote image") << u"remote"_s << false;
    QTest::newRow("plain text") << u"text"_s << false;
}

// Checks that the two functions agree: offersPicture() says whether a drag may be accepted,
// pictureIn() takes the picture out. If the first said yes where the second finds nothing, a drop
// would be accepted and then lead nowhere.
void TestQrPairing::mimeData()
{
    QFETCH(QString, kind);
    QFETCH(bool, offered);
    const QString image = m_tmp.filePath(u"drop.png"_s);
    QVERIFY(qrImage(u"x"_s, 4).save(image));
    QMimeData data;
    if (kind == u"image"_s)
        data.setImageData(qrImage(u"x"_s, 4));
    else if (kind == u"file"_s)
        data.setUrls({QUrl::fromLocalFile(image)});
    else if (kind == u"files"_s)
        data.setUrls({QUrl::fromLocalFile(m_tmp.filePath(u"notes.txt"_s)), QUrl::fromLocalFile(image)});
    else if (kind == u"text file"_s)
        data.setUrls({QUrl::fromLocalFile(m_tmp.filePath(u"notes.txt"_s))});
    else if (kind == u"remote"_s)
        data.setUrls({QUrl(u"https://example.test/a.png"_s)});
    else
        data.setText(u"bonjour"_s);
    QCOMPARE(offersPicture(&data), offered);
    // Holds either a path or an image: files come back as their local path, still to be read, and
    // image data as the image itself. With both a text file and an image file on offer, the path
    // must be the image's.
    const std::optional<OfferedPicture> got = pictureIn(&data);
    QCOMPARE(got.has_value(), offered);
    if (kind == u"file"_s || kind == u"files"_s)
        QCOMPARE(std::get<QString>(*got), image);
    if (kind == u"image"_s)
        QCOMPARE(std::get<QImage>(*got).size(), qrImage(u"x"_s, 4).size());
}

// ---- Pairing through each way

void TestQrPairing::pairFrom_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("clipboard image") << u"clipboard"_s;
    QTest::newRow("image dropped on the screen") << u"drop image"_s;
    QTest::newRow("file dropped on the screen") << u"drop file"_s;
    QTest::newRow("file dropped on the add sheet") << u"drop on sheet"_s;
    QTest::newRow("image file") << u"file"_s;
    QTest::newRow("screen capture") << u"capture"_s;
    QTest::newRow("camera") << u"camera"_s;
}

// Goes from the picture to the stored pairing for each way in. Only the first part depends on the
// way; from the name dialog on, the same checks hold for all rows, save the file and camera checks
// at the end.
void TestQrPairing::pairFrom()
{
    QFETCH(QString, way);
    if (way == u"capture"_s)
        NEED_PORTAL();
    // Answers only the pairing request; the requests the new card makes afterwards get a 404,
    // which does not matter here. The values in the answer come back below: "Boutique" in the
    // snack bar and "dev-9" in the stored id.
    HttpsServer server([](Exchange &ex) {
        if (ex.request().path() == "/api/pair")
            ex.json(201, R"({"device":{"id":"dev-9"},"key":"bearer-9","install":{"id":"inst-9","name":"Boutique"}})");
        else
            ex.json(404, "{}");
    });
    const QString code = codeFor(server.base());
    const QImage shot = screenshot(QSize(1600, 900), qrImage(code, 4), QPoint(1000, 300));
    // One file per row, named after it: "screen capture" gives pair-screen-capture.png. The
    // capture row expects its file to be deleted and the others expect theirs to remain, so they
    // must not share one.
    const QString file = m_tmp.filePath(u"pair-%1.png"_s.arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
    QVERIFY(shot.save(file));
    m_portal.uri = QUrl::fromLocalFile(file).toString();

    // Turns null by itself when the source is deleted, which is how the end of the test sees that
    // the camera was released. It is declared before the Root because the opener holds a reference
    // to it.
    QPointer<TestFrames> frames;
    auto backing = std::make_shared<MemoryStore>();
    ShieldStore store(backing);
    Root root(store, m_client.get(), [&frames](QObject *parent) {
        frames = new TestFrames(parent);
        return frames.data();
    });
    // With an empty store the home screen settles on the welcome panel; before that, its button
    // cannot be relied on.
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);

    // Opens the sheet by its button and picks an entry, as a user would. A check that fails in
    // here leaves only the lambda; the test then goes on and fails at its next wait.
    const auto choose = [&](const QString &label) {
        root.home->qrButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(root.top<QrSheet>(), kWait);
        Ost::ListTile *entry = tile(root.top<QrSheet>(), label);
        QVERIFY(entry);
        // An entry can exist while hidden, as sheetWays() allows for, so it has to be shown before
        // it is activated.
        QTRY_VERIFY_WITH_TIMEOUT(entry->isVisible(), kWait);
        entry->activate();
    };

    if (way == u"clipboard"_s) {
        QGuiApplication::clipboard()->setImage(shot);
        choose(QString::fromUtf16(qrClipboardLabel));
    } else if (way == u"drop image"_s) {
        QMimeData data;
        data.setImageData(shot);
        drop(root.home, &data);
    } else if (way == u"drop file"_s) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        drop(root.home, &data);
    } else if (way == u"drop on sheet"_s) {
        // The add sheet shows over the grid: a first pairing is there.
        testnet::await(store.add(Shield(u"https://127.0.0.1:9#d"_s, u"https://127.0.0.1:9"_s, u"Atelier"_s, QString(),
                                        u"d"_s, u"k"_s, u"shield"_s),
                                 testnet::await(newDeviceKey())));
        // The pairing was added straight to the store, so the home screen has to read it again
        // before its grid shows.
        testnet::await(root.home->reload());
        root.home->openAddSheet();
        QTRY_VERIFY_WITH_TIMEOUT(root.top<Ost::BottomSheet>(), kWait);
        QVERIFY(tile(root.top<Ost::BottomSheet>(), QString::fromUtf16(qrReadLabel)));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        drop(root.top<Ost::BottomSheet>(), &data);
    } else if (way == u"file"_s) {
        choose(QString::fromUtf16(qrOpenImageLabel));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = root.window.findChild<QFileDialog *>(u"qrImageDialog"_s)) && dialog->isVisible(),
                                 kWait);
        dialog->selectFile(file);
        // accept() is protected in QFileDialog but public in QDialog. The call through the base
        // class is virtual and still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    } else if (way == u"capture"_s) {
        choose(QString::fromUtf16(qrCaptureLabel));
    } else if (way == u"camera"_s) {
        choose(QString::fromUtf16(qrCameraLabel));
        // The screen must be there, the opener must have run and the source must have started
        // before a frame is worth sending.
        QTRY_VERIFY_WITH_TIMEOUT(root.home->scanScreen() && frames && frames->active(), kWait);
        QCOMPARE(root.navigator->top(), root.home->scanScreen());
        frames->push(shot);
    }

    // The same path as a pasted code: the name dialog, then the request.
    QTRY_VERIFY_WITH_TIMEOUT(root.top<NameDialog>(), kWait);
    // Reading the code alone must send nothing: the request waits until the user confirms in the
    // dialog.
    QVERIFY(server.requests().isEmpty());
    visibleButton(root.top<NameDialog>(), u"Associer"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(root.snack(), u"Boutique est associé à "_s + deviceNoun() + u"."_s, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!root.home->flowRunning(), kWait);

    // The new card then asks for its figures; one pairing request was made.
    QCOMPARE(server.requests().first().path(), QByteArray("/api/pair"));
    QCOMPARE(std::count_if(server.requests().begin(), server.requests().end(),
                           [](const auto &r) { return r.path() == "/api/pair"; }),
             1);
    const QJsonObject sent = QJsonDocument::fromJson(server.requests().first().body).object();
    QCOMPARE(sent.value(u"code"_s).toString(), kSecret);
    const QList<Shield> list = testnet::await(store.all());
    // The id is the shield's address, "#" and the device id from the answer. The list is searched
    // rather than compared whole because the "drop on sheet" row already has another pairing in
    // it.
    QVERIFY(std::any_of(list.begin(), list.end(), [&](const Shield &s) { return s.id() == server.base() + u"#dev-9"_s; }));

    if (way == u"capture"_s) {
        QCOMPARE(m_portal.calls.size(), 1);
        QCOMPARE(m_portal.calls.first().options.value(u"interactive"_s).toBool(), true);
        // The portal's temporary picture is gone once read.
        QVERIFY(!QFile::exists(file));
    } else {
        // Only the portal's picture is the program's to delete. A file that the user chose or
        // dropped must still be there.
        QVERIFY(QFile::exists(file));
    }
    if (way == u"camera"_s) {
        // The first code closed the screen and released the camera.
        QTRY_VERIFY_WITH_TIMEOUT(!root.home->scanScreen(), kWait);
        // Null means deleted, not merely stopped.
        QVERIFY(!frames);
        QCOMPARE(root.navigator->depth(), 1);
    }
}

void TestQrPairing::refused_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("message");  // empty: nothing is said
    QTest::newRow("clipboard without image") << u"clipboard text"_s << u"Le presse-papiers ne contient aucune image."_s;
    QTest::newRow("clipboard image without code") << u"clipboard blank"_s << kNoCode;
    QTest::newRow("only an address code") << u"address"_s << kNoCode;
    QTest::newRow("unreadable file") << u"bad file"_s << kUnreadable;
    QTest::newRow("pairing code over plain HTTP") << u"http"_s << kHttps;
    QTest::newRow("capture cancelled") << u"cancelled"_s << QString();
    QTest::newRow("capture refused") << u"refused"_s << u"La capture d’écran n’a pas abouti."_s;
    QTest::newRow("file dialog closed") << u"no file"_s << QString();
}

// However the attempt ends, it must leave nothing behind: no request, no stored entry, no dialog,
// and the welcome panel still showing.
void TestQrPairing::refused()
{
    QFETCH(QString, way);
    QFETCH(QString, message);
    if (way == u"cancelled"_s || way == u"refused"_s)
        NEED_PORTAL();
    HttpsServer server;
    auto backing = std::make_shared<MemoryStore>();
    ShieldStore store(backing);
    Root root(store, m_client.get(), {});
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);
    const QString bad = m_tmp.filePath(u"bad.png"_s);
    {
        // The inner block closes the file, and so writes it out, before the dialog's reader opens
        // it.
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }

    if (way.startsWith(u"clipboard"_s) || way == u"address"_s || way == u"http"_s) {
        // The text is a valid pairing code, yet the answer is still that there is no image: this
        // way in looks only at pictures and does not fall back to pasting.
        if (way == u"clipboard text"_s)
            QGuiApplication::clipboard()->setText(codeFor(server.base()));
        else if (way == u"clipboard blank"_s)
            QGuiApplication::clipboard()->setImage(screenshot(QSize(800, 600), QImage(), QPoint()));
        else if (way == u"address"_s)
            QGuiApplication::clipboard()->setImage(qrImage(server.base(), 5));
        else
            QGuiApplication::clipboard()->setImage(qrImage(codeFor(u"http://shield.example.test"_s), 5));
        // Starts the reading directly, without the sheet, whose entries pairFrom() already goes
        // through.
        root.home->startClipboardPicture();
    } else if (way == u"bad file"_s || way == u"no file"_s) {
        root.home->startImageFile();
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = root.window.findChild<QFileDialog *>(u"qrImageDialog"_s)) && dialog->isVisible(),
                                 kWait);
        if (way == u"bad file"_s) {
            dialog->selectFile(bad);
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->reject();
        }
    } else {
        // The portal protocol's response codes: 1 when the user cancelled, 2 when the request
        // ended in some other way. The first is the user's own choice and stays silent, the second
        // is reported.
        m_portal.response = way == u"cancelled"_s ? 1 : 2;
        root.home->startCapture();
    }

    QTRY_VERIFY_WITH_TIMEOUT(!root.home->flowRunning(), kWait);
    // Compared once the flow has ended, so an empty string really means that nothing was said and
    // not that the message is still to come.
    QCOMPARE(root.snack(), message);
    QVERIFY(!root.top<NameDialog>());
    QVERIFY(server.requests().isEmpty());
    QVERIFY(backing->entries().isEmpty());
    QCOMPARE(int(root.home->body()), int(HomeScreen::Body::Welcome));
}

// ---- The sheet and the welcome panel

void TestQrPairing::sheetWays_data()
{
    QTest::addColumn<int>("portal");  // 0 with Screenshot, 1 without, 2 no portal object at all
    QTest::addColumn<bool>("camera");
    QTest::addColumn<QStringList>("entries");
    const QString capture = QString::fromUtf16(qrCaptureLabel), file = QString::fromUtf16(qrOpenImageLabel),
                  clip = QString::fromUtf16(qrClipboardLabel), cam = QString::fromUtf16(qrCameraLabel);
    QTest::newRow("everything") << 0 << true << QStringList{capture, file, clip, cam};
    QTest::newRow("no camera") << 0 << false << QStringList{capture, file, clip};
    QTest::newRow("portal without capture") << 1 << true << QStringList{file, clip, cam};
    QTest::newRow("no portal, no camera") << 2 << false << QStringList{file, clip};
}

// The sheet must offer just the ways that work on this desktop, in a fixed order from top to
// bottom.
void TestQrPairing::sheetWays()
{
    QFETCH(int, portal);
    QFETCH(bool, camera);
    QFETCH(QStringList, entries);
    if (portal != 2)
        NEED_PORTAL();
    m_portal.hasScreenshot = portal == 0;
    ShieldStore store(std::make_shared<MemoryStore>());
    CameraOpener opener;
    // Left empty otherwise, which tells the home screen that there is no camera.
    if (camera)
        opener = [](QObject *parent) { return new TestFrames(parent); };
    Root root(store, portal == 2 ? nullptr : m_client.get(), opener);
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);
    root.home->openQrSheet();
    QTRY_VERIFY_WITH_TIMEOUT(root.top<QrSheet>(), kWait);
    auto *sheet = root.top<QrSheet>();
    // The client learns over the bus whether the portal can capture, so until it knows, the list
    // of entries is not final.
    if (portal != 2)
        QTRY_VERIFY_WITH_TIMEOUT(m_client->availability() != ScreenshotPortal::Availability::Unknown, kWait);
    // The entries' places are measured below, and they are only right once the movement is over.
    testnet::spin(250ms);  // the sheet has slid in
    QStringList shown;
    for (Ost::ListTile *t : sheet->findChildren<Ost::ListTile *>()) {
        if (!t->isVisible())
            continue;
        shown << t->titleText()->text();
        // Inside the panel, and reachable by keyboard.
        QVERIFY(t->focusPolicy() & Qt::TabFocus);
        QVERIFY(sheet->rect().contains(QRect(t->mapTo(sheet, QPoint(0, 0)), t->size())));
    }
    // findChildren() follows the tree of objects, not the layout, so the titles are sorted by
    // their height on the sheet before the order is compared.
    std::sort(shown.begin(), shown.end(), [&](const QString &a, const QString &b) {
        return tile(sheet, a)->mapTo(sheet, QPoint()).y() < tile(sheet, b)->mapTo(sheet, QPoint()).y();
    });
    QCOMPARE(shown, entries);
    if (portal == 0 && camera) {
        saveRender(&root.window, u"qr-sheet-light"_s);
        Ost::ThemeController::instance().setBrightness(Ost::Brightness::Dark, false);
        testnet::spin(50ms);
        saveRender(&root.window, u"qr-sheet-dark"_s);
    }
    // Escape closes it, nothing started.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!root.anyOverlay(), kWait);
    QVERIFY(!root.home->flowRunning());
    // Opening the sheet may ask the portal what it can do, but it must not take a capture.
    QVERIFY(m_portal.calls.isEmpty());
}

void TestQrPairing::welcomeButton_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestQrPairing::welcomeButton()
{
    QFETCH(bool, dark);
    // Set before the window is built, so the welcome panel is made in this theme from the start.
    // cleanup() puts the light one back.
    Ost::ThemeController::instance().setBrightness(dark ? Ost::Brightness::Dark : Ost::Brightness::Light, false);
    ShieldStore store(std::make_shared<MemoryStore>());
    Root root(store, m_client.get(), {});
    QTRY_COMPARE_WITH_TIMEOUT(int(root.home->body()), int(HomeScreen::Body::Welcome), kWait);
    QAbstractButton *qr = root.home->qrButton();
    QAbstractButton *paste = visibleButton(root.home, pasteLabel());
    QVERIFY(qr && paste);
    auto *kit = qobject_cast<Ost::Button *>(qr);
    QVERIFY(kit);
    QCOMPARE(kit->kind(), Ost::Button::Kind::Outlined);
    QCOMPARE(qr->accessibleName(), u"Lire le QR code"_s);
    // Right under the paste button, as wide and as high.
    QCOMPARE(qr->height(), 52);
    QCOMPARE(qr->width(), paste->width());
    QVERIFY(qr->mapTo(root.home, QPoint()).y() > paste->mapTo(root.home, QPoint()).y());
    saveRender(&root.window, dark ? u"welcome-qr-dark"_s : u"welcome-qr-light"_s);
    // Space on it opens the sheet.
    qr->setFocus(Qt::TabFocusReason);
    QTest::keyClick(qr, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(root.top<QrSheet>(), kWait);
}

// ---- The scan screen

void TestQrPairing::scanFirstCode()
{
    // Made without a parent and handed to the screen, which must take it over: the last check sees
    // it deleted together with the screen.
    auto *frames = new TestFrames;
    QPointer<TestFrames> alive(frames);
    auto screen = std::make_unique<ScanScreen>(frames);
    screen->resize(900, 700);
    screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
    QVERIFY(frames->active());
    // Being shown is enough to start the camera, and it must happen once only.
    QCOMPARE(frames->starts, 1);
    QSignalSpy scanned(screen.get(), &ScanScreen::scanned);

    // Frames without a code change nothing; the first code read ends the scan, whatever it
    // holds, and the camera stops there.
    const QString address = u"https://example.test/pas-un-code"_s;
    const QImage blank = screenshot(QSize(1280, 720), QImage(), QPoint());
    for (int i = 0; i < 3; ++i) {
        frames->push(blank);
        // Lets the event loop run so that each blank frame is really looked at; without it, the
        // zero count below would prove nothing.
        testnet::spin(30ms);
    }
    QCOMPARE(scanned.count(), 0);
    QVERIFY(frames->active());
    const QImage coded = screenshot(QSize(1280, 720), qrImage(address, 5), QPoint(500, 150));
    saveRender(screen.get(), u"scan-screen-light"_s);
    // Four frames in one burst, with no event loop between them: several may be waiting when the
    // first is read, and still only one result may come out.
    for (int i = 0; i < 4; ++i)
        frames->push(coded);
    QTRY_COMPARE_WITH_TIMEOUT(scanned.count(), 1, kWait);
    QCOMPARE(scanned.first().first().toString(), address);
    QVERIFY(!frames->active());
    QVERIFY(screen->finished());
    // Late frames after the end, which push() sends although the source is stopped. They must not
    // give a second result.
    for (int i = 0; i < 3; ++i)
        frames->push(coded);
    testnet::spin(200ms);
    QCOMPARE(scanned.count(), 1);
    saveRender(screen.get(), u"scan-screen-frame"_s);
    screen.reset();
    QVERIFY(!alive);  // the source went with the screen
}

// The back button has two effects, both immediate: the screen asks to be closed and the camera
// stops, without waiting for whoever closes the screen.
void TestQrPairing::scanBack()
{
    auto *frames = new TestFrames;
    ScanScreen screen(frames);
    screen.resize(600, 500);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QVERIFY(frames->active());
    QSignalSpy closing(&screen, &ScanScreen::closeRequested);
    QCOMPARE(screen.bar()->title()->text(), u"Scanner le code"_s);
    screen.bar()->backButton()->click();
    QCOMPARE(closing.count(), 1);
    QVERIFY(!frames->active());
    QCOMPARE(frames->stops, 1);
}

void TestQrPairing::scanUnavailable_data()
{
    QTest::addColumn<bool>("source");  // a source that fails, or none at all
    QTest::newRow("camera fails to start") << true;
    QTest::newRow("no camera") << false;
}

// A source that fails and no source at all must look the same to the user: the aim box gives way
// to a message that points to pasting the code.
void TestQrPairing::scanUnavailable()
{
    QFETCH(bool, source);
    // Null is a valid argument for the screen and means that there is no camera.
    auto *frames = source ? new TestFrames : nullptr;
    ScanScreen screen(frames);
    screen.resize(600, 500);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    if (frames)
        frames->fail();
    QVERIFY(!screen.cameraShown());
    QVERIFY(screen.unavailableText()->isVisible());
    QVERIFY(!screen.aimBox()->isVisible());
    const auto texts = screen.unavailableText()->findChildren<Ost::Text *>();
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.first()->text(), u"La caméra n'est pas disponible. Utilisez « Coller le code de jumelage »."_s);
    // fail() does not stop the source by itself, so this shows that the screen did.
    if (frames)
        QVERIFY(!frames->active());
    saveRender(&screen, u"scan-screen-unavailable"_s);
}

QTEST_MAIN(TestQrPairing)
#include "test_qr_pairing.moc"
