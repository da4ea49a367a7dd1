#pragma once

// How the render thread paces draws that keep failing: no pause while draws
// succeed; after failures in a row a pause that doubles from 1 ms up to 1 s,
// and a log line for the first failure of a run and then only for the 2nd,
// 4th, 8th, ... so that a broken effect neither spins the thread nor floods
// the log.

#include <algorithm>
#include <chrono>

namespace zyk::viewer {

class draw_backoff {
public:
    static constexpr std::chrono::milliseconds first_pause{1};
    static constexpr std::chrono::milliseconds longest_pause{1000};

    // A failed draw: the pause before the next one.
    std::chrono::milliseconds failed() noexcept
    {
        ++m_failures;
        const std::chrono::milliseconds pause = m_pause;
        m_pause = std::min(m_pause * 2, longest_pause);
        return pause;
    }

    // A draw that went through: the failures in a row it ends (0 when none).
    int succeeded() noexcept
    {
        const int failures = m_failures;
        m_failures = 0;
        m_pause = first_pause;
        return failures;
    }

    // Failures in a row so far.
    [[nodiscard]] int failures() const noexcept { return m_failures; }

    // Whether the latest failure gets a log line: the 1st, 2nd, 4th, 8th, ...
    [[nodiscard]] bool worth_logging() const noexcept { return m_failures > 0 && (m_failures & (m_failures - 1)) == 0; }

private:
    int m_failures = 0;
    std::chrono::milliseconds m_pause = first_pause;
};

} // namespace zyk::viewer
