#pragma once

// The one definition of the YUV colour space that network inputs use: the
// camera's two-plane pictures are full-range BT.601, and pictures that come
// as RGB are turned into the same space before they reach a network that
// takes YUV. Channel order Y, U (Cb), V (Cr); every channel spans 0..255,
// chroma centred on 128.

#include <array>

namespace zyk::yuv {

using matrix = std::array<std::array<float, 3>, 3>;
using pixel = std::array<float, 3>;

inline constexpr float kr = 0.299F;
inline constexpr float kb = 0.114F;
inline constexpr float kg = 1.0F - kr - kb;
inline constexpr float chroma_offset = 128.0F;

// yuv = from_rgb * rgb + offset
inline constexpr matrix from_rgb{{
    {kr, kg, kb},
    {-0.5F * kr / (1.0F - kb), -0.5F * kg / (1.0F - kb), 0.5F},
    {0.5F, -0.5F * kg / (1.0F - kr), -0.5F * kb / (1.0F - kr)},
}};
inline constexpr pixel offset{0.0F, chroma_offset, chroma_offset};

// rgb = to_rgb * (yuv - offset)
inline constexpr matrix to_rgb{{
    {1.0F, 0.0F, 2.0F * (1.0F - kr)},
    {1.0F, -2.0F * kb * (1.0F - kb) / kg, -2.0F * kr * (1.0F - kr) / kg},
    {1.0F, 2.0F * (1.0F - kb), 0.0F},
}};

// Unclamped: pure red has V = 255.5, which an 8-bit plane holds as 255.
constexpr pixel rgb_to_yuv(const pixel& rgb)
{
    pixel out{};
    for (std::size_t r = 0; r < 3; ++r) {
        out[r] = offset[r] + from_rgb[r][0] * rgb[0] + from_rgb[r][1] * rgb[1] + from_rgb[r][2] * rgb[2];
    }
    return out;
}

constexpr pixel yuv_to_rgb(const pixel& yuv)
{
    const pixel centred{yuv[0] - offset[0], yuv[1] - offset[1], yuv[2] - offset[2]};
    pixel out{};
    for (std::size_t r = 0; r < 3; ++r) {
        out[r] = to_rgb[r][0] * centred[0] + to_rgb[r][1] * centred[1] + to_rgb[r][2] * centred[2];
    }
    return out;
}

} // namespace zyk::yuv
