#include <zyk/scene/internal/assets/audio_track.hpp>

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zyk::assets {

namespace {

severity_logger& track_logger()
{
    static severity_logger logger = make_severity_logger("audio_track");
    return logger;
}

// Truncated toward 0; a position that is not a number counts as 0 and one
// past the range of the result takes its nearest end.
std::int64_t to_milliseconds(float seconds)
{
    const float ms = seconds * 1000.0F;
    if (std::isnan(ms)) {
        return 0;
    }
    // 2^63 is exact in float; every float below it converts.
    constexpr float limit = 9223372036854775808.0F;
    if (ms >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (ms <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(ms);
}

} // namespace

audio_track::audio_track(play_notice on_play) noexcept : m_on_play(std::move(on_play)) {}

audio_track::~audio_track() = default;

void audio_track::set_volume(float volume)
{
    m_volume = std::isnan(volume) ? 0.0F : std::clamp(volume, 0.0F, 1.0F);
    if (m_unit) {
        m_unit->set_volume(m_volume);
    }
}

void audio_track::load(const std::string& path)
{
    if (!m_audio_manager) {
        return;
    }
    // The sound held goes first; until the new one is ready the track holds
    // none and names none.
    m_unit.reset();
    m_playing = false;
    m_current_track.clear();
    const std::int64_t start_ms = to_milliseconds(m_start);
    const std::int64_t end_ms = to_milliseconds(m_end);
    // Resolved once, here: the unit and the mixer are handed the URL found,
    // which names the same file under any set of base URLs.
    const std::string resolved = resource_manager::instance().find(path, true).str();
    auto unit = std::make_unique<audio_unit>(m_audio_manager->create_audio_unit(resolved, start_ms, end_ms));
    if (!unit->get_status()) {
        ZYK_LOG_ERROR(track_logger()) << "Unable to load sound: " << resolved;
        return;
    }
    unit->set_volume(m_volume);
    m_unit = std::move(unit);
    m_current_track = resolved;
}

std::size_t audio_track::held_bytes() const noexcept
{
    return m_current_track.size() + (m_unit ? m_unit->held_bytes() : 0);
}

bool audio_track::is_looped()
{
    return m_unit && m_looped;
}

bool audio_track::is_playing()
{
    return m_unit && m_playing;
}

void audio_track::play()
{
    if (!m_unit) {
        return;
    }
    m_playing = true;
    m_unit->play(m_looped);
    if (m_on_play) {
        m_on_play(m_current_track, m_looped, to_milliseconds(m_start), to_milliseconds(m_end));
    }
}

void audio_track::pause()
{
    if (!m_unit) {
        return;
    }
    m_playing = false;
    m_unit->pause();
}

void audio_track::resume()
{
    if (!m_unit) {
        return;
    }
    m_playing = true;
    m_unit->resume();
}

void audio_track::stop()
{
    if (!m_unit) {
        return;
    }
    m_unit->stop();
    m_playing = false;
}

} // namespace zyk::assets
