#pragma once

#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/internal/components/component_base.hpp>
#include <zyk/scene/internal/math.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace zyk {
class physics_simulator;
namespace assets {
class mesh;
}
} // namespace zyk

namespace zyk::components {

// Puts a mesh on its entity. Keeps the playback state of one animation of
// the mesh; a mesh with bones also gets a physics simulator whose bone
// matrices take the place of the animation.
class mesh_instance
    : public component_base
    , public interfaces::mesh_instance
    , public std::enable_shared_from_this<mesh_instance> {
public:
    struct animation_state {
        std::string name;
        // Frame time of the previous update; -1: the next update does not advance.
        std::int64_t last_update_time = -1;
        std::uint64_t duration = 0;
        std::uint64_t frame_interval = 0;
        std::uint64_t time_offset = 0;
        std::int32_t index = 0;
        bool paused = true;
        float frame = 0;
        float frame_count = 0;
        interfaces::animation_mode mode = interfaces::animation_mode::off;
    };

    mesh_instance();
    ~mesh_instance() override;

    [[nodiscard]] interfaces::component_type get_component_type() const override;
    [[nodiscard]] std::shared_ptr<interfaces::mesh_instance> as_mesh_instance() override;

    void set_visible(bool visible) override;
    [[nodiscard]] bool is_visible() override;
    void set_sub_geometry_material(
        const std::string& name, const std::shared_ptr<interfaces::material>& material) override;
    [[nodiscard]] std::shared_ptr<interfaces::material> get_sub_geometry_material(const std::string& name) override;
    void set_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override;
    [[nodiscard]] std::shared_ptr<interfaces::mesh> get_mesh() override;
    void animation_change(const std::string& name, interfaces::animation_mode mode) override;
    void animation_play() override;
    void animation_pause() override;
    void animation_seek(std::int64_t time_ns) override;
    [[nodiscard]] bool is_animation_playing() override;
    [[nodiscard]] bool is_animation_finished() override;
    [[nodiscard]] std::string get_animation() override;
    [[nodiscard]] interfaces::animation_mode get_animation_mode() override;
    [[nodiscard]] std::int64_t get_animation_pos_ns() override;
    [[nodiscard]] std::int64_t get_animation_duration_ns() override;
    [[nodiscard]] std::int64_t get_animation_time_offset_ns() override;
    void set_animation_time_offset_ns(std::int64_t time_ns) override;
    [[nodiscard]] std::shared_ptr<interfaces::physics_simulator> get_physics_simulator() override;

    // Advances the animation to the frame time `time_ns` (monotonic clock).
    void update_animation(std::int64_t time_ns);
    // Steps the physics to `time_ns` and writes the simulated bone matrices
    // over the mesh's first animation record.
    void update_physics(const math::mat4& world, const std::array<float, 4>& rotation, std::int64_t time_ns);
    [[nodiscard]] const animation_state& get_animation_state() const noexcept { return m_animation; }
    // The bytes of what scripts can make it keep: the sub-geometry names
    // that materials were set for.
    [[nodiscard]] std::size_t held_bytes() const noexcept { return m_material_bytes; }

private:
    std::shared_ptr<interfaces::mesh> m_mesh;
    std::unordered_map<std::string, std::shared_ptr<interfaces::material>> m_materials;
    std::size_t m_material_bytes = 0;
    bool m_visible = false;
    animation_state m_animation;
    std::int64_t m_creation_time;
    std::shared_ptr<physics_simulator> m_physics;
};

} // namespace zyk::components
