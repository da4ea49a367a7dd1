#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace async_test {

// A one-shot signal between threads. wait() gives up after a generous limit
// so that a broken scheduler fails the test instead of hanging it.
class gate {
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }

    [[nodiscard]] bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// The message of the exception of type E that f throws.
template<typename E, typename F>
std::string message_of(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "nothing was thrown";
}

// Drops the line number: "At path:123. body" -> "At path:. body".
inline std::string without_line(const std::string& text)
{
    const auto colon = text.find(':');
    const auto dot = text.find(". ", colon);
    if (colon == std::string::npos || dot == std::string::npos) {
        return text;
    }
    return text.substr(0, colon + 1) + text.substr(dot);
}

} // namespace async_test
