/*
 * Hands each call to the one implementation object it owns, which is the OpenAL one unless a
 * constructor is given another. A unit created here wraps the implementation unit that this object
 * returns.
 */
#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/audio_player/impl/open_al/audio_manager_impl.hpp>

namespace zyk {

audio_manager::audio_manager(bool manual_audio) : m_impl(audio_manager_impl::create(manual_audio)) {}

audio_manager::audio_manager() : audio_manager(true) {}

audio_manager::audio_manager(std::unique_ptr<impl> manager) noexcept : m_impl(std::move(manager)) {}

audio_manager::~audio_manager() = default;

audio_unit audio_manager::create_audio_unit(const std::string& file_name, std::int64_t start_ms, std::int64_t end_ms)
{
    return audio_unit(m_impl->create_audio_unit(file_name, start_ms, end_ms));
}

void audio_manager::enable(bool on) { m_impl->enable(on); }

} // namespace zyk
