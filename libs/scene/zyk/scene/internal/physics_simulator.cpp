/*
 * Simulates the bones of a skinned mesh as particles and turns the result into skinning matrices.
 * The constructor checks the skeleton, then derives rest positions, bone offsets and length
 * constraints from the rest pose. Each step seeds pinned particles from the model matrix,
 * alternates integrate with passes of solve_constraints, lets pose_bones aim the bones at their
 * particles and writes the matrices. All of this shares one particle system with two position
 * buffers, whose roles swap at every integration.
 */
#include <zyk/scene/internal/physics_simulator.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zyk {

using math::float3;
using math::mat4;

namespace {

// One sixtieth of a second, and below it the square, 1/3600. The two must change together, or
// gravity would no longer match the step length.
constexpr float step_seconds = 0.016666668f;
constexpr float step_seconds_squared = 0.0002777778f;
constexpr std::uint64_t max_steps_per_call = 8;
constexpr int solver_passes = 2;

// Rows 0 to 2 from the 3x4 record, row 3 (0, 0, 0, 1).
mat4 from_bone_matrix(const bone_matrix& rows)
{
    // The source is stored row by row and the result column by column, so the translation at
    // rows[3], rows[7] and rows[11] lands in m[12], m[13] and m[14].
    mat4 m{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) {
            m[c * 4 + r] = rows[r * 4 + c];
        }
        m[c * 4 + 3] = c == 3 ? 1.0f : 0.0f;
    }
    return m;
}

void check_skinning(std::uint32_t bone_count, const skinned_animation* first_animation, const skeleton& bones)
{
    if (bones.parents.size() != bone_count || bones.matrices.size() != bone_count || bones.names.size() != bone_count) {
        ZYK_THROW(std::invalid_argument,
            "Skeleton of " << bones.parents.size() << " parents, " << bones.matrices.size() << " matrices and "
                           << bones.names.size() << " names does not match the bone count " << bone_count);
    }
    std::uint64_t roots = 0;
    for (std::uint32_t i = 0; i < bone_count; ++i) {
        if (bones.parents[i] >= bone_count) {
            ZYK_THROW(std::invalid_argument,
                "Bone " << i << " has the parent index " << int{bones.parents[i]} << " outside the skeleton");
        }
        // A bone that is its own parent is a root, and the constructor gives each root an extra
        // particle.
        roots += bones.parents[i] == i ? 1 : 0;
    }
    // Particle indices are 16-bit, so bones and roots together may number at most 65536. The sum
    // is taken in 64 bits and can not wrap.
    if (bone_count + roots > std::uint64_t{std::numeric_limits<std::uint16_t>::max()} + 1) {
        ZYK_THROW(std::invalid_argument, "Too many bones for the physics simulation: " << bone_count);
    }
    if (first_animation != nullptr && first_animation->matrices.size() < bone_count) {
        ZYK_THROW(std::invalid_argument,
            "Bone animation `" << first_animation->name << "` holds " << first_animation->matrices.size()
                               << " bone matrices, the skeleton needs " << bone_count);
    }
}

// Pulls two particles towards their rest distance; `scale` is 1 for a hard
// constraint and the stiffness for a soft one. Coinciding particles are left
// alone.
void relax(std::vector<float3>& pos, const std::vector<float>& inv_mass, std::uint16_t first, std::uint16_t second,
    float rest_length, float scale)
{
    const float wf = inv_mass[first];
    const float ws = inv_mass[second];
    const float w = wf + ws;
    // Two particles of inverse mass 0 can not move, and the shares below would divide by zero.
    if (w == 0) {
        return;
    }
    const float3 d = pos[second] - pos[first];
    const float len = math::length(d);
    if (len == 0) {
        return;
    }
    // The correction is shared by inverse mass. With rest length 1, distance 2, equal masses and
    // scale 1, k is 0.5 and each particle moves 0.5 inwards; if one has inverse mass 0, the other
    // moves the whole 1.
    const float k = (len - rest_length) / len;
    pos[second] -= d * (k * ws / w * scale);
    pos[first] += d * (k * wf / w * scale);
}

// The rotation that turns the unit vector b onto the unit vector a.
mat4 rotation_between(float3 b, float3 a)
{
    // Builds the rotation without trigonometry: v is the axis times the sine, c the cosine, and 1
    // / (1 + c) replaces (1 - c) / sine squared. It is undefined at c = -1, so the caller must
    // rule out opposite vectors first.
    const float3 v = math::cross(b, a);
    const float c = math::dot(b, a);
    const float k = 1.0f / (1.0f + c);
    return {
        c + k * v.x * v.x, k * v.x * v.y + v.z, k * v.x * v.z - v.y, 0,
        k * v.x * v.y - v.z, c + k * v.y * v.y, k * v.y * v.z + v.x, 0,
        k * v.x * v.z + v.y, k * v.y * v.z - v.x, c + k * v.z * v.z, 0,
        0, 0, 0, 1,
    };
}

