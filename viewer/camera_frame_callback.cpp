/*
 * Pushes each incoming frame to the player as a copy with pixels of its own, after posting the
 * size of the first frame to the window's main thread.
 */
#include "camera_frame_callback.hpp"

#include "viewer_window.hpp"

#include <zyk/effect_player/interfaces/effect_player.hpp>

#include <cstddef>
#include <utility>

namespace zyk::viewer {

// The flag sits behind a shared_ptr so that copies of the callback share it: once one copy has
// posted the size, the others do not post it again.
camera_frame_callback::camera_frame_callback(
    std::shared_ptr<interfaces::effect_player> player, viewer_window& window)
    : m_player(std::move(player))
    , m_window(&window)
    , m_first_frame_seen(std::make_shared<std::atomic<bool>>(false))
{
}

void camera_frame_callback::operator()(full_image_t image) const
{
    if (!m_first_frame_seen->load()) {
        const image_format format = image.get_format();
        m_window->post_to_main_thread(static_cast<int>(format.width), static_cast<int>(format.height));
        m_first_frame_seen->store(true);
    }
    m_player->push_frame(owned_copy(image));
}

full_image_t owned_copy(const full_image_t& image)
{
    if (image.has_yuv()) {
        const yuv_image_t& yuv = image.get_yuv();
        return full_image_t(yuv_image_t(yuv.format, color_plane_vector(yuv.y_plane.get(), yuv.format.size()),
            color_plane_vector(yuv.uv_plane.get(), yuv.format.uv_plane_size())));
    }
    const bpc8_image_t& bpc8 = image.get_bpc8();
    // Counts bytes, not pixels: 921600 pixels of 4 bytes each need 3686400. The cast makes the
    // product a std::size_t.
    const std::size_t size = static_cast<std::size_t>(bpc8.format.size()) * bytes_per_pixel(bpc8.pixel_format);
    return full_image_t(bpc8_image_t(bpc8.format, color_plane_vector(bpc8.data.get(), size), bpc8.pixel_format));
}

} // namespace zyk::viewer
