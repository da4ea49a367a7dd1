// zyk_viewer -p with inputs far larger than anything it reads, as a user
// runs it: a 20 GB sparse file given as the picture, a small picture with a
// 20 GB sparse tail, and a 20 GB sparse face mock beside a picture are each
// refused by their size, naming the file, before their bodies are read.

#include "viewer_process.hpp"

#include <zyk/testing/sanitizer_memory.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::viewer::testing::scripted_effect_copy;
using zyk::viewer::testing::viewer_process;
using ::testing::HasSubstr;

constexpr std::uintmax_t huge_input_bytes = std::uintmax_t{20} << 30;

// Far below what reading any of the files whole would take, far above what
// a run that refuses them holds (a few hundred MB with sanitizers).
constexpr std::size_t input_peak_bound_kb = std::size_t{1024} * 1024;

TEST(door_program, twenty_gigabyte_input_pictures_and_face_mocks_are_refused_by_their_size_before_they_are_read)
{
    zyk::testing::temp_folder folder;
    const fs::path effect = scripted_effect_copy(folder.path() / "effect", "zyk.log('loaded');\n");
    struct row {
        std::string name;
        // Made in a folder of the row's own: the input, and the mock beside it
        // when there is one.
        bool small_picture;
        bool huge_mock;
        std::vector<std::string> said;
        int exit_code;
    };
    const std::string twenty = std::to_string(huge_input_bytes);
    const std::vector<row> rows = {
        {"a sparse picture", false, false,
            {"Cannot decode the picture INPUT: the file is " + twenty
                + " bytes, more than the 16777216 bytes looked at for a picture's header, which it does not hold"},
            1},
        // 2 x 32 x 32 RGBA pixels and 64 MiB.
        {"a small picture with a sparse tail", true, false,
            {"Cannot decode the picture INPUT: the file is " + twenty
                + " bytes, more than the 67117056 bytes its picture's size leaves room for"},
            1},
        // The picture is drawn without it.
        {"a sparse face mock", true, true,
            {"Skipped MOCK: not a face mock: At ",
                ". The face mock MOCK is " + twenty + " bytes, more than the 8 MiB a face mock may hold"},
            0},
    };
    int count = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path inputs = folder.path() / ("inputs" + std::to_string(count++));
        fs::create_directories(inputs);
        const fs::path picture = inputs / "photo.png";
        const fs::path mock = inputs / "photo.json";
        if (r.small_picture)
            ASSERT_TRUE(cv::imwrite(picture.string(), cv::Mat(32, 32, CV_8UC3, cv::Scalar(90, 120, 150))));
        else
            std::ofstream(picture, std::ios::trunc);
        if (r.huge_mock) {
            std::ofstream(mock, std::ios::trunc);
            fs::resize_file(mock, huge_input_bytes);
        } else {
            fs::resize_file(picture, huge_input_bytes);
        }

        const auto started = std::chrono::steady_clock::now();
        viewer_process viewer({ZYK_VIEWER_BINARY, "-e", effect.string(), "-p", picture.string(), "--result-dir",
                                  (inputs / "results").string(), "--render-backend", "ogl"},
            {"ALSOFT_DRIVERS=null", "OPENCV_LOG_LEVEL=ERROR", "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16"},
            inputs / "run.log");
        const auto run = viewer.wait(std::chrono::seconds(300));
        ASSERT_TRUE(run.has_value()) << viewer.output();
        std::cout << r.name << ": ended after "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                  << " s, peak memory " << run->peak_kb / 1024 << " MB\n";
        for (std::string said : r.said) {
            for (const auto& [word, path] : {std::pair{"INPUT", picture}, std::pair{"MOCK", mock}}) {
                for (auto at = said.find(word); at != std::string::npos; at = said.find(word))
                    said.replace(at, std::string(word).size(), path.string());
            }
            EXPECT_THAT(run->out, HasSubstr(said)) << run->out;
        }
        EXPECT_EQ(run->exit_code, r.exit_code) << run->out;
        EXPECT_LT(static_cast<std::size_t>(run->peak_kb),
            input_peak_bound_kb + zyk::testing::thread_sanitizer_shadow(input_peak_bound_kb));
    }
}

} // namespace
