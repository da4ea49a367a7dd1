/*
 * Checks how a task_waiter_builder joins many tasks into one. Tasks are added first, then
 * get_waiter() releases the builder and returns a task that completes once all of them have,
 * carrying the first failure recorded. Event tasks let the tests choose the order of completion by
 * hand, and one test uses the thread pool instead.
 */
#include <zyk/recognizer/internal/async_task_helpers/task_waiter_builder.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using zyk::task_waiter_builder;

const std::string helpers_path = "libs/recognizer/zyk/recognizer/internal/async_task_helpers/task_waiter_builder";

// Calling get() rethrows the exception stored in the task; an empty result means the task
// succeeded.
std::string error_of(async::task<void>& t)
{
    try {
        t.get();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(task_waiter_builder, without_tasks_the_waiter_is_complete_at_once)
{
    task_waiter_builder builder;
    auto done = builder.get_waiter();
    EXPECT_TRUE(done.ready());
    EXPECT_NO_THROW(done.get());
}

TEST(task_waiter_builder, completes_after_the_last_task_with_the_first_recorded_failure)
{
    async::event_task<void> first;
    async::event_task<void> second;
    async::event_task<void> third;
    task_waiter_builder builder;
    builder.add(first.get_task());
    builder.add(second.get_task());
    builder.add(third.get_task());
    auto done = builder.get_waiter();

    // The second task fails before the first, so the failure kept is the earliest in time, not
    // that of the task added first.
    second.set_exception(std::make_exception_ptr(std::runtime_error("second failed")));
    first.set_exception(std::make_exception_ptr(std::runtime_error("first failed")));
    EXPECT_FALSE(done.ready());
    third.set();
    ASSERT_TRUE(done.ready());
    EXPECT_EQ(error_of(done), "second failed");
}

TEST(task_waiter_builder, waits_for_tasks_running_on_the_pool)
{
    task_waiter_builder builder;
    std::atomic<int> ran{0};
    for (int i = 0; i < 16; ++i) {
        builder.add(async::spawn(async::default_threadpool_scheduler(), [&ran] { ++ran; }));
    }
    builder.get_waiter().get();
    EXPECT_EQ(ran.load(), 16);
}

TEST(task_waiter_builder, a_released_builder_refuses_both_operations)
{
    task_waiter_builder builder;
    (void)builder.get_waiter();
    EXPECT_LOCATED_THROW(builder.add(async::make_task(1)), std::logic_error, helpers_path,
        "trying to add to already released waiter");
    EXPECT_LOCATED_THROW((void)builder.get_waiter(), std::logic_error, helpers_path, "trying to get already released waiter");
}

TEST(task_waiter_builder, data_dropped_with_tasks_pending_fails_the_done_task)
{
    auto data = task_waiter_builder::data::create();
    auto done = data->done.get_task();
    // Set by hand because the test took the done task straight from the data, without
    // get_waiter().
    data->task_taken = true;
    {
        task_waiter_builder builder(data);
        // Drops the test's own handle, so that the data can go once the builder does.
        data.reset();
        async::event_task<void> work;
        builder.add(work.get_task());
        work.set();
        // The builder goes without giving up its own count.
    }
    ASSERT_TRUE(done.ready());
    EXPECT_EQ(error_of(done), "task_waiter_builder: destroying last handle while still having unfinished tasks: something went wrong!");
}

} // namespace
