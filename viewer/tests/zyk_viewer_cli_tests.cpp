// zyk_viewer run as a program under the test display: its command line, its
// start-up lines and exit codes, an autotest that closes it, and its window
// closed as a user closes it.

#include "window_close.hpp"

#include <zyk/testing/many_scans_jpeg.hpp>
#include <zyk/testing/process_peak.hpp>
#include <zyk/testing/sanitizer_memory.hpp>
#include <zyk/testing/sanitizer_reports.hpp>
#include <zyk/testing/sized_media.hpp>

#include <CLI/Error.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zyk::viewer::test::request_window_close;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;
    // The most memory the viewer held at once (its peak resident size).
    std::size_t peak_bytes = 0;
    // From the window's close or the signal to the viewer's end.
    std::chrono::steady_clock::duration ended_after_close{};
    // The processor time it used from then on.
    std::chrono::milliseconds work_after_close{0};
};

// A condition on what the viewer printed so far (standard output, error).
using output_condition = std::function<bool(const std::string& out, const std::string& err)>;

// How long a viewer may run before it counts as hung: a safety net only,
// far above what any run here takes, since a build with sanitizers on a
// loaded machine may take minutes for what takes seconds on an idle one (no
// test's outcome depends on it: the runs end by themselves).
constexpr std::chrono::seconds run_bound{900};

output_condition error_output_has(const std::string& text)
{
    return [text](const std::string&, const std::string& err) { return err.find(text) != std::string::npos; };
}

std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (const char c : text) {
        if (c == '\'') {
            result += "'\\''";
        } else {
            result += c;
        }
    }
    return result + "'";
}

// A child process started with the given arguments, environment additions
// (NAME=value, replacing the inherited value) and working folder, whose
// standard output and error are read through pipes while it runs.
class child_process {
public:
    child_process(const std::vector<std::string>& argv, const std::vector<std::string>& overrides,
        const std::string& folder)
    {
        int out_pipe[2] = {-1, -1};
        int err_pipe[2] = {-1, -1};
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
        if (!folder.empty()) {
            ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        }
        const std::vector<std::string> environment = environment_with(overrides);
        std::vector<char*> argv_pointers = pointers(argv);
        std::vector<char*> environment_pointers = pointers(environment);
        pid_t pid = -1;
        const int error = ::posix_spawn(
            &pid, argv.front().c_str(), &actions, nullptr, argv_pointers.data(), environment_pointers.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        m_out = out_pipe[0];
        m_err = err_pipe[0];
        m_pid = error == 0 ? pid : -1;
    }

    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    ~child_process()
    {
        if (m_pid > 0) {
            kill();
            wait();
        }
        close_pipes();
    }

    [[nodiscard]] bool started() const { return m_pid > 0; }
    [[nodiscard]] pid_t pid() const { return m_pid; }

    // Waits up to 100 ms for output and appends what came; false once both
    // pipes are closed. Notes the child's peak memory so far.
    bool read_some(std::string& out, std::string& err)
    {
        m_seen_peak_kb = std::max(m_seen_peak_kb, zyk::testing::resident_peak_kb(m_pid));
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (m_out < 0 && m_err < 0) {
            return false;
        }
        if (::poll(fds, 2, 100) < 0) {
            return errno == EINTR;
        }
        read_ready(fds[0], m_out, out);
        read_ready(fds[1], m_err, err);
        return m_out >= 0 || m_err >= 0;
    }

    void kill() const { ::kill(m_pid, SIGKILL); }
    void send(int signal) const { ::kill(m_pid, signal); }

    // The wait status of the ended child.
    int wait()
    {
        close_pipes();
        int status = 0;
        rusage usage{};
        while (::wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        // The most its status showed while its output was read; wait4's
        // figure, an upper bound, for one that ended before it was read.
        m_peak_bytes = static_cast<std::size_t>(m_seen_peak_kb > 0 ? m_seen_peak_kb : usage.ru_maxrss) * 1024;
        m_work = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec));
        m_pid = -1;
        return status;
    }

