#pragma once

// The only crossing from the scene's codes to the GPU layer's. Where both
// number the same ideas differently (topology 0 is a triangle list here and
// a point list there) every builder converts through these functions; the
// pass operations and blend modes are the GPU layer's own enumerations, and
// their functions only check the value. Each refuses a value it has no
// counterpart for with std::runtime_error.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/scene/internal/types.hpp>

#include <cstdint>
#include <functional>
#include <utility>

namespace zyk {

[[nodiscard]] ::rak::attachment_format to_rak_attachment_format(pixel_format_code format);
[[nodiscard]] ::rak::load_op to_rak_load_op(load_operation operation);
[[nodiscard]] ::rak::store_op to_rak_store_op(store_operation operation);
[[nodiscard]] ::rak::blend_mode to_rak_blend_mode(interfaces::blending_mode mode);
[[nodiscard]] ::rak::filter to_rak_filter_mode(interfaces::texture_filtering_mode mode);
[[nodiscard]] ::rak::parameter_type to_rak_parameter_type(parameter::type type);
// A depth-tested material draws where it is nearer or as near.
[[nodiscard]] ::rak::ztest to_rak_depth_compare(bool z_test) noexcept;
// Any value outside the scene's three topologies draws triangles.
[[nodiscard]] ::rak::topology to_rak_topology(zyk::topology topology) noexcept;

// A vertex format and its size in bytes.
using rak_vertex_format = std::pair<::rak::attrib_type, std::uint32_t>;
// Picks the format of a packed 2-10-10-10 attribute from its normalized flag.
using packed_format_choice = std::function<::rak::attrib_type(attribute_type, bool)>;

[[nodiscard]] rak_vertex_format to_rak_vertex_format(const vertex_attribute& attribute,
    const packed_format_choice& packed);
// OpenGL and wgpu: packed attributes keep their sign and normalization.
[[nodiscard]] rak_vertex_format gl_scene_attrib_type_cast(const vertex_attribute& attribute);
// WebGL 1 has no packed formats: they are read as four unsigned bytes.
[[nodiscard]] rak_vertex_format w1_scene_attrib_type_cast(const vertex_attribute& attribute);

} // namespace zyk
