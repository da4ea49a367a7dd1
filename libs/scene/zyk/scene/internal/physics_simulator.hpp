#pragma once

#include <zyk/scene/interfaces/physics_simulator.hpp>
#include <zyk/scene/internal/io/ksm2_mesh.hpp>
#include <zyk/scene/internal/math.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace zyk {

// Position-based bone physics of a skinned mesh. Every bone owns a particle
// at its tail and every root bone one more, pinned particle at its head.
// Particles move by Verlet integration at 60 steps per second, are pulled
// back by distance constraints and pushed out of spheres; each bone is then
// turned about its head to point at its particle.
class physics_simulator : public interfaces::physics_simulator {
public:
    struct hard_constraint {
        float rest_length;
        std::uint16_t first;
        std::uint16_t second;
    };
    struct soft_constraint {
        float stiffness;
        float rest_length;
        std::uint16_t first;
        std::uint16_t second;
    };
    struct sphere_collider {
        float radius;
        math::float3 centre;
    };

    // `first_animation` may be null (identity bone poses); otherwise its first
    // `bone_count` matrices are the rest pose. A skeleton that does not match
    // the bone count, or an animation with fewer matrices than bones, is
    // refused with std::invalid_argument.
    physics_simulator(std::uint32_t bone_count, const skinned_animation* first_animation, const skeleton& bones);

    void set_gravity(const interfaces::vec3& gravity) override;
    void set_damping(float damping) override;
    void set_inv_mass(const std::string& particle, float inv_mass) override;
    static constexpr std::int32_t max_sphere_colliders = 256;
    // A negative index or one of max_sphere_colliders or more is refused
    // with std::invalid_argument.
    void set_sphere_collider(std::int32_t index, const interfaces::vec3& centre, float radius) override;
    void set_constraint(const std::string& from, const std::string& to, float stiffness) override;
    void reset() override;

    // Advances the particles to `seconds` (time since the simulation began) in
    // fixed steps, at most 8 and at least 1 per call, and returns one skinning
    // matrix per bone. `model` is the entity's world matrix, `rotation` a unit
    // quaternion (x, y, z, w).
    const std::vector<bone_matrix>& step(
        const math::mat4& model, const std::array<float, 4>& rotation, float seconds, bool local);

    [[nodiscard]] const std::vector<std::string>& get_particle_names() const noexcept { return m_bones.names; }
    [[nodiscard]] const std::vector<math::float3>& get_positions() const noexcept
    {
        return m_particles.positions[m_particles.current];
    }
    [[nodiscard]] const std::vector<math::float3>& get_rest_positions() const noexcept { return m_rest; }
    [[nodiscard]] const std::vector<float>& get_inv_masses() const noexcept { return m_particles.inv_mass; }
    [[nodiscard]] const std::vector<hard_constraint>& get_hard_constraints() const noexcept { return m_particles.hard; }
    [[nodiscard]] const std::vector<soft_constraint>& get_soft_constraints() const noexcept { return m_particles.soft; }
    [[nodiscard]] const std::vector<sphere_collider>& get_sphere_colliders() const noexcept
    {
        return m_particles.colliders;
    }
    [[nodiscard]] std::uint64_t get_steps_taken() const noexcept { return m_particles.steps_taken; }
    [[nodiscard]] const math::float3& get_gravity() const noexcept { return m_particles.gravity; }
    [[nodiscard]] bool is_reset_pending() const noexcept { return m_particles.reset_pending; }

private:
    struct particle_system {
        bool reset_pending = true;
        std::vector<float> inv_mass;
        std::array<std::vector<math::float3>, 2> positions;
        std::uint64_t current = 0;
        std::uint64_t steps_taken = 0;
        math::float3 gravity{0, -1, 0};
        float damping = 0.99f;
        std::vector<hard_constraint> hard;
        std::vector<soft_constraint> soft;
        std::vector<sphere_collider> colliders;
    };

    [[nodiscard]] int find_particle(const std::string& name) const;
    void integrate(math::float3 gravity);
    void solve_constraints(const math::mat4& model);
    void pose_bones(const math::mat4& model);

    std::uint32_t m_bone_count;
    std::vector<math::mat4> m_local;
    std::vector<math::mat4> m_world;
    skeleton m_bones;
    std::vector<math::float3> m_rest;
    std::vector<math::float3> m_offsets;
    std::vector<std::uint16_t> m_heads;
    particle_system m_particles;
    std::vector<bone_matrix> m_results;
};

} // namespace zyk