std::uint64_t to_ticks(float seconds)
{
    const float ticks = seconds / step_seconds;
    // Written as a negation so that NaN gives 0 ticks too, like zero and negative times.
    if (!(ticks > 0)) {
        return 0;
    }
    // The limit is 2 to the power 64; converting a float that large to the integer type is
    // undefined, so it is clamped. Smaller values are cut off, so 0.04 s gives 2 ticks.
    if (ticks >= 18446744073709551616.0f) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(ticks);
}

} // namespace

physics_simulator::physics_simulator(
    std::uint32_t bone_count, const skinned_animation* first_animation, const skeleton& bones)
    : m_bone_count(bone_count)
{
    // Must come first: the loops below index by parent and read the animation's matrices without
    // further checks.
    check_skinning(bone_count, first_animation, bones);

    m_bones = bones;
    m_local.resize(bone_count, math::identity());
    if (first_animation != nullptr) {
        for (std::uint32_t i = 0; i < bone_count; ++i) {
            m_local[i] = from_bone_matrix(first_animation->matrices[i]);
        }
    }
    m_world.resize(bone_count, math::identity());
    // Particles 0 to bone_count - 1 are the bone tails; root heads are appended after them. Rest
    // positions, inverse masses, heads and names grow together so that one index fits them all.
    m_rest.resize(bone_count);
    m_heads.resize(bone_count);
    auto& inv_mass = m_particles.inv_mass;
    inv_mass.resize(bone_count);
    std::vector<bool> has_child(bone_count, false);

    for (std::uint32_t i = 0; i < bone_count; ++i) {
        const std::uint8_t parent = m_bones.parents[i];
        if (parent == i) {
            m_world[i] = m_local[i];
            // With three bones and bone 0 as the only root, the extra particle gets index 3. It is
            // its own head, and inverse mass 0 pins it.
            const auto extra = static_cast<std::uint16_t>(m_rest.size());
            m_rest.push_back(math::get_translation(m_world[i]));
            inv_mass.push_back(0.0f);
            m_heads.push_back(extra);
            m_bones.names.push_back("~" + m_bones.names[i]);
            m_heads[i] = extra;
        } else {
            // Uses the parent's world pose as already computed, so parents have to come before
            // their children in the skeleton.
            m_world[i] = math::multiply(m_world[parent], m_local[i]);
            // A bone's tail is the head of its child; with several children the last one decides.
            m_rest[parent] = math::get_translation(m_world[i]);
            has_child[parent] = true;
            m_heads[i] = parent;
        }
        inv_mass[i] = 1.0f;
    }

    for (std::uint32_t i = 0; i < bone_count; ++i) {
        if (!has_child[i]) {
            const float3 t_i = math::get_translation(m_world[i]);
            const float3 t_p = math::get_translation(m_world[m_bones.parents[i]]);
            // A bone without children has no tail point, so it is extended by half the distance
            // from its parent: heads at x = 1 and x = 3 put the tail at 4. For a childless root
            // that distance is 0 and the tail falls on its head.
            m_rest[i] = t_i + (t_i - t_p) * 0.5f;
        }
    }

    m_offsets.resize(bone_count);
    for (std::uint32_t i = 0; i < bone_count; ++i) {
        // The tail in the bone's own frame, from which pose_bones finds where the unturned tail
        // would lie under a new world matrix.
        m_offsets[i] = math::transform_point(math::inverse(m_world[i]), m_rest[i]);
    }

    m_particles.positions[0] = m_rest;
    m_particles.positions[1] = m_rest;
    for (std::size_t i = 0; i < m_rest.size(); ++i) {
        const std::uint16_t h = m_heads[i];
        // Root head particles are their own heads and get no constraint. Every other particle is
        // tied to its head at the rest distance, which keeps the bone lengths.
        if (h != i && !(inv_mass[i] == 0 && inv_mass[h] == 0)) {
            m_particles.hard.push_back({math::length(m_rest[i] - m_rest[h]), h, static_cast<std::uint16_t>(i)});
        }
    }

    m_results.resize(bone_count);
}