    // The ended child's own peak resident size (zyk/testing/process_peak.hpp).
    [[nodiscard]] std::size_t peak_bytes() const { return m_peak_bytes; }
    // The ended child's processor time, user and system.
    [[nodiscard]] std::chrono::milliseconds work() const { return m_work; }

private:
    static std::vector<std::string> environment_with(const std::vector<std::string>& overrides)
    {
        std::vector<std::string> result;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
                const std::size_t name_end = o.find('=') + 1;
                return text.compare(0, name_end, o, 0, name_end) == 0;
            });
            if (!replaced) {
                result.push_back(text);
            }
        }
        result.insert(result.end(), overrides.begin(), overrides.end());
        return result;
    }

    static std::vector<char*> pointers(const std::vector<std::string>& texts)
    {
        std::vector<char*> result;
        for (const auto& text : texts) {
            result.push_back(const_cast<char*>(text.c_str()));
        }
        result.push_back(nullptr);
        return result;
    }

    static void read_ready(const pollfd& polled, int& fd, std::string& text)
    {
        if (fd < 0 || (polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            return;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }

    void close_pipes()
    {
        for (int* fd : {&m_out, &m_err}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::size_t m_peak_bytes = 0;
    long m_seen_peak_kb = 0;
    std::chrono::milliseconds m_work{0};
};

class zyk_viewer_program : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = fs::temp_directory_path() / ("zyk_viewer_cli_tests_" + std::to_string(::getpid()));
        fs::create_directories(s_folder);
        const std::string clip = (s_folder / "clip.MP4").string();
        const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 1 "
                                    "-c:v mpeg4 -f mp4 "
            + quoted(clip);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(s_folder, ignored);
    }

    // Runs the viewer with a bound on its run time (a hang fails the test
    // with its output, and exit code 124) and without a camera unless a
    // camera file is given.
    // Its output is read while it runs: once `close_when` holds for what it
    // printed so far, its window is closed as a user would close it, which
    // ends the viewer the normal way, or, with a signal given, that signal is
    // sent to it. `settings` are further environment variables (NAME=value).
    // With `work_after_close`, the viewer may use at most that much
    // processor time from the close or the signal on: past it, it is ended
    // and the test fails (a bound that a loaded machine does not move).
    static run_result run(const std::vector<std::string>& args, const std::string& camera_file = {},
        const std::string& folder = {}, bool check_leaks = true, const output_condition& close_when = {},
        int signal = 0, const std::vector<std::string>& settings = {},
        std::chrono::milliseconds work_after_close = std::chrono::milliseconds{0})
    {
        std::vector<std::string> environment{"OPENCV_LOG_LEVEL=ERROR", "ALSOFT_DRIVERS=null"};
        environment.insert(environment.end(), settings.begin(), settings.end());
        // Probing for a camera device loads libusb, which leaks at exit, and
        // offline drawing leaves allocations of the software GL's compiled
        // code behind.
        if (!check_leaks || camera_file.empty() || std::find(args.begin(), args.end(), "-p") != args.end()) {
            environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        }
        environment.push_back("ZYK_VIEWER_CAMERA_FILE=" + camera_file);
        std::vector<std::string> argv{ZYK_VIEWER_BINARY};
        if (!s_cpu_group.empty()) {
            // The shell moves itself into the group, then becomes the viewer.
            argv = {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", s_cpu_group + "/cgroup.procs", ZYK_VIEWER_BINARY};
        }
        argv.insert(argv.end(), args.begin(), args.end());

        run_result result;
        child_process viewer(argv, environment, folder);
        if (!viewer.started()) {
            ADD_FAILURE() << "cannot run " << ZYK_VIEWER_BINARY;
            return result;
        }
        const auto deadline = std::chrono::steady_clock::now() + run_bound;
        std::chrono::steady_clock::time_point close_sent_at;
        std::chrono::milliseconds work_at_close{0};
        bool close_sent = false;
        bool timed_out = false;
        bool overworked = false;
        while (viewer.read_some(result.out, result.err)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                viewer.kill();
                timed_out = true;
                break;
            }
            if (close_sent && work_after_close.count() > 0
                && zyk::testing::processor_time(viewer.pid()) - work_at_close > work_after_close) {
                viewer.kill();
                overworked = true;
                break;
            }
            if (close_when && !close_sent && close_when(result.out, result.err)) {
                work_at_close = zyk::testing::processor_time(viewer.pid());
                if (signal != 0) {
                    viewer.send(signal);
                    close_sent = true;
                } else {
                    close_sent = request_window_close(viewer.pid());
                }
                close_sent_at = std::chrono::steady_clock::now();
            }
        }
        const int status = viewer.wait();
        if (close_sent) {
            result.ended_after_close = std::chrono::steady_clock::now() - close_sent_at;
            result.work_after_close = viewer.work() - work_at_close;
        }
        result.exit_code = timed_out || overworked ? 124 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (overworked) {
            ADD_FAILURE() << "the viewer worked " << work_after_close.count()
                          << " ms of processor time after the close or the signal and was still running; it was "
                             "ended. Its output:\n"
                          << result.out << result.err;
        }
        if (timed_out) {
            ADD_FAILURE() << "the viewer was still running after " << run_bound.count() << " s"
                          << (close_when && !close_sent ? ", what it was to print never came" : "")
                          << "; it was ended. Its output:\n"
                          << result.out << result.err;
        }
        result.peak_bytes = viewer.peak_bytes();
        EXPECT_TRUE(zyk::testing::no_sanitizer_report(result.err + result.out, ZYK_VIEWER_BINARY));
        return result;
    }

    static fs::path write_autotest(const std::string& name, const std::string& text)
    {
        const fs::path path = s_folder / name;
        std::ofstream(path) << text;
        return path;
    }

    static fs::path clip() { return s_folder / "clip.MP4"; }

    // Processes the clip (-p) with the effect `name`, a copy of the scripted
    // fixture effect whose config.js is the script, into the folder
    // "<name>_results", and checks that the run completed: exit code 0 and
    // the processed video written. `settings` as for run().
    static run_result process_with_script(const std::string& name, const std::string& script, const fs::path& clip,
        const std::vector<std::string>& settings = {});

    static inline fs::path s_folder;
    // The CPU control group that the viewer runs in (empty: none).
    static inline std::string s_cpu_group;
};

// A machine held to a fifth of one core while it lives: a CPU control group
// (version 1's "cpu" hierarchy, or version 2's with its cpu controller)
// with a quota of 20 ms in each 100 ms, which the runs of the viewer join.
// `made` is false where no group can be made (not root, no controller).
class slow_machine {
public:
    explicit slow_machine(std::string& group) : m_group(group)
    {
        const std::string name = "zyk_slow_" + std::to_string(::getpid());
        if (fs::exists("/sys/fs/cgroup/cpu/cpu.cfs_quota_us")) {
            m_path = "/sys/fs/cgroup/cpu/" + name;
            made = fs::create_directory(m_path, m_error) && write(m_path / "cpu.cfs_period_us", "100000")
                && write(m_path / "cpu.cfs_quota_us", "20000");
        } else if (fs::exists("/sys/fs/cgroup/cgroup.subtree_control")) {
            (void)write("/sys/fs/cgroup/cgroup.subtree_control", "+cpu");
            m_path = "/sys/fs/cgroup/" + name;
            made = fs::create_directory(m_path, m_error) && write(m_path / "cpu.max", "20000 100000");
        }
        if (made) {
            m_group = m_path.string();
        }
    }
    slow_machine(const slow_machine&) = delete;
    slow_machine& operator=(const slow_machine&) = delete;
    ~slow_machine()
    {
        m_group.clear();
        if (!m_path.empty()) {
            ::rmdir(m_path.c_str());
        }
    }

    bool made = false;

private:
    static bool write(const fs::path& file, const std::string& text)
    {
        std::ofstream out(file);
        out << text << std::flush;
        return static_cast<bool>(out);
    }

    std::string& m_group;
    fs::path m_path;
    std::error_code m_error;
};

const char* const start_up_lines[] = {"GLFW version: ", "GLFW raw timer frequency: ", "GL_VERSION: ", "GL_VENDOR: ",
    "GL_RENDERER: ", "GL_SHADING_LANGUAGE_VERSION: "};

TEST_F(zyk_viewer_program, help_is_printed_with_exit_code_0_and_no_window)
{
    const run_result r = run({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, HasSubstr("ZYK Effect Viewer"));
    EXPECT_THAT(r.out, HasSubstr("--render-backend"));
    // Only the back ends that can be chosen are offered.
    EXPECT_THAT(r.out, HasSubstr("Available values: ogl, wgpu\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("wgl1")));
    EXPECT_THAT(r.out, Not(HasSubstr("GLFW version: ")));
}

TEST_F(zyk_viewer_program, a_missing_effect_folder_is_a_command_line_error_before_any_window)
{
    const run_result r = run({"-e", (s_folder / "no_such_effect").string()});
    // The parser's own code for a value its check refuses, not an exception's.
    EXPECT_EQ(r.exit_code, static_cast<int>(CLI::ExitCodes::ValidationError)) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("--effect"));
    EXPECT_THAT(r.out, Not(HasSubstr("GLFW version: ")));
}

TEST_F(zyk_viewer_program, a_window_scale_no_window_can_take_is_refused_before_any_window)
{
    for (const std::string scale : {"-1", "0", "1e10", "inf", "nan"}) {
        const run_result r = run({"--window-scale", scale});
        EXPECT_EQ(r.exit_code, static_cast<int>(CLI::ExitCodes::ValidationError)) << scale << r.err;
        EXPECT_THAT(r.err, HasSubstr("the window scale must be a number from 0.1 to 10, not " + scale)) << scale;
        EXPECT_THAT(r.out, Not(HasSubstr("GLFW version: "))) << scale;
    }
}

TEST_F(zyk_viewer_program, refused_render_backends_end_with_their_message_before_any_window)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"OGL", "error: std::exception was caught: Invalid render backend name was specified.\n"},
        {"wgl1", "error: std::exception was caught: WebGL 1 backend currently unavailable.\n"},
    };
    for (const auto& [name, message] : cases) {
        const run_result r = run({"--render-backend", name});
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_EQ(r.out, message) << name;
    }
}

TEST_F(zyk_viewer_program, without_a_camera_the_window_opens_and_start_up_fails_with_exit_code_1)
{
    const run_result r = run({"--camera-id", "97"});
    EXPECT_EQ(r.exit_code, 1);
    std::size_t at = 0;
    for (const char* line : start_up_lines) {
        const std::size_t found = r.out.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " missing or out of order in:\n" << r.out;
        at = found == std::string::npos ? at : found;
    }
    // The message ends its line: nothing printed after it runs into it.
    EXPECT_THAT(r.out, EndsWith("\nerror: std::exception was caught: Unable to open camera for capture\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("ScreenSize: ")));
}

TEST_F(zyk_viewer_program, file_sources_end_start_up_with_their_errors)
{
    const std::string still = ZYK_SOURCE_DIR "/tests/effects/camera/reference.png";
    struct source_case {
        std::string source;
        std::vector<std::string> messages;
    };
    const std::vector<source_case> cases{
        // The extension test ignores case; the video source cannot play yet.
        {clip().string(), {"error: std::exception was caught: not implemented"}},
        // A folder of raw frames is taken; it cannot play yet either.
        {s_folder.string(), {"error: std::exception was caught: not implemented"}},
        // Any other file is taken for a folder of raw frames.
        {still,
            {"error: std::exception was caught: At libs/hosk/zyk/hosk/camera/bin_mocker:",
                "fs::is_directory(dir_path)"}},
    };
    for (const auto& c : cases) {
        const run_result r = run({"-s", c.source});
        EXPECT_EQ(r.exit_code, 1) << c.source;
        EXPECT_THAT(r.out, HasSubstr("GLFW version: ")) << c.source;
        for (const auto& message : c.messages) {
            EXPECT_THAT(r.out, HasSubstr(message)) << c.source;
        }
    }
}

TEST_F(zyk_viewer_program, a_completed_autotest_closes_the_window_with_exit_code_0)
{
    const fs::path empty = write_autotest("empty.json", R"({"commands": []})");
    const run_result r = run({"-t", empty.string(), "--result-dir", s_folder.string()}, clip().string());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("GL_RENDERER: "));
    // Result options without -p are ignored, and said so.
    EXPECT_THAT(r.out,
        HasSubstr("\nResult dir or result name options has been ignored: no file to process in args\n"));
}

TEST_F(zyk_viewer_program, an_effect_folder_relative_to_the_working_folder_is_loaded)
{
    const fs::path empty = write_autotest("empty.json", R"({"commands": []})");
    const run_result r = run({"-e", "tests/effects/camera", "-t", empty.string()}, clip().string(), ZYK_SOURCE_DIR);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("Trying to load effect: camera"));
    EXPECT_THAT(r.err, Not(HasSubstr("Effect loading error")));
}

