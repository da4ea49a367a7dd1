/*
 * Passes each playback call to the implementation the unit owns. A moved-from unit owns none, so
 * until another is assigned to it only held_bytes, which then answers 0, may be called on it.
 */
#include <zyk/audio_player/audio_unit.hpp>

namespace zyk {

audio_unit::audio_unit(std::unique_ptr<impl> unit) noexcept : m_impl(std::move(unit)) {}
audio_unit::audio_unit(audio_unit&&) noexcept = default;
audio_unit& audio_unit::operator=(audio_unit&&) noexcept = default;
audio_unit::~audio_unit() = default;

void audio_unit::play(bool loop) { m_impl->play(loop); }
void audio_unit::stop() { m_impl->stop(); }
void audio_unit::pause() { m_impl->pause(); }
void audio_unit::resume() { m_impl->resume(); }
void audio_unit::set_volume(float volume) { m_impl->set_volume(volume); }
bool audio_unit::get_status() { return m_impl->get_status(); }
std::size_t audio_unit::held_bytes() const { return m_impl ? m_impl->held_bytes() : 0; }

} // namespace zyk
