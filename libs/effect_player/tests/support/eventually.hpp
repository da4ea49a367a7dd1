#pragma once

// Waiting on a condition another thread (or the next draw) brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace zyk::testing {

// Polls until the condition holds; false after twenty seconds.
inline bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 10000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

} // namespace zyk::testing
