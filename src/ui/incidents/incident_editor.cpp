/*
 * Builds the screen on which one incident is typed, saved and followed up, and the dialog that
 * asks when a notice went out. A load or an action awaits the server, and the incident it returns
 * goes through fill, which keeps it as the current state, rewrites the fields when allowed,
 * rebuilds notices and notes and ends in refresh. The busy flag is shared by the actions that send
 * a request and lets one run at a time. After an await, the coroutines check through a QPointer
 * that the screen still exists before they touch a member.
 */
#include "ui/incidents/incident_editor.h"

#include <QBoxLayout>
#include <QDebug>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimeEdit>

#include "ui/incidents/incidents_screen.h"
#include "ui/incidents/notice_drafts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/layout.h"
#include "ui/kit/nav.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

Text *smallText(const QString &text, QWidget *parent, Tint tint = Role::Muted)
{
    auto *t = new Text(text, Ost::text(TextRole::BodySmall).withColor(tint), parent);
    return t;
}

Text *heading(const QString &text, QWidget *parent)
{
    return new Text(text, Ost::text(TextRole::TitleMedium).withWeight(600), parent);
}

// A field with its help line under it.
QWidget *withHint(QWidget *field, const QString &hint, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    // The field may arrive without a parent, as those made by area() do; from here the box owns
    // it.
    field->setParent(box);
    col->addWidget(field);
    if (!hint.isEmpty()) {
        auto *help = smallText(hint, box);
        help->setContentsMargins(14, 0, 0, 0);
        col->addWidget(help);
    }
    return box;
}

// At least `lines` lines high, growing with its text up to 8.
TextArea *area(const QString &label, int lines)
{
    auto *a = new TextArea(label);
    a->setMinimumLines(lines);
    a->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    QPlainTextEdit *edit = a->edit();
    auto fit = [edit, lines] {
        const int lineHeight = QFontMetrics(edit->font()).lineSpacing();
        // `lines` must not pass 8, since std::clamp is undefined when its lower bound is above the
        // upper one. With lines = 3, one line of text gives room for 3, five lines give 5 and
        // twenty give 8.
        const int shown = std::clamp(edit->document()->lineCount(), std::max(1, lines), 8);
        edit->setMaximumHeight(lineHeight * shown + 4);
    };
    // Called once by hand, because textChanged has not fired yet for the text the editor starts
    // with.
    fit();
    // The editor is also the context object, so the connection ends with it and the captured
    // pointer is not used afterwards.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, fit);
    return a;
}

// Empties a layout of its widgets, its spacers and the layouts nested one level deep. takeAt hands
// each item to the caller, hence the deletes; deleting an item does not delete its widget, which
// is why widgets are handled apart.
void clearLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // deleteLater acts once control is back in the event loop. Without the hide, the old
            // row would still show beside its replacement until then.
            w->hide();
            w->deleteLater();
        }
        if (QLayout *inner = item->layout()) {
            while (QLayoutItem *sub = inner->takeAt(0)) {
                if (QWidget *w = sub->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete sub;
            }
        }
        delete item;
    }
}

}  // namespace

