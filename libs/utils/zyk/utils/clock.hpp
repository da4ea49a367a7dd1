#pragma once

// The engine's one monotonic clock. Every time the engine reads to stamp,
// pace or measure its own work (the recognizer's frame stamps, the features'
// intervals and filters, the player's frame durations and autotest waits,
// the scene's animation and script time, the video player's playback, the
// face engine's scan budget) comes from `monotonic_clock::now()`, in
// nanoseconds since the clock's start. Callers that compute in another unit
// convert the reading where they take it (`monotonic_count`), never by
// reading a clock of their own.
//
// The process's clock is the machine's steady clock (same start, same
// readings), unless a test installed a source of its own
// (`scoped_clock_source`, zyk/testing/manual_clock.hpp): then every reading
// in the process, on any thread, comes from that source until it is
// uninstalled.
//
// Deadlines of real waits stay on std::chrono::steady_clock: a condition
// variable's or a sleep's timeout and the script time limit. They bound the
// time a thread really spends, which a test's clock standing still must not
// stretch to forever. (Waits for work on other threads, like offline
// processing's wait for the recognizer, have no deadline at all: they end
// when the work ends, fails or the process is asked to stop.) Calendar times
// (log records, the names of capture files) are wall-clock times and are
// read from the system clock.

#include <chrono>
#include <cstdint>

namespace zyk {

class monotonic_clock {
public:
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::duration<rep, period>;
    using time_point = std::chrono::time_point<monotonic_clock>;
    static constexpr bool is_steady = true;

    // The installed source's reading, or the steady clock's. Any thread.
    [[nodiscard]] static time_point now() noexcept;
};

// The clock's reading as a count of `Unit` since its start, truncated
// toward zero for whole units: monotonic_count() is nanoseconds,
// monotonic_count<std::chrono::milliseconds>() whole milliseconds,
// monotonic_count<std::chrono::duration<double, std::milli>>() milliseconds
// with their fraction.
template<typename Unit = monotonic_clock::duration>
[[nodiscard]] typename Unit::rep monotonic_count() noexcept
{
    return std::chrono::duration_cast<Unit>(monotonic_clock::now().time_since_epoch()).count();
}

// What the clock reads instead of the steady clock while installed.
class clock_source {
public:
    virtual ~clock_source() = default;
    // Called from any thread, also while the installer changes the reading.
    [[nodiscard]] virtual monotonic_clock::time_point now() const noexcept = 0;
};

// Installs `source` as the process's clock while this object exists, then
// puts back the source it replaced. Installations nest and must end in the
// reverse order; the source must outlive the installation. Meant for tests:
// readings already taken (a feature's last update, a frame's stamp) are not
// moved, so a test installs its source before it builds what it drives.
class scoped_clock_source {
public:
    explicit scoped_clock_source(const clock_source& source) noexcept;
    ~scoped_clock_source();

    scoped_clock_source(const scoped_clock_source&) = delete;
    scoped_clock_source& operator=(const scoped_clock_source&) = delete;

private:
    const clock_source* m_source;
    const clock_source* m_replaced;
};

} // namespace zyk
