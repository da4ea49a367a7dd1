/*
 * Plays one animation of a mesh and, for a mesh with bones, runs the physics. set_mesh picks the
 * mesh and prepares the sub-geometry entries and the simulator; animation_change then copies the
 * chosen record's timing into m_animation, and animation_play unpauses it. After that,
 * update_animation turns the frame time into a fractional frame number, which
 * get_animation_state() exposes. update_physics does not use this playback state but the time
 * since the instance was made.
 */
#include <zyk/scene/internal/components/mesh_instance.hpp>

#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/physics_simulator.hpp>
#include <zyk/utils/clock.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>

namespace zyk::components {

namespace {

// Divides in double, since nanosecond counts soon exceed what a float holds exactly, and keeps the
// fraction: an offset of 100 at an interval of 40 is frame 2.5.
float frames(std::uint64_t offset, std::uint64_t interval)
{
    return static_cast<float>(static_cast<double>(offset) / static_cast<double>(interval));
}

} // namespace

mesh_instance::mesh_instance() : m_creation_time(monotonic_count()) {}

mesh_instance::~mesh_instance() = default;

interfaces::component_type mesh_instance::get_component_type() const
{
    return interfaces::component_type::mesh_instance;
}

std::shared_ptr<interfaces::mesh_instance> mesh_instance::as_mesh_instance()
{
    return shared_from_this();
}

void mesh_instance::set_visible(bool visible)
{
    m_visible = visible;
}

bool mesh_instance::is_visible()
{
    return m_visible;
}

void mesh_instance::set_sub_geometry_material(
    const std::string& name, const std::shared_ptr<interfaces::material>& material)
{
    const auto [at, added] = m_materials.insert_or_assign(name, material);
    // Bytes are added for a new name only. Replacing the material of a known name, including one
    // that set_mesh entered, adds nothing.
    if (added) {
        m_material_bytes += sizeof(*at) + name.size();
    }
}

// Null means either an unknown name or a sub-geometry that has no material yet.
std::shared_ptr<interfaces::material> mesh_instance::get_sub_geometry_material(const std::string& name)
{
    const auto it = m_materials.find(name);
    return it == m_materials.end() ? nullptr : it->second;
}

void mesh_instance::set_mesh(const std::shared_ptr<interfaces::mesh>& mesh)
{
    // Setting the same mesh again must not drop the materials chosen for it.
    if (mesh == m_mesh) {
        return;
    }
    // The simulator is made first: a mesh whose skinning it refuses leaves
    // the instance as it was.
    std::shared_ptr<physics_simulator> simulator;
    auto* asset = dynamic_cast<assets::mesh*>(mesh.get());
    if (asset != nullptr && !asset->get_bones().parents.empty()) {
        const auto& records = asset->get_animation_records();
        simulator = std::make_shared<physics_simulator>(
            asset->get_bone_count(), records.empty() ? nullptr : &records.front(), asset->get_bones());
    }

    m_mesh = mesh;
    m_materials.clear();
    // The mesh's own sub-geometry names come from its file.
    m_material_bytes = 0;
    if (m_mesh) {
        for (const auto& name : m_mesh->get_sub_geometries()) {
            m_materials.emplace(name, nullptr);
        }
    }
    if (simulator) {
        m_physics = std::move(simulator);
    }
}

std::shared_ptr<interfaces::mesh> mesh_instance::get_mesh()
{
    return m_mesh;
}

// An unknown name leaves the current animation as it is. The paused flag is not touched, so on a
// new instance the animation still waits for animation_play().
void mesh_instance::animation_change(const std::string& name, interfaces::animation_mode mode)
{
    auto* asset = dynamic_cast<assets::mesh*>(m_mesh.get());
    if (asset == nullptr) {
        return;
    }
    const auto names = asset->get_animations();
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) {
        return;
    }
    const auto index = static_cast<std::size_t>(it - names.begin());
    const auto& record = asset->get_animation_records()[index];
    m_animation.index = static_cast<std::int32_t>(index);
    m_animation.name = name;
    m_animation.mode = mode;
    // The extra 1 keeps the record's last instant inside the loop: with a record duration of 1000,
    // offset 1000 % 1001 stays 1000 instead of wrapping to 0.
    m_animation.duration = record.duration + 1;
    m_animation.frame_interval = record.frame_time;
    m_animation.frame_count =
        static_cast<float>(record.matrices.size()) / static_cast<float>(asset->get_bone_count());
    m_animation.time_offset = 0;
    m_animation.last_update_time = -1;
}

