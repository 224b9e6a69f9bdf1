/*
 * Builds the cards for a shield's approvals, token issuer and internal networks, and carries out
 * the changes their buttons ask for. A click leads to a coroutine started through detach, and the
 * change itself goes through run, which waits for the session call, reports the outcome and then
 * reloads. Approving puts two steps before that: the device's state is asked, then a dialog and
 * the device's own confirmation. In the administration view a reload that brings different data
 * replaces the whole section of cards, so flows hold copies of the context and a guarded owner
 * instead of pointers to a card.
 */
#include "ui/shield/controls_cards.h"

#include <QBoxLayout>
#include <QDebug>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

#include "base/errors.h"
#include "base/failures.h"
#include "base/lang.h"
#include "platform/device_auth.h"
#include "shield/approvals.h"
#include "ui/incidents/incident_card.h"
#include "ui/kit/buttons.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/icons.h"
#include "ui/kit/text.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;

// ---- run and the approval flows

QCoro::Task<void> run(QPointer<QWidget> owner, QCoro::Task<void> action, QString success, ControlsReload done)
{
    std::exception_ptr failure;
    try {
        co_await action;
    } catch (...) {
        failure = std::current_exception();
    }
    // The owner may have been destroyed during the wait. That silences the message but does not
    // skip the reload.
    if (owner)
        snack(failure ? classifyFailure(failure).text : success);
    // An empty function means there is nothing to reload; calling it would throw
    // std::bad_function_call.
    if (done) {
        try {
            co_await done();
        } catch (...) {
            // A reload reports its own failures.
        }
    }
}

namespace {

// Runs a coroutine started from a click; everything it throws is already handled inside.
void detach(QCoro::Task<void> task) { Q_UNUSED(task); }

// Set on the flow's owner while the device is asked, before the dialog: a second click then
// opens no second dialog.
constexpr char askingDevice[] = "dunmarelAskingDevice";

// Takes the flag down when the coroutine holding it ends, whether by an early co_return, an
// exception or the normal end. approveFlow puts the flag up. Setting an invalid QVariant removes a
// dynamic property, so the next approveFlow reads false again.
struct AskingDevice {
    QPointer<QWidget> owner;
    ~AskingDevice()
    {
        if (owner)
            owner->setProperty(askingDevice, QVariant());
    }
};

// Second half of the approval, entered once the dialog was accepted. The arguments are taken by
// value because they must live in the coroutine's frame: the dialog and its lambda can be gone
// before the device answers, and `own` keeps a device object made for this flow alive through that
// wait.
QCoro::Task<void> confirmThenApprove(QPointer<QWidget> owner, ControlsContext ctx, QString id, QString reason,
                                     ApprovalPlan plan, std::shared_ptr<DeviceAuth> own)
{
    bool confirmed = false;
    try {
        // `own` is set when the context brought no device authentication; otherwise the pointer
        // from the context is used, as in askApproval.
        confirmed = co_await confirmApproval(std::move(plan), std::move(reason), own ? own.get() : ctx.auth);
    } catch (...) {
        confirmed = false;  // never sent without a confirmation
    }
    // With the owner gone the approval is dropped, even if the device has just confirmed it.
    if (!owner)
        co_return;
    if (!confirmed) {
        snack(QString::fromUtf16(approvalCancelled));
        co_return;
    }
    // The same session call as for a rejection, with true instead of false. From here run handles
    // failures and the reload.
    co_await run(owner, ctx.session->decide(id, true), u"Opération validée."_s, ctx.reload);
}

// Above the dialog's buttons, when nothing on this device will confirm.
QWidget *unconfirmedNote()
{
    // Made without a parent; adding it to the dialog's body layout gives it one.
    auto *note = new QWidget;
    note->setObjectName(u"approvalUnconfirmed"_s);
    auto *row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Aligned to the top so that the icon stays beside the first line when the text, which takes
    // the remaining width, wraps.
    row->addWidget(new IconView(Icon::Warning, Tint(Signal::amber), 20, note), 0, Qt::AlignTop);
    row->addWidget(new Text(QString::fromUtf16(approvalUnconfirmed), Ost::text(TextRole::BodyMedium), note), 1);
    return note;
}

// First half of the approval: asks the device, then opens the dialog. It ends as soon as the
// dialog is open, without waiting for the answer; the finished handler starts confirmThenApprove
// for that. `item` is a copy because the card it came from may be replaced during the wait.
QCoro::Task<void> askApproval(QPointer<QWidget> owner, ControlsContext ctx, Approval item)
{
    // Declared outside the try so that the flag also stays up while a failure is logged. It comes
    // down right after open(), when the dialog is already showing.
    const AskingDevice asking{owner};
    try {
        // Shared rather than unique: the finished handler captures it and passes it on, so the
        // object lives from this question to the end of the confirmation.
        std::shared_ptr<DeviceAuth> own;
        if (!ctx.auth)
            own = makeDeviceAuth();
        DeviceAuth *auth = own ? own.get() : ctx.auth;
        // Without a session the flow counts as not being a demo.
        const ApprovalPlan plan = co_await planApproval(auth, ctx.session && ctx.session->demo());
        // The dialog needs a living owner, and the view may have closed while the device was
        // asked.
        if (!owner)
            co_return;
        if (plan.kind == ApprovalPlan::Kind::Refused) {
            snack(plan.refusal);  // nothing sent, no question asked
            co_return;
        }
        // The two actions close the dialog with 0 for "Annuler" and 1 for "Valider"; the handler
        // takes any result but 1 as a no.
        auto *d = new Dialog(owner, u"Valider cette opération ?"_s, approveQuestion(item));
        d->setObjectName(u"approveDialog"_s);
        if (plan.kind == ApprovalPlan::Kind::Without)
            d->body()->addWidget(unconfirmedNote());
        d->addAction(u"Annuler"_s, Button::Kind::Text, 0);
        d->addAction(u"Valider"_s, Button::Kind::Filled, 1);
        // Everything the later steps need is copied here, with the reason already made into text,
        // so a reload while the dialog is open cannot change what gets confirmed. With the dialog
        // as context object, the connection goes when the dialog does.
        QObject::connect(d, &Overlay::finished, d,
                         [owner, ctx, id = item.id(), reason = approveReason(item), plan, own](int result) {
                             if (result != 1 || !owner)
                                 return;
                             detach(confirmThenApprove(owner, ctx, id, reason, plan, own));
                         });
        d->open();
    } catch (...) {
        // The task was detached, so nobody would receive this exception. It covers the steps up to
        // opening the dialog; a failure of the approval itself is reported by run.
        qWarning().noquote() << u"approval: "_s + describeException(std::current_exception());
    }
}

}  // namespace

