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

// Containers whose indexes claim far more than they hold (each a few
// hundred bytes), for the demuxers' index checks:
// - an MP4 with `boxes` segment indexes ("sidx") appended, each claiming
//   65,535 references and holding none;
// - an MP4 with one fragment's run ("trun", 16 bytes) claiming `samples`
//   samples, in a fragment ("moof") inside its movie header, or in a track
//   fragment ("traf") at the top level;
// - an FLV whose metadata's keyframe table ("times") claims `entries`;
// - a Matroska file whose cue list claims `bytes` (to the file's end);
// - an AVI whose idx1 chunk claims `entries`.
[[nodiscard]] std::string mp4_claiming_references(std::string mp4, int boxes);
[[nodiscard]] std::string mp4_claiming_run(std::string mp4, std::uint32_t samples, bool inside_movie);
[[nodiscard]] std::string flv_claiming_keyframes(std::uint32_t entries);
[[nodiscard]] std::string matroska_claiming_cues(std::uint64_t bytes);
[[nodiscard]] std::string avi_claiming_index(std::uint32_t entries);

// Writes a 16-bit stereo WAV file of 44100 frames a second whose samples,
// all silent, take `data_bytes` bytes: a sparse file, which takes no room
// on the disk until it is read.
void write_silent_wav(const std::filesystem::path& path, std::uint64_t data_bytes);

} // namespace zyk::testing
