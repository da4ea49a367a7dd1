#pragma once

// Tasks: values computed on a scheduler, continuations that run when a task
// finishes, shared tasks with several continuations, and events completed by
// hand, e.g. async::spawn(pool, f).then(queue, g), then queue.run_all_tasks().
//
// A continuation receives its finished parent; the parent's get() rethrows the
// parent's exception, so failures travel down a chain. A continuation (or a
// spawned function) that returns a task<U> yields a task<U> that completes
// when the returned task does.

#include <zyk/async/schedulers.hpp>
#include <zyk/async/task_run_handle.hpp>
#include <zyk/utils/error.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace async {

template<typename T>
class task;
template<typename T>
class shared_task;

namespace detail {

template<typename R>
struct unwrapped {
    using type = R;
    static constexpr bool is_task = false;
};

template<typename U>
struct unwrapped<task<U>> {
    using type = U;
    static constexpr bool is_task = true;
};

// The value of a task running F with Args: a returned task<U> yields U.
template<typename F, typename... Args>
using result_of_t = typename unwrapped<std::invoke_result_t<F&, Args...>>::type;

struct access {
    template<typename Task, typename State>
    static Task make(State state)
    {
        return Task(std::move(state));
    }

    template<typename Task>
    static auto& state(Task& t) noexcept
    {
        return t.m_state;
    }

    static task_run_handle make_handle(std::shared_ptr<task_base> t) noexcept
    {
        return task_run_handle(std::move(t));
    }
};

template<typename T, typename F>
class task_func;

template<typename Parent, typename State, typename S, typename F>
auto attach_continuation(State parent, S& sched, F&& fn);

// What task and shared_task have in common: the state and the checks on it.
template<typename T>
class task_handle {
public:
    using result_type = T;

    [[nodiscard]] bool valid() const noexcept { return m_state != nullptr; }
    [[nodiscard]] bool ready() const { return checked().ready(); }
    void wait() const { checked().wait(); }

protected:
    task_handle() noexcept = default;
    explicit task_handle(std::shared_ptr<task_result<T>> state) noexcept : m_state(std::move(state)) {}

    task_result<T>& checked() const
    {
        ZYK_ASSERT_MSG(m_state, "Use of an empty task");
        return *m_state;
    }

    std::shared_ptr<task_result<T>> m_state;
};

} // namespace detail

// A task yielding T, with one owner. get(), then() and share() consume the
// handle and leave it empty. Dropping the handle neither waits nor cancels.
template<typename T>
class task : public detail::task_handle<T> {
    using base = detail::task_handle<T>;
    using base::checked;
    using base::m_state;

public:
    task() noexcept = default;
    task(task&&) noexcept = default;
    task& operator=(task&&) noexcept = default;
    task(const task&) = delete;
    task& operator=(const task&) = delete;

    // Waits, then returns the value or rethrows the task's exception.
    T get()
    {
        checked().wait();
        const auto state = std::move(m_state);
        if (state->error()) {
            std::rethrow_exception(state->error());
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(state->value());
        }
    }

    // Once this task is finished, runs fn(task<T>) on `sched` and yields its
    // result.
    template<scheduler S, typename F>
    task<detail::result_of_t<F, task<T>>> then(S& sched, F&& fn)
    {
        checked();
        return detail::attach_continuation<task<T>>(std::move(m_state), sched, std::forward<F>(fn));
    }

    // A handle that can be copied and continued several times.
    shared_task<T> share()
    {
        checked();
        return detail::access::make<shared_task<T>>(std::move(m_state));
    }

private:
    friend struct detail::access;

    explicit task(std::shared_ptr<detail::task_result<T>> state) noexcept : base(std::move(state)) {}
};

// A task with any number of owners and continuations; continuations attached
// before it finishes are started in the order they were attached.
template<typename T>
class shared_task : public detail::task_handle<T> {
    using base = detail::task_handle<T>;
    using base::checked;
    using base::m_state;

public:
    shared_task() noexcept = default;

    // Waits, then returns the value (kept while any handle lives) or rethrows
    // the task's exception.
    const detail::value_slot<T>& get() const
        requires(!std::is_void_v<T>)
    {
        rethrow_after_wait();
        return m_state->value();
    }

    void get() const
        requires std::is_void_v<T>
    {
        rethrow_after_wait();
    }

    // Once this task is finished, runs fn(shared_task<T>) on `sched` and
    // yields its result.
    template<scheduler S, typename F>
    task<detail::result_of_t<F, shared_task<T>>> then(S& sched, F&& fn) const
    {
        checked();
        return detail::attach_continuation<shared_task<T>>(m_state, sched, std::forward<F>(fn));
    }

private:
    friend struct detail::access;

    explicit shared_task(std::shared_ptr<detail::task_result<T>> state) noexcept : base(std::move(state)) {}

    void rethrow_after_wait() const
    {
        checked().wait();
        if (m_state->error()) {
            std::rethrow_exception(m_state->error());
        }
    }
};