// The flag sits on the context widget, not on the item. Cards that share an owner therefore share
// it: while the device is asked about one approval, a click on another one is ignored too.
void approveFlow(QWidget *context, const ControlsContext &ctx, const Approval &item)
{
    if (!context || context->property(askingDevice).toBool())
        return;
    // Has to come before the coroutine starts. A QCoro task runs at once up to its first real wait
    // and may even finish there; set afterwards, the flag could stay up with nothing left to clear
    // it.
    context->setProperty(askingDevice, true);
    detach(askApproval(QPointer<QWidget>(context), ctx, item));
}

// Needs no device authentication, so it opens its dialog at once and can return it. The answer
// arrives in the callback, which sends nothing on a no or when the owner has gone.
Dialog *rejectFlow(QWidget *context, const ControlsContext &ctx, const Approval &item)
{
    QPointer<QWidget> owner(context);
    // Copied out because `item` is a reference that may no longer be valid when the callback runs.
    const QString id = item.id();
    Dialog *d = confirm(
        context, u"Refuser cette opération ?"_s, rejectQuestion(item), u"Refuser"_s,
        [owner, ctx, id](bool yes) {
            if (!yes || !owner)
                return;
            detach(run(owner, ctx.session->decide(id, false), u"Opération refusée."_s, ctx.reload));
        },
        u"Annuler"_s, true);
    d->setObjectName(u"rejectDialog"_s);
    return d;
}

// ---- Approvals card

namespace {

// Without a tint the text keeps the colour of the BodySmall style.
Text *small(const QString &text, std::optional<Tint> tint = std::nullopt, QWidget *parent = nullptr)
{
    TextStyle s = Ost::text(TextRole::BodySmall);
    if (tint)
        s = s.withColor(*tint);
    return new Text(text, s, parent);
}

}  // namespace

