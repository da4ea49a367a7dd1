#pragma once

#include <zyk/scene/interfaces/transformation_3d.hpp>
#include <zyk/scene/internal/components/component_base.hpp>
#include <zyk/scene/internal/math.hpp>

namespace zyk::components {

// Local placement of an entity and its world matrix. Every setter recomputes
// the local matrix at once; the scene's transform updater writes the world
// matrix (parent's world matrix times the local matrix) once per frame.
class transformation
    : public component_base
    , public interfaces::transformation_3d
    , public std::enable_shared_from_this<transformation> {
public:
    [[nodiscard]] interfaces::component_type get_component_type() const override;
    [[nodiscard]] std::shared_ptr<interfaces::transformation_3d> as_transformation() override;

    void set_translation(const interfaces::vec3& translation) override;
    [[nodiscard]] interfaces::vec3 get_translation() override;
    void set_rotation(const interfaces::vec3& rotation) override;
    [[nodiscard]] interfaces::vec3 get_rotation() override;
    void set_scale(const interfaces::vec3& scale) override;
    [[nodiscard]] interfaces::vec3 get_scale() override;

    // local = T * Rx * Ry * Rz * S; clears the dirty flag.
    void update_matrix();

    [[nodiscard]] bool is_dirty() const noexcept { return m_dirty; }
    [[nodiscard]] const math::mat4& get_local_matrix() const noexcept { return m_local; }
    [[nodiscard]] const math::mat4& get_world_matrix() const noexcept { return m_world; }
    void set_world_matrix(const math::mat4& world) noexcept { m_world = world; }
    // Replaces the local matrix (a tracked face's pose) and clears the dirty
    // flag, so that the transform updater keeps it rather than rebuilding the
    // matrix from translation, rotation and scale over it; it stays until
    // one of those is set again.
    void set_local_matrix(const math::mat4& local) noexcept
    {
        m_local = local;
        m_dirty = false;
    }

private:
    interfaces::vec3 m_translation{0, 0, 0};
    interfaces::vec3 m_rotation{0, 0, 0};
    interfaces::vec3 m_scale{1, 1, 1};
    bool m_dirty = true;
    math::mat4 m_local = math::identity();
    math::mat4 m_world = math::identity();
};

} // namespace zyk::components