// Creates every section up front, whatever the state, and leaves it to refresh to choose which
// ones show. Without an id the empty form is usable at once; with one it stays hidden until
// loadTask has brought the incident.
IncidentScreen::IncidentScreen(std::shared_ptr<IncidentRoutes> routes, std::optional<QString> id, QWidget *parent)
    : Surface(Role::Background, parent), m_routes(std::move(routes)), m_id(std::move(id))
{
    setObjectName(u"incidentScreen"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new TopBar(QString(), this);
    m_bar->setBackVisible(true);
    connect(m_bar, &TopBar::back, this, &IncidentScreen::leave);
    m_toggle = new Button(u"Clore"_s, Button::Kind::Text, m_bar);
    m_toggle->setObjectName(u"incidentToggle"_s);
    connect(m_toggle, &QAbstractButton::clicked, this, &IncidentScreen::toggle);
    m_bar->addAction(m_toggle);
    outer->addWidget(m_bar);

    m_placeholder = new Placeholder(this);
    outer->addWidget(m_placeholder, 1);

    auto *column = new QWidget;
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(16, 16, 16, 32);
    col->setSpacing(12);

    m_header = new QWidget(column);
    auto *head = new QVBoxLayout(m_header);
    head->setContentsMargins(0, 0, 0, 4);
    head->setSpacing(6);
    auto *stateRow = new QHBoxLayout;
    stateRow->setSpacing(10);
    m_chip = new SeverityChip(u"to_qualify"_s, m_header);
    stateRow->addWidget(m_chip);
    m_state = new Text(QString(), Ost::text(TextRole::BodyMedium).withWeight(600), m_header);
    m_state->setObjectName(u"incidentState"_s);
    stateRow->addWidget(m_state, 1);
    head->addLayout(stateRow);
    m_detection = smallText(QString(), m_header);
    m_detection->setObjectName(u"incidentDetection"_s);
    head->addWidget(m_detection);
    m_rules = new Text(QString(), mono(11.5, 400, Role::Muted), m_header);
    m_rules->setObjectName(u"incidentRules"_s);
    head->addWidget(m_rules);
    col->addWidget(m_header);

    m_title = new TextField(u"Titre"_s, column);
    col->addWidget(m_title);
    m_nature = area(u"Nature et description"_s, 3);
    col->addWidget(withHint(m_nature, {}, column));
    m_severity = new QComboBox(column);
    m_severity->setAccessibleName(u"Gravité"_s);
    m_severity->setMinimumHeight(44);
    // The label is what the user sees and the key is the item's data; form() and setForm() work
    // with the key alone, so a label can change without touching what is sent.
    for (const QString &key : incidentSeverityKeys())
        m_severity->addItem(severityLabel(key), key);
    col->addWidget(m_severity);
    col->addWidget(smallText(u"Majeur : indisponibilité prolongée, données sensibles compromises ou propagation. À "
                             u"déclarer à la Commission bancaire et à la BCEAO."_s,
                             column));
    m_origin = area(u"Origine présumée"_s, 2);
    col->addWidget(withHint(m_origin, u"Une par ligne"_s, column));
    m_systems = area(u"Systèmes concernés"_s, 2);
    col->addWidget(withHint(m_systems, u"Un par ligne"_s, column));
    m_measures = area(u"Mesures initiales prises"_s, 2);
    col->addWidget(withHint(m_measures, u"Une par ligne"_s, column));
    m_engagement = new TextField(u"Mission red team"_s);
    col->addWidget(withHint(m_engagement, u"Identifiant, si l’activité est un test autorisé"_s, column));
    m_offPerimeter = new SwitchRow(u"Pertes hors périmètre"_s,
                                   u"L’argent est sorti chez un tiers (opérateur de paiement) : la plateforme ne "
                                   u"voit pas la transaction."_s,
                                   column);
    col->addWidget(m_offPerimeter);
    m_formError = smallText(QString(), column, Signal::red);
    m_formError->setObjectName(u"incidentFormError"_s);
    m_formError->hide();
    col->addWidget(m_formError);
    m_save = new Button(u"Ouvrir l’incident"_s, Button::Kind::Filled, column);
    m_save->setObjectName(u"incidentSave"_s);
    connect(m_save, &QAbstractButton::clicked, this, &IncidentScreen::save);
    col->addWidget(m_save, 0, Qt::AlignLeft);
    connect(m_title, &TextField::submitted, this, &IncidentScreen::save);
    // save puts the same problem on the title and above the button, so editing the title takes
    // both away.
    connect(m_title, &TextField::textChanged, this, [this] {
        m_title->setError(QString());
        m_formError->hide();
    });

    m_notices = new QWidget(column);
    auto *notices = new QVBoxLayout(m_notices);
    notices->setContentsMargins(0, 12, 0, 0);
    notices->setSpacing(6);
    notices->addWidget(heading(u"Déclarations (circulaire 011-2026/CB/CS, art. 46)"_s, m_notices));
    // An inner layout of its own, so that rebuildSections can empty it without removing the
    // heading above.
    m_noticeList = new QVBoxLayout;
    m_noticeList->setSpacing(4);
    notices->addLayout(m_noticeList);
    col->addWidget(m_notices);

    m_notes = new QWidget(column);
    auto *notes = new QVBoxLayout(m_notes);
    notes->setContentsMargins(0, 12, 0, 0);
    notes->setSpacing(6);
    notes->addWidget(heading(u"Notes datées"_s, m_notes));
    m_noteList = new QVBoxLayout;
    m_noteList->setSpacing(4);
    notes->addLayout(m_noteList);
    auto *noteRow = new QHBoxLayout;
    noteRow->setSpacing(8);
    m_note = new TextField(u"Note"_s, m_notes);
    m_note->setPlaceholder(u"Décision, appel, constat…"_s);
    noteRow->addWidget(m_note, 1);
    m_sendNote = new IconButton(Icon::Check, u"Ajouter la note"_s, m_notes);
    noteRow->addWidget(m_sendNote, 0, Qt::AlignVCenter);
    notes->addLayout(noteRow);
    connect(m_sendNote, &QAbstractButton::clicked, this, &IncidentScreen::addNote);
    connect(m_note, &TextField::submitted, this, &IncidentScreen::addNote);
    col->addWidget(m_notes);
    col->addStretch(1);

    m_scroll = new ScrollArea(boundedColumn(column, 760), this);
    m_content = column;
    outer->addWidget(m_scroll, 1);

    // Must come after the widgets exist. It runs before the load, so a screen given an id starts
    // with the spinner instead of an empty form.
    refresh();
    if (m_id)
        loadTask();
}

IncidentScreen::~IncidentScreen() = default;

// False without an incident and also when its state can't be read; the toggle then offers
// "Rouvrir".
bool IncidentScreen::incidentOpen() const
{
    return m_incident && readOr([&] { return m_incident->open(); }, false);
}

IncidentForm IncidentScreen::form() const
{
    IncidentForm f;
    f.title = m_title->text();
    f.nature = m_nature->text();
    f.severity = m_severity->currentData().toString();
    f.origin = m_origin->text();
    f.systems = m_systems->text();
    f.measures = m_measures->text();
    f.engagement = m_engagement->text();
    f.offPerimeter = m_offPerimeter->isChecked();
    return f;
}

void IncidentScreen::setForm(const IncidentForm &f)
{
    m_title->setText(f.title);
    m_nature->setText(f.nature);
    // With three known keys and an unknown fourth, findData gives -1, the key is appended and
    // index becomes 3. A later call with the same key finds that entry, so it is not added twice.
    int index = m_severity->findData(f.severity);
    if (index < 0) {
        // A key this version does not know stays as the server sent it.
        m_severity->addItem(severityLabel(f.severity), f.severity);
        index = m_severity->count() - 1;
    }
    m_severity->setCurrentIndex(index);
    m_origin->setText(f.origin);
    m_systems->setText(f.systems);
    m_measures->setText(f.measures);
    m_engagement->setText(f.engagement);
    m_offPerimeter->setChecked(f.offPerimeter);
}

// Compares with m_saved, which fill replaces at each answer, so the result depends on the last
// incident received. A note not yet sent counts too, but one made of spaces does not.
bool IncidentScreen::dirty() const
{
    return !form().sameAs(m_saved) || !m_note->text().trimmed().isEmpty();
}

// Needs m_id to hold a value, as it is dereferenced without a test. On failure m_incident stays
// empty, so refresh keeps the placeholder and shows the message there in place of the spinner.
QCoro::Task<> IncidentScreen::loadTask()
{
    QPointer<IncidentScreen> self(this);
    // A copy of the shared pointer in the coroutine keeps the routes alive through the await even
    // if the screen is deleted meanwhile.
    std::shared_ptr<IncidentRoutes> routes = m_routes;
    const QString id = *m_id;
    std::optional<CyberIncident> got;
    QString failure;
    try {
        got = co_await routes->incident(id);
    } catch (const std::exception &e) {
        failure = incidentFailureText(e);
    } catch (...) {
        failure = u"Le serveur ne répond pas."_s;
    }
    // From here on members are used, so nothing may come between the await and this test that
    // touches the screen.
    if (!self)
        co_return;
    if (got)
        fill(*got, true);
    else
        m_error = failure;
    refresh();
    Q_EMIT loadedIncident();
}

// Takes in an answer from the server. `fields` says whether the inputs are overwritten; when
// false, m_saved still moves to the new state, so dirty() then compares what is typed with the
// latest answer. refresh comes last because it reads the notice lines and enables the buttons that
// rebuildSections has just made.
void IncidentScreen::fill(const CyberIncident &incident, bool fields)
{
    m_incident = incident;
    // An empty or unreadable id leaves the known one in place. For a new incident this is where
    // the screen gets its id, and isNew() turns false.
    if (const QString id = readOr([&] { return incident.id(); }, QString()); !id.isEmpty())
        m_id = id;
    m_saved = IncidentForm::of(incident);
    if (fields)
        setForm(m_saved);
    rebuildSections();
    refresh();
}

// Derives everything that shows or hides from m_id, m_incident, m_error and m_busy, so it can be
// called again at no cost after any of them changes.
void IncidentScreen::refresh()
{
    // An id without an incident means the load is still running or has failed; m_error tells the
    // two apart below.
    const bool waiting = m_id && !m_incident;
    m_bar->setTitle(isNew() ? u"Nouvel incident"_s : m_id.value_or(QString()));
    m_toggle->setVisible(m_incident.has_value());
    if (m_incident)
        m_toggle->setText(incidentOpen() ? u"Clore"_s : u"Rouvrir"_s);
    m_placeholder->setVisible(waiting);
    if (waiting) {
        if (m_error.isEmpty())
            m_placeholder->showSpinner();
        else
            m_placeholder->showMessage(m_error);
    }
    m_scroll->setVisible(!waiting);
    m_header->setVisible(m_incident.has_value());
    m_notes->setVisible(m_incident.has_value());
    // Relies on rebuildSections having filled m_noticeLines first; an incident without notices
    // shows no declarations section at all.
    m_notices->setVisible(!m_noticeLines.isEmpty());
    m_save->setText(isNew() ? u"Ouvrir l’incident"_s : u"Enregistrer"_s);
    setBusy(m_busy);
}

// Walks m_sentButtons, so that list may hold live buttons only. refresh passes the current flag
// through here again because buttons built since the last call start out enabled.
void IncidentScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_toggle->setEnabled(!busy);
    m_save->setEnabled(!busy);
    m_sendNote->setEnabled(!busy);
    for (Button *b : std::as_const(m_sentButtons))
        b->setEnabled(!busy);
}

