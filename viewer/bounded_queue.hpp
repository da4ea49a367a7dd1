#pragma once

// A small blocking queue between two threads: push waits while it is full,
// pop while it is empty. close() lets the consumer drain what is queued and
// then see the end; cancel() ends both sides at once (what is queued is
// dropped).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace zyk::viewer {

template <typename T>
class bounded_queue {
public:
    explicit bounded_queue(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

    bounded_queue(const bounded_queue&) = delete;
    bounded_queue& operator=(const bounded_queue&) = delete;

    // False when the queue was closed or cancelled: the value was not taken.
    bool push(T value)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_not_full.wait(lock, [this] { return m_items.size() < m_capacity || m_closed || m_cancelled; });
        if (m_closed || m_cancelled)
            return false;
        m_items.push_back(std::move(value));
        m_not_empty.notify_one();
        return true;
    }

    // The oldest value; none once the queue is closed and drained, or
    // cancelled.
    std::optional<T> pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_not_empty.wait(lock, [this] { return !m_items.empty() || m_closed || m_cancelled; });
        if (m_cancelled || m_items.empty())
            return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        m_not_full.notify_one();
        return value;
    }

    // No more values: the consumer takes what is queued, then the end.
    void close()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_not_empty.notify_all();
        m_not_full.notify_all();
    }

    // Both sides end now; queued values are dropped.
    void cancel()
    {
        std::deque<T> dropped;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_cancelled = true;
            dropped.swap(m_items);
            m_not_empty.notify_all();
            m_not_full.notify_all();
        }
    }

private:
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_not_empty;
    std::condition_variable m_not_full;
    std::deque<T> m_items;
    bool m_closed = false;
    bool m_cancelled = false;
};

} // namespace zyk::viewer
