#pragma once

// Schedulers the recognizer hands feature tasks to.

#include <zyk/async/task_run_handle.hpp>

namespace zyk {

class i_task_scheduler {
public:
    virtual ~i_task_scheduler() = default;
    // Takes over the task; a task it cannot run ends with
    // async::task_not_executed.
    virtual void schedule(async::task_run_handle t) = 0;
};

// The shared thread pool; serves every empty scheduler slot of every
// recognizer.
class threadpool_sched final : public i_task_scheduler {
public:
    void schedule(async::task_run_handle t) override;

    [[nodiscard]] static threadpool_sched& instance();
};

} // namespace zyk
