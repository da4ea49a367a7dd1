/*
 * Pins down fixed tables that other code relies on by value: mask names with their numbers, script
 * event names, analytics features and log channel names. A change to a number, a spelling or the
 * order of events fails here. Lookups with unknown keys must throw rather than return a default.
 */
#include <zyk/utils/module_loggers.hpp>
#include <zyk/utils/static_tables.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string source = "libs/utils/zyk/utils/static_tables";

TEST(static_tables, segmentation_mask_names)
{
    const std::pair<std::int32_t, std::string> all[] = {{0, "background"}, {1, "hair"}, {2, "skin"}, {3, "lips"},
        {4, "left_eye"}, {5, "right_eye"}, {6, "lips_shining"}, {7, "occlusion"}, {8, "body"}, {9, "hair_strand"}};
    // Checks both directions for each pair, so the name-to-type and type-to-name tables cannot
    // drift apart.
    for (const auto& [type, name] : all) {
        EXPECT_EQ(zyk::segmentation_mask_type(name), type) << name;
        EXPECT_EQ(zyk::segmentation_mask_name(type), name) << type;
    }
    // The loop would not notice an extra entry; the sizes do.
    EXPECT_EQ(zyk::segmentation_mask_types().size(), 10u);
    EXPECT_EQ(zyk::segmentation_mask_names().size(), 10u);

    EXPECT_LOCATED_THROW((void)zyk::segmentation_mask_type("eyes"), std::runtime_error,
        source, "Unknown segmentation mask name.");
    // The valid types are 0 to 9, so 10 is the first one past the end, and -1 below covers the
    // other side.
    EXPECT_LOCATED_THROW((void)zyk::segmentation_mask_name(10), std::runtime_error,
        source, "Unknown segmentation mask type.");
    EXPECT_THROW((void)zyk::segmentation_mask_name(-1), std::runtime_error);
}

TEST(static_tables, name_lists)
{
    // Every name, in the order the script event listener knows them.
    const std::vector<std::string_view> names{"onFTKUpdate", "onUpdate", "onUpdateOrientation", "onVideoRecordStart",
        "onVideoRecordFinish", "onVideoRecordDiscard", "onTouchesBegan", "onTouchesMoved", "onTouchesEnded",
        "onTouchesCancelled", "onScaleGesture", "onRotationGesture", "onSwipeGesture", "onDoubleTapGesture",
        "onLongTapGesture", "onGestureEnded", "onStart", "onStop", "onPause", "onFinish"};
    EXPECT_EQ(std::vector<std::string_view>(zyk::scripting::event_names.begin(), zyk::scripting::event_names.end()),
        names);

    // Stops the test on a wrong size, since the next lines index into the list.
    ASSERT_EQ(zyk::analytics_features.size(), 2u);
    EXPECT_EQ(zyk::analytics_features[0], "full_img");
    EXPECT_EQ(zyk::analytics_features[1], "ftk_recognition_result");
}

TEST(static_tables, module_loggers)
{
    namespace loggers = zyk::module_loggers;
    EXPECT_EQ(loggers::egl_context().channel(), "egl_context");
    EXPECT_EQ(loggers::tflite_runner().channel(), "tflite_runner");
    // Channel names are compared exactly, including the mixed case here and the space in "java
    // script".
    EXPECT_EQ(loggers::polyka_api().channel(), "PolykaAPi");
    EXPECT_EQ(loggers::scripting().channel(), "scripting");
    EXPECT_EQ(loggers::java_script().channel(), "java script");
    EXPECT_EQ(loggers::ocv_based_camera().channel(), "ocv_based_camera");
    EXPECT_EQ(&loggers::scripting(), &loggers::scripting()); // one per process
}

} // namespace