int physics_simulator::find_particle(const std::string& name) const
{
    const auto& names = m_bones.names;
    const auto it = std::find(names.begin(), names.end(), name);
    // The names run parallel to the particles, so the position of the first match is the particle
    // index; -1 means there is none.
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

void physics_simulator::set_gravity(const interfaces::vec3& gravity)
{
    m_particles.gravity = {gravity.x, gravity.y, gravity.z};
}

void physics_simulator::set_damping(float damping)
{
    m_particles.damping = damping;
}

void physics_simulator::set_inv_mass(const std::string& particle, float inv_mass)
{
    const int i = find_particle(particle);
    // Unknown names are ignored. A value of 0 pins the particle, which step then places from the
    // model matrix.
    if (i >= 0) {
        m_particles.inv_mass[i] = inv_mass;
    }
}

void physics_simulator::set_sphere_collider(std::int32_t index, const interfaces::vec3& centre, float radius)
{
    if (index < 0) {
        ZYK_THROW(std::invalid_argument, "Negative sphere collider index: " << index);
    }
    // The colliders are a dense list: a huge index would allocate gigabytes.
    if (index >= max_sphere_colliders) {
        ZYK_THROW(std::invalid_argument, "Sphere collider index too large: " << index);
    }
    auto& colliders = m_particles.colliders;
    const auto at = static_cast<std::size_t>(index);
    if (at >= colliders.size()) {
        // Slots skipped over get radius 0, which no particle can be inside of. Setting index 2 in
        // an empty list creates such idle spheres at 0 and 1.
        colliders.resize(at + 1, sphere_collider{0, {0, 0, 0}});
    }
    colliders[at] = {radius, {centre.x, centre.y, centre.z}};
}

void physics_simulator::set_constraint(const std::string& from, const std::string& to, float stiffness)
{
    const int f = find_particle(from);
    const int t = find_particle(to);
    if (f < 0 || t < 0) {
        return;
    }
    // Measured in the rest pose, not at the current positions, so the moment of the call does not
    // matter. Each call appends a constraint, even for a pair that already has one.
    const float rest_length = math::length(m_rest[f] - m_rest[t]);
    const auto first = static_cast<std::uint16_t>(t);
    const auto second = static_cast<std::uint16_t>(f);
    if (stiffness < 1.0f) {
        m_particles.soft.push_back({stiffness, rest_length, first, second});
    } else {
        m_particles.hard.push_back({rest_length, first, second});
    }
}

void physics_simulator::reset()
{
    // The particles themselves move only in the next step that can seed them. The hard list stays,
    // as it holds the bone lengths; soft constraints and colliders have to be set again.
    m_particles.reset_pending = true;
    m_particles.current = 0;
    m_particles.steps_taken = 0;
    m_particles.soft.clear();
    m_particles.colliders.clear();
}

// The returned reference is to a member that the next call overwrites.
const std::vector<bone_matrix>& physics_simulator::step(
    const mat4& model, const std::array<float, 4>& rotation, float seconds, bool local)
{
    auto& ps = m_particles;

    // Re-seed pinned particles (all of them after a reset) from the model.
    if (model[15] != 0) {
        for (std::size_t i = 0; i < m_rest.size(); ++i) {
            if (ps.reset_pending || ps.inv_mass[i] == 0) {
                const float3 p = math::transform_point(model, m_rest[i]);
                // Equal positions in both buffers mean zero velocity, since the velocity is the
                // difference between them.
                ps.positions[0][i] = p;
                ps.positions[1][i] = p;
            }
        }
        // Not reached when the model's last element is 0, so a pending reset waits for a later
        // call.
        ps.reset_pending = false;
    }

    // Gravity in the frame of the inverse rotation.
    const float3 u{-rotation[0], -rotation[1], -rotation[2]};
    // Rotates gravity by the conjugate quaternion, using two cross products instead of a matrix. A
    // quarter turn about z, (0, 0, 0.7071, 0.7071), takes gravity (0, -1, 0) to (-1, 0, 0).
    const float3 a = math::cross(u, ps.gravity);
    const float3 b = math::cross(u, a) + a * rotation[3];
    const float3 g = ps.gravity + b * 2.0f;

    const std::uint64_t ticks = to_ticks(seconds);
    // From 10 steps taken, 13 ticks give 3 steps and 30 ticks give 8. Ticks that have not
    // advanced, or went back, give 1; comparing first keeps the unsigned difference from wrapping.
    const std::uint64_t steps =
        ticks > ps.steps_taken ? std::min(ticks - ps.steps_taken, max_steps_per_call) : std::uint64_t{1};
    for (std::uint64_t s = 0; s < steps; ++s) {
        integrate(g);
        for (int pass = 0; pass < solver_passes; ++pass) {
            solve_constraints(model);
        }
    }
    // Set to the full tick count, not raised by the steps done, so time beyond the limit is
    // dropped instead of caught up later.
    ps.steps_taken = ticks;

    pose_bones(model);

    const mat4 inverse_model = local ? math::inverse(model) : mat4{};
    for (std::uint32_t i = 0; i < m_bone_count; ++i) {
        const mat4 k = math::multiply(m_world[i], m_bones.matrices[i]);
        auto& result = m_results[i];
        for (int r = 0; r < 3; ++r) {
            // Collects row r across the four columns; row 3 is left out because the result record
            // has only three rows.
            std::array<float, 4> row{k[0 * 4 + r], k[1 * 4 + r], k[2 * 4 + r], k[3 * 4 + r]};
            if (local) {
                std::array<float, 4> moved{};
                for (int rr = 0; rr < 4; ++rr) {
                    for (int c = 0; c < 4; ++c) {
                        moved[rr] += inverse_model[c * 4 + rr] * row[c];
                    }
                }
                row = moved;
            }
            for (int c = 0; c < 4; ++c) {
                result[r * 4 + c] = row[c];
            }
        }
    }
    return m_results;
}

void physics_simulator::integrate(float3 gravity)
{
    auto& ps = m_particles;
    const auto& current = ps.positions[ps.current];
    auto& other = ps.positions[1 - ps.current];
    for (std::size_t i = 0; i < current.size(); ++i) {
        const float3 c = current[i];
        const float3 p = other[i];
        // The other buffer holds the previous position and receives the new one, so p must be read
        // before this write. Without gravity, c = 1, p = 0.9 and damping 0.99 give 1.099.
        other[i] = c + (c - p) * ps.damping + gravity * (step_seconds_squared * ps.inv_mass[i]);
    }
    ps.current = 1 - ps.current;
}

void physics_simulator::solve_constraints(const mat4& model)
{
    auto& ps = m_particles;
    auto& pos = ps.positions[ps.current];
    // Each correction works on positions already moved by the ones before it, so the order affects
    // the result. Spheres come last and have the final say in each pass.
    for (const auto& c : ps.hard) {
        relax(pos, ps.inv_mass, c.first, c.second, c.rest_length, 1.0f);
    }
    for (const auto& c : ps.soft) {
        relax(pos, ps.inv_mass, c.first, c.second, c.rest_length, c.stiffness);
    }
    for (const auto& sphere : ps.colliders) {
        const float3 centre = math::transform_point(model, sphere.centre);
        const float r2 = sphere.radius * sphere.radius;
        for (auto& p : pos) {
            const float3 e = p - centre;
            const float e2 = math::dot(e, e);
            // A particle inside is moved out along its own direction to the surface: at distance 1
            // in a sphere of radius 2 the factor is 2. At the exact centre there is no direction,
            // so it stays.
            if (e2 < r2 && e2 > 0) {
                p = centre + e * std::sqrt(r2 / e2);
            }
        }
    }
}

void physics_simulator::pose_bones(const mat4& model)
{
    const auto& ps = m_particles;
    const auto& pos = ps.positions[ps.current];
    for (std::uint32_t i = 0; i < m_bone_count; ++i) {
        const std::uint16_t h = m_heads[i];
        // A root's head index lies beyond the bones, so it starts from the model matrix; a child
        // starts from its parent's pose, already turned in this loop.
        m_world[i] = math::multiply(h < i ? m_world[h] : model, m_local[i]);
        // A pinned particle does not steer its bone, which keeps the pose inherited from its
        // parent.
        if (ps.inv_mass[i] == 0) {
            continue;
        }
        const float3 head = pos[h];
        const float3 to_particle = pos[i] - head;
        const float3 to_tail = math::transform_point(m_world[i], m_offsets[i]) - head;
        const float la = math::length(to_particle);
        const float lb = math::length(to_tail);
        // Without a length there is no direction to aim from or to, and the divisions below would
        // fail.
        if (la == 0 || lb == 0) {
            continue;
        }
        const float3 a = to_particle * (1.0f / la);
        const float3 b = to_tail * (1.0f / lb);
        if (1.0f + math::dot(b, a) <= 1e-6f) {
            continue;  // opposite directions: the turn has no defined axis
        }
        // Moves the head to the origin, turns, and moves it back, so that the head stays in place
        // while the bone swings.
        const mat4 turn = math::multiply(
            math::multiply(math::translation(head), rotation_between(b, a)), math::translation(-head));
        m_world[i] = math::multiply(turn, m_world[i]);
    }
}

} // namespace zyk
