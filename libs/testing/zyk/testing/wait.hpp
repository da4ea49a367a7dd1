#pragma once

// Waiting on a condition instead of on the clock: a test that sleeps for a
// fixed time and then checks fails when the machine is busy. These poll the
// condition until it holds or a generous bound passes, so a fast machine
// returns at once and a loaded one gets all the time it needs.

#include <chrono>
#include <thread>

namespace zyk::testing {

// Long enough for any machine that is merely slow or loaded; reaching it
// means the condition will not hold.
inline constexpr std::chrono::seconds condition_bound{30};

// Polls `condition` every `poll` until it returns true (then true) or
// `bound` passed (then false, after one last check).
template<typename Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds bound = condition_bound,
    std::chrono::milliseconds poll = std::chrono::milliseconds(2))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

} // namespace zyk::testing
