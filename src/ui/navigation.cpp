/*
 * Keeps a stack of pages of which the last is shown, and relays snack bar texts to a host widget.
 * m_entries follows the QStackedWidget, last entry on top: push() adds to both, and pop() and
 * close() shrink both through removeTop(). Only pop() consults a LeaveGuard; close() removes
 * without asking, which is how a guard's later agreement takes effect.
 */
#include "ui/navigation.h"

#include <QStackedWidget>

#include "ui/kit/feedback.h"

namespace {
QPointer<Navigator> g_navigator;
QPointer<Messenger> g_messenger;
}  // namespace

Navigator::Navigator(QStackedWidget *stack, QObject *parent) : QObject(parent), m_stack(stack)
{
    if (!g_navigator)
        g_navigator = this;
    for (int i = 0; i < stack->count(); ++i)
        m_entries.append(Entry{stack->widget(i), {}});
}

Navigator::~Navigator() = default;

Navigator *Navigator::root() { return g_navigator; }

void Navigator::push(QWidget *page, std::function<void()> onClosed)
{
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    m_entries.append(Entry{page, std::move(onClosed)});
    page->setFocus();
    Q_EMIT changed();
}

void Navigator::removeTop()
{
    // The entry leaves the list first and its callback runs last, so onClosed already sees the
    // next page on top.
    Entry entry = m_entries.takeLast();
    if (entry.page) {
        m_stack->removeWidget(entry.page);
        // Deferred deletion lets a page close itself from one of its own handlers.
        entry.page->deleteLater();
    }
    while (!m_entries.isEmpty() && !m_entries.last().page)
        m_entries.removeLast();
    if (QWidget *next = top()) {
        m_stack->setCurrentWidget(next);
        next->setFocus();
    }
    if (entry.onClosed)
        entry.onClosed();
}

bool Navigator::pop()
{
    if (m_entries.size() <= 1)
        return false;
    // The guard may call back after this function has returned, so the callback names this page,
    // not whatever is on top by then, and does nothing if it was deleted.
    QPointer<QWidget> page = top();
    if (auto *guard = dynamic_cast<LeaveGuard *>(page.data());
        guard && !guard->mayLeave([this, page] {
            if (page)
                close(page);
        }))
        return false;
    removeTop();
    Q_EMIT changed();
    return true;
}

void Navigator::close(QWidget *page)
{
    int index = -1;
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].page == page)
            index = i;
    // -1 is an unknown page and 0 the home page. With four entries and index 2, the loop below
    // leaves two.
    if (index <= 0)
        return;
    while (m_entries.size() > index)
        removeTop();
    Q_EMIT changed();
}

bool Navigator::mayLeaveAll(std::function<void()> agreed)
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (auto *guard = dynamic_cast<LeaveGuard *>(it->page.data()); guard && !guard->mayLeave(agreed))
            return false;
    }
    return true;
}

QWidget *Navigator::top() const
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->page)
            return it->page;
    return nullptr;
}

int Navigator::depth() const { return int(m_entries.size()); }

Messenger::Messenger(QWidget *host, QObject *parent) : QObject(parent), m_host(host)
{
    if (!g_messenger)
        g_messenger = this;
}

Messenger::~Messenger() = default;

Messenger *Messenger::root() { return g_messenger; }

void Messenger::showSnack(const QString &text, int ms)
{
    if (m_host)
        Ost::showSnackBar(m_host, text, ms);
}

void snack(const QString &text)
{
    if (Messenger *m = Messenger::root())
        m->showSnack(text);
}
