#pragma once

// Running coroutines from a test body. QCoro::waitFor is not used: in QCoro 0.8 it never leaves
// its event loop when the awaited task throws.

#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace testnet {

// Thrown by await() when the task is still running at the limit.
struct TaskTimeout : std::runtime_error {
    TaskTimeout() : std::runtime_error("the task did not end in time") {}
};

template <typename T>
struct TaskState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template <typename T>
QCoro::Task<void> driveTask(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->value.emplace(true);
        } else {
            state->value.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

// Runs the event loop until `task` ends; gives its result or throws its exception.
// Throws TaskTimeout when it does not end within `limit`.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto state = std::make_shared<TaskState<T>>();
    driveTask(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw TaskTimeout();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// The failure of a task, or null when it succeeded. A task still running at `limit` is not a
// failure of the task: TaskTimeout goes on to the caller.
template <typename T>
std::exception_ptr failure(QCoro::Task<T> task,
                           std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    try {
        await(std::move(task), limit);
    } catch (const TaskTimeout &) {
        throw;
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Runs the event loop for `time`.
inline void spin(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace testnet