void IncidentScreen::rebuildSections()
{
    if (!m_incident)
        return;
    const CyberIncident &inc = *m_incident;
    // Each line on its own: a field of the wrong type empties its line, not the screen.
    auto text = [](auto read) { return readOr(read, QString()); };
    m_chip->setSeverity(text([&] { return inc.severity(); }));
    m_state->setText(text([&] { return incidentStateText(inc); }));
    m_detection->setText(text([&] { return incidentDetectionText(inc); }));
    const QString rules = text([&] { return incidentRulesText(inc); });
    m_rules->setText(rules);
    m_rules->setVisible(!rules.isEmpty());

    clearLayout(m_noticeList);
    // These lists point into the rows just scheduled for deletion. Left as they were, the next
    // setBusy would reach deleted buttons.
    m_sentButtons.clear();
    m_draftButtons.clear();
    m_noticeLines.clear();
    const QList<IncidentNotice> notices = readOr([&] { return inc.notices(); }, QList<IncidentNotice>{});
    for (int i = 0; i < notices.size(); ++i) {
        const IncidentNotice &n = notices[i];
        const bool late = readOr([&] { return n.late(); }, false);
        const bool sentAlready = readOr([&] { return n.sent(); }, false);
        const QString stage = text([&] { return n.stage(); });
        auto *row = new QWidget(m_notices);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new Text(noticeStageLongLabel(stage), Ost::text(TextRole::BodyMedium), row));
        TextStyle sub = Ost::text(TextRole::BodySmall).withColor(Role::Muted);
        // Red marks a late notice even after it was sent; the heavier weight below is kept for one
        // that is late and still to be sent. A late notice already sent is thus red in normal
        // weight, with a check mark in place of the button.
        if (late)
            sub = sub.withColor(Signal::red);
        if (late && !sentAlready)
            sub = sub.withWeight(600);
        auto *status = new Text(text([&] { return noticeStatusText(n); }), sub, row);
        status->setObjectName(u"noticeStatus"_s);
        m_noticeLines.append(status);
        texts->addWidget(status);
        line->addLayout(texts, 1);
        if (sentAlready) {
            line->addWidget(new IconView(Icon::Check, Signal::green, 20, row), 0, Qt::AlignVCenter);
        } else {
            auto *sent = new Button(u"Envoyée"_s, Button::Kind::Text, row);
            sent->setStyle(ButtonStyle::compact());
            sent->setAccessibleName(u"Envoyée : "_s + noticeStageLabel(stage));
            // The button remembers its position, not the notice. An answer that changes the
            // notices also rebuilds these buttons, and markSent checks the position against the
            // current list.
            connect(sent, &QAbstractButton::clicked, this, [this, i] { markSent(i); });
            m_sentButtons.append(sent);
            line->addWidget(sent, 0, Qt::AlignVCenter);
        }
        m_noticeList->addWidget(row);
    }
    if (!notices.isEmpty()) {
        m_noticeList->addSpacing(6);
        m_noticeList->addWidget(smallText(u"Brouillons pré-remplis (article 46)"_s, m_notices));
        auto *drafts = new QWidget(m_notices);
        auto *flow = new QHBoxLayout(drafts);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->setSpacing(4);
        for (const IncidentNotice &n : notices) {
            // A copy of the stage goes into the lambda, since the notices belong to a local list
            // that ends with this method.
            const QString stage = text([&] { return n.stage(); });
            auto *b = new Button(noticeStageLabel(stage), Button::Kind::Text, drafts);
            b->setStyle(ButtonStyle::compact());
            b->setLeadingIcon(Icon::Edit);
            connect(b, &QAbstractButton::clicked, this, [this, stage] { openDraft(stage); });
            m_draftButtons.append(b);
            flow->addWidget(b);
        }
        flow->addStretch(1);
        m_noticeList->addWidget(drafts);
    }

    clearLayout(m_noteList);
    m_noteLines.clear();
    for (const IncidentNote &note : readOr([&] { return inc.notes(); }, QList<IncidentNote>{})) {
        auto *t = new Text(text([&] { return noteText(note); }), Ost::text(TextRole::BodyMedium), m_notes);
        t->setObjectName(u"incidentNote"_s);
        m_noteLines.append(t);
        m_noteList->addWidget(t);
    }
}

