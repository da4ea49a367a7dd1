// A stand-in test program for the batched runner's own tests
// (batched_gtest_tests.sh). Each suite is one kind of program the runner
// must judge right; a test runs the suite alone through a filter, as a
// program of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// passing: every case passes, or is skipped.
TEST(passing, one) {}

TEST(passing, two) {}

TEST(passing, skipped) { GTEST_SKIP() << "nothing to check here"; }

// failing: one case fails wherever it runs.
TEST(failing, passes) {}

TEST(failing, fails) { FAIL() << "the stand-in's failure"; }

// crashing: the process dies in the middle case; the last never runs in
// the batch.
TEST(crashing, before) {}

TEST(crashing, crashes)
{
    int* volatile nowhere = nullptr;
    *nowhere = 1;
}

TEST(crashing, after) {}

// leaking: one case loses what it allocated.
TEST(leaking, clean) {}

TEST(leaking, leaks)
{
    char* volatile lost = new char[4096];
    lost[0] = 1;
    lost = nullptr;
}

// static_held: a case hands an object to a static container through a raw
// pointer, which nothing deletes: reachable at the end of main, lost once
// the container is destroyed at exit.
std::vector<char*> held_through_a_static;

TEST(static_held, holds) { held_through_a_static.push_back(new char[100000]); }

// leaking_together: one case fills a cache that a global pointer holds, the
// other forgets it without freeing it. Alone, neither loses anything; in one
// process the cache is lost, and the leak is found at the end of main,
// after both passed.
char* volatile cache = nullptr;

TEST(leaking_together, fills_cache)
{
    if (cache == nullptr) {
        cache = new char[2048];
    }
}

TEST(leaking_together, forgets_cache) { cache = nullptr; }

// exit_crash: each case passes and leaves a mark; a static's destructor
// aborts when it finds both at exit, as one that uses a static destroyed
// before it would.
struct aborts_at_exit_on_both_marks {
    bool first = false;
    bool second = false;

    ~aborts_at_exit_on_both_marks()
    {
        if (first && second) {
            std::abort();
        }
    }
} exit_marks;

TEST(exit_crash, first) { exit_marks.first = true; }

TEST(exit_crash, second) { exit_marks.second = true; }

// racing: one case leaves a thread behind that writes a value once the next
// case has begun, and the next one reads it, with nothing ordering the two
// (the flags they wait on are relaxed): a data race, which ThreadSanitizer
// reports while the reading case goes on and passes. The value has its
// memory to itself: ThreadSanitizer's shadow of memory it shared with the
// flags the threads spin on would now and then forget the write. Alone,
// neither case races.
struct alignas(64) {
    int value = 0;
} written_unordered;
std::atomic<bool> writer_started{false};
std::atomic<bool> reader_started{false};
std::atomic<bool> written{false};

void wait_for(const std::atomic<bool>& flag)
{
    while (!flag.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
}

TEST(racing, leaves_writer)
{
    writer_started = true;
    std::thread([] {
        wait_for(reader_started);
        written_unordered.value = 1;
        written.store(true, std::memory_order_relaxed);
    }).detach();
}

TEST(racing, reads)
{
    reader_started.store(true, std::memory_order_relaxed);
    if (writer_started) {
        wait_for(written);
    }
    const int seen = written_unordered.value;
    EXPECT_GE(seen, 0);
}

// order: a case passes alone and fails after another case of the process.
bool state_left_behind = false;

TEST(order, leaves_state) { state_left_behind = true; }

TEST(order, depends_on_state) { EXPECT_FALSE(state_left_behind) << "an earlier case left its state behind"; }

// parameterised: a failed case's end line names its parameter.
class parameterised : public ::testing::TestWithParam<int> {};

TEST_P(parameterised, is_even) { EXPECT_EQ(GetParam() % 2, 0); }

INSTANTIATE_TEST_SUITE_P(values, parameterised, ::testing::Values(2, 3));

} // namespace
