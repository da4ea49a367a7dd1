#pragma once

#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/internal/io/ksm2_mesh.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <cstddef>
#include <memory>
#include <unordered_map>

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

    // Replaces the geometry; animations, skeleton and bone count stay. The
    // file it came from is forgotten (see set_file).
    void set_mesh_data(std::unique_ptr<mesh_data> data);
    [[nodiscard]] const mesh_data* get_mesh_data() const noexcept { return m_data.get(); }
    // The file its geometry and skinning were read from, by the name its
    // effect first met the file under (resource_manager::first_name_of);
    // empty for data made otherwise.
    void set_file(std::string file) { m_file = std::move(file); }
    [[nodiscard]] const std::string& get_file() const noexcept { return m_file; }
    // Takes the geometry and skinning of a mesh read from the same file, as
    // reading the file again would make them.
    void copy_data_of(const mesh& other);

    // Replaces the bone count, the animations and the skeleton.
    void set_skinning(std::uint32_t bone_count, std::vector<skinned_animation> animations, skeleton bones);

    [[nodiscard]] std::uint32_t get_bone_count() const noexcept { return m_bone_count; }
    [[nodiscard]] const skeleton& get_bones() const noexcept { return m_skeleton; }
    // The animation records in order; the physics of a mesh instance rewrites
    // the first record's matrices every frame.
    [[nodiscard]] std::vector<skinned_animation>& get_animation_records() noexcept { return m_animations; }

    // Registers one bone texture per animation and the mesh itself with the
    // asset builder.
    void build();
    [[nodiscard]] std::uint32_t get_mesh_id() const noexcept { return m_mesh_id; }
    [[nodiscard]] std::uint32_t get_animation_texture_id(const std::string& animation) const
    {
        return m_animation_textures.at(animation);
    }

private:
    std::string m_name;
    std::vector<skinned_animation> m_animations;
    skeleton m_skeleton;
    std::uint32_t m_bone_count = 0;
    std::unique_ptr<mesh_data> m_data;
    std::string m_file;
    std::uint32_t m_mesh_id = invalid_id;
    gpu_asset_builder* m_builder;
    std::unordered_map<std::string, std::uint32_t> m_animation_textures;
};

} // namespace zyk::assets

namespace zyk {

// Fills the mesh from a ".ksm2" file read through the resource manager.
void make_ksm2_mesh_data(assets::mesh& mesh, const std::string& file_name);

} // namespace zyk
