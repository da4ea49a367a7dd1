#include "video_processing.hpp"

#include "interruption.hpp"
#include "video_encoder.hpp"
#include "video_frames.hpp"

#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <exception>
#include <stdexcept>
#include <iostream>
#include <system_error>
#include <utility>

extern char** environ;

namespace zyk::viewer {

namespace fs = std::filesystem;

const std::string merge_tool_name = "ffmpeg";

namespace {

// The media tool while it runs, 0 when none does.
std::atomic<pid_t> g_running_program{0};

// A path as one argument of the media tool: a relative path that starts with
// "-" would be read as an option.
std::string path_argument(const fs::path& path)
{
    std::string text = path_to_utf8(path);
    if (!text.empty() && text.front() == '-')
        text = "./" + text;
    return text;
}

// The input's file name with its extension (N).
std::string input_name(const fs::path& input)
{
    return path_to_utf8(input.filename());
}

// Prints the failure line of a player call (a result it wrote is named as
// the result, not by its temporary name).
void report_call_failure(const char* call, std::exception_ptr failure, const partial_result* written = nullptr)
{
    const std::string line = call_failure_line(call, std::move(failure));
    std::cout << (written != nullptr ? written->with_result_name(line) : line) << '\n';
}

bool stop_processing(interfaces::effect_player& player)
{
    try {
        player.stop_video_processing(true);
        return true;
    } catch (...) {
        report_call_failure("Stop video processing", std::current_exception());
        return false;
    }
}

// Prints why the frames ended early and the frame count; false (printed)
// when no frame could be used.
bool end_frames(const video_frames_result& frames, const fs::path& input)
{
    if (frames.failure)
        std::cout << *frames.failure << '\n';
    std::cout << "process_video: " << "total frames: " << frames.frame_count << '\n';
    if (frames.started)
        return true;
    std::cout << "error: \"Process video\" failed: no frame could be decoded from " << shown_path(input) << '\n';
    return false;
}

// Prints the command between quotes, the way a user copies it, with the
// results under their own names, and runs it writing the temporary ones.
// The tool's own output is kept in `output`, which names the results too.
int print_and_run(const char* what, const std::vector<std::string>& command, const std::vector<std::string>& shown,
    const partial_result& written, std::string& output)
{
    std::cout << what << "\" " << printable(shell_quoted(shown)) << " \" " << '\n' << std::flush;
    const int status = run_program(command, &output);
    output = written.with_result_name(tool_output_shown(output, command, shown));
    return status;
}

// Renames a complete result into place; false (printed) when it cannot.
bool commit_result(partial_result& result)
{
    try {
        result.commit();
        return true;
    } catch (const std::exception& e) {
        std::cout << "error: \"Process video\" failed: " + printable(e.what()) + "\n";
        return false;
    }
}

// The same for a file the media tool was to write: a tool that said it
// succeeded without writing it has failed.
bool commit_tool_result(partial_result& result, const char* step)
{
    if (!result.written()) {
        std::cout << "error: \"" + std::string(step) + "\" failed: " + merge_tool_name + " wrote no "
                + shown_path(result.result()) + "\n";
        return false;
    }
    return commit_result(result);
}

// A step of the media tool that failed: what the tool said, then our line.
void report_tool_failure(const char* step, const std::string& output)
{
    std::cout << output;
    if (!output.empty() && output.back() != '\n')
        std::cout << '\n';
    std::cout << "error: \"" << step << "\" failed: " << merge_tool_name << " did not succeed\n";
}

} // namespace

video_output_names video_outputs(const fs::path& input, const fs::path& output_folder, const std::string& result_name)
{
    const fs::path folder = output_folder.empty() ? input.parent_path() : output_folder;
    const std::string base = result_name.empty() ? input_name(input) : result_name;
    const bool named = !result_name.empty();
    return {
        folder / path_from_utf8(base + (named ? ".mp4" : "_processed.mp4")),
        folder / path_from_utf8(base + (named ? ".wav" : "_effect_sounds.wav")),
        folder / path_from_utf8(base + (named ? "_sounds.mp4" : "_processed_with_sounds.mp4")),
        folder / path_from_utf8(base + (named ? ".gif" : "_processed.gif")),
    };
}

int gif_limit_seconds(const fs::path& input)
{
    return lower_extension(input) == ".gif" ? 10000 : 15;
}

std::vector<std::string> merge_command(const video_output_names& names, const fs::path& input, int inputs)
{
    return {merge_tool_name, "-nostdin", "-y", "-i", path_argument(names.processed_video), "-i",
        path_argument(names.effect_sounds), "-i", path_argument(input), "-shortest", "-c:v", "copy", "-c:a", "aac",
        "-map", "0:v:0", "-filter_complex", "amix=inputs=" + std::to_string(inputs) + ":duration=shortest",
        path_argument(names.merged_video)};
}

std::vector<std::string> gif_command(const video_output_names& names)
{
    return {merge_tool_name, "-nostdin", "-y", "-i", path_argument(names.processed_video), path_argument(names.gif)};
}

std::string shell_quoted(const std::vector<std::string>& arguments)
{
    static constexpr const char* plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.,:/=+@%";
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty())
            line += ' ';
        if (!argument.empty() && argument.find_first_not_of(plain) == std::string::npos) {
            line += argument;
            continue;
        }
        // Inside single quotes nothing is special; a quote itself closes the
        // quoting, is written escaped and opens it again.
        line += '\'';
        for (const char c : argument) {
            if (c == '\'')
                line += "'\\''";
            else
                line += c;
        }
        line += '\'';
    }
    return line;
}

