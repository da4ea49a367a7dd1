#include <zyk/utils/jpeg_scans.hpp>

#include <algorithm>

namespace zyk {

namespace {

constexpr std::uint8_t start_of_scan = 0xDA;
constexpr std::uint8_t huffman_tables = 0xC4;

// Walks the markers of the first picture in the bytes as the picture
// decoder meets them, up to its end-of-image marker or the bytes' end:
// `segment(marker, at, length)` sees each segment that has a length (at:
// its first byte after the length; length: as the segment gives it,
// counting itself) and says whether to go on. 0 scans and nothing seen for
// bytes that are no JPEG. Each marker is "FF xx", fill bytes FF before it
// (before the first too); after a start of scan come its coded bytes, where
// FF is followed by 00 (a stuffed byte) or by a restart marker (D0..D7), up
// to the next marker.
template<typename Segment>
void walk(const std::uint8_t* bytes, std::size_t size, Segment&& segment)
{
    std::size_t at = 0;
    while (at < size && bytes[at] == 0xFF) {
        ++at;
    }
    if (at == 0 || at + 2 > size || bytes[at] != 0xD8) {
        return;
    }
    ++at;
    while (at + 1 < size) {
        if (bytes[at] != 0xFF) {
            ++at;
            continue;
        }
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0xD9) {
            return;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue;
        }
        if (at + 1 >= size) {
            return;
        }
        const std::size_t length = (std::size_t{bytes[at]} << 8) | bytes[at + 1];
        if (!segment(marker, at + 2, length)) {
            return;
        }
        at += length;
        if (marker != start_of_scan) {
            continue;
        }
        while (at + 1 < size) {
            if (bytes[at] == 0xFF) {
                const std::uint8_t next = bytes[at + 1];
                if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) {
                    break;
                }
                at += 2;
            } else {
                ++at;
            }
        }
    }
}

} // namespace

std::size_t jpeg_scan_count(const std::uint8_t* bytes, std::size_t size) noexcept
{
    std::size_t scans = 0;
    // Counting stops once past the limit.
    walk(bytes, size, [&](std::uint8_t marker, std::size_t, std::size_t) {
        scans += marker == start_of_scan ? 1 : 0;
        return scans <= jpeg_scan_limit;
    });
    return scans;
}

bool jpeg_scans_past_limit(const std::uint8_t* bytes, std::size_t size) noexcept
{
    return jpeg_scan_count(bytes, size) > jpeg_scan_limit;
}

std::string jpeg_scans_refusal()
{
    return "it is damaged: its JPEG data holds more than " + std::to_string(jpeg_scan_limit) + " scans";
}

bool jpeg_huffman_tables_overflow(const std::uint8_t* bytes, std::size_t size) noexcept
{
    bool overflow = false;
    walk(bytes, size, [&](std::uint8_t marker, std::size_t at, std::size_t length) {
        if (marker != huffman_tables) {
            return true;
        }
        // Tables one after another while the segment's length lasts, each
        // its class and number, the counts of its codes of 1 to 16 bits,
        // then their values; the decoder reads 0 past the bytes' end. A
        // table the decoder refuses (a class above 1, a number above 3)
        // ends its reading.
        for (std::size_t left = length >= 2 ? length - 2 : 0; left > 0 && at < size;) {
            if ((bytes[at] >> 4) > 1 || (bytes[at] & 15) > 3) {
                return false;
            }
            std::size_t codes = 0;
            for (std::size_t i = 1; i <= 16 && at + i < size; ++i) {
                codes += bytes[at + i];
            }
            if (codes > jpeg_table_codes) {
                overflow = true;
                return false;
            }
            at += 17 + codes;
            left -= std::min(left, 17 + codes);
        }
        return true;
    });
    return overflow;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_frame_size(
    const std::uint8_t* bytes, std::size_t size) noexcept
{
    std::optional<std::pair<std::uint32_t, std::uint32_t>> frame;
    walk(bytes, size, [&](std::uint8_t marker, std::size_t at, std::size_t length) {
        if (marker == start_of_scan) {
            return false;
        }
        // The start-of-frame markers: C0 to CF but for the Huffman tables
        // (C4), the extension (C8) and the arithmetic coding's (CC); the
        // precision, then the height and the width.
        if (marker < 0xC0 || marker > 0xCF || marker == huffman_tables || marker == 0xC8 || marker == 0xCC) {
            return true;
        }
        if (length >= 7 && at + 5 <= size) {
            frame = std::pair{(std::uint32_t{bytes[at + 3]} << 8) | bytes[at + 4], (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2]};
        }
        return false;
    });
    return frame;
}

std::string jpeg_tables_refusal()
{
    return "it is damaged: a Huffman table of its JPEG data lists more than " + std::to_string(jpeg_table_codes)
        + " codes";
}

} // namespace zyk
