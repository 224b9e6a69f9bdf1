#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "base/app_api.h"
#include "cloud/cloud_models.h"
#include "ui/cloud/ci_findings.h"
#include "ui/kit/cards.h"

class CloudSession;
class QVBoxLayout;

namespace Ost {
class Button;
class Dialog;
}

// The code-scanning section of a project: the CI key (created, shown once, deleted), the
// latest report, the earlier ones and their findings. It loads when it starts and after each
// key operation; the key lives only in the key dialog's widgets while that dialog is open.
class APP_API CodeSection : public Ost::Panel {
    Q_OBJECT
public:
    CodeSection(std::shared_ptr<CloudSession> session, QString projectId,
                std::function<QDateTime()> clock = {}, QWidget *parent = nullptr);

    QCoro::Task<void> load();
    // The key operations, each asking first where it must.
    void newKey();
    void deleteKey();
    // Shows one report of the list (the latest without a request).
    void openReport(qint64 id);

    const std::optional<CiView> &view() const { return m_view; }
    const std::optional<CiReport> &shownReport() const { return m_shown; }
    const std::optional<QString> &error() const { return m_error; }
    bool busy() const { return m_busy; }
    int loadsDone() const { return m_loads; }

    Ost::Button *newKeyButton() const { return m_newKey; }
    Ost::Button *deleteKeyButton() const { return m_deleteKey; }
    CiFindingRows *findingRows() const { return m_rows; }
    Ost::Dialog *keyDialog() const { return m_keyDialog; }

Q_SIGNALS:
    // A load ended and the section shows its outcome.
    void loaded();
    void busyChanged(bool busy);

private:
    QCoro::Task<void> runNewKey();
    QCoro::Task<void> runDelete();
    QCoro::Task<void> fetchReport(qint64 id);
    void showKeyDialog(QString key);
    void setBusy(bool busy);
    void rebuild();
    void buildContent();
    void buildReport(QVBoxLayout *col, QWidget *parent, const CiReport &report);
    QDateTime now() const;

    std::shared_ptr<CloudSession> m_session;
    QString m_id;
    std::function<QDateTime()> m_clock;
    std::optional<CiView> m_view;
    std::optional<CiReport> m_shown;
    std::optional<QString> m_error;
    bool m_busy = false;
    int m_loads = 0;

    QPointer<QWidget> m_content;
    QPointer<Ost::Button> m_newKey;
    QPointer<Ost::Button> m_deleteKey;
    QPointer<CiFindingRows> m_rows;
    QPointer<Ost::Dialog> m_keyDialog;
};
