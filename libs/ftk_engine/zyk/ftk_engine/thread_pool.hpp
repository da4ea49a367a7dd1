#pragma once

// The worker pool of one tracking context: a first-in, first-out task queue
// served by a fixed set of threads. Tasks still queued when the pool is
// destroyed run before the workers end.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lbf {

class ThreadPool {
public:
    // Starts `worker_count` threads (none for 0).
    explicit ThreadPool(std::size_t worker_count);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the callable; its result or exception arrives through the
    // future. Throws std::runtime_error "enqueue on stopped ThreadPool" once
    // destruction has begun.
    template<typename F>
    std::future<void> enqueue(F&& task)
    {
        auto packaged = std::make_shared<std::packaged_task<void()>>(std::forward<F>(task));
        auto future = packaged->get_future();
        push([packaged] { (*packaged)(); });
        return future;
    }

    [[nodiscard]] std::size_t worker_count() const noexcept { return threads.size(); }

private:
    void push(std::function<void()> task);
    void worker_loop();

    std::vector<std::thread> threads;
    std::deque<std::function<void()>> task_queue;
    std::mutex queue_lock;
    std::condition_variable queue_signal;
    bool stopping = false;
};

} // namespace lbf
