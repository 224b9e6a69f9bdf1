#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>

#include "base/app_api.h"
#include "ui/kit/icons.h"
#include "ui/kit/styles.h"
#include "ui/kit/text.h"

class QAbstractButton;
class QPainter;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

// Input fields, scrolling areas and the popup menu.
namespace Ost {

class ProgressBar;

// The box every field draws behind its label and editor: card surface, outline in the line colour,
// thicker and in ink while the editor has the focus.
void paintFieldBox(QPainter &p, const FieldStyle &style, const QRectF &box, bool focused);

// Filled with the card surface, outline of radius 14 (1 px line colour, 1.5 px ink when
// focused), the label muted above the text, an optional error line in red below; sizes and
// fonts from its FieldStyle. The inner QLineEdit carries the label as its accessible name.
class APP_API TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString &label, QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QString text() const;
    void setText(const QString &text);
    void setPlaceholder(const QString &text);
    // Another look: FieldStyle::code() for monospace text (codes, addresses).
    void setStyle(const FieldStyle &style);
    const FieldStyle &style() const { return m_style; }
    // A red sentence under the field; empty hides it.
    void setError(const QString &error);
    QString error() const;

Q_SIGNALS:
    void textChanged(const QString &text);
    void submitted();  // Enter pressed

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Text *m_label;
    QLineEdit *m_edit;
    Text *m_error;
    QWidget *m_box;
    FieldStyle m_style = FieldStyle::standard();
};

// Multi-line counterpart of TextField.
class APP_API TextArea : public QWidget {
    Q_OBJECT
public:
    explicit TextArea(const QString &label, QWidget *parent = nullptr);
    QPlainTextEdit *edit() const { return m_edit; }
    QString text() const;
    void setText(const QString &text);
    void setPlaceholder(const QString &text);
    void setMinimumLines(int lines);
    void setStyle(const FieldStyle &style);
    const FieldStyle &style() const { return m_style; }

Q_SIGNALS:
    void textChanged();

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Text *m_label;
    QPlainTextEdit *m_edit;
    QWidget *m_box;
    FieldStyle m_style = FieldStyle::area();
    int m_minimumLines = 4;
};

// A vertical scroll area on the background colour, without a frame, whose content takes the
// viewport's width. With a refresh handler it is also the desktop's pull-to-refresh: F5,
// Ctrl+R or pulling past the top with the wheel runs the handler once; a bar runs at the top
// until the handler calls the `done` it is given.
class ScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollArea(QWidget *content = nullptr, QWidget *parent = nullptr);
    using RefreshHandler = std::function<void(std::function<void()> done)>;
    void setRefreshHandler(RefreshHandler handler);
    bool refreshing() const { return m_refreshing; }
    // Starts a refresh as the gestures do; does nothing while one runs or without a handler.
    void refresh();

protected:
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    RefreshHandler m_handler;
    bool m_refreshing = false;
    qreal m_pull = 0;
    ProgressBar *m_bar;
};

// A popup list of actions: card surface, radius 14, 1-px line border. Each item runs its
// callback after the menu closes.
class PopupMenu : public QWidget {
    Q_OBJECT
public:
    explicit PopupMenu(QWidget *parent = nullptr);
    QAbstractButton *addItem(const QString &label, std::function<void()> action, Icon icon = Icon::None,
                             std::optional<Tint> color = std::nullopt);
    // Shows the menu under `anchor` (aligned to its right edge when there is no room).
    void popup(QWidget *anchor);
    // Sizes of the menu and of the items added after this call.
    void setStyle(const MenuStyle &style);
    const MenuStyle &style() const { return m_style; }

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    QVBoxLayout *m_items;
    MenuStyle m_style = MenuStyle::standard();
};

}  // namespace Ost
