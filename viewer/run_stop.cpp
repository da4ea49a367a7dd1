/*
 * Records the first effect manager failure under a mutex and words such a failure as an error
 * line.
 */
#include "run_stop.hpp"

#include <zyk/utils/printable.hpp>

namespace zyk::viewer {

void effect_failure_watch::on_error(const std::string& domain, const std::string& message)
{
    if (domain != "effect_manager")
        return;
    const std::lock_guard lock(m_mutex);
    // Empty means nothing recorded yet, so later failures don't replace the first one.
    if (m_first.empty())
        m_first = message;
}

std::string effect_failure_watch::first() const
{
    const std::lock_guard lock(m_mutex);
    // The copy is made before the lock is released.
    return m_first;
}

std::string effect_failure_line(const std::string& effect, const std::string& failure)
{
    return "error: \"Load effect\" failed: the effect " + printable(effect) + " could not be used: "
        + printable(failure);
}

} // namespace zyk::viewer
