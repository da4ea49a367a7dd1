// The thread of an effect's script: runs come back in order with what they
// raised; a run that works on without looking at the clock and outside
// bounded work leaves the thread stalled for good while its caller goes on,
// and it is counted until it ends; bounded work and looks keep a run waited
// for however much work passes; a caller that waits at most a time goes on
// while the run does; the work since a run's last look counts across the
// waits for it; a run that neither looks nor works, its thread asleep, or
// that stays in one native call without a look, is let go after the
// patience (the teardown's wait too) and told so, and nothing is let go on
// a guess where /proc cannot be read, but at the last end, which lets every
// run go that went that long without a look, whatever it does; both count
// the time the run was given, so a process stopped or starved loses none of
// its runs; a thread let go that ends only after the process's static
// destructors never aborts the process. The clocks are the test's: the work
// clock moves on by a tenth of a second each time it is read, or both it
// and the clock of the time limits move as the test steps them, so no
// result depends on the machine.

#include <zyk/scene/internal/scripting/script_thread.hpp>

#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/internal/test_hooks.hpp>
#include <zyk/utils/let_go.hpp>
#include <zyk/utils/logging.hpp>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zyk::run_outcome;
using zyk::scripting::script_thread;
using zyk::scripting::stalled_script_runs;

// Longer than any test waits: no run here is let go by the clock but where
// a test says so.
constexpr std::chrono::milliseconds patience{std::chrono::hours{1}};

std::atomic<std::int64_t> g_work_reads{0};

std::chrono::nanoseconds stepping_work()
{
    return std::chrono::milliseconds{100} * (g_work_reads.fetch_add(1) + 1);
}