// Sends one request and shows its answer. An empty `after` marks the save, the one action whose
// answer may overwrite the fields without asking dirty(). The other actions pass a callback, if
// need be one that does nothing, so that unsaved input survives. Dropping such an empty callback
// would make closing an incident erase what was typed.
QCoro::Task<> IncidentScreen::run(Action action, QString success, std::function<void(bool ok)> after)
{
    QPointer<IncidentScreen> self(this);
    setBusy(true);
    // Stays empty when the request throws, which is how success and failure are told apart below.
    std::optional<CyberIncident> got;
    QString failure;
    try {
        got = co_await action();
    } catch (const std::exception &e) {
        failure = incidentFailureText(e);
    } catch (...) {
        failure = u"Le serveur ne répond pas."_s;
    }
    if (!self)
        co_return;
    // Set before fill, whose refresh applies the flag to the buttons, including the newly built
    // ones; the failure branch builds nothing and calls setBusy itself.
    m_busy = false;
    if (got) {
        // What the user typed elsewhere in the form stays when the action was not the save.
        fill(*got, after == nullptr || !dirty());
        incidentSnack(this, success);
    } else {
        setBusy(false);
        incidentSnack(this, failure);
    }
    // Runs after the screen shows the answer, and for failures too, so the callback must look at
    // its argument.
    if (after)
        after(got.has_value());
    Q_EMIT settled();
}

