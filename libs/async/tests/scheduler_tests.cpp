/*
 * Checks when and on which thread each scheduler runs the tasks handed to it, and what becomes of
 * a task whose run handle is dropped before it ran. The cases spawn tasks, steer the interleaving
 * with gates, a promise or an event, and then compare recorded orders, thread ids and counters.
 * Two small schedulers, one that keeps handles and one that discards them, let a test decide the
 * fate of a handle itself. Task bodies write to locals of the test by reference, so each case
 * waits for them, by a join, a get() or the end of the scheduler, before those locals go.
 */
#include "test_helpers.hpp"

#include <zyk/async/task.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using async_test::gate;

// Keeps every handle it is given until the test runs or drops them.
struct holding_scheduler {
    std::vector<async::task_run_handle> handles;
    // Runs nothing itself: a task spawned here stays pending until a test runs its handle or
    // destroys it.
    void schedule(async::task_run_handle t) { handles.push_back(std::move(t)); }
};

// Takes nothing: every handle is dropped as soon as it is given.
struct refusing_scheduler {
    void schedule(async::task_run_handle) {}
};

TEST(fifo_scheduler, runs_nothing_until_drained_then_everything_in_order)
{
    // The bodies below append to `order` without a lock, which holds because they all run on the
    // one thread that drains the queue.
    async::fifo_scheduler queue;
    std::vector<int> order;
    auto first = async::spawn(queue, [&] {
        order.push_back(1);
        return 10;
    });
    // The continuation is queued when `first` runs, so after `second`.
    auto third = first.then(queue, [&](async::task<int> done) {
        order.push_back(3);
        return done.get() + 1;
    });
    auto second = async::spawn(queue, [&] { order.push_back(2); });

    // A task queued from another thread still runs on the draining thread.
    std::thread::id ran_on;
    async::task<void> from_elsewhere;
    // The join puts task 4 in the queue behind 2 before the drain starts, and orders the write to
    // `from_elsewhere`.
    std::thread([&] {
        from_elsewhere = async::spawn(queue, [&] {
            order.push_back(4);
            ran_on = std::this_thread::get_id();
        });
    }).join();

    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(second.ready());
    EXPECT_FALSE(third.ready());

    // Also has to run what is queued during the drain: `third` enters only once `first` has run,
    // yet this single call must finish it.
    queue.run_all_tasks();

    // The queue holds 1, 2, 4 when the drain begins; running 1 appends 3 behind them.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(third.get(), 11);
    EXPECT_TRUE(second.ready());
}

// The owner's wait runs each task as another thread queues it and returns
// once that thread says so, without looking again on a timer.
TEST(fifo_scheduler, run_tasks_until_runs_tasks_as_they_arrive_and_returns_when_notified)
{
    async::fifo_scheduler queue;
    std::vector<int> ran;
    // A plain bool shared by two threads: it is set inside notify() and read in the predicate, so
    // the test relies on the queue to order the two.
    bool done = false;
    gate ran_it[3];
    std::vector<bool> waited;
    std::thread producer([&] {
        for (int i = 0; i < 3; ++i) {
            // Each task is queued once the one before has run, while the
            // owner sleeps on an empty queue.
            static_cast<void>(async::spawn(queue, [&ran, &ran_it, i] {
                ran.push_back(i);
                ran_it[i].open();
            }));
            waited.push_back(ran_it[i].wait());
        }
        // No task follows the third, so the owner may be asleep on an empty queue; notify() is
        // what makes it look at the flag again.
        queue.notify([&] { done = true; });
    });
    queue.run_tasks_until([&] { return done; });
    // `waited` belongs to the producer until this join; only then may it be read.
    producer.join();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(waited, (std::vector<bool>{true, true, true}));
}

TEST(fifo_scheduler, destruction_drops_what_is_still_queued)
{
    // Both tasks are declared outside the block so that they outlive the queue and can be asked
    // for their outcome.
    async::task<int> queued;
    async::task<int> continued;
    {
        async::fifo_scheduler queue;
        queued = async::spawn(queue, [] { return 1; });
        // Only the parent sits in the queue. When it is dropped, its inline continuation runs with
        // the failed parent, and t.get() rethrows the error into `continued`.
        continued = async::spawn(queue, [] { return 2; })
                        .then(async::inline_scheduler(), [](async::task<int> t) { return t.get() + 1; });
    }
    EXPECT_THROW(queued.get(), async::task_not_executed);
    EXPECT_THROW(continued.get(), async::task_not_executed);
}

