#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

#include "alerts/alert.h"
#include "base/app_api.h"
#include "store/shield_store.h"

class Messenger;
class QAbstractButton;
class QVariantAnimation;

// The in-app banner: one alert at the top of the current screen. Only the newest banner is
// ever visible; each one closes itself after 8 seconds unless a newer one replaced it first.
namespace banner {

inline constexpr std::chrono::milliseconds defaultDuration{8000};

// How many banners the process has shown; the newest banner's number equals it.
int counter();

// The banner shown over `host` now, or null. Its object name is "in-app-banner-<n>".
QWidget *current(const QWidget *host);

// An alert's leading dot: grey for an attack only observed, orange for anything else.
QColor levelColor(const Alert &alert);
// The small dot before the title: blue for a cloud account, red for a shield.
QColor sourceColor(const Shield &pairing);

}  // namespace banner

// Shows a banner over `host` (the root messenger's host widget): a `dot` circle, then a small
// `source` dot before `title` (two lines at most) and `body` (three lines at most, omitted when
// empty). "Voir" appears only with a tap action; "Fermer" always. Returns at once. A null host
// shows nothing and does not count: moving the counter then would leave the banner on screen
// unclosable, since its own timer and "Fermer" only act while it is the newest.
void showInAppBanner(QWidget *host, const QString &title, const QString &body, const QColor &dot,
                     const QColor &source, std::function<void()> onTap = {},
                     std::chrono::milliseconds duration = banner::defaultDuration);

// Same over the messenger's host (nothing shown when the messenger is null).
void showInAppBanner(Messenger *messenger, const QString &title, const QString &body, const QColor &dot,
                     const QColor &source, std::function<void()> onTap = {},
                     std::chrono::milliseconds duration = banner::defaultDuration);

// An alert of `pairing` as it came, worded already: its title and body, its level's dot and
// the pairing's source dot.
void showInAppBanner(Messenger *messenger, const Shield &pairing, const Alert &alert, std::function<void()> onTap = {},
                     std::chrono::milliseconds duration = banner::defaultDuration);

// The banner widget. Built and owned by showInAppBanner; public for tests and for the look.
class APP_API InAppBanner : public QWidget {
    Q_OBJECT
public:
    InAppBanner(QWidget *host, int number, const QString &title, const QString &body, const QColor &dot,
                const QColor &source, bool tappable);

    int number() const { return m_number; }
    // True while no newer banner was shown.
    bool isCurrent() const;
    QAbstractButton *viewButton() const { return m_view; }  // null without tap action
    QAbstractButton *closeButton() const { return m_close; }

    // Slides the banner out, then deletes it.
    void hideAnimated();

Q_SIGNALS:
    void viewRequested();
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    int m_number;
    bool m_tappable;
    bool m_hiding = false;
    QPointer<QWidget> m_host;
    QAbstractButton *m_view = nullptr;
    QAbstractButton *m_close = nullptr;
    QWidget *m_content = nullptr;
    QVariantAnimation *m_slide;
};
