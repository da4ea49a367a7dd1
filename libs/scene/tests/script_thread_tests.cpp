// The thread of an effect's script: runs come back in order with what they
// raised; a run that does not come back in time leaves the thread stalled
// for good while its caller goes on, and it is counted until it ends.

#include <zyk/scene/internal/scripting/script_thread.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zyk::scripting::script_thread;
using zyk::scripting::stalled_script_runs;

TEST(script_thread, runs_come_back_in_order_with_what_they_raised)
{
    script_thread thread;
    std::vector<std::string> done;
    std::thread::id ran_on;
    EXPECT_TRUE(thread.run([&] { done.push_back("first"); }, 10s));
    EXPECT_TRUE(thread.run(
        [&] {
            ran_on = std::this_thread::get_id();
            // A run asked for from the thread itself runs there and then.
            EXPECT_TRUE(thread.run([&] { done.push_back("inner"); }, 10s));
            done.push_back("second");
        },
        10s));
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_THROW(thread.run([] { throw std::runtime_error("script failure"); }, 10s), std::runtime_error);
    EXPECT_TRUE(thread.run([&] { done.push_back("after"); }, 10s));
    EXPECT_EQ(done, (std::vector<std::string>{"first", "inner", "second", "after"}));
    EXPECT_FALSE(thread.stalled());
}

TEST(script_thread, a_run_that_does_not_come_back_stalls_the_thread_and_its_caller_goes_on)
{
    const std::size_t before = stalled_script_runs();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto thread = std::make_unique<script_thread>();
    ASSERT_TRUE(thread->run([] {}, 10s));
    // The caller waits for the bound only.
    EXPECT_FALSE(thread->run([released] { released.wait(); }, 50ms));
    EXPECT_TRUE(thread->stalled());
    EXPECT_EQ(stalled_script_runs(), before + 1);
    // Nothing more runs there.
    bool ran = false;
    EXPECT_FALSE(thread->run([&ran] { ran = true; }, 10s));
    // Destroyed meanwhile, the thread is left to its run, which ends later.
    thread.reset();
    release.set_value();
    for (int i = 0; i < 2000 && stalled_script_runs() != before; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(stalled_script_runs(), before);
    EXPECT_FALSE(ran);
}

} // namespace
