#include <zyk/scene/internal/camera.hpp>

#include <cmath>

namespace zyk {

camera::camera()
{
    // Perspective with the default vertical field of view, aspect 640:480,
    // near plane 1 and far plane 1000, depth mapped to -1 ... 1.
    const float h = m_parameters.fov * 0.017453292f * 0.5f;
    const float f = std::cos(h) / std::sin(h);
    m_projection = {
        f * static_cast<float>(m_parameters.frame_height) / 640.0f, 0, 0, 0,
        0, f, 0, 0,
        0, 0, -1.002002f, -1,
        0, 0, -2.002002f, 0,
    };
}

void camera::set_parameters(const interfaces::camera_parameters& parameters)
{
    m_parameters = parameters;
}

interfaces::camera_parameters camera::get_parameters() const
{
    return m_parameters;
}

} // namespace zyk
