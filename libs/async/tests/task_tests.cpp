/*
 * Checks what a task carries to its consumer: a value, an exception, or the outcome of another
 * task that its function returned. Chains are built with then() on a pool, a queue or the inline
 * scheduler, and event tasks stand for work that the test completes by hand, which makes the
 * moment of completion exact. The later cases cover the limits of the interface: an event
 * completed twice, an event given up unset, and misuse, whose error texts are compared in full but
 * for the line number.
 */
#include "test_helpers.hpp"

#include <zyk/async/task.hpp>
#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using async_test::gate;
using zyk::testing::message_of;
using zyk::testing::without_line;

// A type of its own, so that a test can tell an error it threw from those the library raises.
struct frame_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(task, values_flow_through_spawn_then_and_make_task)
{
    async::threadpool_scheduler pool(1);
    auto t = async::spawn(pool, [] { return std::string("fr"); })
                 .then(pool, [](async::task<std::string> s) { return s.get() + "ame"; })
                 .then(async::inline_scheduler(), [](async::task<std::string> s) { return s.get().size(); });
    // "fr" and "ame" make "frame", whose size is 5; the type changes from string to size along the
    // chain.
    EXPECT_EQ(t.get(), 5u);
    EXPECT_FALSE(t.valid()) << "get() consumes the handle";

    // A unique_ptr cannot be copied, so this compiles only if the value is moved all the way
    // through.
    auto made = async::make_task(std::make_unique<int>(4));
    ASSERT_TRUE(made.ready());
    EXPECT_EQ(*made.get(), 4);

    auto source = async::make_task(1);
    auto continued = source.then(async::inline_scheduler(), [](async::task<int> v) { return v.get() + 1; });
    EXPECT_FALSE(source.valid()) << "then() consumes the handle";
    EXPECT_EQ(continued.get(), 2);
}

TEST(task, exceptions_reach_get_through_a_chain)
{
    async::threadpool_scheduler pool(1);
    async::fifo_scheduler queue;

    // Thrown by the first task; every continuation's get() rethrows it.
    auto middle = async::spawn(pool, []() -> int { throw frame_error("full image does not exist!"); })
                      .then(pool, [](async::task<int> t) { return t.get() + 1; });
    // wait() leaves the handle usable, unlike get(), so `middle` can still be continued below, now
    // as a task that has already failed.
    middle.wait();
    auto failed = middle.then(queue, [](async::task<int> t) { return t.get() * 2; });
    // A failed parent takes no short cut: the continuation still has to be run from the queue,
    // where its own get() rethrows.
    EXPECT_FALSE(failed.ready());
    queue.run_all_tasks();
    EXPECT_EQ(message_of<frame_error>([&] { failed.get(); }), "full image does not exist!");

    // Thrown by a continuation, then caught and turned into a value further on.
    auto recovered = async::make_task(1)
                         .then(pool, [](async::task<int> t) -> int { throw frame_error(std::to_string(t.get())); })
                         .then(pool, [](async::task<int> t) {
                             try {
                                 return t.get();
                             } catch (const frame_error& e) {
                                 // The error carries the text "1", which becomes -1, a value the
                                 // chain could not give without passing through this handler.
                                 return -std::stoi(e.what());
                             }
                         });
    EXPECT_EQ(recovered.get(), -1);

    // A failed void task reaches a shared task's continuations too.
    auto shared = async::spawn(pool, [] { throw frame_error("void"); }).share();
    auto seen = shared.then(async::inline_scheduler(), [](async::shared_task<void> s) {
        try {
            s.get();
        } catch (const frame_error& e) {
            return std::string(e.what());
        }
        // Reached only if get() did not throw; the empty string then fails the comparison below.
        return std::string();
    });
    EXPECT_EQ(seen.get(), "void");
    // The continuation has already had this error from its get(); a shared task keeps it for every
    // later call.
    EXPECT_THROW(shared.get(), frame_error);
}

TEST(task, continuation_returning_a_task_finishes_with_it)
{
    // Returning an event's task: the outer task waits for the event.
    {
        async::event_task<int> event;
        auto outer = async::make_task(2).then(async::inline_scheduler(), [&](async::task<int> t) {
            t.get();
            return event.get_task();
        });
        // The continuation has already run, inside then(); only the unset event keeps `outer`
        // pending.
        EXPECT_FALSE(outer.ready());
        event.set(42);
        ASSERT_TRUE(outer.ready());
        EXPECT_EQ(outer.get(), 42);
    }
    // The inner task fails: the outer one fails with its exception.
    {
        async::event_task<void> event;
        auto outer = async::spawn(async::inline_scheduler(), [&] { return event.get_task(); });
        // The function itself returned normally, so this error can reach `outer` only through the
        // inner task.
        event.set_exception(std::make_exception_ptr(frame_error("inner")));
        EXPECT_EQ(message_of<frame_error>([&] { outer.get(); }), "inner");
    }
    // A pool continuation hands work to a queue drained by its owner; the
    // outer task finishes only once the owner has run it.
    {
        async::fifo_scheduler queue;
        gate queued;
        auto outer = async::make_task(3).then(async::default_threadpool_scheduler(), [&](async::task<int> t) {
            // t.get() is evaluated while the capture is made, so the queued function owns the 3
            // and does not refer to `t`, which is gone by the time the queue is drained.
            auto inner = async::spawn(queue, [v = t.get()] { return v * 10; });
            queued.open();
            return inner;
        });
        // Without this wait the drain below could find the queue still empty and return, and
        // outer.get() would then block with nobody left to run the inner task.
        ASSERT_TRUE(queued.wait());
        // The inner task can run only when this thread drains the queue, so this check does not
        // depend on timing.
        EXPECT_FALSE(outer.ready());
        queue.run_all_tasks();
        EXPECT_EQ(outer.get(), 30);
    }
}

