/*
 * Describes the kit's custom widgets to screen readers and moves the keyboard focus among them.
 * installAccessibility() registers a factory that picks an adapter by the widget's type or by a
 * property set on it. Several adapters present a composite widget as one item without children,
 * named after the visible texts inside it. Names are thus pulled up from the children, and
 * notifyNameChanged() reports a change in the same direction. The focus functions move by position
 * for arrow keys and by child order for tabbing. PaintedText keeps a list of drawn texts while
 * recording is on.
 */
#include "ui/kit/accessible.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QWidget>

#include <typeinfo>

#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/nav.h"
#include "ui/kit/text.h"

namespace Ost {

namespace {

// Names of the dynamic properties set by markStaticText() and markPressable(). The factory tests
// them before most widget types, so a mark decides over the type.
const char *const staticTextProperty = "ost-static-text";
const char *const pressableProperty = "ost-pressable";

QString oneLine(QString s)
{
    // Breaks become spaces instead of vanishing, so a label "A", break, "B" reads "A B" and not
    // "AB".
    s.replace(QChar::LineSeparator, QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s.trimmed();
}

// Walks the accessibility tree and not the widget tree, so a widget that presents itself as one
// item adds its one name and not its pieces. Only interfaces without children add a name; one with
// children is passed through and its own name is left out.
void collectNames(QAccessibleInterface *iface, const QWidget *root, QStringList &out)
{
    if (!iface || !iface->isValid())
        return;
    if (auto *w = qobject_cast<QWidget *>(iface->object())) {
        // Visibility is judged relative to `root`, so names can be gathered before the window
        // shows.
        if (!w->isVisibleTo(root))
            return;
    } else if (iface->state().invisible) {
        return;
    }
    const int n = iface->childCount();
    if (n == 0) {
        const QString name = oneLine(iface->text(QAccessible::Name));
        if (!name.isEmpty())
            out << name;
        return;
    }
    for (int i = 0; i < n; ++i)
        collectNames(iface->child(i), root, out);
}

// Has `w` anything below it that takes the keyboard, or a list of rows (then it is a container,
// not one item)?
bool holdsControls(const QWidget *w)
{
    for (const QWidget *child : w->findChildren<QWidget *>()) {
        if (!child->isVisibleTo(w))
            continue;
        // A disabled control does not count: a card whose only button is disabled is read as one
        // item until the button is enabled again.
        if ((child->isEnabled() && (child->focusPolicy() & Qt::TabFocus)) || dynamic_cast<const AccessibleRows *>(child))
            return true;
    }
    return false;
}

// Focuses `w` and scrolls it into view in every scroll area that holds it.
void focusAndReveal(QWidget *w, Qt::FocusReason reason)
{
    w->setFocus(reason);
    // Goes from the inside out, so an outer area scrolls to where the widget lies after the inner
    // one has moved.
    for (QWidget *up = w->parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up))
            area->ensureWidgetVisible(w, 0, 8);
    }
}

// ---- Text, badges, marked widgets: static text

class TextAccessible : public QAccessibleWidget {
public:
    explicit TextAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        // A name set on the widget wins over the text it shows.
        QWidget *w = widget();
        if (!w->accessibleName().isEmpty())
            return w->accessibleName();
        if (auto *text = qobject_cast<Text *>(w))
            return oneLine(text->text());
        if (auto *pill = qobject_cast<Pill *>(w))
            return pill->text();
        if (auto *badge = qobject_cast<CountBadge *>(w))
            return badge->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
    // The three child functions have to agree. Reporting no children keeps the inner parts from
    // being read a second time.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

// ---- Tiles and figures: one item, label then value

class FigureAccessible : public QAccessibleWidget {
public:
    FigureAccessible(QWidget *w, Text *value) : QAccessibleWidget(w, QAccessible::StaticText), m_value(value) {}

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        QStringList others;
        for (Text *piece : widget()->findChildren<Text *>()) {
            // The value is left out here because it gets its fixed place after the first label
            // below.
            if (piece == m_value || !piece->isVisibleTo(widget()) || piece->text().isEmpty())
                continue;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(piece);
            others << (iface ? iface->text(QAccessible::Name) : piece->text());
        }
        // With the texts "Blocked" and "today" and the value "12" the name becomes "Blocked 12,
        // today". Without any label it is the value alone.
        QString name = others.isEmpty() ? QString() : others.takeFirst();
        if (m_value && !m_value->text().isEmpty())
            name += (name.isEmpty() ? QString() : QStringLiteral(" ")) + oneLine(m_value->text());
        for (const QString &rest : others)
            name += QStringLiteral(", ") + rest;
        return name;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

private:
    // Guarded, because the value's widget can be deleted before the figure that holds it.
    QPointer<Text> m_value;
};

// ---- Everything that is a button of the kit

class PressableAccessible : public QAccessibleWidget {
public:
    explicit PressableAccessible(QAbstractButton *b) : QAccessibleWidget(b, QAccessible::Button) {}

