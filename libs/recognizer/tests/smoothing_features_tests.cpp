// Skin and neck smoothing as features: the face square, the region mask of
// the owned segmentation as alpha, and frames without a face or a mask.

#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/face/smoothing.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/smoothing.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zyk::features {
namespace {

using interfaces::pixel_format;

// The test picture's size. The landmarks made below are placed around its middle, (160, 120).
constexpr std::uint32_t picture_width = 320;
constexpr std::uint32_t picture_height = 240;
constexpr int mask_side = 64;

// Adds a 64 x 64 mask over the whole square: 200 on its left half.
template<typename Mask>
class half_region : public base<half_region<Mask>> {
public:
    // The same name is used for each mask type; the tests tell the objects apart by pointer and by
    // run count.
    half_region()
        : base<half_region<Mask>>("half_region")
    {
    }

    // The feature under test calls this with a frame whose picture is the cropped square, so the
    // mask is sized and placed relative to that square and not to the camera picture.
    void process_impl(frame_data& frame) override
    {
        ++runs;
        const auto& square = frame.get_event<full_image_t>();
        auto mask = allocate_unique<Mask>();
        mask->width = mask_side;
        mask->height = mask_side;
        mask->mask.assign(static_cast<std::size_t>(mask_side * mask_side), 0);
        for (int y = 0; y < mask_side; ++y) {
            // Fills the first 32 bytes of each 64 byte row, leaving the right half at 0. A
            // mirrored or shifted mask would then show in the alpha values.
            std::fill_n(mask->mask.begin() + y * mask_side, mask_side / 2, std::uint8_t{200});
        }
        const float s = static_cast<float>(mask_side) / static_cast<float>(square.get_format().width);
        // Extends the square's own transform by the scale from square pixels to mask pixels, so
        // the smoothing code can find the mask's place. For a square 1024 wide the scale is 64 /
        // 1024 = 0.0625.
        mask->basis_transform = square.basis_transform * transformation(s, s, 0.0f, 0.0f, 0, false, false);
        frame.add_event(std::move(mask));
    }

