#pragma once

// The fixture effects of the repository (tests/effects/<name>/config.json
// with their shaders and assets) drawn over the synthetic YUV frame and
// compared with the reference picture beside each (reference.png, the
// picture's first row at the top).
//
// ZYK_UPDATE_REFERENCES=1 makes the OpenGL test program write the
// references afresh instead of comparing; the WebGPU program always compares,
// so that a rewritten reference still has to match the other back end.

#include "engine_scene_draw.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace zyk::testing::effect_fixtures {

// Every fixture effect, in the order they were added.
inline const std::vector<std::string>& names()
{
    static const std::vector<std::string> all{"camera", "graded_texture"};
    return all;
}

inline std::string folder(const std::string& name) { return std::string(ZYK_EFFECTS_DIR) + "/" + name; }

inline nlohmann::json config(const std::string& name)
{
    std::ifstream in(folder(name) + "/config.json");
    return nlohmann::json::parse(in);
}

inline bool rewriting_references()
{
    const char* value = std::getenv("ZYK_UPDATE_REFERENCES");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

inline constexpr int tolerance = 3;

// The read-back (rows bottom to top) as picture rows, top to bottom.
inline std::vector<std::uint8_t> upright(const std::vector<std::uint8_t>& read_back, std::uint32_t width,
                                         std::uint32_t height)
{
    std::vector<std::uint8_t> rows(read_back.size());
    const std::size_t stride = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::copy_n(&read_back[(height - 1 - y) * stride], stride, &rows[y * stride]);
    }
    return rows;
}

// Compares the read-back with the fixture's reference, or writes the
// reference when `may_rewrite` and the switch is on.
inline void check_reference(const std::string& name, const std::vector<std::uint8_t>& read_back, bool may_rewrite)
{
    const auto width = engine_draw::fx_size.width;
    const auto height = engine_draw::fx_size.height;
    const auto picture = upright(read_back, width, height);
    const std::string path = folder(name) + "/reference.png";
    if (may_rewrite && rewriting_references()) {
        ASSERT_NE(stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 4, picture.data(),
                      static_cast<int>(width * 4)),
            0)
            << path;
        return;
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    stbi_uc* stored = stbi_load(path.c_str(), &w, &h, &channels, 4);
    ASSERT_NE(stored, nullptr) << "no reference picture " << path
                               << " (write it with ZYK_UPDATE_REFERENCES=1 and the OpenGL test program)";
    const std::vector<std::uint8_t> reference(stored, stored + std::size_t(w) * std::size_t(h) * 4);
    stbi_image_free(stored);
    ASSERT_EQ(w, static_cast<int>(width)) << path;
    ASSERT_EQ(h, static_cast<int>(height)) << path;
    int worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const int difference = std::abs(int(picture[i]) - int(reference[i]));
        if (difference > worst) {
            worst = difference;
            worst_at = i;
        }
    }
    EXPECT_LE(worst, tolerance) << name << ": pixel (" << (worst_at / 4) % width << ", " << (worst_at / 4) / width
                                << ") channel " << worst_at % 4 << " is " << int(picture[worst_at])
                                << ", the reference has " << int(reference[worst_at]);
}

// One test per fixture, named after it.
inline std::string test_name(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

} // namespace zyk::testing::effect_fixtures
