#pragma once

#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace rak {
struct fx_resources;
}

namespace zyk {

class backend_context;
class rak_resources_manager;

// A triangle mesh with a skirt: one ring of extra triangles around its first
// boundary loop whose outer vertices keep the boundary's positions and push
// its texture coordinates away from the centre, so that drawing it in
// texture space also covers the texels just outside the mesh.
struct skirted_mesh {
    // x, y, z, u, v per vertex: the mesh's vertices, then one per loop vertex.
    std::vector<float> vertices;
    // The mesh's triangles, then two per loop edge.
    std::vector<std::uint16_t> indices;
    std::uint32_t vertex_count = 0;
};

// The boundary loops of a triangle list, each closed (its first vertex
// repeated at the end), the loop holding the smallest directed edge first.
[[nodiscard]] std::vector<std::vector<std::uint16_t>> boundary_loops(std::span<const std::uint16_t> triangles);

// `uvs` are two u16 per vertex, 65535 standing for 1.
[[nodiscard]] skirted_mesh add_skirt(std::span<const float> positions, std::span<const std::uint16_t> uvs,
    std::span<const std::uint16_t> triangles);

// Per tracked face, three passes that turn the difference between the face
// mesh's current and static positions into textures (UV morph, auto morph,
// fisheye), and once for all faces a pass that stores the built-in face
// mesh's static positions in texture space.
class face_builder : public logged_object {
public:
    face_builder(::rak::fx_resources& resources, rak_resources_manager& manager, backend_context& context);
    ~face_builder() override;

    // Returns the face handle, the index of its record. Failures of the
    // other builders propagate; what they built stays.
    std::uint32_t build(const face_description& description);

    [[nodiscard]] std::uint32_t get_static_position_pass() const noexcept { return m_static_position_pass; }
    [[nodiscard]] std::uint32_t get_static_position_shader() const noexcept { return m_static_position_shader; }
    [[nodiscard]] std::uint32_t get_static_position_texture() const noexcept { return m_static_position_texture; }
    [[nodiscard]] std::uint32_t get_static_position_drawable() const noexcept { return m_static_position_drawable; }
    [[nodiscard]] const std::vector<std::uint32_t>& get_static_position_textures() const noexcept
    {
        return m_static_position_textures;
    }
    [[nodiscard]] const std::vector<std::uint32_t>& get_uv_morph_textures() const noexcept
    {
        return m_uv_morph_textures;
    }
    [[nodiscard]] const std::vector<std::uint32_t>& get_auto_morph_textures() const noexcept
    {
        return m_auto_morph_textures;
    }
    [[nodiscard]] const std::vector<std::uint32_t>& get_fisheye_textures() const noexcept
    {
        return m_fisheye_textures;
    }
    [[nodiscard]] bool is_built() const noexcept { return m_built; }

private:
    void build_static_resources();
    // A pass writing one new texture; returns (pass handle, texture id).
    std::pair<std::uint32_t, std::uint32_t> build_face_pass(const std::string& pass_name,
        const std::string& texture_name, std::uint32_t size, pixel_format_code format,
        const std::array<float, 4>& clear_color, std::vector<std::uint32_t>& texture_list);

    std::uint32_t m_static_position_pass = invalid_id;
    std::uint32_t m_static_position_shader = invalid_id;
    std::uint32_t m_static_position_texture = invalid_id;
    std::uint32_t m_static_position_drawable = invalid_id;
    [[maybe_unused]] ::rak::fx_resources* m_resources;
    rak_resources_manager* m_manager;
    backend_context* m_context;
    std::vector<std::uint32_t> m_static_position_textures;
    std::vector<std::uint32_t> m_uv_morph_textures;
    std::vector<std::uint32_t> m_auto_morph_textures;
    std::vector<std::uint32_t> m_fisheye_textures;
    bool m_static_resources_built = false;
    bool m_built = false;
};

} // namespace zyk
