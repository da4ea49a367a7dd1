#pragma once

// Media files whose headers give a size far beyond what they hold: a few
// bytes that claim a large picture, screen or sound, for the loads that must
// refuse them by their header before they decode anything.

#include <cstdint>
#include <filesystem>
#include <string>

namespace zyk::testing {

// An animated-picture (GIF) file whose logical screen is width x height
// pixels and whose one frame is a single pixel: 35 bytes.
[[nodiscard]] std::string gif_with_screen(std::uint16_t width, std::uint16_t height);

// The signature and header chunk of a PNG of the given size, 8-bit RGB, and
// no pixel data (checksums are not read by the decoder's header reader).
[[nodiscard]] std::string png_header(std::uint32_t width, std::uint32_t height);

// The bytes of an MP4 (or QuickTime) file with its sample tables rewritten
// in place to claim `samples` samples, which the demuxer would index one by
// one: each track's sample sizes ("stsz") say every sample takes one byte
// and there are `samples` of them, its times ("stts") one entry of that
// many samples of one tick, and its chunks ("stsc") all of them in its
// first chunk. The file keeps its size.
[[nodiscard]] std::string mp4_claiming_samples(std::string mp4, std::uint32_t samples);

// Writes a 16-bit stereo WAV file of 44100 frames a second whose samples,
// all silent, take `data_bytes` bytes: a sparse file, which takes no room
// on the disk until it is read.
void write_silent_wav(const std::filesystem::path& path, std::uint64_t data_bytes);

} // namespace zyk::testing