TEST_F(zyk_viewer_program, offline_processing_opens_no_camera_and_ends_with_its_status)
{
    const fs::path results = s_folder / "results";
    // A camera stand-in that cannot be opened: offline processing never tries.
    const run_result r = run({"-e", "tests/effects/graded_texture", "-p", "tests/images/drawn_face.jpg",
                                 "--result-dir", results.string()},
        (s_folder / "no_such_camera.mp4").string(), ZYK_SOURCE_DIR);
    // The picture named relative to the working folder is found, and the
    // result goes into the result folder.
    const fs::path result = results / "drawn_face_processed.jpg";
    EXPECT_THAT(r.out, HasSubstr("process_image: image name: " + result.string() + "\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("error: std::exception was caught")));
    EXPECT_THAT(r.err, Not(HasSubstr("Unable to open camera for capture")));
    EXPECT_THAT(r.out, Not(HasSubstr("Unable to open camera for capture")));
    // The window is never shown in offline mode.
    EXPECT_THAT(r.out, Not(HasSubstr("ScreenSize: ")));
    // A picture that could not be processed is not reported as success.
    EXPECT_EQ(r.exit_code, fs::exists(result) ? 0 : 1) << r.out;
}

TEST_F(zyk_viewer_program, the_webgpu_back_end_shows_an_effect_without_opengl)
{
    // The window is closed once the effect's passes are built on the GPU:
    // activation waits for the first camera frame, which may come late on a
    // slow machine (a close before that would stop the activation's reads).
    // Closing it ends the viewer normally, after that draw.
    const run_result r
        = run({"--render-backend", "wgpu", "-e", ZYK_SOURCE_DIR "/tests/effects/graded_texture"}, clip().string(), {},
            true, error_output_has("SWAPCHAIN_BLIT_PASS rak resources created"));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("GLFW version: "));
    EXPECT_THAT(r.out, Not(HasSubstr("GL_VERSION: ")));
    EXPECT_THAT(r.err, HasSubstr("Trying to activate effect: graded_texture"));
    EXPECT_THAT(r.err, Not(HasSubstr("activation failed")));
}

TEST_F(zyk_viewer_program, autotest_results_are_printed_before_the_window_closes)
{
    const fs::path timing = write_autotest("timing.json",
        R"({"commands": [{"name": "start_frame_time_recording"}, {"name": "stop_frame_time_recording"}]})");
    const run_result r = run({"-t", timing.string()}, clip().string());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nautotest_result {\"camera_avg\""));
    EXPECT_THAT(r.out, HasSubstr("\"cmd\":{\"name\":\"stop_frame_time_recording\"}"));
}

// The scripted fixture effects run their autotest to the end: the scene
// script (every frame's hook) and the legacy one (command messages). The
// autotest's first command processes a picture with the effect, which
// activates it there and then, so the effect is active whatever the speed of
// the machine; the scripts' time limit is raised, so that none of their
// runs is cut short on a loaded one. As with offline drawing, frames drawn
// by the software GL leave allocations behind at exit (any effect, the
// camera fixture too), so leaks are not checked.
TEST_F(zyk_viewer_program, the_scripted_fixture_effects_run_their_autotests)
{
    for (const std::string name : {"script_touch", "legacy_commands"}) {
        SCOPED_TRACE(name);
        const std::string folder = ZYK_SOURCE_DIR "/tests/effects/" + name;
        const run_result r = run({"-e", folder, "-t", folder + "/autotest.json"}, clip().string(), {}, false, {}, 0,
            {"ZYK_SCRIPT_TIME_LIMIT_MS=600000"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr("Trying to activate effect: " + name));
        // The picture was drawn by this effect.
        EXPECT_THAT(r.out, HasSubstr("\"effect_name\":\"" + name + "\",\"elapsed_times\":["));
        EXPECT_THAT(r.err, HasSubstr("autotest completed. commands: 3"));
        EXPECT_THAT(r.err + r.out, Not(HasSubstr("activation failed")));
        EXPECT_THAT(r.err + r.out, Not(HasSubstr("QJS exception")));
    }
}

// SIGTERM in the window's loop ends the viewer as a closed window would,
// with 128 + the signal.
TEST_F(zyk_viewer_program, a_signal_ends_the_window_with_128_plus_the_signal)
{
    const run_result r = run({"-e", ZYK_SOURCE_DIR "/tests/effects/camera"}, clip().string(), {}, false,
        error_output_has("Trying to activate effect: camera"), SIGTERM);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("error: ")));
}

// SIGTERM and SIGINT (Ctrl+C) while a video is being processed: the viewer
// stops, removes what it had not finished and says so; nothing is left under
// a result's name or a temporary one.
TEST_F(zyk_viewer_program, a_signal_mid_video_ends_offline_processing_and_leaves_no_partial_result)
{
    const fs::path folder = s_folder / "signals";
    fs::create_directories(folder);
    const fs::path clip = folder / "long.mp4";
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 20 "
                                "-c:v mpeg4 -f mp4 "
        + quoted(clip.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(name);
        // The signal comes once the processed video is being written.
        const run_result r = run({"-e", ZYK_SOURCE_DIR "/tests/effects/camera", "-p", clip.string()}, {}, {}, false,
            error_output_has("Output #0, mp4, to "), signal);
        EXPECT_EQ(r.exit_code, 128 + signal) << r.out;
        EXPECT_THAT(r.out, HasSubstr("error: \"Offline processing\" interrupted by " + name
                               + ": the unfinished results were removed\n"));
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_THAT(left, ::testing::ElementsAre("long.mp4"));
    }
}

// A copy of the scripted fixture effect, in the folder given, whose
// config.js is the given script.
fs::path effect_with_script(const fs::path& folder, const std::string& script)
{
    fs::copy(ZYK_SOURCE_DIR "/tests/effects/scripted", folder, fs::copy_options::recursive);
    std::ofstream(folder / "config.js", std::ios::trunc) << script;
    return folder;
}

run_result zyk_viewer_program::process_with_script(const std::string& name, const std::string& script,
    const fs::path& clip, const std::vector<std::string>& settings)
{
    const fs::path effect = effect_with_script(s_folder / name, script);
    const fs::path results = s_folder / (name + "_results");
    const run_result r = run(
        {"-e", effect.string(), "-p", clip.string(), "--result-dir", results.string()}, {}, {}, true, {}, 0, settings);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(results / (clip.filename().string() + "_processed.mp4"))) << r.out;
    return r;
}

