/*
 * Shows the alert preferences of one shield and lets the user change them, send a test alert or
 * remove the pairing. The constructor shows a placeholder and starts load(), which fetches the
 * device's state, has build() create the widgets, then apply() copy m_prefs into them. An edit
 * works on a copy of m_prefs and hands it to save(), which shows it at once, sends it and applies
 * the shield's answer. The coroutines hold the session themselves and watch the view through a
 * QPointer, because the view may be destroyed while they wait.
 */
#include "ui/alerts/alerts_view.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>
#include <QTimeEdit>

#include "alerts/quiet_hours.h"
#include "base/failures.h"
#include "journal/alert_journal.h"
#include "platform/labels.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/icons.h"
#include "ui/kit/text.h"
#include "ui/kit/time_field.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

// Widest the content column may grow, in Qt's device-independent pixels. build() centres the
// column once the view is wider than this.
constexpr int maxColumn = 720;

// A full-width line with an icon, a title and a subtitle; the whole line is the button.
class ActionRow : public Pressable {
public:
    ActionRow(Icon icon, Tint tint, const QString &title, const QString &subtitle, QWidget *parent = nullptr)
        : Pressable(parent)
    {
        // paintEvent() never draws this text: the visible title is the child label below. It still
        // gives the button itself a text, which a button made only of child widgets would lack.
        setText(title);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(16);
        m_icon = new IconView(icon, tint, 22, this);
        // Without this attribute the child under the pointer would be the target of the mouse
        // events, and clicks on the icon or the words might not press the row.
        m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_icon, 0, Qt::AlignVCenter);
        auto *col = new QVBoxLayout;
        col->setSpacing(2);
        m_title = new Text(title, Ost::text(TextRole::BodyLarge), this);
        m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
        col->addWidget(m_title);
        m_subtitle = new Text(subtitle, Ost::text(TextRole::BodySmall).withColor(Role::Muted), this);
        m_subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A hidden widget takes no room in a box layout, so a row without a subtitle has its title
        // vertically centred alone.
        m_subtitle->setVisible(!subtitle.isEmpty());
        col->addWidget(m_subtitle);
        row->addLayout(col, 1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMinimumHeight(56);
    }
    Text *subtitle() const { return m_subtitle; }
    void setSubtitle(const QString &text)
    {
        m_subtitle->setText(text);
        m_subtitle->setVisible(!text.isEmpty());
    }

protected:
    void changeEvent(QEvent *e) override
    {
        // Qt sends this event after the state has changed, so isEnabled() already gives the new
        // value.
        if (e->type() == QEvent::EnabledChange) {
            // A line that does nothing now reads as such.
            const Tint ink = isEnabled() ? Tint(Role::Ink) : Tint(Role::Muted);
            m_title->setColor(ink);
        }
        Pressable::changeEvent(e);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 12, 12);
        // The highlight is drawn only for an enabled row with some state opacity, at 0.6 of that
        // opacity: 0.10 gives an alpha of 0.06. The focus ring below does not depend on it.
        if (const qreal o = stateOpacity(); o > 0 && isEnabled()) {
            QColor c = color(Role::Ink);
            c.setAlphaF(float(o * 0.6));
            p.fillPath(shape, c);
        }
        paintFocusRing(p, shape);
    }

private:
    IconView *m_icon;
    Text *m_title;
    Text *m_subtitle;
};

// Gives the caller's own wording when the shield could not be reached, and the classifier's text
// for any other failure. Callers pass a real exception, never null.
QString failureText(std::exception_ptr e, const QString &fallback)
{
    const Failure f = classifyFailure(e);
    return f.kind == FailureKind::Unreachable ? fallback : f.text;
}

// One time picker: the help text as its title, a keyboard-editable time, "OK" and "Annuler".
Dialog *timePicker(QWidget *context, const QString &help, QTime start, std::function<void(QTime)> picked)
{
    auto *d = new Dialog(context, help);
    d->setObjectName(u"quietPicker"_s);
    auto *field = new TimeField(u"Heure"_s, start);
    field->setObjectName(u"quietTime"_s);
    d->body()->addWidget(field);
    d->addAction(u"Annuler"_s, Button::Kind::Text, 0);
    d->addAction(u"OK"_s, Button::Kind::Filled, 1);
    QPointer<TimeField> guard(field);
    // Only result 1, the "OK" button, reports a time; "Annuler" gives 0 and the callback is not
    // run. The guard covers a field destroyed before the dialog finishes.
    QObject::connect(d, &Overlay::finished, d, [guard, picked = std::move(picked)](int result) {
        if (result == 1 && guard && picked)
            picked(guard->time());
    });
    d->open();
    field->setFocus(Qt::OtherFocusReason);
    // With the hour section selected, the first digits typed replace the hour without a click.
    field->edit()->setSelectedSection(QDateTimeEdit::HourSection);
    return d;
}

}  // namespace

