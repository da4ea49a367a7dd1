#pragma once

// Result pictures written to disk: PNG for ".png", JPEG (quality 90)
// otherwise, through the temporary file of a partial_result.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace zyk::viewer {

// Writes an RGBA picture (rows packed) under a temporary name that becomes
// `path` only when the file is complete. A PNG is encoded a band of rows at
// a time, holding no copy of the picture, and a stop request ends it between
// bands (zyk::stop_requested_error); a picture of one band is written whole.
// Throws std::runtime_error naming the file and the cause when it cannot be
// written; nothing is left behind then.
void write_picture(const std::filesystem::path& path, int width, int height, const std::uint8_t* rgba);

// Called after each band of a PNG's rows; for tests (empty: none).
void set_picture_band_hook(std::function<void()> hook);

} // namespace zyk::viewer
