#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class AppExit;
class OstrevaneApp;
class QAction;
class QMenu;
class QSystemTrayIcon;

inline constexpr auto statusOpenLabel = u"Ouvrir Dunmarel";
inline constexpr auto statusQuitLabel = u"Quitter";
inline constexpr auto statusTooltip = u"Dunmarel surveille vos boucliers";

// Closing the window with "Continuer la surveillance après la fermeture" on: the window hides,
// a status icon (the desktop's status-notifier protocol, through QSystemTrayIcon) offers
// "Ouvrir Dunmarel" and "Quitter", the open screens close, and the watchers keep running. With the setting off, or on a
// desktop that shows no status icons, closing ends the run as before. An end asked for
// (SIGTERM, "Quitter") always goes through.
class StatusIcon : public QObject {
    Q_OBJECT
public:
    using Availability = std::function<bool()>;

    // `available`: whether the desktop shows status icons (QSystemTrayIcon's answer unless told).
    StatusIcon(OstrevaneApp *root, AppExit *exit, Availability available = {}, QObject *parent = nullptr);
    ~StatusIcon() override;

    // The window was hidden by a close and only the icon remains.
    bool hiddenToIcon() const { return m_hidden; }
    QSystemTrayIcon *icon() const { return m_icon; }
    QAction *openAction() const { return m_open; }
    QAction *quitAction() const { return m_quit; }

    void reopen();
    void quit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ensureIcon();

    QPointer<OstrevaneApp> m_root;
    // The window as the events name it: compared by address, since it may be mid-destruction
    // when its last events pass through the filter.
    const QObject *m_watched = nullptr;
    QPointer<AppExit> m_exit;
    Availability m_available;
    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_open = nullptr;
    QAction *m_quit = nullptr;
    bool m_hidden = false;
};