// Lays out everything once from `approvals`; there is no way to update the card in place, so new
// data means a new card.
ApprovalsCard::ApprovalsCard(ControlsContext ctx, const Approvals &approvals, QWidget *parent)
    : Card(parent, {16, 14, 16, 14}), m_ctx(std::move(ctx))
{
    setObjectName(u"approvalsCard"_s);
    // The two lists answer different questions: `items` decides whether the card says that it is
    // empty, `pending` drives the count, the icon's colour and the buttons. With two decided items
    // and none pending, the head has no count, the empty sentence is not shown, and the loop below
    // adds nothing.
    const QList<Approval> items = approvals.items();
    const QList<Approval> pending = approvals.pending();
    QVBoxLayout *body = this->body();
    body->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(new IconView(Icon::Check, pending.isEmpty() ? Tint(Role::Ink) : Tint(Signal::amber), 20, this),
                    0, Qt::AlignVCenter);
    // When nothing is pending, m_count stays null and is passed to the Eyebrow as such.
    if (!pending.isEmpty()) {
        m_count = new Text(QString::number(pending.size()) + u" en attente"_s,
                           Ost::text(TextRole::BodySmall).withColor(Signal::amber), this);
        m_count->setMaxLines(1);
        m_count->setObjectName(u"approvalsPending"_s);
    }
    head->addWidget(new Eyebrow(u"Validation à deux"_s, m_count, this), 1);
    body->addLayout(head);

    if (items.isEmpty()) {
        body->addSpacing(10);
        body->addWidget(small(u"Aucune opération en attente."_s, Role::Muted, this));
        return;
    }

    for (const Approval &a : pending) {
        body->addSpacing(14);
        auto *amount = new Text(money(a.amount()), figure(std::nullopt, 28), this);
        amount->setObjectName(u"approvalAmount"_s);
        body->addWidget(amount);
        body->addSpacing(6);
        auto *route = new Text(approvalRoute(a), mono(12.5), this);
        route->setMaxLines(2);
        body->addWidget(route);
        body->addSpacing(4);
        body->addWidget(small(approvalRequester(a), Role::Muted, this));
        body->addSpacing(2);
        auto *status = small(approvalStatus(a), Signal::amber, this);
        status->setObjectName(u"approvalStatus"_s);
        body->addWidget(status);
        body->addSpacing(12);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        auto *reject = new Button(u"Refuser"_s, Button::Kind::Outlined, this);
        auto *approve = new Button(u"Valider"_s, Button::Kind::Filled, this);
        for (Button *b : {reject, approve}) {
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            buttons->addWidget(b, 1);  // equal widths
        }
        body->addLayout(buttons);
        body->addSpacing(14);
        body->addWidget(new Divider(Qt::Horizontal, this));
        // Both lists grow together, so index i in either one belongs to the i-th pending item.
        m_reject << reject;
        m_approve << approve;
        // The item is captured by copy, since `pending` is local to the constructor. flowOwner()
        // is asked at the time of the click.
        connect(reject, &QAbstractButton::clicked, this, [this, a] { rejectFlow(flowOwner(), m_ctx, a); });
        connect(approve, &QAbstractButton::clicked, this, [this, a] { approveFlow(flowOwner(), m_ctx, a); });
    }

    const QList<Approval> decided = decidedApprovals(approvals);
    if (!decided.isEmpty())
        body->addSpacing(8);
    for (const Approval &a : decided) {
        // The row's text is also kept in m_decided, so decidedTitles() gives exactly what is
        // shown.
        const QString title = money(a.amount()) + u" · "_s + approvalRoute(a);
        m_decided << title;
        auto *row = new QVBoxLayout;
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(1);
        auto *t = new Text(title, Ost::text(TextRole::BodyMedium), this);
        t->setMaxLines(1);
        t->setObjectName(u"decidedTitle"_s);
        row->addWidget(t);
        auto *sub = small(hm(a.created()) + u" · "_s + approvalStatus(a), Role::Muted, this);
        sub->setMaxLines(1);
        row->addWidget(sub);
        body->addLayout(row);
    }
}

// ---- Issuer card

