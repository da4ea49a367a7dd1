#include "effect_folder.hpp"
#include <zyk/testing/located.hpp>

#include <zyk/scene/internal/assets/text_texture.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using zyk::interfaces::image_type;
using zyk::testing::message_of;

constexpr const char* text_texture_path = "libs/scene/zyk/scene/internal/assets/text_texture";

std::string dejavu()
{
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rows and columns that hold ink.
struct ink {
    std::vector<bool> rows;
    std::vector<bool> columns;
};

ink ink_of(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height)
{
    ink out{std::vector<bool>(height), std::vector<bool>(width)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (pixels[y * width + x] != 0) {
                out.rows[y] = true;
                out.columns[x] = true;
            }
        }
    }
    return out;
}

// Runs of inked rows, top to bottom.
int bands(const std::vector<bool>& rows)
{
    int count = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] && (i == 0 || !rows[i - 1])) {
            ++count;
        }
    }
    return count;
}

class text_texture_test : public effect_folder_test {
protected:
    text_texture_test()
    {
        if (font.empty()) {
            ADD_FAILURE() << "DejaVu Sans is missing (fonts-dejavu-core)";
        }
        folder.write("fonts/sans.ttf", font);
    }

    std::shared_ptr<zyk::assets::text_texture> text(const std::string& content, int width, int height)
    {
        auto t = std::dynamic_pointer_cast<zyk::assets::text_texture>(assets.create_image("text", image_type::text_texture));
        t->set_font("fonts/sans.ttf");
        t->set_text(content);
        t->set_width(width);
        t->set_height(height);
        return t;
    }

    std::vector<std::uint8_t> draw(const std::string& content, std::uint32_t width, std::uint32_t height)
    {
        std::vector<std::uint8_t> pixels(width * height, 7);
        const std::vector<std::uint8_t> bytes(font.begin(), font.end());
        zyk::assets::text_texture::render_text(bytes, content.data(), content.size(), pixels.data(), width, height, 0);
        return pixels;
    }

    std::string font = dejavu();
};

TEST_F(text_texture_test, an_empty_text_is_blank_and_needs_no_real_font)
{
    folder.write("not_a_font.ttf", "hello");
    auto t = text("", 8, 4);
    t->set_font("not_a_font.ttf");
    EXPECT_EQ(t->get_font(), "not_a_font.ttf");
    t->build();
    EXPECT_EQ(t->get_pixels(), std::vector<std::uint8_t>(32, 0));

    // With text the bytes must be a font.
    EXPECT_THAT(message_of<std::runtime_error>([&] { t->set_text("x"); }), "stbtt_InitFont failed");
}

TEST_F(text_texture_test, build_draws_and_registers_a_one_channel_texture)
{
    auto t = text("Hello", 64, 16);
    EXPECT_TRUE(t->is_updated());
    EXPECT_TRUE(t->get_pixels().empty());  // nothing is drawn before the build
    t->build();
    EXPECT_FALSE(t->is_updated());
    ASSERT_EQ(engine.textures.size(), 1u);
    const auto& d = engine.textures[0].description;
    EXPECT_EQ(d.name, "text");
    expect_flat_linear_r8(d, 64, 16);
    EXPECT_EQ(engine.textures[0].bytes, t->get_pixels());
    EXPECT_EQ(t->get_texture_id(), 100);
    EXPECT_NE(std::count(t->get_pixels().begin(), t->get_pixels().end(), 0), 64 * 16);
}

TEST_F(text_texture_test, only_a_real_change_after_the_build_draws_again)
{
    auto t = text("Hello", 64, 16);
    t->build();
    const auto first = t->get_pixels();

    t->set_text("Hello");
    t->set_width(0);
    t->set_height(-3);
    t->set_font("fonts/sans.ttf");
    EXPECT_FALSE(t->is_updated());
    EXPECT_EQ(t->get_width(), 64u);

    t->set_text("World");
    EXPECT_TRUE(t->is_updated());
    EXPECT_EQ(t->get_text(), "World");
    EXPECT_NE(t->get_pixels(), first);
    t->set_updated(false);

    t->set_width(32);
    EXPECT_TRUE(t->is_updated());
    EXPECT_EQ(t->get_pixels().size(), 32u * 16);
    EXPECT_EQ(t->get_data().size(), 32u * 16);
    EXPECT_EQ(t->get_data().data(), t->get_pixels().data());
}

