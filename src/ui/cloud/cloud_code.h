#pragma once

#include "app_api.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "cloud_models.h"
#include "ui/kit/accessible.h"
#include "ui/kit/cards.h"

class CloudSession;
class QVBoxLayout;

namespace Ost {
class Button;
class Dialog;
}

// The findings of one report as painted rows: only the rows in view are drawn, however many
// the report holds. Up and down move the current row.
class CiFindingRows : public QWidget, public Ost::AccessibleRows {
    Q_OBJECT
public:
    struct Row {
        QString severity;  // the word shown in the badge
        std::optional<quint32> color;  // nothing: the theme's outline colour
        QString title;
        QString location;
        QString attack;  // "" unless attacked
        QString raised;
        QString detail;
        QString fix;
        QString name;  // what assistive technology reads
        bool attacked = false;
    };

    // One finding's lines in the language of the switch.
    static Row rowOf(const CiFinding &finding, const QDateTime &now);

    explicit CiFindingRows(QWidget *parent = nullptr);
    void setRows(QList<Row> rows);
    int count() const { return int(m_rows.size()); }
    const Row &row(int index) const { return m_rows[index]; }
    int current() const { return m_current; }
    void setCurrent(int index);
    // Rows painted by the last paint event.
    int lastPaintedRows() const { return m_painted; }

    int accessibleRowCount() const override { return count(); }
    QString accessibleRowName(int index) const override;
    QRect accessibleRowRect(int index) const override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

private:
    int rowAt(int y) const;
    void reveal(int index);

    QList<Row> m_rows;
    QList<int> m_top;  // each row's top, then the total height
    int m_current = -1;
    int m_painted = 0;
};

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