// The store is kept by reference and not owned, so it must outlive the view and a removal still
// running. When `local` is not given, localAlerts() decides. load() comes last because it uses the
// members set above; its task is not awaited.
AlertsView::AlertsView(std::shared_ptr<ShieldSession> session, ShieldStore &store, Poll::ErrorSink onError,
                       std::function<void()> onRemoved, std::optional<bool> local, QWidget *parent)
    : QWidget(parent),
      m_session(std::move(session)),
      m_store(store),
      m_onError(std::move(onError)),
      m_onRemoved(std::move(onRemoved)),
      m_local(local.value_or(localAlerts()))
{
    setObjectName(u"alertsView"_s);
    m_stack = new QStackedLayout(this);
    m_placeholder = new Placeholder(this);
    m_stack->addWidget(m_placeholder);
    load();
}

// Runs once, from the constructor. If the request fails, `info` stays empty and neither build()
// nor apply() runs, so m_prefs stays unset and the editing methods return early.
QCoro::Task<void> AlertsView::load()
{
    QPointer<AlertsView> self(this);
    const auto session = m_session;
    // Copied out of the view so that a failure can still be reported after the view is gone.
    const Poll::ErrorSink sink = m_onError;
    std::optional<DeviceInfo> info;
    try {
        info = co_await session->device();
    } catch (...) {
        if (sink)
            sink(std::current_exception());  // the tab keeps its progress indicator
    }
    if (!self || !info)
        co_return;
    m_prefs = info->prefs;
    m_ready = info->notificationsReady;
    m_deviceName = info->name;
    // The order matters: apply() returns at once while m_content is null, and build() is what sets
    // it.
    build();
    apply();
}

