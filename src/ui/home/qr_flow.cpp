/*
 * Gets a picture from a drop, the clipboard, a file dialog or the portal's capture, turns it into
 * a QrScan and hands the text found to pairingFlow(). The four flows meet in readThenPair(), which
 * reports a scan without a pairing code through the snack callback. The screen can go away during
 * a wait, so context.screen is tested again afterwards, before its callbacks are used. An
 * exception ends in the catch of the flow it passed through, where it is logged and not shown.
 */
#include "ui/home/qr_flow.h"

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtDebug>

#include <coroutine>
#include <memory>

#include "base/errors.h"
#include "platform/screenshot_portal.h"
#include "ui/home/qr_sheet.h"

using namespace Qt::StringLiterals;

namespace {

// Resumes once the dialog finished or went away, from the event loop.
class DialogAwaiter {
public:
    explicit DialogAwaiter(QPointer<QDialog> dialog) : m_dialog(std::move(dialog)) {}
    // A dialog already gone means no suspension, and await_resume() then gives the empty result.
    bool await_ready() const noexcept { return m_dialog.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The handlers hold the state through their own shared pointer, so it stays valid even
        // when the awaiter, which lives in the coroutine's frame, is destroyed first.
        auto state = m_state;
        auto finish = [state, waiting](std::optional<int> result) {
            // A dialog can finish and then be destroyed; a coroutine handle may be resumed only
            // once per suspension, so the first signal wins and the second is dropped.
            if (state->fired)
                return;
            state->fired = true;
            state->result = result;
            QObject::disconnect(state->onFinished);
            QObject::disconnect(state->onDestroyed);
            // Resuming inside the signal would run the rest of the coroutine within the dialog's
            // own emission, or within its destructor. The zero timer lets that call unwind first.
            QTimer::singleShot(0, qApp, [waiting] { waiting.resume(); });
        };
        state->onFinished = QObject::connect(m_dialog.data(), &QDialog::finished, qApp, [finish](int r) { finish(r); });
        // A dialog deleted with its parent window may never emit finished(); without this
        // connection the coroutine would stay suspended.
        state->onDestroyed = QObject::connect(m_dialog.data(), &QObject::destroyed, qApp, [finish] { finish(std::nullopt); });
    }
    std::optional<int> await_resume() const { return m_state->result; }

private:
    struct State {
        std::optional<int> result;
        bool fired = false;
        QMetaObject::Connection onFinished;
        QMetaObject::Connection onDestroyed;
    };
    QPointer<QDialog> m_dialog;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A scan already made, as the reading readThenPair() waits for.
QCoro::Task<QrScan> scanned(QrScan scan) { co_return scan; }

// Reads, then pairs or says why not.
QCoro::Task<void> readThenPair(FlowContext context, QCoro::Task<QrScan> reading)
{
    // QCoro tasks start when they are called, so the reading is usually under way already and this
    // only waits for its end.
    const QrScan scan = co_await std::move(reading);
    if (!context.screen)
        co_return;
    // Codes of another kind are only counted in the log, their text is not written there. The user
    // gets the scan's own message.
    if (!scan.found()) {
        if (!scan.others.isEmpty())
            qInfo().noquote() << "home: the picture holds no pairing code, only" << scan.others.size() << "other code(s)";
        if (context.snack)
            context.snack(scan.message());
        co_return;
    }
    auto flow = pairingFlow(context, scan.text);
    co_await std::move(flow);
}

}  // namespace

QCoro::Task<void> pictureFlow(FlowContext context, OfferedPicture picture)
{
    try {
        auto flow = readThenPair(context, readOffered(std::move(picture)));
        co_await std::move(flow);
    } catch (...) {
        qWarning().noquote() << "home: picture flow failed:" << describeException(std::current_exception());
    }
}

QCoro::Task<void> clipboardPictureFlow(FlowContext context)
{
    try {
        // Taken before the first co_await: the mime data belongs to the clipboard and may be
        // replaced once the event loop runs. pictureIn() returns a path or a decoded image that no
        // longer depends on it.
        std::optional<OfferedPicture> picture = pictureIn(QGuiApplication::clipboard()->mimeData());
        if (!context.screen)
            co_return;
        if (!picture) {
            if (context.snack)
                context.snack(QString::fromUtf16(qrNoClipboardImage));
            co_return;
        }
        auto flow = readThenPair(context, readOffered(std::move(*picture)));
        co_await std::move(flow);
    } catch (...) {
        qWarning().noquote() << "home: clipboard picture failed:" << describeException(std::current_exception());
    }
}

QCoro::Task<void> imageFileFlow(FlowContext context)
{
    try {
        if (!context.screen)
            co_return;
        // The window owns the dialog and can delete it during the wait, hence the QPointer.
        QPointer<QFileDialog> dialog = new QFileDialog(context.screen->window(), QString::fromUtf16(qrOpenImageLabel));
        dialog->setObjectName(u"qrImageDialog"_s);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setNameFilter(imageFileFilter());
        const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
        if (!pictures.isEmpty())
            dialog->setDirectory(pictures.first());
        // The selection is read after the dialog closed, so closing must not delete it. The
        // deleteLater() below takes over that duty.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->open();
        DialogAwaiter closed{QPointer<QDialog>(dialog.data())};
        const std::optional<int> result = co_await closed;
        // Destroyed while waiting: there is no selection to read and nothing left to delete.
        if (!dialog)
            co_return;
        const QStringList chosen = dialog->selectedFiles();
        // Scheduled before the checks below, so cancelling or losing the screen frees the dialog
        // too.
        dialog->deleteLater();
        // An empty result compares unequal to Accepted, so it counts as a cancel.
        if (!context.screen || result != QDialog::Accepted || chosen.isEmpty())
            co_return;
        auto flow = readThenPair(context, readPictureFile(chosen.first()));
        co_await std::move(flow);
    } catch (...) {
        qWarning().noquote() << "home: image file failed:" << describeException(std::current_exception());
    }
}

QCoro::Task<void> captureFlow(FlowContext context, ScreenshotPortal *portal)
{
    try {
        if (!context.screen || !portal)
            co_return;
        auto taking = portal->take(portalWindowId(context.screen));
        // `portal` is not touched after this wait, so only the screen has to be tested again.
        const Screenshot shot = co_await std::move(taking);
        switch (shot.status) {
        // Cancelling is the user's own choice and stays silent; a refusal is told, provided the
        // screen is still there.
        case Screenshot::Status::Cancelled:
            co_return;
        case Screenshot::Status::Refused:
            if (context.screen && context.snack)
                context.snack(QString::fromUtf16(qrCaptureFailed));
            co_return;
        case Screenshot::Status::Taken:
            break;
        }
        // Read here and not in readThenPair(), so that the file can be removed before the screen
        // is tested and before the name dialog holds up the flow.
        auto reading = readPictureFile(shot.path);
        QrScan scan = co_await std::move(reading);
        // Read, so the portal's temporary copy goes, whatever the screen has become.
        if (shot.temporary && !QFile::remove(shot.path))
            qInfo("home: cannot delete the portal's capture %s", qPrintable(shot.path));
        auto flow = readThenPair(context, scanned(std::move(scan)));
        co_await std::move(flow);
    } catch (...) {
        qWarning().noquote() << "home: screen capture failed:" << describeException(std::current_exception());
    }
}

QString portalWindowId(const QWidget *widget)
{
    if (!widget || QGuiApplication::platformName() != u"xcb"_s)
        return {};
    // The top-level window's id in hexadecimal without "0x": 60817415 gives "x11:3a00007".
    return u"x11:"_s + QString::number(widget->window()->winId(), 16);
}

std::optional<OfferedPicture> droppedPicture(const QMimeData *data) { return pictureIn(data); }
