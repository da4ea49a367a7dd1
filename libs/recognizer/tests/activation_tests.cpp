/*
 * Checks which features a zyk::recognizer runs after a request and how they live from frame to
 * frame. A request by number or by class id is widened by its dependencies, get_features shows the
 * resulting set, and process runs the active features on a frame. Some tests also add and remove
 * features of their own, and they count on a registry that starts with 55 entries.
 */
#include "test_features.hpp"

#include <zyk/recognizer/internal/feature_registry.hpp>
#include <zyk/recognizer/internal/features/face/action_units.hpp>
#include <zyk/recognizer/internal/features/face/lips_shine.hpp>
#include <zyk/recognizer/internal/features/frame/brightness.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/internal/features/placeholders.hpp>
#include <zyk/recognizer/internal/features/segmentation/lips.hpp>
#include <zyk/recognizer/internal/features/segmentation/mask2cpu.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/recognizer/internal/recognizer_impl.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

using namespace zyk::features;
using zyk::interfaces::feature_id;
using zyk::test::feature_a;
using zyk::test::feature_b;
using ids = std::set<std::uint64_t>;

const std::string recognizer_path = "libs/recognizer/zyk/recognizer/recognizer";

class activation_test : public ::testing::Test {
protected:
    // One frame through the active features.
    void run_frame()
    {
        zyk::frame_data f;
        zyk::test::add_picture(f);
        // ASSERT_TRUE returns from this helper and not from the calling test, which goes on to its
        // own checks even when the frame was refused.
        ASSERT_TRUE(rec.process(f));
    }

    // GoogleTest builds a new fixture for each test, so a feature added in one test is not
    // registered in the next.
    zyk::recognizer rec{zyk::recognizer::asynchronous, 2};
};

TEST_F(activation_test, closures_of_requests_by_number_and_by_identifier)
{
    const auto ftk = class_id_of<ftk_meta>();
    const auto triggers = face_tracking_triggers();
    struct request_case {
        const char* what;
        std::function<void()> request;
        ids expected;
    };
    // A dependency is not widened the way a request by number is: lips shine gets face tracking
    // without the triggers and action units that feature_id::face_tracking itself brings.
    const std::vector<request_case> cases = {
        {"lips shine brings the lips mask copy, the lips segmentation and face tracking, no triggers",
            [&] { rec.set_features({feature_id::lips_shine}); },
            {class_id_of<lips_shine>(), class_id_of<mask2cpu<zyk::lips_mask_gpu_event>>(), class_id_of<lips_segm>(), ftk}},
        {"face tracking by number brings the triggers and the action units",
            [&] { rec.set_features({feature_id::face_tracking}); },
            {ftk, class_id_of<actionunits>(), triggers[0], triggers[1], triggers[2], triggers[3], triggers[4]}},
        {"face tracking by identifier comes alone", [&] { rec.set_features_ids({ftk}); }, {ftk}},
        {"frame brightness brings the luma preparation", [&] { rec.set_features({feature_id::frame_brightness}); },
            {class_id_of<frame_brightness>(), class_id_of<ftk_preprocessing_y>()}},
        {"acne brings the detector and the skin segmentation", [&] { rec.set_features({feature_id::acne}); },
            {placeholders::acne_with_detector.id, ftk, placeholders::skin_segm.id, placeholders::acne_detector.id}},
        {"an empty request", [&] { rec.set_features({}); }, {}},
    };
    for (const auto& c : cases) {
        // The cases share one recognizer, so a set left over from the case before would show up
        // here: a request replaces the active set and does not add to it.
        c.request();
        EXPECT_EQ(rec.get_features(), c.expected) << c.what;
    }
}

TEST_F(activation_test, an_unregistered_number_names_id_zero)
{
    EXPECT_LOCATED_THROW((void)rec.get_feature(static_cast<feature_id>(25)), std::runtime_error, recognizer_path,
        "recognizer: feature is requested but not registered. id 0");
    EXPECT_LOCATED_THROW(rec.set_features({static_cast<feature_id>(25)}), std::runtime_error, recognizer_path,
        "recognizer: feature is requested but not registered. id 0");
}

TEST_F(activation_test, a_failed_request_keeps_the_worker_running)
{
    // The worker has to be running beforehand, else the state checks after the throw would say
    // nothing.
    rec.start();
    EXPECT_THROW(rec.set_features_ids({12345}), std::runtime_error);
    EXPECT_EQ(zyk::impl_of(rec).run_state(), zyk::recognizer::running);
    EXPECT_TRUE(zyk::impl_of(rec).has_worker());
    rec.stop();
}

