#pragma once

#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/media.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zyk {
class audio_manager;
class audio_unit;
} // namespace zyk

namespace zyk::assets {

// A sound of the effect, played through a unit of the audio manager. The
// unit is made by `load` for the range the positions give at that moment;
// playback calls do nothing while no unit is held. Whoever made the track
// (the asset manager) is told whenever the sound starts playing.
class audio_track
    : public interfaces::audio_track
    , public interfaces::media
    , public std::enable_shared_from_this<audio_track> {
public:
    // (file, looped, start ms, end ms) of the sound that starts playing.
    using play_notice = std::function<void(const std::string&, bool, std::int64_t, std::int64_t)>;

    explicit audio_track(play_notice on_play = {}) noexcept;
    ~audio_track() override;

    audio_track(const audio_track&) = delete;
    audio_track& operator=(const audio_track&) = delete;

    // interfaces::audio_track
    // Kept within [0, 1]; not a number counts as 0.
    void set_volume(float volume) override;
    [[nodiscard]] float get_volume() override { return m_volume; }
    // Without an audio manager nothing happens. A sound the audio manager
    // cannot play is logged with its file name and not held.
    void load(const std::string& path) override;
    [[nodiscard]] std::string get_current_track() override { return m_current_track; }
    // The bytes of what scripts can make it keep: the path of its sound and
    // the sound's decoded samples.
    [[nodiscard]] std::size_t held_bytes() const noexcept;
    [[nodiscard]] std::shared_ptr<interfaces::media> as_media() override { return shared_from_this(); }

    // interfaces::media
    void set_start_position(float seconds) override { m_start = seconds; }
    void set_end_position(float seconds) override { m_end = seconds; }
    void set_looped(bool looped) override { m_looped = looped; }
    [[nodiscard]] bool is_looped() override;
    [[nodiscard]] float get_start_position() override { return m_start; }
    [[nodiscard]] float get_end_position() override { return m_end; }
    [[nodiscard]] bool is_playing() override;
    void play() override;
    void pause() override;
    void stop() override;
    void resume() override;

    // The audio manager through which the sound is loaded and played.
    void set_audio_manager(audio_manager& manager) noexcept { m_audio_manager = &manager; }
    [[nodiscard]] audio_manager* get_audio_manager() const noexcept { return m_audio_manager; }

private:
    float m_start = 0;
    float m_end = 0;
    bool m_looped = false;
    float m_volume = 0.7F;
    std::string m_current_track;
    bool m_playing = false;
    audio_manager* m_audio_manager = nullptr;
    play_notice m_on_play;
    std::unique_ptr<audio_unit> m_unit;
};

} // namespace zyk::assets
