#pragma once

// The fixture effects of the repository (tests/effects/<name>/config.json
// with their shaders and assets, listed in fixture_scene.hpp) drawn over the
// synthetic YUV frame and compared with the reference pictures beside each
// (reference.png, reference_<i>.png; the picture's first row at the top).
//
// ZYK_UPDATE_REFERENCES=1 makes the OpenGL test program write the
// references afresh instead of comparing; the WebGPU program always compares,
// so that a rewritten reference still has to match the other back end.

#include "fixture_scene.hpp"

#include <zyk/testing/log_capture.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace zyk::testing::effect_fixtures {

using fixture_draw::all;
using fixture_draw::find;
using fixture_draw::fixture;
using fixture_draw::folder;
using fixture_draw::names;

inline std::string reference_path(const std::string& name, std::size_t picture)
{
    return folder(name) + (picture == 0 ? std::string("/reference.png") : "/reference_" + std::to_string(picture) + ".png");
}

inline bool rewriting_references()
{
    const char* value = std::getenv("ZYK_UPDATE_REFERENCES");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

inline constexpr int tolerance = 3;

// A stored picture, rows top to bottom; empty when it cannot be read.
struct stored_picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

inline stored_picture load_png(const std::string& path)
{
    stored_picture out;
    int channels = 0;
    stbi_uc* stored = stbi_load(path.c_str(), &out.width, &out.height, &channels, 4);
    if (stored != nullptr) {
        out.rgba.assign(stored, stored + std::size_t(out.width) * std::size_t(out.height) * 4);
        stbi_image_free(stored);
    }
    return out;
}

// Writes a picture drawn (RGBA rows top to bottom) into the temporary
// folder, to look at beside what it was compared with; returns its path.
inline std::string kept_picture(
    const std::string& name, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".png")).string();
    stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 4, rgba.data(),
        static_cast<int>(width * 4));
    return path;
}

// Compares the read-back of picture `index` (rows top to bottom) with the
// fixture's reference, or writes the reference when `may_rewrite` and the
// switch is on.
inline void check_reference(const fixture& f, std::size_t index, const std::vector<std::uint8_t>& read_back,
    bool may_rewrite)
{
    const auto width = f.size.width;
    const auto height = f.size.height;
    const auto& picture = read_back;
    const std::string path = reference_path(f.name, index);
    if (may_rewrite && rewriting_references()) {
        ASSERT_NE(stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 4, picture.data(),
                      static_cast<int>(width * 4)),
            0)
            << path;
        return;
    }
    const auto reference = load_png(path);
    ASSERT_FALSE(reference.rgba.empty()) << "no reference picture " << path
                                         << " (write it with ZYK_UPDATE_REFERENCES=1 and the OpenGL test program)";
    ASSERT_EQ(reference.width, static_cast<int>(width)) << path;
    ASSERT_EQ(reference.height, static_cast<int>(height)) << path;
    int worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const int difference = std::abs(int(picture[i]) - int(reference.rgba[i]));
        if (difference > worst) {
            worst = difference;
            worst_at = i;
        }
    }
    std::string kept;
    if (worst > tolerance) {
        kept = kept_picture(f.name + "_" + std::to_string(index), width, height, picture);
    }
    EXPECT_LE(worst, tolerance) << path << " (the picture drawn is " << kept << "): pixel (" << (worst_at / 4) % width << ", " << (worst_at / 4) / width
                                << ") channel " << worst_at % 4 << " is " << int(picture[worst_at])
                                << ", the reference has " << int(reference.rgba[worst_at]);
}

// Draws every picture of the fixture (and the frames between them) on the
// back end and checks each picture; on a failure the log's warnings and
// errors are shown.
inline void draw_and_check(
    const std::string& name, zyk::backend_context_type backend, void* native_surface, bool may_rewrite)
{
    log_capture logs;
    const auto& f = find(name);
    {
        fixture_draw::fixture_scene scene(folder(name), f.size, backend, native_surface, ZYK_SDK_RESOURCES);
        std::uint64_t next_frame_ns = 0;
        for (std::size_t i = 0; i < f.times_ns.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            if (f.frame_interval_ns > 0) {
                for (; next_frame_ns < f.times_ns[i]; next_frame_ns += f.frame_interval_ns) {
                    scene.draw(next_frame_ns);
                }
                next_frame_ns = f.times_ns[i] + f.frame_interval_ns;
            }
            if (f.touch_before == i) {
                scene.touch(f.touch_at[0], f.touch_at[1]);
            }
            check_reference(f, i, scene.draw(f.times_ns[i]), may_rewrite);
        }
    }
    if (::testing::Test::HasFailure()) {
        for (const auto& record : logs.at_least(zyk::severity_level::warning)) {
            std::cout << record.channel << ": " << record.message << "\n";
        }
    }
}

// One test per fixture, named after it.
inline std::string test_name(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

} // namespace zyk::testing::effect_fixtures
