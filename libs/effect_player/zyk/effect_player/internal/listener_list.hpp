#pragma once

#include <algorithm>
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

    void notify(const std::function<void(T&)>& call) const
    {
        std::shared_lock lock(m_mutex);
        for (const auto& entry : m_listeners) {
            if (const auto listener = entry) {
                call(*listener);
            }
        }
    }

    [[nodiscard]] bool empty() const
    {
        std::shared_lock lock(m_mutex);
        return m_listeners.empty();
    }

private:
    mutable std::shared_mutex m_mutex;
    std::vector<std::shared_ptr<T>> m_listeners;
};

} // namespace zyk