IssuerCard::IssuerCard(const IssuerHealth &health, QWidget *parent) : Card(parent, {16, 14, 16, 14})
{
    setObjectName(u"issuerCard"_s);
    // One flag chooses both the icon and its colour, so the two cannot disagree. The card starts
    // no change and so takes no context.
    const bool enforcing = health.enforcing();
    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    m_icon = new IconView(enforcing ? Icon::VerifiedUser : Icon::Visibility,
                          enforcing ? Tint(Signal::green) : Tint(Signal::amber), 24, this);
    m_icon->setObjectName(u"issuerIcon"_s);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto *col = new QVBoxLayout;
    col->setSpacing(3);
    m_title = new Text(issuerTitle(health), Ost::text(TextRole::TitleSmall), this);
    m_title->setObjectName(u"issuerTitle"_s);
    col->addWidget(m_title);
    m_subtitle = small(issuerSubtitle(health), Role::Muted, this);
    m_subtitle->setMaxLines(3);
    m_subtitle->setObjectName(u"issuerSubtitle"_s);
    col->addWidget(m_subtitle);
    row->addLayout(col, 1);
    body()->addLayout(row);
}

// ---- Internal networks card

namespace {

// Buttons in a row from the left, 8 apart, going on to the next row when the width runs out.
class ButtonFlow : public QWidget {
public:
    static constexpr int gap = 8;
    using QWidget::QWidget;
    // Does not take the button as a child: the caller must create it with this widget as parent,
    // because place() sets positions in this widget's coordinates.
    void add(QWidget *button) { m_buttons << button; }

    // Tells the surrounding layout to ask for the height at the width it grants. This widget has
    // no layout of its own that would answer for it.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override
    {
        // The width of all buttons on one row: 100 and 90 wide give 100 + 8 + 90 = 198. At 198 the
        // second starts at 108 and ends exactly at 198, so place() keeps a single row.
        int width = 0;
        for (const QWidget *b : m_buttons)
            width += (width > 0 ? gap : 0) + b->sizeHint().width();
        return {width, place(std::max(width, 1), false)};
    }
    QSize minimumSizeHint() const override
    {
        // The width may shrink to 120 even when a button is wider, as place() then cuts the button
        // to fit. The height is measured at the widest button's width: buttons of 150 and 130,
        // both 30 high, take two rows, giving 120 by 68.
        int widest = 0;
        for (const QWidget *b : m_buttons)
            widest = std::max(widest, b->sizeHint().width());
        return {std::min(widest, 120), place(std::max(widest, 1), false)};
    }

protected:
    void resizeEvent(QResizeEvent *e) override { place(e->size().width(), true); }

private:
    // The height the buttons take at `width`; with `apply`, puts them there.
    int place(int width, bool apply) const
    {
        // Goes through the buttons with x at the next free position, gap included. At width 200,
        // buttons of 120 and 100, both 30 high: the first sits at 0, x becomes 128, 128 + 100
        // exceeds 200, so the second goes to (0, 38) and the result is 68. Measuring and placing
        // share this code so that the height reported is the height used.
        int x = 0, y = 0, rowHeight = 0;
        for (QWidget *b : m_buttons) {
            // Cuts a button wider than the row down to the row. The lower limit of 1 keeps the
            // bound positive at width 0.
            const QSize s = b->sizeHint().boundedTo(QSize(std::max(width, 1), QWIDGETSIZE_MAX));
            // The test on x keeps a row's first button where it is even if it does not fit, as at
            // width 0; otherwise an empty row would appear above it.
            if (x > 0 && x + s.width() > width) {
                x = 0;
                y += rowHeight + gap;
                rowHeight = 0;
            }
            if (apply)
                b->setGeometry(x, y, s.width(), s.height());
            x += s.width() + gap;
            rowHeight = std::max(rowHeight, s.height());
        }
        return m_buttons.isEmpty() ? 0 : y + rowHeight;
    }

    QList<QWidget *> m_buttons;
};

}  // namespace

// Segment 1 is the route; any other index, including one for no choice, falls back to the client
// family. The numbers follow the order of the labels in InternalNetsCard::accept, and acceptHint
// relies on the same order.
QString acceptKind(int segment) { return segment == 1 ? u"route"_s : u"ua"_s; }
QString acceptHint(int segment) { return segment == 1 ? u"/webhooks"_s : u"curl"_s; }

