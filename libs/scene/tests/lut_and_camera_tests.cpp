/*
 * Checks how a picture becomes a colour lookup table and how a camera plane is held until it is
 * replaced. Pictures are written to the fixture's folder, loaded through an image made by
 * `assets`, and compared with the table texel by texel. A weight blends the loaded picture with an
 * identity ramp, and `build` hands the result to `engine`, whose recorded textures the tests read
 * back. The camera test shares the fixture but sets its data directly instead of loading a file.
 */
#include "effect_folder.hpp"
#include <zyk/testing/located.hpp>

#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/weighted_lut.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using zyk::interfaces::camera_texture_format;
using zyk::interfaces::image_type;
using zyk::testing::message_of;

// RGBA texels with red changing fastest, then green, then blue, the order `texel` also uses. The
// second texel (red index 1) is 255, 0, 0, 255 and the fifth (blue index 1) is 0, 0, 255, 255.
const std::vector<std::uint8_t> identity_2x2x2{
    0, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 255, 255, 0, 255,
    0, 0, 255, 255, 255, 0, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255};

// An RGBA picture whose texel at (x, y) is fill(x, y).
std::string rgba_png(int width, int height, const std::function<std::array<std::uint8_t, 4>(int, int)>& fill)
{
    std::vector<std::uint8_t> pixels;
    // Rows form the outer loop, so texel (x, y) starts at byte (y * width + x) * 4, the row order
    // that `png` is given.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto texel = fill(x, y);
            pixels.insert(pixels.end(), texel.begin(), texel.end());
        }
    }
    return png(width, height, 4, pixels);
}

class lut_test : public effect_folder_test {
protected:
    std::shared_ptr<zyk::assets::weighted_lut> lut()
    {
        // The cast yields null if the factory returns another kind of image, and the tests
        // dereference the result without a check.
        return std::dynamic_pointer_cast<zyk::assets::weighted_lut>(assets.create_image("lut", image_type::weighted_lut));
    }

    // The table texel (red k, green j, blue i) of a table of side n.
    static std::array<std::uint8_t, 4> texel(const zyk::assets::weighted_lut& l, std::size_t i, std::size_t j, std::size_t k)
    {
        const std::size_t n = l.get_size();
        // Four bytes per texel, blue slice outermost. For n = 4 and (i, j, k) = (1, 2, 3) the
        // offset is ((1 * 4 + 2) * 4 + 3) * 4 = 108.
        const auto* t = l.get_table().data() + ((i * n + j) * n + k) * 4;
        return {t[0], t[1], t[2], t[3]};
    }
};

TEST_F(lut_test, a_fresh_lut_builds_the_2x2x2_identity_volume)
{
    const auto l = lut();
    EXPECT_EQ(l->get_weight(), 1.0f);
    EXPECT_EQ(l->get_size(), 2u);
    // The cast converts to the interface base first, so both sides are the same pointer type and a
    // base at another address still compares equal.
    EXPECT_EQ(l->as_weighted_lut().get(), static_cast<zyk::interfaces::weighted_lut*>(l.get()));

    // Without a picture a weight changes nothing.
    l->set_weight(0.0f);
    EXPECT_EQ(l->get_table(), identity_2x2x2);

    l->build();
    ASSERT_EQ(engine.textures.size(), 1u);
    const auto& d = engine.textures[0].description;
    EXPECT_EQ(d.name, "lut");
    EXPECT_EQ((std::array{d.width, d.height, d.depth, d.layers}), (std::array<std::uint32_t, 4>{2, 2, 2, 1}));
    EXPECT_EQ(d.kind, zyk::texture_kind::volume);
    EXPECT_EQ(d.pixel_format, zyk::pixel_format_code::rgba8);
    EXPECT_EQ(engine.textures[0].bytes, identity_2x2x2);
    EXPECT_EQ(l->get_texture_id(), 100);
}

