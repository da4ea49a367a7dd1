#pragma once

// Processing of image files, video files and whole folders through the
// current effect without showing them: `-p` on the command line and dropped
// files. Progress and errors go to standard output; results are files beside
// the input or in a result folder.

#include <cstdint>
#include <filesystem>
#include <string>

namespace zyk::interfaces {
class effect_player;
} // namespace zyk::interfaces

namespace async {
class fifo_scheduler;
} // namespace async

namespace zyk::viewer {

class render_thread;

// What `main` hands offline processing: the player (not owned) and the name
// given with --result-name (empty when none).
struct offline_processor {
    interfaces::effect_player* effect_player = nullptr;
    std::string result_name;
};

// What a run reads of the render thread.
struct offline_mode {
    // One recognition pass per frame and images of a folder as one video run.
    bool online = false;
    // Frames as PNG files instead of a video; nothing in the viewer sets it.
    bool transparent_output = false;
};

// How a run went. Every failure was printed when it happened; the count
// makes the viewer end with a non-zero status.
struct offline_result {
    int failures = 0;

    [[nodiscard]] bool ok() const { return failures == 0; }
    [[nodiscard]] int exit_code() const { return ok() ? 0 : 1; }
    offline_result& operator+=(const offline_result& other)
    {
        failures += other.failures;
        return *this;
    }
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

// The face mock beside an image: its path with the extension "json", or ""
// when there is none. A found mock is announced on standard output.
[[nodiscard]] std::string ftk_mock_lookup(const std::filesystem::path& image);
// The same for a candidate path that already ends in ".json".
[[nodiscard]] std::string ftk_mock_lookup_exact(const std::filesystem::path& candidate);

// Writes an RGBA picture (rows packed) encoded as the file's extension asks:
// PNG for ".png", JPEG (quality 90) otherwise. Throws std::runtime_error when
// the file cannot be written; no partial file is left behind.
void write_picture(const std::filesystem::path& path, int width, int height, const std::uint8_t* rgba);

// One image or video file. An empty result folder means: beside the input.
offline_result process_file(const offline_processor& processor, const offline_mode& mode,
    const std::filesystem::path& file, const std::filesystem::path& result_folder);

// Every entry of a folder (not its sub-folders). The outputs go to the result
// folder when given, else to a new folder beside the input named after the
// result name or "<folder>_processed".
offline_result process_directory(const offline_processor& processor, const offline_mode& mode,
    const std::filesystem::path& folder, const std::filesystem::path& result_folder);

// The processing task itself: a folder or a file, on the calling thread. No
// exception leaves it; failures are printed and counted.
offline_result run_offline_processing(const offline_processor& processor, const offline_mode& mode,
    const std::filesystem::path& input, const std::filesystem::path& result_folder);

// Runs the task on the render thread's queue (drained between two draws) and
// waits until it has finished. Without a queue nothing runs.
offline_result start_offline_processing(const offline_processor& processor, async::fifo_scheduler* render_queue,
    const offline_mode& mode, const std::filesystem::path& input, const std::filesystem::path& result_folder);

// The same on a render thread's queue, with its online and transparent-output
// flags. Without a render thread (stopped with Ctrl+P) nothing runs.
offline_result start_offline_processing(const offline_processor& processor, render_thread* thread,
    const std::filesystem::path& input, const std::filesystem::path& result_folder);

} // namespace zyk::viewer
