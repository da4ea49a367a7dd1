#include <zyk/types/exif_orientation.hpp>

#include <cstring>
#include <optional>

namespace zyk::exif {

namespace {

// A read-only window on the file's bytes whose reads fail (empty optional)
// instead of going past its end.
class byte_window {
public:
    byte_window(const std::uint8_t* bytes, std::size_t size) noexcept : m_bytes(bytes), m_size(size) {}

    [[nodiscard]] std::size_t size() const noexcept { return m_size; }

    [[nodiscard]] bool has(std::size_t offset, std::size_t count) const noexcept
    {
        return offset <= m_size && count <= m_size - offset;
    }

    [[nodiscard]] std::optional<byte_window> sub(std::size_t offset, std::size_t count) const noexcept
    {
        if (!has(offset, count))
            return std::nullopt;
        return byte_window(m_bytes + offset, count);
    }

    [[nodiscard]] bool starts_with(std::size_t offset, const char* text, std::size_t count) const noexcept
    {
        return has(offset, count) && std::memcmp(m_bytes + offset, text, count) == 0;
    }

    [[nodiscard]] std::optional<std::uint32_t> u8(std::size_t offset) const noexcept
    {
        if (!has(offset, 1))
            return std::nullopt;
        return m_bytes[offset];
    }

    [[nodiscard]] std::optional<std::uint32_t> u16(std::size_t offset, bool big_endian) const noexcept
    {
        if (!has(offset, 2))
            return std::nullopt;
        const std::uint32_t a = m_bytes[offset];
        const std::uint32_t b = m_bytes[offset + 1];
        return big_endian ? (a << 8) | b : (b << 8) | a;
    }

    [[nodiscard]] std::optional<std::uint32_t> u32(std::size_t offset, bool big_endian) const noexcept
    {
        const auto high = u16(offset, big_endian);
        const auto low = u16(offset + 2, big_endian);
        if (!high || !low)
            return std::nullopt;
        return big_endian ? (*high << 16) | *low : (*low << 16) | *high;
    }

private:
    const std::uint8_t* m_bytes;
    std::size_t m_size;
};

constexpr int upright_orientation = 1;
constexpr std::uint32_t orientation_tag = 0x0112;
constexpr std::uint32_t short_type = 3;

// The orientation entry of IFD0 in a TIFF structure ("II" or "MM", 42, the
// offset of IFD0; each entry 12 bytes: tag, type, count, value).
int tiff_orientation(const byte_window& tiff) noexcept
{
    bool big_endian = false;
    if (tiff.starts_with(0, "MM", 2))
        big_endian = true;
    else if (!tiff.starts_with(0, "II", 2))
        return upright_orientation;
    if (tiff.u16(2, big_endian) != 42u)
        return upright_orientation;
    const auto ifd = tiff.u32(4, big_endian);
    if (!ifd)
        return upright_orientation;
    const auto entries = tiff.u16(*ifd, big_endian);
    if (!entries)
        return upright_orientation;
    for (std::uint32_t i = 0; i < *entries; ++i) {
        const std::size_t entry = std::size_t{*ifd} + 2 + std::size_t{i} * 12;
        if (!tiff.has(entry, 12))
            break;
        if (tiff.u16(entry, big_endian) != orientation_tag)
            continue;
        if (tiff.u16(entry + 2, big_endian) != short_type || tiff.u32(entry + 4, big_endian) == 0u)
            return upright_orientation;
        const auto value = tiff.u16(entry + 8, big_endian);
        return value && *value >= 1 && *value <= 8 ? static_cast<int>(*value) : upright_orientation;
    }
    return upright_orientation;
}

// JPEG: the segments before the scan, each "FF marker" with a big-endian
// length that counts itself; the APP1 segment that starts with "Exif\0\0"
// holds the TIFF structure.
int jpeg_orientation(const byte_window& file) noexcept
{
    std::size_t at = 2; // after the start-of-image marker
    while (true) {
        // Markers may be preceded by any number of fill bytes.
        if (file.u8(at) != 0xFFu)
            return upright_orientation;
        while (file.u8(at) == 0xFFu)
            ++at;
        const auto marker = file.u8(at);
        if (!marker)
            return upright_orientation;
        ++at;
        // Markers without a length.
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD8))
            continue;
        // The scan or the end: no EXIF follows.
        if (*marker == 0xDA || *marker == 0xD9)
            return upright_orientation;
        const auto length = file.u16(at, true);
        if (!length || *length < 2)
            return upright_orientation;
        const auto segment = file.sub(at + 2, *length - 2);
        if (!segment)
            return upright_orientation;
        if (*marker == 0xE1 && segment->starts_with(0, "Exif\0\0", 6)) {
            const auto tiff = segment->sub(6, segment->size() - 6);
            return tiff ? tiff_orientation(*tiff) : upright_orientation;
        }
        at += *length;
    }
}

