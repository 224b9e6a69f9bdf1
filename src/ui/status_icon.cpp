#include "ui/status_icon.h"

#include <QCloseEvent>
#include <QMenu>
#include <QSystemTrayIcon>

#include "base/desktop_settings.h"
#include "ui/app_exit.h"
#include "ui/app_root.h"
#include "ui/kit/cards.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

QIcon programIcon()
{
    QIcon icon = QIcon::fromTheme(u"app.dunmarel.Dunmarel"_s);
    if (!icon.isNull())
        return icon;
    // Not installed (a build tree): the kit's logo stands in.
    Logo logo(48);
    logo.resize(logo.sizeHint());
    return QIcon(logo.grab());
}

}  // namespace

StatusIcon::StatusIcon(OstrevaneApp *root, AppExit *exit, Availability available, QObject *parent)
    : QObject(parent), m_root(root), m_exit(exit), m_available(std::move(available))
{
    if (!m_available)
        m_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    if (m_root) {
        m_watched = root;
        m_root->installEventFilter(this);
    }
}

StatusIcon::~StatusIcon()
{
    if (m_icon)
        m_icon->hide();
    delete m_menu;
}

void StatusIcon::ensureIcon()
{
    if (m_icon)
        return;
    m_menu = new QMenu;
    m_open = m_menu->addAction(QString::fromUtf16(statusOpenLabel));
    m_quit = m_menu->addAction(QString::fromUtf16(statusQuitLabel));
    connect(m_open, &QAction::triggered, this, &StatusIcon::reopen);
    connect(m_quit, &QAction::triggered, this, &StatusIcon::quit);
    m_icon = new QSystemTrayIcon(programIcon(), this);
    m_icon->setToolTip(QString::fromUtf16(statusTooltip));
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            reopen();
    });
}

void StatusIcon::reopen()
{
    m_hidden = false;
    if (m_icon)
        m_icon->hide();
    if (m_root)
        m_root->bringToFront();
}

void StatusIcon::quit()
{
    if (m_icon)
        m_icon->hide();
    if (m_exit)
        m_exit->request();
}

bool StatusIcon::eventFilter(QObject *watched, QEvent *event)
{
    // Only the window's showing and closing matter. Other events (the child removals while it
    // is being destroyed among them) pass before anything reads the window.
    if (event->type() != QEvent::Show && event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    if (watched != m_watched || m_root.isNull())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Show) {
        // Back on screen by any way (the menu, a notification, a later launch).
        m_hidden = false;
        if (m_icon)
            m_icon->hide();
        return false;
    }
    if (event->type() != QEvent::Close)
        return false;
    const bool ending = m_exit && (m_exit->requested() || m_exit->ending());
    if (ending || !desktopSettings().current().keepWatching || !m_available())
        return false;  // closing ends the run
    // Hiding closes the screens: unsaved work asks first, and the window stays meanwhile.
    if (!m_root->mayClose()) {
        event->ignore();
        return true;
    }
    event->ignore();
    ensureIcon();
    m_icon->show();
    m_hidden = true;
    m_root->hide();
    // The screens close as they would at the end (their streams and timers go); the watchers
    // alone keep running.
    while (m_root->navigator()->pop()) {
    }
    return true;
}
