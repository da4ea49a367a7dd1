// A still picture through zyk_viewer -p as a user runs it: the memory a very
// large one takes, and SIGTERM while its result is being written, with the
// viewer running freely and held to a tenth of a core.

#include "viewer_process.hpp"

#include <zyk/testing/sanitizer_memory.hpp>
#include <zyk/testing/sized_media.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/testing/wait.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::viewer::testing::partial_files;
using zyk::viewer::testing::viewer_process;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Whether the process has not exited yet (it is not reaped here: its owner
// waits for it).
bool still_running(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Holds a process to about a tenth of a core, whatever the machine: 10 ms
// running in every 100 ms (SIGCONT, then SIGSTOP), until it has exited or
// the object goes. Nothing is measured by it: it only starves the process.
class tenth_of_a_core {
public:
    explicit tenth_of_a_core(pid_t pid)
        : m_pid(pid)
        , m_cycling([this] {
            while (!m_stop && running()) {
                ::kill(m_pid, SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (m_stop || !running())
                    break;
                ::kill(m_pid, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(90));
            }
            if (running())
                ::kill(m_pid, SIGCONT);
        })
    {
    }

    ~tenth_of_a_core()
    {
        m_stop = true;
        m_cycling.join();
    }

    tenth_of_a_core(const tenth_of_a_core&) = delete;
    tenth_of_a_core& operator=(const tenth_of_a_core&) = delete;

private:
    [[nodiscard]] bool running() const { return still_running(m_pid); }

    pid_t m_pid;
    std::atomic<bool> m_stop{false};
    std::thread m_cycling;
};

class still_picture_program : public ::testing::Test {
protected:
    [[nodiscard]] fs::path at(const std::string& relative) const { return folder.path() / relative; }

    // The viewer (or its staged copy) with the camera effect on `input`;
    // `environment` comes first (its ASAN_OPTIONS before the default one).
    [[nodiscard]] std::unique_ptr<viewer_process> start(
        const fs::path& input, std::vector<std::string> environment, const char* binary = ZYK_VIEWER_BINARY) const
    {
        environment.insert(environment.end(), {"ALSOFT_DRIVERS=null", "OPENCV_LOG_LEVEL=ERROR",
                                                  "ASAN_OPTIONS=detect_leaks=0"});
        static int started = 0;
        return std::make_unique<viewer_process>(
            std::vector<std::string>{binary, "-e", std::string(ZYK_EFFECTS_DIR) + "/camera", "-p", input.string()},
            environment, at("output" + std::to_string(++started) + ".txt"));
    }

    zyk::testing::temp_folder folder;
};

// The sides of the very large pictures. Under the sanitizers the process's
// memory holds their shadow of what it writes besides the pixels (under
// ThreadSanitizer four bytes a byte: 15 GB for 16000 x 16000), so there they
// are 4096 and 6144 (64 and 144 MB of pixels) and the same ratio is checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint16_t very_large_sides[] = {4096, 6144};
#else
constexpr std::uint16_t very_large_sides[] = {11314, 16000};
#endif

// A very large picture (a GIF of a few bytes whose screen is that large,
// named as a PNG: 1 GB of pixels at 16000 x 16000) holds at most three
// copies of its pixels from its decoding to its written result (the pixels,
// the texture drawn from them and the target drawn into): from one picture
// to another of about twice its pixels the viewer's peak grows by at most three
// times what the pixels grow (the rest of its memory is the same). On a
// machine whose memory cannot hold them a picture is refused by its header.
TEST_F(still_picture_program, a_very_large_picture_takes_at_most_three_copies_of_its_pixels_or_is_refused)
{
    std::size_t pixels_kb[2] = {};
    long peak_kb[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::uint16_t side_pixels = very_large_sides[i];
        const std::string side = std::to_string(side_pixels);
        SCOPED_TRACE(side + "x" + side);
        const fs::path input = at("screen_" + side + ".png");
        std::ofstream(input, std::ios::binary) << zyk::testing::gif_with_screen(side_pixels, side_pixels);
        // AddressSanitizer's quarantine keeps a freed block's pages for a
        // while: a small one lets the freed copies go, as without it.
        auto viewer = start(input, {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16"});
        const auto run = viewer->wait(std::chrono::seconds(600));
        ASSERT_TRUE(run.has_value()) << viewer->output();
        std::cout << "peak memory of a " << side << "x" << side << " picture: " << run->peak_kb / 1024 << " MB\n";
        if (run->out.find("The picture is " + side + "x" + side + " pixels: drawing it takes ") != std::string::npos) {
            EXPECT_EQ(run->exit_code, 1) << run->out;
            EXPECT_FALSE(fs::exists(at("screen_" + side + "_processed.png")));
            EXPECT_THAT(partial_files(folder.path()), ElementsAre());
            return;
        }
        EXPECT_EQ(run->exit_code, 0) << run->out;
        EXPECT_TRUE(fs::is_regular_file(at("screen_" + side + "_processed.png"))) << run->out;
        EXPECT_THAT(partial_files(folder.path()), ElementsAre());
        pixels_kb[i] = std::size_t{side_pixels} * side_pixels * 4 / 1024;
        peak_kb[i] = run->peak_kb;
    }
    const std::size_t more_pixels_kb = pixels_kb[1] - pixels_kb[0];
    const long more_kb = peak_kb[1] - peak_kb[0];
    std::cout << "the peak grows by " << static_cast<double>(more_kb) / static_cast<double>(more_pixels_kb)
              << " times the pixels\n";
    // Three copies and a quarter of one for what grows with the picture
    // besides (the result's rows on their way to the file), and the
    // sanitizers' shadow of what the process wrote.
    const std::size_t copies_kb = 3 * more_pixels_kb + more_pixels_kb / 4;
    EXPECT_LT(static_cast<std::size_t>(std::max(more_kb, 0L)),
        copies_kb + zyk::testing::thread_sanitizer_shadow(copies_kb)
            + zyk::testing::address_sanitizer_shadow(3 * more_pixels_kb));
}

// SIGTERM while a result picture is being encoded (its temporary file
// made, its first band of rows written): the run ends with 143, says that
// its unfinished results were removed, and leaves no file; whether the
// encoder looks at the stop request (the run ends by itself) or works on
// without looking (the process is ended by force), and whether the viewer
// runs freely or is held to a tenth of a core.
TEST_F(still_picture_program, sigterm_during_a_pictures_encoding_removes_it_and_says_so_however_starved)
{
    // 1200 x 1200 RGBA pixels are more than one band of rows.
    std::vector<unsigned char> rgb(std::size_t{1200} * 1200 * 3, 90);
    ASSERT_NE(stbi_write_png(at("photo.png").c_str(), 1200, 1200, 3, rgb.data(), 1200 * 3), 0);
    for (const bool busy : {false, true}) {
        for (const bool starved : {false, true}) {
            SCOPED_TRACE(std::string(busy ? "an encoder that does not look" : "an encoder that looks")
                + (starved ? ", a tenth of a core" : ", running freely"));
            const fs::path release
                = at(std::string("release_") + (busy ? "busy" : "looking") + (starved ? "_starved" : ""));
            auto viewer = start(at("photo.png"),
                {"ZYK_TEST_HOLD_PICTURE_WRITE=" + release.string() + (busy ? ":busy" : "")},
                ZYK_VIEWER_STAGED_BINARY);
            ASSERT_TRUE(zyk::testing::wait_until(
                [&] { return fs::exists(release.string() + ".held") || !still_running(viewer->pid()); },
                std::chrono::seconds(300)));
            ASSERT_TRUE(fs::exists(release.string() + ".held")) << viewer->output();
            ASSERT_THAT(partial_files(folder.path()), ::testing::SizeIs(1)) << "the result is being written";

            std::optional<tenth_of_a_core> held;
            if (starved)
                held.emplace(viewer->pid());
            const auto ended = viewer->signal_and_wait(SIGTERM, std::chrono::seconds(300));
            held.reset();
            ASSERT_TRUE(ended.has_value()) << "SIGTERM did not end the viewer: " << viewer->output();
            EXPECT_EQ(ended->exit_code, 143) << ended->out;
            EXPECT_THAT(ended->out, HasSubstr("error: \"Offline processing\" interrupted by SIGTERM: the unfinished "
                                              "results were removed\n"));
            EXPECT_THAT(partial_files(folder.path()), ElementsAre());
            EXPECT_FALSE(fs::exists(at("photo_processed.png")));
        }
    }
}

} // namespace
