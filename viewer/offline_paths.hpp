#pragma once

// What offline processing of pictures and of videos both use: the record
// main hands them, input kinds by extension, paths as UTF-8 text, inputs
// read as regular files only, the face mocks beside an input and results
// written under a temporary name.

#include <zyk/utils/regular_file.hpp>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zyk::interfaces {
class effect_player;
} // namespace zyk::interfaces

namespace zyk::viewer {

// What `main` hands offline processing: the player (not owned), the name
// given with --result-name (empty when none), and what tells whether the
// effect failed (loading or activating it; the player then draws without
// it): the failure's line, empty while it did not. No result is written
// once it failed.
struct offline_processor {
    interfaces::effect_player* effect_player = nullptr;
    std::string result_name;
    std::function<std::string()> effect_failure;
};

enum class file_type : int {
    image = 0, // .jpg, .jpeg, .png
    video = 1, // .mov, .mp4, .gif
    unknown = 2,
};

// By the extension of the last component, case ignored.
[[nodiscard]] file_type file_type_from_extension(const std::filesystem::path& path);

// Whether the processor's effect failed (offline_processor::effect_failure).
[[nodiscard]] bool effect_failed(const offline_processor& processor);
// The line that says a result was not written because the effect failed.
[[nodiscard]] std::string unwritten_for_effect_line(const std::filesystem::path& result);

// Paths as UTF-8 text for opening, and back.
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path path_from_utf8(const std::string& text);
// A path as a line shows it: UTF-8 with every byte that is not printable
// escaped (zyk::printable), a newline in a name included, so that a name
// never starts a line of its own.
[[nodiscard]] std::string shown_path(const std::filesystem::path& path);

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

// The text of an errno value ("No space left on device").
[[nodiscard]] std::string error_text(int error_number);

// Hidden: the name starts with ".".
[[nodiscard]] bool is_hidden(const std::filesystem::path& path);

// Where a result is written until it is complete: a hidden name beside it,
// ".<stem>.partial-<pid><extension>" (the extension kept, since the encoders
// choose the format by it).
[[nodiscard]] std::filesystem::path partial_path(const std::filesystem::path& result);

// A result file while it is written: it goes under its partial_path and
// takes its own name only when complete, so a result that failed or was interrupted
// never stands under its final name. The temporary file is made at once,
// empty, and this object holds a lock on it while it lives (an advisory lock
// of the open file, which the writers' own openings of the name leave
// alone): the clean-up of another run, in whatever process namespace, leaves
// it be. Unless committed, the temporary file is removed when the object
// goes. Throws std::runtime_error naming the result when another run holds
// the same temporary name.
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
    // Whether something was written under the temporary name (it is not
    // empty).
    [[nodiscard]] bool written() const;
    // A message with the temporary name replaced by the result's: messages
    // name the result.
    [[nodiscard]] std::string with_result_name(std::string text) const;

    // Renames the complete file into place. Throws std::runtime_error naming
    // the result and the cause when it cannot.
    void commit();
    // Removes what was written.
    void discard() noexcept;

private:
    std::filesystem::path m_result;
    std::filesystem::path m_partial;
    // The temporary file, open with its lock (-1 when none could be taken).
    int m_lock = -1;
    bool m_committed = false;
};

// The process number a temporary result's name bears (a hidden name as
// partial_path makes it), or nothing when the name is not one.
[[nodiscard]] std::optional<pid_t> partial_result_owner(const std::filesystem::path& path);

// Removes from the folder the temporary results that no process holds (see
// partial_result: their run ended before it could remove them), each with a
// line; only regular files of the user running it. Those a run holds stay,
// whatever number their name bears. A folder that cannot be listed is left
// alone.
void remove_stale_partial_results(const std::filesystem::path& folder);

// Removes the temporary files of every result still being written, when an
// interruption ends the process before their owners can; no result is begun,
// committed or removed afterwards.
void remove_unfinished_results() noexcept;
// Held while a result's temporary file is made by its name (opened for
// writing): once the unfinished results were removed, it is never given, so
// that a thread still writing cannot make a removed file again before the
// process ends.
[[nodiscard]] std::unique_lock<std::mutex> hold_unfinished_results();

// The face mock beside an image (picture_mock_path), or "" when there is
// none or it is no face mock: a file that is not a regular one, or one that
// does not read as a face mock, is passed over with a line naming it. A
// found mock is announced on standard output.
[[nodiscard]] std::string ftk_mock_lookup(const std::filesystem::path& image);
// The same for a candidate path that already ends in ".json".
[[nodiscard]] std::string ftk_mock_lookup_exact(const std::filesystem::path& candidate);

} // namespace zyk::viewer
