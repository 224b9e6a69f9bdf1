#pragma once

#include <QDateTime>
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
#include "ui/kit/cards.h"

class CloudSession;
class QVBoxLayout;

namespace Ost {
class Button;
class Dialog;
}

struct BrandTiming {
    std::chrono::milliseconds poll{5000};  // between loads while a search runs
    std::function<QDateTime()> clock;      // the system clock when empty
};

// The brand watch of one project: the last search, its counts, one card per look-alike domain
// or leak, and the decisions on each. It borrows the account's session.
class APP_API BrandSection : public Ost::Panel {
    Q_OBJECT
public:
    BrandSection(std::shared_ptr<CloudSession> session, QString projectId, BrandTiming timing = {},
                 QWidget *parent = nullptr);
    ~BrandSection() override;

    QCoro::Task<void> load();
    // Runs `action` while busy; the service's message shows in a snack bar; then loads again.
    QCoro::Task<void> act(std::function<QCoro::Task<void>(CloudSession &session, const QString &id)> action);
    // Copies the takedown or removal request of `hit` and says where to send it.
    QCoro::Task<void> evidence(BrandHit hit);

    const std::optional<BrandView> &view() const { return m_view; }
    const std::optional<QString> &error() const { return m_error; }
    bool busy() const { return m_busy; }
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    int loadsDone() const { return m_loads; }
    bool polling() const { return m_poll.isActive(); }
    // When "Chercher" wakes up by itself, while the cool-down runs.
    std::optional<std::chrono::milliseconds> searchWakesIn() const;
    Ost::Button *searchButton() const { return m_search; }
    // The evidence dialog open now, or null.
    Ost::Dialog *evidenceDialog() const { return m_dialog; }

Q_SIGNALS:
    void loaded();

private:
    void reload();
    void rebuild();
    void updateSearch();
    QWidget *hitCard(const BrandHit &hit, QWidget *parent);
    void decide(qint64 hit, const QString &state);
    QDateTime now() const;

    std::shared_ptr<CloudSession> m_session;
    QString m_id;
    BrandTiming m_timing;
    std::optional<BrandView> m_view;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_expanded = false;
    bool m_closing = false;
    int m_loads = 0;
    QTimer m_poll;
    QTimer m_cooldown;  // until the next manual search is allowed
    Ost::Button *m_search;
    QPointer<QWidget> m_content;
    QPointer<Ost::Dialog> m_dialog;
};
