/*
 * Builds a KTX file in memory from tightly packed pixels. The conversion first checks the counts
 * and the format, then walks the mip levels once to compute the expected input size and the output
 * size, and only after the input size matches does it write the header and walk the levels again
 * to copy rows. The second walk reads the input without bounds checks of its own, so it depends on
 * the first using the same extents and level order.
 */
#include <zyk/scene/internal/render/rak_renderer/misc/ktx_conversion.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

namespace zyk {
namespace {

// The GL description of one pixel format; type_size is the bytes of one component, so components
// times type_size is the size of a pixel.
struct gl_pixel_format {
    std::uint32_t components;
    std::uint32_t type;
    std::uint32_t type_size;
    std::uint32_t format;
    std::uint32_t internal_format;
};

constexpr std::uint32_t gl_unsigned_byte = 0x1401;
constexpr std::uint32_t gl_half_float = 0x140B;
constexpr std::uint32_t gl_float = 0x1406;
constexpr std::uint32_t gl_red = 0x1903;
constexpr std::uint32_t gl_rg = 0x8227;
constexpr std::uint32_t gl_rgba = 0x1908;

// This switch is the single list of convertible formats: a format added here is also accepted by
// convert_to_ktx and gets a size in ktx_bytes_per_pixel.
std::optional<gl_pixel_format> gl_format_of(pixel_format_code format) noexcept
{
    switch (format) {
    case pixel_format_code::r8: return gl_pixel_format{1, gl_unsigned_byte, 1, gl_red, 0x8229};
    case pixel_format_code::rg8: return gl_pixel_format{2, gl_unsigned_byte, 1, gl_rg, 0x822B};
    case pixel_format_code::rgba8: return gl_pixel_format{4, gl_unsigned_byte, 1, gl_rgba, 0x8058};
    case pixel_format_code::rgba16f: return gl_pixel_format{4, gl_half_float, 2, gl_rgba, 0x881A};
    case pixel_format_code::rgba32f: return gl_pixel_format{4, gl_float, 4, gl_rgba, 0x8814};
    default: return std::nullopt;
    }
}

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// Products and sums of caller values saturate, so that no meta can wrap a
// size into one that matches a short buffer.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) noexcept
{
    // Dividing the limit by a tests for overflow without performing it; the check for zero keeps
    // the division valid.
    return (a != 0 && b > saturated / a) ? saturated : a * b;
}

std::uint64_t add(std::uint64_t a, std::uint64_t b) noexcept
{
    return b > saturated - a ? saturated : a + b;
}

std::uint64_t padded4(std::uint64_t n) noexcept
{
    // Rounds up to a multiple of 4: 3 becomes 4, 4 stays 4 and 5 becomes 8. The test comes first
    // because n + 3 could wrap to a small number.
    return n >= saturated - 3 ? saturated : (n + 3) & ~std::uint64_t{3};
}

std::uint32_t next_level(std::uint32_t n) noexcept
{
    // A width of 5 runs 5, 2, 1, 1: a side that reaches 1 stays there while longer sides go on
    // shrinking.
    return std::max<std::uint32_t>(n / 2, 1);
}

// The size of one mip level: (width, height, depth).
struct level_extent {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
};

class ktx_writer {
public:
    explicit ktx_writer(std::size_t capacity) { m_out.reserve(capacity); }

    // Shifting out the bytes, lowest first, makes the file little-endian whatever the byte order
    // of the host.
    void u32(std::uint32_t value)
    {
        const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    }
    void bytes(const std::uint8_t* data, std::size_t count) { m_out.insert(m_out.end(), data, data + count); }
    void zeros(std::size_t count) { m_out.resize(m_out.size() + count, 0); }

