#pragma once

// KTX 1.1 texture files: the header and the walk over mip levels that both
// back-end readers share.
//
// Every refusal is a std::runtime_error whose text is the bare message
// ("Bad KTX file", "Big endian KTX file not supported", ...).

#include <cstddef>
#include <cstdint>
#include <optional>

namespace rak {

inline constexpr std::size_t ktx_header_size = 64;

// The header words after the identifier and the endianness word.
struct ktx_header {
    std::uint32_t gl_type = 0;
    std::uint32_t gl_type_size = 0;
    std::uint32_t gl_format = 0;
    std::uint32_t gl_internal_format = 0;
    std::uint32_t gl_base_internal_format = 0;
    std::uint32_t pixel_width = 0;
    std::uint32_t pixel_height = 0;
    std::uint32_t pixel_depth = 0;
    std::uint32_t number_of_array_elements = 0;
    std::uint32_t number_of_faces = 0;
    // Never 0: a file's 0 is read as 1.
    std::uint32_t number_of_mipmap_levels = 0;
    std::uint32_t bytes_of_key_value_data = 0;
};

// Checks the identifier and the endianness and reads the header words.
ktx_header read_ktx_header(const std::uint8_t* data, std::size_t size);

// bytesOfKeyValueData must leave room for image data: "Bad KTX file"
// otherwise.
void check_ktx_key_value_data(const ktx_header& header, std::size_t size);

// A little-endian 32-bit word.
std::uint32_t read_le32(const std::uint8_t* p);

// imageSize rounded up to a multiple of 4, in 64 bits so that no file value
// can wrap it.
inline std::uint64_t ktx_padded(std::uint64_t image_size)
{
    return (image_size + 3) & ~std::uint64_t{3};
}

// One mip level's image data as the file lays it out.
struct ktx_level {
    std::uint32_t image_size = 0;
    // First byte after the imageSize word.
    std::size_t data_offset = 0;
    // imageSize padded to 4, times 6 for a cube map that is not an array.
    std::uint64_t padded_size = 0;
};

// Walks the mip levels of a file: each level is an imageSize word and its
// padded data, and the next level starts right after it, whatever the
// upload of the level consumed.
class ktx_level_walker {
public:
    ktx_level_walker(const std::uint8_t* data, std::size_t size, const ktx_header& header, bool six_faces_per_level);

    // The next level; "Bad KTX file" when its imageSize word or its padded
    // data runs past the end of the file.
    ktx_level next();

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset;
    std::uint64_t m_level_multiplier;
};

// Products and sums of file values, saturated instead of wrapped: a
// saturated size never fits in a file.
std::uint64_t ktx_mul(std::uint64_t a, std::uint64_t b);
std::uint64_t ktx_add(std::uint64_t a, std::uint64_t b);

// How a compressed glInternalFormat stores its texels: blocks of
// width x height texels, `bytes` bytes each.
struct ktx_block_format {
    std::uint32_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The block layout of the compressed formats known here (ETC1, ETC2/EAC,
// S3TC, RGTC, BPTC, 2D ASTC); nullopt for any other value.
[[nodiscard]] std::optional<ktx_block_format> ktx_compressed_block(std::uint32_t gl_internal_format);

// The bytes that width x height x depth texels of a compressed format take:
// whole blocks, edge blocks included. Saturated, never wrapped.
[[nodiscard]] std::uint64_t ktx_compressed_bytes(const ktx_block_format& block,
                                                 std::uint32_t width,
                                                 std::uint32_t height,
                                                 std::uint64_t depth);

// A compressed level's imageSize must hold the blocks its dimensions need
// (`needed` bytes, for one face of a cube map, for all layers otherwise):
// "Bad KTX file" otherwise. Both readers take this decision, so a file that
// declares a large texture with little data is refused before anything is
// allocated.
void check_ktx_compressed_level(const ktx_level& level, std::uint64_t needed);

// Raises "Bad KTX file".
[[noreturn]] void throw_bad_ktx_file();

// Halving of a level's side: at least 1.
inline std::uint32_t ktx_next_level_size(std::uint32_t size)
{
    return size > 1 ? size / 2 : 1;
}

// Single-precision float to a 16-bit half float: infinity from 65536 up, the
// quiet NaN 0x7E00 for NaN, denormals below 2^-14, round to nearest even.
std::uint16_t float_to_half(float value);

} // namespace rak
