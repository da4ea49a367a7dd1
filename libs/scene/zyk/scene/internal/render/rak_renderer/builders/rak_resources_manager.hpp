#pragma once

#include <zyk/scene/internal/types.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zyk {

// A render pass as the encoders address it.
struct pass_record {
    std::string name;
    // Index of the pass in the GPU resource description.
    std::uint32_t gpu_pass_index = invalid_id;
    std::uint64_t condition_mask = ~std::uint64_t{0};
};

// The GPU geometry made for one mesh.
struct mesh_record {
    std::uint32_t vertex_source_id = invalid_id;
    // invalid_id when the mesh has no indices.
    std::uint32_t index_source_id = invalid_id;
    std::vector<std::uint32_t> drawable_ids;
};

// One face morph: its warp mesh, one shader per shell and, for mesh morphs,
// its weight parameters.
struct morph_record {
    std::uint32_t mesh_handle = invalid_id;
    std::vector<std::uint32_t> shader_ids;
    std::uint32_t parameters_list_id = invalid_id;
};

// The per-face passes, textures and shaders of one tracked face.
struct face_record {
    std::uint32_t face_mesh_handle = invalid_id;
    std::uint32_t uv_morph_pass = invalid_id;
    std::uint32_t uv_morph_texture = invalid_id;
    std::uint32_t uv_morph_shader = invalid_id;
    std::uint32_t auto_morph_pass = invalid_id;
    std::uint32_t auto_morph_texture = invalid_id;
    std::uint32_t auto_morph_shader = invalid_id;
    std::uint32_t fisheye_pass = invalid_id;
    std::uint32_t fisheye_texture = invalid_id;
    std::uint32_t fisheye_shader = invalid_id;
    std::uint32_t static_position_texture = invalid_id;
    std::uint32_t face_index = invalid_id;
};

// Which shader parameters of the GPU resource description belong to one
// uniform block.
struct params_list_record {
    std::string name;
    // (shader parameter index, GPU parameter type); array elements carry 0
    // and take their type from per_draw_type.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    bool per_draw = false;
    std::uint64_t per_draw_count = 0;
    std::uint32_t per_draw_type = 0;
};

// What the builders of one effect made that is not itself a GPU object. A
// handler is a record's position in its table; records are never removed, so
// handlers stay valid for the life of the effect. Render thread only.
class rak_resources_manager {
public:
    std::uint32_t add_pass(pass_record record);
    std::uint32_t add_mesh(mesh_record record);
    std::uint32_t add_morph(morph_record record);
    std::uint32_t add_face(face_record record);
    // Appends an empty record that the parameters builder fills in place.
    std::uint32_t add_params_list();

    [[nodiscard]] const pass_record& get_pass(std::uint32_t handler) const;
    [[nodiscard]] pass_record& get_pass(std::uint32_t handler);
    [[nodiscard]] const mesh_record& get_mesh(std::uint32_t handler) const;
    [[nodiscard]] const morph_record& get_morph(std::uint32_t handler) const;
    // The morph-draw encoder follows a morph's current warp mesh in place.
    [[nodiscard]] morph_record& get_morph(std::uint32_t handler);
    [[nodiscard]] const face_record& get_face(std::uint32_t handler) const;
    [[nodiscard]] params_list_record& get_params_list(std::uint32_t handler);
    [[nodiscard]] const params_list_record& get_params_list(std::uint32_t handler) const;
    [[nodiscard]] const std::vector<params_list_record>& get_params_lists() const noexcept { return m_params_lists; }
    // In the order the faces were built.
    [[nodiscard]] const std::vector<face_record>& get_faces() const noexcept { return m_faces; }

    [[nodiscard]] bool has_pass(std::uint32_t handler) const noexcept { return handler < m_passes.size(); }
    [[nodiscard]] bool has_mesh(std::uint32_t handler) const noexcept { return handler < m_meshes.size(); }
    [[nodiscard]] bool has_morph(std::uint32_t handler) const noexcept { return handler < m_morphs.size(); }
    [[nodiscard]] bool has_face(std::uint32_t handler) const noexcept { return handler < m_faces.size(); }
    [[nodiscard]] bool has_params_list(std::uint32_t handler) const noexcept
    {
        return handler < m_params_lists.size();
    }

    // Draw bits by the object's name (its get_name()).
    template<typename T>
        requires requires(T& object) { object.get_name(); }
    [[nodiscard]] bool has_draw_bit(T& object) const
    {
        return has_draw_bit(std::string(object.get_name()));
    }
    template<typename T>
        requires requires(T& object) { object.get_name(); }
    [[nodiscard]] std::uint32_t get_draw_bit(T& object) const
    {
        return get_draw_bit(std::string(object.get_name()));
    }
    [[nodiscard]] bool has_draw_bit(const std::string& name) const;
    [[nodiscard]] std::uint32_t get_draw_bit(const std::string& name) const;

private:
    std::unordered_map<std::string, std::uint32_t> m_draw_bits;
    std::vector<pass_record> m_passes;
    std::vector<mesh_record> m_meshes;
    std::vector<morph_record> m_morphs;
    std::vector<face_record> m_faces;
    std::vector<params_list_record> m_params_lists;
};

} // namespace zyk