void IncidentScreen::save()
{
    // Disabling the button is not enough: Enter in the title field also leads here.
    if (m_busy)
        return;
    const IncidentForm f = form();
    if (const auto problem = f.problem()) {
        m_title->setError(*problem);
        m_formError->setText(*problem);
        m_formError->show();
        return;
    }
    // Taken before the request starts, so typing during the await does not change what is sent.
    const IncidentFields fields = f.fields();
    std::shared_ptr<IncidentRoutes> routes = m_routes;
    // Having an incident decides between creating and updating. The answer to a creation sets it,
    // so a second save updates the same incident instead of opening another.
    if (!m_incident) {
        run([routes, fields] { return routes->createIncident(fields); }, u"Incident ouvert."_s);
    } else {
        const QString id = m_id.value_or(QString());
        run([routes, id, fields] { return routes->updateIncident(id, fields); }, u"Incident enregistré."_s);
    }
}

void IncidentScreen::toggle()
{
    if (m_busy || !m_incident)
        return;
    const QString id = m_id.value_or(QString());
    // Fixed at the click: the request asks for the state the user saw offered, not for whatever is
    // opposite when the question is answered.
    const bool close = incidentOpen();
    std::shared_ptr<IncidentRoutes> routes = m_routes;
    auto act = [this, routes, id, close] {
        run([routes, id, close] { return routes->incidentStatus(id, close); },
            close ? u"Incident clos."_s : u"Incident rouvert."_s, [](bool) {});
    };
    // Only closing asks for confirmation; reopening is sent at once.
    if (!close) {
        act();
        return;
    }
    // act holds a plain `this`, so the guard has to be tested before it is called. Busy is tested
    // again as well, because another request may have started while the question was open.
    QPointer<IncidentScreen> self(this);
    confirm(this, u"Clore "_s + id + u" ?"_s, u"L’incident reste dans le registre. Vous pourrez le rouvrir."_s,
            u"Clore"_s, [self, act](bool yes) {
                if (yes && self && !self->m_busy)
                    act();
            });
}

