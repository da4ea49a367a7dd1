#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace zyk {

// Host listeners of one kind. Listeners are called in the order they were
// added, under the list's shared lock: a listener must not add to or remove
// from the list that is calling it.
template <class T>
class listener_list {
public:
    // Appends, also a listener that is already there.
    void add(const std::shared_ptr<T>& listener)
    {
        std::unique_lock lock(m_mutex);
        m_listeners.push_back(listener);
    }

    // Removes the first entry of that listener; nothing when there is none.
    void remove(const std::shared_ptr<T>& listener)
    {
        std::unique_lock lock(m_mutex);
        const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
        if (found != m_listeners.end()) {
            m_listeners.erase(found);
        }
    }

    // Calls every listener in order. Empty entries are dropped: once the walk
    // is over, under the exclusive lock, so that notifications running side
    // by side on other threads never see the vector change under them.
    void notify(const std::function<void(T&)>& call) const
    {
        bool found_empty = false;
        {
            std::shared_lock lock(m_mutex);
            for (const auto& entry : m_listeners) {
                if (const auto listener = entry) {
                    call(*listener);
                } else {
                    found_empty = true;
                }
            }
        }
        if (found_empty) {
            std::unique_lock lock(m_mutex);
            std::erase(m_listeners, nullptr);
        }
    }

    [[nodiscard]] std::size_t size() const
    {
        std::shared_lock lock(m_mutex);
        return m_listeners.size();
    }

    [[nodiscard]] bool empty() const
    {
        std::shared_lock lock(m_mutex);
        return m_listeners.empty();
    }

private:
    mutable std::shared_mutex m_mutex;
    mutable std::vector<std::shared_ptr<T>> m_listeners;
};

} // namespace zyk
