#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/app_api.h"
#include "cloud/cloud_models.h"
#include "cloud/cloud_project_wording.h"
#include "incidents/incident_routes.h"
#include "ui/cloud/cloud_brand.h"
#include "ui/cloud/cloud_code.h"
#include "ui/cloud/project_pieces.h"
#include "ui/kit/cards.h"
#include "ui/kit/text.h"

class CloudSession;
class QVBoxLayout;

namespace Ost {
class Button;
class Dialog;
class Pill;
class ProgressBar;
class ScrollArea;
class SegmentedButton;
class SwitchRow;
class TopBar;
}

struct CloudProjectTiming {
    std::chrono::milliseconds reload{30000};   // between loads
    std::chrono::milliseconds scanning{3000};  // between loads while a scan runs
    std::function<QDateTime()> clock;          // dates the cards' "il y a"; the system clock when empty
};

// One project of a cloud account: its month, health, activity, incidents and scan, and the
// controls of its protection. It borrows the account's session and never closes it.
class APP_API CloudAppScreen : public Ost::Surface {
    Q_OBJECT
public:
    CloudAppScreen(std::shared_ptr<CloudSession> session, QString projectId, QString title = {},
                   CloudProjectTiming timing = {}, QWidget *parent = nullptr);
    ~CloudAppScreen() override;

    // One load: project, activity, then the incident register.
    QCoro::Task<void> load();
    // Runs `action`; a failure shows its message in a snack bar; then loads again, always.
    QCoro::Task<void> act(std::function<QCoro::Task<void>(CloudSession &session, const QString &id)> action);

    const QString &projectId() const { return m_id; }
    const std::optional<CloudProject> &project() const { return m_project; }
    const std::optional<Activity> &activity() const { return m_activity; }
    const std::optional<IncidentRegister> &incidentRegister() const { return m_register; }
    const std::optional<QString> &error() const { return m_error; }
    // The next load of the chain, when one is due.
    std::optional<std::chrono::milliseconds> reloadInterval() const;
    int loadsDone() const { return m_loads; }

    Ost::TopBar *topBar() const { return m_bar; }
    Ost::ScrollArea *scrollArea() const { return m_scroll; }
    Ost::Text *errorText() const { return m_errorText; }
    Ost::ProgressBar *progress() const { return m_progress; }
    QWidget *body() const { return m_body; }  // null until the project is loaded
    ProjectOriginCard *originCard() const { return m_origin; }
    Ost::SegmentedButton *modeSwitch() const { return m_mode; }
    Ost::SwitchRow *alertsRow() const { return m_alerts; }
    Ost::Button *rescanButton() const { return m_rescan; }
    BrandSection *brandSection() const { return m_brand; }
    CodeSection *codeSection() const { return m_code; }

    // The address and domain dialogs; saving runs the change.
    Ost::Dialog *askAddress();
    Ost::Dialog *askDomain();

Q_SIGNALS:
    // A load ended (well or not) and the screen shows its outcome.
    void loaded();

private:
    void reload();
    void rebuild(bool force);
    void buildBody(QVBoxLayout *col);
    void runOrigin(ProjectWording::OriginAction action);
    Ost::Dialog *ask(const QString &title, const QString &label, const QString &initial, const QString &hint,
                     std::function<void(const QString &)> save);
    void closeScreen();
    QDateTime now() const;

    std::shared_ptr<CloudSession> m_session;
    QString m_id;
    CloudProjectTiming m_timing;
    std::shared_ptr<IncidentRoutes> m_routes;  // null when the id cannot name a register

    std::optional<CloudProject> m_project;
    std::optional<Activity> m_activity;
    std::optional<IncidentRegister> m_register;
    std::optional<QString> m_error;
    QByteArray m_shown;  // the data the body was built from
    int m_loads = 0;
    bool m_closing = false;

    QTimer m_reload;
    Ost::TopBar *m_bar;
    Ost::ScrollArea *m_scroll;
    Ost::Text *m_errorText;
    Ost::ProgressBar *m_progress;
    QVBoxLayout *m_host;
    QPointer<QWidget> m_body;
    QPointer<ProjectOriginCard> m_origin;
    QPointer<Ost::SegmentedButton> m_mode;
    QPointer<Ost::SwitchRow> m_alerts;
    QPointer<Ost::Button> m_rescan;
    QPointer<BrandSection> m_brand;  // lives across the bodies
    QPointer<CodeSection> m_code;  // lives across rebuilds
};
