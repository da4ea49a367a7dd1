#pragma once

#include <cstdint>

namespace zyk::interfaces {

// Packed 8-bit layouts, by the byte order of one pixel.
enum class pixel_format : std::uint8_t {
    rgb = 0,
    rgba = 1,
    bgr = 2, // camera frames
    bgra = 3,
    argb = 4,
};

} // namespace zyk::interfaces