TEST_F(lut_test, tiles_left_to_right_then_top_to_bottom_are_the_blue_slices)
{
    // 8 x 8 texels: four tiles of 4 x 4, two per row; N = 4.
    folder.write("lut.png", rgba_png(8, 8, [](int x, int y) {
        // Red and green encode the source position, so a texel taken from the wrong place shows
        // up. Alpha 0 in the picture proves that the 255 expected below is set by the loader.
        return std::array<std::uint8_t, 4>{std::uint8_t(x * 10), std::uint8_t(y * 10), 7, 0};
    }));
    const auto l = lut();
    l->load("lut.png");
    ASSERT_EQ(l->get_size(), 4u);
    ASSERT_EQ(l->get_table().size(), 4u * 4 * 4 * 4);
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            for (std::size_t k = 0; k < 4; ++k) {
                // Slice i is the tile in column i % 2 and row i / 2. For i = 3, j = 1, k = 2 this
                // is x = 6, y = 5, so the texel must hold 60, 50, 7, 255.
                const auto x = (i % 2) * 4 + k;
                const auto y = (i / 2) * 4 + j;
                // Weight 1 keeps the picture, with alpha 255.
                EXPECT_EQ(texel(*l, i, j, k), (std::array<std::uint8_t, 4>{std::uint8_t(x * 10), std::uint8_t(y * 10), 7, 255}))
                    << i << " " << j << " " << k;
            }
        }
    }

    l->build();
    const auto& d = engine.textures.back().description;
    EXPECT_EQ((std::array{d.width, d.height, d.depth}), (std::array<std::uint32_t, 3>{4, 4, 4}));
    EXPECT_EQ(d.kind, zyk::texture_kind::volume);
    EXPECT_EQ(engine.textures.back().bytes, l->get_table());
}

TEST_F(lut_test, a_512_picture_gives_n_64_and_weight_0_gives_the_identity_ramp)
{
    // 512 * 512 = 262144 = 64 cubed, which makes 64 tiles of 64 x 64, eight in a row.
    folder.write("big.png", rgba_png(512, 512, [](int, int) { return std::array<std::uint8_t, 4>{200, 100, 50, 255}; }));
    const auto l = lut();
    l->load("big.png");
    EXPECT_EQ(l->get_size(), 64u);
    EXPECT_EQ(l->get_table().size(), 1048576u);
    EXPECT_EQ(texel(*l, 63, 63, 63), (std::array<std::uint8_t, 4>{200, 100, 50, 255}));

    l->set_weight(0.0f);
    EXPECT_EQ(l->get_weight(), 0.0f);
    for (std::size_t k : {0, 1, 2, 3, 63}) {
        // The ramp is k * 255 / 64 rounded to the nearest integer by adding just under one half
        // and truncating. k = 1 gives 3.98 and so 4; k = 63 gives 251.02 and so 251, because the
        // divisor is the size and not size - 1.
        const auto ramp = static_cast<std::uint8_t>(static_cast<float>(k) * (255.0f / 64.0f) + 0.49999997f);
        EXPECT_EQ(texel(*l, 0, 0, k)[0], ramp) << k;
        EXPECT_EQ(texel(*l, k, 0, 0)[2], ramp) << k;
        EXPECT_EQ(texel(*l, 0, k, 0)[1], ramp) << k;
    }
    EXPECT_EQ(texel(*l, 0, 0, 1)[0], 4);
    EXPECT_EQ(texel(*l, 0, 0, 2)[0], 8);
    EXPECT_EQ(texel(*l, 0, 0, 3)[0], 12);
    EXPECT_EQ(texel(*l, 0, 0, 63)[0], 251);  // the ramp stops short of 255

    // Half way: the picture's half plus half the ramp.
    l->set_weight(0.5f);
    // The ramp is 0 at this corner, so the colour is just half of 200, 100, 50, while alpha stays
    // 255.
    EXPECT_EQ(texel(*l, 0, 0, 0), (std::array<std::uint8_t, 4>{100, 50, 25, 255}));
}