// The text as a script's string literal.
std::string script_string(const std::string& text)
{
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            result += '\\';
        }
        result += c;
    }
    return result + "\"";
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Hostile effect scripts as a user runs them: the effect's script at load is
// the endless loop around an async function, and each frame of the clip runs
// the next of a table of scripts that try to outlive the time limit by
// catching the interruption or letting the engine turn it into a value, or
// by calling a built-in whose own loop walks an array-like of a huge length
// (or searches a string in quadratic time): those ran for good. Each ends at
// the limit with the effect's error logged, the run completes, and the
// script's `require` of a fetched package's install script is refused
// without running it.
TEST_F(zyk_viewer_program, hostile_scripts_end_at_their_time_limit_and_the_run_completes)
{
    const std::vector<std::string> hostile{
        "async function f() { for (;;) {} } for (;;) { try { f(); } catch (e) {} }",
        "async function* g() { for (;;) {} } for (;;) { try { g().next(); } catch (e) {} }",
        "function* g() { try { for (;;) {} } finally { for (;;) {} } } for (;;) { try { g().next(); } catch (e) {} }",
        "for (;;) { try { new Promise(() => { for (;;) {} }); } catch (e) {} }",
        "for (;;) { try { Promise.resolve({ get then() { for (;;) {} } }); } catch (e) {} }",
        "for (;;) { try { Promise.all({ [Symbol.iterator]() { for (;;) {} } }); } catch (e) {} }",
        "for (;;) { try { for (;;) {} } finally { continue; } }",
        "for (;;) { try { `${{ toString() { for (;;) {} } }}`; } catch (e) {} }",
        "for (;;) { try { new Proxy({}, { get() { for (;;) {} } }).x; } catch (e) {} }",
        "for (;;) { try { [3, 2, 1].sort(() => { for (;;) {} }); } catch (e) {} }",
        "for (;;) { try { /^(a+)+$/.test('a'.repeat(40) + 'b'); } catch (e) {} }",
        "[].includes.call({ length: 2 ** 53 - 1 }, 0)",
        "Array.prototype.indexOf.call({ length: 2 ** 53 - 1 }, 0)",
        "Array.prototype.lastIndexOf.call({ length: 2 ** 40 }, 0)",
        "Array.prototype.reverse.call({ length: 2 ** 40 })",
        "Array.prototype.copyWithin.call({ length: 2 ** 40 }, 0, 1)",
        "Array.prototype.join.call({ length: 2 ** 40 }, '')",
        "Array.prototype.splice.call({ length: 2 ** 40 }, 0, 1)",
        "Array.prototype.sort.call({ length: 2 ** 40 })",
        "[].concat({ length: 2 ** 40, [Symbol.isConcatSpreadable]: true })",
        "'a'.repeat(1 << 20).indexOf('a'.repeat(1 << 19) + 'b')",
    };
    std::string table = "const hostile = [\n";
    for (const auto& script : hostile) {
        table += "    " + script_string(script) + ",\n";
    }
    const run_result r = process_with_script("hostile", table +
        "];\n"
        "let next = 0;\n"
        "zyk.eventListener.on('onUpdate', function () {\n"
        "    if (next < hostile.length) {\n"
        "        zyk.log('hostile script ' + next + ' starts');\n"
        "        (0, eval)(hostile[next++]);\n"
        "    } else if (next++ === hostile.length) {\n"
        "        zyk.log('every hostile script ended');\n"
        "    }\n"
        "});\n"
        "try { require('npm/qjsc/package/install'); zyk.log('require ran a package'); }\n"
        "catch (e) { zyk.log('require refused: ' + e.message); }\n"
        "async function f() { for (;;) {} } for (;;) { try { f(); } catch (e) {} }\n",
        clip());
    const std::string output = r.out + r.err;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        EXPECT_THAT(output, HasSubstr("hostile script " + std::to_string(i) + " starts"));
    }
    EXPECT_THAT(output, HasSubstr("every hostile script ended"));
    // The script at load and each of the table, each once; no other error.
    // (A machine so loaded that a frame's few statements take the whole
    // limit may add one.)
    const std::size_t interrupted = occurrences(output, "QJS exception: InternalError: interrupted");
    EXPECT_GE(interrupted, hostile.size() + 1) << output;
    EXPECT_EQ(occurrences(output, "QJS exception: "), interrupted) << output;
    EXPECT_THAT(output, HasSubstr("require refused: "));
    EXPECT_THAT(output, HasSubstr("`require` found no module npm/qjsc/package/install.js"));
    EXPECT_THAT(output, Not(HasSubstr("require ran a package")));
}

// SIGTERM while the effect's script loops (around an async function, as in
// the run above) interrupts the script: the run ends with 128 + the signal,
// having worked at most 10 s of processor time after it (a script that
// looped on would pass that however loaded the machine is; ending takes a
// fraction of it), and leaves no partial result behind. The scripts' time
// limit is set to a day here, so only the signal can end the loop.
TEST_F(zyk_viewer_program, a_signal_interrupts_a_looping_script_and_ends_offline_processing)
{
    const fs::path effect = effect_with_script(s_folder / "looping",
        "async function f() { for (;;) {} }\n"
        "zyk.eventListener.on('onUpdate', function () {\n"
        "    zyk.log('the script loops');\n"
        "    for (;;) { try { f(); } catch (e) {} }\n"
        "});\n");
    const fs::path folder = s_folder / "looping_results";
    fs::create_directories(folder);
    fs::copy_file(clip(), folder / "clip.mp4");
    const run_result r = run({"-e", effect.string(), "-p", (folder / "clip.mp4").string()}, {}, {}, false,
        [](const std::string& out, const std::string& err) {
            return (out + err).find("the script loops") != std::string::npos;
        },
        SIGTERM, {"ZYK_SCRIPT_TIME_LIMIT_MS=86400000"}, std::chrono::seconds(10));
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.out << r.err;
    std::cout << "the signal ended the viewer after " << std::chrono::duration<double>(r.ended_after_close).count()
              << " s, " << r.work_after_close.count() << " ms of its processor time\n";
    EXPECT_EQ(occurrences(r.out + r.err, "QJS exception: InternalError: interrupted"), 1U) << r.out << r.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(left, ::testing::ElementsAre("clip.mp4"));
}

