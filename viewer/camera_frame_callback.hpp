#pragma once

// The frame callback of every frame source: the first frame sizes and shows
// the window, every frame goes to the effect player.

#include <zyk/types/full_image.hpp>

#include <atomic>
#include <memory>

namespace zyk::interfaces {
class effect_player;
}

namespace zyk::viewer {

class viewer_window;

class camera_frame_callback {
public:
    camera_frame_callback(std::shared_ptr<interfaces::effect_player> player, viewer_window& window);

    // Runs on the frame source's thread. The source's pixels are valid only
    // during the call while the player keeps frames for later draws and
    // recognition, so the frame is pushed with its own copy of the pixels.
    void operator()(full_image_t image) const;

private:
    std::shared_ptr<interfaces::effect_player> m_player;
    viewer_window* m_window;
    std::shared_ptr<std::atomic<bool>> m_first_frame_seen;
};

// The same picture over pixel planes of its own.
[[nodiscard]] full_image_t owned_copy(const full_image_t& image);

} // namespace zyk::viewer
