#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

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

} // namespace async_test
