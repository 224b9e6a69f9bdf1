#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

class QAccessibleInterface;
class QKeyEvent;
class QWidget;

// What assistive technology sees of the kit. The kit paints its own text, so each kind of
// widget gets an accessible interface of its own: static text for Text and the badges, one
// item per tile, row and card (named after all its lines), page tabs for the navigation, and a
// "Press" action on everything that reacts to a click, which runs the same path as the click.
namespace Ost {

// Installs the kit's accessible interfaces (once; later calls do nothing). The theme's
// initialisation calls it.
void installAccessibility();

// A widget that paints several rows of its own (a list drawn row by row) exposes each row as a
// list item through this.
class AccessibleRows {
public:
    virtual ~AccessibleRows() = default;
    virtual int accessibleRowCount() const = 0;
    // The row's lines joined into one name.
    virtual QString accessibleRowName(int row) const = 0;
    // In the coordinates of the widget itself.
    virtual QRect accessibleRowRect(int row) const = 0;
    // Rows that react to a click offer a press action that runs the same path; the list's own
    // press acts on its current row (the one the keyboard is on).
    virtual bool accessibleRowsPressable() const { return false; }
    virtual void pressAccessibleRow(int) {}
    virtual bool accessibleRowSelected(int) const { return false; }
    virtual int accessibleCurrentRow() const { return -1; }
};

// Exposes `widget` (one that paints a word or two, a badge) as static text named by its
// accessible name. Call before the widget is first shown.
void markStaticText(QWidget *widget);

// Exposes `widget`, a plain widget its owner made clickable, as one button named by what it
// holds. Its press action sends it Enter, which the owner handles as it handles the click.
void markPressable(QWidget *widget);

// The names of what `widget` holds, in order, joined with ", ": each visible piece that
// assistive technology sees as one item gives its name.
QString joinedAccessibleName(const QWidget *widget);

// Tells assistive technology that the name of `widget` (and of the item that holds it, a row
// or a card) changed.
void notifyNameChanged(QWidget *widget);

// Arrow keys inside a list, a grid or a navigation group: moves the focus from `from` to the
// nearest peer in the key's direction (peers: visible, focusable siblings of the same kind).
// Returns true when the key was an arrow inside a group of two or more (also at its ends,
// where the focus stays).
bool moveFocusByArrow(QWidget *from, const QKeyEvent *event);

// Tab and Shift+Tab inside `root`: moves the focus to the next (previous) control in reading
// order, the order of the widget tree (the order assistive technology reads). Past an end it
// goes on to the rest of the window (a banner over the screen), else round to the other end.
// Returns false when nothing under `root` takes the focus, or the focus is in an overlay.
bool focusInReadingOrder(QWidget *root, bool next);
// The controls Tab visits under `root`, in that order.
QList<QWidget *> readingOrder(const QWidget *root);

// Enter or Return (a keypad Enter too), without modifiers other than the keypad's.
bool isActivationKey(const QKeyEvent *event);

// What the kit painted as text, per widget, while recording is on. The accessibility check
// compares it with what the accessible tree exposes.
namespace PaintedText {
void setRecording(bool on);
bool recording();
void clear();
// Called by TextLayout::paint for the painter's widget.
void record(QWidget *widget, const QString &text);
QList<QPair<QPointer<QWidget>, QString>> entries();
}  // namespace PaintedText

}  // namespace Ost
