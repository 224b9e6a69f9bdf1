#pragma once

// The accessibility check of rendered screens. It paints the window with the kit's painted-text
// record on, walks the accessible tree from the window down, and reports
//  - every text the kit painted that no accessible element exposes (the element of the widget
//    that painted it, or the row or card that holds it as one item, must carry it in its name,
//    description or value, or in one of its list items),
//  - every control that reacts to the mouse (a button, or a surface with the pointing hand) but
//    cannot take the keyboard focus, is not an element of the tree, or offers no press action.
// dump() prints the tree (role, name, actions) for reading. The small helpers at the end find
// elements and drive the keyboard.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QMetaEnum>
#include <QTest>
#include <QSet>
#include <QWidget>

#include <functional>

#include "ui/kit/accessible.h"

namespace a11ycheck {

inline QString folded(QString s)
{
    s.replace(QChar::LineSeparator, QLatin1Char(' '));
    s.replace(QChar(0x00A0), QLatin1Char(' '));
    s.replace(QChar(0x202F), QLatin1Char(' '));
    return s.simplified().toCaseFolded();
}

inline bool meaningful(const QString &s)
{
    for (QChar c : s) {
        if (c.isLetterOrNumber())
            return true;
    }
    return false;
}

inline QString roleName(QAccessible::Role role)
{
    const char *key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(int(role));
}

inline bool shown(QAccessibleInterface *iface)
{
    if (!iface || !iface->isValid())
        return false;
    if (auto *w = qobject_cast<QWidget *>(iface->object()))
        return w->isVisible();
    return !iface->state().invisible;
}

struct Node {
    QAccessibleInterface *iface;
    int depth;
};

// Every shown element under `root`, depth first (the order assistive technology reads).
inline QList<Node> walk(QWidget *root)
{
    QList<Node> out;
    QSet<QAccessibleInterface *> seen;
    std::function<void(QAccessibleInterface *, int)> visit = [&](QAccessibleInterface *iface, int depth) {
        if (!shown(iface) || seen.contains(iface) || depth > 64)
            return;
        seen.insert(iface);
        out.append({iface, depth});
        for (int i = 0; i < iface->childCount(); ++i)
            visit(iface->child(i), depth + 1);
    };
    visit(QAccessible::queryAccessibleInterface(root), 0);
    return out;
}

inline QString exposedText(QAccessibleInterface *iface)
{
    return iface->text(QAccessible::Name) + QLatin1Char(' ') + iface->text(QAccessible::Description) +
           QLatin1Char(' ') + iface->text(QAccessible::Value);
}

inline QString describe(const QWidget *w)
{
    QString s = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        s += QLatin1Char('#') + w->objectName();
    return s;
}

inline QStringList actionsOf(QAccessibleInterface *iface)
{
    QAccessibleActionInterface *actions = iface->actionInterface();
    return actions ? actions->actionNames() : QStringList();
}

inline bool reactsToMouse(const QWidget *w)
{
    if (w->testAttribute(Qt::WA_TransparentForMouseEvents))
        return false;
    if (qobject_cast<const QAbstractButton *>(w))
        return true;
    return w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor;
}

inline bool focusable(const QWidget *w) { return w->isEnabled() && (w->focusPolicy() & Qt::TabFocus); }

// What is wrong with the window of `root` as it shows now; empty when nothing is.
inline QStringList problems(QWidget *root)
{
    QWidget *window = root->window();
    Ost::PaintedText::setRecording(true);
    Ost::PaintedText::clear();
    window->grab();
    const auto painted = Ost::PaintedText::entries();
    Ost::PaintedText::setRecording(false);

    // The elements backed by a widget, with what they expose (their own list items included).
    QHash<QObject *, QString> exposed;
    QHash<QObject *, QAccessibleInterface *> element;
    for (const Node &n : walk(window)) {
        QObject *o = n.iface->object();
        if (o) {
            exposed[o] += exposedText(n.iface);
            element.insert(o, n.iface);
            continue;
        }
        for (QAccessibleInterface *up = n.iface->parent(); up; up = up->parent()) {
            if (up->object()) {
                exposed[up->object()] += QLatin1Char(' ') + exposedText(n.iface);
                break;
            }
        }
    }

    QStringList out;
    QSet<QString> reported;
    for (const auto &[widget, text] : painted) {
        if (!widget || !widget->isVisible() || widget->window() != window || !meaningful(text))
            continue;
        QWidget *holder = widget;
        while (holder && !element.contains(holder))
            holder = holder->parentWidget();
        QString problem;
        if (!holder)
            problem = QStringLiteral("\"%1\" painted by %2 has no accessible element").arg(text, describe(widget));
        else if (!folded(exposed.value(holder)).contains(folded(text)))
            problem = QStringLiteral("\"%1\" painted by %2 is missing from %3 \"%4\"")
                          .arg(text, describe(widget), roleName(element.value(holder)->role()),
                               element.value(holder)->text(QAccessible::Name));
        if (!problem.isEmpty() && !reported.contains(problem)) {
            reported.insert(problem);
            out << problem;
        }
    }

    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisible() || !w->isEnabled() || !reactsToMouse(w))
            continue;
        // A row that hands its click to a control of its own (a switch) is reached through it.
        bool handsOver = false;
        for (QWidget *inner : w->findChildren<QWidget *>()) {
            if (inner->isVisible() && reactsToMouse(inner) && focusable(inner))
                handsOver = true;
        }
        if (handsOver && !focusable(w))
            continue;
        if (!focusable(w))
            out << QStringLiteral("%1 reacts to the mouse but cannot take the focus").arg(describe(w));
        QAccessibleInterface *iface = element.value(w);
        if (!iface) {
            out << QStringLiteral("%1 reacts to the mouse but is not in the accessible tree").arg(describe(w));
            continue;
        }
        const QStringList actions = actionsOf(iface);
        if (!actions.contains(QAccessibleActionInterface::pressAction())
            && !actions.contains(QAccessibleActionInterface::toggleAction()))
            out << QStringLiteral("%1 \"%2\" reacts to the mouse but offers no press action")
                       .arg(describe(w), iface->text(QAccessible::Name));
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            out << QStringLiteral("%1 reacts to the mouse but has no name").arg(describe(w));
    }
    return out;
}

