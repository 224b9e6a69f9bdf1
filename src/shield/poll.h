#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <any>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "base/app_api.h"

// The periodic loader behind every view of the shield screen: one load at once when started,
// then one per period, one per refreshNow bump, and one per reload() (the screen asks it when
// its pairing's session wants its views reloaded). The last value stays when a later load
// fails; the error only matters while no value was ever loaded.
//
// Loads are not serialised: a tick that comes while a slow load runs starts a second one, and
// whichever finishes last wins. A new key drops the value, the error and every load still
// running under the old key.
class APP_API Poll : public QObject {
    Q_OBJECT
public:
    using Load = std::function<QCoro::Task<std::any>()>;
    using ErrorSink = std::function<void(std::exception_ptr)>;

    static constexpr std::chrono::milliseconds defaultPeriod{5000};

    // What a view built over the loader shows now.
    enum class Display { Waiting, Failed, Value };
    Q_ENUM(Display)

    Poll(Load load, ErrorSink onError, std::chrono::milliseconds period = defaultPeriod,
         QObject *parent = nullptr);
    ~Poll() override;

    // First load, the periodic timer and refreshNow. Calling it again does nothing.
    void start();
    bool started() const { return m_started; }

    // One load; the task ends when that load has finished, whether it succeeded or not.
    QCoro::Task<void> refresh();
    // Same, fire and forget.
    void reload();

    // A different key discards the loader's state and starts afresh with `load`; the same key
    // keeps everything (and the load it already had).
    void setKey(const QString &key, Load load);
    const QString &key() const { return m_key; }

    Display display() const;
    bool hasValue() const { return m_value.has_value(); }
    const std::any &value() const { return m_value; }
    template <class T>
    const T *get() const { return std::any_cast<T>(&m_value); }
    std::exception_ptr error() const { return m_error; }
    // Bumped at every stored value; views skip work when it did not move.
    quint64 valueSerial() const { return m_serial; }
    int running() const { return m_running; }
    std::chrono::milliseconds period() const { return m_period; }

    // Wraps a typed load into the loader's form.
    template <class T>
    static Load typed(std::function<QCoro::Task<T>()> load)
    {
        return [load = std::move(load)]() -> QCoro::Task<std::any> {
            T value = co_await load();
            co_return std::any(std::move(value));
        };
    }

Q_SIGNALS:
    // A value or an error was stored (or the key reset both): rebuild.
    void changed();

private:
    QCoro::Task<void> runLoad();

    Load m_load;
    ErrorSink m_onError;
    std::chrono::milliseconds m_period;
    QTimer m_timer;
    QString m_key;
    std::any m_value;
    std::exception_ptr m_error;
    quint64 m_serial = 0;
    quint64 m_epoch = 0;  // moves with every key change; older loads are dropped
    int m_running = 0;
    bool m_started = false;
    QMetaObject::Connection m_refreshConnection;
};
