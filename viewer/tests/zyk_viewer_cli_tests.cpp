// zyk_viewer run as a program under the test display: its command line, its
// start-up lines and exit codes, and an autotest that closes it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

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

std::string read_file(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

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
    // with exit code 124) and without a camera unless a camera file is given.
    static run_result run(const std::vector<std::string>& args, const std::string& camera_file = {},
        const std::string& folder = {}, bool check_leaks = true)
    {
        const fs::path err_file = s_folder / "stderr.txt";
        std::string command = folder.empty() ? "" : "cd " + quoted(folder) + " && ";
        command += "timeout -k 5 120 env OPENCV_LOG_LEVEL=ERROR ALSOFT_DRIVERS=null";
        // Probing for a camera device loads libusb, which leaks at exit, and
        // offline drawing leaves allocations of the software GL's compiled
        // code behind.
        if (!check_leaks || camera_file.empty() || std::find(args.begin(), args.end(), "-p") != args.end()) {
            command += " ASAN_OPTIONS=detect_leaks=0";
        }
        command += " ZYK_VIEWER_CAMERA_FILE=" + quoted(camera_file);
        command += " " + quoted(ZYK_VIEWER_BINARY);
        for (const auto& arg : args) {
            command += " " + quoted(arg);
        }
        command += " 2>" + quoted(err_file.string());

        run_result result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            ADD_FAILURE() << "cannot run " << command;
            return result;
        }
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            result.out.append(buffer, n);
        }
        const int status = ::pclose(pipe);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.err = read_file(err_file);
        return result;
    }

    static fs::path write_autotest(const std::string& name, const std::string& text)
    {
        const fs::path path = s_folder / name;
        std::ofstream(path) << text;
        return path;
    }

    static fs::path clip() { return s_folder / "clip.MP4"; }

    static inline fs::path s_folder;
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
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.exit_code, 1); // the parser's own code, not an exception's
    EXPECT_THAT(r.err, HasSubstr("--effect"));
    EXPECT_THAT(r.out, Not(HasSubstr("GLFW version: ")));
}

TEST_F(zyk_viewer_program, a_window_scale_no_window_can_take_is_refused_before_any_window)
{
    for (const std::string scale : {"-1", "0", "1e10", "inf", "nan"}) {
        const run_result r = run({"--window-scale", scale});
        EXPECT_NE(r.exit_code, 0) << scale;
        EXPECT_NE(r.exit_code, 1) << scale; // the parser's own code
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
    // The test ends at the command after the wait.
    const fs::path wait = write_autotest(
        "wait.json", R"({"commands": [{"name": "wait_ms", "value": 500}, {"name": "max_faces", "value": 1}]})");
    const run_result r = run(
        {"--render-backend", "wgpu", "-e", ZYK_SOURCE_DIR "/tests/effects/graded_texture", "-t", wait.string()},
        clip().string());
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
// script (every frame's hook) and the legacy one (command messages). As
// with offline drawing, frames drawn by the software GL leave allocations
// behind at exit (any effect, the camera fixture too), so leaks are not
// checked.
TEST_F(zyk_viewer_program, the_scripted_fixture_effects_run_their_autotests)
{
    for (const std::string name : {"script_touch", "legacy_commands"}) {
        SCOPED_TRACE(name);
        const std::string folder = ZYK_SOURCE_DIR "/tests/effects/" + name;
        const run_result r = run({"-e", folder, "-t", folder + "/autotest.json"}, clip().string(), {}, false);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr("Trying to activate effect: " + name));
        EXPECT_THAT(r.err, HasSubstr("autotest completed. commands: 3"));
        EXPECT_THAT(r.err + r.out, Not(HasSubstr("activation failed")));
        EXPECT_THAT(r.err + r.out, Not(HasSubstr("QJS exception")));
    }
}

} // namespace
