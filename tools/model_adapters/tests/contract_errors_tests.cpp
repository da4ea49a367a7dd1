// An adapter given a model of another kind stops with a clear error rather
// than writing a model that loads but computes nonsense.

#include "runner.hpp"

#include <background.hpp>
#include <face_detector.hpp>
#include <landmarks.hpp>
#include <lips.hpp>
#include <prior.hpp>

#include <zyk/tflite/tools/graph_copier.hpp>

#include <gtest/gtest.h>

namespace zyk::model_adapters {
namespace {

// Checks that each adapter refuses a model it was not written for, and that the detector's layout
// arithmetic comes out at known numbers. The first test hands two public models to the wrong
// adapters and compares the text of the error, then tries bytes that are no model. The second
// builds layouts directly, with no model loaded, for both orientations.
const std::string packages = std::string(ZYK_DEPS_DIR) + "/npm/";

TEST(contracts, refuse_a_public_model_of_another_kind)
{
    const auto detector =
        tflite::testing::read_file(packages + "@mediapipe__face_detection/package/face_detection_full_range.tflite");
    const auto segmenter =
        tflite::testing::read_file(packages + "@mediapipe__selfie_segmentation/package/selfie_segmentation.tflite");
    struct refusal {
        std::vector<std::uint8_t> (*adapt)(const std::vector<std::uint8_t>&);
        const std::vector<std::uint8_t>* model;
        const char* message;
    };
    // The lambdas fix the extra arguments, since a plain function pointer carries no defaults. The
    // segmenter fails the check on the number of tensors; the detector has one input and two
    // outputs like the mesh network, so it gets past that check and is refused on its shapes.
    const refusal cases[] = {
        {[](const std::vector<std::uint8_t>& m) { return face_detector::adapt(m); }, &segmenter,
         "The face detector should have one input and two outputs"},
        {[](const std::vector<std::uint8_t>& m) { return face_detector::adapt(m, face_detector::orientation::portrait); },
         &segmenter, "The face detector should have one input and two outputs"},
        {background::adapt, &detector, "The segmentation model should have one input and one output"},
        {[](const std::vector<std::uint8_t>& m) { return landmarks::adapt(m, 128); }, &segmenter,
         "The face mesh network should have one input and two outputs"},
        {[](const std::vector<std::uint8_t>& m) { return landmarks::adapt(m, 224); }, &detector,
         "The face mesh network should map a 192 x 192 RGB picture to 468 points and a flag"},
        {prior::adapt, &detector, "The face mesh network should map a 192 x 192 RGB picture to 468 points and a flag"},
        {lips::adapt, &segmenter, "The face mesh network should have one input and two outputs"},
        {lips::adapt, &detector, "The face mesh network should map a 192 x 192 RGB picture to 468 points and a flag"},
    };
    for (const auto& c : cases) {
        try {
            (void)c.adapt(*c.model);
            // Reached when nothing was thrown; the failure is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "adapted; expected: " << c.message;
        } catch (const tflite::model_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Bytes that cannot be read as a model must end in the same exception type.
    const std::vector<std::uint8_t> garbage(64, 7);
    EXPECT_THROW((void)face_detector::adapt(garbage), tflite::model_error);
}

// The letterbox of the full-range model: 128x72 scaled by 1.5 fills rows 42
// to 149 of 192, and the 28 grid rows whose centres lie there are kept; the
// portrait twin, its picture in the middle 72 of 128 columns, keeps the same
// 28 columns of every row, row by row.
TEST(contracts, detector_layout_keeps_the_anchor_lines_on_the_picture)
{
    for (const auto o : {face_detector::orientation::landscape, face_detector::orientation::portrait}) {
        const auto l = face_detector::layout_for(192, 48 * 48, o);
        // 192 / 128 = 1.5, the short side is 72 * 1.5 = 108, and (192 - 108) / 2 = 42 is left on
        // either side.
        EXPECT_FLOAT_EQ(l.scale, 1.5F);
        EXPECT_EQ(l.short_side, 108);
        EXPECT_EQ(l.pad, 42);
        EXPECT_EQ(l.first_line, 10);
        EXPECT_EQ(l.lines, 28);
        EXPECT_EQ(l.kept, 28 * 48);
    }
    const auto landscape = face_detector::layout_for(192, 48 * 48);
    // Landscape skips ten whole rows of 48 anchors, so kept anchor 29 is 480 + 29 = 509.
    EXPECT_EQ(landscape.anchor_of(0), 10 * 48);
    EXPECT_EQ(landscape.anchor_of(29), 10 * 48 + 29);
    EXPECT_FLOAT_EQ(landscape.input_y(42.0F), 0.0F);
    const auto portrait = face_detector::layout_for(192, 48 * 48, face_detector::orientation::portrait);
    EXPECT_EQ(portrait.anchor_of(0), 10);
    EXPECT_EQ(portrait.anchor_of(27), 37);
    // Portrait keeps columns 10 to 37, so the 29th kept anchor starts the next row.
    EXPECT_EQ(portrait.anchor_of(28), 48 + 10);
    // No padding is taken off in portrait, because its input is already square: 42 / 1.5 = 28.
    EXPECT_FLOAT_EQ(portrait.input_x(42.0F), 28.0F);
    EXPECT_FLOAT_EQ(portrait.input_y(42.0F), 28.0F);
    // 2300 anchors do not form a square grid; 48 * 48 would be 2304.
    EXPECT_THROW((void)face_detector::layout_for(192, 2300), tflite::model_error);
}

} // namespace
} // namespace zyk::model_adapters
