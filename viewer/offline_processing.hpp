#pragma once

// Processing of image files, video files and whole folders through the
// current effect without showing them: `-p` on the command line and dropped
// files. Progress and errors go to standard output; results are files beside
// the input or in a result folder.

#include "offline_processor.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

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
// makes the viewer end with a non-zero status, an interruption with 128 + the
// signal.
struct offline_result {
    int failures = 0;
    // The signal that stopped the run (SIGINT, SIGTERM), 0 when none did.
    int signal = 0;

    [[nodiscard]] bool ok() const { return failures == 0 && signal == 0; }
    [[nodiscard]] int exit_code() const { return signal != 0 ? 128 + signal : failures != 0 ? 1 : 0; }
    offline_result& operator+=(const offline_result& other)
    {
        failures += other.failures;
        signal = signal != 0 ? signal : other.signal;
        return *this;
    }
};

// The memory the machine allows the process: the physical memory, or its
// control group's limit when that is lower.
[[nodiscard]] std::uint64_t machine_memory();
// Refuses a still picture of that size (std::invalid_argument naming the
// size and both amounts) when the copies of its RGBA pixels it holds from
// its decoding to its written result (memory_bounds::still_picture_copies)
// take more than `memory` bytes.
void check_still_picture_memory(std::uint32_t width, std::uint32_t height, std::uint64_t memory = machine_memory());

// A run refuses, before it reads or writes anything, to write over one of its
// inputs; reads inputs as regular files only; passes over a folder's entries
// that are no pictures or videos with a line each; and writes no result once
// the effect failed (docs/architecture.md, "Viewer").

// One image or video file. An empty result folder means: beside the input.
offline_result process_file(const offline_processor& processor, const offline_mode& mode,
    const std::filesystem::path& file, const std::filesystem::path& result_folder);

// Every entry of a folder (not its sub-folders), in the order of their
// names. The outputs go to the result folder when given, else to a new
// folder beside the input named after the result name or
// "<folder>_processed".
offline_result process_directory(const offline_processor& processor, const offline_mode& mode,
    const std::filesystem::path& folder, const std::filesystem::path& result_folder);

// The processing task itself: a folder or a file, on the calling thread. No
// exception leaves it; failures are printed and counted. SIGINT and SIGTERM
// (interruption.hpp) stop it between frames and inputs and end its waits:
// the unfinished results are removed and a line says so.
offline_result run_offline_processing(const offline_processor& processor, const offline_mode& mode,
    const std::filesystem::path& input, const std::filesystem::path& result_folder);

// The line that says a run was interrupted and its unfinished results
// removed, and its saying: once, by the run, or by the forced ending of the
// process when the run cannot end in time (interrupt_actions::last_line).
[[nodiscard]] std::string interruption_line(int signal);
void report_interruption(int signal) noexcept;

// Runs the task on the render thread's queue (drained between two draws) and
// waits until it has finished. Without a queue nothing runs.
offline_result start_offline_processing(const offline_processor& processor, async::fifo_scheduler* render_queue,
    const offline_mode& mode, const std::filesystem::path& input, const std::filesystem::path& result_folder);

// The same on a render thread's queue, with its online flag. Without a render
// thread (stopped with Ctrl+P) nothing runs.
offline_result start_offline_processing(const offline_processor& processor, render_thread* thread,
    const std::filesystem::path& input, const std::filesystem::path& result_folder);

} // namespace zyk::viewer
