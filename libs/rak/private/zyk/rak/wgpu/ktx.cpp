/*
 * Turns the bytes of a KTX file into a texture and view by way of ktx_texture_reader. The reader's
 * constructor classifies the file, picks a conversion and fills the description; walk then
 * computes where each layer of each level lies. The same walk serves twice: with an empty visitor
 * as a bounds check in the constructor, and in for_each_layer to hand out the data, converted
 * where needed. load_ktx creates the texture from the description and feeds each layer to the
 * queue.
 */
#include <zyk/rak/wgpu/ktx.hpp>

#include <zyk/rak/internal/etc_decoder.hpp>
#include <zyk/rak/wgpu/library.hpp>

#include <zyk/utils/error.hpp>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace rak_wgpu {
namespace {

// glInternalFormat values that the code below compares with or substitutes; ktx_format_info maps
// the substitutes to WebGPU formats.
constexpr std::uint32_t gl_rgb9_e5 = 0x8C3D;
constexpr std::uint32_t gl_r8 = 0x8229;
constexpr std::uint32_t gl_rg8 = 0x822B;
constexpr std::uint32_t gl_rgba8 = 0x8058;
constexpr std::uint32_t gl_srgb8_alpha8 = 0x8C43;
constexpr std::uint32_t gl_rgba16f = 0x881A;

// Compressed formats decoded in software, with their block size and the
// uncompressed format they become.
struct compressed_row {
    // The key the constructor searches by, taken from the file's header.
    std::uint32_t gl_internal_format;
    block_decoder decoder;
    std::size_t block_size;
    // Its bytes per texel must match what `decoder` writes: 1 for gl_r8, 2 for gl_rg8, 4 for the
    // two RGBA formats. decode_blocks steps through the decoded block by that size.
    std::uint32_t output_gl_internal_format;
};

// A compressed format without a row here is refused by the constructor. The sRGB rows share their
// decoder with the linear ones: only the output format differs, so the sampler does the sRGB
// conversion.
const compressed_row compressed_table[] = {
    {0x9270, decode_r11_to_r8, 8, gl_r8},                          // R11 EAC
    {0x9272, decode_rg11_to_rg8, 16, gl_rg8},                      // RG11 EAC
    {0x9274, rak::decode_etc2_rgb8_block, 8, gl_rgba8},            // ETC2 RGB8
    {0x9275, rak::decode_etc2_rgb8_block, 8, gl_srgb8_alpha8},     // ETC2 sRGB8
    {0x9276, rak::decode_etc2_punchthrough_block, 8, gl_rgba8},    // ETC2 RGB8 A1
    {0x9277, rak::decode_etc2_punchthrough_block, 8, gl_srgb8_alpha8}, // ETC2 sRGB8 A1
    {0x9278, rak::decode_etc2_rgba8_block, 16, gl_rgba8},          // ETC2 RGBA8 EAC
    {0x9279, rak::decode_etc2_rgba8_block, 16, gl_srgb8_alpha8},   // ETC2 sRGB8 alpha8 EAC
};

[[noreturn]] void bad_dimensions()
{
    throw std::runtime_error("Bad image dimension params in KTX file");
}

using rak::ktx_mul;

// Divides by 257 and rounds up, since 65535 / 257 is exactly 255. So 0 stays 0, 257 gives 1, 258
// gives 2 and 65535 gives (65535 + 256) / 257 = 255; the sum is taken in 32 bits, where it cannot
// wrap.
inline std::uint8_t narrow_to_8(std::uint16_t v)
{
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) + 256) / 257);
}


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
    // Leaves the switch for the return below it, which gives the function a value on every path.
    case ktx_view_dimension::d3:
        break;
    }
    return native::texture_view_dimension::d3;
}

} // namespace

