#pragma once

// The engine's one monotonic clock: every time the engine reads to stamp,
// pace or measure its own work comes from `monotonic_clock::now()`, in
// nanoseconds since the clock's start; callers that compute in another unit
// convert the reading where they take it (`monotonic_count`). It is the
// machine's steady clock unless a test installed a source of its own
// (`scoped_clock_source`, zyk/testing/manual_clock.hpp), on every thread.
// Deadlines of real waits (timeouts, the script time limit) stay on
// std::chrono::steady_clock; calendar times on the system clock
// (docs/architecture.md, "Time").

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