// Creates the page once, from the values load() stored. The status card, the test row and the
// removal text are settled here; apply() later updates only the switches and the quiet hours.
void AlertsView::build()
{
    auto *scroll = new ScrollArea(nullptr, this);
    auto *holder = new QWidget;
    auto *hold = new QVBoxLayout(holder);
    hold->setContentsMargins(16, 12, 16, 28);
    hold->setSpacing(0);
    // Centred, as wide as allowed: stretches on both sides rather than an alignment, which
    // would give the column its hinted size and cut its wrapped lines.
    auto *centre = new QHBoxLayout;
    centre->setSpacing(0);
    auto *column = new QWidget;
    column->setMaximumWidth(maxColumn);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    centre->addStretch(1);
    // The 1000 to 1 stretch gives the column nearly all the width until it meets its maximum, then
    // the side stretches share the rest. With 968 pixels available the column takes 720 and each
    // side gets 124; with 400 the column gets about 399.
    centre->addWidget(column, 1000);
    centre->addStretch(1);
    hold->addLayout(centre);
    hold->addStretch(1);
    scroll->setWidget(holder);
    m_content = scroll;
    m_stack->addWidget(scroll);
    m_stack->setCurrentWidget(scroll);

    // 1. Can alerts reach this device?
    const AlertStatus status = alertStatus(m_local, m_ready, deviceNoun());
    auto *card = new Card(column, {16, 14, 16, 14});
    card->setObjectName(u"alertStatusCard"_s);
    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    m_statusIcon = new IconView(status.ready ? Icon::Notifications : Icon::Warning,
                                status.ready ? Tint(Signal::green) : Tint(Signal::amber), 24, card);
    m_statusIcon->setFilled(status.ready);
    row->addWidget(m_statusIcon, 0, Qt::AlignTop);
    auto *text = new QVBoxLayout;
    text->setSpacing(3);
    m_statusTitle = new Text(status.title, Ost::text(TextRole::TitleSmall), card);
    m_statusTitle->setObjectName(u"alertStatusTitle"_s);
    text->addWidget(m_statusTitle);
    m_statusText = new Text(status.subtitle, Ost::text(TextRole::BodySmall).withColor(Role::Muted), card);
    text->addWidget(m_statusText);
    row->addLayout(text, 1);
    card->body()->addLayout(row);
    col->addWidget(card);
    col->addSpacing(22);

    // 2. Which addresses.
    col->addWidget(new Text(u"M’alerter quand une adresse est…"_s, Ost::text(TextRole::TitleSmall), column));
    col->addSpacing(6);
    for (const AlertSwitch &entry : alertSwitches()) {
        auto *line = new QWidget(column);
        auto *l = new QHBoxLayout(line);
        l->setContentsMargins(12, 8, 12, 8);
        l->setSpacing(16);
        auto *words = new QVBoxLayout;
        words->setSpacing(2);
        words->addWidget(new Text(entry.title, Ost::text(TextRole::BodyLarge), line));
        words->addWidget(new Text(entry.subtitle, Ost::text(TextRole::BodySmall).withColor(Role::Muted), line));
        l->addLayout(words, 1);
        auto *sw = new Switch(entry.title, line);
        sw->setAccessibleDescription(entry.subtitle);
        l->addWidget(sw, 0, Qt::AlignVCenter);
        col->addWidget(line);
        // Appended in the order of alertSwitches(), which apply() relies on to match each switch
        // to its preference by index.
        m_switches << sw;
        // A pointer to member lets one handler serve all the switches: each lambda captures which
        // bool of Prefs it changes. It is copied because `entry` lives only for the loop.
        bool Prefs::*pref = entry.pref;
        connect(sw, &QAbstractButton::toggled, this, [this, pref](bool on) {
            // setChecked() in apply() also emits toggled(). Without the m_applying test, showing
            // the stored values would send them back to the shield as if the user had changed
            // them.
            if (m_applying || !m_prefs || m_saving)
                return;
            Prefs changed = *m_prefs;
            changed.*pref = on;
            save(changed);
        });
    }
    col->addSpacing(8);

    // 3.
    auto *note = new Text(u"Une seule alerte par adresse et par attaque. Au-delà de 5 par minute, vous recevez un résumé."_s,
                          Ost::text(TextRole::BodySmall).withColor(Role::Muted), column);
    note->setContentsMargins(12, 0, 12, 0);
    col->addWidget(note);
    col->addSpacing(12);
    col->addWidget(new Divider(Qt::Horizontal, column));

    // 4. Quiet hours.
    auto *quietLine = new QWidget(column);
    auto *q = new QHBoxLayout(quietLine);
    q->setContentsMargins(0, 4, 0, 4);
    q->setSpacing(8);
    auto *quiet = new ActionRow(Icon::Notifications, Role::Muted, u"Heures calmes"_s, QString(), quietLine);
    quiet->setObjectName(u"quietRow"_s);
    m_quietRow = quiet;
    m_quietText = quiet->subtitle();
    m_quietText->setObjectName(u"quietText"_s);
    q->addWidget(quiet, 1);
    m_quietClear = new Button(u"Supprimer"_s, Button::Kind::Text, quietLine);
    m_quietClear->setLeadingIcon(Icon::Close);
    m_quietClear->setObjectName(u"quietClear"_s);
    q->addWidget(m_quietClear, 0, Qt::AlignVCenter);
    col->addWidget(quietLine);
    connect(quiet, &QAbstractButton::clicked, this, [this] { pickQuiet(); });
    connect(m_quietClear, &QAbstractButton::clicked, this, [this] {
        if (!m_prefs || m_saving)
            return;
        Prefs changed = *m_prefs;
        // Both ends are cleared together. An empty quietFrom is also what makes apply() hide this
        // button.
        changed.quietFrom.clear();
        changed.quietTo.clear();
        save(changed);
    });
    col->addWidget(new Divider(Qt::Horizontal, column));
    col->addSpacing(4);

    // 5. Test alert.
    auto *test = new ActionRow(Icon::Open, Role::Ink, u"Envoyer une alerte de test"_s, QString(), column);
    test->setObjectName(u"testRow"_s);
    // When disabled, the row greys its title through changeEvent() and cannot be clicked, so
    // sendTest() is not reached from here.
    test->setEnabled(testAlertAvailable(m_local, m_ready));
    m_testRow = test;
    col->addWidget(test);
    connect(test, &QAbstractButton::clicked, this, [this] { sendTest(); });

    // 6. Removal.
    auto *removeRow = new ActionRow(Icon::Delete, Signal::red, u"Retirer ce bouclier"_s,
                                    removeShieldSubtitle(m_deviceName), column);
    removeRow->setObjectName(u"removeRow"_s);
    m_removeRow = removeRow;
    m_removeText = removeRow->subtitle();
    col->addWidget(removeRow);
    connect(removeRow, &QAbstractButton::clicked, this, [this] { confirmRemove(); });
}

// Copies m_prefs into the controls and locks the switches and the clear button while a save is
// running. It is called after build(), then at the start and end of each save.
void AlertsView::apply()
{
    if (!m_prefs || !m_content)
        return;
    m_applying = true;
    const QList<AlertSwitch> &specs = alertSwitches();
    // Bounded by both lists, so a difference in length leaves the extra entries alone instead of
    // reading past the end.
    for (qsizetype i = 0; i < m_switches.size() && i < specs.size(); ++i) {
        m_switches[i]->setChecked((*m_prefs).*(specs[i].pref));
        m_switches[i]->setEnabled(!m_saving);
    }
    m_applying = false;
    m_quietText->setText(quietHoursText(*m_prefs));
    // The row was built with an empty subtitle and so hid this label. Setting the text directly
    // does not show it again as setSubtitle() would.
    m_quietText->setVisible(true);
    m_quietClear->setVisible(!m_prefs->quietFrom.isEmpty());
    m_quietClear->setEnabled(!m_saving);
}

