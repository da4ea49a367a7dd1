#pragma once

#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/internal/io/ksm2_mesh.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zyk {
class gpu_asset_builder;
}

namespace zyk::assets {

// A named mesh: geometry split into sub-geometries, optionally with bone
// animations and a skeleton.
class mesh
    : public interfaces::mesh
    , public logged_object {
public:
    mesh(std::string name, gpu_asset_builder* builder);

    [[nodiscard]] std::string get_name() override;
    // The bytes of what scripts can make it keep: its name, and the
    // geometry and animations they upload into it, three times over for
    // the vertices and indices (here, in the render description and in the
    // device's buffers) and twice for the bone matrices (here and in their
    // texture).
    [[nodiscard]] std::size_t held_bytes() const noexcept;
    // Empty while the mesh has no data.
    [[nodiscard]] std::vector<std::string> get_sub_geometries() override;
    [[nodiscard]] std::vector<std::string> get_animations() override;

    // Replaces the geometry; animations, skeleton and bone count stay.
    void set_mesh_data(std::unique_ptr<mesh_data> data);
    [[nodiscard]] const mesh_data* get_mesh_data() const noexcept { return m_data.get(); }

    // What a mesh takes from a ".ksm2" file (make_ksm2_mesh_data), shared
    // by the meshes of one file, under any name (read_once.hpp).
    struct file_contents {
        mesh_data geometry;
        std::uint32_t bone_count = 0;
        std::vector<skinned_animation> animations;
        skeleton bones;
    };
    // Takes the geometry and skinning of a file: shared with the other
    // meshes of the file, the animations until the physics of an instance
    // rewrites them (set_first_animation_matrices).
    void set_file_contents(std::shared_ptr<const file_contents> file);
    // The bytes the mesh holds with `file` and a name of `name_size` bytes,
    // as held_bytes counts them.
    [[nodiscard]] static std::size_t held_bytes_with(std::size_t name_size, const file_contents& file) noexcept;

    // Replaces the bone count, the animations and the skeleton.
    void set_skinning(std::uint32_t bone_count, std::vector<skinned_animation> animations, skeleton bones);

    [[nodiscard]] std::uint32_t get_bone_count() const noexcept { return m_bone_count; }
    [[nodiscard]] const skeleton& get_bones() const noexcept { return *m_skeleton; }
    // The animation records in order.
    [[nodiscard]] const std::vector<skinned_animation>& get_animation_records() const noexcept { return *m_animations; }
    // The physics of a mesh instance rewrites the first record's matrices
    // every frame; a mesh that shares its animations with others of its
    // file takes a copy of its own first.
    void set_first_animation_matrices(const std::vector<bone_matrix>& matrices);

    // Registers one bone texture per animation and the mesh itself with the
    // asset builder.
    void build();
    [[nodiscard]] std::uint32_t get_mesh_id() const noexcept { return m_mesh_id; }
    [[nodiscard]] std::uint32_t get_animation_texture_id(const std::string& animation) const
    {
        return m_animation_textures.at(animation);
    }

private:
    // The bytes of a mesh's parts, as held_bytes counts them.
    [[nodiscard]] static std::size_t held_bytes_of(std::size_t name_size, const mesh_data* data,
        const std::vector<skinned_animation>& animations, const skeleton& bones) noexcept;

    std::string m_name;
    // Shared with a file's other meshes (set_file_contents), or its own.
    std::shared_ptr<const std::vector<skinned_animation>> m_animations
        = std::make_shared<const std::vector<skinned_animation>>();
    // The animations when they are its own, which it may rewrite.
    std::shared_ptr<std::vector<skinned_animation>> m_own_animations;
    std::shared_ptr<const skeleton> m_skeleton = std::make_shared<const skeleton>();
    std::uint32_t m_bone_count = 0;
    std::shared_ptr<const mesh_data> m_data;
    std::uint32_t m_mesh_id = invalid_id;
    gpu_asset_builder* m_builder;
    std::unordered_map<std::string, std::uint32_t> m_animation_textures;
};

} // namespace zyk::assets

namespace zyk {

// Fills the mesh from a ".ksm2" file read through the resource manager, or
// from what another mesh's load made of the same file while that is held
// (read_once.hpp), asked of the load budget as a read of it would be.
void make_ksm2_mesh_data(assets::mesh& mesh, const std::string& file_name);

} // namespace zyk
