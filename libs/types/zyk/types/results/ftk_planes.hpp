#pragma once

// The face tracker's preprocessed planes of a frame, 640 x 480: the
// luminance plane (one byte a pixel, rows of 640) and the chrominance plane
// (320 x 240 pixels of interleaved U and V bytes). The bytes live inside the
// event; `basis_transform` maps the full image onto the plane.

#include <zyk/types/events.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

namespace zyk {

template<std::size_t Rows, std::size_t Columns, std::size_t Channels>
class ftk_plane : public transformable_event<ftk_plane<Rows, Columns, Channels>> {
public:
    static_assert(Channels == 1 || Channels == 2);

    static constexpr std::size_t rows = Channels == 1 ? Rows : Rows / 2;
    static constexpr std::size_t columns = Channels == 1 ? Columns : Columns / 2;
    static constexpr std::size_t byte_count = rows * columns * Channels;

    alignas(32) std::array<std::uint8_t, byte_count> bytes{};
};

using ftk_y_plane = ftk_plane<480, 640, 1>;
using ftk_uv_plane = ftk_plane<480, 640, 2>;

static_assert(ftk_y_plane::byte_count == 307200);
static_assert(ftk_uv_plane::byte_count == 153600);

} // namespace zyk
