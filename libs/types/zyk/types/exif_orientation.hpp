#pragma once

// Photos are often stored sideways or mirrored, with an EXIF orientation tag
// saying how to turn them upright. Decoders hand back the stored pixels; these
// helpers read the tag and turn the pixels as every photo viewer does.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyk::exif {

// The orientation tag (1..8) of a JPEG file's APP1 "Exif" segment or of a PNG
// file's eXIf chunk; 1 (upright) when the file has none, it cannot be read or
// holds a value outside 1..8. The bytes are outside input: every offset is
// checked against the buffer and nothing is read past its end.
[[nodiscard]] int orientation_of(const std::uint8_t* bytes, std::size_t size) noexcept;

// Packed pixels of `channels` bytes each, rows without gaps.
struct packed_pixels {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The stored pixels of a picture with that orientation, turned upright:
// 2 mirrored left to right, 3 turned half round, 4 mirrored top to bottom,
// 5 mirrored along the main diagonal, 6 turned a quarter clockwise, 7 mirrored
// along the other diagonal, 8 turned a quarter anticlockwise. Orientations 5
// to 8 swap width and height; 1 and unknown values copy the pixels as they
// are.
[[nodiscard]] packed_pixels upright(
    const std::uint8_t* stored, std::uint32_t width, std::uint32_t height, std::uint32_t channels, int orientation);

} // namespace zyk::exif
