/*
 * Turns the bytes of a KTX file into a WebGPU texture and a view of it. The reader parses the file
 * and describes the texture, which is then created, filled layer by layer through the queue and
 * wrapped in a view. One view dimension, translated from the reader's, serves the texture's
 * binding, the view and the result, so the three agree.
 */
#include <zyk/rak/wgpu/wgpu_ktx.hpp>

#include <zyk/rak/wgpu/ktx_texture.hpp>
#include <zyk/rak/wgpu/wgpu_library.hpp>

namespace rak_wgpu {
namespace {

native::texture_view_dimension view_dimension_of(ktx_view_dimension dimension)
{
    switch (dimension) {
    case ktx_view_dimension::d1:
        return native::texture_view_dimension::d1;
    case ktx_view_dimension::d2:
        return native::texture_view_dimension::d2;
    case ktx_view_dimension::d2_array:
        return native::texture_view_dimension::d2_array;
    case ktx_view_dimension::cube:
        return native::texture_view_dimension::cube;
    case ktx_view_dimension::cube_array:
        return native::texture_view_dimension::cube_array;
    // Leaves the switch for the return below it, which also gives the function a value should the
    // argument match no enumerator.
    case ktx_view_dimension::d3:
        break;
    }
    return native::texture_view_dimension::d3;
}

} // namespace

ktx_result load_ktx(native::device_t device, native::queue_t queue, const std::uint8_t* data, std::size_t size)
{
    // Every check of the file runs here, before anything is created.
    ktx_texture_reader reader(data, size);
    // A reference into the reader, which therefore has to live until the view is described.
    const auto& desc = reader.desc();

    ktx_result result;
    result.view_dimension = view_dimension_of(desc.view_dimension);
    result.format = desc.format;

    // At the compatibility feature level a texture is bound only with the
    // view dimension it was made for; a 2d texture of several layers is taken
    // for an array unless told otherwise.
    native::texture_binding_view_dimension_descriptor binding;
    binding.texture_binding_view_dimension = result.view_dimension;
    native::texture_descriptor descriptor;
    // The extension is linked by address, so binding must stay alive until the texture is created.
    descriptor.next_in_chain = &binding.chain;
    descriptor.label = "ktx_tex";
    descriptor.size = {desc.width, desc.height, desc.depth_or_array_layers};
    descriptor.mip_level_count = desc.mip_level_count;
    descriptor.sample_count = 1;
    descriptor.dimension = desc.dimension;
    descriptor.format = desc.format;
    // Sampling needs texture_binding, and the queue writes below need copy_dst; without it WebGPU
    // rejects them.
    descriptor.usage = native::texture_usage::texture_binding | native::texture_usage::copy_dst;
    result.texture = wgpu_device_create_texture(device, descriptor);

    reader.for_each_layer([&](const ktx_layer_data& layer) {
        native::texel_copy_texture_info destination;
        destination.texture = result.texture.get();
        destination.mip_level = layer.level;
        // WebGPU counts cube faces as array layers: face 2 of the second cube in an array is layer
        // 1 * 6 + 2 = 8.
        destination.origin = {0, 0, layer.layer};
        // The leading 0 is the offset into layer.data, so the pointer must already stand at this
        // layer's first row. The rows per image give the step from one depth slice to the next.
        wgpu_queue_write_texture(queue, destination, layer.data, layer.size,
                                 {0, layer.bytes_per_row, layer.rows_per_image},
                                 {layer.width, layer.height, layer.depth});
    });

    native::texture_view_descriptor view;
    view.label = "ktx_texview";
    view.format = desc.format;
    view.dimension = result.view_dimension;
    view.aspect = native::texture_aspect::all;
    view.base_mip_level = 0;
    view.mip_level_count = desc.mip_level_count;
    view.base_array_layer = 0;
    // The texture's size holds depth or layers in one field, but a view counts array layers alone:
    // a 3D texture 16 slices deep takes a view of 1 layer.
    view.array_layer_count = desc.array_layer_count;
    result.view = wgpu_texture_create_view(result.texture.get(), view);
    return result;
}

} // namespace rak_wgpu
