#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "base/app_api.h"
#include "incidents/incident_routes.h"
#include "ui/kit/row_list.h"
#include "ui/kit/text.h"

#include <QCoro/QCoroTask>

namespace Ost {
class Button;
class Chip;
class IconButton;
class Placeholder;
class ScrollArea;
class SegmentedButton;
class TextField;
class TopBar;
}  // namespace Ost

// `column` centred, as wide as there is room for up to `maxWidth`.
QWidget *boundedColumn(QWidget *column, int maxWidth, QWidget *parent = nullptr);

// A bottom message over the window of `from` (the root window's messenger when it shows).
void incidentSnack(QWidget *from, const QString &text);

// One incident of the list. What the filters read is made when the register arrives; the
// painted lines only once the row first shows, so a long register opens fast.
struct IncidentRow {
    struct Lines {
        QString title;
        QString severity;
        QColor severityColor;
        QString line;
        QString notice;
        bool late = false;
    };

    CyberIncident incident;
    QString status;
    QString folded;  // what the typed filter searches

    explicit IncidentRow(const CyberIncident &incident);
    const Lines &lines() const;
    QString accessibleName() const;

private:
    mutable std::optional<Lines> m_lines;
};

// The incidents of the register as rows of the kit's list: only the rows in view are drawn,
// whatever their number. Enter, Space, a click or the row's press action opens one.
class APP_API IncidentRows : public Ost::RowList, private Ost::RowModel {
    Q_OBJECT
public:
    static constexpr int rowHeight = 78;
    explicit IncidentRows(QWidget *parent = nullptr);

    // `shown` indexes into `rows`.
    void setRows(std::shared_ptr<const QList<IncidentRow>> rows, QList<int> shown);
    const IncidentRow &row(int index) const { return (*m_rows)[m_shown[index]]; }

private:
    int rowCount() const override { return int(m_shown.size()); }
    void paintRow(QPainter &painter, int row, const QRect &rect, const Ost::RowState &state) const override;
    QString rowName(int row) const override { return this->row(row).accessibleName(); }
    bool rowsOpen() const override { return true; }

    std::shared_ptr<const QList<IncidentRow>> m_rows;
    QList<int> m_shown;
};

// The incident register of one shield or cloud project: integrity, filters, the list, a new
// incident, and the export. Full page with a title bar, or embedded in the wide shield screen.
class APP_API IncidentsScreen : public Ost::Surface {
    Q_OBJECT
public:
    IncidentsScreen(std::shared_ptr<IncidentRoutes> routes, bool embedded, QWidget *parent = nullptr);
    ~IncidentsScreen() override;

    // Reads the register again (creation, pull to refresh, an editor closed).
    void load();
    // Fetches the CSV and saves it (share) or copies it.
    void exportCsv(bool share);
    // Opens the editor on `id`, or on a new incident.
    void openIncident(std::optional<QString> id);

    // State for tests and the shell.
    const std::optional<IncidentRegister> &incidentRegister() const { return m_register; }
    QString error() const { return m_error; }
    QString statusFilter() const { return m_status; }
    QString kindFilter() const { return m_kind; }
    void setStatusFilter(const QString &status);
    void setKindFilter(const QString &kind);
    void setSearch(const QString &text);

    IncidentRows *rows() const { return m_rows; }
    Ost::SegmentedButton *statusControl() const { return m_statusControl; }
    QList<Ost::Chip *> kindChips() const { return m_chips; }
    Ost::TextField *searchField() const { return m_search; }
    Ost::IconButton *shareButton() const { return m_share; }
    Ost::IconButton *copyButton() const { return m_copy; }
    Ost::Button *newButton() const { return m_new; }
    Ost::Text *errorText() const { return m_errorText; }
    Ost::Text *emptyText() const { return m_empty; }
    Ost::Text *integrityLine() const { return m_integrity; }
    Ost::Text *autoLine() const { return m_auto; }
    QWidget *filters() const { return m_filters; }
    bool loading() const;

Q_SIGNALS:
    // A load ended (shown or failed).
    void loaded();
    // An export ended, shared, copied or failed.
    void exported();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QCoro::Task<> loadTask(std::function<void()> done);
    QCoro::Task<> exportTask(bool share);
    void showRegister(const IncidentRegister &reg);
    void refresh();
    void applyFilters();
    void placeNewButton();

    std::shared_ptr<IncidentRoutes> m_routes;
    bool m_embedded;
    std::optional<IncidentRegister> m_register;
    std::shared_ptr<const QList<IncidentRow>> m_all;
    QString m_error;
    QString m_status;
    QString m_kind;
    QString m_word;
    bool m_exporting = false;

    Ost::TopBar *m_bar = nullptr;
    Ost::ScrollArea *m_scroll;
    QWidget *m_actionsRow = nullptr;
    Ost::IconButton *m_share;
    Ost::IconButton *m_copy;
    Ost::Text *m_errorText;
    Ost::Placeholder *m_progress;
    QWidget *m_body;
    Ost::Text *m_integrity;
    Ost::Text *m_auto;
    QWidget *m_filters;
    Ost::SegmentedButton *m_statusControl;
    QList<Ost::Chip *> m_chips;
    Ost::TextField *m_search;
    IncidentRows *m_rows;
    Ost::Text *m_empty;
    Ost::Button *m_new;
};
