#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "base/app_api.h"
#include "incidents/incident_editing.h"
#include "incidents/incident_routes.h"
#include "ui/kit/text.h"
#include "ui/navigation.h"

#include <QCoro/QCoroTask>

class QComboBox;
class QDateEdit;
class QTimeEdit;
class QVBoxLayout;

namespace Ost {
class Button;
class Dialog;
class IconButton;
class Placeholder;
class ScrollArea;
class SeverityChip;
class SwitchRow;
class TextArea;
class TextField;
class TopBar;
}  // namespace Ost

// Opens a new incident or shows and edits one: qualification, close and reopen, the notices
// with their sending and drafts, dated notes. Every change is a request whose answer refills
// the screen; what the user typed stays when a request fails.
class APP_API IncidentScreen : public Ost::Surface, public LeaveGuard {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    IncidentScreen(std::shared_ptr<IncidentRoutes> routes, std::optional<QString> id, QWidget *parent = nullptr);
    ~IncidentScreen() override;

    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The actions, as their buttons run them.
    void save();
    void toggle();
    void addNote();
    // Asks for the sending day and time of the notice at `index`, then records it.
    void markSent(int index);
    // Opens the drafts of the notice stage.
    void openDraft(const QString &stage);

    // Closes the screen, asking first when something typed would be lost.
    void leave();
    bool mayLeave(std::function<void()> agreed) override;
    // Something typed differs from what the server holds.
    bool dirty() const;

    bool isNew() const { return !m_id && !m_incident; }
    bool busy() const { return m_busy; }
    const std::optional<CyberIncident> &incident() const { return m_incident; }
    QString error() const { return m_error; }
    IncidentForm form() const;
    void setForm(const IncidentForm &form);

    Ost::TopBar *bar() const { return m_bar; }
    Ost::Button *toggleButton() const { return m_toggle; }
    Ost::Button *saveButton() const { return m_save; }
    Ost::TextField *titleField() const { return m_title; }
    Ost::TextArea *natureField() const { return m_nature; }
    Ost::TextArea *originField() const { return m_origin; }
    Ost::TextArea *systemsField() const { return m_systems; }
    Ost::TextArea *measuresField() const { return m_measures; }
    Ost::TextField *engagementField() const { return m_engagement; }
    Ost::TextField *noteField() const { return m_note; }
    QComboBox *severityBox() const { return m_severity; }
    Ost::SwitchRow *offPerimeterRow() const { return m_offPerimeter; }
    Ost::Text *formError() const { return m_formError; }
    QList<Ost::Button *> sentButtons() const { return m_sentButtons; }
    QList<Ost::Button *> draftButtons() const { return m_draftButtons; }
    QList<Ost::Text *> noticeLines() const { return m_noticeLines; }
    QList<Ost::Text *> noteLines() const { return m_noteLines; }
    Ost::IconButton *sendNoteButton() const { return m_sendNote; }
    Ost::Text *headerDetection() const { return m_detection; }
    Ost::Text *headerRules() const { return m_rules; }

Q_SIGNALS:
    // A request ended (its answer shown, or its failure said).
    void settled();
    void loadedIncident();

private:
    using Action = std::function<QCoro::Task<CyberIncident>()>;
    QCoro::Task<> loadTask();
    QCoro::Task<> run(Action action, QString success, std::function<void(bool ok)> after = {});
    void fill(const CyberIncident &incident, bool fields);
    void refresh();
    void rebuildSections();
    void setBusy(bool busy);
    bool incidentOpen() const;
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

    std::shared_ptr<IncidentRoutes> m_routes;
    std::optional<QString> m_id;
    std::optional<CyberIncident> m_incident;
    IncidentForm m_saved;  // the form as the server holds it
    QString m_error;
    bool m_busy = false;
    bool m_leaving = false;
    QPointer<Ost::Dialog> m_askLeave;
    std::function<void()> m_afterLeave;  // what the question's "Quitter" does: the last asker's
    Clock m_clock;

    Ost::TopBar *m_bar;
    Ost::Button *m_toggle;
    Ost::Placeholder *m_placeholder;
    Ost::ScrollArea *m_scroll;
    QWidget *m_content;
    QWidget *m_header;
    Ost::SeverityChip *m_chip;
    Ost::Text *m_state;
    Ost::Text *m_detection;
    Ost::Text *m_rules;
    Ost::TextField *m_title;
    Ost::TextArea *m_nature;
    QComboBox *m_severity;
    Ost::TextArea *m_origin;
    Ost::TextArea *m_systems;
    Ost::TextArea *m_measures;
    Ost::TextField *m_engagement;
    Ost::SwitchRow *m_offPerimeter;
    Ost::Text *m_formError;
    Ost::Button *m_save;
    QWidget *m_notices;
    QVBoxLayout *m_noticeList;
    QWidget *m_notes;
    QVBoxLayout *m_noteList;
    Ost::TextField *m_note;
    Ost::IconButton *m_sendNote;
    QList<Ost::Button *> m_sentButtons;
    QList<Ost::Button *> m_draftButtons;
    QList<Ost::Text *> m_noticeLines;
    QList<Ost::Text *> m_noteLines;
};

// The dialog that asks when a notice was sent: a date field with a calendar popup and a time
// field, both typed at the keyboard, in local time, within [earliest, now].
class SendingDialog {
public:
    static Ost::Dialog *open(QWidget *context, const QString &title, const QDateTime &earliest, const QDateTime &now,
                             std::function<void(std::optional<QDateTime>)> done);
    static QDateEdit *dateEdit(Ost::Dialog *dialog);
    static QTimeEdit *timeEdit(Ost::Dialog *dialog);
};