void mesh_instance::animation_play()
{
    // Forgets the last frame time, so the time spent paused is not added to the offset at the next
    // update.
    m_animation.last_update_time = -1;
    m_animation.paused = false;
}

void mesh_instance::animation_pause()
{
    m_animation.paused = true;
}

void mesh_instance::animation_seek(std::int64_t time_ns)
{
    // Without a selected animation there is no duration to seek in.
    if (m_animation.duration == 0) {
        return;
    }
    // With a duration of 1001, a seek to 2500 lands at 498.
    m_animation.time_offset = static_cast<std::uint64_t>(time_ns) % m_animation.duration;
}

bool mesh_instance::is_animation_playing()
{
    return m_animation.mode != interfaces::animation_mode::off && !m_animation.paused;
}

bool mesh_instance::is_animation_finished()
{
    return m_animation.mode != interfaces::animation_mode::loop && m_animation.time_offset >= m_animation.duration;
}

std::string mesh_instance::get_animation()
{
    return m_animation.name;
}

interfaces::animation_mode mesh_instance::get_animation_mode()
{
    return m_animation.mode;
}

std::int64_t mesh_instance::get_animation_pos_ns()
{
    return m_animation.last_update_time;
}

std::int64_t mesh_instance::get_animation_duration_ns()
{
    return static_cast<std::int64_t>(m_animation.duration);
}

std::int64_t mesh_instance::get_animation_time_offset_ns()
{
    return static_cast<std::int64_t>(m_animation.time_offset);
}

// Stores the offset unwrapped, unlike animation_seek. In fixed mode the offset is what selects the
// frame.
void mesh_instance::set_animation_time_offset_ns(std::int64_t time_ns)
{
    m_animation.time_offset = static_cast<std::uint64_t>(time_ns);
}

std::shared_ptr<interfaces::physics_simulator> mesh_instance::get_physics_simulator()
{
    return m_physics;
}

void mesh_instance::update_animation(std::int64_t time_ns)
{
    auto& a = m_animation;
    if (a.name.empty() || a.paused || a.mode == interfaces::animation_mode::off) {
        return;
    }
    const std::uint64_t delta =
        a.last_update_time == -1 ? 0 : static_cast<std::uint64_t>(time_ns) - static_cast<std::uint64_t>(a.last_update_time);
    a.last_update_time = time_ns;

    const std::uint64_t offset = a.time_offset;
    const float last_frame = a.frame_count - 1;
    float frame = 0;
    // The frame comes from the offset before this update's delta is added, so the first update
    // after a change shows offset 0. With an interval of 40, 10 frames and offset 100, loop and
    // once give 2.5 and once_reversed gives 9 - 2.5 = 6.5.
    switch (a.mode) {
    case interfaces::animation_mode::loop:
        frame = std::min(frames(a.duration == 0 ? offset : offset % a.duration, a.frame_interval), last_frame);
        break;
    case interfaces::animation_mode::once:
        frame = std::min(frames(offset, a.frame_interval), last_frame);
        // Past the end the mode turns off, which makes later updates return early, and the frame
        // rests on the last one.
        if (offset > a.duration) {
            a.mode = interfaces::animation_mode::off;
            frame = last_frame;
        }
        break;
    case interfaces::animation_mode::once_reversed:
        frame = last_frame - std::min(frames(offset, a.frame_interval), last_frame);
        if (offset > a.duration) {
            a.mode = interfaces::animation_mode::off;
            frame = 0;
        }
        break;
    case interfaces::animation_mode::fixed:
        // Fixed neither clamps the frame nor advances the offset, which stays until it is set from
        // outside.
        a.frame = frames(offset, a.frame_interval);
        return;
    default:
        ZYK_THROW(std::logic_error, "Unsupported animation mode");
    }
    a.time_offset = offset + delta;
    a.frame = frame;
}

void mesh_instance::update_physics(
    const math::mat4& world, const std::array<float, 4>& rotation, std::int64_t time_ns)
{
    auto* asset = dynamic_cast<assets::mesh*>(m_mesh.get());
    if (!m_physics || asset == nullptr || asset->get_animation_records().empty()) {
        return;
    }
    // The difference is taken in integers first, so a large clock value costs no precision;
    // 2500000000 ns after creation gives 2.5 s.
    const std::uint64_t elapsed = static_cast<std::uint64_t>(time_ns) - static_cast<std::uint64_t>(m_creation_time);
    const auto seconds = static_cast<float>(static_cast<double>(elapsed) / 1e9);
    asset->set_first_animation_matrices(m_physics->step(world, rotation, seconds, false));
}

} // namespace zyk::components
