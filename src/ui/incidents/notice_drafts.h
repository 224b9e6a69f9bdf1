#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "base/app_api.h"
#include "incidents/incident_routes.h"
#include "ui/kit/text.h"

#include <QCoro/QCoroTask>

class QTextEdit;

namespace Ost {
class IconButton;
class Placeholder;
class SegmentedButton;
class TopBar;
}  // namespace Ost

// The prefilled draft of one notice of an incident, in French, English or both: read it,
// copy it, save it as a text file.
class APP_API DraftScreen : public Ost::Surface {
    Q_OBJECT
public:
    DraftScreen(std::shared_ptr<IncidentRoutes> routes, QString id, QString stage, QWidget *parent = nullptr);

    // Fetches the draft in `lang` ("bi", "fr", "en"); an answer for an earlier choice is dropped.
    void setLanguage(const QString &lang);
    QString language() const { return m_lang; }
    void copy();
    void share();

    const std::optional<QString> &draft() const { return m_draft; }
    QString error() const { return m_error; }
    QString fileName() const;

    Ost::TopBar *bar() const { return m_bar; }
    Ost::IconButton *shareButton() const { return m_share; }
    Ost::IconButton *copyButton() const { return m_copy; }
    Ost::SegmentedButton *languages() const { return m_languages; }
    QTextEdit *draftView() const { return m_view; }
    Ost::Text *errorText() const { return m_errorText; }

Q_SIGNALS:
    void loaded();

protected:
    void changeEvent(QEvent *) override;

private:
    QCoro::Task<> load(QString lang);
    void refresh();
    void paintView();

    std::shared_ptr<IncidentRoutes> m_routes;
    QString m_id;
    QString m_stage;
    QString m_lang = QStringLiteral("bi");
    std::optional<QString> m_draft;
    QString m_error;

    Ost::TopBar *m_bar;
    Ost::IconButton *m_share;
    Ost::IconButton *m_copy;
    Ost::SegmentedButton *m_languages;
    Ost::Text *m_errorText;
    Ost::Placeholder *m_progress;
    Ost::Text *m_note;
    QTextEdit *m_view;
};
