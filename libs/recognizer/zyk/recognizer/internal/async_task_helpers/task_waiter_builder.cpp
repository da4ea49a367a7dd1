/*
 * Counts unfinished tasks in data shared by the builder and the continuations of the added tasks,
 * and completes one event when the count reaches zero. The count starts at one for the builder
 * itself, so tasks that finish early cannot complete the event before get_waiter gives that one
 * up.
 */
#include <zyk/recognizer/internal/async_task_helpers/task_waiter_builder.hpp>

#include <zyk/utils/error.hpp>

#include <stdexcept>

namespace zyk {

std::shared_ptr<task_waiter_builder::data> task_waiter_builder::data::create()
{
    return std::make_shared<data>();
}

task_waiter_builder::data::~data()
{
    if (pending.load() > 0) {
        done.set_exception(std::make_exception_ptr(std::runtime_error(
            "task_waiter_builder: destroying last handle while still having unfinished tasks: something went wrong!")));
    }
}

void task_waiter_builder::data::record(std::exception_ptr error)
{
    const std::lock_guard lock(error_mutex);
    if (!first_error) {
        first_error = std::move(error);
    }
}

void task_waiter_builder::data::release_one()
{
    // fetch_sub returns the value before the subtraction, so just the call that brings the count
    // to 0 goes on: with two tasks and the builder, the calls see 3, 2 and 1.
    if (pending.fetch_sub(1) != 1) {
        return;
    }
    std::exception_ptr error;
    {
        const std::lock_guard lock(error_mutex);
        error = first_error;
    }
    if (error) {
        done.set_exception(error);
    } else {
        done.set();
    }
}

task_waiter_builder::task_waiter_builder()
    : m_data(data::create())
{
}

task_waiter_builder::task_waiter_builder(std::shared_ptr<data> d)
    : m_data(std::move(d))
{
}

const std::shared_ptr<task_waiter_builder::data>& task_waiter_builder::checked_data(const char* message, int line) const
{
    if (!m_data) {
        throw std::logic_error(detail::located(__FILE__, line, message));
    }
    return m_data;
}

async::task<void> task_waiter_builder::get_waiter()
{
    const auto d = checked_data("trying to get already released waiter", __LINE__);
    async::task<void> result;
    if (!d->task_taken) {
        d->task_taken = true;
        result = d->done.get_task();
    }
    // The local `d` keeps the data alive for release_one, which completes the event right here if
    // no task is pending.
    m_data.reset();
    d->release_one();
    return result;
}

} // namespace zyk
