/*
 * Worker threads take tasks from one deque, oldest first, and run them outside the lock. The deque
 * and the stop flag are touched only under the mutex, and a condition variable wakes sleeping
 * workers. The destructor sets the flag, wakes the workers and joins them; a worker leaves only
 * once the flag is set and the deque is empty.
 */
#include <zyk/ftk_engine/thread_pool.hpp>

#include <zyk/utils/error.hpp>

#include <stdexcept>

namespace lbf {

ThreadPool::ThreadPool(std::size_t worker_count)
{
    threads.reserve(worker_count);
    try {
        for (std::size_t i = 0; i < worker_count; ++i) {
            threads.emplace_back([this] { worker_loop(); });
        }
    } catch (...) {
        // The threads already started must end before the members go.
        {
            const std::lock_guard lock(queue_lock);
            stopping = true;
        }
        queue_signal.notify_all();
        for (auto& thread : threads) {
            thread.join();
        }
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    {
        const std::lock_guard lock(queue_lock);
        stopping = true;
    }
    queue_signal.notify_all();
    for (auto& thread : threads) {
        thread.join();
    }
}

void ThreadPool::push(std::function<void()> task)
{
    {
        const std::lock_guard lock(queue_lock);
        if (stopping) {
            ZYK_THROW(std::runtime_error, "enqueue on stopped ThreadPool");
        }
        task_queue.push_back(std::move(task));
    }
    queue_signal.notify_one();
}

void ThreadPool::worker_loop()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queue_lock);
            queue_signal.wait(lock, [this] { return stopping || !task_queue.empty(); });
            if (stopping && task_queue.empty()) {
                return;
            }
            task = std::move(task_queue.front());
            task_queue.pop_front();
        }
        // Runs unlocked, so that other workers can take tasks meanwhile. An exception stays in the
        // packaged_task made by enqueue and does not end the thread.
        task();
    }
}

} // namespace lbf
