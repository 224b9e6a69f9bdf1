#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "pairing/pairing.h"
#include "store/shield_store.h"
#include "ui/kit/feedback.h"

namespace Ost {
class TextArea;
class TextField;
}

// The three ways of adding a pairing from the home screen (paste, demo, and the shared pairing
// flow behind them), with their dialogs. Everything here runs on the UI thread.

// ---- Wording

inline constexpr auto pasteTitle = u"Coller le code de jumelage";
inline constexpr auto pasteIntro =
    u"Copiez le code de jumelage affiché sous le QR code, sur le tableau de bord du bouclier ou "
    u"dans votre espace Corvel (le service hébergé, sans serveur), puis collez-le ici.";
inline constexpr auto pasteHint = u"{\"v\":1,\"u\":\"https://…\",\"c\":\"…\"}";
inline constexpr auto nameNote = u"Ce nom apparaîtra sur le tableau de bord.";
inline constexpr auto pairingSilent =
    u"Le tableau de bord ne répond pas. Vérifiez son adresse et votre connexion.";

// What the paste dialog starts with: the code alone when the clipboard plainly holds one.
QString pastePrefill(const QString &clipboard);
// The host of `url`, "" when it has none.
QString hostOf(const QString &url);
// "Associer <name> ?", the host standing in for an empty name.
QString nameDialogTitle(const PairPayload &payload);
// "<label> est associé à cet ordinateur."
QString pairedMessage(const Shield &shield);
// The sentence a failed pairing request shows: the server's message, else a fixed one.
QString pairingFailureText(std::exception_ptr error);

// ---- Dialogs

// Result codes of the flow's dialogs.
enum DialogChoice { Dismissed = 0, Accepted = 1 };

// "Coller le code de jumelage": a monospace field of four lines, "Annuler" and "Continuer".
class PasteDialog : public Ost::Dialog {
    Q_OBJECT
public:
    PasteDialog(QWidget *context, const QString &prefill);
    Ost::TextArea *field() const { return m_field; }
    QString text() const;  // untrimmed

private:
    Ost::TextArea *m_field;
};

// "Associer … ?": the device name to send, pre-filled with this computer's label.
class NameDialog : public Ost::Dialog {
    Q_OBJECT
public:
    NameDialog(QWidget *context, const PairPayload &payload, const QString &prefill);
    Ost::TextField *field() const { return m_field; }
    QString name() const;  // trimmed; may be empty

private:
    Ost::TextField *m_field;
};

// A centred spinner over the window while a pairing request runs. Neither a tap beside it nor
// Escape closes it: only the flow does.
class ProgressDialog : public Ost::Overlay {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget *context);

protected:
    QRect panelRect() const override;
    void keyPressEvent(QKeyEvent *event) override;
};

// Opens the dialog and waits until it closed: its result, or nothing when it was destroyed
// before closing.
QCoro::Task<std::optional<int>> finishedWith(QPointer<Ost::Overlay> overlay);

// The paste dialog's text for "Continuer", nothing for "Annuler" (and for a dialog that went
// away).
QCoro::Task<std::optional<QString>> askPairCode(QWidget *context, QString prefill);
// The name dialog's trimmed name for "Associer", nothing otherwise.
QCoro::Task<std::optional<QString>> askDeviceName(QWidget *context, PairPayload payload);

// ---- Flows

// What a flow needs from the screen that starts it. The callbacks are only called while
// `screen` still exists.
struct FlowContext {
    QPointer<QWidget> screen;  // dialogs open over its window; once it is gone the flow stops
    ShieldStore *store = nullptr;
    std::function<void(const QString &)> snack;  // one sentence for 4 seconds
    std::function<QCoro::Task<void>()> reload;   // reloads the screen's list
    std::function<void(const Shield &)> open;    // pushes the pairing's screen
    std::chrono::milliseconds limit = std::chrono::seconds(15);  // pairing answer head
};

// Steps that need no screen: a new device key, the request, the record and its key stored.
// Stores nothing unless the server accepted. No push token exists on this platform yet, so ""
// is sent and nothing is written under "pushtok:".
QCoro::Task<Shield> completePairing(ShieldStore &store, PairPayload payload, QString deviceName,
                                    std::chrono::milliseconds limit = std::chrono::seconds(15));
// The demo pairing stored with a new device key (replacing an earlier demo pairing).
QCoro::Task<Shield> storeDemo(ShieldStore &store);

// Clipboard → paste dialog → pairing flow. Catches everything.
QCoro::Task<void> pasteFlow(FlowContext context);
// Code text → name dialog → progress → request → stored → snack bar. Catches everything.
QCoro::Task<void> pairingFlow(FlowContext context, QString text);
// Stores the demo pairing, reloads and opens it. Catches everything.
QCoro::Task<void> demoFlow(FlowContext context);