InternalNetsCard::InternalNetsCard(ControlsContext ctx, const QList<InternalNet> &nets, QWidget *parent)
    : Card(parent, {14, 14, 14, 14}), m_ctx(std::move(ctx))
{
    setObjectName(u"internalNetsCard"_s);
    QVBoxLayout *body = this->body();
    body->setSpacing(0);
    body->addWidget(new Eyebrow(u"Réseaux internes"_s, nullptr, this));
    for (const InternalNet &net : nets) {
        // The name is what the session calls identify a network by. The click handlers capture it
        // by copy because `nets` is not kept.
        const QString name = net.name();
        body->addSpacing(12);
        body->addWidget(new Text(name, Ost::text(TextRole::BodyLarge).withWeight(600), this));
        auto *cidrs = new Text(net.cidrs().join(u", "_s), mono(11.5, 400, Role::Muted), this);
        body->addWidget(cidrs);
        body->addSpacing(4);
        auto *state = new Text(internalNetState(net),
                               Ost::text(TextRole::BodyMedium).withColor(net.learning() ? Signal::amber : Signal::green),
                               this);
        state->setObjectName(u"netState"_s);
        body->addWidget(state);
        body->addWidget(small(fmt(net.requests()) + u" requêtes"_s, Role::Muted, this));
        body->addWidget(small(internalNetCounts(u"Clients"_s, net.uaFamilies()), Role::Muted, this));
        body->addWidget(small(internalNetCounts(u"Routes"_s, net.pathPrefixes()), Role::Muted, this));
        body->addSpacing(6);
        auto *buttons = new ButtonFlow(this);
        // learning() decides the button here and its handler below; the two choices must stay in
        // step. While the network learns, the button ends the learning through validate(),
        // afterwards it starts a new one through relearn(). The parent is the ButtonFlow, as its
        // add() requires.
        Button *learn = net.learning() ? new Button(u"Valider le profil"_s, Button::Kind::Tonal, buttons)
                                       : new Button(u"Réapprendre 24 h"_s, Button::Kind::Outlined, buttons);
        auto *accept = new Button(u"Ajouter au profil"_s, Button::Kind::Outlined, buttons);
        for (Button *b : {learn, accept}) {
            b->setStyle(ButtonStyle::compact());
            buttons->add(b);
        }
        body->addWidget(buttons);
        m_learn << learn;
        m_accept << accept;
        if (net.learning())
            connect(learn, &QAbstractButton::clicked, this, [this, name] { validate(name); });
        else
            connect(learn, &QAbstractButton::clicked, this, [this, name] { relearn(name); });
        connect(accept, &QAbstractButton::clicked, this, [this, name] { this->accept(name); });
    }
}

// The context's owner comes first because a reload can delete this card in the middle of a flow.
// With the card as fallback, a dialog's answer is dropped once the card is gone.
QWidget *ApprovalsCard::flowOwner() { return m_ctx.owner ? m_ctx.owner.data() : this; }
QWidget *InternalNetsCard::flowOwner() { return m_ctx.owner ? m_ctx.owner.data() : this; }

// Sends the change straight away, without a dialog, unlike validate() and accept().
void InternalNetsCard::relearn(const QString &name)
{
    detach(run(QPointer<QWidget>(flowOwner()), m_ctx.session->internalRelearn(name), u"Nouvel apprentissage de 24 h."_s,
               m_ctx.reload));
}

Dialog *InternalNetsCard::validate(const QString &name)
{
    QPointer<QWidget> owner(flowOwner());
    // The callback works from copies of the context and the name, never through `this`, because
    // the card may have been replaced by the time the question is answered.
    const ControlsContext ctx = m_ctx;
    Dialog *d = confirm(this, u"Figer le profil de "_s + name + u" ?"_s,
                        u"Tout ce que ce réseau n’a pas encore fait déclenchera une alerte."_s, u"Figer"_s,
                        [owner, ctx, name](bool yes) {
                            if (!yes || !owner)
                                return;
                            detach(run(owner, ctx.session->internalValidate(name), u"Profil validé."_s, ctx.reload));
                        });
    d->setObjectName(u"validateDialog"_s);
    return d;
}