    // Moves the buffer out, so the writer is finished after this call.
    std::vector<std::uint8_t> take() { return std::move(m_out); }

private:
    std::vector<std::uint8_t> m_out;
};

} // namespace

std::uint32_t ktx_bytes_per_pixel(pixel_format_code format) noexcept
{
    const auto gl = gl_format_of(format);
    return gl ? gl->components * gl->type_size : 0;
}

std::vector<std::uint8_t> convert_to_ktx(const std::uint8_t* data, std::size_t size, const ktx_meta& meta)
{
    ZYK_ASSERT_MSG(meta.number_of_faces == 1 || meta.number_of_faces == 6, "ktx_meta::number_of_faces must 1 or 6.");
    ZYK_ASSERT_MSG(meta.number_of_array_elements > 0, "ktx_meta::number_of_array_elements must be > 0.");
    ZYK_ASSERT_MSG(meta.number_of_mips_levels > 0, "ktx_meta::number_of_mips_levels must be > 0.");
    if (meta.number_of_faces == 6) {
        // With a single array element and a depth of 1, a cube map level is just six faces, which
        // lets the image size below stand for one face.
        ZYK_ASSERT_MSG(meta.depth == 1, "ktx_meta::depth must be 1 for cubemaps.");
        ZYK_ASSERT_MSG(meta.number_of_array_elements == 1, "Array cubemaps unavailable.");
    }

    const auto gl = gl_format_of(meta.pixel_format);
    if (!gl) {
        ZYK_THROW(std::runtime_error,
            "unsupported image format: " << static_cast<std::uint32_t>(meta.pixel_format));
    }
    const std::uint64_t bytes_per_pixel = gl->components * gl->type_size;
    const std::uint64_t images = mul(meta.number_of_array_elements, meta.number_of_faces);

    // The input holds every level; the file pads each row to 4 bytes.
    std::uint64_t calculated_size = 0;
    // The header takes 64 bytes: the 16-byte identifier and twelve 32-bit fields. For one r8 level
    // of 3 by 2 pixels the input is 6 bytes and the file is 64 + 4 + 2 * 4 = 76.
    std::uint64_t file_size = 64;
    // A depth of 0 counts as 1, here and in the writing loop.
    level_extent extent{meta.width, meta.height, std::max<std::uint32_t>(meta.depth, 1)};
    for (std::uint32_t level = 0; level < meta.number_of_mips_levels; ++level) {
        const std::uint64_t rows = mul(mul(extent.height, extent.depth), images);
        const std::uint64_t row_bytes = mul(extent.width, bytes_per_pixel);
        calculated_size = add(calculated_size, mul(rows, row_bytes));
        // The extra 4 bytes are the image size field that precedes the pixels of a level.
        file_size = add(file_size, add(4, mul(rows, padded4(row_bytes))));
        extent = {next_level(extent.width), next_level(extent.height), next_level(extent.depth)};
        // The sum can only grow, so the sizes can no longer match. Leaving early also keeps a huge
        // mip count from running the loop to its end.
        if (calculated_size > size) {
            break;
        }
    }
    const std::uint64_t data_chunk_size = size;
    // Must stay ahead of the reservation and the copying: it ties the meta to the real buffer
    // length, which bounds both.
    ZYK_ASSERT(data_chunk_size == calculated_size);

    ktx_writer out(static_cast<std::size_t>(file_size));
    static constexpr std::array<std::uint8_t, 16> identifier{
        0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0x02, 0x03, 0x04};
    out.bytes(identifier.data(), identifier.size());
    out.u32(gl->type);
    out.u32(gl->type_size);
    out.u32(gl->format);
    out.u32(gl->internal_format);
    out.u32(gl->format);
    out.u32(meta.width);
    out.u32(meta.height);
    // In KTX a depth of 0 marks a texture that is not 3D, and an element count of 0, in the next
    // field, one that is not an array.
    out.u32(meta.depth == 1 ? 0 : meta.depth);
    out.u32(meta.number_of_array_elements == 1 ? 0 : meta.number_of_array_elements);
    out.u32(meta.number_of_faces);
    out.u32(meta.number_of_mips_levels);
    // The length of the key/value data: none is written, so the first level follows directly.
    out.u32(0);

    const std::uint8_t* next = data;
    extent = {meta.width, meta.height, std::max<std::uint32_t>(meta.depth, 1)};
    for (std::uint32_t level = 0; level < meta.number_of_mips_levels; ++level) {
        const std::size_t row_bytes = static_cast<std::size_t>(extent.width) * bytes_per_pixel;
        // An rg8 row of 3 pixels has 6 bytes and gets 2 bytes of padding.
        const std::size_t row_padding = padded4(row_bytes) - row_bytes;
        // One face of a cube map, every array element otherwise.
        const std::uint64_t image_size = std::uint64_t{meta.number_of_array_elements} * extent.depth *
                                         extent.height * padded4(row_bytes);
        // The file stores this size in 32 bits, so a larger value would be cut off by the cast.
        ZYK_ASSERT_MSG(image_size <= std::numeric_limits<std::uint32_t>::max(), "KTX image too large.");
        out.u32(static_cast<std::uint32_t>(image_size));
        // An empty level has nothing to walk over, however many images it has.
        for (std::uint32_t element = 0; image_size != 0 && element < meta.number_of_array_elements; ++element) {
            for (std::uint32_t face = 0; face < meta.number_of_faces; ++face) {
                const std::size_t rows = std::size_t{extent.depth} * extent.height;
                // Unpadded rows are contiguous in both input and file, so a whole face is copied
                // at once.
                if (row_padding == 0) {
                    out.bytes(next, rows * row_bytes);
                    next += rows * row_bytes;
                    continue;
                }
                for (std::size_t row = 0; row < rows; ++row) {
                    out.bytes(next, row_bytes);
                    next += row_bytes;
                    out.zeros(row_padding);
                }
            }
        }
        // Padded rows leave every face and level a multiple of 4 bytes long:
        // no cube or mip padding follows.
        extent = {next_level(extent.width), next_level(extent.height), next_level(extent.depth)};
    }
    return out.take();
}

} // namespace zyk
