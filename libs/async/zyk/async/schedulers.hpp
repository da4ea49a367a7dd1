#pragma once

// The schedulers of the task library: inline, thread pools (a shared default
// one and pools of a chosen size) and a FIFO queue drained by its owner.

#include <zyk/async/task_run_handle.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace async {
namespace detail {

class inline_scheduler_impl {
public:
    void schedule(task_run_handle t) { t.run(); }
};

} // namespace detail

// Runs each task at once on the thread that schedules it; a continuation
// therefore runs on the thread that finishes its parent.
detail::inline_scheduler_impl& inline_scheduler();

// A fixed number of worker threads taking tasks in arrival order.
//
// Destruction is an orderly shutdown: the workers first run every task that
// is queued, including tasks those tasks schedule here meanwhile, then the
// threads are joined. A task that waits for another task queued behind it on
// the same pool (always the case with one thread) waits forever.
class threadpool_scheduler {
public:
    explicit threadpool_scheduler(std::size_t num_threads);
    ~threadpool_scheduler();
    threadpool_scheduler(const threadpool_scheduler&) = delete;
    threadpool_scheduler& operator=(const threadpool_scheduler&) = delete;

    // Queues the task. Once every worker has stopped the pool refuses it: the
    // handle is dropped and the task ends with task_not_executed.
    void schedule(task_run_handle t);

private:
    void worker_loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<task_run_handle> m_queue;
    std::size_t m_live_workers = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The process-wide pool shared by the engine: as many threads as the machine
// has hardware threads, and never fewer than two (a long-running task such as
// the recognizer's worker holds one while the work it waits for needs others).
threadpool_scheduler& default_threadpool_scheduler();

// A queue of tasks that run only when the owner drains it. Thread-safe;
// destroying it drops the tasks still queued (task_not_executed).
class fifo_scheduler {
public:
    fifo_scheduler() = default;
    ~fifo_scheduler();
    fifo_scheduler(const fifo_scheduler&) = delete;
    fifo_scheduler& operator=(const fifo_scheduler&) = delete;

    void schedule(task_run_handle t);

    // Runs queued tasks on the calling thread in arrival order until the queue
    // is empty, including tasks queued while it runs.
    void run_all_tasks();

    // Runs queued tasks on the calling thread as they arrive until `done`
    // holds, sleeping while the queue is empty. `done` is looked at under
    // the queue's lock: whatever makes it true does so through notify().
    void run_tasks_until(const std::function<bool()>& done);

    // Makes `change` under the queue's lock and wakes run_tasks_until to look
    // at its condition again. The scheduler is not touched once the waiter
    // can see the change.
    void notify(const std::function<void()>& change);

private:
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<task_run_handle> m_queue;
};

} // namespace async