    // The cast holds because the constructor accepts nothing but a QAbstractButton.
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
    // What a button is depends on its direct parent: the same widget type is a tab in a navigation
    // group and a radio button in a segmented control. An extra container in between would change
    // the role.
    NavGroup *navGroup() const { return qobject_cast<NavGroup *>(widget()->parentWidget()); }
    bool segment() const { return qobject_cast<SegmentedButton *>(widget()->parentWidget()) != nullptr; }
    bool expanderHeader() const { return qobject_cast<Expander *>(widget()->parentWidget()) != nullptr; }
    bool switchLike() const { return qobject_cast<Switch *>(widget()) != nullptr; }

    QAccessible::Role role() const override
    {
        if (navGroup())
            return QAccessible::PageTab;
        if (segment())
            return QAccessible::RadioButton;
        if (switchLike())
            return QAccessible::CheckBox;
        return QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description) {
            // The tool tip of an icon button repeats its name: nothing more to say then.
            const QString description = QAccessibleWidget::text(t);
            return description == text(QAccessible::Name) ? QString() : description;
        }
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        // A row names itself by all its lines; a plain button by its label.
        if (!widget()->findChildren<Text *>(Qt::FindDirectChildrenOnly).isEmpty()) {
            // Only buttons with Text children of their own come here. If none of these gives a
            // name, the explicit name and then the label are used.
            const QString joined = joinedAccessibleName(widget());
            if (!joined.isEmpty())
                return joined;
        }
        if (!widget()->accessibleName().isEmpty())
            return widget()->accessibleName();
        return oneLine(button()->text());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        QAbstractButton *b = button();
        s.pressed = b->isDown();
        if (NavGroup *group = navGroup()) {
            // In a navigation group the group's index decides and not the button's own checked
            // state, so the current tab is reported as checked even if the button is not
            // checkable.
            const bool current = group->button(group->current()) == b;
            s.selectable = true;
            s.selected = current;
            s.checkable = true;
            s.checked = current;
        } else if (b->isCheckable()) {
            s.checkable = true;
            s.checked = b->isChecked();
            // The header's checked state doubles as the open state of the expander.
            if (expanderHeader()) {
                s.expandable = true;
                s.expanded = b->isChecked();
                s.collapsed = !b->isChecked();
            }
        }
        if (auto *kit = qobject_cast<Button *>(b); kit && kit->busy())
            s.busy = true;
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled()) {
            names << pressAction();
            // Toggling is pressing: the same signals run (the navigation and segments listen to clicks).
            if (button()->isCheckable() && !navGroup() && !segment())
                names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        // Both actions end in click(), so the button's own handlers run as they do for the mouse.
        // On a disabled button the request is dropped here and not passed to the base class.
        if (action == pressAction() || action == toggleAction()) {
            if (widget()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString &action) const override
    {
        if (action == pressAction())
            return {QStringLiteral("Return"), QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

// ---- Cards and list tiles: one item when pressable or when they only hold text

class SurfaceAccessible : public QAccessibleWidget {
public:
    explicit SurfaceAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Grouping) {}

    bool marked() const { return widget()->property(pressableProperty).toBool(); }
    bool pressable() const
    {
        // A marked widget is pressable only while it is enabled and can be reached with Tab; cards
        // and tiles are asked for their own clickable state.
        if (marked())
            return widget()->isEnabled() && (widget()->focusPolicy() & Qt::TabFocus);
        if (auto *card = qobject_cast<Card *>(widget()))
            return card->clickable();
        if (auto *tile = qobject_cast<ListTile *>(widget()))
            return tile->clickable() && (tile->focusPolicy() & Qt::TabFocus);
        return false;
    }
    // Role, name and children all follow from this answer. If it is true, the inner texts are
    // joined into one item; if false, the children are exposed one by one. It is worked out at
    // each query, so a card that gains a button turns from an item into a group without further
    // notice.
    bool single() const { return pressable() || !holdsControls(widget()); }

    QAccessible::Role role() const override
    {
        if (pressable())
            return QAccessible::Button;
        // A list tile that only holds text is a list item, while a card of the same kind reads as
        // plain text.
        if (single())
            return qobject_cast<ListTile *>(widget()) ? QAccessible::ListItem : QAccessible::StaticText;
        return QAccessible::Grouping;
    }

    QString text(QAccessible::Text t) const override
    {
        // Applies only when no name was set on the widget. A panel gives its title; otherwise the
        // first caption found at any depth below is used.
        if (t == QAccessible::Name && !single() && widget()->accessibleName().isEmpty()) {
            // A group of controls is named by its title or caption.
            if (auto *panel = qobject_cast<Panel *>(widget()))
                return panel->title()->accessibleName();
            if (auto *caption = widget()->findChild<Eyebrow *>())
                return caption->caption()->accessibleName();
        }
        if (t != QAccessible::Name || !single())
            return QAccessibleWidget::text(t);
        // For a single item the visible texts win over a name set on the widget, which serves only
        // when there are none.
        const QString joined = joinedAccessibleName(widget());
        return joined.isEmpty() ? widget()->accessibleName() : joined;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (single() && !pressable())
            s.readOnly = true;
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (pressable() && widget()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction()) {
            // A marked widget has no press method known here, so it receives Return pressed and
            // released, as from the keyboard. It has to handle that key itself. sendEvent()
            // delivers at once, so the events can live on the stack.
            if (marked() && pressable()) {
                QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(widget(), &down);
                QCoreApplication::sendEvent(widget(), &up);
            } else if (auto *card = qobject_cast<Card *>(widget()))
                card->activate();
            else if (auto *tile = qobject_cast<ListTile *>(widget()))
                tile->activate();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString &action) const override
    {
        if (action == pressAction())
            return {QStringLiteral("Return"), QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

    // Has to match child() and indexOfChild() below; otherwise a reader would be told of children
    // it cannot fetch.
    int childCount() const override { return single() ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface *child(int index) const override
    {
        return single() ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return single() ? -1 : QAccessibleWidget::indexOfChild(child);
    }
};

// ---- Containers with a role of their own

class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget *w, QAccessible::Role role, QWidget *namedBy = nullptr)
        : QAccessibleWidget(w, role), m_namedBy(namedBy)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        // The other widget's name is only a fallback, read at each query so that it follows later
        // changes.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty() && m_namedBy)
            return m_namedBy->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (role() == QAccessible::Dialog)
            s.modal = true;
        return s;
    }

private:
    QPointer<QWidget> m_namedBy;
};

// ---- Lists painted row by row

class RowsAccessible;

// Stands for one painted row that has no widget of its own, so window, parent and rectangle are
// derived from the list. It keeps an index and no data: after the rows change, it describes
// whatever row is now at that index.
class RowItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowItem(RowsAccessible *list, int row) : m_list(list), m_row(row) {}
    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The explicit cast matters: the class has two bases, and a void pointer made from plain
        // `this` would not point at the action part.
        return type == QAccessible::ActionInterface && pressable() ? static_cast<QAccessibleActionInterface *>(this)
                                                                   : nullptr;
    }
    QStringList actionNames() const override
    {
        return pressable() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString &action) override;
    QStringList keyBindingsForAction(const QString &action) const override
    {
        return action == pressAction() ? QStringList{QStringLiteral("Return"), QStringLiteral("Space")}
                                       : QStringList();
    }

private:
    bool pressable() const;
    // Not owned. RowsAccessible deletes its items in its destructor, so this pointer does not
    // outlive the list.
    RowsAccessible *m_list;
    int m_row;
};

class RowsAccessible : public QAccessibleWidget {
public:
    RowsAccessible(QWidget *w, AccessibleRows *rows) : QAccessibleWidget(w, QAccessible::List), m_rows(rows) {}
    ~RowsAccessible() override { dropItems(); }

    // m_rows is the same object as the widget, seen through another base, so it may be used only
    // while the interface is valid.
    AccessibleRows *rows() const { return isValid() ? m_rows : nullptr; }

    int childCount() const override { return isValid() ? m_rows->accessibleRowCount() : 0; }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Items are made on demand and 0 marks an empty slot. Asking an empty cache for row 7
        // makes eight slots and fills only the last one.
        if (m_items.size() <= index)
            m_items.resize(index + 1, 0);
        // Ids are kept instead of pointers because Qt owns registered interfaces and may have
        // deleted one. The lookup by id then finds nothing and a new item is made.
        if (!m_items[index] || !QAccessible::accessibleInterface(m_items[index]))
            m_items[index] = QAccessible::registerAccessibleInterface(new RowItem(const_cast<RowsAccessible *>(this), index));
        return QAccessible::accessibleInterface(m_items[index]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; i < m_items.size(); ++i) {
            // An item left over from a row that no longer exists is still in the cache but gives
            // -1.
            if (m_items[i] && QAccessible::accessibleInterface(m_items[i]) == child)
                return i < childCount() ? i : -1;
        }
        return -1;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (isValid() && m_rows->accessibleRowsPressable() && widget()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction()) {
            if (isValid() && m_rows->accessibleRowsPressable() && widget()->isEnabled()) {
                // Pressing the list as a whole presses its current row; without a valid one
                // nothing happens.
                const int row = m_rows->accessibleCurrentRow();
                if (row >= 0 && row < m_rows->accessibleRowCount())
                    m_rows->pressAccessibleRow(row);
            }
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    void dropItems()
    {
        // The items point back to this list, so they have to be removed from Qt's registry before
        // it goes.
        for (QAccessible::Id id : std::as_const(m_items)) {
            if (id && QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
        }
        m_items.clear();
    }

    AccessibleRows *m_rows;
    mutable QList<QAccessible::Id> m_items;
};

// Compared with the present row count: after a list shrinks to five rows, the item with index 9 is
// no longer valid. The other methods rely on this before they ask for a row.
bool RowItem::isValid() const { return m_list->isValid() && m_row < m_list->childCount(); }

QWindow *RowItem::window() const { return m_list->window(); }

QAccessibleInterface *RowItem::parent() const { return m_list; }

QString RowItem::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid())
        return {};
    return m_list->rows()->accessibleRowName(m_row);
}

QRect RowItem::rect() const
{
    if (!isValid())
        return {};
    auto *w = qobject_cast<QWidget *>(m_list->object());
    // The row's rectangle is in the widget's coordinates. Only its corner is mapped to the screen;
    // the size stays as it is.
    const QRect local = m_list->rows()->accessibleRowRect(m_row);
    return QRect(w->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State RowItem::state() const
{
    QAccessible::State s;
    s.readOnly = true;
    if (!isValid())
        return s;
    auto *w = qobject_cast<QWidget *>(m_list->object());
    s.invisible = !w->isVisible();
    // A row is off screen when its rectangle does not touch the widget's own.
    s.offscreen = !w->rect().intersects(m_list->rows()->accessibleRowRect(m_row));
    // The keyboard walks the rows of a list that takes the focus, whether they open or not.
    const bool pressable = m_list->rows()->accessibleRowsPressable();
    if (pressable || (w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))) {
        s.focusable = true;
        // The keyboard focus itself belongs to the list widget, so a row counts as focused when
        // the list has the focus and the row is its current one.
        s.focused = w->hasFocus() && m_list->rows()->accessibleCurrentRow() == m_row;
    }
    if (pressable) {
        // Rows start as read-only and lose that only when they can be pressed.
        s.readOnly = false;
        s.selectable = true;
        s.selected = m_list->rows()->accessibleRowSelected(m_row);
    }
    return s;
}

bool RowItem::pressable() const { return isValid() && m_list->rows()->accessibleRowsPressable(); }

void RowItem::doAction(const QString &action)
{
    if (action == pressAction() && pressable())
        m_list->rows()->pressAccessibleRow(m_row);
}

// ---- The factory

QAccessibleInterface *kitFactory(const QString &, QObject *object)
{
    // The first test that matches decides, so the order matters for a widget that fits more than
    // one. Null leaves the object to Qt's other factories.
    auto *w = qobject_cast<QWidget *>(object);
    if (!w)
        return nullptr;
    // Comes before the marks, so a widget painted in rows keeps its row items even if it is also
    // marked.
    if (auto *rows = dynamic_cast<AccessibleRows *>(w))
        return new RowsAccessible(w, rows);
    if (w->property(staticTextProperty).toBool())
        return new TextAccessible(w);
    if (w->property(pressableProperty).toBool())
        return new SurfaceAccessible(w);
    if (qobject_cast<Text *>(w) || qobject_cast<Logo *>(w) || qobject_cast<Pill *>(w) || qobject_cast<CountBadge *>(w))
        return new TextAccessible(w);
    if (auto *stat = qobject_cast<Stat *>(w))
        return new FigureAccessible(w, stat->valueText());
    if (auto *mini = qobject_cast<Mini *>(w))
        return new FigureAccessible(w, mini->valueText());
    if (auto *fig = qobject_cast<Figure *>(w))
        return new FigureAccessible(w, fig->valueText());
    if (auto *b = qobject_cast<Pressable *>(w))
        return new PressableAccessible(b);
    if (qobject_cast<Card *>(w) || qobject_cast<ListTile *>(w))
        return new SurfaceAccessible(w);
    if (qobject_cast<NavGroup *>(w))
        return new RoleAccessible(w, QAccessible::PageTabList);
    if (qobject_cast<SegmentedButton *>(w))
        return new RoleAccessible(w, QAccessible::Grouping);
    if (auto *overlay = qobject_cast<Overlay *>(w)) {
        // The dialog takes its name from the overlay's first direct child, and has no such
        // fallback when there is none.
        const QList<QWidget *> panels = overlay->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        return new RoleAccessible(w, QAccessible::Dialog, panels.isEmpty() ? nullptr : panels.first());
    }
    if (qobject_cast<ProgressBar *>(w) || qobject_cast<Spinner *>(w))
        return new RoleAccessible(w, QAccessible::ProgressBar);
    return nullptr;
}

bool g_recording = false;
// The guarded pointers let an entry outlive its widget: the text stays and the pointer becomes
// null. No lock protects the list, so it belongs to one thread.
QList<QPair<QPointer<QWidget>, QString>> g_painted;

}  // namespace

void installAccessibility()
{
    // May be called repeatedly; only the first call registers the factory.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(kitFactory);
}

// To take effect, the mark has to be set before the widget's interface is first asked for, because
// Qt keeps the interface it has created. The same goes for markPressable().
void markStaticText(QWidget *widget) { widget->setProperty(staticTextProperty, true); }

void markPressable(QWidget *widget) { widget->setProperty(pressableProperty, true); }

QString joinedAccessibleName(const QWidget *widget)
{
    QStringList out;
    // Starts with the children and not with the widget: the widget's own interface may call this
    // function for its name, and asking it here would never end. The names follow the order of the
    // child list.
    for (QObject *o : widget->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        // Dialogs and menus can be children too, but they are windows of their own and not part of
        // the name.
        if (!w || w->isWindow() || !w->isVisibleTo(widget))
            continue;
        collectNames(QAccessible::queryAccessibleInterface(w), widget, out);
    }
    return out.join(QStringLiteral(", "));
}

void notifyNameChanged(QWidget *widget)
{
    // Without an active screen reader the walk up through the parents is skipped.
    if (!widget || !QAccessible::isActive())
        return;
    QAccessibleEvent own(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&own);
    // The row or card that names itself after its lines changes name with them.
    for (QWidget *up = widget->parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(up);
        // An ancestor without accessible children presents itself as one item, so its name may
        // contain the changed one. The nearest such ancestor is told and the search stops there.
        if (iface && iface->childCount() == 0) {
            QAccessibleEvent held(up, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&held);
            break;
        }
    }
}

bool isActivationKey(const QKeyEvent *event)
{
    // Enter on the number pad carries the keypad modifier, which is therefore ignored. Shift or
    // Ctrl with Return does not activate.
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// True means the key is used up, even if the focus stays where it is; false leaves it to the
// caller.
bool moveFocusByArrow(QWidget *from, const QKeyEvent *event)
{
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down)
        return false;
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    QWidget *parent = from->parentWidget();
    if (!parent)
        return false;
    QList<QWidget *> peers;
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        // Peers are siblings of exactly the same class; a subclass does not count. `from` is taken
        // in without further tests, so that its position can be looked up below.
        if (w && (w == from || (typeid(*w) == typeid(*from) && w->isVisible() && w->isEnabled()
                                && (w->focusPolicy() & Qt::TabFocus))))
            peers << w;
    }
    if (peers.size() < 2)
        return false;

    // The nearest peer in the key's direction, the cross distance counting double; a list
    // laid out the other way round steps through its order instead.
    const QPoint here = from->geometry().center();
    QWidget *best = nullptr;
    int bestScore = 0;
    for (QWidget *w : std::as_const(peers)) {
        if (w == from)
            continue;
        const QPoint d = w->geometry().center() - here;
        int along = 0, across = 0;
        switch (key) {
        case Qt::Key_Left: along = -d.x(), across = d.y(); break;
        case Qt::Key_Right: along = d.x(), across = d.y(); break;
        case Qt::Key_Up: along = -d.y(), across = d.x(); break;
        default: along = d.y(), across = d.x(); break;
        }
        // Peers behind the starting point, or level with it in the key's direction, are out.
        if (along <= 0)
            continue;
        // For Right, a peer 100 to the right on the same line scores 100, while one 40 to the
        // right and 50 lower scores 40 + 2 * 50 = 140, so the first one wins. On a tie the earlier
        // child stays.
        const int score = along + 2 * std::abs(across);
        if (!best || score < bestScore) {
            best = w;
            bestScore = score;
        }
    }
    // In a single column, Right finds nobody at its side and goes to the next peer in child order,
    // while Left goes to the previous one.
    if (!best) {
        const qsizetype at = peers.indexOf(from);
        const bool forward = key == Qt::Key_Right || key == Qt::Key_Down;
        const qsizetype next = at + (forward ? 1 : -1);
        if (next < 0 || next >= peers.size())
            return true;  // at the end of the group: the arrows stay in it, Tab leaves
        best = peers[next];
    }
    focusAndReveal(best, Qt::TabFocusReason);
    return true;
}

namespace {
void collectFocusable(const QWidget *w, QList<QWidget *> &out)
{
    for (QObject *o : w->children()) {
        auto *child = qobject_cast<QWidget *>(o);
        // A child skipped here takes everything below it along. isHidden() is used because it is
        // false for a child that only waits for its parent to show.
        if (!child || child->isWindow() || child->isHidden() || qobject_cast<Overlay *>(child))
            continue;
        // A widget with a focus proxy hands the focus on, so it is not listed itself, but its
        // children are still searched. A parent comes before its children.
        if (child->isEnabled() && (child->focusPolicy() & Qt::TabFocus) && !child->focusProxy())
            out << child;
        collectFocusable(child, out);
    }
}
}  // namespace

QList<QWidget *> readingOrder(const QWidget *root)
{
    QList<QWidget *> out;
    collectFocusable(root, out);
    return out;
}

bool focusInReadingOrder(QWidget *root, bool next)
{
    const QList<QWidget *> order = readingOrder(root);
    if (order.isEmpty())
        return false;
    QWidget *focus = QApplication::focusWidget();
    qsizetype at = -1;
    // The focus may sit on an inner part that is not listed, so the nearest listed ancestor gives
    // the position.
    for (QWidget *w = focus; w && at < 0 && w != root; w = w->parentWidget())
        at = order.indexOf(w);
    // An overlay over the screen keeps its own order.
    if (at < 0 && focus && root->isAncestorOf(focus))
        return false;
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    // Without a position the walk starts at the first or the last widget, depending on the
    // direction; both lie inside the list. So the branch below is reached only with a valid `at`.
    qsizetype to = at < 0 ? (next ? 0 : order.size() - 1) : at + (next ? 1 : -1);
    if (to < 0 || to >= order.size()) {
        // Past an end: on to what the window holds beside the screen (a banner over it), in
        // the window's own order; round to the other end when there is nothing.
        QWidget *from = order[at];
        // The window's focus chain is a ring, so the loop ends when it comes back to where it
        // started.
        for (QWidget *w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
             w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
            if (w->window() == root->window() && !root->isAncestorOf(w) && w != root && w->isVisible()
                && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
                focusAndReveal(w, reason);
                return true;
            }
        }
        // Adding the size first avoids a negative remainder: with four widgets, -1 becomes 3 and 4
        // becomes 0.
        to = (to + order.size()) % order.size();
    }
    focusAndReveal(order[to], reason);
    return true;
}

namespace PaintedText {

void setRecording(bool on)
{
    // Switching recording off also drops what was collected, so entries() has to be read before
    // that.
    g_recording = on;
    if (!on)
        g_painted.clear();
}

bool recording() { return g_recording; }

void clear() { g_painted.clear(); }

void record(QWidget *widget, const QString &text)
{
    // Paint code may call this without asking first: nothing is stored unless recording is on. A
    // widget painted twice is listed twice.
    if (g_recording && widget && !text.isEmpty())
        g_painted.append({QPointer<QWidget>(widget), text});
}

// Gives a copy, so the caller can go through it while painting adds more.
QList<QPair<QPointer<QWidget>, QString>> entries() { return g_painted; }

}  // namespace PaintedText

}  // namespace Ost
