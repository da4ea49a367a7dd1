/*
 * Makes the GPU textures, views and samplers an effect samples from, and uploads new pixels into
 * its texture slots. An update first settles the format, then replaces the slot's texture and view
 * if they no longer fit, and last writes the pixels through the queue. Its result tells the caller
 * that the slot has a new view, so bind groups made with the old one must be rebuilt. Placeholder
 * textures take another path: they are made on demand, cached by view dimension and sample type,
 * and stay owned by the cache.
 */
#include <zyk/rak/wgpu/textures.hpp>

#include <zyk/rak/wgpu/library.hpp>

#include <stdexcept>

namespace rak_wgpu {

using native::texture_format;

// Both objects are built in locals and moved into the caller's handles only at the end, so an
// exception on the way leaves the old pair in place.
void create_texture_image(native::device_t device,
                          const texture_image& image,
                          texture_handle& texture,
                          texture_view_handle& view)
{
    native::texture_descriptor descriptor;
    descriptor.label = image.texture_label;
    descriptor.size = {image.width, image.height, 1};
    descriptor.mip_level_count = 1;
    descriptor.sample_count = image.samples;
    descriptor.dimension = native::texture_dimension::d2;
    descriptor.format = image.format;
    descriptor.usage = image.usage;
    auto new_texture = wgpu_device_create_texture(device, descriptor);
    native::texture_view_descriptor view_descriptor;
    view_descriptor.label = image.view_label;
    view_descriptor.format = image.format;
    view_descriptor.dimension = native::texture_view_dimension::d2;
    view_descriptor.aspect = image.aspect;
    view_descriptor.base_mip_level = 0;
    view_descriptor.mip_level_count = 1;
    view_descriptor.base_array_layer = 0;
    view_descriptor.array_layer_count = 1;
    auto new_view = wgpu_texture_create_view(new_texture.get(), view_descriptor);
    // The previous view goes before its texture.
    view = std::move(new_view);
    texture = std::move(new_texture);
}

// A linear search over the pairs made so far. The result is borrowed: m_made owns the view, so it
// must not be released by the caller or used after this object is gone.
native::texture_view_t empty_textures::view(native::device_t device,
                                            native::texture_view_dimension dimension,
                                            native::texture_sample_type sample_type)
{
    for (const auto& m : m_made) {
        if (m.dimension == dimension && m.sample_type == sample_type) {
            return m.view.get();
        }
    }
    using native::texture_view_dimension;
    // WebGPU checks a bound view's format against the sample type in the layout, so integer
    // samplers need integer formats; what is neither sint nor uint gets rgba8unorm.
    const auto format = sample_type == native::texture_sample_type::sint   ? texture_format::rgba8sint
                        : sample_type == native::texture_sample_type::uint ? texture_format::rgba8uint
                                                                           : texture_format::rgba8unorm;
    // A cube view needs six array layers; for cube_array the six make an array of one cube.
    const bool cube = dimension == texture_view_dimension::cube || dimension == texture_view_dimension::cube_array;
    const std::uint32_t layers = cube ? 6 : 1;
    // At the compatibility feature level a texture is bound only with the
    // view dimension it was made for.
    native::texture_binding_view_dimension_descriptor binding;
    binding.texture_binding_view_dimension = dimension;
    native::texture_descriptor descriptor;
    // The chain holds a pointer to the local `binding`, which therefore has to stay alive until
    // the texture is created.
    descriptor.next_in_chain = &binding.chain;
    descriptor.label = "empty_tex";
    descriptor.size = {1, 1, layers};
    // Cube and array views are views of layered 2d textures, so only d1 and d3 need a texture
    // dimension of their own.
    descriptor.dimension = dimension == texture_view_dimension::d1   ? native::texture_dimension::d1
                           : dimension == texture_view_dimension::d3 ? native::texture_dimension::d3
                                                                     : native::texture_dimension::d2;
    descriptor.format = format;
    // Binding is the only usage needed, since no pixels are ever written to these textures.
    descriptor.usage = native::texture_usage::texture_binding;
    auto texture = wgpu_device_create_texture(device, descriptor);
    native::texture_view_descriptor view_descriptor;
    view_descriptor.label = "empty_texview";
    view_descriptor.format = format;
    view_descriptor.dimension = dimension;
    view_descriptor.mip_level_count = 1;
    view_descriptor.array_layer_count = layers;
    auto view = wgpu_texture_create_view(texture.get(), view_descriptor);
    m_made.push_back({dimension, sample_type, std::move(texture), std::move(view)});
    return m_made.back().view.get();
}

// One sampler serves every placeholder, whatever its dimension. It is borrowed from this object
// like the views.
native::sampler_t empty_textures::sampler(native::device_t device)
{
    if (!m_sampler) {
        native::sampler_descriptor descriptor;
        descriptor.label = "empty sampler";
        m_sampler = wgpu_device_create_sampler(device, descriptor);
    }
    return m_sampler.get();
}

sampler_handle create_texture_sampler(native::device_t device, const rak::texture_info& info, texture_format format)
{
    // Wrap values are treated as flags: 0 clamps to the edge, anything else repeats.
    const auto address = [](std::uint32_t wrap) {
        return wrap != 0 ? native::address_mode::repeat : native::address_mode::clamp_to_edge;
    };
    const bool filterable = is_filterable(format);
    // The condition groups as (filterable && f != 0), so a linear request on an unfilterable
    // format falls back to nearest. WebGPU would otherwise reject the filtering sampler together
    // with such a texture.
    const auto filter = [filterable](rak::filter f) {
        return filterable && static_cast<std::uint32_t>(f) != 0 ? native::filter_mode::linear
                                                                : native::filter_mode::nearest;
    };
    native::sampler_descriptor descriptor;
    descriptor.label = "tex sampler";
    descriptor.address_mode_u = address(info.wrap_s_);
    descriptor.address_mode_v = address(info.wrap_t_);
    descriptor.address_mode_w = address(info.wrap_r_);
    descriptor.mag_filter = filter(info.mag_filter_);
    descriptor.min_filter = filter(info.min_filter_);
    descriptor.mipmap_filter = filter(info.mip_filter_);
    // The range is wider than any mip chain, so it never limits the level chosen.
    descriptor.lod_min_clamp = 0.f;
    descriptor.lod_max_clamp = 100.f;
    // Leaving compare undefined makes an ordinary sampler; a set function would make a comparison
    // sampler, which needs another binding type.
    descriptor.compare = native::compare_function::undefined;
    return wgpu_device_create_sampler(device, descriptor);
}

// Touches only the texture, view, format and size of the slot; its sampler and multisampled image
// stay as they are.
bool update_texture_slot(texture_slot& slot,
                         native::device_t device,
                         native::queue_t queue,
                         rak::attachment_format format,
                         std::uint32_t width,
                         std::uint32_t height,
                         const std::uint8_t* pixels)
{
    const auto wgpu_format = attachment_color_format(format);
    std::uint32_t texel_size = 0;
    // Bytes per texel, from which the row pitch follows: rgba16f has four channels of 2 bytes,
    // hence 8. A new format needs its size here as well as a colour format mapping.
    switch (format) {
    case rak::attachment_format::r8:
        texel_size = 1;
        break;
    case rak::attachment_format::rg8:
    case rak::attachment_format::r16f:
        texel_size = 2;
        break;
    case rak::attachment_format::rgba8:
    case rak::attachment_format::bgra8:
    case rak::attachment_format::rg16f:
    case rak::attachment_format::rgb10a2:
        texel_size = 4;
        break;
    case rak::attachment_format::rgba16f:
        texel_size = 8;
        break;
    case rak::attachment_format::rgba32f:
        texel_size = 16;
        break;
    default:
        // Thrown before the slot or the queue is touched, so a refused format leaves the old
        // texture usable.
        throw std::runtime_error("unknown/unsupported texture color format");
    }
    bool recreated = false;
    // A fresh slot has an undefined format and size 0 x 0, so its first update creates the texture
    // through this same test.
    if (slot.format != wgpu_format || slot.width != width || slot.height != height) {
        create_texture_image(device,
                             {"dyn_tex", "dyn_texview", wgpu_format, width, height, 1,
                              native::texture_usage::texture_binding | native::texture_usage::copy_dst},
                             slot.texture, slot.view);
        // Recorded only after creation, so that if it throws the fields still describe the texture
        // the slot holds.
        slot.format = wgpu_format;
        slot.width = width;
        slot.height = height;
        recreated = true;
    }
    native::texel_copy_texture_info destination;
    destination.texture = slot.texture.get();
    // Rows are tightly packed: 3 x 2 texels of rgba8 give a row of 12 bytes and 24 bytes in all.
    // Queue writes do not need the 256-byte row alignment of buffer copies. `pixels` must hold row
    // * height bytes.
    const std::uint32_t row = width * texel_size;
    wgpu_queue_write_texture(queue, destination, pixels, std::size_t{row} * height, {0, row, height}, {width, height, 1});
    return recreated;
}

} // namespace rak_wgpu
