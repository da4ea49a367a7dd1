#include <zyk/utils/jpeg_scans.hpp>

namespace zyk {

std::size_t jpeg_scan_count(const std::uint8_t* bytes, std::size_t size) noexcept
{
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return 0;
    }
    std::size_t scans = 0;
    std::size_t at = 2;
    // Each marker "FF xx" (fill bytes FF before it); the segments carry a
    // big-endian length that counts itself. After a start of scan come its
    // coded bytes, where FF is followed by 00 (a stuffed byte) or by a
    // restart marker (D0..D7), up to the next marker.
    while (at + 1 < size && scans <= jpeg_scan_limit) {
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
            break;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue;
        }
        if (at + 1 >= size) {
            break;
        }
        const std::size_t length = (std::size_t{bytes[at]} << 8) | bytes[at + 1];
        at += length;
        if (marker != 0xDA) {
            continue;
        }
        ++scans;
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

} // namespace zyk
