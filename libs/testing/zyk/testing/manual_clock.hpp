#pragma once

// A clock that a test moves by hand: while it exists it is the process's
// monotonic clock (zyk/utils/clock.hpp), so every feature, player part and
// script the test drives reads it, on any thread. It stands still until the
// test sets or advances it.

#include <zyk/utils/clock.hpp>

#include <atomic>
#include <chrono>

namespace zyk::testing {

class manual_clock final : public clock_source {
public:
    // Reads `start` (time since the clock's start) until moved. Build it
    // before what it drives: a reading taken earlier came from the clock it
    // replaced.
    explicit manual_clock(monotonic_clock::duration start = {})
        : m_ns(start.count())
        , m_installed(*this)
    {
    }

    [[nodiscard]] monotonic_clock::time_point now() const noexcept override
    {
        return monotonic_clock::time_point(monotonic_clock::duration(m_ns.load()));
    }

    // Reads `since_start` from now on.
    void set(monotonic_clock::duration since_start) noexcept { m_ns.store(since_start.count()); }
    // Moves the reading on by `step`.
    void advance(monotonic_clock::duration step) noexcept { m_ns.fetch_add(step.count()); }

private:
    std::atomic<monotonic_clock::rep> m_ns;
    scoped_clock_source m_installed;
};

} // namespace zyk::testing
