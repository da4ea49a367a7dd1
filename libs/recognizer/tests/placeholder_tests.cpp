// The placeholder features and glasses: requested, activated, run and cleaned
// like real features, they write nothing but glasses' false.

#include "test_features.hpp"

#include <zyk/recognizer/internal/feature_table.hpp>
#include <zyk/recognizer/internal/features/face/glasses.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/placeholders.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zyk::features {
namespace {

using interfaces::feature_id;
using ids = std::set<std::uint64_t>;

TEST(placeholders, requests_by_number_bring_their_dependency_closures)
{
    // The face tracking step has no entry among the placeholders, so its id comes from its class.
    // All three closures below contain it.
    const auto ftk = class_id_of<ftk_meta>();
    struct closure_case {
        feature_id id;
        ids expected;
    };
    // The sets are compared whole, so an extra dependency fails as much as a missing one. For acne
    // the request must resolve to the rule that brings the detector along: four ids, against three
    // for the other two.
    const closure_case cases[] = {
        {feature_id::acne,
            {placeholders::acne_with_detector.id, placeholders::skin_segm.id, placeholders::acne_detector.id, ftk}},
        {feature_id::eyebags, {placeholders::eyebags_inpaint.id, placeholders::eyebags.id, ftk}},
        {feature_id::face_acne, {placeholders::face_acne_inpaint.id, placeholders::face_acne.id, ftk}},
    };
    // One recognizer serves all the cases, so each request must replace the one before it: acne
    // ids left over from the first case would break the equality in the second.
    recognizer rec{recognizer::asynchronous, 2};
    for (const auto& c : cases) {
        rec.set_features({c.id});
        EXPECT_EQ(rec.get_features(), c.expected) << static_cast<int>(c.id);
    }
}

TEST(placeholders, every_placeholder_runs_off_the_processing_thread_and_writes_nothing)
{
    const std::set<std::string> names{"SkinSegmDummy", "faceSegmDummy", "BodySegmentationDummy", "ACNE_DETECTOR",
        "ACNE_INPAINT", "occlusionDummy", "EyeSegmentationDummy", "FaceSegmentationDummy", "BrowsSegmentationDummy",
        "RetinaSegmentationDummy", "EyeBagsDummy", "eyebags_inpaint", "FaceAcneDummy", "face_acne_inpaint",
        "CreepySmileDummy", "HandDetectorDummy", "HandSkeletDummy", "NailsDummy", "glasses"};
    options_storage options;
    std::size_t found = 0;
    // Features are made from the table's own rules, so a name above that has no rule there shows
    // up as a count too low at the end.
    for (const feature_rule* rule : feature_table()) {
        if (!names.contains(rule->name)) {
            continue;
        }
        // Counts table rows, not distinct names: the 19 names must give 20 rows.
        ++found;
        const auto feature = rule->make(options);
        EXPECT_EQ(feature->get_name(), rule->name);
        EXPECT_FALSE(feature->runs_on_processing_thread()) << rule->name;
        frame_data frame;
        // The frame holds neither picture nor face, and an exception from any step would fail the
        // test here.
        feature->process(std::make_shared<frame_data>(std::move(frame)));
        feature->clean();
    }
    // ACNE_INPAINT stands twice: the inpainting and the one that brings the
    // detector along.
    EXPECT_EQ(found, names.size() + 1);

    // The inpainting steps and their restoration step leave a frame with a
    // face alone.
    for (const feature_rule* inpaint : {&placeholders::eyebags_inpaint, &placeholders::face_acne_inpaint}) {
        // The frame stays in a shared pointer of the test's own so that it can be looked into
        // after the step has run.
        auto frame = std::make_shared<frame_data>();
        frame->add_event(allocate_unique<ftk_recognition_result>());
        EXPECT_NO_THROW(inpaint->make(options)->process(frame));
        EXPECT_EQ(frame->find_event<glasses_event>(), nullptr);
    }
}

TEST(face_reconstruction, is_a_placeholder_that_leaves_frames_alone)
{
    placeholder restoration(placeholders::face_restoration);
    EXPECT_EQ(restoration.get_name(), "FaceRestorationDummy");
    frame_data frame;
    restoration.process_impl(frame);
    restoration.reset();
    EXPECT_EQ(frame.find_event<ftk_recognition_result>(), nullptr);
}

TEST(glasses, one_false_event_per_frame_with_or_without_a_face)
{
    options_storage options;
    glasses feature(options);
    // The same object handles all three frames, the last two alike, so a result that depended on
    // an earlier frame would show.
    for (const bool with_face : {false, true, true}) {
        frame_data frame;
        if (with_face) {
            auto result = allocate_unique<ftk_recognition_result>();
            result->faces[0].face_rect.valid = 1;
            frame.add_event(std::move(result));
        }
        feature.process_impl(frame);
        // Taking the event removes it from the frame, so the search below can find only a second
        // one.
        auto first = frame.take_event<glasses_event>();
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(first->value);
        EXPECT_EQ(frame.find_event<glasses_event>(), nullptr) << "a second event";
    }
}

TEST(glasses, cleaning_reaches_the_occlusion_step_and_the_inpaintings_their_restoration)
{
    // The capture has to stand before the features are cleaned, since their log lines are the only
    // evidence this test reads.
    testing::log_capture logs;
    options_storage options;
    glasses feature(options);
    feature.clean();
    placeholders::eyebags_inpaint.make(options)->clean();
    std::vector<std::pair<std::string, std::string>> cleaned;
    for (const auto& r : logs.all()) {
        // Other messages are dropped, so only the channels and order of the cleanings count.
        if (r.message == "clean()") {
            cleaned.emplace_back(r.channel, r.message);
        }
    }
    // Order matters in this comparison: each feature logs its own cleaning before that of the step
    // it holds.
    const std::vector<std::pair<std::string, std::string>> expected{{"glasses", "clean()"},
        {"occlusionDummy", "clean()"}, {"eyebags_inpaint", "clean()"}, {"FaceRestorationDummy", "clean()"}};
    EXPECT_EQ(cleaned, expected);
}

} // namespace
} // namespace zyk::features
