#pragma once

// An effect manager over the effect folder fixture, as the player has one:
// its effects draw with recording render engines, the one made last is
// `engine`.

#include "../../../scene/tests/recording_render_engine.hpp"
#include "../../../scene/tests/silent_audio.hpp"
#include "effect_folder.hpp"

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/effect_player/internal/effect/effect_manager.hpp>
#include <zyk/effect_player/internal/haptic.hpp>
#include <zyk/utils/event_manager.hpp>
#include <zyk/video_player/video_player.hpp>

#include <memory>
#include <mutex>

namespace zyk::testing {

class effect_manager_fixture : public effect_folder_fixture {
protected:
    zyk::event_manager events;
    zyk::video_player videos;
    zyk::audio_manager audio{std::make_unique<silent_audio>()};
    zyk::haptic haptics;
    zyk::render_mutex mutex;
    zyk::effect_manager manager{events, audio, videos, haptics, {720, 1280}, mutex,
        zyk::interfaces::render_backend_type::opengl, false,
        [this](zyk::size, zyk::size, zyk::interfaces::render_backend_type) {
            auto made = std::make_unique<recording_render_engine>();
            engine = made.get();
            return std::unique_ptr<zyk::render_engine>(std::move(made));
        }};
    recording_render_engine* engine = nullptr;
};

} // namespace zyk::testing
