#pragma once

#include <zyk/scene/interfaces/types.hpp>

#include <memory>

namespace zyk::interfaces {

// Local placement of an entity: translation, Euler rotation (radians about
// x, y and z) and scale.
class transformation_3d {
public:
    static std::shared_ptr<transformation_3d> create();

    virtual ~transformation_3d() = default;

    virtual void set_translation(const vec3& translation) = 0;
    [[nodiscard]] virtual vec3 get_translation() = 0;
    virtual void set_rotation(const vec3& rotation) = 0;
    [[nodiscard]] virtual vec3 get_rotation() = 0;
    virtual void set_scale(const vec3& scale) = 0;
    [[nodiscard]] virtual vec3 get_scale() = 0;
};

} // namespace zyk::interfaces