// Asks for a kind and a value, and sends them once the dialog closes with 1. A blank value closes
// the dialog without sending anything.
Dialog *InternalNetsCard::accept(const QString &name)
{
    auto *d = new Dialog(this, u"Ajouter au profil de "_s + name);
    d->setObjectName(u"acceptDialog"_s);
    auto *kind = new SegmentedButton({u"Client"_s, u"Route"_s});
    kind->setObjectName(u"acceptKind"_s);
    d->body()->addWidget(kind, 0, Qt::AlignLeft);
    auto *field = new TextField(QString());
    field->setObjectName(u"acceptValue"_s);
    // Sets the state for segment 0 by hand; the handler below takes care of later changes.
    field->setPlaceholder(acceptHint(0));
    field->edit()->setAccessibleName(u"Client"_s);
    d->body()->addWidget(field);
    QPointer<TextField> guardField(field);
    // The accessible name follows the chosen segment, so a screen reader announces the field as
    // what it currently asks for.
    QObject::connect(kind, &SegmentedButton::currentChanged, field, [field, kind](int index) {
        field->setPlaceholder(acceptHint(index));
        field->edit()->setAccessibleName(kind->segment(index)->text());
    });
    // Submitting the field gives the same result as pressing "Ajouter", so both take the one path
    // in the finished handler.
    QObject::connect(field, &TextField::submitted, d, [d] { d->close(1); });
    d->addAction(u"Annuler"_s, Button::Kind::Text, 0);
    d->addAction(u"Ajouter"_s, Button::Kind::Filled, 1);
    QPointer<QWidget> owner(flowOwner());
    const ControlsContext ctx = m_ctx;
    QPointer<SegmentedButton> guardKind(kind);
    // Reads the fields through guarded pointers, because the handler must not assume that they
    // still exist when the dialog reports its end.
    QObject::connect(d, &Overlay::finished, d, [owner, ctx, name, guardField, guardKind](int result) {
        if (!guardField || !guardKind)
            return;
        // Spaces around the value are dropped: "  curl " is sent as "curl".
        const QString value = guardField->text().trimmed();
        const QString k = acceptKind(guardKind->current());
        if (result != 1 || value.isEmpty() || !owner)
            return;
        detach(run(owner, ctx.session->internalAccept(name, k, value), u"Ajouté au profil."_s, ctx.reload));
    });
    d->open();
    field->setFocus(Qt::OtherFocusReason);
    return d;
}

// ---- Section

ControlsSection::ControlsSection(ControlsContext ctx, const ShieldControls &controls, bool withRegister,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"controlsSection"_s);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // Collected first so that the gap goes between the cards actually shown: three cards get two
    // gaps, one card gets none.
    QList<QWidget *> cards;
    if (withRegister && controls.incidents && controls.incidents->enabled()) {
        const ControlsReload reload = ctx.reload;
        cards << new IncidentsCard(ctx.session->incidents(), *controls.incidents, [reload] {
            if (reload)
                detach(reload());
        });
    }
    // A card that is not called for leaves its member null, and the accessor then returns null.
    if (controls.approvals && controls.approvals->enabled())
        cards << (m_approvals = new ApprovalsCard(ctx, *controls.approvals));
    if (controls.issuer && controls.issuer->enabled())
        cards << (m_issuer = new IssuerCard(*controls.issuer));
    // The networks have no switch of their own; an empty list means no card.
    if (!controls.internalNets.isEmpty())
        cards << (m_nets = new InternalNetsCard(ctx, controls.internalNets));
    for (qsizetype i = 0; i < cards.size(); ++i) {
        if (i > 0)
            col->addSpacing(12);
        col->addWidget(cards[i]);
    }
}

// ---- Administration view

namespace {

// The column of the panel: its piece centred and as wide as allowed. Stretches on both sides
// rather than an alignment, which would give the piece its hinted size and cut wrapped lines.
class PanelColumn : public QWidget {
public:
    PanelColumn(int maxWidth, QMargins padding) : m_max(maxWidth)
    {
        m_col = new QVBoxLayout(this);
        m_col->setContentsMargins(padding);
        m_col->setSpacing(0);
    }
    // Adds a row and a final stretch on each call, so a column takes one piece.
    void setPiece(QWidget *piece)
    {
        piece->setMaximumWidth(m_max);
        piece->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *centre = new QHBoxLayout;
        centre->setSpacing(0);
        centre->addStretch(1);
        // The factor of 1000 against 1 gives the piece nearly all the width until it reaches its
        // maximum; what is left is then split evenly. In a panel 1300 wide with margins of 16 and
        // a maximum of 900, 368 remain, 184 on each side.
        centre->addWidget(piece, 1000);
        centre->addStretch(1);
        m_col->addLayout(centre);
        // Keeps the piece at the top when the panel is taller than its content.
        m_col->addStretch(1);
    }

private:
    int m_max;
    QVBoxLayout *m_col;
};

// Turns each polled value into a fresh column of cards, unless the value equals the last one. The
// scroll area stays; the column inside it is replaced and the scroll position carried over.
class AdminContent : public PollContent {
public:
    AdminContent(PollView *view, std::shared_ptr<ShieldSession> session, DeviceAuth *auth)
        : PollContent(view), m_view(view), m_session(std::move(session)), m_auth(auth)
    {
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        m_scroll = new ScrollArea(nullptr, this);
        m_scroll->setRefreshHandler(view->refreshHandler());
        col->addWidget(m_scroll);
    }

