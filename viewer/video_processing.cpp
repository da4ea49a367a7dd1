#include "video_processing.hpp"

#include "input_files.hpp"
#include "interruption.hpp"
#include "partial_results.hpp"
#include "path_text.hpp"
#include "video_encoder.hpp"
#include "video_frames.hpp"

#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/video_player/media_file.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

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
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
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

} // namespace

video_output_names video_outputs(const fs::path& input, const fs::path& output_folder, const std::string& result_name)
{
    const fs::path folder = output_folder.empty() ? input.parent_path() : output_folder;
    const std::string base = result_name.empty() ? path_to_utf8(input.filename()) : result_name;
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
    // Read as the decoder reads it: the local file itself, through our reads.
    return media::video_file_has_sound(input) ? 2 : 1;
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
    const pid_t child = g_running_program.load();
    if (child <= 0)
        return;
    ::kill(child, SIGKILL);
    // Gone before the caller removes what it wrote: not reaped, which
    // run_program does.
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

namespace {

// How a step of a video run ended.
enum class step_outcome {
    done,
    failed,
    interrupted,
};

// A command of the media tool as it runs (writing a temporary file) and as it
// is shown (the result under its own name).
struct tool_command {
    std::vector<std::string> run;
    std::vector<std::string> shown;
};

// A step of the media tool: its name in failure lines and what it says
// before its command.
struct tool_step {
    const char* name;
    const char* announce;
};

// The failure line of a player call (a result it wrote is named as the
// result, not by its temporary name).
void report_call_failure(const char* call, std::exception_ptr failure, const partial_result* written = nullptr)
{
    const std::string line = call_failure_line(call, std::move(failure));
    std::cout << (written != nullptr ? written->with_result_name(line) : line) << '\n';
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

// One video run in steps: opening the input (refused from its header or
// not), the frame loop, keeping its results, the merge and the GIF. A step
// that fails leaves the run to the next, which works on what the earlier ones
// kept; an interruption, looked at between steps, ends it. Every result goes
// under a temporary name and takes its own when complete; whatever is not
// complete when the run ends is removed.
class video_processing_run {
public:
    video_processing_run(const offline_processor& processor, const fs::path& input, const fs::path& output_folder,
        int gif_limit, bool online, video_stages stages);

    // True when every step succeeded.
    bool run();

private:
    step_outcome open();
    step_outcome draw_frames();
    // The effect's sounds for the frames' time (written while the player
    // still processes video, unless the frames were interrupted), video
    // processing left and the video finished; false (printed) when one failed.
    bool finish_video(const video_frames_result& frames);
    step_outcome keep();
    step_outcome merge();
    step_outcome make_gif();

    // Tries the commands in turn until one succeeds and keeps what it wrote.
    step_outcome run_tool(const tool_step& step, partial_result& result, const std::vector<tool_command>& commands);

    interfaces::effect_player& m_player;
    const offline_processor& m_processor;
    const fs::path m_input;
    const int m_gif_limit;
    const bool m_online;
    const video_stages m_stages;

    // The run's results under their own names, and what its lines name, as
    // they show it.
    const video_output_names m_results;
    const std::string m_shown_input_name;
    const std::string m_shown_input;
    const std::string m_shown_video;

    // Only a regular file is read, through what was opened: a FIFO or a
    // device (or one swapped in meanwhile) could hold the decoder for ever.
    std::optional<regular_file> m_opened;
    std::optional<partial_result> m_video;
    std::optional<partial_result> m_sounds;
    // Present once the input was opened and not refused.
    std::optional<video_texture_impl> m_decoder;
    video_encoder m_encoder;

    // What the frames left for the later steps.
    std::uint64_t m_video_time_ns = 0;
    bool m_video_written = false;
    bool m_sounds_written = false;
    bool m_video_kept = false;
    bool m_sounds_kept = false;
};

video_processing_run::video_processing_run(const offline_processor& processor, const fs::path& input,
    const fs::path& output_folder, int gif_limit, bool online, video_stages stages)
    : m_player(*processor.effect_player)
    , m_processor(processor)
    , m_input(input)
    , m_gif_limit(gif_limit)
    , m_online(online)
    , m_stages(stages)
    , m_results(video_outputs(input, output_folder, processor.result_name))
    , m_shown_input_name(printable(path_to_utf8(input.filename())))
    , m_shown_input(shown_path(input))
    , m_shown_video(shown_path(m_results.processed_video))
{
}

bool video_processing_run::run()
{
    using step = step_outcome (video_processing_run::*)();
    static constexpr step steps[] = {&video_processing_run::open, &video_processing_run::draw_frames,
        &video_processing_run::keep, &video_processing_run::merge, &video_processing_run::make_gif};
    bool ok = true;
    for (const step next : steps) {
        if (interrupted())
            return false;
        switch ((this->*next)()) {
        case step_outcome::done:
            break;
        case step_outcome::failed:
            ok = false;
            break;
        case step_outcome::interrupted:
            return false;
        }
    }
    return ok;
}

step_outcome video_processing_run::open()
{
    std::cout << "image name: " + m_shown_input_name + "\n";
    try {
        m_opened.emplace(m_input);
    } catch (const std::exception& e) {
        std::cout << "error: \"Process video\" failed: " + printable(e.what()) + "\n";
        return step_outcome::failed;
    }
    m_video.emplace(m_results.processed_video);
    m_sounds.emplace(m_results.effect_sounds);

    // A video whose pictures the back end cannot draw or the encoder cannot
    // write (an animated picture's screen, say) is refused by its header,
    // before any picture is decoded.
    // (Read through the file opened, named in messages as the user named it.)
    m_decoder.emplace(
        m_opened->reopen_name(),
        [](std::uint32_t width, std::uint32_t height) {
            check_picture_size(width, height);
            if (const std::string refusal = memory_bounds::sides_refusal(width, height, processed_video_largest_side,
                    "The video's pictures are", "the video encoder writes");
                !refusal.empty())
                ZYK_THROW(std::invalid_argument, refusal);
        },
        path_to_utf8(m_input));
    if (const std::string refused = m_decoder->open_failure(); !refused.empty()) {
        std::cout << "error: \"Process video\" failed: " + m_shown_input_name + ": " + printable(refused) + "\n";
        m_decoder.reset();
        return step_outcome::failed;
    }
    return step_outcome::done;
}

step_outcome video_processing_run::draw_frames()
{
    if (!m_decoder)
        return step_outcome::done;
    m_decoder->play(0.0, 1000000.0, false);
    const video_frames_result frames = run_video_frames(m_player, *m_decoder, m_input, m_video->path(), m_encoder,
        {m_online, m_stages, m_results.processed_video, m_processor.effect_failure});
    if (frames.failure)
        std::cout << *frames.failure << '\n';
    std::cout << "process_video: " << "total frames: " << frames.frame_count << '\n';
    if (!frames.started) {
        std::cout << "error: \"Process video\" failed: no frame could be decoded from " << m_shown_input << '\n';
        return step_outcome::failed;
    }
    m_video_time_ns = frames.video_time_ns;
    // The sounds, the merge and the GIF follow only a video that was written
    // whole with its effect: frames drawn after the effect failed (without
    // it) are not kept.
    const bool effect_stopped = effect_failed(m_processor);
    m_video_written = frames.first_frame_drawn && frames.encoder_opened && !effect_stopped;
    const bool finished = finish_video(frames);
    if (effect_stopped) {
        const std::string unwritten = unwritten_for_effect_line(m_results.processed_video);
        if (frames.failure != unwritten)
            std::cout << unwritten + "\n";
        return step_outcome::failed;
    }
    if (interrupted())
        return step_outcome::interrupted;
    return finished && !frames.failure && m_video_written ? step_outcome::done : step_outcome::failed;
}

bool video_processing_run::finish_video(const video_frames_result& frames)
{
    bool ok = true;
    if (m_video_written && m_video_time_ns != 0 && !interrupted()) {
        try {
            m_player.write_effect_audio(path_to_utf8(m_sounds->path()),
                static_cast<std::int64_t>(static_cast<double>(m_video_time_ns) / 1000000.0));
            m_sounds_written = true;
        } catch (...) {
            report_call_failure("Write effect audio", std::current_exception(), &*m_sounds);
            ok = false;
        }
    }
    try {
        m_player.stop_video_processing(true);
    } catch (...) {
        report_call_failure("Stop video processing", std::current_exception());
        ok = false;
    }
    if (!m_encoder.finish() && m_video_written) {
        // A write failure was already the frames' failure line, unless it came
        // with the last packets, the trailer or the close.
        const std::string cause = m_encoder.write_error();
        if (!frames.failure || frames.failure->find(cause) == std::string::npos)
            std::cout << "error: \"Encode video\" failed: cannot write " + m_shown_video + ": "
                    + (cause.empty() ? std::string("the file could not be finished") : cause) + "\n";
        m_video_written = false;
        ok = false;
    }
    return ok;
}

step_outcome video_processing_run::keep()
{
    if (!m_video_written)
        return step_outcome::done;
    m_video_kept = commit_result(*m_video);
    if (!m_video_kept)
        return step_outcome::failed;
    m_sounds_kept = m_sounds_written && commit_result(*m_sounds);
    return m_sounds_kept == m_sounds_written ? step_outcome::done : step_outcome::failed;
}

step_outcome video_processing_run::merge()
{
    if (!m_video_kept || !m_sounds_kept || m_video_time_ns == 0)
        return step_outcome::done;
    // The form that fits the input first; fewer streams only when the tool
    // refuses it.
    partial_result merged(m_results.merged_video);
    video_output_names writing = m_results;
    writing.merged_video = merged.path();
    std::vector<tool_command> commands;
    for (int inputs = merge_inputs(m_opened->reopen_name()); inputs >= 1; --inputs)
        commands.push_back({merge_command(writing, m_input, inputs), merge_command(m_results, m_input, inputs)});
    return run_tool({"Merge video and audio", "Run this command to merge video and audio: "}, merged, commands);
}

step_outcome video_processing_run::make_gif()
{
    const double seconds = static_cast<double>(m_video_time_ns) / 1000000000.0;
    if (!m_video_kept || m_gif_limit == 0 || m_gif_limit <= seconds)
        return step_outcome::done;
    partial_result gif(m_results.gif);
    video_output_names writing = m_results;
    writing.gif = gif.path();
    return run_tool(
        {"Make gif", "Run this command to make gif: "}, gif, {{gif_command(writing), gif_command(m_results)}});
}

step_outcome video_processing_run::run_tool(
    const tool_step& step, partial_result& result, const std::vector<tool_command>& commands)
{
    // Each command is printed between quotes, the way a user copies it. The
    // tool's own output is shown, naming the results, when no command worked.
    std::string output;
    for (const tool_command& command : commands) {
        std::cout << step.announce << "\" " << printable(shell_quoted(command.shown)) << " \" " << '\n' << std::flush;
        const int status = run_program(command.run, &output);
        output = result.with_result_name(tool_output_shown(output, command.run, command.shown));
        if (interrupted())
            return step_outcome::interrupted;
        if (status != 0)
            continue;
        // A tool that said it succeeded without writing the file has failed.
        if (!result.written()) {
            std::cout << "error: \"" + std::string(step.name) + "\" failed: " + merge_tool_name + " wrote no "
                    + shown_path(result.result()) + "\n";
            return step_outcome::failed;
        }
        return commit_result(result) ? step_outcome::done : step_outcome::failed;
    }
    std::cout << output;
    if (!output.empty() && output.back() != '\n')
        std::cout << '\n';
    std::cout << "error: \"" << step.name << "\" failed: " << merge_tool_name << " did not succeed\n";
    return step_outcome::failed;
}

} // namespace

bool process_video(const offline_processor& processor, const fs::path& input, const fs::path& output_folder,
    int gif_limit, bool online, video_stages stages)
{
    return video_processing_run(processor, input, output_folder, gif_limit, online, stages).run();
}

} // namespace zyk::viewer
