// The lip contours contract: the attention network's own lip points, as
// shares of the crop, and what they tell of a mouth.

#include "pictures.hpp"
#include "runner.hpp"

#include <lip_contours.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

const std::string deps = ZYK_DEPS_DIR;

const testing::square& astronaut_crop()
{
    static const auto s = testing::alignment_crop(testing::astronaut_face[0], testing::astronaut_face[1],
                                                  testing::astronaut_face[2], testing::astronaut_face[3]);
    return s;
}

// On both execution paths the contract gives the public network's lip
// points over the crop's side, the crop fed as 0..255 where the network
// takes 0..1.
TEST(lip_contours, are_the_attention_networks_lip_points_as_shares_of_the_crop)
{
    const auto input
        = testing::crop(testing::load_picture(deps + "/images/astronaut.png"), astronaut_crop(), lip_contours::side);
    std::vector<float> unit(input.size());
    std::transform(input.begin(), input.end(), unit.begin(), [](float v) { return v / 255.0F; });
    loaded_model original(tflite::testing::read_file(deps + "/models/face_landmark_with_attention.tflite"),
                          path::reference);
    ASSERT_TRUE(original.ok()) << original.errors().joined();
    const auto expected = original.run({unit});
    ASSERT_EQ(expected.size(), 7U);
    ASSERT_EQ(expected[1].size(), 160U);
    for (const auto p : {path::reference, path::xnnpack}) {
        loaded_model contract(tflite::testing::read_file(deps + "/flow/lip_contours.tflite"), p);
        ASSERT_TRUE(contract.ok()) << contract.errors().joined();
        const auto got = contract.run({input});
        ASSERT_EQ(got.size(), 1U);
        ASSERT_EQ(got[0].size(), 160U);
        for (std::size_t i = 0; i < got[0].size(); ++i) {
            EXPECT_NEAR(got[0][i], expected[1][i] / 192.0F, 1e-5F) << "value " << i;
        }
    }
}

// The inner contours meet on the older woman's closed mouth and stand
// apart on the astronaut's smile (her teeth showing): at the middle three
// pairs of points, the upper inner contour's and the lower one's, as a share
// of the mouth's width from corner to corner.
TEST(lip_contours, meet_on_a_closed_mouth_and_part_on_an_open_one)
{
    loaded_model contract(tflite::testing::read_file(deps + "/flow/lip_contours.tflite"), path::xnnpack);
    ASSERT_TRUE(contract.ok()) << contract.errors().joined();
    struct face {
        const char* picture;
        testing::square part;
        bool open;
    };
    for (const face& f : {face{"astronaut.png", astronaut_crop(), true}, face{"grace_hopper.jpg", {95, 60, 340}, false},
                          face{"grace_hopper.jpg", {130, 110, 260}, false}}) {
        SCOPED_TRACE(f.picture);
        const auto out = contract.run(
            {testing::crop(testing::load_picture(deps + "/images/" + f.picture), f.part, lip_contours::side)});
        ASSERT_EQ(out.size(), 1U);
        const auto& p = out[0];
        const auto apart = [&](int a, int b) {
            const auto i = 2 * static_cast<std::size_t>(a);
            const auto j = 2 * static_cast<std::size_t>(b);
            return std::hypot(p.at(i) - p.at(j), p.at(i + 1) - p.at(j + 1));
        };
        // Outer corners 0 and 10; inner point k of the upper lip faces
        // k - 10 of the lower one.
        const float width = apart(0, 10);
        float gap = 0.0F;
        for (const int k : {34, 35, 36}) {
            gap = std::max(gap, apart(k, k - 10));
        }
        std::printf("%s: the inner contours %.1f %% of the mouth's width apart\n", f.picture,
                    100.0 * static_cast<double>(gap / width));
        if (f.open) {
            EXPECT_GT(gap, 0.1F * width);
        } else {
            EXPECT_LT(gap, 0.02F * width);
        }
    }
}

} // namespace
} // namespace zyk::model_adapters
