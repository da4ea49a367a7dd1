#include <zyk/async/schedulers.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <system_error>

namespace async {

detail::inline_scheduler_impl& inline_scheduler()
{
    static detail::inline_scheduler_impl scheduler;
    return scheduler;
}

threadpool_scheduler::threadpool_scheduler(std::size_t num_threads)
{
    ZYK_ASSERT_MSG(num_threads > 0, "A thread pool needs at least one thread");
    m_threads.reserve(num_threads);
    try {
        for (std::size_t i = 0; i < num_threads; ++i) {
            {
                std::lock_guard lock(m_mutex);
                ++m_live_workers;
            }
            try {
                m_threads.emplace_back([this] { worker_loop(); });
            } catch (...) {
                std::lock_guard lock(m_mutex);
                --m_live_workers;
                throw;
            }
        }
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads) {
            thread.join();
        }
        throw;
    }
}

threadpool_scheduler::~threadpool_scheduler()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
}

void threadpool_scheduler::schedule(task_run_handle t)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_live_workers > 0) {
            m_queue.push_back(std::move(t));
            m_wake.notify_one();
            return;
        }
    }
    // Refused: `t` is dropped here, outside the lock, because completing the
    // task runs its continuations.
}

void threadpool_scheduler::worker_loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) {
            // Stopping and nothing left. A task still running on another
            // worker may queue more; that worker takes it when it is done.
            --m_live_workers;
            return;
        }
        task_run_handle t = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        t.run();
        lock.lock();
    }
}

threadpool_scheduler& default_threadpool_scheduler()
{
    static threadpool_scheduler pool(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
    return pool;
}

fifo_scheduler::~fifo_scheduler()
{
    // Dropped in arrival order, outside the lock: each completes its task with
    // task_not_executed, and a continuation of it may queue here again.
    for (;;) {
        std::deque<task_run_handle> dropped;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                return;
            }
            dropped.swap(m_queue);
        }
        while (!dropped.empty()) {
            dropped.pop_front();
        }
    }
}

void fifo_scheduler::schedule(task_run_handle t)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(t));
    m_queued.notify_all();
}

void fifo_scheduler::run_all_tasks()
{
    for (;;) {
        task_run_handle t;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                return;
            }
            t = std::move(m_queue.front());
            m_queue.pop_front();
        }
        t.run();
    }
}

void fifo_scheduler::run_tasks_until(const std::function<bool()>& done)
{
    for (;;) {
        run_all_tasks();
        std::unique_lock lock(m_mutex);
        m_queued.wait(lock, [&] { return !m_queue.empty() || done(); });
        if (done()) {
            return;
        }
    }
}

void fifo_scheduler::notify(const std::function<void()>& change)
{
    // Woken inside the lock: once it is released the waiter may return and
    // the scheduler's owner end it.
    std::lock_guard lock(m_mutex);
    change();
    m_queued.notify_all();
}

} // namespace async
