// A stand-in test program for the batched runner's own tests
// (batched_gtest_tests.sh). Each suite is one kind of program the runner
// must judge right; a test runs the suite alone through a filter, as a
// program of its own.

#include <gtest/gtest.h>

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

// order: a case passes alone and fails after another case of the process.
bool state_left_behind = false;

TEST(order, leaves_state) { state_left_behind = true; }

TEST(order, depends_on_state) { EXPECT_FALSE(state_left_behind) << "an earlier case left its state behind"; }

// parameterised: a failed case's end line names its parameter.
class parameterised : public ::testing::TestWithParam<int> {};

TEST_P(parameterised, is_even) { EXPECT_EQ(GetParam() % 2, 0); }

INSTANTIATE_TEST_SUITE_P(values, parameterised, ::testing::Values(2, 3));

} // namespace