// Takes the preferences by value because the coroutine suspends: a reference to the caller's local
// copy would dangle by the time it resumes.
QCoro::Task<void> AlertsView::save(Prefs prefs)
{
    QPointer<AlertsView> self(this);
    const auto session = m_session;
    const Poll::ErrorSink sink = m_onError;
    prefs = prefsForSave(prefs);
    m_prefs = prefs;  // what the switches show while the shield answers
    // Set before apply() so that the controls are disabled while the request is under way.
    m_saving = true;
    apply();
    std::optional<Prefs> saved;
    std::exception_ptr failure;
    try {
        saved = co_await session->savePrefs(prefs);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is reported even if the view has gone. Testing `self` only afterwards also
    // covers a view destroyed during the sink call.
    if (failure && sink)
        sink(failure);
    if (!self)
        co_return;
    // The shield's answer replaces what was sent, so the controls end up showing what it says it
    // stored.
    if (saved)
        m_prefs = *saved;
    else
        snack(failureText(failure, u"Enregistrement impossible."_s));
    m_saving = false;
    apply();
}

// First of two steps: the start time is only passed on to pickEnd(), and nothing is saved until
// the end time is accepted too. Cancelling either dialog leaves the preferences as they were.
Dialog *AlertsView::pickQuiet()
{
    if (!m_prefs)
        return nullptr;
    QPointer<AlertsView> self(this);
    return timePicker(this, u"DÉBUT DES HEURES CALMES"_s, parseQuietTime(m_prefs->quietFrom, 22),
                      [self](QTime start) {
                          if (self)
                              self->pickEnd(start);
                      });
}

void AlertsView::pickEnd(QTime start)
{
    if (!m_prefs)
        return;
    QPointer<AlertsView> self(this);
    timePicker(this, u"FIN DES HEURES CALMES"_s, parseQuietTime(m_prefs->quietTo, 7), [self, start](QTime end) {
        if (!self || !self->m_prefs)
            return;
        // Copies the preferences as they are when the end time is accepted, not when the dialog
        // opened, so a switch changed in between is kept.
        Prefs changed = *self->m_prefs;
        changed.quietFrom = quietTimeText(start);
        changed.quietTo = quietTimeText(end);
        self->save(changed);
    });
}

QCoro::Task<void> AlertsView::sendTest()
{
    QPointer<AlertsView> self(this);
    const auto session = m_session;
    const Poll::ErrorSink sink = m_onError;
    std::exception_ptr failure;
    try {
        co_await session->sendTest();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && sink)
        sink(failure);
    if (!self)
        co_return;
    // A null `failure` means the request completed, which selects the success message.
    snack(failure ? failureText(failure, u"Envoi impossible."_s) : u"Alerte de test envoyée."_s);
}

Dialog *AlertsView::confirmRemove()
{
    QPointer<AlertsView> self(this);
    Dialog *d = confirm(this, u"Retirer ce bouclier ?"_s, u"Il faudra scanner un nouveau code pour l’ajouter à nouveau."_s,
                        u"Retirer"_s, [self](bool yes) {
                            if (yes && self)
                                self->remove();
                        });
    d->setObjectName(u"removeDialog"_s);
    return d;
}

// Unpairs at the shield, then removes the stored pairing, then its journal entries. Only the
// store's result decides success: if that step fails, the journal is kept, the user is told and
// m_onRemoved is not called.
QCoro::Task<void> AlertsView::remove()
{
    // A second call while a removal is waiting does nothing. The flag is cleared at the end, so a
    // failed removal can be tried again.
    if (m_removing)
        co_return;
    m_removing = true;
    QPointer<AlertsView> self(this);
    const auto session = m_session;
    // Taken before the first wait, like the id below, because members cannot be read once the view
    // is destroyed.
    ShieldStore &store = m_store;
    const QString id = session->shield().id();
    try {
        co_await session->unpair();
    } catch (...) {
        // The shield may be unreachable: the pairing is forgotten here all the same.
    }
    bool removed = false;
    try {
        co_await store.remove(id);
        removed = true;
    } catch (...) {
    }
    // Its alerts go with it, whether or not this view still shows.
    if (removed) {
        if (AlertJournal *journal = alertJournal())
            journal->forget(id);
    }
    if (!self)
        co_return;
    m_removing = false;
    if (!removed) {
        snack(u"Impossible de retirer ce bouclier de l’application."_s);
        co_return;
    }
    // Last on purpose: the callback may close this view, and no member is used after it.
    if (m_onRemoved)
        m_onRemoved();
}
