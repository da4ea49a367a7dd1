#pragma once

// What a media file holds, read as the video decoder reads it (through the
// regular file opened and checked, stopping once reads are to stop).

#include <filesystem>

namespace zyk::media {

// Whether the file is a plain media file with a sound stream; false for
// anything that cannot be opened, read or probed.
[[nodiscard]] bool video_file_has_sound(const std::filesystem::path& path);

} // namespace zyk::media
