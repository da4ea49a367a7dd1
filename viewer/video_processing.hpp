#pragma once

// A video file run frame by frame through the current effect in the player's
// video-processing mode: the drawn frames are encoded into an MPEG-4 video,
// the effect's sounds of the run written as a WAV file, and the external
// media tool merges both with the input's own sound and makes a GIF of short
// videos.

#include "offline_processor.hpp"
#include "video_frames.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zyk::viewer {

// The external media tool's program name, looked up on PATH.
extern const std::string merge_tool_name;

// The files one video run writes into its output folder.
struct video_output_names {
    std::filesystem::path processed_video; // R.mp4 or <input name>_processed.mp4
    std::filesystem::path effect_sounds;   // R.wav or <input name>_effect_sounds.wav
    std::filesystem::path merged_video;    // R_sounds.mp4 or <input name>_processed_with_sounds.mp4
    std::filesystem::path gif;             // R.gif or <input name>_processed.gif
};

// R is the result name when not empty; the input name keeps its extension
// (clip.mp4 gives clip.mp4_processed.mp4).
[[nodiscard]] video_output_names video_outputs(
    const std::filesystem::path& input, const std::filesystem::path& output_folder, const std::string& result_name);

// GIFs are made of videos shorter than this many seconds.
[[nodiscard]] int gif_limit_seconds(const std::filesystem::path& input);

// Encodes, writes the sounds and runs the merge and GIF commands. An empty
// output folder means the input's folder. True when every step succeeded.
// The frames' stages run overlapped unless asked to run one after another
// (the output is the same).
bool process_video(const offline_processor& processor, const std::filesystem::path& input,
    const std::filesystem::path& output_folder, int gif_limit_seconds, bool online,
    video_stages stages = video_stages::overlapped);

// The merge command for `inputs` mixed audio streams and the GIF command, as
// argument vectors (program first). The processed video has no sound: the
// streams to mix are the effect sounds and the input's own, when it has any.
[[nodiscard]] std::vector<std::string> merge_command(const video_output_names& names,
    const std::filesystem::path& input, int inputs);
[[nodiscard]] std::vector<std::string> gif_command(const video_output_names& names);

// The arguments as one line a POSIX shell reads back into the same vector:
// words made only of plain characters stand as they are, every other one is
// single-quoted.
[[nodiscard]] std::string shell_quoted(const std::vector<std::string>& arguments);

// What the media tool printed while it ran `command`, as the viewer shows
// it: every argument the tool may quote (a file name, as given or with the
// control bytes its log turns into "?") stands as the argument at the same
// place of `shown` (the result's name for a temporary one), escaped by
// printable(). A newline or a return inside a name then no longer breaks
// the tool's line, and what is left ends the tool's own lines, each of
// which the viewer's output escapes as one line.
[[nodiscard]] std::string tool_output_shown(const std::string& output, const std::vector<std::string>& command,
    const std::vector<std::string>& shown);

// The audio streams to mix for a merge: the effect sounds and the input's
// first audio stream when it has one (1 or 2).
[[nodiscard]] int merge_inputs(const std::filesystem::path& input);

// Starts the program (looked up on PATH) with the arguments, never through a
// shell, and waits for it. Its exit status; -1 when it could not be started or
// did not exit normally. With `output`, what the program writes to its
// standard output and error is collected there instead of passed on.
// An interruption of the viewer ends the program as well (asked with SIGTERM,
// then killed when it has not ended a second later).
int run_program(const std::vector<std::string>& arguments, std::string* output = nullptr);

// Kills the program run_program runs, if one runs, and returns once it is
// gone; for an interruption that ends the viewer before run_program could.
// Async-signal-safe.
void stop_running_program() noexcept;

} // namespace zyk::viewer