TEST_F(activation_test, get_feature_makes_one_instance_per_class)
{
    const auto first = rec.get_feature(feature_id::acne);
    EXPECT_EQ(first->get_name(), "ACNE_INPAINT");
    EXPECT_EQ(first->get_id(), feature_id_to_class_id(feature_id::acne));
    EXPECT_EQ(rec.get_feature(feature_id::acne), first);
    // The instance bears the name ACNE_INPAINT but not the id of acne_inpaint, so its name cannot
    // be used to find its class id.
    EXPECT_NE(first->get_id(), placeholders::acne_inpaint.id.value());
}

TEST_F(activation_test, a_revived_feature_is_cleaned_only_after_falling_out_of_use)
{
    auto a = std::make_shared<feature_a>();
    auto b = std::make_shared<feature_b>();
    rec.add_feature(a, {}, false);
    rec.add_feature(b, {}, false);

    rec.set_features_ids({a->get_id(), b->get_id()});
    run_frame();
    EXPECT_EQ(a->frames, 1);
    EXPECT_EQ(b->frames, 1);

    // Dropping a: b stays in use and is not cleaned.
    rec.set_features_ids({b->get_id()});
    run_frame();
    EXPECT_EQ(a->frames, 1);
    EXPECT_EQ(b->resets, 0);

    // a comes back after a frame without it: cleaned once; b is not.
    rec.set_features_ids({a->get_id(), b->get_id()});
    run_frame();
    EXPECT_EQ(a->resets, 1);
    EXPECT_EQ(b->resets, 0);
    EXPECT_EQ(a->frames, 2);

    // Dropped and requested again with no frame in between: not cleaned.
    rec.set_features_ids({b->get_id()});
    // Cleaning hangs on frames and not on requests: a was part of the last processed frame, so
    // leaving and rejoining the request between two frames keeps its state.
    rec.set_features_ids({a->get_id(), b->get_id()});
    run_frame();
    EXPECT_EQ(a->resets, 1);
}

TEST_F(activation_test, added_features_bring_their_dependencies_and_can_be_removed)
{
    auto a = std::make_shared<feature_a>();
    // The last argument, true, registers the feature as run_mode::secondary, as the check on the
    // registry's last entry shows.
    rec.add_feature(a, {feature_id::frame_brightness}, true);
    const auto& registry = zyk::impl_of(rec).registry();
    ASSERT_EQ(registry.size(), 56U);
    EXPECT_EQ(registry.back().id, a->get_id());
    EXPECT_EQ(registry.back().run_mode, run_mode::secondary);

    // The added feature is active only when asked for; its dependencies always.
    rec.set_features({});
    EXPECT_EQ(rec.get_features(), (ids{class_id_of<frame_brightness>(), class_id_of<ftk_preprocessing_y>()}));
    rec.set_features_ids({a->get_id()});
    EXPECT_TRUE(rec.get_features().contains(a->get_id()));

    // Removing an active feature fails on the re-apply but stays removed.
    EXPECT_LOCATED_THROW(rec.remove_feature(a), std::runtime_error, recognizer_path,
        "recognizer: feature is requested but not registered. id " + std::to_string(static_cast<std::int64_t>(a->get_id())));
    // The entry is gone although the call threw: what failed is applying the current request
    // again, which still names the removed id.
    EXPECT_EQ(registry.size(), 55U);

    // With a gone, its dependencies are no longer held active, so this empty request gives an
    // empty set, unlike the one above.
    rec.set_features({});
    EXPECT_TRUE(rec.get_features().empty());
}

TEST_F(activation_test, a_ninth_dependency_is_refused_before_anything_changes)
{
    auto a = std::make_shared<feature_a>();
    std::unordered_set<feature_id> nine;
    // Numbers 0 to 8 make nine distinct dependencies, one more than the eight a feature may have.
    for (int n = 0; n < 9; ++n) {
        nine.insert(static_cast<feature_id>(n));
    }
    try {
        rec.add_feature(a, nine, false);
        FAIL() << "nothing was thrown";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid array<T, N> subscript");
    }
    EXPECT_EQ(zyk::impl_of(rec).registry().size(), 55U);
}

} // namespace