// The font is read once, when the texture is first drawn, and counts in
// what the texture holds for as long as it keeps it: drawing the text again
// reads nothing (the file may be gone), naming another font reads that one.
TEST_F(text_texture_test, the_font_is_read_once_and_counted_while_it_is_kept)
{
    auto t = text("Hello", 64, 16);
    const std::size_t before = t->held_bytes();
    t->build();
    EXPECT_EQ(t->held_bytes(), before + font.size() + 64 * 16);
    std::filesystem::remove(folder.path() / "fonts" / "sans.ttf");
    t->set_text("World");
    EXPECT_TRUE(t->is_updated());
    EXPECT_EQ(t->get_pixels(), draw("World", 64, 16));
    EXPECT_THAT(message_of<std::logic_error>([&] { t->set_font("fonts/gone.ttf"); }), HasSubstr("invalid font path."));
}

// Text textures of one effect whose fonts are one file, under any name
// (here a hard link), hold one copy of it: read and counted once among the
// files the effect reads, and among what its assets hold with one texture
// at a time (with the other once the first goes).
TEST_F(text_texture_test, texts_of_one_font_under_two_names_share_one_copy_of_it)
{
    std::filesystem::create_hard_link(folder.path() / "fonts" / "sans.ttf", folder.path() / "fonts" / "same.ttf");
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 30);
    const zyk::load_budget budget(account);
    const auto made = [&](const std::string& name, const std::string& font_name) {
        auto t = std::dynamic_pointer_cast<zyk::assets::text_texture>(assets.create_image(name, image_type::text_texture));
        t->set_font(font_name);
        t->set_text("Hello");
        t->set_width(64);
        t->set_height(16);
        t->build();
        return t;
    };
    const auto one = made("one", "fonts/sans.ttf");
    const std::size_t base = one->held_bytes() - font.size();
    const auto two = made("two", "fonts/same.ttf");
    EXPECT_EQ(account->files_read(), font.size());
    EXPECT_EQ(two->get_pixels(), one->get_pixels());
    EXPECT_EQ(one->held_bytes(), base + font.size());
    EXPECT_EQ(two->held_bytes(), base);
    // Named another font, the first lets this one go to the second.
    folder.write("fonts/other.ttf", font);
    one->set_font("fonts/other.ttf");
    EXPECT_EQ(two->held_bytes(), base + font.size());
    EXPECT_EQ(one->held_bytes(), base + std::string("other").size() - std::string("sans").size() + font.size());
}

TEST_F(text_texture_test, two_lines_are_scaled_to_the_height_and_centred)
{
    const auto two = draw("A\nB", 64, 64);
    const auto marks = ink_of(two, 64, 64);
    EXPECT_EQ(bands(marks.rows), 2);
    const auto first = std::find(marks.columns.begin(), marks.columns.end(), true) - marks.columns.begin();
    const auto last = marks.columns.rend() - std::find(marks.columns.rbegin(), marks.columns.rend(), true) - 1;
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(63 - last), 2.0);

    // "A\n" is scaled for two lines; the second draws nothing.
    const auto upper = ink_of(draw("A\n", 64, 64), 64, 64);
    const auto single = ink_of(draw("A", 64, 64), 64, 64);
    EXPECT_EQ(bands(upper.rows), 1);
    EXPECT_LT(std::count(upper.rows.begin(), upper.rows.end(), true),
        std::count(single.rows.begin(), single.rows.end(), true));
    EXPECT_FALSE(std::any_of(upper.rows.begin() + 40, upper.rows.end(), [](bool b) { return b; }));
}

TEST_F(text_texture_test, long_lines_wrap_at_the_last_space_or_before_the_overflowing_glyph)
{
    // Too wide for one line: laid out again on two, split at the space.
    EXPECT_EQ(draw("aaa bbb", 80, 64), draw("aaa\nbbb", 80, 64));
    EXPECT_EQ(bands(ink_of(draw("aaa bbb", 80, 64), 80, 64).rows), 2);
    // Without a space the line breaks between glyphs.
    EXPECT_GE(bands(ink_of(draw("WWWWWWWW", 40, 64), 40, 64).rows), 2);
}

