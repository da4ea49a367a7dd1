#pragma once

// What offline processing of pictures and of videos both use: the record
// main hands them, input kinds by extension, paths as UTF-8 text and the face
// mocks beside an input.

#include <filesystem>
#include <string>

namespace zyk::interfaces {
class effect_player;
} // namespace zyk::interfaces

namespace zyk::viewer {

// What `main` hands offline processing: the player (not owned) and the name
// given with --result-name (empty when none).
struct offline_processor {
    interfaces::effect_player* effect_player = nullptr;
    std::string result_name;
};

enum class file_type : int {
    image = 0, // .jpg, .jpeg, .png
    video = 1, // .mov, .mp4, .gif
    unknown = 2,
};

// By the extension of the last component, case ignored.
[[nodiscard]] file_type file_type_from_extension(const std::filesystem::path& path);

// Paths as UTF-8 text for printing and opening, and back.
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path path_from_utf8(const std::string& text);

// The lower-cased extension of the last component with its dot ("" when none).
[[nodiscard]] std::string lower_extension(const std::filesystem::path& path);

// Where face mocks are looked for: beside a picture under its stem
// (photo.png gives photo.json), beside a video under its stem and the frame
// number counted from 1 (clip.mp4 gives clip_5.json for the fifth frame).
[[nodiscard]] std::filesystem::path picture_mock_path(const std::filesystem::path& picture);
[[nodiscard]] std::filesystem::path frame_mock_path(const std::filesystem::path& video, int frame);
// Whether `file` is one of those for `input`, a picture or a video (the mock
// goes with its input and is no input of its own).
[[nodiscard]] bool is_face_mock_of(const std::filesystem::path& file, const std::filesystem::path& input);

// The face mock beside an image (picture_mock_path), or "" when there is
// none. A found mock is announced on standard output.
[[nodiscard]] std::string ftk_mock_lookup(const std::filesystem::path& image);
// The same for a candidate path that already ends in ".json".
[[nodiscard]] std::string ftk_mock_lookup_exact(const std::filesystem::path& candidate);

} // namespace zyk::viewer
