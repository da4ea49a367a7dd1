/*
 * Checks what callers of the thread pool may rely on: queued work is finished before the
 * destructor returns, a single worker keeps the queue order, exceptions travel through the future,
 * and a stopping pool refuses new tasks. Scopes do much of the work, since closing the block
 * around a pool is what triggers its shutdown.
 */
#include <zyk/ftk_engine/thread_pool.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/wait.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

using lbf::ThreadPool;

TEST(ThreadPool, RunsQueuedTasksBeforeItsThreadsEnd)
{
    std::atomic<int> done{0};
    std::vector<std::future<void>> futures;
    {
        // The counter and the futures are declared outside this block because tasks still run, and
        // touch the counter, while the pool is being destroyed.
        ThreadPool pool(1);
        // The first task holds the only worker while the rest queue up.
        futures.push_back(pool.enqueue([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++done;
        }));
        for (int i = 0; i < 20; ++i) {
            futures.push_back(pool.enqueue([&] { ++done; }));
        }
    }
    EXPECT_EQ(done.load(), 21);
    for (auto& f : futures) {
        EXPECT_NO_THROW(f.get());
    }
}

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrder)
{
    // Needs no lock: one worker does the writing, and the get calls below finish before the test
    // reads the vector.
    std::vector<int> order;
    std::vector<std::future<void>> futures;
    ThreadPool pool(1);
    for (int i = 0; i < 10; ++i) {
        futures.push_back(pool.enqueue([&order, i] { order.push_back(i); }));
    }
    for (auto& f : futures) {
        f.get();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ThreadPool, ATaskExceptionReachesTheWaitingThread)
{
    ThreadPool pool(2);
    auto failing = pool.enqueue([] { throw std::out_of_range("no such face"); });
    auto fine = pool.enqueue([] {});
    EXPECT_THROW(
        {
            try {
                failing.get();
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "no such face");
                // Rethrown so that the enclosing EXPECT_THROW still sees the exception after its
                // text has been checked.
                throw;
            }
        },
        std::out_of_range);
    EXPECT_NO_THROW(fine.get());
    // The worker that saw the exception goes on serving.
    std::atomic<bool> ran{false};
    pool.enqueue([&] { ran = true; }).get();
    EXPECT_TRUE(ran);
}

TEST(ThreadPool, RefusesTasksOnceStopping)
{
    std::future<void> outer;
    bool accepted_after_bound = false;
    {
        ThreadPool pool(1);
        outer = pool.enqueue([&] {
            // Runs until the destructor has begun (it waits for this task):
            // from then on, enqueue refuses.
            const auto give_up = std::chrono::steady_clock::now() + zyk::testing::condition_bound;
            // The time limit turns a pool that keeps accepting into a failed check instead of a
            // hang. Normally the loop ends when enqueue throws; the exception leaves the task and
            // is stored in outer.
            while (std::chrono::steady_clock::now() < give_up) {
                pool.enqueue([] {});
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            accepted_after_bound = true;
        });
    }
    const auto text = zyk::testing::message_of<std::runtime_error>([&] { outer.get(); });
    EXPECT_EQ(zyk::testing::without_line(text),
              zyk::testing::located("libs/ftk_engine/zyk/ftk_engine/thread_pool", "enqueue on stopped ThreadPool"));
    EXPECT_FALSE(accepted_after_bound);
}

TEST(ThreadPool, TasksOfAPoolWithoutWorkersBreakTheirPromise)
{
    std::future<void> never;
    {
        ThreadPool pool(0);
        EXPECT_EQ(pool.worker_count(), 0U);
        never = pool.enqueue([] {});
    }
    // With no worker the task is dropped along with the pool, which breaks its promise. Calling
    // get while the pool was still alive would block forever.
    EXPECT_THROW(never.get(), std::future_error);
}