TEST_F(lut_test, pictures_that_are_no_table_are_refused_and_change_nothing)
{
    folder.write("good.png", rgba_png(8, 8, [](int x, int) { return std::array<std::uint8_t, 4>{std::uint8_t(x), 0, 0, 255}; }));
    const auto fill = [](int, int) { return std::array<std::uint8_t, 4>{255, 255, 255, 255}; };
    // 10000 texels is no cube: 21 cubed is 9261 and 22 cubed is 10648.
    folder.write("hundred.png", rgba_png(100, 100, fill));
    folder.write("column.png", rgba_png(1, 64, fill));  // 64 texels, but no 4 x 4 tile fits
    // Both grey pictures have the same 8 x 8 layout as the good one, so it is their channel count,
    // 1 or 2, that gets them refused.
    folder.write("grey.png", png(8, 8, 1, std::vector<std::uint8_t>(64, 255)));
    folder.write("grey_alpha.png", png(8, 8, 2, std::vector<std::uint8_t>(128, 255)));

    const auto l = lut();
    l->load("good.png");
    const auto table = l->get_table();
    for (const auto* file : {"hundred.png", "column.png", "grey.png", "grey_alpha.png"}) {
        SCOPED_TRACE(file);
        EXPECT_THROW(l->load(file), std::runtime_error);
        // The second load of the same file must fail again, which it would not if the first
        // failure had marked the path as loaded.
        EXPECT_THAT(message_of<std::runtime_error>([&] { l->load(file); }), ::testing::HasSubstr(file));
        EXPECT_EQ(l->get_size(), 4u);
        EXPECT_EQ(l->get_table(), table);
    }
    // A refused path is not taken as loaded: fixed, it loads.
    folder.write("hundred.png", rgba_png(16, 4, fill));
    l->load("hundred.png");
    EXPECT_EQ(l->get_size(), 4u);
    EXPECT_EQ(texel(*l, 0, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

TEST_F(lut_test, weights_outside_0_to_1_are_refused_before_anything_changes)
{
    folder.write("white.png", rgba_png(8, 8, [](int, int) { return std::array<std::uint8_t, 4>{255, 255, 255, 255}; }));
    const auto l = lut();
    l->load("white.png");
    // A weight strictly between 0 and 1 makes the table differ from both the picture and the ramp,
    // so a refused weight that still took effect would be noticed.
    l->set_weight(0.25f);
    const auto table = l->get_table();
    // NaN fails both `< 0` and `> 1`, so a range check written with those two comparisons would
    // let it through.
    for (const float weight : {1.5f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(weight);
        EXPECT_THROW(l->set_weight(weight), std::invalid_argument);
        EXPECT_EQ(l->get_weight(), 0.25f);
        EXPECT_EQ(l->get_table(), table);
    }
    l->set_weight(1.0f);
    // Full white comes back after weight 0.25, so the blend starts from the kept picture and not
    // from the table blended before.
    EXPECT_EQ(texel(*l, 3, 3, 3), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

// --- camera texture ----------------------------------------------------------

TEST_F(lut_test, a_camera_texture_builds_empty_and_keeps_the_latest_plane)
{
    const auto camera = std::dynamic_pointer_cast<zyk::assets::camera_texture>(
        assets.create_image("camera_y", image_type::camera_texture));
    EXPECT_EQ(camera->get_type(), image_type::camera_texture);
    camera->set_format(camera_texture_format::uv);
    EXPECT_EQ(camera->get_format(), camera_texture_format::uv);
    EXPECT_EQ(camera->get_pixel_format(), 1u);

    camera->build();
    ASSERT_EQ(engine.textures.size(), 1u);
    const auto& d = engine.textures[0].description;
    EXPECT_EQ(d.name, "camera_y");
    expect_flat_linear_r8(d, 0, 0);
    // No frame has been set yet, so the texture is created without any bytes.
    EXPECT_TRUE(engine.textures[0].bytes.empty());

    int released_first = 0;
    int released_second = 0;
    std::uint8_t first[4]{};
    std::uint8_t second[8]{};
    // The planes are stack arrays, so the deleters free nothing and just count the releases.
    zyk::data_t data(first, sizeof first, [&](std::uint8_t*) { ++released_first; });
    // Ownership moves into the camera without copying: `data` ends up empty and the camera returns
    // the address of `first`. The size is kept as given, since 4 bytes are accepted here for 640 x
    // 360.
    camera->set_frame_data(std::move(data), {640, 360});
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(camera->get_frame_size(), (zyk::size{640, 360}));
    EXPECT_EQ(camera->get_frame_data().data(), first);

    camera->set_frame_data(zyk::data_t(second, sizeof second, [&](std::uint8_t*) { ++released_second; }), {2, 4});
    // Setting a new plane releases the old one exactly once, while the new one is still held.
    EXPECT_EQ(released_first, 1);
    EXPECT_EQ(released_second, 0);
    EXPECT_EQ(camera->get_frame_size(), (zyk::size{2, 4}));
    EXPECT_EQ(camera->get_frame_data().size(), 8u);
}

} // namespace
