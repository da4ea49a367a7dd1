/*
 * Translates foreign format names into WebGPU's: attachment formats of render targets and the GL
 * internal format numbers of KTX files become texture formats, and a texture format becomes the
 * sample type a bind group layout has to declare for it. All of it is plain look-up without state.
 * An input that is not known raises std::runtime_error, except in sample_type_of, where anything
 * not listed counts as filterable float.
 */
#include <zyk/rak/wgpu/formats.hpp>

#include <stdexcept>

namespace rak_wgpu {

using native::texture_format;

namespace {

using fmt = native::texture_format;

struct format_row {
    std::uint32_t gl_internal_format;
    ktx_format format;
};

// The number beside each format is the size of one texel in bytes: rg16float has two channels of
// 16 bits, hence 4. Plain three-channel formats have no row, as WebGPU has no such texture
// formats.
constexpr format_row format_table[] = {
    {0x8229, {fmt::r8unorm, 1}},       {0x8F94, {fmt::r8snorm, 1}},
    {0x8232, {fmt::r8uint, 1}},        {0x8231, {fmt::r8sint, 1}},
    {0x8234, {fmt::r16uint, 2}},       {0x8233, {fmt::r16sint, 2}},
    {0x822D, {fmt::r16float, 2}},      {0x822B, {fmt::rg8unorm, 2}},
    {0x8F95, {fmt::rg8snorm, 2}},      {0x8238, {fmt::rg8uint, 2}},
    {0x8237, {fmt::rg8sint, 2}},       {0x8236, {fmt::r32uint, 4}},
    {0x8235, {fmt::r32sint, 4}},       {0x822E, {fmt::r32float, 4}},
    {0x823A, {fmt::rg16uint, 4}},      {0x8239, {fmt::rg16sint, 4}},
    {0x822F, {fmt::rg16float, 4}},     {0x8058, {fmt::rgba8unorm, 4}},
    {0x8C43, {fmt::rgba8unorm_srgb, 4}}, {0x8F97, {fmt::rgba8snorm, 4}},
    {0x8D7C, {fmt::rgba8uint, 4}},     {0x8D8E, {fmt::rgba8sint, 4}},
    {0x8059, {fmt::rgb10a2unorm, 4}},  {0x8C3A, {fmt::rg11b10ufloat, 4}},
    {0x823C, {fmt::rg32uint, 8}},      {0x823B, {fmt::rg32sint, 8}},
    {0x8230, {fmt::rg32float, 8}},     {0x8D76, {fmt::rgba16uint, 8}},
    {0x8D88, {fmt::rgba16sint, 8}},    {0x881A, {fmt::rgba16float, 8}},
    {0x8D70, {fmt::rgba32uint, 16}},   {0x8D82, {fmt::rgba32sint, 16}},
    {0x8814, {fmt::rgba32float, 16}},
};

} // namespace

texture_format attachment_color_format(rak::attachment_format format)
{
    switch (format) {
    case rak::attachment_format::r8:
        return texture_format::r8unorm;
    case rak::attachment_format::rg8:
        return texture_format::rg8unorm;
    case rak::attachment_format::rgba8:
        return texture_format::rgba8unorm;
    case rak::attachment_format::bgra8:
    // The swapchain attachment is the device's main draw texture, which is bgra8unorm whatever the
    // surface itself prefers. A pipeline must name the format of the attachment it draws into, so
    // the two have to agree.
    case rak::attachment_format::swapchain:
        return texture_format::bgra8unorm;
    case rak::attachment_format::r16f:
        return texture_format::r16float;
    case rak::attachment_format::rg16f:
        return texture_format::rg16float;
    case rak::attachment_format::rgba16f:
        return texture_format::rgba16float;
    case rak::attachment_format::rgba32f:
        return texture_format::rgba32float;
    case rak::attachment_format::rgb10a2:
        return texture_format::rgb10a2unorm;
    // Depth formats end up here as well and raise the error; attachment_depth_format handles
    // those.
    default:
        break;
    }
    throw std::runtime_error("unknown/unsupported attachment color format");
}

texture_format attachment_depth_format(rak::attachment_format format)
{
    switch (format) {
    // depth24plus has at least 24 bits, so a target that asked for 16 gets more precision, never
    // less.
    case rak::attachment_format::depth16:
    case rak::attachment_format::depth24:
        return texture_format::depth24plus;
    case rak::attachment_format::depth32f:
        return texture_format::depth32float;
    default:
        break;
    }
    throw std::runtime_error("unknown attachment depth format");
}

native::texture_sample_type sample_type_of(texture_format format)
{
    switch (format) {
    case texture_format::r8uint:
    case texture_format::r16uint:
    case texture_format::r32uint:
    case texture_format::rg8uint:
    case texture_format::rg16uint:
    case texture_format::rg32uint:
    case texture_format::rgba8uint:
    case texture_format::rgba16uint:
    case texture_format::rgba32uint:
    case texture_format::rgb10a2uint:
        return native::texture_sample_type::uint;
    case texture_format::r8sint:
    case texture_format::r16sint:
    case texture_format::r32sint:
    case texture_format::rg8sint:
    case texture_format::rg16sint:
    case texture_format::rg32sint:
    case texture_format::rgba8sint:
    case texture_format::rgba16sint:
    case texture_format::rgba32sint:
        return native::texture_sample_type::sint;
    // WebGPU filters 32-bit float textures only with an optional feature, so they are declared
    // unfilterable and need a non-filtering sampler. The 16-bit floats are filterable and fall to
    // the default.
    case texture_format::r32float:
    case texture_format::rg32float:
    case texture_format::rgba32float:
    case texture_format::depth16unorm:
    case texture_format::depth24plus:
    case texture_format::depth24plus_stencil8:
    case texture_format::depth32float:
        return native::texture_sample_type::unfilterable_float;
    default:
        return native::texture_sample_type::float_;
    }
}

bool is_filterable(texture_format format)
{
    // Integer formats fail this test along with 32-bit float and depth ones: rgba8unorm gives
    // true, rgba8uint and r32float give false.
    return sample_type_of(format) == native::texture_sample_type::float_;
}

ktx_format ktx_format_info(std::uint32_t gl_internal_format)
{
    // The rows are not sorted by number, so the table is searched from the front. Each number
    // occurs once, so the first match is the only one.
    for (const auto& row : format_table) {
        if (row.gl_internal_format == gl_internal_format) {
            return row.format;
        }
    }
    throw std::runtime_error("Unsupported texture format in KTX file");
}

} // namespace rak_wgpu
