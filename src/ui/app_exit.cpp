/*
 * Funnels every way of ending the run into end(): request() closes the watched window, whose
 * destruction calls end(), or calls it directly when there is no window.
 */
#include "ui/app_exit.h"

#include <QCoreApplication>

#include "platform/single_instance.h"
#include "store/tracked_store.h"

AppExit::AppExit() : AppExit(Options{}) {}

AppExit::AppExit(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    if (!m_options.quit)
        m_options.quit = [](int status) { QCoreApplication::exit(status); };
}

void AppExit::setStore(std::shared_ptr<TrackedStore> store) { m_store = std::move(store); }

void AppExit::setInstance(SingleInstance *instance) { m_instance = instance; }

void AppExit::watch(QWidget *window)
{
    m_window = window;
    connect(window, &QObject::destroyed, this, &AppExit::end);
}

void AppExit::request()
{
    if (m_ending)
        return;
    m_requested = true;
    if (!m_window) {
        end();
        return;
    }
    // The window may be gone once close() returns, so this guarded pointer is tested before
    // touching it again.
    QPointer<QWidget> window = m_window;
    window->setProperty(endAskedProperty, true);
    window->close();
    // A window that outlives its closing would never end the run.
    if (window && !window->testAttribute(Qt::WA_DeleteOnClose))
        window->deleteLater();
}

void AppExit::end()
{
    if (m_ending)
        return;
    // Latched first, so a repeated request or the window's later destruction cannot quit twice.
    m_ending = true;
    if (m_instance)
        m_instance->retire();
    // Copied so that the store's callback needs nothing from this object when it runs.
    auto quit = m_options.quit;
    if (!m_store) {
        quit(0);
        return;
    }
    m_store->whenSettled(m_options.writeLimit, [quit](bool) { quit(0); });
}