TEST_F(text_texture_test, overlapping_glyphs_saturate)
{
    // A combining stroke drawn over a full block adds to covered pixels.
    const auto block = draw("\xE2\x96\x88", 32, 32);
    const auto struck = draw("\xE2\x96\x88\xCC\xB6", 32, 32);
    for (std::size_t i = 0; i < block.size(); ++i) {
        ASSERT_GE(struck[i], block[i]) << i;
    }
}

// The text texture reads the resource it is given; keeping an effect's font
// inside its folder is the reader's (effect_files_tests).
TEST_F(text_texture_test, a_font_that_cannot_be_found_is_an_invalid_font_path)
{
    for (const std::string path : {"missing.ttf", ""}) {
        SCOPED_TRACE(path);
        auto t = std::dynamic_pointer_cast<zyk::assets::text_texture>(
            assets.create_image("text " + path, image_type::text_texture));
        t->set_text("x");
        t->set_width(4);
        t->set_height(4);
        t->set_font(path);
        EXPECT_THAT(message_of<std::logic_error>([&] { t->build(); }),
            ::testing::AllOf(HasSubstr(text_texture_path), HasSubstr("invalid font path.")));
        EXPECT_EQ(t->get_texture_id(), -1);
    }
}

// Fonts made to break a font parser: a cmap whose subtables lie past the end
// of the file (the parser this replaced read past it), a line height of 0
// (the layout divided by it) and a cut file. Each is refused as no font or
// drawn without reading outside it.
TEST_F(text_texture_test, broken_fonts_are_refused_or_drawn_safely)
{
    const std::string corpus = std::string(ZYK_SOURCE_DIR) + "/libs/scene/fuzz/font_corpus/";
    const auto bytes_of = [&](const std::string& name) {
        std::ifstream in(corpus + name, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto draw_with = [](const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> pixels(32 * 16);
        const std::string text = "HI\nOK";
        zyk::assets::text_texture::render_text(bytes, text.data(), text.size(), pixels.data(), 32, 16, 0);
        return pixels;
    };
    const auto blocks = bytes_of("blocks.ttf");
    ASSERT_FALSE(blocks.empty());
    EXPECT_NE(draw_with(blocks), std::vector<std::uint8_t>(32 * 16, 0));
    for (const char* refused : {"zero_line_height.ttf", "truncated.ttf"}) {
        EXPECT_THAT(message_of<std::runtime_error>([&] { (void)draw_with(bytes_of(refused)); }), "stbtt_InitFont failed")
            << refused;
    }
    // Without a usable character map every code point is the missing glyph.
    try {
        (void)draw_with(bytes_of("cmap_past_end.ttf"));
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "stbtt_InitFont failed");
    }
}

// Sizes come from the effect: a side above the largest is refused with an
// error naming the texture, before anything is drawn or allocated.
TEST_F(text_texture_test, sides_above_the_largest_are_refused)
{
    constexpr auto largest = static_cast<std::int32_t>(zyk::memory_bounds::webgpu.largest_side);
    auto t = text("x", 8, 8);
    t->set_width(largest);
    t->set_height(largest);
    EXPECT_EQ(t->get_width(), zyk::memory_bounds::webgpu.largest_side);
    for (const std::int32_t side : {largest + 1, std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_LOCATED_THROW(t->set_width(side), std::runtime_error, text_texture_path,
            "The width of text texture text, " + std::to_string(side) + " pixels, is above the largest side, " +
                std::to_string(largest) + " pixels.");
        EXPECT_LOCATED_THROW(t->set_height(side), std::runtime_error, text_texture_path,
            "The height of text texture text, " + std::to_string(side) + " pixels, is above the largest side, " +
                std::to_string(largest) + " pixels.");
    }
    EXPECT_EQ(t->get_width(), zyk::memory_bounds::webgpu.largest_side);
    EXPECT_TRUE(t->get_pixels().empty());
}

// A long text in a narrow texture needs a line for every few glyphs; the
// line count is found without laying the whole text out once for every
// count below it (which took hours for this text).
TEST_F(text_texture_test, a_long_text_in_a_narrow_texture_is_laid_out)
{
    std::string text;
    while (text.size() < 30000) {
        text += "ab ";
    }
    const auto pixels = draw(text, 16, 4096);
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0), 16 * 4096);
}

} // namespace