// A task completed by hand: set() gives its value, set_exception() its error;
// only the first completion counts. Destroying an event that was not set
// completes its task with abandoned_event_task.
template<typename T>
class event_task {
public:
    event_task() : m_state(std::make_shared<detail::task_result<T>>()) {}
    event_task(event_task&& other) noexcept = default;
    event_task& operator=(event_task&& other) noexcept
    {
        if (this != &other) {
            abandon();
            m_state = std::move(other.m_state);
            m_task_taken = other.m_task_taken;
        }
        return *this;
    }
    event_task(const event_task&) = delete;
    event_task& operator=(const event_task&) = delete;
    ~event_task() { abandon(); }

    // The event's task; there is only one.
    task<T> get_task()
    {
        ZYK_ASSERT_MSG(!m_task_taken, "The task of this event was already taken");
        checked();
        m_task_taken = true;
        return detail::access::make<task<T>>(m_state);
    }

    // True when this call completed the task.
    bool set(detail::value_slot<T> value) const
        requires(!std::is_void_v<T>)
    {
        return checked().set_value(std::move(value));
    }

    bool set() const
        requires std::is_void_v<T>
    {
        return checked().set_value({});
    }

    bool set_exception(std::exception_ptr error) const { return checked().set_error(std::move(error)); }

private:
    detail::task_result<T>& checked() const
    {
        ZYK_ASSERT_MSG(m_state, "Use of an empty event task");
        return *m_state;
    }

    void abandon() noexcept
    {
        if (m_state) {
            m_state->set_error(std::make_exception_ptr(abandoned_event_task()));
        }
    }

    std::shared_ptr<detail::task_result<T>> m_state;
    bool m_task_taken = false;
};

// A task that is already finished with `value`.
template<typename T>
task<std::decay_t<T>> make_task(T&& value)
{
    auto state = std::make_shared<detail::task_result<std::decay_t<T>>>();
    state->set_value(std::forward<T>(value));
    return detail::access::make<task<std::decay_t<T>>>(std::move(state));
}

// Hands fn() to `sched` and returns the task of its result.
template<scheduler S, typename F>
task<detail::result_of_t<std::decay_t<F>>> spawn(S& sched, F&& fn)
{
    using result_t = detail::result_of_t<std::decay_t<F>>;
    auto state = std::make_shared<detail::task_func<result_t, std::decay_t<F>>>(std::forward<F>(fn));
    auto result = detail::access::make<task<result_t>>(std::shared_ptr<detail::task_result<result_t>>(state));
    sched.schedule(detail::access::make_handle(std::move(state)));
    return result;
}

namespace detail {

// A task that runs a function. The function and what it captures are released
// before the task completes.
template<typename T, typename F>
class task_func final : public task_result<T> {
public:
    explicit task_func(F fn) : m_fn(std::move(fn)) {}

    void execute() noexcept override
    {
        using returned_t = std::invoke_result_t<F&>;
        std::optional<value_slot<returned_t>> result;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<returned_t>) {
                (*m_fn)();
                result.emplace();
            } else {
                result.emplace((*m_fn)());
            }
        } catch (...) {
            error = std::current_exception();
        }
        m_fn.reset();
        if (error) {
            this->set_error(std::move(error));
        } else if constexpr (unwrapped<returned_t>::is_task) {
            complete_from(std::move(*result));
        } else {
            try {
                this->set_value(std::move(*result));
            } catch (...) {
                this->set_error(std::current_exception());
            }
        }
    }

    void cancel(std::exception_ptr error) noexcept override
    {
        m_fn.reset();
        this->set_error(std::move(error));
    }

private:
    // The function returned a task: complete with its outcome when it has one.
    template<typename U>
    void complete_from(task<U> inner) noexcept
    {
        auto& inner_state = access::state(inner);
        if (!inner_state) {
            this->set_error(std::make_exception_ptr(std::logic_error(ZYK_LOCATED("A task function returned an empty task"))));
            return;
        }
        // The source completes only while someone holds it (its run handle, its
        // event or the task it waits for), so the plain pointer stays valid for
        // the callback.
        task_result<U>* source = inner_state.get();
        auto self = std::static_pointer_cast<task_func>(this->shared_from_this());
        source->on_complete([self = std::move(self), source] {
            if (source->error()) {
                self->set_error(source->error());
                return;
            }
            try {
                self->set_value(std::move(source->value()));
            } catch (...) {
                self->set_error(std::current_exception());
            }
        });
    }

    std::optional<F> m_fn;
};

template<typename Parent, typename State, typename S, typename F>
auto attach_continuation(State parent, S& sched, F&& fn)
{
    auto body = [fn = std::forward<F>(fn), parent]() mutable {
        return std::invoke(fn, access::make<Parent>(std::move(parent)));
    };
    using body_t = decltype(body);
    using result_t = result_of_t<body_t>;
    auto continuation = std::make_shared<task_func<result_t, body_t>>(std::move(body));
    parent->on_complete([&sched, continuation] { sched.schedule(access::make_handle(continuation)); });
    return access::make<task<result_t>>(std::shared_ptr<task_result<result_t>>(std::move(continuation)));
}

} // namespace detail
} // namespace async