    // Lets a test show that the segmentation was not run at all, which a missing result alone
    // would not prove.
    int runs = 0;
};

// Makes a frame with one face of 68 landmarks. With present set to false only the validity flag
// changes and the landmarks stay, so that flag can be tested by itself.
frame_data frame_with_face(bool present = true)
{
    frame_data frame = test::frame_of(test::painted_image(picture_width, picture_height, pixel_format::rgb,
        [](std::uint32_t x, std::uint32_t y) {
            // The gradient stays within a byte: red ends at 60 + 159 = 219 and green at 80 + 119 =
            // 199. No channel is 0, so a black pixel in the result cannot come from the picture.
            return test::rgb_colour{static_cast<std::uint8_t>(60 + x / 2), static_cast<std::uint8_t>(80 + y / 2), 120};
        }));
    auto result = allocate_unique<ftk_recognition_result>();
    result->basis_transform = transformation();
    face_data& face = result->faces.front();
    face.face_rect.valid = present ? 1 : 0;
    for (int i = 0; i < 68; ++i) {
        const double a = 2.0 * std::numbers::pi * i / 68.0;
        // The points lie on an ellipse around (160, 120) and are stored as x, y pairs, so 68
        // points make 136 floats.
        face.landmarks.push_back(static_cast<float>(160.0 + 40.0 * std::cos(a)));
        face.landmarks.push_back(static_cast<float>(120.0 + 45.0 * std::sin(a)));
    }
    // Moves the two eye corners, points 36 and 45, to the same height, so the face is level. Point
    // 36 is stored at positions 72 and 73.
    for (const auto& [index, x] : {std::pair{36, 130.0f}, std::pair{45, 190.0f}}) {
        face.landmarks[static_cast<std::size_t>(2 * index)] = x;
        face.landmarks[static_cast<std::size_t>(2 * index + 1)] = 100.0f;
    }
    place_result(*result, frame.get_event<full_image_t>(), coordinate_frame::landmark);
    frame.add_event(std::move(result));
    return frame;
}

// Runs one smoothing feature and checks its bitmap against the crop that the feature is meant to
// use. Every third pixel is mapped into the square, and its place there decides the expected
// alpha.
template<typename Feature, typename Mask, typename Result>
void check_result_bitmap(transformation (*crop)(const ftk_recognition_result&, const full_image_t&))
{
    auto segmentation = std::make_shared<half_region<Mask>>();
    Feature feature(segmentation);
    frame_data frame = frame_with_face();
    feature.process_impl(frame);
    // One frame must cost exactly one run of the segmentation.
    ASSERT_EQ(segmentation->runs, 1);
    const auto& result = frame.get_event<Result>();
    const auto& image = frame.get_event<full_image_t>();
    EXPECT_EQ(result.result_bitmap.format, image.get_format());
    EXPECT_EQ(result.result_bitmap.pixel_format, pixel_format::rgba);
    // With the same size and the same transform as the picture, the result lies over it pixel for
    // pixel.
    EXPECT_EQ(result.basis_transform.get_matrix(), image.basis_transform.get_matrix());

    const transformation to_square = crop(frame.get_event<ftk_recognition_result>(), image);
    const std::uint8_t* bytes = result.result_bitmap.data.get();
    int inside_left = 0;
    int inside_right = 0;
    int outside = 0;
    for (std::uint32_t y = 0; y < picture_height; y += 3) {
        for (std::uint32_t x = 0; x < picture_width; x += 3) {
            // Goes from picture pixels to square coordinates, which run from 0 to 1024 with the
            // middle at 512.
            const point2d q = to_square.transform_point({static_cast<float>(x), static_cast<float>(y)});
            // Four bytes per pixel: (3, 3) begins at byte (3 * 320 + 3) * 4 = 3852.
            const std::uint8_t* p = bytes + (static_cast<std::size_t>(y) * picture_width + x) * 4;
            const bool well_inside = q.x > 40.0f && q.x < 984.0f && q.y > 40.0f && q.y < 984.0f;
            // One mask cell covers 16 units of the square, so 40 units keep the samples clear of
            // the blend between 200 and 0 at the middle. The margin at the border does the same
            // for the edge.
            if (well_inside && std::abs(q.x - 512.0f) > 40.0f) {
                const bool left = q.x < 512.0f;
                EXPECT_EQ(p[3], left ? 200 : 0) << x << ", " << y;
                // The colour must be there even on the right half, where alpha is 0: the region
                // goes into alpha only and does not blacken the pixels.
                EXPECT_GT(p[0] + p[1] + p[2], 0) << x << ", " << y;
                ++(left ? inside_left : inside_right);
            } else if (q.x < -20.0f || q.x > 1044.0f || q.y < -20.0f || q.y > 1044.0f) {
                // Outside the square all four bytes are zero, colour included.
                EXPECT_EQ(p[0] + p[1] + p[2] + p[3], 0) << x << ", " << y;
                ++outside;
            }
        }
    }
    // Without these counts the test would pass if the crop missed the picture and no sample fell
    // into one of the zones.
    EXPECT_GT(inside_left, 20);
    EXPECT_GT(inside_right, 20);
    EXPECT_GT(outside, 20);
}

TEST(smoothing_features, the_result_is_rgba_of_the_picture_with_the_region_as_alpha)
{
    // Each feature is paired with its own mask type, result type and crop; a mix-up between skin
    // and neck would fail here.
    check_result_bitmap<skin_smooth_half_stuff, face_skin_mask_event, skin_smooth_half_stuff_result>(
        &skin_crop_transform);
    check_result_bitmap<neck_smooth_half_stuff, neck_mask_event, neck_smooth_half_stuff_result>(&neck_crop_transform);
}

TEST(smoothing_features, the_neck_square_is_the_face_square_at_70_percent_in_its_middle)
{
    frame_data frame = frame_with_face();
    const auto& faces = frame.get_event<ftk_recognition_result>();
    const auto& image = frame.get_event<full_image_t>();
    const transformation skin = skin_crop_transform(faces, image);
    const transformation neck = neck_crop_transform(faces, image);
    for (const point2d p : {point2d{160.0f, 120.0f}, point2d{130.0f, 100.0f}, point2d{200.0f, 170.0f}}) {
        const point2d s = skin.transform_point(p);
        const point2d n = neck.transform_point(p);
        // 153.6 is 15 percent of 1024, so the middle stays fixed: 0.7 * 512 + 153.6 = 512. The
        // face square's edges, 0 and 1024, land at 153.6 and 870.4, so the neck crop takes in more
        // of the picture around the face.
        EXPECT_NEAR(n.x, 0.7f * s.x + 153.6f, 0.05f);
        EXPECT_NEAR(n.y, 0.7f * s.y + 153.6f, 0.05f);
    }
    // The eye corners lie level in the square.
    EXPECT_NEAR(skin.transform_point({130.0f, 100.0f}).y, skin.transform_point({190.0f, 100.0f}).y, 0.05f);
}

// Covers two ways of having no face: a frame with no recognition result, and a result whose face
// is marked as not valid although its landmarks are filled in.
TEST(smoothing_features, no_face_gives_nothing)
{
    auto segmentation = std::make_shared<half_region<face_skin_mask_event>>();
    skin_smooth_half_stuff skin(segmentation);
    frame_data without_result = test::frame_of(test::painted_image(
        8, 8, pixel_format::rgb, [](std::uint32_t, std::uint32_t) { return test::rgb_colour{1, 2, 3}; }));
    skin.process_impl(without_result);
    EXPECT_EQ(without_result.find_event<skin_smooth_half_stuff_result>(), nullptr);
    frame_data absent = frame_with_face(false);
    skin.process_impl(absent);
    EXPECT_EQ(absent.find_event<skin_smooth_half_stuff_result>(), nullptr);
    // Both frames are turned away before the segmentation, so no work is spent on them.
    EXPECT_EQ(segmentation->runs, 0);
}

TEST(smoothing_features, without_a_mask_from_the_placeholder_segmentation_they_say_so_once)
{
    zyk::testing::log_capture logs;
    options_storage options;
    // Built from options alone, each feature brings its own segmentation, which delivers no mask
    // here.
    skin_smooth_half_stuff skin(options);
    neck_smooth_half_stuff neck(options);
    for (int i = 0; i < 3; ++i) {
        frame_data frame = frame_with_face();
        skin.process_impl(frame);
        neck.process_impl(frame);
        EXPECT_EQ(frame.find_event<skin_smooth_half_stuff_result>(), nullptr);
        EXPECT_EQ(frame.find_event<neck_smooth_half_stuff_result>(), nullptr);
    }
    // Three frames give one warning per feature, so the notice is remembered in the feature and
    // not repeated for each frame.
    EXPECT_EQ(logs.at_least(severity_level::warning, "SKIN_SMOOTH_HALF_STUFF").size(), 1U);
    EXPECT_EQ(logs.at_least(severity_level::warning, "NECK_SMOOTH_HALF_STUFF").size(), 1U);
    EXPECT_TRUE(logs.at_least(severity_level::error).empty());
}

TEST(smoothing_features, a_face_with_fewer_than_46_landmarks_is_refused_with_one_warning)
{
    zyk::testing::log_capture logs;
    auto skin_region = std::make_shared<half_region<face_skin_mask_event>>();
    auto neck_region = std::make_shared<half_region<neck_mask_event>>();
    skin_smooth_half_stuff skin(skin_region);
    neck_smooth_half_stuff neck(neck_region);
    // The count 45 comes first because the single warning names the count that set it off. The
    // later 0 and 45 must be refused without another message.
    for (const std::size_t points : {std::size_t{45}, std::size_t{0}, std::size_t{45}}) {
        frame_data frame = frame_with_face();
        // Two floats per point, so 45 points keep 90 values and drop point 45, the second eye
        // corner.
        frame.get_event<ftk_recognition_result>().faces.front().landmarks.resize(2 * points);
        EXPECT_NO_THROW(skin.process_impl(frame)) << points;
        EXPECT_NO_THROW(neck.process_impl(frame)) << points;
        EXPECT_EQ(frame.find_event<skin_smooth_half_stuff_result>(), nullptr);
        EXPECT_EQ(frame.find_event<neck_smooth_half_stuff_result>(), nullptr);
    }
    // The landmark count is tested before the segmentation runs, since without both eye corners
    // there is no square to crop.
    EXPECT_EQ(skin_region->runs + neck_region->runs, 0);
    for (const char* channel : {"SKIN_SMOOTH_HALF_STUFF", "NECK_SMOOTH_HALF_STUFF"}) {
        const auto warnings = logs.at_least(severity_level::warning, channel);
        ASSERT_EQ(warnings.size(), 1U) << channel;
        EXPECT_EQ(warnings[0].message, "The face has 45 landmarks; its square needs 46: nothing is smoothed");
    }
    // 46 points are enough.
    frame_data frame = frame_with_face();
    // 46 points are 92 values, and the last pair, at 90 and 91, is point 45.
    frame.get_event<ftk_recognition_result>().faces.front().landmarks.resize(2 * 46);
    // This is the same object that refused the earlier frames: a refusal holds for one frame and
    // does not switch the feature off.
    skin.process_impl(frame);
    EXPECT_NE(frame.find_event<skin_smooth_half_stuff_result>(), nullptr);
}

TEST(smoothing_features, results_refuse_a_bitmap_that_is_not_rgba)
{
    const auto rgb = [] {
        // 2 x 2 pixels of three channels need 12 bytes, so the bitmap itself is well formed and
        // only its channel count is refused.
        return bpc8_image_t(image_format(2, 2), color_plane_vector(std::vector<std::uint8_t>(12)), pixel_format::rgb);
    };
    constexpr const char* source = "libs/types/zyk/types/results/smoothing";
    // The constructor does the check, so a result without an alpha channel cannot come into being.
    // The quoted text has to match the message exactly, including the type name, which differs
    // between the two results.
    EXPECT_LOCATED_THROW(skin_smooth_half_stuff_result(transformation(), rgb()), std::logic_error, source,
        "`skin_smooth_half_stuff_result` must be 4-channel`: "
        "result_bitmap.get_pixel_format() == zyk::interfaces::pixel_format::rgba");
    EXPECT_LOCATED_THROW(neck_smooth_half_stuff_result(transformation(), rgb()), std::logic_error, source,
        "`neck_smooth_half_stuff_result` must be 4-channel`: "
        "result_bitmap.get_pixel_format() == zyk::interfaces::pixel_format::rgba");
}

} // namespace
} // namespace zyk::features
