/*
 * Both ways of taking the recursive mutex check the calling thread first, so a refused call throws
 * before it has locked anything and leaves nothing to unlock.
 */
#include <zyk/effect_player/internal/render_mutex.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/let_go.hpp>

#include <stdexcept>

namespace zyk {

namespace {

void refuse_script_thread()
{
    if (thread_may_be_let_go()) {
        ZYK_THROW(std::logic_error, "The effect player was called from an effect's script thread (from a log callback "
                                    "that a script's record reached, say): it refuses such calls, since the thread "
                                    "that draws may be waiting for that script");
    }
}

} // namespace

void render_mutex::lock()
{
    refuse_script_thread();
    m_mutex.lock();
}

bool render_mutex::try_lock()
{
    // A refusal throws here too, so a false result never stands for one.
    refuse_script_thread();
    return m_mutex.try_lock();
}

} // namespace zyk
