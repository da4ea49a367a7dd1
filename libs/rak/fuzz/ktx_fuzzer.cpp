// Fuzzes the KTX header and level parsing of both readers, and the WebGPU
// reader's decoding: every byte a reader hands on must lie inside the input.

#include <zyk/rak/gl/ktx.hpp>
#include <zyk/rak/wgpu/ktx.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

volatile std::uint8_t sink;

void touch(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        rak_wgpu::ktx_texture_reader reader(data, size);
        reader.for_each_layer([](const rak_wgpu::ktx_layer_data& layer) { touch(layer.data, layer.size); });
    } catch (const std::runtime_error&) {
    }

    // The unpack state is taken from the last byte, so that row lengths,
    // skips and alignments other than the default are tried too.
    rak_gl::ktx_unpack_state unpack;
    if (size > 0) {
        const std::uint8_t b = data[size - 1];
        unpack.alignment = 1 << (b & 3);
        unpack.row_length = (b >> 2) & 3;
        unpack.skip_rows = (b >> 4) & 1;
        unpack.skip_pixels = (b >> 5) & 1;
        unpack.image_height = (b >> 6) & 1;
        unpack.skip_images = (b >> 7) & 1;
    }
    try {
        const rak_gl::ktx_gl_layout layout(data, size, unpack);
        layout.for_each_upload([](const rak_gl::ktx_upload& upload) { touch(upload.data, upload.bytes); });
    } catch (const std::runtime_error&) {
    }
    return 0;
}
