#pragma once

// Waiting for the tasks of one frame: every added task is counted, and one
// "done" task completes when the last of them has finished and the waiter
// was taken, carrying the first failure if any task failed.

#include <zyk/async/task.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace zyk {

class task_waiter_builder {
public:
    struct data {
        // New data with only the builder's own count.
        static std::shared_ptr<data> create();
        ~data();

        // Records `error` unless an earlier one was recorded.
        void record(std::exception_ptr error);
        // Gives up one count; the last one completes the done task.
        void release_one();

        std::mutex error_mutex;
        std::exception_ptr first_error;
        std::atomic<std::int32_t> pending{1};
        async::event_task<void> done;
        bool task_taken = false;
    };

    task_waiter_builder();
    explicit task_waiter_builder(std::shared_ptr<data> d);

    // Counts `t` (an async::task or async::shared_task); its end (normal or
    // failed) counts down.
    template<typename Task>
    void add(Task t)
    {
        auto d = checked_data("trying to add to already released waiter", __LINE__);
        d->pending.fetch_add(1);
        t.then(async::inline_scheduler(), [d](Task finished) {
            try {
                finished.get();
            } catch (...) {
                d->record(std::current_exception());
            }
            d->release_one();
        });
    }

    // The done task; releases the builder, which cannot be used afterwards.
    async::task<void> get_waiter();

private:
    [[nodiscard]] const std::shared_ptr<data>& checked_data(const char* message, int line) const;

    std::shared_ptr<data> m_data;
};

} // namespace zyk