// Each word holds three 9-bit mantissas from the low bits up and a shared 5-bit exponent on top.
// The output takes 8 bytes per texel against 4 in the source, so the two buffers must not overlap.
void rgb9e5_to_rgba16f(std::size_t count, const std::uint8_t* source, std::uint8_t* destination)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = rak::read_le32(source + i * 4);
        // 24 is the exponent bias of 15 plus the 9 mantissa bits. With exponent 16 the scale is
        // 2^-8, so a mantissa of 256 becomes 1.0. The largest value, 511 * 2^7 = 65408, still fits
        // a half float.
        const float scale = std::ldexp(1.0f, static_cast<int>(word >> 27) - 24);
        const std::uint16_t texel[4] = {
            rak::float_to_half(static_cast<float>(word & 0x1FF) * scale),
            rak::float_to_half(static_cast<float>((word >> 9) & 0x1FF) * scale),
            rak::float_to_half(static_cast<float>((word >> 18) & 0x1FF) * scale),
            0x3C00,
        };
        // Copied as bytes because `destination` need not be aligned for 16-bit access.
        std::memcpy(destination + i * 8, texel, sizeof texel);
    }
}

// Decodes to 16 bits per texel first and narrows afterwards. When the decoder refuses the block it
// returns false and leaves `r8` untouched.
bool decode_r11_to_r8(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags, std::uint8_t* r8)
{
    std::uint16_t values[16];
    if (!rak::decode_eac_r11_block(block, modes, flags, values)) {
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        r8[i] = narrow_to_8(values[i]);
    }
    return true;
}

// Like decode_r11_to_r8, with 32 values for the 16 texels: red and green of a texel stay next to
// each other, as the narrowing keeps their order.
bool decode_rg11_to_rg8(const std::uint8_t* block, std::uint32_t modes, std::uint32_t flags, std::uint8_t* rg8)
{
    std::uint16_t values[32];
    if (!rak::decode_eac_rg11_block(block, modes, flags, values)) {
        return false;
    }
    for (int i = 0; i < 32; ++i) {
        rg8[i] = narrow_to_8(values[i]);
    }
    return true;
}

void decode_blocks(block_decoder decoder, std::size_t block_size, std::uint32_t width, std::uint32_t height,
                   std::size_t texel_bytes, const std::uint8_t* source, std::uint8_t* destination)
{
    ZYK_ASSERT(texel_bytes >= 1 && texel_bytes <= 4);
    // Room for 4 x 4 texels of 4 bytes; the assertion above keeps the decoded block within it.
    std::uint8_t block[4 * 4 * 4];
    const std::size_t block_pitch = 4 * texel_bytes;
    const std::size_t row_pitch = static_cast<std::size_t>(width) * texel_bytes;
    for (std::uint32_t y = 0; y < height; y += 4) {
        // Rows and columns of the block that lie inside the image. A 5 x 5 image has 2 x 2 blocks:
        // at x = 4 only min(4, 5 - 4) = 1 column is copied.
        const std::uint32_t rows = std::min<std::uint32_t>(4, height - y);
        for (std::uint32_t x = 0; x < width; x += 4) {
            const std::uint32_t columns = std::min<std::uint32_t>(4, width - x);
            decoder(source, rak::etc_mode::all, 0, block);
            // A block at the edge takes its full size in the source too, however few of its texels
            // are kept.
            source += block_size;
            for (std::uint32_t row = 0; row < rows; ++row) {
                std::memcpy(destination + (y + row) * row_pitch + x * texel_bytes, block + row * block_pitch,
                            columns * texel_bytes);
            }
        }
    }
}

