#include "ui/kit/frames.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace Ost {

namespace {

// Watches the window for its first exposure; a child of the widget, so it goes with it.
class ExposeWatch : public QObject {
public:
    ExposeWatch(QWindow *window, QWidget *widget, std::function<void()> action)
        : QObject(widget), m_action(std::move(action))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || !static_cast<QWindow *>(watched)->isExposed())
            return false;
        watched->removeEventFilter(this);
        // The window draws its frame as it handles this event, and what the drawing queues
        // comes next: the action comes after both.
        auto *widget = static_cast<QWidget *>(parent());
        QTimer::singleShot(0, widget, [widget, action = std::move(m_action)]() mutable {
            QTimer::singleShot(0, widget, std::move(action));
        });
        deleteLater();
        return false;
    }

private:
    std::function<void()> m_action;
};

}  // namespace

void whenDrawn(QWidget *widget, std::function<void()> action)
{
    QWindow *window = widget->window()->windowHandle();
    if (!window || window->isExposed()) {
        action();
        return;
    }
    new ExposeWatch(window, widget, std::move(action));
}

}  // namespace Ost