void IncidentScreen::addNote()
{
    if (m_busy || !m_incident)
        return;
    const QString text = m_note->text().trimmed();
    if (text.isEmpty())
        return;
    const QString id = m_id.value_or(QString());
    std::shared_ptr<IncidentRoutes> routes = m_routes;
    QPointer<IncidentScreen> self(this);
    // The note is cleared once the server has it; a failed request leaves it to send again.
    run([routes, id, text] { return routes->incidentNote(id, text); }, u"Note ajoutée."_s, [self, text](bool ok) {
        // If the user went on typing during the request, the field no longer equals what was sent
        // and is left alone: "Appel" sent, "Appel à 14 h" kept.
        if (ok && self && self->m_note->text().trimmed() == text)
            self->m_note->setText(QString());
    });
}

void IncidentScreen::markSent(int index)
{
    if (m_busy || !m_incident)
        return;
    // Read again rather than remembered, since `index` refers to the list as it is now; an index
    // outside it does nothing.
    const QList<IncidentNotice> notices = readOr([&] { return m_incident->notices(); }, QList<IncidentNotice>{});
    if (index < 0 || index >= notices.size())
        return;
    const QString stage = readOr([&] { return notices[index].stage(); }, QString());
    const QString id = m_id.value_or(QString());
    // Read once, so the lower and upper bounds of the dialog come from the same moment.
    const QDateTime current = now();
    // If the earliest moment can't be worked out, the dialog allows 60 days back: on 30 June, from
    // 1 May.
    const QDateTime earliest = readOr([&] { return earliestSending(*m_incident, current); }, current.addDays(-60));
    std::shared_ptr<IncidentRoutes> routes = m_routes;
    QPointer<IncidentScreen> self(this);
    SendingDialog::open(this, noticeStageLabel(stage), earliest, current,
                        [self, routes, id, stage](std::optional<QDateTime> at) {
                            // Nothing is sent after a cancel, when the screen has gone, or when
                            // another request started while the dialog was open.
                            if (!at || !self || self->m_busy)
                                return;
                            const QDateTime when = *at;
                            self->run([routes, id, stage, when] { return routes->incidentSent(id, stage, when); },
                                      sentConfirmation(stage), [](bool) {});
                        });
}

void IncidentScreen::openDraft(const QString &stage)
{
    if (!m_incident)
        return;
    if (Navigator *nav = Navigator::root())
        nav->push(new DraftScreen(m_routes, m_id.value_or(QString()), stage));
}

void IncidentScreen::leave()
{
    QPointer<IncidentScreen> self(this);
    // Runs now or later, from the answer to the question, so both the navigator and the screen are
    // looked up when it runs.
    const auto closeSelf = [self] {
        if (Navigator *nav = Navigator::root(); nav && self)
            nav->close(self);
    };
    if (mayLeave(closeSelf))
        closeSelf();
}

