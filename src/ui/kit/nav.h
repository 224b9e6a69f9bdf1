#pragma once

#include <QList>
#include <QWidget>

#include "base/app_api.h"
#include "ui/kit/icons.h"
#include "ui/kit/styles.h"
#include "ui/kit/text.h"

class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

// Top bar and the three kinds of navigation: bottom bar (narrow windows), rail (from 600 px),
// side list (the wide layout's left panel).
namespace Ost {

// Background colour, title left-aligned in title large, optional back button and subtitle row,
// actions at the end, a 1-px bottom border in the line colour.
class APP_API TopBar : public QWidget {
    Q_OBJECT
public:
    explicit TopBar(const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    Text *title() const { return m_title; }
    // A piece under the title (status line); replaces the previous one.
    void setSubtitle(QWidget *subtitle);
    // Shows a back arrow before the title; it emits back().
    void setBackVisible(bool visible);
    QAbstractButton *backButton() const;
    // Adds a piece at the end of the bar (IconButton, Button, ...).
    void addAction(QWidget *action);
    void setStyle(const TopBarStyle &style);
    const TopBarStyle &style() const { return m_style; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void back();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Text *m_title;
    QVBoxLayout *m_titles;
    QHBoxLayout *m_actions;
    QAbstractButton *m_back;
    QWidget *m_subtitle = nullptr;
    TopBarStyle m_style = TopBarStyle::standard();
};

// One navigation entry. badge: text shown as a small badge, empty for none; badgeAlert draws
// it in the alert red; hidden entries are not shown (their index stays valid).
struct NavItem {
    QString label;
    Icon icon = Icon::None;
    QString badge;
    bool badgeAlert = false;
    bool hidden = false;
};

// Common part of the bar, the rail and the side list: items as buttons, one selected.
class APP_API NavGroup : public QWidget {
    Q_OBJECT
public:
    int current() const { return m_current; }
    // Selects without emitting selected().
    void setCurrent(int index);
    int count() const { return int(m_items.size()); }
    const NavItem &item(int index) const { return m_items[index]; }
    void setBadge(int index, const QString &text, bool alert = false);
    void setHidden(int index, bool hidden);
    QAbstractButton *button(int index) const;
    // Sizes of the entries; each kind starts with its own (NavStyle::bar(), rail(), side()).
    void setStyle(const NavStyle &style);
    const NavStyle &style() const { return m_style; }

Q_SIGNALS:
    // The user picked an entry (also when it was already selected).
    void selected(int index);

protected:
    enum class Shape { Bar, Rail, Side };
    NavGroup(const QList<NavItem> &items, Shape shape, QWidget *parent);
    void paintEvent(QPaintEvent *) override;

private:
    friend class NavButton;
    QList<NavItem> m_items;
    QList<QAbstractButton *> m_buttons;
    Shape m_shape;
    NavStyle m_style;
    int m_current = 0;
};

// Bottom navigation bar: height 68 (NavStyle::bar()), a stadium ink indicator behind the selected icon (drawn in
// the background colour), labels "JetBrainsMono" 10.5.
class NavBar : public NavGroup {
    Q_OBJECT
public:
    explicit NavBar(const QList<NavItem> &items, QWidget *parent = nullptr);
};

// Side navigation rail, 88 wide (NavStyle::rail()), all labels shown, same indicator and labels as the bar.
class NavRail : public NavGroup {
    Q_OBJECT
public:
    explicit NavRail(const QList<NavItem> &items, QWidget *parent = nullptr);
};

// Vertical list of rows (icon, label, badge): the selected row has a filled rounded background
// and an outline, its icon in the accent orange. For the wide layout's left panel.
class SideNav : public NavGroup {
    Q_OBJECT
public:
    explicit SideNav(const QList<NavItem> &items, QWidget *parent = nullptr);
};

}  // namespace Ost
