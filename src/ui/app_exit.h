#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class SingleInstance;
class TrackedStore;

// Set to true on the watched window when the end was asked for (SIGTERM, "Quitter"): its close
// then goes through without asking about unsaved work, since nobody is there to answer.
inline constexpr char endAskedProperty[] = "dunmarelEndAsked";

// Ends the run the same way whether the user closes the window or SIGTERM/SIGINT arrives: the
// window closes (its screens go, cancelling their streams and requests), later launches are no
// longer answered, the store's pending writes finish, then the event loop ends with status 0.
class AppExit : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds writeLimit{10000};  // longest wait for the store at the end
        std::function<void(int status)> quit;         // QCoreApplication::exit when empty
    };

    AppExit();
    explicit AppExit(Options options, QObject *parent = nullptr);

    // The store whose writes the end waits for (none yet while it opens: nothing to wait for).
    void setStore(std::shared_ptr<TrackedStore> store);
    // Retired when the run ends, so that a new launch takes over instead of handing off.
    void setInstance(SingleInstance *instance);
    // The window whose going ends the run.
    void watch(QWidget *window);

    // Closes the window like the user would, or ends at once when there is none yet.
    void request();
    // True once the run is ending: nothing new should start.
    bool ending() const { return m_ending; }
    // True once an end was asked for: a window that would rather hide on close lets it go.
    bool requested() const { return m_requested; }

private:
    void end();

    Options m_options;
    std::shared_ptr<TrackedStore> m_store;
    QPointer<SingleInstance> m_instance;
    QPointer<QWidget> m_window;
    bool m_ending = false;
    bool m_requested = false;
};