TEST(shared_task, continuations_start_in_attachment_order_and_share_the_value)
{
    async::event_task<std::string> event;
    const auto shared = event.get_task().share();
    std::vector<std::string> seen;
    std::vector<async::task<void>> continued;
    for (const char* tag : {"a", "b", "c"}) {
        // `tag` is captured by value because the loop variable changes before the continuation
        // runs. `seen` needs no lock: the continuations run on the thread that calls set(), which
        // is this one.
        continued.push_back(shared.then(async::inline_scheduler(), [&seen, tag](async::shared_task<std::string> s) {
            seen.push_back(tag + s.get());
        }));
    }
    EXPECT_TRUE(seen.empty());
    event.set("1");
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "c1"}));
    EXPECT_EQ(shared.get(), "1");
    // Compares addresses, so a copy holding an equal string would not pass.
    EXPECT_EQ(&shared.get(), &async::shared_task<std::string>(shared).get()) << "copies share one value";
}

TEST(event_task, only_the_first_completion_counts)
{
    async::event_task<int> event;
    auto t = event.get_task();
    EXPECT_TRUE(event.set(1));
    // A late completion is reported by the return value and not by an exception, and leaves the
    // first outcome in place.
    EXPECT_FALSE(event.set(2));
    EXPECT_FALSE(event.set_exception(std::make_exception_ptr(frame_error("late"))));
    EXPECT_EQ(t.get(), 1);

    async::event_task<void> failing;
    auto f = failing.get_task();
    EXPECT_TRUE(failing.set_exception(std::make_exception_ptr(frame_error("first"))));
    // The same rule the other way round: a value cannot replace an error that came first.
    EXPECT_FALSE(failing.set());
    EXPECT_EQ(message_of<frame_error>([&] { f.get(); }), "first");
}

TEST(event_task, destroyed_unset_fails_its_task_instead_of_leaving_it_pending)
{
    // Declared outside the block so that it outlives the event it came from.
    async::task<int> t;
    {
        async::event_task<int> event;
        t = event.get_task();
    }
    // Checked before get(), which would block on a task left pending.
    ASSERT_TRUE(t.ready());
    EXPECT_THROW(t.get(), async::abandoned_event_task);

    // Overwriting an unset event abandons it the same way.
    async::event_task<int> event;
    auto first = event.get_task();
    // The variable `event` lives on here, so it is the assignment that has to fail the old event's
    // task.
    event = async::event_task<int>();
    EXPECT_THROW(first.get(), async::abandoned_event_task);
}

TEST(task, misuse_raises_located_logic_errors)
{
    // The text has nothing between the colon and the full stop because without_line() takes the
    // line number out, so edits that move the library's code do not break the comparison.
    const std::string task_header = "At libs/async/zyk/async/task:. ";
    struct row {
        std::string text;
        std::string expected;
    };
    const row rows[] = {
        {message_of<std::logic_error>([] { async::task<int>().get(); }), task_header + "Use of an empty task: m_state"},
        {message_of<std::logic_error>([] {
             auto t = async::make_task(1);
             t.get();
             // get() has emptied `t`, so then() meets the same check as the default-constructed
             // task in the row above.
             t.then(async::inline_scheduler(), [](async::task<int>) {});
         }),
         task_header + "Use of an empty task: m_state"},
        {message_of<std::logic_error>([] {
             async::event_task<int> event;
             auto first = event.get_task();
             // Taking the task once is allowed; it is this second call that throws.
             auto second = event.get_task();
         }),
         task_header + "The task of this event was already taken: !m_task_taken"},
        {message_of<std::logic_error>([] {
             // Both spawn() and get() are inside the lambda, so the row holds whichever of the two
             // raises the error.
             async::spawn(async::inline_scheduler(), [] { return async::task<int>(); }).get();
         }),
         task_header + "A task function returned an empty task"},
        {message_of<std::logic_error>([] { async::task_run_handle().run(); }),
         "At libs/async/zyk/async/task_run_handle:. Running an empty task run handle: m_task"},
        {message_of<std::logic_error>([] { async::threadpool_scheduler pool(0); }),
         "At libs/async/zyk/async/schedulers:. A thread pool needs at least one thread: num_threads > 0"},
    };
    for (const auto& r : rows) {
        // EXPECT and not ASSERT, so that one wrong text does not hide the rows after it.
        EXPECT_EQ(without_line(r.text), r.expected);
    }
}

} // namespace
