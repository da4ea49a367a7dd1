#pragma once

// Row copies of read-back frames, on the critical path of every frame that
// is read back: each byte is read and written once, a word at a time.

#include <cstddef>
#include <cstdint>

namespace zyk::rak::internal {

// Copies `height` rows of width x 4 bytes, `source_pitch` bytes apart, into
// tightly packed destination rows in reverse order (the last source row
// becomes the first). The two ranges must not overlap.
void copy_rows_flipped(const std::uint8_t* source,
                       std::size_t source_pitch,
                       std::uint8_t* destination,
                       std::uint32_t width,
                       std::uint32_t height);

// Copies `height` rows of width BGRA8 texels, `source_pitch` bytes apart,
// into tightly packed RGBA8 destination rows. The two ranges must not
// overlap.
void bgra_rows_to_rgba(const std::uint8_t* source,
                       std::size_t source_pitch,
                       std::uint8_t* destination,
                       std::uint32_t width,
                       std::uint32_t height);

} // namespace zyk::rak::internal
