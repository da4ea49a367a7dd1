#pragma once

// The player's render mutex (effect_player::impl's, which the effect
// manager and every effect context share): recursive, and refused to an
// effect's script thread. A host's code that runs there (its log callback,
// which the records of a script's run reach) and calls the player would
// wait for the thread that holds the mutex, which may be waiting for that
// very run: the call raises std::logic_error instead.

#include <mutex>

namespace zyk {

class render_mutex {
public:
    void lock();
    bool try_lock();
    void unlock() noexcept { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

} // namespace zyk
