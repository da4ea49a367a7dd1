/*
 * Translates scene enums and vertex attributes into the GPU layer's types. Most conversions throw
 * std::runtime_error on a value they cannot map, while the noexcept depth and topology ones give a
 * result for whatever they receive. Vertex attributes share one switch, to_rak_vertex_format, and
 * the two backend wrappers at the end differ only in the callback that chooses the type for packed
 * 2_10_10_10 data.
 */
#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>

#include <zyk/utils/error.hpp>

namespace zyk {

::rak::attachment_format to_rak_attachment_format(pixel_format_code format)
{
    using ::rak::attachment_format;
    // Each case maps to the format of the same name, and swapchain passes through as a format of
    // its own.
    switch (format) {
    case pixel_format_code::r8:
        return attachment_format::r8;
    case pixel_format_code::rg8:
        return attachment_format::rg8;
    case pixel_format_code::rgba8:
        return attachment_format::rgba8;
    case pixel_format_code::bgra8:
        return attachment_format::bgra8;
    case pixel_format_code::rgba16f:
        return attachment_format::rgba16f;
    case pixel_format_code::rgba32f:
        return attachment_format::rgba32f;
    case pixel_format_code::rgb10a2:
        return attachment_format::rgb10a2;
    case pixel_format_code::depth16:
        return attachment_format::depth16;
    case pixel_format_code::depth24:
        return attachment_format::depth24;
    case pixel_format_code::swapchain:
        return attachment_format::swapchain;
    default:
        // r16f, rg16f and r32f have no GPU counterpart here.
        ZYK_THROW(std::runtime_error, "unsupported attachment format.");
    }
}

// The scene's pass operations and blend modes are the GPU layer's own: a
// value passes when it is one of them.
::rak::load_op to_rak_load_op(load_operation operation)
{
    // A single upper bound is enough only while load is the highest enumerator; an operation added
    // above it would be rejected here. The store check below relies on store in the same way.
    if (operation > ::rak::load_op::load) {
        ZYK_THROW(std::runtime_error, "invalid load operation type.");
    }
    return operation;
}

::rak::store_op to_rak_store_op(store_operation operation)
{
    if (operation > ::rak::store_op::store) {
        ZYK_THROW(std::runtime_error, "invalid store operation type.");
    }
    return operation;
}

::rak::blend_mode to_rak_blend_mode(interfaces::blending_mode mode)
{
    // Relies on max being the last blend mode, so a mode added after it needs a new bound.
    if (mode > ::rak::blend_mode::max) {
        ZYK_THROW(std::runtime_error, "unsupported blend mode.");
    }
    return mode;
}

::rak::filter to_rak_filter_mode(interfaces::texture_filtering_mode mode)
{
    switch (mode) {
    case interfaces::texture_filtering_mode::point:
        return ::rak::filter::nearest;
    case interfaces::texture_filtering_mode::linear:
        return ::rak::filter::linear;
    default:
        ZYK_THROW(std::runtime_error, "unsupported filter mode.");
    }
}

::rak::parameter_type to_rak_parameter_type(parameter::type type)
{
    // Scalars and vec3 widen to a full vec4, so an integer and a vec4 parameter get the same GPU
    // type. Only the matrices keep their own shapes.
    switch (type) {
    case parameter::type::integer:
    case parameter::type::real:
    case parameter::type::vec3:
    case parameter::type::vec4:
        return ::rak::parameter_type::vec4;
    case parameter::type::mat2x4:
        return ::rak::parameter_type::mat2x4;
    case parameter::type::mat3x4:
        return ::rak::parameter_type::mat3x4;
    case parameter::type::mat4x4:
        return ::rak::parameter_type::mat4;
    default:
        ZYK_THROW(std::runtime_error, "unsupported parameter type.");
    }
}

::rak::ztest to_rak_depth_compare(bool z_test) noexcept
{
    // An enabled test uses less_equal, so a fragment at exactly the stored depth still passes.
    return z_test ? ::rak::ztest::less_equal : ::rak::ztest::off;
}

::rak::topology to_rak_topology(zyk::topology topology) noexcept
{
    // Being noexcept, this cannot report an unknown topology and falls back to triangles.
    switch (topology) {
    case topology::lines_list:
        return ::rak::topology::lines;
    case topology::points_list:
        return ::rak::topology::points;
    case topology::triangles_list:
    default:
        return ::rak::topology::triangles;
    }
}

// Returns the GPU attribute type together with its size in bytes. The callback is consulted for
// int_2_10_10_10 only; the other types convert alike for both backends.
rak_vertex_format to_rak_vertex_format(const vertex_attribute& attribute, const packed_format_choice& packed)
{
    using ::rak::attrib_type;
    switch (attribute.type) {
    case attribute_type::float32:
        // The range check guards the table index: a count of 3 picks floats[2], float3, with 4 * 3
        // = 12 bytes, while 0 or 5 throws.
        if (attribute.count >= 1 && attribute.count <= 4) {
            constexpr attrib_type floats[] = {
                attrib_type::float1, attrib_type::float2, attrib_type::float3, attrib_type::float4};
            return {floats[attribute.count - 1], 4 * attribute.count};
        }
        ZYK_THROW(std::runtime_error, "unsupported vertices count");
    case attribute_type::uint16:
        if (attribute.count == 2) {
            return {attrib_type::ushort2_norm, 4};
        }
        if (attribute.count == 4) {
            return {attrib_type::ushort4_norm, 8};
        }
        ZYK_THROW(std::runtime_error, "unsupported vertices count");
    case attribute_type::uint8:
        // Only four-component bytes are mapped; another count leaves the switch and ends in the
        // vertex format error at the bottom.
        if (attribute.count == 4) {
            return {attribute.normalized ? attrib_type::ubyte4_norm : attrib_type::ubyte4, 4};
        }
        break;
    case attribute_type::int_2_10_10_10:
        // The size is 4 whatever type the callback picks, because the four fields share one 32-bit
        // word: 2 + 10 + 10 + 10 bits.
        return {packed(attribute.type, attribute.normalized), 4};
    default:
        break;
    }
    ZYK_THROW(std::runtime_error, "unsupported vertex format");
}

rak_vertex_format gl_scene_attrib_type_cast(const vertex_attribute& attribute)
{
    // Here the packed type exists in both forms, and the attribute's normalized flag selects one.
    return to_rak_vertex_format(attribute, [](attribute_type, bool normalized) {
        return normalized ? ::rak::attrib_type::int_2_10_10_10_norm : ::rak::attrib_type::int_2_10_10_10;
    });
}

rak_vertex_format w1_scene_attrib_type_cast(const vertex_attribute& attribute)
{
    // Packed data is passed as four plain bytes, the same 4-byte size, and the normalized flag
    // does not affect the choice.
    return to_rak_vertex_format(attribute, [](attribute_type, bool) { return ::rak::attrib_type::ubyte4; });
}

} // namespace zyk