// A clip of the given length at four pictures a second.
fs::path slow_clip(const fs::path& clip, int seconds)
{
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=4 -t "
        + std::to_string(seconds) + " -c:v mpeg4 -f mp4 " + quoted(clip.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return clip;
}

// A callback that registers callbacks in every frame cannot make the
// frames' dispatch grow without bound: it registers 8192 a frame, so the
// listener reaches its cap in the eighth frame and refuses each
// registration past it (the effect's error logged), and a 4 s clip is
// processed to its end, every frame calling its first callback. (The amount
// is a count, not a time: the scripts' time limit is raised so that no
// frame's run is cut short on a loaded machine.)
TEST_F(zyk_viewer_program, callbacks_registered_inside_callbacks_leave_every_frame_bounded)
{
    const run_result r = process_with_script("registering",
        "let frames = 0;\n"
        "function f() {}\n"
        "zyk.eventListener.on('onUpdate', function () { zyk.log('frame ' + ++frames); });\n"
        "zyk.eventListener.on('onUpdate', function () {\n"
        "    for (let i = 0; i < 8192; i++) zyk.eventListener.on('onUpdate', f);\n"
        "});\n",
        slow_clip(s_folder / "four_seconds.mp4", 4), {"ZYK_SCRIPT_TIME_LIMIT_MS=600000"});
    const std::string output = r.out + r.err;
    EXPECT_THAT(output, HasSubstr("frame 16\n"));
    // The cap is reached in the eighth frame; the eight after it refuse at once.
    EXPECT_EQ(occurrences(output, "zyk.eventListener keeps at most 65536 callbacks; onUpdate is not registered"), 9U)
        << output;
}

// A script that keeps parameters holding a text of a megabyte each (the same
// text copied into each, 100 a frame) is held to its memory bound by what
// the parameters hold: it fails with "out of memory" in its third frame, the
// run completes, and the viewer stays far below what the copies would take
// (4 GB over the clip). (The amount is a count, not a time: the scripts'
// time limit is raised so that every frame copies its 100 on a loaded
// machine too; the frames after the bound end at once.)
TEST_F(zyk_viewer_program, texts_that_a_script_copies_into_parameters_count_against_its_memory_bound)
{
    const run_result r = process_with_script("parameters",
        "const kept = [];\n"
        "const big = 'x'.repeat(1 << 20);\n"
        "zyk.eventListener.on('onUpdate', function () {\n"
        "    for (let i = 0; i < 100; i++) {\n"
        "        const p = zyk.Parameter.create('p');\n"
        "        p.setString(big);\n"
        "        kept.push(p);\n"
        "    }\n"
        "    zyk.log('parameters kept: ' + kept.length);\n"
        "});\n",
        slow_clip(s_folder / "parameters.mp4", 10), {"ZYK_SCRIPT_TIME_LIMIT_MS=600000"});
    const std::string output = r.out + r.err;
    EXPECT_THAT(output, HasSubstr("parameters kept: 200\n"));
    EXPECT_THAT(output, HasSubstr("QJS exception: InternalError: out of memory"));
    EXPECT_THAT(output, Not(HasSubstr("parameters kept: 300\n")));
    // (With ThreadSanitizer, the shadow of the script's 256 MB.)
    constexpr std::size_t shadow = zyk::testing::thread_sanitizer_shadow(std::size_t{256} << 20);
    EXPECT_LT(r.peak_bytes, (std::size_t{1536} << 20) + shadow) << "peak " << (r.peak_bytes >> 20) << " MB";
}

// A PNG of one bit a pixel, all white, of the given size: a few kilobytes
// that decode into three bytes a pixel. Grey, or with `colour` a picture of
// a palette of two colours, which decodes as a colour photo does (into
// three bytes a pixel, four once drawn).
std::string white_png(std::uint32_t width, std::uint32_t height, bool colour = false)
{
    const auto word = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string typed = type + data;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
        return word(static_cast<std::uint32_t>(data.size())) + typed + word(static_cast<std::uint32_t>(crc));
    };
    // Each row: filter 0, then the bits.
    std::string row(1 + (width + 7) / 8, '\xff');
    row[0] = '\0';
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
    std::string compressed;
    char out[1 << 16];
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const std::string header = word(width) + word(height) + std::string(colour ? "\x01\x03\0\0\0" : "\x01\0\0\0\0", 5);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header)
        + (colour ? chunk("PLTE", std::string("\0\0\0\xff\xff\xff", 6)) : std::string()) + chunk("IDAT", compressed)
        + chunk("IEND", "");
}

