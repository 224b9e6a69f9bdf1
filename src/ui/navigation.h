#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "base/app_api.h"

class QStackedWidget;

// A page that may hold unsaved work. The navigator asks it before pop() closes it, and the
// window before it closes; a page that says no stays and asks the user, and once the user
// agreed it runs `agreed` (which closes it, or the window).
class LeaveGuard {
public:
    virtual ~LeaveGuard() = default;
    virtual bool mayLeave(std::function<void()> agreed) = 0;
};

// The root page stack. Code outside the screen tree reaches it through Navigator::root(), which is
// null until the root window exists (a request made before then is dropped, not queued).
// Pages are owned by the stack; closing a page deletes it, so each screen releases what it made
// in its destructor.
class APP_API Navigator : public QObject {
    Q_OBJECT
public:
    explicit Navigator(QStackedWidget *stack, QObject *parent = nullptr);
    ~Navigator() override;

    static Navigator *root();

    // Shows `page` full-screen over whatever is showing. `onClosed` runs after it was closed.
    void push(QWidget *page, std::function<void()> onClosed = {});
    // Closes the top page; the first page (home) never closes, and a LeaveGuard page that says
    // no stays. Returns false when nothing closed.
    bool pop();
    // Closes `page` and every page above it.
    void close(QWidget *page);
    // Whether every page may go now (the window closing): asks the pages holding unsaved work,
    // the top one first; the first that says no asks the user and runs `agreed` once they did.
    bool mayLeaveAll(std::function<void()> agreed);

    QWidget *top() const;
    int depth() const;  // 1 when only the home page shows

Q_SIGNALS:
    void changed();

private:
    struct Entry {
        QPointer<QWidget> page;
        std::function<void()> onClosed;
    };
    void removeTop();

    QStackedWidget *m_stack;
    QList<Entry> m_entries;
};

// Where banners and snack bars appear: the root window's overlay. Null until the root exists.
class Messenger : public QObject {
    Q_OBJECT
public:
    explicit Messenger(QWidget *host, QObject *parent = nullptr);
    ~Messenger() override;

    static Messenger *root();

    QWidget *host() const { return m_host; }  // the widget banners and snack bars float over
    bool mounted() const { return m_host && m_host->isVisible(); }

    // One text at a time at the bottom of the window, for `ms` milliseconds.
    void showSnack(const QString &text, int ms = 4000);

private:
    QPointer<QWidget> m_host;
};

// Shows one French sentence in a 4-second snack bar over the root window, when it exists.
void snack(const QString &text);
