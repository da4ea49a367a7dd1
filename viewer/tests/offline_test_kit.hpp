#pragma once

// Shared pieces of the offline-processing tests: pictures on disk, the
// resource manager that reads them and captured standard output.

#include "input_files.hpp"
#include "interruption.hpp"
#include "offline_fake_player.hpp"
#include "offline_processing.hpp"
#include "partial_files.hpp"
#include "partial_results.hpp"
#include "path_text.hpp"
#include "picture_writer.hpp"

#include <zyk/testing/file_size_limit.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zyk::viewer::testing {

enum class picture_kind { missing, jpeg, png, other };

inline picture_kind picture_kind_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return picture_kind::missing;
    std::vector<unsigned char> head(4);
    in.read(reinterpret_cast<char*>(head.data()), 4);
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return picture_kind::jpeg;
    if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
        return picture_kind::png;
    return picture_kind::other;
}

// Writes a small RGB gradient as PNG bytes whatever the name says (the loader
// reads by content).
inline void write_test_picture(const std::filesystem::path& path, int width, int height)
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 7);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_NE(stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3), 0) << path;
}

// The smallest face mock the face engine's reader takes: a pose and
// landmarks.
inline constexpr const char* face_mock_text = "{\"faceCharacteristics\": [0, 0, 0, 0, 0, 1], \"landmarks\": [10, 20]}";

class offline_test : public ::testing::Test {
protected:
    offline_test()
    {
        resources.add_scheme_handler("file");
        resources.add_base_url("file:///");
        processor.effect_player = &player;
    }
    ~offline_test() override { set_interrupt_signal(0); }

    // Runs `fn` with standard output captured and returns what it printed,
    // without the engine's log lines.
    template <typename F>
    std::string printed(F&& fn)
    {
        ::testing::internal::CaptureStdout();
        fn();
        std::istringstream captured(::testing::internal::GetCapturedStdout());
        std::string text;
        for (std::string line; std::getline(captured, line);) {
            if (!line.starts_with("[20"))
                text += line + "\n";
        }
        return text;
    }

    [[nodiscard]] std::filesystem::path at(const std::string& relative) const { return folder.path() / relative; }

    [[nodiscard]] std::vector<std::string> names_in(const std::string& relative) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(at(relative)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    zyk::resource_manager resources;
    zyk::testing::temp_folder folder;
    offline_fake_player player;
    offline_processor processor;
};

} // namespace zyk::viewer::testing
