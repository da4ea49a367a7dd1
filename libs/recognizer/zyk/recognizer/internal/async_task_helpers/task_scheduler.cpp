#include <zyk/recognizer/internal/async_task_helpers/task_scheduler.hpp>

#include <zyk/async/schedulers.hpp>

#include <utility>

namespace zyk {

// A refused handle is dropped by the pool, which ends its task with
// async::task_not_executed.
void threadpool_sched::schedule(async::task_run_handle t)
{
    async::default_threadpool_scheduler().schedule(std::move(t));
}

threadpool_sched& threadpool_sched::instance()
{
    static threadpool_sched sched;
    return sched;
}

} // namespace zyk
