// The placeholder features and glasses: requested, activated, run and cleaned
// like real features, they write nothing but glasses' false.

#include "test_features.hpp"

#include <zyk/recognizer/internal/feature_table.hpp>
#include <zyk/recognizer/internal/features/face/face_placeholders.hpp>
#include <zyk/recognizer/internal/features/face/glasses.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/segmentation/mask_placeholders.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zyk::features {
namespace {

using interfaces::feature_id;
using nn::dummy_runner;
using ids = std::set<std::uint64_t>;

TEST(placeholders, requests_by_number_bring_their_dependency_closures)
{
    const auto ftk = class_id_of<ftk_meta>();
    struct closure_case {
        feature_id id;
        ids expected;
    };
    const closure_case cases[] = {
        {feature_id::acne,
            {class_id_of<acne_with_detector>(), class_id_of<skin_segm<dummy_runner>>(), class_id_of<acne_detector>(), ftk}},
        {feature_id::eyebags, {class_id_of<eyebags_inpaint>(), class_id_of<eyebags<dummy_runner>>(), ftk}},
        {feature_id::face_acne, {class_id_of<face_acne_inpaint>(), class_id_of<face_acne<dummy_runner>>(), ftk}},
    };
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
    for (const feature_rule* rule : feature_table()) {
        if (!names.contains(rule->name)) {
            continue;
        }
        ++found;
        const auto feature = rule->factory(options);
        EXPECT_EQ(feature->get_name(), rule->name);
        EXPECT_FALSE(feature->runs_on_processing_thread()) << rule->name;
        frame_data frame;
        feature->process(std::make_shared<frame_data>(std::move(frame)));
        feature->clean();
    }
    // ACNE_INPAINT stands twice: the inpainting and the one that brings the
    // detector along.
    EXPECT_EQ(found, names.size() + 1);

    // The inpainting steps hand a mask to their restoration step, which
    // leaves the frame alone.
    for (const auto& inpaint : {std::shared_ptr<interfaces::feature>(std::make_shared<eyebags_inpaint>(options)),
             std::shared_ptr<interfaces::feature>(std::make_shared<face_acne_inpaint>(options))}) {
        auto frame = std::make_shared<frame_data>();
        frame->add_event(allocate_unique<eyebags_mask>());
        frame->add_event(allocate_unique<face_acne_mask>());
        EXPECT_NO_THROW(inpaint->process(frame));
        EXPECT_EQ(frame->find_event<glasses_event>(), nullptr);
    }
}

TEST(glasses, one_false_event_per_frame_with_or_without_a_face)
{
    options_storage options;
    glasses feature(options);
    for (const bool with_face : {false, true, true}) {
        frame_data frame;
        if (with_face) {
            auto result = allocate_unique<ftk_recognition_result>();
            result->faces[0].face_rect.valid = 1;
            frame.add_event(std::move(result));
        }
        feature.process_impl(frame);
        auto first = frame.take_event<glasses_event>();
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(first->value);
        EXPECT_EQ(frame.find_event<glasses_event>(), nullptr) << "a second event";
    }
}

TEST(glasses, cleaning_reaches_the_occlusion_step_and_the_inpaintings_their_restoration)
{
    testing::log_capture logs;
    options_storage options;
    glasses feature(options);
    feature.clean();
    eyebags_inpaint inpaint(options);
    inpaint.clean();
    std::vector<std::pair<std::string, std::string>> cleaned;
    for (const auto& r : logs.all()) {
        if (r.message == "clean()") {
            cleaned.emplace_back(r.channel, r.message);
        }
    }
    const std::vector<std::pair<std::string, std::string>> expected{{"glasses", "clean()"},
        {"occlusionDummy", "clean()"}, {"eyebags_inpaint", "clean()"}, {"FaceRestorationDummy", "clean()"}};
    EXPECT_EQ(cleaned, expected);
}

} // namespace
} // namespace zyk::features