// Settles the shape first, then the conversion and output format, and walks the file last, because
// walk relies on m_desc, m_conversion and m_block_size. An exception from any step leaves no
// reader behind.
ktx_texture_reader::ktx_texture_reader(const std::uint8_t* data, std::size_t size)
    : m_data(data)
    , m_size(size)
    , m_header(rak::read_ktx_header(data, size))
{
    const auto& h = m_header;
    rak::check_ktx_key_value_data(h, size);
    if (h.pixel_width == 0) {
        bad_dimensions();
    }
    // No height means a 1D texture; depth, faces or array elements besides it are refused, so 1D
    // arrays are not accepted.
    if (h.pixel_height == 0) {
        if (h.pixel_depth != 0 || h.number_of_faces != 1 || h.number_of_array_elements != 0) {
            bad_dimensions();
        }
        m_desc.dimension = native::texture_dimension::d1;
        m_desc.view_dimension = ktx_view_dimension::d1;
    } else if (h.pixel_depth != 0) {
        if (h.number_of_faces != 1 || h.number_of_array_elements != 0) {
            bad_dimensions();
        }
        m_desc.dimension = native::texture_dimension::d3;
        m_desc.view_dimension = ktx_view_dimension::d3;
    } else if (h.number_of_faces == 1) {
        m_desc.view_dimension =
            h.number_of_array_elements != 0 ? ktx_view_dimension::d2_array : ktx_view_dimension::d2;
    } else if (h.number_of_faces == 6) {
        m_desc.view_dimension =
            h.number_of_array_elements != 0 ? ktx_view_dimension::cube_array : ktx_view_dimension::cube;
    } else {
        bad_dimensions();
    }

    std::uint32_t output_format = h.gl_internal_format;
    // KTX writes a glFormat of 0 for compressed data. Other files keep their internal format,
    // except RGB9E5, which is widened to RGBA16F.
    if (h.gl_format != 0) {
        if (h.gl_internal_format == gl_rgb9_e5) {
            m_conversion = conversion::rgb9e5;
            output_format = gl_rgba16f;
        }
    } else {
        const compressed_row* found = nullptr;
        for (const auto& row : compressed_table) {
            if (row.gl_internal_format == h.gl_internal_format) {
                found = &row;
            }
        }
        if (found == nullptr) {
            throw std::runtime_error("Unsupported compressed KTX format");
        }
        m_conversion = conversion::blocks;
        m_decoder = found->decoder;
        m_block_size = found->block_size;
        output_format = found->output_gl_internal_format;
    }
    // Looked up by the format after conversion, so bytes_per_texel describes the texels handed out
    // and not those in the file. This call also refuses uncompressed formats that have no WebGPU
    // counterpart.
    const ktx_format format = ktx_format_info(output_format);

    m_desc.width = h.pixel_width;
    // A 1D texture has a pixelHeight of 0; taken as 1, it keeps the size products below from
    // becoming 0.
    m_desc.height = std::max<std::uint32_t>(h.pixel_height, 1);
    // A cube array of 2 elements gives 2 * 6 = 12 layers, a plain 2D texture 1 * 1 = 1.
    m_desc.array_layer_count =
        static_cast<std::uint32_t>(ktx_mul(std::max<std::uint32_t>(h.number_of_array_elements, 1), h.number_of_faces));
    m_desc.depth_or_array_layers = h.pixel_depth != 0 ? h.pixel_depth : m_desc.array_layer_count;
    m_desc.mip_level_count = h.number_of_mipmap_levels;
    m_desc.format = format.format;
    m_desc.bytes_per_texel = format.bytes_per_texel;

    // Every level and layer must lie inside the file before anything is
    // created or allocated.
    walk([](const layer_source&) {});
}

// The width is that of the level in question. A row of 5 one-byte texels takes 8 bytes, a row of 3
// two-byte texels also 8.
std::uint64_t ktx_texture_reader::file_row_bytes(std::uint32_t width) const
{
    return rak::ktx_padded(ktx_mul(width, m_desc.bytes_per_texel));
}

