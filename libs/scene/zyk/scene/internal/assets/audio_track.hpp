#pragma once

#include <zyk/scene/interfaces/audio_track.hpp>

#include <memory>

namespace zyk {
class asset_manager;
class audio_manager;
} // namespace zyk

namespace zyk::assets {

// A sound of the effect. It tells its asset manager when it starts playing.
class audio_track
    : public interfaces::audio_track
    , public std::enable_shared_from_this<audio_track> {
public:
    explicit audio_track(asset_manager* manager) noexcept : m_asset_manager(manager) {}

    // The audio manager through which the sound is loaded and played.
    void set_audio_manager(audio_manager& manager) noexcept { m_audio_manager = &manager; }
    [[nodiscard]] audio_manager* get_audio_manager() const noexcept { return m_audio_manager; }
    [[nodiscard]] asset_manager* get_asset_manager() const noexcept { return m_asset_manager; }

private:
    asset_manager* m_asset_manager;
    audio_manager* m_audio_manager = nullptr;
};

} // namespace zyk::assets