    ControlsSection *section() const { return m_section; }

    void setValue(const std::any &value) override
    {
        // The pointer form of any_cast gives null for another type instead of throwing, and such a
        // value is ignored.
        const auto *controls = std::any_cast<ShieldControls>(&value);
        if (!controls)
            return;
        if (m_last && sameAs(*m_last, *controls))
            return;  // an open dialog keeps its card
        // Remembered before the cards are built, so a value that could not be shown is not tried
        // again until different data arrives.
        m_last = *controls;
        // Flows copy this reload and may still hold it after the view has closed, hence the
        // guarded pointer. The lambda reads `view` from the std::function and not from the
        // coroutine's frame; a capture used after the wait would need a caller that keeps the
        // function alive, as run does with `done`.
        QPointer<PollView> view(m_view);
        ControlsContext ctx{m_session,
                            [view]() -> QCoro::Task<void> {
                                if (view)
                                    co_await view->reload();
                            },
                            m_auth, QPointer<QWidget>(m_view)};
        auto *holder = new PanelColumn(900, {16, 8, 16, 24});
        try {
            m_section = new ControlsSection(ctx, *controls, false);
            holder->setPiece(m_section);
        } catch (...) {
            // A mistyped answer shows as an unreachable shield rather than half a view.
            m_section = nullptr;
            holder->setPiece(sentenceView(QString::fromUtf16(shieldSilent)));
        }
        // Read before the column is replaced, because the new one would otherwise start from the
        // top. The scroll bar limits the restored value to its range.
        const int scroll = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
        m_scroll->setWidget(holder);  // deletes the previous column
        m_scroll->verticalScrollBar()->setValue(scroll);
    }

private:
    // Compares the JSON of what this view shows. Incidents are left out since the section is built
    // without the register, so a change in them alone rebuilds nothing.
    static bool sameAs(const ShieldControls &a, const ShieldControls &b)
    {
        // An absent part becomes an empty optional: two absent parts are equal, an absent and a
        // present one differ.
        const auto json = [](const auto &v) { return v ? std::optional<QJsonObject>(v->json()) : std::nullopt; };
        if (json(a.approvals) != json(b.approvals) || json(a.issuer) != json(b.issuer)
            || a.internalNets.size() != b.internalNets.size())
            return false;
        // Networks are compared by position, so a new order counts as a change. The size check
        // above keeps the index valid in both lists.
        for (qsizetype i = 0; i < a.internalNets.size(); ++i) {
            if (a.internalNets[i].json() != b.internalNets[i].json())
                return false;
        }
        return true;
    }

    PollView *m_view;
    std::shared_ptr<ShieldSession> m_session;
    DeviceAuth *m_auth;
    ScrollArea *m_scroll;
    QPointer<ControlsSection> m_section;
    std::optional<ShieldControls> m_last;
};

Poll::Load controlsLoad(std::shared_ptr<ShieldSession> session)
{
    // The closure shares ownership of the session, which therefore lives as long as this load is
    // kept.
    return Poll::typed<ShieldControls>([session] { return session->controls(); });
}

}  // namespace

AdminMoneyView::AdminMoneyView(std::shared_ptr<ShieldSession> session, Poll::ErrorSink onError,
                               std::chrono::milliseconds period, DeviceAuth *auth, QWidget *parent)
    : PollView(
          controlsLoad(session),
          [session, auth](PollView *view) -> PollContent * { return new AdminContent(view, session, auth); },
          std::move(onError), period, parent)
{
    setObjectName(u"adminMoney"_s);
}

ControlsSection *AdminMoneyView::section() const
{
    // The cast needs no check because the factory passed to PollView creates nothing but
    // AdminContent; a null content stays null.
    auto *c = static_cast<AdminContent *>(content());
    return c ? c->section() : nullptr;
}
