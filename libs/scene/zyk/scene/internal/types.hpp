#pragma once

// Vertex and index records in which generated and file-loaded meshes hand
// their geometry to a mesh asset and the renderer, and the descriptions with
// which assets ask the render engine for their GPU resources.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/size.hpp>
#include <zyk/utils/data.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zyk {

// Pixel format of textures and pass attachments. The codes are the scene's
// own and differ from the GPU layer's: cross with to_rak_attachment_format.
enum class pixel_format_code : std::uint32_t {
    r8 = 0,
    rg8 = 1,
    rgba8 = 2,
    // Four 8-bit channels in blue, green, red, alpha order on wgpu.
    bgra8 = 3,
    r16f = 4,
    rg16f = 5,
    rgba16f = 6,
    r32f = 7,
    rgba32f = 8,
    rgb10a2 = 9,
    depth16 = 10,
    depth24 = 11,
    swapchain = 13,
};

enum class texture_kind : std::uint32_t {
    flat = 0,
    volume = 1,
    cube = 2,
};

// Primitive topology of a material's geometry (the GPU layer numbers these
// differently: cross with to_rak_topology).
enum class topology : std::uint32_t {
    triangles_list = 0,
    lines_list = 1,
    points_list = 2,
};

enum class index_type : std::uint32_t {
    uint16 = 0,
    uint32 = 1,
};

// What a pass does with an attachment's contents when it begins
// (dont_care, clear, load) and when it ends (discard, store): the GPU
// layer's own operations.
using load_operation = ::rak::load_op;
using store_operation = ::rak::store_op;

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
    // Byte offset of the attribute at `index` within one vertex.
    [[nodiscard]] std::uint64_t offset(std::size_t index) const;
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
    zyk::index_type type = zyk::index_type::uint16;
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

// The (first index, index count) of every sub-geometry: the draw ranges, or
// one range over every index (every vertex for a mesh without indices) when
// the mesh has none.
[[nodiscard]] std::vector<std::pair<std::uint32_t, std::uint32_t>> sub_geometry_ranges(const mesh_data& mesh);

// Returned by the render engine's build operations for "none".
inline constexpr std::uint32_t invalid_id = 0xFFFFFFFFu;

struct texture_description {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;
    std::uint32_t layers = 1;
    texture_kind kind = texture_kind::flat;
    pixel_format_code pixel_format = pixel_format_code::r8;
    interfaces::texture_filtering_mode filtering = interfaces::texture_filtering_mode::point;
    // Repeat instead of clamp at the edges.
    bool tiling = false;
    bool mips = false;
    // The data is a whole KTX 1.1 file rather than raw pixels.
    bool ktx = false;
    bool spare = false;
    // Raw pixels, KTX bytes or nothing; a view owned by the asset that made
    // the description, valid until the build call returns.
    data_t data;
};

struct uniform_block_member {
    std::string name;
    parameter::type type = parameter::type::none;

    friend bool operator==(const uniform_block_member&, const uniform_block_member&) = default;
};

// A block of named members, or (array flag set) `array_length` elements of
// one type and no members.
struct uniform_block_description {
    std::string name;
    std::vector<uniform_block_member> members;
    bool is_array = false;
    parameter::type element_type = parameter::type::none;
    std::uint64_t array_length = 0;

    friend bool operator==(const uniform_block_description&, const uniform_block_description&) = default;
};

// What the smallest parameter (a vec4) takes of a uniform block.
inline constexpr std::size_t smallest_uniform = 16;
// The bytes a parameter of the type takes in a uniform block: the scalar
// and vector types take a vec4; 0 for a type that no block takes (none,
// string).
[[nodiscard]] std::uint32_t uniform_bytes(parameter::type type) noexcept;
// The bytes of the whole block: every member, or every element.
[[nodiscard]] std::uint64_t uniform_bytes(const uniform_block_description& block) noexcept;

struct shader_description {
    std::string name;
    std::string vertex_source;
    std::string fragment_source;
    interfaces::state state;
    // The texture id bound to each sampler; invalid_id when none.
    std::vector<std::pair<std::string, std::uint32_t>> samplers;
    std::vector<std::string> defines;
    zyk::topology topology = zyk::topology::triangles_list;
    bool all_textures = false;
    std::string vertex_file_name;
    std::string fragment_file_name;
};

struct attachment_description {
    std::string name;
    pixel_format_code format = pixel_format_code::r8;
    zyk::load_operation load_operation = zyk::load_operation::clear;
    zyk::store_operation store_operation = zyk::store_operation::store;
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
    // The static vertex stream; valid until build_mesh returns.
    data_t vertices;
    std::vector<vertex_attribute> static_attributes;
    std::vector<vertex_attribute> dynamic_attributes;
    std::uint32_t vertex_count = 0;
    // Empty for a non-indexed mesh; valid until build_mesh returns.
    data_t indices;
    zyk::index_type index_type = zyk::index_type::uint16;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> draw_ranges;
    std::vector<std::uint32_t> animation_texture_ids;
};

struct face_description {
    std::uint32_t face_index = 0;
    std::uint32_t face_mesh_id = invalid_id;
};

struct morph_description {
    std::string name;
    interfaces::morphing_type type = interfaces::morphing_type::beauty;
    std::uint32_t warp_mesh_id = invalid_id;
    std::uint32_t parameters_block_id = invalid_id;
};

} // namespace zyk
