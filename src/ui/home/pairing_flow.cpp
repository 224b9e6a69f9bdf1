/*
 * Takes a pairing from clipboard text or the demo through dialogs to a stored Shield. pasteFlow
 * asks for a code and hands it to pairingFlow, which parses it, asks for a device name, then runs
 * completePairing behind a modal spinner; demoFlow stores a demo entry without any dialog. The
 * dialogs are ordinary overlays, and finishedWith turns the end of one into something a coroutine
 * can await. The flows test context.screen again after suspending, because the screen can
 * disappear while they wait. Exceptions end up in the log or a snack instead of reaching the
 * flow's caller.
 */
#include "ui/home/pairing_flow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <coroutine>
#include <memory>

#include "alerts/seal.h"
#include "base/errors.h"
#include "base/failures.h"
#include "demo/demo.h"
#include "platform/labels.h"
#include "ui/kit/fields.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

using namespace Ost;
using namespace Qt::StringLiterals;

// ---- Wording

QString pastePrefill(const QString &clipboard)
{
    // Clipboard text that does not look like a pairing code gives an empty field, so unrelated
    // copied content never appears in the dialog.
    return looksLikePairCode(clipboard) ? pairText(clipboard) : QString();
}

// Yields an empty string when QUrl finds no host in the text.
QString hostOf(const QString &url) { return QUrl(url).host(); }

QString nameDialogTitle(const PairPayload &payload)
{
    // A payload without a name is presented by its host, so the question still says what is being
    // paired.
    const QString who = payload.name.isEmpty() ? hostOf(payload.url) : payload.name;
    return u"Associer "_s + who + u" ?"_s;
}

QString pairedMessage(const Shield &shield)
{
    return shield.label() + u" est associé à "_s + deviceNoun() + u"."_s;
}

QString pairingFailureText(std::exception_ptr error)
{
    // Only Unreachable gets wording specific to pairing; the other kinds keep the text chosen by
    // classifyFailure.
    const Failure failure = classifyFailure(error);
    return failure.kind == FailureKind::Unreachable ? QString::fromUtf16(pairingSilent) : failure.text;
}

// ---- Dialogs

namespace {

TextStyle smallText() { return Ost::text(TextRole::BodySmall).withColor(Role::StrongLine); }

}  // namespace

PasteDialog::PasteDialog(QWidget *context, const QString &prefill)
    : Dialog(context, QString::fromUtf16(pasteTitle))
{
    setMaxWidth(480);
    auto *intro = new Text(QString::fromUtf16(pasteIntro), smallText(), panelWidget());
    body()->addWidget(intro);
    m_field = new TextArea(QString(), panelWidget());
    QPlainTextEdit *edit = m_field->edit();
    edit->setFont(mono(12).font());
    edit->setAccessibleName(u"Code de jumelage"_s);
    edit->setPlaceholderText(QString::fromUtf16(pasteHint));
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A code can be one long run without spaces. Breaking anywhere keeps it all visible, as the
    // horizontal scroll bar is switched off below.
    edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Must come before the maximum height is set, since that copies the minimum height in force at
    // that moment.
    m_field->setMinimumLines(4);
    // Four lines at most; a longer text scrolls inside.
    edit->setMaximumHeight(edit->minimumHeight());
    m_field->setText(prefill);
    body()->addWidget(m_field);
    addAction(u"Annuler"_s, Button::Kind::Text, Dismissed);
    addAction(u"Continuer"_s, Button::Kind::Filled, Accepted);
    setFocusProxy(edit);
}

QString PasteDialog::text() const { return m_field->text(); }

NameDialog::NameDialog(QWidget *context, const PairPayload &payload, const QString &prefill)
    : Dialog(context, nameDialogTitle(payload))
{
    setMaxWidth(440);
    auto *host = new Text(hostOf(payload.url), smallText().withColor(Role::Muted), panelWidget());
    host->setStyle(mono(12, 400, Tint(Role::Muted)));
    host->setMaxLines(1);
    body()->addWidget(host);
    m_field = new TextField(u"Nom de "_s + deviceNoun(), panelWidget());
    m_field->setText(prefill);
    // Selected after the text is set, so the first key typed replaces the suggested name.
    m_field->edit()->selectAll();
    body()->addWidget(m_field);
    body()->addWidget(new Text(QString::fromUtf16(nameNote), smallText(), panelWidget()));
    addAction(u"Annuler"_s, Button::Kind::Text, Dismissed);
    addAction(u"Associer"_s, Button::Kind::Filled, Accepted);
    // Submitting the field ends with the same result as the "Associer" button, so askDeviceName
    // treats both alike.
    connect(m_field, &TextField::submitted, this, [this] { close(Accepted); });
    setFocusProxy(m_field->edit());
}

