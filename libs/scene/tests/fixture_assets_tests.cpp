// The generated assets of the fixture effects: the committed files are the
// generator's output, and the font draws its glyphs through the text
// texture's rasteriser.

#include <fixture_assets/fixture_assets.hpp>

#include <zyk/scene/internal/assets/text_texture.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>

namespace {

TEST(fixture_assets, committed_files_match_the_generator)
{
    for (const auto& file : zyk::fixture_assets::all_files()) {
        std::ifstream in(std::string(ZYK_EFFECTS_DIR) + "/" + file.path, std::ios::binary);
        const std::vector<std::uint8_t> committed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(committed == file.bytes)
            << file.path << " differs from the generator's output: write it again with zyk_fixture_assets_generator";
    }
}

// "I" is a full-width bar at its top and bottom and a one-cell stem between;
// a character the font does not map draws nothing.
TEST(fixture_assets, block_font_draws_its_glyphs)
{
    const auto font = zyk::fixture_assets::block_font();
    constexpr std::uint32_t size = 40;
    const auto ink = [&](const std::string& text) {
        std::vector<std::uint8_t> pixels(size * size);
        zyk::assets::text_texture::render_text(font, text.data(), text.size(),
            pixels.data(), size, size, 0);
        return pixels;
    };
    const auto i = ink("I");
    const auto row_ink = [&](std::uint32_t y) {
        return std::accumulate(&i[y * size], &i[y * size] + size, 0);
    };
    std::vector<std::uint32_t> inked;
    for (std::uint32_t y = 0; y < size; ++y) {
        if (row_ink(y) > 0) {
            inked.push_back(y);
        }
    }
    ASSERT_FALSE(inked.empty()) << "no ink";
    const std::uint32_t top = inked.front();
    const std::uint32_t middle = (inked.front() + inked.back()) / 2;
    EXPECT_EQ(inked.back() - top + 1, inked.size()) << "the glyph is one piece";
    EXPECT_GT(row_ink(top), 3 * row_ink(middle));
    EXPECT_GT(row_ink(middle), 0);
    const auto unmapped = ink("q");
    EXPECT_EQ(std::accumulate(unmapped.begin(), unmapped.end(), 0), 0);
}

} // namespace
