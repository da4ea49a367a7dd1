/*
 * Holds a shared context pointer under a reader-writer lock and tells registered listeners when it
 * is set or cleared. The listener list has a lock of its own.
 */
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/utils/logging.hpp>

#include <algorithm>

namespace zyk {

void egl_context::set_context(std::shared_ptr<void> context)
{
    // Read before the move below empties `context`.
    const bool present = context != nullptr;
    {
        // This lock ends before notify, so a listener can call has_context without waiting on its
        // own thread.
        const std::unique_lock lock(m_context_lock);
        m_context = std::move(context);
    }
    // Listeners get 0 for a context that was set and 1 for a cleared one, even if nothing changed.
    notify(present ? 0 : 1);
}

bool egl_context::has_context() const
{
    const std::shared_lock lock(m_context_lock);
    return m_context != nullptr;
}

void egl_context::ensure_current() const
{
    if (!has_context()) {
        make_severity_logger("egl_context").log(severity_level::debug, "EGL context does not exist");
    }
}

void egl_context::add_state_listener(std::shared_ptr<state_listener> listener)
{
    const std::lock_guard lock(m_listeners_lock);
    m_listeners.push_back(std::move(listener));
}

void egl_context::remove_state_listener(const state_listener* listener)
{
    const std::lock_guard lock(m_listeners_lock);
    std::erase_if(m_listeners, [listener](const auto& l) { return l.get() == listener; });
}

void egl_context::notify(state_t state)
{
    // Listeners run under the lock, so that removing one waits for its call.
    const std::lock_guard lock(m_listeners_lock);
    for (const auto& listener : m_listeners) {
        (*listener)(state);
    }
}

} // namespace zyk
