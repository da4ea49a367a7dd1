#pragma once

// The engine's front object: the one object a host creates to run effects.
// A host holds it as interfaces::effect_player; the library's implementation,
// effect_player::impl, is the one class derived from it and implements every
// operation itself.

#include <zyk/effect_player/interfaces/effect_player.hpp>

#include <memory>
#include <mutex>

namespace zyk {

class recognizer;

class effect_player : public interfaces::effect_player {
public:
    class impl;

    // Raises "bad numeric conversion: negative overflow" for a negative
    // effect width or height. The surface must have been destroyed before
    // the last reference goes.
    [[nodiscard]] static std::shared_ptr<effect_player> create(const interfaces::effect_player_configuration& config);

    effect_player(const effect_player&) = delete;
    effect_player& operator=(const effect_player&) = delete;

    // For the autotest runner: the mutex of the newest camera picture, and
    // the recognizer.
    [[nodiscard]] std::mutex& camera_image_mutex();
    [[nodiscard]] zyk::recognizer& recognizer();

private:
    // Only impl derives from the front.
    effect_player() = default;
};

} // namespace zyk