class script_thread_test : public ::testing::Test {
protected:
    script_thread_test() { zyk::js::set_work_clock(&stepping_work); }
    ~script_thread_test() override { zyk::js::set_work_clock(nullptr); }

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

TEST_F(script_thread_test, runs_come_back_in_order_with_what_they_raised)
{
    script_thread thread(patience);
    std::vector<std::string> done;
    std::thread::id ran_on;
    EXPECT_EQ(thread.run([&] { done.push_back("first"); }, 10s), run_outcome::came);
    EXPECT_EQ(thread.run(
        [&] {
            ran_on = std::this_thread::get_id();
            // A run asked for from the thread itself runs there and then.
            EXPECT_EQ(thread.run([&] { done.push_back("inner"); }, 10s), run_outcome::came);
            done.push_back("second");
        },
        10s), run_outcome::came);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_THROW(thread.run([] { throw std::runtime_error("script failure"); }, 10s), std::runtime_error);
    EXPECT_EQ(thread.run([&] { done.push_back("after"); }, 10s), run_outcome::came);
    EXPECT_EQ(done, (std::vector<std::string>{"first", "inner", "second", "after"}));
    EXPECT_FALSE(thread.stalled());
}

TEST_F(script_thread_test, a_run_that_works_on_without_looking_stalls_the_thread_and_its_caller_goes_on)
{
    const std::size_t before = stalled_script_runs();
    auto thread = std::make_unique<script_thread>(patience);
    ASSERT_EQ(thread->run([] {}, 10s), run_outcome::came);
    // A second of work without a look (the job waits, but the work clock
    // says that it works).
    EXPECT_EQ(thread->run([released = released] { released.wait(); }, 1s), run_outcome::stalled);
    EXPECT_TRUE(thread->stalled());
    EXPECT_EQ(stalled_script_runs(), before + 1);
    // Nothing more runs there.
    bool ran = false;
    EXPECT_EQ(thread->run([&ran] { ran = true; }, 10s), run_outcome::stalled);
    // Destroyed meanwhile, the thread is left to its run, which ends later.
    thread.reset();
    release.set_value();
    for (int i = 0; i < 2000 && stalled_script_runs() != before; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(stalled_script_runs(), before);
    EXPECT_FALSE(ran);
    // Its thread may still be ending: the process keeps knowing of it.
    EXPECT_TRUE(zyk::scripting::script_threads_let_go());
}

TEST_F(script_thread_test, a_caller_that_waits_at_most_a_time_goes_on_while_the_run_does)
{
    script_thread thread(patience);
    std::atomic<int> ran{0};
    const auto long_call = [&ran, released = released] {
        const zyk::js::bounded_work bounded;
        released.wait();
        ++ran;
    };
    EXPECT_EQ(thread.run(long_call, 1s, 10ms), run_outcome::late);
    EXPECT_TRUE(thread.busy());
    EXPECT_FALSE(thread.stalled());
    // The next caller that waits at most a time does not get its run in
    // while the first goes on: it is dropped.
    EXPECT_EQ(thread.run([&ran] { ran += 10; }, 1s, 10ms), run_outcome::late);
    release.set_value();
    // One that waits waits for the first, then runs.
    EXPECT_EQ(thread.run([&ran] { ran += 100; }, 1s), run_outcome::came);
    EXPECT_EQ(ran.load(), 101);
    EXPECT_FALSE(thread.busy());
    EXPECT_FALSE(thread.stalled());
}

// Clocks that the test steps: the work of script threads, and the clock of
// the time limits, which the waiting threads read at each check.
std::atomic<std::int64_t> g_stepped_work{0};
std::atomic<std::int64_t> g_stepped_time{0};
// How often the waiting threads read the work clock: once as a job is
// given, then once at each check.
std::atomic<std::int64_t> g_stepped_reads{0};

std::chrono::nanoseconds stepped_work()
{
    ++g_stepped_reads;
    return std::chrono::nanoseconds{g_stepped_work.load()};
}

std::chrono::steady_clock::time_point stepped_time()
{
    return std::chrono::steady_clock::time_point{std::chrono::nanoseconds{g_stepped_time.load()}};
}

void step(std::chrono::nanoseconds work, std::chrono::nanoseconds time)
{
    g_stepped_work += work.count();
    g_stepped_time += time.count();
}

// The checks of a thread that waits for a run of a bound of 1 s come 50 ms
// apart; a gap between two checks counts for at most twice that
// (run_time_given).
constexpr std::chrono::milliseconds check_period{50};
constexpr std::chrono::milliseconds longest_counted_gap{2 * check_period};

// Until the thread that waits for the run checked on it once more, or the
// run is released (let go, it is checked no more): asleep, or running
// without a pause (as a thread that works does). False when released.
bool await_check(bool asleep, const std::shared_future<void>& released)
{
    const std::int64_t seen = g_stepped_reads.load();
    while (g_stepped_reads.load() == seen) {
        if (released.wait_for(asleep ? 1ms : 0ms) == std::future_status::ready) {
            return false;
        }
    }
    return true;
}

// Does `each` and waits for the next check, `checks` times (until
// released).
template<typename Each>
void for_checks(int checks, bool asleep, const std::shared_future<void>& released, Each each)
{
    for (int check = 0; check < checks; ++check) {
        each();
        if (!await_check(asleep, released)) {
            return;
        }
    }
}

// Checks whose gaps add up to half as much again as a patience of 1 s: a
// run waited for that long was not let go by a rule of the patience.
constexpr int past_the_patience = 15;

// Asleep until released, while the clock of the limits moves on; with
// `work`, it wakes to do that much at each step, as a timed-poll loop does.
void sleep_until(const std::shared_future<void>& released, std::chrono::nanoseconds work = 0ms)
{
    while (released.wait_for(5ms) != std::future_status::ready) {
        step(work, 500ms);
    }
}

// A thread's state that cannot be read (no /proc).
zyk::scripting::thread_state unknown_state(int /*tid*/)
{
    return zyk::scripting::thread_state::unknown;
}

// Until the runs let go since `before` came back.
void await_runs_back(std::size_t before)
{
    while (stalled_script_runs() != before) {
        std::this_thread::sleep_for(1ms);
    }
}

class stepped_clocks_test : public ::testing::Test {
protected:
    stepped_clocks_test()
    {
        zyk::js::set_work_clock(&stepped_work);
        zyk::js::set_limit_clock(&stepped_time);
    }
    ~stepped_clocks_test() override
    {
        zyk::js::set_work_clock(nullptr);
        zyk::js::set_limit_clock(nullptr);
    }
};

// An SDK call, a garbage-collection pass, a large allocation: bounded work
// is waited for however much work passes (here six times the bound), and so
// is a run that keeps looking (here: script work inside bounded work, whose
// ends count as looks, one before each check).
TEST_F(stepped_clocks_test, bounded_work_and_a_run_that_looks_are_waited_for_however_much_work_passes)
{
    script_thread thread(patience);
    std::promise<void> never_set;
    const std::shared_future<void> never = never_set.get_future().share();
    EXPECT_EQ(thread.run(
                  [never] {
                      const zyk::js::bounded_work bounded;
                      for (int checks = 0; checks < 10; ++checks) {
                          step(600ms, 0ms);
                          await_check(true, never);
                      }
                  },
                  1s),
        run_outcome::came);
    EXPECT_EQ(thread.run(
                  [never] {
                      const zyk::js::bounded_work bounded;
                      {
                          const zyk::js::script_work looks_once;
                      }
                      for (int checks = 0; checks < 10; ++checks) {
                          // Not bounded until the check has passed.
                          const zyk::js::script_work looks_once;
                          step(600ms, 0ms);
                          await_check(true, never);
                      }
                  },
                  1s),
        run_outcome::came);
    EXPECT_FALSE(thread.stalled());
}

// A run that keeps its thread busy without a look is found stalled by the
// CPU time it works from its last look on, counted across every wait for
// it: here 0.6 s seen by a live frame's wait that gave up, and 0.6 s more
// by the next one's, each within its own wait's time. A look between them
// starts the count again.
TEST_F(stepped_clocks_test, the_work_since_a_runs_last_look_counts_across_the_waits_for_it)
{
    for (const bool looks_between : {false, true}) {
        SCOPED_TRACE(looks_between ? "a look between the waits" : "no look between the waits");
        const std::size_t before = stalled_script_runs();
        std::promise<void> first_wait_over;
        std::promise<void> second_half;
        std::promise<void> release;
        auto thread = std::make_unique<script_thread>(patience);
        EXPECT_EQ(thread->run(
            [looks_between, over = first_wait_over.get_future().share(), &second_half,
                released = release.get_future().share()] {
                // Past the frame's time to wait.
                step(600ms, 2s);
                over.wait();
                if (looks_between) {
                    const zyk::js::script_work looks_once;
                }
                second_half.set_value();
                released.wait();
            },
            1s, 1500ms), run_outcome::late);
        EXPECT_FALSE(thread->stalled());
        EXPECT_TRUE(thread->busy());

        first_wait_over.set_value();
        second_half.get_future().wait();
        step(600ms, 0ms);
        // The next frame's wait: its first check sees the run's work.
        EXPECT_EQ(thread->run([] {}, 1s, 0ms), looks_between ? run_outcome::late : run_outcome::stalled);
        EXPECT_EQ(thread->stalled(), !looks_between);

        release.set_value();
        thread.reset();
        await_runs_back(before);
    }
}

// The rule that lets a run go, by the time it was given (a patience of 1 s
// here), and the run is told so: the process's services refuse its
// thread. Let go: a run that neither looks nor works while its thread
// sleeps in the kernel (it waits for a file that never opens, or for a lock
// that its waiter holds), and one that stays in one native call without a
// look while its thread sleeps or naps there. Waited for however long it
// takes: one that looks, one whose native calls end (each end is a look)
// within the patience, one whose thread runs but is given no processor (on
// a busy machine), in script code or in a native call that works on (it is
// given no time), and one whose state cannot be read (no /proc): nothing is
// let go on a guess. Those waited for go on past the patience, each gap
// between two checks counted whole.
TEST_F(stepped_clocks_test, a_run_is_let_go_by_the_rule_and_told_so)
{
    enum class doing {
        sleeps,
        sleeps_a_while,
        sleeps_in_native_work,
        sleeps_a_while_in_native_work,
        naps_in_native_work,
        native_calls_with_looks_between,
        looks,
        runs_without_processor,
        runs_without_processor_in_native_work,
    };
    using zyk::scripting::thread_state_reader;
    const struct {
        const char* name;
        doing what;
        thread_state_reader state;
        bool let_go;
    } rows[] = {
        {"sleeps", doing::sleeps, nullptr, true},
        {"sleeps in native work", doing::sleeps_in_native_work, nullptr, true},
        {"naps in native work", doing::naps_in_native_work, nullptr, true},
        {"sleeps in native work, no /proc", doing::sleeps_a_while_in_native_work, &unknown_state, false},
        {"works in native work without a processor", doing::runs_without_processor_in_native_work, nullptr, false},
        {"native calls with a look between each", doing::native_calls_with_looks_between, nullptr, false},
        {"looks", doing::looks, nullptr, false},
        {"runs without a processor", doing::runs_without_processor, nullptr, false},
        {"runs without a processor, no /proc", doing::runs_without_processor, &unknown_state, false},
        {"sleeps, no /proc", doing::sleeps_a_while, &unknown_state, false},
    };
    EXPECT_FALSE(zyk::thread_may_be_let_go());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        zyk::scripting::set_thread_state_reader(r.state);
        const std::size_t before = stalled_script_runs();
        std::promise<void> release;
        auto told = std::make_shared<std::atomic<int>>(0);
        auto thread = std::make_unique<script_thread>(1s);
        const run_outcome outcome = thread->run(
            [what = r.what, told, released = release.get_future().share()] {
                EXPECT_TRUE(zyk::thread_may_be_let_go());
                switch (what) {
                case doing::sleeps:
                    sleep_until(released);
                    break;
                case doing::sleeps_a_while:
                    for_checks(past_the_patience, true, released, [] { step(0ms, longest_counted_gap); });
                    break;
                case doing::sleeps_in_native_work: {
                    const zyk::js::bounded_work native;
                    sleep_until(released);
                    break;
                }
                case doing::sleeps_a_while_in_native_work: {
                    const zyk::js::bounded_work native;
                    for_checks(past_the_patience, true, released, [] { step(0ms, longest_counted_gap); });
                    break;
                }
                case doing::naps_in_native_work: {
                    const zyk::js::bounded_work native;
                    sleep_until(released, 1ms);
                    break;
                }
                case doing::native_calls_with_looks_between:
                    // Each call ends (a look) half the patience after the
                    // one before.
                    for (int calls = 0; calls < 3; ++calls) {
                        const zyk::js::bounded_work native;
                        for_checks(5, true, released, [] { step(10ms, longest_counted_gap); });
                    }
                    break;
                case doing::looks:
                    for_checks(past_the_patience, true, released, [] {
                        {
                            const zyk::js::script_work looks_once;
                        }
                        step(0ms, longest_counted_gap);
                    });
                    break;
                case doing::runs_without_processor:
                    for_checks(past_the_patience, false, released, [] { step(0ms, longest_counted_gap); });
                    break;
                case doing::runs_without_processor_in_native_work: {
                    const zyk::js::bounded_work native;
                    for_checks(past_the_patience, false, released, [] { step(0ms, longest_counted_gap); });
                    break;
                }
                }
                *told = zyk::thread_let_go() ? 1 : 2;
                try {
                    zyk::throw_if_let_go();
                } catch (const zyk::let_go_error&) {
                    *told += 10;
                }
            },
            1s);
        EXPECT_EQ(outcome, r.let_go ? run_outcome::stalled : run_outcome::came);
        EXPECT_EQ(thread->stalled(), r.let_go);
        release.set_value();
        thread.reset();
        await_runs_back(before);
        zyk::scripting::set_thread_state_reader(nullptr);
        // Let go: it learns so, and is refused; else neither.
        EXPECT_EQ(told->load(), r.let_go ? 11 : 2);
    }
}

// The teardown's wait for a run that its caller stopped waiting for ends
// too: the run, held in a native call that sleeps or naps, is let go.
TEST_F(stepped_clocks_test, the_teardowns_wait_for_a_run_held_in_a_native_call_ends)
{
    for (const auto work : {0ms, 1ms}) {
        SCOPED_TRACE(work == 0ms ? "sleeps" : "naps");
        const std::size_t before = stalled_script_runs();
        std::promise<void> go_on;
        std::promise<void> release;
        auto thread = std::make_unique<script_thread>(1s);
        EXPECT_EQ(thread->run(
                      [work, went_on = go_on.get_future().share(), released = release.get_future().share()] {
                          const zyk::js::bounded_work native;
                          went_on.wait();
                          sleep_until(released, work);
                      },
                      1s, 0ms),
            run_outcome::late);
        EXPECT_TRUE(thread->busy());
        go_on.set_value();
        thread.reset();
        EXPECT_EQ(stalled_script_runs(), before + 1);
        release.set_value();
        await_runs_back(before);
    }
}

// The time a run was given between two checks: the gap between them, but
// for at most twice their period (a process stopped by a signal or a
// debugger, or a waiting thread starved, is not given the time it was held)
// and for a thread that runs or waits for a processor, only the work it did
// meanwhile (none while stopped, little while starved).
TEST(script_run_time_test, a_run_is_given_the_gaps_between_checks_up_to_twice_their_period_and_its_own_work)
{
    const struct {
        const char* name;
        std::chrono::nanoseconds gap;
        bool runs;
        std::chrono::nanoseconds work;
        std::chrono::nanoseconds given;
    } rows[] = {
        {"asleep, a check on time", 50ms, false, 0ms, 50ms},
        {"asleep, a check late on a busy machine", 80ms, false, 0ms, 80ms},
        {"asleep, stopped for 45 s", 45s, false, 0ms, 100ms},
        {"asleep, a clock that went back", -5ms, false, 0ms, 0ms},
        {"works, a check on time", 50ms, true, 50ms, 50ms},
        {"works, starved to a tenth of a processor", 500ms, true, 50ms, 50ms},
        {"works, stopped for 45 s", 45s, true, 2ms, 2ms},
        {"waits for a processor", 50ms, true, 0ms, 0ms},
        {"works on more processors than the gap holds", 50ms, true, 70ms, 50ms},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(zyk::scripting::run_time_given(r.gap, 50ms, r.runs, r.work), r.given);
    }
}

// Whatever a run does without a look (works on in one native call, as a
// long decode does, or sleeps where its state cannot be read), it is let go
// at its last end of the time it was given (0.5 s here): not before, and
// the teardown's wait for a run its caller stopped waiting for ends there
// too. Time it was not given does not count: the process stopped for 45 s
// at every third check (a signal, a debugger), or starved, its native call
// doing a tenth of the work that the clock allows; a run not given a
// processor at all is waited for.
TEST_F(stepped_clocks_test, a_run_without_a_look_is_let_go_at_its_last_end_of_the_time_it_was_given)
{
    constexpr auto last_end = 500ms;
    static constexpr std::chrono::seconds stop{45};
    const struct {
        const char* name;
        bool native;
        // Asleep in the kernel between the checks, or running.
        bool asleep;
        zyk::scripting::thread_state_reader state;
        bool teardown;
        // The work done at each step (a step moves the clock of the limits
        // by the longest gap that counts), and which checks come after a
        // stop of the process.
        std::chrono::milliseconds work;
        int stop_every;
        // The steps it makes before it is let go (or, not let go, before
        // it ends by itself).
        int steps;
        bool let_go;
    } rows[] = {
        {"works on in a native call", true, false, nullptr, false, longest_counted_gap, 0, 5, true},
        {"works on in a native call, the teardown waits", true, false, nullptr, true, longest_counted_gap, 0, 5, true},
        {"sleeps in a native call, no /proc", true, true, &unknown_state, false, 0ms, 0, 5, true},
        {"sleeps, no /proc", false, true, &unknown_state, false, 0ms, 0, 5, true},
        {"works on in a native call, stopped now and then", true, false, nullptr, false, longest_counted_gap, 3, 5,
            true},
        {"sleeps in a native call, no /proc, stopped now and then", true, true, &unknown_state, false, 0ms, 3, 4,
            true},
        {"works on in a native call, starved", true, false, nullptr, false, longest_counted_gap / 10, 0, 50, true},
        {"waits for a processor", false, false, nullptr, false, 0ms, 0, 20, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        zyk::scripting::set_thread_state_reader(r.state);
        const std::size_t before = stalled_script_runs();
        std::promise<void> go_on;
        std::promise<void> release;
        auto thread = std::make_unique<script_thread>(last_end, last_end);
        auto steps = std::make_shared<std::atomic<int>>(0);
        const run_outcome outcome = thread->run(
            [r, steps, went_on = go_on.get_future().share(), released = release.get_future().share()] {
                std::optional<zyk::js::bounded_work> native;
                if (r.native) {
                    native.emplace();
                }
                if (r.teardown) {
                    went_on.wait();
                }
                for (int check = 1; !zyk::thread_let_go() && (r.let_go || *steps < r.steps); ++check) {
                    if (r.stop_every != 0 && check % r.stop_every == 0) {
                        step(0ms, stop);
                    } else {
                        step(r.work, longest_counted_gap);
                        ++*steps;
                    }
                    if (!await_check(r.asleep, released)) {
                        break;
                    }
                }
            },
            1s, r.teardown ? std::optional{0ms} : std::nullopt);
        if (r.teardown) {
            EXPECT_EQ(outcome, run_outcome::late);
            go_on.set_value();
            thread.reset();
            EXPECT_EQ(stalled_script_runs(), before + 1);
        } else {
            EXPECT_EQ(outcome, r.let_go ? run_outcome::stalled : run_outcome::came);
            EXPECT_EQ(thread->stalled(), r.let_go);
        }
        // (The run may make a step or two more before it learns that it
        // was let go.)
        EXPECT_GE(steps->load(), r.steps);
        EXPECT_LE(steps->load(), r.steps + 2);
        release.set_value();
        thread.reset();
        await_runs_back(before);
        zyk::scripting::set_thread_state_reader(nullptr);
    }
}

// A thread's end, and its last log, held until the process's static
// destructors have run: the program's own destructor, which runs after
// them, lets it go on (as a busy machine may hold a thread that is ending
// that long).
struct held_thread_end {
    std::mutex mutex;
    std::condition_variable changed;
    bool run_released = false;
    bool end_released = false;
    pid_t thread = 0;
};

// Made by the test that holds a thread's end; never destroyed (the thread
// uses it after the static destructors).
held_thread_end* g_held_end = nullptr;

struct end_holder {
    end_holder() = default;
    end_holder(const end_holder&) = delete;
    end_holder& operator=(const end_holder&) = delete;
    ~end_holder()
    {
        {
            std::unique_lock lock(g_held_end->mutex);
            g_held_end->changed.wait(lock, [] { return g_held_end->end_released; });
        }
        // The thread's last log.
        zyk::make_severity_logger("script_thread_test").log(zyk::severity_level::info, "the thread ends");
    }
};

__attribute__((destructor)) void release_held_thread_end()
{
    held_thread_end* held = g_held_end;
    if (held == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(held->mutex);
        held->end_released = true;
    }
    held->changed.notify_all();
    // Until the thread is gone: its last steps pass, or end the process.
    while (::syscall(SYS_tgkill, ::getpid(), held->thread, 0) == 0) {
        std::this_thread::sleep_for(1ms);
    }
}

// A run let go comes back once its caller went on, and its thread ends, and
// logs a last time, only after the process's static destructors: the
// process ends with its own status, not with "Failed to set TLS value" from
// the logging library and an abort.
TEST(script_thread_end_death_test, a_thread_let_go_that_ends_after_the_static_destructors_never_aborts_the_process)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zyk::js::set_work_clock(&stepping_work);
            zyk::make_severity_logger("script_thread_test").log(zyk::severity_level::info, "before the run");
            g_held_end = new held_thread_end;
            const std::size_t before = stalled_script_runs();
            // Left to its run.
            auto* thread = new script_thread(patience);
            const run_outcome outcome = thread->run(
                [] {
                    zyk::make_severity_logger("script_thread_test").log(zyk::severity_level::info, "the run");
                    [[maybe_unused]] thread_local end_holder holder;
                    std::unique_lock lock(g_held_end->mutex);
                    g_held_end->thread = static_cast<pid_t>(::syscall(SYS_gettid));
                    g_held_end->changed.wait(lock, [] { return g_held_end->run_released; });
                },
                1s);
            EXPECT_EQ(outcome, run_outcome::stalled);
            EXPECT_TRUE(zyk::scripting::script_threads_let_go());
            {
                const std::lock_guard lock(g_held_end->mutex);
                g_held_end->run_released = true;
            }
            g_held_end->changed.notify_all();
            // The run came back; its thread is ending.
            while (stalled_script_runs() != before) {
                std::this_thread::sleep_for(1ms);
            }
            zyk::scripting::end_process(3);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace
