#pragma once

// What offline processing of pictures and of videos both use: the record
// main hands them, input kinds by extension, paths as UTF-8 text, the face
// mocks beside an input and results written under a temporary name.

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

// Whether two paths name the same file: the same file on disk when both
// exist (links included), else the same path once made absolute and normal.
[[nodiscard]] bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The text of an errno value ("No space left on device").
[[nodiscard]] std::string error_text(int error_number);

// Where a result is written until it is complete: a hidden name beside it,
// ".<stem>.partial-<pid><extension>" (the extension kept, since the encoders
// choose the format by it).
[[nodiscard]] std::filesystem::path partial_path(const std::filesystem::path& result);

// A result file while it is written: it goes under its partial_path and
// takes its own name only when complete, so a result that failed or was interrupted
// never stands under its final name. Unless committed, the temporary file is
// removed when the object goes.
class partial_result {
public:
    explicit partial_result(std::filesystem::path result);
    ~partial_result();
    partial_result(const partial_result&) = delete;
    partial_result& operator=(const partial_result&) = delete;

    // Where to write.
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_partial; }
    // The final name.
    [[nodiscard]] const std::filesystem::path& result() const noexcept { return m_result; }
    // Whether something was written under the temporary name.
    [[nodiscard]] bool written() const;

    // Renames the complete file into place. Throws std::runtime_error naming
    // the result and the cause when it cannot.
    void commit();
    // Removes what was written.
    void discard() noexcept;

private:
    std::filesystem::path m_result;
    std::filesystem::path m_partial;
    bool m_committed = false;
};

// The face mock beside an image (picture_mock_path), or "" when there is
// none. A found mock is announced on standard output.
[[nodiscard]] std::string ftk_mock_lookup(const std::filesystem::path& image);
// The same for a candidate path that already ends in ".json".
[[nodiscard]] std::string ftk_mock_lookup_exact(const std::filesystem::path& candidate);

} // namespace zyk::viewer
