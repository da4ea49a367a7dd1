#pragma once

#include <zyk/scene/interfaces/camera.hpp>
#include <zyk/scene/internal/math.hpp>

#include <memory>

namespace zyk {

// The scene's camera. The projection is computed once, from the default
// parameters, when the camera is made; later parameters are stored and
// reported but do not change it.
class camera
    : public interfaces::camera
    , public std::enable_shared_from_this<camera> {
public:
    camera();

    void set_parameters(const interfaces::camera_parameters& parameters) override;
    [[nodiscard]] interfaces::camera_parameters get_parameters() const override;

    [[nodiscard]] const math::mat4& get_projection() const noexcept { return m_projection; }
    [[nodiscard]] float get_aspect() const noexcept { return m_aspect; }

    // Written by the transform extractor each frame a face is present;
    // zNear and zFar are left as the scene set them.
    void set_projection(const math::mat4& projection) noexcept { m_projection = projection; }
    void set_field_of_view(float degrees) noexcept { m_parameters.fov = degrees; }
    void set_aspect(float aspect) noexcept { m_aspect = aspect; }
    void set_frame_size(std::int32_t width, std::int32_t height) noexcept
    {
        m_parameters.frame_width = width;
        m_parameters.frame_height = height;
    }

private:
    math::mat4 m_projection{};
    interfaces::camera_parameters m_parameters;
    float m_aspect = 640.0f / 480.0f;
};

} // namespace zyk
