#pragma once

// The shared state behind every task and the handle through which a
// scheduler runs one.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace async {

// The error of a task whose run handle was destroyed without running it.
class task_not_executed : public std::runtime_error {
public:
    task_not_executed();
};

// The error of an event's task when the event is destroyed before it was set.
class abandoned_event_task : public std::runtime_error {
public:
    abandoned_event_task();
};

class task_run_handle;

namespace detail {

// Stands for the value of a task<void>.
struct fake_void {};

template<typename T>
using value_slot = std::conditional_t<std::is_void_v<T>, fake_void, T>;

// Completion flag, error and pending continuations of one task. A task
// completes exactly once; later attempts do nothing.
class task_base : public std::enable_shared_from_this<task_base> {
public:
    task_base() = default;
    task_base(const task_base&) = delete;
    task_base& operator=(const task_base&) = delete;
    virtual ~task_base() = default;

    [[nodiscard]] bool ready() const;
    void wait() const;

    // Calls `fn` once the task is complete: at once on this thread when it
    // already is, otherwise on the thread that completes it, in the order of
    // registration.
    void on_complete(std::function<void()> fn);

    // Completes the task with an error; false when it was already complete.
    bool set_error(std::exception_ptr error);

    // Read only after completion (wait, ready or a completion callback).
    [[nodiscard]] const std::exception_ptr& error() const noexcept { return m_error; }

    // Runs the task's function and completes the task. Tasks without a
    // function (events, made values, unwrapped results) never get a handle.
    virtual void execute() noexcept {}

    // Drops the function without running it and completes with `error`.
    virtual void cancel(std::exception_ptr error) noexcept;

protected:
    // Under the lock: `store()` when there is no error, then mark complete;
    // the callbacks run after the lock is released.
    template<typename Store>
    bool complete(std::exception_ptr error, Store&& store);

private:
    static void run_callbacks(std::vector<std::function<void()>>& callbacks) noexcept;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_done_cv;
    bool m_done = false;
    std::exception_ptr m_error;
    std::vector<std::function<void()>> m_callbacks;
};

// A task's state with room for its value.
template<typename T>
class task_result : public task_base {
public:
    bool set_value(value_slot<T> value)
    {
        return complete(nullptr, [&] { m_value.emplace(std::move(value)); });
    }

    // Only after a completion without error.
    [[nodiscard]] value_slot<T>& value() noexcept { return *m_value; }

private:
    std::optional<value_slot<T>> m_value;
};

template<typename Store>
bool task_base::complete(std::exception_ptr error, Store&& store)
{
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_mutex);
        if (m_done) {
            return false;
        }
        if (error) {
            m_error = std::move(error);
        } else {
            store();
        }
        m_done = true;
        callbacks.swap(m_callbacks);
        m_done_cv.notify_all();
    }
    run_callbacks(callbacks);
    return true;
}

struct access;

} // namespace detail

// The right to run one task, handed to a scheduler. Running it runs the task;
// destroying (or overwriting) it without running completes the task with
// task_not_executed, so nothing waits forever on work a scheduler dropped.
class task_run_handle {
public:
    task_run_handle() noexcept = default;
    task_run_handle(task_run_handle&& other) noexcept = default;
    task_run_handle& operator=(task_run_handle&& other) noexcept;
    task_run_handle(const task_run_handle&) = delete;
    task_run_handle& operator=(const task_run_handle&) = delete;
    ~task_run_handle();

    // Runs the task on the calling thread; the handle is empty afterwards.
    void run();

private:
    friend struct detail::access;
    explicit task_run_handle(std::shared_ptr<detail::task_base> task) noexcept : m_task(std::move(task)) {}

    void drop() noexcept;

    std::shared_ptr<detail::task_base> m_task;
};

// Anything with `schedule(task_run_handle)` can run tasks: the schedulers of
// this library and the engine's own. A scheduler must outlive the tasks and
// continuations given to it.
template<typename S>
concept scheduler = requires(S& s, task_run_handle handle) { s.schedule(std::move(handle)); };

} // namespace async