// The tree under `root`, one element a line: role, name, actions and the states that matter.
inline QString dump(QWidget *root)
{
    QString out;
    for (const Node &n : walk(root)) {
        QAccessibleInterface *iface = n.iface;
        const QString name = iface->text(QAccessible::Name);
        const QString description = iface->text(QAccessible::Description);
        // Bare containers without a name say nothing to a listener.
        if (name.isEmpty() && iface->role() == QAccessible::Client)
            continue;
        QString line = QString(n.depth * 2, QLatin1Char(' ')) + roleName(iface->role());
        if (!name.isEmpty())
            line += QStringLiteral(" \"%1\"").arg(name);
        if (!description.isEmpty())
            line += QStringLiteral(" (%1)").arg(description);
        QStringList actions = actionsOf(iface);
        actions.removeAll(QAccessibleActionInterface::setFocusAction());
        if (!actions.isEmpty())
            line += QStringLiteral(" [%1]").arg(actions.join(QLatin1Char(',')));
        const QAccessible::State s = iface->state();
        QStringList states;
        if (s.focusable)
            states << QStringLiteral("focusable");
        if (s.selected)
            states << QStringLiteral("selected");
        if (s.checked)
            states << QStringLiteral("checked");
        if (!states.isEmpty())
            line += QStringLiteral(" {%1}").arg(states.join(QLatin1Char(',')));
        out += line + QLatin1Char('\n');
    }
    return out;
}

// ---- Small helpers of the tests that drive the kit and the screens

inline QAccessibleInterface *element(QWidget *w) { return QAccessible::queryAccessibleInterface(w); }

inline QStringList actions(QWidget *w)
{
    QAccessibleActionInterface *a = element(w)->actionInterface();
    return a ? a->actionNames() : QStringList();
}

inline void press(QWidget *w) { element(w)->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); }

// Tab until `found` holds for the focus widget; null when it never does.
inline QWidget *tabTo(QWidget *window, const std::function<bool(QWidget *)> &found, int limit = 80)
{
    for (int i = 0; i < limit; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
        QApplication::processEvents();
        if (QWidget *now = QApplication::focusWidget(); now && found(now))
            return now;
    }
    return nullptr;
}

// The visible button named `name` inside `root`, the last one created when several are.
inline QAbstractButton *visibleButton(QWidget *root, const QString &name)
{
    QAbstractButton *found = nullptr;
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->accessibleName() == name)
            found = b;
    return found;
}

inline QString nameOf(QWidget *w) { return element(w)->text(QAccessible::Name); }

inline bool named(QWidget *w, const QString &name) { return nameOf(w) == name; }

// The elements a listener meets under `root`, in order, that take the focus.
inline QList<QWidget *> focusableInTree(QWidget *root)
{
    QList<QWidget *> out;
    for (const Node &n : walk(root)) {
        auto *w = qobject_cast<QWidget *>(n.iface->object());
        if (w && w != root && n.iface->state().focusable && w->isEnabled())
            out << w;
    }
    return out;
}

// Tab visits `reading` in order and comes round again; Shift+Tab goes back.
inline void expectTabFollows(const QList<QWidget *> &reading)
{
    QVERIFY(reading.size() >= 2);
    reading.first()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(reading.first()->hasFocus());
    for (int i = 1; i <= reading.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *expected = reading[i % reading.size()];
        QVERIFY2(expected->hasFocus(), qPrintable(QStringLiteral("step %1: %2 instead of %3")
                                                      .arg(i)
                                                      .arg(describe(QApplication::focusWidget()),
                                                           describe(expected))));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(reading.last()->hasFocus());
}

inline void expectClean(QWidget *root)
{
    const QStringList found = problems(root);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

}  // namespace a11ycheck
