/*
 * Registers a texture for camera frames and holds only the latest plane with its size.
 */
#include <zyk/scene/internal/assets/camera_texture.hpp>

namespace zyk::assets {

void camera_texture::build()
{
    register_frame_texture();
}

void camera_texture::set_frame_data(data_t data, size frame_size)
{
    m_frame_data = std::move(data);
    m_frame_size = frame_size;
}

} // namespace zyk::assets
