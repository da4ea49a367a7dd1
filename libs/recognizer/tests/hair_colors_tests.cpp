// Mean colours of the skin and of the hair above the forehead.

#include "face_measures.hpp"

#include <zyk/recognizer/internal/features/hair/colors.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/types/results/face.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace zyk::features {
namespace {

using colour = std::array<std::uint8_t, 3>;

const std::string colors_path = "libs/recognizer/zyk/recognizer/internal/features/hair/colors";

// A present face whose rectangle has its top-right corner at (rtx, rty) and
// its bottom-left at (lbx, lby), with eyes 90 apart (u = 1) round `middle`,
// on planes of Y 100 and U, V 120, 130.
frame_data colour_frame(float rtx, float rty, float lbx, float lby, point2d middle = {240, 300})
{
    frame_data frame;
    face_data& face = test::add_face(frame, 68).faces[0];
    face.face_rect.x1 = rtx;
    face.face_rect.y1 = rty;
    face.face_rect.x3 = lbx;
    face.face_rect.y3 = lby;
    test::add_luma(frame, 100);
    test::add_chroma(frame, 120, 130);
    auto eyes = allocate_unique<eye_position>();
    eyes->middle = middle;
    eyes->difference = {0.0f, 90.0f};
    frame.add_event(std::move(eyes));
    return frame;
}

TEST(hair_skin_colors, even_planes_give_their_colour_and_an_empty_rectangle_gives_black_skin)
{
    frame_data frame = colour_frame(300, 200, 180, 400);
    hair_skin_colors{}.process_impl(frame);
    const auto& c = frame.get_event<colors_t>();
    EXPECT_EQ(c.skin, (colour{100, 120, 130}));
    EXPECT_EQ(c.hair, (colour{100, 120, 130}));
    EXPECT_TRUE(c.hair_found);

    frame_data flat = colour_frame(250, 200, 250, 400); // zero width
    hair_skin_colors{}.process_impl(flat);
    const auto& f = flat.get_event<colors_t>();
    EXPECT_EQ(f.skin, (colour{0, 0, 0}));
    EXPECT_EQ(f.hair, (colour{100, 120, 130}));
    EXPECT_TRUE(f.hair_found);
}

TEST(hair_skin_colors, the_hair_band_lies_120_to_130_before_the_eye_midpoint_100_across)
{
    frame_data frame = colour_frame(300, 200, 180, 400, {240, 300});
    // Y 200 exactly on the band's rows 190..289 and columns 170..179.
    auto& luma = frame.get_event<ftk_y_plane>();
    for (int x = 190; x < 290; ++x) {
        for (int y = 170; y < 180; ++y) {
            luma.bytes[test::luma_index({static_cast<float>(x), static_cast<float>(y)})] = 200;
        }
    }
    hair_skin_colors{}.process_impl(frame);
    EXPECT_EQ(frame.get_event<colors_t>().hair, (colour{200, 120, 130}));

    // A band beyond column 0 collapses: the hair repeats the skin.
    frame_data beyond = colour_frame(300, 200, 180, 400, {240, 100});
    hair_skin_colors{}.process_impl(beyond);
    const auto& c = beyond.get_event<colors_t>();
    EXPECT_FALSE(c.hair_found);
    EXPECT_EQ(c.hair, c.skin);

    // Without an eye position (the eyes feature found none) there is no
    // band either: the skin is measured and the frame goes on.
    frame_data eyeless = colour_frame(300, 200, 180, 400);
    auto& eyeless_luma = eyeless.get_event<ftk_y_plane>();
    std::fill(eyeless_luma.bytes.begin(), eyeless_luma.bytes.end(), std::uint8_t{70});
    ASSERT_NE(eyeless.take_event<eye_position>(), nullptr);
    hair_skin_colors{}.process_impl(eyeless);
    const auto& e = eyeless.get_event<colors_t>();
    EXPECT_EQ(e.skin, (colour{70, 120, 130}));
    EXPECT_EQ(e.hair, e.skin);
    EXPECT_FALSE(e.hair_found);
}

TEST(hair_skin_colors, faces_outside_the_frame_give_no_event_and_inverted_rectangles_are_refused)
{
    for (const auto& [rtx, rty, lbx, lby] : {std::array<float, 4>{481, 200, 180, 400}, {300, -1, 180, 400},
             {300, 200, 180, 641}, {300, 200, -1, 400}}) {
        frame_data frame = colour_frame(rtx, rty, lbx, lby);
        hair_skin_colors{}.process_impl(frame);
        EXPECT_EQ(frame.find_event<colors_t>(), nullptr) << rtx << " " << rty << " " << lbx << " " << lby;
    }
    frame_data absent;
    test::add_face(absent, 68, false);
    hair_skin_colors{}.process_impl(absent);
    EXPECT_EQ(absent.find_event<colors_t>(), nullptr);
    frame_data no_records;
    test::add_face(no_records, 68).faces.clear();
    hair_skin_colors{}.process_impl(no_records);
    EXPECT_EQ(no_records.find_event<colors_t>(), nullptr);

    frame_data rows = colour_frame(100, 200, 180, 400);
    EXPECT_LOCATED_THROW(hair_skin_colors{}.process_impl(rows), std::logic_error, colors_path, "rtx > lbx");
    frame_data columns = colour_frame(300, 400, 180, 200);
    EXPECT_LOCATED_THROW(hair_skin_colors{}.process_impl(columns), std::logic_error, colors_path, "lby > rty");
}

} // namespace
} // namespace zyk::features
