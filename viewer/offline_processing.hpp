#pragma once

// Processing of image files, video files and whole folders through the
// current effect without showing them: `-p` on the command line and dropped
// files. Progress and errors go to standard output; results are files beside
// the input or in a result folder.

#include "offline_paths.hpp"

#include <cstdint>
#include <filesystem>

namespace async {
class fifo_scheduler;
} // namespace async

namespace zyk::viewer {

class render_thread;

// What a run reads of the render thread.
struct offline_mode {
    // One recognition pass per frame and images of a folder as one video run.
    bool online = false;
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

// The same on a render thread's queue, with its online flag. Without a render
// thread (stopped with Ctrl+P) nothing runs.
offline_result start_offline_processing(const offline_processor& processor, render_thread* thread,
    const std::filesystem::path& input, const std::filesystem::path& result_folder);

} // namespace zyk::viewer
