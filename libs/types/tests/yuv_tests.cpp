/*
 * Checks the RGB to YUV conversion against a table of colours in both directions, and that the two
 * conversion matrices undo each other. Channels are floats on a 0 to 255 scale, with chroma
 * centred on 128.
 */
#include <zyk/types/yuv.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using zyk::yuv::pixel;

void expect_near(const pixel& actual, const pixel& expected, float tolerance)
{
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance) << "channel " << c;
    }
}

// Grey keeps its level in Y and has centred chroma; pure colours land where
// full-range BT.601 puts them, and every pixel comes back from YUV.
TEST(yuv, grey_and_pure_colours_convert_both_ways)
{
    struct sample {
        pixel rgb;
        pixel yuv;
    };
    // For red, Y is 0.299 x 255 = 76.245 and the last channel is 128 + 127.5 = 255.5. That exceeds
    // 255, so the conversion must neither round nor clamp.
    const sample samples[] = {
        {{0, 0, 0}, {0, 128, 128}},
        {{100, 100, 100}, {100, 128, 128}},
        {{255, 255, 255}, {255, 128, 128}},
        {{255, 0, 0}, {76.245F, 84.972F, 255.5F}},
        {{0, 255, 0}, {149.685F, 43.528F, 21.235F}},
        {{0, 0, 255}, {29.07F, 255.5F, 107.265F}},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(::testing::Message() << s.rgb[0] << "," << s.rgb[1] << "," << s.rgb[2]);
        expect_near(zyk::yuv::rgb_to_yuv(s.rgb), s.yuv, 2e-3F);
        expect_near(zyk::yuv::yuv_to_rgb(s.yuv), s.rgb, 2e-3F);
    }
}

TEST(yuv, the_two_matrices_are_inverse)
{
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            float sum = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                // Row r of one matrix times column c of the other must give the identity. The 128
                // chroma offset plays no part here.
                sum += zyk::yuv::to_rgb[r][k] * zyk::yuv::from_rgb[k][c];
            }
            EXPECT_NEAR(sum, r == c ? 1.0F : 0.0F, 1e-6F) << r << "," << c;
        }
    }
}

} // namespace
