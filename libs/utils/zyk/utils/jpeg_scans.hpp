#pragma once

// The scans of a JPEG picture, counted before it is decoded. A progressive
// JPEG refines its picture scan by scan, and each scan costs its decoder a
// pass over every pixel, however few bytes it takes: a small file of
// thousands of repeated scans would hold a decoder for minutes. Ordinary
// files have about ten; one past `jpeg_scan_limit` is refused as damaged,
// by every decoder of pictures and of MJPEG video frames. So is a picture
// one of whose Huffman tables lists more codes than a table holds, which
// the picture decoder would write past its tables.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zyk {

inline constexpr std::size_t jpeg_scan_limit = 300;
// The codes a Huffman table holds at most: one for each byte value.
inline constexpr std::size_t jpeg_table_codes = 256;

// The number of scans (start-of-scan markers) of the first picture in the
// bytes, up to its end-of-image marker or the bytes' end; counting stops
// once it passes `jpeg_scan_limit`. 0 for bytes that are no JPEG. Fill bytes
// (FF) before the start of the image are skipped, as the decoder skips them.
[[nodiscard]] std::size_t jpeg_scan_count(const std::uint8_t* bytes, std::size_t size) noexcept;

// Whether the bytes are a JPEG picture with more scans than the limit.
[[nodiscard]] bool jpeg_scans_past_limit(const std::uint8_t* bytes, std::size_t size) noexcept;

// The words a refusal of such a picture gives after its name.
[[nodiscard]] std::string jpeg_scans_refusal();

// Whether the bytes are a JPEG picture a Huffman table of which (before its
// end-of-image marker) lists more than `jpeg_table_codes` codes.
[[nodiscard]] bool jpeg_huffman_tables_overflow(const std::uint8_t* bytes, std::size_t size) noexcept;

// The words a refusal of such a picture gives after its name.
[[nodiscard]] std::string jpeg_tables_refusal();

// The size (width, height) the frame header of the first picture in the
// bytes gives, before its first scan; empty for bytes that are no JPEG or
// hold no whole frame header there. (An MJPEG video's pictures each carry
// their own.)
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_frame_size(
    const std::uint8_t* bytes, std::size_t size) noexcept;

} // namespace zyk