// The start of a baseline JPEG up to its frame header, which gives the size.
std::string jpeg_header(std::uint16_t width, std::uint16_t height)
{
    const auto half = [](std::uint16_t value) {
        return std::string{static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    return std::string("\xff\xd8\xff\xc0\x00\x11\x08", 7) + half(height) + half(width)
        + std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
}

// A picture larger than the back end draws, as its header says, is refused
// before it is decoded: a 20000 x 20000 PNG of a few kilobytes (1.2 GB
// decoded) and the header of a JPEG of that size are refused naming the
// limit, and the viewer stays far below what decoding the PNG would take.
TEST_F(zyk_viewer_program, pictures_larger_than_the_back_end_draws_are_refused_before_they_are_decoded)
{
    const fs::path png = s_folder / "huge.png";
    std::ofstream(png, std::ios::binary) << white_png(20000, 20000);
    const fs::path jpeg = s_folder / "huge.jpg";
    std::ofstream(jpeg, std::ios::binary) << jpeg_header(20000, 16);
    for (const auto& [picture, size] : {std::pair{png, "20000x20000"}, std::pair{jpeg, "20000x16"}}) {
        SCOPED_TRACE(picture.string());
        for (const char* back_end : {"ogl", "wgpu"}) {
            const run_result r = run({"-p", picture.string(), "--render-backend", back_end,
                "--result-dir", (s_folder / "huge_results").string()});
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            EXPECT_THAT(r.out, HasSubstr(std::string("The picture is ") + size + " pixels, larger than the "
                                   + (std::string(back_end) == "ogl" ? "OpenGL" : "WebGPU") + " back end draws: at most "));
            EXPECT_LT(r.peak_bytes, std::size_t{1} << 30) << "peak " << (r.peak_bytes >> 20) << " MB";
        }
    }
    EXPECT_FALSE(fs::exists(s_folder / "huge_results" / "huge.png"));
}

// The script of an effect that makes loads once, in its first frame: each
// of `loads` calls attempt(what, load), which logs "<what> refused: <the
// error's message>" for a load that fails, "<what> went through" for one
// that does not; then the frame logs "the frame goes on".
std::string first_frame_loads(const std::string& loads)
{
    return "const am = zyk.scene.getAssetManager();\n"
           "function attempt(what, load) {\n"
           "    try { load(); zyk.log(what + ' went through'); } catch (e) { zyk.log(what + ' refused: ' + e.message); }\n"
           "}\n"
           "let first = true;\n"
           "zyk.eventListener.on('onUpdate', function () {\n"
           "    if (!first) { return; }\n"
           "    first = false;\n"
        + loads
        + "    zyk.log('the frame goes on');\n"
          "});\n";
}

// Loads that a script makes in a frame and that would take it past its
// memory bound, or a texture past what the back end draws, are refused
// before anything of the file is decoded or read, with an "out of memory"
// error (the memory bound) that the script catches and that names the file;
// the effect goes on, and the run completes with its result written. On
// OpenGL: a 6000 x 6000 picture (a 36-megapixel photo) loaded into the
// fixture's texture, the same into two textures the script makes, and a
// 282 MB WAV file loaded into an audio track; on WebGPU, whose textures
// hold 4096 pixels a side, an 8192 x 8192 picture. (The pictures are white
// PNGs of one bit a pixel over a palette of colours, a few kilobytes that
// decode into hundreds of megabytes; the WAV file is sparse, silent, and
// never read.)
TEST_F(zyk_viewer_program, loads_past_the_memory_bound_or_the_back_end_are_refused_and_the_run_completes)
{
    const fs::path clip = slow_clip(s_folder / "large_loads.mp4", 1);
    const std::string photo = " refused: out of memory: Unable to load texture: file://EFFECT/photo.png: its 6000x6000 "
                              "pixels would take 275 MB, past the script's memory bound";
    struct loading {
        const char* name;
        const char* back_end;
        const char* loads;
        std::vector<std::string> said;
    };
    const std::vector<loading> cases{
        {"large_loads_ogl", "ogl",
            "    attempt('fixture', () => am.findImage('picture').asTexture().load('photo.png'));\n"
            "    attempt('first', () => am.createImage('a', zyk.ImageType.TEXTURE).asTexture().load('photo.png'));\n"
            "    attempt('second', () => am.createImage('b', zyk.ImageType.TEXTURE).asTexture().load('photo.png'));\n"
            "    attempt('sound', () => am.createAudioTrack('sound').load('sound.wav'));\n",
            {"fixture" + photo, "first" + photo, "second" + photo,
                // Refused by its header, before the file is read.
                "sound refused: out of memory: Unable to load sound: file://EFFECT/sound.wav: its samples would take "
                "538 MB, past the script's memory bound"}},
        {"large_loads_wgpu", "wgpu",
            "    attempt('poster', () => am.createImage('w', zyk.ImageType.TEXTURE).asTexture().load('poster.png'));\n",
            {"poster refused: At libs/scene/zyk/scene/internal/io/texture_file:",
                "Unable to load texture: file://EFFECT/poster.png: the picture is 8192x8192 pixels, larger than the "
                "render back end draws: at most 4096 pixels a side"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path effect = effect_with_script(s_folder / c.name, first_frame_loads(c.loads));
        std::ofstream(effect / "photo.png", std::ios::binary) << white_png(6000, 6000, true);
        std::ofstream(effect / "poster.png", std::ios::binary) << white_png(8192, 8192, true);
        zyk::testing::write_silent_wav(effect / "sound.wav", 282000000);
        const fs::path results = s_folder / (std::string(c.name) + "_results");
        const run_result r = run({"-e", effect.string(), "-p", clip.string(), "--render-backend", c.back_end,
            "--result-dir", results.string()});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(fs::is_regular_file(results / "large_loads.mp4_processed.mp4")) << r.out;
        const std::string output = r.out + r.err;
        for (std::string said : c.said) {
            for (auto at = said.find("EFFECT"); at != std::string::npos; at = said.find("EFFECT")) {
                said.replace(at, 6, effect.string());
            }
            EXPECT_THAT(output, HasSubstr(said));
        }
        EXPECT_THAT(output, Not(HasSubstr(" went through")));
        EXPECT_THAT(output, HasSubstr("the frame goes on"));
        // Nothing was decoded: the viewer stays far below what the pictures
        // and the sound would take. (With ThreadSanitizer, the shadow of the
        // script's 256 MB.)
        constexpr std::size_t shadow = zyk::testing::thread_sanitizer_shadow(std::size_t{256} << 20);
        EXPECT_LT(r.peak_bytes, (std::size_t{1} << 30) + shadow) << "peak " << (r.peak_bytes >> 20) << " MB";
    }
}

// A FIFO in an effect's folder (which an open for reading waits on for
// ever, no writer coming) is refused without waiting, naming the file:
// loaded by the script as a texture, a sound, a video and a mesh, each
// refusal caught and the run completed; named as a picture in config.json,
// read before any script runs, the effect cannot be used and the run ends
// with its error.
TEST_F(zyk_viewer_program, fifos_in_the_effect_folder_are_refused_without_waiting)
{
    const fs::path clip = slow_clip(s_folder / "fifos.mp4", 1);
    const fs::path scripted = effect_with_script(s_folder / "fifos_scripted",
        first_frame_loads(
            "    attempt('texture', () => am.createImage('t', zyk.ImageType.TEXTURE).asTexture().load('pipe.png'));\n"
            "    attempt('sound', () => am.createAudioTrack('s').load('pipe.wav'));\n"
            "    attempt('video', () => am.createImage('v', zyk.ImageType.VIDEO).asVideo().load('pipe.mp4'));\n"
            "    attempt('mesh', () => am.uploadMeshData(am.createMesh('m'), 'pipe.ksm2'));\n"));
    for (const char* name : {"pipe.png", "pipe.wav", "pipe.mp4", "pipe.ksm2"}) {
        ASSERT_EQ(::mkfifo((scripted / name).c_str(), 0600), 0) << name;
    }
    const fs::path results = s_folder / "fifos_results";
    const run_result loads = run({"-e", scripted.string(), "-p", clip.string(), "--result-dir", results.string()});
    EXPECT_EQ(loads.exit_code, 0) << loads.out << loads.err;
    EXPECT_TRUE(fs::is_regular_file(results / "fifos.mp4_processed.mp4")) << loads.out;
    const std::string output = loads.out + loads.err;
    const std::string fifo = ": it is a FIFO, not a regular file";
    const std::string resource = ". Resource can not be read: " + scripted.string();
    // A sound and a video are read piece by piece as their decoders ask,
    // straight through the door.
    const std::string door = ". cannot read " + scripted.string();
    for (const std::string& said : {"texture refused: At " + std::string(), resource + "/pipe.png" + fifo,
             door + "/pipe.wav" + fifo, door + "/pipe.mp4" + fifo, resource + "/pipe.ksm2" + fifo}) {
        EXPECT_THAT(output, HasSubstr(said));
    }
    EXPECT_EQ(occurrences(output, " refused: "), 4U) << output;
    EXPECT_THAT(output, HasSubstr("the frame goes on"));

    // The fixture's picture that config.json names is a FIFO.
    const fs::path named = s_folder / "fifo_picture";
    fs::copy(ZYK_SOURCE_DIR "/tests/effects/scripted", named, fs::copy_options::recursive);
    fs::remove(named / "pics" / "first.png");
    ASSERT_EQ(::mkfifo((named / "pics" / "first.png").c_str(), 0600), 0);
    const run_result picture = run({"-e", named.string(), "-p", clip.string(), "--result-dir", results.string()});
    EXPECT_EQ(picture.exit_code, 1) << picture.out << picture.err;
    EXPECT_THAT(picture.out + picture.err,
        HasSubstr("Resource can not be read: " + named.string() + "/pics/first.png" + fifo));
}

// A ".ksm2" mesh of `vertices` vertices and nothing else: six counts, then
// 32 bytes a vertex.
std::string plain_mesh_file(std::uint32_t vertices)
{
    std::string bytes(24 + std::size_t{vertices} * 32, '\0');
    std::memcpy(bytes.data(), &vertices, sizeof vertices);
    return bytes;
}

// Scripts that load a sound of 1.9 MB, or a mesh of 3.2 MB, into new assets
// twenty times a frame and keep them are held to their memory bound by
// what the loads hold (the sound's decoded samples, the mesh's vertices and
// their copies): each fails with "out of memory", the run completes, and the
// viewer stays far below what the loads would take over the clip (several
// GB). (The scripts' time limit is raised: twenty loads are long with
// sanitizers on a loaded machine. A short loop after each load has the
// engine look at the clock: a run that stops looking for a second is taken
// for one that does not come back.)
TEST_F(zyk_viewer_program, sounds_and_meshes_that_a_script_keeps_loading_count_against_its_memory_bound)
{
    const fs::path clip = slow_clip(s_folder / "loads.mp4", 3);
    struct loading {
        const char* name;
        const char* file;
        const char* load;
    };
    for (const auto& l : {loading{"sounds", "big.wav", "am.createAudioTrack('a' + n).load('big.wav')"},
             loading{"meshes", "big.ksm2", "am.uploadMeshData(am.createMesh('m' + n), 'big.ksm2')"}}) {
        SCOPED_TRACE(l.name);
        const fs::path effect = effect_with_script(s_folder / l.name,
            std::string("const am = zyk.scene.getAssetManager();\n"
                        "const kept = [];\n"
                        "let n = 0;\n"
                        "zyk.eventListener.on('onUpdate', function () {\n"
                        "    for (let i = 0; i < 20; i++) {\n"
                        "        kept.push(") + l.load + ");\n"
                        "        n++;\n"
                        "        for (let j = 0; j < 30000; j++) {}\n"
                        "    }\n"
                        "    zyk.log('loads kept: ' + n);\n"
                        "});\n");
        if (std::string(l.name) == "sounds") {
            const std::string tone = "sox -n -r 44100 -c 2 -b 16 " + quoted((effect / l.file).string()) + " synth 11 sine 440";
            ASSERT_EQ(std::system(tone.c_str()), 0) << tone;
        } else {
            std::ofstream(effect / l.file, std::ios::binary) << plain_mesh_file(100000);
        }
        const fs::path results = s_folder / (std::string(l.name) + "_results");
        const run_result r = run({"-e", effect.string(), "-p", clip.string(), "--result-dir", results.string()}, {},
            {}, true, {}, 0, {"ZYK_SCRIPT_TIME_LIMIT_MS=60000"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(fs::is_regular_file(results / "loads.mp4_processed.mp4")) << r.out;
        const std::string output = r.out + r.err;
        EXPECT_THAT(output, HasSubstr("QJS exception: InternalError: out of memory"));
        EXPECT_THAT(output, HasSubstr("loads kept: "));
        // (With ThreadSanitizer, the shadow of the script's 256 MB.)
        constexpr std::size_t shadow = zyk::testing::thread_sanitizer_shadow(std::size_t{256} << 20);
        EXPECT_LT(r.peak_bytes, (std::size_t{1536} << 20) + shadow) << "peak " << (r.peak_bytes >> 20) << " MB";
    }
}

// A script run that does not come back (a built-in working for seconds
// without asking for the time) holds the drawing for the time limit and a
// margin of its own CPU time only: the effect is reported stopped and
// dropped. Offline, the run then fails naming the effect; in the window the
// viewer goes on without it (its autotest completes). The built-in is the
// compilation of a regular expression whose character class lists 27,000
// separate characters: it merges each into the class so far, seconds of
// CPU time in all, and looks at no clock until it ends. The pattern is a
// text in the script's source, which no run has to make within its limit.
// (Its CPU time, not the machine's load, decides: a busy machine only takes
// longer to find it.)
TEST_F(zyk_viewer_program, a_script_run_that_does_not_come_back_stops_its_effect_and_the_viewer_goes_on)
{
    // U+0100, U+0102, ... in UTF-8.
    std::string pattern = "[";
    for (char32_t c = 0x100; c < 0x100 + 2 * 27000; c += 2) {
        pattern += c < 0x800 ? std::string{static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))}
                             : std::string{static_cast<char>(0xe0 | (c >> 12)),
                                   static_cast<char>(0x80 | ((c >> 6) & 0x3f)), static_cast<char>(0x80 | (c & 0x3f))};
    }
    pattern += "]";
    const fs::path effect = effect_with_script(s_folder / "never_back",
        "const pattern = '" + pattern + "';\n"
        "zyk.eventListener.on('onUpdate', function () {\n"
        "    zyk.log('the long run starts');\n"
        "    zyk.log('digits: ' + new RegExp(pattern).source.length);\n"
        "});\n");
    const std::string stopped =
        "The effect never_back was stopped: a run of its script did not come back within its time limit and 1000 ms";

    const fs::path folder = s_folder / "never_back_results";
    fs::create_directories(folder);
    fs::copy_file(clip(), folder / "clip.mp4");
    const run_result offline = run({"-e", effect.string(), "-p", (folder / "clip.mp4").string()});
    EXPECT_EQ(offline.exit_code, 1) << offline.out << offline.err;
    EXPECT_THAT(offline.out, HasSubstr("error: \"Load effect\" failed: the effect " + effect.string()
                                 + " could not be used: " + stopped));
    EXPECT_THAT(offline.out + offline.err, HasSubstr("the long run starts"));
    EXPECT_THAT(offline.out + offline.err, Not(HasSubstr("digits: ")));

    // A frame for each picture: the first one's run stalls.
    std::string commands;
    for (int picture = 0; picture < 4; ++picture) {
        commands += R"({"name": "process_image", "value": ")" ZYK_SOURCE_DIR R"(/tests/images/drawn_face.jpg"}, )";
    }
    const fs::path autotest = write_autotest("never_back.json",
        R"({"commands": [)" + commands
            + R"({"name": "start_frame_time_recording"}, {"name": "stop_frame_time_recording"}]})");
    const run_result live = run({"-e", effect.string(), "-t", autotest.string()}, clip().string(), {}, false);
    EXPECT_EQ(live.exit_code, 0) << live.out << live.err;
    EXPECT_THAT(live.out + live.err, HasSubstr(stopped));
    EXPECT_THAT(live.err, HasSubstr("autotest completed. commands: 6"));
}

// Live, a script that loads a progressive JPEG of 20000 scans (2048 x 2048,
// some 345 KB, minutes of decoding) in every frame: each load is refused as
// damaged before any scan is decoded, the effect goes on, and the window's
// close ends the viewer as it ends any other, its script's run neither
// waited for to its last end nor stopped. The close is bounded by a
// condition, whatever the machine's speed: the scripts' time limit is a
// day, so a close that waited for a run, or for what a run does, to its
// last end would hold the viewer past the run's bound (its time is printed).
// The camera's clip lasts ten minutes, so that frames come however long
// the viewer takes to start.
TEST_F(zyk_viewer_program, the_window_closes_while_a_script_loads_a_jpeg_of_20000_scans_waiting_for_no_run)
{
    const fs::path effect = effect_with_script(s_folder / "many_scans",
        "zyk.eventListener.on('onUpdate', function () {\n"
        "    try {\n"
        "        zyk.scene.getAssetManager().findImage('picture').asTexture().load('scans.jpg');\n"
        "    } catch (e) {\n"
        "        zyk.log('load refused: ' + e.message);\n"
        "    }\n"
        "});\n");
    std::ofstream(effect / "scans.jpg", std::ios::binary | std::ios::trunc)
        << zyk::testing::many_scans_jpeg(2048, 2048, 20000);
    const fs::path camera = slow_clip(s_folder / "ten_minutes.mp4", 600);
    const run_result r = run({"-e", effect.string()}, camera.string(), {}, false,
        [](const std::string& out, const std::string& err) {
            return (out + err).find("load refused: ") != std::string::npos;
        },
        0, {"ZYK_SCRIPT_TIME_LIMIT_MS=86400000"});
    std::cout << "the window's close ended the viewer after "
              << std::chrono::duration<double>(r.ended_after_close).count() << " s\n";
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("scans.jpg: it is damaged: its JPEG data holds more than 300 scans"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("was stopped")));
}

// A camera file of two MJPEG pictures of 20000 scans each (2048 x 2048,
// some 700 KB; each would hold the decoder for half a minute and more, and
// the window's close with it): the first picture is refused as damaged
// before it is decoded, and the window's close ends the viewer. The close
// is bounded by a condition, whatever the machine's speed: the file gives a
// picture every 1000 s, so a close that waited for the camera's next
// picture, or for a read of it, would hold the viewer past the run's bound
// (its time is printed). A camera file or -s source that is no regular
// file (a FIFO without a writer) is refused at start-up, without waiting
// for it.
TEST_F(zyk_viewer_program, a_camera_file_of_20000_scan_pictures_is_refused_as_damaged_and_the_window_closes_waiting_for_no_picture)
{
    const fs::path folder = s_folder / "camera_scans";
    fs::create_directories(folder);
    for (int i = 0; i < 2; ++i) {
        std::ofstream(folder / ("scans_" + std::to_string(i) + ".jpg"), std::ios::binary | std::ios::trunc)
            << zyk::testing::many_scans_jpeg(2048, 2048, 20000, static_cast<std::uint8_t>(80 + 60 * i));
    }
    const fs::path camera = folder / "scans.avi";
    const std::string command = "ffmpeg -nostdin -y -v error -framerate 1/1000 -i "
        + quoted((folder / "scans_%d.jpg").string()) + " -c:v copy " + quoted(camera.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string damaged = "the camera file " + camera.string()
        + ": a picture of the video: it is damaged: its JPEG data holds more than 300 scans; the video stops";
    const run_result r = run({}, camera.string(), {}, false, [&](const std::string& out, const std::string& err) {
        return (out + err).find(damaged) != std::string::npos;
    });
    std::cout << "the window's close ended the viewer after "
              << std::chrono::duration<double>(r.ended_after_close).count() << " s\n";
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(damaged));

    const fs::path fifo = folder / "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string not_regular = "cannot read " + fifo.string() + ": it is a FIFO, not a regular file\n";
    const run_result as_camera = run({}, fifo.string());
    EXPECT_EQ(as_camera.exit_code, 1) << as_camera.out << as_camera.err;
    EXPECT_THAT(as_camera.out, HasSubstr("error: std::exception was caught: Unable to open camera for capture: At "));
    EXPECT_THAT(as_camera.out, EndsWith(not_regular));
    const run_result as_source = run({"-s", fifo.string()});
    EXPECT_EQ(as_source.exit_code, 1) << as_source.out << as_source.err;
    EXPECT_THAT(as_source.out,
        HasSubstr("error: std::exception was caught: Unable to open " + fifo.string() + " video file for capture: At "));
    EXPECT_THAT(as_source.out, EndsWith(not_regular));
}

} // namespace

namespace {

// On a machine held to a fifth of one core (loaded, slow), what takes long
// but ends by itself never stops an effect: a 4096x4096 picture loaded into
// the fixture's texture, and a 19 MB WAV file loaded into an audio track,
// are waited for and the results written; the built-ins that work through
// much in one call look at the clock and end as interrupted runs, the effect
// going on. Each exits 0. (The picture and the sound are made here.)
TEST_F(zyk_viewer_program, on_a_slow_machine_long_loads_and_long_built_ins_never_stop_the_effect)
{
    const slow_machine machine(s_cpu_group);
    if (!machine.made) {
        GTEST_SKIP() << "no CPU control group can be made here";
    }
    const fs::path clip = slow_clip(s_folder / "slow_two_seconds.mp4", 2);
    const std::string picture = (s_folder / "big_picture.png").string();
    const std::string sound = (s_folder / "big_sound.wav").string();
    for (const std::string& command :
        {"ffmpeg -loglevel error -y -f lavfi -i testsrc=size=4096x4096 -frames:v 1 " + quoted(picture),
            "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=110 -ar 44100 -ac 2 " + quoted(sound)}) {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    ASSERT_GT(fs::file_size(sound), std::uintmax_t{19000000});

    {
        SCOPED_TRACE("picture");
        const fs::path effect = effect_with_script(s_folder / "slow_picture",
            "zyk.scene.getAssetManager().findImage('picture').asTexture().load('pics/second.png');\n");
        fs::copy_file(picture, effect / "pics" / "second.png", fs::copy_options::overwrite_existing);
        const fs::path results = s_folder / "slow_picture_results";
        const run_result r = run({"-e", effect.string(), "-p", clip.string(), "--result-dir", results.string()});
        // (The run then went past its limit: it is interrupted at its next
        // look, and the effect goes on.)
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("was stopped")));
        EXPECT_TRUE(fs::is_regular_file(results / "slow_two_seconds.mp4_processed.mp4")) << r.out;
    }
    {
        SCOPED_TRACE("sound");
        const fs::path effect = effect_with_script(s_folder / "slow_sound",
            "let loaded = false;\n"
            "zyk.eventListener.on('onUpdate', function () {\n"
            "    if (!loaded) {\n"
            "        loaded = true;\n"
            "        zyk.scene.getAssetManager().createAudioTrack('long').load('big.wav');\n"
            "    }\n"
            "});\n");
        fs::copy_file(sound, effect / "big.wav");
        const fs::path results = s_folder / "slow_sound_results";
        const run_result r = run({"-e", effect.string(), "-p", clip.string(), "--result-dir", results.string()});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("was stopped")));
        EXPECT_TRUE(fs::is_regular_file(results / "slow_two_seconds.mp4_processed.mp4")) << r.out;
    }
    {
        SCOPED_TRACE("built-ins");
        // One built-in a frame; each runs past the time limit, looks, and
        // is interrupted. The limit counts the processor time the run was
        // given: 100 ms here, what 500 ms of a fifth of a core give.
        const run_result r = process_with_script("slow_built_ins",
            "const calls = [\n"
            "    () => 'a\\u0301'.repeat(1 << 22).normalize(),\n"
            "    () => 'abc'.repeat(1 << 24).toUpperCase(),\n"
            "    () => JSON.parse('[' + '[1,[2]],'.repeat(1 << 20) + '1]'),\n"
            "    () => new Function('x=1;'.repeat(1 << 20)),\n"
            "    () => ((1n << 67108864n) - 1n).toString(),\n"
            "    () => 3n ** (1n << 26n),\n"
            "];\n"
            "let frame = 0;\n"
            "zyk.eventListener.on('onUpdate', function () {\n"
            "    const f = frame++;\n"
            "    if (f < calls.length) { zyk.log('call ' + f); calls[f](); zyk.log('call ' + f + ' ended'); }\n"
            "});\n",
            clip, {"ZYK_SCRIPT_TIME_LIMIT_MS=100"});
        const std::string output = r.out + r.err;
        for (int call = 0; call < 6; ++call) {
            EXPECT_THAT(output, HasSubstr("call " + std::to_string(call) + "\n"));
            EXPECT_THAT(output, Not(HasSubstr("call " + std::to_string(call) + " ended"))) << call;
        }
        EXPECT_GE(occurrences(output, "QJS exception: InternalError: interrupted"), 6U);
        EXPECT_THAT(output, Not(HasSubstr("was stopped")));
    }
}

