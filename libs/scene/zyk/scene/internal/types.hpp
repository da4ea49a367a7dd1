#pragma once

// Vertex and index records in which generated and file-loaded meshes hand
// their geometry to a mesh asset and the renderer, and the descriptions with
// which assets ask the render engine for their GPU resources.

#include <zyk/scene/interfaces/material.hpp>
#include <zyk/utils/data.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zyk {

// Component type of a vertex attribute; 1 and 4 are four-byte types that no
// mesh uses.
enum class attribute_type : std::uint32_t {
    float32 = 0,
    uint16 = 2,
    uint8 = 3,
    int_2_10_10_10 = 5,
};

// Bytes of one component; a type above 5 raises "Unsupported vertex
// attribute type".
[[nodiscard]] std::uint32_t component_size(attribute_type type);

struct vertex_attribute {
    attribute_type type = attribute_type::float32;
    std::uint32_t count = 0;
    bool normalized = false;
    std::string name;
};

// Attributes in buffer order, packed without alignment.
struct vertex_layout {
    std::vector<vertex_attribute> attributes;
    std::uint64_t stride = 0;

    // Appends an attribute and grows the stride by its size.
    void add(attribute_type type, std::uint32_t count, std::string name, bool normalized);
};

struct vertex_data {
    vertex_layout static_layout;
    // A second stream that the renderer writes every frame; its bytes are
    // not stored here.
    vertex_layout dynamic_layout;
    std::uint64_t vertex_count = 0;
    std::vector<std::uint8_t> bytes;
};

struct index_data {
    // 0: 16-bit indices, 1: 32-bit indices.
    std::uint32_t index_type = 0;
    std::vector<std::uint8_t> bytes;
    // (first index, index count) per sub-geometry.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> draw_ranges;
};

// The geometry of one mesh; the i-th sub-geometry name belongs to the i-th
// draw range.
struct mesh_data {
    vertex_data vertices;
    index_data indices;
    std::vector<std::string> sub_geometries;
};

// Returned by the render engine's build operations for "none".
inline constexpr std::uint32_t invalid_id = 0xFFFFFFFFu;

struct size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const size&, const size&) = default;
};

struct texture_description {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;
    std::uint32_t layers = 1;
    // 0 flat, 1 volume, 2 cube.
    std::uint32_t kind = 0;
    std::uint32_t pixel_format = 0;
    // 0 point, 1 linear, 2 trilinear.
    std::uint32_t filtering = 0;
    bool tiling = false;
    bool mips = false;
    bool ktx = false;
    bool spare = false;
    // Raw pixels, KTX bytes or nothing; a view owned by the asset that made
    // the description, valid until the build call returns.
    data_t data;
};

struct uniform_block_member {
    std::string name;
    // A parameter type code: 1 integer, 2 real, 3 string, 4 vec3, 5 vec4,
    // 6 mat2x4, 7 mat3x4, 8 mat4x4.
    std::uint32_t type = 0;

    friend bool operator==(const uniform_block_member&, const uniform_block_member&) = default;
};

// A block of named members, or (array flag set) `array_length` elements of
// one type and no members.
struct uniform_block_description {
    std::string name;
    std::vector<uniform_block_member> members;
    bool is_array = false;
    std::uint32_t element_type = 0;
    std::uint64_t array_length = 0;

    friend bool operator==(const uniform_block_description&, const uniform_block_description&) = default;
};

struct shader_description {
    std::string name;
    std::string vertex_source;
    std::string fragment_source;
    interfaces::state state;
    // The texture id bound to each sampler; invalid_id when none.
    std::vector<std::pair<std::string, std::uint32_t>> samplers;
    std::vector<std::string> defines;
    // 0 triangles, 1 lines, 2 points.
    std::uint32_t topology = 0;
    bool all_textures = false;
    std::string vertex_file_name;
    std::string fragment_file_name;
};

struct attachment_description {
    std::string name;
    std::uint32_t format = 0;
    // 0 don't care, 1 clear, 2 load.
    std::uint32_t load_operation = 1;
    // 0 discard, 1 store.
    std::uint32_t store_operation = 1;
    std::array<float, 4> clear_color{0, 0, 0, 0};
    std::uint32_t texture_id = invalid_id;
};

struct pass_description {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1.0f;
    std::uint32_t samples = 1;
    std::vector<attachment_description> color_attachments;
    std::optional<attachment_description> depth_attachment;
};

struct mesh_description {
    std::string name;
    // Views of bytes owned by the mesh, valid until the build call returns.
    data_t vertex_bytes;
    std::vector<vertex_attribute> static_attributes;
    std::vector<vertex_attribute> dynamic_attributes;
    std::uint32_t vertex_count = 0;
    data_t index_bytes;
    std::uint32_t index_type = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> draw_ranges;
    std::vector<std::uint32_t> animation_texture_ids;
};

struct face_description {
    std::uint32_t face_index = 0;
    std::uint32_t face_mesh_id = invalid_id;
};

struct morph_description {
    std::string name;
    // 0 beauty, 1 mesh.
    std::uint32_t type = 0;
    std::uint32_t warp_mesh_id = invalid_id;
    std::uint32_t parameters_block_id = invalid_id;
};

} // namespace zyk