// PNG: chunks of a big-endian length, a four-letter type, the data and a
// checksum; the eXIf chunk holds the TIFF structure (some writers put the
// JPEG segment's "Exif\0\0" before it).
int png_orientation(const byte_window& file) noexcept
{
    std::size_t at = 8; // after the signature
    while (true) {
        const auto length = file.u32(at, true);
        if (!length || !file.has(at + 4, 4))
            return upright_orientation;
        const auto data = file.sub(at + 8, *length);
        if (!data)
            return upright_orientation;
        if (file.starts_with(at + 4, "eXIf", 4)) {
            if (data->starts_with(0, "Exif\0\0", 6)) {
                const auto tiff = data->sub(6, data->size() - 6);
                return tiff ? tiff_orientation(*tiff) : upright_orientation;
            }
            return tiff_orientation(*data);
        }
        if (file.starts_with(at + 4, "IEND", 4))
            return upright_orientation;
        at += std::size_t{12} + *length;
    }
}

} // namespace

int orientation_of(const std::uint8_t* bytes, std::size_t size) noexcept
{
    if (bytes == nullptr)
        return upright_orientation;
    const byte_window file(bytes, size);
    if (file.starts_with(0, "\xFF\xD8", 2))
        return jpeg_orientation(file);
    if (file.starts_with(0, "\x89PNG\r\n\x1A\n", 8))
        return png_orientation(file);
    return upright_orientation;
}

packed_pixels upright(
    const std::uint8_t* stored, std::uint32_t width, std::uint32_t height, std::uint32_t channels, int orientation)
{
    const bool swaps = orientation >= 5 && orientation <= 8;
    packed_pixels out;
    out.width = swaps ? height : width;
    out.height = swaps ? width : height;
    const std::size_t pixel = channels;
    out.bytes.resize(std::size_t{width} * height * pixel);
    if (out.bytes.empty())
        return out;

    // The stored pixel that lands at (x, y) of the upright picture.
    const auto source = [&](std::size_t x, std::size_t y) -> std::size_t {
        const std::size_t w = width;
        const std::size_t h = height;
        switch (orientation) {
        case 2:
            return y * w + (w - 1 - x);
        case 3:
            return (h - 1 - y) * w + (w - 1 - x);
        case 4:
            return (h - 1 - y) * w + x;
        case 5:
            return x * w + y;
        case 6:
            return (h - 1 - x) * w + y;
        case 7:
            return (h - 1 - x) * w + (w - 1 - y);
        case 8:
            return x * w + (w - 1 - y);
        default:
            return y * w + x;
        }
    };
    std::uint8_t* target = out.bytes.data();
    for (std::size_t y = 0; y < out.height; ++y) {
        for (std::size_t x = 0; x < out.width; ++x) {
            std::memcpy(target, stored + source(x, y) * pixel, pixel);
            target += pixel;
        }
    }
    return out;
}

} // namespace zyk::exif
