#pragma once

#include <zyk/scene/interfaces/types.hpp>

#include <cstdint>
#include <string>

namespace zyk::interfaces {

// Configuration of the bone physics of a skinned mesh. Particles are named
// by their bones; the extra particle at the head of a root bone is named "~"
// followed by the root's name.
class physics_simulator {
public:
    virtual ~physics_simulator() = default;

    virtual void set_gravity(const vec3& gravity) = 0;
    virtual void set_damping(float damping) = 0;
    virtual void set_inv_mass(const std::string& particle, float inv_mass) = 0;
    virtual void set_sphere_collider(std::int32_t index, const vec3& centre, float radius) = 0;
    virtual void set_constraint(const std::string& from, const std::string& to, float stiffness) = 0;
    virtual void reset() = 0;
};

} // namespace zyk::interfaces
