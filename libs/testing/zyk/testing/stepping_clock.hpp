#pragma once

// Clocks for time limits that no machine's speed moves. The stepping clock
// moves one millisecond each time it is read: a limit of N milliseconds then
// ends a run after about N looks at the clock, however fast or loaded the
// machine is. The stepping work is the work clock of a machine that gives
// its threads all the time the stepping clock shows (it reads that clock
// without moving it). The still clock does not move: no run reaches its
// limit.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zyk::testing {

inline std::atomic<std::int64_t>& stepping_clock_reads()
{
    static std::atomic<std::int64_t> reads{0};
    return reads;
}

inline std::chrono::steady_clock::time_point stepping_clock()
{
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(stepping_clock_reads().fetch_add(1) + 1));
}

inline std::chrono::nanoseconds stepping_work()
{
    return std::chrono::milliseconds(stepping_clock_reads().load());
}

inline std::chrono::steady_clock::time_point still_clock()
{
    return std::chrono::steady_clock::time_point(std::chrono::hours(1));
}

} // namespace zyk::testing
