#pragma once

// JPEG files that a decoder must refuse as damaged: progressive ones whose
// last scan is repeated (a small file that would cost a decoder one pass
// over its pixels for every copy), and one with a Huffman table of more
// codes than a table holds.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zyk::testing {

// A flat grey (`grey`) progressive JPEG of width x height pixels, one
// channel, in the encoder's usual scans, its last scan then repeated
// `repeats` more times before the end of the image. 2048 x 2048 with 20000
// repeats takes some 345 KB.
[[nodiscard]] std::string many_scans_jpeg(
    std::uint32_t width, std::uint32_t height, std::size_t repeats, std::uint8_t grey = 128);

// The JPEG file `jpeg` with a Huffman table of 512 codes of 14 to 16 bits
// (lengths the decoder takes; a table holds 256) right after its start.
[[nodiscard]] std::string with_overflowing_huffman_table(const std::string& jpeg);

} // namespace zyk::testing