TEST(threadpool_scheduler, one_thread_pool_runs_every_task_on_its_one_thread)
{
    async::threadpool_scheduler pool(1);
    // Guards `threads`, so that a pool wrongly using several threads shows up as a wrong count and
    // not as a data race.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    auto note_thread = [&] {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    };

    // Tasks and continuations handed over from several threads at once.
    std::vector<std::vector<async::task<void>>> tasks(4);
    std::vector<std::thread> producers;
    // Each producer appends to a list of its own, and the outer vector keeps its four elements, so
    // the lists need no lock.
    for (auto& list : tasks) {
        producers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                list.push_back(async::spawn(pool, note_thread).then(pool, [&](async::task<void> t) {
                    t.get();
                    note_thread();
                }));
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // A finished continuation implies a finished parent, so after this loop nothing touches
    // `threads` and it can be read without the mutex.
    for (auto& list : tasks) {
        for (auto& t : list) {
            t.get();
        }
    }

    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(threadpool_scheduler, default_pool_is_shared_and_runs_two_tasks_at_once)
{
    EXPECT_EQ(&async::default_threadpool_scheduler(), &async::default_threadpool_scheduler());

    // Each task waits for the other to start: only a pool with two threads
    // finishes both (one with a single thread would time out).
    gate first_started;
    gate second_started;
    auto first = async::spawn(async::default_threadpool_scheduler(), [&] {
        // Each task opens its own gate before it waits for the other's; waiting first in both
        // would block them both, however many threads there are.
        first_started.open();
        return second_started.wait();
    });
    auto second = async::spawn(async::default_threadpool_scheduler(), [&] {
        second_started.open();
        return first_started.wait();
    });
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

TEST(threadpool_scheduler, shutdown_with_queued_tasks_runs_them_and_joins)
{
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
        // The counters live outside the pool's block because workers still write to them while the
        // pool's destructor runs.
        std::atomic<int> ran{0};
        std::atomic<int> followed{0};
        std::vector<async::task<void>> tasks;
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        {
            async::threadpool_scheduler pool(threads);
            // Hold every worker so that the rest is still queued at shutdown.
            for (std::size_t i = 0; i < threads; ++i) {
                // One blocking task per worker. Each captures its own copy of the shared future,
                // so a single set_value() frees them all.
                tasks.push_back(async::spawn(pool, [released] { released.wait(); }));
            }
            for (int i = 0; i < 100; ++i) {
                // The continuation is queued on the pool while it shuts down.
                tasks.push_back(async::spawn(pool, [&] { ++ran; }).then(pool, [&](async::task<void> t) {
                    t.get();
                    ++followed;
                }));
            }
            // Must come before the end of the block: the pool's destructor joins the workers,
            // which would otherwise wait on the future for good.
            release.set_value();
        }
        EXPECT_EQ(ran, 100) << threads << " threads";
        EXPECT_EQ(followed, 100) << threads << " threads";
        for (auto& t : tasks) {
            // Checked before get(), so that a task lost in the shutdown fails the test instead of
            // hanging it.
            ASSERT_TRUE(t.ready());
            EXPECT_NO_THROW(t.get());
        }
    }
}

TEST(inline_scheduler, runs_on_the_thread_that_finishes_the_parent)
{
    const auto here = std::this_thread::get_id();

    auto spawned = async::spawn(async::inline_scheduler(), [] { return std::this_thread::get_id(); });
    // No wait comes before this: the body has to run inside spawn() itself.
    ASSERT_TRUE(spawned.ready());
    EXPECT_EQ(spawned.get(), here);

    // The parent is finished already, so the continuation runs at once, inside then(), on the
    // calling thread.
    auto after_finished = async::make_task(1).then(async::inline_scheduler(), [](async::task<int> t) {
        t.get();
        return std::this_thread::get_id();
    });
    ASSERT_TRUE(after_finished.ready());
    EXPECT_EQ(after_finished.get(), here);

    async::event_task<int> event;
    // The parent is still pending here, so the continuation is stored and runs later, inside
    // set(), on whichever thread calls it.
    auto after_pending = event.get_task().then(async::inline_scheduler(), [](async::task<int> t) {
        t.get();
        return std::this_thread::get_id();
    });
    std::thread::id setter;
    std::thread([&] {
        setter = std::this_thread::get_id();
        event.set(1);
    }).join();
    ASSERT_TRUE(after_pending.ready());
    EXPECT_EQ(after_pending.get(), setter);
}

TEST(task_run_handle, dropped_handle_completes_the_task_with_task_not_executed)
{
    struct row {
        const char* name;
        bool hold_then_drop;
    };
    for (const row r : {row{"held, then dropped", true}, row{"never taken", false}}) {
        SCOPED_TRACE(r.name);
        holding_scheduler holding;
        refusing_scheduler refusing;
        // Its use count shows whether the task's function was destroyed: `token` and the copy in
        // `body` make 2, and a function kept alive by the dropped task would make 3.
        auto token = std::make_shared<int>(0);
        auto body = [token] { return 1; };
        auto t = r.hold_then_drop ? async::spawn(holding, body) : async::spawn(refusing, body);
        std::string seen;
        // In the first row this is attached to a pending task, in the second to one that has
        // already failed; both must end with the same error.
        auto next = t.then(async::inline_scheduler(), [&](async::task<int> parent) {
            try {
                parent.get();
            } catch (const async::task_not_executed& e) {
                seen = e.what();
            }
        });
        // Drops the held task. In the second row the list is empty and this does nothing.
        holding.handles.clear();

        ASSERT_TRUE(next.ready());
        EXPECT_EQ(seen, "task not executed");
        EXPECT_EQ(token.use_count(), 2) << "the dropped function keeps its captures";
    }
}

TEST(task_run_handle, run_releases_the_function_before_the_task_completes)
{
    holding_scheduler holding;
    auto token = std::make_shared<int>(0);
    // A use count is never negative, so -1 left here would mean that the continuation did not run.
    long captures_at_completion = -1;
    // The continuation captures `token` by reference and adds nothing to the count. It runs as the
    // parent completes, so a count of 2 there would mean that the parent's function still existed.
    auto t = async::spawn(holding, [token] { return 5; }).then(async::inline_scheduler(), [&](async::task<int> p) {
        captures_at_completion = token.use_count();
        return p.get();
    });
    // The inline continuation adds no handle; only the spawned task reached the scheduler.
    ASSERT_EQ(holding.handles.size(), 1u);
    holding.handles.front().run();
    EXPECT_EQ(captures_at_completion, 1) << "the function's copy is gone";
    EXPECT_EQ(t.get(), 5);

    // Overwriting a held handle drops its task as destroying it would.
    auto overwritten = async::spawn(holding, [] {});
    // back() is the handle just added; the one at the front has already been run.
    holding.handles.back() = async::task_run_handle();
    EXPECT_THROW(overwritten.get(), async::task_not_executed);
}

TEST(shared_task, continuations_attached_while_it_completes_all_run_once)
{
    // Several threads attach pool continuations while another completes the
    // task: each continuation runs exactly once and sees the value.
    async::event_task<int> event;
    // Sharing is needed for many continuations, since then() on a plain task consumes its handle.
    const auto shared = event.get_task().share();
    std::atomic<int> sum{0};
    std::vector<std::vector<async::task<void>>> continued(4);
    std::vector<std::thread> threads;
    for (auto& list : continued) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                list.push_back(shared.then(async::default_threadpool_scheduler(), [&](async::shared_task<int> s) {
                    sum += s.get();
                }));
            }
        });
    }
    // set() may land before, between or after the attachments: continuations attached earlier are
    // started by it, later ones find the value there. The expected sum is the same.
    threads.emplace_back([&] { event.set(1); });
    for (auto& thread : threads) {
        thread.join();
    }
    // The default pool outlives this test, so every continuation must be done before `sum` goes
    // out of scope.
    for (auto& list : continued) {
        for (auto& t : list) {
            t.get();
        }
    }
    // 4 threads attach 100 continuations each, and each adds the value 1; one that ran twice would
    // push the sum past 400.
    EXPECT_EQ(sum, 400);
}

} // namespace
