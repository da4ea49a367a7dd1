/*
 * Lets a caller attach a mesh to an entity, choose materials by sub-geometry name and drive one
 * animation by name, mode and time. Implementations sit behind create(), so users depend on the
 * abstract class alone.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zyk::interfaces {

// Forward declarations are enough, since these types appear here only inside shared_ptr.
class material;
class mesh;
class physics_simulator;

enum class animation_mode : std::int32_t {
    off = 0,
    loop = 1,
    once = 2,
    once_reversed = 3,
    // The frame follows the time offset, which does not advance.
    fixed = 4,
};

// Puts a mesh on its entity: a material per sub-geometry, visibility and the
// playback of one of the mesh's animations.
class mesh_instance {
public:
    static std::shared_ptr<mesh_instance> create();

    virtual ~mesh_instance() = default;

    virtual void set_visible(bool visible) = 0;
    [[nodiscard]] virtual bool is_visible() = 0;
    virtual void set_sub_geometry_material(const std::string& name, const std::shared_ptr<material>& material) = 0;
    [[nodiscard]] virtual std::shared_ptr<material> get_sub_geometry_material(const std::string& name) = 0;
    virtual void set_mesh(const std::shared_ptr<mesh>& mesh) = 0;
    [[nodiscard]] virtual std::shared_ptr<mesh> get_mesh() = 0;
    virtual void animation_change(const std::string& name, animation_mode mode) = 0;
    virtual void animation_play() = 0;
    virtual void animation_pause() = 0;
    // Times here are whole nanoseconds, unlike the float seconds of media: 1.5 s is passed as
    // 1500000000. A 32-bit integer would overflow after about 2.1 s, hence the 64-bit type.
    virtual void animation_seek(std::int64_t time_ns) = 0;
    [[nodiscard]] virtual bool is_animation_playing() = 0;
    [[nodiscard]] virtual bool is_animation_finished() = 0;
    [[nodiscard]] virtual std::string get_animation() = 0;
    [[nodiscard]] virtual animation_mode get_animation_mode() = 0;
    [[nodiscard]] virtual std::int64_t get_animation_pos_ns() = 0;
    [[nodiscard]] virtual std::int64_t get_animation_duration_ns() = 0;
    [[nodiscard]] virtual std::int64_t get_animation_time_offset_ns() = 0;
    // In fixed mode the shown frame moves only when this is set again.
    virtual void set_animation_time_offset_ns(std::int64_t time_ns) = 0;
    [[nodiscard]] virtual std::shared_ptr<physics_simulator> get_physics_simulator() = 0;
};

} // namespace zyk::interfaces