// Trimmed here, so a name made only of spaces comes back empty; it still counts as an answer,
// distinct from the nullopt of a dismissed dialog.
QString NameDialog::name() const { return m_field->text().trimmed(); }

namespace {

// The progress dialog's small card around its spinner.
class SpinnerCard : public QWidget {
public:
    explicit SpinnerCard(QWidget *parent) : QWidget(parent)
    {
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(28, 28, 28, 28);
        box->addWidget(new Spinner(40, this), 0, Qt::AlignCenter);
        setAccessibleName(u"Association en cours"_s);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset centres the 1-pixel outline inside the widget: at 96 pixels wide
        // the path runs from 0.5 to 95.5 and the stroke covers 0 to 96 without being clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
        p.fillPath(shape, color(Role::Card));
        p.setPen(QPen(color(Role::Line), 1));
        p.drawPath(shape);
    }
};

}  // namespace

ProgressDialog::ProgressDialog(QWidget *context) : Overlay(context)
{
    setBarrierDismissible(false);
    m_panel = new SpinnerCard(this);
}

QRect ProgressDialog::panelRect() const
{
    // Fits SpinnerCard exactly: a 40-pixel spinner plus two 28-pixel margins makes 96. In an 800
    // by 600 overlay the card's corner lands at 352, 252.
    const int side = 96;
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

// Accepting without calling the base handler also stops the key from propagating to parent
// widgets.
void ProgressDialog::keyPressEvent(QKeyEvent *event)
{
    // The request goes on whatever the user presses; closing this would only hide it.
    event->accept();
}

// ---- Waiting for an overlay

namespace {

// Resumes the awaiting coroutine once, from the event loop, when the overlay finished or was
// destroyed without finishing (so a frame never waits forever on a vanished dialog).
class OverlayAwaiter {
public:
    explicit OverlayAwaiter(QPointer<Overlay> overlay) : m_overlay(std::move(overlay)) {}

    // An overlay already gone means no suspension; await_resume then returns the initial nullopt,
    // the same answer as for one destroyed later.
    bool await_ready() const noexcept { return m_overlay.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The slots hold their own reference to the state, so it stays valid for them
        // independently of this awaiter, which lives in the coroutine's frame.
        auto state = m_state;
        state->waiting = waiting;
        auto finish = [state](std::optional<int> result) {
            // An overlay can emit finished and later destroyed; resuming the same handle twice
            // would be undefined behaviour, so only the first signal counts.
            if (state->fired)
                return;
            state->fired = true;
            state->result = result;
            QObject::disconnect(state->onFinished);
            QObject::disconnect(state->onDestroyed);
            // Deferred by one turn of the event loop so that the coroutine does not run inside the
            // overlay's signal emission or its destructor.
            QTimer::singleShot(0, qApp, [waiting = state->waiting] { waiting.resume(); });
        };
        state->onFinished = QObject::connect(m_overlay.data(), &Overlay::finished, qApp,
                                             [finish](int result) { finish(result); });
        // Destruction without a finish reports nullopt, which callers handle like a dismissal
        // because it differs from Accepted.
        state->onDestroyed = QObject::connect(m_overlay.data(), &QObject::destroyed, qApp,
                                              [finish] { finish(std::nullopt); });
    }

    std::optional<int> await_resume() const { return m_state->result; }

private:
    struct State {
        std::coroutine_handle<> waiting;
        std::optional<int> result;
        bool fired = false;
        QMetaObject::Connection onFinished;
        QMetaObject::Connection onDestroyed;
    };
    QPointer<Overlay> m_overlay;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace

QCoro::Task<std::optional<int>> finishedWith(QPointer<Overlay> overlay)
{
    co_return co_await OverlayAwaiter(std::move(overlay));
}

QCoro::Task<std::optional<QString>> askPairCode(QWidget *context, QString prefill)
{
    QPointer<PasteDialog> dialog = new PasteDialog(context, prefill);
    dialog->open();
    dialog->field()->edit()->setFocus(Qt::OtherFocusReason);
    dialog->field()->edit()->moveCursor(QTextCursor::End);
    // Read the field when the choice is made: the dialog is deleted after its close animation.
    auto text = std::make_shared<QString>();
    // Connected before finishedWith adds its own slot, so the text is copied before the coroutine
    // resumes. With the dialog as context, the connection ends with it and the raw pointer cannot
    // outlive it. The shared string keeps the result available after the dialog is deleted.
    QObject::connect(dialog.data(), &Overlay::finished, dialog.data(),
                     [text, d = dialog.data()] { *text = d->text(); });
    const std::optional<int> result = co_await finishedWith(dialog.data());
    if (result != Accepted)
        co_return std::nullopt;
    co_return *text;
}

QCoro::Task<std::optional<QString>> askDeviceName(QWidget *context, PairPayload payload)
{
    QPointer<NameDialog> dialog = new NameDialog(context, payload, deviceLabel());
    dialog->open();
    dialog->field()->edit()->setFocus(Qt::OtherFocusReason);
    auto name = std::make_shared<QString>();
    // Same arrangement as in askPairCode: the name is copied while the dialog still exists and
    // read after the wait.
    QObject::connect(dialog.data(), &Overlay::finished, dialog.data(),
                     [name, d = dialog.data()] { *name = d->name(); });
    const std::optional<int> result = co_await finishedWith(dialog.data());
    if (result != Accepted)
        co_return std::nullopt;
    co_return *name;
}

// ---- Flows

QCoro::Task<Shield> completePairing(ShieldStore &store, PairPayload payload, QString deviceName,
                                    std::chrono::milliseconds limit)
{
    // The order matters: the key pair goes into the request and is stored only once an answer has
    // been turned into a Shield, so a failed request leaves the store untouched. The payload and
    // name are held by value across the waits, but store is a reference and must outlive the task.
    const DeviceKeyPair keys = co_await newDeviceKey();
    const QJsonObject answer = co_await pair(payload, keys, deviceName, platformName(), QString(), limit);
    const Shield shield = shieldFromPairing(payload, answer);
    co_await store.add(shield, keys);
    co_return shield;
}

QCoro::Task<Shield> storeDemo(ShieldStore &store)
{
    const Shield shield = demoShield();
    // The demo gets a freshly made key pair and goes through the same add as a real pairing, but
    // sends no pairing request.
    const DeviceKeyPair keys = co_await newDeviceKey();
    co_await store.add(shield, keys);
    co_return shield;
}

QCoro::Task<void> pasteFlow(FlowContext context)
{
    try {
        const QString clipboard = QGuiApplication::clipboard()->text();
        if (!context.screen)
            co_return;
        const std::optional<QString> text = co_await askPairCode(context.screen, pastePrefill(clipboard));
        // Blank text ends the flow quietly, like a dismissal, instead of reaching the parser and
        // its error message.
        if (!context.screen || !text || text->trimmed().isEmpty())
            co_return;
        co_await pairingFlow(context, *text);
    } catch (...) {
        qWarning().noquote() << "home: paste flow failed:" << describeException(std::current_exception());
    }
}

QCoro::Task<void> pairingFlow(FlowContext context, QString text)
{
    try {
        if (!context.screen)
            co_return;
        PairPayload payload;
        try {
            // Only FormatError is shown to the user from here; any other exception goes to the
            // outer handler and is just logged.
            payload = parsePairPayload(text);
        } catch (const FormatError &e) {
            if (context.screen && context.snack)
                context.snack(e.message());
            co_return;
        }

        const std::optional<QString> name = co_await askDeviceName(context.screen, payload);
        if (!name || !context.screen)
            co_return;

        QPointer<ProgressDialog> progress = new ProgressDialog(context.screen);
        progress->open();
        // The failure is kept rather than handled in the catch block, so that success and failure
        // both pass through closing the spinner first.
        std::exception_ptr failure;
        std::optional<Shield> paired;
        try {
            paired = co_await completePairing(*context.store, payload, *name, context.limit);
        } catch (...) {
            failure = std::current_exception();
        }
        // A spinner left over a window would block it for good, screen or not.
        if (progress)
            progress->close();
        // With the screen gone there is nowhere to report, but a pairing that succeeded is already
        // in the store.
        if (!context.screen)
            co_return;
        if (failure) {
            qWarning().noquote() << "home: pairing failed:" << describeException(failure);
            if (context.snack)
                context.snack(pairingFailureText(failure));
            co_return;
        }
        // Reloaded before the message, so the list has been refreshed by the time success is
        // announced. The screen is tested again afterwards because the reload suspends too.
        if (context.reload)
            co_await context.reload();
        if (context.screen && context.snack)
            context.snack(pairedMessage(*paired));
    } catch (...) {
        qWarning().noquote() << "home: pairing flow failed:" << describeException(std::current_exception());
    }
}

QCoro::Task<void> demoFlow(FlowContext context)
{
    try {
        const Shield shield = co_await storeDemo(*context.store);
        if (!context.screen)
            co_return;
        // The list is refreshed before the demo opens; open receives the Shield kept here, so it
        // does not depend on what the reload found.
        if (context.reload)
            co_await context.reload();
        if (context.screen && context.open)
            context.open(shield);
    } catch (...) {
        qWarning().noquote() << "home: demo failed:" << describeException(std::current_exception());
    }
}
