#pragma once

// Clocks for time limits that no machine's speed moves. The stepping clock
// moves one millisecond each time it is read: a limit of N milliseconds then
// ends a run after about N looks at the clock, however fast or loaded the
// machine is. The still clock does not move: no run reaches its limit.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zyk::testing {

inline std::chrono::steady_clock::time_point stepping_clock()
{
    static std::atomic<std::int64_t> reads{0};
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(reads.fetch_add(1) + 1));
}

inline std::chrono::steady_clock::time_point still_clock()
{
    return std::chrono::steady_clock::time_point(std::chrono::hours(1));
}

} // namespace zyk::testing