// Visits level by level and, within a level, layer by layer, passing offsets into the file. A
// layer is checked against the file size just before its visit, so a visitor never sees one that
// reaches past the end.
void ktx_texture_reader::walk(const std::function<void(const layer_source&)>& visit) const
{
    const auto& h = m_header;
    // True only for a cube map that is not an array; the faces of a cube array are treated as
    // plain layers.
    const bool cube = h.number_of_faces == 6 && h.number_of_array_elements == 0;
    const bool three_d = m_desc.dimension == native::texture_dimension::d3;
    // A 3D texture counts as one layer whose depth covers all slices.
    const std::uint64_t layers =
        three_d ? 1 : ktx_mul(std::max<std::uint32_t>(h.number_of_array_elements, 1), h.number_of_faces);

    rak::ktx_level_walker levels(m_data, m_size, h, cube);
    std::uint32_t w = m_desc.width;
    std::uint32_t hgt = m_desc.height;
    std::uint32_t d = three_d ? h.pixel_depth : 1;
    for (std::uint32_t l = 0; l < h.number_of_mipmap_levels; ++l) {
        const rak::ktx_level level = levels.next();
        // Bytes of the file one layer consumes.
        std::uint64_t layer_bytes = 0;
        switch (m_conversion) {
        case conversion::none: layer_bytes = ktx_mul(ktx_mul(file_row_bytes(w), hgt), d); break;
        // 4 is the size of a source word; bytes_per_texel would be wrong here, as it already gives
        // the 8 bytes of the widened texel. Rows of 4-byte words need no padding.
        case conversion::rgb9e5: layer_bytes = ktx_mul(ktx_mul(ktx_mul(w, hgt), d), 4); break;
        case conversion::blocks:
            layer_bytes = rak::ktx_compressed_bytes({static_cast<std::uint32_t>(m_block_size), 4, 4}, w, hgt, d);
            // imageSize holds one face of a cube map, every layer otherwise.
            rak::check_ktx_compressed_level(level, cube ? layer_bytes : ktx_mul(layer_bytes, layers));
            break;
        }
        // Faces of a cube map are padded to 4 bytes each; the layers of any
        // other texture follow each other directly.
        const std::uint64_t stride = cube ? rak::ktx_padded(level.image_size) : layer_bytes;
        std::uint64_t offset = level.data_offset;
        for (std::uint64_t j = 0; j < layers; ++j) {
            // Written as a subtraction so that nothing can overflow: with 100 bytes in the file,
            // offset 90 and 20 bytes wanted, 20 > 100 - 90 raises the error. The first test keeps
            // the subtraction from wrapping.
            if (offset > m_size || layer_bytes > m_size - offset) {
                rak::throw_bad_ktx_file();
            }
            visit({l, static_cast<std::uint32_t>(j), w, hgt, d, static_cast<std::size_t>(offset),
                   static_cast<std::size_t>(layer_bytes)});
            offset += stride;
        }
        // Only the extent changes from level to level. The layer count was fixed before the loop,
        // so an array has all its layers in every level.
        w = rak::ktx_next_level_size(w);
        hgt = rak::ktx_next_level_size(hgt);
        d = rak::ktx_next_level_size(d);
    }
}

