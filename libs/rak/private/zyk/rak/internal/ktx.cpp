#include <zyk/rak/internal/ktx.hpp>

#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace rak {
namespace {

constexpr std::uint8_t ktx_identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t ktx_endianness = 0x04030201;

// 2D ASTC block sizes in the order of their enumerants (RGBA from 0x93B0,
// sRGB from 0x93D0).
constexpr std::uint32_t astc_blocks[][2] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                            {8, 8},  {10, 5}, {10, 6}, {10, 8},  {10, 10}, {12, 10}, {12, 12}};

} // namespace

std::optional<ktx_block_format> ktx_compressed_block(std::uint32_t gl_internal_format)
{
    const auto four_by_four = [](std::uint32_t bytes) { return ktx_block_format{bytes, 4, 4}; };
    switch (gl_internal_format) {
    case 0x8D64: // ETC1 RGB8
    case 0x9270: // R11 EAC
    case 0x9271: // signed R11 EAC
    case 0x9274: // ETC2 RGB8
    case 0x9275: // ETC2 sRGB8
    case 0x9276: // ETC2 RGB8 A1
    case 0x9277: // ETC2 sRGB8 A1
    case 0x83F0: // S3TC DXT1 RGB
    case 0x83F1: // S3TC DXT1 RGBA
    case 0x8C4C: // S3TC DXT1 sRGB
    case 0x8C4D: // S3TC DXT1 sRGB alpha
    case 0x8DBB: // RGTC1 red
    case 0x8DBC: // RGTC1 signed red
        return four_by_four(8);
    case 0x9272: // RG11 EAC
    case 0x9273: // signed RG11 EAC
    case 0x9278: // ETC2 RGBA8 EAC
    case 0x9279: // ETC2 sRGB8 alpha8 EAC
    case 0x83F2: // S3TC DXT3
    case 0x83F3: // S3TC DXT5
    case 0x8C4E: // S3TC DXT3 sRGB
    case 0x8C4F: // S3TC DXT5 sRGB
    case 0x8DBD: // RGTC2 red-green
    case 0x8DBE: // RGTC2 signed red-green
    case 0x8E8C: // BPTC unorm
    case 0x8E8D: // BPTC sRGB
    case 0x8E8E: // BPTC signed float
    case 0x8E8F: // BPTC unsigned float
        return four_by_four(16);
    default:
        break;
    }
    for (const std::uint32_t first : {0x93B0u, 0x93D0u}) {
        if (gl_internal_format >= first && gl_internal_format - first < std::size(astc_blocks)) {
            const auto& b = astc_blocks[gl_internal_format - first];
            return ktx_block_format{16, b[0], b[1]};
        }
    }
    return std::nullopt;
}

std::uint64_t ktx_compressed_bytes(const ktx_block_format& block,
                                   std::uint32_t width,
                                   std::uint32_t height,
                                   std::uint64_t depth)
{
    const std::uint64_t across = (std::uint64_t{width} + block.width - 1) / block.width;
    const std::uint64_t down = (std::uint64_t{height} + block.height - 1) / block.height;
    return ktx_mul(ktx_mul(ktx_mul(across, down), block.bytes), depth);
}

void check_ktx_compressed_level(const ktx_level& level, std::uint64_t needed)
{
    if (level.image_size < needed) {
        throw_bad_ktx_file();
    }
}

void throw_bad_ktx_file()
{
    throw std::runtime_error("Bad KTX file");
}

std::uint64_t ktx_mul(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

std::uint64_t ktx_add(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint32_t read_le32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

ktx_header read_ktx_header(const std::uint8_t* data, std::size_t size)
{
    if (size <= sizeof(ktx_identifier) || std::memcmp(data, ktx_identifier, sizeof(ktx_identifier)) != 0) {
        throw_bad_ktx_file();
    }
    std::size_t offset = sizeof(ktx_identifier);
    const auto next_word = [&] {
        if (size - offset < 4) {
            throw_bad_ktx_file();
        }
        const std::uint32_t word = read_le32(data + offset);
        offset += 4;
        return word;
    };
    if (next_word() != ktx_endianness) {
        throw std::runtime_error("Big endian KTX file not supported");
    }
    ktx_header header;
    for (std::uint32_t* field :
         {&header.gl_type, &header.gl_type_size, &header.gl_format, &header.gl_internal_format,
          &header.gl_base_internal_format, &header.pixel_width, &header.pixel_height, &header.pixel_depth,
          &header.number_of_array_elements, &header.number_of_faces, &header.number_of_mipmap_levels,
          &header.bytes_of_key_value_data}) {
        *field = next_word();
    }
    if (header.number_of_mipmap_levels == 0) {
        header.number_of_mipmap_levels = 1;
    }
    return header;
}

void check_ktx_key_value_data(const ktx_header& header, std::size_t size)
{
    if (header.bytes_of_key_value_data >= size - ktx_header_size) {
        throw_bad_ktx_file();
    }
}

ktx_level_walker::ktx_level_walker(const std::uint8_t* data, std::size_t size, const ktx_header& header,
                                   bool six_faces_per_level)
    : m_data(data)
    , m_size(size)
    , m_offset(ktx_header_size + header.bytes_of_key_value_data)
    , m_level_multiplier(six_faces_per_level ? 6 : 1)
{
}

ktx_level ktx_level_walker::next()
{
    if (m_offset > m_size || m_size - m_offset < 4) {
        throw_bad_ktx_file();
    }
    ktx_level level;
    level.image_size = read_le32(m_data + m_offset);
    level.data_offset = m_offset + 4;
    level.padded_size = ktx_padded(level.image_size) * m_level_multiplier;
    if (level.padded_size > m_size - level.data_offset) {
        throw_bad_ktx_file();
    }
    m_offset = level.data_offset + static_cast<std::size_t>(level.padded_size);
    return level;
}

std::uint16_t float_to_half(float value)
{
    std::uint32_t f;
    std::memcpy(&f, &value, sizeof f);
    const std::uint32_t sign = (f >> 16) & 0x8000u;
    f &= 0x7FFFFFFFu;

    std::uint32_t half;
    if (f >= 0x47800000u) { // 65536.0f and up, infinities and NaNs
        half = f > 0x7F800000u ? 0x7E00u : 0x7C00u;
    } else if (f < 0x38800000u) { // below 2^-14: denormal
        // Adding 0.5 places the half's denormal units in the low mantissa
        // bits, rounded by the float addition.
        float magnitude;
        std::memcpy(&magnitude, &f, sizeof f);
        const float sum = magnitude + 0.5f;
        std::uint32_t sum_bits;
        std::memcpy(&sum_bits, &sum, sizeof sum_bits);
        half = sum_bits & 0xFFFFu;
    } else {
        const std::uint32_t odd = (f >> 13) & 1u;
        f += 0xC8000FFFu; // exponent rebias plus rounding, ties to even with `odd`
        f += odd;
        half = f >> 13;
    }
    return static_cast<std::uint16_t>(half | sign);
}

} // namespace rak