std::string tool_output_shown(
    const std::string& output, const std::vector<std::string>& command, const std::vector<std::string>& shown)
{
    // FFmpeg's log writes the control bytes other than backspace, tab,
    // newline, vertical tab, form feed and return as "?".
    const auto as_logged = [](std::string text) {
        for (char& c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x08 || (byte > 0x0d && byte < 0x20))
                c = '?';
        }
        return text;
    };
    // (what the tool may print, what is shown instead), longest first: a
    // name is never cut by a shorter one inside it.
    std::vector<std::pair<std::string, std::string>> names;
    for (std::size_t i = 0; i < command.size() && i < shown.size(); ++i) {
        if (command[i].empty() || (command[i] == shown[i] && is_printable(command[i])))
            continue;
        names.emplace_back(command[i], printable(shown[i]));
        if (const std::string logged = as_logged(command[i]); logged != command[i])
            names.emplace_back(logged, printable(shown[i]));
    }
    std::stable_sort(names.begin(), names.end(),
        [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string text;
    text.reserve(output.size());
    for (std::size_t at = 0; at < output.size();) {
        const auto found = std::find_if(names.begin(), names.end(),
            [&](const auto& name) { return output.compare(at, name.first.size(), name.first) == 0; });
        if (found != names.end()) {
            text += found->second;
            at += found->first.size();
        } else {
            text += output[at++];
        }
    }
    return text;
}

int merge_inputs(const fs::path& input)
{
    // Only the local file: its name must not make the demuxer reach out.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* format = nullptr;
    const std::string url = "file:" + path_to_utf8(input);
    int inputs = 1;
    if (avformat_open_input(&format, url.c_str(), nullptr, &options) >= 0) {
        if (avformat_find_stream_info(format, nullptr) >= 0
            && av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0)
            inputs = 2;
        avformat_close_input(&format);
    }
    av_dict_free(&options);
    return inputs;
}

int run_program(const std::vector<std::string>& arguments, std::string* output)
{
    if (arguments.empty())
        return -1;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::fflush(nullptr);
    int pipe_ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        output->clear();
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    }
    pid_t child = 0;
    const bool started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (started)
        g_running_program.store(child);
    // An interruption of the viewer ends the program too (a terminal's Ctrl+C
    // reaches both; a SIGTERM only the viewer): asked first, then, when it
    // has not ended a second later, killed.
    std::optional<std::chrono::steady_clock::time_point> stop_sent;
    bool kill_sent = false;
    const auto stop_when_interrupted = [&] {
        if (!started || kill_sent || !interrupted())
            return;
        if (!stop_sent) {
            ::kill(child, SIGTERM);
            stop_sent = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - *stop_sent >= std::chrono::seconds(1)) {
            ::kill(child, SIGKILL);
            kill_sent = true;
        }
    };
    if (output != nullptr) {
        ::close(pipe_ends[1]);
        if (started) {
            char block[4096];
            for (;;) {
                stop_when_interrupted();
                pollfd ready{pipe_ends[0], POLLIN, 0};
                const int polled = ::poll(&ready, 1, 100);
                if (polled == 0 || (polled < 0 && errno == EINTR))
                    continue;
                const ssize_t n = polled > 0 ? ::read(pipe_ends[0], block, sizeof block) : -1;
                if (n > 0)
                    output->append(block, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR)
                    break;
            }
        }
        ::close(pipe_ends[0]);
    }
    if (!started)
        return -1;
    int status = 0;
    for (;;) {
        stop_when_interrupted();
        const pid_t ended = waitpid(child, &status, kill_sent ? 0 : WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR) {
            g_running_program.store(0);
            return -1;
        }
        if (ended == 0)
            ::usleep(20000);
    }
    g_running_program.store(0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop_running_program() noexcept
{
    if (const pid_t child = g_running_program.load(); child > 0)
        ::kill(child, SIGKILL);
}

bool process_video(const offline_processor& processor, const fs::path& input, const fs::path& output_folder,
    int gif_limit, bool online, video_stages stages)
{
    interfaces::effect_player& player = *processor.effect_player;
    const video_output_names names = video_outputs(input, output_folder, processor.result_name);
    std::cout << "image name: " + printable(input_name(input)) + "\n";

    // Only a regular file is read, through what was opened: a FIFO or a
    // device (or one swapped in meanwhile) could hold the decoder for ever.
    std::optional<regular_file> opened;
    try {
        opened.emplace(input);
    } catch (const std::exception& e) {
        std::cout << "error: \"Process video\" failed: " + printable(e.what()) + "\n";
        return false;
    }

    // Every result is written under a temporary name and takes its own when
    // complete; whatever is not complete when this returns is removed.
    partial_result video(names.processed_video);
    partial_result sounds(names.effect_sounds);

    // A video whose pictures the back end cannot draw or the encoder cannot
    // write (an animated picture's screen, say) is refused by its header,
    // before any picture is decoded.
    video_texture_impl decoder(opened->reopen_name(), [](std::uint32_t width, std::uint32_t height) {
        check_picture_size(width, height);
        if (const std::string refusal = memory_bounds::sides_refusal(
                width, height, processed_video_largest_side, "The video's pictures are", "the video encoder writes");
            !refusal.empty())
            ZYK_THROW(std::invalid_argument, refusal);
    });
    if (const std::string refused = decoder.open_failure(); !refused.empty()) {
        std::cout << "error: \"Process video\" failed: " + printable(input_name(input)) + ": " + printable(refused)
                + "\n";
        return false;
    }
    decoder.play(0.0, 1000000.0, false);
    video_encoder encoder;
    const video_frames_result frames = run_video_frames(
        player, decoder, input, video.path(), encoder, {online, stages, names.processed_video, processor.effect_failure});
    bool ok = !frames.failure;

    if (!end_frames(frames, input))
        return false;

    // The sounds, the merge and the GIF follow only a video that was written
    // whole with its effect: frames drawn after the effect failed (without
    // it) are not kept, and the unfinished files go.
    const bool effect_stopped = effect_failed(processor);
    bool video_written = frames.first_frame_drawn && frames.encoder_opened && !effect_stopped;
    bool sounds_written = false;
    if (video_written && frames.video_time_ns != 0 && !interrupted()) {
        try {
            player.write_effect_audio(path_to_utf8(sounds.path()),
                static_cast<std::int64_t>(static_cast<double>(frames.video_time_ns) / 1000000.0));
            sounds_written = true;
        } catch (...) {
            report_call_failure("Write effect audio", std::current_exception(), &sounds);
            ok = false;
        }
    }
    ok = stop_processing(player) && ok;
    if (!encoder.finish() && video_written) {
        // A write failure was already the frames' failure line, unless it came
        // with the last packets, the trailer or the close.
        const std::string cause = encoder.write_error();
        if (!frames.failure || frames.failure->find(cause) == std::string::npos)
            std::cout << "error: \"Encode video\" failed: cannot write " + shown_path(names.processed_video)
                    + ": " + (cause.empty() ? std::string("the file could not be finished") : cause) + "\n";
        video_written = false;
        ok = false;
    }

    if (effect_stopped) {
        const std::string unwritten = unwritten_for_effect_line(names.processed_video);
        if (frames.failure != unwritten)
            std::cout << unwritten + "\n";
        return false;
    }
    // Interrupted: nothing more is written; the unfinished files go.
    if (!video_written || interrupted())
        return false;
    if (!commit_result(video))
        return false;
    if (sounds_written && !commit_result(sounds)) {
        ok = false;
        sounds_written = false;
    }

    if (frames.video_time_ns != 0 && sounds_written) {
        // The form that fits the input first; fewer streams only when the
        // tool refuses it. Its output is shown when no form worked.
        partial_result merged_video(names.merged_video);
        video_output_names merge_names = names;
        merge_names.merged_video = merged_video.path();
        bool merged = false;
        std::string output;
        for (int inputs = merge_inputs(opened->reopen_name()); inputs >= 1 && !merged && !interrupted(); --inputs)
            merged = print_and_run("Run this command to merge video and audio: ",
                         merge_command(merge_names, input, inputs), merge_command(names, input, inputs),
                         merged_video, output)
                == 0;
        if (interrupted())
            return false;
        if (!merged) {
            report_tool_failure("Merge video and audio", output);
            ok = false;
        } else if (!commit_tool_result(merged_video, "Merge video and audio")) {
            ok = false;
        }
    }
    const double seconds = static_cast<double>(frames.video_time_ns) / 1000000000.0;
    if (gif_limit != 0 && gif_limit > seconds && !interrupted()) {
        partial_result gif(names.gif);
        video_output_names gif_names = names;
        gif_names.gif = gif.path();
        std::string output;
        const int status
            = print_and_run("Run this command to make gif: ", gif_command(gif_names), gif_command(names), gif, output);
        if (interrupted())
            return false;
        if (status != 0) {
            report_tool_failure("Make gif", output);
            ok = false;
        } else if (!commit_tool_result(gif, "Make gif")) {
            ok = false;
        }
    }
    return ok;
}

} // namespace zyk::viewer
