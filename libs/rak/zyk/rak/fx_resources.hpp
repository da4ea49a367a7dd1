#pragma once

// The description of every GPU resource of one effect. The scene renderer
// fills it while an effect is built; the GPU device reads it once, at
// creation. Everything the device is asked to use later is addressed by its
// position in one of these lists.

#include <zyk/rak/render_command.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rak {

enum class filter : std::uint32_t {
    nearest = 0,
    linear = 1,
};

enum class load_op : std::uint32_t {
    dont_care = 0,
    clear = 1,
    load = 2,
};

enum class store_op : std::uint32_t {
    discard = 0,
    store = 1,
};

enum class attachment_format : std::uint32_t {
    r8 = 0,
    rg8 = 1,
    rgb8 = 2,
    rgba8 = 3,
    bgra8 = 4,
    r16f = 5,
    rg16f = 6,
    reserved = 7,
    rgba16f = 8,
    rgba32f = 9,
    rgb10a2 = 10,
    depth16 = 11,
    depth24 = 12,
    depth32f = 13,
    swapchain = 14,
};

enum class topology : std::uint32_t {
    points = 0,
    lines = 1,
    line_strip = 2,
    triangles = 3,
    triangle_strip = 4,
    triangle_fan = 5,
};

enum class ztest : std::uint32_t {
    off = 0,
    less = 1,
    less_equal = 2,
    greater = 3,
    greater_equal = 4,
    equal = 5,
};

enum class blend_mode : std::uint32_t {
    off = 0,
    alpha = 1,
    premul_alpha = 2,
    screen = 3,
    add = 4,
    multiply = 5,
    min = 6,
    max = 7,
};

enum class parameter_type : std::uint32_t {
    vec4 = 0,
    mat2x4 = 1,
    mat3x4 = 2,
    mat4 = 3,
};

enum class attrib_type : std::uint32_t {
    float1 = 0,
    float2 = 1,
    float3 = 2,
    float4 = 3,
    uint1 = 4,
    uint2 = 5,
    uint3 = 6,
    uint4 = 7,
    ushort2_norm = 8,
    ushort4_norm = 9,
    ubyte4 = 10,
    ubyte4_norm = 11,
    uint_2_10_10_10 = 12,
    uint_2_10_10_10_norm = 13,
    int_2_10_10_10 = 14,
    int_2_10_10_10_norm = 15,
};

struct texture_info {
    filter min_filter_ = filter::nearest;
    filter mag_filter_ = filter::nearest;
    filter mip_filter_ = filter::nearest;
    // 0 clamps to edge, any other value repeats.
    std::uint32_t wrap_s_ = 0;
    std::uint32_t wrap_t_ = 0;
    std::uint32_t wrap_r_ = 0;
    // The bytes of a KTX 1.1 file, or empty (attachment or dynamic texture).
    std::vector<std::uint8_t> data_;
    // Generate mipmaps after every upload.
    bool mipmaps_ = false;
    // Set by the scene for textures it keeps in reserve; the devices ignore it.
    bool spare_ = false;
};

struct attachment_info {
    attachment_format format_ = attachment_format::rgba8;
    // Clear colour; the first value is the clear depth of a depth attachment.
    float clear_value_[4] = {0.f, 0.f, 0.f, 0.f};
    load_op load_op_ = load_op::clear;
    store_op store_op_ = store_op::store;
    // The texture rendered into; no_index gives storage that cannot be sampled.
    std::uint32_t texture_idx_ = no_index;
};

struct pass_info {
    // 0 derives the size from the frame size (see pass_extent).
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    float scale_ = 1.f;
    std::uint32_t samples_ = 1;
    std::vector<attachment_info> color_attachments_;
    std::optional<attachment_info> depth_attachment_;
};

struct sampler_info {
    std::string name_;
    // Candidate textures, indices into fx_resources::textures_.
    std::vector<std::uint32_t> textures_;
    // Each draw samples candidate number draw_id when set.
    bool per_draw_ = false;
    std::uint32_t choice_ = 0;
};

struct shader_info {
    std::string name_;
    // OpenGL: GLSL sources; WebGPU: SPIR-V words.
    std::string vertex_code_;
    std::string fragment_code_;
    topology topology_ = topology::triangles;
    ztest ztest_ = ztest::off;
    blend_mode blend_ = blend_mode::off;
    bool cull_ = false;
    bool alpha_to_coverage_ = false;
    bool depth_write_ = false;
    bool color_write_ = true;
    // In texture-unit order; at most 16.
    std::vector<sampler_info> sampler_textures_;
};

struct vertex_source {
    // Bytes of the dynamic vertex buffer, 0 for none.
    std::uint64_t dynamic_vb_size_ = 0;
    std::vector<std::uint8_t> static_data_;
    std::vector<attrib_type> dynamic_attributes_;
    std::vector<attrib_type> static_attributes_;
    // In location order, dynamic attributes first.
    std::vector<std::string> attribute_names_;
};

struct index_source {
    std::vector<std::uint8_t> data_;
    bool uint32_ = false;
};

struct drawable {
    // no_index draws without vertex buffers.
    std::uint32_t vertex_source_idx_ = no_index;
    // no_index draws non-indexed.
    std::uint32_t index_source_idx_ = no_index;
    std::uint32_t count_ = 0;
    std::uint32_t first_ = 0;
};

struct parameter_info {
    std::string name_;
    parameter_type type_ = parameter_type::vec4;
};

struct fx_resources {
    std::vector<texture_info> textures_;
    std::vector<pass_info> passes_;
    std::vector<shader_info> shaders_;
    std::vector<vertex_source> vertex_sources_;
    std::vector<index_source> index_sources_;
    std::vector<drawable> drawables_;
    std::vector<parameter_info> parameters_;
};

// Layout rules shared by the back ends.

struct extent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const extent&, const extent&) = default;
};

// A pass with both width and height set never follows the frame size.
[[nodiscard]] constexpr bool is_fixed_size(const pass_info& pass) noexcept
{
    return pass.width_ != 0 && pass.height_ != 0;
}

// The size of a pass for a frame of frame_width x frame_height pixels.
[[nodiscard]] extent pass_extent(const pass_info& pass, std::uint32_t frame_width, std::uint32_t frame_height);

// The size a target made by `pass` takes when the frame becomes frame_width x
// frame_height; nothing when the pass has a fixed size or the size stays at
// `current`.
[[nodiscard]] std::optional<extent> resized_extent(const pass_info& pass, extent current, std::uint32_t frame_width,
                                                   std::uint32_t frame_height);

// Size in bytes of one vertex attribute; 0 for unknown values.
[[nodiscard]] std::uint32_t attrib_size(attrib_type type) noexcept;

// Interleaved attributes: offset of each attribute and the stride.
struct attrib_layout {
    std::vector<std::uint32_t> offsets;
    std::uint32_t stride = 0;
};
[[nodiscard]] attrib_layout layout_of(const std::vector<attrib_type>& attributes);

// Size in bytes of one uniform parameter; 0 for unknown values.
[[nodiscard]] std::uint32_t parameter_size(parameter_type type) noexcept;

// The uniform block: offset of each parameter and the block's size.
struct parameter_layout {
    std::vector<std::uint32_t> offsets;
    std::uint32_t size = 0;
};
[[nodiscard]] parameter_layout layout_of(const std::vector<parameter_info>& parameters);

} // namespace rak