// The data pointer given to `write` is good only during the call when a conversion is in use,
// because the next layer overwrites the same buffer.
void ktx_texture_reader::for_each_layer(const std::function<void(const ktx_layer_data&)>& write)
{
    const std::uint32_t bpp = m_desc.bytes_per_texel;
    // Allocated on the first call and kept for later ones; files without a conversion never need
    // it.
    if (m_conversion != conversion::none && m_decode_buffer.empty()) {
        // Sized for level 0, every slice of a 3D texture included; the
        // constructor has checked that the file holds level 0's source.
        const std::uint32_t depth = m_desc.dimension == native::texture_dimension::d3 ? m_header.pixel_depth : 1;
        m_decode_buffer.resize(static_cast<std::size_t>(
            ktx_mul(ktx_mul(ktx_mul(m_desc.width, m_desc.height), depth), bpp)));
    }
    walk([&](const layer_source& src) {
        const std::uint8_t* source = m_data + src.offset;
        const std::size_t slice_texels = static_cast<std::size_t>(src.width) * src.height;
        ktx_layer_data out;
        out.level = src.level;
        out.layer = src.layer;
        out.width = src.width;
        out.height = src.height;
        out.depth = src.depth;
        // Converted rows are tightly packed. Queue writes accept this, as WebGPU's 256-byte row
        // alignment applies to copies between buffers and textures only.
        out.bytes_per_row = src.width * bpp;
        out.rows_per_image = src.height;
        out.size = slice_texels * src.depth * bpp;
        switch (m_conversion) {
        case conversion::none:
            // Straight from the file, rows padded as the file pads them.
            out.bytes_per_row = static_cast<std::uint32_t>(file_row_bytes(src.width));
            out.size = src.bytes;
            out.data = source;
            break;
        case conversion::rgb9e5:
            rgb9e5_to_rgba16f(slice_texels * src.depth, source, m_decode_buffer.data());
            out.data = m_decode_buffer.data();
            break;
        case conversion::blocks: {
            // The slices of a 3D level are compressed one by one and have equal sizes. For 8 x 8 x
            // 2 texels of 8-byte blocks, src.bytes is 64 and a slice 32; slice 1 is read from byte
            // 32 and, at 4 bytes per texel, written to byte 64 * 4 = 256.
            const std::size_t slice_source = src.bytes / src.depth;
            for (std::uint32_t z = 0; z < src.depth; ++z) {
                decode_blocks(m_decoder, m_block_size, src.width, src.height, bpp, source + z * slice_source,
                              m_decode_buffer.data() + z * slice_texels * bpp);
            }
            out.data = m_decode_buffer.data();
            break;
        }
        }
        write(out);
    });
}


ktx_result load_ktx(native::device_t device, native::queue_t queue, const std::uint8_t* data, std::size_t size)
{
    // Every check of the file runs here, before anything is created.
    ktx_texture_reader reader(data, size);
    const auto& desc = reader.desc();

    // Holds the texture as soon as it exists, so an exception further down releases it.
    ktx_result result;
    result.view_dimension = view_dimension_of(desc.view_dimension);
    result.format = desc.format;

    // At the compatibility feature level a texture is bound only with the
    // view dimension it was made for; a 2d texture of several layers is taken
    // for an array unless told otherwise.
    native::texture_binding_view_dimension_descriptor binding;
    // `binding` is linked into the descriptor by address and must stay alive until the texture has
    // been created.
    binding.texture_binding_view_dimension = result.view_dimension;
    native::texture_descriptor descriptor;
    descriptor.next_in_chain = &binding.chain;
    descriptor.label = "ktx_tex";
    descriptor.size = {desc.width, desc.height, desc.depth_or_array_layers};
    descriptor.mip_level_count = desc.mip_level_count;
    descriptor.sample_count = 1;
    descriptor.dimension = desc.dimension;
    descriptor.format = desc.format;
    descriptor.usage = native::texture_usage::texture_binding | native::texture_usage::copy_dst;
    result.texture = wgpu_device_create_texture(device, descriptor);

    // A queue write copies the data before it returns, which lets the reader reuse its decode
    // buffer for the next layer.
    reader.for_each_layer([&](const ktx_layer_data& layer) {
        native::texel_copy_texture_info destination;
        destination.texture = result.texture.get();
        destination.mip_level = layer.level;
        // For a 3D texture the layer is 0 and the extent's depth covers all slices; otherwise z
        // picks the array layer or cube face and the depth is 1.
        destination.origin = {0, 0, layer.layer};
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
    // Not depth_or_array_layers: for a 3D texture that is the depth, while a 3D view must have
    // exactly one array layer.
    view.array_layer_count = desc.array_layer_count;
    result.view = wgpu_texture_create_view(result.texture.get(), view);
    return result;
}

} // namespace rak_wgpu
