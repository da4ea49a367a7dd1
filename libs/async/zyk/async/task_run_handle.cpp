/*
 * Gives a task two ways to finish: running its handle executes it, dropping the handle unrun
 * cancels it with an error. Completion flag, error and callbacks share one mutex, which wait() and
 * on_complete() also take. Callbacks run with that mutex released.
 */
#include <zyk/async/task_run_handle.hpp>

#include <zyk/utils/error.hpp>

namespace async {

task_not_executed::task_not_executed()
    : std::runtime_error("task not executed")
{
}

abandoned_event_task::abandoned_event_task()
    : std::runtime_error("event task abandoned before it was set")
{
}

namespace detail {

bool task_base::ready() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

void task_base::wait() const
{
    std::unique_lock lock(m_mutex);
    m_done_cv.wait(lock, [this] { return m_done; });
}

void task_base::on_complete(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        // Tested under the lock complete() holds while it swaps the list out, so a callback is
        // either in that list or run below, never lost.
        if (!m_done) {
            m_callbacks.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

bool task_base::set_error(std::exception_ptr error)
{
    // A null error would make complete() take its success branch and mark the task done.
    ZYK_ASSERT_MSG(error, "A task cannot fail without an exception");
    return complete(std::move(error), [] {});
}

void task_base::cancel(std::exception_ptr error) noexcept
{
    set_error(std::move(error));
}

void task_base::run_callbacks(std::vector<std::function<void()>>& callbacks) noexcept
{
    for (auto& fn : callbacks) {
        // A continuation's callback hands it to its scheduler. A scheduler that
        // throws has dropped the run handle, which completed the continuation
        // with task_not_executed, so the remaining callbacks still run.
        try {
            fn();
        } catch (...) {
        }
    }
    callbacks.clear();
}

} // namespace detail

task_run_handle& task_run_handle::operator=(task_run_handle&& other) noexcept
{
    if (this != &other) {
        // Overwriting m_task alone would release the old task without completing it, leaving its
        // waiters blocked.
        drop();
        m_task = std::move(other.m_task);
    }
    return *this;
}

task_run_handle::~task_run_handle()
{
    drop();
}

void task_run_handle::run()
{
    ZYK_ASSERT_MSG(m_task, "Running an empty task run handle");
    // Emptied before executing, so the destructor's drop() finds nothing to cancel; the local
    // keeps the task alive meanwhile.
    const auto task = std::move(m_task);
    task->execute();
}

void task_run_handle::drop() noexcept
{
    if (m_task) {
        const auto task = std::move(m_task);
        task->cancel(std::make_exception_ptr(task_not_executed()));
    }
}

} // namespace async
