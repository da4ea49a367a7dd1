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

private:
    math::mat4 m_projection{};
    interfaces::camera_parameters m_parameters;
};

} // namespace zyk
