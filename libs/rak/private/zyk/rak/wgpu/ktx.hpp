#pragma once

// The WebGPU reader of KTX 1.1 files. ktx_texture_reader works without the
// library: which texture a file makes, the texel conversions WebGPU needs
// (software ETC2/EAC decoding, RGB9E5 widened to half floats) and the data
// of every layer of every level, ready for a queue write. load_ktx then
// makes one texture ("ktx_tex") with every layer of every level written
// through the queue, and its view ("ktx_texview").

#include <zyk/rak/internal/ktx.hpp>
#include <zyk/rak/wgpu/formats.hpp>
#include <zyk/rak/wgpu/handles.hpp>
#include <zyk/rak/wgpu/native/webgpu.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace rak_wgpu {

// `count` little-endian RGB9E5 words to RGBA16F texels (alpha 1.0), stored as
// native 16-bit halves.
void rgb9e5_to_rgba16f(std::size_t count, const std::uint8_t* source, std::uint8_t* destination);

// A block decoder with 8-bit output: (block, mode mask, flags, 16 texels).
using block_decoder = bool (*)(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint8_t*);

// EAC R11 and RG11 blocks narrowed to 8 bits per channel.
bool decode_r11_to_r8(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags, std::uint8_t* r8);
bool decode_rg11_to_rg8(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags, std::uint8_t* rg8);

// Decodes one image of ceil(width / 4) x ceil(height / 4) blocks, stored block
// row by block row, into `width` x `height` tightly packed texels of
// `texel_bytes` (at most 4) bytes. Texels of edge blocks that fall outside
// the image are dropped.
void decode_blocks(block_decoder decoder, std::size_t block_size, std::uint32_t width, std::uint32_t height,
                   std::size_t texel_bytes, const std::uint8_t* source, std::uint8_t* destination);

// The view dimension of a KTX texture, numbered as the bind-group layouts
// of the WebGPU back end take it.
enum class ktx_view_dimension : std::uint32_t {
    d1 = 0,
    d2 = 1,
    d2_array = 2,
    cube = 3,
    cube_array = 4,
    d3 = 5,
};

// The texture a KTX file becomes.
struct ktx_texture_desc {
    native::texture_dimension dimension = native::texture_dimension::d2;
    ktx_view_dimension view_dimension = ktx_view_dimension::d2;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // pixelDepth for a 3D texture, otherwise the layer count.
    std::uint32_t depth_or_array_layers = 0;
    std::uint32_t mip_level_count = 0;
    // max(numberOfArrayElements, 1) x numberOfFaces: the view's layer count.
    std::uint32_t array_layer_count = 0;
    native::texture_format format = native::texture_format::undefined;
    std::uint32_t bytes_per_texel = 0;
};

// One queue write: `size` bytes at `data` into mip level `level` at layer
// (z origin) `layer`, covering width x height x depth texels. Uncompressed
// data comes with the file's rows, each padded to a multiple of 4 bytes;
// converted data is tightly packed.
struct ktx_layer_data {
    std::uint32_t level = 0;
    std::uint32_t layer = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t bytes_per_row = 0;
    std::uint32_t rows_per_image = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Reads a KTX file for a WebGPU texture. The constructor runs every check
// (header, kind, format, and the size of every level and layer against the
// bytes present), so a file it accepts is read to the end without error.
// The bytes must outlive the reader.
class ktx_texture_reader {
public:
    ktx_texture_reader(const std::uint8_t* data, std::size_t size);

    [[nodiscard]] const ktx_texture_desc& desc() const { return m_desc; }

    // Calls `write` for each layer of each level, in order; converted data
    // comes from one decode buffer reused for every call, uncompressed data
    // straight from the file.
    void for_each_layer(const std::function<void(const ktx_layer_data&)>& write);

private:
    enum class conversion { none, rgb9e5, blocks };
    struct layer_source {
        std::uint32_t level, layer, width, height, depth;
        std::size_t offset, bytes;
    };

    void walk(const std::function<void(const layer_source&)>& visit) const;
    // A row of uncompressed data in the file: its texels padded to 4 bytes.
    [[nodiscard]] std::uint64_t file_row_bytes(std::uint32_t width) const;

    const std::uint8_t* m_data;
    std::size_t m_size;
    rak::ktx_header m_header;
    ktx_texture_desc m_desc;
    conversion m_conversion = conversion::none;
    block_decoder m_decoder = nullptr;
    std::size_t m_block_size = 0;
    std::vector<std::uint8_t> m_decode_buffer;
};

struct ktx_result {
    texture_view_handle view;
    texture_handle texture;
    native::texture_view_dimension view_dimension = native::texture_view_dimension::d2;
    native::texture_format format = native::texture_format::undefined;
};

// Errors of the file are std::runtime_error with the reader's bare texts;
// nothing is left behind.
[[nodiscard]] ktx_result load_ktx(native::device_t device,
                                  native::queue_t queue,
                                  const std::uint8_t* data,
                                  std::size_t size);

} // namespace rak_wgpu