// A script that keeps 100,000 entities is torn down before the process
// ends: the viewer exits 0 with its results, whatever the teardown takes.
TEST_F(zyk_viewer_program, a_script_that_keeps_100000_entities_is_torn_down_before_the_viewer_ends)
{
    const fs::path clip = slow_clip(s_folder / "entities_two_seconds.mp4", 2);
    const fs::path effect = effect_with_script(s_folder / "kept_entities",
        "const keep = [];\n"
        "zyk.eventListener.on('onUpdate', function () {\n"
        "    for (let i = 0; i < 25000 && keep.length < 100000; i++) keep.push(zyk.Entity.create('e' + keep.length));\n"
        "    zyk.log('entities kept: ' + keep.length);\n"
        "});\n");
    const fs::path results = s_folder / "kept_entities_results";
    // (Each frame may take its time.)
    const run_result r = run({"-e", effect.string(), "-p", clip.string(), "--result-dir", results.string()}, {}, {},
        true, {}, 0, {"ZYK_SCRIPT_TIME_LIMIT_MS=600000"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(results / "entities_two_seconds.mp4_processed.mp4"));
    EXPECT_THAT(r.out + r.err, HasSubstr("entities kept: 100000"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("did not end its teardown")));
}

// The camera file's pictures are held to the largest side every back end
// draws (4096 pixels), each before it is decoded, refused naming the file:
// one whose header gives a larger size ends start-up (as -s's source too),
// and a larger picture after smaller ones (its own header says) stops the
// camera's video with the refusal logged, the viewer going on until its
// window is closed.
TEST_F(zyk_viewer_program, a_camera_files_pictures_past_the_largest_side_are_refused_naming_the_file)
{
    const fs::path folder = s_folder / "camera_sizes";
    fs::create_directories(folder);
    const auto avi = [&](const std::string& name, const std::vector<std::pair<int, int>>& sizes) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            std::ofstream(folder / (name + "_" + std::to_string(i) + ".jpg"), std::ios::binary | std::ios::trunc)
                << zyk::testing::many_scans_jpeg(sizes[i].first, sizes[i].second, 0);
        }
        const fs::path file = folder / (name + ".avi");
        const std::string command = "ffmpeg -nostdin -y -v error -framerate 2 -i "
            + quoted((folder / (name + "_%d.jpg")).string()) + " -c:v copy " + quoted(file.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    };
    const std::string larger = " pixels, larger than a camera picture may be: at most 4096 pixels a side";

    const fs::path wide = avi("wide", {{4100, 8}});
    const run_result at_start = run({}, wide.string());
    EXPECT_EQ(at_start.exit_code, 1) << at_start.out << at_start.err;
    EXPECT_THAT(at_start.out, HasSubstr("Unable to open camera for capture: the camera file " + wide.string()
                                  + ": a picture of it is 4100x8" + larger));
    // (-s takes a video by its name's extension.)
    const fs::path source = folder / "wide.mp4";
    fs::copy_file(wide, source, fs::copy_options::overwrite_existing);
    const run_result as_source = run({"-s", source.string()});
    EXPECT_EQ(as_source.exit_code, 1) << as_source.out << as_source.err;
    EXPECT_THAT(as_source.out, HasSubstr("the camera file " + source.string() + ": a picture of it is 4100x8" + larger));

    const fs::path later = avi("later", {{64, 48}, {8, 4100}, {64, 48}});
    const std::string refused = "the camera file " + later.string() + ": a picture of it is 8x4100" + larger
        + "; the video stops";
    const run_result live = run({}, later.string(), {}, false, [&](const std::string& out, const std::string& err) {
        return (out + err).find(refused) != std::string::npos;
    });
    EXPECT_EQ(live.exit_code, 0) << live.out << live.err;
    EXPECT_THAT(live.out + live.err, HasSubstr(refused));
}

} // namespace
