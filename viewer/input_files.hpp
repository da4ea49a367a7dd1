#pragma once

// The files an offline run reads: input kinds by extension, the face mocks
// beside an input, and which paths name the same file. Inputs are read as
// regular files only (zyk/utils/regular_file.hpp).

#include <zyk/utils/regular_file.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zyk::viewer {

enum class file_type : int {
    image = 0, // .jpg, .jpeg, .png
    video = 1, // .mov, .mp4, .gif
    unknown = 2,
};

// By the extension of the last component, case ignored.
[[nodiscard]] file_type file_type_from_extension(const std::filesystem::path& path);

// Where face mocks are looked for: beside a picture under its stem
// (photo.png gives photo.json), beside a video under its stem and the frame
// number counted from 1 (clip.mp4 gives clip_5.json for the fifth frame).
[[nodiscard]] std::filesystem::path picture_mock_path(const std::filesystem::path& picture);
[[nodiscard]] std::filesystem::path frame_mock_path(const std::filesystem::path& video, int frame);
// Whether `file` is one of those for `input`, a picture or a video (the mock
// goes with its input and is no input of its own).
[[nodiscard]] bool is_face_mock_of(const std::filesystem::path& file, const std::filesystem::path& input);

// The face mock beside an image (picture_mock_path), or "" when there is
// none or it is no face mock: a file that is not a regular one, or one that
// does not read as a face mock, is passed over with a line naming it. A
// found mock is announced on standard output.
[[nodiscard]] std::string ftk_mock_lookup(const std::filesystem::path& image);
// The same for a candidate path that already ends in ".json".
[[nodiscard]] std::string ftk_mock_lookup_exact(const std::filesystem::path& candidate);

// Whether two paths name the same file: the same file on disk when both
// exist (links included), else the same path once made absolute and normal.
[[nodiscard]] bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The files a run reads, each looked at once, so that a path it is to write
// is checked against all of them at the cost of looking at that one path:
// the files it names by same_file, without comparing pairs.
class file_index {
public:
    explicit file_index(std::vector<std::filesystem::path> files);
    ~file_index();
    file_index(const file_index&) = delete;
    file_index& operator=(const file_index&) = delete;

    // The files `path` names (same_file), in their order.
    [[nodiscard]] std::vector<std::filesystem::path> named_by(const std::filesystem::path& path) const;

private:
    struct keys;
    std::vector<std::filesystem::path> m_files;
    std::unique_ptr<keys> m_keys;
};

// How many paths same_file and file_index have looked at since the process
// started (two per same_file, one per file of an index and one per
// named_by): what telling files apart costs, for tests.
[[nodiscard]] std::size_t paths_looked_at() noexcept;

} // namespace zyk::viewer