// True means the caller may go ahead itself, and `agreed` is not called. False means a question is
// showing, and `agreed` runs only if the user confirms.
bool IncidentScreen::mayLeave(std::function<void()> agreed)
{
    if (m_leaving || !dirty())
        return true;
    // Asked again while the question shows (the window closing after the back arrow): one
    // question, and leaving does what was asked last.
    m_afterLeave = std::move(agreed);
    // A question that is already closing can no longer take an answer, so in that case a new one
    // is opened.
    if (m_askLeave && !m_askLeave->isClosing())
        return false;
    QPointer<IncidentScreen> self(this);
    m_askLeave = confirm(
        this, u"Quitter sans enregistrer ?"_s, u"Les modifications de cet incident seront perdues."_s, u"Quitter"_s,
        [self](bool yes) {
            if (!yes || !self)
                return;
            // Lets the next mayLeave return true, since the form is still dirty and would
            // otherwise raise the question again.
            self->m_leaving = true;
            // The screen may go with what runs: take it out first.
            if (const std::function<void()> after = std::exchange(self->m_afterLeave, {}))
                after();
        },
        u"Rester"_s, true);
    return false;
}

// ---- SendingDialog

Dialog *SendingDialog::open(QWidget *context, const QString &title, const QDateTime &earliest, const QDateTime &now,
                            std::function<void(std::optional<QDateTime>)> done)
{
    // `done` is called for every way the dialog finishes, with no value unless "Enregistrer" was
    // chosen, so it must not be an empty function.
    auto *d = new Dialog(context, title);
    d->setObjectName(u"sendingDialog"_s);
    auto *dateLabel = new Text(u"Date d’envoi"_s, Ost::text(TextRole::BodySmall).withColor(Role::Muted));
    d->body()->addWidget(dateLabel);
    auto *date = new QDateEdit;
    date->setObjectName(u"sendingDate"_s);
    date->setAccessibleName(u"Date d’envoi"_s);
    date->setCalendarPopup(true);
    date->setDisplayFormat(u"dd/MM/yyyy"_s);
    // Bounds the day alone; a time outside the limits can still be typed on the first or last day
    // and is dealt with when the dialog finishes.
    date->setDateRange(earliest.date(), now.date());
    date->setDate(now.date());
    date->setMinimumHeight(40);
    d->body()->addWidget(date);
    auto *timeLabel = new Text(u"Heure d’envoi"_s, Ost::text(TextRole::BodySmall).withColor(Role::Muted));
    d->body()->addWidget(timeLabel);
    auto *time = new QTimeEdit;
    time->setObjectName(u"sendingTime"_s);
    time->setAccessibleName(u"Heure d’envoi"_s);
    time->setDisplayFormat(u"HH:mm"_s);
    // Seconds are dropped because the field shows hours and minutes only.
    time->setTime(QTime(now.time().hour(), now.time().minute()));
    time->setMinimumHeight(40);
    d->body()->addWidget(time);
    d->addAction(u"Annuler"_s, Button::Kind::Text, 0);
    d->addAction(u"Enregistrer"_s, Button::Kind::Filled, 1);
    // The fields are children of the dialog, so the handler checks that they still exist before it
    // reads them.
    QPointer<QDateEdit> dateGuard(date);
    QPointer<QTimeEdit> timeGuard(time);
    QObject::connect(d, &Overlay::finished, d,
                     [done = std::move(done), dateGuard, timeGuard, earliest, now](int result) {
                         if (result != 1 || !dateGuard || !timeGuard) {
                             done(std::nullopt);
                             return;
                         }
                         // With an earliest moment of 09:40 on 3 March, choosing 3 March at 08:00
                         // passes the day limit but is raised to 09:40 here.
                         QDateTime at = sendingMoment(dateGuard->date(), timeGuard->time(), now);
                         if (at < earliest)
                             at = earliest;
                         done(at);
                     });
    d->open();
    return d;
}

// Finds the field by the object name given in open(), so the two must change together; null if the
// dialog has no such child.
QDateEdit *SendingDialog::dateEdit(Dialog *dialog) { return dialog->findChild<QDateEdit *>(u"sendingDate"_s); }

QTimeEdit *SendingDialog::timeEdit(Dialog *dialog) { return dialog->findChild<QTimeEdit *>(u"sendingTime"_s); }
